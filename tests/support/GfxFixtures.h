// GFX picture fixtures for the picture readers' tests, the fuzz target and the benchmark: a
// container around a BMP, and the picture as the container makes it (LoadBmp over the payload
// inflated as far as a reader reads it, deeper levels converted and halved) to compare levels
// against. Header only; platform-neutral.
#pragma once

#include "RixLib/Graphics/rixBitmapUtils.h"
#include "RixLib/Graphics/rixBmpReader.h"
#include "RixLib/Graphics/rixGfxImage.h"
#include "RixLib/Win32/tyrZlibUnpack.h"
#include "tests/support/BmpFixtures.h"
#include "tests/support/BmpLevels.h"
#include "tests/support/InflatingEntry.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using TGfxFields = std::vector<std::pair<std::string, std::string>>;

inline TGfxFields GfxRequiredFields(const std::string& width, const std::string& height) {
    return {{"File", "pic.bmp"}, {"Width", width}, {"Height", height}, {"OriginalSize", "1234"}};
}

// A container saying width x height around the payload.
inline TFixtureBytes GfxAround(const TFixtureBytes& payload, int32_t width, int32_t height) {
    return BuildGfx(GfxRequiredFields(std::to_string(width), std::to_string(height)), payload);
}

// The width and height the header of the BMP file at the start of the bytes gives (the
// 12-byte header's 16-bit sides or a longer header's signed 32-bit ones); none for fewer
// bytes than a longer header's sides take.
inline std::optional<std::pair<int64_t, int64_t>> BmpSidesOf(const TFixtureBytes& bmp) {
    if (bmp.size() < 26)
        return std::nullopt;
    const uint8_t* p = bmp.data();
    auto word = [p](size_t at) { return int64_t(p[at] | p[at + 1] << 8); };
    auto dword = [p](size_t at) {
        return int64_t(int32_t(uint32_t(p[at]) | uint32_t(p[at + 1]) << 8 |
                               uint32_t(p[at + 2]) << 16 | uint32_t(p[at + 3]) << 24));
    };
    if (p[14] == 12 && p[15] == 0 && p[16] == 0 && p[17] == 0)
        return std::pair{word(18), word(20)};
    return std::pair{dword(18), dword(22)};
}

// The bytes a payload inflates to before any damage, at most `limit` of them; `damaged` says
// whether damage ended them.
inline TFixtureBytes InflatedPrefix(const TFixtureBytes& payload, int64_t limit,
                                    bool* damaged = nullptr) {
    TFixtureBytes inflated;
    if (damaged)
        *damaged = false;
    try {
        TOwned<TMemoryStream> compressed = StreamOfBytes(payload);
        TInflateStream stream(compressed.get(), limit);
        uint8_t block[4096];
        for (int32_t n; (n = stream.ReadData(block, sizeof block)) > 0;)
            inflated.insert(inflated.end(), block, block + n);
    } catch (const EZDecompressionError&) {
        if (damaged)
            *damaged = true;
    }
    return inflated;
}

// The picture of a payload as the container makes it: LoadBmp over the bytes the payload
// inflates to before any damage, at most GfxInflateLimit of the header's size and
// BmpDataAllowance of the BMP's own size (what a reader reads of the BMP); nullptr when LoadBmp
// declines them.
inline TOwned<TDirectBitmap> WholeGfxPicture(const TFixtureBytes& payload, int32_t width,
                                             int32_t height) {
    TFixtureBytes inflated = InflatedPrefix(payload, GfxInflateLimit(width, height));
    if (const auto sides = BmpSidesOf(inflated)) {
        const int64_t cap =
            BmpDataAllowance(int32_t(std::clamp<int64_t>(sides->first, 0, INT32_MAX)),
                             int32_t(std::clamp<int64_t>(std::llabs(sides->second), 0, INT32_MAX)));
        if (int64_t(inflated.size()) > cap)
            inflated.resize(size_t(cap));
    }
    TOwned<TMemoryStream> stream = StreamOfBytes(inflated);
    return LoadBmp(stream.get());
}

// Level `index` of that picture as the container made it: level 0 the picture itself (a view
// the caller owns, not the picture); deeper levels level 0 converted to "A8R8G8B8" and halved
// that many times by HalveBitmap32.
inline TOwned<TSysBitmap> WholeGfxLevel(TDirectBitmap& picture, int32_t index) {
    if (index == 0)
        return TOwned<TSysBitmap>(new TSysDirectWrapper(&picture, false));
    TOwned<TBitmap> converted = picture.Convert(PixelFormatA8R8G8B8(), TSysBitmap::ClassInfo());
    TOwned<TSysBitmap> level(dynamic_cast<TSysBitmap*>(converted.release()));
    for (int32_t i = 0; i < index; ++i) {
        TOwned<TSysBitmap> halved = CreateSysBitmap(
            (level->Width() + 1) / 2, (level->Height() + 1) / 2, PixelFormatA8R8G8B8());
        HalveBitmap32(*level, *halved);
        level = std::move(halved);
    }
    return level;
}

// The store's levels `deepest` down to 0 against the picture made whole; "" when every level is
// alike, else where the first differs.
inline std::string GfxLevelsDifference(TBitmapStore& store, TDirectBitmap& picture,
                                       int32_t deepest) {
    for (int32_t index = deepest; index >= 0; --index) {
        TOwned<TSysBitmap> whole = WholeGfxLevel(picture, index);
        const std::string difference = BitmapDifference(*store.GetLevel(index), *whole);
        if (!difference.empty())
            return "level " + std::to_string(index) + ": " + difference;
    }
    return {};
}
