#include "RixLib/VectorGraphics/rixRasterizer.h"

#include "RixLib/VectorGraphics/rixSort2.h"
#include "RixLib/Win32/tyrExceptions.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

// ---- Outline ---------------------------------------------------------------------------

TOutline::TOutline() {
    m_edges.reserve(16);
}

int32_t TOutline::ToFixed(float value) {
    const double d = static_cast<double>(value) * 16.0; // exact
    if (std::isnan(d))
        return 0;
    if (d >= OutlineCoordinateLimit)
        return OutlineCoordinateLimit;
    if (d <= -OutlineCoordinateLimit)
        return -OutlineCoordinateLimit;
    // Nearest, ties to even, in integers: the same on every floating-point unit and without a
    // library call per point. The fraction's side is a matter of chance, so the step up is
    // computed, not branched on.
    int32_t t = static_cast<int32_t>(d);
    t -= int32_t(d < t);           // floor
    const double fraction = d - t; // exact, 0 <= fraction < 1
    return t + (int32_t(fraction > 0.5) | (int32_t(fraction == 0.5) & t & 1));
}

void TOutline::Reset() {
    m_edges.clear();
    m_sorted.clear();
    m_closed = true;
    m_overflowed = false;
}

void TOutline::AddEdge(int32_t x, int32_t y) {
    int32_t fromX = m_currentX, fromY = m_currentY;
    m_currentX = x;
    m_currentY = y;
    if (y == fromY)
        return;
    if (m_edges.size() >= OutlineMaxEdges) {
        m_overflowed = true;
        return;
    }
    TOutlineItem e;
    bool down = y > fromY;
    e.UpperX = down ? fromX : x;
    e.UpperY = down ? fromY : y;
    e.CurrentX = e.UpperX;
    e.Height = down ? y - fromY : fromY - y;
    int32_t dx = down ? x - fromX : fromX - x;
    e.Slope = static_cast<float>(static_cast<double>(dx) / e.Height);
    e.Direction = down ? 1 : -1;
    m_edges.push_back(e);
}

void TOutline::MoveTo(TPoint2F p) {
    if (!m_closed)
        AddEdge(ToFixed(m_start.x), ToFixed(m_start.y));
    m_start = p;
    m_currentX = ToFixed(p.x);
    m_currentY = ToFixed(p.y);
    m_closed = false;
}

void TOutline::AddPoint(TPoint2F p) {
    if (m_closed)
        AssertFailed("TOutline.AddPoint Error: No Start Point or Closed Outline");
    AddEdge(ToFixed(p.x), ToFixed(p.y));
}

void TOutline::Close() {
    if (m_closed)
        return;
    AddEdge(ToFixed(m_start.x), ToFixed(m_start.y));
    const size_t n = m_edges.size();
    m_sorted.resize(n);
    int32_t low = std::numeric_limits<int32_t>::max(), high = std::numeric_limits<int32_t>::min();
    for (const TOutlineItem& e : m_edges) {
        low = std::min(low, e.UpperY);
        high = std::max(high, e.UpperY);
    }
    const uint64_t range = n == 0 ? 0 : uint64_t(int64_t(high) - low) + 1;
    if (range <= 4 * uint64_t(n) + 4096) {
        // A glyph's edges start within a few thousand sub-rows: count them per upper y and
        // place each at the next free position of its value, ties in index order.
        m_sortCounts.assign(size_t(range) + 1, 0);
        int32_t* counts = m_sortCounts.data();
        for (const TOutlineItem& e : m_edges)
            ++counts[e.UpperY - low + 1];
        for (size_t v = 1; v <= range; ++v)
            counts[v] += counts[v - 1];
        for (size_t i = 0; i < n; ++i)
            m_sorted[size_t(counts[m_edges[i].UpperY - low]++)] = static_cast<int32_t>(i);
    } else {
        // One key per edge, the upper y (made unsigned in order) above the index: a plain sort
        // of integers gives the same order.
        m_sortKeys.resize(n);
        for (size_t i = 0; i < n; ++i)
            m_sortKeys[i] = uint64_t(uint32_t(m_edges[i].UpperY) ^ 0x80000000u) << 32 | uint64_t(i);
        std::sort(m_sortKeys.begin(), m_sortKeys.end());
        for (size_t i = 0; i < n; ++i)
            m_sorted[i] = static_cast<int32_t>(uint32_t(m_sortKeys[i]));
    }
    m_closed = true;
}

