/*
 * Checks the rectangle list, the point test, offsetting and path building against fixed tables of
 * values.
 */
#include "RixLib/Composite/rixRectUtils.h"

#include <gtest/gtest.h>

namespace {

TEST(RectUtils, ListKeepsOnlyNonEmptyRectangles) {
    TRectList list;
    struct {
        const char* what;
        TRect rect;
        int32_t index;
    } rows[] = {
        {"first", {0, 0, 2, 2}, 0},
        {"zero width", {5, 0, 5, 3}, -1},
        {"upside down", {0, 4, 3, 1}, -1},
        {"second", {10, 10, 12, 11}, 1},
        {"third", {-3, -3, -1, -1}, 2},
        {"fourth", {20, 0, 21, 1}, 3},
        {"fifth: the array doubles", {30, 0, 31, 1}, 4},
    };
    // The two rejected rows must not use up an index, so "second" gets 1 although it is the fourth
    // row added.
    for (auto& row : rows)
        EXPECT_EQ(AddRectToList(list, row.rect), row.index) << row.what;
    EXPECT_EQ(list.Count, 5);
    // Four slots are full after "fourth", and the fifth rectangle doubles them to 8.
    EXPECT_EQ(list.Rects.size(), 8u);

    // (2, 1) and (1, 2) lie on the open right and bottom edges of the first rectangle.
    struct {
        int32_t x, y;
        bool inside;
    } points[] = {{0, 0, true},    {1, 1, true},   {2, 1, false},   {1, 2, false}, {11, 10, true},
                  {12, 10, false}, {-2, -2, true}, {-1, -2, false}, {5, 1, false}};
    for (auto& p : points)
        EXPECT_EQ(PointInRects(list, p.x, p.y), p.inside) << p.x << "," << p.y;

    ClearRectList(list);
    EXPECT_EQ(list.Count, 0);
    EXPECT_FALSE(PointInRects(list, 0, 0));
}

TEST(RectUtils, OffsetAndPath) {
    TRect r{1, 2, 4, 6};
    OffsetRectBy(r, -3, 10);
    EXPECT_EQ(r, (TRect{-2, 12, 1, 16}));
    TPath p = RectToPath(r);
    const std::vector<TPathPoint> expected = {
        {-2, 12, pcMoveTo}, {1, 12, pcLineTo}, {1, 16, pcLineTo}, {-2, 16, pcLineTo}};
    EXPECT_EQ(p.Points, expected);
}

} // namespace
