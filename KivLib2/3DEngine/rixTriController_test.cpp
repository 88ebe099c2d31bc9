/*
 * Checks the tile grid, the splitting of triangles and the seeded random numbers without a
 * graphics device. A recording controller makes recording tiles, which keep the triangles of their
 * batches and can be told to fail. The tests draw through the real multi tile and then compare
 * what arrived in the tiles with areas and depths worked out from the grid bounds. Tiles are made
 * on request, so asking for one in a check may create it.
 */
#include "KivLib2/3DEngine/rixTriController.h"

#include "RixLib/Win32/tyrExceptions.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace {

// A tile that records its batches: the triangles of each, between BeginDraw and EndDraw.
class TRecordingTile : public TEffTile {
public:
    using TEffTile::TEffTile;
    // A batch may not be opened twice: a tile left open by a failed frame would show up here in
    // the next one.
    void BeginDraw(bool textured, bool modulate) override {
        ASSERT_FALSE(Open);
        Open = true;
        Textured = textured;
        Modulate = modulate;
        ++Batches;
    }
    void AddAlphaTriangle(const TPoint3F* points) override {
        ASSERT_TRUE(Open);
        // Counts down to the failing call: 1 makes the very next triangle raise. After that the
        // count rests at 0 and the tile works again. The batch is still open when it raises.
        if (FailAdds > 0 && --FailAdds == 0)
            throw std::runtime_error("the tile's device failed");
        Triangles.push_back({points[0], points[1], points[2]});
    }
    void AddColouredTriangle(const TPoint3F*, const uint32_t*) override {}
    void AddGreyTriangle(const TPoint3F*, const TPoint2F*) override {}
    void Add3DTriangle(const TPoint4F*, const uint32_t*) override {}
    void Add3DGreyTriangle(const TPoint3F*, const TPoint4F*) override {}
    void EndDraw() override {
        ASSERT_TRUE(Open);
        Open = false;
    }
    void AbandonDraw() override {
        // Only an open batch counts as abandoned, so a further AbandonDraw on the same tile leaves
        // the count alone.
        Abandoned += Open ? 1 : 0;
        Open = false;
    }

    // Textured and Modulate start as the opposite of what the multi tile passes, so a BeginDraw
    // that never came cannot look right.
    bool Open = false, Textured = false, Modulate = true;
    int32_t Batches = 0, Abandoned = 0;
    int32_t FailAdds = 0; // the n-th added triangle from now on raises
    std::vector<std::array<TPoint3F, 3>> Triangles;
};

class TRecordingController : public TEffController {
public:
    // Made counts real creations, which tells a tile handed out again from one built anew.
    TOwned<TEffTile> CreateTile(const TRect& rect, int32_t column, int32_t row) override {
        ++Made;
        return TOwned<TEffTile>(new TRecordingTile(this, rect, column, row));
    }
    void GetRect(TRect& rect) override { GetArea(rect); }
    TRecordingTile* Tile(int32_t c, int32_t r) {
        // The cast holds because CreateTile above is the only source of this controller's tiles.
        return static_cast<TRecordingTile*>(GetTile(c, r));
    }
    int32_t Made = 0;
};

// Three bounds make two columns. The fractional ones, 100.5 and 110.75, show where whole-pixel
// cutting happens and where it does not.
const float Columns[] = {0, 100.5f, 200};
const float Rows[] = {10, 60, 110.75f};

TEST(EffController, TilesAreMadeOnceWithWholePixelRects) {
    TRecordingController c;
    c.SetGrid(Columns, 2, 2, Rows);
    TRect area;
    c.GetArea(area);
    EXPECT_EQ(area, (TRect{0, 10, 200, 110}));
    struct Row {
        int32_t column, row;
        TRect rect;
    } rows[] = {{0, 0, {0, 10, 100, 60}},
                {1, 0, {100, 10, 200, 60}},
                {0, 1, {0, 60, 100, 110}},
                {1, 1, {100, 60, 200, 110}}};
    for (const Row& r : rows) {
        TEffTile* t = c.GetTile(r.column, r.row);
        EXPECT_EQ(t->Rect, r.rect);
        EXPECT_EQ(t->Column, r.column);
        EXPECT_EQ(t->Row, r.row);
        EXPECT_EQ(c.GetTile(r.column, r.row), t) << "asked twice, the same tile";
    }
    EXPECT_EQ(c.Made, 4);
    // One past the last column, one past the last row, and a negative column: the range assertions
    // surface as EAbort.
    for (auto [column, row] : {std::pair{2, 0}, std::pair{0, 2}, std::pair{-1, 0}})
        EXPECT_THROW(c.GetTile(column, row), EAbort) << column << "," << row;
    // The bounds are the same as before, yet the tiles are dropped all the same, so pointers taken
    // from the old grid are dead from here on. Four tiles and the one made next give 5.
    c.SetGrid(Columns, 2, 2, Rows);
    c.GetTile(0, 0);
    EXPECT_EQ(c.Made, 5) << "a new grid makes its tiles anew";
    TEffController* none = nullptr;
    // With round brackets this statement would declare a variable named none; the braces make it a
    // constructor call.
    EXPECT_THROW(TMultiTile{none}, EAbort);
}

