#include "KivLib2/KivViewer/KivEngine.h"

#include "KivLib2/KivViewer/KivSlideLoader.h"
#include "KivLib2/KivViewer/KivThirdSlide.h"
#include "KivLib2/Win32/tyrLoadCallBack.h"
#include "RixLib/rixUTF8.h"
#include "tests/support/PictureBudget.h"
#include "tests/support/EngineRig.h"
#include "tests/support/LinesLog.h"
#include "tests/support/SquareVectorizer.h"
#include "tests/support/TestCapture.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Slides ending at 1000, 2000 and 3000 ms; extra keys go into "Main" and each slide section.
std::string ShowText(const std::string& main = "", const std::string& slide1 = "",
                     const std::string& slide2 = "") {
    return "[Main]\r\nopt_slidescount=3\r\nopt_synchpos1=1000\r\nopt_synchpos2=2000\r\n"
           "opt_synchpos3=3000\r\n" +
           main + "\r\n[Slide1]\r\n" + slide1 + "\r\n[Slide2]\r\n" + slide2 + "\r\n[Slide3]\r\n";
}

class Engine : public ::testing::Test {
protected:
    void Open(const std::string& text, bool paused = false, bool overlay = false) {
        SetEngineMusicFactory([this](TKivSource*) {
            Music = new TSteppedMusic;
            return Music;
        });
        engine.reset(new TKivEngine(&App, paused, overlay, Allocator.Method()));
        engine->TickCount = [this] { return Tick.load(); };
        engine->Sleeper = [this](uint32_t ms) {
            Sleeps.push_back(ms);
            std::this_thread::yield();
        };
        engine->OnPosition = TEnginePositionHandler::Bind<&Engine::Position>(this);
        engine->OnReply = TEngineReplyHandler::Bind<&Engine::Reply>(this);
        TRigShowParts parts = MakeRigShowParts(text);
        engine->OpenShow(parts.Accessor, parts.Ini, 0);
    }
    void TearDown() override {
        engine.reset();
        SetEngineMusicFactory(nullptr);
        SetEngineOverlayFactory(nullptr);
    }
    // Passes until the loader has prepared its three slides and the engine took them (a
    // bounded wait on the loader thread, not a timing).
    void WaitForSlides() {
        ASSERT_TRUE(WaitUntil([&] { return Ready(); }, [&] { engine->Pass(); }));
    }
    // Passes without moving the clock until the engine plays again: after a stop it waits for
    // the loader's list to cover the time (bounded wait on the loader thread).
    void PassUntilActive() {
        WaitUntil([&] { return engine->Active(); }, [&] { engine->Pass(); });
    }
    bool Ready() { return engine->PreparedCount() == 3 && engine->SlidesReady(); }
    // Makes the current loader raise on every slide it prepares, counting the raises.
    void RaiseOnEverySlide(std::atomic<int>& raises) {
        engine->Loader()->Cache().OnSlidePrepared = [&raises](TSlideCache*, TDrawContainer*) {
            ++raises;
            throw Exception("no slide");
        };
    }
    // Passes until the loader has raised and its run is over, its report written (a bounded
    // wait on the loader thread).
    bool PassUntilTheLoaderRaised(const std::atomic<int>& raises) {
        return WaitUntil([&] { return raises > 0 && !engine->Loader()->Running(); },
                         [&] { engine->Pass(); }) &&
               engine->Loader()->WaitForEndMs(10000);
    }
    // Passes without moving the clock until the engine holds the loader's list for its time:
    // the loader follows the time on its own thread (bounded wait, not a timing).
    void PassUntilSlidesFollow() {
        auto follow = [&] {
            const TDrawContainer* first = engine->PreparedSlide(0);
            return engine->PreparedCount() == 3 && first->Gone() >= engine->DisplayTime();
        };
        WaitUntil(follow, [&] { engine->Pass(); });
        ASSERT_TRUE(follow()) << "at " << engine->DisplayTime();
    }
    // Plays past the first slide's fade-out into the second alone, so that the window moves
    // on and the next cycle's first slide comes in while the show plays, then passes until
    // done says so (a bounded wait on the loader thread).
    void PlayIntoTheNextWindowUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 18 && !done(); ++i)
            StepAndPass(100);
        WaitUntil(done, [&] { engine->Pass(); });
    }
    // Steps the clock and runs one pass (slides that come in meanwhile are taken).
    void StepAndPass(double ms) {
        Music->Step(ms);
        Tick += 5;
        engine->Pass();
    }
    void Position(TCustomKivEngine*, int32_t position, bool ended, int32_t) {
        Positions.push_back(position);
        if (ended)
            ++Ends;
    }
    void Reply(TCustomKivEngine*, TKivEventData* reply) {
        if (reply->Kind == EngineReplyFirstFrame)
            ++FirstFrames;
        if (reply->Kind == EngineReplyCapture)
            ++Captures;
        if (reply->Kind != EngineReplyAction)
            return;
        std::string line = std::to_string(reply->Kind);
        for (int32_t v : reply->Ints)
            line += " " + std::to_string(v);
        if (auto* text = dynamic_cast<TStrValue*>(reply->Value))
            line += " " + WideToUTF8(text->Value);
        Replies.push_back(line);
    }
    void Post(int32_t code, TCommonObject* payload) { engine->Events().Post(code, payload); }
    void Seek(int32_t time, bool open = false, const std::string& text = "") {
        auto* request = new TOpenParams;
        request->RequestId = engine->NextRequestId();
        request->Time = time;
        if (open) {
            TRigShowParts parts = MakeRigShowParts(text);
            request->Accessor = parts.Accessor;
            request->Ini = parts.Ini;
        }
        Post(EngineRequestOpen, request);
    }
    TRigController& Controller() { return *Allocator.Controller; }

    TSquareVectorizerScope m_vectorizer;
    TRigQueue App;
    TRigAllocator Allocator;
    TSteppedMusic* Music = nullptr;
    TOwned<TKivEngine> engine;
    std::atomic<uint32_t> Tick{1000}; // also read by the loader thread
    std::vector<uint32_t> Sleeps;
    std::vector<int32_t> Positions;
    int Ends = 0;
    int FirstFrames = 0;
    int Captures = 0;
    std::vector<std::string> Replies;
};

