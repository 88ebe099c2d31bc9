/*
 * Draws textured or gradient-filled parallelograms into a 24-bit surface, repainting by changed
 * cells rather than whole frames. SetQuad turns a quad's origin and two axes into 16.16 texture
 * steps and, for each band of cells, an outer span that covers the quad and an inner span that
 * lies wholly within it; the span routines then walk pixel rows with those steps. In each frame
 * quads are added in drawing order, Finish compares that list with the previous one, marks cells,
 * assigns owners and renders, and EndFrame clears the marks and keeps the list for the next
 * comparison. Because spans describe just the current position, a moving quad is marked once
 * before SetQuad and once after it.
 */
#include "KivLib2/GdiEngine/AffinnObject.h"

#include "RixLib/Win32/tyrThreads2.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_set>
#include <utility>

namespace {

// Stands for "no crossing": left ends start at +10000 and right ends at -10000, so min and max
// over real crossings replace them, while an untouched pair has left beyond right and reads as
// empty.
constexpr double SpanNone = 10000.0;

// A span end as a pixel column: trunc, held a little beyond the surface so that huge or
// non-finite spans stay plain integers.
int32_t SpanPixel(double x, int32_t width) {
    // With a width of 800, a left end of 10000 becomes 816 and a right end of -10000 becomes -16,
    // both off the surface, so the later tests for empty or outside runs still hold.
    return SaturatingTrunc(std::clamp(x, -16.0, double(width) + 16.0));
}

// trunc(x) + 1 when x is not whole: the rounding-up the run split uses.
int32_t SpanCeil(double x, int32_t width) {
    const double c = std::clamp(x, -16.0, double(width) + 16.0);
    const int32_t t = SaturatingTrunc(c);
    // 12.0 gives 12 and 12.3 gives 13. Truncation goes towards zero, so -0.5 gives 1 rather than
    // 0; column 0 then falls to the tested edge sampler instead of the interior one.
    return double(t) == c ? t : t + 1;
}

// Marks the cells under the outer spans of the bands: per band, the pixels from trunc(outer
// left) to trunc(outer right) inclusive.
void MarkBands(TGdiEffSurface& surface, const std::vector<TBandRecord>& bands) {
    const int32_t w = surface.Width();
    // The records and the surface may disagree on the number of rows, so the shorter of the two
    // sets the limit.
    const size_t rows = std::min(bands.size(), size_t(surface.RowCount()));
    for (size_t i = 0; i < rows; ++i) {
        const TBandRecord& b = bands[i];
        // Bands the quad does not reach mark nothing (the first test spares the conversions).
        if (b.OuterRight <= -1.0 || b.OuterLeft >= double(w))
            continue;
        // The right end becomes exclusive here: a span from 12.7 to 30.2 marks the pixels [12,
        // 31).
        const int32_t left = SpanPixel(b.OuterLeft, w), right = SpanPixel(b.OuterRight, w) + 1;
        if (left >= right || right <= 0 || left >= w)
            continue;
        const int32_t y = int32_t(i) * CellSize;
        surface.MarkRect(MakeRect(left, y, right, y + CellSize));
    }
}

// Switches the shortcut in FillSolidRectangle for all quads; when off, opaque fills of one colour
// go through the per-pixel loop of Fill.
bool g_rectangleFills = true;

// Adds a signed step to a 16.16 value in unsigned arithmetic. Coordinates and colours may run past
// int32 on long rows, where a signed addition would be undefined; here they wrap modulo 2^32, and
// a negative step converts to the value that subtracts.
uint32_t Wrap(uint32_t a, int32_t b) {
    return a + uint32_t(b);
}

// The pixels [lo, hi) of a row of n whose texture coordinate start + i x step (16.16, never
// leaving int32 over the row) lies in [low, high): the coordinate moves one way only, so the
// pixels inside form one run.
void RunInside(int64_t start, int64_t step, int32_t n, int64_t low, int64_t high, int32_t& lo,
               int32_t& hi) {
    // The first pixel at or past a bound when moving towards it; 0 when already there.
    auto reach = [](int64_t distance, int64_t speed) {
        // Division rounded up: a distance of 10 at speed 4 takes 3 steps, since two cover just 8.
        return distance <= 0 ? int64_t(0) : (distance + speed - 1) / speed;
    };
    int64_t a = 0, b = n;
    if (step > 0) {
        // Rising coordinate: the run opens at the first pixel at or past low and closes at the
        // first one at or past high.
        a = reach(low - start, step);
        b = reach(high - start, step);
    } else if (step < 0) {
        // Falling coordinate: a pixel is inside from high - 1 downwards and outside from low - 1,
        // hence the + 1. With start 5, step -2 and bounds [0, 4), the values are 5, 3, 1, -1, so a
        // = 1 and b = 3.
        a = reach(start - high + 1, -step);
        b = reach(start - low + 1, -step);
    } else if (start < low || start >= high) {
        // A coordinate that does not move is inside for the whole row or for none of it.
        a = b = 0;
    }
    a = std::clamp<int64_t>(a, 0, n);
    // Holding b at or above a makes an empty run come out as lo == hi, even when the row ends
    // before the run opens.
    b = std::clamp<int64_t>(b, a, n);
    lo = int32_t(a);
    hi = int32_t(b);
}

// ---- The texture as the span routines see it ------------------------------------------------

struct TTex {
    // The base pointer and signed stride hide the storage order of the bitmap, so samplers address
    // texels by display column and row.
    const uint8_t* base = nullptr; // display row 0
    ptrdiff_t stride = 0;          // bytes from display row t to t + 1
    int32_t w = 0, h = 0;
    TRect src;
    int32_t textB = 0, textG = 0, textR = 0;

