// The drawn-level benchmarks of the picture readers: their picture, and a store loaded and the
// level a 640 x 480 view draws it at made, timed, with that level and the picture memory's
// peak while it is made as counters. Header only; platform-neutral.
#pragma once

#include "KivLib2/KivClasses/KivSlideHost.h"
#include "RixLib/Graphics/rixImages.h"
#include "RixLib/Graphics/rixPictureMemory.h"
#include "tests/support/BmpFixtures.h"
#include "tests/support/ReopenableBytes.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

// A 24-bit BMP of a smooth picture with some detail: reading a BMP does not depend on what its
// pixels are, inflating it does a little.
inline TFixtureBytes BenchPhotoBmp(int32_t width, int32_t height) {
    TBmpFixture f;
    f.Width = width;
    f.Height = height;
    const size_t stride = (size_t(width) * 3 + 3) & ~size_t(3);
    f.Data.resize(stride * size_t(height));
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = f.Data.data() + size_t(y) * stride;
        for (int32_t x = 0; x < width; ++x) {
            row[3 * x] = uint8_t(x / 24 + y / 48);
            row[3 * x + 1] = uint8_t((x * 7 + y * 3) >> 4);
            row[3 * x + 2] = uint8_t((x ^ y) & 0xFF);
        }
    }
    return BuildBmp(f);
}

// The level a 640 x 480 view draws a picture of the size at: MipLevelForSize with the slide
// host's mip oversampling.
inline int32_t ViewLevelFor(TSize fullSize) {
    auto wanted = [](int32_t side) { return int32_t(std::lround(KivMipOversampling * side)); };
    return MipLevelForSize(fullSize, wanted(640), wanted(480));
}

// Each iteration loads a store of the picture in the file with the decoder, through a stream
// it frees at once, and makes the store's level for the view.
inline void MeasureDrawnLevel(benchmark::State& state, const TReopenableBytes& file, TSize fullSize,
                              TImageDecoder decoder, const WideString& name) {
    const int32_t level = ViewLevelFor(fullSize);
    int64_t peak = 0;
    for (auto _ : state) {
        TPictureMemory& memory = PictureMemory();
        const int64_t before = memory.Used();
        memory.ResetPeak();
        TOwned<TStream> stream = file.Open();
        TRef<TBitmapStore> store = decoder(stream.get(), name, nullptr, nullptr);
        stream.reset();
        if (!store)
            std::abort();
        benchmark::DoNotOptimize(store->GetLevel(level));
        peak = std::max(peak, memory.Peak() - before);
    }
    state.counters["level"] = level;
    state.counters["peak_picture_MB"] = double(peak) / (1024.0 * 1024.0);
}