TEST(EffController, EmptyGridHasAnEmptyArea) {
    TRecordingController c;
    // Starts with values other than zero, so the test passes only if GetArea really writes the
    // empty rectangle.
    TRect area{1, 2, 3, 4};
    c.GetArea(area);
    EXPECT_EQ(area, TRect{});
}

// A square over the whole area with z rising from 0 on the left to 200 on the right: every
// tile gets one textured batch whose fans cover its cell, with z interpolated at the cuts.
TEST(MultiTile, SplitsIntoFansPerTile) {
    TRecordingController c;
    c.SetGrid(Columns, 2, 2, Rows);
    TMultiTile* mt = c.GetMultiTile();
    EXPECT_EQ(c.GetMultiTile(), mt);
    EXPECT_EQ(mt->Rect, (TRect{0, 10, 200, 110}));
    // The two triangles share a diagonal and fill the whole area. Their z equals x at every
    // corner, so z must still equal x at each vertex a cut creates.
    const TPoint3F a[3] = {{0, 10, 0}, {200, 10, 200}, {200, 110.75f, 200}};
    const TPoint3F b[3] = {{0, 10, 0}, {200, 110.75f, 200}, {0, 110.75f, 0}};
    // The second frame shows that EndDraw left nothing behind: leftover triangles would push the
    // area beyond two frames' worth.
    for (int frame = 0; frame < 2; ++frame) {
        mt->BeginDraw(true, false);
        mt->AddAlphaTriangle(a);
        mt->AddAlphaTriangle(b);
        mt->EndDraw();
    }
    for (int32_t row = 0; row < 2; ++row)
        for (int32_t column = 0; column < 2; ++column) {
            SCOPED_TRACE(testing::Message() << column << "," << row);
            TRecordingTile* t = c.Tile(column, row);
            EXPECT_EQ(t->Batches, 2);
            EXPECT_TRUE(t->Textured);
            EXPECT_FALSE(t->Modulate);
            double area = 0;
            for (const auto& tri : t->Triangles) {
                // Half the absolute cross product of two edges is a triangle's area; the absolute
                // value makes the winding irrelevant.
                area += std::fabs((double(tri[1].x) - tri[0].x) * (double(tri[2].y) - tri[0].y) -
                                  (double(tri[2].x) - tri[0].x) * (double(tri[1].y) - tri[0].y)) /
                        2;
                for (const TPoint3F& v : tri)
                    EXPECT_NEAR(v.z, v.x, 1e-3);
            }
            // The cuts follow the exact bounds, not the whole-pixel rectangles. Cell 0,0 is 100.5
            // by 50, or 5025, so two frames must add up to 10050.
            double w = Columns[column + 1] - Columns[column], h = Rows[row + 1] - Rows[row];
            EXPECT_NEAR(area, 2 * w * h, 1e-2) << "two frames of the cell";
        }
}

