// The anti-aliased scan converter of the text layer: outlines of edges in 1/16-pixel fixed
// point, their conversion row by row into per-pixel coverage (16 x 16 sub-pixels, so a fully
// covered pixel counts 256) under the non-zero or even-odd rule, Bezier flattening, and the
// accelerate-cruise-decelerate speed profile that the key points keep in the smoother.
// Platform-neutral. Painting into bitmaps is rixRasterizerUtils; nothing here allocates per
// pixel. Objects are used by one thread at a time.
#pragma once

#include "RixLib/Graphics/rixFloatGeometry.h"
#include "RixLib/VectorGraphics/rixTextVectorizer.h"
#include "RixLib/Win32/tyrTypes.h"

#include <cstdint>
#include <functional>
#include <vector>

// One edge, stored with its upper end first.
struct TOutlineItem {
    int32_t UpperX = 0;    // 1/16 px
    int32_t UpperY = 0;    // 1/16 px
    int32_t CurrentX = 0;  // 1/16 px; the upper x here, the rasterizer samples its own copy
    int32_t Height = 0;    // sub-rows, above 0
    float Slope = 0;       // x change per sub-row
    int32_t Direction = 0; // +1 drawn downward, -1 drawn upward
};
using TDynOutlineItemArray = std::vector<TOutlineItem>;

// Fill rules of TOutline (any value other than frNonZero is even-odd).
constexpr uint8_t frNonZero = 0;
constexpr uint8_t frEvenOdd = 1;

// Receives one pixel row of coverage: columns first .. last of coverage hold it (other
// columns are 0). The row is cleared after the call returns.
using TRowCallback =
    std::function<void(int32_t row, const uint16_t* coverage, int32_t last, int32_t first)>;

// Positions become fixed point by rounding x * 16 and y * 16 to the nearest integer (ties to
// even), clamped to +-OutlineCoordinateLimit, so that no height, slope or sampled x of an
// edge can overflow; a NaN counts as 0.
constexpr int32_t OutlineCoordinateLimit = 1 << 26;

// The most edges one outline keeps. A glyph has a few hundred; a damaged or hostile stored
// outline may flatten into billions, which would cost gigabytes and minutes: past this the
// outline counts as overflowed and is not drawn.
constexpr size_t OutlineMaxEdges = size_t(1) << 20;

class TOutline : public TCommonObject {
public:
    TOutline();

    // No edges, no open contour.
    void Reset();
    // Closes an open contour with an edge back to its start, then starts a contour at p.
    void MoveTo(TPoint2F p);
    // An edge from the current point to p (a horizontal one is not kept). Without an open
    // contour: the assertion "TOutline.AddPoint Error: No Start Point or Closed Outline".
    void AddPoint(TPoint2F p);
    // Nothing without an open contour; else the closing edge, and the edges sorted by upper y.
    void Close();

    bool Closed() const { return m_closed; }
    uint8_t FillRule() const { return m_fillRule; }
    void SetFillRule(uint8_t rule) { m_fillRule = rule; }
    const TRowCallback& RowCallback() const { return m_rowCallback; }
    void SetRowCallback(TRowCallback callback) { m_rowCallback = std::move(callback); }

    int32_t EdgeCount() const { return static_cast<int32_t>(m_edges.size()); }
    // An edge was refused because the outline held OutlineMaxEdges; cleared by Reset. An
    // overflowed outline rasterizes to nothing.
    bool Overflowed() const { return m_overflowed; }
    const TOutlineItem& Edge(int32_t index) const { return m_edges[size_t(index)]; }
    // Edge indices in upper-y order; valid after Close.
    const std::vector<int32_t>& SortedEdges() const { return m_sorted; }

    static int32_t ToFixed(float value);

private:
    friend class TRasterizer;
    void AddEdge(int32_t x, int32_t y);