    // Does no bounds check: s must lie in [0, w) and t in [0, h), which the samplers ensure by
    // testing, clamping or relying on RowSafe.
    template <int Bpp>
    const uint8_t* At(int32_t s, int32_t t) const {
        return base + ptrdiff_t(t) * stride + ptrdiff_t(s) * Bpp;
    }
    bool InSource(int32_t s, int32_t t) const {
        return s >= src.Left && s < src.Right && t >= src.Top && t < src.Bottom;
    }
};

// Channels are held as int32 values from 0 to 255, so blending can multiply and subtract without
// conversions.
struct TPix {
    int32_t b, g, r, a;
};

TTex TexOf(const TFastDIB& dib, const TRect& src, TFColor text) {
    TTex tex;
    tex.w = dib.Width();
    tex.h = dib.RowCount();
    tex.src = src;
    // An empty bitmap leaves base null, which Textured takes as nothing to draw.
    if (tex.h > 0 && tex.w > 0) {
        // A positive height means bottom-up storage: display row 0 is the last scan line, and
        // moving down the display moves back in memory, hence the negative stride.
        const bool bottomUp = dib.Height() > 0;
        tex.base = dib.ScanLine(bottomUp ? tex.h - 1 : 0);
        tex.stride = bottomUp ? -ptrdiff_t(dib.BytesPerRow()) : ptrdiff_t(dib.BytesPerRow());
    }
    tex.textB = text.B;
    tex.textG = text.G;
    tex.textR = text.R;
    return tex;
}

// w is the weight of c1, from 0 to 65535 out of 65536. For c0 = 0, c1 = 255 and w = 32768 the
// result is 127; the largest intermediate stays near 2^24, far inside int32.
inline int32_t Lerp(int32_t c0, int32_t c1, int32_t w) {
    return (c0 * 65536 + w * (c1 - c0)) >> 16;
}

// The two-row blend of four texels: columns s0, s1 of rows t0 (the smaller t) and t1.
template <int Bpp, bool Text>
inline TPix Blend4(const TTex& tex, int32_t s0, int32_t s1, int32_t t0, int32_t t1, int32_t wu,
                   int32_t wv) {
    // All four texels are read without a check, so the caller passes columns and rows that exist
    // in the texture.
    const uint8_t* p00 = tex.At<Bpp>(s0, t0);
    const uint8_t* p01 = tex.At<Bpp>(s1, t0);
    const uint8_t* p10 = tex.At<Bpp>(s0, t1);
    const uint8_t* p11 = tex.At<Bpp>(s1, t1);
    auto channel = [&](int i) {
        // Each row is blended across first, then the two results are blended down by wv. Both
        // weights stay below 65536, so the sums fit in int32.
        const int32_t h0 = Lerp(p00[i], p01[i], wu);
        const int32_t h1 = Lerp(p10[i], p11[i], wu);
        return (h0 * (65536 - wv) + h1 * wv) >> 16;
    };
    TPix out;
    // Text takes its colour from the quad and just its alpha from the texture, which is why the
    // colour channels are not sampled.
    if constexpr (Text) {
        out.b = tex.textB;
        out.g = tex.textG;
        out.r = tex.textR;
    } else {
        out.b = channel(0);
        out.g = channel(1);
        out.r = channel(2);
    }
    // A 24-bit texel has no fourth byte to read; 255 makes it count as fully opaque.
    if constexpr (Bpp == 4)
        out.a = channel(3);
    else
        out.a = 255;
    return out;
}

// Samplers: Sample(u, v, out) answers false for a pixel that is not drawn. Untested samplers
// carry RowSafe, which says whether every sample of a row stays inside the texture; a row that
// does not (rounding at extreme scales) is drawn by the tested sampler instead.
template <int Bpp>
struct TNearest {
    static constexpr bool Tested = true;
    static bool Sample(const TTex& tex, int32_t u, int32_t v, TPix& out) {
        // The arithmetic shift rounds down, so a coordinate of -0.5 becomes texel -1 and fails the
        // source test. A division would turn it into 0 and draw a pixel outside the quad.
        const int32_t s = u >> 16, t = v >> 16;
        if (!tex.InSource(s, t))
            return false;
        const uint8_t* p = tex.At<Bpp>(s, t);
        out = {p[0], p[1], p[2], Bpp == 4 ? p[3] : 255};
        return true;
    }
};

template <int Bpp, bool Text>
struct TBilinearTested {
    static constexpr bool Tested = true;
    static bool Sample(const TTex& tex, int32_t u, int32_t v, TPix& out) {
        const int32_t s = u >> 16, t = v >> 16;
        if (!tex.InSource(s, t))
            return false;
        // Texel centres lie at one half. At u = 3.25 the neighbours are texels 2 and 3, and the
        // weight of texel 3 is 0.25 + 0.5 = 0.75, its share of the way from centre 2.5 to centre
        // 3.5.
        const int32_t fu = u & 0xFFFF, fv = v & 0xFFFF;
        int32_t s0 = fu < 32768 ? s - 1 : s, t0 = fv < 32768 ? t - 1 : t;
        // s1 and t1 come from the unclamped s0 and t0. At the left border s0 = -1 gives s1 = 0,
        // and clamping s0 afterwards repeats texel 0; clamping first would pull in texel 1. The
        // limits are those of the texture, so neighbours outside the source rectangle still take
        // part.
        int32_t s1 = std::clamp(s0 + 1, 0, tex.w - 1), t1 = std::clamp(t0 + 1, 0, tex.h - 1);
        s0 = std::clamp(s0, 0, tex.w - 1);
        t0 = std::clamp(t0, 0, tex.h - 1);
        out = Blend4<Bpp, Text>(tex, s0, s1, t0, t1, (fu + 32768) & 0xFFFF, (fv + 32768) & 0xFFFF);
        return true;
    }
};

template <int Bpp, bool Text>
struct TBilinearUntested {
    static constexpr bool Tested = false;
    using TFallback = TBilinearTested<Bpp, Text>;
    // The coordinates come lowered by half a texel (once per row).
    static constexpr int32_t Lower = 32768;
    static constexpr int32_t Margin = 2; // s and s + 1 inside
    static bool Sample(const TTex& tex, int32_t u, int32_t v, TPix& out) {
        // Neither a source test nor a clamp happens here: RowSafe must have accepted the row, and
        // Textured must have lowered u and v by Lower. Lowering puts the texel centre at fraction
        // 0, so the fraction is directly the weight of s + 1.
        const int32_t s = u >> 16, t = v >> 16;
        out = Blend4<Bpp, Text>(tex, s, s + 1, t, t + 1, u & 0xFFFF, v & 0xFFFF);
        return true;
    }
};

template <int Bpp>
struct TEdgeTested {
    static constexpr bool Tested = true;
    static bool Sample(const TTex& tex, int32_t u, int32_t v, TPix& out) {
        // The fraction is used as it stands, without the half-texel shift: u = 3.25 gives three
        // quarters of texel 3 and one quarter of texel 4.
        const int32_t s = u >> 16, t = v >> 16;
        if (!tex.InSource(s, t))
            return false;
        // The last column and row have no neighbour beyond them and blend with themselves.
        const int32_t s1 = s + 1 < tex.w ? s + 1 : s;
        const int32_t t1 = t + 1 < tex.h ? t + 1 : t;
        out = Blend4<Bpp, false>(tex, s, s1, t, t1, u & 0xFFFF, v & 0xFFFF);
        return true;
    }
};

template <int Bpp>
struct TEdgeUntested {
    static constexpr bool Tested = false;
    using TFallback = TEdgeTested<Bpp>;
    // No lowering, because the tested counterpart does not shift either; the two must agree or a
    // seam would show where edge meets interior.
    static constexpr int32_t Lower = 0;
    static constexpr int32_t Margin = 2;
    static bool Sample(const TTex& tex, int32_t u, int32_t v, TPix& out) {
        const int32_t s = u >> 16, t = v >> 16;
        out = Blend4<Bpp, false>(tex, s, s + 1, t, t + 1, u & 0xFFFF, v & 0xFFFF);
        return true;
    }
};

// floor((src - dst) x w / 256) through an arithmetic shift.
inline uint8_t Mix(int32_t dst, int32_t src, int32_t w) {
    // With dst 100, src 200 and w 128 the result is 150. A weight of 255 does not quite reach src:
    // from 0 towards 255 it stops at 254, which is why opaque pixels are copied instead of mixed.
    return uint8_t(dst + (((src - dst) * w) >> 8));
}

// The third parameter goes unused so that the four writers share one signature and can be swapped
// as template arguments.
struct TWriteOpaque24 {
    static void Put(TFColor& d, const TPix& p, int32_t) {
        d.B = uint8_t(p.b);
        d.G = uint8_t(p.g);
        d.R = uint8_t(p.r);
    }
};
struct TWriteTranslucent24 {
    static void Put(TFColor& d, const TPix& p, int32_t op) {
        d.B = Mix(d.B, p.b, op);
        d.G = Mix(d.G, p.g, op);
        d.R = Mix(d.R, p.r, op);
    }
};
struct TWriteOpaque32 {
    static void Put(TFColor& d, const TPix& p, int32_t) {
        if (p.a == 0)
            return;
        // Full alpha is copied, since Mix with 255 could end one step short of the texel's colour.
        if (p.a == 255) {
            TWriteOpaque24::Put(d, p, 0);
            return;
        }
        TWriteTranslucent24::Put(d, p, p.a);
    }
};
struct TWriteTranslucent32 {
    static void Put(TFColor& d, const TPix& p, int32_t op) {
        if (p.a == 0)
            return;
        // Texel alpha and quad opacity multiply to one weight. For alpha 255 the opacity is taken
        // as it is, because 255 x 200 >> 8 would give 199 instead of 200.
        TWriteTranslucent24::Put(d, p, p.a == 255 ? op : (p.a * op) >> 8);
    }
};

} // namespace

// The span routines need the quad's private set-up; they live in this friend.
struct TAffinnSpans {
    // Walks one pixel row. S decides whether a pixel is drawn and what it holds, and put writes
    // it; px is the caller's scratch pixel.
    template <class S>
    static void Row(const TTex& tex, TFColor* dst, int32_t n, uint32_t u, uint32_t v, int32_t du,
                    int32_t dv, TPix& px, auto&& put) {
        for (int32_t i = 0; i < n; ++i) {
            if (S::Sample(tex, int32_t(u), int32_t(v), px))
                put(dst[i], px);
            // The steps are taken for rejected pixels as well, otherwise the coordinates would
            // fall behind the destination column.
            u = Wrap(u, du);
            v = Wrap(v, dv);
        }
    }

