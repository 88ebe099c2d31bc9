#include "KivLib2/KivClasses/KivSlideHost.h"

#include "KivLib2/KivClasses/KivMasks.h"
#include "tests/support/SlideFixture.h"
#include "tests/support/SquareVectorizer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>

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

} // namespace
