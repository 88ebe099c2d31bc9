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
    // library call per point.
    int32_t t = static_cast<int32_t>(d);
    const double fraction = d - t; // exact
    if (fraction > 0.5 || (fraction == 0.5 && (t & 1)))
        ++t;
    else if (fraction < -0.5 || (fraction == -0.5 && (t & 1)))
        --t;
    return t;
}

void TOutline::Reset() {
    m_edges.clear();
    m_sorted.clear();
    m_closed = true;
}

void TOutline::AddEdge(int32_t x, int32_t y) {
    int32_t fromX = m_currentX, fromY = m_currentY;
    m_currentX = x;
    m_currentY = y;
    if (y == fromY)
        return;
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
    m_sorted.resize(m_edges.size());
    for (size_t i = 0; i < m_sorted.size(); ++i)
        m_sorted[i] = static_cast<int32_t>(i);
    const TOutlineItem* edges = m_edges.data();
    int32_t* sorted = m_sorted.data();
    SortIndexRangeWith(
        [edges, sorted](int32_t i, int32_t j) {
            int32_t a = edges[sorted[i]].UpperY, b = edges[sorted[j]].UpperY;
            return a < b ? -1 : a > b ? 1 : 0;
        },
        [sorted](int32_t i, int32_t j) { std::swap(sorted[i], sorted[j]); }, 0, EdgeCount() - 1);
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

namespace {

// (dy + 0.5) x slope in double is exact (a 28-bit odd number times a 24-bit mantissa), so
// rounding it half to even is rounding Numerator / 2^Shift half to even.
inline int32_t SampledOffset(int64_t numerator, int32_t shift) {
    const int64_t one = int64_t(1) << shift;
    int64_t q = numerator >> shift; // floor
    const int64_t rest = numerator & (one - 1);
    const int64_t half = one >> 1;
    if (rest > half || (rest == half && (q & 1)))
        ++q;
    return static_cast<int32_t>(q);
}

} // namespace

TRasterizer::TActiveEdge TRasterizer::JoinEdge(const TOutlineItem& e, int32_t j) {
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
    TActiveEdge a;
    a.X = 0;
    a.Direction = e.Direction;
    a.EndY = static_cast<int32_t>(std::min<int64_t>(int64_t(e.UpperY) + e.Height, INT32_MAX));
    a.UpperX = e.UpperX;
    a.Shift = shift;
    a.Numerator = (2 * dy + 1) * mantissa;
    a.Step = 2 * mantissa;
    return a;
}

void TRasterizer::Rasterize(TOutline& outline, int32_t width, int32_t height) {
    if (!outline.m_rowCallback || outline.m_edges.empty())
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
    int32_t j = std::max(edges[sorted[0]].UpperY, 0);
    int32_t first = std::numeric_limits<int32_t>::max(), last = 0; // touched columns
    uint16_t* coverage = m_coverage.data();
    int32_t* runs = m_runs.data();
    m_active.clear();

    for (;;) {
        if (m_active.empty() && next < n) {
            int32_t upper = edges[sorted[next]].UpperY;
            if (upper > j) {
                if ((upper >> 4) != (j >> 4))
                    EmitRow(outline, j >> 4, first, last);
                j = upper;
            }
        }
        if (j >= endRow)
            break;
        int32_t joined = 0;
        while (next < n && edges[sorted[next]].UpperY <= j) {
            const TOutlineItem& e = edges[sorted[next++]];
            m_active.push_back(JoinEdge(e, j));
            ++joined;
        }
        TActiveEdge* active = m_active.data();
        const size_t count = m_active.size();
        size_t kept = 0;
        bool vertical = true;
        int32_t firstEnd = INT32_MAX;
        for (size_t k = 0; k < count; ++k) {
            TActiveEdge& a = active[k];
            if (j >= a.EndY)
                continue;
            vertical = vertical && a.Step == 0;
            firstEnd = std::min(firstEnd, a.EndY);
            // The coordinate limit keeps the sampled x far inside 32 bits.
            a.X = a.UpperX + SampledOffset(a.Numerator, a.Shift);
            a.Numerator += a.Step;
            if (kept != k)
                active[kept] = a;
            ++kept;
        }
        m_active.resize(kept);
        if (kept == 0 && next >= n)
            break;
        if (kept > 1) {
            auto byX = [active](int32_t i, int32_t k) {
                return active[i].X < active[k].X ? -1 : active[i].X > active[k].X ? 1 : 0;
            };
            auto swap = [active](int32_t i, int32_t k) { std::swap(active[i], active[k]); };
            if (joined <= 10)
                ShakerSortRangeWith(byX, swap, 0, int32_t(kept) - 1);
            else
                SortIndexRangeWith(byX, swap, 0, int32_t(kept) - 1);
        }
        // While only vertical edges are active and none joins or leaves, the following
        // sub-rows of this pixel row have the same spans: they are covered in one go.
        int32_t times = 1;
        if (vertical) {
            int32_t until = std::min(firstEnd, (j | 15) + 1);
            if (next < n)
                until = std::min(until, edges[sorted[next]].UpperY);
            until = static_cast<int32_t>(std::min<int64_t>(until, endRow));
            times = until - j;
        }
        int32_t spanStart = 0, winding = 0, runDirection = 0;
        for (size_t k = 0; k < kept; ++k) {
            const TActiveEdge& a = active[k];
            const int32_t x = std::min(a.X, rightLimit);
            if (winding == 0)
                runDirection = a.Direction;
            if (spanStart < x) {
                if (((winding * runDirection) & fillMask) > 0)
                    Cover(coverage, runs, spanStart, x, times, first, last);
                spanStart = x;
            }
            winding += a.Direction;
            if (a.X >= rightLimit)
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
    }
    return true;
}
