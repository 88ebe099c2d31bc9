/*
 * Checks slide objects end to end: each test builds a show description as text, loads a slide from
 * it, brings it to a time and compares positions, scales, hits or recorded draw calls with numbers
 * worked out by hand. Pictures come from short texts such as "PIC 200 100", put into the show's
 * source under a name before the slide that uses them is loaded. The slide measures 800 x 600, so
 * an object without a position is centred at (400, 300), the origin of most expected values.
 * Projections, scales and hits are read after an Update, because the placement is computed there
 * and not at load.
 */
#include "KivLib2/KivClasses/KivObjects.h"

#include "KivLib2/KivClasses/KivBoxes.h"
#include "KivLib2/KivClasses/KivImages.h"
#include "KivLib2/KivClasses/KivSlide.h"
#include "KivLib2/KivClasses/KivViewPort.h"
#include "tests/support/RecordingDrawer.h"
#include "tests/support/SlideFixture.h"
#include "tests/support/SquareVectorizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// The description of a one-slide show. The slide's time ends at 10000, so the times used with it,
// up to 5000, fall inside. The extra text continues the [Main] section and must consist of whole
// lines, since a section header follows it directly.
std::string Main(const std::string& extra = "") {
    return "[Main]\r\nopt_slidescount=1\r\nopt_synchpos1=10000\r\n" + extra;
}

// A slide section holding one object block.
std::string SlideWith(const std::string& objects) {
    // The objects go in unchanged, one after another or nested; each must bring its own closing
    // "end" line.
    return "[Slide1]\r\n" + objects;
}

// Takes the key points before the type, the reverse of FixtureObject, so that the common picture
// case can leave the type out. Keys hold fixed settings such as FitMode, while key points hold the
// animated values such as Position or Opacity.
std::string Picture(const std::string& name, const std::string& keys,
                    const std::string& keyPoints = "", const std::string& type = "Image") {
    return FixtureObject(name, type, keys, keyPoints);
}

class KivObjects : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse, so the picture and vectorizer
    // scopes are in force for the whole life of the show. Slides are locals of the test bodies and
    // are gone before any of the three.
    TFixturePictureScope m_pictures;
    TSquareVectorizerScope m_vectorizer;
    TFixtureShow m_show;

    // Replaces the show's project, so a test can call it once per table case.
    TOwned<TKivSlide> Load(const std::string& objects, const std::string& mainExtra = "") {
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile
        // in a function that returns one. A failure therefore carries on to MakeSlide, and callers
        // test the returned slide where they need it.
        EXPECT_TRUE(m_show.SetProject(Main(mainExtra) + SlideWith(objects)));
        return m_show.MakeSlide("Slide1", 0);
    }

    // The recorded picture draws of the frame at t. Callers need no Update of their own
    // beforehand, and an object that is hidden shows up as a missing line.
    std::vector<std::string> DrawLines(TKivSlide& slide, double t) {
        return FrameLines(slide, t, "DrawImage");
    }
};

