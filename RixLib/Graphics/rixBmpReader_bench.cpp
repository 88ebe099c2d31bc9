// A 24 MP BMP (6000 x 4000, 24 bits) made draw-ready for a 640 x 480 view: the picture store
// loaded and the level such a view asks for (MipLevelForSize with the slide host's mip
// oversampling) read from the file at its size, against the picture read whole as the DIB
// reader reads it. Both read the same bytes in memory through a stream that can be opened
// again, so neither copies the file first. The drawn level's run also reports the peak of the
// picture memory while it is made.
#include "RixLib/Graphics/rixBmpReader.h"

#include "RixLib/Win32/FastDIB.h"
#include "tests/support/BenchRatio.h"
#include "tests/support/DrawnLevelBench.h"
#include "tests/support/BmpFixtures.h"
#include "tests/support/ReopenableBytes.h"

#include <cstdlib>

namespace {

constexpr int32_t kWidth = 6000;
constexpr int32_t kHeight = 4000;

// The picture, 24 bits.
const TReopenableBytes& Picture() {
    static const TReopenableBytes file(BenchPhotoBmp(kWidth, kHeight));
    return file;
}

void BM_WholeDecode(benchmark::State& state) {
    for (auto _ : state) {
        TOwned<TStream> stream = Picture().Open();
        TFastDIB dib;
        if (!dib.LoadFromStream(stream.get(), true))
            std::abort();
        benchmark::DoNotOptimize(dib.Bits());
    }
}

void BM_DrawnLevel(benchmark::State& state) {
    MeasureDrawnLevel(state, Picture(), {kWidth, kHeight}, LoadDibStore, u"photo.bmp");
}

BENCHMARK(BM_WholeDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawnLevel)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    Picture(); // made once, outside every timing
    return RunBenchmarksWithRatios(
        argc, argv, {{"bmp_drawn_level_vs_full_decode", "BM_WholeDecode", "BM_DrawnLevel", 1.0}});
}
