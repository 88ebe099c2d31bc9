/*
 * Builds one-slide shows as ini text, loads them through a fixture show, and checks what the
 * slide's update and drawing leave behind. ViewPort and Mask write the project text, Load turns it
 * into a slide, and Frame cuts a recorded frame down to the masked drawing, its masks and the
 * pictures. The tables compare those lines whole and in order, so they also fix when the content
 * is drawn. Other tests skip Frame and read the mask object or the slide's OffScreen flag after
 * Update.
 */
#include "KivLib2/KivClasses/KivViewPort.h"

#include "KivLib2/KivClasses/KivSlide.h"
#include "tests/support/RecordingDrawer.h"
#include "tests/support/SlideFixture.h"
#include "tests/support/SquareVectorizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A view port with one content picture and the given masks.
std::string ViewPort(const std::string& keys, const std::string& opacity,
                     const std::string& masks) {
    // The masks are written before the content, so the first mask is child 0 of the view port; the
    // preset mask test reaches it that way. The keys and opacity texts are pasted in as they are,
    // so each non-empty one has to end with its own line break.
    return "[Main]\r\nopt_slidescount=1\r\nopt_synchpos1=10000\r\n[Slide1]\r\n" +
           FixtureObject("V", "ViewPort", "Size=400,300\r\nFitMode=None\r\n" + keys,
                         FixtureKeyPoint(0, opacity) + masks +
                             FixtureObject("Content", "Image", "ImageName=content.pic\r\n",
                                           FixtureKeyPoint(0)));
}

// The name serves twice: as the object's name and, with ".pic" added, as its picture. It therefore
// has to match a picture put in SetUp, so "m1" asks for "m1.pic".
std::string Mask(const std::string& name, const std::string& keys, const std::string& opacity) {
    return FixtureObject(name, "mask", "ImageName=" + name + ".pic\r\n" + keys,
                         FixtureKeyPoint(0, opacity));
}

class KivViewPort : public ::testing::Test {
protected:
    void SetUp() override {
        m_show.Source().Put(u"content.pic", "PIC 400 300");
        m_show.Source().Put(u"m1.pic", "PIC 200 100");
        // This one is declared RGB where the others are PIC; the test that uses it alone still
        // expects an A8R8G8B8 mask image.
        m_show.Source().Put(u"m2.pic", "RGB 100 100");
    }

    // A failed SetProject is reported with EXPECT, because ASSERT can't be used in a function that
    // returns a value. The tests hold the slide in a local variable, so it is destroyed before the
    // fixture's m_show.
    TOwned<TKivSlide> Load(const std::string& project) {
        EXPECT_TRUE(m_show.SetProject(project));
        return m_show.MakeSlide("Slide1", 0);
    }

    // The masked drawing and the pictures of a frame, without their corners.
    std::vector<std::string> Frame(TKivSlide& slide, double t) {
        std::vector<std::string> lines;
        for (const std::string& text : FrameLines(slide, t, "")) {
            // The space after "Mask" keeps the match to mask records. Keeping DrawMasked, Mask and
            // DrawImage lines in one list preserves their order relative to each other.
            if (!text.starts_with("DrawMasked") && !text.starts_with("Mask ") &&
                !text.starts_with("DrawImage"))
                continue;
            // Cuts the corners out of the middle of a line and joins the opacity, with all that
            // follows it, back on. A line with neither field passes unchanged, since substr(0,
            // npos) is the whole text.
            size_t quad = text.find(" quad=");
            size_t opacity = text.find(" opacity=");
            lines.push_back(text.substr(0, quad) +
                            (opacity != std::string::npos ? text.substr(opacity) : ""));
        }
        return lines;
    }

    // Members are destroyed in reverse order, so the show goes first and both scopes outlast it.
    TFixturePictureScope m_pictures;
    TSquareVectorizerScope m_vectorizer;
    TFixtureShow m_show;
};

