#include "KivLib2/KivViewer/KivMusicPlayer.h"

#include "RixLib/Win32/tyrDateTime.h"
#include "RixLib/rixIniFile.h"
#include "RixLib/rixStreams.h"
#include "tests/support/FakeMusicPlayer.h"
#include "tests/support/SourceFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TFakeMusicPlayer* g_lastFake = nullptr;
std::map<WideString, int32_t> g_durations;

TMusicPlayer* MakeFake() {
    auto* fake = new TFakeMusicPlayer;
    fake->Durations = g_durations;
    g_lastFake = fake;
    return fake;
}

// A show with its soundtrack, a player over it on the fake back end, and passes by hand.
struct TRig : TSourceFixture {
    TOwned<TKivMusicPlayer> Player;
    TFakeMusicPlayer* Fake = nullptr;
    TMusicPlayerFactory OldFactory;

    explicit TRig(const std::string& show, std::map<WideString, int32_t> durations = {},
                  bool backend = true)
        : TSourceFixture(show) {
        g_durations = std::move(durations);
        g_lastFake = nullptr;
        OldFactory = SetMusicPlayerFactory(backend ? &MakeFake : nullptr);
        Player.reset(new TKivMusicPlayer(Source.get(), false));
        Fake = g_lastFake;
    }
    ~TRig() {
        Player.reset();
        SetMusicPlayerFactory(OldFactory);
    }
    // One loader pass and one player pass per step of the fake clock.
    void Run(double ms, double step = 5) {
        for (double t = 0; t < ms; t += step) {
            Fake->Step(step);
            Player->LoaderPass();
            Player->Pass();
        }
    }
    void Passes(int n = 2) {
        for (int i = 0; i < n; ++i) {
            Player->LoaderPass();
            Player->Pass();
        }
    }
    std::vector<double> Times(const std::string& what) {
        std::vector<double> out;
        for (auto& c : Fake->CallsWith(what))
            out.push_back(TFakeMusicPlayer::TimeOf(c));
        return out;
    }
};

std::string Show(const std::string& main, const std::string& slides = "") {
    return "[Main]\r\nopt_usemusic=1\r\n" + main + "\r\n" + slides;
}

// Two slides of 4000 ms; the second has a sound of 3000 ms.
const std::string TwoSlides = "opt_slidescount=2\r\nopt_synchpos1=4000\r\nopt_synchpos2=8000\r\n";
const std::string SoundOnSecond =
    "[Slide1]\r\nSound=@\r\n[Slide2]\r\nSound=s.wav\r\nSoundLength=3000\r\n";

TEST(TKivMusicPlayer, GlobalListPlaysItsItemsInTurnAndRepeats) {
    TRig rig(Show("opt_music_count=2\r\nopt_music1=a.wav\r\nopt_lengthlist1=3000\r\n"
                  "opt_music2=b.wav\r\nopt_lengthlist2=4000\r\n" +
                  TwoSlides),
             {{u"a.wav", 3000}, {u"b.wav", 4000}});
    ASSERT_NE(rig.Fake, nullptr);
    rig.Passes();
    rig.Player->SetRunning(true);
    rig.Run(12000);
    struct TRow {
        const char* Call;
        std::vector<double> At; // clock times, 5 ms passes
    } rows[] = {
        {"play a.wav", {5, 7005}},
        {"play b.wav", {3005}},
        {"stop a.wav", {3005, 10005}},
        {"stop b.wav", {7005}},
        // Opened 5000 ms ahead of the start (the first ones right away).
        {"create a.wav", {0, 2005}},
        {"create b.wav", {0, 5005}},
    };
    for (const TRow& r : rows) {
        std::vector<double> got = rig.Times(r.Call);
        ASSERT_GE(got.size(), r.At.size()) << r.Call;
        for (size_t i = 0; i < r.At.size(); ++i)
            EXPECT_NEAR(got[i], r.At[i], 10) << r.Call << " #" << i;
    }
    EXPECT_NEAR(rig.Player->CurrentTime(), 12000, 6);
}