// ---- Scan conversion -------------------------------------------------------------------

namespace {

// Sub-pixels a .. e - 1 of `times` sub-rows, as the coverage of 0 .. e - 1 less that of
// 0 .. a - 1: each end adds its part of its own pixel and marks where the whole pixels to its
// left start or stop, so a span costs four additions whatever its width.
inline void Cover(uint16_t* coverage, int32_t* runs, int32_t a, int32_t e, int32_t times,
                  int32_t& first, int32_t& last) {
    const int32_t ca = a >> 4, ce = e >> 4;
    coverage[ca] = static_cast<uint16_t>(coverage[ca] - times * (a & 15));
    coverage[ce] = static_cast<uint16_t>(coverage[ce] + times * (e & 15));
    runs[ca] += 16 * times;
    runs[ce] -= 16 * times;
    if (ca < first)
        first = ca;
    if (((e - 1) >> 4) > last)
        last = (e - 1) >> 4;
}

} // namespace

void TRasterizer::EmitRow(TOutline& outline, int32_t row, int32_t& first, int32_t& last) {
    if (first > last)
        return;
    uint16_t* coverage = m_coverage.data();
    int32_t* runs = m_runs.data();
    int32_t whole = 0;
    for (int32_t c = first; c <= last; ++c) {
        whole += runs[c];
        runs[c] = 0;
        coverage[c] = static_cast<uint16_t>(coverage[c] + whole);
    }
    // The column after the last holds only the marks of spans ending at its left border.
    runs[last + 1] = 0;
    outline.m_rowCallback(row, coverage, last, first);
    std::fill(coverage + first, coverage + last + 1, uint16_t(0));
    first = std::numeric_limits<int32_t>::max();
    last = 0;
}

inline void TRasterizer::JoinEdge(TActiveEdge& a, const TOutlineItem& e, int32_t j) {
    // The slope is sign x mantissa x 2^(exponent - 150) with a 24-bit mantissa, so
    // (dy + 0.5) x slope = (2 dy + 1) x mantissa / 2^(151 - exponent).
    const uint32_t bits = std::bit_cast<uint32_t>(e.Slope);
    const int32_t exponent = int32_t((bits >> 23) & 0xFF);
    int64_t mantissa =
        exponent == 0 ? int64_t(bits & 0x7FFFFF) : int64_t((bits & 0x7FFFFF) | 0x800000);
    int32_t shift = 151 - std::max(exponent, 1);
    if (shift < 1) {
        mantissa <<= 1 - shift;
        shift = 1;
    } else if (shift > 62) {
        // Far below half a sub-pixel over any height the coordinate limit allows.
        mantissa = 0;
        shift = 1;
    }
    if (bits >> 31)
        mantissa = -mantissa;
    const int64_t dy = int64_t(j) - e.UpperY;
    a.X = 0;
    a.Direction = e.Direction;
    a.EndY = static_cast<int32_t>(std::min<int64_t>(int64_t(e.UpperY) + e.Height, INT32_MAX));
    a.UpperX = e.UpperX;
    a.Shift = shift;
    // (dy + 0.5) x slope in double is exact (a 28-bit odd number times a 24-bit mantissa), so
    // rounding it half to even is rounding Numerator / 2^Shift half to even. An odd factor
    // keeps the lowest set bit of the mantissa: the remainder is exactly half a unit for all
    // sub-rows when that bit is the one below the unit, for none otherwise.
    const int64_t one = int64_t(1) << shift;
    a.TieMask = (mantissa & (one - 1)) == (one >> 1) ? 1 : 0;
    a.Numerator = (2 * dy + 1) * mantissa + (one >> 1);
    a.Step = 2 * mantissa;
}