    // Whether every sample point of a row, lowered by the sampler, lies where the untested
    // sampler may read: [0, size - margin] in both directions.
    template <class S>
    static bool RowSafe(const TTex& tex, int64_t u, int64_t v, int64_t du, int64_t dv, int32_t n) {
        // 64-bit arithmetic is needed: a row whose coordinates would wrap in int32 must show up as
        // out of range here.
        const int64_t u0 = u - S::Lower, v0 = v - S::Lower;
        // Both coordinates change linearly along the row, so testing its first and last pixel
        // covers those between.
        const int64_t u1 = u0 + du * (n - 1), v1 = v0 + dv * (n - 1);
        // For a width of 10 and a margin of 2 the highest allowed texel is 8 with any fraction, so
        // s + 1 reads texel 9 at most. A texture one texel wide gives -1, and no row qualifies.
        const int64_t sMax = (int64_t(tex.w) - S::Margin) * 65536 + 65535;
        const int64_t tMax = (int64_t(tex.h) - S::Margin) * 65536 + 65535;
        return std::min(u0, u1) >= 0 && std::max(u0, u1) <= sMax && std::min(v0, v1) >= 0 &&
               std::max(v0, v1) <= tMax;
    }

    // Draws one run [xs, xe) of a band with sampler S and writer W. It clips the run to the
    // surface itself, so callers may pass spans that stick out.
    template <class S, class W>
    static void Textured(const TAffinn& q, int32_t band, int32_t xs, int32_t xe) {
        TGdiEffSurface* surface = q.m_target;
        if (!surface || !surface->Bitmap() || !q.m_texture)
            return;
        const int32_t width = surface->Width(), height = surface->Height();
        xs = std::max(xs, 0);
        xe = std::min(xe, width);
        // The lowest band may hold fewer pixel rows than CellSize, so its end is cut at the
        // surface height.
        const int32_t y0 = band * CellSize, y1 = std::min(y0 + CellSize, height);
        if (xs >= xe || y0 >= y1)
            return;
        const TTex tex = TexOf(*q.m_texture, q.m_source, q.m_textColour);
        if (!tex.base)
            return;
        // Sampling happens at pixel centres, hence the halves. The start is worked out once per
        // run and band, which limits how far rounding in the vertical steps can add up.
        const TFixedPoint start = q.TexturePoint(xs + 0.5, y0 + 0.5);
        uint32_t ru = uint32_t(start.X), rv = uint32_t(start.Y);
        const int32_t n = xe - xs;
        const int32_t op = q.m_opacity;
        auto put = [op](TFColor& d, const TPix& p) { W::Put(d, p, op); };
        TPix px{};
        for (int32_t y = y0; y < y1; ++y) {
            // The surface bitmap is addressed from the bottom, so display row y is scan line
            // height - 1 - y.
            TFColor* dst = surface->Bitmap()->Pixels24(height - 1 - y) + xs;
            if constexpr (S::Tested) {
                Row<S>(tex, dst, n, ru, rv, q.m_dudx, q.m_dvdx, px, put);
            } else {
                // Checked for each row, since the start moves between rows. The fallback receives
                // the coordinates without the lowering, because the tested sampler applies its
                // half-texel shift itself.
                if (RowSafe<S>(tex, int32_t(ru), int32_t(rv), q.m_dudx, q.m_dvdx, n))
                    Row<S>(tex, dst, n, Wrap(ru, -S::Lower), Wrap(rv, -S::Lower), q.m_dudx,
                           q.m_dvdx, px, put);
                else
                    Row<typename S::TFallback>(tex, dst, n, ru, rv, q.m_dudx, q.m_dvdx, px, put);
            }
            ru = Wrap(ru, q.m_dudy);
            rv = Wrap(rv, q.m_dvdy);
        }
    }

    // An opaque fill of one colour whose texture axes follow the window's (no rotation, no
    // shear) covers the same run of pixels in every row where it covers any: it is filled as a
    // rectangle, pixel for pixel what the general loop of Fill writes. False when the quad is
    // not such a fill, or its coordinates would wrap within the row, and the loop draws it.
    static bool FillSolidRectangle(const TAffinn& q, TGdiEffSurface& surface, int32_t y0,
                                   int32_t y1, int32_t xs, int32_t xe, uint32_t ru, uint32_t rv,
                                   const std::array<uint32_t, 4>& colour) {
        if (!g_rectangleFills || q.m_dvdx != 0 || q.m_dudy != 0)
            return false;
        // Three channels are enough: opaque fills do not use the alpha channel, so a gradient in
        // alpha alone still allows the rectangle.
        for (size_t c = 0; c < 3; ++c)
            if (q.m_gradStepX[c] != 0 || q.m_gradStepY[c] != 0)
                return false;
        const int32_t n = xe - xs;
        const int64_t start = int32_t(ru);
        // Taken in 64 bits to see whether the coordinate of the last pixel leaves int32; RunInside
        // relies on a coordinate that moves one way.
        const int64_t last = start + int64_t(q.m_dudx) * (n - 1);
        if (last < INT32_MIN || last > INT32_MAX)
            return false;
        const TRect& src = q.m_source;
        int32_t lo, hi;
        RunInside(start, q.m_dudx, n, int64_t(src.Left) * 65536, int64_t(src.Right) * 65536, lo,
                  hi);
        // True means handled, not drawn: no pixel of the run is inside, so the general loop would
        // write nothing either.
        if (lo >= hi)
            return true;
        auto value = [](uint32_t c) { return uint8_t(std::clamp(int32_t(c) >> 16, 0, 255)); };
        const TFColor pixel{value(colour[0]), value(colour[1]), value(colour[2])};
        const int32_t height = surface.Height();
        for (int32_t y = y0; y < y1; ++y) {
            // m_dvdx is 0 here, so a single test of t decides for the whole row.
            const int32_t t = int32_t(rv) >> 16;
            if (t >= src.Top && t < src.Bottom)
                std::fill_n(surface.Bitmap()->Pixels24(height - 1 - y) + xs + lo, hi - lo, pixel);
            rv = Wrap(rv, q.m_dvdy);
        }
        return true;
    }

    // Fill modes: 0 opaque, 1 translucent, 2 alpha opaque, 3 alpha translucent.
    template <int Mode>
    static void Fill(const TAffinn& q, int32_t band, int32_t xs, int32_t xe) {
        // Fill has no cheaper interior variant: each pixel is tested against the source rectangle,
        // and colours are stepped alongside the coordinates.
        TGdiEffSurface* surface = q.m_target;
        if (!surface || !surface->Bitmap())
            return;
        const int32_t width = surface->Width(), height = surface->Height();
        xs = std::max(xs, 0);
        xe = std::min(xe, width);
        const int32_t y0 = band * CellSize, y1 = std::min(y0 + CellSize, height);
        if (xs >= xe || y0 >= y1)
            return;
        const TFixedPoint start = q.TexturePoint(xs + 0.5, y0 + 0.5);
        // Distance of the first texel from the gradient start along the gradient direction. The
        // coordinates are cut to whole texels. With direction (1, 0) and a source 100 wide, texel
        // 0 gives 0.5 and texel 99 gives 99.5, or 0.005 and 0.995 once scaled.
        const double g = (double(start.X >> 16) - q.m_gradStart.X) * q.m_gradDir.X +
                         (double(start.Y >> 16) - q.m_gradStart.Y) * q.m_gradDir.Y;
        std::array<uint32_t, 4> rowColour;
        for (int c = 0; c < 4; ++c) {
            const double d = double(q.m_colour2[size_t(c)]) - double(q.m_colour1[size_t(c)]);
            rowColour[size_t(c)] =
                uint32_t(FloatToFixed(q.m_colour1[size_t(c)] + g * d * q.m_gradScale));
        }
        uint32_t ru = uint32_t(start.X), rv = uint32_t(start.Y);
        const TRect& src = q.m_source;
        const int32_t op = q.m_opacity;
        // Stepped colours can drift past their end values through rounding or extrapolation, so
        // the whole part is held to 0..255 before it becomes a byte.
        auto value = [](uint32_t c) { return std::clamp(int32_t(c) >> 16, 0, 255); };
        if constexpr (Mode == 0) {
            if (FillSolidRectangle(q, *surface, y0, y1, xs, xe, ru, rv, rowColour))
                return;
        }
        for (int32_t y = y0; y < y1; ++y) {
            TFColor* dst = surface->Bitmap()->Pixels24(height - 1 - y) + xs;
            uint32_t u = ru, v = rv;
            std::array<uint32_t, 4> col = rowColour;
            for (int32_t i = 0; i < xe - xs; ++i) {
                const int32_t s = int32_t(u) >> 16, t = int32_t(v) >> 16;
                if (s >= src.Left && s < src.Right && t >= src.Top && t < src.Bottom) {
                    const int32_t b = value(col[0]), gg = value(col[1]), r = value(col[2]);
                    TFColor& d = dst[i];
                    if constexpr (Mode == 0) {
                        d = TFColor{uint8_t(b), uint8_t(gg), uint8_t(r)};
                    } else {
                        // The weight is the quad opacity in mode 1, the gradient's own alpha in
                        // mode 2, and the product of both in mode 3.
                        int32_t w = op;
                        if constexpr (Mode >= 2) {
                            w = value(col[3]);
                            if constexpr (Mode == 3)
                                w = (w * op) >> 8;
                        }
                        d.B = Mix(d.B, b, w);
                        d.G = Mix(d.G, gg, w);
                        d.R = Mix(d.R, r, w);
                    }
                }
                // Coordinates and colours advance for pixels outside the source too, which keeps
                // them tied to the column.
                u = Wrap(u, q.m_dudx);
                v = Wrap(v, q.m_dvdx);
                for (int c = 0; c < 4; ++c)
                    col[size_t(c)] = Wrap(col[size_t(c)], q.m_gradStepX[size_t(c)]);
            }
            ru = Wrap(ru, q.m_dudy);
            rv = Wrap(rv, q.m_dvdy);
            // Row starts are kept apart from the running values, so each row begins from the
            // previous row's start and not from its end.
            for (int c = 0; c < 4; ++c)
                rowColour[size_t(c)] = Wrap(rowColour[size_t(c)], q.m_gradStepY[size_t(c)]);
        }
    }