// The picture is 200 x 100. Placing it into 800 x 600 takes the smaller of the factors 4 and 6,
// giving 800 x 400 and bands of 100 above and below; covering takes 6, giving 1200 x 600 and 200
// cut off at each side. Corners are listed from the picture's own top-left, so the quarter turn
// starts at (450, 200): the corner (-100, -50) from the centre turns to (50, -100).
TEST_F(KivObjects, PlacesPicturesByFitPositionCentreAndAngle) {
    m_show.Source().Put(u"p.pic", "PIC 200 100");
    struct TCase {
        const char* What;
        const char* Keys;
        const char* Values;
        const char* Quad;
    } cases[] = {
        {"placed into the slide", "FitMode=PlaceInto\r\n", "",
         "(0.00,100.00)(800.00,100.00)(800.00,500.00)(0.00,500.00)"},
        {"covering the slide", "FitMode=Cover\r\n", "",
         "(-200.00,0.00)(1000.00,0.00)(1000.00,600.00)(-200.00,600.00)"},
        {"own size", "FitMode=None\r\n", "",
         "(300.00,250.00)(500.00,250.00)(500.00,350.00)(300.00,350.00)"},
        {"letter case of the mode ignored", "FitMode=none\r\n", "",
         "(300.00,250.00)(500.00,250.00)(500.00,350.00)(300.00,350.00)"},
        {"percent position: 100 is half the container", "FitMode=None\r\n", "Position=100,0\r\n",
         "(700.00,250.00)(900.00,250.00)(900.00,350.00)(700.00,350.00)"},
        {"absolute position", "FitMode=None\r\nPosMode=Absolute\r\n", "Position=50,20\r\n",
         "(350.00,270.00)(550.00,270.00)(550.00,370.00)(350.00,370.00)"},
        {"percent centre moves the pivot", "FitMode=None\r\n", "CenterPos=100,100\r\n",
         "(200.00,200.00)(400.00,200.00)(400.00,300.00)(200.00,300.00)"},
        {"absolute centre offsets", "FitMode=None\r\nCenterMode=Absolute\r\n",
         "CenterPos=50,25\r\n", "(250.00,225.00)(450.00,225.00)(450.00,325.00)(250.00,325.00)"},
        {"quarter turn", "FitMode=None\r\n", "Angle=90\r\n",
         "(450.00,200.00)(450.00,400.00)(350.00,400.00)(350.00,200.00)"},
        {"half scale", "FitMode=None\r\n", "ScaleX=50\r\nScaleY=50\r\n",
         "(350.00,275.00)(450.00,275.00)(450.00,325.00)(350.00,325.00)"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TOwned<TKivSlide> slide = Load(Picture("P", std::string("ImageName=p.pic\r\n") + c.Keys,
                                               FixtureKeyPoint(0, c.Values)));
        ASSERT_TRUE(slide);
        std::vector<std::string> lines = DrawLines(*slide, 0);
        // Must be fatal: the next line indexes the first entry, which does not exist when nothing
        // was drawn.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(std::string("quad=") + c.Quad), std::string::npos) << lines[0];
    }
}

// For 100 x 50 in 200 x 200 the two factors are 2 and 4: cover takes the larger, place-into the
// smaller, and none leaves the scale at 1.
TEST_F(KivObjects, FitFactorOfCoverPlaceIntoAndEmptySizes) {
    struct TCase {
        uint8_t Fit;
        float Expected;
    } cases[] = {
        {kfmCover, 4},
        {kfmPlaceInto, 2},
        {kfmNone, 1},
    };
    // A 100 x 50 picture in a 200 x 200 container (a box).
    m_show.Source().Put(u"q.pic", "PIC 100 50");
    for (const TCase& c : cases) {
        SCOPED_TRACE(int(c.Fit));
        TOwned<TKivSlide> slide =
            Load("object B: Box\r\nSize=200,200\r\nFitMode=None\r\n" + FixtureKeyPoint(0, "") +
                 Picture("Q", "ImageName=q.pic\r\n") + "end\r\n");
        ASSERT_TRUE(slide);
        slide->Update(0);
        auto* q = dynamic_cast<TKivImage*>(FindNamed(slide.get(), "Q"));
        ASSERT_TRUE(q);
        q->SetFitMode(c.Fit);
        // The qualified call runs the base class's update and bypasses any override in the slide.
        // It is needed because SetFitMode only stores the mode; the scale changes when the
        // transform is computed again.
        slide->TKivObject::UpdateTransform();
        // After an update the scale is a factor, with 1 for own size, and not the percentage used
        // in the description.
        EXPECT_FLOAT_EQ(q->ScaleX(), c.Expected);
        EXPECT_FLOAT_EQ(q->ScaleY(), c.Expected);
    }
    // Nothing to fit: the factor is 0, not a division by zero.
    TOwned<TKivSlide> slide =
        Load("object B: Box\r\nSize=0,0\r\n" + FixtureKeyPoint(0, "") + "end\r\n");
    slide->Update(0);
    auto* box = FindNamed(slide.get(), "B");
    EXPECT_EQ(box->ScaleX(), 0.0f);
    // A scale of 0 leaves no rectangle to place, so the object reports that it has no usable
    // frame.
    EXPECT_FALSE(box->FrameValid());
}

// The box's quarter turn carries the child's offset (50, 0) to (0, 50), hence the centre (400,
// 350). The turns of child and parent then add up to 180 degrees, which reverses both axes. An
// offset applied without the parent's matrix would end at (450, 300).
TEST_F(KivObjects, ChildMatrixIsItsOwnTimesTheParents) {
    m_show.Source().Put(u"p.pic", "PIC 100 100");
    TOwned<TKivSlide> slide = Load(
        "object B: Box\r\nSize=200,200\r\nFitMode=None\r\n" + FixtureKeyPoint(0, "Angle=90\r\n") +
        Picture("C", "ImageName=p.pic\r\nFitMode=None\r\nPosMode=Absolute\r\n",
                FixtureKeyPoint(0, "Position=50,0\r\nAngle=90\r\n")) +
        "end\r\n");
    slide->Update(0);
    TKivObject* child = FindNamed(slide.get(), "C");
    const TKivProjection& p = child->Projection();
    // 50 units along the parent's x, which points down the screen.
    EXPECT_NEAR(p.origin.x, 400, 1e-3);
    EXPECT_NEAR(p.origin.y, 350, 1e-3);
    // Two quarter turns: the child's x axis points left.
    EXPECT_NEAR(p.axis1.x, -1, 1e-5);
    EXPECT_NEAR(p.axis1.y, 0, 1e-5);
    EXPECT_NEAR(p.axis2.x, 0, 1e-5);
    EXPECT_NEAR(p.axis2.y, -1, 1e-5);
}

// HideMode works as two bits: 1 hides the back and 2 hides the front, so 3 hides the picture from
// both sides and 0 from neither. AngleY=180 turns the back towards the eye.
TEST_F(KivObjects, SideVisibilityFollowsHideMode) {
    m_show.Source().Put(u"p.pic", "PIC 100 100");
    struct TCase {
        const char* HideMode;
        const char* AngleY;
        bool Drawn;
    } cases[] = {
        {"0", "0", true},    {"1", "0", true},   {"2", "0", false},   {"0", "180", true},
        {"1", "180", false}, {"2", "180", true}, {"3", "180", false}, {"3", "0", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string("HideMode ") + c.HideMode + " AngleY " + c.AngleY);
        TOwned<TKivSlide> slide =
            Load(Picture("P", std::string("ImageName=p.pic\r\nHideMode=") + c.HideMode + "\r\n",
                         FixtureKeyPoint(0, std::string("AngleY=") + c.AngleY + "\r\n")));
        EXPECT_EQ(DrawLines(*slide, 0).size(), c.Drawn ? 1u : 0u);
    }
}

// On the screen Big covers 200..600 x 100..500, Small 350..450 x 250..350 and Glass 150..250 x
// 250..350. Later siblings lie on top, so Small wins over Big where they overlap. Far comes last
// and is tested by its projected outline, not by its size in own units.
TEST_F(KivObjects, HitTestsLookThroughTheEyeAndFindTheTopmost) {
    m_show.Source().Put(u"big.pic", "PIC 400 400");
    m_show.Source().Put(u"small.pic", "PIC 100 100");
    m_show.Source().Put(u"far.pic", "PIC 200 200");
    TOwned<TKivSlide> slide =
        Load(Picture("Big", "ImageName=big.pic\r\nFitMode=None\r\n") +
             Picture("Small", "ImageName=small.pic\r\nFitMode=None\r\n") +
             Picture("Glass", "ImageName=small.pic\r\nFitMode=None\r\nTranspForClick=1\r\n",
                     FixtureKeyPoint(0, "Position=-50,0\r\n")) +
             // Depth 200 is 600 units (the slide's height) times the depth factor
             // tan 30 x 600 / 600 behind the screen: seen from 600 before it, it looks
             // 0.634 times its size.
             Picture("Far", "ImageName=far.pic\r\nFitMode=None\r\n",
                     FixtureKeyPoint(0, "Position=0,-60\r\nZPos=200\r\n")));
    slide->Update(0);
    struct TCase {
        float X;
        float Y;
        bool Filtered;
        const char* Found;
    } cases[] = {
        {400, 300, true, "Small"},
        {360, 300, true, "Small"},
        {300, 300, true, "Big"},
        {50, 300, true, ""},
        // the clear picture lets clicks through to what lies below it
        {210, 300, true, "Big"},
        {160, 300, true, ""},
        {160, 300, false, "Glass"},
        // the far picture covers 336.6..463.4 x 122.5..249.3 on the screen, not 300..500
        {400, 200, true, "Far"},
        {460, 200, true, "Far"},
        {470, 200, true, "Big"},
        {400, 125, true, "Far"},
        {400, 118, true, "Big"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.X) + "," + std::to_string(c.Y));
        TPoint2F own;
        // With a null filter nothing is rejected, which is how Glass can be found at (160, 300)
        // although it lets clicks through.
        TKivObject* found =
            slide->FindObjectAt(c.X, c.Y, c.Filtered ? &AcceptsClicks : nullptr, own);
        // Copying the wide name character by character suits the plain ASCII names used here. An
        // empty result stands for no object as well as for one without a name.
        EXPECT_EQ(found ? std::string(found->Name().begin(), found->Name().end()) : "", c.Found);
    }
    // The own point of a hit is in the object's units from its centre.
    TPoint2F own;
    TKivObject* far = FindNamed(slide.get(), "Far");
    // The point is found by projecting own (50, 50): 400 + 50 x 0.634 = 431.7 across and 300 +
    // (-180 + 50) x 0.634 = 217.6 down. The -180 is the position of -60 percent of half the
    // slide's height.
    ASSERT_TRUE(far->HitTest(431.699f, 217.583f, own));
    EXPECT_NEAR(own.x, 50, 0.05);
    EXPECT_NEAR(own.y, 50, 0.05);
}

