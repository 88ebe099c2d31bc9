#include "KivLib2/KivClasses/KivSlideHost.h"

#include "KivLib2/KivClasses/KivBoxes.h"
#include "KivLib2/KivClasses/KivImages.h"
#include "KivLib2/KivClasses/KivMasks.h"
#include "RixLib/rixUTF8.h"
#include "tests/support/PictureBudget.h"
#include "tests/support/SlideFixture.h"
#include "tests/support/SquareVectorizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace {

// Wraps the name in `levels` names of one kind.
WideString Wrapped(const WideString& prefix, int32_t levels, const WideString& inner) {
    WideString name;
    for (int32_t i = 0; i < levels; ++i)
        name += prefix;
    return name + inner;
}

const WideString MaskOf = u"Mask: ";
const WideString ShadowOf = u"Shadow: 10:10:2:0:8:255:255:0:0:0:59:0:";
const WideString BorderOf = u"PictureWithBorder: 10:0:0:0:255:0:0:0:0:0:";

// The error picture is yellow text on opaque blue; the fixture pictures are grey. Read at a
// small level, so that a generated picture is not made at full size to be looked at.
bool IsErrorPicture(TImage& image) {
    const int32_t level = MipLevelForSize({image.Width(), image.Height()}, 64, 64);
    auto* bitmap = dynamic_cast<TSysBitmap*>(
        image.Store()->GetLevel(level, PixelFormatA8R8G8B8(), TSysBitmap::ClassInfo()));
    return bitmap && bitmap->Line32(0)[0] == (TFColorA{255, 0, 0, 255});
}

class KivSlideHost : public ::testing::Test {
protected:
    void SetUp() override { m_show.Source().Put(u"pic.pic", "PIC 10 10"); }

    TFixturePictureScope m_pictures;
    TSquareVectorizerScope m_vectorizer;
    TFixtureShow m_show;
};

TEST_F(KivSlideHost, NestingIsCountedThroughEveryWrappingName) {
    struct TRow {
        WideString Name;
        int32_t Depth;
        const char* Shows;
    } rows[] = {
        {u"pic.pic", 0, "a file"},
        {u"PresetedMask: 8:8:1:0:0", 0, "a generated name that wraps no picture"},
        {u"Shadow: 10:10:2:0:8:255:255:0:0:0:59:0:N\\A", 0, "a rectangle's shadow"},
        {MaskOf + u"pic.pic", 1, "a mask of a file"},
        {ShadowOf + BorderOf + MaskOf + u"PresetedMask: 8:8:1:0:0", 3, "one of each kind"},
        {Wrapped(MaskOf, 3000, u"pic.pic"), MaxGeneratedNesting + 1, "counted to the limit only"},
    };
    for (const TRow& r : rows)
        EXPECT_EQ(GeneratedNesting(r.Name), r.Depth) << r.Shows;
}

TEST_F(KivSlideHost, NamesNestedBeyondTheLimitGiveTheErrorPicture) {
    struct TRow {
        WideString Name;
        bool Made;
        const char* Shows;
    } rows[] = {
        {Wrapped(MaskOf, MaxGeneratedNesting, u"pic.pic"), true, "masks at the limit"},
        {Wrapped(MaskOf, MaxGeneratedNesting + 1, u"pic.pic"), false, "one mask more"},
        {Wrapped(ShadowOf, MaxGeneratedNesting + 1, u"pic.pic"), false, "shadows of shadows"},
        {Wrapped(BorderOf, MaxGeneratedNesting, u"pic.pic"), true, "bordered at the limit"},
        {Wrapped(BorderOf, MaxGeneratedNesting + 1, u"pic.pic"), false, "bordered beyond it"},
        {Wrapped(ShadowOf + BorderOf + MaskOf, 3, u"pic.pic"), false, "nine of mixed kinds"},
    };
    for (const TRow& r : rows) {
        SCOPED_TRACE(r.Shows);
        TOwned<TImage> image = m_show.Host().Accessor()->LoadImage(r.Name);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(IsErrorPicture(*image), !r.Made);
    }
}

