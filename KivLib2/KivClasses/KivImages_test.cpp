/*
 * Checks how the pictures and texts of a slide are loaded, sized, coloured and drawn, and what
 * text macros expand to. A test writes a project as text with Project(), registers the picture
 * files it needs with the show's source, lets Load() build a slide and compares the recorded
 * drawing lines of one frame with expected strings. Sizes, flags and macro results are read from
 * the item itself, found by its name in the slide. Registered pictures are short texts such as
 * "PIC 40 20" and glyphs are plain boxes, so expected sizes can be worked out by hand.
 */
#include "KivLib2/KivClasses/KivImages.h"

#include "KivLib2/KivClasses/KivSlide.h"
#include "tests/support/RecordingDrawer.h"
#include "tests/support/SlideFixture.h"
#include "tests/support/SquareVectorizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The slides share the same objects, and slide i gets the synch position i * 1000: three slides
// give 1000, 2000 and 3000. The objects' text must bring its own line ends, because the next
// section header is appended directly behind it.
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
    // Corners are stored as x, y pairs, so quad[1] and quad[7] are the y values of the first and
    // the fourth corner.
    size_t at = line.find("quad=");
    if (at == std::string::npos)
        return false;
    // sscanf returns how many values it stored. Fewer than eight means a malformed quad, and the
    // caller's array may then be partly filled.
    return std::sscanf(line.c_str() + at, "quad=(%f,%f)(%f,%f)(%f,%f)(%f,%f)", &quad[0], &quad[1],
                       &quad[2], &quad[3], &quad[4], &quad[5], &quad[6], &quad[7]) == 8;
}

class KivImages : public ::testing::Test {
protected:
    // The index counts from 0 but the section names from 1, so index 2 loads "Slide3". A project
    // that is refused is reported without stopping here, since the fatal ASSERT macros need a
    // function returning void.
    TOwned<TKivSlide> Load(const std::string& project, int32_t index = 0) {
        EXPECT_TRUE(m_show.SetProject(project));
        return m_show.MakeSlide("Slide" + std::to_string(index + 1), index);
    }

    // Shadows are drawn with DrawImage too and count here. Tests that expect a single line
    // therefore use pictures that do not ask for a shadow.
    std::vector<std::string> Images(TKivSlide& slide, double t) {
        return FrameLines(slide, t, "DrawImage");
    }
    // The pictures of texts only (their shadows left out).
    std::vector<std::string> Texts(TKivSlide& slide, double t) {
        return FrameLines(slide, t, "DrawImage \"Text: ");
    }

    // Members are destroyed in reverse order, so the show goes before the two scopes that were set
    // up ahead of it. Keep m_show last.
    TFixturePictureScope m_pictures;
    TSquareVectorizerScope m_vectorizer;
    TFixtureShow m_show;
};

// nothere.pic is not registered with the source. The item must still draw once and take its width
// from the substitute picture instead of staying at zero.
TEST_F(KivImages, MissingPicturesShowTheErrorPictureAtItsSize) {
    TOwned<TKivSlide> slide =
        Load(Project(FixtureObject("P", "Image", "ImageName=nothere.pic\r\n")));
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
    // The limit lies between 2 and 3 pixels: as a MainImage the 2 x 2 picture gives no line and
    // the 3 x 3 one does. The same tiny picture as a plain Image is drawn, so the rule belongs to
    // the type and not to the size alone.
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
        TOwned<TKivSlide> slide = Load(
            Project(FixtureObject("P", c.Type, std::string("ImageName=") + c.Picture + "\r\n")));
        EXPECT_EQ(Images(*slide, 0).size(), c.Lines);
    }
    // Both objects ask for the mark, and the later one in the project takes it from the earlier.
    // Text comments follow the same rule below.
    TOwned<TKivSlide> slide = Load(Project(FixtureObject("A", "MainImage", "ImageName=p.pic\r\n") +
                                           FixtureObject("B", "MainImage", "ImageName=p.pic\r\n")));
    EXPECT_FALSE(static_cast<TKivImage*>(FindNamed(slide.get(), "A"))->MainImage());
    EXPECT_TRUE(static_cast<TKivImage*>(FindNamed(slide.get(), "B"))->MainImage());
    slide = Load(Project(FixtureObject("A", "TextComment", "Text=\"a\"\r\n") +
                         FixtureObject("B", "TextComment", "Text=\"b\"\r\n")));
    EXPECT_FALSE(static_cast<TKivText*>(FindNamed(slide.get(), "A"))->TextComment());
    EXPECT_TRUE(static_cast<TKivText*>(FindNamed(slide.get(), "B"))->TextComment());
}

