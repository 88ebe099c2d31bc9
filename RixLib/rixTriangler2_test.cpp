/*
 * Checks the polygon cutting in two ways: against results worked out by hand and against a second,
 * simpler implementation. The fixed cases compare vertex lists, shared cut points, array
 * capacities and areas per cell, reading each cell through a helper that turns its flat arrays
 * into separate pieces. Random convex polygons must then keep their area. Last, a plain walk over
 * every line cuts random triangles and quads by rows and then by columns, and the separators must
 * give the same pieces in the same order, without tolerance.
 */
#include "RixLib/rixTriangler2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <tuple>
#include <random>
#include <vector>

namespace {

using TPiece = std::vector<TPoint3F>;

// Copies the pieces out, each running from the previous end to its own. The final check fails when
// vertices lie behind the last end, as they would if a dropped piece were not taken back.
std::vector<TPiece> Pieces(const TCell& cell) {
    std::vector<TPiece> out;
    int32_t start = 0;
    for (int32_t k = 0; k < cell.PolygonCount; ++k) {
        int32_t end = cell.PolygonEnds[size_t(k)];
        out.emplace_back(cell.Vertices.begin() + start, cell.Vertices.begin() + end);
        start = end;
    }
    EXPECT_EQ(start, cell.VertexCount);
    return out;
}

// Shoelace formula in double precision: positive when the points turn from +x towards +y, negative
// the other way. The tests use the sign to see that cutting keeps the winding.
double SignedArea(const TPiece& piece) {
    double twice = 0;
    for (size_t i = 0; i < piece.size(); ++i) {
        const TPoint3F& a = piece[i];
        const TPoint3F& b = piece[(i + 1) % piece.size()];
        twice += double(a.x) * b.y - double(b.x) * a.y;
    }
    return twice / 2;
}

// Absolute tolerance, fit for the small coordinates used here; a NaN on either side makes it
// false.
bool Same(const TPoint3F& a, const TPoint3F& b) {
    return std::fabs(a.x - b.x) < 1e-4f && std::fabs(a.y - b.y) < 1e-4f &&
           std::fabs(a.z - b.z) < 1e-4f;
}

bool Contains(const TPiece& piece, const TPoint3F& p) {
    for (const TPoint3F& q : piece)
        if (Same(p, q))
            return true;
    return false;
}

// Four lines make three cells. Position codes on this grid: 5 gives 2, 10 gives 3, 15 gives 4 and
// 40 gives 8.
const float Columns[] = {0, 10, 20, 30};

// One polygon and what each of the three cells must hold. The piece count is stated apart from the
// vertex lists, so a slip in the nested braces of a case shows up as a mismatch.
struct XCase {
    const char* shows;
    std::vector<TPoint3F> polygon;
    int32_t pieces[3];                              // pieces per column cell
    std::vector<std::vector<TPoint3F>> expected[3]; // exact vertex lists, in order
};

TEST(XSeparator, CutsAlongColumnLines) {
    const XCase cases[] = {
        {"inside one cell it comes out unchanged",
         {{12, 0, 1}, {18, 0, 2}, {15, 5, 3}},
         {0, 1, 0},
         {{}, {{{12, 0, 1}, {18, 0, 2}, {15, 5, 3}}}, {}}},
        {"a vertex on a line goes into both neighbours",
         {{5, 0, 0}, {10, 5, 0}, {15, 0, 0}, {10, -5, 0}},
         {1, 1, 0},
         {{{{5, 0, 0}, {10, 5, 0}, {10, -5, 0}}}, {{{10, 5, 0}, {15, 0, 0}, {10, -5, 0}}}, {}}},
        {"parts outside the grid are dropped, crossings on the outer lines stay",
         {{-10, 0, 0}, {5, 0, 0}, {5, 10, 0}, {-10, 10, 0}},
         {1, 0, 0},
         {{{{0, 0, 0}, {5, 0, 0}, {5, 10, 0}, {0, 10, 0}}}, {}, {}}},
        {"a touch of a line at one vertex leaves nothing in the neighbour",
         {{2, 0, 0}, {10, 4, 0}, {2, 8, 0}},
         {1, 0, 0},
         {{{{2, 0, 0}, {10, 4, 0}, {2, 8, 0}}}, {}, {}}},
        {"an edge lying on a line leaves nothing in the neighbour",
         {{10, 0, 0}, {10, 8, 0}, {4, 4, 0}},
         {1, 0, 0},
         {{{{10, 0, 0}, {10, 8, 0}, {4, 4, 0}}}, {}, {}}},
        {"z is interpolated along the cut edges",
         {{5, 0, 0}, {15, 0, 1}, {15, 10, 1}, {5, 10, 0}},
         {1, 1, 0},
         {{{{5, 0, 0}, {10, 0, 0.5f}, {10, 10, 0.5f}, {5, 10, 0}}},
          {{{10, 0, 0.5f}, {15, 0, 1}, {15, 10, 1}, {10, 10, 0.5f}}},
          {}}},
        {"a polygon wholly outside adds nothing",
         {{40, 0, 0}, {50, 0, 0}, {45, 5, 0}},
         {0, 0, 0},
         {{}, {}, {}}},
        {"a non-finite coordinate drops the polygon",
         {{5, 0, 0}, {15, 0, 0}, {NAN, 5, 0}},
         {0, 0, 0},
         {{}, {}, {}}},
        {"an infinite coordinate drops the polygon",
         {{5, 0, 0}, {INFINITY, 0, 0}, {15, 5, 0}},
         {0, 0, 0},
         {{}, {}, {}}},
        {"two points are no polygon", {{5, 0, 0}, {15, 0, 0}}, {0, 0, 0}, {{}, {}, {}}},
    };
    for (const XCase& c : cases) {
        SCOPED_TRACE(c.shows);
        // A new separator per case keeps pieces of one case out of the next.
        TXSeparator s(Columns, 3);
        // The last index is inclusive, hence size minus 1.
        s.SplitPolygon(c.polygon.data(), int32_t(c.polygon.size()) - 1, 0);
        for (int32_t i = 0; i < 3; ++i) {
            std::vector<TPiece> got = Pieces(s.GetCell(i));
            // ASSERT leaves the test at once: the loops below index the expected lists by the
            // sizes found here.
            ASSERT_EQ(int32_t(got.size()), c.pieces[i]) << "cell " << i;
            ASSERT_EQ(got.size(), c.expected[i].size()) << "cell " << i;
            for (size_t k = 0; k < got.size(); ++k) {
                ASSERT_EQ(got[k].size(), c.expected[i][k].size()) << "cell " << i;
                for (size_t v = 0; v < got[k].size(); ++v)
                    EXPECT_TRUE(Same(got[k][v], c.expected[i][k][v]))
                        << "cell " << i << " vertex " << v << ": " << got[k][v].x << ","
                        << got[k][v].y << "," << got[k][v].z;
            }
        }
    }
}

// The edge along y = 0 crosses two lines in one step of the walk. The cuts are (10, 0) and (10, 9)
// on the first line, (20, 0) and (20, 9) on the second, giving areas of 40.5, 115 and 40.5,
// together the 196 of the triangle.
TEST(XSeparator, TriangleOverThreeColumnsSharesItsCutPoints) {
    TXSeparator s(Columns, 3);
    const TPoint3F triangle[] = {{1, 0, 0}, {29, 0, 0}, {15, 14, 0}};
    s.SplitPolygon(triangle, 2, 0);
    std::vector<TPiece> left = Pieces(s.GetCell(0)), middle = Pieces(s.GetCell(1)),
                        right = Pieces(s.GetCell(2));
    ASSERT_EQ(left.size(), 1u);
    ASSERT_EQ(middle.size(), 1u);
    ASSERT_EQ(right.size(), 1u);
    // Every vertex on a shared line appears in both cells beside it.
    for (const auto& [a, b, line] :
         {std::tuple{&left[0], &middle[0], 10.0f}, std::tuple{&middle[0], &right[0], 20.0f}}) {
        int32_t onLine = 0;
        // Exact comparison works because a crossing stores the line's value itself, not a computed
        // one.
        for (const TPoint3F& p : *a)
            if (p.x == line) {
                ++onLine;
                EXPECT_TRUE(Contains(*b, p)) << p.x << "," << p.y;
            }
        // A line through a convex polygon crosses its border twice, so fewer means a lost crossing
        // and more a doubled one.
        EXPECT_EQ(onLine, 2);
    }
    double total = SignedArea(left[0]) + SignedArea(middle[0]) + SignedArea(right[0]);
    EXPECT_NEAR(total, SignedArea({triangle[0], triangle[1], triangle[2]}), 1e-3);
    // The winding order stays that of the input.
    for (const TPiece* p : {&left[0], &middle[0], &right[0]})
        EXPECT_GT(SignedArea(*p), 0);
}

TEST(XSeparator, PolygonRangeAndClearingKeepCapacity) {
    TXSeparator s(Columns, 3);
    // Only points[2..4] form the polygon.
    const TPoint3F points[] = {{99, 99, 0}, {99, 99, 0}, {1, 1, 0}, {9, 1, 0}, {5, 9, 0}};
    // Each triangle lies within cell 0 and is appended whole: 20 times 3 gives 60 vertices. The
    // two leading points at 99 would change the result if the first index were ignored.
    for (int i = 0; i < 20; ++i)
        s.SplitPolygon(points, 4, 2);
    // The reference stays valid through all later calls, since the cells are allocated once in the
    // constructor; it therefore shows the state after clearing too.
    const TCell& cell = s.GetCell(0);
    EXPECT_EQ(cell.VertexCount, 60);
    EXPECT_EQ(cell.PolygonCount, 20);
    EXPECT_EQ(cell.Vertices.size(), 64u);    // doubled from 32
    EXPECT_EQ(cell.PolygonEnds.size(), 32u); // doubled from 8, then 16
    s.ClearCells();
    EXPECT_EQ(cell.VertexCount, 0);
    EXPECT_EQ(cell.PolygonCount, 0);
    EXPECT_EQ(cell.Vertices.size(), 64u);
    // Writing starts again at index 0 over the old vertices, so the first piece must be the new
    // triangle.
    s.SplitPolygon(points, 4, 2);
    ASSERT_EQ(Pieces(cell).size(), 1u);
    EXPECT_TRUE(Same(Pieces(cell)[0][0], points[2]));
}

// Two columns of 100 by three rows of 50, so a fully covered cell has an area of 5000.
const float GridColumns[] = {0, 100, 200};
const float GridRows[] = {0, 50, 100, 150};

// The areas are signed and indexed row first, whereas GetCell takes the column first.
struct GridCase {
    const char* shows;
    std::vector<TPoint3F> polygon;
    double areas[3][2]; // [row][column]
};

TEST(T2DSeparator, AreasPerCell) {
    // In the clockwise case the width shrinks from 100 at y = 0 to 0 at y = 150. Row 0 has a mean
    // width of 83.333 over a height of 50, so 4166.667, negative for the winding; the three rows
    // add up to -7500. In the corner case row 0 gets one vertex and row 2 two, so both stay empty.
    const GridCase cases[] = {
        {"a square over the middle point of two rows and two columns",
         {{50, 25, 0}, {150, 25, 0}, {150, 75, 0}, {50, 75, 0}},
         {{1250, 1250}, {1250, 1250}, {0, 0}}},
        {"a triangle inside one cell",
         {{110, 110, 0}, {190, 110, 0}, {150, 140, 0}},
         {{0, 0}, {0, 0}, {0, 1200}}},
        {"the whole grid and more",
         {{-50, -50, 0}, {250, -50, 0}, {250, 200, 0}, {-50, 200, 0}},
         {{5000, 5000}, {5000, 5000}, {5000, 5000}}},
        {"a clockwise triangle over every row",
         {{0, 0, 0}, {50, 150, 0}, {100, 0, 0}},
         {{-4166.667, 0}, {-2500, 0}, {-833.333, 0}}},
        {"a triangle with a vertex on a grid corner",
         {{100, 50, 0}, {150, 100, 0}, {50, 100, 0}},
         {{0, 0}, {1250, 1250}, {0, 0}}},
    };
    for (const GridCase& c : cases) {
        SCOPED_TRACE(c.shows);
        T2DSeparator s(GridColumns, 2, GridRows, 3);
        s.Split(c.polygon.data(), int32_t(c.polygon.size()) - 1, 0);
        for (int32_t r = 0; r < 3; ++r)
            for (int32_t col = 0; col < 2; ++col) {
                double area = 0;
                for (const TPiece& p : Pieces(s.GetCell(col, r))) {
                    area += SignedArea(p);
                    for (const TPoint3F& v : p) {
                        // The limits are inclusive since cut points lie on the lines, and they
                        // hold without tolerance.
                        EXPECT_GE(v.x, GridColumns[col]);
                        EXPECT_LE(v.x, GridColumns[col + 1]);
                        EXPECT_GE(v.y, GridRows[r]);
                        EXPECT_LE(v.y, GridRows[r + 1]);
                    }
                }
                // The allowance covers the expected values rounded to three decimals as well as
                // float rounding in the cuts.
                EXPECT_NEAR(area, c.areas[r][col], 0.01) << "row " << r << " column " << col;
            }
        s.ClearCells();
        for (int32_t r = 0; r < 3; ++r)
            for (int32_t col = 0; col < 2; ++col)
                EXPECT_EQ(s.GetCell(col, r).VertexCount, 0);
    }
}

// Random convex polygons inside the grid keep their area, piece by piece.
TEST(T2DSeparator, RandomConvexPolygonsKeepTheirArea) {
    // The fixed seed repeats the same polygons on every run with a given library.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> coordinate(0, 200), radius(1, 70);
    // Shared by all rounds, so arrays that have already grown and the remembered cell are
    // exercised too.
    T2DSeparator s(GridColumns, 2, GridRows, 3);
    for (int round = 0; round < 200; ++round) {
        // A regular polygon of 3..8 corners, rotated, kept inside the grid.
        int n = 3 + round % 6;
        // The radius stays near 70 at most, below half the grid's height of 150, so the lower
        // limit of both clamps never passes the upper one, which std::clamp requires.
        float rr = radius(random);
        float cx = std::clamp(coordinate(random), rr, 200 - rr);
        float cy = std::clamp(coordinate(random) * 0.75f, rr, 150 - rr);
        // Used as radians; values up to 200 go round many times, which does no harm to a rotation.
        float turn = coordinate(random);
        TPiece polygon;
        for (int i = 0; i < n; ++i) {
            // Rising angles give each polygon a positive area.
            double a = turn + 2 * std::numbers::pi * i / n;
            polygon.push_back({float(cx + rr * std::cos(a)), float(cy + rr * std::sin(a)), 0});
        }
        s.ClearCells();
        s.Split(polygon.data(), n - 1, 0);
        double total = 0;
        for (int32_t r = 0; r < 3; ++r)
            for (int32_t col = 0; col < 2; ++col)
                for (const TPiece& p : Pieces(s.GetCell(col, r))) {
                    EXPECT_GE(p.size(), 3u);
                    total += SignedArea(p);
                }
        double want = SignedArea(polygon);
        // The relative part serves large polygons and the fixed 0.01 small ones: a triangle of
        // radius 1 has an area of only about 1.3.
        EXPECT_NEAR(total, want, 1e-4 * std::fabs(want) + 1e-2) << "round " << round;
    }
}

} // namespace