TEST_F(KivSlideHost, ThousandsOfNestedNamesEndAtTheFirstLevelInTheErrorPicture) {
    // 18 KB of "Mask: ": one stack frame per level would overflow a thread's stack.
    for (const WideString& prefix : {MaskOf, ShadowOf, BorderOf}) {
        const WideString name = Wrapped(prefix, 3000, u"pic.pic");
        TFileAccessor& accessor = *m_show.Host().Accessor();
        EXPECT_EQ(m_show.Host().ResolveGeneratedImage(*accessor.Source(), name), nullptr);
        TOwned<TImage> image = accessor.LoadImage(name);
        ASSERT_NE(image, nullptr);
        EXPECT_TRUE(IsErrorPicture(*image));
    }
}

TEST_F(KivSlideHost, ShadowsOfGeneratedShadowsAreMade) {
    struct TRow {
        WideString Name;
        const char* Shows;
    } rows[] = {
        {ShadowOf + ShadowOf + u"pic.pic", "a shadow of a shadow"},
        {ShadowOf + BorderOf + ShadowOf + u"pic.pic", "a shadow of a bordered shadow"},
        {ShadowOf + MaskOf + ShadowOf + ShadowOf + u"pic.pic", "shadows three deep"},
    };
    for (const TRow& r : rows) {
        SCOPED_TRACE(r.Shows);
        // A shadow made while the generator's lock is held for the outer one never ends:
        // the making runs on a thread of its own so that the test fails in place of hanging.
        auto made = std::async(std::launch::async,
                               [&] { return m_show.Host().Accessor()->LoadImage(r.Name); });
        if (made.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "the shadow was never made";
            std::_Exit(1);
        }
        TOwned<TImage> image = made.get();
        ASSERT_NE(image, nullptr);
        EXPECT_FALSE(IsErrorPicture(*image));
    }
}

// A show description of one slide holding the objects.
std::string OneSlide(const std::string& objects) {
    return "[Main]\r\nopt_slidescount=1\r\nopt_synchpos1=1000\r\n[Slide1]\r\n" + objects;
}

// Picture objects named P1, P2 ... (from P`first` on) showing the picture names, with
// further keys.
std::string Pictures(const std::vector<std::string>& names, const std::string& keys = "",
                     size_t first = 1, const std::string& inside = "") {
    std::string objects;
    for (size_t i = 0; i < names.size(); ++i)
        objects += FixtureObject("P" + std::to_string(first + i), "Image",
                                 "ImageName=" + names[i] + "\r\n" + keys, inside);
    return objects;
}

// The names of `count` distinct ellipse masks of the size, the first numbered `first`.
std::vector<std::string> Masks(int32_t count, const std::string& size, int32_t first = 1) {
    std::vector<std::string> names;
    for (int32_t k = first; k < first + count; ++k)
        names.push_back("PresetedMask: " + size + ":1:" + std::to_string(k) + ":0");
    return names;
}

// How many of the slide's pictures P1 ... Pn are the error picture.
int32_t Refused(TKivSlide& slide, size_t count) {
    int32_t refused = 0;
    for (size_t i = 1; i <= count; ++i) {
        auto* picture = dynamic_cast<TKivImage*>(FindNamed(&slide, "P" + std::to_string(i)));
        EXPECT_TRUE(picture && picture->Image()) << "P" << i;
        if (picture && picture->Image())
            refused += IsErrorPicture(*picture->Image());
    }
    return refused;
}

