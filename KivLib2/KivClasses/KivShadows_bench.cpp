// Speed of a 1000x700 rectangle shadow of size 16 (TShadowGenerator.Generate: fill, shrink,
// contour-free enlargement, colouring) against a plain separable box blur of the same padded
// mask with the same reach, each window summed directly.
#include "KivLib2/KivClasses/KivShadows.h"
#include "tests/support/BenchRatio.h"
#include "tests/support/MemoryFileSource.h"

#include <cmath>
#include <vector>

namespace {

// Times two ways of softening the same rectangle and reports them as one ratio. The constants here
// feed both loops, so the shadow generator and the hand-written blur cover equal areas; changing
// the size for one alone would make the ratio meaningless. Inputs are built before the timed
// loops, and the results go to DoNotOptimize so that the work is not dropped.
constexpr int32_t Width = 1000, Height = 700;
constexpr double Blur = 16;

void GenerateShadow(benchmark::State& state) {
    TRef<TMemoryFileSource> source = MakeRef<TMemoryFileSource>();
    TFileAccessor accessor(source.Get());
    TShadowGenerator generator;
    TShadowParams params;
    params.Width = Width;
    params.Height = Height;
    params.Size = float(Blur);
    for (auto _ : state) {
        // Configure is inside the timed loop, so its cost counts, while the generator itself is
        // kept between iterations.
        generator.Configure(0, 100, Blur, {0, 0, 0});
        TOwned<TImage> image = generator.Generate(params, accessor);
        benchmark::DoNotOptimize(image.get());
    }
}

void BoxBlur(benchmark::State& state) {
    // Follows the margin rule of TDropShadow: blur 16 is factor 17, and 17 x 2.5 = 42.5 rounds up
    // to 43, which makes the mask 1086 x 786.
    const int32_t m = int32_t(std::ceil((Blur + 1) * 2.5));
    const int32_t w = Width + 2 * m, h = Height + 2 * m, r = m;
    std::vector<uint8_t> mask(size_t(w) * h, 0), across(mask.size()), out(mask.size());
    for (int32_t y = m; y < m + Height; ++y)
        std::fill(mask.begin() + ptrdiff_t(y) * w + m, mask.begin() + ptrdiff_t(y) * w + m + Width,
                  uint8_t(255));
    const int32_t window = 2 * r + 1;
    for (auto _ : state) {
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                int32_t sum = 0;
                for (int32_t k = std::max(x - r, 0); k <= std::min(x + r, w - 1); ++k)
                    sum += mask[size_t(y) * w + k];
                // The sum is divided by the full window of 87 even where the row's edge cut it
                // short, so pixels outside count as 0 and the quotient stays within 255.
                across[size_t(y) * w + x] = uint8_t(sum / window);
            }
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                int32_t sum = 0;
                for (int32_t k = std::max(y - r, 0); k <= std::min(y + r, h - 1); ++k)
                    sum += across[size_t(k) * w + x];
                out[size_t(y) * w + x] = uint8_t(sum / window);
            }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

BENCHMARK(GenerateShadow)->Unit(benchmark::kMillisecond);
BENCHMARK(BoxBlur)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return RunBenchmarksWithRatios(argc, argv,
                                   {{"shadow_vs_box_blur", "BoxBlur", "GenerateShadow"}});
}
