/*
 * Exercises the navigation panel against skins built in memory, from loading a description to the
 * actions that clicks return. A rig joins a file source, an accessor and a panel, and records the
 * rectangles the panel reports through its two hooks. Most tests load a 40 x 20 bar whose size on
 * the screen follows from the view and the percentage, so the expected rectangles and bar points
 * can be worked out by hand.
 */
#include "KivLib2/NavPanel/KivNavPanel.h"

#include "KivLib2/KivClasses/KivFileAccess.h"
#include "tests/support/MemoryFileSource.h"
#include "tests/support/NavSkinFixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

const std::string ThreeActions =
    SkinAction("home", "home") + SkinAction("forward", "forward") + SkinAction("exit", "exit");
// A 40 x 20 bar (fixed style) with the objects at 0, 10 and 20.
const std::string WideBar = "[Common]\nColsCount=1\nRowsCount=1\n[Cell(1:1)]\nBounds=0,0,40,20\n"
                            "[Objects]\nCount=3\n[Object2]\nLeft=10\n[Object3]\nLeft=20\n";

// Members are destroyed in reverse order, so the panel goes before the accessor it points to.
struct TPanelRig {
    TRef<TMemoryFileSource> Files = MakeRef<TMemoryFileSource>();
    TOwned<TFileAccessor> Accessor;
    TOwned<TCallbackHandle> Provider;
    TOwned<TNavPanel> Panel;
    std::vector<TRect> Images;
    std::vector<TRect> Changed;

    explicit TPanelRig(std::vector<WideString> wanted = {u"home", u"forward", u"exit"}) {
        Accessor.reset(new TFileAccessor(Files.Get()));
        // Turns the names the panel asks for into skin textures; an unknown one gives nullptr,
        // which LoadTexture passes on as no texture.
        Provider = Files->AddImageProvider([](TFileSource&, const WideString& name) {
            TOwned<TBitmap> b = SkinTexture(name);
            return b ? ImageHook(b.release(), true, name) : nullptr;
        });
        Panel.reset(new TNavPanel(Accessor.get(), std::move(wanted), true, 0));
        // Hooked up before any load, because without OnImage the panel computes no rectangle at
        // all.
        Panel->OnImage = [this](TImage* picture, const TRect& r) {
            EXPECT_NE(picture, nullptr);
            Images.push_back(r);
        };
        Panel->OnRectChanged = [this](const TRect& r) { Changed.push_back(r); };
    }
    bool Load(const std::string& text, const TRect& view = {0, 0, 400, 200},
              int32_t placement = PlaceLeftTop, float size = 10) {
        Files->Put(u"skin\\bar.ini", text);
        // Placing comes first, so the drawing made during the load already yields a rectangle and
        // a picture.
        Panel->SetPlacement(PlacementAnchor(placement, 0), view, size);
        return Panel->LoadBar(u"skin\\bar.ini");
    }
};

TEST(NavPanel, SizeFollowsTheView) {
    // The vertical bar takes 10 % of the 200 wide view, which is 20, and its 1:2 shape makes it 40
    // high. The offset view is 400 x 200, so the bar is 40 x 20 and its right edge meets the
    // view's at 500.
    struct TCase {
        const char* What;
        std::string Text;
        TRect View;
        int32_t Placement;
        TRect Expected;
    } cases[] = {
        {"2:1 horizontal, 10 % of 1080",
         WideBar + ThreeActions,
         {0, 0, 1920, 1080},
         PlaceBottom,
         {852, 972, 1068, 1080}},
        {"vertical takes the view width",
         "[Common]\nColsCount=1\nRowsCount=1\nStyle=flow\n[CellWithObjects]\nCell=1,1\n"
         "[Objects]\nPlacement=vertical\nCount=2\n" +
             ThreeActions,
         {0, 0, 200, 100},
         PlaceLeftTop,
         {0, 0, 20, 40}},
        {"offset view",
         WideBar + ThreeActions,
         {100, 100, 500, 300},
         PlaceRightTop,
         {460, 100, 500, 120}},
    };
    for (const TCase& c : cases) {
        TPanelRig rig;
        ASSERT_TRUE(rig.Load(c.Text, c.View, c.Placement)) << c.What;
        EXPECT_EQ(rig.Panel->Rect(), c.Expected) << c.What;
        ASSERT_FALSE(rig.Images.empty()) << c.What;
        EXPECT_EQ(rig.Images.back(), c.Expected) << c.What;
        ASSERT_NE(rig.Panel->Picture(), nullptr);
        // The picture keeps the bar's own pixel size; scaling to the rectangle is left to whoever
        // draws it.
        EXPECT_EQ(rig.Panel->Picture()->Width(), rig.Panel->Bar()->Width()) << c.What;
    }
}

