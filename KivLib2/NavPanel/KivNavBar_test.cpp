/*
 * Checks the navigation bar from the outside: a description text goes in through a memory stream,
 * and what comes back is compared as geometry, object states, reported rectangles, clicks and
 * single pixels. The bar tests share one rig that owns a bar, supplies its textures and records
 * its callbacks, so a test usually loads a skin, sends mouse events or polls, and then reads the
 * records. The placement helpers, the texture cache, the track bar and the kind lookup are also
 * called directly, without a bar. Many expected numbers follow from one layout, a flowing row of
 * 10 x 10 objects standing at x 6, 17 and 28 and y 1.
 */
#include "KivLib2/NavPanel/KivNavBar.h"

#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/rixUTF8.h"
#include "tests/support/NavSkinFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <vector>

namespace {

// Packs a bitmap pixel with alpha in the top byte, then red, green and blue, so it compares
// directly with constants such as 0xFF1C1C1C. Nothing is checked here: the bar must have a bitmap,
// and x and y must lie inside it.
TColorValue PixelAt(const TNavBar& bar, int32_t x, int32_t y) {
    const TFColorA p = bar.Bitmap()->Line32(y)[x];
    return TColorValue(p.A) << 24 | TColorValue(p.R) << 16 | TColorValue(p.G) << 8 | p.B;
}

// The callbacks capture this, so a rig has to stay where it was built; a copied or moved rig would
// leave them writing to the old one.
struct TBarRig {
    TOwned<TNavBar> Bar;
    std::vector<TRect> Redrawn;
    std::vector<int32_t> Clicked;
    bool Playing = true;

