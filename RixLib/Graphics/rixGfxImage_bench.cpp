// A 24 MP GFX picture (6000 x 4000, a 24-bit BMP raw-deflated) made draw-ready for a 640 x 480
// view: the store loaded and the level such a view asks for (MipLevelForSize with the slide
// host's mip oversampling) made while the BMP is inflated, against the picture inflated whole
// into memory (TInflator) and decoded whole (LoadBmp). Both read the same bytes in memory
// through a stream that can be opened again, so neither copies the file first. The drawn
// level's run also reports the peak of the picture memory while it is made.
#include "RixLib/Graphics/rixGfxImage.h"

#include "RixLib/Graphics/rixBmpReader.h"
#include "RixLib/Win32/tyrZlibUnpack.h"
#include "tests/support/BenchRatio.h"
#include "tests/support/DrawnLevelBench.h"
#include "tests/support/GfxFixtures.h"
#include "tests/support/ReopenableBytes.h"

#include <cstdlib>

namespace {

constexpr int32_t kWidth = 6000;
constexpr int32_t kHeight = 4000;

// The picture, deflated at zlib's default level.
const TReopenableBytes& Picture() {
    static const TReopenableBytes file(
        GfxAround(RawDeflate(BenchPhotoBmp(kWidth, kHeight), 6), kWidth, kHeight));
    return file;
}

void BM_WholeDecode(benchmark::State& state) {
    for (auto _ : state) {
        TOwned<TStream> stream = Picture().Open();
        TOwned<TGfxImage> header(new TGfxImage);
        if (!header->LoadFromStream(stream.get(), u"photo.rixgfx"))
            std::abort();
        TOwned<TMemoryStream> inflated(new TMemoryStream);
        TInflator inflator;
        inflator.Inflate(stream.get(), inflated.get(), GfxInflateLimit(kWidth, kHeight));
        inflated->SetPosition(0);
        TOwned<TDirectBitmap> bitmap = LoadBmp(inflated.get());
        if (!bitmap)
            std::abort();
        benchmark::DoNotOptimize(bitmap->RowBytes(0));
    }
}

void BM_DrawnLevel(benchmark::State& state) {
    MeasureDrawnLevel(state, Picture(), {kWidth, kHeight}, LoadGfxStore, u"photo.rixgfx");
}

BENCHMARK(BM_WholeDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawnLevel)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    Picture(); // made once, outside every timing
    return RunBenchmarksWithRatios(
        argc, argv, {{"gfx_drawn_level_vs_full_decode", "BM_WholeDecode", "BM_DrawnLevel", 1.5}});
}
