/*
 * Checks TCurvesData only through its public calls: the state after construction, the ten presets,
 * indexes outside them, and points loaded from bytes. A curve is judged by the value it gives for
 * each of the 256 byte inputs, either at chosen inputs, against the identity, or table against
 * table. The tests share no objects, so they can run in any order; where one curve object is
 * reused, the earlier selection is there to show that nothing of it survives.
 */
#include "KivLib2/KivClasses/KivCurves.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

bool IsIdentity(const TCurvesData& c) {
    // The counter is wider than a byte so that it can reach 256 and end the loop; a uint8_t would
    // wrap to 0.
    for (int32_t i = 0; i < 256; ++i)
        if (c.Value(uint8_t(i)) != i)
            return false;
    return true;
}

bool Load(TCurvesData& c, const std::vector<uint8_t>& bytes) {
    TMemoryStream s;
    s.WriteData(bytes.data(), int32_t(bytes.size()));
    // Writing leaves the position at the end, so without going back the load would find no bytes.
    s.SetPosition(0);
    return c.LoadFromStream(s);
}

TEST(Curves, ResetState) {
    TCurvesData c;
    EXPECT_EQ(c.PresetIndex(), 0);
    EXPECT_TRUE(IsIdentity(c));
    // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(c.First(), (TCurvePoint{0, 0}));
    EXPECT_EQ(c.Last(), (TCurvePoint{255, 255}));
    EXPECT_TRUE(c.InnerPoints().empty());
}

TEST(Curves, PresetNamesAndEnds) {
    struct TRow {
        int32_t Index;
        const char* Name;
        TCurvePoint First, Last;
        // Counts the points between First and Last, without those two.
        size_t Inner;
    } rows[] = {
        {0, "Linear", {0, 0}, {255, 255}, 0},
        {1, "Cone", {0, 0}, {255, 0}, 1},
        {2, "Cone - Inverted", {0, 255}, {255, 255}, 1},
        {3, "Cove - Deep", {1, 63}, {192, 255}, 1},
        {4, "Cove - Shallow", {0, 127}, {128, 255}, 1},
        {5, "Gaussian", {0, 0}, {255, 255}, 4},
        {6, "Half Round", {0, 0}, {255, 255}, 3},
        {7, "Ring", {0, 0}, {255, 255}, 2},
        {8, "Ring - Double", {0, 0}, {255, 255}, 4},
        {9, "Tooth", {0, 0}, {255, 0}, 3},
    };
    for (const TRow& r : rows) {
        TCurvesData c;
        c.SelectPreset(r.Index);
        EXPECT_EQ(c.PresetIndex(), r.Index);
        EXPECT_EQ(c.Name(), r.Name);
        EXPECT_EQ(c.First(), r.First) << r.Name;
        EXPECT_EQ(c.Last(), r.Last) << r.Name;
        EXPECT_EQ(c.InnerPoints().size(), r.Inner) << r.Name;
        // Every point is met exactly.
        EXPECT_EQ(c.Value(uint8_t(r.First.X)), r.First.Y) << r.Name;
        EXPECT_EQ(c.Value(uint8_t(r.Last.X)), r.Last.Y) << r.Name;
        for (const TCurvePoint& p : c.InnerPoints())
            EXPECT_EQ(c.Value(uint8_t(p.X)), p.Y) << r.Name << " " << p.X;
    }
}

TEST(Curves, PresetShapes) {
    TCurvesData c;
    c.SelectPreset(0);
    EXPECT_TRUE(IsIdentity(c));
    c.SelectPreset(1); // Cone: rises to 255 at 128, falls to 0 at 255
    EXPECT_EQ(c.Value(0), 0);
    EXPECT_EQ(c.Value(128), 255);
    EXPECT_EQ(c.Value(255), 0);
    // Neighbours may be equal, since rounding to bytes can give the same value twice; only a step
    // down fails.
    for (int32_t x = 1; x <= 128; ++x)
        EXPECT_GE(c.Value(uint8_t(x)), c.Value(uint8_t(x - 1))) << x;
    for (int32_t x = 129; x <= 255; ++x)
        EXPECT_LE(c.Value(uint8_t(x)), c.Value(uint8_t(x - 1))) << x;
    // Halfway up the rise a straight line would give about 127; the wide bounds leave room for a
    // curved one.
    EXPECT_GT(c.Value(64), 100);
    EXPECT_LT(c.Value(64), 200);
    c.SelectPreset(3); // Cove - Deep: flat below x = 1 and from x = 192
    EXPECT_EQ(c.Value(0), 63);
    for (int32_t x = 192; x <= 255; ++x)
        EXPECT_EQ(c.Value(uint8_t(x)), 255) << x;
    // A straight line from (1, 63) to (192, 255) would give about 211 here, so this pins how deep
    // the curve sags.
    EXPECT_EQ(c.Value(148), 110);
    // A table is built afresh: a preset read after another equals one read alone.
    TCurvesData fresh;
    fresh.SelectPreset(7);
    c.SelectPreset(7);
    EXPECT_EQ(c.Table(), fresh.Table());
}

