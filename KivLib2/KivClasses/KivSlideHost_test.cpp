#include "KivLib2/KivClasses/KivSlideHost.h"

#include "KivLib2/KivClasses/KivImages.h"
#include "KivLib2/KivClasses/KivMasks.h"
#include "tests/support/SlideFixture.h"
#include "tests/support/SquareVectorizer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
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

// The error picture is yellow text on opaque blue; the fixture pictures are grey.
bool IsErrorPicture(TImage& image) {
    auto* level = dynamic_cast<TSysBitmap*>(
        image.Store()->GetLevel(0, PixelFormatA8R8G8B8(), TSysBitmap::ClassInfo()));
    return level && level->Line32(0)[0] == (TFColorA{255, 0, 0, 255});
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
                     size_t first = 1) {
    std::string objects;
    for (size_t i = 0; i < names.size(); ++i)
        objects += FixtureObject("P" + std::to_string(first + i), "Image",
                                 "ImageName=" + names[i] + "\r\n" + keys);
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

TEST_F(KivSlideHost, GeneratedPicturesAreMadeForTheView) {
    m_show.Source().Put(u"wide.pic", "PIC 4000 2000");
    m_show.Source().Put(u"photo.pic", "PIC 800 600");
    struct TRow {
        WideString Name;
        TSize Made;
        const char* Shows;
    } rows[] = {
        // The fixture's view is 800 x 600: no shorter side above 1600.
        {u"PresetedMask: 4000:4000:1:0:0", {1600, 1600}, "a preset mask five times the view"},
        {u"Mask: wide.pic", {3200, 1600}, "the mask of a large picture"},
        {u"PictureWithBorder: 10:0:0:0:255:0:0:0:0:1:wide.pic",
         {2932, 1599},
         "a large picture in its border"},
        {u"Mask: photo.pic", {800, 600}, "the mask of a full-view picture: as it is"},
        {u"PictureWithBorder: 10:0:0:0:255:0:0:0:0:1:photo.pic",
         {920, 720},
         "a full-view picture in its border: as before"},
        {u"wide.pic", {4000, 2000}, "a picture from a file is never scaled"},
    };
    for (const TRow& r : rows) {
        SCOPED_TRACE(r.Shows);
        TOwned<TImage> image = m_show.Host().Accessor()->LoadImage(r.Name);
        ASSERT_NE(image, nullptr);
        EXPECT_FALSE(IsErrorPicture(*image));
        EXPECT_EQ((TSize{image->Width(), image->Height()}), r.Made);
    }
}

TEST_F(KivSlideHost, GeneratorsRefuseOnceTheThreadsBudgetIsSpent) {
    TGeneratedBudget budget(3 * 50 * 50);
    TGeneratedBudgetScope scope(budget);
    TFileAccessor& accessor = *m_show.Host().Accessor();
    struct TRow {
        WideString Name;
        bool Made;
        const char* Shows;
    } rows[] = {
        {u"PresetedMask: 50:50:1:1:0", true, "a third of the budget"},
        {u"PresetedMask: 50:50:1:2:0", true, "two thirds"},
        {u"PresetedMask: 50:49:1:3:0", true, "50 pixels short of spent"},
        {u"PresetedMask: 7:7:1:4:0", true, "one pixel short"},
        {u"PresetedMask: 1:1:1:5:0", true, "the pixel that spends it"},
        {u"PresetedMask: 1:1:1:6:0", false, "spent: refused however small"},
        {u"Mask: pic.pic", false, "a mask"},
        {u"PictureWithBorder: 10:0:0:0:255:0:0:0:0:1:pic.pic", false, "a bordered picture"},
        {u"Shadow: 10:10:2:0:8:255:255:0:0:0:59:0:N\\A", false, "a shadow"},
        {u"pic.pic", true, "a picture from a file is never refused"},
        {u"PresetedMask: 50:50:1:1:0", true, "nor a picture already in the cache"},
        {u"Text: x", true, "nor a text"},
    };
    std::vector<TOwned<TImage>> held;
    for (const TRow& r : rows) {
        SCOPED_TRACE(r.Shows);
        TOwned<TImage> image = accessor.LoadImage(r.Name);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(IsErrorPicture(*image), !r.Made);
        held.push_back(std::move(image));
    }
    EXPECT_EQ(budget.Used(), 3 * 50 * 50);
    // Outside the scope nothing is limited.
    auto other = std::async(std::launch::async,
                            [&] { return accessor.LoadImage(u"PresetedMask: 1:1:1:7:0"); });
    TOwned<TImage> image = other.get();
    ASSERT_NE(image, nullptr);
    EXPECT_FALSE(IsErrorPicture(*image));
}

// Forty masks of 4000 x 4000, each its own name: every one is made at the view's bound and
// the slide stops making them once its budget is spent. The next slide has a budget of its
// own, and what the cache holds costs it nothing.
TEST_F(KivSlideHost, ASlidesGeneratedPicturesShareOneBudget) {
    const std::vector<std::string> forty = Masks(40, "4000:4000");
    ASSERT_TRUE(m_show.SetProject(OneSlide(Pictures(forty))));
    TOwned<TKivSlide> first = m_show.MakeSlide("Slide1", 0);
    ASSERT_NE(first, nullptr);
    first->Update(0);
    // 1600 x 1600 each: the 27th brings the slide past its 64 Mi pixels.
    const int64_t each = 1600 * 1600;
    const int32_t made = int32_t((SlideGeneratedPixels + each - 1) / each);
    ASSERT_EQ(made, 27);
    EXPECT_EQ(Refused(*first, forty.size()), 40 - made);
    EXPECT_EQ(first->GeneratedBudget().Used(), made * each);
    for (int32_t i = 1; i <= made; ++i) {
        auto* picture = dynamic_cast<TKivImage*>(FindNamed(first.get(), "P" + std::to_string(i)));
        ASSERT_TRUE(picture && picture->Image());
        EXPECT_EQ(picture->Image()->Width(), 1600);
    }

    std::vector<std::string> next(forty.begin(), forty.begin() + made);
    for (const std::string& name : Masks(2, "4000:4000", 100))
        next.push_back(name);
    ASSERT_TRUE(m_show.SetProject(OneSlide(Pictures(next))));
    TOwned<TKivSlide> second = m_show.MakeSlide("Slide1", 1);
    ASSERT_NE(second, nullptr);
    second->Update(0);
    EXPECT_EQ(Refused(*second, next.size()), 0);
    EXPECT_EQ(second->GeneratedBudget().Used(), 2 * each);
}

// A slide of six photos, each framed and shadowed, over three full-view masks: nothing is
// refused, and what the slide is charged is what its generators made, the photos not.
TEST_F(KivSlideHost, AnOrdinarySlideIsNeverRefused) {
    std::vector<std::string> photos;
    for (int32_t k = 1; k <= 6; ++k) {
        photos.push_back("photo" + std::to_string(k) + ".pic");
        m_show.Source().Put(FixtureWide(photos.back()), "PIC 2400 1800");
    }
    const std::vector<std::string> masks = Masks(3, "800:600");
    const size_t count = photos.size() + masks.size();
    ASSERT_TRUE(
        m_show.SetProject(OneSlide(Pictures(photos, "EnableBorder=1\r\nShadowEnable=1\r\n") +
                                   Pictures(masks, "", photos.size() + 1))));
    TOwned<TKivSlide> slide = m_show.MakeSlide("Slide1", 0);
    ASSERT_NE(slide, nullptr);
    TRecordingDrawer drawer;
    slide->PrepareTextures(drawer);
    EXPECT_EQ(Refused(*slide, count), 0);
    int64_t made = 0;
    for (size_t i = 1; i <= count; ++i) {
        auto* picture = dynamic_cast<TKivImage*>(FindNamed(slide.get(), "P" + std::to_string(i)));
        ASSERT_TRUE(picture && picture->Image());
        made += int64_t(picture->Image()->Width()) * picture->Image()->Height();
        if (i > photos.size())
            continue;
        ASSERT_TRUE(picture->Shadow() && picture->Shadow()->Picture) << "P" << i;
        TImage& shadow = *picture->Shadow()->Picture;
        EXPECT_FALSE(IsErrorPicture(shadow));
        made += int64_t(shadow.Width()) * shadow.Height();
    }
    EXPECT_EQ(slide->GeneratedBudget().Used(), made);
}

} // namespace