    TDynOutlineItemArray m_edges;
    bool m_closed = true;
    bool m_overflowed = false;
    TPoint2F m_start;
    int32_t m_currentX = 0;
    int32_t m_currentY = 0;
    std::vector<int32_t> m_sorted;
    // Work space of Close, kept between outlines: edges per upper y, or sort keys when the
    // upper ends spread too far for counting.
    std::vector<int32_t> m_sortCounts;
    std::vector<uint64_t> m_sortKeys;
    uint8_t m_fillRule = frNonZero;
    TRowCallback m_rowCallback;
};

class TRasterizer : public TCommonObject {
public:
    // Closes the outline and converts it into rows of coverage for a bitmap of width x height
    // pixels, handing each touched row once, top to bottom, to the outline's row callback.
    // Spans are clipped to 0 .. width; nothing happens without a callback or edges.
    void Rasterize(TOutline& outline, int32_t width, int32_t height);

private:
    // An edge of the active list, by value, so the per-sub-row work touches one array. Its x
    // at the middle of sub-row dy below its upper end, (dy + 0.5) x slope rounded half to
    // even, is kept as the exact fraction Numerator / 2^Shift: the slope's 24-bit mantissa
    // times (2 dy + 1), advanced by Step per sub-row, so no floating point is needed per row.
    // Numerator carries half a unit already, so the rounded x is a shift; as the factor is
    // odd, an edge meets a tie either on every sub-row or on none, and TieMask (1 or 0)
    // takes the odd results of a tying edge back down to even, without a branch.
    struct TActiveEdge {
        int32_t X;
        int32_t Direction;
        int32_t EndY; // the first sub-row below the edge
        int32_t UpperX;
        int32_t Shift; // at least 1
        int32_t TieMask;
        int64_t Numerator;
        int64_t Step;
    };

    // Fills a with the active-list entry of an edge that joins at sub-row j.
    static void JoinEdge(TActiveEdge& a, const TOutlineItem& e, int32_t j);

    // Hands the touched columns first .. last of the row to the callback and clears them.
    void EmitRow(TOutline& outline, int32_t row, int32_t& first, int32_t& last);

    std::vector<TActiveEdge> m_active;
    // A span's end pixels add their parts into the coverage row at once; the whole pixels
    // between are a start and an end mark in m_runs, summed into the row when it is emitted,
    // so a wide span costs four writes per sub-row instead of one per pixel. Both rows have
    // one column more than the bitmap and are kept zeroed between rows and calls.
    std::vector<uint16_t> m_coverage;
    std::vector<int32_t> m_runs;
};

TPoint2F QuadBezierPoint(float t, TPoint2F p0, TPoint2F p1, TPoint2F p2);
TPoint2F CubicBezierPoint(float t, TPoint2F p0, TPoint2F p1, TPoint2F p2, TPoint2F p3);

// The accelerate-cruise-decelerate profile: times T1, T1 + T2, T1 + T2 + T3, start value,
// values at the end of the acceleration and of the cruise, acceleration distance, cruise
// speed, 1 / T1, 1 / T3, deceleration distance, end value.
struct TSpeedProfile {
    float T1 = 0;
    float T12 = 0;
    float Total = 0;
    float S = 0;
    float A1 = 0;
    float A2 = 0;
    float D1 = 0;
    float Cruise = 0;
    float InvT1 = 0;
    float InvT3 = 0;
    float D3 = 0;
    float E = 0;
};

// Flattens quadratic and cubic Bezier curves (control points P0-P3) into line pieces by
// splitting at parameter midpoints until the flatness test accepts a piece, at most
// FlattenDepthLimit times deep, so that a degenerate curve cannot split without end.
class TSmoother : public TCommonObject {
public:
    static constexpr int32_t FlattenDepthLimit = 12;

    using TLineToMethod = std::function<void(TPoint2F to)>;
    using TFlatnessMethod = std::function<bool(float dy, float dx)>;