// The second description keeps A by its GUID with a new opacity, omits B and adds N, which uses
// A's picture.
TEST_F(KivObjects, AReloadKeepsChildrenWithTheirGuidsAndTheirPictures) {
    m_show.Source().Put(u"a.pic", "PIC 10 10");
    m_show.Source().Put(u"b.pic", "PIC 20 20");
    std::string first = Picture("A", "GUID={A}\r\nImageName=a.pic\r\n") +
                        Picture("B", "GUID={B}\r\nImageName=b.pic\r\n");
    TOwned<TKivSlide> slide = Load(first);
    slide->Update(0);
    TKivObject* a = FindNamed(slide.get(), "A");
    TImage* picture = static_cast<TKivImage*>(a)->Image();
    ASSERT_TRUE(picture);
    // Taken before the reload, so that the later comparison counts only what the reload itself
    // decodes.
    int decodes = FixturePictureDecodes();

    ASSERT_TRUE(m_show.SetProject(Main() + SlideWith(Picture("A", "GUID={A}\r\nImageName=a.pic\r\n",
                                                             FixtureKeyPoint(0, "Opacity=40\r\n")) +
                                                     Picture("N", "ImageName=a.pic\r\n"))));
    m_show.Reload(*slide, "Slide1");
    ASSERT_EQ(slide->ChildCount(), 2);
    // Compares addresses: the object must be reused in place, so pointers held to a matched child
    // stay valid across a reload. Pointers to B do not, as it has left the tree.
    EXPECT_EQ(slide->Child(0), a);
    EXPECT_EQ(static_cast<TKivImage*>(a)->Image(), picture);
    EXPECT_EQ(FindNamed(slide.get(), "B"), nullptr);
    // The old key points were dropped: one key point, with the new opacity.
    EXPECT_EQ(a->KeyPoints().Count(), 1);
    slide->Update(1);
    EXPECT_FLOAT_EQ(a->GetOpacity(), 40);
    // Equal although N is a new object: it shows a.pic, which A already holds decoded.
    EXPECT_EQ(FixturePictureDecodes(), decodes);
    // An item without a GUID makes a new object every time.
    TKivObject* n = FindNamed(slide.get(), "N");
    m_show.Reload(*slide, "Slide1");
    EXPECT_NE(FindNamed(slide.get(), "N"), nullptr);
    EXPECT_EQ(slide->Child(0), a);
    (void)n;
}

