/*
 * Tests the mouse monitor against a real form, with the pointer, clock, capture and timer replaced
 * by values the test sets. MoveTo and Wait drive the monitor through form events and hand-made
 * timer ticks, and TLog keeps the handler calls in order for comparison. The fixture installs the
 * replacements before it makes the form and takes them out after the form is freed. Time and
 * pointer stand still unless a test moves them, so the idle limits can be checked to a single 20
 * ms step.
 */
#include "RixLib/Application2/rixFormUtils.h"

#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrMouse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The world the monitor sees: a pointer, a clock, a form whose client area starts at
// (100, 100) on the screen and is 200 x 100 pixels.
TPoint g_pointer{0, 0};
// Read through Now by the monitor and set back to 1000 for each test, so elapsed times do not
// depend on the machine.
uint32_t g_now = 1000;
bool g_capture = false;

TPoint Pointer() {
    return g_pointer;
}
uint32_t Now() {
    return g_now;
}

// Stands for a controller without a window: its setters answer false, so the form applies each
// change to its own state and fires the event before the setter returns.
class TFakeController : public TFormController {
public:
    using TFormController::TFormController;
    // The outer rectangle is 220 x 130 and surrounds the client area by 10 pixels at the left,
    // right and bottom and 20 at the top.
    void GetDefaultBounds(TRect& rect) override { rect = {90, 80, 310, 210}; }
    bool HasCapture() override { return g_capture; }
    TPoint ClientToScreen(TPoint p) override { return {p.X + 100, p.Y + 100}; }
    TPoint ScreenToClient(TPoint p) override { return {p.X - 100, p.Y - 100}; }
    bool SetBounds(const TRect&) override { return false; }
    bool SetCaption(const WideString&) override { return false; }
    bool SetCursor(int32_t) override { return false; }
    bool SetVisible(uint8_t) override { return false; }
    bool SetStateFlag8(uint8_t) override { return false; }
    bool SetStateFlag9(uint8_t) override { return false; }
    bool SetStateFlag10(uint8_t) override { return false; }
    bool SetBorderStyle(uint8_t) override { return false; }
    bool SetBorderIcons(uint8_t) override { return false; }
    void Activate() override {}
    void Close() override {}
    void SetCapture() override {}
    void ReleaseCapture() override {}
    void Invalidate() override {}
    void InvalidateRect(const TRect&) override {}
    void GetClientRect(TRect& rect) override { rect = {0, 0, 200, 100}; }
};

TFormController* MakeFake(TRixForm* form) {
    return new TFakeController(form);
}

// The multi-timer's timer: the test ticks it by hand.
class TManualTimer : public TCustomWinTimer {
protected:
    // Starts no system timer, so ticks come only from Wait.
    void UpdateTimer() override {}
};
TCustomTimer* MakeManualTimer() {
    return new TManualTimer;
}

// What the handlers saw, in order.
struct TLog {
    std::vector<std::string> Calls;
    void Enter(TMouseMonitor*) { Calls.push_back("enter"); }
    void Leave(TMouseMonitor*) { Calls.push_back("leave"); }
    // Logs the flag as read inside the handler, which also shows that it is set before the call.
    void Hidden(TMouseMonitor* m) { Calls.push_back("hidden " + std::to_string(m->Hidden())); }
    void Lost(TMouseMonitor*) { Calls.push_back("capture lost"); }
    // Counted apart from Calls, or the many polls would drown the order of the other calls.
    void Polled(TMouseMonitor*) { ++Polls; }
    int Polls = 0;
};

class MouseMonitor : public ::testing::Test {
protected:
    void SetUp() override {
        m_oldFactory = SetTimerFactory(MakeManualTimer);
        m_oldClock = SetMultiTimerClock(Now);
        m_oldPointer = SetMouseCursorPosSource(Pointer);
        g_pointer = {0, 0};
        g_now = 1000;
        g_capture = false;
        m_form = new TRixForm(MakeFake);
        // IsCursorInside is false for a form that is not visible, so without this no test could
        // see an enter.
        m_form->SetStateFlag5On();
    }
    void TearDown() override {
        // Null when the test has freed the form itself. Otherwise the form goes first, while the
        // fake clock and pointer are still in place for whatever its destroy event sets off.
        if (m_form)
            m_form->Free();
        FinalizeTimerUnit();
        SetMouseCursorPosSource(m_oldPointer);
        SetMultiTimerClock(m_oldClock);
        SetTimerFactory(m_oldFactory);
    }
    TMouseMonitor* Watch(bool freeWithForm = false) {
        auto* m = new TMouseMonitor(m_form, freeWithForm);
        m->SetOnEnter(TMouseMonitorHandler::Bind<&TLog::Enter>(&m_log));
        m->SetOnLeave(TMouseMonitorHandler::Bind<&TLog::Leave>(&m_log));
        m->OnHiddenChanged = TMouseMonitorHandler::Bind<&TLog::Hidden>(&m_log);
        m->OnCaptureLost = TMouseMonitorHandler::Bind<&TLog::Lost>(&m_log);
        // Set last, so polls made by the two setters above are not counted.
        m->OnPoll = TMouseMonitorHandler::Bind<&TLog::Polled>(&m_log);
        return m;
    }
    // The pointer moves to a screen point and the window reports a mouse move.
    void MoveTo(int32_t x, int32_t y) {
        // Must come before the event: the monitor asks for the pointer's screen position and
        // ignores the coordinates in the event.
        g_pointer = {x, y};
        // MouseEvent takes y as its last argument, after action and button.
        m_form->MouseEvent(0, x - 100, MouseActionMove, MouseButtonNone, y - 100);
    }
    // Time passes in 20 ms steps, the multi-timer ticking at each.
    void Wait(uint32_t ms) {
        // Rounds up to whole steps: 60 gives three ticks, 50 would too. The clock moves before
        // each tick, so the handlers see the new time.
        for (uint32_t t = 0; t < ms; t += 20) {
            g_now += 20;
            if (TMultiTimer* timer = GlobalMultiTimer())
                timer->Tick();
        }
    }
    // Asks the multi-timer itself, so a test can tell that the event is really gone and not just
    // forgotten by the monitor.
    bool PollEventLive() {
        TMultiTimer* timer = GlobalMultiTimer();
        return timer && timer->EventCount() > 0;
    }