TEST_F(KivImages, TextsAreAsHighAsTheirContainerAtScale100) {
    TOwned<TKivSlide> slide = Load(Project(FixtureObject("T", "Text", "Text=\"Hello\"\r\n")));
    std::vector<std::string> lines = Texts(*slide, 0);
    ASSERT_EQ(lines.size(), 1u);
    float q[8];
    ASSERT_TRUE(QuadOf(lines[0], q)) << lines[0];
    // The y of the fourth corner less that of the first is the drawn height, accepted within 2
    // pixels of 600.
    EXPECT_NEAR(q[7] - q[1], 600, 2) << lines[0];
    // All three colours equal: no colourising, the colour is in the picture.
    EXPECT_EQ(lines[0].find("colorize"), std::string::npos);
}

TEST_F(KivImages, RasterScaleIsHalvedUntilTheTextProducerTakesTheCanvas) {
    // Box glyphs: 10 units a letter, 20 a line, 'j' reaching 3 left of its pen. In a 640 x
    // 480 show the unhalved raster scale is scale x 4.8 / the text's height.
    struct TCase {
        // The rows with 546 and with 545 letters both hold 546 glyphs at raster scale 3. Without a
        // 'j' the canvas is 16380 + 2 = 16382 wide and fits; the 'j' adds 9 on the left, and 16391
        // is halved. Halving can repeat: 400 letters at 24 need 96000 pixels, then 48000, 24000
        // and 12000, hence 3.
        const char* What;
        int Lines;
        const char* Line;
        int Letters; // 'A's after the line's start
        const char* Scale;
        int Halvings;
    } cases[] = {
        {"a short text", 1, "", 3, "100", 0},
        {"600 letters at scale 10 fit as they are", 1, "", 600, "10", 0},
        {"700 letters at scale 10: halved once", 1, "", 700, "10", 1},
        {"a canvas just within the side limit", 1, "", 546, "12.5", 0},
        {"the same width with a 'j' reaching left: halved once", 1, "j", 545, "12.5", 1},
        {"a line 30000 pixels wide", 1, "", 1000, "12.5", 1},
        {"a line just over 30000 pixels wide", 1, "", 1001, "12.5", 1},
        {"many lines at a large scale: halved for their height", 100, "", 2, "5000", 1},
        {"a long line at a large scale: halved for its width", 1, "", 400, "100", 3},
        {"a large scale: halved for its area", 1, "", 40, "1000", 3},
    };
    // The show's height of 480 is where the factor 4.8 comes from: a hundredth of the height for
    // one unit of scale.
    TFixtureShow show({640, 480});
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        std::string line = c.Line + std::string(size_t(c.Letters), 'A');
        std::string text = line;
        // "^&" parts the lines within the Text value, so 100 lines need 99 of them. Their unhalved
        // scale is 5000 x 4.8 / 2000 = 12, which makes the text 24000 high before the one halving.
        for (int i = 1; i < c.Lines; ++i)
            text += "^&" + line;
        ASSERT_TRUE(show.SetProject(
            Project(FixtureObject("T", "Text", "Text=\"" + text + "\"\r\nShadowEnable=0\r\n",
                                  FixtureKeyPoint(0, std::string("ScaleX=") + c.Scale +
                                                         "\r\nScaleY=" + c.Scale + "\r\n")))));
        TOwned<TKivSlide> slide = show.MakeSlide("Slide1", 0);
        // The text is drawn, never dropped.
        EXPECT_EQ(Texts(*slide, 0).size(), 1u);
        auto* t = dynamic_cast<TKivText*>(FindNamed(slide.get(), "T"));
        ASSERT_TRUE(t);
        ASSERT_TRUE(t->Image());
        double unhalved = std::stod(c.Scale) * 4.8 / (20.0 * c.Lines);
        double s = t->RasterScale();
        // ldexp divides by two once per halving: 24 with 3 halvings is 3. The tolerance is
        // relative because the unhalved scales run from 2.4 to 240.
        EXPECT_NEAR(s, std::ldexp(unhalved, -c.Halvings), 1e-6 * unhalved);
        // The text's own picture at that scale (not the error picture of a refused one): the
        // lines, the overhang of a 'j' and a pixel of margin on each side.
        double letters = double(std::strlen(c.Line) + size_t(c.Letters));
        // The overhang is rounded up apart from the letters. At scale 1.5 the 'j' takes ceil(4.5)
        // = 5 pixels, the 546 letters 8190 and the margins 2, so the picture is 8197 wide.
        double overhang = c.Line[0] == 'j' ? std::ceil(3 * s) : 0;
        EXPECT_EQ(t->Image()->Width(), overhang + std::ceil(10 * letters * s) + 2);
        EXPECT_EQ(t->Image()->Height(), std::nearbyint(20 * c.Lines * s) + 2);
        EXPECT_LE(t->Image()->Width(), TextCanvasMaxSide);
    }
}

