// Fixtures of the software transition tests: surfaces with patterns no two pixels share,
// display-ordered pixel access, changed-cell sets, and the reference of a threshold frame.
#pragma once

#include "KivLib2/GdiEngine/GdiEffSurface.h"

#include <set>
#include <utility>
#include <vector>

using TCellSet = std::set<std::pair<int, int>>;

inline TCellSet ChangedCells(const TGdiEffSurface& s) {
    TCellSet out;
    for (int c = 0; c < s.ColumnCount(); ++c)
        for (int r = 0; r < s.RowCount(); ++r)
            if (s.Cell(c, r).Changed)
                out.insert({c, r});
    return out;
}

inline TFColor& DisplayPixel(const TGdiEffSurface& s, int x, int y) {
    return s.Bitmap()->Pixels24(s.Bitmap()->RowCount() - 1 - y)[x];
}

// Fills a surface from a pattern of display coordinates; seed tells the two sources apart.
inline void FillPattern(TGdiEffSurface& s, int seed) {
    for (int y = 0; y < s.Height(); ++y)
        for (int x = 0; x < s.Width(); ++x)
            DisplayPixel(s, x, y) = TFColor{uint8_t(x * 3 + seed), uint8_t(y * 5 + seed * 7),
                                            uint8_t(seed * 50 + x + y)};
}

inline TOwned<TGdiEffSurface> PatternSurface(int w, int h, int seed) {
    TOwned<TGdiEffSurface> s = MakeEffSurface(w, h);
    FillPattern(*s, seed);
    return s;
}

// The whole picture as display-ordered bytes (blue, green, red per pixel).
inline std::vector<uint8_t> DisplayBytes(const TGdiEffSurface& s) {
    std::vector<uint8_t> out;
    for (int y = 0; y < s.Height(); ++y)
        for (int x = 0; x < s.Width(); ++x) {
            const TFColor c = DisplayPixel(s, x, y);
            out.insert(out.end(), {c.B, c.G, c.R});
        }
    return out;
}

// Fills every pixel byte (not the row padding) with a repeatable noise.
inline void FillNoise(TGdiEffSurface& s, uint32_t seed) {
    const TFastDIB& d = *s.Bitmap();
    for (int32_t r = 0; r < d.RowCount(); ++r)
        for (int32_t i = 0; i < s.Width() * 3; ++i) {
            seed = seed * 1103515245u + 12345u;
            d.ScanLine(r)[i] = uint8_t(seed >> 16);
        }
}