// A cell that fails while the multi tile hands it its pieces gives its batch back, and so
// does the multi tile when its controller is told; the next frame draws every cell again.
TEST(MultiTile, AFailedCellGivesItsBatchBack) {
    TRecordingController c;
    c.SetGrid(Columns, 2, 2, Rows);
    TMultiTile* mt = c.GetMultiTile();
    const TPoint3F a[3] = {{0, 10, 0}, {200, 10, 200}, {200, 110.75f, 200}};
    const TPoint3F b[3] = {{0, 10, 0}, {200, 110.75f, 200}, {0, 110.75f, 0}};
    auto frame = [&] {
        mt->BeginDraw(true, false);
        mt->AddAlphaTriangle(a);
        mt->AddAlphaTriangle(b);
        mt->EndDraw();
    };
    // EndDraw reaches cell 0,0 first and cell 1,1 last, so one failure comes before the other
    // cells are drawn and one after them.
    for (auto [column, row] : {std::pair{0, 0}, std::pair{1, 1}}) {
        c.Tile(column, row)->FailAdds = 1;
        EXPECT_THROW(frame(), std::runtime_error);
        EXPECT_FALSE(c.Tile(column, row)->Open) << column << "," << row;
        EXPECT_EQ(c.Tile(column, row)->Abandoned, 1) << column << "," << row;
        // The multi tile itself was left in the middle of its batch.
        c.AbandonDraws();
        EXPECT_NO_THROW(frame()) << column << "," << row;
    }
    for (int32_t row = 0; row < 2; ++row)
        for (int32_t column = 0; column < 2; ++column)
            EXPECT_FALSE(c.Tile(column, row)->Open) << column << "," << row;
}

TEST(MultiTile, EmptyCellsStillDrawABatch) {
    TRecordingController c;
    c.SetGrid(Columns, 2, 2, Rows);
    TMultiTile* mt = c.GetMultiTile();
    // Lies wholly inside cell 0,0, so it is not cut and comes back as a single triangle.
    const TPoint3F inside[3] = {{10, 20, 5}, {50, 20, 5}, {30, 40, 5}};
    mt->BeginDraw(true, false);
    mt->AddAlphaTriangle(inside);
    mt->EndDraw();
    EXPECT_EQ(c.Tile(0, 0)->Triangles.size(), 1u);
    for (auto [column, row] : {std::pair{1, 0}, std::pair{0, 1}, std::pair{1, 1}}) {
        EXPECT_EQ(c.Tile(column, row)->Batches, 1);
        EXPECT_TRUE(c.Tile(column, row)->Triangles.empty());
    }
}

TEST(MultiTile, OnlyAlphaTriangles) {
    TRecordingController c;
    c.SetGrid(Columns, 2, 2, Rows);
    TMultiTile* mt = c.GetMultiTile();
    // The contents do not matter: the calls fail before they read their arguments.
    TPoint3F p[3];
    TPoint2F q[3];
    TPoint4F r[3];
    uint32_t colours[3] = {};
    EXPECT_THROW(mt->AddColouredTriangle(p, colours), EAbort);
    EXPECT_THROW(mt->AddGreyTriangle(p, q), EAbort);
    EXPECT_THROW(mt->Add3DTriangle(r, colours), EAbort);
    EXPECT_THROW(mt->Add3DGreyTriangle(p, r), EAbort);
    try {
        mt->Add3DTriangle(r, colours);
    } catch (const EAbort& e) {
        EXPECT_NE(e.Message().find("Not Supported Yet"), std::string::npos) << e.Message();
    }
}

TEST(Random, SeededSequenceRepeats) {
    struct Row {
        // From seed 1 the first number is 1664525 + 1013904223 = 1015568748, which can be checked
        // by hand.
        uint32_t seed, first, second;
    } rows[] = {{0, 1013904223u, 1196435762u}, {1, 1015568748u, 1586005467u}};
    for (const Row& r : rows) {
        SetRandSeed(r.seed);
        EXPECT_EQ(NextRand(), r.first);
        EXPECT_EQ(NextRand(), r.second);
    }
    SetRandSeed(42);
    std::vector<float> once;
    for (int i = 0; i < 1000; ++i) {
        once.push_back(NextRandFloat());
        EXPECT_GE(once.back(), 0.0f);
        EXPECT_LT(once.back(), 1.0f);
    }
    // Setting the seed again must replay the same thousand numbers exactly, so they are compared
    // without tolerance.
    SetRandSeed(42);
    for (float f : once)
        EXPECT_EQ(NextRandFloat(), f);
    // A draw whose low 23 bits are all set is the largest value, still below 1.
    uint32_t seed = (0x007FFFFFu - 1013904223u) * 4276115653u; // inverse of 1664525
    // The seed is the generator's step run backwards: the next number comes out as 0x007FFFFF,
    // with all 23 fraction bits set.
    SetRandSeed(seed);
    EXPECT_FLOAT_EQ(NextRandFloat(), 1.0f - 1.0f / 8388608);
}

} // namespace