// A scale of -100 draws one text just as 100 does, while 0 draws none. The raster scale is checked
// in the zero case as well, because it must not become infinite or NaN there.
TEST_F(KivImages, TextScalesCountByMagnitudeAndAZeroScaleDrawsNoText) {
    struct TCase {
        const char* Scale;
        size_t Texts;
    } cases[] = {{"-100", 1}, {"0", 0}, {"100", 1}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Scale);
        TOwned<TKivSlide> slide =
            Load(Project(FixtureObject("T", "Text", "Text=\"Hi\"\r\nShadowEnable=0\r\n",
                                       FixtureKeyPoint(0, std::string("ScaleX=") + c.Scale +
                                                              "\r\nScaleY=" + c.Scale + "\r\n"))));
        EXPECT_EQ(Texts(*slide, 0).size(), c.Texts);
        auto* t = dynamic_cast<TKivText*>(FindNamed(slide.get(), "T"));
        EXPECT_TRUE(std::isfinite(t->RasterScale()));
    }
}

TEST_F(KivImages, TextColoursDecideBetweenColouredPicturesAndColourising) {
    TOwned<TKivSlide> slide =
        Load(Project(FixtureObject("T", "Text", "Text=\"Hi\"\r\nTextColor=10,20,30\r\n")));
    std::vector<std::string> lines = Texts(*slide, 0);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find("colorize"), std::string::npos);
    // The colour's bytes from the least significant: blue, green, red, alpha.
    EXPECT_NE(lines[0].find(":30:20:10:255:"), std::string::npos) << lines[0];
    auto* t = dynamic_cast<TKivText*>(FindNamed(slide.get(), "T"));
    // TFColor is filled blue first, so {30, 20, 10} is the colour of TextColor=10,20,30. The
    // second colour now differs, and the picture must change to white with the colour applied when
    // it is drawn.
    t->SetColors(TFColor{30, 20, 10}, TFColor{0, 0, 255}, TFColor{30, 20, 10});
    lines = Texts(*slide, 0);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(":255:255:255:255:"), std::string::npos) << lines[0];
    // The colorize value is red, green, blue in hex: 0A141E is 10, 20, 30, the reverse of the
    // order in the picture's name.
    EXPECT_NE(lines[0].find("colorize=0A141E"), std::string::npos) << lines[0];
    // Equal again: rendered in that colour once more.
    t->SetColors(TFColor{30, 20, 10}, TFColor{30, 20, 10}, TFColor{30, 20, 10});
    lines = Texts(*slide, 0);
    EXPECT_NE(lines[0].find(":30:20:10:255:"), std::string::npos) << lines[0];
}

