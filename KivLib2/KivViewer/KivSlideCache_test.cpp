#include "KivLib2/KivViewer/KivSlideCache.h"

#include "KivLib2/KivViewer/KivRootItem.h"
#include "RixLib/Graphics/rixPictureMemory.h"
#include "RixLib/Win32/tyrExceptions.h"
#include "tests/support/EngineRig.h"
#include "tests/support/PictureBudget.h"
#include "tests/support/SquareVectorizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

// Slide 2 fades in over 500 ms, slide 3 is a cut, slide 4 pushes in over 400 ms.
const std::string Show =
    "[Main]\r\nopt_slidescount=4\r\nopt_synchpos1=1000\r\nopt_synchpos2=2000\r\n"
    "opt_synchpos3=3000\r\nopt_synchpos4=4000\r\n"
    "\r\n[Slide1]\r\n"
    "\r\n[Slide2]\r\nUsePersonal=1\r\nPers_Effect=1\r\nEffect_Class=3\r\nEffectTime=500\r\n"
    "\r\n[Slide3]\r\n"
    "\r\n[Slide4]\r\nUsePersonal=1\r\nPers_Effect=1\r\nEffect_Class=7\r\nEffectTime=400\r\n";

// Sets the picture memory's limit so that `bytes` fit beside what it holds now and the
// cache's reserve.
void LeaveRoomFor(int64_t bytes) {
    TPictureMemory& memory = PictureMemory();
    const int64_t target = memory.Used() + bytes;
    int64_t limit = target + target / 15;
    while (limit - limit / 16 > target)
        --limit;
    while (limit - limit / 16 < target)
        ++limit;
    memory.SetLimit(limit);
}

class SlideCache : public ::testing::Test {
protected:
    SlideCache() {
        Source = MakeRigSource(Show);
        auto* producer = new TSlideProducer(Source.get(), false);
        producer->SetViewSize({800, 600}, false, 100, 100);
        producer->SetCurrentTiming(Timing.Get());
        Cache.reset(new TSlideCache(producer, 3, true));
        Cache->Clock = [this] { return Now; };
        Cache->OnEstimateNeed = [this](TSlideCache*, TDrawContainer* c) -> int64_t {
            if (!Need.empty())
                Log.push_back("estimated " + std::to_string(c->Index));
            auto need = Need.find(c->Index);
            return need == Need.end() ? 0 : need->second;
        };
        Cache->OnSlidePrepared = [this](TSlideCache*, TDrawContainer* c) {
            Log.push_back("prepared " + std::to_string(c->Index));
            // A slide of Short runs out of picture memory while it is prepared.
            if (std::find(Short.begin(), Short.end(), c->Index) != Short.end()) {
                EXPECT_FALSE(PictureMemory().TryCharge(PictureMemory().Limit() + 1));
            }
        };
        Cache->OnListChanged = [this](TSlideCache*, TDrawContainer* const* c, int32_t n) {
            std::string line = "list";
            for (int32_t i = 0; i < n; ++i)
                line += " " + std::to_string(c[i]->Index);
            Log.push_back(line);
            return Taken;
        };
    }
    std::vector<std::string> Take() { return std::exchange(Log, {}); }
    // One update at each time: whether it prepared a slide, and what it logged.
    struct TStep {
        double x;
        bool prepared;
        std::vector<std::string> log;
    };
    template <size_t N>
    void Run(const TStep (&steps)[N]) {
        for (const TStep& s : steps) {
            EXPECT_EQ(Cache->Update(s.x), s.prepared) << s.x;
            EXPECT_EQ(Take(), s.log) << s.x;
        }
    }
    void At(double t) { Timing->DisplayTime = t; }

    TSquareVectorizerScope m_vectorizer;
    TRef<TTiming> Timing = TRef<TTiming>::Adopt(new TTiming);
    TOwned<TKivSource> Source;
    TOwned<TSlideCache> Cache;
    std::vector<std::string> Log;
    bool Taken = true;
    std::vector<int32_t> Short;
    std::map<int32_t, int64_t> Need; // what each slide ahead would take once prepared
    uint64_t Now = 1000;
};

TEST_F(SlideCache, FillsOneSlidePerUpdateAndDropsWhatLeftTheWindow) {
    const TStep steps[] = {
        {100, true, {"prepared 0", "list 0"}},
        {100, true, {"prepared 1", "list 0 1"}},
        {100, true, {"prepared 2", "list 0 1 2"}},
        {100, false, {}},
        // Into the third slide: the first two leave, one new slide per update.
        {2500, true, {"list 1 2", "list 2", "prepared 3", "list 2 3"}},
        {2500, true, {"prepared 4", "list 2 3 4"}},
        {2500, false, {}},
    };
    Run(steps);
    EXPECT_EQ(Cache->Container(2)->CycleOffset, 4000) << "index 4 is the next cycle's first";
    Cache->Clear();
    EXPECT_EQ(Cache->Count(), 0);
    EXPECT_EQ(Cache->LastChangedIndex(), -2147483647);
}

