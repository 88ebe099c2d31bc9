// Speed of a hue, saturation and lightness shift over a 1024x1024 picture of varied colours
// as a photograph has them (smooth gradients through every hue with a fine texture, no two
// neighbours alike), against one memcpy of its pixels.
#include "KivLib2/KivClasses/KivHSL.h"
#include "RixLib/Graphics/rixPixelFormats.h"
#include "tests/support/BenchRatio.h"

#include <cstring>
#include <vector>

namespace {

constexpr int32_t Side = 1024;

struct TPictures {
    TOwned<TSysBitmap> Source = CreateSysBitmap(Side, Side, PixelFormatA8R8G8B8());
    TOwned<TSysBitmap> Work = CreateSysBitmap(Side, Side, PixelFormatA8R8G8B8());
    std::vector<uint8_t> From = std::vector<uint8_t>(size_t(Side) * Side * 4, 1);
    std::vector<uint8_t> To = std::vector<uint8_t>(size_t(Side) * Side * 4);
    TPictures() {
        for (int32_t y = 0; y < Side; ++y)
            for (int32_t x = 0; x < Side; ++x) {
                int32_t texture = (x * 7 + y * 13) % 5;
                Source->Line32(y)[x] = {uint8_t((x + y) / 8 + texture), uint8_t(y / 4),
                                        uint8_t(x / 4 + texture), 255};
            }
    }
    void Restore() {
        for (int32_t y = 0; y < Side; ++y)
            std::memcpy(Work->Line32(y), Source->Line32(y), size_t(Side) * 4);
    }
};

TPictures& Pictures() {
    static TPictures p;
    return p;
}

void MemcpyPixels(benchmark::State& state) {
    TPictures& p = Pictures();
    for (auto _ : state) {
        std::memcpy(p.To.data(), p.From.data(), p.From.size());
        benchmark::DoNotOptimize(p.To.data());
        benchmark::ClobberMemory();
    }
}

void AdjustHSL(benchmark::State& state) {
    TPictures& p = Pictures();
    for (auto _ : state) {
        state.PauseTiming();
        p.Restore();
        state.ResumeTiming();
        AdjustHSLRect(*p.Work, p.Work->BoundsRect(), nullptr, 40, -20, 10);
        benchmark::DoNotOptimize(p.Work->ScanLine(0));
        benchmark::ClobberMemory();
    }
}

BENCHMARK(MemcpyPixels)->Unit(benchmark::kMillisecond);
BENCHMARK(AdjustHSL)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return RunBenchmarksWithRatios(argc, argv, {{"hsl_vs_memcpy", "MemcpyPixels", "AdjustHSL"}});
}
