/*
 * Checks the filter factory from three sides: which filter a class and variant give, which fields
 * it fills in from the effect parameters, and what the filter then draws. Choices are compared
 * with tables written out here, not with the factory's own logic, so a changed mapping has to be
 * changed in both places. The drawing tests follow one order: create the filter, set its clip
 * rectangle, set a position, then draw. One of them draws into a recorder whose vertices must be
 * finite, the other through the render-target effecter onto a fake screen whose pixels are read
 * back.
 */
#include "KivLib2/3DEngine/rixFilterFactory.h"

#include "KivLib2/3DEngine/kivD3DEffecter.h"
#include "KivLib2/3DEngine/rixDrawFilter.h"
#include "KivLib2/3DEngine/rixDrawFilter5.h"
#include "tests/support/FakeD3DScreen.h"
#include "tests/support/RecordingEffects.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>

namespace {

// The origin is off zero and the sides differ, so a result scaled by the wrong side, or by an edge
// coordinate instead of a size, comes out as a different number.
const TRect Content{10, 20, 810, 620}; // 800 x 600

// Both ends of the range are inclusive. A class may have several rows with separate ranges, as 7
// and 9 do, and INT_MIN to INT_MAX accepts every variant, negative ones included.
struct TClassRow {
    int32_t cls;
    int32_t first, last; // the variants the class defines
    const char* filter;  // what those variants make
};

// Every class of the shared numbering with the variants it defines; every other variant
// cross-fades.
const TClassRow Classes[] = {
    {1, INT_MIN, INT_MAX, "TRandomFilter"},
    {2, INT_MIN, INT_MAX, "TAlphaFilter"},
    {3, INT_MIN, INT_MAX, "TClockEffect"},
    {4, INT_MIN, INT_MAX, "TCircleFilter"},
    {5, INT_MIN, INT_MAX, "TRhombFilter"},
    {6, INT_MIN, INT_MAX, "TSquareFilter"},
    {7, 1, 2, "THLines"},
    {7, 3, 4, "TVLines"},
    {8, 1, 4, "TDiagLines"},
    {9, 1, 2, "THLines"},
    {9, 3, 4, "TVLines"},
    {10, 1, 4, "TDiagLines"},
    {11, 1, 16, "TBroomEffect"},
    {12, 1, 4, "TPushFilter"},
    {13, 1, 4, "TSlideFilter"},
    {14, 1, 8, "TRollEffect2"},
    {15, 1, 8, "TRollEffect2"},
    {16, 1, 8, "TOverturnEffect"},
    {17, 1, 4, "TTwoSlidesEffect"},
};

// The first row matching both class and variant decides. For 7/3 the row 1 to 2 is passed over and
// the row 3 to 4 gives TVLines.
std::string Expected(int32_t cls, int32_t variant, bool flipCentre) {
    for (const TClassRow& r : Classes) {
        // Flipping about the centre leaves class 16 only variants 1 to 4, so 16/5 is a
        // TOverturnEffect without it and a cross-fade with it.
        int32_t last = r.cls == 16 && flipCentre ? 4 : r.last;
        if (r.cls == cls && variant >= r.first && variant <= last)
            return r.filter;
    }
    // Reached by a variant outside its class's rows, such as 7/5, and by a class with no row at
    // all, such as 18.
    return "TAlphaFilter";
}

TEST(FilterFactory, EveryClassAndVariant) {
    for (bool flipCentre : {false, true}) {
        TKivEffectParams params;
        params.FlipCenter = flipCentre ? 1 : 0;
        // The bounds overshoot the table on purpose of coverage: classes 18 to 20 have no row, and
        // variants -1, 0, 17 and 18 lie outside every limited range.
        for (int32_t cls = 0; cls <= 20; ++cls)
            for (int32_t variant = -1; variant <= 18; ++variant) {
                TOwned<TDrawFilter> f =
                    CreateSizedTransitionFilter(Content, cls, variant, params, 1000);
                // Class 0 must give null for every variant, and the loop has to move on here
                // because the checks below dereference the filter.
                if (cls == 0) {
                    EXPECT_EQ(f, nullptr) << "class 0 is no transition";
                    continue;
                }
                ASSERT_NE(f, nullptr) << cls << "/" << variant;
                EXPECT_EQ(f->ClassName(), Expected(cls, variant, flipCentre))
                    << "class " << cls << " variant " << variant << " flip centre " << flipCentre;
                // The filter keeps the numbers that were asked for even when it is the fallback:
                // 20/18 makes a TAlphaFilter whose Class is still 20 and Variant still 18.
                EXPECT_EQ(f->Class, cls);
                EXPECT_EQ(f->Variant, variant);
                EXPECT_EQ(f->Rect, Content);
                EXPECT_EQ(f->Duration, 1000);
            }
    }
    // Out-of-range classes split by sign: a negative one gives no filter, like class 0, while one
    // past the table gives a cross-fade.
    EXPECT_EQ(CreateSizedTransitionFilter(Content, -3, 1, {}, 1000), nullptr);
    EXPECT_EQ(CreateSizedTransitionFilter(Content, 1000, 1, {}, 1000)->ClassName(), "TAlphaFilter");
}

TEST(FilterFactory, ReverseAndShapeChoices) {
    // The same variant number can mean either direction depending on the class: variant 3 sets
    // Reverse in classes 7 and 8 but not in 6 and 11. The text in shows only labels a failure.
    struct Row {
        int32_t cls, variant;
        uint8_t reverse;
        const char* shows;
    } rows[] = {
        {4, 1, 1, "circle variant 1 shrinks"},  {4, 2, 0, "circle variant 2 grows"},
        {5, 1, 1, "rhomb variant 1 shrinks"},   {6, 3, 0, "square variant 3 grows"},
        {7, 1, 1, "vertical strips 1 close"},   {7, 2, 0, "vertical strips 2 open"},
        {7, 3, 1, "horizontal strips 3 close"}, {8, 3, 1, "diagonal 3 closes"},
        {8, 4, 0, "diagonal 4 opens"},          {11, 12, 1, "brooms 9 to 16 sweep back"},
        {11, 3, 0, "brooms 1 to 8 sweep in"},   {14, 6, 1, "rolls 5 to 8 unroll"},
        {15, 2, 0, "rolls 1 to 4 roll"},
    };
    for (const Row& r : rows) {
        TOwned<TDrawFilter> f = CreateSizedTransitionFilter(Content, r.cls, r.variant, {}, 500);
        EXPECT_EQ(f->Reverse, r.reverse) << r.shows;
    }
    // In these rows class 8 has mode 1, while class 10 has mode 0 for odd variants and 2 for even
    // ones. Swap is 1 from variant 3 on in both classes.
    struct Diag {
        int32_t cls, variant;
        uint8_t mode, swap;
    } diags[] = {{8, 1, 1, 0},  {8, 3, 1, 1},  {10, 1, 0, 0},
                 {10, 2, 2, 0}, {10, 3, 0, 1}, {10, 4, 2, 1}};
    for (const Diag& d : diags) {
        TOwned<TDrawFilter> f = CreateSizedTransitionFilter(Content, d.cls, d.variant, {}, 500);
        auto* lines = dynamic_cast<TDiagLines*>(f.get());
        ASSERT_NE(lines, nullptr);
        EXPECT_EQ(lines->Mode, d.mode) << d.cls << "/" << d.variant;
        EXPECT_EQ(lines->Swap, d.swap) << d.cls << "/" << d.variant;
    }
    // Variants 1 and 3 share the centre 0, 0 and differ only in filter type, THLines against
    // TVLines. Variant 2 moves the centre along x and variant 4 along y.
    struct Edge {
        int32_t variant;
        float fx, fy;
    } edges[] = {{1, 0, 0}, {2, 1, 0}, {3, 0, 0}, {4, 0, 1}};
    for (const Edge& e : edges) {
        TOwned<TDrawFilter> f = CreateSizedTransitionFilter(Content, 9, e.variant, {}, 500);
        auto* wipe = dynamic_cast<TCommonFilter*>(f.get());
        ASSERT_NE(wipe, nullptr);
        EXPECT_EQ(wipe->CentreFx, e.fx) << e.variant;
        EXPECT_EQ(wipe->CentreFy, e.fy) << e.variant;
    }
    // Returns the flag by value, since the filter is destroyed when the lambda ends. The cast to a
    // reference throws on a wrong type, so no null check is needed.
    auto clock = [](int32_t v) {
        TOwned<TDrawFilter> f = CreateSizedTransitionFilter(Content, 3, v, {}, 500);
        return dynamic_cast<TClockEffect&>(*f).CounterClockwise;
    };
    EXPECT_EQ(clock(2), 1);
    EXPECT_EQ(clock(1), 0);
    EXPECT_EQ(clock(5), 0);
}

TEST(FilterFactory, ParametersAreScaledToTheContent) {
    TKivEffectParams p;
    p.SoftEdgeWidth = 0.0125f; // 10 pixels of 800
    p.RollDiameter = 0.1f;     // 80 pixels
    p.BroomOffset = 0.1f;      // of (800 + 600) / 2
    p.CenterX = 150;
    p.CenterY = 25;
    p.MosaicDX = 7;
    p.MosaicDY = 5;
    p.MosaicSC = 40;
    p.RandomSeed = 12345;
    p.RollUseBackColor = 1;
    p.RollBackColor = {1, 2, 3};
    p.Roll3D = 1;
    p.RollCurving = 0.25f;
    p.SwapMaxAngle = 90;
    p.SwapDepth = 3;
    p.SwapWidth = 2;

    TOwned<TDrawFilter> roll = CreateSizedTransitionFilter(Content, 14, 1, p, 500);
    EXPECT_EQ(roll->SoftWidth, 10);
    EXPECT_FLOAT_EQ(roll->Params.RollDiameter, 80);
    auto& r = dynamic_cast<TRollEffect2&>(*roll);
    // Radius takes the scaled RollDiameter whole: 0.1 of the width 800 gives 80, not 40.
    EXPECT_EQ(r.Radius, 80);
    EXPECT_EQ(r.UseBackColour, 1);
    EXPECT_EQ(r.BackColour, (TFColor{1, 2, 3}));
    EXPECT_EQ(r.Roll3D, 1);
    EXPECT_EQ(r.Curving, 0.25f);
    EXPECT_EQ(r.RollClass, 14);

    TOwned<TDrawFilter> broom = CreateSizedTransitionFilter(Content, 11, 2, p, 500);
    // 0.1 of the mean side, (800 + 600) / 2 = 700, gives 70.
    EXPECT_FLOAT_EQ(dynamic_cast<TBroomEffect&>(*broom).BroomWidth, 70);

    TOwned<TDrawFilter> circle = CreateSizedTransitionFilter(Content, 4, 2, p, 500);
    // The centre is given in percent and kept as a fraction. 150 becomes 1.5, beyond the content,
    // and is not clamped to 1.
    EXPECT_FLOAT_EQ(dynamic_cast<TCommonFilter&>(*circle).CentreFx, 1.5f);
    EXPECT_FLOAT_EQ(dynamic_cast<TCommonFilter&>(*circle).CentreFy, 0.25f);

    TOwned<TDrawFilter> cells = CreateSizedTransitionFilter(Content, 1, 1, p, 500);
    auto& random = dynamic_cast<TRandomFilter&>(*cells);
    EXPECT_EQ(random.Columns, 7);
    EXPECT_EQ(random.Rows, 5);
    EXPECT_EQ(random.Seed, 12345);
    EXPECT_EQ(random.Spread, 40);
    // Below the limit the value passes through, 40 staying 40, but 100 jumps to 1000, so the scale
    // is not continuous there.
    p.MosaicSC = 100;
    cells = CreateSizedTransitionFilter(Content, 1, 1, p, 500);
    EXPECT_EQ(dynamic_cast<TRandomFilter&>(*cells).Spread, 1000) << "100 or more spreads most";

    TOwned<TDrawFilter> slides = CreateSizedTransitionFilter(Content, 17, 3, p, 500);
    auto& s = dynamic_cast<TTwoSlidesEffect&>(*slides);
    EXPECT_EQ(s.SlideDirection, 3);
    // MaxAngle is in radians: 90 degrees is pi / 2, about 1.5707964.
    EXPECT_FLOAT_EQ(s.MaxAngle, 1.5707964f);
    EXPECT_EQ(s.Depth, 3);
    EXPECT_EQ(s.SlideWidth, 2);
}

TEST(FilterFactory, BadParametersDrawADefinedPicture) {
    TKivEffectParams p;
    p.SoftEdgeWidth = NAN;
    p.RollDiameter = 1e30f;
    p.BroomOffset = -INFINITY;
    p.FlipCurving = NAN;
    p.SwapDepth = INFINITY;
    p.SwapWidth = NAN;
    p.SwapMaxAngle = -1e38f;
    p.RollCurving = NAN;
    p.MosaicDX = -5;
    p.MosaicDY = 1 << 30;
    // Both lists begin and end on Content's edges, 10 to 810 and 20 to 620, so the grid spans the
    // whole content.
    TRecordingEffectController c({10, 266, 522, 810}, {20, 276, 532, 620});
    // Variants run to 16 for every class, so the bad parameters also reach the cross-fades that
    // stand in for undefined variants, such as 12/5.
    for (int32_t cls = 1; cls <= 17; ++cls)
        for (int32_t variant = 1; variant <= 16; ++variant) {
            TOwned<TDrawFilter> f = CreateSizedTransitionFilter(Content, cls, variant, p, 800);
            ASSERT_NE(f, nullptr);
            f->ClipRect = Content;
            EXPECT_TRUE(std::isfinite(f->SoftWidth));
            for (float t : {0.0f, 0.3f, 0.5f, 1.0f}) {
                // Without this, triangles from the previous position would be checked again and a
                // failure would be reported under the wrong t.
                c.ClearRecords();
                f->SetPosition(t * 800);
                // The two-slides effect is drawn through DrawPass, once for each of its passes 0
                // and 1; the other filters need a single Draw.
                if (auto* two = dynamic_cast<TTwoSlidesEffect*>(f.get())) {
                    two->DrawPass(&c, 0);
                    two->DrawPass(&c, 1);
                } else {
                    f->Draw(&c);
                }
                for (const TRecordedTriangle& tri : c.AllTriangles())
                    for (const TPoint4F& v : tri.Positions)
                        ASSERT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z))
                            << "class " << cls << " variant " << variant << " at " << t;
            }
        }
}