TEST(Curves, IndexOutsideThePresetsGivesTheIdentity) {
    // -1 and 10 lie just outside 0 to 9. The lowest int is written as a subtraction because
    // 2147483648 does not fit an int, and the list needs one type.
    for (int32_t index : {-1, 10, 1000, -2147483647 - 1}) {
        TCurvesData c;
        // Starts from a curve that is not the identity, so the bad index itself has to bring the
        // identity back.
        c.SelectPreset(1);
        c.SelectPreset(index);
        EXPECT_EQ(c.PresetIndex(), -1) << index;
        EXPECT_EQ(c.Name(), "") << index;
        EXPECT_TRUE(IsIdentity(c)) << index;
    }
}

TEST(Curves, Streams) {
    using TBytes = std::vector<uint8_t>;
    std::vector<TCurvePoint> three = {{0, 10}, {100, 200}, {255, 30}};
    TBytes good = TCurvesData::PointsStream(three);
    TBytes big = good;
    // The two count bytes and the four of the first point come before it, so index 6 is the high
    // byte of x: 256 + 100.
    big[6] = 1; // the inner x gets a high byte: 356
    TBytes shortRead(good.begin(), good.end() - 1);
    // One point more than the largest count that loads; the coordinates are in range, so only the
    // count can be refused.
    std::vector<TCurvePoint> many(256, TCurvePoint{1, 1});
    struct TRow {
        const char* Shows;
        TBytes Bytes;
        bool Loads;
    } rows[] = {
        {"three points", good, true},
        {"two points", TCurvesData::PointsStream({{0, 255}, {255, 0}}), true},
        {"255 points", TCurvesData::PointsStream(std::vector<TCurvePoint>(255, {7, 9})), true},
        {"count 1", TCurvesData::PointsStream({{0, 255}}), false},
        {"count 0", TBytes{0, 0}, false},
        {"count 256", TCurvesData::PointsStream(many), false},
        {"coordinate 256", big, false},
        {"last y 256", TCurvesData::PointsStream({{0, 0}, {255, 256}}), false},
        {"short read", shortRead, false},
        {"empty", TBytes{}, false},
    };
    for (const TRow& r : rows) {
        TCurvesData c;
        // The preset has three inner points, so a refused load must clear them and restore the
        // identity. The index stays 9 either way, and so does not tell which curve is in place.
        c.SelectPreset(9);
        EXPECT_EQ(Load(c, r.Bytes), r.Loads) << r.Shows;
        EXPECT_EQ(c.PresetIndex(), 9) << r.Shows;
        if (!r.Loads) {
            EXPECT_TRUE(IsIdentity(c)) << r.Shows;
            EXPECT_TRUE(c.InnerPoints().empty()) << r.Shows;
        }
    }
    TCurvesData c;
    ASSERT_TRUE(Load(c, good));
    EXPECT_EQ(c.Value(0), 10);
    EXPECT_EQ(c.Value(100), 200);
    EXPECT_EQ(c.Value(255), 30);
}

// The first point at an x decides the curve: with (100, 50) before (100, 250), input 100 gives 50.
// The second stays in the inner list but leaves the table as if it were absent.
TEST(Curves, RepeatedInnerXIsSkippedButKept) {
    TCurvesData twice, once;
    ASSERT_TRUE(
        Load(twice, TCurvesData::PointsStream({{0, 0}, {100, 50}, {100, 250}, {255, 255}})));
    ASSERT_TRUE(Load(once, TCurvesData::PointsStream({{0, 0}, {100, 50}, {255, 255}})));
    EXPECT_EQ(twice.InnerPoints().size(), 2u);
    EXPECT_EQ(twice.Table(), once.Table());
    EXPECT_EQ(twice.Value(100), 50);
}

} // namespace
