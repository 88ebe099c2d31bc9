#include "RixLib/rixTriangler2.h"

#include "RixLib/Win32/tyrExceptions.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <iterator>
#include <limits>

namespace {

// Beyond every coordinate a filter produces; they stop the locating walk.
constexpr float LowerSentinel = -3.4e38f;
constexpr float UpperSentinel = 3.4e38f;

constexpr int32_t FirstVertexCapacity = 32;
constexpr int32_t FirstEndCapacity = 8;

// Out of line, so that the appends of the cutting loops stay small.
[[gnu::noinline]] void GrowVertices(TCell& cell) {
    cell.Vertices.resize(cell.Vertices.empty() ? FirstVertexCapacity : cell.Vertices.size() * 2);
}

inline void Append(TCell& cell, const TPoint3F& p) {
    if (cell.VertexCount == int32_t(cell.Vertices.size())) [[unlikely]]
        GrowVertices(cell);
    cell.Vertices[size_t(cell.VertexCount++)] = p;
}

[[gnu::noinline]] void GrowEnds(TCell& cell) {
    cell.PolygonEnds.resize(cell.PolygonEnds.empty() ? FirstEndCapacity
                                                     : cell.PolygonEnds.size() * 2);
}

inline void AppendEnd(TCell& cell) {
    if (cell.PolygonCount == int32_t(cell.PolygonEnds.size())) [[unlikely]]
        GrowEnds(cell);
    cell.PolygonEnds[size_t(cell.PolygonCount++)] = cell.VertexCount;
}

// Locate compares a coordinate with every line at once below this many lines, in blocks the
// compiler turns into vector compares; a branch per line mispredicts on most polygons.
constexpr size_t LineBlock = 8;
constexpr size_t LinearLines = 64;

// The extent of a polygon along both axes.
struct TExtent {
    float x0, x1, y0, y1;
};

// False for fewer than 3 points or a non-finite x or y: such a coordinate has no place on
// the grid and would poison every crossing.
bool Measure(const TPoint3F* points, int32_t last, int32_t first, TExtent& e) {
    if (last - first < 2)
        return false;
    e = {points[first].x, points[first].x, points[first].y, points[first].y};
    bool finite = true;
    for (int32_t i = first; i <= last; ++i) {
        const TPoint3F& p = points[i];
        finite = finite && std::isfinite(p.x) && std::isfinite(p.y);
        e.x0 = std::min(e.x0, p.x);
        e.x1 = std::max(e.x1, p.x);
        e.y0 = std::min(e.y0, p.y);
        e.y1 = std::max(e.y1, p.y);
    }
    return finite;
}

// The segment from the last point towards the next, made ready for its crossings. Every
// crossing is computed from the end with the smaller cut coordinate so that both cells
// sharing the line get the same point whichever way the segment runs. Double precision
// keeps huge coordinates from overflowing.
class TCutSegment {
public:
    TCutSegment(const TPoint3F& a, const TPoint3F& b, bool byY) : FByY(byY) {
        const TPoint3F& lo = (byY ? a.y <= b.y : a.x <= b.x) ? a : b;
        const TPoint3F& hi = &lo == &a ? b : a;
        FLoCut = byY ? lo.y : lo.x;
        double hiCut = byY ? hi.y : hi.x;
        FLoOther = byY ? lo.x : lo.y;
        double hiOther = byY ? hi.x : hi.y;
        double extent = hiCut - FLoCut;
        FSlopeOther = extent > 0 ? (hiOther - FLoOther) / extent : 0;
        FSlopeZ = extent > 0 ? (double(hi.z) - lo.z) / extent : 0;
        FOtherLow = std::min(FLoOther, hiOther);
        FOtherHigh = std::max(FLoOther, hiOther);
        FLoZ = lo.z;
        FZLow = std::min(lo.z, hi.z);
        FZHigh = std::max(lo.z, hi.z);
    }

    // The point of the segment whose cut coordinate is at.
    TPoint3F At(float at) const {
        double step = double(at) - FLoCut;
        TPoint3F p;
        // Rounding must not carry a point past its segment's ends, out of its cell.
        float other = float(std::clamp(FLoOther + FSlopeOther * step, FOtherLow, FOtherHigh));
        (FByY ? p.x : p.y) = other;
        (FByY ? p.y : p.x) = at;
        p.z = float(std::clamp(FLoZ + FSlopeZ * step, FZLow, FZHigh));
        return p;
    }

private:
    bool FByY;
    double FLoCut, FLoOther, FSlopeOther, FSlopeZ, FOtherLow, FOtherHigh, FLoZ, FZLow, FZHigh;
};

} // namespace

TXSeparator::TXSeparator(const float* bounds, int32_t count) : TXSeparator(bounds, count, false) {}

