/*
 * Checks the generator against a table written out by hand, and then against the pictures its
 * effects draw. Expected holds the wanted effect, source order, direction and type; one test
 * compares each created object with it, and another draws the entries other than pushes from start
 * to end and compares the frames with the two slides. The remaining tests cover the variant text,
 * the reach of the soft width and the limits in TakeParameters. Cases that need surfaces each
 * build a fresh rig, so no marks or ranges pass between them.
 */
#include "KivLib2/GdiEngine/GdiEffectGenerator.h"

#include "KivLib2/GdiEngine/GdiGeometricEffects.h"
#include "KivLib2/GdiEngine/GdiPushSlideFade.h"
#include "tests/support/GeneratorRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <typeinfo>

namespace {

// The sides differ so that a mix-up of width and height shows: the default centre is 24 by 16 and
// the largest row count is 32.
constexpr int W = 48, H = 32;

// The slides get different patterns, because the drawing test tells them apart by their bytes. The
// parameter values differ from what TakeParameters gives for a default record, so a field it
// failed to overwrite would show. BroomWidth must stay equal to the 12 that ShapeType passes, and
// the centre to the 10 and 20 checked for the circle.
struct TRig : TGeneratorRig {
    TRig() : TGeneratorRig(W, H) {
        FillPattern(*Outgoing, 2);
        FillPattern(*Incoming, 1);
        Gen.Roll.Radius = 6;
        Gen.Roll.Sweep = 3.1415927f;
        Gen.RandomColumns = 4;
        Gen.RandomRows = 3;
        Gen.RandomSpread = 10;
        Gen.BroomWidth = 12;
        Gen.CenterX = 10;
        Gen.CenterY = 20;
    }
};

// The change from digits to letters lies between 8 and 9: 8 + 48 is 56, '8', and 9 + 88 is 97,
// 'a'. Numbers below 1 run on downwards from '1', so 0 gives '0' and -1 gives '/'.
TEST(GdiEffectGenerator, VariantTexts) {
    struct Row {
        int32_t N;
        const char16_t* Text;
    } rows[] = {{1, u"1"}, {8, u"8"}, {9, u"a"}, {10, u"b"}, {16, u"h"}, {0, u"0"}, {-1, u"/"}};
    for (const Row& r : rows)
        EXPECT_EQ(EffectVariantText(r.N), WideString(r.Text)) << r.N;
    // Extreme numbers wrap instead of overflowing.
    EXPECT_EQ(EffectVariantText(std::numeric_limits<int32_t>::max()).size(), 1u);
    EXPECT_EQ(EffectVariantText(std::numeric_limits<int32_t>::min()).size(), 1u);
}

// What one class and variant must give; kind names the effect class, detail its type or kind.
struct TWant {
    const char* Kind;
    bool AIncoming;
    bool Forward;
    // Compared only for line, double line, broom, push, slide and roll; the other kinds carry 0.
    int Detail;
};

using TKey = std::pair<int, int>; // class, variant number

// A key missing from the map is a statement too: for it the generator must return nullptr, as for
// class 0 or for class 3 with variant 3. A change to the generator's switch needs the same change
// here, as nothing is taken from its tables.
std::map<TKey, TWant> Expected() {
    std::map<TKey, TWant> m;
    for (int v = 1; v <= 16; ++v) {
        m[{1, v}] = {"random", true, true, 0};
        for (int c : {2, 16, 17, 18})
            m[{c, v}] = {"fade", true, true, 0};
    }
    m[{3, 1}] = {"arrow", true, true, 0};
    m[{3, 2}] = {"arrow", false, false, 0};
    m[{4, 2}] = {"circle", true, true, 0};
    m[{4, 1}] = {"circle", false, false, 0};
    m[{5, 2}] = {"square", true, true, 0};
    m[{5, 1}] = {"square", false, false, 0};
    m[{6, 1}] = {"rectangle", true, true, 0};
    m[{6, 2}] = {"rectangle", false, false, 0};
    m[{7, 4}] = {"double line", true, true, 3};
    m[{7, 3}] = {"double line", false, false, 3};
    m[{7, 2}] = {"double line", true, true, 4};
    m[{7, 1}] = {"double line", false, false, 4};
    m[{8, 4}] = {"double line", true, true, 2};
    m[{8, 3}] = {"double line", false, false, 2};
    m[{8, 2}] = {"double line", true, true, 1};
    m[{8, 1}] = {"double line", false, false, 1};
    m[{9, 1}] = {"line", true, true, 4};
    m[{9, 2}] = {"line", false, false, 4};
    m[{9, 3}] = {"line", true, true, 3};
    m[{9, 4}] = {"line", false, false, 3};
    m[{10, 2}] = {"line", true, true, 1};
    m[{10, 1}] = {"line", false, false, 1};
    m[{10, 4}] = {"line", true, true, 2};
    m[{10, 3}] = {"line", false, false, 2};
    const int brooms[] = {3, 1, 4, 2, 6, 5, 7, 8};
    for (int i = 0; i < 8; ++i) {
        m[{11, i + 1}] = {"broom", true, true, brooms[i]};
        // Variants 9 to 16 are the letters 'a' to 'h': i = 2 expects type 4 forward for variant 3
        // and backward for variant 11.
        m[{11, i + 9}] = {"broom", false, false, brooms[i]};
    }
    m[{12, 1}] = {"push", true, true, TGdiPushSlideFadeEffects::PushHorizontal};
    m[{12, 2}] = {"push", false, false, TGdiPushSlideFadeEffects::PushHorizontal};
    m[{12, 4}] = {"push", true, true, TGdiPushSlideFadeEffects::PushVertical};
    m[{12, 3}] = {"push", false, false, TGdiPushSlideFadeEffects::PushVertical};
    // The generator passes the bare kinds 1, 2, 4, 3 for variants 1 to 4; the named constants here
    // tie variant 3 to the top and variant 4 to the bottom.
    m[{13, 1}] = {"slide", true, true, TGdiPushSlideFadeEffects::SlideFromLeft};
    m[{13, 2}] = {"slide", true, true, TGdiPushSlideFadeEffects::SlideFromRight};
    m[{13, 3}] = {"slide", true, true, TGdiPushSlideFadeEffects::SlideFromTop};
    m[{13, 4}] = {"slide", true, true, TGdiPushSlideFadeEffects::SlideFromBottom};
    const int rolls[] = {1, 4, 2, 3, 2, 3, 1, 4};
    for (int i = 0; i < 8; ++i)
        m[{14, i + 1}] = {"roll", i < 4, i < 4, rolls[i]};
    m[{15, 1}] = {"roll", true, true, 5};
    m[{15, 4}] = {"roll", true, true, 6};
    // For variants 2, 3, 5 and 8 source order and direction disagree, so one flag in TWant could
    // not describe them.
    m[{15, 2}] = {"roll", true, false, 7};
    m[{15, 3}] = {"roll", true, false, 8};
    m[{15, 5}] = {"roll", false, true, 8};
    m[{15, 8}] = {"roll", false, true, 7};
    m[{15, 6}] = {"roll", false, false, 6};
    m[{15, 7}] = {"roll", false, false, 5};
    return m;
}

// Goes by the run-time type through dynamic_cast. A type not listed, or a null pointer, ends at
// "?", which no entry of Expected uses, so the comparison fails instead of passing by chance.
const char* KindOf(const TGdiEffect* e) {
    if (dynamic_cast<const TGdiRandomEffect*>(e))
        return "random";
    if (dynamic_cast<const TGdiFade*>(e))
        return "fade";
    if (dynamic_cast<const TGdiArrow*>(e))
        return "arrow";
    if (dynamic_cast<const TGdiCircle*>(e))
        return "circle";
    if (dynamic_cast<const TGdiSquare*>(e))
        return "square";
    if (dynamic_cast<const TGdiRectangle*>(e))
        return "rectangle";
    if (dynamic_cast<const TGdiDoubleLine*>(e))
        return "double line";
    if (dynamic_cast<const TGdiLine*>(e))
        return "line";
    if (dynamic_cast<const TGdiBroom*>(e))
        return "broom";
    if (dynamic_cast<const TGdiPush*>(e))
        return "push";
    if (dynamic_cast<const TGdiSlide*>(e))
        return "slide";
    if (dynamic_cast<const TGdiRollEffect*>(e))
        return "roll";
    return "?";
}

// The shape's type, told by comparing its map with one made directly of each type.
int ShapeType(const TGdiManyEffects& e, const std::string& kind, TRig& rig) {
    // Returns the first type whose range and map both match, or 0, which no line, double line or
    // broom entry expects.
    for (int t = 1; t <= 8; ++t) {
        TOwned<TGdiManyEffects> d;
        auto out = rig.Gen.OutputSurface.get();
        // The incoming slide is passed as A for backward effects as well, so the comparison relies
        // on range and map being the same whichever slide is A.
        auto a = rig.Incoming.get(), b = rig.Outgoing.get();
        // The soft width 3 and broom width 12 must equal those the tested effect was made with, or
        // its type would not be found. For lines and double lines, t from 5 on reaches the
        // continue.
        if (kind == "line" && t <= 4)
            d = TGdiManyEffects::CreateLine(3, W, H, out, a, b, t);
        else if (kind == "double line" && t <= 4)
            d = TGdiManyEffects::CreateDoubleLine(3, W, H, out, a, b, t);
        else if (kind == "broom")
            d = TGdiManyEffects::CreateBroom(3, W, H, out, a, b, t, 12);
        else
            continue;
        bool same = d->RangeStart == e.RangeStart && d->RangeEnd == e.RangeEnd;
        for (int y = 0; y < H && same; ++y)
            for (int x = 0; x < W && same; ++x)
                same = d->MapValue(x, y) == e.MapValue(x, y);
        if (same)
            return t;
    }
    return 0;
}

// Goes through classes 0 to 19 with variants 1 to 16, so the unknown classes at both ends and the
// unlisted variants are tried too. Marks are checked first, as they are due even where no effect
// is made.
TEST(GdiEffectGenerator, EveryClassAndVariantMapsToItsEffect) {
    const std::map<TKey, TWant> want = Expected();
    for (int cls = 0; cls <= 19; ++cls)
        for (int v = 1; v <= 16; ++v) {
            TRig rig;
            // The marks are cleared first, so those counted below can only come from CreateEffect.
            rig.Outgoing->ClearMarks();
            rig.Incoming->ClearMarks();
            rig.Gen.OutputSurface->ClearMarks();
            TOwned<TGdiEffect> e = rig.Gen.CreateEffect(cls, EffectVariantText(v), 3);
            // Every cell of all three surfaces is marked, with or without an effect.
            EXPECT_EQ(ChangedCells(*rig.Outgoing).size(), size_t(6 * 4));
            EXPECT_EQ(ChangedCells(*rig.Incoming).size(), size_t(6 * 4));
            EXPECT_EQ(ChangedCells(*rig.Gen.OutputSurface).size(), size_t(6 * 4));
            const auto it = want.find({cls, v});
            if (it == want.end()) {
                EXPECT_EQ(e, nullptr) << "class " << cls << " variant " << v;
                continue;
            }
            const TWant& w = it->second;
            ASSERT_NE(e, nullptr) << "class " << cls << " variant " << v;
            const std::string where = "class " + std::to_string(cls) + " variant " +
                                      std::to_string(v) + " (" + w.Kind + ")";
            EXPECT_STREQ(KindOf(e.get()), w.Kind) << where;
            EXPECT_EQ(e->Output, rig.Gen.OutputSurface.get()) << where;
            EXPECT_EQ(e->SourceA, w.AIncoming ? rig.Incoming.get() : rig.Outgoing.get()) << where;
            EXPECT_EQ(e->SourceB, w.AIncoming ? rig.Outgoing.get() : rig.Incoming.get()) << where;
            // A backward entry must see the effect's own range swapped: its first progress value
            // is the effect's RangeEnd.
            EXPECT_EQ(rig.Gen.RangeStart, float(w.Forward ? e->RangeStart : e->RangeEnd)) << where;
            EXPECT_EQ(rig.Gen.RangeEnd, float(w.Forward ? e->RangeEnd : e->RangeStart)) << where;
            const std::string kind = w.Kind;
            if (kind == "roll") {
                EXPECT_EQ(static_cast<TGdiRollEffect*>(e.get())->Type(), w.Detail) << where;
            }
            if (kind == "push" || kind == "slide") {
                EXPECT_EQ(static_cast<TGdiPushSlideFadeEffects*>(e.get())->Kind, w.Detail) << where;
            }
            if (kind == "line" || kind == "double line" || kind == "broom") {
                EXPECT_EQ(ShapeType(*static_cast<TGdiManyEffects*>(e.get()), kind, rig), w.Detail)
                    << where;
            }
            if (kind == "circle") {
                EXPECT_EQ(static_cast<TGdiManyEffects*>(e.get())->CenterX, 10) << where;
                EXPECT_EQ(static_cast<TGdiManyEffects*>(e.get())->CenterY, 20) << where;
            }
        }
}

// Reads the width back through Band. Class 9 shows both limits of the clamp: -4 becomes 0 and
// gives 1, 5000 becomes 48 and gives 49. Class 1 is passed 0 instead of the 7.
TEST(GdiEffectGenerator, TheSoftWidthReachesOnlyTheShapes) {
    struct Row {
        int Class;
        const char16_t* Variant;
        int Soft;
        int Band;
    } rows[] = {
        {9, u"3", 7, 8},     // line: band = soft width + 1
        {9, u"3", -4, 1},    // negative counts as 0
        {9, u"3", 5000, 49}, // held to the content width
        {1, u"1", 7, 256},   // the random blocks have their own band
    };
    for (const Row& r : rows) {
        TRig rig;
        auto e = rig.Gen.CreateEffect(r.Class, r.Variant, r.Soft);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(static_cast<TGdiManyEffects*>(e.get())->Band, r.Band) << r.Soft;
    }
}

// Each row changes a default record, runs TakeParameters on a new 48 x 32 rig and checks the
// fields. SoftWidth follows in a block of its own, as it is static and needs no rig.
TEST(GdiEffectGenerator, TakeParametersHoldsShowNumbers) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Row {
        const char* Why;
        std::function<void(TKivEffectParams&)> Set;
        std::function<void(const TEffectGenerator&)> Check;
    } rows[] = {
        {"defaults", [](TKivEffectParams&) {},
         [](const TEffectGenerator& g) {
             EXPECT_EQ(g.CenterX, 24);
             EXPECT_EQ(g.CenterY, 16);
             EXPECT_EQ(g.RandomColumns, 1);
             EXPECT_EQ(g.RandomRows, 1);
             EXPECT_EQ(g.RandomSpread, 0);
             EXPECT_EQ(g.BroomWidth, 0);
             EXPECT_FLOAT_EQ(g.Roll.Radius, 0);
             EXPECT_FLOAT_EQ(g.Roll.Sweep, 6.2831855f);
         }},
        {"roll settings",
         [](TKivEffectParams& p) {
             p.RollDiameter = 0.25f;
             p.RollVariants = 0;
             p.RollUseBackColor = 1;
             p.RollBackColor = TFColor{1, 2, 3};
         },
         [](const TEffectGenerator& g) {
             EXPECT_FLOAT_EQ(g.Roll.Radius, 12);
             EXPECT_FLOAT_EQ(g.Roll.Sweep, 3.1415927f);
             EXPECT_EQ(g.Roll.BackInColour, 1);
             EXPECT_EQ(g.Roll.BackBlue, 1);
             EXPECT_EQ(g.Roll.BackGreen, 2);
             EXPECT_EQ(g.Roll.BackRed, 3);
         }},
        {"mosaic counts 0 and 2^31, spread beyond 100",
         [](TKivEffectParams& p) {
             p.MosaicDX = 0;
             p.MosaicDY = std::numeric_limits<int32_t>::max();
             p.MosaicSC = 1000;
         },
         [](const TEffectGenerator& g) {
             EXPECT_EQ(g.RandomColumns, 1);
             EXPECT_EQ(g.RandomRows, H);
             EXPECT_EQ(g.RandomSpread, 100);
         }},
        {"negative mosaic",
         [](TKivEffectParams& p) {
             p.MosaicDX = -5;
             p.MosaicSC = -5;
         },
         [](const TEffectGenerator& g) {
             EXPECT_EQ(g.RandomColumns, 1);
             EXPECT_EQ(g.RandomSpread, 0);
         }},
        {"extreme centres and broom offsets",
         [](TKivEffectParams& p) {
             p.CenterX = std::numeric_limits<int32_t>::max();
             p.CenterY = std::numeric_limits<int32_t>::min();
             p.BroomOffset = 1e30f;
         },
         [](const TEffectGenerator& g) {
             // The product 2147483647 x 48 needs 64 bits, and divided by 100 it is still far
             // beyond the limit of 16 x 48 = 768. The vertical centre stops at -512 in the same
             // way.
             EXPECT_EQ(g.CenterX, 16 * W);
             EXPECT_EQ(g.CenterY, -16 * H);
             EXPECT_EQ(g.BroomWidth, 16 * W);
         }},
        {"broom offset: percent of the width, negatives and non-finite as 0",
         [=](TKivEffectParams& p) { p.BroomOffset = 0.5f; },
         [](const TEffectGenerator& g) { EXPECT_EQ(g.BroomWidth, 24); }},
        {"negative broom", [=](TKivEffectParams& p) { p.BroomOffset = -3; },
         [](const TEffectGenerator& g) { EXPECT_EQ(g.BroomWidth, 0); }},
        {"infinite broom", [=](TKivEffectParams& p) { p.BroomOffset = -inf; },
         [](const TEffectGenerator& g) { EXPECT_EQ(g.BroomWidth, 0); }},
        {"NaN broom", [=](TKivEffectParams& p) { p.BroomOffset = std::nanf(""); },
         [](const TEffectGenerator& g) { EXPECT_EQ(g.BroomWidth, 0); }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.Why);
        TRig rig;
        TKivEffectParams p;
        r.Set(p);
        rig.Gen.TakeParameters(p);
        r.Check(rig.Gen);
    }
    // An infinite edge gives the full width here, unlike an infinite broom offset, which counts as
    // 0. 0.05f is slightly above 0.05, so 1000 times it is cut to 50 and not 49. The width -5 is
    // raised to 0 before the product.
    struct Soft {
        int32_t Width;
        float Edge;
        int32_t Want;
    } soft[] = {{1000, 0.05f, 50},        {1000, -1, 0},     {1000, 7, 1000},
                {1000, std::nanf(""), 0}, {1000, inf, 1000}, {-5, 0.5f, 0}};
    for (const Soft& s : soft)
        EXPECT_EQ(TEffectGenerator::SoftWidth(s.Width, s.Edge), s.Want) << s.Edge;
}