// A slide ahead of the screen is prepared when the memory holds what it needs beside what
// the pictures hold; otherwise it is made once and put off, tried again only when memory
// came back (or the retry interval passed), and prepared at once when its time comes.
TEST_F(SlideCache, ASlideAheadIsPreparedWhenTheMemoryHoldsItBesideTheScreen) {
    TPictureBudgetGuard guard;
    LeaveRoomFor(100000);
    Need = {{1, 40000}, {2, 60000}, {3, 10000}};
    const TStep steps[] = {
        {100, true, {"prepared 0", "list 0"}},
        {100, true, {"estimated 1", "prepared 1", "list 0 1"}},
    };
    Run(steps);
    TPictureCharge first(50000, "test"); // what slide 1's pictures hold once prepared
    const TStep short_[] = {
        // 60 000 more do not fit beside 50 000: made, put off.
        {100, false, {"estimated 2"}},
        {100, false, {}},
    };
    Run(short_);
    ASSERT_NE(Cache->Waiting(), nullptr);
    TDrawContainer* waiting = Cache->Waiting();
    EXPECT_EQ(waiting->Index, 2);
    Now += TPictureRetry::IntervalMs - 1;
    EXPECT_FALSE(Cache->Update(100)) << "nothing came back: not even asked again";
    EXPECT_EQ(Take(), std::vector<std::string>{});
    Now += 1;
    const TStep interval[] = {{100, false, {"estimated 2"}}};
    Run(interval);
    first.Reset();
    const TStep after[] = {
        {100, true, {"estimated 2", "prepared 2", "list 0 1 2"}},
    };
    Run(after);
    EXPECT_EQ(Cache->Container(2), waiting) << "the slide made before, not made again";
    EXPECT_EQ(Cache->Waiting(), nullptr);
}

// A cache over the rig's show of four empty slides, for the tests of the room a slide needs.
struct TRoomRig {
    TSquareVectorizerScope Vectorizer;
    TRef<TTiming> Timing = TRef<TTiming>::Adopt(new TTiming);
    TOwned<TKivSource> Source = MakeRigSource(Show);
    TOwned<TSlideCache> Cache;
    TRoomRig() {
        auto* producer = new TSlideProducer(Source.get(), false);
        producer->SetViewSize({800, 600}, false, 100, 100);
        producer->SetCurrentTiming(Timing.Get());
        Cache.reset(new TSlideCache(producer, 3, true));
    }
};

// Before a slide ahead is put off, what nobody draws from goes, oldest first, as far as the
// slide needs: pooled textures (spare), then cached pieces (held, let go on demand).
TEST(SlideCacheRoom, WhatNobodyDrawsFromGoesBeforeASlideIsPutOff) {
    struct TRow {
        int64_t Need;
        bool PoolGoes, PiecesGo, Prepared;
        const char* Shows;
    } rows[] = {
        {20000, false, false, true, "room without them"},
        {50000, true, false, true, "the pooled textures make room"},
        {80000, true, true, true, "the pieces go too"},
        {120000, true, true, false, "not enough even so: put off"},
    };
    for (const TRow& r : rows) {
        TRoomRig rig;
        TSlideCache* cache = rig.Cache.get();
        cache->OnEstimateNeed = [&](TSlideCache*, TDrawContainer*) { return r.Need; };
        TPictureBudgetGuard guard;
        TPictureMemory& memory = PictureMemory();
        LeaveRoomFor(100000);
        TPictureCharge pooled(30000, "test");
        pooled.SetSpare(true);
        std::optional<TPictureCharge> pieces(std::in_place, 40000, "test");
        const int32_t releaser = memory.AddReleaser([&] {
            if (pooled.Bytes() > 0) {
                const int64_t bytes = pooled.Bytes();
                pooled.Reset();
                return bytes;
            }
            const int64_t bytes = pieces ? pieces->Bytes() : 0;
            pieces.reset();
            return bytes;
        });
        EXPECT_TRUE(cache->Update(100)) << r.Shows << ": the slide on screen";
        EXPECT_EQ(cache->Update(100), r.Prepared) << r.Shows;
        EXPECT_EQ(pooled.Bytes() == 0, r.PoolGoes) << r.Shows;
        EXPECT_EQ(!pieces, r.PiecesGo) << r.Shows;
        memory.RemoveReleaser(releaser);
    }
}

