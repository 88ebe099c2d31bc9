// Speed of the mip-level halving (4000x3000 to 2000x1500) and of the bilinear stretch
// (1000x750 to 4000x3000) on "A8R8G8B8" pictures, each against one memcpy of its
// destination's size.
#include "RixLib/Graphics/rixBitmapUtils.h"
#include "tests/support/BenchRatio.h"

#include <cstring>
#include <vector>

namespace {

TOwned<TSysBitmap> Noise(int32_t w, int32_t h) {
    TOwned<TSysBitmap> b = CreateSysBitmap(w, h, PixelFormatA8R8G8B8());
    uint32_t seed = 12345;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t i = 0; i < w * 4; ++i) {
            // The seed is fixed, so repeated runs measure the same bytes. The unsigned product
            // wraps modulo 2^32, and the byte is taken from bits 16 to 23 because the low bits of
            // such a generator repeat after short cycles.
            seed = seed * 1103515245u + 12345u;
            b->ScanLine(y)[i] = uint8_t(seed >> 16);
        }
    return b;
}

struct TPictures {
    TOwned<TSysBitmap> Large = Noise(4000, 3000);
    TOwned<TSysBitmap> Small = Noise(1000, 750);
    TOwned<TSysBitmap> Half = CreateSysBitmap(2000, 1500, PixelFormatA8R8G8B8());
    TOwned<TSysBitmap> Stretched = CreateSysBitmap(4000, 3000, PixelFormatA8R8G8B8());
    // From is filled with 1 and To with 0, each 48000000 bytes long, so both memcpy sizes fit in
    // this one pair of buffers.
    std::vector<uint8_t> From = std::vector<uint8_t>(size_t(4000) * 3000 * 4, 1);
    std::vector<uint8_t> To = std::vector<uint8_t>(size_t(4000) * 3000 * 4);
};

TPictures& Pictures() {
    // Built on the first call and shared afterwards. Callers fetch it before their timing loop, so
    // filling the noise is not measured.
    static TPictures p;
    return p;
}

void Memcpy(benchmark::State& state, size_t bytes) {
    TPictures& p = Pictures();
    for (auto _ : state) {
        std::memcpy(p.To.data(), p.From.data(), bytes);
        // These two calls make the written bytes count as used; without them the compiler could
        // drop the repeated copies.
        benchmark::DoNotOptimize(p.To.data());
        benchmark::ClobberMemory();
    }
}

void MemcpyHalf(benchmark::State& state) {
    // 12000000 bytes, the pixel size of Half, which Halve writes.
    Memcpy(state, size_t(2000) * 1500 * 4);
}
void MemcpyFull(benchmark::State& state) {
    Memcpy(state, size_t(4000) * 3000 * 4);
}

void Halve(benchmark::State& state) {
    TPictures& p = Pictures();
    for (auto _ : state) {
        HalveBitmap32(*p.Large, *p.Half);
        benchmark::DoNotOptimize(p.Half->ScanLine(0));
        benchmark::ClobberMemory();
    }
}

void Stretch(benchmark::State& state) {
    TPictures& p = Pictures();
    for (auto _ : state) {
        StretchBilinear32(*p.Small, *p.Stretched);
        benchmark::DoNotOptimize(p.Stretched->ScanLine(0));
        benchmark::ClobberMemory();
    }
}

// The registered names come from the function names, and main pairs them by those strings, so a
// renamed function must be changed there too.
BENCHMARK(MemcpyHalf)->Unit(benchmark::kMillisecond);
BENCHMARK(Halve)->Unit(benchmark::kMillisecond);
BENCHMARK(MemcpyFull)->Unit(benchmark::kMillisecond);
BENCHMARK(Stretch)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return RunBenchmarksWithRatios(argc, argv,
                                   {{"HalveBitmap32_vs_memcpy", "MemcpyHalf", "Halve"},
                                    {"StretchBilinear32_vs_memcpy", "MemcpyFull", "Stretch"}});
}
