#include "KivLib2/KivClasses/KivImages.h"

#include "KivLib2/KivClasses/KivSlide.h"
#include "tests/support/RecordingDrawer.h"
#include "tests/support/SlideFixture.h"
#include "tests/support/SquareVectorizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string Block(const std::string& name, const std::string& type, const std::string& keys,
                  const std::string& inside = "object k: KeyPoint\r\nTime=0\r\nend\r\n") {
    return "object " + name + ": " + type + "\r\n" + keys + inside + "end\r\n";
}

std::string Project(const std::string& objects, int slides = 1) {
    std::string text = "[Main]\r\nopt_slidescount=" + std::to_string(slides) + "\r\n";
    for (int i = 1; i <= slides; ++i)
        text += "opt_synchpos" + std::to_string(i) + "=" + std::to_string(i * 1000) + "\r\n";
    for (int i = 1; i <= slides; ++i)
        text += "[Slide" + std::to_string(i) + "]\r\n" + objects;
    return text;
}

// The quad corners of a DrawImage line.
bool QuadOf(const std::string& line, float quad[8]) {
    size_t at = line.find("quad=");
    if (at == std::string::npos)
        return false;
    return std::sscanf(line.c_str() + at, "quad=(%f,%f)(%f,%f)(%f,%f)(%f,%f)", &quad[0], &quad[1],
                       &quad[2], &quad[3], &quad[4], &quad[5], &quad[6], &quad[7]) == 8;
}

class KivImages : public ::testing::Test {
protected:
    TOwned<TKivSlide> Load(const std::string& project, int32_t index = 0) {
        EXPECT_TRUE(m_show.SetProject(project));
        return m_show.MakeSlide("Slide" + std::to_string(index + 1), index);
    }

    std::vector<std::string> Images(TKivSlide& slide, double t) {
        TRecordingDrawer drawer;
        drawer.RecordItemEvents = false;
        slide.Update(t);
        drawer.DrawItem(&slide);
        std::vector<std::string> lines;
        for (const std::string& line : drawer.Lines())
            if (line.find("DrawImage") != std::string::npos)
                lines.push_back(line.substr(line.find("DrawImage")));
        return lines;
    }

    TFixturePictureScope m_pictures;
    TSquareVectorizerScope m_vectorizer;
    TFixtureShow m_show;
};

TEST_F(KivImages, MissingPicturesShowTheErrorPictureAtItsSize) {
    TOwned<TKivSlide> slide = Load(Project(Block("P", "Image", "ImageName=nothere.pic\r\n")));
    std::vector<std::string> lines = Images(*slide, 0);
    ASSERT_EQ(lines.size(), 1u);
    auto* p = dynamic_cast<TKivImage*>(FindNamed(slide.get(), "P"));
    ASSERT_TRUE(p->Image());
    EXPECT_EQ(p->Width(), p->Image()->Width());
    EXPECT_GT(p->Width(), 0);
}

TEST_F(KivImages, MainImagesOfTwoPixelsOrLessAreNotDrawnAndOnlyTheLastMarkStays) {
    m_show.Source().Put(u"tiny.pic", "PIC 2 2");
    m_show.Source().Put(u"p.pic", "PIC 3 3");
    struct TCase {
        const char* Type;
        const char* Picture;
        size_t Lines;
    } cases[] = {
        {"MainImage", "tiny.pic", 0},
        {"Image", "tiny.pic", 1},
        {"MainImage", "p.pic", 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Type) + " " + c.Picture);
        TOwned<TKivSlide> slide =
            Load(Project(Block("P", c.Type, std::string("ImageName=") + c.Picture + "\r\n")));
        EXPECT_EQ(Images(*slide, 0).size(), c.Lines);
    }
    TOwned<TKivSlide> slide = Load(Project(Block("A", "MainImage", "ImageName=p.pic\r\n") +
                                           Block("B", "MainImage", "ImageName=p.pic\r\n")));
    EXPECT_FALSE(static_cast<TKivImage*>(FindNamed(slide.get(), "A"))->MainImage());
    EXPECT_TRUE(static_cast<TKivImage*>(FindNamed(slide.get(), "B"))->MainImage());
}

TEST_F(KivImages, TextsAreAsHighAsTheirContainerAtScale100) {
    TOwned<TKivSlide> slide = Load(Project(Block("T", "Text", "Text=\"Hello\"\r\n")));
    std::vector<std::string> lines = Images(*slide, 0);
    ASSERT_EQ(lines.size(), 1u);
    float q[8];
    ASSERT_TRUE(QuadOf(lines[0], q)) << lines[0];
    EXPECT_NEAR(q[7] - q[1], 600, 2) << lines[0];
    EXPECT_NE(lines[0].find("\"Text: "), std::string::npos);
    // All three colours equal: no colourising, the colour is in the picture.
    EXPECT_EQ(lines[0].find("colorize"), std::string::npos);
}

