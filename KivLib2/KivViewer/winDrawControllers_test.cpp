/*
 * Tests the draw controllers against a real Win32 form, with a drawer that records its calls and
 * fails on demand. Time is a global counter that moves only when a test changes it, so retry
 * intervals are checked to the millisecond without waiting. Make builds a controller and drawer,
 * and the first device check runs inside it; Advance then moves the clock and calls CheckDevice
 * directly, in place of the posted event. Tests that need the real event or window messages pump
 * the queue or send the message themselves. Clock and child-process answer are shared globals,
 * which SetUp resets.
 */
#include "KivLib2/KivViewer/winDrawControllers.h"

#include "RixLib/Application2/winApplication.h"
#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrScreen.h"
#include "tests/support/RecordingDrawer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace {

uint32_t g_now = 1000;
uint32_t FakeTicks() {
    return g_now;
}

bool g_childRunning = false;
bool ChildQuery() {
    return g_childRunning;
}

// Empties the queue without blocking, which also runs the controller's posted events. WM_QUIT is
// taken out and dropped, so a stray one does not end a later test.
void PumpAll() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        if (message.message != WM_QUIT) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
}

// How a device fails to come up.
enum class TFailure { None, NotReady, Raises, Refused };

class TTestDrawer : public TRecordingDrawer {
public:
    void InitDevice(void* window, const TRect& rect, bool exclusive) override {
        // Counted before any failure, so Inits tells the tries made, not the devices that came up.
        ++Inits;
        if (Failure == TFailure::Raises)
            throw EDeviceError("no device");
        // The message is what sets a refusal apart from a plain loss, so this failure must not
        // count towards giving up.
        if (Failure == TFailure::Refused)
            throw EDeviceLost(DeviceRefusedMessage);
        // NotReady is recorded like a success and then loses Ready: the call returns normally, yet
        // the controller has to treat it as failed.
        TRecordingDrawer::InitDevice(window, rect, exclusive);
        if (Failure == TFailure::NotReady)
            Ready = false;
    }
    void DrawItem(TDrawItem* item) override {
        // Throws before the base class records the item, so a lost frame leaves no DrawItem line.
        if (LoseDevice)
            throw EDeviceLost("lost");
        TRecordingDrawer::DrawItem(item);
    }
    int32_t Count(const std::string& prefix) {
        auto lines = Lines();
        return static_cast<int32_t>(std::count_if(
            lines.begin(), lines.end(), [&](auto& l) { return l.rfind(prefix, 0) == 0; }));
    }
    std::string Last(const std::string& prefix) {
        std::string found;
        for (auto& l : Lines())
            if (l.rfind(prefix, 0) == 0)
                found = l;
        return found;
    }
    int32_t Inits = 0;
    TFailure Failure = TFailure::None;
    bool LoseDevice = false;
};

class TEmptyItem : public TDrawItem {
public:
    void Draw(TDeviceDrawer&) override { Changed = false; }
};

class WinDrawControllers : public ::testing::Test {
protected:
    // The application comes first, since controllers register their event with it, and the form
    // before the device, which hooks the form's controller.
    void SetUp() override {
        InitializeWinFormsUnit();
        m_app = CreateApplication();
        m_app->Initialize();
        m_form = new TRixForm(&CreateWinFormController);
        m_form->SetBoundsXYWH(40, 40, 320, 240);
        m_form->SetStateFlag5On();
        m_device = new TRixDrawDevice(static_cast<TWinFormController*>(m_form->Controller()));
        PumpAll();
        g_now = 1000;
        g_childRunning = false;
        SetChildProcessQuery(&ChildQuery);
    }
    // Frees in the reverse order of use: the controller clears its handlers on the device, and the
    // device takes its hooks off the form's controller, so each needs the next one alive.
    void TearDown() override {
        FreeObject(m_controller);
        FreeObject(m_drawer);
        FreeObject(m_device);
        m_form->Free();
        PumpAll();
        m_app->Finalize();
        m_app->Free();
        SetChildProcessQuery(nullptr);
    }
    template <class T = TWinDrawController>
    T* Make(TFailure failure = TFailure::None) {
        auto* controller = new T(m_device, 0);
        // Clock and failure are set before SetDrawer, which reads the time and makes the first try
        // at once. With the system ticks still in place, that try would be scheduled on another
        // clock than the later ones.
        controller->SetTickSource(&FakeTicks);
        m_controller = controller;
        m_drawer = new TTestDrawer;
        m_drawer->Failure = failure;
        m_controller->SetDrawer(m_drawer);
        return controller;
    }
    HWND Window() { return m_device->GetWindowHandle(); }
    // Calls CheckDevice even if nothing is pending. A test that needs a quiet controller must not
    // advance the clock past the next due check.
    void Advance(uint32_t ms) {
        g_now += ms;
        m_controller->CheckDevice();
    }

