/*
 * Checks boxes and buttons by what reaches the drawer. A test writes a small slide project as
 * text, loads it through a fixture show and lets the slide update, prepare its textures or draw a
 * frame; it then compares the recorded lines or reads the button found by name. Tests that need a
 * theme put its description, and the pictures its faces are cut from, into the show's file source
 * before the slide is made, because the button reads its theme at that point. The expected numbers
 * rest on an 800 x 600 view and on fixture captions whose "OK" is as wide as high.
 */
#include "KivLib2/KivClasses/KivBoxes.h"

#include "KivLib2/KivClasses/KivSlide.h"
#include "tests/support/RecordingDrawer.h"
#include "tests/support/SlideFixture.h"
#include "tests/support/SquareVectorizer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The [Slide1] section stays open at the end, so the objects passed in become its content. Its
// name has to match the one Load gives to MakeSlide.
std::string Project(const std::string& objects) {
    return "[Main]\r\nopt_slidescount=1\r\nopt_synchpos1=1000\r\n[Slide1]\r\n" + objects;
}

class KivBoxes : public ::testing::Test {
protected:
    // A fatal gtest assertion cannot be used in a function that returns a value, so a refused
    // project is only recorded as a failure and MakeSlide still runs.
    TOwned<TKivSlide> Load(const std::string& project) {
        EXPECT_TRUE(m_show.SetProject(project));
        return m_show.MakeSlide("Slide1", 0);
    }

    // The slide's objects are drawn one level deeper than its background.
    std::vector<std::string> Boxes(TKivSlide& slide, double t) {
        return FrameLines(slide, t, "DrawBox", 2);
    }

    // Members are built in this order and destroyed in reverse: the picture and vectorizer
    // fixtures are in place before the show exists and outlast it. Slides are locals of the tests
    // and are gone before all three.
    TFixturePictureScope m_pictures;
    TSquareVectorizerScope m_vectorizer;
    TFixtureShow m_show{{800, 600}, u"themes\\"};
};

// A 200 x 100 box centred in 800 x 600 spans 300 to 500 across and 250 to 350 down, and its ratio
// is 200 / 100 = 2. Colours are printed as alpha, red, green, blue, so Alpha2=128 with
// Color2=0,0,255 gives 800000FF. A solid box hands over its first colour twice, even with Color2
// left unset. The fill numbers belong to the drawing contract and differ from the FillMode values:
// VGradient is 2 in the box and 5 in the line.
TEST_F(KivBoxes, DrawFilledRectanglesByFillMode) {
    struct TCase {
        const char* Type;
        const char* Keys;
        const char* Line;
    } cases[] = {
        {"Box", "Size=200,100\r\nFitMode=None\r\nColor1=255,0,0\r\n",
         "DrawBox quad=(300.00,250.00)(500.00,250.00)(500.00,350.00)(300.00,350.00) "
         "opacity=100.00 fill=8 colors=FFFF0000,FFFF0000 ratio=2.00"},
        {"Box",
         "Size=200,100\r\nFitMode=None\r\nFillMode=VGradient\r\nColor1=255,0,0\r\n"
         "Color2=0,0,255\r\nAlpha2=128\r\n",
         "DrawBox quad=(300.00,250.00)(500.00,250.00)(500.00,350.00)(300.00,350.00) "
         "opacity=100.00 fill=5 colors=FFFF0000,800000FF ratio=2.00"},
        {"Box", "Size=200,100\r\nFitMode=None\r\nFillMode=HGradient\r\nAntialiased=1\r\n",
         "DrawBox quad=(300.00,250.00)(500.00,250.00)(500.00,350.00)(300.00,350.00) "
         "opacity=100.00 fill=6 colors=FF000000,FF000000 ratio=2.00 aa"},
        {"Box", "Size=200,100\r\nFitMode=None\r\nFillMode=TLBRGradient\r\n",
         "DrawBox quad=(300.00,250.00)(500.00,250.00)(500.00,350.00)(300.00,350.00) "
         "opacity=100.00 fill=0 colors=FF000000,FF000000 ratio=2.00"},
        {"Frame", "Size=200,100\r\nFitMode=None\r\nFillMode=TRBLGradient\r\n",
         "DrawBox quad=(300.00,250.00)(500.00,250.00)(500.00,350.00)(300.00,350.00) "
         "opacity=100.00 fill=1 colors=FF000000,FF000000 ratio=2.00"},
        // fill mode names are exact: another spelling is solid
        {"Frame", "Size=200,100\r\nFitMode=None\r\nFillMode=vgradient\r\n",
         "DrawBox quad=(300.00,250.00)(500.00,250.00)(500.00,350.00)(300.00,350.00) "
         "opacity=100.00 fill=8 colors=FF000000,FF000000 ratio=2.00"},
        // a box without height keeps the ratio 1 (nothing is divided by 0)
        {"Box", "Size=200,0\r\nFitMode=None\r\n",
         "DrawBox quad=(300.00,300.00)(500.00,300.00)(500.00,300.00)(300.00,300.00) "
         "opacity=100.00 fill=8 colors=FF000000,FF000000 ratio=1.00"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Keys);
        TOwned<TKivSlide> slide = Load(Project(FixtureObject("B", c.Type, c.Keys)));
        std::vector<std::string> lines = Boxes(*slide, 0);
        // Stops the test when nothing was drawn, since lines[0] would then reach into an empty
        // vector.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], c.Line);
    }
}