// The size percent is the show's own number: whatever it is, the panel gets a well-formed
// rectangle within the placement's limit, and the mouse still maps onto the bar.
TEST(NavPanel, ExtremeSizesAreHeldToThePlacementsLimit) {
    constexpr int32_t limit = MaxPlacedCoordinate;
    // The height is clamped first and the width is then derived from it and clamped again, so the
    // 2:1 bar ends as a square of the limit. 4e8 percent of 1080 is 4.32e9 pixels, just above
    // 2^32. Negative and NaN sizes come out as zero.
    struct TCase {
        const char* What;
        float Size;
        TRect Expected;
    } cases[] = {
        {"a huge size", 1e30f, {0, 0, limit, limit}},
        {"a size beyond 32 bits of pixels", 4e8f, {0, 0, limit, limit}},
        {"a huge negative size", -1e30f, {0, 0, 0, 0}},
        {"a size that is no number", std::nanf(""), {0, 0, 0, 0}},
        {"an infinite size", HUGE_VALF, {0, 0, limit, limit}},
    };
    for (const TCase& c : cases) {
        TPanelRig rig;
        ASSERT_TRUE(rig.Load(WideBar + ThreeActions, {0, 0, 1920, 1080}, PlaceLeftTop, c.Size))
            << c.What;
        EXPECT_EQ(rig.Panel->Rect(), c.Expected) << c.What;
        // Even a zero rectangle is reported, since the panel checks the bar's pixels and not the
        // placed size.
        ASSERT_FALSE(rig.Changed.empty()) << c.What;
        EXPECT_LE(rig.Changed.back().Left, rig.Changed.back().Right) << c.What;
        // With an empty rectangle these calls must stop before the conversion to bar coordinates,
        // which divides by its width and height.
        rig.Panel->MouseMove(0, 5, 5);
        rig.Panel->MouseDown(8, 0, 5, 5);
        rig.Panel->MouseUp(0, 0, 5, 5);
    }
}
TEST(NavPanel, ClicksGiveActions) {
    // The panel is 40 x 20 at (0, 0) on a 400 x 200 view: one screen pixel per bar pixel.
    struct TCase {
        const char* What;
        TPoint Down, Up;
        int32_t Button;
        uint8_t Action;
    } cases[] = {
        {"home", {5, 5}, {5, 5}, 0, KivActionGotoSlide},
        {"forward", {15, 5}, {15, 5}, 0, KivActionNextSlide},
        {"exit", {25, 5}, {25, 5}, 0, KivActionExit},
        {"a right click", {15, 5}, {15, 5}, 1, KivActionNone},
        {"released outside", {15, 5}, {300, 150}, 0, KivActionNone},
        {"pressed outside", {300, 150}, {15, 5}, 0, KivActionNone},
        {"no object there", {35, 5}, {35, 5}, 0, KivActionNone},
    };
    // Each case has a fresh rig, so no press or hover carries over from the one before.
    for (const TCase& c : cases) {
        TPanelRig rig;
        ASSERT_TRUE(rig.Load(WideBar + ThreeActions));
        EXPECT_EQ(rig.Panel->MouseMove(0, c.Down.Y, c.Down.X).Kind, KivActionNone);
        EXPECT_EQ(rig.Panel->MouseDown(8, c.Button, c.Down.Y, c.Down.X).Kind, KivActionNone);
        // For "released outside" this move clears the over flag; the release still reaches the bar
        // because the press is remembered, and it gives no action.
        EXPECT_EQ(rig.Panel->MouseMove(8, c.Up.Y, c.Up.X).Kind, KivActionNone);
        // The action comes with the release. For "pressed outside" the press was not passed on, so
        // releasing over a button chooses nothing.
        EXPECT_EQ(rig.Panel->MouseUp(0, c.Button, c.Up.Y, c.Up.X).Kind, c.Action) << c.What;
    }
}

