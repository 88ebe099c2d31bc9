/*
 * Resamples, smooths, turns, greys, tiles and blends bitmaps row by row through ScanLine, Line24
 * and Line32 pointers. Much of the work sits in templates over the pixel type in the unnamed
 * namespace; the public functions that come in 24 and 32 pairs only pick TFColor or TFColorA. The
 * templates assert that the pixel size fits before they touch a row. The longer loops ask
 * DoProgress before a row and return at once on false, so a stopped call leaves the finished rows
 * changed. Two pieces of state outlast a call: the sums inside a THalvingRow and the blend table.
 */
#include "RixLib/Graphics/rixBitmapUtils.h"

#include "RixLib/Win32/tyrExceptions.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

template <class P>
constexpr size_t N = sizeof(P);

// Ties P to the bitmap: its size serves as the byte stride and rows are cast to P*, so another
// pixel size would be walked at the wrong step.
template <class P>
void AssertPixels(const TSysBitmap& bitmap) {
    Assert(bitmap.BytesPerPixel() == int32_t(N<P>));
}

// The bytes of the source row a halved row reads.
size_t HalvingSumsFor(int32_t sourceWidth, int32_t destWidth, int32_t bytesPerPixel) {
    // Destination pixel x reads source columns 2x - 1 to 2x + 1, so columns beyond 2 * destWidth
    // are not needed: 10 source and 3 destination pixels give 7 columns. The row buffer and the
    // loop that fills it both use this size and must stay in step.
    return std::min<size_t>(size_t(std::max(sourceWidth, 0)),
                            2 * size_t(std::max(destWidth, 0)) + 1) *
           size_t(bytesPerPixel);
}

bool IsEmpty(const TBitmap& bitmap) {
    return bitmap.Width() <= 0 || bitmap.Height() <= 0;
}

// ---- Stretch ------------------------------------------------------------------------------

struct TStretchStep {
    int32_t Index; // the left (or upper) source pixel
    int32_t Next;  // the one after it, clamped to the last
    uint32_t Frac; // 0..65535
};

// The 16.16 positions of one direction, in 64 bits: (length - 1) shl 16 overflows 32 bits for
// lengths above 32768.
std::vector<TStretchStep> StretchSteps(int32_t sourceLength, int32_t destLength) {
    // Both lengths must be at least 1, which Stretch checks first. Positions start half a pixel
    // in: for 4 source and 2 destination pixels the step is 98304, giving 32768 (index 0, half way
    // to 1) and 131072 (index 2, fraction 0). (destLength - 1) * step cannot pass sourceLength - 1
    // pixels, so the index stays inside the source.
    int64_t step = (int64_t(sourceLength - 1) << 16) / destLength;
    std::vector<TStretchStep> steps(static_cast<size_t>(destLength));
    for (int32_t i = 0; i < destLength; ++i) {
        int64_t pos = 0x8000 + int64_t(i) * step;
        int32_t index = int32_t(pos >> 16);
        steps[size_t(i)] = {index, std::min(index + 1, sourceLength - 1), uint32_t(pos & 0xFFFF)};
    }
    return steps;
}