void TRasterizer::Rasterize(TOutline& outline, int32_t width, int32_t height) {
    if (!outline.m_rowCallback || outline.m_edges.empty() || outline.m_overflowed)
        return;
    outline.Close();
    if (outline.m_edges.empty())
        return;
    const int32_t fillMask = outline.m_fillRule != frNonZero ? 1 : -1;
    const int32_t w = std::max(width, 0);
    const int32_t rightLimit = static_cast<int32_t>(
        std::min<int64_t>(int64_t(w) * 16, std::numeric_limits<int32_t>::max()));
    if (m_coverage.size() < size_t(w) + 1) {
        m_coverage.resize(size_t(w) + 1, 0);
        m_runs.resize(size_t(w) + 1, 0);
    }
    const int64_t endRow = int64_t(std::max(height, 0)) * 16;

    const TOutlineItem* edges = outline.m_edges.data();
    const int32_t* sorted = outline.m_sorted.data();
    const size_t n = outline.m_sorted.size();
    size_t next = 0;
    // The upper y of the next edge to enter; none left counts as beyond every sub-row.
    auto upperOf = [edges, sorted, n](size_t i) {
        return i < n ? int64_t(edges[sorted[i]].UpperY) : std::numeric_limits<int64_t>::max();
    };
    int64_t nextUpper = upperOf(0);
    int32_t j = std::max(edges[sorted[0]].UpperY, 0);
    int32_t first = std::numeric_limits<int32_t>::max(), last = 0; // touched columns
    uint16_t* coverage = m_coverage.data();
    int32_t* runs = m_runs.data();
    // Room for every edge at once, so that joining never grows the list; kept between calls.
    if (m_active.size() < n)
        m_active.resize(n);
    TActiveEdge* active = m_active.data();
    size_t count = 0; // active edges

    for (;;) {
        if (count == 0 && next < n) {
            const int32_t upper = static_cast<int32_t>(nextUpper);
            if (upper > j) {
                if ((upper >> 4) != (j >> 4))
                    EmitRow(outline, j >> 4, first, last);
                j = upper;
            }
        }
        if (j >= endRow)
            break;
        int32_t joined = 0;
        while (nextUpper <= j) {
            JoinEdge(active[count++], edges[sorted[next++]], j);
            nextUpper = upperOf(next);
            ++joined;
        }
        // The list stays in x order from one sub-row to the next but for edges that cross or
        // have just joined, so each edge, once sampled, is inserted among those before it.
        // Edges of equal x may end up in any order: the spans and their windings are the same.
        // Many edges joining at once are sorted afterwards instead.
        const bool insert = joined <= 10;
        size_t kept = 0;
        int64_t steps = 0; // or-ed: 0 while every edge is vertical
        int32_t firstEnd = INT32_MAX;
        int32_t lastX = std::numeric_limits<int32_t>::min(); // of the last kept edge
        for (size_t k = 0; k < count; ++k) {
            TActiveEdge& a = active[k];
            if (j >= a.EndY)
                continue;
            steps |= a.Step;
            firstEnd = std::min(firstEnd, a.EndY);
            // The coordinate limit keeps the sampled x far inside 32 bits.
            const int32_t rounded = static_cast<int32_t>(a.Numerator >> a.Shift);
            const int32_t x = a.UpperX + rounded - (rounded & a.TieMask);
            a.X = x;
            a.Numerator += a.Step;
            // Records move only when one has left before them or they are out of order.
            if (kept != k || (insert && x < lastX)) {
                const TActiveEdge moved = a;
                size_t at = kept;
                if (insert)
                    for (; at > 0 && active[at - 1].X > x; --at)
                        active[at] = active[at - 1];
                active[at] = moved;
            }
            lastX = std::max(lastX, x);
            ++kept;
        }
        count = kept;
        if (kept == 0 && next >= n)
            break;
        if (kept > 1 && !insert) {
            auto byX = [active](int32_t i, int32_t k) {
                return active[i].X < active[k].X ? -1 : active[i].X > active[k].X ? 1 : 0;
            };
            auto swap = [active](int32_t i, int32_t k) { std::swap(active[i], active[k]); };
            SortIndexRangeWith(byX, swap, 0, int32_t(kept) - 1);
        }
        // While only vertical edges are active and none joins or leaves, the following
        // sub-rows of this pixel row have the same spans: they are covered in one go.
        int32_t times = 1;
        if (steps == 0) {
            int32_t until = std::min(firstEnd, (j | 15) + 1);
            until = static_cast<int32_t>(std::min({int64_t(until), nextUpper, endRow}));
            times = until - j;
        }
        // A span is filled when the winding times the direction of the edge that opened the
        // run from winding 0 is above 0 under the fill mask. Winding moves in steps of 1, so
        // it keeps that edge's sign until it is 0 again: the test is winding != 0 for the
        // non-zero rule (mask -1) and an odd winding for even-odd (mask 1), that is, winding
        // and mask not 0.
        int32_t spanStart = 0, winding = 0;
        for (size_t k = 0; k < kept; ++k) {
            const TActiveEdge& a = active[k];
            const int32_t x = std::min(a.X, rightLimit);
            if (spanStart < x) {
                if ((winding & fillMask) != 0)
                    Cover(coverage, runs, spanStart, x, times, first, last);
                spanStart = x;
            }
            winding += a.Direction;
            if (x == rightLimit)
                break;
        }
        j += times;
        if ((j & 15) == 0)
            EmitRow(outline, (j - 1) >> 4, first, last);
    }
    if ((j & 15) != 0)
        EmitRow(outline, j >> 4, first, last);
}