// The counts include tries that fail: with blue missing, its btn.ini is asked for once and aqua's
// once after it. With blue present, aqua must not be touched at all. The name kept afterwards is
// the one the faces are made under, hence the check on Theme().
TEST_F(KivBoxes, ButtonsFallBackToTheAquaTheme) {
    struct TCase {
        const char* Theme;
        bool BlueThere;
        bool AquaThere;
        const char* Kept;
        int BlueOpens;
        int AquaOpens;
    } cases[] = {
        {"blue", true, true, "blue", 1, 0},
        {"blue", false, true, "aqua", 1, 1},
        {"blue", false, false, "aqua", 1, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.BlueThere ? "blue" : "") + " " + (c.AquaThere ? "aqua" : ""));
        // A show of its own for this case: open counts start at 0 and no theme file put for an
        // earlier case is left to be found.
        TFixtureShow show({800, 600}, u"themes\\");
        if (c.BlueThere)
            show.Source().Put(u"themes\\blue\\btn.ini", "[NormalState]\r\n");
        if (c.AquaThere)
            show.Source().Put(u"themes\\aqua\\btn.ini", "[NormalState]\r\n");
        // The key point stands before the text inside the button, yet the text is still expected
        // as the caption: key points do not count as children when Caption() looks at the first
        // one.
        ASSERT_TRUE(show.SetProject(
            Project(FixtureObject("B", "Button", std::string("Theme=") + c.Theme + "\r\n",
                                  "object k: KeyPoint\r\nTime=0\r\nend\r\n" +
                                      FixtureObject("T", "Text", "Text=\"OK\"\r\n")))));
        TOwned<TKivSlide> slide = show.MakeSlide("Slide1", 0);
        auto* button = dynamic_cast<TKivButton*>(FindNamed(slide.get(), "B"));
        ASSERT_TRUE(button);
        EXPECT_EQ(button->Theme(), FixtureWide(c.Kept));
        EXPECT_EQ(show.Source().Opens(u"themes\\blue\\btn.ini"), c.BlueOpens);
        EXPECT_EQ(show.Source().Opens(u"themes\\aqua\\btn.ini"), c.AquaOpens);
        // The caption is its first child and passes clicks on to the button.
        ASSERT_TRUE(button->Caption());
        EXPECT_TRUE(button->Caption()->TransparentForClick());
        EXPECT_TRUE(button->Caption()->IsCaption());
    }
}

