// Polygon separation: cuts polygons along the lines of a grid so that every grid cell gets
// exactly the pieces of each polygon that fall inside it. Platform-neutral; used by the
// effect tiles of the Direct3D renderer, which draw a picture as a grid of render targets.
// The z of every point is carried along and interpolated like x and y, so callers use it for
// a per-vertex value (alpha, depth). Exact for convex polygons; a concave polygon may leave
// several pieces in one cell, each cut separately.
#pragma once

#include "RixLib/Graphics/rixFloatGeometry.h"
#include "RixLib/Win32/tyrTypes.h"

#include <cstdint>
#include <memory>
#include <vector>

// The pieces one grid cell received. Only the first VertexCount vertices and the first
// PolygonCount ends are meaningful: the arrays keep their capacity between frames. Piece k
// runs from PolygonEnds[k - 1] (0 for the first) to PolygonEnds[k] - 1, in the winding order
// of the polygon it came from, and always has at least 3 vertices.
struct TCell {
    std::vector<TPoint3F> Vertices;
    int32_t VertexCount = 0;
    std::vector<int32_t> PolygonEnds;
    int32_t PolygonCount = 0;
};

// Cuts along the vertical lines x = bounds[0] < bounds[1] < ... < bounds[count]: cell i lies
// between bounds[i] and bounds[i + 1]. Parts of a polygon left of the first line or right of
// the last are dropped; the crossing points on the outer lines stay in the outer cells.
// Not thread-safe: one separator belongs to one drawing thread.
class TXSeparator : public TCommonObject {
public:
    // count > 0 (assertion); bounds holds count + 1 ascending values.
    TXSeparator(const float* bounds, int32_t count);

    // Cuts the closed polygon points[first..last] and appends its pieces to the cells. A
    // polygon with a non-finite x or y, or with fewer than 3 points, adds nothing.
    void SplitPolygon(const TPoint3F* points, int32_t last, int32_t first);
    // Empties every cell; the arrays keep their capacity.
    void ClearCells();

    int32_t Count() const { return FCount; }
    const TCell& GetCell(int32_t index) const;

protected:
    friend class T2DSeparator; // hands row pieces to its column separators

    // Cuts by y instead of x (the row separator of T2DSeparator).
    TXSeparator(const float* bounds, int32_t count, bool byY);

    // True for a polygon of at least 3 points, all with finite x and y.
    static bool Acceptable(const TPoint3F* points, int32_t last, int32_t first);
    // The position code of a coordinate: 2i + 2 strictly inside interval i (-1 below the
    // first line, Count above the last), 2i + 1 on line i.
    int32_t Locate(float e) const;
    // The cell strictly containing every coordinate from low to high, or -1 when they span a
    // line or lie outside the cells; outside tells the two apart.
    int32_t CellOf(float low, float high, bool& outside);
    // The whole polygon into one cell.
    void AppendWhole(int32_t cell, const TPoint3F* points, int32_t last, int32_t first);
    // Locates every point, then walks the polygon over the lines.
    void Cut(const TPoint3F* points, int32_t last, int32_t first);
    // SplitPolygon of an acceptable polygon.
    void SplitAccepted(const TPoint3F* points, int32_t last, int32_t first);
    // Forgets the pieces of the cells first..last (the row cells of T2DSeparator).
    void ClearRange(int32_t first, int32_t last);

    // The cells the last Cut may have left pieces in (none: Count, -1).
    int32_t FPiecesLow = 0;
    int32_t FPiecesHigh = -1;

private:
    void Emit();
    void EmitInto(int32_t code);
    void AddPoint(const TPoint3F& p, int32_t code, bool closing);
    // Ends the pieces of the cells low..high.
    void EndPolygons(int32_t low, int32_t high);
    float Coordinate(const TPoint3F& p) const { return FByY ? p.y : p.x; }

    int32_t FCount = 0;
    bool FByY = false;
    std::vector<float> FBounds; // lower sentinel, the count + 1 boundaries, upper sentinel
    // The count + 1 boundaries, padded with +infinity to whole blocks for Locate.
    std::vector<float> FLines;
    std::vector<TCell> FCells;
    std::vector<int32_t> FPieceStarts; // per cell: VertexCount at its last polygon end
    TPoint3F FCurrent;
    int32_t FCurrentCode = 0;
    int32_t FEmitted = 0;
    std::vector<int32_t> FCodes; // position codes of the polygon being cut
    int32_t FLastCell = 0;       // the cell CellOf found last: neighbours share it
};

// Cuts first along the horizontal row lines, then each row's pieces along the column lines.
class T2DSeparator : public TXSeparator {
public:
    T2DSeparator(const float* columnBounds, int32_t columnCount, const float* rowBounds,
                 int32_t rowCount);

    // Cuts the closed polygon points[first..last] into the grid's cells.
    void Split(const TPoint3F* points, int32_t last, int32_t first);
    const TCell& GetCell(int32_t column, int32_t row) const;
    // Empties every grid cell; the arrays keep their capacity.
    void ClearCells();

    int32_t ColumnCount() const { return FColumnCount; }
    int32_t RowCount() const { return FRowCount; }

private:
    // Split of a triangle with finite coordinates whose extent is known; false for others.
    bool SplitTriangle(const TPoint3F* t);
    void SplitRows(const TPoint3F* points, int32_t last, int32_t first);

    std::vector<std::unique_ptr<TXSeparator>> FRows; // one column separator per row
    int32_t FColumnCount = 0;
    int32_t FRowCount = 0;
};