TEST(TKivMusicPlayer, SlideSoundPlaysInItsSlideAndStopsTenMsEarly) {
    struct TCase {
        const char* What;
        double SeekTo;      // -1: from the start
        int32_t FileOffset; // where the file is opened
        double PlayAt;      // clock time of the start
        bool Made;
    } cases[] = {
        {"from the start", -1, 0, 4000, true},
        {"seek into the sound", 5000, 1000, 0, true},
        {"seek past its end", 7500, 0, 0, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TRig rig(Show(TwoSlides, SoundOnSecond), {{u"s.wav", 10000}});
        double origin = 0;
        if (c.SeekTo >= 0) {
            // The first window's sound is opened and then cancelled by the seek.
            rig.Player->LoaderPass();
            rig.Fake->Calls.clear();
            rig.Player->SetTime(c.SeekTo, -1);
            rig.Passes();
            EXPECT_EQ(rig.Player->CurrentTime(), c.SeekTo);
            origin = rig.Fake->Clock - c.SeekTo;
        }
        rig.Player->SetRunning(true);
        rig.Run(9000);
        // Show times of the calls; the next cycle's sound (at 12000) is left out.
        auto showTimes = [&](const std::string& what, std::vector<std::string>* calls) {
            std::vector<double> out;
            for (auto& call : rig.Fake->CallsWith(what)) {
                double t = TFakeMusicPlayer::TimeOf(call) - origin;
                if (t >= std::max(c.SeekTo, 0.0) && t < (calls ? 7000 : 8000)) {
                    out.push_back(t);
                    if (calls)
                        calls->push_back(call);
                }
            }
            return out;
        };
        std::vector<std::string> creates;
        // The sound is opened when the seek's window (or the first one) reaches it.
        showTimes("create s.wav", &creates);
        EXPECT_EQ(creates.size(), c.Made ? 1u : 0u);
        if (!c.Made)
            continue;
        EXPECT_NE(creates[0].find("s.wav " + std::to_string(c.FileOffset)), std::string::npos)
            << creates[0];
        auto plays = showTimes("play s.wav", nullptr);
        auto stops = showTimes("stop s.wav", nullptr);
        ASSERT_EQ(plays.size(), 1u);
        ASSERT_EQ(stops.size(), 1u);
        double playShow = plays[0], stopShow = stops[0];
        EXPECT_NEAR(playShow, std::max(c.SeekTo, 4000.0), 6);
        EXPECT_GE(stopShow, 6990 - 1);
        EXPECT_LE(stopShow, 6990 + 6);
    }
}

TEST(TKivMusicPlayer, SetTimeHoldsThePositionUntilRunning) {
    TRig rig(Show(TwoSlides));
    rig.Player->SetRunning(true);
    rig.Run(100);
    EXPECT_NEAR(rig.Player->CurrentTime(), 100, 6); // the run began with the first pass
    rig.Player->SetTime(2500, -1);
    rig.Run(200);
    EXPECT_EQ(rig.Player->CurrentTime(), 2500);
    size_t queued = rig.Player->Events().Count();
    rig.Player->SetRunning(true);
    EXPECT_EQ(rig.Player->Events().Count(), queued + 1);
    rig.Player->SetRunning(true); // no change: nothing posted
    EXPECT_EQ(rig.Player->Events().Count(), queued + 1);
    rig.Run(300);
    EXPECT_NEAR(rig.Player->CurrentTime(), 2800, 6);
}

TEST(TKivMusicPlayer, EndTimeCapsTheTimeWithoutChangingIt) {
    TRig rig(Show(TwoSlides));
    rig.Player->SetRunning(true);
    rig.Run(500);
    rig.Player->SetEndTime(700);
    rig.Passes(1);
    EXPECT_EQ(rig.Player->LastEndTime.load(), 700);
    EXPECT_TRUE(rig.Player->ClockRunning()); // still running
    double before = rig.Player->CurrentTime();
    EXPECT_GE(before, 490);
    rig.Run(1000);
    EXPECT_EQ(rig.Player->CurrentTime(), 700);
    rig.Player->SetEndTime(5000);
    rig.Passes(1);
    EXPECT_NEAR(rig.Player->CurrentTime(), 1500, 12);
}

TEST(TKivMusicPlayer, PauseInSyncModeStopsAndResumesTheSameChannels) {
    TRig rig(Show("opt_syncmode=1\r\nopt_music_count=1\r\nopt_music1=a.wav\r\n"
                  "opt_lengthlist1=20000\r\n" +
                      TwoSlides + "opt_repeat=stop\r\n",
                  SoundOnSecond),
             {{u"a.wav", 20000}, {u"s.wav", 3000}});
    rig.Player->SetRunning(true);
    rig.Run(5000);
    rig.Player->SetRunning(false);
    rig.Run(1000);
    EXPECT_NEAR(rig.Player->CurrentTime(), 5000, 6);
    EXPECT_EQ(rig.Times("stop a.wav").size(), 1u);
    EXPECT_EQ(rig.Times("stop s.wav").size(), 1u);
    rig.Player->SetRunning(true);
    rig.Run(500);
    // Resumed on the same channels: opened once each, played twice.
    EXPECT_EQ(rig.Times("create a.wav").size(), 1u);
    EXPECT_EQ(rig.Times("play a.wav").size(), 2u);
    EXPECT_EQ(rig.Times("play s.wav").size(), 2u);
    auto plays = rig.Fake->CallsWith("play a.wav");
    double resumedAt = std::stod(plays[1].substr(plays[1].find(" at ") + 4));
    EXPECT_NEAR(resumedAt, 5000, 10); // where the pause stopped it
}

TEST(TKivMusicPlayer, SyncModeMakesOneSequencePerShowCycle) {
    struct TCase {
        const char* Repeat;
        int Plays; // of the global item in 20 s of an 8 s show
    } cases[] = {{"repeat", 3}, {"stop", 1}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Repeat);
        TRig rig(Show("opt_syncmode=1\r\nopt_repeatmusic=0\r\nopt_music_count=1\r\n"
                      "opt_music1=a.wav\r\nopt_lengthlist1=6000\r\nopt_repeat=" +
                      std::string(c.Repeat) + "\r\n" + TwoSlides),
                 {{u"a.wav", 6000}});
        rig.Player->SetRunning(true);
        rig.Run(20000, 10);
        auto plays = rig.Times("play a.wav");
        EXPECT_EQ(static_cast<int>(plays.size()), c.Plays);
        for (size_t i = 0; i < plays.size(); ++i)
            EXPECT_NEAR(plays[i] - plays[0], 8000.0 * i, 12) << i;
        EXPECT_LE(plays[0], 30);
    }
}