// A 30 x 20 theme (times the scale): every piece of a state in one picture of the theme's
// size.
std::string Theme(int k = 1) {
    std::string text;
    const char* pieces[] = {
        "LeftTop=%s,0,0,%d,%d",     "Top=%s,%d,0,%d,%d",          "RightTop=%s,%d,0,%d,%d",
        "Right=%s,%d,%d,%d,%d",     "RightBottom=%s,%d,%d,%d,%d", "Bottom=%s,%d,%d,%d,%d",
        "LeftBottom=%s,0,%d,%d,%d", "Left=%s,0,%d,%d,%d",         "Center=%s,%d,%d,%d,%d"};
    // Row i fills the %d places of pieces[i]; coordinates that are 0 are already written in the
    // format, so a row needs two to four numbers. At scale 1 a border 5 wide surrounds a centre
    // from 5,5 to 25,15. At scale 20 the picture is 600 x 400 and the border 100.
    const int numbers[][4] = {{5, 5},          {5, 25, 5},       {25, 30, 5},
                              {25, 5, 30, 15}, {25, 15, 30, 20}, {5, 15, 25, 20},
                              {15, 5, 20},     {5, 5, 15},       {5, 5, 25, 15}};
    for (const char* state : {"NormalState", "HoverState", "ClickState"}) {
        text += std::string("[") + state + "]\r\n";
        for (size_t i = 0; i < std::size(pieces); ++i) {
            const int* n = numbers[i];
            char line[96];
            // All four numbers are passed whatever the format uses; printf evaluates and ignores
            // the surplus ones. Hover and click share h.pic, so a test that stays in the normal
            // state needs only n.pic.
            std::snprintf(line, sizeof line, pieces[i], state[0] == 'N' ? "n.pic" : "h.pic",
                          n[0] * k, n[1] * k, n[2] * k, n[3] * k);
            text += std::string(line) + "\r\n";
        }
    }
    return text + "[TextParams]\r\nColor=255,0,0\r\nBtnMinWidth=0\r\nBtnOffset=0\r\n";
}

TEST_F(KivBoxes, ButtonFacesFitTheirCaptionAndFollowThePointer) {
    m_show.Source().Put(u"themes\\blue\\btn.ini", Theme());
    m_show.Source().Put(u"themes\\blue\\n.pic", "PIC 30 20");
    m_show.Source().Put(u"themes\\blue\\h.pic", "PIC 30 20");
    TOwned<TKivSlide> slide =
        Load(Project(FixtureObject("B", "Button", "Theme=blue\r\nAction=nextslide\r\n",
                                   FixtureKeyPoint(0, "ScaleX=10\r\nScaleY=10\r\n") +
                                       FixtureObject("T", "Text", "Text=\"OK\"\r\n"))));
    auto* button = dynamic_cast<TKivButton*>(FindNamed(slide.get(), "B"));
    ASSERT_TRUE(button);
    EXPECT_EQ(button->Theme(), u"blue");
    // The caption is as wide as high: face width 20 x 1 + 20 x 100 % = 40.
    std::vector<std::string> faces = FrameLines(*slide, 0, "DrawImage \"Button: ");
    ASSERT_EQ(faces.size(), 1u);
    // The fields after the prefix are theme, state, width, hue, saturation and lightness, so this
    // one line checks the state and the fitted width together.
    EXPECT_TRUE(faces[0].starts_with("DrawImage \"Button: blue:0:40:0:0:0\"")) << faces[0];
    EXPECT_EQ(button->FaceSize(), (TSize{40, 20}));
    // A button at scale 10 is a tenth of its container high.
    TPoint3F c[4];
    button->GetCorners(0, c);
    EXPECT_NEAR(c[3].y - c[0].y, 60, 0.01);
    // The caption takes the theme's colour.
    std::vector<std::string> texts = FrameLines(*slide, 0, "DrawImage \"Text: ");
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find(":0:0:255:255:"), std::string::npos) << texts[0];

    TKivActionInfo action;
    // 400,300 is the middle of the view, where the button lies. The caption has to take the hover
    // state along with the button, as it is a separate object with a state of its own.
    ASSERT_EQ(slide->HandleMouse(0, 400, 300, 1, kmeMove, true, action), button);
    EXPECT_EQ(button->State(), ksHover);
    EXPECT_EQ(button->Caption()->State(), ksHover);
    TRecordingDrawer drawer;
    // The hover face must be stored after this preparation, before a frame is drawn. The next
    // frame then shows it under a name with 1 in the state field.
    slide->PrepareTextures(drawer);
    ASSERT_TRUE(button->StoredFace(ksHover));
    faces = FrameLines(*slide, 0, "DrawImage \"Button: ");
    ASSERT_EQ(faces.size(), 1u);
    EXPECT_TRUE(faces[0].starts_with("DrawImage \"Button: blue:1:40:0:0:0\"")) << faces[0];
    // The picture shown and the stored face must share one bitmap store, so keeping a face for a
    // state does not double its pixels.
    EXPECT_EQ(button->Image()->Store(), button->StoredFace(ksHover)->Store());
    // The press and the release both have to land on the button; the action is read after the
    // release that completes the click.
    ASSERT_EQ(slide->HandleMouse(8, 400, 300, 1, kmePress, true, action), button);
    ASSERT_EQ(slide->HandleMouse(0, 400, 300, 1, kmeRelease, true, action), button);
    EXPECT_EQ(action.Kind, KivActionNextSlide);
}