namespace {

// The cut walked point by point over every line, without the shortcuts the separators take
// for polygons inside one cell; their pieces must come out vertex for vertex the same.
class TWalkedCut {
public:
    // The cells are sized from the member because the parameter has been moved from by then. There
    // is one cell fewer than lines.
    TWalkedCut(std::vector<float> lines, bool byY) : Lines(std::move(lines)), ByY(byY) {
        Cells.resize(Lines.size() - 1);
    }

    // Opens an empty piece at the back of every cell, lets the walk append to it, and removes
    // those left with fewer than 3 vertices. The polygon must not be empty, as its first point is
    // read to close it.
    void Cut(const std::vector<TPoint3F>& polygon) {
        for (auto& cell : Cells)
            cell.emplace_back();
        // Keeps the first point from being joined to the last one of the previous polygon.
        emitted = 0;
        for (const TPoint3F& p : polygon)
            Add(p, Code(Along(p)), false);
        // Walks the closing edge for its crossings but does not emit the first point again.
        Add(polygon[0], Code(Along(polygon[0])), true);
        for (auto& cell : Cells)
            if (cell.back().size() < 3)
                cell.pop_back();
    }

    std::vector<float> Lines;
    bool ByY;
    std::vector<std::vector<TPiece>> Cells; // per cell, its pieces in order

private:
    float Along(const TPoint3F& p) const { return ByY ? p.y : p.x; }
    int Code(float e) const {
        for (size_t i = 0; i < Lines.size(); ++i) {
            if (e == Lines[i])
                return int(2 * i + 1);
            if (e < Lines[i])
                return int(2 * i);
        }
        return int(2 * Lines.size());
    }
    void Emit() {
        auto into = [&](int code) {
            int cell = code / 2 - 1;
            if (cell >= 0 && cell < int(Cells.size()))
                Cells[size_t(cell)].back().push_back(current);
        };
        // A point on a line belongs to both sides: code 3 goes to cells 0 and 1. Codes before the
        // first line or past the last find no cell and are discarded, so an outer line feeds its
        // inner cell alone.
        if (code & 1) {
            into(code - 1);
            into(code + 1);
        } else {
            into(code);
        }
        ++emitted;
    }
    // Starts from the end with the smaller coordinate and does the same double arithmetic in the
    // same order as the separators. Rewriting the formula in an equivalent form could change the
    // last bit and fail the exact comparison.
    TPoint3F Crossing(const TPoint3F& a, const TPoint3F& b, float at) const {
        const TPoint3F& lo = Along(a) <= Along(b) ? a : b;
        const TPoint3F& hi = &lo == &a ? b : a;
        double extent = double(Along(hi)) - Along(lo);
        double loOther = ByY ? lo.x : lo.y, hiOther = ByY ? hi.x : hi.y;
        double t = double(at) - Along(lo);
        double other = loOther + (extent > 0 ? (hiOther - loOther) / extent : 0) * t;
        double z = lo.z + (extent > 0 ? (double(hi.z) - lo.z) / extent : 0) * t;
        // Clamped before narrowing to float, so rounding cannot carry the point beyond the ends of
        // its segment.
        other = std::clamp(other, std::min(loOther, hiOther), std::max(loOther, hiOther));
        z = std::clamp(z, double(std::min(lo.z, hi.z)), double(std::max(lo.z, hi.z)));
        TPoint3F p;
        (ByY ? p.y : p.x) = at;
        (ByY ? p.x : p.y) = float(other);
        p.z = float(z);
        return p;
    }
    void Add(const TPoint3F& p, int to, bool closing) {
        if (emitted > 0 && to != code) {
            int c = code, target = to, d = c < target ? 1 : -1;
            // An end lying on a line is moved to the interval on the segment's side, so that line
            // is not cut a second time. From code 3 to code 5 both become 4 and no crossing is
            // made.
            if (c & 1)
                c += d;
            if (target & 1)
                target -= d;
            // The loop overwrites current, yet every crossing has to be computed from the whole
            // original segment, not from the crossing before it.
            const TPoint3F from = current;
            for (; c != target; c += 2 * d) {
                current = Crossing(from, p, Lines[size_t((c + d - 1) / 2)]);
                code = c + d;
                Emit();
            }
        }
        if (!closing) {
            current = p;
            code = to;
            Emit();
        }
    }

