#include "KivLib2/3DEngine/BroomGenerator.h"
#include "tests/support/SweepTriangles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr double Pi = std::numbers::pi;

using TTriangle = TSweptTriangle;

std::vector<TTriangle> Sweep(TBroom& broom, float angle) {
    return SweepTriangles(broom, angle);
}

TEST(EaseTable, CurveAndNearestStep) {
    const auto& t = EaseTable();
    struct Row {
        int32_t index;
        float value;
    } rows[] = {{0, 0}, {1, 0}, {12, 1}, {16, 2}, {127, 126}, {128, 129}, {243, 254}, {255, 255}};
    for (const Row& r : rows)
        EXPECT_EQ(t[size_t(r.index)], r.value) << r.index;
    for (int32_t i = 1; i < 256; ++i)
        EXPECT_GE(t[size_t(i)], t[size_t(i - 1)]) << i;
    struct Lookup {
        double position;
        float value;
        const char* shows;
    } lookups[] = {
        {15.5, 2, "a tie rounds to the even step 16"},
        {14.5, 1, "a tie rounds to the even step 14"},
        {-3, 0, "before the start reads the start"},
        {1e9, 255, "beyond the end reads the end"},
        {NAN, 0, "no position reads the start"},
    };
    for (const Lookup& l : lookups)
        EXPECT_EQ(EaseAt(l.position), l.value) << l.shows;
}

// The sweep angle of a point seen from the pivot, clockwise from straight up.
double AngleOf(const TBroom& b, double x, double y, bool wrap) {
    double a = std::atan2(x - b.PivotX, -(y - b.PivotY));
    if (a < 0)
        a += 2 * Pi;
    if (wrap && a < Pi)
        a += 2 * Pi;
    return a;
}

using TMake = std::function<std::unique_ptr<TBroom>(float, float, float, float, float, float)>;
template <class T>
TMake Maker() {
    return [](float t, float h, float l, float w, float bw, float s) {
        return std::make_unique<T>(t, h, l, w, bw, s);
    };
}

struct BroomCase {
    const char* name;
    TMake make;
    bool wraps;
};

const BroomCase Brooms[] = {
    {"up", Maker<TBroomUp>(), false},
    {"down", Maker<TBroomDown>(), true},
    {"right", Maker<TBroomRight>(), false},
    {"left", Maker<TBroomLeft>(), false},
    {"up right", Maker<TBroomUpRight>(), false},
    {"down right", Maker<TBroomDownRight>(), false},
    {"down left", Maker<TBroomDownLeft>(), false},
    {"up left", Maker<TBroomUpLeft>(), false},
};

// The range starts where the soft edge's far side touches the first corner and ends on the
// last corner, and the pivot lies outside the picture.
TEST(Broom, RangeSpansThePictureFromThePivot) {
    const float top = 10, height = 100, left = 20, width = 200, bw = 30, soft = 40;
    for (const BroomCase& c : Brooms) {
        SCOPED_TRACE(c.name);
        auto b = c.make(top, height, left, width, bw, soft);
        EXPECT_EQ(b->WrapAngles, c.wraps);
        bool inside = b->PivotX > left && b->PivotX < left + width && b->PivotY > top &&
                      b->PivotY < top + height;
        EXPECT_FALSE(inside);
        double low = 1e9, high = -1e9;
        for (double x : {left, left + width})
            for (double y : {top, top + height}) {
                double a = AngleOf(*b, x, y, c.wraps);
                low = std::min(low, a);
                high = std::max(high, a);
            }
        float start, end;
        b->GetRange(start, end);
        EXPECT_NEAR(start + b->SoftAngle, low, 1e-5);
        EXPECT_NEAR(end, high, 1e-5);
        EXPECT_GT(b->SoftAngle, 0);
        EXPECT_FLOAT_EQ(b->CentreX(), b->PivotX / width);
        EXPECT_FLOAT_EQ(b->CentreY(), b->PivotY / height);
    }
}

