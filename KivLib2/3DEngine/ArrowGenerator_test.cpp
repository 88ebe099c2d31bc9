/*
 * Sweeps arrows over a fixed rectangle and checks the triangles that come back. The local Sweep
 * gathers one sweep's triangles into a vector; Cross gives their winding and area, and OpacityAt
 * turns them into a z value that can be read at a chosen point. The tests go from the special
 * angles through coverage and the flat regions to the soft profile. The last one compares
 * BandOpacity with a second formula built from the slope and edges that a sweep leaves in the
 * arrow.
 */
#include "KivLib2/3DEngine/ArrowGenerator.h"
#include "tests/support/SweepTriangles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

namespace {

constexpr double Pi = std::numbers::pi;

using TTriangle = TSweptTriangle;

std::vector<TTriangle> Sweep(TArrow& arrow, float angle) {
    return SweepTriangles(arrow, angle);
}

// Twice the signed area: negative runs counter-clockwise on the screen (y down).
double Cross(const TTriangle& t) {
    return (double(t.q.x) - t.p.x) * (double(t.r.y) - t.p.y) -
           (double(t.q.y) - t.p.y) * (double(t.r.x) - t.p.x);
}

// The z the triangles give at (x, y), interpolated in the triangle that holds the point.
std::optional<double> OpacityAt(const std::vector<TTriangle>& tris, double x, double y) {
    // The first triangle that holds the point wins, so a point on a shared edge reads whichever
    // neighbour was emitted first.
    for (const TTriangle& t : tris) {
        double d = Cross(t);
        // The weights below divide by d, so a triangle with next to no area is passed over.
        if (std::fabs(d) < 1e-9)
            continue;
        // Each weight is the area of the triangle formed by the point and the opposite edge, over
        // the whole area: w1 is 1 at p and 0 along q-r. The sign of d cancels, so the winding does
        // not matter.
        double w1 = ((double(t.q.x) - x) * (double(t.r.y) - y) -
                     (double(t.q.y) - y) * (double(t.r.x) - x)) /
                    d;
        double w2 = ((double(t.r.x) - x) * (double(t.p.y) - y) -
                     (double(t.r.y) - y) * (double(t.p.x) - x)) /
                    d;
        double w3 = 1 - w1 - w2;
        // The small negative allowance keeps points that lie exactly on an edge from falling
        // between two triangles through rounding.
        if (w1 >= -1e-6 && w2 >= -1e-6 && w3 >= -1e-6)
            return w1 * t.p.z + w2 * t.q.z + w3 * t.r.z;
    }
    return std::nullopt;
}

// The rectangle of every test: 400 x 300 at (10, 20), the hand's centre in its middle.
constexpr float L = 10, T = 20, W = 400, H = 300, Cx = 210, Cy = 170;

TEST(TArrow, SpecialAngles) {
    TArrow arrow(T, H, L, W, Cx, Cy, 20);
    EXPECT_TRUE(Sweep(arrow, 0).empty()) << "nothing is swept yet";
    EXPECT_TRUE(Sweep(arrow, 5e-7f).empty()) << "below a millionth counts as 0";
    EXPECT_TRUE(Sweep(arrow, NAN).empty()) << "no angle draws nothing";

    // As a float, 2 pi is off by about 2e-7, inside Sweep's 1e-6 window, so the two-triangle
    // shortcut is taken instead of the cutting.
    std::vector<TTriangle> whole = Sweep(arrow, float(2 * Pi));
    ASSERT_EQ(whole.size(), 2u);
    double area = 0;
    for (const TTriangle& t : whole) {
        area += -Cross(t) / 2;
        for (const TPoint3F* v : {&t.p, &t.q, &t.r})
            EXPECT_EQ(v->z, 0) << "a full turn sweeps everything";
    }
    EXPECT_DOUBLE_EQ(area, W * H);

    // The float nearest pi lies slightly above it and would select the rules for the second half
    // turn; the replacement value stays below pi.
    Sweep(arrow, float(Pi));
    EXPECT_EQ(arrow.Angle, 3.1415915f) << "a half turn is nudged below pi";

    TArrow hard(T, H, L, W, Cx, Cy, 0);
    EXPECT_EQ(hard.SoftWidth, 0.001f);
    TArrow negative(T, H, L, W, Cx, Cy, -5);
    EXPECT_EQ(negative.SoftWidth, 0.001f);
}

TEST(TArrow, CoversTheRectangleOnceInOneWinding) {
    // Includes both quarter turns, where the cosine nearly vanishes and HandSlope becomes huge,
    // and angles on either side of pi.
    const float angles[] = {0.01f,     0.5f, 1.5707964f, 2.0f, 3.0f,
                            float(Pi), 3.3f, 4.712389f,  5.5f, 6.27f};
    // A width of 0 is raised to 0.001, which makes the bands almost hard lines; 500 makes the
    // start band wider than the whole 400-pixel rectangle.
    const float softs[] = {0, 1, 20, 500};
    for (float soft : softs) {
        for (float a : angles) {
            TArrow arrow(T, H, L, W, Cx, Cy, soft);
            std::vector<TTriangle> tris = Sweep(arrow, a);
            ASSERT_FALSE(tris.empty());
            EXPECT_LT(tris.size(), 5000u);
            double area = 0;
            for (const TTriangle& t : tris) {
                EXPECT_LE(Cross(t), 1e-6) << "angle " << a << " soft " << soft;
                area += -Cross(t) / 2;
                for (const TPoint3F* v : {&t.p, &t.q, &t.r}) {
                    EXPECT_GE(v->x, L - 1e-3);
                    EXPECT_LE(v->x, L + W + 1e-3);
                    EXPECT_GE(v->y, T - 1e-3);
                    EXPECT_LE(v->y, T + H + 1e-3);
                    EXPECT_GE(v->z, 0);
                    EXPECT_LE(v->z, 255);
                }
            }
            // With all triangles wound one way, an overlap adds to the sum and a gap takes from
            // it. The tolerance is 1.2 square pixels out of 120000.
            EXPECT_NEAR(area, W * H, W * H * 1e-5) << "angle " << a << " soft " << soft;
        }
    }
}

TEST(TArrow, SweptAndUnsweptRegions) {
    struct Row {
        float angle;
        double x, y;
        double z;
        const char* shows;
    } rows[] = {
        {1.5707964f, 320, 60, 0, "a quarter turn has swept the upper right"},
        {1.5707964f, 320, 280, 255, "but not the lower right"},
        {1.5707964f, 100, 60, 255, "nor the upper left"},
        {1.5707964f, 100, 280, 255, "nor the lower left"},
        {1.5707964f, 210, 300, 255, "below the centre on the start line is unswept"},
        {3.0f, 320, 280, 0, "most of a half turn has swept the lower right"},
        {3.0f, 100, 280, 255, "but not the lower left"},
        {4.712389f, 100, 280, 0, "three quarters have swept the lower left"},
        {4.712389f, 210, 300, 0, "and the start line below the centre"},
        {4.712389f, 100, 60, 255, "but not the upper left"},
        {0.3f, 320, 60, 255, "a small angle leaves the upper right"},
        {0.3f, 240, 30, 0, "but sweeps just right of straight up"},
        {6.0f, 100, 60, 0, "nearly a turn sweeps the upper left"},
        {6.0f, 200, 30, 255, "but not just left of straight up"},
    };
    for (const Row& r : rows) {
        // The bands reach only 5 pixels to each side of their rays, so points a little off a ray
        // already read a flat 0 or 255.
        TArrow arrow(T, H, L, W, Cx, Cy, 10);
        std::optional<double> z = OpacityAt(Sweep(arrow, r.angle), r.x, r.y);
        ASSERT_TRUE(z.has_value()) << r.shows;
        EXPECT_NEAR(*z, r.z, 0.5) << r.shows;
    }
}

TEST(TArrow, StartBandFallsAlongTheEaseCurve) {
    // A quarter turn; well above the centre only the start band is soft.
    const float soft = 40;
    TArrow arrow(T, H, L, W, Cx, Cy, soft);
    std::vector<TTriangle> tris = Sweep(arrow, 1.5707964f);
    // Above the largest opacity, so the first sample, 255, passes the comparison.
    double previous = 256;
    for (int32_t k = 0; k <= 10; ++k) {
        // Samples fall on the slice boundaries, where vertices carry the exact curve value;
        // between them z is only linear. For k = 5, x is 210 and position 127.5 rounds to 128,
        // which reads 129.
        double x = Cx - soft / 2 + k * soft / 10;
        std::optional<double> z = OpacityAt(tris, x, 40);
        ASSERT_TRUE(z.has_value()) << k;
        double expected = EaseAt(255 - 25.5 * k);
        EXPECT_NEAR(*z, expected, 1e-3) << "slice boundary " << k;
        EXPECT_LE(*z, previous) << "falls from the unswept to the swept edge";
        previous = *z;
    }
}

TEST(TArrow, CrossingOpacityMatchesTheBottomLineForm) {
    // Away from a quarter turn the opacity can be measured along the bottom line between
    // the hand band's edges there; both forms must agree.
    const float soft = 30;
    const float angles[] = {0.4f, 1.0f, 2.5f, 3.0f, 3.3f, 4.0f, 5.5f, 6.1f};
    for (float a : angles) {
        TArrow arrow(T, H, L, W, Cx, Cy, soft);
        // The triangles are not needed here: the call sets Angle, HandSlope and the two hand edges
        // used below.
        Sweep(arrow, a);
        const double yb = T + H;
        for (double dx = -soft / 2; dx <= soft / 2; dx += soft / 7) {
            for (double dy = -soft / 2; dy <= soft / 2; dy += soft / 7) {
                double x = Cx + dx, y = Cy + dy;
                double b = EaseAt((x - Cx + soft / 2) * 255 / soft);
                double e0 = arrow.HandEdge0, e1 = arrow.HandEdge1;
                bool upper = a <= Pi / 2 || a >= 3 * Pi / 2;
                // Picks the edge where f is 0 as the start. Sweep stores the two edges in swapped
                // order when the hand points down, so the choice depends on the half.
                double from = upper ? e0 : e1, to = upper ? e1 : e0;
                // Slides the point parallel to the hand down to the bottom line, then measures it
                // between the edges. Their distance is soft / |cos a|, about 32.6 pixels at 0.4,
                // and to - from may be negative, which cancels in the quotient.
                double f = EaseAt((x - (yb - y) * arrow.HandSlope - from) * 255 / (to - from));
                double v;
                if (a >= 0.9 * Pi && a <= 1.1 * Pi)
                    v = a < Pi ? std::min(f, b) : std::max(f, b);
                else if (a < 0.9 * Pi) {
                    // k runs from 1 at angle 0 to 0 at 0.9 pi, blending from f + b - 255 into the
                    // plain minimum, so there is no jump where the middle range begins.
                    double k = (0.9 * Pi - a) / (0.9 * Pi);
                    v = (f + b - 255 - std::min(f, b)) * k * k + std::min(f, b);
                } else {
                    double k = (a - 1.1 * Pi) / (0.9 * Pi);
                    v = (f + b - std::max(f, b)) * k * k + std::max(f, b);
                }
                // The blends can leave the range: f + b - 255 drops below 0 when both are small,
                // and f + b passes 255 when both are large.
                v = std::clamp(v, 0.0, 255.0);
                // One ease step apart at most, where rounding meets a tie.
                EXPECT_NEAR(arrow.BandOpacity(float(x), float(y)), 255 - v, 8)
                    << "angle " << a << " at " << dx << ", " << dy;
            }
        }
    }
}

} // namespace