    TPoint3F current{};
    int code = 0;
    int emitted = 0;
};

// Compares without tolerance, so a different order of vertices or a different starting vertex also
// counts as a difference.
bool Identical(const TPiece& a, const TPiece& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].x != b[i].x || a[i].y != b[i].y || a[i].z != b[i].z)
            return false;
    return true;
}

// Triangles and quads inside cells, on lines, across rows and columns and partly outside,
// over the grid of a 1920 x 1080 picture, one at a time and several into the same cells.
TEST(T2DSeparator, ShortcutsGiveThePiecesOfThePlainWalk) {
    const std::vector<float> columns{0, 256, 512, 768, 1024, 1280, 1536, 1792, 1920};
    const std::vector<float> rows{0, 256, 512, 768, 1024, 1080};
    std::mt19937 random(11);
    std::uniform_real_distribution<float> anywhere(-80, 2000), near(-30, 30);
    // Of the four equally likely values, 2 and 3 both fall to the default, so half of the
    // coordinates are drawn from anywhere.
    std::uniform_int_distribution<int> kind(0, 3);
    auto coordinate = [&](const std::vector<float>& lines) {
        switch (kind(random)) {
        case 0: // exactly on a line
            return lines[size_t(random() % lines.size())];
        case 1: // close to one
            return lines[size_t(random() % lines.size())] + near(random);
        default:
            return anywhere(random);
        }
    };
    // These live through all rounds while the plain walks are rebuilt in each, so anything left
    // over after clearing would show as a difference.
    T2DSeparator s(columns.data(), 8, rows.data(), 5);
    TXSeparator x(columns.data(), 8);
    for (int round = 0; round < 400; ++round) {
        s.ClearCells();
        x.ClearCells();
        TWalkedCut walkedRows(rows, true), walkedX(columns, false);
        std::vector<TWalkedCut> walkedColumns(5, TWalkedCut(columns, false));
        // One to four polygons share the cells; the corner count changes between 3 and 4 every
        // four rounds, so each number of polygons meets both shapes. Offsets reach 30 times 10,
        // more than a tile's 256, so a polygon can span several lines.
        for (int k = 0; k < 1 + round % 4; ++k) {
            std::vector<TPoint3F> polygon;
            float cx = coordinate(columns), cy = coordinate(rows);
            for (int i = 0; i < 3 + (round / 4) % 2; ++i)
                polygon.push_back({i == 0 ? cx : cx + near(random) * (1 + kind(random) * 3),
                                   i == 0 ? cy : cy + near(random) * (1 + kind(random) * 3),
                                   float(random() % 256)});
            // Puts the second corner exactly on a randomly picked crossing of a column line and a
            // row line, where it is shared along both axes.
            if (round % 5 == 0) // one corner snapped onto the nearest lines
                polygon[1] = {columns[size_t(random() % 9)], rows[size_t(random() % 6)], 1};
            s.Split(polygon.data(), int32_t(polygon.size()) - 1, 0);
            x.SplitPolygon(polygon.data(), int32_t(polygon.size()) - 1, 0);
            walkedX.Cut(polygon);
            // Remembers how many pieces each row had, so that only those of this polygon go on to
            // the columns; earlier ones would otherwise be cut again.
            size_t before[5];
            for (size_t r = 0; r < 5; ++r)
                before[r] = walkedRows.Cells[r].size();
            walkedRows.Cut(polygon);
            for (size_t r = 0; r < 5; ++r)
                for (size_t p = before[r]; p < walkedRows.Cells[r].size(); ++p)
                    walkedColumns[r].Cut(walkedRows.Cells[r][p]);
        }
        for (int32_t c = 0; c < 8; ++c) {
            std::vector<TPiece> got = Pieces(x.GetCell(c));
            // Equal counts are required before pieces are compared by index; their order within a
            // cell must match too.
            ASSERT_EQ(got.size(), walkedX.Cells[size_t(c)].size()) << "round " << round;
            for (size_t p = 0; p < got.size(); ++p)
                EXPECT_TRUE(Identical(got[p], walkedX.Cells[size_t(c)][p])) << "round " << round;
            for (int32_t r = 0; r < 5; ++r) {
                std::vector<TPiece> cell = Pieces(s.GetCell(c, r));
                const std::vector<TPiece>& want = walkedColumns[size_t(r)].Cells[size_t(c)];
                ASSERT_EQ(cell.size(), want.size())
                    << "round " << round << " cell " << c << "," << r;
                for (size_t p = 0; p < cell.size(); ++p)
                    EXPECT_TRUE(Identical(cell[p], want[p]))
                        << "round " << round << " cell " << c << "," << r << " piece " << p;
            }
        }
    }
}

} // namespace