    TRixApplication* m_app = nullptr;
    TRixForm* m_form = nullptr;
    TRixDrawDevice* m_device = nullptr;
    TWinDrawController* m_controller = nullptr;
    TTestDrawer* m_drawer = nullptr;
};

TEST_F(WinDrawControllers, DeviceThatNeverComesUpIsTriedThreeTimesThenGivenUp) {
    for (TFailure failure : {TFailure::NotReady, TFailure::Raises}) {
        SCOPED_TRACE(static_cast<int>(failure));
        FreeObject(m_controller);
        FreeObject(m_drawer);
        auto* c = Make(failure);
        EXPECT_EQ(m_drawer->Inits, 1) << "the first try runs at once on the main thread";
        // The first try ran at 1000 in the first round, so the next is due at 1100: 1099 is still
        // too early and 1100 is just in time. The third at 1200 uses up the tries.
        Advance(99);
        EXPECT_EQ(m_drawer->Inits, 1) << "the next try waits 100 ms";
        Advance(1);
        EXPECT_EQ(m_drawer->Inits, 2);
        EXPECT_EQ(c->PeekFlags() & DrawStateGiveUp, 0u);
        Advance(100);
        EXPECT_EQ(m_drawer->Inits, 3);
        uint32_t flags = c->QueryState();
        EXPECT_NE(flags & DrawStateGiveUp, 0u);
        EXPECT_EQ(flags & DrawStateReady, 0u);
        Advance(1000);
        EXPECT_EQ(m_drawer->Inits, 3) << "no tries after giving up";
        // The check made after giving up does no device work but clears the pending mark, so
        // queries stop posting events.
        EXPECT_FALSE(c->CheckPending());
    }
}

TEST_F(WinDrawControllers, LostDeviceThatNeverComesBackIsGivenUpUnlessRefused) {
    struct Case {
        TFailure failure;
        bool givenUp;
        const char* shows;
    };
    const Case cases[] = {
        {TFailure::NotReady, true, "a device that stays unusable"},
        {TFailure::Raises, true, "a device that keeps failing"},
        {TFailure::Refused, false, "a locked workstation: waited for without a bound"},
    };
    for (const Case& k : cases) {
        FreeObject(m_controller);
        FreeObject(m_drawer);
        // The device comes up here, which ends the first tries; failures from now on go by the
        // longer count of a lost device.
        auto* c = Make();
        c->QueryState();
        TEmptyItem item;
        m_drawer->LoseDevice = true;
        m_drawer->Failure = k.failure;
        c->Draw(&item);
        int32_t tries = 0;
        // The first step of 50 ms is too early, because the creation set the next check 100 ms
        // ahead. Tries then fail on steps 2 to 41, and the fortieth failure gives up, well inside
        // the bounds of 10 and 60. The limit of 200 ends the loop for a refusal.
        while (tries < 200 && (c->PeekFlags() & DrawStateGiveUp) == 0) {
            Advance(50);
            ++tries;
        }
        EXPECT_EQ((c->PeekFlags() & DrawStateGiveUp) != 0, k.givenUp) << k.shows;
        if (k.givenUp) {
            EXPECT_GT(tries, 10) << k.shows << ": a lost device gets more than a new one's tries";
            EXPECT_LT(tries, 60) << k.shows << ": but not forever";
            int32_t inits = m_drawer->Inits;
            Advance(1000);
            EXPECT_EQ(m_drawer->Inits, inits) << k.shows << ": no tries after giving up";
        }
    }
    // A refusal in between does not add to the count, and success starts it again.
    FreeObject(m_controller);
    FreeObject(m_drawer);
    auto* c = Make();
    TEmptyItem item;
    // The rounds fail 29, 30 and 30 times. That is 89 in all, more than the 40 allowed, so the
    // test passes only if each success sets the count back to 0.
    for (int32_t round = 0; round < 3; ++round) {
        m_drawer->LoseDevice = true;
        c->Draw(&item);
        m_drawer->Failure = TFailure::NotReady;
        for (int32_t i = 0; i < 30; ++i)
            Advance(50);
        m_drawer->Failure = TFailure::None;
        m_drawer->LoseDevice = false;
        Advance(50);
        EXPECT_NE(c->PeekFlags() & DrawStateReady, 0u) << "round " << round;
    }
    EXPECT_EQ(c->PeekFlags() & DrawStateGiveUp, 0u) << "each loss gets its own tries";
}