    // The run of changed cells [a, b) of band i, split into edge, interior and edge.
    static void RunTextured(const TAffinn& q, int32_t kind, int32_t i, int32_t a, int32_t b) {
        // The outer span limits what is drawn, and the inner span tells where samples are expected
        // to stay inside, so the faster interior routine can be used.
        const TBandRecord& r = q.m_bands[size_t(i)];
        const int32_t w = q.m_target->Width();
        if (b < r.OuterLeft)
            return;
        // Outer ends widen and inner ends narrow. For outer 10.4 to 40.6, inner 12.3 to 38.9 and a
        // run [8, 48) the pieces are [10, 13) edge, [13, 38) interior and [38, 41) edge.
        const int32_t ol = SpanPixel(r.OuterLeft, w), orr = SpanPixel(r.OuterRight, w) + 1;
        const int32_t il = SpanCeil(r.InnerLeft, w), ir = SpanPixel(r.InnerRight, w);
        auto call = [&](TSpanRoutine routine, int32_t xs, int32_t xe) {
            if (routine && xs < xe)
                routine(q, i, xs, xe);
        };
        call(q.m_edge[size_t(kind)], std::max(a, ol), std::min(orr, std::min(il, b)));
        call(q.m_interior[size_t(kind)], std::max(il, a), std::min(b, ir));
        // Starting no earlier than min(il, b) keeps this piece off the first one. Where a band has
        // no interior, il lies past the surface, the first piece takes the whole run and this one
        // is empty; an overlap would blend translucent pixels twice.
        call(q.m_edge[size_t(kind)], std::max({a, ir, std::min(il, b)}), std::min(b, orr));
    }

    static void RunFill(const TAffinn& q, int32_t mode, int32_t i, int32_t a, int32_t b) {
        // Fills need just the outer span, because Fill tests every pixel against the source
        // anyway.
        const TBandRecord& r = q.m_bands[size_t(i)];
        const int32_t w = q.m_target->Width();
        const int32_t xs = std::max({a, SpanPixel(r.OuterLeft, w), 0});
        const int32_t xe = std::min({b, SpanPixel(r.OuterRight, w) + 1, w});
        if (xs >= xe)
            return;
        static constexpr TSpanRoutine fills[4] = {&Fill<0>, &Fill<1>, &Fill<2>, &Fill<3>};
        // mode must be 0 to 3, as Render builds it from the alpha and opacity of a fill.
        fills[mode](q, i, xs, xe);
    }
};

// ---- Routine tables -------------------------------------------------------------------------

namespace {

using S = TAffinnSpans;

// Kinds: 32-bit opaque, 24-bit opaque, 32-bit translucent, 24-bit translucent.
template <template <int> class Sampler>
constexpr std::array<TSpanRoutine, 4> Table() {
    // The order is a contract: Render computes the same index for textured quads, and
    // InstallRoutines overwrites the 32-bit entries by position.
    return {&S::Textured<Sampler<4>, TWriteOpaque32>, &S::Textured<Sampler<3>, TWriteOpaque24>,
            &S::Textured<Sampler<4>, TWriteTranslucent32>,
            &S::Textured<Sampler<3>, TWriteTranslucent24>};
}

// Fixes the Text argument, because Table accepts samplers with a single template parameter.
template <int Bpp>
using TBilinearTestedColour = TBilinearTested<Bpp, false>;
template <int Bpp>
using TBilinearUntestedColour = TBilinearUntested<Bpp, false>;

// Nearest sampling has no untested variant, so these routines serve both edges and interior.
const std::array<TSpanRoutine, 4> NearestRoutines = Table<TNearest>();
const std::array<TSpanRoutine, 4> BilinearEdgeRoutines = Table<TBilinearTestedColour>();
const std::array<TSpanRoutine, 4> BilinearInteriorRoutines = Table<TBilinearUntestedColour>();
const std::array<TSpanRoutine, 4> EdgeSamplingEdgeRoutines = Table<TEdgeTested>();
const std::array<TSpanRoutine, 4> EdgeSamplingInteriorRoutines = Table<TEdgeUntested>();
// Text routines exist for 32-bit textures alone, since the glyph shape comes from the alpha
// channel.
constexpr TSpanRoutine TextEdgeOpaque = &S::Textured<TBilinearTested<4, true>, TWriteOpaque32>;
constexpr TSpanRoutine TextEdgeTranslucent =
    &S::Textured<TBilinearTested<4, true>, TWriteTranslucent32>;
constexpr TSpanRoutine TextInteriorOpaque =
    &S::Textured<TBilinearUntested<4, true>, TWriteOpaque32>;
constexpr TSpanRoutine TextInteriorTranslucent =
    &S::Textured<TBilinearUntested<4, true>, TWriteTranslucent32>;

} // namespace

// Takes effect with the next fill drawn; it marks nothing as changed.
void SetRectangleFills(bool on) {
    g_rectangleFills = on;
}

// ---- TAffinn --------------------------------------------------------------------------------

TAffinn::TAffinn() {
    // The routine tables are filled at construction, so a quad drawn before any sampling call
    // already has valid entries.
    InstallRoutines();
}

void TAffinn::Dispose() {
    // TakeDerived hands over the strips and the blurred quad, so freeing them falls to its caller,
    // here this loop.
    for (TAffinn* derived : TakeDerived())
        FreeObject(derived);
    TCommonObject::Dispose();
}

// Strips the quad of its texture and of everything made from it. Ownership of the derived quads
// passes to the caller, and the members are nulled on the way, so a second call returns an empty
// list and new ones can be made later.
std::vector<TAffinn*> TAffinn::TakeDerived() {
    std::vector<TAffinn*> out;
    for (TAffinn*& strip : m_strips)
        if (strip)
            out.push_back(std::exchange(strip, nullptr));
    if (m_blurred)
        out.push_back(std::exchange(m_blurred, nullptr));
    // TextureNotOwned marks a borrowed bitmap, which is dropped without being freed.
    if (!TextureNotOwned && m_texture)
        FreeObject(m_texture);
    m_texture = nullptr;
    TextureCharge.Reset();
    // Makes the next frame mark the quad's cells, where its old picture still stands.
    GeometryChanged = 1;
    return out;
}