    TRixForm* m_form = nullptr;
    TLog m_log;
    TTimerFactory m_oldFactory = nullptr;
    TTickSource m_oldClock = nullptr;
    TMouseCursorPosSource m_oldPointer = nullptr;
};

TEST_F(MouseMonitor, InsideTestUsesTheClientRectangleRightAndBottomExclusive) {
    TOwned<TMouseMonitor> m(Watch());
    struct Case {
        TPoint pointer;
        bool inside;
    };
    // Less the client origin, (299, 199) is (199, 99), the last pixel inside; (300, 150) gives x =
    // 200, equal to Right and so outside; (99, 150) gives x = -1.
    const Case cases[] = {{{100, 100}, true},
                          {{299, 199}, true},
                          {{300, 150}, false},
                          {{150, 200}, false},
                          {{99, 150}, false}};
    for (const auto& c : cases) {
        g_pointer = c.pointer;
        EXPECT_EQ(m->IsCursorInside(), c.inside) << c.pointer.X << "," << c.pointer.Y;
    }
    m_form->SetStateFlag5(0);
    // Well inside the client area, so only the hidden form can make the answer false.
    g_pointer = {150, 150};
    EXPECT_FALSE(m->IsCursorInside()) << "a hidden form has no pointer inside";
}

TEST_F(MouseMonitor, SettingAHandlerWhileInsideMarksInsideWithoutCallingIt) {
    g_pointer = {150, 150};
    TOwned<TMouseMonitor> m(Watch());
    EXPECT_TRUE(m->Inside());
    EXPECT_TRUE(m->Polling());
    EXPECT_EQ(m_log.Calls, std::vector<std::string>{});
}

TEST_F(MouseMonitor, RestingPointerIsHiddenOnceAfterTheIdleTime) {
    TOwned<TMouseMonitor> m(Watch());
    m->SetIdleHide(3000);
    MoveTo(150, 150);
    EXPECT_EQ(m_log.Calls, std::vector<std::string>{"enter"});
    Wait(2980);
    EXPECT_EQ(m->Hidden(), 0);
    // The first tick brings the rest to exactly 3000, not yet over the limit; the second, at 3020,
    // hides the pointer.
    Wait(100);
    // Another second at rest must not log a second "hidden 1".
    Wait(1000);
    EXPECT_EQ(m_log.Calls, (std::vector<std::string>{"enter", "hidden 1"}));
    EXPECT_GT(m_log.Polls, 100) << "polled every 20 ms while inside";
}

TEST_F(MouseMonitor, SmallMovesKeepItHiddenLargerOnesShowItAndRestartTheIdleTime) {
    TOwned<TMouseMonitor> m(Watch());
    m->SetIdleHide(3000);
    MoveTo(150, 150);
    Wait(3100);
    ASSERT_EQ(m->Hidden(), 1);
    struct Step {
        TPoint to;
        uint8_t hidden;
        const char* what;
    };
    // All distances are from (150, 150), where the pointer was hidden; small moves do not shift
    // that point.
    const Step steps[] = {
        {{153, 150}, 1, "3 pixels: no activity"},
        {{150, 146}, 1, "4 pixels up from the last activity: still none"},
        {{155, 150}, 0, "5 pixels: shown"},
    };
    for (const auto& s : steps) {
        MoveTo(s.to.X, s.to.Y);
        EXPECT_EQ(m->Hidden(), s.hidden) << s.what;
    }
    Wait(2980);
    EXPECT_EQ(m->Hidden(), 0) << "the idle time started again at the move";
    // Ticks fall at 3000, 3020 and 3040 after the move, and the one at 3020 hides.
    Wait(60);
    EXPECT_EQ(m->Hidden(), 1);
}