template <class P>
void Stretch(const TSysBitmap& source, TSysBitmap& dest) {
    AssertPixels<P>(source);
    AssertPixels<P>(dest);
    if (IsEmpty(source) || IsEmpty(dest))
        return;
    constexpr size_t n = N<P>;
    std::vector<TStretchStep> xs = StretchSteps(source.Width(), dest.Width());
    std::vector<TStretchStep> ys = StretchSteps(source.Height(), dest.Height());
    int32_t dh = dest.Height();
    for (int32_t j = 0; j < dh; ++j) {
        if (!source.DoProgress(float(j) / float(dh)))
            return;
        const TStretchStep& y = ys[size_t(j)];
        const uint8_t* upper = source.ScanLine(y.Index);
        const uint8_t* lower = source.ScanLine(y.Next);
        uint8_t* out = dest.ScanLine(j);
        uint32_t top = 65536 - y.Frac;
        uint32_t bottom = y.Frac + 1;
        for (const TStretchStep& x : xs) {
            // The right weight is rounded down and the left one takes the rest, so no weight is
            // lost. The product is at most 65535 * 65536, which just fits 32 bits.
            uint32_t wTR = (x.Frac * top) >> 16;
            uint32_t wTL = top - wTR;
            uint32_t wBR = (x.Frac * bottom) >> 16;
            uint32_t wBL = bottom - wBR;
            const uint8_t* tl = upper + size_t(x.Index) * n;
            const uint8_t* tr = upper + size_t(x.Next) * n;
            const uint8_t* bl = lower + size_t(x.Index) * n;
            const uint8_t* br = lower + size_t(x.Next) * n;
            for (size_t c = 0; c < n; ++c)
                out[c] = uint8_t((tl[c] * wTL + tr[c] * wTR + bl[c] * wBL + br[c] * wBR) >> 16);
            out += n;
        }
    }
    source.DoProgress(1);
}

// ---- Smoothing ----------------------------------------------------------------------------

template <class P>
void Smooth(TSysBitmap& bitmap, const TRect& rect) {
    AssertPixels<P>(bitmap);
    TRect r;
    if (!IntersectRect(r, rect, bitmap.BoundsRect()))
        return;
    constexpr size_t n = N<P>;
    float total = 2.0f * float(r.Height());
    int32_t done = 0;
    for (int32_t y = r.Top; y < r.Bottom; ++y, ++done) {
        if (!bitmap.DoProgress(float(done) / total))
            return;
        // Going left to right, p[c + n] has not been changed yet, so pixels 10, 20, 30 become 15,
        // 25, 30; the last column keeps its value in this pass.
        uint8_t* p = bitmap.ScanLine(y) + size_t(r.Left) * n;
        for (int32_t x = r.Left; x + 1 < r.Right; ++x, p += n)
            for (size_t c = 0; c < n; ++c)
                p[c] = uint8_t((p[c] + p[c + n]) >> 1);
    }
    // The second pass reads the rows the first one has smoothed, and goes downwards so that the
    // row below is still free of vertical averaging.
    for (int32_t y = r.Top; y < r.Bottom; ++y, ++done) {
        if (!bitmap.DoProgress(float(done) / total))
            return;
        if (y + 1 >= r.Bottom)
            continue;
        uint8_t* p = bitmap.ScanLine(y) + size_t(r.Left) * n;
        const uint8_t* q = bitmap.ScanLine(y + 1) + size_t(r.Left) * n;
        for (size_t i = 0; i < size_t(r.Width()) * n; ++i)
            p[i] = uint8_t((p[i] + q[i]) >> 1);
    }
}

// ---- Halving ------------------------------------------------------------------------------

// One destination row: the vertical 1 2 1 sums of the three source rows per byte (at most
// 4 x 255), then the horizontal 1 2 1 of those sums, div 16.
template <size_t n>
void HalveRowOf(const uint8_t* a, const uint8_t* b, const uint8_t* c, int32_t sw, uint8_t* out,
                int32_t dw, uint16_t* column) {
    auto clampX = [sw](int64_t x) { return size_t(std::clamp<int64_t>(x, 0, sw - 1)) * n; };
    // Columns 1 .. interiorEnd - 1 have all three neighbours inside the source.
    int32_t interiorEnd = std::min(sw / 2, dw);
    size_t used = HalvingSumsFor(sw, dw, int32_t(n));
    for (size_t i = 0; i < used; ++i)
        column[i] = uint16_t(a[i] + 2 * b[i] + c[i]);
    auto pixel = [&](int32_t x, size_t l, size_t m, size_t r) {
        uint8_t* o = out + size_t(x) * n;
        for (size_t k = 0; k < n; ++k)
            o[k] = uint8_t((column[l + k] + 2 * column[m + k] + column[r + k]) >> 4);
    };
    pixel(0, clampX(-1), clampX(0), clampX(1));
    for (int32_t x = 1; x < interiorEnd; ++x) {
        size_t m = size_t(2 * x) * n;
        pixel(x, m - n, m, m + n);
    }
    // What is left needs clamping on the right: with sw 5 and dw 3, pixel 2 reads columns 3, 4 and
    // 4. Starting at 1 or later keeps pixel 0 from being made again when sw is 1.
    for (int32_t x = std::max(interiorEnd, 1); x < dw; ++x)
        pixel(x, clampX(2 * int64_t(x) - 1), clampX(2 * int64_t(x)), clampX(2 * int64_t(x) + 1));
}