void TAffinn::SetTexture(TFastDIB* bitmap) {
    // Other depths have no span routines, so such a bitmap counts as none and the quad becomes a
    // fill.
    if (bitmap && bitmap->BitCount() != 24 && bitmap->BitCount() != 32)
        bitmap = nullptr;
    // The former pointer is overwritten without being freed, and Changed is not set. The source
    // rectangle starts over as the whole bitmap, so a narrower one must be set after this call.
    m_texture = bitmap;
    m_fill = bitmap == nullptr;
    m_source = bitmap ? MakeRect(0, 0, bitmap->Width(), bitmap->RowCount()) : TRect{};
    m_alpha = bitmap && bitmap->BitCount() == 32;
}

void TAffinn::SetSourceRect(const TRect& r) {
    TRect s = r;
    if (m_texture) {
        // The samplers test against the source rectangle before reading the texture, so it must
        // not reach beyond the bitmap. A fill has no bitmap and keeps its rectangle unclipped.
        s.Left = std::max(s.Left, 0);
        s.Top = std::max(s.Top, 0);
        s.Right = std::min(s.Right, m_texture->Width());
        s.Bottom = std::min(s.Bottom, m_texture->RowCount());
    }
    // Compared after clipping, so a different request that clips to the same rectangle causes no
    // redraw.
    if (s != m_source)
        Changed = 1;
    m_source = s;
}

void TAffinn::SetOpacity(double percent) {
    // NaN would pass through clamp and make the conversion to an integer undefined; it counts as
    // fully transparent.
    if (std::isnan(percent))
        percent = 0;
    percent = std::clamp(percent, 0.0, 100.0);
    // Truncated: 50 percent gives 127, and 100 percent gives exactly 255, the value tested for as
    // opaque.
    const int32_t value = int32_t(percent * 255 / 100);
    if (value != m_opacity) {
        Changed = 1;
        // Finish marks a merely Changed quad just while its opacity is above zero. A quad that has
        // faded out needs GeometryChanged, or its last picture would stay on the surface.
        if (m_opacity > 0 && value == 0)
            GeometryChanged = 1;
    }
    m_opacity = value;
}

void TAffinn::SetSampling(bool smoothing, bool edgeSampling) {
    if (smoothing != m_smoothing || edgeSampling != m_edgeSampling)
        Changed = 1;
    m_smoothing = smoothing;
    m_edgeSampling = edgeSampling;
    InstallRoutines();
}

void TAffinn::SetAlphaFill(bool alpha) {
    // With a texture, alpha follows the bit depth and is not open to the caller.
    if (!m_texture)
        m_alpha = alpha;
}

void TAffinn::SetGradient(uint32_t colour1, uint32_t colour2, TFloatPoint2 direction) {
    // The lowest byte is blue, matching the channel order of TFColor; the highest is alpha.
    const std::array<uint8_t, 4> c1{uint8_t(colour1), uint8_t(colour1 >> 8), uint8_t(colour1 >> 16),
                                    uint8_t(colour1 >> 24)};
    const std::array<uint8_t, 4> c2{uint8_t(colour2), uint8_t(colour2 >> 8), uint8_t(colour2 >> 16),
                                    uint8_t(colour2 >> 24)};
    if (c1 != m_colour1 || c2 != m_colour2 || !(direction == m_gradDir))
        Changed = 1;
    m_colour1 = c1;
    m_colour2 = c2;
    m_gradDir = direction;
    const TRect& r = m_source;
    // The start lies half a texel before the first one in the gradient direction: left of column 0
    // for a positive X, and at Right - 0.5 for a negative one. It depends on m_source, so the
    // source rectangle has to be set before the gradient.
    m_gradStart.X = direction.X < 0   ? float(r.Right) - 0.5f
                    : direction.X > 0 ? float(r.Left) - 0.5f
                                      : 0.0f;
    m_gradStart.Y = direction.Y < 0   ? float(r.Bottom) - 0.5f
                    : direction.Y > 0 ? float(r.Top) - 0.5f
                                      : 0.0f;
    // Length of the source along the direction. For (1, 1) over 100 x 50 it is 150, so the far
    // corner texel (99, 49) lies at 149/150 of the gradient.
    const double extent =
        std::fabs(direction.X) * double(r.Width()) + std::fabs(direction.Y) * double(r.Height());
    // A zero direction would divide by zero. Any finite scale does then, because the distance is 0
    // too and the fill shows the first colour.
    m_gradScale = extent == 0 || !std::isfinite(extent) ? 1.0f : float(1.0 / extent);
    // The steps follow the colours as well as the geometry: a re-coloured box that did not move
    // must not keep the old gradient's slope.
    ComputeGradientSteps();
}

void TAffinn::SetTextColour(bool on, TFColor colour) {
    // A different colour counts as a change just while text colouring is on; switching it off
    // keeps the old colour unused.
    if (on != m_textColourOn || (on && !(colour == m_textColour)))
        Changed = 1;
    m_textColourOn = on;
    if (on)
        m_textColour = colour;
    InstallRoutines();
}

// Picks the span routines from the current flags. Setters that change a flag must call it, since
// drawing reads the tables and not the flags.
void TAffinn::InstallRoutines() {
    if (!m_smoothing) {
        m_edge = NearestRoutines;
        m_interior = NearestRoutines;
    } else if (!m_edgeSampling) {
        m_edge = BilinearEdgeRoutines;
        m_interior = BilinearInteriorRoutines;
    } else {
        m_edge = EdgeSamplingEdgeRoutines;
        m_interior = EdgeSamplingInteriorRoutines;
    }
    // Applied after the sampling choice, so coloured text is bilinear even with smoothing off. The
    // 24-bit entries keep their ordinary routines.
    if (m_textColourOn) {
        m_edge[SpanOpaque32] = TextEdgeOpaque;
        m_edge[SpanTranslucent32] = TextEdgeTranslucent;
        m_interior[SpanOpaque32] = TextInteriorOpaque;
        m_interior[SpanTranslucent32] = TextInteriorTranslucent;
    }
}

void TAffinn::ComputeGradientSteps() {
    const double ux = m_u.X, uy = m_u.Y, vx = m_v.X, vy = m_v.Y;
    const double det = ux * vy - vx * uy;
    for (size_t c = 0; c < 4; ++c) {
        const double d = double(m_colour2[c]) - double(m_colour1[c]);
        // a and b are the colour change per texel across and down the source; the inverse of the
        // quad's axes turns them into changes per surface pixel. With axes (2, 0) and (0, 2) and a
        // change of 2 per texel across, the determinant is 4 and the step along X is 2 x 2 / 4 =
        // 1.
        const double a = d * m_gradDir.X * m_gradScale;
        const double b = d * m_gradDir.Y * m_gradScale;
        // No inverse exists for a degenerate quad; zero steps avoid a division by zero, and its
        // empty spans keep it from being drawn.
        if (det == 0 || m_degenerate) {
            m_gradStepX[c] = m_gradStepY[c] = 0;
            continue;
        }
        m_gradStepX[c] = FloatToFixed((a * vy - b * uy) / det);
        m_gradStepY[c] = FloatToFixed((b * ux - a * vx) / det);
    }
}

// u and v give the surface distance covered by one texel across and one down. The bands must
// already have the surface's row count, because the spans are written into them at the end;
// AddQuad attaches the quad first.
void TAffinn::SetQuad(TFloatPoint2 origin, TFloatPoint2 u, TFloatPoint2 v) {
    auto fixAxis = [](TFloatPoint2 a) {
        if (std::fabs(a.X) < 1e-7f && std::fabs(a.Y) < 1e-7f)
            return TFloatPoint2{1e-7f, 1e-7f};
        return a;
    };
    m_origin = origin;
    m_u = fixAxis(u);
    m_v = fixAxis(v);
    double det = double(m_u.X) * m_v.Y - double(m_v.X) * m_u.Y;
    // A near-zero determinant (also two horizontal axes, which the slope test misses) or a
    // non-finite number makes the quad degenerate: it draws nothing.
    m_degenerate = !std::isfinite(det) || std::fabs(det) < 1e-10 || !std::isfinite(origin.X) ||
                   !std::isfinite(origin.Y);
    // Done after the degenerate flag is set, so the flag still reflects the true determinant while
    // the division below avoids zero.
    if (det == 0)
        det = 1e-7;
    m_invDet = 1.0 / det;
    // The four steps are the inverse of the matrix of axes. Axes (2, 0) and (0, 2) give a
    // determinant of 4 and a horizontal step of 2 / 4 = 0.5 texels per pixel, or 32768 in 16.16.
    m_dudx = FloatToFixed(m_v.Y * m_invDet);
    m_dvdx = FloatToFixed(-m_u.Y * m_invDet);
    m_dudy = FloatToFixed(-m_v.X * m_invDet);
    m_dvdy = FloatToFixed(m_u.X * m_invDet);
    // Needs the new axes and the degenerate flag, so it comes after both.
    ComputeGradientSteps();
    GeometryChanged = 1;
    ComputeSpans(0);
}

