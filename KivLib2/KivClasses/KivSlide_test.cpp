/*
 * Checks a slide end to end: how it takes its times, depth factor and background from a show
 * description, how it answers the mouse, and how it passes opacity and textures on to a drawer.
 * The tests write the description as INI text, put picture sources into the fixture show, and
 * build the slide from them, in most cases through the fixture's loader. Results are read back
 * from the slide itself or from the text lines that a recording drawer keeps. The project and the
 * pictures have to be in the show before the slide is made, and cases in a loop share one show, so
 * each case loads its own slide.
 */
#include "KivLib2/KivClasses/KivSlide.h"

#include "KivLib2/KivClasses/KivBoxes.h"
#include "KivLib2/KivClasses/KivImages.h"
#include "tests/support/RecordingDrawer.h"
#include "tests/support/SlideFixture.h"
#include "tests/support/SquareVectorizer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// The picture and vectorizer scopes are declared before the show, so they are constructed first
// and destroyed after it. Slides held as locals in a test body go before any of these members.
class KivSlide : public ::testing::Test {
protected:
    // Replaces the show's project, then makes the slide of the given section. The index picks the
    // synchronisation points and is independent of the section name; incoming and outgoing are the
    // transition lengths in the same time unit as the points.
    TOwned<TKivSlide> Load(const std::string& project, const std::string& section = "Slide1",
                           int32_t index = 0, double incoming = 0, double outgoing = 0) {
        // A refused project is recorded as a failure but does not stop here, as the function has
        // to return a slide; callers that go on to use the result assert it themselves.
        EXPECT_TRUE(m_show.SetProject(project));
        return m_show.MakeSlide(section, index, incoming, outgoing);
    }

    TFixturePictureScope m_pictures;
    TSquareVectorizerScope m_vectorizer;
    TFixtureShow m_show;
};

// Slide n runs from point n to point n + 1, and the first starts at 0. An index past the last
// point gives an empty span at that point (15000 to 15000), and a negative one an empty span at 0.
TEST_F(KivSlide, TakesItsTimesFromTheSynchronisationPoints) {
    const std::string main = "[Main]\r\nopt_slidescount=3\r\nopt_synchpos1=5000\r\n"
                             "opt_synchpos2=9000\r\nopt_synchpos3=15000\r\n[S]\r\n";
    struct TCase {
        int32_t Index;
        double Start;
        double End;
    } cases[] = {
        {0, 0, 5000}, {1, 5000, 9000}, {2, 9000, 15000}, {3, 15000, 15000}, {-1, 0, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Index);
        TOwned<TKivSlide> slide = Load(main, "S", c.Index, 1000, 2500);
        ASSERT_TRUE(slide);
        EXPECT_EQ(slide->Start(), c.Start);
        EXPECT_EQ(slide->End(), c.End);
        // The transitions move the anchors but not the slide's own start and end. Index 1 starts
        // at 5000 and ends at 9000, while its anchors lie at 5000 + 1000 = 6000 and 9000 + 2500 =
        // 11500.
        EXPECT_EQ(slide->GetAnchorTime(koTransitionInEnd), c.Start + 1000);
        EXPECT_EQ(slide->GetAnchorTime(koSlideEnd), c.End + 2500);
    }
}

// The factor grows as the height shrinks: half of 600 gives twice 0.57735. The height is set after
// loading, so the factor is read only after an update.
TEST_F(KivSlide, DepthFactorFollowsTheEyeAndSlideHeight) {
    struct TCase {
        int32_t Height;
        float Factor;
    } cases[] = {
        {600, 0.57735f},
        {300, 2 * 0.57735f},
        // no height: the factor of tan 30 degrees instead of a division by zero
        {0, 0.57735f},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Height);
        TOwned<TKivSlide> slide = Load("[Main]\r\n[Slide1]\r\n");
        slide->SetSize(800, c.Height);
        slide->Update(0);
        EXPECT_NEAR(slide->DepthFactor(), c.Factor, 1e-5);
    }
}