// ---- Curves ----------------------------------------------------------------------------

TPoint2F QuadBezierPoint(float t, TPoint2F p0, TPoint2F p1, TPoint2F p2) {
    double u = 1.0 - t;
    double a = u * u, b = 2.0 * t * u, c = double(t) * t;
    return Point2(a * p0.x + b * p1.x + c * p2.x, a * p0.y + b * p1.y + c * p2.y);
}

TPoint2F CubicBezierPoint(float t, TPoint2F p0, TPoint2F p1, TPoint2F p2, TPoint2F p3) {
    double u = 1.0 - t;
    double a = u * u * u, b = 3.0 * t * u * u, c = 3.0 * double(t) * t * u, d = double(t) * t * t;
    return Point2(a * p0.x + b * p1.x + c * p2.x + d * p3.x,
                  a * p0.y + b * p1.y + c * p2.y + d * p3.y);
}

namespace {

bool Finite(TPoint2F p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
}

} // namespace

bool TSmoother::PointsFinite(bool cubic, TPoint2F from, TPoint2F to, float t1, float t0) const {
    return Finite(from) && Finite(to) && Finite(m_p[0]) && Finite(m_p[1]) && Finite(m_p[2]) &&
           (!cubic || Finite(m_p[3])) && std::isfinite(t0) && std::isfinite(t1);
}

bool TSmoother::FlattenQuad(TPoint2F from, TPoint2F to, float t1, float t0) {
    return FlattenWith(
        false, from, to, t1, t0,
        [this](TPoint2F p) {
            if (m_lineTo)
                m_lineTo(p);
        },
        [this](float dy, float dx) { return !m_flatness || m_flatness(dy, dx); });
}