template <class P>
void Halve(const TSysBitmap& source, TSysBitmap& dest) {
    AssertPixels<P>(source);
    AssertPixels<P>(dest);
    if (IsEmpty(source) || IsEmpty(dest))
        return;
    int32_t sh = source.Height();
    int32_t dh = dest.Height();
    int32_t hh = sh / 2;
    THalvingRow row(source.Width(), dest.Width(), int32_t(N<P>));
    auto clampY = [sh](int64_t y) { return int32_t(std::clamp<int64_t>(y, 0, sh - 1)); };
    // Progress is measured against dh plus half the source height, so with 8 rows halved to 4 the
    // loop reports 0 to 3/8 and the call after it jumps to 1.
    float step = 1.0f / float(int64_t(dh) + hh);
    for (int32_t y = 0; y < dh; ++y) {
        if (!source.DoProgress(float(y) * step))
            return;
        // Clamping repeats the edge rows: row 0 reads source rows 0, 0 and 1, and a source of one
        // row gives that row three times.
        row.Make(source.ScanLine(clampY(2 * int64_t(y) - 1)),
                 source.ScanLine(clampY(2 * int64_t(y))),
                 source.ScanLine(clampY(2 * int64_t(y) + 1)), dest.ScanLine(y));
    }
    source.DoProgress(1);
}

// ---- Grey and masks -----------------------------------------------------------------------

bool IsGrey(uint8_t b, uint8_t g, uint8_t r) {
    // All three pairs are compared because small differences add up: 100, 102 and 104 pass two of
    // the tests but differ by 4 overall.
    return std::abs(int(r) - int(g)) < 3 && std::abs(int(g) - int(b)) < 3 &&
           std::abs(int(r) - int(b)) < 3;
}

// The brightness step shared by MaskFromRGB24 and AlphaFromBrightness.
TFColorA MaskPixel(uint8_t b, uint8_t g, uint8_t r, bool white) {
    // Alpha is kept at 1 or more because it divides below. No channel is larger than alpha, so the
    // quotient fits a byte: 50, 100, 200 gives alpha 200 and 63, 127, 255; black gives 0, 0, 0
    // with alpha 1.
    uint32_t alpha = std::max({r, g, b});
    if (alpha < 2)
        alpha = 1;
    if (white)
        return {255, 255, 255, uint8_t(alpha)};
    return {uint8_t(b * 255u / alpha), uint8_t(g * 255u / alpha), uint8_t(r * 255u / alpha),
            uint8_t(alpha)};
}

// ---- Turns --------------------------------------------------------------------------------

template <class P>
void Rotate180(TSysBitmap& bitmap) {
    AssertPixels<P>(bitmap);
    if (IsEmpty(bitmap))
        return;
    int32_t w = bitmap.Width(), h = bitmap.Height();
    for (int32_t top = 0, bottom = h - 1; top <= bottom; ++top, --bottom) {
        if (!bitmap.DoProgress(2.0f * float(top) / float(h)))
            return;
        P* upper = reinterpret_cast<P*>(bitmap.ScanLine(top));
        P* lower = reinterpret_cast<P*>(bitmap.ScanLine(bottom));
        if (top < bottom) {
            for (int32_t x = 0; x < w; ++x)
                std::swap(upper[x], lower[w - 1 - x]);
        } else {
            // The middle row of an odd height is its own partner; the swap loop above would
            // exchange its pixels twice and undo itself.
            std::reverse(upper, upper + w);
        }
    }
}