// The poll that a mouse event makes first must not take the moved pointer for a new resting
// place: a move that comes when the idle time has run out again since the pointer was
// hidden (the timer's tick not yet handled) still shows it.
TEST_F(MouseMonitor, AMoveAfterALongRestShowsThePointer) {
    TOwned<TMouseMonitor> m(Watch());
    m->SetIdleHide(1000);
    MoveTo(150, 150);
    Wait(1100);
    ASSERT_EQ(m->Hidden(), 1);
    struct Step {
        uint32_t restMs; // time that passes without a tick before the move
        TPoint to;
        uint8_t hidden;
        const char* what;
    } steps[] = {
        {1500, {153, 150}, 1, "3 pixels from where it rested: still hidden"},
        {1500, {160, 150}, 0, "10 pixels from where it rested: shown"},
    };
    for (const Step& s : steps) {
        // Moves the clock without a tick, so the mouse event's own poll is the first to see that
        // the idle time is over.
        g_now += s.restMs;
        MoveTo(s.to.X, s.to.Y);
        EXPECT_EQ(m->Hidden(), s.hidden) << s.what;
    }
    EXPECT_EQ(m_log.Calls, (std::vector<std::string>{"enter", "hidden 1", "hidden 0"}));
}

TEST_F(MouseMonitor, LeavingStopsPollingAndIdleHidingWaitsForTheNextEvent) {
    TOwned<TMouseMonitor> m(Watch());
    m->SetIdleHide(3000);
    MoveTo(150, 150);
    EXPECT_TRUE(PollEventLive());
    MoveTo(400, 400);
    EXPECT_EQ(m_log.Calls, (std::vector<std::string>{"enter", "leave"}));
    EXPECT_FALSE(m->Polling());
    EXPECT_FALSE(PollEventLive());
    Wait(4000);
    EXPECT_EQ(m->Hidden(), 0) << "nobody polls outside";
    // The event's poll finds 4000 ticks of rest against a limit of 3000 and hides; the movement
    // check after it finds a distance of 0 and leaves it hidden.
    m_form->MouseEvent(0, 300, MouseActionMove, MouseButtonNone, 300); // pointer unmoved
    EXPECT_EQ(m->Hidden(), 1);
}

TEST_F(MouseMonitor, HidingTheFormIsALeave) {
    TOwned<TMouseMonitor> m(Watch());
    MoveTo(150, 150);
    // The pointer stays at (150, 150). The form's visible flag is already 0 when the event fires,
    // so the poll counts it as outside.
    m_form->SetStateFlag5(0);
    EXPECT_EQ(m_log.Calls, (std::vector<std::string>{"enter", "leave"}));
    EXPECT_FALSE(m->Polling());
}

TEST_F(MouseMonitor, CaptureLostOnlyWhenTheFormNoLongerHoldsIt) {
    TOwned<TMouseMonitor> m(Watch());
    g_capture = true;
    // Fired directly, because ApplyUpdates refuses the capture kind.
    m_form->FireStateEvent(FormUpdateCapture);
    EXPECT_TRUE(m_log.Calls.empty());
    g_capture = false;
    m_form->FireStateEvent(FormUpdateCapture);
    EXPECT_EQ(m_log.Calls, std::vector<std::string>{"capture lost"});
}

TEST_F(MouseMonitor, DestroyingTheFormFreesItsMonitorAndCallsNoHandler) {
    // Reports its destruction through a flag in the test's frame, which can be read after the
    // monitor is gone.
    struct TFreedMonitor : TMouseMonitor {
        using TMouseMonitor::TMouseMonitor;
        ~TFreedMonitor() override { *Freed = true; }
        bool* Freed = nullptr;
    };
    bool freed = false;
    auto* m = new TFreedMonitor(m_form, true);
    m->Freed = &freed;
    // A leave handler alone is enough to keep the timer running, and with no enter handler the
    // move inside logs nothing.
    m->SetOnLeave(TMouseMonitorHandler::Bind<&TLog::Leave>(&m_log));
    m->OnPoll = TMouseMonitorHandler::Bind<&TLog::Polled>(&m_log);
    m->OnHiddenChanged = TMouseMonitorHandler::Bind<&TLog::Hidden>(&m_log);
    m->SetIdleHide(10);
    MoveTo(150, 150);
    int polls = m_log.Polls;
    g_now += 1000; // idle long enough that a last poll would hide the pointer
    m_form->Free();
    // Keeps TearDown from freeing the form again.
    m_form = nullptr;
    EXPECT_TRUE(freed);
    EXPECT_EQ(m_log.Polls, polls) << "no poll handler after the form went";
    EXPECT_TRUE(m_log.Calls.empty()) << "neither leave nor hidden";
    EXPECT_FALSE(PollEventLive()) << "the timer event went with it";
}

TEST_F(MouseMonitor, MonitorFreedFirstLeavesTheFormAlone) {
    auto* m = Watch();
    MoveTo(150, 150);
    m->Free();
    EXPECT_FALSE(PollEventLive());
    // Drops the "enter" of the first move, so anything logged later would come from a handler
    // still attached.
    m_log.Calls.clear();
    MoveTo(400, 400);
    m_form->SetStateFlag5(0);
    EXPECT_TRUE(m_log.Calls.empty());
    EXPECT_THROW(TMouseMonitor(nullptr, false), EAbort);
}

} // namespace
