/*
 * Checks the roller's geometry from outside, through the triangles it emits, the points it maps
 * and the order in which it visits cells. Strip tests set a radius, ask for the fold range or
 * compute a fold, then let SetFold push triangles through a callback into a vector that is checked
 * afterwards. Mapping tests call SetFold first, because MapPoint answers for the current fold.
 * Each case builds a new roller, so no fold or limit carries over from one case to the next.
 */
#include "KivLib2/3DEngine/RollTriangles3.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

// One callback call as received. The z of these vertices is compared with shades further down, not
// with depths.
struct TStripTriangle {
    TPoint3F p, q, r;
    bool back;
};

void Collect(void* data, const TPoint3F& p, const TPoint3F& q, bool back, const TPoint3F& r) {
    static_cast<std::vector<TStripTriangle>*>(data)->push_back({p, q, r, back});
}

// SetFold makes the callback calls before it returns, so the vector is complete here. The roller
// keeps a pointer to this call's vector, so a later SetFold on the same roller must come through
// here again.
std::vector<TStripTriangle> Generate(TRoller3& roller, float fold) {
    std::vector<TStripTriangle> out;
    roller.Callback = &Collect;
    roller.UserData = &out;
    roller.SetFold(fold);
    return out;
}

// Signed area from the cross product of q - p and r - p, ignoring z; the sign gives the winding.
// (0,0), (10,0), (0,10) gives 50, and swapping the last two gives -50. Converting before
// subtracting keeps float rounding out of the sums.
double Area(const TStripTriangle& t) {
    return ((double(t.q.x) - t.p.x) * (double(t.r.y) - t.p.y) -
            (double(t.r.x) - t.p.x) * (double(t.q.y) - t.p.y)) /
           2;
}

const float L = 10, T = 20, R = 310, B = 220; // 300 x 200

// Every type, flat and in depth, anywhere in its fold range: the strips tile the rectangle
// without overlap, all with the same winding, and shades stay between Dark and Light.
TEST(Roller3, StripsTileTheRectangle) {
    for (int32_t type = 1; type <= 8; ++type)
        for (bool is3D : {false, true})
            for (double at : {0.0, 0.3, 0.7, 1.0}) {
                SCOPED_TRACE(testing::Message()
                             << "type " << type << (is3D ? " 3D" : " flat") << " at " << at);
                TRoller3 roller(type, L, T, R, B, is3D, 2);
                roller.SetRadius(30);
                float start, end;
                roller.GetFoldRange(start, end);
                std::vector<TStripTriangle> strips =
                    Generate(roller, float(start + (end - start) * at));
                ASSERT_FALSE(strips.empty());
                // The winding of the largest triangle (a strip may start in a corner).
                double largest = 0;
                for (const TStripTriangle& t : strips)
                    if (std::fabs(Area(t)) > std::fabs(largest))
                        largest = Area(t);
                // Multiplying by this sign lets one comparison serve both windings, since either
                // is accepted as long as all strips share it.
                double total = 0, sign = largest > 0 ? 1 : -1;
                for (const TStripTriangle& t : strips) {
                    double a = Area(t);
                    // The small negative allowance admits slivers whose area rounds to the wrong
                    // side of zero.
                    EXPECT_GE(a * sign, -1e-3);
                    total += a;
                    for (const TPoint3F* v : {&t.p, &t.q, &t.r}) {
                        EXPECT_GE(v->x, L - 1e-3);
                        EXPECT_LE(v->x, R + 1e-3);
                        EXPECT_GE(v->y, T - 1e-3);
                        EXPECT_LE(v->y, B + 1e-3);
                        EXPECT_GE(v->z, roller.Dark - 1e-3);
                        EXPECT_LE(v->z, roller.Light + 1e-3);
                    }
                }
                // The areas are summed with their signs, so a gap lowers the total below 60000 and
                // an overlap raises it.
                EXPECT_NEAR(std::fabs(total), 300.0 * 200.0, 0.5);
            }
}