// Weighing a slide ahead takes nothing from the picture memory, not even for a moment, so
// that no charge of the engine's meanwhile is refused for it; and a slide put off is weighed
// again without emptying the pools each time, unless the spare alone can make its room.
TEST(SlideCacheRoom, WeighingASlideTakesNothingAndAPutOffSlideEmptiesNoPoolsAgain) {
    TRoomRig rig;
    TSlideCache* cache = rig.Cache.get();
    uint64_t now = 1000;
    cache->Clock = [&] { return now; };
    cache->OnEstimateNeed = [&](TSlideCache*, TDrawContainer*) { return int64_t{70000}; };
    TPictureBudgetGuard guard;
    TPictureMemory& memory = PictureMemory();
    LeaveRoomFor(100000);
    std::optional<TPictureCharge> pieces(std::in_place, 40000, "test");
    TPictureCharge pooled;
    int asked = 0;
    const int32_t releaser = memory.AddReleaser([&] {
        ++asked;
        const int64_t bytes = pooled.Bytes();
        pooled.Reset();
        return bytes;
    });
    ASSERT_TRUE(cache->Update(100)) << "the slide on screen";
    const int64_t used = memory.Used();
    const int64_t refusals = memory.Refusals();
    memory.ResetPeak();
    EXPECT_FALSE(cache->Update(100)) << "70 000 beside 40 000 held do not fit: put off";
    EXPECT_EQ(memory.Refusals(), refusals) << "weighing it refused nobody";
    EXPECT_EQ(memory.Peak(), used) << "and took nothing";
    EXPECT_EQ(asked, 1) << "what nobody draws from was asked the first time";
    // The pools fill again while the slide waits; the interval passes, nothing came back.
    pooled = TPictureCharge(50000, "test");
    pooled.SetSpare(true);
    now += TPictureRetry::IntervalMs;
    EXPECT_FALSE(cache->Update(100)) << "still no room";
    EXPECT_EQ(pooled.Bytes(), 50000) << "the pool is not emptied for a slide the spare cannot seat";
    // The held pieces go; now the spare's going is what seats it.
    pieces.reset();
    EXPECT_TRUE(cache->Update(100)) << "room once the pool goes";
    EXPECT_EQ(pooled.Bytes(), 0);
    memory.RemoveReleaser(releaser);
}

// Nothing is prepared ahead while the frames of the slides on screen leave pictures out; a
// slide prepared ahead keeps what it had when some of its pictures were refused; the slides
// on screen are prepared whatever the memory says.
TEST_F(SlideCache, TheSlidesOnScreenComeFirst) {
    TPictureBudgetGuard guard;
    LeaveRoomFor(100000);
    Need = {{1, 10000}, {2, 10000}, {3, 500000}};
    Short = {1};
    Cache->OnScreenShort = true;
    const TStep steps[] = {
        {100, true, {"prepared 0", "list 0"}},
        {100, false, {}},
    };
    Run(steps);
    Cache->OnScreenShort = false;
    const TStep after[] = {
        // A picture of slide 1 refused while it is prepared: it is kept all the same, and
        // the next is prepared too.
        {100, true, {"estimated 1", "prepared 1", "list 0 1"}},
        {100, true, {"estimated 2", "prepared 2", "list 0 1 2"}},
        // Into slide 3 (index 2): slide 4 does not fit, and waits.
        {2500, false, {"list 1 2", "list 2", "estimated 3"}},
        // On screen, slide 4 comes whatever it needs, without being asked again.
        {3500, true, {"prepared 3", "list 2 3"}},
    };
    Run(after);
}

TEST_F(SlideCache, LeaversNobodyTookAreKeptUntilTheCacheIsCleared) {
    for (int i = 0; i < 3; ++i)
        Cache->Update(100);
    TDrawContainer* first = Cache->Container(0);
    Taken = false; // the list went to a closed queue
    Cache->Update(2500);
    ASSERT_EQ(Cache->Container(0)->Index, 2);
    // Still alive: its slide answers (a freed one would be a use after free under ASan).
    EXPECT_EQ(first->Index, 0);
    EXPECT_NE(first->Slide, nullptr);
    Cache->Clear();
    EXPECT_EQ(Cache->Count(), 0);
}

TEST_F(SlideCache, TheLastContainerStaysUntilItsSuccessorIsThere) {
    auto* producer = new TSlideProducer(Source.get(), false);
    producer->SetViewSize({800, 600}, false, 100, 100);
    producer->SetCurrentTiming(Timing.Get());
    TOwned<TSlideCache> one(new TSlideCache(producer, 7, true));
    EXPECT_EQ(one->Capacity(), 3) << "clamped";
    TOwned<TSlideCache> owned(new TSlideCache(new TSlideProducer(Source.get(), false), 1, true));
    TSlideCache& single = *owned;
    single.Producer()->SetCurrentTiming(Timing.Get());
    EXPECT_TRUE(single.Update(100));
    EXPECT_TRUE(single.Update(3500)) << "slide 3 comes while slide 0 still shows";
    EXPECT_EQ(single.Count(), 2);
    EXPECT_FALSE(single.Update(3500));
    ASSERT_EQ(single.Count(), 1);
    EXPECT_EQ(single.Container(0)->Index, 3);
}

