#include "KivLib2/KivClasses/KivStandInRetry.h"

#include "tests/support/MemoryFileSource.h"
#include "tests/support/PictureBudget.h"
#include "tests/support/RecordingDrawer.h"
#include "tests/support/SlideFixture.h"
#include "tests/support/SquareVectorizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class KivStandInRetry : public ::testing::Test {
protected:
    void SetUp() override {
        m_source = MakeRef<TMemoryFileSource>();
        m_source->Put(u"a.pic", "PIC 100 100");
        m_accessor.reset(new TFileAccessor(m_source.Get()));
        m_drawer.RecordItemEvents = false;
    }
    // The picture as the cache gives it while the picture memory has no room left.
    TOwned<TImage> LoadShort(const WideString& name) {
        TPictureBudgetGuard budget;
        PictureMemory().SetLimit(PictureMemory().Used());
        return m_accessor->LoadImage(name);
    }

    TFixturePictureScope m_pictures;
    TSquareVectorizerScope m_vectorizer;
    TRef<TMemoryFileSource> m_source;
    TOwned<TFileAccessor> m_accessor;
    TRecordingDrawer m_drawer;
};

TEST_F(KivStandInRetry, APictureThatStandsInForNothingIsNeverAskedFor) {
    TOwned<TImage> had = m_accessor->LoadImage(u"a.pic");
    TOwned<TImage> missing = m_accessor->LoadImage(u"missing.pic");
    ASSERT_TRUE(had && missing);
    for (TImage* picture : {had.get(), missing.get(), static_cast<TImage*>(nullptr)}) {
        TStandInRetry retry;
        int loads = 0;
        EXPECT_FALSE(retry.Due(picture));
        EXPECT_FALSE(retry.WantsDraw(picture));
        EXPECT_FALSE(retry.Try(picture, m_drawer, [&]() -> const TImage* {
            ++loads;
            return had.get();
        }));
        EXPECT_EQ(retry.Retry(picture, *m_accessor, m_drawer), nullptr);
        EXPECT_EQ(loads, 0);
    }
    EXPECT_TRUE(m_drawer.Lines().empty()) << "nothing let go";
}

// A stand-in is asked for at once; refused again, it waits until the memory has room for what
// was refused, and then gets the real picture, the drawer letting the stand-in's copies go. A
// holder is drawn once for a try that fell due, not again until it tried.
TEST_F(KivStandInRetry, AStandInIsAskedForWhenMemoryHasRoomForIt) {
    TOwned<TImage> standIn = LoadShort(u"a.pic");
    ASSERT_TRUE(IsRefusedStandIn(standIn.get()));
    TStandInRetry retry;
    EXPECT_TRUE(retry.Due(standIn.get()));
    EXPECT_TRUE(retry.WantsDraw(standIn.get()));
    EXPECT_FALSE(retry.WantsDraw(standIn.get())) << "until it was drawn";

    TPictureBudgetGuard budget;
    PictureMemory().SetLimit(PictureMemory().Used());
    const uint64_t tried = PictureClockMs();
    TOwned<TImage> again = retry.Retry(standIn.get(), *m_accessor, m_drawer);
    EXPECT_EQ(again, nullptr) << "still refused";
    if (PictureClockMs() - tried < TPictureRetry::IntervalMs) {
        EXPECT_FALSE(retry.Due(standIn.get()));
        EXPECT_FALSE(retry.WantsDraw(standIn.get()));
    }

    // Room for the 40000 bytes refused: due at once.
    PictureMemory().SetLimit(PictureMemory().Used() + 100 * 100 * 4);
    EXPECT_TRUE(retry.Due(standIn.get()));
    EXPECT_TRUE(retry.WantsDraw(standIn.get()));
    int loads = 0;
    TOwned<TImage> real;
    EXPECT_TRUE(retry.Try(standIn.get(), m_drawer, [&]() -> const TImage* {
        ++loads;
        real = m_accessor->LoadImage(standIn->Name());
        return real.get();
    }));
    EXPECT_EQ(loads, 1);
    ASSERT_NE(real, nullptr);
    EXPECT_FALSE(IsRefusedStandIn(real.get()));
    EXPECT_EQ(real->Width(), 100);
    EXPECT_EQ(m_drawer.Lines(), std::vector<std::string>{"ReleaseImage \"a.pic\""});
    EXPECT_FALSE(retry.Due(real.get()));
}

} // namespace