// Colour values in the description hold red in the lowest byte, while the drawer's lines show
// alpha, red, green, blue. So 255 comes out as FFFF0000, 16711680 (FF0000 in hex) as FF0000FF and
// 65280 as FF00FF00. The expected box reaches one unit beyond the 800 x 600 slide on all sides.
TEST_F(KivSlide, DrawsItsBackgroundByStyle) {
    struct TCase {
        const char* What;
        const char* Main;
        const char* Slide;
        const char* Op;
        const char* Line;
    } cases[] = {
        {"the show's colour (a Windows colour value)", "opt_bstyle=1\r\nopt_bname=255\r\n", "",
         "DrawBox",
         "DrawBox quad=(-1.00,-1.00)(801.00,-1.00)(801.00,601.00)(-1.00,601.00) opacity=100.00 "
         "fill=8 colors=FFFF0000,FF000000 ratio=1.00"},
        {"a vertical gradient",
         "opt_bstyle=3\r\nopt_bcolorstyle=1\r\nopt_bcolor1=255\r\n"
         "opt_bcolor2=16711680\r\n",
         "", "DrawBox",
         "DrawBox quad=(-1.00,-1.00)(801.00,-1.00)(801.00,601.00)(-1.00,601.00) opacity=100.00 "
         "fill=5 colors=FFFF0000,FF0000FF ratio=1.00"},
        {"a horizontal gradient", "opt_bstyle=3\r\nopt_bcolorstyle=2\r\n", "", "DrawBox",
         "DrawBox quad=(-1.00,-1.00)(801.00,-1.00)(801.00,601.00)(-1.00,601.00) opacity=100.00 "
         "fill=6 colors=FF000000,FF000000 ratio=1.00"},
        {"gradient style 0 leaves solid black", "opt_bstyle=3\r\nopt_bcolorstyle=0\r\n", "",
         "DrawBox",
         "DrawBox quad=(-1.00,-1.00)(801.00,-1.00)(801.00,601.00)(-1.00,601.00) opacity=100.00 "
         "fill=8 colors=FF000000,FF000000 ratio=1.00"},
        {"the slide's own background", "opt_bstyle=1\r\nopt_bname=255\r\n",
         "UsePersonal=1\r\nPers_Fon=1\r\nbstyle=1\r\nbname=65280\r\n", "DrawBox",
         "DrawBox quad=(-1.00,-1.00)(801.00,-1.00)(801.00,601.00)(-1.00,601.00) opacity=100.00 "
         "fill=8 colors=FF00FF00,FF000000 ratio=1.00"},
        {"personal background switched off", "opt_bstyle=1\r\nopt_bname=255\r\n",
         "UsePersonal=1\r\nPers_Fon=0\r\nbstyle=1\r\nbname=65280\r\n", "DrawBox",
         "DrawBox quad=(-1.00,-1.00)(801.00,-1.00)(801.00,601.00)(-1.00,601.00) opacity=100.00 "
         "fill=8 colors=FFFF0000,FF000000 ratio=1.00"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TOwned<TKivSlide> slide =
            Load(std::string("[Main]\r\nopt_slidescount=1\r\nopt_synchpos1=1000\r\n") + c.Main +
                 "[Slide1]\r\n" + c.Slide);
        ASSERT_TRUE(slide);
        std::vector<std::string> lines = FrameLines(*slide, 0, c.Op);
        // Fatal, because the next line reads the first entry; it also shows that the background is
        // drawn by a single box.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], c.Line);
    }
}

// The picture is halved only while the result still covers the tile. At 25 percent the tile is 200
// units, so 1000 goes to 500 and 250 but not to 125; at 100 percent the tile is 800, and 500 would
// already be too small.
TEST_F(KivSlide, TilesItsBackgroundPictureHalvedToTheTileSize) {
    m_show.Source().Put(u"bg.pic", "PIC 1000 1000");
    struct TCase {
        const char* Size;
        int32_t Side;
        size_t Tiles;
        float Tile;
    } cases[] = {
        // 25 percent of the slide's width: 200 x 200 units; 1000 halves to 500 and 250
        {"25", 250, 5 * 5, 200},
        {"100", 1000, 3 * 3, 800},
        // a tiny percentage: tiles of at least one unit, halving ends at one pixel, and
        // no more than 63 x 63 tiles
        {"0.001", 1, 63 * 63, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Size);
        TOwned<TKivSlide> slide =
            Load(std::string("[Main]\r\nopt_slidescount=1\r\nopt_synchpos1=1000\r\n"
                             "opt_bstyle=2\r\nopt_bname=bg.pic\r\nopt_bsize=") +
                 c.Size + "\r\n[Slide1]\r\n");
        ASSERT_TRUE(slide);
        EXPECT_EQ(slide->BackgroundStyle(), kbsPicture);
        std::vector<std::string> lines = FrameLines(*slide, 0, "DrawImage");
        EXPECT_EQ(lines.size(), c.Tiles);
        ASSERT_TRUE(slide->BackgroundImage());
        EXPECT_EQ(slide->BackgroundImage()->Width(), c.Side);
        EXPECT_FLOAT_EQ(slide->TileSize().x, c.Tile);
    }
}

// Three pictures lie on the same spot. The last one, Glass, lets clicks through, so P below it
// answers, and Below stays covered by P.
TEST_F(KivSlide, HandsOutAnActionOnAReleaseAfterAPress) {
    m_show.Source().Put(u"p.pic", "PIC 200 200");
    TOwned<TKivSlide> slide = Load(
        "[Main]\r\nopt_slidescount=1\r\nopt_synchpos1=1000\r\n[Slide1]\r\n" +
        FixtureObject("Below", "Image",
                      "ImageName=p.pic\r\nFitMode=None\r\nAction=gotoslide(4)\r\n") +
        FixtureObject("P", "Image", "ImageName=p.pic\r\nFitMode=None\r\nAction=nextslide\r\n") +
        FixtureObject("Glass", "Image",
                      "ImageName=p.pic\r\nFitMode=None\r\nTranspForClick=1\r\nAction=exit\r\n"));
    slide->Update(0);
    struct TStep {
        const char* What;
        uint8_t Shift;
        float X;
        uint8_t Kind;
        int32_t Button;
        const char* Found;
        uint8_t Action;
    } steps[] = {
        {"a release without a press", 0, 400, kmeRelease, 1, "P", KivActionNone},
        {"press", 8, 400, kmePress, 1, "P", KivActionNone},
        {"release hands the action out", 0, 400, kmeRelease, 1, "P", KivActionNextSlide},
        {"once", 0, 400, kmeRelease, 1, "P", KivActionNone},
        {"Alt held: nothing", 2, 400, kmePress, 1, "", KivActionNone},
        {"outside every object", 0, 10, kmePress, 1, "", KivActionNone},
        {"right button press", 16, 400, kmePress, 2, "", KivActionNone},
        {"any button presses an ordinary object", 0, 400, kmePress, 2, "P", KivActionNone},
        {"and releases it", 0, 400, kmeRelease, 2, "P", KivActionNextSlide},
    };
    // The steps share one slide and depend on their order: a press is remembered until a release
    // uses it up, which is why the second release in a row gives no action.
    for (const TStep& s : steps) {
        SCOPED_TRACE(s.What);
        // A new action for each step, so that a kind handed out earlier cannot show up in a later
        // one.
        TKivActionInfo action;
        TKivObject* o = slide->HandleMouse(s.Shift, s.X, 300, s.Button, s.Kind, true, action);
        EXPECT_EQ(o ? std::string(o->Name().begin(), o->Name().end()) : "", s.Found);
        EXPECT_EQ(action.Kind, s.Action);
    }
    // The same point where P answered above finds nothing once the sixth argument is false.
    TKivActionInfo action;
    EXPECT_EQ(slide->HandleMouse(0, 400, 300, 1, kmePress, false, action), nullptr);
}

// The pointer stays at the middle of the slide, and only the shift value and the event kind
// change. A move with shift 8 already shows the click state, but the action comes with the release
// alone.
TEST_F(KivSlide, TextsWithAnActionFollowThePointer) {
    TOwned<TKivSlide> slide =
        Load("[Main]\r\nopt_slidescount=1\r\nopt_synchpos1=1000\r\n[Slide1]\r\n" +
             FixtureObject("T", "Text",
                           "Text=\"Go on\"\r\nAction=nextslide\r\nTextColorHover=1,2,3\r\n"));
    slide->Update(0);
    auto* text = dynamic_cast<TKivText*>(FindNamed(slide.get(), "T"));
    ASSERT_TRUE(text);
    ASSERT_GT(text->Width(), 0);
    struct TStep {
        uint8_t Shift;
        uint8_t Kind;
        uint8_t State;
        uint8_t Action;
    } steps[] = {
        {0, kmeMove, ksHover, KivActionNone},
        {8, kmeMove, ksClick, KivActionNone},
        {8, kmePress, ksClick, KivActionNone},
        {0, kmeRelease, ksHover, KivActionNextSlide},
    };
    for (const TStep& s : steps) {
        SCOPED_TRACE(int(s.Kind));
        TKivActionInfo action;
        EXPECT_EQ(slide->HandleMouse(s.Shift, 400, 300, 1, s.Kind, true, action), text);
        EXPECT_EQ(text->State(), s.State);
        EXPECT_EQ(action.Kind, s.Action);
    }
    // Coloured per state by the drawer: the picture itself is white.
    TImageDrawParams params = text->GetDrawParams();
    // The last step left the text in its hover state, so this is the hover colour. The description
    // gives red, green, blue as 1,2,3, and TFColor lists blue first, hence 3, 2, 1.
    EXPECT_TRUE(params.Colorize);
    EXPECT_EQ(params.Color, (TFColor{3, 2, 1}));
    slide->ResetStates();
    EXPECT_EQ(text->State(), ksNormal);
}

} // namespace