TEST_F(SlideCache, RootComposesSinglesPairsAndHeldPairs) {
    for (int i = 0; i < 6; ++i)
        Cache->Update(100);
    ASSERT_EQ(Cache->Count(), 3);
    TDrawContainer* list[3] = {Cache->Container(0), Cache->Container(1), Cache->Container(2)};
    TRootItem root(true);
    struct Row {
        double t;
        int32_t first;  // containers of the composed items, then the overlay
        int32_t second; // -1: none
        bool withFilter;
        bool hold;
        const char* why;
    } rows[] = {
        {-5, -1, -1, false, false, "nothing has started"},
        {200, 0, 1, true, true, "the next slide's transition is composed ahead and held"},
        {1200, 0, 1, true, false, "the transition into the second slide runs"},
        {1500, 0, 1, true, false, "at the outgoing slide's gone time"},
        {1501, 1, -1, false, false, "the second slide alone: the third is a cut"},
        {2000, 1, -1, false, false, "exactly on a cut the slide that ends there shows"},
        {2001, 2, -1, false, false, "just past a cut the new slide shows alone"},
    };
    for (const Row& r : rows) {
        At(r.t);
        const bool ok = root.Compose(list, nullptr, 3);
        EXPECT_EQ(ok, r.first >= 0) << r.why;
        if (!ok) {
            EXPECT_EQ(root.ItemCount(), 0) << r.why;
            continue;
        }
        ASSERT_EQ(root.ItemCount(), r.second >= 0 ? 3 : 2) << r.why;
        EXPECT_EQ(root.GetItem(0), list[r.first]->Slide.get()) << r.why;
        if (r.second >= 0) {
            EXPECT_EQ(root.GetItem(1), list[r.second]->Slide.get()) << r.why;
        }
        EXPECT_EQ(root.GetItem(root.ItemCount() - 1), nullptr) << "the absent overlay, last";
        EXPECT_EQ(root.Filter != nullptr, r.withFilter) << r.why;
        EXPECT_EQ(root.Hold, r.hold) << r.why;
        if (r.withFilter && !r.hold) {
            EXPECT_EQ(root.Filter->Progress, r.t - 1000) << r.why;
        }
    }
}

// The blank lead-in ends at 0 where the first slide starts with a cut: the show's start (where
// the stop action returns) shows the first slide, not the blank.
TEST_F(SlideCache, TheShowsStartShowsTheFirstSlide) {
    for (int i = 0; i < 6; ++i)
        Cache->Update(0);
    ASSERT_EQ(Cache->Count(), 3);
    TDrawContainer* list[3] = {Cache->Container(0), Cache->Container(1), Cache->Container(2)};
    ASSERT_EQ(list[0]->Index, -1) << "the lead-in is prepared";
    TRootItem root(true);
    for (double t : {0.0, 1.0}) {
        At(t);
        ASSERT_TRUE(root.Compose(list, nullptr, 3)) << t;
        ASSERT_GE(root.ItemCount(), 2) << t;
        EXPECT_EQ(root.GetItem(0), list[1]->Slide.get()) << t;
    }
}

TEST_F(SlideCache, ChangesFollowSlideIndexAndShowNotAddress) {
    struct TItem : TDrawItem {
        void Draw(TDeviceDrawer&) override {}
    } item;
    TRootItem root(false);
    struct Row {
        TRootItemKey key;
        bool changed;
        const char* why;
    } rows[] = {
        {{1, 0}, true, "first"},
        {{1, 0}, false, "the same slide"},
        {{1, 3}, true, "the same address, the next cycle's slide"},
        {{2, 3}, true, "the same index of another show"},
    };
    for (const Row& r : rows) {
        root.SetComposition({&item}, nullptr, false, {r.key});
        EXPECT_EQ(root.ChangedFlag, r.changed) << r.why;
    }
}

TEST_F(SlideCache, ASlideWhoseCallbackRaisesIsDroppedAndMadeAgainNextTime) {
    At(100);
    int calls = 0;
    Cache->OnSlidePrepared = [&](TSlideCache*, TDrawContainer* c) {
        Log.push_back("prepared " + std::to_string(c->Index));
        if (++calls == 1)
            throw Exception("no textures");
    };
    EXPECT_THROW(Cache->Update(100), Exception);
    EXPECT_EQ(Cache->Count(), 0);
    EXPECT_EQ(Take(), std::vector<std::string>{"prepared 0"}) << "nothing was listed";
    EXPECT_TRUE(Cache->Update(100));
    EXPECT_EQ(Take(), (std::vector<std::string>{"prepared 0", "list 0"}));
}

} // namespace