// Generated pictures report the size their names give, whatever the view, and make a level
// only when it is asked for: the level drawn, never the full size above it.
TEST_F(KivSlideHost, GeneratedPicturesHaveTheirNamedSizeAndMakeOnlyTheLevelAsked) {
    m_show.Source().Put(u"wide.pic", "PIC 4000 2000");
    m_show.Source().Put(u"photo.pic", "PIC 800 600");
    struct TRow {
        WideString Name;
        TSize Full;
        int32_t Level;
        const char* Shows;
    } rows[] = {
        {u"PresetedMask: 4000:4000:1:0:0", {4000, 4000}, 2, "a preset mask five times the view"},
        {u"Mask: wide.pic", {4000, 2000}, 3, "the mask of a large picture"},
        {u"PictureWithBorder: 10:0:0:0:255:0:0:0:0:1:wide.pic",
         {4400, 2400},
         2,
         "a large picture in its border"},
        {u"Mask: photo.pic", {800, 600}, 0, "the mask of a full-view picture, drawn as it is"},
        {u"PictureWithBorder: 10:0:0:0:255:0:0:0:0:1:photo.pic",
         {920, 720},
         1,
         "a full-view picture in its border, drawn at half"},
    };
    for (const TRow& r : rows) {
        SCOPED_TRACE(r.Shows);
        const int64_t before = PictureMemory().Used();
        TOwned<TImage> image = m_show.Host().Accessor()->LoadImage(r.Name);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ((TSize{image->Width(), image->Height()}), r.Full);
        EXPECT_EQ(PictureMemory().Used(), before) << "nothing is made before it is asked for";
        TBitmap* level = image->Store()->GetLevel(r.Level);
        ASSERT_NE(level, nullptr);
        EXPECT_EQ((TSize{level->Width(), level->Height()}), MipLevelSize(r.Full, r.Level));
        for (int32_t above = 0; above < r.Level; ++above)
            EXPECT_EQ(image->Store()->LevelBitmapCount(above), 0) << "level " << above;
        EXPECT_FALSE(IsErrorPicture(*image));
    }
}

// A bordered picture keeps only its source's size: between the levels it makes, nothing of
// the source is held, so a photo's decoded pixels go once its framed level is made.
TEST_F(KivSlideHost, ABorderedPictureDoesNotKeepItsSource) {
    m_show.Source().Put(u"photo.pic", "PIC 3000 2000");
    const int32_t before = LiveImageHandleCount();
    TOwned<TImage> framed =
        m_show.Host().Accessor()->LoadImage(u"PictureWithBorder: 10:0:0:0:255:0:0:0:0:1:photo.pic");
    ASSERT_NE(framed, nullptr);
    auto* size = FindStoreDependent<TPictureSourceSize>(framed.get());
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(size->Size, (TSize{3000, 2000}));
    ASSERT_NE(framed->Store()->GetLevel(2), nullptr);
    EXPECT_EQ(LiveImageHandleCount(), before + 1) << "only the framed picture is cached";
}

// A level beyond the picture memory is refused with EPictureMemory and left unmade; once
// memory is given back, the same level is made.
TEST_F(KivSlideHost, ALevelBeyondThePictureMemoryIsRefusedAndMadeLater) {
    TOwned<TImage> mask = m_show.Host().Accessor()->LoadImage(u"PresetedMask: 2000:2000:1:0:0");
    ASSERT_NE(mask, nullptr);
    const int64_t limit = PictureMemory().Limit();
    PictureMemory().SetLimit(PictureMemory().Used() + 1000 * 1000 * 3 - 1);
    EXPECT_THROW(mask->Store()->GetLevel(1), EPictureMemory);
    EXPECT_EQ(mask->Store()->LevelBitmapCount(1), 0);
    PictureMemory().SetLimit(PictureMemory().Used() + 1000 * 1000 * 3);
    EXPECT_NE(mask->Store()->GetLevel(1), nullptr);
    PictureMemory().SetLimit(limit);
}