TEST_F(Engine, PlaysOnlyWhenNothingHoldsItBack) {
    Open(ShowText());
    WaitForSlides();
    engine->Pass();
    ASSERT_TRUE(engine->Active());
    struct Row {
        const char* what;
        std::function<void()> set, reset;
    } rows[] = {
        {"paused", [&] { Post(EngineRequestPause, new TModeData(true)); },
         [&] { Post(EngineRequestPause, new TModeData(false)); }},
        {"held at a barrier", [&] { engine->Held = true; }, [&] { engine->Held = false; }},
        {"device not ready", [&] { Controller().State = DrawStateActive; },
         [&] { Controller().State = DrawStateReady | DrawStateActive; }},
        {"window inactive", [&] { Controller().State = DrawStateReady; },
         [&] { Controller().State = DrawStateReady | DrawStateActive; }},
        {"music not ready", [&] { Music->Ready = false; }, [&] { Music->Ready = true; }},
    };
    for (const Row& r : rows) {
        r.set();
        StepAndPass(10);
        EXPECT_FALSE(engine->Active()) << r.what;
        EXPECT_FALSE(Music->Running) << r.what;
        const double frozen = engine->DisplayTime();
        StepAndPass(50);
        EXPECT_EQ(engine->DisplayTime(), frozen) << r.what << ": the show time stands";
        r.reset();
        PassUntilActive();
        EXPECT_TRUE(engine->Active()) << r.what << " released";
    }
}

// Priority changes the load callback asks for; picture loops on the loader thread may sleep
// through it meanwhile, so the record is locked.
std::mutex g_priorityLock;
std::vector<uint32_t> g_priorities;
std::atomic<int> g_callbackSleeps{0};
const TLoadCallbackPlatform g_recordingPlatform{
    [] { return uint32_t(0); }, [](uint32_t) { ++g_callbackSleeps; },
    [](uint32_t priorityClass) {
        std::lock_guard<std::mutex> lock(g_priorityLock);
        g_priorities.push_back(priorityClass);
    }};

std::vector<uint32_t> TakePriorities() {
    std::lock_guard<std::mutex> lock(g_priorityLock);
    std::vector<uint32_t> taken;
    taken.swap(g_priorities);
    return taken;
}

class EngineLoadCallback : public Engine {
protected:
    void SetUp() override {
        m_oldPlatform = SetLoadCallbackPlatform(&g_recordingPlatform);
        SetLoadCallbackMode(0);
        TakePriorities();
    }
    void TearDown() override {
        Engine::TearDown();
        SetLoadCallbackMode(0);
        SetLoadCallbackPlatform(m_oldPlatform);
    }
    void ExpectPlaying(const char* what) {
        EXPECT_TRUE(engine->Active()) << what;
        EXPECT_EQ(LoadCallbackMode(), 2) << what;
        EXPECT_EQ(TakePriorities(), std::vector<uint32_t>{HighPriorityClass}) << what;
    }
    void ExpectStopped(const char* what) {
        EXPECT_FALSE(engine && engine->Active()) << what;
        EXPECT_EQ(LoadCallbackMode(), 0) << what;
        EXPECT_EQ(TakePriorities(), std::vector<uint32_t>{NormalPriorityClass}) << what;
    }

private:
    const TLoadCallbackPlatform* m_oldPlatform = nullptr;
};

TEST_F(EngineLoadCallback, PlayingSleepsPictureLoopsAndEveryStopLetsThemRun) {
    Open(ShowText("", "UsePersonal=1\r\nPers_EndAction=pause\r\n"));
    EXPECT_EQ(LoadCallbackMode(), 0) << "opened, waiting for slides";
    EXPECT_TRUE(TakePriorities().empty());
    WaitForSlides();
    engine->Pass();
    ExpectPlaying("started");
    // Another pass while playing changes nothing.
    StepAndPass(10);
    EXPECT_EQ(LoadCallbackMode(), 2);
    EXPECT_TRUE(TakePriorities().empty()) << "the mode is set on changes only";
    struct Row {
        const char* what;
        std::function<void()> stop, resume;
    } rows[] = {
        {"paused", [&] { Post(EngineRequestPause, new TModeData(true)); },
         [&] { Post(EngineRequestPause, new TModeData(false)); }},
        {"device re-created", [&] { Controller().Pending = DrawStateReinited; }, [] {}},
        {"window inactive", [&] { Controller().State = DrawStateReady; },
         [&] { Controller().State = DrawStateReady | DrawStateActive; }},
        {"music not ready", [&] { Music->Ready = false; }, [&] { Music->Ready = true; }},
        {"the pause barrier", [&] { Music->Step(1000); }, [&] { engine->Held = false; }},
    };
    for (const Row& r : rows) {
        r.stop();
        StepAndPass(0);
        ExpectStopped(r.what);
        r.resume();
        PassUntilActive();
        ExpectPlaying(r.what);
    }
    // An engine freed while it plays hands the processor back as well.
    engine.reset();
    ExpectStopped("engine freed while playing");
}

// A paused engine starts playing once the slides on screen are prepared when the slide
// after them is wanted later than the loader's lead, or the loader holds it back for want of
// memory; with a slide wanted sooner it waits for the loader's full window.
TEST_F(Engine, PlayingStartsWithoutWaitingForASlideWantedLater) {
    struct TRow {
        const char* Shows;
        int32_t SlideMs;
        bool HeldBack;
        bool Plays;
    } rows[] = {
        {"slides of 3 s: the next one is made while the first plays", 3000, false, true},
        {"slides of 1 s: the next one is waited for", 1000, false, false},
        {"held back for memory: nothing more can come", 1000, true, true},
    };
    for (const TRow& r : rows) {
        const std::string ms = std::to_string(r.SlideMs);
        Open("[Main]\r\nopt_slidescount=3\r\nopt_synchpos1=" + ms + "\r\nopt_synchpos2=" +
             std::to_string(2 * r.SlideMs) + "\r\nopt_synchpos3=" + std::to_string(3 * r.SlideMs) +
             "\r\n[Slide1]\r\n[Slide2]\r\n[Slide3]\r\n");
        // The loader stands while it makes the second slide, until the test lets it go on.
        std::mutex gate;
        std::unique_lock<std::mutex> closed(gate);
        std::atomic<bool> standing{false};
        TSlideCache& cache = engine->Loader()->Cache();
        cache.OnEstimateNeed = [&](TSlideCache*, TDrawContainer* c) -> int64_t {
            if (c->Index != 1)
                return 0;
            if (r.HeldBack)
                return PictureMemory().Limit() * 2;
            standing = true;
            std::lock_guard<std::mutex> wait(gate);
            return 0;
        };
        const bool twoTaken = WaitUntil(
            [&] {
                return engine->PreparedCount() == 2 &&
                       (r.HeldBack ? cache.HoldingBack() : standing.load());
            },
            [&] { engine->Pass(); });
        ASSERT_TRUE(twoTaken) << r.Shows;
        for (int i = 0; i < 5; ++i)
            engine->Pass();
        EXPECT_EQ(engine->Active(), r.Plays) << r.Shows;
        closed.unlock();
        engine.reset();
    }
}