TEST_F(WinDrawControllers, AWindowWithoutClientAreaIsWaitedFor) {
    auto* c = Make();
    TEmptyItem item;
    m_drawer->LoseDevice = true;
    c->Draw(&item);
    m_drawer->Failure = TFailure::NotReady;
    SetWindowPos(Window(), nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    RECT client{};
    ::GetClientRect(Window(), &client);
    // Some window styles keep a client area even at size 0, and then the failures would count as
    // real ones.
    if (client.right > client.left && client.bottom > client.top)
        GTEST_SKIP() << "the window keeps a client area at size 0 here";
    // 100 steps are far more than the 40 failures that would give up a window with an area.
    for (int32_t i = 0; i < 100; ++i)
        Advance(50);
    EXPECT_EQ(c->PeekFlags() & DrawStateGiveUp, 0u) << "no area is no device failure";
    SetWindowPos(Window(), nullptr, 0, 0, 320, 240, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    m_drawer->Failure = TFailure::None;
    m_drawer->LoseDevice = false;
    Advance(50);
    EXPECT_NE(c->PeekFlags() & DrawStateReady, 0u) << "the device comes back with the area";
}

TEST_F(WinDrawControllers, ReadyDeviceReportsReinitOnceAndCoversTheClientArea) {
    auto* c = Make();
    RECT client{};
    ::GetClientRect(Window(), &client);
    TRect monitor = Screen().GetMonitor(0)->GetBounds();
    // The form stands at 40,40, yet the expected rectangle starts at the monitor's origin: in
    // windowed mode only the client size is taken from the window.
    EXPECT_EQ(m_drawer->Last("InitDevice"),
              "InitDevice " +
                  RecordRect(MakeRect(monitor.Left, monitor.Top, client.right + monitor.Left,
                                      client.bottom + monitor.Top)) +
                  " exclusive=0");
    // Redraw is still set because nothing was drawn since the drawer was given.
    uint32_t first = c->QueryState();
    EXPECT_EQ(first & (DrawStateReady | DrawStateReinited | DrawStateRedraw),
              DrawStateReady | DrawStateReinited | DrawStateRedraw);
    EXPECT_EQ(first & DrawStateGiveUp, 0u);
    uint32_t second = c->QueryState();
    EXPECT_NE(second & DrawStateReady, 0u);
    EXPECT_EQ(second & DrawStateReinited, 0u);
    int32_t w = 0, h = 0;
    c->GetClientSize(w, h);
    EXPECT_EQ(w, client.right);
    EXPECT_EQ(h, client.bottom);
}

TEST_F(WinDrawControllers, LostDeviceIsMadeAgainEvery50MsOnTheMainThread) {
    auto* c = Make();
    c->QueryState();
    TEmptyItem item;
    m_drawer->LoseDevice = true;
    m_drawer->Failure = TFailure::NotReady;
    // Drawing from another thread takes the posting path; on the main thread Draw would run the
    // check itself.
    std::thread engine([&] {
        c->Draw(&item);
        // Both queries find the check pending; one event is on its way for both.
        c->QueryState();
        c->QueryState();
    });
    engine.join();
    // Draw posted the event, and both queries found it still queued.
    EXPECT_EQ(m_app->Queue()->QueuedCount(), 1);
    EXPECT_EQ(c->PeekFlags() & DrawStateReady, 0u);
    int32_t inits = m_drawer->Inits;
    // The creation at 1000 set the next check to 1100. Without this step the event would run but
    // find the check not due.
    g_now += 100;
    PumpAll();
    EXPECT_EQ(m_drawer->Inits, inits + 1) << "the posted event ran the check";
    // Seven failures by the end of the loop, counting the one from the event, stay far below the
    // limit of 40.
    for (int32_t i = 0; i < 6; ++i) {
        Advance(49);
        EXPECT_EQ(m_drawer->Inits, inits + 1 + i);
        Advance(1);
        EXPECT_EQ(m_drawer->Inits, inits + 2 + i);
    }
    EXPECT_EQ(c->PeekFlags() & DrawStateGiveUp, 0u) << "a device that once worked is not given up";
    m_drawer->Failure = TFailure::None;
    m_drawer->LoseDevice = false;
    Advance(50);
    uint32_t flags = c->QueryState();
    EXPECT_NE(flags & DrawStateReady, 0u);
    EXPECT_NE(flags & DrawStateReinited, 0u);
    c->Draw(&item);
    // Only the frame after the recovery is recorded; the one that lost the device threw first.
    EXPECT_EQ(m_drawer->Count("DrawItem"), 1);
}

TEST_F(WinDrawControllers, PaintMarksTheUpdateAreaForTheNextFrame) {
    auto* c = Make();
    TEmptyItem item;
    c->Draw(&item); // takes the redraw of the new drawer
    m_drawer->TakeLines();
    EXPECT_EQ(c->PeekFlags() & DrawStateRedraw, 0u);
    RECT a{10, 20, 30, 40}, b{50, 5, 60, 25};
    ::InvalidateRect(Window(), &a, FALSE);
    ::InvalidateRect(Window(), &b, FALSE);
    // Sends WM_PAINT straight to the window, so no pumping is needed. Windows has merged both
    // areas by then into a bounding box of 10,5,60,40; the comparisons allow for a larger one.
    UpdateWindow(Window());
    EXPECT_NE(c->PeekFlags() & DrawStateRedraw, 0u);
    TRect dirty = c->DirtyRect();
    EXPECT_LE(dirty.Left, 10);
    EXPECT_LE(dirty.Top, 5);
    EXPECT_GE(dirty.Right, 60);
    EXPECT_GE(dirty.Bottom, 40);
    RECT update{};
    EXPECT_FALSE(GetUpdateRect(Window(), &update, FALSE)) << "the window was validated";
    c->Draw(&item);
    EXPECT_EQ(m_drawer->Last("InvalidateRect"), "InvalidateRect " + RecordRect(dirty));
    EXPECT_EQ(c->PeekFlags() & DrawStateRedraw, 0u);
    EXPECT_EQ(SendMessageW(Window(), WM_ERASEBKGND, 0, 0), 1);
}

TEST_F(WinDrawControllers, ResizeMakesTheDeviceAgainOnceWithTheNewSize) {
    auto* c = Make();
    c->QueryState();
    int32_t inits = m_drawer->Inits;
    // The size message arrives during this call and puts the check 100 ms ahead, leaving it
    // pending.
    SetWindowPos(Window(), nullptr, 0, 0, 400, 300, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    PumpAll();
    EXPECT_TRUE(c->CheckPending());
    EXPECT_EQ(m_drawer->Inits, inits) << "a ready device waits 100 ms before it is made again";
    Advance(100);
    EXPECT_EQ(m_drawer->Inits, inits + 1);
    RECT client{};
    ::GetClientRect(Window(), &client);
    // Looks for the client height as the last number of the rectangle, which fits a monitor 0
    // whose top is at 0.
    EXPECT_NE(m_drawer->Last("InitDevice").find("," + std::to_string(client.bottom) + ")"),
              std::string::npos);
    std::vector<uint32_t> passes;
    for (int32_t i = 0; i < 3; ++i)
        passes.push_back(c->QueryState() & DrawStateReinited);
    // Three queries after one re-creation: only the first reports it.
    EXPECT_EQ(passes, (std::vector<uint32_t>{DrawStateReinited, 0, 0}));
}

TEST_F(WinDrawControllers, ExclusiveModeGivesUpTheDeviceWhileInactive) {
    auto* c = Make<TWinExclusiveDrawController>();
    // The last 11 characters are the length of the expected text.
    EXPECT_EQ(m_drawer->Last("InitDevice").substr(m_drawer->Last("InitDevice").size() - 11),
              "exclusive=1");
    c->QueryState();
    SendMessageW(Window(), WM_NCACTIVATE, FALSE, 0);
    EXPECT_TRUE(c->Suspended());
    EXPECT_EQ(m_drawer->Count("ReleaseDevice"), 1);
    uint32_t inactive = c->QueryState();
    EXPECT_EQ(inactive & (DrawStateActive | DrawStateReady), 0u);
    SendMessageW(Window(), WM_NCACTIVATE, FALSE, 0);
    EXPECT_EQ(m_drawer->Count("ReleaseDevice"), 1) << "released once";
    // Moves past the 100 ms set by the first creation, so the check asked for on activation runs
    // inside the message.
    g_now += 100;
    SendMessageW(Window(), WM_NCACTIVATE, TRUE, 0);
    EXPECT_FALSE(c->Suspended());
    uint32_t back = c->QueryState();
    EXPECT_EQ(back & (DrawStateActive | DrawStateReady | DrawStateReinited),
              DrawStateActive | DrawStateReady | DrawStateReinited);
    EXPECT_NE(m_drawer->Last("InitDevice").find("exclusive=1"), std::string::npos);
}

TEST_F(WinDrawControllers, ChildProcessKeepsTheDeviceWindowedAndTheWindowNotTopmost) {
    struct TCase {
        const char* name;
        bool exclusiveController;
    } cases[] = {{"exclusive", true}, {"full screen", false}};
    for (const TCase& row : cases) {
        SCOPED_TRACE(row.name);
        FreeObject(m_controller);
        FreeObject(m_drawer);
        // Set before Make, because the first check already asks for it when choosing between
        // windowed and exclusive.
        g_childRunning = true;
        if (row.exclusiveController)
            Make<TWinExclusiveDrawController>();
        else
            Make<TWinFullScrenDrawController>();
        EXPECT_NE(m_drawer->Last("InitDevice").find("exclusive=0"), std::string::npos);
        EXPECT_EQ(GetWindowLongW(Window(), GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
        // Activation normally raises the full-screen window and resumes exclusive mode; with a
        // child running it must do neither.
        SendMessageW(Window(), WM_NCACTIVATE, TRUE, 0);
        EXPECT_EQ(GetWindowLongW(Window(), GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
    }
}

TEST_F(WinDrawControllers, FullScreenWindowTurnsTopmostOverTheMonitorWhenActivated) {
    Make<TWinFullScrenDrawController>();
    // The first check raises the window only if it is in the foreground, which a test run cannot
    // count on. The message raises it in the other case, so the result is the same.
    SendMessageW(Window(), WM_NCACTIVATE, TRUE, 0);
    EXPECT_NE(GetWindowLongW(Window(), GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
    RECT r{};
    GetWindowRect(Window(), &r);
    TRect monitor = Screen().GetMonitor(0)->GetBounds();
    EXPECT_EQ(MakeRect(r.left, r.top, r.right, r.bottom), monitor);
    EXPECT_EQ(m_form->StayOnTop(), 1) << "the form's state follows, so its styles agree";
}

TEST_F(WinDrawControllers, FreedControllerLeavesNoHooksOrHandlers) {
    // The device and its hooks on the form stay alive; only the controller goes, so the messages
    // below still reach the device and find no handler set.
    Make();
    FreeObject(m_controller);
    m_controller = nullptr;
    // Messages after the controller is gone reach nobody and do not crash.
    ::InvalidateRect(Window(), nullptr, FALSE);
    UpdateWindow(Window());
    SetWindowPos(Window(), nullptr, 0, 0, 200, 100, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    PumpAll();
    // The one try is from Make: neither the resize nor a leftover event led to another.
    EXPECT_EQ(m_drawer->Inits, 1);
}

} // namespace