TFixedPoint TAffinn::TexturePoint(double x, double y) const {
    // Solves origin + s x u + t x v = (x, y) for s and t with the stored inverse determinant, so
    // SetQuad must have run. The signs match those of the step values.
    const double dx = x - m_origin.X, dy = y - m_origin.Y;
    return {FloatToFixed((dx * m_v.Y - dy * m_v.X) * m_invDet),
            FloatToFixed((dy * m_u.X - dx * m_u.Y) * m_invDet)};
}

// k = 0 computes the outer spans of the full source, then calls itself with k = 1 for the inner
// spans of the source shrunk by one texel on each side.
void TAffinn::ComputeSpans(int32_t k) {
    const double ux = m_u.X, uy = m_u.Y, vx = m_v.X, vy = m_v.Y;
    const double e = uy != 0 ? ux / uy : ux * 1000000.0;
    const double f = vy != 0 ? vx / vy : vx * 1000000.0;
    // Parallel axes enclose no area. Spans ending at -1 fail the reach tests in MarkBands and
    // Render, so such a quad neither marks nor draws.
    if (m_degenerate || e == f) {
        for (TBandRecord& b : m_bands)
            b = {-1.0, -1.0, -1.0, -1.0};
        return;
    }
    const double L = m_source.Left, T = m_source.Top, R = m_source.Right, B = m_source.Bottom;
    // On the second pass a source less than two texels wide or high has no interior. The outer
    // spans from the first pass stay, and the whole quad is drawn by the edge routines.
    if (R - k < L + k || B - k < T + k) {
        for (TBandRecord& b : m_bands) {
            b.InnerLeft = SpanNone;
            b.InnerRight = -SpanNone;
        }
        return;
    }
    struct P {
        double x, y;
    };
    auto M = [&](double s, double t) {
        // Half a pixel is subtracted because pixel i has its centre at i + 0.5; span ends are thus
        // measured in pixel indices.
        return P{m_origin.X + s * ux + t * vx - 0.5, m_origin.Y + s * uy + t * vy - 0.5};
    };
    const P c[4] = {M(L + k, T + k), M(R - k, T + k), M(R - k, B - k), M(L + k, B - k)};
    struct E {
        P a, b;
        double slope;
    };
    const E edges[4] = {{c[0], c[1], e}, {c[3], c[2], e}, {c[0], c[3], f}, {c[1], c[2], f}};
    auto cross = [&](double y, double& lo, double& hi) {
        lo = SpanNone;
        hi = -SpanNone;
        for (const E& edge : edges) {
            // Both ends count, so a line that passes exactly through a corner finds it. A
            // horizontal edge adds its first corner here, and the edges meeting its other end add
            // the second.
            if (y < std::min(edge.a.y, edge.b.y) || y > std::max(edge.a.y, edge.b.y))
                continue;
            const double x = edge.a.x + (y - edge.a.y) * edge.slope;
            lo = std::min(lo, x);
            hi = std::max(hi, x);
        }
    };
    const double top = std::min({c[0].y, c[1].y, c[2].y, c[3].y});
    const double bottom = std::max({c[0].y, c[1].y, c[2].y, c[3].y});
    for (size_t i = 0; i < m_bands.size(); ++i) {
        const double y0 = double(i) * CellSize, y1 = y0 + CellSize;
        if (y1 < top || y0 > bottom) {
            // No edge and no corner meets the band: the empty spans the crossings would give,
            // without working them out for every band of the surface.
            TBandRecord& b = m_bands[i];
            if (k == 0) {
                b.OuterLeft = SpanNone;
                b.OuterRight = -SpanNone;
            } else {
                b.InnerLeft = SpanNone;
                b.InnerRight = -SpanNone;
            }
            continue;
        }
        double min0, max0, min1, max1;
        cross(y0, min0, max0);
        cross(y1, min1, max1);
        // The quad is convex, so columns inside it on both border lines are inside over the whole
        // band. Crossings of 12.2 to 40.5 and 15.8 to 44.1 give an outer span of 12.2 to 44.1 and
        // an inner one of 15.8 to 40.5. A line that misses the quad yields the no-crossing values
        // and empties the inner span.
        double outerLeft = std::min(min0, min1), innerLeft = std::max(min0, min1);
        double innerRight = std::min(max0, max1), outerRight = std::max(max0, max1);
        for (const P& corner : c)
            if (corner.y > y0 && corner.y < y1) {
                // A corner between the two lines can stick out further than either crossing, so it
                // widens the outer span. Corners on a line are already among the crossings.
                outerLeft = std::min(outerLeft, corner.x);
                outerRight = std::max(outerRight, corner.x);
            }
        TBandRecord& b = m_bands[i];
        if (k == 0) {
            b.OuterLeft = outerLeft;
            b.OuterRight = outerRight;
        } else {
            b.InnerLeft = innerLeft;
            b.InnerRight = innerRight;
        }
    }
    if (k == 0)
        ComputeSpans(1);
}

void TAffinn::MarkOuterCells() const {
    // Uses the spans as they stand, so the call has to come before SetQuad for the old place and
    // after it for the new one.
    if (m_target)
        MarkBands(*m_target, m_bands);
}

void TAffinn::AttachTo(TGdiEffSurface* surface) {
    // The surface left behind may be gone (its layer rebuilt): it is never touched, only
    // remembered with the spans the quad had there, so that its layer, when it still exists,
    // can redraw where the quad was.
    if (m_target != surface) {
        // The bands are moved aside together with the pointer, since they describe positions on
        // that surface alone.
        m_previousTarget = m_target;
        m_previousBands = std::move(m_bands);
    }
    m_target = surface;
    // Also reached when the same surface has a new row count. The records start over and hold
    // nothing usable until ComputeSpans runs.
    m_bands.assign(size_t(surface->RowCount()), TBandRecord{});
}

void TAffinn::MakeEdgeStrips() {
    InstallEdgeStrips(NewEdgeStrips());
}

// Builds the strips without touching the quad; InstallEdgeStrips takes them over in a separate
// step. An array of empty owners means they exist already or there is no texture.
std::array<TOwned<TAffinn>, 4> TAffinn::NewEdgeStrips() const {
    std::array<TOwned<TAffinn>, 4> strips;
    if (m_strips[0] || !m_texture)
        return strips;
    // Left and right 2 x (h + 2), top and bottom (w - 1) x 2, all 32 bits.
    const int32_t w = m_texture->Width(), h = m_texture->RowCount();
    // These sizes must match those in MakeEdgeStripBitmaps, because the charges are computed from
    // them. A picture 100 rows high gives side strips of 2 x 102, or 816 bytes each.
    const int32_t sizes[4][2] = {{2, h + 2}, {2, h + 2}, {w - 1, 2}, {w - 1, 2}};
    std::array<TPictureCharge, 4> charges;
    for (size_t i = 0; i < 4; ++i)
        charges[i] =
            TPictureCharge(DibBytes(std::max(0, sizes[i][0]), sizes[i][1], 32), "edge strip");
    std::array<TOwned<TFastDIB>, 4> bitmaps = MakeEdgeStripBitmaps(*m_texture);
    for (size_t i = 0; i < 4; ++i) {
        strips[i].reset(new TAffinn);
        // The bitmap passes to the strip, which frees it in TakeDerived as long as TextureNotOwned
        // is unset.
        strips[i]->SetTexture(bitmaps[i].release());
        strips[i]->TextureCharge = std::move(charges[i]);
        strips[i]->SetSampling(true, true);
    }
    return strips;
}

