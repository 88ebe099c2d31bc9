// Checks a BMP picture store's levels against the whole read of the same bytes (level 0 read
// whole from a memory stream, deeper levels halved from it by the store), pixel for pixel, for
// the picture readers' tests and the fuzz target. Header only; platform-neutral.
#pragma once

#include "RixLib/Graphics/rixBmpReader.h"
#include "tests/support/BmpFixtures.h"

#include <cstring>
#include <string>

// Where two bitmaps first differ, as text; "" when they have the same size, format and pixels.
inline std::string BitmapDifference(const TBitmap& a, const TBitmap& b) {
    auto* sa = dynamic_cast<const TSysBitmap*>(&a);
    auto* sb = dynamic_cast<const TSysBitmap*>(&b);
    if (!sa || !sb)
        return "not row bitmaps";
    if (a.Size() != b.Size())
        return "size " + std::to_string(a.Width()) + "x" + std::to_string(a.Height()) +
               " against " + std::to_string(b.Width()) + "x" + std::to_string(b.Height());
    if (a.PixelFormat() != b.PixelFormat())
        return "another format";
    const size_t bytes = size_t(a.Width()) * size_t(sa->BytesPerPixel());
    for (int32_t y = 0; y < a.Height(); ++y)
        if (std::memcmp(sa->ScanLine(y), sb->ScanLine(y), bytes) != 0) {
            size_t x = 0;
            while (sa->ScanLine(y)[x] == sb->ScanLine(y)[x])
                ++x;
            return "row " + std::to_string(y) + " byte " + std::to_string(x);
        }
    return {};
}

// The store's levels `deepest` down to 0 (deepest first, so that none is halved from one made
// before it) against the whole read of the bytes; "" when every level is alike.
inline std::string LevelsDifference(TBitmapStore& store, const TFixtureBytes& bytes,
                                    int32_t deepest) {
    TOwned<TMemoryStream> memory = StreamOfBytes(bytes);
    TRef<TBitmapStore> whole = LoadDibStore(memory.get(), store.Name(), nullptr, nullptr);
    if (!whole)
        return "the whole read declines";
    for (int32_t level = deepest; level >= 0; --level) {
        TBitmap* made = store.GetLevel(level);
        TBitmap* halved = whole->GetLevel(level, made->PixelFormat(), TSysBitmap::ClassInfo());
        const std::string difference = BitmapDifference(*made, *halved);
        if (!difference.empty())
            return "level " + std::to_string(level) + ": " + difference;
    }
    return {};
}
