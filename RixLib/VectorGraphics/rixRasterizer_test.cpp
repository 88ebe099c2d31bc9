/*
 * Checks the way from a path to pixel coverage: BuildPathOutline flattens the path through a
 * TSmoother into the edges of a TOutline, and TRasterizer scans these and hands rows to the
 * outline's callback. Fill runs that chain into a TCoverageGrid for pictures worked out by hand,
 * while ReferenceRows scans the edges a second, slower way for random paths. The last tests drive
 * TOutline and TSmoother directly. A pixel is 16 x 16 sub-pixels throughout, so full coverage is
 * 256.
 */
#include "RixLib/VectorGraphics/rixRasterizer.h"

#include "RixLib/Win32/tyrExceptions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

namespace {

// A plain coverage picture: what the row callback delivers, and in which order.
struct TCoverageGrid {
    int32_t width, height;
    // Row by row, index y * width + x. Fill adds into the cells, so coverage delivered twice shows
    // as a doubled value.
    std::vector<int32_t> cells;
    std::vector<int32_t> rows; // each emitted row, in order
    TCoverageGrid(int32_t w, int32_t h) : width(w), height(h), cells(size_t(w * h), 0) {}
    int32_t At(int32_t x, int32_t y) const { return cells[size_t(y * width + x)]; }
    int64_t Total() const { return std::accumulate(cells.begin(), cells.end(), int64_t(0)); }
};

// Makes the first point a move and the others lines. The edge back to the start is not listed: the
// outline adds it when the contour is closed.
TPath Polygon(std::initializer_list<TPoint2F> points) {
    TPath p;
    bool first = true;
    for (TPoint2F q : points) {
        p.Add(q.x, q.y, first ? pcMoveTo : pcLineTo);
        first = false;
    }
    return p;
}

void Append(TPath& to, const TPath& from) {
    to.Points.insert(to.Points.end(), from.Points.begin(), from.Points.end());
}

// Squares share one drawing direction: with y growing downwards the right side runs down and the
// left side up. Nested squares therefore add their windings, and a hole has to be listed the other
// way round with Polygon.
TPath Square(float x0, float y0, float x1, float y1) {
    return Polygon({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
}

// Returns what BuildPathOutline says. On false the rasterizer is not run and the grid stays empty;
// on true the grid holds the picture clipped to its size.
bool Fill(TCoverageGrid& grid, const TPath& path, uint8_t rule = frNonZero) {
    TOutline outline;
    TSmoother smoother;
    TRasterizer rasterizer;
    outline.SetRowCallback(
        [&grid](int32_t row, const uint16_t* coverage, int32_t last, int32_t first) {
            grid.rows.push_back(row);
            EXPECT_GE(row, 0);
            EXPECT_LT(row, grid.height);
            EXPECT_LE(first, last);
            EXPECT_LT(last, grid.width);
            for (int32_t x = first; x <= last; ++x)
                grid.cells[size_t(row * grid.width + x)] += coverage[x];
        });
    if (!BuildPathOutline(
            path, rule, [](TPoint2F p) { return p; }, outline, smoother))
        return false;
    rasterizer.Rasterize(outline, grid.width, grid.height);
    return true;
}

// One emitted row: its number, touched range and the coverage in that range.
struct TEmittedRow {
    int32_t row, first, last;
    // Holds last - first + 1 values, the first of them for column first.
    std::vector<uint16_t> coverage;
    bool operator==(const TEmittedRow&) const = default;
};

// The scan conversion written out directly from its definition: every edge's x sampled in
// floating point at the middle of each sub-row, one coverage add per pixel and sub-row. The
// rasterizer's own bookkeeping (exact integer sampling, whole pixels summed per row) must
// give the same rows bit for bit.
std::vector<TEmittedRow> ReferenceRows(TOutline& outline, int32_t width, int32_t height) {
    std::vector<TEmittedRow> rows;
    // Adds the edge back to the start of the last contour, so it has to come before the edges are
    // counted or sorted.
    outline.Close();
    if (outline.EdgeCount() == 0)
        return rows;
    // Even-odd looks at the lowest bit of the winding, non-zero at all bits. Inside two nested
    // squares of one direction the winding is 2: 2 & 1 = 0 leaves the pixel empty, 2 & -1 = 2
    // fills it.
    const int32_t mask = outline.FillRule() != frNonZero ? 1 : -1;
    const int32_t right = width * 16;
    std::vector<uint16_t> coverage(size_t(width), 0);
    // first > last marks a row that nothing has touched; emit skips such rows and restores this
    // state after each row it stores.
    int32_t first = std::numeric_limits<int32_t>::max(), last = 0;
    auto emit = [&](int32_t row) {
        if (first > last)
            return;
        rows.push_back(
            {row, first, last,
             std::vector<uint16_t>(coverage.begin() + first, coverage.begin() + last + 1)});
        std::fill(coverage.begin(), coverage.end(), uint16_t(0));
        first = std::numeric_limits<int32_t>::max();
        last = 0;
    };
    const std::vector<int32_t>& sorted = outline.SortedEdges();
    struct TActive {
        TOutlineItem e;
        int32_t x;
    };
    std::vector<TActive> active;
    size_t next = 0;
    // Starts at the topmost edge, but not above the bitmap: an edge that begins higher up is
    // entered part of the way down, with dy above 0.
    int32_t j = std::max(outline.Edge(sorted[0]).UpperY, 0);
    for (;;) {
        // With no edge active, nothing can be filled before the next one starts, so j jumps there.
        if (active.empty() && next < sorted.size()) {
            int32_t upper = outline.Edge(sorted[next]).UpperY;
            if (upper > j) {
                // The jump passes the end of the row where it would otherwise be emitted. Going
                // from sub-row 41 to 88 leaves row 2 for row 5, so row 2 goes out here; a jump
                // within one row keeps collecting.
                if ((upper >> 4) != (j >> 4))
                    emit(j >> 4);
                j = upper;
            }
        }
        if (j >= height * 16)
            break;
        while (next < sorted.size() && outline.Edge(sorted[next]).UpperY <= j)
            active.push_back({outline.Edge(sorted[next++]), 0});
        std::vector<TActive> kept;
        for (TActive a : active) {
            int32_t dy = j - a.e.UpperY;
            // An edge covers Height sub-rows from UpperY, the lower end excluded. Two edges that
            // meet at a point are thus not both counted there, and an edge wholly above the bitmap
            // drops out at once.
            if (dy >= a.e.Height)
                continue;
            // Computed afresh from the upper end, so no rounding error builds up from sub-row to
            // sub-row. With slope 2, the first sub-row is sampled at 0.5 * 2 = 1 sub-pixel beside
            // UpperX.
            a.x = a.e.UpperX + int32_t(std::nearbyint((dy + 0.5) * double(a.e.Slope)));
            kept.push_back(a);
        }
        active = kept;
        if (active.empty() && next >= sorted.size())
            break;
        std::stable_sort(active.begin(), active.end(),
                         [](const TActive& a, const TActive& b) { return a.x < b.x; });
        int32_t start = 0, winding = 0, direction = 0;
        for (const TActive& a : active) {
            // Clips on the right. The left needs no clamp: start begins at 0, so an edge at a
            // negative x changes the winding but fills nothing.
            int32_t x = std::min(a.x, right);
            // The winding takes the sign of the edge that leaves zero, and multiplying by that
            // edge's direction makes it positive. Without this a shape drawn the other way would
            // give -1 & -1 = -1 and fail the test for > 0.
            if (winding == 0)
                direction = a.e.Direction;
            if (start < x) {
                if (((winding * direction) & mask) > 0)
                    for (int32_t sub = start; sub < x; ++sub) {
                        ++coverage[size_t(sub >> 4)];
                        first = std::min(first, sub >> 4);
                        last = std::max(last, sub >> 4);
                    }
                start = x;
            }
            // Added after the fill, because the stretch up to x belongs to the winding left of
            // this edge.
            winding += a.e.Direction;
            // The edges are sorted by x, so the rest lie beyond the right border too.
            if (a.x >= right)
                break;
        }
        ++j;
        // j already stands on the next sub-row, hence j - 1 for the row just finished.
        if ((j & 15) == 0)
            emit((j - 1) >> 4);
    }
    // A shape may end inside a pixel row: one ending at y 2.5 stops at j = 40, and 40 >> 4 = 2 is
    // still to be emitted.
    if ((j & 15) != 0)
        emit(j >> 4);
    return rows;
}

TEST(Rasterizer, MatchesTheDirectDefinitionBitForBit) {
    // The fixed seed makes a run repeatable, and the trace names the round that failed.
    std::mt19937 random(20261219);
    auto coordinate = [&random](float from, float to) {
        // Mostly sub-pixel positions, some exactly on pixel and sub-row boundaries.
        float v = std::uniform_real_distribution<float>(from, to)(random);
        switch (random() % 4) {
        case 0:
            return std::round(v);
        case 1:
            // An extra 1/32 pixel is half a sub-pixel, which puts the value on a tie for the
            // rounding to fixed point.
            return std::round(v * 16) / 16 + (random() % 2 ? 1.0f / 32 : 0.0f);
        default:
            return v;
        }
    };
    for (int32_t round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        const int32_t width = 1 + int32_t(random() % 40), height = 1 + int32_t(random() % 30);
        const float spread = round % 10 == 0 ? 400.0f : 6.0f; // some shapes far outside
        TPath path;
        const int32_t contours = 1 + int32_t(random() % 4);
        if (round % 3 == 0) {
            // Stems: contours of vertical and horizontal lines only.
            for (int32_t c = 0; c < contours; ++c) {
                float x = coordinate(-spread, width + spread),
                      y = coordinate(-spread, height + spread);
                path.Add(x, y, pcMoveTo);
                const int32_t turns = 1 + int32_t(random() % 4);
                // Changing x and y in turn gives a horizontal line followed by a vertical one.
                for (int32_t k = 0; k < turns; ++k) {
                    x = coordinate(-spread, width + spread);
                    path.Add(x, y, pcLineTo);
                    y = coordinate(-spread, height + spread);
                    path.Add(x, y, pcLineTo);
                }
            }
        }
        for (int32_t c = 0; c < contours && round % 3 != 0; ++c) {
            path.Add(coordinate(-spread, width + spread), coordinate(-spread, height + spread),
                     pcMoveTo);
            const int32_t points = 2 + int32_t(random() % 12);
            for (int32_t k = 0; k < points; ++k) {
                // The number serves both as the command and as its count of points, so every line
                // or curve is complete and BuildPathOutline accepts the path.
                int32_t command = int32_t(random() % 3) + 1;
                for (int32_t q = 0; q < command; ++q)
                    path.Add(coordinate(-spread, width + spread),
                             coordinate(-spread, height + spread), command);
            }
        }
        // Stems come every third round, so they meet both rules: round 0 is non-zero, round 3
        // even-odd.
        const uint8_t rule = round % 2 ? frEvenOdd : frNonZero;
        // Each scan gets an outline of its own, built from the same path, so neither depends on
        // what the other does to its edges.
        TOutline outline, reference;
        TSmoother smoother;
        auto identity = [](TPoint2F p) { return p; };
        ASSERT_TRUE(BuildPathOutline(path, rule, identity, outline, smoother));
        ASSERT_TRUE(BuildPathOutline(path, rule, identity, reference, smoother));
        std::vector<TEmittedRow> rows;
        // The range is copied out because the coverage row is cleared for later use; last is
        // inclusive, hence the + 1. The callback only has to be set before Rasterize, here after
        // building and in Fill before it.
        outline.SetRowCallback(
            [&rows](int32_t row, const uint16_t* coverage, int32_t last, int32_t first) {
                rows.push_back({row, first, last,
                                std::vector<uint16_t>(coverage + first, coverage + last + 1)});
            });
        TRasterizer rasterizer;
        rasterizer.Rasterize(outline, width, height);
        EXPECT_EQ(rows, ReferenceRows(reference, width, height));
    }
}

TEST(Rasterizer, SquaresGiveExactCoverage) {
    struct {
        const char* what;
        TPath path;
        // Half a pixel is 8 sub-pixels, so a corner of the half-pixel square counts 8 x 8 = 64 and
        // a side 8 x 16 = 128.
        std::vector<int32_t> expected; // 4 x 4
    } rows[] = {
        {"pixel-aligned square: full pixels, neighbours empty",
         Square(1, 1, 3, 3),
         {0, 0, 0, 0, 0, 256, 256, 0, 0, 256, 256, 0, 0, 0, 0, 0}},
        {"half-pixel square: corners 64, sides 128, centre 256",
         Square(0.5f, 0.5f, 2.5f, 2.5f),
         {64, 128, 64, 0, 128, 256, 128, 0, 64, 128, 64, 0, 0, 0, 0, 0}},
        {"same square drawn the other way round",
         Polygon({{0.5f, 0.5f}, {0.5f, 2.5f}, {2.5f, 2.5f}, {2.5f, 0.5f}}),
         {64, 128, 64, 0, 128, 256, 128, 0, 64, 128, 64, 0, 0, 0, 0, 0}},
        {"quarter-pixel strip: 4 sub-rows of 16",
         Square(0, 1, 4, 1.25f),
         {0, 0, 0, 0, 64, 64, 64, 64, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"sub-pixel column: 16 sub-rows of 1 sub-pixel",
         Square(2, 0, 2.0625f, 1),
         {0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.what);
        TCoverageGrid grid(4, 4);
        ASSERT_TRUE(Fill(grid, row.path));
        EXPECT_EQ(grid.cells, row.expected);
    }
}

TEST(Rasterizer, AreasOfSlantedShapes) {
    // Coverage counts sub-pixels whose centre column lies inside; the sum over the picture
    // stays within rounding of 256 per unit of area.
    struct {
        const char* what;
        TPath path;
        // In pixels: the sliver has a side of 1.5 at x 0 and its tip 8 away, so 1.5 * 8 / 2 = 6.
        double area;
        double tolerance; // in pixels
    } rows[] = {
        {"right triangle", Polygon({{0, 0}, {8, 0}, {0, 8}}), 32, 0.3},
        {"diamond", Polygon({{4, 0}, {8, 4}, {4, 8}, {0, 4}}), 32, 0.3},
        {"thin sliver", Polygon({{0, 0}, {8, 1}, {0, 1.5f}}), 6, 0.3},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.what);
        TCoverageGrid grid(8, 8);
        ASSERT_TRUE(Fill(grid, row.path));
        EXPECT_NEAR(grid.Total() / 256.0, row.area, row.tolerance);
    }
}

TEST(Rasterizer, CurvesAreFlattenedToTheirArea) {
    // A circle of radius 10 from four cubic arcs, and a parabola segment closed by its chord.
    const float r = 10, k = 0.5522847f * r, c = 12;
    TPath circle;
    circle.Add(c + r, c, pcMoveTo);
    // Each arc lists two control points and its end; it starts where the one before ended. The
    // control points lie k along the tangents, the usual cubic fit of a quarter circle.
    const TPoint2F arcs[4][3] = {{{c + r, c + k}, {c + k, c + r}, {c, c + r}},
                                 {{c - k, c + r}, {c - r, c + k}, {c - r, c}},
                                 {{c - r, c - k}, {c - k, c - r}, {c, c - r}},
                                 {{c + k, c - r}, {c + r, c - k}, {c + r, c}}};
    for (const auto& a : arcs)
        for (TPoint2F p : a)
            circle.Add(p.x, p.y, pcCubicTo);
    TCoverageGrid grid(24, 24);
    ASSERT_TRUE(Fill(grid, circle));
    // Chords of up to 2 pixels shave a little off the disc (about 2 of its 314 pixels).
    EXPECT_NEAR(grid.Total() / 256.0, 3.14159265 * r * r - 1.5, 1.0);
    EXPECT_EQ(grid.At(12, 12), 256);
    EXPECT_EQ(grid.At(0, 0), 0);

    // Quadratic from (0, 16) through control (8, -16) to (16, 16): the area between the curve
    // and the chord is 2/3 of the triangle's 256.
    TPath parabola;
    parabola.Add(0, 16, pcMoveTo);
    parabola.Add(8, -16, pcQuadTo);
    parabola.Add(16, 16, pcQuadTo);
    // The curve's top is at 16 / 4 - 16 / 2 + 16 / 4 = 0, so although the control point lies at
    // -16 the shape stays within the grid and nothing is clipped.
    TCoverageGrid g2(16, 17);
    ASSERT_TRUE(Fill(g2, parabola));
    EXPECT_NEAR(g2.Total() / 256.0, 2.0 / 3.0 * 256.0, 2.0);
}

TEST(Rasterizer, NestedSquaresUnderBothFillRules) {
    TPath path = Square(0, 0, 6, 6);
    Append(path, Square(2, 2, 4, 4)); // same direction
    TCoverageGrid nonZero(6, 6), evenOdd(6, 6);
    ASSERT_TRUE(Fill(nonZero, path, frNonZero));
    ASSERT_TRUE(Fill(evenOdd, path, frEvenOdd));
    EXPECT_EQ(nonZero.At(3, 3), 256) << "non-zero keeps the inner square filled";
    EXPECT_EQ(evenOdd.At(3, 3), 0) << "even-odd leaves it empty";
    EXPECT_EQ(nonZero.At(1, 1), 256);
    EXPECT_EQ(evenOdd.At(1, 1), 256);
    // The outer square has 36 pixels and the inner one 4, which even-odd takes away: 36 - 4 = 32.
    EXPECT_EQ(nonZero.Total(), 36 * 256);
    EXPECT_EQ(evenOdd.Total(), 32 * 256);

    // Drawn against each other, the inner square is a hole under both rules.
    TPath hole = Square(0, 0, 6, 6);
    Append(hole, Polygon({{2, 2}, {2, 4}, {4, 4}, {4, 2}}));
    TCoverageGrid h(6, 6);
    // The opposite directions cancel inside the inner square: 1 - 1 = 0.
    ASSERT_TRUE(Fill(h, hole, frNonZero));
    EXPECT_EQ(h.At(3, 3), 0);
}

TEST(Rasterizer, ShapesAreClippedAtTheBorders) {
    struct {
        const char* what;
        TPath path;
        // Visible pixels times 256: of the square from x -3 to 2 only columns 0 and 1 remain, in
        // one row.
        int64_t total;
    } rows[] = {
        {"left of 0", Square(-3, 1, 2, 2), 2 * 256},
        {"right of the bitmap", Square(2, 1, 9, 2), 2 * 256},
        {"both sides", Square(-5, 0, 50, 1), 4 * 256},
        {"above and below", Square(1, -4, 2, 20), 4 * 256},
        {"wholly outside to the right", Square(5, 0, 7, 4), 0},
        {"wholly above", Square(0, -5, 4, -1), 0},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.what);
        TCoverageGrid grid(4, 4);
        // True even for shapes wholly outside: the result tells that the path was accepted, not
        // that something was drawn.
        ASSERT_TRUE(Fill(grid, row.path));
        EXPECT_EQ(grid.Total(), row.total);
    }
}

TEST(Rasterizer, EveryRowIsEmittedOnceAtItsOwnRow) {
    // The stem and the dot of an "i", separated by empty rows; the stem ends mid-row.
    TPath path = Square(1, 1, 3, 2.5f);
    Append(path, Square(1, 5.5f, 3, 9));
    TCoverageGrid grid(4, 10);
    ASSERT_TRUE(Fill(grid, path));
    // Rows 0, 3, 4 and 9 are missing because untouched rows are not emitted. Row 2 is covered in
    // its upper half and row 5 in its lower half, each 8 sub-rows of 16 = 128.
    EXPECT_EQ(grid.rows, (std::vector<int32_t>{1, 2, 5, 6, 7, 8}));
    EXPECT_EQ(grid.At(1, 2), 128);
    EXPECT_EQ(grid.At(1, 5), 128);
    EXPECT_EQ(grid.At(1, 3), 0);
}

TEST(Rasterizer, CoverageRowIsLeftZeroedBetweenCalls) {
    TOutline outline;
    TRasterizer rasterizer;
    TSmoother smoother;
    int32_t calls = 0;
    int64_t sum = 0;
    outline.SetRowCallback([&](int32_t, const uint16_t* coverage, int32_t last, int32_t first) {
        ++calls;
        for (int32_t x = first; x <= last; ++x)
            sum += coverage[x];
    });
    // The same three objects serve both passes. Coverage left over from the first would be added
    // to the second, and the sum would exceed 2 * 768 = 1536.
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_TRUE(BuildPathOutline(
            Square(0, 0, 3, 1), frNonZero, [](TPoint2F p) { return p; }, outline, smoother));
        rasterizer.Rasterize(outline, 4, 1);
    }
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(sum, 2 * 3 * 256);
}

TEST(Rasterizer, PathsThatAreNotDrawn) {
    struct {
        const char* what;
        std::vector<TPathPoint> points;
    } rows[] = {
        {"starts with a line", {{1, 1, pcLineTo}, {3, 1, pcLineTo}, {3, 3, pcLineTo}}},
        {"quadratic lacks its end", {{0, 0, pcMoveTo}, {1, 1, pcLineTo}, {2, 2, pcQuadTo}}},
        {"cubic lacks points", {{0, 0, pcMoveTo}, {2, 2, pcCubicTo}, {3, 0, pcCubicTo}}},
        {"line after end of figure",
         {{0, 0, pcMoveTo},
          {2, 0, pcLineTo},
          {2, 2, pcLineTo},
          {0, 0, pcEndFigure},
          {1, 1, pcLineTo}}},
        {"NaN coordinate", {{0, 0, pcMoveTo}, {NAN, 2, pcLineTo}, {0, 2, pcLineTo}}},
        {"infinite control point", {{0, 0, pcMoveTo}, {INFINITY, 2, pcQuadTo}, {0, 2, pcQuadTo}}},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.what);
        TPath p;
        p.Points = row.points;
        TCoverageGrid grid(4, 4);
        EXPECT_FALSE(Fill(grid, p));
        // Fill stops before Rasterize on false, so this shows that building an outline does not
        // itself call back.
        EXPECT_TRUE(grid.rows.empty());
    }
    // An unknown command raises an exception, whereas an incomplete or non-finite path only gives
    // false.
    TPath bad;
    bad.Add(0, 0, pcMoveTo);
    bad.Add(1, 1, 5);
    TCoverageGrid grid(4, 4);
    EXPECT_THROW(Fill(grid, bad), EAbort);
}

TEST(Rasterizer, EndOfFigureStartsANewContour) {
    TPath path = Square(0, 0, 2, 2);
    path.Add(0, 0, pcEndFigure);
    Append(path, Square(2, 2, 4, 4));
    TCoverageGrid grid(4, 4);
    ASSERT_TRUE(Fill(grid, path));
    // Two separate squares of 2 x 2 pixels that meet in one corner: 4 + 4 = 8.
    EXPECT_EQ(grid.Total(), 8 * 256);
}

TEST(Rasterizer, OutlineRules) {
    TOutline outline;
    // A contour has to be opened by MoveTo; the same holds again after Close, as the last line
    // checks.
    EXPECT_THROW(outline.AddPoint({1, 1}), EAbort);
    outline.MoveTo({0, 0});
    outline.AddPoint({4, 0}); // horizontal: not kept
    outline.AddPoint({4, 2});
    outline.MoveTo({10, 10}); // closes with (4, 2) -> (0, 0)
    EXPECT_EQ(outline.EdgeCount(), 2);
    // Edges are kept in sub-pixels: x 4 becomes 64 and the height of 2 pixels becomes 32.
    const TOutlineItem& down = outline.Edge(0);
    EXPECT_EQ(down.UpperX, 64);
    EXPECT_EQ(down.UpperY, 0);
    EXPECT_EQ(down.Height, 32);
    EXPECT_EQ(down.Direction, 1);
    // Drawn upwards from (4, 2) to (0, 0) but stored from its upper end, with Direction -1 keeping
    // the way it was drawn. The slope is x per sub-row: 64 / 32 = 2.
    const TOutlineItem& up = outline.Edge(1);
    EXPECT_EQ(up.UpperX, 0);
    EXPECT_EQ(up.Height, 32);
    EXPECT_EQ(up.Direction, -1);
    EXPECT_FLOAT_EQ(up.Slope, 2.0f);
    outline.Close(); // a lone move adds nothing
    EXPECT_EQ(outline.EdgeCount(), 2);
    EXPECT_TRUE(outline.Closed());
    EXPECT_THROW(outline.AddPoint({1, 1}), EAbort);
}

TEST(Rasterizer, FixedPointRoundsToEvenAndClamps) {
    struct {
        float value;
        // The value times 16. Ties go to the even neighbour, so 0.5 gives 0 and 1.5 gives 2.
        int32_t fixed;
    } rows[] = {
        {1.0f, 16},
        {0.03125f, 0}, // 0.5 sub-pixel: tie to even
        {0.09375f, 2}, // 1.5 sub-pixels
        {-0.09375f, -2},
        {1e20f, OutlineCoordinateLimit},
        {-1e20f, -OutlineCoordinateLimit},
        {INFINITY, OutlineCoordinateLimit},
        {NAN, 0},
    };
    for (auto& row : rows)
        EXPECT_EQ(TOutline::ToFixed(row.value), row.fixed) << row.value;
}

TEST(Rasterizer, HugeCoordinatesCannotOverflow) {
    // Edges spanning the whole coordinate range, one almost horizontal: heights, slopes and
    // sampled positions all stay in range (the sanitizers would report an overflow).
    TPath path = Polygon({{-1e30f, -1e30f}, {1e30f, -1e30f + 1}, {1e30f, 1e30f}, {2, 2}});
    TCoverageGrid grid(4, 4);
    // Finite values are accepted however large, unlike NaN and infinity.
    ASSERT_TRUE(Fill(grid, path));
    for (int32_t v : grid.cells) {
        EXPECT_GE(v, 0);
        EXPECT_LE(v, 256);
    }
}

TEST(Smoother, FlatteningStopsAtTheDepthLimit) {
    TSmoother s;
    int32_t pieces = 0;
    s.SetLineTo([&](TPoint2F) { ++pieces; });
    // With no piece ever accepted, only the depth limit ends the splitting. Each level halves
    // every piece, so the count doubles per level up to 1 << FlattenDepthLimit.
    s.SetFlatnessTest([](float, float) { return false; }); // never flat enough
    s.SetPoints({0, 0}, {1, 1}, {2, 0}, {3, 1});
    EXPECT_TRUE(s.FlattenCubic({0, 0}, {3, 1}, 1, 0));
    EXPECT_EQ(pieces, 1 << TSmoother::FlattenDepthLimit);

    pieces = 0;
    s.SetPoints({0, 0}, {NAN, 1}, {2, 0});
    // Refused before any line is handed out, so a caller is not left with part of a curve.
    EXPECT_FALSE(s.FlattenQuad({0, 0}, {2, 0}, 1, 0));
    EXPECT_EQ(pieces, 0);
}

TEST(Smoother, PiecesEndOnTheCurve) {
    TSmoother s;
    std::vector<TPoint2F> ends;
    s.SetLineTo([&](TPoint2F p) { ends.push_back(p); });
    // The test receives dy before dx. Its limits are the ones the loop below checks for each
    // piece.
    s.SetFlatnessTest([](float dy, float dx) { return std::fabs(dx) < 2 && std::fabs(dy) < 2; });
    TPoint2F p0{0, 0}, p1{8, 16}, p2{16, 0};
    s.SetPoints(p0, p1, p2);
    ASSERT_TRUE(s.FlattenQuad(p0, p2, 1, 0));
    ASSERT_FALSE(ends.empty());
    EXPECT_FLOAT_EQ(ends.back().x, 16);
    EXPECT_FLOAT_EQ(ends.back().y, 0);
    TPoint2F prev = p0;
    for (TPoint2F e : ends) {
        EXPECT_LT(std::fabs(e.x - prev.x), 2.0f);
        EXPECT_LT(std::fabs(e.y - prev.y), 2.0f);
        prev = e;
    }
    TPoint2F mid = QuadBezierPoint(0.5f, p0, p1, p2);
    EXPECT_FLOAT_EQ(mid.x, 8);
    EXPECT_FLOAT_EQ(mid.y, 8);
    // The weights at 0.5 are 1, 3, 3, 1 over 8: x is (3 * 8 + 8) / 8 = 4 and y is (3 * 8 + 3 * 8)
    // / 8 = 6.
    TPoint2F cm = CubicBezierPoint(0.5f, {0, 0}, {0, 8}, {8, 8}, {8, 0});
    EXPECT_FLOAT_EQ(cm.x, 4);
    EXPECT_FLOAT_EQ(cm.y, 6);
}

TEST(Smoother, SpeedProfile) {
    struct {
        const char* what;
        // The values follow from a speed that rises evenly over t1, holds over t2 and falls evenly
        // over t3. For 10, 0, 10 from 0 to 100 the top speed is 100 / (5 + 0 + 5) = 10, so at time
        // 5 the value is 10 * 5 * 5 / (2 * 10) = 12.5.
        float t1, t2, t3, s, e, t, value;
    } rows[] = {
        {"ease-in", 10, 0, 10, 0, 100, 5, 12.5f},
        {"end of acceleration", 10, 0, 10, 0, 100, 10, 50},
        {"ease-out", 10, 0, 10, 0, 100, 15, 87.5f},
        {"end", 10, 0, 10, 0, 100, 20, 100},
        {"after the end", 10, 0, 10, 0, 100, 30, 100},
        {"before the start", 10, 0, 10, 0, 100, -1, 0},
        {"cruise", 10, 20, 10, 0, 100, 20, 50},
        {"no times: start at 0", 0, 0, 0, 3, 9, 0, 3},
        {"no times: end after 0", 0, 0, 0, 3, 9, 0.001f, 9},
        {"falling values", 5, 0, 5, 100, 0, 5, 50},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.what);
        TSmoother s;
        s.SetupSpeedProfile(row.t1, row.t2, row.t3, row.s, row.e);
        // Times outside the profile give the nearer end value; with all three durations 0 the
        // value jumps to the end just after 0.
        EXPECT_FLOAT_EQ(s.SpeedProfileValue(row.t), row.value);
    }
}

} // namespace