void TAffinn::InstallEdgeStrips(std::array<TOwned<TAffinn>, 4> strips) {
    // A set that arrives second is dropped with its owners, and the installed one stays.
    if (m_strips[0] || !strips[0])
        return;
    // Made for a quad whose owner went meanwhile: never drawn either.
    for (size_t i = 0; i < 4; ++i) {
        strips[i]->Released = Released;
        m_strips[i] = strips[i].release();
    }
}

TAffinn* TAffinn::BlurredQuad() {
    // Made on first request and kept until TakeDerived. Without a texture nothing is made and the
    // result is null.
    if (!m_blurred)
        InstallBlurredQuad(NewBlurredQuad());
    return m_blurred;
}

TOwned<TAffinn> TAffinn::NewBlurredQuad() const {
    TOwned<TAffinn> quad;
    if (m_blurred || !m_texture)
        return quad;
    TPictureCharge charge(
        DibBytes(m_texture->Width(), m_texture->RowCount(), m_texture->BitCount()), "blurred copy");
    // The copy has the size and depth of the original, so it can stand in for it with the same
    // source rectangle and axes.
    quad.reset(new TAffinn);
    quad->SetTexture(MakeBlurredCopy(*m_texture).release());
    quad->TextureCharge = std::move(charge);
    return quad;
}

void TAffinn::InstallBlurredQuad(TOwned<TAffinn> quad) {
    // The first one installed wins; a later one is released by its owner on return.
    if (!m_blurred && quad) {
        quad->Released = Released;
        m_blurred = quad.release();
    }
}

// ---- TAffinnType ----------------------------------------------------------------------------

TAffinnType::TAffinnType(TOwned<TGdiEffSurface> surface) : m_surface(std::move(surface)) {}

void TAffinnType::Dispose() {
    // The lists hold borrowed pointers, so clearing them frees no quad; just the surface belongs
    // to this object.
    m_last.clear();
    m_this.clear();
    m_surface.reset();
    TCommonObject::Dispose();
}

bool TAffinnType::Holds(const TAffinn* quad) const {
    // While this is true the layer still dereferences the pointer, in rendering or in the next
    // CompareLists, so the quad must stay alive.
    return std::find(m_last.begin(), m_last.end(), quad) != m_last.end() ||
           std::find(m_this.begin(), m_this.end(), quad) != m_this.end();
}

// Mind the order of the axes: v comes before u here, while SetQuad takes u first. The order of
// calls is the drawing order, later quads on top.
void TAffinnType::AddQuad(TAffinn* quad, TFloatPoint2 origin, TFloatPoint2 vAxis,
                          TFloatPoint2 uAxis) {
    TGdiEffSurface* surface = m_surface.get();
    // Comes first, because marking and span computation both index the quad's bands by surface
    // row.
    if (quad->m_target != surface || quad->m_bands.size() != size_t(surface->RowCount()))
        quad->AttachTo(surface);
    m_this.push_back(quad);
    if (origin == quad->m_origin && uAxis == quad->m_u && vAxis == quad->m_v &&
        !quad->GeometryChanged) {
        // The position is unchanged, but the source rectangle may not be, and a fresh attachment
        // has blank records; the spans are therefore worked out again.
        quad->ComputeSpans(0);
        return;
    }
    // Marks the old place while the spans still describe it. SetQuad replaces them, and Finish
    // marks the new place through GeometryChanged.
    quad->MarkOuterCells();
    quad->SetQuad(origin, uAxis, vAxis);
}

void TAffinnType::CompareLists() {
    Changed = 0;
    std::unordered_set<const TAffinn*> present(m_this.begin(), m_this.end());
    // Vanished quads are read through their pointers here, so a quad has to outlive the frame
    // after the last one it was drawn in.
    for (size_t p = 0; p < m_last.size(); ++p) {
        TAffinn* q = m_last[p];
        // A different quad at the same position means the stacking moved. With {A, B, C} before
        // and {A, C} now, C is repainted because it took B's place, and B's cells are marked as
        // vacated.
        if (p < m_this.size() && m_this[p] != q)
            m_this[p]->Changed = 1;
        if (!present.count(q)) {
            // Marks from the spans the vanished quad had on this surface (a quad that moved
            // to another layer kept them aside).
            const std::vector<TBandRecord>& bands =
                q->m_target == m_surface.get() || q->m_previousTarget != m_surface.get()
                    ? q->m_bands
                    : q->m_previousBands;
            MarkBands(*m_surface, bands);
            Changed = 1;
        }
    }
    // Quads past the end of the old list have no counterpart and must be painted.
    for (size_t p = m_last.size(); p < m_this.size(); ++p)
        m_this[p]->Changed = 1;
    // A moved quad counts as a change of the layer too, so that a fade over a panning picture
    // blends every row.
    for (TAffinn* q : m_this)
        if (q->Changed || q->GeometryChanged)
            Changed = 1;
    if (m_last.size() != m_this.size())
        Changed = 1;
}

void TAffinnType::Finish(TSafeCriticalSection* releaseLock) {
    if (releaseLock) {
        // The lock is held from this filter until rendering ends, so Released is judged once for
        // the whole frame when its writers use the same lock. Filtering before CompareLists makes
        // a released quad count as vanished and its cells get marked.
        releaseLock->Enter();
        // A quad whose owner went away is never drawn again; it counts as gone from the frame.
        std::erase_if(m_this, [](TAffinn* q) { return q->Released; });
    }
    CompareLists();
    Visible = 0;
    for (TAffinn* q : m_this)
        if (q->m_opacity > 0)
            Visible = 1;
    // Nothing moved and nothing shows, so marking and rendering are skipped. A change with no
    // visible quad still goes on, because old pictures must be erased.
    if (!Changed && !Visible) {
        if (releaseLock)
            releaseLock->Leave();
        return;
    }
    // Runs in drawing order, so an upper opaque quad sets its owner number after those beneath it.
    for (size_t n = 0; n < m_this.size(); ++n) {
        TAffinn* q = m_this[n];
        // A moved quad is marked even when transparent, since its cells may need erasing; one that
        // merely changed matters just while it can be seen.
        if (!q->GeometryChanged && !(q->Changed && q->m_opacity > 0))
            continue;
        q->MarkOuterCells();
        if (!q->IsOpaque())
            continue;
        const int32_t w = m_surface->Width();
        const size_t rows = std::min(q->m_bands.size(), size_t(m_surface->RowCount()));
        for (size_t i = 0; i < rows; ++i) {
            const TBandRecord& b = q->m_bands[i];
            if (b.InnerRight <= -1.0 || b.InnerLeft >= double(w))
                continue;
            // Ownership comes from the inner span, narrowed further on both sides, because a cell
            // the quad covers in part must still show what lies beneath.
            const int32_t left = SpanPixel(b.InnerLeft, w) + 1;
            const int32_t right = SpanPixel(b.InnerRight, w) - 7;
            if (left >= right || right <= 0 || left >= w)
                continue; // owns no cell of this band
            const int32_t y = int32_t(i) * CellSize;
            // Owner n makes Render skip the cell for quads below n: with owner 3, quads 0 to 2 are
            // left out there, and 3 and later ones draw.
            m_surface->SetOwner(MakeRect(left, y, right, y + CellSize), int32_t(n));
        }
    }
    // The hook runs once marks and owners are complete and before any pixel is drawn, still under
    // the lock if one was given.
    if (Compose)
        Compose();
    Render();
    if (releaseLock)
        releaseLock->Leave();
}