// Every class and variant the factory makes, drawn at both ends of its transition through
// the render-target effecter of a fake screen: a red item rendered into the cells shows
// whole at the end and not at all at the start (the other way round when reversed); the
// overturn and the two slides show their front item face-on at both ends.
TEST(FilterFactory, PixelsAtBothEndsOfEveryTransition) {
    constexpr int32_t W = 512, H = 256;
    const TRect screen{0, 0, W, H};
    TFakeD3DScreen rig(W, H, 256);
    TOwned<TRenderTargetD3DEffecter> e(new TRenderTargetD3DEffecter(rig.Screen.get()));
    e->SetScreenRect(screen);
    e->SetClipRect(screen);
    const TPoint probes[] = {{W / 2, H / 2},
                             {W / 4, H / 4},
                             {3 * W / 4, 3 * H / 4},
                             {W / 4, 3 * H / 4},
                             {3 * W / 4, H / 4}};
    // Two triangles sharing the diagonal from 0, 0 to W, H fill the screen with opaque red. W and
    // H need no capture because they are constexpr and only their values are used.
    auto drawRed = [](TCustomD3DEffecter& eff, const TRect&) {
        eff.Screen->DrawColoredTriangle2D({0, 0}, {W, 0}, {W, H}, 0xFFFF0000u, 0xFFFF0000u,
                                          0xFFFF0000u);
        eff.Screen->DrawColoredTriangle2D({0, 0}, {W, H}, {0, H}, 0xFFFF0000u, 0xFFFF0000u,
                                          0xFFFF0000u);
    };
    // Each class's variants and the first one past them (a cross-fade).
    const int32_t lastVariant[18] = {0, 2, 2, 2, 2, 2, 2, 4, 4, 4, 4, 16, 4, 4, 8, 8, 8, 4};
    // Entry 0 of lastVariant is padding so that the class number indexes directly. Class 14 runs
    // variants 1 to 9, the ninth being a cross-fade; classes 1 to 6 accept every variant, so their
    // extra one makes the same filter again.
    for (int32_t cls = 1; cls <= 17; ++cls)
        for (int32_t variant = 1; variant <= lastVariant[cls] + 1; ++variant) {
            TOwned<TDrawFilter> f = CreateSizedTransitionFilter(screen, cls, variant, {}, 1000);
            f->ClipRect = screen;
            const bool alwaysShown =
                dynamic_cast<TOverturnEffect*>(f.get()) || dynamic_cast<TTwoSlidesEffect*>(f.get());
            for (double t : {0.0, 1.0}) {
                f->SetPosition(float(t * 1000));
                rig.Screen->BeginScene();
                // Wipes the red left by the previous draw, which would otherwise pass for a shown
                // item. Black also gives the 0 expected where nothing is shown.
                rig.Screen->Clear(0xFF000000u);
                auto* two = dynamic_cast<TTwoSlidesEffect*>(f.get());
                for (int32_t pass = 0; pass < (two ? 2 : 1); ++pass) {
                    // Called anew before each pass, as it renders the red item into the cells and
                    // returns the controller that the filter then draws with.
                    TD3DTriController* c = e->RenderToTargets(f->EdgeMode != 0, drawRed);
                    if (two)
                        two->DrawPass(c, pass);
                    else
                        f->Draw(c);
                }
                rig.Screen->EndScene(false);
                // Reverse swaps the ends. Circle variant 1 has Reverse 1, so it is red at t 0 and
                // black at t 1; variant 2 has 0 and does the opposite.
                const bool shown = alwaysShown || ((t == 1) != (f->Reverse != 0));
                // The mask drops the alpha byte, so the opaque black from Clear compares equal to
                // 0.
                for (const TPoint& p : probes)
                    EXPECT_EQ(rig.BackBuffer().Pixel(p.X, p.Y) & 0xFFFFFF, shown ? 0xFF0000u : 0u)
                        << f->ClassName() << " class " << cls << " variant " << variant << " at "
                        << t << ", " << p.X << "/" << p.Y;
            }
        }
}

} // namespace