bool TSmoother::FlattenCubic(TPoint2F from, TPoint2F to, float t1, float t0) {
    return FlattenWith(
        true, from, to, t1, t0,
        [this](TPoint2F p) {
            if (m_lineTo)
                m_lineTo(p);
        },
        [this](float dy, float dx) { return !m_flatness || m_flatness(dy, dx); });
}

// ---- Speed profile ---------------------------------------------------------------------

void TSmoother::SetupSpeedProfile(float t1, float t2, float t3, float s, float e) {
    float total = t1 + t2 + t3;
    float m = total > 0 ? (e - s) / (t1 + 2 * t2 + t3) : 0.0f;
    TSpeedProfile& p = m_profile;
    p.T1 = t1;
    p.T12 = t1 + t2;
    p.Total = total;
    p.S = s;
    p.A1 = s + m * t1;
    p.A2 = s + m * (t1 + 2 * t2);
    p.D1 = m * t1;
    p.Cruise = 2 * m;
    p.InvT1 = t1 > 0 ? 1 / t1 : 0.0f;
    p.InvT3 = t3 > 0 ? 1 / t3 : 0.0f;
    p.D3 = m * t3;
    p.E = e;
}

float TSmoother::SpeedProfileValue(float t) const {
    const TSpeedProfile& p = m_profile;
    if (t <= 0)
        return p.S;
    if (t < p.T1) {
        float f = t * p.InvT1;
        return p.S + p.D1 * f * f;
    }
    if (t <= p.T12)
        return p.A1 + p.Cruise * (t - p.T1);
    if (t >= p.Total)
        return p.E;
    float g = 1 - (t - p.T12) * p.InvT3;
    return p.A2 + p.D3 * (1 - g * g);
}

// ---- Paths -----------------------------------------------------------------------------

bool BuildPathOutline(const TPath& path, uint8_t fillRule, const TPointTransform& transform,
                      TOutline& outline, TSmoother& smoother) {
    outline.Reset();
    outline.SetFillRule(fillRule);
    auto lineTo = [&outline](TPoint2F to) { outline.AddPoint(to); };
    auto flat = [](float dy, float dx) { return std::fabs(dx) < 2 && std::fabs(dy) < 2; };
    auto map = [&transform](const TPathPoint& p) { return transform(TPoint2F{p.x, p.y}); };
    const std::vector<TPathPoint>& pts = path.Points;
    const size_t n = pts.size();
    bool expectMove = true;
    TPoint2F current;
    for (size_t i = 0; i < n;) {
        int32_t command = pts[i].command;
        if (expectMove && command != pcMoveTo)
            return false;
        switch (command) {
        case pcMoveTo:
        case pcLineTo: {
            TPoint2F p = map(pts[i]);
            if (!Finite(p))
                return false;
            if (command == pcMoveTo)
                outline.MoveTo(p);
            else
                outline.AddPoint(p);
            current = p;
            expectMove = false;
            i += 1;
            break;
        }
        case pcQuadTo: {
            if (n - i < 2)
                return false;
            TPoint2F c = map(pts[i]), e = map(pts[i + 1]);
            smoother.SetPoints(current, c, e);
            if (!smoother.FlattenWith(false, current, e, 1, 0, lineTo, flat))
                return false;
            current = e;
            i += 2;
            break;
        }
        case pcCubicTo: {
            if (n - i < 3)
                return false;
            TPoint2F c1 = map(pts[i]), c2 = map(pts[i + 1]), e = map(pts[i + 2]);
            smoother.SetPoints(current, c1, c2, e);
            if (!smoother.FlattenWith(true, current, e, 1, 0, lineTo, flat))
                return false;
            current = e;
            i += 3;
            break;
        }
        case pcEndFigure:
            expectMove = true;
            i += 1;
            break;
        default:
            AssertFailed("Unknown Path Command");
        }
        // Checked per command, so that a path of many long curves stops near the cap.
        if (outline.Overflowed())
            return false;
    }
    return true;
}