TEST_F(KivImages, RasterScaleIsHalvedUntilTheTextFitsTheCaps) {
    struct TCase {
        const char* What;
        int Characters;
        const char* Scale;
    } cases[] = {
        {"a short text", 3, "100"},
        {"a long line: halved for its width", 400, "100"},
        {"a large scale: halved for its area", 40, "1000"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        std::string text(size_t(c.Characters), 'A');
        TOwned<TKivSlide> slide =
            Load(Project(Block("T", "Text", "Text=\"" + text + "\"\r\n",
                               std::string("object k: KeyPoint\r\nTime=0\r\nScaleX=") + c.Scale +
                                   "\r\nScaleY=" + c.Scale + "\r\nend\r\n")));
        slide->Update(0);
        auto* t = dynamic_cast<TKivText*>(FindNamed(slide.get(), "T"));
        ASSERT_TRUE(t);
        TPoint2F size = t->MeasuredSize();
        double s = t->RasterScale();
        ASSERT_GT(s, 0);
        EXPECT_LE(s * size.x, 30000);
        EXPECT_LE(s * size.y, 30000);
        EXPECT_LE(size.x * size.y * s * s, 10000000);
        // Halving stops at the first scale that fits: twice as much would not.
        double twice = 2 * s;
        bool twiceFits = twice * size.x <= 30000 && twice * size.y <= 30000 &&
                         size.x * size.y * twice * twice <= 10000000;
        double unhalved = std::stod(c.Scale) * 600 / 100.0 / size.y;
        if (s < unhalved - 1e-6)
            EXPECT_FALSE(twiceFits);
        else
            EXPECT_NEAR(s, unhalved, 1e-3);
    }
}

TEST_F(KivImages, TextColoursDecideBetweenColouredPicturesAndColourising) {
    TOwned<TKivSlide> slide =
        Load(Project(Block("T", "Text", "Text=\"Hi\"\r\nTextColor=10,20,30\r\n")));
    std::vector<std::string> lines = Images(*slide, 0);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find("colorize"), std::string::npos);
    // The colour's bytes from the least significant: blue, green, red, alpha.
    EXPECT_NE(lines[0].find(":30:20:10:255:"), std::string::npos) << lines[0];
    auto* t = dynamic_cast<TKivText*>(FindNamed(slide.get(), "T"));
    t->SetColors(TFColor{30, 20, 10}, TFColor{0, 0, 255}, TFColor{30, 20, 10});
    lines = Images(*slide, 0);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(":255:255:255:255:"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("colorize=0A141E"), std::string::npos) << lines[0];
    // Equal again: rendered in that colour once more.
    t->SetColors(TFColor{30, 20, 10}, TFColor{30, 20, 10}, TFColor{30, 20, 10});
    lines = Images(*slide, 0);
    EXPECT_NE(lines[0].find(":30:20:10:255:"), std::string::npos) << lines[0];
}

TEST_F(KivImages, MacrosTakeTheSlideAndTheMainImage) {
    m_show.Source().Put(u"C:\\Trips\\Rome\\a.pic", "PIC 64 48");
    std::string objects =
        Block("F", "Frame", "Size=100,100\r\n",
              "object k: KeyPoint\r\nTime=0\r\nend\r\n" +
                  Block("M", "MainImage", "ImageName=C:\\Trips\\Rome\\a.pic\r\n")) +
        Block("T", "Text", "Text=\"x\"\r\n");
    TOwned<TKivSlide> slide = Load(Project(objects, 3), 2);
    ASSERT_TRUE(slide);
    slide->Update(2000);
    auto* t = dynamic_cast<TKivText*>(FindNamed(slide.get(), "T"));
    ASSERT_TRUE(t);
    struct TCase {
        const char* Line;
        const char* Expected;
    } cases[] = {
        {"<%slideindex%>/<%SlidesCount%>", "3/3"},
        {"<%MainImg.FolderName%>", "Rome"},
        {"<%MainImg.FileNameExt%>", "a.pic"},
        {"<%MainImg.Width%>x<%MainImg.Height%>", "64x48"},
        {"<%MainImg.Exif.Date%>", " "},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Line);
        WideString line = FixtureWide(c.Line);
        WideString got = t->ExpandMacros(line);
        EXPECT_EQ(std::string(got.begin(), got.end()), c.Expected);
    }
}

// A slide kind of its own (as dialogs are): the slide macros stay empty there.
class TOtherSlide : public TKivSlide {
public:
    using TKivSlide::TKivSlide;
};

TEST_F(KivImages, SlideMacrosAreEmptyOutsideOrdinarySlides) {
    ASSERT_TRUE(m_show.SetProject(Project(Block("T", "Text", "Text=\"x\"\r\n"))));
    TOwned<TOtherSlide> slide(new TOtherSlide(&m_show.Host()));
    slide->SetSize(800, 600);
    slide->LoadItems(m_show.Project()->FindSection(u"Slide1"));
    auto* t = dynamic_cast<TKivText*>(FindNamed(slide.get(), "T"));
    ASSERT_TRUE(t);
    WideString got = t->ExpandMacros(u"[<%SlideIndex%><%SlidesCount%>]");
    EXPECT_EQ(std::string(got.begin(), got.end()), "[]");
}

} // namespace
