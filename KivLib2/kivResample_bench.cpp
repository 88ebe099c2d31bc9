// Speed of the B-spline resampling of a 4000x3000 mask, shrunk by 4 as the drop shadow's
// blur does, against one memcpy of the mask.
#include "KivLib2/kivResample.h"
#include "tests/support/BenchRatio.h"

#include <cstring>
#include <vector>

namespace {

struct TMasks {
    TOwned<TSysBitmap> Source = CreateSysBitmap(4000, 3000, PixelFormatY8());
    TOwned<TSysBitmap> Shrunk = CreateSysBitmap(1000, 750, PixelFormatY8());
    std::vector<uint8_t> From = std::vector<uint8_t>(size_t(4000) * 3000, 1);
    std::vector<uint8_t> To = std::vector<uint8_t>(size_t(4000) * 3000);
    TMasks() {
        // A soft-edged disc, as an object's alpha looks.
        for (int32_t y = 0; y < 3000; ++y)
            for (int32_t x = 0; x < 4000; ++x) {
                int64_t dx = x - 2000, dy = y - 1500;
                Source->ScanLine(y)[x] = dx * dx + dy * dy < 1200 * 1200 ? 255 : 0;
            }
    }
};

TMasks& Masks() {
    static TMasks m;
    return m;
}

void MemcpyMask(benchmark::State& state) {
    TMasks& m = Masks();
    for (auto _ : state) {
        std::memcpy(m.To.data(), m.From.data(), m.From.size());
        benchmark::DoNotOptimize(m.To.data());
        benchmark::ClobberMemory();
    }
}

void BSplineShrink(benchmark::State& state) {
    TMasks& m = Masks();
    for (auto _ : state) {
        ResampleBitmap(*m.Source, *m.Shrunk, &BSplineFilter, {}, nullptr, 0.25f, BSplineSupport);
        benchmark::DoNotOptimize(m.Shrunk->ScanLine(0));
        benchmark::ClobberMemory();
    }
}

BENCHMARK(MemcpyMask)->Unit(benchmark::kMillisecond);
BENCHMARK(BSplineShrink)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return RunBenchmarksWithRatios(
        argc, argv, {{"ResampleBSpline4000x3000_vs_memcpy", "MemcpyMask", "BSplineShrink"}});
}
