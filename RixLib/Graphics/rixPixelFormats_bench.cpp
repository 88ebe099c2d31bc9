// Row conversion speed: a 4000x3000 "R8G8B8" picture converted to "A8R8G8B8" and back,
// row by row through the cached converters, against one memcpy of the 32-bit picture.
#include "RixLib/Graphics/rixPixelFormats.h"
#include "tests/support/BenchRatio.h"

#include <cstring>
#include <vector>

namespace {

// A row is 12000 bytes as R8G8B8 and 16000 as A8R8G8B8, so the whole picture takes 36 and 48
// million bytes.
constexpr int32_t Width = 4000;
constexpr int32_t Height = 3000;

struct TPictures {
    std::vector<uint8_t> Rgb;
    std::vector<uint8_t> Argb;
    std::vector<uint8_t> Back;
    std::vector<uint8_t> Copy;
};

// Built once, on the first call, and shared by both benchmarks. Argb starts as zeros, so
// MemcpyDestination copies zeros unless a conversion has already filled it.
TPictures& Pictures() {
    static TPictures p = [] {
        TPictures made;
        made.Rgb.resize(size_t(Width) * Height * 3);
        uint32_t seed = 12345;
        for (uint8_t& b : made.Rgb) {
            seed = seed * 1103515245u + 12345u;
            // The fixed seed gives the same picture on every run. Bits 16 to 23 are taken because
            // the lowest bits of such a generator repeat after very few steps.
            b = static_cast<uint8_t>(seed >> 16);
        }
        made.Argb.resize(size_t(Width) * Height * 4);
        made.Back.resize(made.Rgb.size());
        made.Copy.resize(made.Argb.size());
        return made;
    }();
    return p;
}

void MemcpyDestination(benchmark::State& state) {
    TPictures& p = Pictures();
    for (auto _ : state) {
        std::memcpy(p.Copy.data(), p.Argb.data(), p.Argb.size());
        benchmark::DoNotOptimize(p.Copy.data());
        benchmark::ClobberMemory();
    }
}

void ConvertThereAndBack(benchmark::State& state) {
    TPictures& p = Pictures();
    TConvertOperator* there = ConverterFor(PixelFormatA8R8G8B8(), PixelFormatR8G8B8());
    TConvertOperator* back = ConverterFor(PixelFormatR8G8B8(), PixelFormatA8R8G8B8());
    for (auto _ : state) {
        for (int32_t y = 0; y < Height; ++y)
            there->ConvertPixels(p.Argb.data() + size_t(y) * Width * 4,
                                 p.Rgb.data() + size_t(y) * Width * 3, Width);
        for (int32_t y = 0; y < Height; ++y)
            back->ConvertPixels(p.Back.data() + size_t(y) * Width * 3,
                                p.Argb.data() + size_t(y) * Width * 4, Width);
        benchmark::DoNotOptimize(p.Back.data());
        benchmark::ClobberMemory();
    }
    // Compared outside the timed loop. Equality is expected because the way there only adds an
    // alpha byte and the way back drops it.
    if (p.Back != p.Rgb)
        state.SkipWithError("the round trip changed the picture");
}

} // namespace

BENCHMARK(MemcpyDestination)->Unit(benchmark::kMillisecond);
BENCHMARK(ConvertThereAndBack)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // The strings repeat the names registered above, so renaming a benchmark function means
    // changing them too.
    return RunBenchmarksWithRatios(
        argc, argv, {{"r8g8b8_to_a8r8g8b8_vs_memcpy", "MemcpyDestination", "ConvertThereAndBack"}});
}