// A face drawn small is made at the level drawn: the face reports its full size, and its
// full-size copy from the pieces is let go once that level is made from it.
TEST_F(KivBoxes, AButtonFaceKeepsOnlyTheLevelDrawn) {
    // Scale 20 makes the face 400 high while the button is drawn at a tenth of 600, which is 60.
    // Halving 400 once gives 200, still more than is drawn, so a shift of at least 1 is due.
    m_show.Source().Put(u"themes\\big\\btn.ini", Theme(20));
    m_show.Source().Put(u"themes\\big\\n.pic", "PIC 600 400");
    m_show.Source().Put(u"themes\\big\\h.pic", "PIC 600 400");
    TOwned<TKivSlide> slide = Load(Project(FixtureObject(
        "B", "Button", "Theme=big\r\n", FixtureKeyPoint(0, "ScaleX=10\r\nScaleY=10\r\n"))));
    auto* button = dynamic_cast<TKivButton*>(FindNamed(slide.get(), "B"));
    ASSERT_TRUE(button);
    TLevelDrawer drawer;
    slide->PrepareTextures(drawer);
    ASSERT_TRUE(button->Image());
    TBitmapStore& face = *button->Image()->Store();
    EXPECT_EQ(face.Height(), 400) << "the face's own size";
    EXPECT_GE(button->MipShift(), 1) << "drawn 60 high";
    EXPECT_EQ(face.LevelBitmapCount(0), 0) << "nothing kept at full size";
    EXPECT_EQ(face.LevelBitmapCount(button->MipShift()), 1);
}

TEST_F(KivBoxes, ShadowedButtonsPrepareTheirShadowWithTheirFace) {
    m_show.Source().Put(u"themes\\blue\\btn.ini", Theme());
    m_show.Source().Put(u"themes\\blue\\n.pic", "PIC 30 20");
    TOwned<TKivSlide> slide = Load(
        Project(FixtureObject("B", "Button", "Theme=blue\r\nShadowEnable=1\r\n",
                              FixtureKeyPoint(0) + FixtureObject("T", "Text", "Text=\"OK\"\r\n"))));
    auto* button = dynamic_cast<TKivButton*>(FindNamed(slide.get(), "B"));
    ASSERT_TRUE(button);
    slide->Update(0);
    // An update alone must not make the shadow; it appears with the preparation below, together
    // with the face it is cast from.
    EXPECT_EQ(button->Shadow(), nullptr);
    TRecordingDrawer drawer;
    slide->PrepareTextures(drawer);
    // Made and handed to the drawer before any frame is drawn.
    ASSERT_NE(button->Shadow(), nullptr);
    // Lines of the button face's shadow picture among the lines that begin so.
    auto faceShadows = [](const std::vector<std::string>& lines, const std::string& start) {
        // The caption may have a shadow too, so the start of a line is not enough: the face's
        // shadow is told apart by the button name inside its own, with 0 for the normal state.
        size_t n = 0;
        for (const std::string& line : lines)
            n += line.starts_with(start) && line.find(":Button: blue:0:") != std::string::npos;
        return n;
    };
    EXPECT_EQ(faceShadows(drawer.Lines(), "PrepareImage \"Shadow: "), 1u);
    // The first frame draws that shadow: it is not made again on the drawing thread.
    TShadow* shadow = button->Shadow();
    EXPECT_EQ(faceShadows(FrameLines(*slide, 0, "DrawImage \"Shadow: "), "DrawImage"), 1u);
    // The same pointer shows that drawing reused the prepared shadow; an equal picture made anew
    // would pass the count above but not this.
    EXPECT_EQ(button->Shadow(), shadow);
}