// Forty full-view masks of 4000 x 4000, each its own name, on one slide of the 800 x 600
// view: each is made at the level it is drawn at, and the slide holds forty of those levels,
// not forty masks of 16 million pixels.
TEST_F(KivSlideHost, FortyFullViewMasksAreMadeAtTheLevelDrawn) {
    const std::vector<std::string> forty = Masks(40, "4000:4000");
    ASSERT_TRUE(m_show.SetProject(OneSlide(Pictures(forty))));
    const int64_t before = PictureMemory().Used();
    TOwned<TKivSlide> slide = m_show.MakeSlide("Slide1", 0);
    ASSERT_NE(slide, nullptr);
    TLevelDrawer drawer;
    slide->PrepareTextures(drawer);
    EXPECT_EQ(Refused(*slide, forty.size()), 0);
    int64_t held = 0;
    for (size_t i = 1; i <= forty.size(); ++i) {
        auto* picture = dynamic_cast<TKivImage*>(FindNamed(slide.get(), "P" + std::to_string(i)));
        ASSERT_TRUE(picture && picture->Image());
        EXPECT_EQ(picture->Image()->Width(), 4000) << "the size the name gives";
        EXPECT_GE(picture->MipShift(), 2) << "drawn at 600 of 4000, made no larger";
        EXPECT_EQ(picture->Image()->Store()->LevelBitmapCount(0), 0);
        const TSize level = MipLevelSize({4000, 4000}, picture->MipShift());
        held += int64_t(level.cx) * level.cy * 3;
    }
    // The levels, and what looking at them for the error picture made below them.
    EXPECT_GE(PictureMemory().Used() - before, held);
    EXPECT_LE(PictureMemory().Used() - before, held * 2);
}

// A slide of six photos, each framed and shadowed, over three full-view masks: nothing is
// refused, every object keeps the size its picture names, and nothing is made at full size.
TEST_F(KivSlideHost, AnOrdinarySlideIsNeverRefusedNorMadeAtFullSize) {
    std::vector<std::string> photos;
    for (int32_t k = 1; k <= 6; ++k) {
        photos.push_back("photo" + std::to_string(k) + ".pic");
        m_show.Source().Put(FixtureWide(photos.back()), "PIC 6000 4000");
    }
    const std::vector<std::string> masks = Masks(3, "800:600");
    const size_t count = photos.size() + masks.size();
    ASSERT_TRUE(m_show.SetProject(
        OneSlide(Pictures(photos, "EnableBorder=1\r\nShadowEnable=1\r\n", 1,
                          "object k: KeyPoint\r\nTime=0\r\nScaleX=30\r\nScaleY=30\r\nend\r\n") +
                 Pictures(masks, "", photos.size() + 1))));
    TOwned<TKivSlide> slide = m_show.MakeSlide("Slide1", 0);
    ASSERT_NE(slide, nullptr);
    TLevelDrawer drawer;
    slide->PrepareTextures(drawer);
    EXPECT_EQ(Refused(*slide, count), 0);
    for (size_t i = 1; i <= photos.size(); ++i) {
        auto* picture = dynamic_cast<TKivImage*>(FindNamed(slide.get(), "P" + std::to_string(i)));
        ASSERT_TRUE(picture && picture->Image());
        // 6000 x 4000 in the default border, 3.4 % of the height on each side.
        EXPECT_EQ(picture->Image()->Width(), 6000 + 2 * 136);
        EXPECT_GE(picture->MipShift(), 2);
        EXPECT_EQ(picture->Image()->Store()->LevelBitmapCount(0), 0) << "P" << i;
        ASSERT_TRUE(picture->Shadow() && picture->Shadow()->Picture) << "P" << i;
        EXPECT_FALSE(IsErrorPicture(*picture->Shadow()->Picture));
    }
}

// ---- Pictures refused for memory ----------------------------------------------------------

// A 1000 x 1000 picture that is seen through: what is made from it (masks, shadows, borders)
// differs from what the opaque error picture would give. Its 4 MB do not fit beside the
// shortage below; what is made from the error picture does.
const char* const BigPicture = "PIC 1000 1000 100";
constexpr int64_t RoomBesideTheBigPicture = 1024 * 1024;