// The picture moves 100 units in 1000 time units, so linear motion is at 25 at time 250. The eased
// profile has to lag behind that, meet it at half time and lead at 750, where linear motion would
// be at 75. Past the last key point the final position holds.
TEST_F(KivObjects, EasedIntervalsSlowTheStartAndEnd) {
    m_show.Source().Put(u"p.pic", "PIC 10 10");
    auto load = [&](const std::string& speed) {
        return Load(Picture("P", "ImageName=p.pic\r\nFitMode=None\r\nPosMode=Absolute\r\n" + speed,
                            FixtureKeyPoint(0, "Position=0,0\r\n") +
                                FixtureKeyPoint(1000, "Position=100,0\r\n")));
    };
    struct TCase {
        const char* What;
        const char* Speed;
        double T;
        double Low;
        double High;
    } cases[] = {
        {"linear without a profile", "", 250, 25, 25},
        {"linear with u 0, w 1", "PanSpeed=2;0;1000;1;0;1;0;1;0;1;\r\n", 250, 25, 25},
        {"eased: accelerating at the start", "PanSpeed=2;0;1000;1;0;1;0.5;0.5;0;1;\r\n", 250, 5,
         20},
        {"eased: half way at half time", "PanSpeed=2;0;1000;1;0;1;0.5;0.5;0;1;\r\n", 500, 49.9,
         50.1},
        {"eased: decelerating at the end", "PanSpeed=2;0;1000;1;0;1;0.5;0.5;0;1;\r\n", 750, 80, 95},
        {"after the last key point", "PanSpeed=2;0;1000;1;0;1;0.5;0.5;0;1;\r\n", 5000, 100, 100},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TOwned<TKivSlide> slide = load(c.Speed);
        slide->Update(c.T);
        // Subtracting the slide's centre leaves the animated position in units, because the
        // position mode is absolute.
        double x = FindNamed(slide.get(), "P")->Projection().origin.x - 400;
        // The bounds are widened by 0.001 so that cases whose low and high are equal tolerate
        // rounding.
        EXPECT_GE(x, c.Low - 1e-3);
        EXPECT_LE(x, c.High + 1e-3);
    }
}