// In each expected list the masks directly follow DrawMasked and the content comes last, which
// shows that it is drawn from inside the device's call. Opacities multiply as percentages: a mask
// at 50 in a view port at 50 is recorded as 25.00, while the content stays at 100.00 because the
// view port's opacity has already entered through the mask. Colours are recorded in hexadecimal:
// BkColor=10,20,30 gives 0A141E, and the default 0,255,0 gives 00FF00.
TEST_F(KivViewPort, HandsItsMasksToTheDeviceAndDrawsItsContentOnlyWhenAsked) {
    struct TCase {
        const char* What;
        std::string Project;
        std::vector<std::string> Lines;
    } cases[] = {
        {"one mask, the content drawn by the device's call back",
         ViewPort("", "", Mask("m1", "", "")),
         {"DrawMasked TKivViewPort masks=1 fill=0 colour=0000FF00 pattern=nil",
          "Mask \"Mask: m1.pic\" shift=0 opacity=100.00",
          "DrawImage \"content.pic\" shift=0 opacity=100.00 aa"}},
        {"mask opacity times the view port's",
         ViewPort("", "Opacity=50\r\n", Mask("m1", "", "Opacity=50\r\n")),
         {"DrawMasked TKivViewPort masks=1 fill=0 colour=0000FF00 pattern=nil",
          "Mask \"Mask: m1.pic\" shift=0 opacity=25.00",
          "DrawImage \"content.pic\" shift=0 opacity=100.00 aa"}},
        {"a mask out of its time beside a visible one enters at opacity 0",
         ViewPort("BkFillMode=1\r\nBkColor=10,20,30\r\n", "",
                  Mask("m1", "DeltaTime1=5000\r\n", "") + Mask("m2", "", "")),
         {"DrawMasked TKivViewPort masks=2 fill=1 colour=000A141E pattern=nil",
          "Mask \"Mask: m1.pic\" shift=0 opacity=0.00",
          "Mask \"Mask: m2.pic\" shift=0 opacity=100.00",
          "DrawImage \"content.pic\" shift=0 opacity=100.00 aa"}},
        {"no visible mask: nothing at all", ViewPort("", "", Mask("m1", "", "Opacity=0\r\n")), {}},
        {"no mask: nothing at all", ViewPort("", "", ""), {}},
        {"anti-aliasing and mip levels are off whatever the mask says",
         ViewPort("", "", Mask("m1", "Antialiased=1\r\nMipLevels=1\r\n", "")),
         {"DrawMasked TKivViewPort masks=1 fill=0 colour=0000FF00 pattern=nil",
          "Mask \"Mask: m1.pic\" shift=0 opacity=100.00",
          "DrawImage \"content.pic\" shift=0 opacity=100.00 aa"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        // The slide lives for one pass of the loop, so it is gone before the next case puts
        // another project into the same show.
        TOwned<TKivSlide> slide = Load(c.Project);
        ASSERT_TRUE(slide);
        EXPECT_EQ(Frame(*slide, 0), c.Lines);
    }
}

// The Box and the mask both have opacity 50, and the mask answers 50, not 25: the parent's share
// is multiplied in for a view port's masks but not here.
TEST_F(KivViewPort, MasksArePicturesWithAlphaAndKeepTheirOwnOpacityElsewhere) {
    TOwned<TKivSlide> slide = Load(
        "[Main]\r\nopt_slidescount=1\r\nopt_synchpos1=10000\r\n[Slide1]\r\n" +
        FixtureObject("B", "Box", "Size=100,100\r\n",
                      FixtureKeyPoint(0, "Opacity=50\r\n") + Mask("m2", "", "Opacity=50\r\n")));
    slide->Update(0);
    auto* mask = dynamic_cast<TKivMask*>(FindNamed(slide.get(), "m2"));
    ASSERT_TRUE(mask);
    EXPECT_FLOAT_EQ(mask->GetDrawOpacity(), 50);
    // Nothing has been drawn yet, so the test asks for the image itself before reading it.
    mask->EnsureImage();
    ASSERT_TRUE(mask->Image());
    EXPECT_EQ(mask->Image()->Name(), u"Mask: m2.pic");
    EXPECT_EQ(mask->Image()->PixelFormat(), PixelFormatByName("A8R8G8B8"));
    EXPECT_FALSE(mask->GetDrawParams().AntiAliased);
    EXPECT_FALSE(mask->GetDrawParams().MipMapped);
    // A mask is never drawn as a picture.
    TRecordingDrawer drawer;
    // The slide holds no other picture, so any DrawImage line could come only from the mask.
    drawer.DrawItem(slide.get());
    for (const std::string& line : drawer.Lines())
        EXPECT_EQ(line.find("DrawImage"), std::string::npos) << line;
}

TEST_F(KivViewPort, PresetMasksServeAsMaskPictures) {
    TOwned<TKivSlide> slide = Load(
        ViewPort("", "", FixtureObject("PM", "mask", "ImageName=PresetedMask: 120:80:1:20:0\r\n")));
    std::vector<std::string> lines = Frame(*slide, 0);
    // Three lines are the masked drawing, the mask and the content; the assertion stops the test
    // before lines[1] is read from a shorter list.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "Mask \"Mask: PresetedMask: 120:80:1:20:0\" shift=0 opacity=100.00");
    // Child 0 of the slide is the view port, and its child 0 is the mask.
    auto* mask = dynamic_cast<TKivMask*>(slide->Child(0)->Child(0));
    ASSERT_TRUE(mask && mask->Image());
    EXPECT_EQ(mask->Image()->PixelFormat(), PixelFormatByName("A8R8G8B8"));
}

// DeltaTime2=5000 ends the mask's range, so it counts at time 0 and not at 6000, a time still
// below the slide's 10000. The fill mode makes no difference to the flag.
TEST_F(KivViewPort, AskForOffScreenDrawingWhileTheyHaveAVisibleMask) {
    struct TCase {
        const char* What;
        const char* Keys;
        double Time;
        bool OffScreen;
    } cases[] = {
        {"composed over the slide with a visible mask", "", 0, true},
        {"a filled background is composed off screen as well", "BkFillMode=1\r\n", 0, true},
        {"mask out of its time range", "", 6000, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TOwned<TKivSlide> slide = Load(ViewPort(c.Keys, "", Mask("m1", "DeltaTime2=5000\r\n", "")));
        ASSERT_TRUE(slide);
        slide->Update(c.Time);
        EXPECT_EQ(slide->OffScreen, c.OffScreen);
    }
    // The flag goes at the next update once the mask is gone.
    TOwned<TKivSlide> slide = Load(ViewPort("", "", Mask("m1", "DeltaTime2=5000\r\n", "")));
    // One slide is updated twice on purpose: the table loads a new slide for each case and so
    // can't show that a flag once set is taken back.
    slide->Update(0);
    EXPECT_TRUE(slide->OffScreen);
    slide->Update(6000);
    EXPECT_FALSE(slide->OffScreen);
}

} // namespace