namespace {

// A slide that fades its objects, as dialogs do.
class TFadedSlide : public TKivSlide {
public:
    using TKivSlide::TKivSlide;
    float GetBaseOpacity() override { return 50; }
};

// The opacities multiply as percentages: the key point's 70 under the slide's 50 is drawn at 35.
TEST_F(KivSlide, ObjectsTakeTheSlidesBaseOpacity) {
    m_show.Source().Put(u"p.pic", "PIC 20 20");
    ASSERT_TRUE(
        m_show.SetProject("[Main]\r\n[Slide1]\r\n" +
                          FixtureObject("P", "Image", "ImageName=p.pic\r\nDeltaTime2=-100000\r\n",
                                        FixtureKeyPoint(0, "Opacity=70\r\n"))));
    // The show's own MakeSlide returns a plain TKivSlide, so the derived one is built by hand,
    // with its size and centre set before its objects are loaded.
    TOwned<TFadedSlide> slide(new TFadedSlide(&m_show.Host()));
    slide->SetSize(800, 600);
    slide->SetCenter(Point2(400, 300));
    slide->LoadItems(m_show.Project()->FindSection(u"Slide1"));
    std::vector<std::string> lines = FrameLines(*slide, 0, "DrawImage");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("opacity=35.00"), std::string::npos) << lines[0];
}