// The middle pixel of the level drawn at about 64 x 64, and that level's size.
struct TSmallLevel {
    TSize Size{};
    TFColorA Middle{};
    bool operator==(const TSmallLevel&) const = default;
};
TSmallLevel SmallLevel(TImage& image) {
    const int32_t index = MipLevelForSize({image.Width(), image.Height()}, 64, 64);
    auto* level = dynamic_cast<TSysBitmap*>(
        image.Store()->GetLevel(index, PixelFormatA8R8G8B8(), TSysBitmap::ClassInfo()));
    if (!level)
        return {};
    return {{level->Width(), level->Height()},
            level->Line32(level->Height() / 2)[level->Width() / 2]};
}

TSize RecordedSourceSize(TImage& image) {
    auto* size = FindStoreDependent<TPictureSourceSize>(&image);
    return size ? size->Size : TSize{};
}

// A picture made from another while that other is refused is the error picture standing in
// for it, not one built from the error picture: once memory is given back, the next request
// makes it from the real picture, though the stand-in is still held.
TEST_F(KivSlideHost, APictureMadeWhileItsSourceIsRefusedIsMadeAgainOnceItIsHad) {
    struct TRow {
        WideString Name;
        const char* Shows;
    } rows[] = {
        {MaskOf + u"big.pic", "a mask"},
        {BorderOf + u"big.pic", "a bordered picture, which records its source's size"},
        {ShadowOf + u"big.pic", "a shadow"},
    };
    for (const TRow& r : rows) {
        SCOPED_TRACE(r.Shows);
        TFixtureShow show, spare;
        show.Source().Put(u"big.pic", BigPicture);
        spare.Source().Put(u"big.pic", BigPicture);
        TOwned<TImage> standIn;
        {
            TPictureBudgetGuard budget;
            PictureMemory().SetLimit(PictureMemory().Used() + RoomBesideTheBigPicture);
            standIn = show.Host().Accessor()->LoadImage(r.Name);
        }
        ASSERT_NE(standIn, nullptr);
        EXPECT_TRUE(IsRefusedStandIn(standIn.get()));
        EXPECT_TRUE(IsErrorPicture(*standIn));
        TOwned<TImage> had = show.Host().Accessor()->LoadImage(r.Name);
        TOwned<TImage> wanted = spare.Host().Accessor()->LoadImage(r.Name);
        ASSERT_TRUE(had && wanted);
        EXPECT_FALSE(IsRefusedStandIn(had.get()));
        EXPECT_EQ((TSize{had->Width(), had->Height()}), (TSize{wanted->Width(), wanted->Height()}));
        EXPECT_EQ(RecordedSourceSize(*had), RecordedSourceSize(*wanted));
        EXPECT_EQ(SmallLevel(*had), SmallLevel(*wanted));
    }
}

// A level asked for while the picture it is made from is refused stays empty (the drawer
// leaves the picture out and asks again); asked for once memory is back, it is made from the
// real picture.
TEST_F(KivSlideHost, ALevelMadeWhileItsSourceIsRefusedStaysEmptyUntilItIsHad) {
    struct TRow {
        WideString Name;
        int32_t Level;
        const char* Shows;
    } rows[] = {
        {MaskOf + u"big.pic", 2, "a mask's level"},
        {BorderOf + u"big.pic", 2, "a bordered picture's level"},
    };
    for (const TRow& r : rows) {
        SCOPED_TRACE(r.Shows);
        TFixtureShow show, spare;
        show.Source().Put(u"big.pic", BigPicture);
        spare.Source().Put(u"big.pic", BigPicture);
        // Made with memory to spare; the source is let go again until a level is made.
        TOwned<TImage> made = show.Host().Accessor()->LoadImage(r.Name);
        ASSERT_NE(made, nullptr);
        ASSERT_FALSE(IsRefusedStandIn(made.get()));
        TBitmapStore& store = *made->Store();
        {
            TPictureBudgetGuard budget;
            PictureMemory().SetLimit(PictureMemory().Used() + RoomBesideTheBigPicture);
            EXPECT_THROW(store.GetLevel(r.Level), EPictureMemory);
        }
        EXPECT_EQ(store.LevelBitmapCount(r.Level), 0);
        TBitmap* level = store.GetLevel(r.Level);
        ASSERT_NE(level, nullptr);
        EXPECT_EQ((TSize{level->Width(), level->Height()}),
                  MipLevelSize({made->Width(), made->Height()}, r.Level));
        TOwned<TImage> wanted = spare.Host().Accessor()->LoadImage(r.Name);
        ASSERT_NE(wanted, nullptr);
        EXPECT_EQ(SmallLevel(*made), SmallLevel(*wanted));
        EXPECT_FALSE(IsErrorPicture(*made));
    }
}