TEST(NavPanel, ActionsFollowTheButtonsTheBarKept) {
    // "print" has no action section: the second object is forward, not print.
    TPanelRig rig({u"home", u"print", u"forward", u"exit"});
    ASSERT_TRUE(rig.Load(WideBar + ThreeActions));
    EXPECT_EQ(rig.Panel->ButtonClicked(1).Kind, KivActionNextSlide);
    // The arguments are y before x: this is the point (15, 5), on the second object.
    rig.Panel->MouseDown(8, 0, 5, 15);
    EXPECT_EQ(rig.Panel->MouseUp(0, 0, 5, 15).Kind, KivActionNextSlide);
    // Four names were wanted but three buttons kept, so index 3 is already past the end.
    EXPECT_EQ(rig.Panel->ButtonClicked(3).Kind, KivActionNone) << "beyond the kept buttons";
    EXPECT_EQ(rig.Panel->ButtonClicked(-1).Kind, KivActionNone);
}

TEST(NavPanel, ButtonNamesToActions) {
    // Mixed case is deliberate: the lookup lowers the button's name before comparing.
    struct TCase {
        const char16_t* Name;
        uint8_t Action;
    } cases[] = {{u"Home", KivActionGotoSlide},    {u"backward", KivActionPrevSlide},
                 {u"forward", KivActionNextSlide}, {u"print", KivActionPrint},
                 {u"pause", KivActionPause},       {u"help", KivActionHelp},
                 {u"EXIT", KivActionExit}};
    for (const TCase& c : cases) {
        TPanelRig rig({c.Name});
        // Narrowing each character is enough here because the names are plain ASCII.
        std::string name(c.Name, c.Name + std::char_traits<char16_t>::length(c.Name));
        ASSERT_TRUE(rig.Load(WideBar + SkinAction(name, "home")));
        EXPECT_EQ(rig.Panel->ButtonClicked(0).Kind, c.Action) << name;
    }
}

// The three failures take two routes: a missing file returns before a bar is made, while a
// malformed one throws during the load and is undone.
TEST(NavPanel, NoPanelWithoutAGoodDescription) {
    struct TCase {
        const char* What;
        bool Put;
        std::string Text;
    } cases[] = {
        {"missing file", false, ""},
        {"malformed cell", true, "[CellWithObjects]\nCell=1\n"},
        {"malformed bounds", true, "[Common]\nColsCount=1\nRowsCount=1\n[Cell(1:1)]\nBounds=1\n"},
    };
    for (const TCase& c : cases) {
        TPanelRig rig;
        rig.Panel->SetPlacement(PlacementAnchor(PlaceLeftTop, 0), {0, 0, 400, 200}, 10);
        if (c.Put)
            rig.Files->Put(u"bar.ini", c.Text);
        EXPECT_FALSE(rig.Panel->LoadBar(u"bar.ini")) << c.What;
        EXPECT_EQ(rig.Panel->Bar(), nullptr) << c.What;
        EXPECT_FALSE(rig.Panel->Inside(0, 0)) << c.What;
        // With no bar the event body is skipped, so the call returns the cleared action instead of
        // reaching for a null bar.
        EXPECT_EQ(rig.Panel->MouseDown(8, 0, 0, 0).Kind, KivActionNone) << c.What;
    }
}

