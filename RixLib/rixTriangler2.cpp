#include "RixLib/rixTriangler2.h"

#include "RixLib/Win32/tyrExceptions.h"

#include <algorithm>
#include <cmath>

namespace {

// Beyond every coordinate a filter produces; they stop the locating walk.
constexpr float LowerSentinel = -3.4e38f;
constexpr float UpperSentinel = 3.4e38f;

constexpr int32_t FirstVertexCapacity = 32;
constexpr int32_t FirstEndCapacity = 8;

void Append(TCell& cell, const TPoint3F& p) {
    if (cell.VertexCount == int32_t(cell.Vertices.size()))
        cell.Vertices.resize(cell.Vertices.empty() ? FirstVertexCapacity
                                                   : cell.Vertices.size() * 2);
    cell.Vertices[size_t(cell.VertexCount++)] = p;
}

void AppendEnd(TCell& cell) {
    if (cell.PolygonCount == int32_t(cell.PolygonEnds.size()))
        cell.PolygonEnds.resize(cell.PolygonEnds.empty() ? FirstEndCapacity
                                                         : cell.PolygonEnds.size() * 2);
    cell.PolygonEnds[size_t(cell.PolygonCount++)] = cell.VertexCount;
}

// The point of segment a-b whose cut coordinate is at, computed from the end with the
// smaller cut coordinate so that both cells sharing the line get the same point whichever
// way the segment runs. Double precision keeps huge coordinates from overflowing.
TPoint3F Interpolate(const TPoint3F& a, const TPoint3F& b, float at, bool byY) {
    const TPoint3F& lo = (byY ? a.y <= b.y : a.x <= b.x) ? a : b;
    const TPoint3F& hi = &lo == &a ? b : a;
    double loCut = byY ? lo.y : lo.x, hiCut = byY ? hi.y : hi.x;
    double loOther = byY ? lo.x : lo.y, hiOther = byY ? hi.x : hi.y;
    double extent = hiCut - loCut;
    double slopeOther = extent > 0 ? (hiOther - loOther) / extent : 0;
    double slopeZ = extent > 0 ? (double(hi.z) - lo.z) / extent : 0;
    double step = double(at) - loCut;
    TPoint3F p;
    // Rounding must not carry a point past its segment's ends, out of the cell it belongs to.
    float other = float(std::clamp(loOther + slopeOther * step, std::min(loOther, hiOther),
                                   std::max(loOther, hiOther)));
    (byY ? p.x : p.y) = other;
    (byY ? p.y : p.x) = at;
    p.z = float(std::clamp(lo.z + slopeZ * step, double(std::min(lo.z, hi.z)),
                           double(std::max(lo.z, hi.z))));
    return p;
}

} // namespace

TXSeparator::TXSeparator(const float* bounds, int32_t count) : TXSeparator(bounds, count, false) {}

TXSeparator::TXSeparator(const float* bounds, int32_t count, bool byY) : FCount(count), FByY(byY) {
    Assert(count > 0, "Separator needs at least one cell");
    FBounds.reserve(size_t(count) + 3);
    FBounds.push_back(LowerSentinel);
    FBounds.insert(FBounds.end(), bounds, bounds + count + 1);
    FBounds.push_back(UpperSentinel);
    FCells.resize(size_t(count));
    FPieceStarts.assign(size_t(count), 0);
    FTouchedLow = count;
    FHint = count / 2;
}

const TCell& TXSeparator::GetCell(int32_t index) const {
    Assert(index >= 0 && index < FCount, "Separator cell out of range");
    return FCells[size_t(index)];
}

void TXSeparator::ClearCells() {
    for (TCell& cell : FCells) {
        cell.VertexCount = 0;
        cell.PolygonCount = 0;
    }
    FPieceStarts.assign(FPieceStarts.size(), 0);
}

// Interval j of the bounds array runs from FBounds[j] to FBounds[j + 1]; interval 0 lies
// below the first boundary and interval Count + 1 above the last. The walk starts from the
// interval of the previous coordinate, so consecutive vertices cost only the lines between
// them.
inline int32_t TXSeparator::Locate(float e) {
    const int32_t top = FCount + 1; // the last boundary's index in FBounds
    if (e <= FBounds[1]) {
        FHint = 0;
        return e == FBounds[1] ? 1 : 0;
    }
    if (e >= FBounds[size_t(top)]) {
        FHint = top;
        return e == FBounds[size_t(top)] ? 2 * FCount + 1 : 2 * FCount + 2;
    }
    // Here FBounds[1] < e < FBounds[top], so the walk stays within intervals 1..Count.
    int32_t j = FHint;
    while (e < FBounds[size_t(j)])
        --j;
    while (e > FBounds[size_t(j) + 1])
        ++j;
    FHint = j;
    if (e == FBounds[size_t(j)])
        return 2 * j - 1;
    if (e == FBounds[size_t(j) + 1])
        return 2 * j + 1;
    return 2 * j;
}

inline void TXSeparator::EmitInto(int32_t code) {
    int32_t cell = code / 2 - 1;
    if (cell >= 0 && cell < FCount) {
        Append(FCells[size_t(cell)], FCurrent);
        FTouchedLow = std::min(FTouchedLow, cell);
        FTouchedHigh = std::max(FTouchedHigh, cell);
    }
}

inline void TXSeparator::Emit() {
    if (FCurrentCode & 1) {
        EmitInto(FCurrentCode - 1);
        EmitInto(FCurrentCode + 1);
    } else {
        EmitInto(FCurrentCode);
    }
    ++FEmitted;
}