TEST_F(Engine, ShowTimeComesFromTheMusicClockNotTheTickCount) {
    Open(ShowText());
    WaitForSlides();
    engine->Pass();
    ASSERT_TRUE(engine->Active());
    const double start = engine->DisplayTime();
    for (int i = 1; i <= 10; ++i) {
        Music->Step(20);
        Tick += 1000; // a tick count that runs away must not move the show
        engine->Pass();
        EXPECT_NEAR(engine->DisplayTime(), start + 20 * i, 1e-6) << i;
    }
    // Position reports follow moves of more than 20 ms.
    App.Deliver();
    ASSERT_FALSE(Positions.empty());
    EXPECT_NEAR(Positions.back(), start + 200, 21);
}

TEST_F(Engine, PausesExactlyAtAPauseBarrierAndGoesOnWhenReleased) {
    Open(ShowText("", "UsePersonal=1\r\nPers_EndAction=pause\r\n"));
    WaitForSlides();
    engine->Pass();
    ASSERT_TRUE(engine->Barrier().Active);
    EXPECT_EQ(engine->Barrier().Time, 1000);
    for (int i = 0; i < 12; ++i)
        StepAndPass(100);
    EXPECT_TRUE(engine->Held);
    EXPECT_FALSE(engine->Active());
    EXPECT_EQ(engine->DisplayTime(), 1000);
    EXPECT_EQ(Music->Clock, 1000) << "the clock is put back to the barrier";
    EXPECT_FALSE(engine->Barrier().Active && engine->Barrier().Time == 1000);
    engine->Held = false;
    PassUntilActive();
    ASSERT_TRUE(engine->Active());
    StepAndPass(100);
    EXPECT_NEAR(engine->DisplayTime(), 1100, 1e-6);
}

// The slide the last composed frame shows first (by its index), or -1 without one.
int64_t ShownSlide(TKivEngine& engine) {
    const TRootItem& root = engine.Root();
    return root.ItemCount() > 1 && !root.Keys.empty() ? root.Keys[0].Value : -1;
}

// Slides without transitions: at a held end the frame must not show the next slide, or the
// show seems to move on by itself while the next-slide key seems to do nothing.
TEST_F(Engine, AShowHeldAtASlidesEndKeepsThatSlideOnScreen) {
    const std::string pause = "UsePersonal=1\r\nPers_EndAction=pause\r\n";
    struct Row {
        const char* what;
        std::string text;
    } rows[] = {
        {"a manual show", ShowText("opt_manualshow=1\r\n")},
        {"pause end actions", ShowText("", pause, pause)},
    };
    for (const Row& r : rows) {
        Open(r.text);
        WaitForSlides();
        engine->Pass();
        for (int64_t slide = 0; slide < 2; ++slide) {
            for (int i = 0; i < 15 && !engine->Held; ++i)
                StepAndPass(100);
            ASSERT_TRUE(engine->Held) << r.what << ", slide " << slide + 1;
            EXPECT_EQ(engine->DisplayTime(), 1000.0 * double(slide + 1)) << r.what;
            PassUntilSlidesFollow();
            StepAndPass(100);
            EXPECT_EQ(ShownSlide(*engine), slide)
                << r.what << ": held at the end of slide " << slide + 1;
            // The next-slide key releases the hold; the show plays the next slide.
            engine->Held = false;
            PassUntilActive();
            ASSERT_TRUE(engine->Active()) << r.what;
            StepAndPass(100);
            PassUntilSlidesFollow();
            EXPECT_EQ(ShownSlide(*engine), slide + 1) << r.what << ": released";
        }
        engine.reset();
    }
}

TEST_F(Engine, AShowThatEndsStaysOnItsLastSlide) {
    for (const char* mode : {"stop", "close"}) {
        Open(ShowText(std::string("opt_repeat=") + mode + "\r\n"));
        WaitForSlides();
        Ends = 0;
        bool lastShown = false;
        for (int i = 0; i < 40; ++i) {
            StepAndPass(100);
            PassUntilSlidesFollow();
            App.Deliver();
            const int64_t shown = ShownSlide(*engine);
            if (shown == 2)
                lastShown = true;
            else if (lastShown)
                ADD_FAILURE() << mode << ": slide index " << shown << " after the last one, at "
                              << engine->DisplayTime() << " ms";
        }
        EXPECT_TRUE(lastShown) << mode;
        EXPECT_EQ(Ends, 1) << mode;
        EXPECT_EQ(engine->DisplayTime(), 3000) << mode;
        EXPECT_EQ(ShownSlide(*engine), 2) << mode << ": at the end";
        engine.reset();
    }
}

TEST_F(Engine, ALoopBarrierJumpsBackByWholeLoops) {
    Open(ShowText("", "UsePersonal=1\r\nPers_EndAction=loop\r\n"));
    WaitForSlides();
    engine->Pass();
    ASSERT_TRUE(engine->Barrier().Active);
    ASSERT_EQ(engine->Barrier().LoopLength, 1000);
    struct Row {
        double step;
        double expected;
    } rows[] = {{900, 900}, {350, 250}, {4050, 300}};
    for (const Row& r : rows) {
        StepAndPass(r.step);
        PassUntilActive(); // the barrier pass stops; playing goes on once slides are there
        EXPECT_NEAR(engine->DisplayTime(), r.expected, 1e-6) << r.step;
        EXPECT_FALSE(engine->Held);
    }
}