    // The callbacks are set before any load because loading already fetches textures and draws. A
    // test that needs another loader or no play state replaces the callback between construction
    // and Load.
    explicit TBarRig(std::vector<WideString> wanted, bool background = true, int32_t hue = 0)
        : Bar(new TNavBar(std::move(wanted), background, hue)) {
        Bar->OnLoadTexture = &SkinTexture;
        Bar->OnRedrawn = [this](const TRect& r) { Redrawn.push_back(r); };
        Bar->OnClicked = [this](int32_t i) { Clicked.push_back(i); };
        // Reads the field at the moment of the call, so a test can flip Playing between two polls.
        Bar->OnPlayState = [this] { return Playing; };
    }
    // The stream is freed on return, so the bar has to take what it needs from it during Load. The
    // default name carries a folder because textures are looked up beside the description.
    void Load(const std::string& text, const WideString& name = u"skin\\bar.ini") {
        TOwned<TMemoryStream> s = SkinStream(text);
        Bar->Load(s.get(), name);
    }
};

const std::string ThreeActions =
    SkinAction("home", "home") + SkinAction("forward", "forward") + SkinAction("exit", "exit");

// The offset moves only the anchor and only along an axis that has a side: at 10 percent, left
// goes from -100 to -90, while a centred axis stays 0 and the alignment stays at the full 100.
// Codes outside 0..8 give the centre.
TEST(NavPlacement, AnchorsByCode) {
    struct TCase {
        int32_t Code;
        TPlacementAnchor Expected;
    } cases[] = {
        {0, {-90, -90, -100, -100}}, {1, {0, -90, 0, -100}},  {2, {90, -90, 100, -100}},
        {3, {90, 0, 100, 0}},        {4, {90, 90, 100, 100}}, {5, {0, 90, 0, 100}},
        {6, {-90, 90, -100, 100}},   {7, {-90, 0, -100, 0}},  {8, {0, 0, 0, 0}},
        {-1, {0, 0, 0, 0}},          {99, {0, 0, 0, 0}},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(PlacementAnchor(c.Code, 10), c.Expected) << "code " << c.Code;
}

// The anchor picks a point in the area and the alignment says which part of the rectangle sits on
// it. For PlaceBottom with offset 10, anchor y 90 is 50 + 600 x 190 / 200 = 620; alignment 100
// puts the bottom edge there, so the top is 620 - 100 = 520.
TEST(NavPlacement, RectsInsideTheArea) {
    const TRect area{100, 50, 1100, 650};
    struct TCase {
        int32_t Code;
        float Offset;
        TRect Expected;
    } cases[] = {
        {PlaceLeftTop, 0, {100, 50, 300, 150}}, {PlaceRightBottom, 0, {900, 550, 1100, 650}},
        {PlaceCenter, 0, {500, 300, 700, 400}}, {PlaceBottom, 10, {500, 520, 700, 620}},
        {PlaceLeft, 10, {150, 300, 350, 400}},
    };
    // The height comes before the width in PlaceRect, so these rectangles are 200 wide and 100
    // high.
    for (const TCase& c : cases)
        EXPECT_EQ(PlaceRect(PlacementAnchor(c.Code, c.Offset), area, 100, 200), c.Expected)
            << "code " << c.Code;
}

// Halves go away from zero on both sides. 4294967296 + 7 would turn into 7 if it were cut to 32
// bits, so the clamp has to come before the conversion. 16777215.6 rounds up to exactly the limit,
// and -16777215.4 stays one short of it.
TEST(NavPlacement, RoundingIsDefinedForEveryValue) {
    constexpr int32_t limit = MaxPlacedCoordinate;
    struct TCase {
        double Value;
        int32_t Expected;
    } cases[] = {
        {2.5, 3},
        {-2.5, -3},
        {0.49, 0},
        {3e9, limit},
        {-3e9, -limit},
        {4294967296.0 + 7, limit},
        {1e300, limit},
        {-HUGE_VAL, -limit},
        {std::nan(""), 0},
        {16777215.6, limit},
        {-16777215.4, -16777215},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(RoundClamped(c.Value, limit), c.Expected) << c.Value;
}

// Offsets, sizes and areas from a show's own numbers: whatever they are, the arithmetic stays
// inside 32 bits (the sanitizers watch it) and the rectangle is the one of the held values.
TEST(NavPlacement, ExtremeValuesArePlacedAsTheirHeldValues) {
    // With this limit of 16777216, the held values still add up well inside 32 bits, which the
    // expressions for the expected rectangles below rely on as well.
    constexpr int32_t limit = MaxPlacedCoordinate;
    const TRect area{100, 50, 1100, 650};
    const float inf = HUGE_VALF, nan = std::nanf("");
    // With offset 200 the right-bottom anchor travels from 100 to -100, the area's left top corner
    // (100, 50), but the alignment stays 100, so the rectangle ends there: -100, -50, 100, 50. In
    // the last row the anchor is held to 100 and 0 and the alignment to -100 and 100, which puts
    // the left edge at 1100 and the bottom edge at 350.
    struct TCase {
        const char* What;
        TPlacementAnchor Anchor;
        TRect Area;
        int32_t Height, Width;
        TRect Expected;
    } cases[] = {
        {"a huge offset is 200",
         PlacementAnchor(PlaceRightBottom, 1e30f),
         area,
         100,
         200,
         {-100, -50, 100, 50}},
        {"a huge negative offset is 0",
         PlacementAnchor(PlaceRightBottom, -1e30f),
         area,
         100,
         200,
         {900, 550, 1100, 650}},
        {"an offset that is no number is 0",
         PlacementAnchor(PlaceLeftTop, nan),
         area,
         100,
         200,
         {100, 50, 300, 150}},
        {"an infinite offset",
         PlacementAnchor(PlaceLeft, inf),
         area,
         100,
         200,
         {1100, 300, 1300, 400}},
        {"the widest side at the left top",
         PlacementAnchor(PlaceLeftTop, 0),
         area,
         100,
         2147483647,
         {100, 50, 100 + limit, 150}},
        {"the widest side in the centre",
         PlacementAnchor(PlaceCenter, 0),
         area,
         2147483647,
         2147483647,
         {600 - limit / 2, 350 - limit / 2, 600 + limit / 2, 350 + limit / 2}},
        {"negative sides are empty",
         PlacementAnchor(PlaceCenter, 0),
         area,
         -5,
         -2147483647 - 1,
         {600, 350, 600, 350}},
        {"the widest area",
         PlacementAnchor(PlaceCenter, 0),
         {-2147483647 - 1, -2147483647 - 1, 2147483647, 2147483647},
         100,
         200,
         {-limit / 2 - 100, -limit / 2 - 50, -limit / 2 + 100, -limit / 2 + 50}},
        {"anchors beyond the area",
         {inf, nan, -inf, 1e30f},
         area,
         100,
         200,
         {1100, 250, 1300, 350}},
    };
    // The widest area is centred on -limit / 2 and not on 0: its left edge is held to -limit, and
    // its width, which would be twice the limit, is held to the limit too, so it reaches from
    // -limit to 0.
    for (const TCase& c : cases) {
        const TRect r = PlaceRect(c.Anchor, c.Area, c.Height, c.Width);
        EXPECT_EQ(r, c.Expected) << c.What;
        EXPECT_LE(r.Left, r.Right) << c.What;
        EXPECT_LE(r.Top, r.Bottom) << c.What;
    }
}

// An unknown name and an empty one both give the centre, the same fallback as an unknown code.
TEST(NavPlacement, NamesIgnoreCase) {
    struct TCase {
        const char16_t* Name;
        int32_t Code;
    } cases[] = {{u"left-top", 0}, {u"TOP", 1}, {u"Right-Bottom", 4}, {u"Left", 7}, {u"center", 8},
                 {u"middle", 8},   {u"", 8}};
    for (const TCase& c : cases)
        EXPECT_EQ(PlacementByName(c.Name), c.Code);
}

// The cell with objects takes its width from its contents, and the outer cells keep their 4
// pixels.
TEST(NavBar, FlowingRowGrowsTheCellWithObjects) {
    TBarRig rig({u"home", u"forward", u"exit"});
    rig.Load(SkinRow(3) + ThreeActions);
    ASSERT_TRUE(rig.Bar->Loaded());
    // 4 + (2 + 3 x 11 + 2) + 4 wide, 1 + 10 + 1 high.
    EXPECT_EQ(rig.Bar->Width(), 45);
    EXPECT_EQ(rig.Bar->Height(), 12);
    // The first object starts after the 4 pixel cell and the 2 pixel offset, at 6. Each further
    // one is its predecessor's width of 10 plus a space of 1 to the right: 17, then 28.
    const int32_t xs[] = {6, 17, 28};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(rig.Bar->Objects()[i].X, xs[i]) << i;
        EXPECT_EQ(rig.Bar->Objects()[i].Y, 1) << i;
    }
    // The space after the last object counts as well: the middle cell is 2 + 33 + 2 = 37 wide, so
    // the third cell begins at 4 + 37 = 41.
    EXPECT_EQ(rig.Bar->Cells()[2].X, 41);
    ASSERT_FALSE(rig.Redrawn.empty());
    // Rectangles exclude their right and bottom edges, so this one covers the full 45 x 12 bitmap.
    EXPECT_EQ(rig.Redrawn.back(), (TRect{0, 0, 45, 12})) << "the load draws everything";
    // Cell background, object background, button centred (8 x 8 in 10 x 10).
    EXPECT_EQ(PixelAt(*rig.Bar, 0, 0), SkinCell);
    EXPECT_EQ(PixelAt(*rig.Bar, 6, 1), SkinObjectBg);
    // The margin of the centred button is (10 - 8) / 2 = 1, so its first pixel is one right of and
    // one below the object's corner at (6, 1). Later tests probe (7, 2), (18, 2) and (29, 2) for
    // the same reason.
    EXPECT_EQ(PixelAt(*rig.Bar, 7, 2), SkinNormal);
}

// In the vertical flow the second object starts at 3 + 10 + 2 = 15: top offset, first object, and
// that object's own Space. The second has no Space, so the bar ends at 15 + 10 = 25. In the fixed
// layout the cell's Bounds alone give the 40 x 20 size, and the objects do not stretch it.
TEST(NavBar, VerticalAndFixedLayouts) {
    struct TCase {
        const char* What;
        std::string Text;
        int32_t Width, Height;
        TPoint Second;
    } cases[] = {
        {"vertical flow",
         "[Common]\nColsCount=1\nRowsCount=1\nStyle=flow\n[CellWithObjects]\nCell=1,1\n"
         "TopOffset=3\n[Objects]\nPlacement=Vertical\nCount=2\n[Object1]\nSpace=2\n",
         10,
         25,
         {0, 15}},
        {"fixed keeps Left and Top",
         "[Common]\nColsCount=1\nRowsCount=1\n[Cell(1:1)]\nBounds=0,0,40,20\n"
         "[Objects]\nCount=2\n[Object2]\nLeft=25\nTop=7\n",
         40,
         20,
         {25, 7}},
    };
    for (const TCase& c : cases) {
        TBarRig rig({u"home", u"exit"});
        rig.Load(c.Text + SkinAction("home", "home") + SkinAction("exit", "exit"));
        EXPECT_EQ(rig.Bar->Width(), c.Width) << c.What;
        EXPECT_EQ(rig.Bar->Height(), c.Height) << c.What;
        ASSERT_EQ(rig.Bar->Objects().size(), 2u) << c.What;
        EXPECT_EQ(rig.Bar->Objects()[1].X, c.Second.X) << c.What;
        EXPECT_EQ(rig.Bar->Objects()[1].Y, c.Second.Y) << c.What;
    }
}

// A wrong count of numbers has to be reported in words a skin's writer can act on, naming the
// field and, for a cell, its section.
TEST(NavBar, MalformedDescriptionsAssert) {
    struct TCase {
        const char* What;
        std::string Text;
        std::string Message;
    } cases[] = {
        {"three numbers in Cell", "[CellWithObjects]\nCell=1,2,3\n",
         "Incorrect number of parameters in field \"Cell\""},
        {"two numbers in a cell's Bounds",
         "[Common]\nColsCount=2\nRowsCount=1\n[Cell(2:1)]\nBounds=0,0\n",
         "Incorrect number of parameters in field \"Bounds\" in [Cell(2:1)]"},
        {"three numbers in a button's bounds",
         SkinRow(1) + "[Action-home]\nflnm_BtnTextureNormal=btn.bmp\n"
                      "BtnTextureNormalBounds=0,0,8\n",
         "Bounds should contains 4 values. For example: BtnTextureNormalBounds=0,0,20,20. But "
         "KIV found only 3 values."},
    };
    for (const TCase& c : cases) {
        TBarRig rig({u"home"});
        try {
            rig.Load(c.Text);
            // Reached only when Load returns normally. The failure is not fatal, so the loaded
            // state is still checked and the remaining rows still run.
            ADD_FAILURE() << c.What << ": no assertion";
        } catch (const EAbort& e) {
            // Searches for the text inside the message, so anything the exception puts around it
            // does not matter.
            EXPECT_NE(e.Message().find(c.Message), std::string::npos)
                << c.What << ": " << e.Message();
        }
        EXPECT_FALSE(rig.Bar->Loaded()) << c.What;
    }
}

// Section names match whatever the letter case, but the list keeps the panel's spelling: "Forward"
// stays so although the section says FORWARD. home and exit have no section and drop out. volume
// is expected to drop out as well, although a section [action-volume] is present with its prefix
// in lower case.
TEST(NavBar, WantedButtonsNeedAnActionSection) {
    struct TCase {
        const char* What;
        int32_t Count;
        std::vector<WideString> Expected;
    } cases[] = {
        {"all present, count large", 9, {u"Forward", u"pause"}},
        {"count cuts", 1, {u"Forward"}},
        {"count 0", 0, {}},
        {"count beyond the cap", 100000, {u"Forward", u"pause"}},
    };
    for (const TCase& c : cases) {
        TBarRig rig({u"home", u"Forward", u"pause", u"exit", u"volume"});
        rig.Load(SkinRow(c.Count) + SkinAction("FORWARD", "forward") +
                 SkinAction("pause", "pause") + "[action-volume]\nActionType=soundvol\n");
        // Count has no influence on this list; it limits only the objects made from it. With
        // Count=1 there are still two buttons but a single object.
        EXPECT_EQ(rig.Bar->Buttons(), (std::vector<WideString>{u"Forward", u"pause"})) << c.What;
        ASSERT_EQ(rig.Bar->Objects().size(), c.Expected.size()) << c.What;
        // The row with count 0 has no first object to look at.
        if (!c.Expected.empty()) {
            EXPECT_EQ(rig.Bar->Objects()[0].Kind, NavKindForward) << c.What;
        }
    }
}

// The grid is held to 64 each way, giving 4096 cells, which take no room when they have no Bounds.
// The bar's side is limited after adding up: two cells of 3000 pass one by one, but their sum of
// 6000 is cut to 4096. A negative side counts as 0 and the cell is still there.
TEST(NavBar, CountsAndSidesAreCapped) {
    struct TCase {
        const char* What;
        std::string Text;
        int32_t Width, Height;
        size_t Cells;
    } cases[] = {
        {"a huge grid", "[Common]\nColsCount=100000\nRowsCount=70\n", 0, 0, 64u * 64u},
        {"a huge cell", "[Common]\nColsCount=1\nRowsCount=1\n[Cell(1:1)]\nBounds=0,0,99999,5\n",
         4096, 5, 1},
        {"negative sides", "[Common]\nColsCount=1\nRowsCount=1\n[Cell(1:1)]\nBounds=0,0,-5,-5\n", 0,
         0, 1},
        {"wide cells add up to the cap",
         "[Common]\nColsCount=2\nRowsCount=1\n[Cell(1:1)]\nBounds=0,0,3000,5\n"
         "[Cell(2:1)]\nBounds=0,0,3000,5\n",
         4096, 5, 2},
    };
    for (const TCase& c : cases) {
        TBarRig rig({u"home"});
        // No action sections are given, so the bar has no buttons and its size comes from the
        // cells alone.
        rig.Load(c.Text);
        EXPECT_EQ(rig.Bar->Cells().size(), c.Cells) << c.What;
        EXPECT_EQ(rig.Bar->Width(), c.Width) << c.What;
        EXPECT_EQ(rig.Bar->Height(), c.Height) << c.What;
    }
}

// The cut applies to the objects and not to the names: the button list keeps all 100 entries,
// repeated names included, while the objects stop at MaxNavObjects.
TEST(NavBar, ObjectsAreCutAt64) {
    // A hundred wanted buttons: the seven known ones over and over, each with its action.
    std::vector<WideString> wanted;
    for (int i = 0; i < 100; ++i)
        wanted.push_back(UTF8ToWide(KnownSkinButton(i)));
    const std::string actions = KnownSkinActions();
    struct TCase {
        const char* What;
        int32_t Count;
        size_t Objects;
    } cases[] = {
        {"a hundred buttons with their actions", 100, 64},
        {"a huge count", 2000000000, 64},
        {"below the cut", 7, 7},
    };
    for (const TCase& c : cases) {
        TBarRig rig(wanted);
        rig.Load(SkinRow(c.Count) + actions);
        EXPECT_EQ(rig.Bar->Buttons().size(), 100u) << c.What;
        EXPECT_EQ(rig.Bar->Objects().size(), c.Objects) << c.What;
    }
}

// A skin's positions, shifts, texture bounds and cell with objects are its own numbers: extreme
// ones are held to a bar's side (the cell to one past the grid), so reading, bounds,
// invalidation and drawing never overflow (the sanitizers watch them).
TEST(NavBar, ExtremePositionsShiftsAndBoundsAreHeldToTheBarsSide) {
    // These texture bounds are the ordinary values; a row replaces just the one it is about, so a
    // failure points at that field.
    const std::string cell = "0,0,40,20", button = "0,0,8,8", background = "0,0,10,10";
    const std::string largest = "2147483647,2147483647,2147483647,2147483647";
    const std::string smallest = "-2147483648,-2147483648,-2147483648,-2147483648";
    // The expected size follows the object's background bounds, held to the bar's side, and not
    // the piece that is left of the texture: with the largest background bounds the object is 4096
    // x 4096 although such bounds lie outside the texture.
    struct TCase {
        const char* What;
        std::string Object;
        std::string Cell, Button, Background; // the texture bounds
        TPoint Position;
        int32_t Shift;
        TSize Size;
        // A texture origin at either end of the integers lies outside the texture, so no piece is
        // left and the pointer stays null; the load must still succeed.
        bool CellPiece, ButtonPiece; // whether anything of the texture remains
        // A flowing row's cell with objects (column, row); empty: the fixed style.
        std::string CellWithObjects = "";
    } cases[] = {
        {"the largest",
         "Left=2147483647\nTop=2147483647\nShiftPressed=2147483647\n",
         cell,
         button,
         background,
         {MaxNavBarSide, MaxNavBarSide},
         MaxNavBarSide,
         {10, 10},
         true,
         true},
        {"the smallest",
         "Left=-2147483648\nTop=-2147483648\nShiftPressed=-2147483648\n",
         cell,
         button,
         background,
         {-MaxNavBarSide, -MaxNavBarSide},
         -MaxNavBarSide,
         {10, 10},
         true,
         true},
        {"a huge press shift in place",
         "ShiftPressed=2147483647\n",
         cell,
         button,
         background,
         {0, 0},
         MaxNavBarSide,
         {10, 10},
         true,
         true},
        {"a cell's texture origin at the largest",
         "",
         "2147483647,2147483647,40,20",
         button,
         background,
         {0, 0},
         0,
         {10, 10},
         false,
         true},
        {"a button's bounds at the largest",
         "",
         cell,
         largest,
         background,
         {0, 0},
         0,
         {10, 10},
         true,
         false},
        {"a button's bounds at the smallest",
         "",
         cell,
         smallest,
         background,
         {0, 0},
         0,
         {10, 10},
         true,
         false},
        {"a background's bounds at the largest",
         "",
         cell,
         button,
         largest,
         {0, 0},
         0,
         {MaxNavBarSide, MaxNavBarSide},
         true,
         true},
    };
    // Copied to a vector so that the flowing rows can be appended in the loop below.
    std::vector<TCase> rows(std::begin(cases), std::end(cases));
    // A flowing row whose cell with objects lies at the integer ends, a column or a row or
    // both: it names no cell, and the objects keep their Left and Top.
    for (const char* at :
         {"-2147483648,-2147483648", "2147483647,2147483647", "-2147483648,1", "1,2147483647"})
        rows.push_back(
            {at, "Left=3\nTop=2\n", cell, button, background, {3, 2}, 0, {10, 10}, true, true, at});
    for (const TCase& c : rows) {
        TBarRig rig({u"home"});
        // The play variant reads the button's bounds a second time.
        const std::string flow =
            c.CellWithObjects.empty()
                ? ""
                : "Style=flow\n[CellWithObjects]\nCell=" + c.CellWithObjects + "\n";
        // Every row also sets a Space of 2147483647, which is why 4096 is expected for it in each
        // case.
        rig.Load("[Common]\nColsCount=1\nRowsCount=1\n" + flow + "[Cell(1:1)]\nBounds=" + c.Cell +
                 "\nflnm_Texture=bg.bmp\n[Objects]\nCount=1\n[Object1]\nSpace=2147483647\n" +
                 c.Object + "[Action-home]\nActionType=home\nflnm_BtnTextureNormal=btn.bmp\n" +
                 "flnm_BtnTextureNormalPlay=play.bmp\nBtnTextureNormalBounds=" + c.Button +
                 "\nflnm_BgTextureNormal=obg.bmp\nBgTextureNormalBounds=" + c.Background + "\n");
        ASSERT_EQ(rig.Bar->Objects().size(), 1u) << c.What;
        const TNavObject& o = rig.Bar->Objects()[0];
        EXPECT_EQ((TPoint{o.X, o.Y}), c.Position) << c.What;
        EXPECT_EQ(o.ShiftPressed, c.Shift) << c.What;
        EXPECT_EQ(o.Space, MaxNavBarSide) << c.What;
        EXPECT_EQ((TSize{o.Width, o.Height}), c.Size) << c.What;
        // Holds as long as X + Width cannot overflow: both are at most 4096, so the right edge is
        // at most 8192.
        EXPECT_LE(o.Bounds().Left, o.Bounds().Right) << c.What;
        EXPECT_EQ(rig.Bar->Cells()[0].Texture != nullptr, c.CellPiece) << c.What;
        EXPECT_EQ(o.Button[NavStateNormal] != nullptr, c.ButtonPiece) << c.What;
        // The description gives no bounds of its own for the play texture, so it uses those of the
        // normal one, and both pieces exist or vanish together.
        EXPECT_EQ(o.PlayButton[NavStateNormal] != nullptr, c.ButtonPiece) << c.What;
        // Pressing and releasing invalidates and draws the object with its shift.
        rig.Bar->MouseDown(0, 8, 4, 4);
        // At (4, 4) the press reaches an object near the corner and misses one placed 4096 away.
        // With a shift of 4096 the pressed button lands wholly outside the 40 x 20 bitmap, so
        // drawing has to clip it.
        rig.Bar->MouseUp(0, 0, 4, 4);
        EXPECT_EQ(rig.Bar->Width(), 40) << c.What;
        EXPECT_EQ(rig.Bar->Height(), 20) << c.What;
    }
}

// A cell keeps the size its Bounds ask for even when the texture cannot fill it. The first cell
// asks for 10 x 10 from (2, 6) and gets a 2 x 6 piece; the second starts beyond the texture and
// gets none.
TEST(NavBar, BoundsOutsideTheTextureAreClipped) {
    TBarRig rig({u"home"});
    rig.Load("[Common]\nColsCount=2\nRowsCount=1\n[Cell(1:1)]\nBounds=2,6,10,10\n"
             "flnm_Texture=bg.bmp\n[Cell(2:1)]\nBounds=50,50,4,4\nflnm_Texture=bg.bmp\n");
    ASSERT_EQ(rig.Bar->Cells().size(), 2u);
    ASSERT_NE(rig.Bar->Cells()[0].Texture, nullptr);
    EXPECT_EQ(rig.Bar->Cells()[0].Texture->Width(), 2) << "4 - 2 columns remain";
    EXPECT_EQ(rig.Bar->Cells()[0].Texture->Height(), 6);
    EXPECT_EQ(rig.Bar->Cells()[1].Texture, nullptr) << "nothing of the texture remains";
    EXPECT_EQ(PixelAt(*rig.Bar, 9, 9), SkinCell) << "the clipped piece still fills its cell";
}

// The forward button is written out by hand with no hover texture, to show that a missing state
// falls back to the normal one.
TEST(NavBar, StatesShowTheirTextures) {
    TBarRig rig({u"home", u"forward", u"exit"});
    rig.Load(SkinRow(3) + SkinAction("home", "home") +
             "[Action-forward]\nActionType=forward\nflnm_BtnTextureNormal=btn.bmp\n"
             "BtnTextureNormalBounds=0,0,8,8\nflnm_BgTextureNormal=obg.bmp\n"
             "BgTextureNormalBounds=0,0,10,10\n" +
             SkinAction("exit", "exit"));
    // The steps run in order on one bar, and each starts from the state the one before left. The
    // press moves the third button from (29, 2) to (30, 3), which uncovers the object's background
    // at (29, 2).
    struct TStep {
        const char* What;
        char Kind; // m move, d down, u up
        int32_t X, Y;
        uint32_t Flags;
        TPoint Probe;
        TColorValue Colour;
    } steps[] = {
        {"hover the first", 'm', 8, 4, 0, {7, 2}, SkinHover},
        {"the second has no hover texture", 'm', 20, 4, 0, {18, 2}, SkinNormal},
        {"the first is normal again", 'm', 20, 4, 0, {7, 2}, SkinNormal},
        {"press the third, shifted by one", 'd', 30, 4, 8, {30, 3}, SkinPressed},
        {"its unshifted corner shows the background", 'm', 30, 4, 8, {29, 2}, SkinObjectBg},
        {"leave the bar", 'u', 100, 100, 0, {29, 2}, SkinNormal},
    };
    for (const TStep& s : steps) {
        // MouseMove takes x before y, whereas MouseDown and MouseUp take y before x. Swapping them
        // still compiles and simply hits another place.
        if (s.Kind == 'm')
            rig.Bar->MouseMove(s.Flags, s.X, s.Y);
        else if (s.Kind == 'd')
            rig.Bar->MouseDown(0, s.Flags, s.Y, s.X);
        else
            rig.Bar->MouseUp(0, s.Flags, s.Y, s.X);
        EXPECT_EQ(PixelAt(*rig.Bar, s.Probe.X, s.Probe.Y), s.Colour) << s.What;
    }
    EXPECT_TRUE(rig.Clicked.empty()) << "released outside";
}

TEST(NavBar, OnlyTheDirtyPartIsRedrawn) {
    TBarRig rig({u"home", u"forward", u"exit"});
    rig.Load(SkinRow(3) + ThreeActions);
    // The load has already reported the whole bar, so its record is dropped before counting.
    rig.Redrawn.clear();
    rig.Bar->MouseMove(0, 20, 4);
    ASSERT_EQ(rig.Redrawn.size(), 1u);
    EXPECT_EQ(rig.Redrawn[0], (TRect{17, 1, 27, 11}));
    rig.Bar->MouseMove(0, 21, 5);
    EXPECT_EQ(rig.Redrawn.size(), 1u) << "no change, no redraw";
    rig.Bar->MouseMove(0, 30, 4);
    ASSERT_EQ(rig.Redrawn.size(), 2u);
    // The dirty part is a single rectangle around everything that changed: 17..27 for the object
    // left and 28..38 for the one entered make 17..38.
    EXPECT_EQ(rig.Redrawn[1], (TRect{17, 1, 38, 11})) << "both objects that changed";
}

// A click needs the press and the release on the same object, and it reports that object's index.
// The gap case uses x 16: the first object covers 6 to 15 and the second begins at 17.
TEST(NavBar, ClicksAndDrags) {
    struct TCase {
        const char* What;
        TPoint Down, Move, Up;
        bool DownHappens;
        std::vector<int32_t> Clicked;
    } cases[] = {
        {"click the second", {20, 4}, {21, 5}, {21, 5}, true, {1}},
        {"released on another", {20, 4}, {30, 4}, {30, 4}, true, {}},
        {"released outside", {20, 4}, {200, 4}, {200, 4}, true, {}},
        {"pressed outside, released on a button", {-5, 4}, {20, 4}, {20, 4}, true, {}},
        {"a gap between buttons", {16, 4}, {16, 4}, {16, 4}, true, {}},
    };
    for (const TCase& c : cases) {
        TBarRig rig({u"home", u"forward", u"exit"});
        rig.Load(SkinRow(3) + ThreeActions);
        rig.Bar->MouseDown(0, 8, c.Down.Y, c.Down.X);
        rig.Bar->MouseMove(8, c.Move.X, c.Move.Y);
        rig.Bar->MouseUp(0, 0, c.Up.Y, c.Up.X);
        EXPECT_EQ(rig.Clicked, c.Clicked) << c.What;
    }
}

// Flag 8 on a move means the left button is held. With no press on the bar before it, such a move
// neither presses nor highlights; once the flag is gone, the same position hovers.
TEST(NavBar, LeftHeldFromOutsidePressesNothing) {
    TBarRig rig({u"home", u"forward", u"exit"});
    rig.Load(SkinRow(3) + ThreeActions);
    rig.Bar->MouseMove(8, 20, 4);
    EXPECT_EQ(rig.Bar->Objects()[1].State, NavStateNormal);
    rig.Bar->MouseMove(0, 20, 4);
    EXPECT_EQ(rig.Bar->Objects()[1].State, NavStateHover);
}

// Only the pressed state is ruled out, so the object may well be hovered after the right button.
TEST(NavBar, RightButtonDoesNotClick) {
    TBarRig rig({u"home", u"forward", u"exit"});
    rig.Load(SkinRow(3) + ThreeActions);
    rig.Bar->MouseDown(1, 0, 4, 20);
    rig.Bar->MouseUp(1, 0, 4, 20);
    EXPECT_TRUE(rig.Clicked.empty());
    EXPECT_NE(rig.Bar->Objects()[1].State, NavStatePressed);
}

TEST(NavBar, DisabledObjectsIgnoreTheMouse) {
    TBarRig rig({u"home", u"forward", u"exit"});
    rig.Load(SkinRow(3) + ThreeActions);
    // Set directly on the object, which redraws nothing by itself; the test therefore looks at the
    // state and the clicks and not at pixels.
    rig.Bar->Objects()[1].State = NavStateDisabled;
    rig.Bar->MouseMove(0, 20, 4);
    rig.Bar->MouseDown(0, 8, 4, 20);
    rig.Bar->MouseUp(0, 0, 4, 20);
    EXPECT_TRUE(rig.Clicked.empty());
    EXPECT_EQ(rig.Bar->Objects()[1].State, NavStateDisabled);
}

// The play textures show while the show is not playing. The pause button is the second object, so
// its first pixel is at 17 + 1 = 18.
TEST(NavBar, PlayTexturesFollowThePlayState) {
    TBarRig rig({u"home", u"pause"});
    rig.Playing = false;
    rig.Load(SkinRow(2) + SkinAction("home", "home") +
             SkinAction("pause", "pause", "flnm_BtnTextureNormalPlay=play.bmp\n"));
    const TPoint probe{18, 2};
    rig.Bar->Poll();
    EXPECT_EQ(PixelAt(*rig.Bar, probe.X, probe.Y), SkinPlay) << "paused: the play textures";
    EXPECT_EQ(PixelAt(*rig.Bar, 7, 2), SkinNormal) << "other buttons keep theirs";
    rig.Playing = true;
    rig.Bar->Poll();
    EXPECT_EQ(PixelAt(*rig.Bar, probe.X, probe.Y), SkinNormal) << "one poll after resuming";
    // Clears the redraws of the earlier polls, so that anything recorded afterwards comes from the
    // poll with an unchanged state.
    rig.Redrawn.clear();
    rig.Bar->Poll();
    EXPECT_TRUE(rig.Redrawn.empty()) << "an unchanged state redraws nothing";
}

// Grey changes the colour and keeps the alpha at 255; the disabled variant also halves the alpha,
// 255 / 2 cut to 127.
TEST(NavBar, GreyVariants) {
    TBarRig rig({u"home"});
    rig.Load(SkinRow(1) + "[Object1]\nGrayNormal=1\nGrayDisabled=1\n" + SkinAction("home", "home"));
    // Blue 0,0,255 by luminance: (255 x 28 + 128) >> 8 = 28.
    EXPECT_EQ(PixelAt(*rig.Bar, 7, 2), 0xFF1C1C1Cu);
    ASSERT_NE(rig.Bar->Objects()[0].Button[NavStateDisabled], nullptr);
    EXPECT_EQ(rig.Bar->Objects()[0].Button[NavStateDisabled]->Line32(0)[0].A, 127)
        << "the disabled variant is half transparent";
}

// Only a difference in colour is asked for, not an exact value, whereas a hue of 0 must leave the
// pixels exactly as they are.
TEST(NavBar, HueShiftsTheDrawnPixels) {
    TBarRig plain({u"home"}, true, 0), shifted({u"home"}, true, 120);
    plain.Load(SkinRow(1) + SkinAction("home", "home"));
    shifted.Load(SkinRow(1) + SkinAction("home", "home"));
    EXPECT_EQ(PixelAt(*plain.Bar, 0, 0), SkinCell);
    EXPECT_NE(PixelAt(*shifted.Bar, 0, 0), SkinCell);
    EXPECT_EQ(PixelAt(*shifted.Bar, 0, 0) >> 24, 0xFFu) << "alpha stays";
}

// Hidden cells still take part in the layout: the button is found at the same (7, 2) as with the
// background shown.
TEST(NavBar, BackgroundCellsOnlyWhenShown) {
    TBarRig rig({u"home"}, false);
    rig.Load(SkinRow(1) + SkinAction("home", "home"));
    EXPECT_EQ(PixelAt(*rig.Bar, 0, 0), 0u) << "transparent";
    EXPECT_EQ(PixelAt(*rig.Bar, 7, 2), SkinNormal);
}

// The value is the position inside the object scaled to 0..255. The object starts at 6 and is 10
// wide, so x 11 is 5 of 10, and 127.5 rounds to 128. A drag that began on the object goes on
// outside it, and the value stops at the ends.
TEST(NavBar, TrackBarFollowsTheDrag) {
    struct TCase {
        const char* What;
        int32_t DownX, MoveX;
        int32_t Value;
    } cases[] = {
        {"middle", 11, 11, 128},         {"left edge", 6, 6, 0},
        {"dragged right", 6, 16, 255},   {"beyond the right", 6, 40, 255},
        {"beyond the left", 10, -30, 0},
    };
    for (const TCase& c : cases) {
        TBarRig rig({u"home"});
        rig.Load(SkinRow(1) + SkinAction("home", "trackbar"));
        ASSERT_NE(rig.Bar->Objects()[0].TrackBar, nullptr) << "made on the first draw";
        rig.Bar->MouseDown(0, 8, 4, c.DownX);
        rig.Bar->MouseMove(8, c.MoveX, 4);
        EXPECT_EQ(rig.Bar->Objects()[0].TrackBar->Value, c.Value) << c.What;
        rig.Bar->MouseUp(0, 0, 4, c.MoveX);
        EXPECT_FALSE(rig.Bar->Objects()[0].TrackBar->Dragging) << c.What;
        // Either result is accepted, since the release may fall on the object, which counts as a
        // click, or outside it.
        EXPECT_TRUE(rig.Clicked.empty() || rig.Clicked == std::vector<int32_t>{0}) << c.What;
    }
}

// Used without a bar and with no OnChange set, so a change of value has to cope with an empty
// callback. At width 0 there is nothing to divide by and the value stays, yet the press still
// starts the drag: once the width is 10, a move to 5 gives 128. Here x comes before y in MouseDown
// too, unlike in the bar.
TEST(NavBar, TrackBarOfNoWidthKeepsItsValue) {
    TNavTrackBar t;
    t.Width = 0;
    t.MouseDown(0, 5, 0);
    t.MouseMove(50, 0);
    EXPECT_EQ(t.Value, 0);
    t.Width = 10;
    t.MouseMove(5, 0);
    EXPECT_EQ(t.Value, 128);
}

TEST(NavBar, TexturesComeFromTheDescriptionsFolder) {
    std::vector<WideString> asked;
    TBarRig rig({u"home"});
    // Replaces the rig's loader before the load and notes each name asked for, in order and with
    // repeats.
    rig.Bar->OnLoadTexture = [&](const WideString& name) {
        asked.push_back(name);
        return SkinTexture(name);
    };
    rig.Load(SkinRow(1) + SkinAction("home", "home"), u"skins\\blue\\bar.ini");
    ASSERT_FALSE(asked.empty());
    for (const WideString& a : asked)
        EXPECT_EQ(a.rfind(u"skins\\blue\\", 0), 0u);
    std::vector<WideString> sorted = asked;
    std::sort(sorted.begin(), sorted.end());
    // Sorting brings equal names together, so unique finds a repeat wherever it occurred. Several
    // pieces come from one texture file, and only the first may call the loader.
    EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end()) << "each file once";
}

// A stop interrupts the drawing and not the load: the description is read, the bar counts as
// loaded, and the undrawn part stays dirty.
TEST(NavBar, LoadingAsksTheLoadCallbackAndStopsWhenTold) {
    struct TCase {
        const char* What;
        int32_t Hue;
        bool GoOn;
    } cases[] = {
        {"plain", 0, true},
        {"with a hue shift", 120, true},
        {"told to stop", 0, false},
        {"told to stop, with a hue shift", 120, false},
    };
    for (const TCase& c : cases) {
        TBarRig rig({u"home", u"forward", u"exit"}, true, c.Hue);
        TCountingCallback callback;
        callback.Sender = rig.Bar.get();
        // Set before Load because the load draws and so asks the callback itself.
        callback.GoOn = c.GoOn;
        rig.Load(SkinRow(3) + ThreeActions);
        ASSERT_TRUE(rig.Bar->Loaded()) << c.What;
        EXPECT_GE(callback.Calls, 1) << c.What << ": the bar asks while it draws";
        if (c.GoOn) {
            ASSERT_EQ(rig.Redrawn.size(), 1u) << c.What;
            continue;
        }
        EXPECT_TRUE(rig.Redrawn.empty()) << c.What << ": a stopped drawing reports nothing";
        // Allowed again, the next redraw draws what the stopped one left.
        callback.GoOn = true;
        rig.Bar->Redraw();
        ASSERT_EQ(rig.Redrawn.size(), 1u) << c.What;
        EXPECT_EQ(rig.Redrawn[0], (TRect{0, 0, 45, 12})) << c.What;
        // The normal colour may appear only without a hue shift, which shows that the resumed
        // drawing applies the shift as an uninterrupted one does.
        EXPECT_EQ(PixelAt(*rig.Bar, 7, 2) == SkinNormal, c.Hue == 0) << c.What;
    }
}

// Nothing but the next poll may come to draw what a stopped redraw left: the poll finishes
// it, whether or not the bar follows a play state, and a clean bar draws nothing more.
TEST(NavBar, APollFinishesARedrawTheLoadCallbackStopped) {
    struct TCase {
        const char* What;
        bool PlayState;
        bool StopTheLoad;
        TRect Finished;
    } cases[] = {
        {"a hover", true, false, {17, 1, 27, 11}},
        {"a hover, with no play state", false, false, {17, 1, 27, 11}},
        {"the load and a hover", true, true, {0, 0, 45, 12}},
        {"the load and a hover, with no play state", false, true, {0, 0, 45, 12}},
    };
    for (const TCase& c : cases) {
        TBarRig rig({u"home", u"forward", u"exit"});
        if (!c.PlayState)
            rig.Bar->OnPlayState = nullptr;
        TCountingCallback callback;
        callback.Sender = rig.Bar.get();
        callback.GoOn = !c.StopTheLoad;
        rig.Load(SkinRow(3) + ThreeActions);
        // Lets the bar take in the play state first, so that later polls have only leftover
        // drawing to do. If the load was stopped, this poll is stopped as well.
        rig.Bar->Poll();
        callback.GoOn = false;
        // The hover changes the object's state at once, but its redraw is stopped, and so is the
        // one in the poll that follows; neither may report anything.
        rig.Bar->MouseMove(0, 20, 4);
        rig.Bar->Poll();
        const size_t before = rig.Redrawn.size();
        EXPECT_EQ(before, c.StopTheLoad ? 0u : 1u) << c.What << ": only the load is reported";
        callback.GoOn = true;
        rig.Bar->Poll();
        ASSERT_EQ(rig.Redrawn.size(), before + 1) << c.What;
        // What several stopped redraws left is joined: a hover alone leaves the forward button's
        // rectangle, while a stopped load leaves the whole bar, which already contains it.
        EXPECT_EQ(rig.Redrawn.back(), c.Finished) << c.What;
        EXPECT_EQ(PixelAt(*rig.Bar, 18, 2), SkinHover) << c.What << ": the forward button";
        EXPECT_EQ(PixelAt(*rig.Bar, 7, 2), SkinNormal) << c.What << ": the home button";
        EXPECT_EQ(PixelAt(*rig.Bar, 0, 0), SkinCell) << c.What << ": the first cell";
        rig.Bar->Poll();
        EXPECT_EQ(rig.Redrawn.size(), before + 1) << c.What << ": a clean bar draws nothing";
    }
}

// Without separators both rectangles of the first row read 1103120 and both of the second 1111222,
// so a cache key built that way would return the first piece for the second request.
TEST(NavBar, PiecesOfDifferentBoundsAreCachedApart) {
    // Rectangles whose four sides, written one after the other, read alike.
    struct TCase {
        const char* What;
        TRect First, Second;
    } cases[] = {
        {"(1,10)-(31,20) and (11,0)-(31,20)", {1, 10, 31, 20}, {11, 0, 31, 20}},
        {"(1,11)-(12,22) and (11,1)-(12,22)", {1, 11, 12, 22}, {11, 1, 12, 22}},
    };
    // Answers any name with a 40 x 40 texture, large enough that no rectangle is clipped. File and
    // variant are the same in both requests, which leaves the bounds as the only difference.
    const auto loader = [](const WideString&) {
        return TOwned<TBitmap>(SkinSolid(40, 40, SkinNormal).release());
    };
    for (const TCase& c : cases) {
        // A fresh cache for each row, which owns the pieces; the pointers are good only until the
        // end of this pass.
        TBmpCache cache;
        TSysBitmap* first = cache.Piece(loader, u"tex.bmp", c.First, TBmpCache::VariantPlain);
        TSysBitmap* second = cache.Piece(loader, u"tex.bmp", c.Second, TBmpCache::VariantPlain);
        ASSERT_NE(first, nullptr) << c.What;
        EXPECT_EQ(first->Width(), c.First.Width()) << c.What;
        EXPECT_EQ(first->Height(), c.First.Height()) << c.What;
        ASSERT_NE(second, nullptr) << c.What;
        EXPECT_NE(second, first) << c.What;
        // The sizes differ within each row, 30 x 10 against 20 x 20 and 11 x 11 against 1 x 21, so
        // a mixed-up piece would show here too.
        EXPECT_EQ(second->Width(), c.Second.Width()) << c.What;
        EXPECT_EQ(second->Height(), c.Second.Height()) << c.What;
    }
}

// The kinds are written as plain numbers, so renumbering the enum makes this test fail. Unknown
// and empty texts give 0.
TEST(NavBar, ObjectKinds) {
    struct TCase {
        const char16_t* Text;
        uint8_t Kind;
    } cases[] = {{u"home", 1},     {u"Backward", 2}, {u"FORWARD", 3}, {u"pause", 4},
                 {u"print", 5},    {u"help", 6},     {u"exit", 7},    {u"trackbar", 8},
                 {u"soundvol", 9}, {u"runapp", 10},  {u"other", 0},   {u"", 0}};
    for (const TCase& c : cases)
        EXPECT_EQ(NavObjectKind(c.Text), c.Kind);
}

} // namespace