// One frame of the slide at t through the drawer: the lines that draw pictures or let them
// go, without their indentation.
std::vector<std::string> PictureLines(TRecordingDrawer& drawer, TKivSlide& slide, double t) {
    drawer.TakeLines();
    slide.Update(t);
    drawer.DrawItem(&slide);
    std::vector<std::string> lines;
    for (const std::string& line : drawer.TakeLines()) {
        const std::string op = line.substr(std::min(line.find_first_not_of(' '), line.size()));
        if (op.starts_with("DrawImage") || op.starts_with("Mask ") ||
            op.starts_with("ReleaseImage"))
            lines.push_back(op);
    }
    return lines;
}

// The picture watched on the slide: object P's own or its shadow's, else the background's.
TImage* ShownPicture(TKivSlide& slide, bool shadow) {
    TKivObject* object = FindNamed(&slide, "P");
    TShadow* cast = nullptr;
    if (auto* picture = dynamic_cast<TKivImage*>(object)) {
        if (!shadow)
            return picture->Image();
        cast = picture->Shadow();
    } else if (auto* box = dynamic_cast<TKivBox*>(object)) {
        cast = box->Shadow();
    } else {
        return slide.BackgroundImage();
    }
    return cast ? cast->Picture.get() : nullptr;
}

// A button theme of one state whose nine pieces are all the 30 x 20 picture "n.pic".
std::string OnePictureTheme() {
    std::string text = "[NormalState]\r\n";
    for (const char* key : {"LeftTop", "Top", "RightTop", "Right", "RightBottom", "Bottom",
                            "LeftBottom", "Left", "Center"})
        text += std::string(key) + "=n.pic,0,0,30,20\r\n";
    return text;
}