TXSeparator::TXSeparator(const float* bounds, int32_t count, bool byY) : FCount(count), FByY(byY) {
    Assert(count > 0, "Separator needs at least one cell");
    FBounds.reserve(size_t(count) + 3);
    FBounds.push_back(LowerSentinel);
    FBounds.insert(FBounds.end(), bounds, bounds + count + 1);
    FBounds.push_back(UpperSentinel);
    // No finite coordinate lies beyond the padding, so it adds nothing to a position code.
    FLines.assign(bounds, bounds + count + 1);
    FLines.resize((FLines.size() + LineBlock - 1) / LineBlock * LineBlock,
                  std::numeric_limits<float>::infinity());
    FCells.resize(size_t(count));
    FPieceStarts.assign(size_t(count), 0);
    FPiecesLow = count;
}

const TCell& TXSeparator::GetCell(int32_t index) const {
    Assert(index >= 0 && index < FCount, "Separator cell out of range");
    return FCells[size_t(index)];
}

void TXSeparator::ClearCells() {
    ClearRange(0, FCount - 1);
}

void TXSeparator::ClearRange(int32_t first, int32_t last) {
    for (int32_t i = first; i <= last; ++i) {
        FCells[size_t(i)].VertexCount = 0;
        FCells[size_t(i)].PolygonCount = 0;
        FPieceStarts[size_t(i)] = 0;
    }
}

// Each line below e adds 2 and a line equal to e adds 1, which is the position code.
inline int32_t TXSeparator::Locate(float e) const {
    const float* b = FLines.data();
    const size_t n = FLines.size();
    if (n <= LinearLines) {
        int32_t code = 0;
        for (size_t i = 0; i < n; i += LineBlock)
            for (size_t k = 0; k < LineBlock; ++k)
                code += int32_t(b[i + k] < e) + int32_t(b[i + k] <= e);
        return code;
    }
    const float* end = b + FCount + 1;
    return int32_t((std::lower_bound(b, end, e) - b) + (std::upper_bound(b, end, e) - b));
}

inline int32_t TXSeparator::CellOf(float low, float high, bool& outside) {
    outside = false;
    if (FBounds[size_t(FLastCell) + 1] < low && high < FBounds[size_t(FLastCell) + 2])
        return FLastCell;
    int32_t code = Locate(low);
    if ((code & 1) || Locate(high) != code)
        return -1;
    int32_t cell = code / 2 - 1;
    if (cell >= 0 && cell < FCount)
        return FLastCell = cell;
    outside = true;
    return -1;
}