// A slide whose incoming transition fills all of it has no still time to loop over: its
// loop end holds the show like a pause instead of jumping back by nothing.
TEST_F(Engine, ALoopWithNoStillTimeHoldsLikeAPause) {
    Open(ShowText("", "",
                  "UsePersonal=1\r\nPers_EndAction=loop\r\nPers_Effect=1\r\n"
                  "Effect_Class=5\r\nEffectTime=1500\r\n"));
    WaitForSlides();
    engine->Pass();
    ASSERT_TRUE(engine->Barrier().Active);
    ASSERT_EQ(engine->Barrier().Time, 2000);
    ASSERT_EQ(engine->Barrier().LoopLength, 0) << "the transition takes the whole slide";
    for (int i = 0; i < 25; ++i)
        StepAndPass(100);
    EXPECT_TRUE(engine->Held);
    EXPECT_FALSE(engine->Active());
    EXPECT_EQ(engine->DisplayTime(), 2000);
    EXPECT_EQ(Music->Clock, 2000) << "the clock is put back to the barrier";
    for (int i = 0; i < 5; ++i)
        StepAndPass(100);
    EXPECT_EQ(engine->DisplayTime(), 2000) << "held, not looping";
    engine->Held = false;
    PassUntilActive();
    ASSERT_TRUE(engine->Active());
    StepAndPass(100);
    EXPECT_NEAR(engine->DisplayTime(), 2100, 1e-6) << "released, it plays on past the end";
}

TEST_F(Engine, SlideProgramsRunOneMillisecondAfterTheSlideStarts) {
    Open(ShowText("", "", "UsePersonal=1\r\nPers_RunApp=1\r\nRunAppFN=C:\\Tools\\Run.EXE\r\n"));
    WaitForSlides();
    engine->Pass();
    EXPECT_EQ(engine->SlideProgram().Time, 1001);
    for (int i = 0; i < 10; ++i)
        StepAndPass(100);
    App.Deliver();
    EXPECT_TRUE(Replies.empty()) << "at 1000 ms the slide has only just started";
    StepAndPass(1);
    StepAndPass(300);
    App.Deliver();
    EXPECT_EQ(Replies, std::vector<std::string>{"12 10 0 C:\\Tools\\Run.EXE"});
}

TEST_F(Engine, TheEndIsReportedOnceAndClampsTheTime) {
    Open(ShowText("opt_repeat=stop\r\n"));
    WaitForSlides();
    for (int i = 0; i < 40; ++i) {
        StepAndPass(100);
        App.Deliver();
    }
    EXPECT_EQ(engine->DisplayTime(), 3000);
    EXPECT_EQ(Ends, 1);
    EXPECT_FALSE(engine->Active());
    // Standing at the end, a stop for another reason must not start it again.
    Music->Ready = false;
    StepAndPass(0);
    Music->Ready = true;
    for (int i = 0; i < 4; ++i) {
        StepAndPass(100);
        EXPECT_FALSE(engine->Active()) << i;
        EXPECT_FALSE(Music->Running) << i;
    }
    // A seek clears it: reaching the end again reports again.
    Seek(2500);
    engine->Pass();
    WaitForSlides();
    for (int i = 0; i < 20; ++i) {
        StepAndPass(100);
        App.Deliver();
    }
    EXPECT_EQ(Ends, 2);
}

TEST_F(Engine, DrawsOnChangeOrRequestAndReportsTheFirstFrameAfterEachReinit) {
    Open(ShowText(), true);
    WaitForSlides();
    engine->Pass();
    App.Deliver();
    const int drawn = Controller().Draws;
    EXPECT_GE(drawn, 1);
    EXPECT_EQ(FirstFrames, 1);
    for (int i = 0; i < 5; ++i)
        engine->Pass();
    EXPECT_EQ(Controller().Draws, drawn) << "paused, nothing changed";
    Controller().Pending = DrawStateRedraw;
    engine->Pass();
    EXPECT_EQ(Controller().Draws, drawn + 1) << "a redraw asked for";
    Controller().Pending = DrawStateReinited;
    engine->Pass();
    App.Deliver();
    EXPECT_EQ(Controller().Draws, drawn + 2);
    EXPECT_EQ(FirstFrames, 2);
}

TEST_F(Engine, AReinitWithANewClientSizeReopensTheSlidesAtTheSameTime) {
    Open(ShowText());
    WaitForSlides();
    engine->Pass();
    for (int i = 0; i < 5; ++i)
        StepAndPass(100);
    const double t = engine->DisplayTime();
    TKivSlideLoader* before = engine->Loader();
    EXPECT_EQ(before->Size, (TSize{800, 600}));
    Controller().Size = {1024, 768};
    Controller().Pending = DrawStateReinited;
    engine->Pass();
    EXPECT_FALSE(engine->Active()) << "stopped by the re-creation";
    EXPECT_EQ(engine->Loader()->Size, (TSize{1024, 768}));
    EXPECT_EQ(engine->DisplayTime(), t);
    EXPECT_EQ(Music->Log, std::vector<std::string>{"start"}) << "the clock is kept";
    PassUntilActive();
    EXPECT_TRUE(engine->Active());
    // The same size again: nothing is reopened.
    TKivSlideLoader* kept = engine->Loader();
    Controller().Pending = DrawStateReinited;
    engine->Pass();
    EXPECT_EQ(engine->Loader(), kept);
}

TEST_F(Engine, PacesThreeOneAndFiveMilliseconds) {
    Open(ShowText());
    WaitForSlides();
    struct Row {
        uint32_t tickStep;
        uint32_t state;
        uint32_t sleep;
    } rows[] = {
        {5, DrawStateReady | DrawStateActive, 3},
        {16, DrawStateReady | DrawStateActive, 3},
        {17, DrawStateReady | DrawStateActive, 1},
        {40, DrawStateReady | DrawStateActive, 1},
        {5, DrawStateActive, 5},
    };
    for (const Row& r : rows) {
        Controller().State = r.state;
        Sleeps.clear();
        Tick += r.tickStep;
        engine->Pass();
        ASSERT_FALSE(Sleeps.empty());
        EXPECT_EQ(Sleeps.back(), r.sleep) << r.tickStep;
    }
}