TEST(TKivMusicPlayer, SyncModeShowShorterThanASoundCycleKeepsItsMusicAcrossSeeks) {
    // A 200 ms show repeating: its one sequence plays on over the cycles, and a seek, into
    // the first cycle or a later one, brings the music back where the show time is.
    struct TCase {
        double SeekTo;
        double FileAt; // where the file is opened after the seek
    } cases[] = {{50, 50}, {1150, 1150}, {4100, 4100}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.SeekTo);
        TRig rig(Show("opt_syncmode=1\r\nopt_music_count=1\r\nopt_music1=a.wav\r\n"
                      "opt_lengthlist1=20000\r\nopt_slidescount=2\r\nopt_synchpos1=100\r\n"
                      "opt_synchpos2=200\r\nopt_repeat=repeat\r\n"),
                 {{u"a.wav", 20000}});
        rig.Player->SetRunning(true);
        rig.Run(1000);
        EXPECT_EQ(rig.Times("play a.wav").size(), 1u) << "not restarted every cycle";
        rig.Fake->Calls.clear();
        rig.Player->SetTime(c.SeekTo, -1);
        rig.Passes();
        rig.Player->SetRunning(true);
        rig.Run(1000);
        EXPECT_EQ(rig.Times("play a.wav").size(), 1u) << "the music after the seek";
        EXPECT_EQ(rig.Fake->CallsWith("create a.wav " + std::to_string(int(c.FileAt))).size(), 1u);
        EXPECT_EQ(rig.Player->Items().size(), 1u);
    }
}

