// A 24 MP BMP (6000 x 4000, 24 bits) made draw-ready for a 640 x 480 view: the picture store
// loaded and the level such a view asks for (MipLevelForSize with the slide host's mip
// oversampling) read from the file at its size, against the picture read whole as the DIB
// reader reads it. Both read the same bytes in memory through a stream that can be opened
// again, so neither copies the file first. The drawn level's run also reports the peak of the
// picture memory while it is made.
#include "RixLib/Graphics/rixBmpReader.h"

#include "KivLib2/KivClasses/KivSlideHost.h"
#include "RixLib/Win32/FastDIB.h"
#include "tests/support/BenchRatio.h"
#include "tests/support/BmpFixtures.h"
#include "tests/support/ReopenableBytes.h"

#include <cmath>
#include <cstdlib>

namespace {

constexpr int32_t kWidth = 6000;
constexpr int32_t kHeight = 4000;

// A smooth picture with some detail; BMP reading does not depend on what the pixels are.
const TReopenableBytes& Picture() {
    static const TReopenableBytes file = [] {
        TBmpFixture f;
        f.Width = kWidth;
        f.Height = kHeight;
        const size_t stride = (size_t(kWidth) * 3 + 3) & ~size_t(3);
        f.Data.resize(stride * kHeight);
        for (int32_t y = 0; y < kHeight; ++y) {
            uint8_t* row = f.Data.data() + size_t(y) * stride;
            for (int32_t x = 0; x < kWidth; ++x) {
                row[3 * x] = uint8_t(x / 24 + y / 48);
                row[3 * x + 1] = uint8_t((x * 7 + y * 3) >> 4);
                row[3 * x + 2] = uint8_t((x ^ y) & 0xFF);
            }
        }
        return TReopenableBytes(BuildBmp(f));
    }();
    return file;
}

// The level a 640 x 480 view draws the picture at.
int32_t ViewLevel() {
    auto wanted = [](int32_t side) { return int32_t(std::lround(KivMipOversampling * side)); };
    return MipLevelForSize({kWidth, kHeight}, wanted(640), wanted(480));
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
    const int32_t level = ViewLevel();
    int64_t peak = 0;
    for (auto _ : state) {
        TPictureMemory& memory = PictureMemory();
        const int64_t before = memory.Used();
        memory.ResetPeak();
        TOwned<TStream> stream = Picture().Open();
        TRef<TBitmapStore> store = LoadDibStore(stream.get(), u"photo.bmp", nullptr, nullptr);
        stream.reset();
        if (!store)
            std::abort();
        benchmark::DoNotOptimize(store->GetLevel(level));
        peak = std::max(peak, memory.Peak() - before);
    }
    state.counters["level"] = level;
    state.counters["peak_picture_MB"] = double(peak) / (1024.0 * 1024.0);
}

BENCHMARK(BM_WholeDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawnLevel)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    Picture(); // made once, outside every timing
    return RunBenchmarksWithRatios(
        argc, argv, {{"bmp_drawn_level_vs_full_decode", "BM_WholeDecode", "BM_DrawnLevel", 1.0}});
}