void TAffinnType::Render() {
    TGdiEffSurface& s = *m_surface;
    TFastDIB* bitmap = s.Bitmap();
    if (!bitmap)
        return;
    const int32_t columns = s.ColumnCount(), rows = s.RowCount();
    const int32_t width = s.Width(), height = s.Height();
    if (ClearsChangedCells) {
        // One clear per run of changed cells and pixel row, not per cell.
        for (int32_t r = 0; r < rows; ++r)
            for (int32_t c = 0; c < columns;) {
                if (!s.Cell(c, r).Changed) {
                    ++c;
                    continue;
                }
                const int32_t first = c;
                while (c < columns && s.Cell(c, r).Changed)
                    ++c;
                const int32_t x0 = first * CellSize, x1 = std::min(c * CellSize, width);
                // Rows are cleared one by one and cut at the surface height, since the lowest band
                // can be shorter than a cell.
                for (int32_t y = r * CellSize; y < std::min(r * CellSize + CellSize, height); ++y)
                    std::memset(bitmap->Pixels24(height - 1 - y) + x0, 0, size_t(x1 - x0) * 3);
            }
    }
    // Drawn from the bottom of the stack upwards, which translucent quads depend on, as they mix
    // with what is already there.
    for (size_t n = 0; n < m_this.size(); ++n) {
        const TAffinn& q = *m_this[n];
        // A quad attached to another surface since then carries that surface's bands, which mean
        // nothing here.
        if (q.m_opacity <= 0 || q.m_target != &s)
            continue;
        int32_t kind;
        // Fills and textures number their kinds differently. At opacity 127 a fill with alpha
        // gives 3, the last entry of the fill table, while a 32-bit texture gives 2, the
        // translucent 32-bit entry.
        if (q.m_fill)
            kind = (q.m_alpha ? 2 : 0) + (q.m_opacity < 255 ? 1 : 0);
        else
            kind = (q.m_alpha ? 0 : 1) + (q.m_opacity < 255 ? 2 : 0);
        const size_t bands = std::min(q.m_bands.size(), size_t(rows));
        for (size_t i = 0; i < bands; ++i) {
            int32_t c = 0, end = columns;
            if (q.m_fill) {
                // A fill draws only within its outer span (RunFill clips every run to it), so
                // only the columns under the span are looked at; a box costs its own cells, not
                // the whole surface's.
                const TBandRecord& r = q.m_bands[i];
                if (r.OuterRight <= -1.0 || r.OuterLeft >= double(width))
                    continue;
                const int32_t left = std::max(SpanPixel(r.OuterLeft, width), 0);
                const int32_t right = std::min(SpanPixel(r.OuterRight, width) + 1, width);
                if (left >= right)
                    continue;
                c = left / CellSize;
                // Rounded up, so a cell the span touches with its first pixel alone is still
                // looked at.
                end = (right + CellSize - 1) / CellSize;
            }
            while (c < end) {
                auto takes = [&](int32_t col) {
                    const TCellRecord& cell = s.Cell(col, int32_t(i));
                    // Unchanged cells keep their pixels: drawing into them would blend a
                    // translucent quad over itself. A higher owner hides this quad completely.
                    return cell.Changed && cell.Owner <= int32_t(n);
                };
                if (!takes(c)) {
                    ++c;
                    continue;
                }
                const int32_t start = c;
                // Neighbouring cells join into one run, so the routine's set-up is paid once and
                // not per cell.
                while (c < end && takes(c))
                    ++c;
                if (q.m_fill)
                    TAffinnSpans::RunFill(q, kind, int32_t(i), start * CellSize, c * CellSize);
                else
                    TAffinnSpans::RunTextured(q, kind, int32_t(i), start * CellSize, c * CellSize);
            }
        }
    }
}

void TAffinnType::EndFrame() {
    m_surface->ClearMarks();
    m_last = std::move(m_this);
    // A moved-from vector has no guaranteed content, so it is emptied explicitly before the next
    // frame fills it.
    m_this.clear();
    for (TAffinn* q : m_last) {
        // The flags last until here, after comparing, marking and rendering have read them. Quads
        // that were not part of the frame keep theirs.
        q->Changed = 0;
        q->GeometryChanged = 0;
    }
}

// ---- Blurred copy and edge strips -----------------------------------------------------------

int64_t DibBytes(int32_t width, int32_t height, int32_t bits) {
    // Rows are padded to whole 32-bit words: 5 pixels of 24 bits are 120 bits and take 16 bytes.
    // 64-bit arithmetic keeps large sizes from overflowing, and negative sizes count as 0.
    const int64_t row = (int64_t(std::max(width, 0)) * std::max(bits, 0) + 31) / 32 * 4;
    return row * std::max(height, 0);
}

TOwned<TFastDIB> MakeBlurredCopy(const TFastDIB& source) {
    TOwned<TFastDIB> out(new TFastDIB);
    // Starts from a full copy, because the loop below leaves out the last row and column, which
    // have no neighbour to average with and keep their original pixels.
    out->CopyFrom(source, true);
    const int32_t bpp = source.BitCount() / 8;
    if (bpp != 3 && bpp != 4)
        return out;
    const int32_t w = source.Width(), h = source.RowCount();
    const bool bottomUp = source.Height() > 0;
    auto row = [&](const TFastDIB& d, int32_t y) { return d.ScanLine(bottomUp ? h - 1 - y : y); };
    for (int32_t y = 0; y + 1 < h; ++y) {
        const uint8_t* a = row(source, y);
        const uint8_t* b = row(source, y + 1);
        uint8_t* o = row(*out, y);
        for (int32_t x = 0; x + 1 < w; ++x)
            for (int32_t c = 0; c < bpp; ++c) {
                const int32_t i = x * bpp + c;
                // Averages a 2 x 2 block reading from the source alone, so already blurred values
                // do not feed into later ones. 10, 20, 30 and 41 give 101 >> 2 = 25. Alpha is
                // averaged like the colours.
                o[i] = uint8_t((a[i] + a[i + bpp] + b[i] + b[i + bpp]) >> 2);
            }
    }
    return out;
}

std::array<TOwned<TFastDIB>, 4> MakeEdgeStripBitmaps(const TFastDIB& picture) {
    const int32_t w = picture.Width(), h = picture.RowCount();
    const int32_t bpp = picture.BitCount() / 8;
    const bool bottomUp = picture.Height() > 0;
    auto texel = [&](int32_t x, int32_t y) {
        const uint8_t* p = picture.ScanLine(bottomUp ? h - 1 - y : y) + x * bpp;
        return TFColorA{p[0], p[1], p[2], bpp == 4 ? p[3] : uint8_t(255)};
    };
    auto make = [](int32_t sw, int32_t sh) {
        TOwned<TFastDIB> d(new TFastDIB);
        // A picture one pixel wide asks for top and bottom strips of width 0; negative widths are
        // raised to 0.
        d->SetSize(std::max(0, sw), sh, 32);
        // Everything starts transparent. The texels not written below stay at alpha 0, so smooth
        // sampling fades the picture's border out instead of ending it abruptly.
        if (d->Bits())
            std::memset(d->Bits(), 0, size_t(d->BytesPerRow()) * size_t(d->RowCount()));
        return d;
    };
    // Display-row access of a fresh bottom-up strip.
    auto put = [](TFastDIB& d, int32_t x, int32_t y, TFColorA c) {
        d.Pixels32(d.RowCount() - 1 - y)[x] = c;
    };
    std::array<TOwned<TFastDIB>, 4> strips = {make(2, h + 2), make(2, h + 2), make(w - 1, 2),
                                              make(w - 1, 2)};
    // The strips are returned blank, since there is no border texel to copy or the depth is not
    // readable here.
    if (w <= 0 || h <= 0 || (bpp != 3 && bpp != 4))
        return strips;
    // Left and right: strip row r stands beside picture row r - 1; the rows above and below
    // the picture repeat its corner pixels on the side next to the picture.
    for (int32_t r = 0; r < h + 2; ++r) {
        // For a height of 100, strip rows 0 and 1 both take picture row 0, and rows 100 and 101
        // both take row 99.
        const int32_t py = std::clamp(r - 1, 0, h - 1);
        // The column beside the picture gets the border texel: column 1 on the left strip, column
        // 0 on the right one. The other column remains transparent.
        put(*strips[0], 1, r, texel(0, py));
        put(*strips[1], 0, r, texel(w - 1, py));
    }
    for (int32_t x = 0; x < w - 1; ++x) {
        // The same for top and bottom: the filled row is the one touching the picture, row 1 above
        // it and row 0 below it.
        put(*strips[2], x, 1, texel(x, 0));
        put(*strips[3], x, 0, texel(x, h - 1));
    }
    return strips;
}