TEST(TKivMusicPlayer, FreeRunningListSurvivesSeeksUntilASlideListReplacesIt) {
    // Slide 3 (8000 to 12000) brings its own list; the global one runs free of the show time.
    TRig rig(Show("opt_music_count=1\r\nopt_music1=a.wav\r\nopt_lengthlist1=60000\r\n"
                  "opt_slidescount=3\r\nopt_synchpos1=4000\r\nopt_synchpos2=8000\r\n"
                  "opt_synchpos3=12000\r\nopt_repeat=stop\r\n",
                  "[Slide1]\r\n[Slide2]\r\n[Slide3]\r\nUsePersonal=1\r\nMusicAction=2\r\n"
                  "MusicCount=1\r\nSubMusic1=x.wav\r\nSubMusicLength1=3000\r\n"),
             {{u"a.wav", 60000}, {u"x.wav", 3000}});
    rig.Player->SetRunning(true);
    rig.Run(1000);
    rig.Player->SetTime(6000, -1); // the global list goes on playing through the seek
    rig.Player->SetRunning(true);
    rig.Run(1000);
    EXPECT_EQ(rig.Times("play a.wav").size(), 1u);
    EXPECT_TRUE(rig.Times("stop a.wav").empty());
    rig.Run(1500); // show time 8500: slide 3's list has started and ended the global one
    EXPECT_EQ(rig.Times("play x.wav").size(), 1u);
    auto stops = rig.Times("stop a.wav");
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_NEAR(stops[0], rig.Times("play x.wav")[0], 6);
    rig.Run(5000); // the global list does not come back
    EXPECT_EQ(rig.Times("play a.wav").size(), 1u);
}

TEST(TKivMusicPlayer, MusicReadyWhenPausedWaitsForTheFiles) {
    TRig rig(Show("opt_music_count=1\r\nopt_music1=a.wav\r\nopt_lengthlist1=3000\r\n" + TwoSlides,
                  SoundOnSecond),
             {{u"a.wav", 3000}, {u"s.wav", 3000}});
    rig.Player->Pass(); // the loader has not answered yet
    EXPECT_FALSE(rig.Player->MusicReady);
    rig.Passes(1);
    EXPECT_TRUE(rig.Player->MusicReady);
    rig.Player->SetTime(5000, -1); // into the slide sound, which is opened afresh
    EXPECT_FALSE(rig.Player->MusicReady);
    rig.Player->Pass(); // the seek is applied: cleared again until the new files answer
    EXPECT_FALSE(rig.Player->MusicReady);
    rig.Passes(2);
    EXPECT_TRUE(rig.Player->MusicReady);
}