// Position goes from 0 to 300 while the scale doubles. Plain interpolation gives 150 for both at
// half time. The corrected values match interpolating 1/scale: the mean of 1 and 0.5 is 0.75, so
// the scale is 1.3333, and position over scale, halfway from 0 to 150, is 75, giving 75 x 1.3333 =
// 100.
TEST_F(KivObjects, PerspectiveCorrectionSlowsAZoomingPan) {
    m_show.Source().Put(u"p.pic", "PIC 10 10");
    struct TCase {
        const char* Correction;
        double X;
        double Scale;
    } cases[] = {
        {"0", 150, 150},
        {"1", 100, 100 + 100 / 3.0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Correction);
        TOwned<TKivSlide> slide = Load(
            Picture("P",
                    std::string("ImageName=p.pic\r\nFitMode=None\r\nPosMode=Absolute\r\n"
                                "PerspectiveCorrection=") +
                        c.Correction + "\r\n",
                    FixtureKeyPoint(0, "Position=0,0\r\n") +
                        FixtureKeyPoint(1000, "Position=300,0\r\nScaleX=200\r\nScaleY=200\r\n")));
        slide->Update(500);
        TKivObject* p = FindNamed(slide.get(), "P");
        EXPECT_NEAR(p->Projection().origin.x - 400, c.X, 1e-2);
        EXPECT_NEAR(p->ScaleX() * 100, c.Scale, 1e-2);
    }
}

// The level follows from the largest size over all key points, not from the frame drawn: every
// case draws time 0, yet a scale of 200 at time 1000 already demands the full picture. There 1600
// x 1.3333 = 2133 exceeds the 2000 of level 1. With 800 x 400 the need is 1067 x 533, which level
// 2 (1000 x 500) no longer meets.
TEST_F(KivObjects, PicturesAreDrawnFromTheMipLevelTheirLargestSizeNeeds) {
    m_show.Source().Put(u"huge.pic", "PIC 4000 2000");
    struct TCase {
        const char* Second;
        int32_t Shift;
    } cases[] = {
        // 800 x 400 on screen: level 1 (2000 x 1000) still exceeds 1.3333 x that
        {"ScaleX=100\r\nScaleY=100\r\n", 1},
        // twice as large later on: the full picture
        {"ScaleX=200\r\nScaleY=200\r\n", 0},
        {"ScaleX=50\r\nScaleY=50\r\n", 1},
        // a quarter at both key points: level 3 (500 x 250) still exceeds 267 x 133
        {"ScaleX=25\r\nScaleY=25\r\n", 3},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Second);
        // The other cases leave the first key point at its default scale of 100, which is why a
        // second one of 50 still needs level 1.
        std::string first = c.Shift == 3 ? "ScaleX=25\r\nScaleY=25\r\n" : "";
        TOwned<TKivSlide> slide =
            Load(Picture("P", "ImageName=huge.pic\r\nMipLevels=1\r\n",
                         FixtureKeyPoint(0, first) + FixtureKeyPoint(1000, c.Second)));
        std::vector<std::string> lines = DrawLines(*slide, 0);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("shift=" + std::to_string(c.Shift)), std::string::npos) << lines[0];
    }
}