TEST_F(Engine, RequestsCoalesceAndAPauseDuringAnOpenAppliesAfterIt) {
    Open(ShowText());
    WaitForSlides();
    TKivSource* first = engine->Source();
    // An open, then a seek before the engine handles either: still an open, at the seek's time.
    Seek(0, true, ShowText("opt_repeat=stop\r\n"));
    Seek(1500);
    Post(EngineRequestPause, new TModeData(true));
    engine->Pass();
    EXPECT_NE(engine->Source(), first);
    EXPECT_EQ(engine->Source()->EndMode, KivEndStop);
    EXPECT_EQ(engine->DisplayTime(), 1500);
    EXPECT_EQ(engine->CurrentRequestId(), engine->RequestCounter());
    EXPECT_TRUE(engine->Paused()) << "the pause that came with the open applies after it";
    // Two opens in a row: only the second is applied.
    Seek(0, true, ShowText("opt_repeat=close\r\n"));
    Seek(0, true, ShowText("opt_repeat=repeat\r\n"));
    engine->Pass();
    EXPECT_EQ(engine->Source()->EndMode, KivEndRepeat);
}

// The engine's pause-state lines among what the log took since the last call.
std::vector<std::string> PauseLines(TLinesLog& log) {
    std::vector<std::string> out;
    for (const WideString& text : log.Take()) {
        const std::string line = WideToUTF8(text);
        if (line.rfind("TKivEngine: ", 0) == 0 && line.find("Pause") != std::string::npos)
            out.push_back(line);
    }
    return out;
}

TEST_F(Engine, PauseChangesAreLoggedWithTheirFlags) {
    std::vector<WideString> lines;
    auto* log = new TLinesLog(&lines);
    SetGlobalLog(log);
    Open(ShowText());
    WaitForSlides();
    log->Take();
    struct Step {
        const char* what;
        std::function<void()> post;
        std::vector<std::string> lines;
    } steps[] = {
        {"a direct pause",
         [&] { Post(EngineRequestPause, new TModeData(true)); },
         {"TKivEngine: Before Pause Status: False", "TKivEngine: SetPauseEvent Direct: True"}},
        {"a seek, then a resume that waits for it",
         [&] {
             Seek(1500);
             Post(EngineRequestPause, new TModeData(false));
         },
         {"TKivEngine: Current Pause Status: True", "TKivEngine: Async Pause Status: True",
          "TKivEngine: SetPauseEvent Async: False",
          "TKivEngine: Process AsyncEvent Curren Pause Status: True",
          "TKivEngine: Process AsyncEvent New Pause Status: False"}},
        {"a seek while playing",
         [&] { Seek(500); },
         {"TKivEngine: Current Pause Status: False", "TKivEngine: Async Pause Status: False",
          "TKivEngine: Process AsyncEvent Curren Pause Status: False",
          "TKivEngine: Process AsyncEvent New Pause Status: False"}},
    };
    for (const Step& s : steps) {
        s.post();
        engine->Pass();
        EXPECT_EQ(PauseLines(*log), s.lines) << s.what;
    }
    engine.reset();
    SetGlobalLog(nullptr);
}

// A clock that reads its show when it stops, as the music player's threads do until they end.
class TSourceReadingMusic : public TSteppedMusic {
public:
    TSourceReadingMusic(TKivSource* source, std::vector<std::string>& log)
        : m_source(source), m_log(log) {}
    void StopAndWait() override {
        m_log.push_back("stop " + std::to_string(m_source->SlideCount) + " slides");
    }

private:
    TKivSource* m_source;
    std::vector<std::string>& m_log;
};

TEST_F(Engine, AnotherShowReplacesTheClockOnlyAfterTheOldOneStoppedReadingItsShow) {
    Open(ShowText());
    WaitForSlides();
    std::vector<std::string> log;
    SetEngineMusicFactory([&](TKivSource* source) {
        log.push_back("make " + std::to_string(source->SlideCount) + " slides");
        Music = new TSourceReadingMusic(source, log);
        return Music;
    });
    const std::string twoSlides =
        "[Main]\r\nopt_slidescount=2\r\nopt_synchpos1=1000\r\nopt_synchpos2=2000\r\n"
        "[Slide1]\r\n[Slide2]\r\n";
    Seek(0, true, twoSlides);
    engine->Pass();
    ASSERT_EQ(engine->Source()->SlideCount, 2);
    // The next open comes while the loader may still be preparing the two-slide show.
    Seek(500, true, ShowText());
    engine->Pass();
    EXPECT_EQ(engine->Source()->SlideCount, 3);
    EXPECT_EQ(engine->DisplayTime(), 500);
    WaitForSlides();
    engine.reset();
    EXPECT_EQ(log, (std::vector<std::string>{"make 2 slides", "stop 2 slides", "make 3 slides",
                                             "stop 3 slides"}))
        << "each clock stops while its own show is still there";
}

// Slides get their textures on the loader thread, those made before the show starts as well
// as those that come in while it plays, so the engine's pass never waits for an upload and
// the show's clock starts with its first frame, not a preparation later.
TEST_F(Engine, SlidesGetTheirTexturesOnTheLoaderThread) {
    Open(ShowText("opt_bstyle=2\r\nopt_bname=bg.pic\r\n"));
    Allocator.Drawer->NameThread(std::this_thread::get_id(), "engine");
    WaitForSlides();
    auto prepared = [&](const std::string& thread) {
        int n = 0;
        for (const std::string& line : Allocator.Drawer->Lines())
            if (line.rfind("PrepareImage ", 0) == 0 && line.find(" thread=" + thread) != line.npos)
                ++n;
        return n;
    };
    EXPECT_GT(prepared("?"), 0) << "standing, the loader prepares the slides it makes";
    Allocator.Drawer->TakeLines();
    engine->Pass();
    ASSERT_TRUE(engine->Active());
    EXPECT_EQ(prepared("engine"), 0) << "the start has nothing left to prepare";
    Allocator.Drawer->TakeLines();
    // The next cycle's first slide is needed only at 3000 ms.
    int onLoader = 0;
    PlayIntoTheNextWindowUntil([&] {
        onLoader += prepared("?");
        return onLoader > 0;
    });
    EXPECT_TRUE(engine->Active());
    EXPECT_GT(onLoader, 0) << "a slide that came in while playing";
}