template <class P>
void CheckTurn(const TSysBitmap& source, const TSysBitmap& dest) {
    AssertPixels<P>(source);
    AssertPixels<P>(dest);
    Assert(dest.Width() == source.Height() && dest.Height() == source.Width());
}

template <class P>
void TurnClockwise(const TSysBitmap& source, TSysBitmap& dest) {
    CheckTurn<P>(source, dest);
    if (IsEmpty(source))
        return;
    int32_t sh = source.Height();
    for (int32_t j = 0; j < dest.Height(); ++j) {
        if (!source.DoProgress(float(j) / float(dest.Height())))
            return;
        P* out = reinterpret_cast<P*>(dest.ScanLine(j));
        // A destination row collects one source column from the bottom up: in a source 3 wide and
        // 2 high, pixel (0, 1) lands at (0, 0).
        for (int32_t i = 0; i < dest.Width(); ++i)
            out[i] = reinterpret_cast<const P*>(source.ScanLine(sh - 1 - i))[j];
    }
    source.DoProgress(1);
}

template <class P>
void TurnCounterClockwise(const TSysBitmap& source, TSysBitmap& dest) {
    CheckTurn<P>(source, dest);
    if (IsEmpty(source))
        return;
    int32_t sw = source.Width();
    for (int32_t j = 0; j < dest.Height(); ++j) {
        if (!source.DoProgress(float(j) / float(dest.Height())))
            return;
        P* out = reinterpret_cast<P*>(dest.ScanLine(j));
        // Here the columns are taken from the right and read downwards, so the source's top right
        // pixel lands at (0, 0).
        for (int32_t i = 0; i < dest.Width(); ++i)
            out[i] = reinterpret_cast<const P*>(source.ScanLine(i))[sw - 1 - j];
    }
    source.DoProgress(1);
}

void Grey(TSysBitmap& bitmap, bool fade) {
    if (bitmap.BytesPerPixel() != 4)
        return;
    for (int32_t y = 0; y < bitmap.Height(); ++y) {
        TFColorA* p = bitmap.Line32(y);
        for (int32_t x = 0; x < bitmap.Width(); ++x) {
            uint8_t v = uint8_t((p[x].B + p[x].G + p[x].R) / 3);
            p[x].B = p[x].G = p[x].R = v;
            if (fade)
                p[x].A = uint8_t(p[x].A >> 2);
        }
    }
}

// ---- Tiling -------------------------------------------------------------------------------

// Brings an offset into 0 .. length as the tiling expects it.
int64_t TileOffset(int64_t offset, int64_t length) {
    // Negative offsets wrap round: for length 10, -25 leaves -5 and gives 5, while -20 gives 10
    // and not 0. Both ends are allowed, since Tile starts one tile earlier and covers the gap
    // either way.
    if (offset < 0)
        return (-offset > length ? offset % length : offset) + length;
    if (offset > length)
        return offset % length;
    return offset;
}