TEST(NavPanel, AnEmptyPanelIsNotHit) {
    TPanelRig rig;
    // No columns means a bar without pixels. That still counts as a successful load, unlike a
    // malformed description.
    ASSERT_TRUE(rig.Load("[Common]\nColsCount=0\n" + ThreeActions));
    struct TPointCase {
        int32_t X, Y;
    } points[] = {{0, 0}, {-1, -1}, {200, 100}};
    // The origin is the corner of the empty rectangle, the point most likely to be taken for a
    // hit.
    for (const TPointCase& p : points) {
        EXPECT_FALSE(rig.Panel->Inside(p.X, p.Y));
        rig.Panel->MouseMove(0, p.Y, p.X);
        EXPECT_FALSE(rig.Panel->OverPanel());
    }
    // The panel leaves before it reaches OnImage when the bar has no width or height.
    EXPECT_TRUE(rig.Images.empty());
}

TEST(NavPanel, PointerOverThePanel) {
    TPanelRig rig;
    ASSERT_TRUE(rig.Load(WideBar + ThreeActions, {0, 0, 800, 400}, PlaceLeftTop));
    // 80 x 40 on the screen: two screen pixels per bar pixel.
    struct TStep {
        int32_t X, Y;
        bool Over;
        uint8_t ForwardState;
    } steps[] = {
        {30, 10, true, NavStateHover},
        {79, 39, true, NavStateNormal},
        {80, 10, false, NavStateNormal},
        {21, 2, true, NavStateHover},
    };
    // The pointer (30, 10) is bar (15, 5), on the second object. (79, 39) is the last pixel inside
    // and rounds to bar (40, 20), off the objects. At x = 80 the pointer is outside, as the right
    // edge is exclusive. (21, 2) gives 10.5, which rounds to 11 and hovers again.
    for (const TStep& s : steps) {
        rig.Panel->MouseMove(0, s.Y, s.X);
        EXPECT_EQ(rig.Panel->OverPanel(), s.Over) << s.X << "," << s.Y;
        EXPECT_EQ(rig.Panel->Bar()->Objects()[1].State, s.ForwardState) << s.X << "," << s.Y;
    }
}

TEST(NavPanel, RedrawnPartsMapToTheScreen) {
    TPanelRig rig;
    ASSERT_TRUE(rig.Load(WideBar + ThreeActions, {0, 0, 600, 300}, PlaceRightBottom));
    // 60 x 30 at (540, 270): 1.5 screen pixels per bar pixel.
    rig.Changed.clear();
    rig.Panel->MouseMove(0, 275, 557); // bar (11, 3): the second object, 10..20 x 0..10
    ASSERT_EQ(rig.Changed.size(), 1u);
    // The object's 10..20 becomes 15..30 across, added to 540, and its 0..10 becomes 0..15 down,
    // added to 270.
    EXPECT_EQ(rig.Changed[0], (TRect{555, 270, 570, 285}));
}

TEST(NavPanel, PlacingAgainMovesTheLoadedPanel) {
    TPanelRig rig;
    ASSERT_TRUE(rig.Load(WideBar + ThreeActions, {0, 0, 400, 200}, PlaceLeftTop));
    // No reload is needed: 20 % of 200 gives a height of 40 and a width of 80, set against the
    // view's right and bottom edges.
    rig.Panel->SetPlacement(PlacementAnchor(PlaceRightBottom, 0), {0, 0, 400, 200}, 20);
    EXPECT_EQ(rig.Panel->Rect(), (TRect{320, 160, 400, 200}));
    // The overlay must hear of the move as well, so the last image carries the new rectangle.
    EXPECT_EQ(rig.Images.back(), rig.Panel->Rect());
}

} // namespace
