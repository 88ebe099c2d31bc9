// GFX picture fixtures for the picture readers' tests, the fuzz target and the benchmark: a
// container around a BMP, and the picture as the container made it whole (the payload inflated
// whole, LoadBmp, deeper levels converted and halved) to compare levels against. Header only;
// platform-neutral.
#pragma once

#include "RixLib/Graphics/rixBitmapUtils.h"
#include "RixLib/Graphics/rixBmpReader.h"
#include "RixLib/Graphics/rixGfxImage.h"
#include "RixLib/Win32/tyrZlibUnpack.h"
#include "tests/support/BmpFixtures.h"
#include "tests/support/BmpLevels.h"
#include "tests/support/InflatingEntry.h"

#include <cstdlib>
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

// The picture of a payload as the container made it whole: inflated whole by TInflator within
// GfxInflateLimit of the header's size, then LoadBmp; nullptr when either declines.
inline TOwned<TDirectBitmap> WholeGfxPicture(const TFixtureBytes& payload, int32_t width,
                                             int32_t height) {
    try {
        TOwned<TMemoryStream> compressed = StreamOfBytes(payload);
        TOwned<TMemoryStream> inflated(new TMemoryStream);
        TInflator inflator;
        inflator.Inflate(compressed.get(), inflated.get(), GfxInflateLimit(width, height));
        inflated->SetPosition(0);
        return LoadBmp(inflated.get());
    } catch (const std::exception&) {
        return nullptr;
    }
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