void Tile(TSysBitmap& dest, const TSysBitmap& source, const TRect& target, const TRect& area,
          TPoint offset, const TRect& tile) {
    Assert(dest.BytesPerPixel() == 4 && source.BytesPerPixel() == 4);
    int64_t w = int64_t(tile.Right) - tile.Left, h = int64_t(tile.Bottom) - tile.Top;
    // A tile without width or height would never advance.
    if (w <= 0 || h <= 0)
        return;
    // Only what lies inside the destination can change; a target far larger than the
    // destination must not cost a step per tile outside it.
    TRect visible;
    if (!IntersectRect(visible, area, dest.BoundsRect()))
        return;
    int64_t ox = TileOffset(offset.X, w), oy = TileOffset(offset.Y, h);
    // The first tile row and column that reach into the visible part, in the pattern's phase.
    int64_t top = oy + target.Top - h;
    // top starts at most one tile above the target and not below its edge; whole tiles above the
    // visible part are skipped without losing the phase. With height 10, top -7 and visible.Top 25
    // it moves by 30 to 23, and the tile from 23 to 33 reaches in.
    if (top + h <= visible.Top)
        top += (visible.Top - top) / h * h;
    int64_t left = target.Left + ox - w;
    if (left + w <= visible.Left)
        left += (visible.Left - left) / w * w;
    for (int64_t y = top; y < visible.Bottom; y += h) {
        for (int64_t x = left; x < visible.Right; x += w) {
            TRect clipped{int32_t(std::max<int64_t>(x, visible.Left)),
                          int32_t(std::max<int64_t>(y, visible.Top)),
                          int32_t(std::min<int64_t>(x + w, visible.Right)),
                          int32_t(std::min<int64_t>(y + h, visible.Bottom))};
            if (RectIsEmpty(clipped))
                continue;
            // The source point moves by as much as the clipping cut off: a tile at x -7 clipped to
            // 0 starts 7 pixels into the tile.
            dest.CopyRect(
                clipped, source,
                TPoint{int32_t(tile.Left + clipped.Left - x), int32_t(tile.Top + clipped.Top - y)});
        }
    }
}

// ---- Blending -----------------------------------------------------------------------------

const std::vector<TBlendEntry>& BlendTable() {
    static const std::vector<TBlendEntry> table = [] {
        std::vector<TBlendEntry> made(65536);
        for (uint32_t da = 0; da < 256; ++da)
            for (uint32_t sa = 0; sa < 256; ++sa) {
                // For da = sa = 128, r is 255 - 127 * 127 / 255 = 192, the destination weight 63
                // and the factor 5461. r is 0 only when both alphas are 0, and the factor is then
                // 0 to avoid dividing by zero.
                uint32_t r = 255 - (255 - sa) * (255 - da) / 255;
                uint32_t factor = r > 0 ? uint32_t(std::lround(1048576.0 / double(r))) : 0;
                if (factor == 4112)
                    factor = 4113; // so that 255 x 255 x factor shr 20 reaches 255
                made[da * 256 + sa] = {uint8_t(r), uint8_t(da * (255 - sa) / 255), factor};
            }
        return made;
    }();
    return table;
}

} // namespace

void StretchBilinear24(const TSysBitmap& source, TSysBitmap& dest) {
    Stretch<TFColor>(source, dest);
}
void StretchBilinear32(const TSysBitmap& source, TSysBitmap& dest) {
    Stretch<TFColorA>(source, dest);
}

void FillAlphaRect(TSysBitmap& bitmap, const TRect& rect, uint8_t alpha) {
    Assert(bitmap.BytesPerPixel() == 4);
    TRect r;
    if (!IntersectRect(r, rect, bitmap.BoundsRect()))
        return;
    for (int32_t y = r.Top; y < r.Bottom; ++y) {
        if (!bitmap.DoProgress(float(y - r.Top) / float(r.Height())))
            return;
        TFColorA* p = bitmap.Line32(y);
        for (int32_t x = r.Left; x < r.Right; ++x)
            p[x].A = alpha;
    }
}

void SmoothRect32(TSysBitmap& bitmap, const TRect& rect) {
    Smooth<TFColorA>(bitmap, rect);
}
void SmoothRect24(TSysBitmap& bitmap, const TRect& rect) {
    Smooth<TFColor>(bitmap, rect);
}

THalvingRow::THalvingRow(int32_t sourceWidth, int32_t destWidth, int32_t bytesPerPixel)
    : m_sourceWidth(sourceWidth), m_destWidth(destWidth), m_bytesPerPixel(bytesPerPixel),
      m_sums(HalvingSumsFor(sourceWidth, destWidth, bytesPerPixel)) {
    Assert(bytesPerPixel == 3 || bytesPerPixel == 4, "THalvingRow - 3 or 4 bytes per pixel");
}

