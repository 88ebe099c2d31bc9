/*
 * Checks painting through the helper's public calls by reading single pixels back after EndPaint:
 * colours and partial coverage, the mapping of path points, the refusal of outlines with too many
 * edges, and the order of calls. The edge limit is approached with a generated path whose edge
 * count is measured first, so the test follows changes in how finely curves are flattened.
 */
#include "RixLib/VectorGraphics/rixRasterizerUtils.h"

#include "RixLib/Composite/rixRectUtils.h"
#include "RixLib/VectorGraphics/rixRasterizer.h"
#include "RixLib/Win32/tyrExceptions.h"

#include <gtest/gtest.h>

namespace {

// Packs the stored channels again so that a pixel compares directly with a MakeARGB value, whose
// alpha comes last.
TColorValue PixelAt(TDirectBitmap& bitmap, int32_t x, int32_t y) {
    const TFColorA& p = bitmap.ColorARow(y)[size_t(x)];
    return MakeARGB(p.R, p.G, p.B, p.A);
}

TEST(RasterHelper, FillsInThePaintColourOverAClearBackground) {
    TOwned<TRasterHelper> helper(new TRasterHelper);
    helper->SetPaintColor(MakeARGB(200, 100, 50, 255));
    helper->BeginPaintClear(4, 4);
    ASSERT_TRUE(helper->FillPath(RectToPath({1, 1, 3, 3}), frNonZero));
    // A strip over the lower half of row 3: 8 of its 16 sub-rows, so coverage 128.
    TPath half;
    half.Add(0, 3.5f, pcMoveTo);
    half.Add(4, 3.5f, pcLineTo);
    half.Add(4, 4, pcLineTo);
    half.Add(0, 4, pcLineTo);
    ASSERT_TRUE(helper->FillPath(half, frNonZero));
    TOwned<TDirectBitmap> bitmap = helper->EndPaint();
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->Width(), 4);
    EXPECT_EQ(bitmap->PixelFormat(), PixelFormatA8R8G8B8());
    // Untouched pixels keep the paint colour's channels under alpha 0.
    EXPECT_EQ(PixelAt(*bitmap, 0, 0), MakeARGB(200, 100, 50, 0));
    EXPECT_EQ(PixelAt(*bitmap, 1, 1), MakeARGB(200, 100, 50, 255));
    EXPECT_EQ(PixelAt(*bitmap, 2, 2), MakeARGB(200, 100, 50, 255));
    EXPECT_EQ(PixelAt(*bitmap, 3, 2), MakeARGB(200, 100, 50, 0));
    // Half covered: the colour's alpha scaled by 128 / 256 is blended in.
    TFColorA p = bitmap->ColorARow(3)[0];
    // 255 * 128 >> 8 = 127; red stays 200 because the clear background already holds it.
    EXPECT_EQ(p.A, 127);
    EXPECT_EQ(p.R, 200);
}

TEST(RasterHelper, TransformationMapsPathPoints) {
    TRasterHelper helper;
    // The unit square becomes x 0 to 2, y 1 to 3: pixel (1, 2) is inside, (1, 0) above it and (2,
    // 2) to its right.
    helper.SetTransformation([](TPoint2F p) { return TPoint2F{p.x * 2, p.y * 2 + 1}; });
    helper.BeginPaint(6, 6, MakeARGB(0, 0, 0, 255));
    helper.SetPaintColor(MakeARGB(255, 255, 255, 255));
    ASSERT_TRUE(helper.FillPath(RectToPath({0, 0, 1, 1}), frNonZero));
    TOwned<TDirectBitmap> bitmap = helper.EndPaint();
    EXPECT_EQ(PixelAt(*bitmap, 1, 2), MakeARGB(255, 255, 255, 255));
    EXPECT_EQ(PixelAt(*bitmap, 1, 0), MakeARGB(0, 0, 0, 255));
    EXPECT_EQ(PixelAt(*bitmap, 2, 2), MakeARGB(0, 0, 0, 255));
}

// Each of these cubics spans thousands of pixels and so flattens into the most pieces the
// depth limit allows: a path of enough of them would hold more edges than an outline keeps.
// The zigzag lies beside the bitmap; a square before it covers the bitmap when drawn.
TPath SquareAndZigzag(int32_t curves) {
    TPath path = RectToPath({0, 0, 8, 8});
    path.Add(0, 0, pcEndFigure);
    constexpr float X = 50000;
    path.Add(X, 0, pcMoveTo);
    for (int32_t i = 0; i < curves; ++i) {
        // Even-numbered curves run from y 0 to 20000 and odd ones back, so an even count ends
        // where it began and needs no closing edge.
        const float y = (i & 1) ? 0.0f : 20000.0f;
        path.Add(X + 5000, 20000 - y, pcCubicTo);
        path.Add(X - 5000, 20000 - y, pcCubicTo);
        path.Add(X, y, pcCubicTo);
    }
    return path;
}

TEST(RasterHelper, OutlinesOverTheEdgeCapAreNotDrawn) {
    // Edges per pair of curves, measured on a small path.
    auto edges = [](int32_t curves) {
        TOutline outline;
        TSmoother smoother;
        EXPECT_TRUE(BuildPathOutline(
            SquareAndZigzag(curves), frNonZero, [](TPoint2F p) { return p; }, outline, smoother));
        return size_t(outline.EdgeCount());
    };
    const size_t base = edges(0), perPair = edges(2) - base;
    ASSERT_GT(perPair, size_t(1000)) << "the curves must flatten into many pieces";
    // One pair below the quotient stays under the cap; the second row below adds two pairs and so
    // lies one pair above the quotient.
    const int32_t pairsUnder = int32_t((OutlineMaxEdges - base) / perPair) - 1;
    struct Row {
        int32_t curves;
        bool drawn;
    } rows[] = {{2 * pairsUnder, true}, {2 * pairsUnder + 4, false}, {8 * pairsUnder, false}};
    for (const Row& r : rows) {
        TRasterHelper helper;
        helper.SetPaintColor(MakeARGB(255, 255, 255, 255));
        helper.BeginPaint(8, 8, MakeARGB(0, 0, 0, 255));
        EXPECT_EQ(helper.FillPath(SquareAndZigzag(r.curves), frNonZero), r.drawn) << r.curves;
        TOwned<TDirectBitmap> bitmap = helper.EndPaint();
        bool touched = false;
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < 8; ++x)
                touched |= PixelAt(*bitmap, x, y) != MakeARGB(0, 0, 0, 255);
        EXPECT_EQ(touched, r.drawn) << r.curves;
    }
}

TEST(RasterHelper, PaintingRules) {
    TRasterHelper helper;
    EXPECT_THROW(helper.EndPaint(), EAbort);
    EXPECT_THROW(helper.BeginPaint(0, 5, 0), EAbort);
    EXPECT_THROW(helper.BeginPaint(5, -1, 0), EAbort);
    // The refused sizes left no bitmap open, or this call would throw.
    helper.BeginPaint(2, 2, 0);
    EXPECT_THROW(helper.BeginPaint(2, 2, 0), EAbort);
    TPath lineFirst;
    lineFirst.Add(0, 0, pcLineTo);
    lineFirst.Add(2, 2, pcLineTo);
    EXPECT_FALSE(helper.FillPath(lineFirst, frNonZero));
    // The refused second BeginPaint and the rejected path left the first bitmap open.
    EXPECT_TRUE(helper.EndPaint());
    EXPECT_THROW(helper.EndPaint(), EAbort);
}

} // namespace