inline void TXSeparator::EmitInto(int32_t code) {
    int32_t cell = code / 2 - 1;
    if (cell >= 0 && cell < FCount) {
        Append(FCells[size_t(cell)], FCurrent);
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

inline void TXSeparator::AddPoint(const TPoint3F& p, int32_t code, bool closing) {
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
        if (c != target) {
            const TCutSegment segment(FCurrent, p, FByY);
            while (c != target) {
                FCurrent = segment.At(FBounds[size_t((c + d + 1) / 2)]);
                FCurrentCode = c + d;
                Emit();
                c += 2 * d;
            }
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
inline void TXSeparator::EndPolygons(int32_t low, int32_t high) {
    for (int32_t i = low; i <= high; ++i) {
        TCell& cell = FCells[size_t(i)];
        int32_t added = cell.VertexCount - FPieceStarts[size_t(i)];
        if (added >= 3) {
            AppendEnd(cell);
            FPieceStarts[size_t(i)] = cell.VertexCount;
        } else {
            cell.VertexCount = FPieceStarts[size_t(i)];
        }
    }
    FPiecesLow = low;
    FPiecesHigh = high;
}

bool TXSeparator::Acceptable(const TPoint3F* points, int32_t last, int32_t first) {
    TExtent e;
    return Measure(points, last, first, e);
}

void TXSeparator::AppendWhole(int32_t cell, const TPoint3F* points, int32_t last, int32_t first) {
    TCell& c = FCells[size_t(cell)];
    // The capacity Append would reach point by point, in one step.
    size_t needed = size_t(c.VertexCount) + size_t(last - first + 1);
    size_t capacity = c.Vertices.empty() ? FirstVertexCapacity : c.Vertices.size();
    while (capacity < needed)
        capacity *= 2;
    if (capacity != c.Vertices.size())
        c.Vertices.resize(capacity);
    std::copy(points + first, points + last + 1, c.Vertices.begin() + c.VertexCount);
    c.VertexCount = int32_t(needed);
    AppendEnd(c);
    FPieceStarts[size_t(cell)] = c.VertexCount;
}

void TXSeparator::Cut(const TPoint3F* points, int32_t last, int32_t first) {
    const size_t n = size_t(last - first) + 1;
    // Triangles and quads, nearly all a filter gives, keep their codes on the stack.
    int32_t local[8] = {};
    if (n > std::size(local) && FCodes.size() < n)
        FCodes.resize(n);
    int32_t* codes = n > std::size(local) ? FCodes.data() : local;
    int32_t lowCode = INT32_MAX, highCode = 0;
    for (size_t i = 0; i < n; ++i) {
        codes[i] = Locate(Coordinate(points[size_t(first) + i]));
        lowCode = std::min(lowCode, codes[i]);
        highCode = std::max(highCode, codes[i]);
    }
    FEmitted = 0;
    for (size_t i = 0; i < n; ++i)
        AddPoint(points[size_t(first) + i], codes[i], false);
    AddPoint(points[first], codes[0], true);
    // The walk stays between the extreme points: a cell beside a line counts for a point on
    // it.
    EndPolygons(std::max(lowCode / 2 - 1, 0), std::min((highCode - 1) / 2, FCount - 1));
}

// Most polygons of a frame lie inside one cell: they are appended whole.
void TXSeparator::SplitAccepted(const TPoint3F* points, int32_t last, int32_t first) {
    float low = Coordinate(points[first]), high = low;
    for (int32_t i = first + 1; i <= last; ++i) {
        float e = Coordinate(points[i]);
        low = std::min(low, e);
        high = std::max(high, e);
    }
    bool outside;
    int32_t cell = CellOf(low, high, outside);
    if (cell >= 0)
        AppendWhole(cell, points, last, first);
    else if (!outside)
        Cut(points, last, first);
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

// Most triangles of a frame lie inside one cell, and mostly in the cell of the one before.
inline bool T2DSeparator::SplitTriangle(const TPoint3F* t) {
    const float x0 = std::min(t[0].x, std::min(t[1].x, t[2].x));
    const float x1 = std::max(t[0].x, std::max(t[1].x, t[2].x));
    const float y0 = std::min(t[0].y, std::min(t[1].y, t[2].y));
    const float y1 = std::max(t[0].y, std::max(t[1].y, t[2].y));
    // Any non-finite coordinate (or a sum too large) makes this fail: the general path
    // decides then.
    const float sum = t[0].x + t[1].x + t[2].x + t[0].y + t[1].y + t[2].y;
    if (!(sum - sum == 0))
        return false;
    bool outside;
    int32_t row = CellOf(y0, y1, outside);
    if (row < 0) {
        if (!outside)
            SplitRows(t, 2, 0);
        return true;
    }
    TXSeparator& columns = *FRows[size_t(row)];
    int32_t column = columns.CellOf(x0, x1, outside);
    if (column < 0) {
        if (!outside)
            columns.Cut(t, 2, 0);
        return true;
    }
    columns.AppendWhole(column, t, 2, 0);
    return true;
}

// Cuts into the row cells, then each row's pieces along the columns.
void T2DSeparator::SplitRows(const TPoint3F* points, int32_t last, int32_t first) {
    Cut(points, last, first);
    for (int32_t r = FPiecesLow; r <= FPiecesHigh; ++r) {
        const TCell& cell = TXSeparator::GetCell(r);
        int32_t start = 0;
        for (int32_t k = 0; k < cell.PolygonCount; ++k) {
            int32_t end = cell.PolygonEnds[size_t(k)];
            FRows[size_t(r)]->SplitAccepted(cell.Vertices.data(), end - 1, start);
            start = end;
        }
    }
    ClearRange(FPiecesLow, FPiecesHigh);
}

// The extent settles both axes at once for the common polygon, one inside a single cell.
void T2DSeparator::Split(const TPoint3F* points, int32_t last, int32_t first) {
    if (last - first == 2 && SplitTriangle(points + first))
        return;
    TExtent e;
    if (!Measure(points, last, first, e))
        return;
    bool outside;
    int32_t row = CellOf(e.y0, e.y1, outside);
    if (row >= 0) {
        TXSeparator& columns = *FRows[size_t(row)];
        int32_t column = columns.CellOf(e.x0, e.x1, outside);
        if (column >= 0)
            columns.AppendWhole(column, points, last, first);
        else if (!outside)
            columns.Cut(points, last, first);
    } else if (!outside) {
        SplitRows(points, last, first);
    }
}

const TCell& T2DSeparator::GetCell(int32_t column, int32_t row) const {
    Assert(row >= 0 && row < FRowCount, "Separator row out of range");
    return FRows[size_t(row)]->GetCell(column);
}

void T2DSeparator::ClearCells() {
    for (auto& row : FRows)
        row->ClearCells();
}