TEST_F(KivImages, ShadowsAreDrawnFirstFromTheirGeneratedPictures) {
    m_show.Source().Put(u"alpha.pic", "PIC 40 20");
    m_show.Source().Put(u"flat.pic", "RGB 40 20");
    // A generated shadow's name carries its settings, so comparing names checks them. Without keys
    // the size is 16 and the opacity 59; the second row turns them into 2.5 and 80 and its colour
    // into 30:20:10. The last field is the file whose outline is cast, or N\A where a plain shape
    // is enough.
    struct TCase {
        const char* What;
        std::string Object;
        const char* Shadow;
    } cases[] = {
        {"a picture with alpha: its outline",
         FixtureObject("P", "Image", "ImageName=alpha.pic\r\nShadowEnable=1\r\n"),
         "DrawImage \"Shadow: 40:20:16:0:8:255:255:0:0:0:59:0:alpha.pic\""},
        {"a picture without alpha: a rectangle",
         FixtureObject("P", "Image",
                       "ImageName=flat.pic\r\nShadowEnable=1\r\nShadowColor=10,20,30\r\n"
                       "ShadowOpacity=80\r\nShadowSize=2.5\r\n"),
         "DrawImage \"Shadow: 40:20:2.5:0:8:255:255:30:20:10:80:0:N\\A\""},
        {"a text casts one by default", FixtureObject("T", "Text", "Text=\"Hi\"\r\n"),
         "DrawImage \"Shadow: "},
        {"a box: its normalised shape",
         FixtureObject("B", "Box", "Size=400,100\r\nShadowEnable=1\r\nAlpha1=128\r\n"),
         "DrawImage \"Shadow: 400:100:16:0:8:128:255:0:0:0:59:0:N\\A\""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TOwned<TKivSlide> slide = Load(Project(c.Object));
        std::vector<std::string> lines = FrameLines(*slide, 0, "Draw", 2);
        ASSERT_EQ(lines.size(), 2u);
        // Later drawing covers earlier drawing, so the shadow must come first to lie beneath its
        // object. Comparing just the start leaves the rest of the line, such as the quad, open.
        EXPECT_TRUE(lines[0].starts_with(c.Shadow)) << lines[0];
        EXPECT_TRUE(lines[1].starts_with("DrawImage \"alpha.pic") ||
                    lines[1].starts_with("DrawImage \"flat.pic") ||
                    lines[1].starts_with("DrawImage \"Text: ") || lines[1].starts_with("DrawBox"))
            << lines[1];
    }
    // No shadow unless asked for (pictures), and none at all from a box without area.
    TOwned<TKivSlide> slide =
        Load(Project(FixtureObject("P", "Image", "ImageName=alpha.pic\r\n") +
                     FixtureObject("B", "Box", "Size=0,50\r\nShadowEnable=1\r\n")));
    EXPECT_EQ(FrameLines(*slide, 0, "DrawImage \"Shadow: ").size(), 0u);
}

TEST_F(KivImages, BorderedAndCroppedPicturesAreGeneratedFromTheirSource) {
    m_show.Source().Put(u"s.pic", "PIC 100 50");
    // Borders and crops go through the same kind of generated picture, told by its name. The last
    // row gives a width without EnableBorder and must keep the plain file.
    struct TCase {
        const char* Keys;
        bool Bordered;
    } cases[] = {
        {"EnableBorder=1\r\nBorderWidth=10\r\n", true},
        {"EnableCrop=1\r\nCropRect=10,0,10,0\r\n", true},
        {"BorderWidth=10\r\n", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Keys);
        TOwned<TKivSlide> slide =
            Load(Project(FixtureObject("P", "Image", std::string("ImageName=s.pic\r\n") + c.Keys)));
        std::vector<std::string> lines = Images(*slide, 0);
        ASSERT_EQ(lines.size(), 1u);
        auto* p = dynamic_cast<TKivImage*>(FindNamed(slide.get(), "P"));
        ASSERT_TRUE(p->Image());
        EXPECT_EQ(lines[0].starts_with("DrawImage \"PictureWithBorder: "), c.Bordered) << lines[0];
        // SourceSize stays that of the file, while Width follows the generated picture. Code that
        // needs the original 100 x 50 must not take it from Width.
        EXPECT_EQ(p->SourceSize(), (TSize{100, 50}));
        EXPECT_EQ(p->Width(), p->Image()->Width());
        if (c.Bordered) {
            EXPECT_NE(p->Image()->Width(), 100);
        }
    }
}

TEST_F(KivImages, TextsReadThePictureKeys) {
    // A border width that is not given reads as 3.4, even with the border off, and a missing
    // Filtering key gives kflDefault. The first number of CropRect is the left side.
    struct TCase {
        const char* Keys;
        bool Blur, Mip;
        uint8_t Filtering;
        bool Border, Crop;
        float BorderWidth, CropLeft;
    } cases[] = {
        {"SimpleBlure=1\r\nMipLevels=1\r\n", true, true, kflDefault, false, false, 3.4f, 0},
        {"MipLevels=0\r\nFiltering=Nearest\r\n", false, false, kflNearest, false, false, 3.4f, 0},
        {"MipLevels=1\r\nFiltering=bilinear\r\nEnableBorder=1\r\nBorderWidth=7\r\n", false, true,
         kflBilinear, true, false, 7, 0},
        {"MipLevels=1\r\nEnableCrop=1\r\nCropRect=5,1,2,3\r\nAntialiased=1\r\n", false, true,
         kflDefault, false, true, 3.4f, 5},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Keys);
        TOwned<TKivSlide> slide =
            Load(Project(FixtureObject("T", "Text", std::string("Text=\"Hi\"\r\n") + c.Keys)));
        auto* t = dynamic_cast<TKivText*>(FindNamed(slide.get(), "T"));
        ASSERT_TRUE(t);
        EXPECT_EQ(t->SimpleBlur(), c.Blur);
        EXPECT_EQ(t->MipMapped(), c.Mip);
        EXPECT_EQ(t->Filtering(), c.Filtering);
        EXPECT_EQ(t->BorderParams().BorderEnabled, c.Border);
        EXPECT_EQ(t->BorderParams().CropEnabled, c.Crop);
        EXPECT_EQ(t->BorderParams().BorderWidth, c.BorderWidth);
        EXPECT_EQ(t->BorderParams().CropRect.left, c.CropLeft);
        // Texts are never smoothed at their edges, whatever the key says.
        EXPECT_FALSE(t->AntiAliased());
        // The text is still rendered from its lines, not loaded by a picture name.
        std::vector<std::string> lines = Texts(*slide, 0);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].find(" blur") != std::string::npos, c.Blur) << lines[0];
    }
}