// Every effect the generator makes runs from the outgoing slide to the incoming one in the
// generator's drawing direction, the backward variants too. (The shapes' range ends leave
// their farthest corners a little short, so only the bulk of each frame is compared.)
TEST(GdiEffectGenerator, EveryEffectRunsFromTheOutgoingToTheIncomingSlide) {
    // A fixed seed makes the random blocks the same on each run; the nullptr at the end of the
    // test removes this source, so it does not stay for later tests.
    SetRandomSeedSource([] { return 77u; });
    auto share = [](const std::vector<uint8_t>& x, const std::vector<uint8_t>& y) {
        // Counts bytes that differ by at most 1, so a rounding step in a blend does not pass for a
        // different picture.
        size_t same = 0;
        for (size_t i = 0; i < x.size(); ++i)
            same += std::abs(int(x[i]) - int(y[i])) <= 1;
        return double(same) / double(x.size());
    };
    for (const auto& [key, w] : Expected()) {
        // A push always shows one picture moved by a line; its placement is tested with it.
        if (std::string(w.Kind) == "push")
            continue;
        SCOPED_TRACE("class " + std::to_string(key.first) + " variant " +
                     std::to_string(key.second));
        TRig rig;
        auto e = rig.Gen.CreateEffect(key.first, EffectVariantText(key.second), 2);
        ASSERT_NE(e, nullptr);
        rig.Incoming->Changed = 1; // a fade over changed slides blends every row
        // All 21 steps are drawn although only the first and last are compared, so the final frame
        // is reached through the ones before it, with the output's marks cleared in between, as in
        // a running transition.
        for (int i = 0; i <= 20; ++i) {
            const float f = float(i) / 20;
            e->Draw(rig.Gen.RangeStart + f * (rig.Gen.RangeEnd - rig.Gen.RangeStart));
            rig.Gen.OutputSurface->ClearMarks();
            if (i != 0 && i != 20)
                continue;
            const double incoming =
                share(DisplayBytes(*rig.Gen.OutputSurface), DisplayBytes(*rig.Incoming));
            const double outgoing =
                share(DisplayBytes(*rig.Gen.OutputSurface), DisplayBytes(*rig.Outgoing));
            if (i == 0 && std::string(w.Kind) != "roll") {
                EXPECT_GT(outgoing, 0.8) << "first frame";
            }
            if (i == 20) {
                EXPECT_GT(incoming, 0.9) << "last frame";
            }
        }
    }
    SetRandomSeedSource(nullptr);
}

} // namespace
