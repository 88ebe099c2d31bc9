/*
 * Drives the multi-timer without real time or a real timer. The fixture installs a factory that
 * makes TFakeTimer and a clock that returns g_now; a test sets g_now, calls Fire as the system
 * timer would, and then looks at the events, the log and the interval the fake was given. TFireLog
 * supplies the handler and can remove events from inside it. The last two tests need no fixture,
 * as they cover the factory check and the settings of TCustomWinTimer alone.
 */
#include "RixLib/rixTimer2.h"

#include "RixLib/Win32/tyrExceptions.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A timer that only records how it was programmed.
class TFakeTimer : public TCustomWinTimer {
public:
    int Updates = 0;
    // Makes the protected DoTimer callable, which is how a tick arrives in these tests.
    void Fire() { DoTimer(); }

protected:
    void UpdateTimer() override { ++Updates; }
};

// Not an owner: the multi-timer frees the timer it got from the factory. The pointer is therefore
// good only while the most recently made multi-timer lives. It is a global because the factory is
// a plain function pointer and can carry no state.
TFakeTimer* g_lastTimer = nullptr;
TCustomTimer* MakeFakeTimer() {
    g_lastTimer = new TFakeTimer;
    return g_lastTimer;
}

uint32_t g_now = 0;
uint32_t FakeNow() {
    return g_now;
}

// Installs the fake factory and clock for one test.
class MultiTimer : public ::testing::Test {
protected:
    void SetUp() override {
        // The previous factory and clock are kept for TearDown, so that later tests find the
        // globals as they were.
        m_factory = SetTimerFactory(&MakeFakeTimer);
        m_clock = SetMultiTimerClock(&FakeNow);
        g_now = 0;
    }
    void TearDown() override {
        SetTimerFactory(m_factory);
        SetMultiTimerClock(m_clock);
    }
    TFakeTimer& Fake() { return *g_lastTimer; }

private:
    TTimerFactory m_factory = nullptr;
    TTickSource m_clock = nullptr;
};

// Records the fire times of the events it handles; may remove events as it goes.
struct TFireLog {
    explicit TFireLog(TMultiTimer* timer = nullptr) : Timer(timer) {}
    TMultiTimer* Timer;
    std::vector<std::pair<int32_t, uint32_t>> Fires; // (tag, now)
    // Points at the test's own variable, not at the event, because RemoveEvent clears the variable
    // it is given.
    TMultiTimerEvent** RemoveOnFire = nullptr;
    TMultiTimerEvent** AlsoRemove = nullptr;
    void Handle(TMultiTimerEvent* event) {
        // Logged before any removal, since RemoveEvent may give up the event.
        Fires.emplace_back(event->Tag, g_now);
        // After the removal the variable is nil and matches no further event, so the removal
        // happens once.
        if (RemoveOnFire && *RemoveOnFire == event) {
            Timer->RemoveEvent(*RemoveOnFire);
            if (AlsoRemove)
                Timer->RemoveEvent(*AlsoRemove);
        }
    }
    TTimerEventHandler Method() { return TTimerEventHandler::Bind<&TFireLog::Handle>(this); }
};

} // namespace

TEST_F(MultiTimer, LateTickCatchesUpEveryMissedPeriod) {
    TMultiTimer timer;
    TFireLog log(&timer);
    TMultiTimerEvent* e = timer.AddEvent(20, 1, log.Method());
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(Fake().GetEnabled());
    EXPECT_EQ(Fake().GetInterval(), 20);
    g_now = 65;
    Fake().Fire();
    EXPECT_EQ(e->FireCount, 3); // for 20, 40 and 60
    EXPECT_EQ(e->DueTime, 80u);
    timer.RemoveEvent(e);
    EXPECT_EQ(e, nullptr);
    // Removing the last event switches the timer off.
    EXPECT_FALSE(Fake().GetEnabled());
}

TEST_F(MultiTimer, CatchUpAfterALongStallIsCapped) {
    TMultiTimer timer;
    TFireLog log(&timer);
    TMultiTimerEvent* e = timer.AddEvent(1, 1, log.Method());
    g_now = 3600000; // an hour later
    Fake().Fire();
    EXPECT_EQ(e->FireCount, MultiTimerMaxCatchUp);
    EXPECT_EQ(e->DueTime, 3600001u); // the missed periods are dropped
    // Exactly the new due time: one more firing shows that the event is back in its normal rhythm
    // after the drop.
    g_now = 3600001;
    Fake().Fire();
    EXPECT_EQ(e->FireCount, MultiTimerMaxCatchUp + 1);
    timer.RemoveEvent(e);
}