// A slide that knew its drawer by address alone would take the second drawer for the first and
// leave it without textures.
TEST_F(KivSlide, TexturesArePreparedAgainForADrawerMadeWhereAFreedOneWas) {
    m_show.Source().Put(u"p.pic", "PIC 30 20");
    TOwned<TKivSlide> slide = Load("[Main]\r\nopt_slidescount=1\r\nopt_synchpos1=1000\r\n"
                                   "[Slide1]\r\n" +
                                   FixtureObject("P", "Image", "ImageName=p.pic\r\n"));
    ASSERT_TRUE(slide);
    slide->Update(0);
    // Counts over all the lines recorded so far without clearing them, so a count that stays at 1
    // after a second prepare means that nothing was added.
    auto prepared = [](const TRecordingDrawer& drawer) {
        size_t n = 0;
        for (const std::string& line : drawer.Lines())
            n += line.find("PrepareImage \"p.pic\"") != std::string::npos;
        return n;
    };
    // One storage for both drawers, so that the second has the first one's address.
    std::optional<TRecordingDrawer> drawer;
    drawer.emplace();
    const TDeviceDrawer* first = &*drawer;
    slide->PrepareTextures(*drawer);
    ASSERT_EQ(prepared(*drawer), 1u);
    slide->PrepareTextures(*drawer);
    EXPECT_EQ(prepared(*drawer), 1u) << "a drawer already prepared for is skipped";
    drawer.reset();
    drawer.emplace();
    // Guards the premise of the test: with a different address, the check below would pass without
    // proving anything.
    ASSERT_EQ(&*drawer, first);
    slide->PrepareTextures(*drawer);
    EXPECT_EQ(prepared(*drawer), 1u) << "the replacement drawer gets its own textures";
}

} // namespace
