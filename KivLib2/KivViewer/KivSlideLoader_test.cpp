#include "KivLib2/KivViewer/KivSlideLoader.h"

#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrScreen.h"
#include "tests/support/EngineRig.h"
#include "tests/support/SquareVectorizer.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

std::string Show(const std::string& keys) {
    return "[Main]\r\nopt_slidescount=3\r\nopt_synchpos1=1000\r\nopt_synchpos2=2000\r\n"
           "opt_synchpos3=3000\r\n" +
           keys + "\r\n[Slide1]\r\n\r\n[Slide2]\r\n\r\n[Slide3]\r\n";
}

class SlideLoader : public ::testing::Test {
    TSquareVectorizerScope m_vectorizer;
};

TEST_F(SlideLoader, WindowOptions) {
    struct Row {
        const char* keys;
        TSize size;
        int32_t drawMode;
        bool acceleration;
    } rows[] = {
        {"opt_scr_full=0\r\n", {640, 480}, 2, true},
        {"opt_scr_full=0\r\nopt_withoutborder=0\r\nopt_scr_width=800\r\nopt_scr_height=600\r\n",
         {800, 600},
         1,
         true},
        {"", Screen().GetScreenSize(), 0, true},
        {"opt_scr_full=3\r\nopt_withoutborder=0\r\nopt_scr_acceleration=0\r\n",
         {640, 480},
         2,
         false},
    };
    for (const Row& r : rows) {
        TOwned<TKivSource> source = MakeRigSource(Show(r.keys));
        TOwned<TKivSlideLoader> loader(new TKivSlideLoader(source.get(), 3, false));
        EXPECT_EQ(loader->Size, r.size) << r.keys;
        EXPECT_EQ(loader->GetDrawMode(), r.drawMode) << r.keys;
        EXPECT_EQ(loader->GetAcceleration(), r.acceleration) << r.keys;
        loader->SetViewSize(false);
        EXPECT_EQ(loader->GetViewRect().Right, r.size.cx) << r.keys;
    }
}

TEST_F(SlideLoader, SendsEveryListChangeAndIsReleasedWhileWaiting) {
    TOwned<TKivSource> source = MakeRigSource(Show("opt_scr_full=0\r\n"));
    TOwned<TKivSlideLoader> loader(new TKivSlideLoader(source.get(), 3, false));
    loader->SetViewSize(false);
    TOwned<TThreadEventList> target(new TThreadEventList);
    std::vector<int32_t> counts;
    struct TCollector {
        std::vector<int32_t>* Counts;
        void Handle(TThreadEventList*, int32_t code, bool& handled, TCommonObject* payload) {
            handled = true;
            if (auto* data = dynamic_cast<TSlideData*>(payload); data && code == 101)
                Counts->push_back(data->Count);
        }
    } collector{&counts};
    target->SetMessageHandler(TThreadMessageHandler::Bind<&TCollector::Handle>(&collector));
    loader->SetTarget(target.get());
    ASSERT_TRUE(loader->Start());
    // The loader waits in each send until this thread handles it (bounded wait).
    WaitUntil([&] { return counts.size() >= 3; }, [&] { target->ProcessMessages(); });
    EXPECT_EQ(counts, (std::vector<int32_t>{1, 2, 3}));
    // Far ahead: the old slides go down to one, three new ones come, each reported.
    counts.clear();
    loader->Timing().DisplayTime = 7500;
    WaitUntil([&] { return counts.size() >= 5; }, [&] { target->ProcessMessages(); });
    ASSERT_GE(counts.size(), 5u);
    EXPECT_EQ(counts[0], 2);
    EXPECT_EQ(counts[1], 1);
    // Now the loader blocks in its next send, which nobody handles: stopping it while this
    // thread keeps handling the queue lets it end.
    loader->Timing().DisplayTime = 15500;
    WaitUntil([&] { return target->Count() > 0; });
    ASSERT_GT(target->Count(), 0);
    loader->Stop();
    WaitUntil([&] { return !loader->Running(); }, [&] { target->ProcessMessages(); });
    EXPECT_FALSE(loader->Running());
    loader->StopAndWait();
}

TEST_F(SlideLoader, FreedWhilePreparingASlideItsThreadEndsBeforeTheCacheAndSourceGo) {
    TOwned<TKivSource> source = MakeRigSource(Show("opt_scr_full=0\r\n"));
    TOwned<TKivSlideLoader> loader(new TKivSlideLoader(source.get(), 3, false));
    loader->SetViewSize(false);
    TKivSlideLoader* raw = loader.get();
    std::atomic<bool> entered{false};
    std::atomic<bool> sourceSeen{false};
    loader->Cache().OnSlidePrepared = [&](TSlideCache*, TDrawContainer*) {
        if (entered.exchange(true))
            return;
        // Held here until the queue closes, which is the first thing a stop does; bounded
        // below the base's wait before it kills the thread.
        for (int i = 0; i < 2000 && !raw->Events().IsClosed(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        sourceSeen = raw->Source() != nullptr;
    };
    ASSERT_TRUE(loader->Start());
    WaitUntil([&] { return entered.load(); });
    ASSERT_TRUE(entered);
    // The cache goes on with the slide once the callback returns: it must still be there.
    loader.reset();
    EXPECT_TRUE(sourceSeen) << "the source was dropped while the thread still ran";
}

// The engine begins a raised run again; a fault that stays must not report on every start.
TEST_F(SlideLoader, OnlyTheFirstRunThatRaisesIsReported) {
    TOwned<TKivSource> source = MakeRigSource(Show("opt_scr_full=0\r\n"));
    TOwned<TKivSlideLoader> loader(new TKivSlideLoader(source.get(), 3, false));
    loader->SetViewSize(false);
    std::atomic<int> raises{0};
    loader->Cache().OnSlidePrepared = [&](TSlideCache*, TDrawContainer*) {
        ++raises;
        throw Exception("no slide");
    };
    TakeThreadReports();
    for (int run = 1; run <= 3; ++run) {
        ASSERT_TRUE(loader->Start()) << run;
        ASSERT_TRUE(loader->WaitForEndMs(10000)) << run;
        EXPECT_FALSE(loader->Running()) << run;
        EXPECT_EQ(raises, run);
        EXPECT_TRUE(loader->FaultReported) << run;
        EXPECT_EQ(loader->Cache().Count(), 0) << run;
        EXPECT_EQ(TakeThreadReports(), run == 1 ? 1 : 0) << "run " << run;
    }
}

} // namespace