// At the end of the fold range every point lies flat; at its start, every point of an axis
// roll lies rolled up at or before the start edge.
TEST(Roller3, FoldRangeEnds) {
    for (int32_t type = 1; type <= 8; ++type)
        for (bool is3D : {false, true}) {
            SCOPED_TRACE(testing::Message() << "type " << type << (is3D ? " 3D" : " flat"));
            TRoller3 roller(type, L, T, R, B, is3D, 2);
            roller.SetRadius(25);
            float start, end;
            roller.GetFoldRange(start, end);
            roller.SetFold(end);
            for (float x = L; x <= R; x += 50)
                for (float y = T; y <= B; y += 40) {
                    TPoint3F out;
                    // The incoming z of 7 must not come through: a flat point has depth 0 whatever
                    // it was given.
                    roller.MapPoint({x, y, 7}, out);
                    EXPECT_NEAR(out.x, x, 1e-3);
                    EXPECT_NEAR(out.y, y, 1e-3);
                    EXPECT_EQ(out.z, 0);
                }
            // Diagonal rolls are checked at the flat end only; the edge comparison below needs a
            // single axis.
            if (roller.Diagonal())
                continue;
            roller.SetFold(start);
            const bool vertical = roller.DirY != 0;
            const double d = vertical ? roller.DirY : roller.DirX;
            const double edge = vertical ? roller.StartY : roller.StartX;
            for (float x = L; x <= R; x += 10)
                for (float y = T; y <= B; y += 10) {
                    TPoint3F out;
                    roller.MapPoint({x, y, 0}, out);
                    // Multiplying by the direction makes one test fit both ways of rolling: with d
                    // = -1, a point 5 pixels above the edge coordinate gives -5 and passes.
                    EXPECT_LE(((vertical ? out.y : out.x) - edge) * d, 1e-3) << x << "," << y;
                }
        }
}

// A flat roll shows the back past the quarter turn, and a strip ends exactly there.
TEST(Roller3, FlatRollTurnsPastTheQuarterTurn) {
    for (int32_t type = 1; type <= 4; ++type) {
        SCOPED_TRACE(type);
        TRoller3 roller(type, L, T, R, B, false, 1);
        roller.SetRadius(20);
        roller.BandWidth = 3;
        const bool vertical = type > 2;
        const double u = vertical ? roller.DirY : roller.DirX;
        const double mid = vertical ? (T + B) / 2.0 : (L + R) / 2.0;
        // The fold lies 40 pixels before the middle. At radius 20 the quarter turn comes 31.4
        // pixels after it, so the flip stays inside the rectangle: rolling towards larger x, fold
        // 120 and flip about 151.4.
        const double fold = mid - u * 40;
        std::vector<TStripTriangle> strips = Generate(roller, float(fold));
        const float flip = float(fold + u * 20 * std::numbers::pi / 2);
        bool endsThere = false;
        int32_t backs = 0;
        for (const TStripTriangle& t : strips) {
            double lowest = 1e9; // the strip's start along the roll
            for (const TPoint3F* v : {&t.p, &t.q, &t.r}) {
                float q = vertical ? v->y : v->x;
                // Scaling by u orders positions along the roll, so the minimum is the strip's
                // start even when the coordinates fall.
                lowest = std::min(lowest, q * u);
                endsThere = endsThere || std::fabs(q - flip) < 1e-3;
            }
            EXPECT_EQ(t.back, lowest >= flip * u - 1e-3) << lowest;
            backs += t.back;
        }
        EXPECT_TRUE(endsThere);
        // Both sides must occur, or the comparison of flags above could pass without the paper
        // ever turning over.
        EXPECT_GT(backs, 0);
        EXPECT_LT(backs, int32_t(strips.size()));
    }
}

// A curving that cannot divide rolls flat.
TEST(Roller3, UnusableCurvingRollsFlat) {
    for (float curving : {0.0f, -2.0f, NAN, INFINITY}) {
        SCOPED_TRACE(curving);
        TRoller3 roller(1, L, T, R, B, true, curving);
        // The constructor was asked for depth, so this shows that it drops the request itself.
        EXPECT_FALSE(roller.Is3D);
        roller.SetRadius(20);
        roller.SetFold(150);
        TPoint3F out;
        // This point is 50 pixels past the fold, 2.5 radii, so the curl must bring it back to the
        // left of 200.
        roller.MapPoint({200, 100, 0}, out);
        EXPECT_EQ(out.z, 0);
        EXPECT_TRUE(std::isfinite(out.x));
        EXPECT_LT(out.x, 200);
    }
}

TEST(Roller3, CellsNearestTheStartEdgeFirst) {
    struct Row {
        int32_t type;
        // The expected first and last cells of a grid of 3 columns and 2 rows. Type 2, for
        // example, begins at column 2, row 0 and ends at column 0, row 1.
        int32_t firstColumn, firstRow, lastColumn, lastRow;
    } rows[] = {{1, 0, 0, 2, 1}, {2, 2, 0, 0, 1}, {3, 0, 1, 2, 0}, {8, 2, 1, 0, 0}};
    for (const Row& r : rows) {
        TRoller3 roller(r.type, L, T, R, B, false, 1);
        std::vector<std::pair<int32_t, int32_t>> seen;
        // The lambda captures nothing so that it can be passed as a plain function pointer; the
        // vector travels through the data argument.
        roller.ForEachCell(
            3, 2,
            [](void* data, int32_t c, int32_t row) {
                static_cast<std::vector<std::pair<int32_t, int32_t>>*>(data)->push_back({c, row});
            },
            &seen);
        // Stops the test on a wrong count, because front, back and index 1 below need those
        // elements to exist.
        ASSERT_EQ(seen.size(), 6u);
        EXPECT_EQ(seen.front(), std::make_pair(r.firstColumn, r.firstRow)) << r.type;
        EXPECT_EQ(seen.back(), std::make_pair(r.lastColumn, r.lastRow)) << r.type;
        EXPECT_EQ(seen[1].first, seen[0].first) << "columns in the outer loop";
    }
}