// A slide on screen whose picture stood in for one refused at the prepare asks the cache again
// as it is drawn: at once, then no more than its retry gate allows while memory stays short,
// and at once when memory is given back (the still slide says it changed). It then draws the
// real picture as a slide prepared with memory to spare does, the stand-in's copies let go.
TEST_F(KivSlideHost, ASlideOnScreenTakesTheRealPictureOnceMemoryIsBack) {
    const std::string caption = FixtureObject("T", "Text", "Text=\"OK\"\r\n");
    struct TRow {
        std::string Main;
        std::string Objects;
        const char* Shows;
        bool Shadow = false;           // the shadow is watched, not the picture
        const char16_t* Had = nullptr; // a picture had before memory runs short
    } rows[] = {
        {"", FixtureObject("P", "Image", "ImageName=big.pic\r\n"), "a picture"},
        {"", FixtureObject("P", "Image", "ImageName=big.pic\r\nEnableBorder=1\r\n"),
         "a bordered picture"},
        {"",
         FixtureObject("V", "ViewPort", "Size=800,600\r\n",
                       FixtureKeyPoint(0) + FixtureObject("P", "Mask", "ImageName=big.pic\r\n")),
         "a view port's mask"},
        {"", FixtureObject("P", "Text", "Rasterize=1\r\nImageName=big.pic\r\nShadowEnable=0\r\n"),
         "a rasterized text"},
        {"", FixtureObject("P", "Text", "Text=\"Hello\"\r\n"), "a text and its shadow"},
        {"", FixtureObject("P", "Button", "Theme=blue\r\n", FixtureKeyPoint(0) + caption),
         "a button's face and caption"},
        {"opt_bstyle=2\r\nopt_bname=big.pic\r\n", "", "the slide's background"},
        {"", FixtureObject("P", "Image", "ImageName=big.pic\r\nShadowEnable=1\r\n"),
         "the shadow of a picture that was had", true, u"big.pic"},
        {"", FixtureObject("P", "Box", "Size=200,100\r\nShadowEnable=1\r\n"), "a box's shadow",
         true},
    };
    for (const TRow& r : rows) {
        SCOPED_TRACE(r.Shows);
        const std::string project = "[Main]\r\nopt_slidescount=1\r\nopt_synchpos1=1000\r\n" +
                                    r.Main + "[Slide1]\r\n" + r.Objects;
        auto makeShow = [&] {
            auto show = std::make_unique<TFixtureShow>(TSize{800, 600}, u"themes\\");
            show->Source().Put(u"big.pic", BigPicture);
            show->Source().Put(u"themes\\blue\\btn.ini", OnePictureTheme());
            show->Source().Put(u"themes\\blue\\n.pic", "PIC 30 20");
            EXPECT_TRUE(show->SetProject(project));
            return show;
        };
        auto spare = makeShow();
        TOwned<TKivSlide> wanted = spare->MakeSlide("Slide1", 0);
        TRecordingDrawer spareDrawer;
        spareDrawer.RecordItemEvents = false;
        wanted->PrepareTextures(spareDrawer);
        const std::vector<std::string> want = PictureLines(spareDrawer, *wanted, 0);
        ASSERT_FALSE(want.empty());

        auto show = makeShow();
        TRecordingDrawer drawer;
        drawer.RecordItemEvents = false;
        TOwned<TImage> had = r.Had ? show->Host().Accessor()->LoadImage(r.Had) : nullptr;
        TPictureBudgetGuard budget;
        PictureMemory().SetLimit(PictureMemory().Used());
        TOwned<TKivSlide> slide = show->MakeSlide("Slide1", 0);
        slide->PrepareTextures(drawer);
        ASSERT_TRUE(IsRefusedStandIn(ShownPicture(*slide, r.Shadow)));
        const std::string released =
            "ReleaseImage \"" + WideToUTF8(ShownPicture(*slide, r.Shadow)->Name()) + "\"";

        const uint64_t firstTry = PictureClockMs();
        int64_t refusals = PictureMemory().Refusals();
        PictureLines(drawer, *slide, 0);
        EXPECT_GT(PictureMemory().Refusals(), refusals) << "asked again at the first frame";
        int32_t asked = 0;
        for (int i = 0; i < 20; ++i) {
            refusals = PictureMemory().Refusals();
            PictureLines(drawer, *slide, 0);
            asked += PictureMemory().Refusals() != refusals;
        }
        const uint64_t elapsed = PictureClockMs() - firstTry;
        EXPECT_LE(asked, int64_t(elapsed / TPictureRetry::IntervalMs)) << "in " << elapsed << " ms";
        if (asked == 0 && PictureClockMs() - firstTry < TPictureRetry::IntervalMs) {
            EXPECT_FALSE(slide->IsChanged()) << "a still slide is not drawn for nothing";
        }
        EXPECT_TRUE(IsRefusedStandIn(ShownPicture(*slide, r.Shadow)));

        PictureMemory().SetLimit(budget.Saved);
        EXPECT_TRUE(slide->IsChanged());
        std::vector<std::string> lines = PictureLines(drawer, *slide, 0);
        EXPECT_NE(std::find(lines.begin(), lines.end(), released), lines.end());
        std::erase_if(lines, [](const std::string& line) { return line.starts_with("Release"); });
        EXPECT_EQ(lines, want);
        EXPECT_FALSE(IsRefusedStandIn(ShownPicture(*slide, r.Shadow)));
        EXPECT_EQ(PictureLines(drawer, *slide, 0), want) << "and keeps it";
    }
}

} // namespace