TEST_F(MultiTimer, DueTimesCompareAcrossTheTickWrap) {
    struct TCase {
        const char* What;
        uint32_t Added, Tick;
        int32_t Fires;
    };
    // Every event is due 32 ticks after it is added, so 0xFFFFFFF0 leads to 0x10. Seen from
    // 0xFFFFFFFF that is 17 ahead, although the plain number is smaller. In the last row the due
    // time is 0xFFFFFFF0 and the tick at 1 comes 17 late.
    const TCase cases[] = {
        {"due after the wrap, tick before it", 0xFFFFFFF0u, 0xFFFFFFFFu, 0},
        {"due after the wrap, tick after the wrap but early", 0xFFFFFFF0u, 0x00000005u, 0},
        {"due after the wrap, tick on time", 0xFFFFFFF0u, 0x00000010u, 1},
        {"due before the wrap, tick after it", 0xFFFFFFD0u, 0x00000001u, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TMultiTimer timer;
        TFireLog log(&timer);
        g_now = c.Added;
        TMultiTimerEvent* e = timer.AddEvent(32, 1, log.Method());
        g_now = c.Tick;
        Fake().Fire();
        EXPECT_EQ(e->FireCount, c.Fires);
        timer.RemoveEvent(e);
    }
}

TEST_F(MultiTimer, EarlierEventReprogramsTheTimerAfterTicks) {
    TMultiTimer timer;
    TFireLog log(&timer);
    TMultiTimerEvent* slow = timer.AddEvent(1000, 1, log.Method());
    g_now = 1000;
    Fake().Fire();
    // The event fired at 1000 and waits another 1000, which does not shorten the interval, so the
    // next tick is expected at 1000 + 1000.
    EXPECT_EQ(timer.LastProgrammedDue(), 2000u);
    // Due at 1520, well before the tick programmed for 2000.
    g_now = 1500;
    TMultiTimerEvent* fast = timer.AddEvent(20, 2, log.Method());
    EXPECT_EQ(Fake().GetInterval(), 20);
    EXPECT_EQ(timer.LastProgrammedDue(), 1520u);
    // A later event leaves the programmed tick alone.
    TMultiTimerEvent* later = timer.AddEvent(500, 3, log.Method());
    // The third event is due at 2000, 480 after the tick already set for 1520.
    EXPECT_EQ(Fake().GetInterval(), 20);
    timer.RemoveEvent(later);
    timer.RemoveEvent(fast);
    timer.RemoveEvent(slow);
}

TEST_F(MultiTimer, TickLowersTheIntervalToTheSmallestWaitButNeverRaisesIt) {
    TMultiTimer timer;
    TFireLog log(&timer);
    TMultiTimerEvent* a = timer.AddEvent(100, 1, log.Method());
    g_now = 10;
    TMultiTimerEvent* b = timer.AddEvent(300, 2, log.Method()); // due 310: nothing changes
    EXPECT_EQ(Fake().GetInterval(), 100);
    g_now = 100;
    Fake().Fire(); // a fires, next due 200; b waits 210
    // The shorter wait is 100, equal to the interval and not below it, so the timer is left as it
    // is.
    EXPECT_EQ(Fake().GetInterval(), 100);
    g_now = 295;
    Fake().Fire(); // a fires (200), due 300: wait 5; b waits 15
    EXPECT_EQ(Fake().GetInterval(), 5);
    timer.RemoveEvent(a);
    g_now = 300;
    Fake().Fire(); // only b is left, waiting 10: the interval is not raised
    // The short interval costs only ticks that find nothing due; b still fires no later than it
    // would have.
    EXPECT_EQ(Fake().GetInterval(), 5);
    timer.RemoveEvent(b);
}

TEST_F(MultiTimer, RejectsEventsWithoutIntervalOrHandler) {
    TMultiTimer timer;
    TFireLog log(&timer);
    EXPECT_EQ(timer.AddEvent(0, 1, log.Method()), nullptr);
    EXPECT_EQ(timer.AddEvent(-5, 1, log.Method()), nullptr);
    EXPECT_EQ(timer.AddEvent(10, 1, TTimerEventHandler()), nullptr);
    // Rejected calls return before an event is created, so nothing is left to remove.
    EXPECT_EQ(timer.EventCount(), 0);
    TMultiTimerEvent* none = nullptr;
    timer.RemoveEvent(none); // nothing for nil
}

TEST_F(MultiTimer, HandlerRemovingItselfAndItsNeighbour) {
    struct TCase {
        const char* What;
        bool AlsoNeighbour;
        std::vector<int32_t> Fired;
        int32_t Left;
    };
    // All three events are due in the same tick. In the second row the walk still reaches event 2,
    // held by the tick, but its hold count of 1 marks it as removed and it is passed over. Left
    // counts what remains once the tick has dropped its holds.
    const TCase cases[] = {
        {"own event removed: the following events still run", false, {1, 2, 3}, 2},
        {"own and the next event removed: the next does not run", true, {1, 3}, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        g_now = 0;
        TMultiTimer timer;
        TFireLog log(&timer);
        TMultiTimerEvent* e1 = timer.AddEvent(10, 1, log.Method());
        TMultiTimerEvent* e2 = timer.AddEvent(10, 2, log.Method());
        TMultiTimerEvent* e3 = timer.AddEvent(10, 3, log.Method());
        log.RemoveOnFire = &e1;
        if (c.AlsoNeighbour)
            log.AlsoRemove = &e2;
        g_now = 10;
        Fake().Fire();
        std::vector<int32_t> tags;
        for (auto& f : log.Fires)
            tags.push_back(f.first);
        EXPECT_EQ(tags, c.Fired);
        EXPECT_EQ(e1, nullptr);
        EXPECT_EQ(timer.EventCount(), c.Left);
        // In the second row e2 is already nil, cleared by the handler, and the call does nothing.
        timer.RemoveEvent(e2);
        timer.RemoveEvent(e3);
        EXPECT_EQ(timer.EventCount(), 0);
    }
}

TEST_F(MultiTimer, DisposingWithEventsLeftIsAnAssertion) {
    auto* timer = new TMultiTimer;
    TFireLog log(timer);
    TMultiTimerEvent* e = timer->AddEvent(10, 1, log.Method());
    // The assertion raises before the timer is given up, which is why the event can still be
    // removed and the object freed below.
    EXPECT_THROW(timer->Dispose(), EAbort);
    timer->RemoveEvent(e);
    timer->Free();
}

TEST_F(MultiTimer, GlobalEventsNeedTheGlobalMultiTimer) {
    // A global multi-timer left from earlier would keep the assertion below from failing.
    FinalizeTimerUnit();
    // Any pointer that is not nil will do: the assertion raises before it is looked at.
    TMultiTimerEvent* none = reinterpret_cast<TMultiTimerEvent*>(&g_now);
    EXPECT_THROW(RemoveTimerEvent(none), EAbort);
    TFireLog log;
    TMultiTimerEvent* e = AddTimerEvent(50, 9, log.Method());
    ASSERT_NE(GlobalMultiTimer(), nullptr);
    // The global multi-timer did not exist when the log was made, so the log learns of it only
    // now.
    log.Timer = GlobalMultiTimer();
    g_now = 50;
    Fake().Fire();
    ASSERT_EQ(log.Fires.size(), 1u);
    EXPECT_EQ(log.Fires[0].first, 9);
    RemoveTimerEvent(e);
    // Frees the fake timer with the multi-timer, so that no later test meets a global one built on
    // this fixture's factory.
    FinalizeTimerUnit();
    EXPECT_EQ(GlobalMultiTimer(), nullptr);
}

TEST(MultiTimerFactory, NoFactoryIsAnAssertion) {
    TTimerFactory previous = SetTimerFactory(nullptr);
    // The exception is caught here, so the line below runs and puts the previous factory back.
    EXPECT_THROW(TMultiTimer(), EAbort);
    SetTimerFactory(previous);
}

TEST(CustomWinTimer, UpdatesOnlyOnChangesButAlwaysForTheHandler) {
    TFakeTimer timer;
    // These are the starting values, so neither call counts as a change.
    timer.SetEnabled(false);
    timer.SetInterval(1000);
    EXPECT_EQ(timer.Updates, 0);
    timer.SetEnabled(true);
    timer.SetInterval(250);
    EXPECT_EQ(timer.Updates, 2);
    // Handlers are not compared: setting an empty one twice still updates twice, taking the count
    // from 2 to 4.
    timer.SetOnTimer(TTimerHandler());
    timer.SetOnTimer(TTimerHandler());
    EXPECT_EQ(timer.Updates, 4);
    timer.Dispose(); // disables
    EXPECT_FALSE(timer.GetEnabled());
    EXPECT_EQ(timer.Updates, 5);
}
