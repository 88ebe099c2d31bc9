#include "RixLib/VectorGraphics/rixRasterizer.h"

#include "RixLib/VectorGraphics/rixSort2.h"
#include "RixLib/Win32/tyrExceptions.h"

#include <algorithm>
#include <cmath>
#include <limits>

// ---- Outline ---------------------------------------------------------------------------

TOutline::TOutline() {
    m_edges.reserve(16);
}

int32_t TOutline::ToFixed(float value) {
    double d = std::nearbyint(static_cast<double>(value) * 16.0);
    if (std::isnan(d))
        return 0;
    if (d > OutlineCoordinateLimit)
        return OutlineCoordinateLimit;
    if (d < -OutlineCoordinateLimit)
        return -OutlineCoordinateLimit;
    return static_cast<int32_t>(d);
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

namespace {

struct TEdgeOrder {
    const TDynOutlineItemArray* edges;
    std::vector<int32_t>* indices;
};

int32_t CompareUpperY(void* data, int32_t i, int32_t j) {
    auto* d = static_cast<TEdgeOrder*>(data);
    int32_t a = (*d->edges)[size_t((*d->indices)[size_t(i)])].UpperY;
    int32_t b = (*d->edges)[size_t((*d->indices)[size_t(j)])].UpperY;
    return a < b ? -1 : a > b ? 1 : 0;
}

int32_t CompareCurrentX(void* data, int32_t i, int32_t j) {
    auto* d = static_cast<TEdgeOrder*>(data);
    int32_t a = (*d->edges)[size_t((*d->indices)[size_t(i)])].CurrentX;
    int32_t b = (*d->edges)[size_t((*d->indices)[size_t(j)])].CurrentX;
    return a < b ? -1 : a > b ? 1 : 0;
}

void SwapIndices(void* data, int32_t i, int32_t j) {
    auto* d = static_cast<TEdgeOrder*>(data);
    std::swap((*d->indices)[size_t(i)], (*d->indices)[size_t(j)]);
}

} // namespace

void TOutline::Close() {
    if (m_closed)
        return;
    AddEdge(ToFixed(m_start.x), ToFixed(m_start.y));
    m_sorted.resize(m_edges.size());
    for (size_t i = 0; i < m_sorted.size(); ++i)
        m_sorted[i] = static_cast<int32_t>(i);
    TEdgeOrder order{&m_edges, &m_sorted};
    SortIndexRange({&order, CompareUpperY, SwapIndices}, 0, EdgeCount() - 1);
    m_closed = true;
}

// ---- Scan conversion -------------------------------------------------------------------

void TRasterizer::Cover(int32_t a, int32_t b) {
    int32_t ca = a >> 4, cb = b >> 4;
    if (ca == cb) {
        m_coverage[size_t(ca)] = static_cast<uint16_t>(m_coverage[size_t(ca)] + (b - a + 1));
    } else {
        m_coverage[size_t(ca)] = static_cast<uint16_t>(m_coverage[size_t(ca)] + 16 - (a & 15));
        for (int32_t c = ca + 1; c < cb; ++c)
            m_coverage[size_t(c)] = static_cast<uint16_t>(m_coverage[size_t(c)] + 16);
        m_coverage[size_t(cb)] = static_cast<uint16_t>(m_coverage[size_t(cb)] + (b & 15) + 1);
    }
    if (ca < m_firstTouched)
        m_firstTouched = ca;
    if (cb > m_lastTouched)
        m_lastTouched = cb;
}

void TRasterizer::EmitRow(TOutline& outline, int32_t row) {
    if (m_firstTouched > m_lastTouched)
        return;
    outline.m_rowCallback(row, m_coverage.data(), m_lastTouched, m_firstTouched);
    std::fill(m_coverage.begin() + m_firstTouched, m_coverage.begin() + m_lastTouched + 1, 0);
    m_firstTouched = std::numeric_limits<int32_t>::max();
    m_lastTouched = 0;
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
    if (m_coverage.size() < size_t(w))
        m_coverage.resize(size_t(w), 0);
    const int64_t endRow = int64_t(std::max(height, 0)) * 16;

    TDynOutlineItemArray& edges = outline.m_edges;
    const std::vector<int32_t>& sorted = outline.m_sorted;
    const size_t n = sorted.size();
    size_t next = 0;
    int32_t j = std::max(edges[size_t(sorted[0])].UpperY, 0);
    m_firstTouched = std::numeric_limits<int32_t>::max();
    m_lastTouched = 0;
    m_active.clear();
    TEdgeOrder order{&edges, &m_active};
    const TIndexSorter byX{&order, CompareCurrentX, SwapIndices};

    for (;;) {
        if (m_active.empty() && next < n) {
            int32_t upper = edges[size_t(sorted[next])].UpperY;
            if (upper > j) {
                if ((upper >> 4) != (j >> 4))
                    EmitRow(outline, j >> 4);
                j = upper;
            }
        }
        if (j >= endRow)
            break;
        int32_t joined = 0;
        while (next < n && edges[size_t(sorted[next])].UpperY <= j) {
            m_active.push_back(sorted[next++]);
            ++joined;
        }
        size_t kept = 0;
        for (size_t k = 0; k < m_active.size(); ++k) {
            TOutlineItem& e = edges[size_t(m_active[k])];
            int32_t dy = j - e.UpperY;
            if (dy >= e.Height)
                continue;
            // Sampled at the middle of the sub-row; the coordinate limit keeps this in range.
            double x = e.UpperX + std::nearbyint((dy + 0.5) * static_cast<double>(e.Slope));
            e.CurrentX = static_cast<int32_t>(std::clamp<double>(x, -2147483647.0, 2147483647.0));
            m_active[kept++] = m_active[k];
        }
        m_active.resize(kept);
        if (m_active.empty() && next >= n)
            break;
        if (kept > 1) {
            if (joined <= 10)
                ShakerSortRange(byX, 0, int32_t(kept) - 1);
            else
                SortIndexRange(byX, 0, int32_t(kept) - 1);
        }
        int32_t spanStart = 0, winding = 0, runDirection = 0;
        for (int32_t index : m_active) {
            const TOutlineItem& e = edges[size_t(index)];
            int32_t x = std::min(e.CurrentX, rightLimit);
            if (winding == 0)
                runDirection = e.Direction;
            if (spanStart < x) {
                if (((winding * runDirection) & fillMask) > 0)
                    Cover(spanStart, x - 1);
                spanStart = x;
            }
            winding += e.Direction;
            if (e.CurrentX >= rightLimit)
                break;
        }
        ++j;
        if ((j & 15) == 0)
            EmitRow(outline, (j - 1) >> 4);
    }
    if ((j & 15) != 0)
        EmitRow(outline, j >> 4);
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

void TSmoother::Flatten(bool cubic, TPoint2F from, TPoint2F to, float t1, float t0, int32_t depth) {
    if (t1 - t0 <= 0 || depth >= FlattenDepthLimit || !m_flatness ||
        m_flatness(to.y - from.y, to.x - from.x)) {
        if (m_lineTo)
            m_lineTo(to);
        return;
    }
    float tm = (t1 + t0) / 2;
    TPoint2F m = cubic ? CubicBezierPoint(tm, m_p[0], m_p[1], m_p[2], m_p[3])
                       : QuadBezierPoint(tm, m_p[0], m_p[1], m_p[2]);
    Flatten(cubic, from, m, tm, t0, depth + 1);
    Flatten(cubic, m, to, t1, tm, depth + 1);
}

bool TSmoother::FlattenQuad(TPoint2F from, TPoint2F to, float t1, float t0) {
    if (!Finite(from) || !Finite(to) || !Finite(m_p[0]) || !Finite(m_p[1]) || !Finite(m_p[2]) ||
        !std::isfinite(t0) || !std::isfinite(t1))
        return false;
    Flatten(false, from, to, t1, t0, 0);
    return true;
}

bool TSmoother::FlattenCubic(TPoint2F from, TPoint2F to, float t1, float t0) {
    if (!Finite(from) || !Finite(to) || !Finite(m_p[0]) || !Finite(m_p[1]) || !Finite(m_p[2]) ||
        !Finite(m_p[3]) || !std::isfinite(t0) || !std::isfinite(t1))
        return false;
    Flatten(true, from, to, t1, t0, 0);
    return true;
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
    smoother.SetLineTo([&outline](TPoint2F to) { outline.AddPoint(to); });
    smoother.SetFlatnessTest(
        [](float dy, float dx) { return std::fabs(dx) < 2 && std::fabs(dy) < 2; });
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
            if (!smoother.FlattenQuad(current, e, 1, 0))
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
            if (!smoother.FlattenCubic(current, e, 1, 0))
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