TEST(TKivMusicPlayer, ListWithNothingToLoadIsReadyAtOnce) {
    // The engine starts only once the music is ready: a list whose preload opens nothing must
    // not hold the show on its first frame.
    struct TCase {
        const char* What;
        std::string Main;
    } cases[] = {
        {"an item without a length", "opt_music_count=1\r\nopt_music1=a.wav\r\n"},
        {"an item of length 0", "opt_music_count=1\r\nopt_music1=a.wav\r\nopt_lengthlist1=0\r\n"},
        {"not repeating", "opt_repeatmusic=0\r\nopt_music_count=1\r\nopt_music1=a.wav\r\n"},
        {"in sync mode", "opt_syncmode=1\r\nopt_music_count=1\r\nopt_music1=a.wav\r\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TRig rig(Show(c.Main + TwoSlides), {{u"a.wav", 3000}});
        rig.Passes();
        EXPECT_TRUE(rig.Player->MusicReady);
        rig.Player->SetTime(2000, -1);
        rig.Passes();
        EXPECT_TRUE(rig.Player->MusicReady);
        EXPECT_TRUE(rig.Fake->CallsWith("create").empty());
    }
}

TEST(TKivMusicPlayer, SequenceIsReadyOnlyWhenEveryDueItemHasAHandle) {
    // A paused free-running sequence over a list made by hand, every item inside the first
    // look-ahead; handles held by hand stand for other items holding them.
    struct TCase {
        const char* What;
        int Skipped;     // items of length 0 at the start, which the walk steps over
        int Due;         // items of 1000 ms after them
        int Held;        // handles taken elsewhere
        int Passes;      // before the first look
        bool Ready;      // then
        bool MusicReady; // then
    } cases[] = {
        {"every due item has a handle", 0, 3, 0, 2, true, true},
        // The player holds all it may: it lets the show go, as it cannot open more.
        {"no free handle for a due item", 0, 3, MaxLiveChannels - 1, 4, false, true},
        {"the step bound runs out before a due item", MaxPreloadSteps + 10, 1, 0, 1, false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TPlayList list(false);
        for (int k = 0; k < c.Skipped; ++k)
            list.AddFile(u"z.wav", 0);
        for (int k = 0; k < c.Due; ++k)
            list.AddFile(u"a" + UTF8ToWide(std::to_string(k)) + u".wav", 1000);
        TRig rig(Show(TwoSlides), {{u"a0.wav", 1000}, {u"a1.wav", 1000}, {u"a2.wav", 1000}});
        auto* sequence = new TPlaySequence(rig.Player.get(), false, false, &list);
        for (int k = 0; k < c.Held; ++k)
            ASSERT_TRUE(rig.Player->TakeChannelSlot());
        rig.Passes(c.Passes);
        EXPECT_EQ(sequence->Ready, c.Ready);
        EXPECT_EQ(rig.Player->MusicReady.load(), c.MusicReady);
        // Once handles come free, and on later passes, every due item gets one.
        for (int k = 0; k < c.Held; ++k)
            rig.Player->ReturnChannelSlot();
        rig.Passes(3);
        EXPECT_TRUE(sequence->Ready);
        EXPECT_TRUE(rig.Player->MusicReady);
        EXPECT_EQ(static_cast<int>(sequence->Channels.size()), c.Due);
        EXPECT_EQ(rig.Fake->CallsWith("create a").size(), static_cast<size_t>(c.Due));
        sequence->Free();
    }
}

TEST(TKivMusicPlayer, HandleFreedAfterAStarvedPreloadHoldsTheShowForOnePass) {
    // The sequence finds no handle for its second item; a slide sound that ends later in the
    // same pass gives one back, which the sequence takes on the next pass.
    TPlayList list(false);
    list.AddFile(u"a0.wav", 1000);
    list.AddFile(u"a1.wav", 1000);
    TRig rig(Show(TwoSlides), {{u"a0.wav", 1000}, {u"a1.wav", 1000}, {u"s.wav", 1000}});
    auto* sequence = new TPlaySequence(rig.Player.get(), false, false, &list);
    auto* comment = new TPlayComment(rig.Player.get(), false);
    comment->Setup(u"s.wav", 0, 0, 5); // over at once, once answered
    const int held = MaxLiveChannels - 2;
    for (int k = 0; k < held; ++k)
        ASSERT_TRUE(rig.Player->TakeChannelSlot());
    rig.Player->Pass(); // the sequence takes the last handle before any answer
    rig.Passes(1);
    EXPECT_FALSE(sequence->Ready);
    EXPECT_EQ(rig.Player->LiveChannels(), MaxLiveChannels - 1); // the sound has ended
    EXPECT_FALSE(rig.Player->MusicReady) << "a handle is free for the due item";
    rig.Passes(2);
    EXPECT_TRUE(sequence->Ready);
    EXPECT_TRUE(rig.Player->MusicReady);
    EXPECT_EQ(sequence->Channels.size(), 2u);
    for (int k = 0; k < held; ++k)
        rig.Player->ReturnChannelSlot();
    sequence->Free();
}

TEST(TKivMusicPlayer, DegenerateListsAndShowsDoNotHang) {
    struct TCase {
        const char* What;
        std::string Show;
    } cases[] = {
        {"repeating list of zero lengths",
         Show("opt_music_count=2\r\nopt_music1=a.wav\r\nopt_music2=b.wav\r\n" + TwoSlides)},
        {"show without length", Show("opt_syncmode=1\r\nopt_music_count=1\r\nopt_music1=a.wav\r\n"
                                     "opt_lengthlist1=1000\r\nopt_slidescount=2\r\n",
                                     SoundOnSecond)},
        {"no slides", Show("opt_music_count=1\r\nopt_music1=a.wav\r\nopt_lengthlist1=1\r\n")},
        {"far seek over a short repeating list",
         Show("opt_music_count=1\r\nopt_music1=a.wav\r\nopt_lengthlist1=1\r\n" + TwoSlides)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TRig rig(c.Show, {{u"a.wav", 1000}, {u"s.wav", 1000}});
        rig.Player->SetRunning(true);
        rig.Run(200);
        rig.Player->SetTime(1e9, -1);
        rig.Player->SetRunning(true);
        rig.Run(200);
        EXPECT_NEAR(rig.Player->CurrentTime(), 1e9 + 200, 6);
    }
}

// Show lines of a global list: count items named PREFIX0, PREFIX1, ... with the lengths the
// function gives, and the durations of their files.
std::string ListLines(int count, const std::string& prefix, int (*length)(int),
                      std::map<WideString, int32_t>* durations) {
    std::string out = "opt_music_count=" + std::to_string(count) + "\r\n";
    for (int k = 0; k < count; ++k) {
        std::string n = std::to_string(k + 1), name = prefix + std::to_string(k) + ".wav";
        out += "opt_music" + n + "=" + name + "\r\nopt_lengthlist" + n + "=" +
               std::to_string(length(k)) + "\r\n";
        if (durations && length(k) > 0)
            (*durations)[UTF8ToWide(name)] = length(k);
    }
    return out;
}

TEST(TKivMusicPlayer, HostileShowsKeepHandlesAndItemsBounded) {
    // A ten-millisecond show of two slides, each with its sound.
    const std::string tinyShow = "opt_slidescount=2\r\nopt_synchpos1=5\r\nopt_synchpos2=10\r\n"
                                 "opt_repeat=repeat\r\n";
    const std::string tinySounds =
        "[Slide1]\r\nSound=s.wav\r\nSoundLength=5\r\n[Slide2]\r\nSound=s.wav\r\n"
        "SoundLength=5\r\n";
    std::map<WideString, int32_t> durations{{u"s.wav", 1000}};
    struct TCase {
        const char* What;
        std::string Show;
    } cases[] = {
        {"a 1 ms item among 4095 of length 0",
         Show(ListLines(
                  MaxMusicItems, "a", [](int k) { return k == 0 ? 1 : 0; }, &durations) +
              TwoSlides)},
        {"a list of 1 ms items", Show(ListLines(
                                          MaxMusicItems, "a", [](int) { return 1; }, &durations) +
                                      TwoSlides)},
        {"a 10 ms cycle with slide sounds", Show(tinyShow, tinySounds)},
        {"a 10 ms cycle in sync mode",
         Show("opt_syncmode=1\r\nopt_music_count=1\r\nopt_music1=a0.wav\r\n"
              "opt_lengthlist1=3000\r\n" +
                  tinyShow,
              tinySounds)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TRig rig(c.Show, durations);
        int maxLive = 0;
        size_t maxItems = 0;
        int32_t maxSteps = 0;
        auto watch = [&](double ms, bool running) {
            for (double t = 0; t < ms; t += 5) {
                int32_t before =
                    rig.Player->CurrentSequence ? rig.Player->CurrentSequence->NextItem : 0;
                if (running)
                    rig.Fake->Step(5);
                rig.Player->LoaderPass();
                rig.Player->Pass();
                maxLive = std::max(maxLive, rig.Fake->Live);
                maxItems = std::max(maxItems, rig.Player->Items().size());
                if (!running && rig.Player->CurrentSequence)
                    maxSteps = std::max(maxSteps, rig.Player->CurrentSequence->NextItem - before);
            }
        };
        watch(200, false);
        EXPECT_TRUE(rig.Player->MusicReady); // the show can start
        EXPECT_LE(maxSteps, MaxPreloadSteps);
        rig.Player->SetRunning(true);
        watch(2000, true);
        EXPECT_NEAR(rig.Player->CurrentTime(), 2000, 6); // and it plays on
        EXPECT_LE(maxLive, MaxLiveChannels);
        EXPECT_LE(rig.Player->LiveChannels(), MaxLiveChannels);
        // The global list, and one cycle's slide sounds and sequence.
        EXPECT_LE(maxItems, 4u);
    }
}

TEST(TKivMusicPlayer, ShortItemsBeyondTheHandleBoundStillPlayInTurn) {
    std::map<WideString, int32_t> durations;
    const int count = 2 * MaxLiveChannels + 20;
    const std::string show = Show("opt_repeatmusic=0\r\n" +
                                  ListLines(
                                      count, "a", [](int) { return 50; }, &durations) +
                                  TwoSlides);
    TRig rig(show, durations);
    rig.Passes();
    rig.Player->SetRunning(true);
    int maxLive = 0;
    for (int t = 0; t < count * 50 + 500; t += 5) {
        rig.Run(5);
        maxLive = std::max(maxLive, rig.Fake->Live);
    }
    EXPECT_LE(maxLive, MaxLiveChannels);
    std::vector<double> first = rig.Times("play a0.wav");
    ASSERT_EQ(first.size(), 1u);
    for (int k = 0; k < count; ++k) {
        std::vector<double> plays = rig.Times("play a" + std::to_string(k) + ".wav");
        ASSERT_EQ(plays.size(), 1u) << k;
        EXPECT_NEAR(plays[0] - first[0], 50.0 * k, 6) << k;
    }
}

TEST(TKivMusicPlayer, SlideSoundWaitsForAHandleWhileShortItemsHoldThemAll) {
    // A free-running list of 20 ms items keeps every handle taken; the second slide's sound
    // (7000 to 10000), scheduled once the show is under way or after a seek into it, still
    // plays once handles come free, from where the show is in it.
    struct TCase {
        const char* What;
        double SeekTo; // -1: none
        double PlayAt; // clock time of the start
        double FileAt; // position in the file at the start
    } cases[] = {
        {"from the start", -1, 7000, 0},
        {"seek into the sound", 8000, 2000, 1000},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        std::map<WideString, int32_t> durations{{u"s.wav", 3000}};
        TRig rig(Show("opt_repeatmusic=0\r\nopt_slidescount=2\r\nopt_synchpos1=7000\r\n"
                      "opt_synchpos2=10000\r\n" +
                          ListLines(
                              MaxMusicItems, "a", [](int) { return 20; }, &durations),
                      SoundOnSecond),
                 durations);
        rig.Passes();
        rig.Player->SetRunning(true);
        int maxLive = 0;
        auto run = [&](int ms) {
            for (int t = 0; t < ms; t += 5) {
                rig.Run(5);
                maxLive = std::max(maxLive, rig.Fake->Live);
            }
        };
        if (c.SeekTo >= 0) {
            run(2000);
            rig.Player->SetTime(c.SeekTo, -1);
            rig.Player->SetRunning(true);
        }
        run(8000 - 2000 * (c.SeekTo >= 0));
        EXPECT_LE(maxLive, MaxLiveChannels);
        std::vector<double> plays = rig.Times("play s.wav");
        ASSERT_EQ(plays.size(), 1u) << "the slide sound";
        EXPECT_NEAR(plays[0], c.PlayAt, 30);
        auto calls = rig.Fake->CallsWith("play s.wav");
        const double at = std::stod(calls[0].substr(calls[0].find(" at ") + 4));
        EXPECT_NEAR(at, c.FileAt, 30) << "in step with the show";
    }
}

TEST(TKivMusicPlayer, WithoutABackEndItRunsOnTheTimer) {
    TRig rig(Show("opt_music_count=1\r\nopt_music1=a.wav\r\nopt_lengthlist1=3000\r\n" + TwoSlides),
             {}, false);
    EXPECT_EQ(rig.Fake, nullptr);
    EXPECT_EQ(rig.Player->Backend(), nullptr);
    for (int i = 0; i < 3; ++i) {
        rig.Player->LoaderPass();
        rig.Player->Pass();
    }
    EXPECT_TRUE(rig.Player->MusicReady); // answered without a back end
    rig.Player->SetRunning(true);
    rig.Player->Pass();
    double t0 = rig.Player->CurrentTime();
    SleepMs(50);
    EXPECT_GE(rig.Player->CurrentTime() - t0, 40);
}

TEST(TKivMusicPlayer, ThreadsRunTheSameScheduleAndStopWithin2s) {
    TRig rig(Show("opt_music_count=1\r\nopt_music1=a.wav\r\nopt_lengthlist1=3000\r\n" + TwoSlides),
             {{u"a.wav", 3000}});
    ASSERT_TRUE(rig.Player->Start());
    rig.Player->SetTime(0, -1); // sent: returns once applied
    rig.Player->SetRunning(true);
    for (int i = 0; i < 400 && rig.Times("play a.wav").empty(); ++i) {
        rig.Fake->Step(5);
        SleepMs(5);
    }
    EXPECT_EQ(rig.Times("play a.wav").size(), 1u);
    uint32_t t0 = TickCount();
    rig.Player->StopAndWait();
    EXPECT_LT(TickCount() - t0, 2000u);
    rig.Player->SetTime(10, -1); // the thread has ended: returns at once
}

} // namespace