void THalvingRow::Make(const uint8_t* above, const uint8_t* centre, const uint8_t* below,
                       uint8_t* out) {
    // HalveRowOf writes pixel 0 without a test and clamps columns to sw - 1, so widths of 0 have
    // to stop here.
    if (m_sourceWidth <= 0 || m_destWidth <= 0)
        return;
    if (m_bytesPerPixel == 3)
        HalveRowOf<3>(above, centre, below, m_sourceWidth, out, m_destWidth, m_sums.data());
    else
        HalveRowOf<4>(above, centre, below, m_sourceWidth, out, m_destWidth, m_sums.data());
}

void HalveBitmap24(const TSysBitmap& source, TSysBitmap& dest) {
    Halve<TFColor>(source, dest);
}
void HalveBitmap32(const TSysBitmap& source, TSysBitmap& dest) {
    Halve<TFColorA>(source, dest);
}

void MaskFromRGB24(const TSysBitmap& source, TSysBitmap& dest) {
    Assert(source.PixelFormat() == PixelFormatR8G8B8());
    Assert(dest.PixelFormat() == PixelFormatA8R8G8B8());
    Assert(source.Size() == dest.Size());
    int32_t w = source.Width(), h = source.Height();
    if (w <= 0 || h <= 0)
        return;
    // A first pass over the colours is needed because white or scaled colour is decided for the
    // whole picture, and one coloured pixel settles it.
    bool grey = true;
    for (int32_t y = 0; y < h && grey; ++y) {
        if (!source.DoProgress(0.5f * float(y) / float(h)))
            return;
        const TFColor* p = source.Line24(y);
        for (int32_t x = 0; x < w; ++x)
            if (!IsGrey(p[x].B, p[x].G, p[x].R)) {
                grey = false;
                break;
            }
    }
    for (int32_t y = 0; y < h; ++y) {
        if (!source.DoProgress(0.5f + 0.5f * float(y) / float(h)))
            return;
        const TFColor* p = source.Line24(y);
        TFColorA* out = dest.Line32(y);
        for (int32_t x = 0; x < w; ++x)
            out[x] = MaskPixel(p[x].B, p[x].G, p[x].R, grey);
    }
    source.DoProgress(1);
}

bool IsAlphaUniform(const TSysBitmap& bitmap, bool& grey) {
    Assert(bitmap.PixelFormat() == PixelFormatA8R8G8B8());
    // grey holds true until a pixel disproves it, so a bitmap without pixels answers true with
    // grey set.
    grey = true;
    bool seen = false;
    uint8_t first = 0;
    for (int32_t y = 0; y < bitmap.Height(); ++y) {
        const TFColorA* p = bitmap.Line32(y);
        for (int32_t x = 0; x < bitmap.Width(); ++x) {
            uint8_t a = p[x].A;
            if (a != 0 && a != 255)
                return false;
            if (!seen) {
                first = a;
                seen = true;
            } else if (a != first) {
                return false;
            }
            if (grey && !IsGrey(p[x].B, p[x].G, p[x].R))
                grey = false;
        }
    }
    return true;
}

void AlphaFromBrightness(TSysBitmap& bitmap, bool white) {
    Assert(bitmap.PixelFormat() == PixelFormatA8R8G8B8());
    int32_t h = bitmap.Height();
    for (int32_t y = 0; y < h; ++y) {
        if (!bitmap.DoProgress(float(y) / float(h)))
            return;
        TFColorA* p = bitmap.Line32(y);
        // The old alpha is not read; the mask comes from the colours alone. After a call with
        // white set, a second one would find 255 in the channels and make alpha 255.
        for (int32_t x = 0; x < bitmap.Width(); ++x)
            p[x] = MaskPixel(p[x].B, p[x].G, p[x].R, white);
    }
    bitmap.DoProgress(1);
}