// The box has opacity 20 and its child 70; multiplying them would give 14. M is there to move
// between times 100 and 200 while the rest stands still.
TEST_F(KivObjects, ChildOpacityIgnoresTheParentsAndAnUnchangedSlideReportsNoChange) {
    m_show.Source().Put(u"p.pic", "PIC 10 10");
    TOwned<TKivSlide> slide =
        Load("object B: Box\r\nSize=100,100\r\n" + FixtureKeyPoint(0, "Opacity=20\r\n") +
             Picture("C", "ImageName=p.pic\r\n", FixtureKeyPoint(0, "Opacity=70\r\n")) + "end\r\n" +
             Picture("M", "ImageName=p.pic\r\nPosMode=Absolute\r\n",
                     FixtureKeyPoint(0, "Position=0,0\r\n") +
                         FixtureKeyPoint(1000, "Position=100,0\r\n")));
    TRecordingDrawer drawer;
    slide->Update(100);
    EXPECT_TRUE(slide->IsChanged());
    drawer.DrawItem(slide.get());
    EXPECT_FLOAT_EQ(FindNamed(slide.get(), "C")->GetOpacity(), 70);
    // Drawing clears the changed state. Without the draw, the following checks would still see the
    // change of the first update.
    EXPECT_FALSE(slide->IsChanged());
    slide->Update(100);
    EXPECT_FALSE(slide->IsChanged());
    // M moves from 10 to 20 units, and its change alone makes the whole slide report one.
    slide->Update(200);
    EXPECT_TRUE(slide->IsChanged());
    EXPECT_TRUE(FindNamed(slide.get(), "M")->IsChanged());
    // Reads the object's own flag directly: a sibling's movement must not mark an object that
    // stayed in place.
    EXPECT_FALSE(FindNamed(slide.get(), "C")->Changed);
}

// The type must match as a whole: "viewportx" begins like a known type and still makes nothing. An
// unknown type does not fail the load; the slide is made without that object.
TEST_F(KivObjects, FactoryMakesObjectsByTypeInAnyCase) {
    struct TCase {
        const char* Type;
        const char* Class;
    } cases[] = {
        {"Image", "TKivImage"},
        {"MainImage", "TKivImage"},
        {"Box", "TKivBox"},
        {"Text", "TKivText"},
        {"TextComment", "TKivText"},
        {"Button", "TKivButton"},
        {"Frame", "TKivFrame"},
        {"ViewPort", "TKivViewPort"},
        {"MASK", "TKivMask"},
        {"viewportx", ""},
        {"Picture", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Type);
        TOwned<TKivSlide> slide = Load(std::string("object O: ") + c.Type + "\r\nend\r\n");
        ASSERT_TRUE(slide);
        if (*c.Class == 0) {
            // Leaves the case here, since there is no child 0 to ask for its class.
            EXPECT_EQ(slide->ChildCount(), 0);
            continue;
        }
        ASSERT_EQ(slide->ChildCount(), 1);
        EXPECT_EQ(slide->Child(0)->ClassName(), c.Class);
    }
}

// The key points are written in the reverse of their time order, which shows that indexes follow
// time and not the description.
TEST_F(KivObjects, KeyPointOriginsAnchorToTheSlidesTimes) {
    m_show.Source().Put(u"p.pic", "PIC 10 10");
    ASSERT_TRUE(m_show.SetProject(
        "[Main]\r\nopt_slidescount=2\r\nopt_synchpos1=12500\r\nopt_synchpos2=15000\r\n"
        "[Slide2]\r\n" +
        Picture("P", "ImageName=p.pic\r\n",
                "object k: KeyPoint\r\nOrigin=slideend\r\nTime=-500\r\nend\r\n"
                "object k: KeyPoint\r\nOrigin=PrevEffectEnd\r\nTime=0\r\nend\r\n")));
    // The second slide runs from the first synch position to the second. The last two arguments
    // shift the anchors: 1000 is added to the start and 2500 to the end.
    TOwned<TKivSlide> slide = m_show.MakeSlide("Slide2", 1, 1000, 2500);
    ASSERT_TRUE(slide);
    EXPECT_EQ(slide->Start(), 12500);
    EXPECT_EQ(slide->End(), 15000);
    TKivObject* p = FindNamed(slide.get(), "P");
    ASSERT_EQ(p->KeyPoints().Count(), 2);
    // The key point written second: the previous effect ends at 12500 + 1000 = 13500, with an
    // offset of 0.
    EXPECT_DOUBLE_EQ(p->KeyPoints().KeyPoint(0)->GetTime(), 13500);
    // The key point written first: the slide's end anchor is 15000 + 2500 = 17500, and its time of
    // -500 gives 17000.
    EXPECT_DOUBLE_EQ(p->KeyPoints().KeyPoint(1)->GetTime(), 17000);
    // The object's end includes the 2500 after the slide's own End, so it is later than the last
    // key point.
    EXPECT_DOUBLE_EQ(p->GetEndTime(), 17500);
}

} // namespace