TEST(Broom, FanCoversTheTurnAndShadesBySide) {
    for (const BroomCase& c : Brooms) {
        SCOPED_TRACE(c.name);
        auto b = c.make(0, 300, 0, 400, 20, 60);
        float start, end;
        b->GetRange(start, end);
        float angle = (start + end) / 2;
        std::vector<TTriangle> fan = Sweep(*b, angle);
        ASSERT_FALSE(fan.empty());
        EXPECT_LE(fan.size(), 1000u);
        const float reach = 300 + 400 + 2 * 20;
        for (size_t k = 0; k < fan.size(); ++k) {
            const TTriangle& t = fan[k];
            EXPECT_EQ(t.p.x, b->PivotX);
            EXPECT_EQ(t.p.y, b->PivotY);
            EXPECT_FLOAT_EQ(t.p.z, (t.q.z + t.r.z) / 2);
            for (const TPoint3F* v : {&t.q, &t.r}) {
                EXPECT_NEAR(std::hypot(v->x - b->PivotX, v->y - b->PivotY), reach, 0.01);
                EXPECT_GE(v->z, 0);
                EXPECT_LE(v->z, 255);
                double a = AngleOf(*b, v->x, v->y, c.wraps);
                if (k + 1 == fan.size() && v == &t.q)
                    a = 2 * Pi; // the closing ray, a full turn on
                if (a < angle - 1e-4) {
                    EXPECT_EQ(v->z, 0) << a;
                }
                if (a > angle + b->SoftAngle + 1e-4) {
                    EXPECT_EQ(v->z, 255) << a;
                }
            }
            // Neighbours share their edge: the fan has no gaps.
            if (k > 0) {
                EXPECT_EQ(fan[k - 1].q.x, t.r.x);
                EXPECT_EQ(fan[k - 1].q.y, t.r.y);
            }
        }
        // Straight up at both ends of the fan.
        EXPECT_NEAR(fan.front().r.x, b->PivotX, 1e-3);
        EXPECT_NEAR(fan.back().q.x, b->PivotX, 0.01);
        // Fine steps only across the soft edge: at most 1000 / 10 coarse stretches plus the
        // fine ones the soft angle spans.
        size_t fine = size_t(b->SoftAngle / 0.0062831854f) + 12;
        EXPECT_LE(fan.size(), 100 + fine);
    }
}

TEST(Broom, HardEdgeWithoutSoftWidth) {
    TBroomRight b(0, 100, 0, 100, 10, 0);
    EXPECT_EQ(b.SoftAngle, 0);
    for (const TTriangle& t : Sweep(b, 2))
        for (const TPoint3F* v : {&t.q, &t.r})
            EXPECT_TRUE(v->z == 0 || v->z == 255) << v->z;
}

// However wide the broom, its fan reaches every corner of the picture; and a hard edge that
// falls exactly on a ray (a broom of no width turns on multiples of the ray step) still
// changes opacity within one ray, not across a coarse stretch of ten.
TEST(Broom, FanReachesEveryCornerAndKeepsHardEdgesSharp) {
    const float top = 0, height = 256, left = 0, width = 512;
    for (const BroomCase& c : Brooms)
        for (float bw : {0.0f, 38.4f, 1000.0f, 1e6f}) {
            SCOPED_TRACE(std::string(c.name) + " width " + std::to_string(bw));
            auto b = c.make(top, height, left, width, bw, 0);
            float start, end;
            b->GetRange(start, end);
            double corner = 0;
            for (float x : {left, left + width})
                for (float y : {top, top + height})
                    corner =
                        std::max(corner, std::hypot(double(x - b->PivotX), double(y - b->PivotY)));
            for (float angle : {start, (start + end) / 2, end}) {
                std::vector<TTriangle> fan = Sweep(*b, angle);
                ASSERT_FALSE(fan.empty());
                EXPECT_GE(std::hypot(fan[0].q.x - b->PivotX, fan[0].q.y - b->PivotY), corner);
                for (const TTriangle& t : fan)
                    if (t.q.z != t.r.z) {
                        // The down broom's seam, where its angles wrap, points away
                        // from the picture.
                        const double da = std::fabs(AngleOf(*b, t.q.x, t.q.y, c.wraps) -
                                                    AngleOf(*b, t.r.x, t.r.y, c.wraps));
                        if (da < Pi) {
                            EXPECT_LT(da, 1.5 * 2 * Pi / 1000)
                                << "opacity changes across a coarse stretch at " << angle;
                        }
                    }
            }
        }
}

// Each broom keeps its own wrap flag: making another broom does not change how the first
// compares the angles near straight up.
TEST(Broom, WrapBelongsToEachBroom) {
    TBroomDown down(0, 100, 0, 200, 10, 20);
    float angle = float(3 * Pi / 2 + 0.5);
    std::vector<TTriangle> before = Sweep(down, angle);
    TBroomUp up(0, 100, 0, 200, 10, 20);
    std::vector<TTriangle> after = Sweep(down, angle);
    ASSERT_EQ(before.size(), after.size());
    // Straight up counts as 2 pi for the down broom: not yet swept.
    EXPECT_EQ(after.front().r.z, 255);
    EXPECT_EQ(before.front().r.z, 255);
    // The up broom swept to the same angle has passed straight up.
    EXPECT_EQ(Sweep(up, angle).front().r.z, 0);
}

} // namespace