TEST_F(KivImages, MacrosTakeTheSlideAndTheMainImage) {
    m_show.Source().Put(u"C:\\Trips\\Rome\\a.pic", "PIC 64 48");
    // M lies inside the frame F, so the macros must find a main image below the top level of the
    // slide. F's key point is written out because the same argument also carries the nested
    // object.
    std::string objects =
        FixtureObject("F", "Frame", "Size=100,100\r\n",
                      "object k: KeyPoint\r\nTime=0\r\nend\r\n" +
                          FixtureObject("M", "MainImage", "ImageName=C:\\Trips\\Rome\\a.pic\r\n")) +
        FixtureObject("T", "Text", "Text=\"x\"\r\n");
    // Index 2 is the third of three slides. The macro counts from 1, hence "3/3".
    TOwned<TKivSlide> slide = Load(Project(objects, 3), 2);
    ASSERT_TRUE(slide);
    slide->Update(2000);
    auto* t = dynamic_cast<TKivText*>(FindNamed(slide.get(), "T"));
    ASSERT_TRUE(t);
    // FolderName is the last folder alone, not the path. An empty macro that is the whole line
    // comes out as one space, whereas between brackets, as in the Exif test, nothing is inserted.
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

// A JPEG file start with an Exif segment holding a description and a date (Intel order).
std::string ExifPicture(const std::string& description, const std::string& date) {
    // The text contains NULs, so its length must be passed. "II" announces numbers with the low
    // byte first, and the 8 is the offset of the first directory, right behind this header.
    std::string tiff = std::string("II*\0\x08\0\0\0", 8);
    auto word = [&](uint32_t v) { tiff += char(v & 0xFF), tiff += char((v >> 8) & 0xFF); };
    auto dword = [&](uint32_t v) { word(v & 0xFFFF), word(v >> 16); };
    // Where the texts start, counted from the TIFF header: 8 bytes of header, 2 for the entry
    // count, 12 for each of the two entries and 4 for the link to a next directory, 38 together.
    const uint32_t data = 8 + 2 + 2 * 12 + 4;
    // The count includes the closing NUL: "  Forum  " gives 10 and puts the date at 38 + 10 = 48.
    // TIFF keeps values of up to four bytes in the entry itself, so a description needs at least
    // four characters for its offset to hold.
    const uint32_t d1 = uint32_t(description.size()) + 1;
    word(2);
    // An entry is tag, type, count and offset. 0x010E is the image description, 0x0132 the date
    // and time, and type 2 is text; TIFF wants the tags in ascending order.
    word(0x010E), word(2), dword(d1), dword(data);
    word(0x0132), word(2), dword(uint32_t(date.size()) + 1), dword(data + d1);
    dword(0);
    tiff += description + '\0' + date + '\0';
    std::string body = std::string("Exif\0\0", 6) + tiff;
    // A JPEG segment length includes its own two bytes but not the marker, and is stored high byte
    // first, unlike the TIFF numbers. For the Forum picture it is 74 + 2 = 76.
    uint32_t length = uint32_t(body.size()) + 2;
    return std::string("\xFF\xD8\xFF\xE1", 4) + char(length >> 8) + char(length & 0xFF) + body +
           std::string("\xFF\xD9", 2);
}

TEST_F(KivImages, ExifMacrosReadTheMainImageEachTime) {
    m_show.Source().Put(u"e.jpg", ExifPicture("  Forum  ", "2008:05:21 14:30:00"));
    m_show.Source().Put(u"plain.jpg", "no exif here");
    m_show.Source().Put(u"cafe.jpg", ExifPicture("Caf\xE9", "2009:01:02 09:15:00"));
    // Opens equals the number of Exif macros in the line: one macro's reading is not kept for the
    // next, and a missing file or one without Exif data is asked for just as often. Blanks around
    // a description are trimmed.
    struct TCase {
        const char* Picture;
        const char* Line;
        const char* Expected;
        int Opens;
    } cases[] = {
        {"e.jpg", "<%MainImg.Exif.Date%>", "2008:05:21", 1},
        {"e.jpg", "<%MainImg.Exif.Time%>", "14:30:00", 1},
        {"e.jpg", "[<%MainImg.Exif.Description%>]", "[Forum]", 1},
        {"e.jpg", "<%MainImg.Exif.Date%> <%MainImg.Exif.Date%>", "2008:05:21 2008:05:21", 2},
        {"plain.jpg", "[<%MainImg.Exif.Date%>][<%MainImg.Exif.Comment%>]", "[][]", 2},
        {"missing.jpg", "[<%MainImg.Exif.Date%>]", "[]", 1},
        // Exif texts are in the ANSI code page (Windows-1252 here): not UTF-8.
        {"cafe.jpg", "<%MainImg.Exif.Description%> at <%MainImg.Exif.Time%>", "Caf\xE9 at 09:15:00",
         2},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Line);
        TOwned<TKivSlide> slide = Load(Project(
            FixtureObject("M", "MainImage", std::string("ImageName=") + c.Picture + "\r\n") +
            FixtureObject("T", "Text", "Text=\"x\"\r\n")));
        auto* t = dynamic_cast<TKivText*>(FindNamed(slide.get(), "T"));
        ASSERT_TRUE(t);
        // Loading the slide may open the file too, so the count is taken afterwards and the
        // difference is compared.
        int before = m_show.Source().Opens(FixtureWide(c.Picture));
        WideString got = t->ExpandMacros(FixtureWide(c.Line));
        // Narrowing to one byte per character works because the expected texts stay below U+0100:
        // U+00E9 compares as \xE9.
        EXPECT_EQ(std::string(got.begin(), got.end()), c.Expected);
        EXPECT_EQ(m_show.Source().Opens(FixtureWide(c.Picture)) - before, c.Opens);
    }
}

// A slide kind of its own (as dialogs are): the slide macros stay empty there.
class TOtherSlide : public TKivSlide {
public:
    using TKivSlide::TKivSlide;
};

TEST_F(KivImages, SlideMacrosAreEmptyOutsideOrdinarySlides) {
    ASSERT_TRUE(m_show.SetProject(Project(FixtureObject("T", "Text", "Text=\"x\"\r\n"))));
    // Built by hand and not through MakeSlide, so the size and the items have to be given here.
    // The section is an ordinary slide's, which shows that the empty macros do not come from the
    // project.
    TOwned<TOtherSlide> slide(new TOtherSlide(&m_show.Host()));
    slide->SetSize(800, 600);
    slide->LoadItems(m_show.Project()->FindSection(u"Slide1"));
    auto* t = dynamic_cast<TKivText*>(FindNamed(slide.get(), "T"));
    ASSERT_TRUE(t);
    WideString got = t->ExpandMacros(u"[<%SlideIndex%><%SlidesCount%>]");
    EXPECT_EQ(std::string(got.begin(), got.end()), "[]");
}

} // namespace