    void SetLineTo(TLineToMethod method) { m_lineTo = std::move(method); }
    // Without a test every piece counts as flat.
    void SetFlatnessTest(TFlatnessMethod method) { m_flatness = std::move(method); }
    void SetPoints(TPoint2F p0, TPoint2F p1, TPoint2F p2, TPoint2F p3 = {}) {
        m_p[0] = p0;
        m_p[1] = p1;
        m_p[2] = p2;
        m_p[3] = p3;
    }

    // The pieces from `from` (at parameter t0) to `to` (at t1), each end handed to the line-to
    // method. False, and nothing handed on, when a point involved is not finite.
    bool FlattenQuad(TPoint2F from, TPoint2F to, float t1, float t0);
    bool FlattenCubic(TPoint2F from, TPoint2F to, float t1, float t0);
    // The same with the line-to and flatness test given as callables (inlined into a caller
    // that flattens many curves).
    template <class TLineTo, class TFlat>
    bool FlattenWith(bool cubic, TPoint2F from, TPoint2F to, float t1, float t0, TLineTo&& lineTo,
                     TFlat&& flat) const;

    // total := T1 + T2 + T3; half the cruise speed m := (E - S) / (T1 + 2 T2 + T3), 0 when the
    // total is 0; the profile rises quadratically for T1, runs linearly for T2 and eases out
    // quadratically for T3.
    void SetupSpeedProfile(float t1, float t2, float t3, float s, float e);
    float SpeedProfileValue(float t) const;
    const TSpeedProfile& SpeedProfile() const { return m_profile; }

protected:
    TSpeedProfile m_profile;

private:
    bool PointsFinite(bool cubic, TPoint2F from, TPoint2F to, float t1, float t0) const;
    template <class TLineTo, class TFlat>
    void Flatten(bool cubic, TPoint2F from, TPoint2F to, float t1, float t0, int32_t depth,
                 TLineTo& lineTo, TFlat& flat) const;

    TLineToMethod m_lineTo;
    TFlatnessMethod m_flatness;
    TPoint2F m_p[4];
};

template <class TLineTo, class TFlat>
void TSmoother::Flatten(bool cubic, TPoint2F from, TPoint2F to, float t1, float t0, int32_t depth,
                        TLineTo& lineTo, TFlat& flat) const {
    if (t1 - t0 <= 0 || depth >= FlattenDepthLimit || flat(to.y - from.y, to.x - from.x)) {
        lineTo(to);
        return;
    }
    float tm = (t1 + t0) / 2;
    TPoint2F m = cubic ? CubicBezierPoint(tm, m_p[0], m_p[1], m_p[2], m_p[3])
                       : QuadBezierPoint(tm, m_p[0], m_p[1], m_p[2]);
    Flatten(cubic, from, m, tm, t0, depth + 1, lineTo, flat);
    Flatten(cubic, m, to, t1, tm, depth + 1, lineTo, flat);
}

template <class TLineTo, class TFlat>
bool TSmoother::FlattenWith(bool cubic, TPoint2F from, TPoint2F to, float t1, float t0,
                            TLineTo&& lineTo, TFlat&& flat) const {
    if (!PointsFinite(cubic, from, to, t1, t0))
        return false;
    Flatten(cubic, from, to, t1, t0, 0, lineTo, flat);
    return true;
}

using TPointTransform = std::function<TPoint2F(TPoint2F)>;

// Builds the outline of a path, each point mapped through transform, curves flattened until
// every chord spans less than 2 output pixels in x and in y. The outline is reset and gets
// the fill rule. False, with an outline not to be drawn, when the path does not start with
// a move (or a move does not follow an end of figure), a curve lacks points, a mapped
// point is not finite, or the outline would hold more than OutlineMaxEdges edges. A command other
// than 0, 1, 2, 3 and 9 is the assertion "Unknown Path Command".
bool BuildPathOutline(const TPath& path, uint8_t fillRule, const TPointTransform& transform,
                      TOutline& outline, TSmoother& smoother);