// A drawer whose preparation on the loader thread waits until the allocator made its
// replacement (bounded), noting whether it is freed meanwhile; the engine thread passes
// through.
struct TPreloadProbe {
    std::thread::id Engine = std::this_thread::get_id();
    std::atomic<int> Entered{0};
    std::atomic<bool> Replaced{false};
    std::atomic<int> InUse{0};
    std::atomic<bool> FreedInUse{false};
};

class TPreloadDrawer : public TRecordingDrawer {
public:
    explicit TPreloadDrawer(TPreloadProbe& probe) : m_probe(probe) {}
    ~TPreloadDrawer() override {
        if (m_probe.InUse)
            m_probe.FreedInUse = true;
    }
    void PrepareImage(TImage* image, const TImageDrawParams& params) override {
        if (std::this_thread::get_id() == m_probe.Engine)
            return TRecordingDrawer::PrepareImage(image, params);
        ++m_probe.Entered;
        ++m_probe.InUse;
        for (int i = 0; i < 1000 && !m_probe.Replaced; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        --m_probe.InUse;
    }

private:
    TPreloadProbe& m_probe;
};

// A drawer whose frames leave a picture out, short of picture memory, while Short is set.
class TShortDrawer : public TRecordingDrawer {
public:
    void DrawItem(TDrawItem* item) override {
        if (m_depth++ == 0)
            ++Frames;
        TRecordingDrawer::DrawItem(item);
        if (--m_depth == 0 && Short)
            NoteLeftOut(Wanted);
    }
    std::atomic<bool> Short{false};
    // What the picture left out wants (0: not known).
    std::atomic<int64_t> Wanted{0};
    std::atomic<int> Frames{0};

private:
    int m_depth = 0;
};

// The engine playing a still show through a TShortDrawer, settled (its first frames drawn).
class EngineShort : public Engine {
protected:
    TShortDrawer* OpenShortShow() {
        TShortDrawer* drawer = nullptr;
        Allocator.MakeDrawer = [&]() -> TRecordingDrawer* { return drawer = new TShortDrawer; };
        Open(ShowText());
        WaitForSlides();
        PassUntilActive();
        if (drawer)
            FramesIn(*drawer, 3);
        return drawer;
    }
    // The frames drawn in that many passes.
    int FramesIn(TShortDrawer& drawer, int passes) {
        const int before = drawer.Frames;
        for (int i = 0; i < passes; ++i)
            engine->Pass();
        return drawer.Frames - before;
    }
};

// A still slide is drawn once; while its frames leave pictures out for memory it is drawn
// again once the memory may hold them (something was given back) or the retry interval has
// passed, never on every pass, and no more once they were all had.
TEST_F(EngineShort, AFrameThatLeftAPictureOutIsDrawnAgainWhenMemoryMayHoldIt) {
    TShortDrawer* drawer = OpenShortShow();
    ASSERT_TRUE(drawer && engine->Active());
    auto framesIn = [&](int passes) { return FramesIn(*drawer, passes); };
    EXPECT_EQ(framesIn(5), 0) << "a still slide is not drawn again";
    drawer->Short = true;
    Controller().Pending = DrawStateRedraw;
    ASSERT_EQ(framesIn(1), 1) << "the window asked for a redraw";
    EXPECT_TRUE(engine->Loader()->Cache().OnScreenShort) << "the loader learns it";
    EXPECT_EQ(framesIn(20), 0) << "nothing changed: no pass draws it again";
    Tick += uint32_t(TPictureRetry::IntervalMs) - 1;
    EXPECT_EQ(framesIn(5), 0) << "nor just before the interval ends";
    // Something the pictures hold now goes later: memory given back.
    TPictureCharge held(1000, "test");
    Tick += 1;
    EXPECT_EQ(framesIn(5), 1) << "the interval ended: tried once, and left out again";
    Tick += 10;
    EXPECT_EQ(framesIn(5), 0);
    held.Reset();
    EXPECT_EQ(framesIn(5), 1) << "memory came back: tried at once";
    drawer->Short = false;
    Tick += uint32_t(TPictureRetry::IntervalMs);
    EXPECT_EQ(framesIn(5), 1) << "the frame that had them all, then none";
    EXPECT_FALSE(engine->Loader()->Cache().OnScreenShort);
    Tick += uint32_t(TPictureRetry::IntervalMs);
    EXPECT_EQ(framesIn(5), 0);
}

// A still slide whose picture left out wants more than the memory has room for is not drawn
// again at the retry gate's pace, only once the memory can hold it, and otherwise seldom.
TEST_F(EngineShort, AStillSlideShortOfMemoryIsDrawnAgainOnlyWhenItMayFit) {
    TShortDrawer* drawer = OpenShortShow();
    ASSERT_TRUE(drawer && engine->Active());
    auto framesIn = [&](int passes) { return FramesIn(*drawer, passes); };
    TPictureBudgetGuard guard;
    TPictureMemory& memory = PictureMemory();
    memory.SetLimit(memory.Used() + 1000);
    drawer->Wanted = 5000;
    drawer->Short = true;
    Controller().Pending = DrawStateRedraw;
    ASSERT_EQ(framesIn(1), 1);
    Tick += uint32_t(TPictureRetry::IntervalMs);
    EXPECT_EQ(framesIn(5), 0) << "no room for it: not at the gate's pace";
    Tick += uint32_t(LeftOutRedrawMs);
    EXPECT_EQ(framesIn(5), 1) << "but now and then all the same";
    memory.SetLimit(memory.Used() + 5000);
    EXPECT_EQ(framesIn(5), 1) << "room for it: at once";
}

TEST_F(Engine, ADrawerReplacedWhileTheLoaderPreparesWithItLivesUntilThePreparationEnds) {
    TPreloadProbe probe;
    int made = 0;
    Allocator.ReplaceOnGiveUp = true;
    Allocator.MakeDrawer = [&]() -> TRecordingDrawer* {
        if (made++ == 0)
            return new TPreloadDrawer(probe);
        probe.Replaced = true;
        return new TRecordingDrawer(800, 600);
    };
    Open(ShowText("opt_bstyle=2\r\nopt_bname=bg.pic\r\n"));
    WaitForSlides();
    engine->Pass();
    ASSERT_TRUE(engine->Active());
    PlayIntoTheNextWindowUntil([&] { return probe.Entered > 0; });
    ASSERT_GT(probe.Entered, 0) << "a slide that came in while playing";
    // The controller gives up while the loader prepares with its drawer.
    Controller().Pending = DrawStateGiveUp;
    engine->Pass();
    EXPECT_EQ(made, 2);
    EXPECT_FALSE(probe.FreedInUse) << "the drawer was freed while the loader used it";
    EXPECT_EQ(Controller().Drawer, Allocator.Drawer);
}

TEST_F(Engine, ALoaderWhoseLoopRaisesIsReportedOnceAndTheEngineGoesOn) {
    Open(ShowText());
    TakeThreadReports();
    std::atomic<int> raises{0};
    RaiseOnEverySlide(raises);
    // Passes until the loader has raised and ended, then a while longer with the tick count
    // standing: a loader started again within the restart bound would raise again.
    ASSERT_TRUE(PassUntilTheLoaderRaised(raises));
    WaitUntil([] { return false; }, [&] { engine->Pass(); }, std::chrono::milliseconds(200));
    EXPECT_EQ(raises, 1);
    EXPECT_EQ(TakeThreadReports(), 1);
    // The engine still takes its requests.
    Seek(1500);
    engine->Pass();
    EXPECT_EQ(engine->CurrentRequestId(), 1);
    EXPECT_EQ(engine->DisplayTime(), 1500);
}

// A passing fault (memory that ran short): the loader is begun again once the bound has
// passed, and the show gets its slides.
TEST_F(Engine, ALoaderWhoseRunRaisedIsBegunAgainAfterTheBoundAndTheSlidesCome) {
    Open(ShowText());
    TakeThreadReports();
    std::atomic<int> raises{0};
    engine->Loader()->Cache().OnSlidePrepared = [&](TSlideCache*, TDrawContainer*) {
        if (raises == 0) {
            ++raises;
            throw Exception("out of memory");
        }
    };
    ASSERT_TRUE(WaitUntil([&] { return raises > 0 && !engine->Loader()->Running(); },
                          [&] { engine->Pass(); }));
    ASSERT_TRUE(engine->Loader()->WaitForEndMs(10000));
    Tick += TKivEngine::LoaderRestartMs - 1;
    engine->Pass();
    EXPECT_FALSE(engine->Loader()->Running()) << "begun again before the bound";
    Tick += 1;
    WaitForSlides();
    engine->Pass();
    App.Deliver();
    EXPECT_TRUE(engine->Active());
    EXPECT_EQ(FirstFrames, 1) << "the slides are drawn";
    EXPECT_EQ(raises, 1);
    EXPECT_EQ(TakeThreadReports(), 1);
}

// The bound counts from the fault, not from the start of the run: a run that loads for a
// long while and then raises is not begun again at once, so a fault that stays does not
// rebuild a heavy slide back to back.
TEST_F(Engine, ALoaderRunThatRaisedIsBegunAgainOnlyABoundAfterItsFault) {
    struct Row {
        uint32_t runMs; // by the tick count, from the run's start to its fault
        const char* why;
    } rows[] = {
        {0, "a run that raises at once"},
        {TKivEngine::LoaderRestartMs + 500, "a run that loads for longer than the bound"},
        {3 * TKivEngine::LoaderRestartMs, "a run that loads for several bounds"},
    };
    for (const Row& r : rows) {
        Open(ShowText());
        TakeThreadReports();
        TKivSlideLoader* loader = engine->Loader();
        std::atomic<bool> entered{false};
        std::atomic<bool> release{false};
        std::atomic<int> raises{0};
        loader->Cache().OnSlidePrepared = [&, loader](TSlideCache*, TDrawContainer*) {
            if (raises > 0)
                return;
            entered = true;
            WaitUntil([&] { return release || loader->Events().IsClosed(); });
            ++raises;
            throw Exception("out of memory");
        };
        ASSERT_TRUE(WaitUntil([&] { return entered.load(); }, [&] { engine->Pass(); })) << r.why;
        Tick += r.runMs;
        engine->Pass();
        release = true;
        ASSERT_TRUE(WaitUntil([&] { return !loader->Running(); })) << r.why;
        ASSERT_TRUE(loader->WaitForEndMs(10000)) << r.why;
        engine->Pass();
        EXPECT_FALSE(loader->Running()) << r.why << ": begun again at its fault";
        Tick += TKivEngine::LoaderRestartMs - 1;
        engine->Pass();
        EXPECT_FALSE(loader->Running()) << r.why << ": begun again within the bound";
        Tick += 1;
        WaitForSlides();
        EXPECT_EQ(raises, 1) << r.why;
        EXPECT_EQ(TakeThreadReports(), 1) << r.why;
        engine.reset();
    }
}

// A reopen of the same show (a new client size) stops the old loader before it takes over
// the loader's report: a fault in the old loader's last pass, while it is being stopped, is
// reported by it, and the next loader's fault is not reported again.
TEST_F(Engine, AFaultWhileAReopenStopsTheLoaderIsReportedOnce) {
    Open(ShowText());
    TakeThreadReports();
    TKivSlideLoader* old = engine->Loader();
    std::atomic<bool> entered{false};
    old->Cache().OnSlidePrepared = [&, old](TSlideCache*, TDrawContainer*) {
        entered = true;
        // Stopping closes the loader's queue first: the fault lands once the stop began.
        WaitUntil([&] { return old->Events().IsClosed(); });
        throw Exception("no slide");
    };
    ASSERT_TRUE(WaitUntil([&] { return entered.load(); }, [&] { engine->Pass(); }));
    Controller().Size = {1024, 768};
    Controller().Pending = DrawStateReinited;
    engine->Pass();
    ASSERT_EQ(engine->Loader()->Size, (TSize{1024, 768})) << "reopened";
    std::atomic<int> raises{0};
    RaiseOnEverySlide(raises);
    ASSERT_TRUE(PassUntilTheLoaderRaised(raises));
    EXPECT_EQ(TakeThreadReports(), 1);
}

// A fault that stays: one try per bound, one report, and the show still plays to its end
// without slides and ends as its repeat mode says.
TEST_F(Engine, ALoaderThatAlwaysRaisesIsTriedOncePerBoundAndTheShowStillEnds) {
    struct Row {
        const char* mode;
        bool ends;
    } rows[] = {{"stop", true}, {"close", true}, {"repeat", false}};
    for (const Row& r : rows) {
        Open(ShowText(std::string("opt_repeat=") + r.mode + "\r\n"));
        TakeThreadReports();
        Ends = 0;
        std::atomic<int> raises{0};
        RaiseOnEverySlide(raises);
        // Show time and tick count go on together, 100 ms a pass, to 1 s past the end. Each
        // run has ended before the next pass, so every start the bound allows is taken.
        const uint32_t firstTick = Tick + 100;
        for (int i = 0; i < 40; ++i) {
            ASSERT_TRUE(WaitUntil([&] { return !engine->Loader()->Running(); })) << r.mode;
            ASSERT_TRUE(engine->Loader()->WaitForEndMs(10000)) << r.mode;
            Music->Step(100);
            Tick += 100;
            engine->Pass();
            App.Deliver();
        }
        ASSERT_TRUE(WaitUntil([&] { return !engine->Loader()->Running(); })) << r.mode;
        const int tries = int((Tick - firstTick) / TKivEngine::LoaderRestartMs) + 1;
        EXPECT_EQ(raises, tries) << r.mode << ": one start per bound";
        EXPECT_EQ(TakeThreadReports(), 1) << r.mode;
        EXPECT_EQ(engine->PreparedCount(), 0) << r.mode;
        if (r.ends) {
            EXPECT_EQ(Ends, 1) << r.mode;
            EXPECT_EQ(engine->DisplayTime(), 3000) << r.mode;
            EXPECT_FALSE(engine->Active()) << r.mode;
        } else {
            EXPECT_EQ(Ends, 0) << r.mode;
            EXPECT_GT(engine->DisplayTime(), 3500) << r.mode << ": it plays on";
            EXPECT_TRUE(engine->Active()) << r.mode;
        }
        engine.reset();
    }
}

TEST_F(Engine, MouseActionsGoToTheMainThreadUnlessTheEngineKeepsThem) {
    Open(ShowText(), true);
    WaitForSlides();
    engine->Pass();
    struct Row {
        TKivActionInfo action;
        std::vector<std::string> replies;
        const char* why;
    } rows[] = {
        {{KivActionNextSlide, 0, u""}, {"12 3 0"}, "next slide over an empty spot"},
        {{KivActionGotoSlide, 2, u""}, {"12 7 2"}, "a slide jump keeps its index"},
        {{KivActionWebSite, 0, u"http://example.org"},
         {"12 8 0 http://example.org"},
         "the text travels as a string value"},
        {{KivActionHelp, 0, u""}, {}, "help is the engine's own (no overlay: nothing shows)"},
        {{KivActionCloseDialog, 0, u""}, {"12 16 0"}, "no dialog to close: the main window's"},
        {{KivActionNone, 0, u""}, {}, "no action"},
    };
    for (const Row& r : rows) {
        auto* mouse = new TEngineMouseData;
        mouse->X = 5;
        mouse->Y = 5;
        mouse->Button = 1;
        mouse->Kind = 2;
        mouse->Action = r.action;
        Post(EngineRequestMouse, mouse);
        engine->Pass();
        App.Deliver();
        EXPECT_EQ(Replies, r.replies) << r.why;
        Replies.clear();
    }
}

TEST_F(Engine, TheObjectUnderThePointerGivesHoverAndItsActionOnRelease) {
    Open(ShowText("", "object b: Box\r\nSize=800,600\r\nFitMode=None\r\nAction=nextslide\r\n"
                      "object k: KeyPoint\r\nTime=0\r\nend\r\nend\r\n"),
         true);
    WaitForSlides();
    engine->Pass();
    auto mouse = [&](uint8_t kind, int32_t button) {
        auto* m = new TEngineMouseData;
        m->X = 400;
        m->Y = 300;
        m->Kind = kind;
        m->Button = button;
        Post(EngineRequestMouse, m);
        engine->Pass();
        App.Deliver();
    };
    bool hover = false;
    WideString name;
    mouse(0, 0);
    engine->GetHover(hover, name);
    EXPECT_TRUE(hover);
    EXPECT_FALSE(name.empty());
    EXPECT_TRUE(Replies.empty()) << "a move carries out nothing";
    // A redraw replays the pointer: the hover stays, nothing is carried out.
    Controller().Pending = DrawStateRedraw;
    engine->Pass();
    App.Deliver();
    engine->GetHover(hover, name);
    EXPECT_TRUE(hover);
    EXPECT_TRUE(Replies.empty());
    mouse(1, 1);
    mouse(2, 1);
    EXPECT_EQ(Replies, std::vector<std::string>{"12 3 0"});
}

TEST_F(Engine, APausingHelpDialogStopsTheShowAndTheMainThreadSeesIt) {
    InstallThirdSlideOverlay();
    Open(ShowText() + "\r\n[dialog_help]\r\nDialogPause=1\r\n", false, true);
    ASSERT_NE(engine->Overlay(), nullptr);
    WaitForSlides();
    engine->Pass();
    ASSERT_TRUE(engine->Active());
    EXPECT_FALSE(engine->DialogShown());
    Post(EngineRequestHelp, nullptr);
    StepAndPass(20);
    EXPECT_TRUE(engine->DialogShown());
    EXPECT_FALSE(engine->Active()) << "the dialog pauses the show";
    const double frozen = engine->DisplayTime();
    StepAndPass(100);
    EXPECT_EQ(engine->DisplayTime(), frozen);
    // Closing a shown dialog is the engine's own: nothing goes to the main thread.
    auto* mouse = new TEngineMouseData;
    mouse->Action = {KivActionCloseDialog, 0, u""};
    Post(EngineRequestMouse, mouse);
    engine->Pass();
    App.Deliver();
    EXPECT_TRUE(Replies.empty());
}

TEST_F(Engine, CaptureDrawsUnderTheControllerLockAndAbsorbsADrawerWithoutPictures) {
    Open(ShowText(), true);
    WaitForSlides();
    engine->Pass();
    const int locked = Controller().LockedRuns;
    Post(EngineRequestCapture, nullptr);
    engine->Pass();
    App.Deliver();
    EXPECT_EQ(Controller().LockedRuns, locked + 1);
    EXPECT_EQ(Captures, 0) << "the recording drawer grabs no picture: no reply";
    EXPECT_FALSE(Allocator.Drawer->Capture) << "the capture flag is cleared again";
}

} // namespace