TEST(Roller3, TurnAngleWithoutSolutionIsAQuarterTurn) {
    EXPECT_DOUBLE_EQ(SolveTurnAngle(0, 10, 20), std::numbers::pi / 2); // g < 0
    // Where a solution exists only its range is checked, above zero and up to a half turn, not an
    // exact angle.
    double turn = SolveTurnAngle(100, 50, 20);
    EXPECT_GT(turn, 0);
    EXPECT_LE(turn, std::numbers::pi);
}

} // namespace

// Every vertex's shade follows from where its cut line lies against the fold, however far the
// owner lets the paper turn: Light where flat, the cosine in the curl, the turn's end beyond.
TEST(Roller3, ShadesFollowTheTurnOfEachLine) {
    const float turns[] = {3.1415927f, 6.2831855f, 0.5f, 0.0f, -1.0f};
    for (int32_t type = 1; type <= 8; ++type)
        for (bool is3D : {false, true})
            for (float maxAngle : turns)
                for (double at : {0.1, 0.5, 0.9}) {
                    SCOPED_TRACE(testing::Message() << "type " << type << (is3D ? " 3D" : " flat")
                                                    << " turn " << maxAngle << " at " << at);
                    TRoller3 roller(type, L, T, R, B, is3D, 2);
                    roller.SetRadius(30);
                    roller.MaxAngle = maxAngle;
                    roller.BandWidth = 3;
                    float start, end;
                    roller.GetFoldRange(start, end);
                    const float fold = float(start + (end - start) * at);
                    // A turn stops at three quarters of a circle even if the owner allows more, so
                    // 6.28 becomes 4.71. Zero and negative limits pass unchanged.
                    const double limit = std::min(double(maxAngle), 4.712389);
                    int32_t curled = 0;
                    // The call runs once, before the first vertex is examined, so DiagFold read in
                    // the body already belongs to this fold.
                    for (const TStripTriangle& t : Generate(roller, fold))
                        for (const TPoint3F* v : {&t.p, &t.q, &t.r}) {
                            // How far past the fold the vertex's cut line runs, in pixels.
                            double ahead;
                            if (!roller.Diagonal()) {
                                double u = roller.DirY != 0 ? roller.DirY : roller.DirX;
                                ahead = ((roller.DirY != 0 ? v->y : v->x) - fold) * u;
                            } else {
                                double sx = roller.DirX > 0 ? 1 : -1;
                                // The lines run across the diagonal from the start corner.
                                double c = roller.StartX + sx *
                                                               (std::fabs(v->x - roller.StartX) +
                                                                std::fabs(v->y - roller.StartY)) /
                                                               2;
                                // Dividing by DirX turns a step along x into distance along the
                                // roll, positive past the fold in either direction. A vertex 60
                                // across and 40 down from the start corner has c 50 pixels from
                                // StartX, which at a DirX of 0.7071 is 70.7 pixels along the roll.
                                ahead = (c - roller.DiagFold) / roller.DirX;
                            }
                            // Arc length over the radius of 30 gives the turn in radians.
                            double turned = ahead / 30;
                            // The absolute cosine brightens the paper again after the quarter
                            // turn. A turn of 1 under a larger limit gives 50 + 0.5403 * 205,
                            // about 160.8; a limit of -1 gives the same value for every vertex
                            // past the fold, as cosine is even.
                            double want =
                                turned > 1e-4
                                    ? 50 + std::fabs(std::cos(std::min(limit, turned))) * 205
                                    : 255;
                            if (std::fabs(turned) <= 1e-4)
                                continue; // on the fold itself either shade may come out
                            curled += turned > 0;
                            EXPECT_NEAR(v->z, want, 0.05) << v->x << "," << v->y;
                        }
                    // Ensures that the middle of the range really tests curled paper, not just the
                    // flat shade of 255.
                    if (at == 0.5) {
                        EXPECT_GT(curled, 0);
                    }
                }
}