// Traced with the face height of 20: an offset of 50 gives 20 x 2 + 20 x 50 % = 50. A minimum of
// 500 % gives 100 and wins over the natural 40. The theme's own BtnOffset=0 leaves the offset at
// 100 %, as the first case shows, while BtnOffsetX=0 on the button does remove it.
TEST_F(KivBoxes, FaceWidthsFollowTheCaptionOffsetAndMinimum) {
    m_show.Source().Put(u"themes\\blue\\btn.ini", Theme());
    m_show.Source().Put(u"themes\\blue\\n.pic", "PIC 30 20");
    m_show.Source().Put(u"themes\\blue\\h.pic", "PIC 30 20");
    struct TCase {
        const char* Caption;
        const char* Keys;
        int32_t Width;
    } cases[] = {
        // a caption twice as wide as high: 20 x 2 + 20 x 100 %
        {"OKOK", "", 60},
        {"OKOK", "BtnOffsetX=50\r\n", 50},
        // the minimum is a percentage of the face height
        {"OK", "BtnMinWidth=500\r\n", 100},
        // never narrower than the face is high
        {"O", "BtnOffsetX=0\r\n", 20},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Caption) + " " + c.Keys);
        TOwned<TKivSlide> slide = Load(Project(FixtureObject(
            "B", "Button", std::string("Theme=blue\r\n") + c.Keys,
            FixtureKeyPoint(0) +
                FixtureObject("T", "Text", std::string("Text=\"") + c.Caption + "\"\r\n"))));
        // The width depends on the caption's measured size, so the slide is brought up to date
        // before FaceSize is read.
        slide->Update(0);
        auto* button = dynamic_cast<TKivButton*>(FindNamed(slide.get(), "B"));
        ASSERT_TRUE(button);
        EXPECT_EQ(button->FaceSize(), (TSize{c.Width, 20}));
    }
}

// The object's opacity of 80 is multiplied by a percentage for each part: 80 x 50 % = 40 for the
// face and 80 x 20 % = 16 for the caption.
TEST_F(KivBoxes, ButtonStatesAndOpacities) {
    TOwned<TKivSlide> slide =
        Load(Project(FixtureObject("B", "Button", "BtnOpacity=50\r\nTxtOpacity=20\r\n",
                                   "object k: KeyPoint\r\nTime=0\r\nOpacity=80\r\nend\r\n" +
                                       FixtureObject("T", "Text", "Text=\"OK\"\r\n"))));
    slide->Update(0);
    auto* button = dynamic_cast<TKivButton*>(FindNamed(slide.get(), "B"));
    ASSERT_TRUE(button);
    EXPECT_FLOAT_EQ(button->GetDrawOpacity(), 40);
    EXPECT_FLOAT_EQ(button->Caption()->GetOpacity(), 16);
    // The flag is cleared by hand before each call, so it shows the effect of that call alone.
    // Setting the state already held must leave it clear, or pointer moves within a button would
    // cause needless redraws.
    button->Changed = false;
    button->SetState(ksHover);
    EXPECT_TRUE(button->Changed);
    EXPECT_EQ(button->State(), ksHover);
    button->Changed = false;
    button->SetState(ksHover);
    EXPECT_FALSE(button->Changed);
}

} // namespace