void TXSeparator::AddPoint(const TPoint3F& p, int32_t code, bool closing) {
    if (FEmitted > 0 && code != FCurrentCode) {
        int32_t c = FCurrentCode;
        int32_t target = code;
        const int32_t d = c < target ? 1 : -1;
        // From a line the walk starts in the interval on p's side; onto a line it stops in
        // the interval before it: the line itself is emitted with p.
        if (c & 1)
            c += d;
        if (target & 1)
            target -= d;
        const TPoint3F from = FCurrent;
        while (c != target) {
            float at = FBounds[size_t((c + d + 1) / 2)];
            FCurrent = Interpolate(from, p, at, FByY);
            FCurrentCode = c + d;
            Emit();
            c += 2 * d;
        }
    }
    if (!closing) {
        FCurrent = p;
        FCurrentCode = code;
        Emit();
    }
}

// A piece of fewer than 3 vertices (a touch of a line, an edge lying on one) has no area,
// and the fans drawn from the pieces would read past it into the next piece: it is dropped.
void TXSeparator::EndPolygons() {
    for (int32_t i = FTouchedLow; i <= FTouchedHigh; ++i) {
        TCell& cell = FCells[size_t(i)];
        int32_t added = cell.VertexCount - FPieceStarts[size_t(i)];
        if (added >= 3) {
            AppendEnd(cell);
            FPieceStarts[size_t(i)] = cell.VertexCount;
        } else {
            cell.VertexCount = FPieceStarts[size_t(i)];
        }
    }
    FTouchedLow = FCount;
    FTouchedHigh = -1;
}

bool TXSeparator::Acceptable(const TPoint3F* points, int32_t last, int32_t first) {
    if (last - first < 2)
        return false;
    // A non-finite coordinate has no place on the grid and would poison every crossing.
    for (int32_t i = first; i <= last; ++i)
        if (!std::isfinite(points[i].x) || !std::isfinite(points[i].y))
            return false;
    return true;
}

// The extremes settle the common case, a polygon inside one interval, with two walks;
// only a polygon that spans lines has each of its points located.
int32_t TXSeparator::Classify(const TPoint3F* points, int32_t last, int32_t first) {
    float low = Coordinate(points[first]), high = low;
    for (int32_t i = first + 1; i <= last; ++i) {
        float e = Coordinate(points[i]);
        low = std::min(low, e);
        high = std::max(high, e);
    }
    int32_t code = Locate(low);
    if (!(code & 1) && Locate(high) == code) {
        int32_t cell = code / 2 - 1;
        return cell >= 0 && cell < FCount ? cell : Outside;
    }
    if (FCodes.size() < size_t(last - first) + 1)
        FCodes.resize(size_t(last - first) + 1);
    for (int32_t i = first; i <= last; ++i)
        FCodes[size_t(i - first)] = Locate(Coordinate(points[i]));
    return Several;
}

void TXSeparator::CutLocated(const TPoint3F* points, int32_t last, int32_t first) {
    FEmitted = 0;
    for (int32_t i = first; i <= last; ++i)
        AddPoint(points[i], FCodes[size_t(i - first)], false);
    AddPoint(points[first], FCodes[0], true);
    EndPolygons();
}

// Most polygons of a frame lie inside one cell: they are appended whole.
void TXSeparator::SplitAccepted(const TPoint3F* points, int32_t last, int32_t first) {
    int32_t cell = Classify(points, last, first);
    if (cell == Several) {
        CutLocated(points, last, first);
    } else if (cell != Outside) {
        TCell& c = FCells[size_t(cell)];
        for (int32_t i = first; i <= last; ++i)
            Append(c, points[i]);
        AppendEnd(c);
        FPieceStarts[size_t(cell)] = c.VertexCount;
    }
}

void TXSeparator::SplitPolygon(const TPoint3F* points, int32_t last, int32_t first) {
    if (Acceptable(points, last, first))
        SplitAccepted(points, last, first);
}

T2DSeparator::T2DSeparator(const float* columnBounds, int32_t columnCount, const float* rowBounds,
                           int32_t rowCount)
    : TXSeparator(rowBounds, rowCount, true), FColumnCount(columnCount), FRowCount(rowCount) {
    FRows.reserve(size_t(rowCount));
    for (int32_t r = 0; r < rowCount; ++r)
        FRows.push_back(std::make_unique<TXSeparator>(columnBounds, columnCount));
}

void T2DSeparator::Split(const TPoint3F* points, int32_t last, int32_t first) {
    if (!Acceptable(points, last, first))
        return;
    int32_t row = Classify(points, last, first);
    if (row >= 0) {
        FRows[size_t(row)]->SplitAccepted(points, last, first);
        return;
    }
    if (row == Outside)
        return;
    CutLocated(points, last, first);
    for (int32_t r = 0; r < FRowCount; ++r) {
        const TCell& cell = TXSeparator::GetCell(r);
        int32_t start = 0;
        for (int32_t k = 0; k < cell.PolygonCount; ++k) {
            int32_t end = cell.PolygonEnds[size_t(k)];
            FRows[size_t(r)]->SplitAccepted(cell.Vertices.data(), end - 1, start);
            start = end;
        }
    }
    TXSeparator::ClearCells();
}

const TCell& T2DSeparator::GetCell(int32_t column, int32_t row) const {
    Assert(row >= 0 && row < FRowCount, "Separator row out of range");
    return FRows[size_t(row)]->GetCell(column);
}

void T2DSeparator::ClearCells() {
    for (auto& row : FRows)
        row->ClearCells();
}