void Rotate180Bitmap32(TSysBitmap& bitmap) {
    Rotate180<TFColorA>(bitmap);
}
void Rotate180Bitmap24(TSysBitmap& bitmap) {
    Rotate180<TFColor>(bitmap);
}
void RotateClockwise24(const TSysBitmap& source, TSysBitmap& dest) {
    TurnClockwise<TFColor>(source, dest);
}
void RotateClockwise32(const TSysBitmap& source, TSysBitmap& dest) {
    TurnClockwise<TFColorA>(source, dest);
}
void RotateCounterClockwise24(const TSysBitmap& source, TSysBitmap& dest) {
    TurnCounterClockwise<TFColor>(source, dest);
}
void RotateCounterClockwise32(const TSysBitmap& source, TSysBitmap& dest) {
    TurnCounterClockwise<TFColorA>(source, dest);
}

void GrayscaleBitmap(TSysBitmap& bitmap) {
    Grey(bitmap, false);
}
void GrayscaleFaded(TSysBitmap& bitmap) {
    Grey(bitmap, true);
}

void TiledCopy(TSysBitmap& dest, const TSysBitmap& source, const TRect& target, TPoint offset,
               const TRect& tile) {
    Tile(dest, source, target, target, offset, tile);
}

void TiledCopyClipped(TSysBitmap& dest, const TSysBitmap& source, const TRect& target,
                      const TRect& clip, const TRect& tile) {
    TRect area;
    // Only area is cut by clip; the pattern still starts at the target's corner, so different
    // clips of one target fit together without a seam.
    if (!IntersectRect(area, target, clip))
        return;
    Tile(dest, source, target, area, TPoint{0, 0}, tile);
}

// The index is built as in BlendTable, destination alpha first; swapping the two would keep Alpha
// but change DestWeight.
const TBlendEntry& BlendTableEntry(uint8_t destAlpha, uint8_t sourceAlpha) {
    return BlendTable()[size_t(destAlpha) * 256 + sourceAlpha];
}

bool BlendBitmap(TSysBitmap& dest, int32_t destX, int32_t destY, const TSysBitmap& source,
                 int32_t sourceX, int32_t sourceY, int32_t width, int32_t height) {
    Assert(dest.PixelFormat() == PixelFormatA8R8G8B8());
    Assert(source.PixelFormat() == PixelFormatA8R8G8B8());
    if (!ClipCopyRects(destX, destY, width, height, sourceX, sourceY, dest.Size(), source.Size()))
        return false;
    const std::vector<TBlendEntry>& table = BlendTable();
    for (int32_t j = 0; j < height; ++j) {
        TFColorA* d = dest.Line32(destY + j) + destX;
        const TFColorA* s = source.Line32(sourceY + j) + sourceX;
        for (int32_t i = 0; i < width; ++i) {
            uint32_t sa = s[i].A, da = d[i].A;
            // This test has to come before the next one: with both alphas 0 the destination keeps
            // its colour instead of taking the source's.
            if (sa == 0)
                continue;
            // With da 0 the copy also avoids rounding: for sa 3 and a channel of 100 the table
            // would give 300 * 349525 shr 20 = 99.
            if (sa == 255 || da == 0) {
                d[i] = s[i];
                continue;
            }
            const TBlendEntry& e = table[da * 256 + sa];
            if (e.Alpha != 0) {
                // Weighted sum, then division by the result alpha through the reciprocal: at
                // alphas 128 and 128, 100 under 200 gives (6300 + 25600) * 5461 shr 20 = 166. The
                // two weights add up to at most the result alpha, so the product stays near 255
                // shl 20 and fits 32 bits.
                auto mix = [&](uint8_t dc, uint8_t sc) {
                    uint32_t v =
                        ((e.DestWeight * uint32_t(dc) + uint32_t(sc) * sa) * e.Reciprocal) >> 20;
                    return uint8_t(std::min<uint32_t>(v, 255));
                };
                d[i].B = mix(d[i].B, s[i].B);
                d[i].G = mix(d[i].G, s[i].G);
                d[i].R = mix(d[i].R, s[i].R);
            }
            d[i].A = e.Alpha;
        }
    }
    return true;
}
