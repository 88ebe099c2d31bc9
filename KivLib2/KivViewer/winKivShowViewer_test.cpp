/*
 * Checks how the show's window is placed, which drawer and window controller are picked, and what
 * happens when a drawer gives up. The placement cases call plain functions; the fixture's cases go
 * through a holder that asks an allocator for a drawer and a controller on a real form. To force a
 * fallback, a test moves a fake clock, calls CheckDevice until the controller gives up, then calls
 * Step, which lets the allocator choose again. The drawer factory, the command line, the log and
 * the Direct3D application object belong to the whole process, so what a test puts there has to be
 * gone before the next one.
 */
#include "KivLib2/KivViewer/winKivShowViewer.h"

#include "KivLib2/3DBasics/win3DEngine9.h"
#include "KivLib2/3DEngine/kivD3DDrawer.h"
#include "KivLib2/GdiEngine/AffinnDrawer.h"
#include "RixLib/Application2/winApplication.h"
#include "RixLib/Win32/tyrCommandLine.h"
#include "RixLib/Win32/tyrScreen.h"
#include "tests/support/EngineRig.h"
#include "tests/support/LinesLog.h"
#include "tests/support/Losing3DEngine.h"
#include "tests/support/RecordingDrawer.h"
#include "tests/support/SquareVectorizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// The time FakeTicks reports. Tests set it to GetTickCount() before moving it by hand, so that
// fake time carries on from the system's tick count instead of jumping back to 5000.
uint32_t g_now = 5000;
uint32_t FakeTicks() {
    return g_now;
}

// Empties the calling thread's message queue without blocking, so it must run on the thread that
// owns the windows. A WM_QUIT is taken out and dropped, which keeps it from reaching a later
// test's loop.
void PumpAll() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        if (message.message != WM_QUIT) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
}

// An accelerated drawer whose device never comes up.
class TDeadDrawer : public TRecordingDrawer {
public:
    // Leaving Ready false is what makes the attempt count as failed. Nothing is passed to the base
    // class, so no device call is recorded for it.
    void InitDevice(void*, const TRect&, bool exclusive) override {
        ++Inits;
        LastExclusive = exclusive;
        Ready = false;
    }
    // Static because the factory is a plain function without state and the fallback replaces the
    // drawer: the count must still be readable once the object is no longer the holder's.
    static inline int32_t Inits = 0;
    static inline bool LastExclusive = false;
};
TDeviceDrawer* MakeDeadDrawer() {
    return new TDeadDrawer;
}

// The real Direct3D 9 engine behind a wrapper that loses the device when told.
T3DEngine* MakeLosingEngine9() {
    // A missing engine is passed on as nil and not wrapped, so that the caller can tell that
    // Direct3D cannot be used here.
    T3DEngine* inner = CreateEngine9();
    return inner != nullptr ? new TLosing3DEngine(inner) : nullptr;
}

// The process's Direct3D application object, made afresh over the losing engine; nil (and
// none left) when Direct3D cannot be used.
TLosing3DEngine* StartLosingD3DApp() {
    // The order matters: the normal factory is installed first so that it is the one saved, the
    // old application object is dropped so that GetD3DApp has to make a new one, and the losing
    // hook is in force only for that call. Objects made later get the normal engine again.
    InstallEngine9Factory();
    T3DEngineFactory saved = Create3DEngineHook;
    FinalizeD3DDrawerUnit();
    Create3DEngineHook = &MakeLosingEngine9;
    TD3DApp* app = GetD3DApp(true);
    Create3DEngineHook = saved;
    if (app == nullptr) {
        FinalizeD3DDrawerUnit();
        return nullptr;
    }
    // The cast holds because the hook in force while this object was made returns nothing but the
    // wrapper or nil. The application object keeps the engine; the caller only borrows it, until
    // FinalizeD3DDrawerUnit.
    return static_cast<TLosing3DEngine*>(app->Engine.get());
}

class TEmptyFrame : public TDrawItem {
public:
    void Draw(TDeviceDrawer& drawer) override { drawer.Clear(0xFF000000u); }
};

// For the third row the window is 648 x 510 with its frame, so it starts at (1280 - 648) / 2 = 316
// and (1024 - 510) / 2 = 257. In the last row (101 - 50) / 2 is cut to 25, which leaves the spare
// pixel on the right and at the bottom.
TEST(WinKivShowViewerPlacement, WindowShrinksByTheSmallerRatioAndIsCentred) {
    struct TCase {
        const char* name;
        TRect area;
        TSize requested;
        int32_t mode;
        TRect expected;
    } cases[] = {
        // (1280 - 8) / 1920 = 0.6625 beats (1024 - 30) / 1200: 1272 x 795 plus the frame.
        {"framed, too large", {0, 0, 1280, 1024}, {1920, 1200}, 1, {0, 99, 1280, 924}},
        {"frameless, too large", {0, 0, 1280, 1024}, {1920, 1200}, 2, {0, 112, 1280, 912}},
        {"framed, fits", {0, 0, 1280, 1024}, {640, 480}, 1, {316, 257, 964, 767}},
        {"second monitor", {1280, 0, 2560, 1024}, {640, 480}, 2, {1600, 272, 2240, 752}},
        {"odd difference truncates", {0, 0, 101, 101}, {50, 50}, 2, {25, 25, 75, 75}},
    };
    for (const TCase& row : cases) {
        SCOPED_TRACE(row.name);
        // The frame extras 8 and 30 go in for every row, so the mode 2 rows also prove that they
        // are ignored there: the second monitor's window is exactly 640 wide, not 648.
        EXPECT_EQ(PlaceWindowInArea(row.area, row.requested, row.mode, 8, 30), row.expected);
    }
}

// One bad side replaces both: 800 x -1 becomes 640 x 480, not 800 x 480.
TEST(WinKivShowViewerPlacement, ASizeWithoutAreaTakes640By480) {
    struct TCase {
        TSize in, out;
    } cases[] = {{{0, 0}, {640, 480}},
                 {{0, 480}, {640, 480}},
                 {{800, -1}, {640, 480}},
                 {{800, 600}, {800, 600}}};
    for (const TCase& row : cases)
        EXPECT_EQ(UsableRequestedSize(row.in), row.out);
}

// Counts on a command line without the display switch. With several monitors the default has to be
// the primary one; with a single monitor index 0 is right whatever it says of itself.
TEST(WinKivShowViewerPlacement, DisplayIndexIsAMonitorOfTheScreen) {
    int32_t index = GetDisplayIndex();
    ASSERT_GE(index, 0);
    ASSERT_LT(index, Screen().MonitorCount());
    EXPECT_TRUE(Screen().GetMonitor(index)->IsPrimary() || Screen().MonitorCount() == 1);
}

// Gives each case a fresh application, form, allocator and holder. No accelerated drawer factory
// is installed here, so a case that wants one sets it before Start.
class WinKivShowViewer : public ::testing::Test {
protected:
    void SetUp() override {
        InitializeWinFormsUnit();
        InitializeWinKivShowViewerUnit();
        m_app = CreateApplication();
        m_app->Initialize();
        m_form = new TRixForm(&CreateWinFormController);
        m_form->SetBoundsXYWH(100, 100, 300, 200);
        m_allocator = CreateWinFormControllerAllocator(m_form);
        // The holder reaches the allocator through this callback, which is why TearDown frees the
        // holder first and the allocator after it.
        m_holder = new TKivDrawController(m_allocator->Callback());
        TDeadDrawer::Inits = 0;
        g_now = 5000;
    }
    void TearDown() override {
        FreeObject(m_holder);
        FreeObject(m_allocator);
        m_form->Free();
        // Messages still queued for the window are handled while the application object exists; it
        // is finalized only afterwards.
        PumpAll();
        m_app->Finalize();
        m_app->Free();
        SetAcceleratedDrawerFactory(nullptr);
    }
    // Asks the holder anew on each call, because a fallback may put another controller in place.
    // Gives nil when there is no controller or it is of another kind.
    TWinDrawController* Controller() {
        return dynamic_cast<TWinDrawController*>(m_holder->Controller());
    }

    TRixApplication* m_app = nullptr;
    TRixForm* m_form = nullptr;
    TControllerAllocator* m_allocator = nullptr;
    TKivDrawController* m_holder = nullptr;
};

TEST_F(WinKivShowViewer, WithoutAcceleratedDrawerTheSoftwareDrawerComesAtOnce) {
    ASSERT_NE(dynamic_cast<TWinFormControllerAllocator*>(m_allocator), nullptr);
    // The form is already visible but off screen before Start: making the allocator is enough for
    // that.
    EXPECT_TRUE(m_allocator->OffScreen());
    EXPECT_EQ(m_form->Visible(), 1);
    m_holder->Start(DrawModeWindow, {320, 240}, true);
    EXPECT_NE(dynamic_cast<TAffinnDrawer*>(m_holder->Drawer()), nullptr);
    EXPECT_FALSE(m_holder->Acceleration());
    ASSERT_NE(Controller(), nullptr);
    // Compares the exact type, since the full screen controllers derive from this class and a
    // dynamic_cast would accept them too.
    EXPECT_EQ(typeid(*Controller()), typeid(TWinDrawController));
    EXPECT_EQ(m_form->BorderStyle(), 5);
    // Off screen until the first frame: the size is applied, the place is not.
    EXPECT_LT(m_form->GetLeft(), -5000);
    TRect client = m_form->GetClientRect();
    EXPECT_EQ(client.Width(), 320);
    EXPECT_EQ(client.Height(), 240);
    // Puts the window in place directly, so that the test need not draw a first frame. The
    // expected rectangle uses the frame extras the allocator measured, and so fits any window
    // theme.
    m_allocator->LeaveOffScreen();
    TRect expected = PlaceWindowInArea(Screen().GetMonitor(GetDisplayIndex())->GetBounds(),
                                       {320, 240}, DrawModeWindow, m_allocator->FrameExtraWidth(),
                                       m_allocator->FrameExtraHeight());
    EXPECT_EQ(m_form->GetBounds(), expected);
    EXPECT_EQ(m_holder->Step() & DrawStateGiveUp, 0u);
}

// The requested size of 0 x 0 plays no part: the window takes the monitor's bounds. It is put
// there at once, without the off-screen wait a windowed start has.
TEST_F(WinKivShowViewer, FullScreenTakesTheMonitorWithoutBorder) {
    m_holder->Start(DrawModeFullScreen, {0, 0}, false);
    ASSERT_NE(Controller(), nullptr);
    EXPECT_EQ(typeid(*Controller()), typeid(TWinFullScrenDrawController));
    EXPECT_EQ(m_form->BorderStyle(), 0);
    EXPECT_FALSE(m_allocator->OffScreen());
    EXPECT_EQ(m_form->GetBounds(), Screen().GetMonitor(GetDisplayIndex())->GetBounds());
}

// Start makes the first attempt to bring the device up and the two CheckDevice calls, 100 ms of
// fake time apart, make one more each: three in all, after which the controller has given up.
TEST_F(WinKivShowViewer, AcceleratedDrawerThatNeverComesUpGivesWayToSoftwareOnTheSameController) {
    SetAcceleratedDrawerFactory(&MakeDeadDrawer);
    m_holder->Start(DrawModeWindow, {320, 240}, true);
    ASSERT_NE(dynamic_cast<TDeadDrawer*>(m_holder->Drawer()), nullptr);
    EXPECT_TRUE(m_holder->Acceleration());
    TWinDrawController* controller = Controller();
    controller->SetTickSource(&FakeTicks);
    g_now = GetTickCount();
    for (int32_t i = 0; i < 2; ++i) {
        g_now += 100;
        controller->CheckDevice();
    }
    EXPECT_EQ(TDeadDrawer::Inits, 3);
    EXPECT_FALSE(TDeadDrawer::LastExclusive);
    // Step hands the give-up to the allocator. The flag is absent from its result because a
    // software drawer could be set up, so the caller has nothing left to handle.
    uint32_t flags = m_holder->Step();
    EXPECT_EQ(flags & DrawStateGiveUp, 0u);
    EXPECT_EQ(Controller(), controller) << "the controller stays";
    EXPECT_NE(dynamic_cast<TAffinnDrawer*>(m_holder->Drawer()), nullptr);
    EXPECT_FALSE(m_holder->Acceleration());
    // The kept controller still hears the window.
    ::InvalidateRect(m_form->Controller()
                         ? static_cast<TWinFormController*>(m_form->Controller())->GetHandle()
                         : nullptr,
                     nullptr, FALSE);
    // InvalidateRect only marks the window; the paint message arrives when the queue is pumped,
    // and the controller then raises its redraw flag.
    PumpAll();
    EXPECT_NE(controller->PeekFlags() & DrawStateRedraw, 0u);
}

// Exclusive mode is of use only to an accelerated drawer, so here the fallback has to change the
// controller as well, unlike in the windowed case.
TEST_F(WinKivShowViewer, ExclusiveControllerForAcceleratedFullScreenIsReplacedOnFallback) {
    SetAcceleratedDrawerFactory(&MakeDeadDrawer);
    m_holder->Start(DrawModeFullScreen, {0, 0}, true);
    // Desktop composition alone rules exclusive mode out, so on such a system only the choice of
    // the plain full screen controller can be checked.
    if (IsNoExclusiveMode()) {
        EXPECT_EQ(typeid(*Controller()), typeid(TWinFullScrenDrawController));
        return;
    }
    EXPECT_EQ(typeid(*Controller()), typeid(TWinExclusiveDrawController));
    EXPECT_TRUE(TDeadDrawer::LastExclusive);
    Controller()->SetTickSource(&FakeTicks);
    g_now = GetTickCount();
    for (int32_t i = 0; i < 2; ++i) {
        g_now += 100;
        Controller()->CheckDevice();
    }
    m_holder->Step();
    // Controller() has to be called again after Step; a pointer kept from before would not be the
    // controller now in use.
    EXPECT_EQ(typeid(*Controller()), typeid(TWinFullScrenDrawController));
    EXPECT_NE(dynamic_cast<TAffinnDrawer*>(m_holder->Drawer()), nullptr);
    // The new controller holds the window's hooks: a paint reaches it.
    HWND window = static_cast<TWinFormController*>(m_form->Controller())->GetHandle();
    ::InvalidateRect(window, nullptr, FALSE);
    PumpAll();
    EXPECT_NE(Controller()->PeekFlags() & DrawStateRedraw, 0u);
}

// Switches put on the process's command line for one case and taken off again, so the
// other cases see the line the test was started with.
class TSwitchScope {
public:
    // The names must cover every switch in the line, since only they are removed at the end. A
    // switch that was there before is reported, because the destructor would delete it too.
    TSwitchScope(WideStringView line, std::vector<WideString> names) : m_names(std::move(names)) {
        for (const WideString& name : m_names)
            EXPECT_FALSE(CommandLine().Exists(name)) << "already on the test's command line";
        TStringList tokens;
        ParseCommandLine(line, tokens, CommandLine());
    }
    ~TSwitchScope() {
        for (const WideString& name : m_names)
            CommandLine().Delete(name);
    }
    // A copy would remove the switches while the first scope still needs them.
    TSwitchScope(const TSwitchScope&) = delete;
    TSwitchScope& operator=(const TSwitchScope&) = delete;

private:
    std::vector<WideString> m_names;
};

// The switch outweighs both the installed factory and the wish for acceleration given to Start. An
// Inits of 0 shows that no device was even attempted, so this is not a fallback.
TEST_F(WinKivShowViewer, GdiSwitchGivesTheSoftwareDrawerWithoutTryingTheAcceleratedOne) {
    SetAcceleratedDrawerFactory(&MakeDeadDrawer);
    TSwitchScope scope(u"-GDI", {u"gdi"});
    m_holder->Start(DrawModeWindow, {320, 240}, true);
    EXPECT_NE(dynamic_cast<TAffinnDrawer*>(m_holder->Drawer()), nullptr);
    EXPECT_FALSE(m_holder->Acceleration());
    EXPECT_EQ(TDeadDrawer::Inits, 0);
}

// The border style is 1 here against 5 for a window without the switch. The frames may differ in
// width, so a size worked out for the other style would miss the 320 x 240 client area.
TEST_F(WinKivShowViewer, ResizeSwitchGivesTheWindowASizingFrame) {
    TSwitchScope scope(u"-resize", {u"resize"});
    m_holder->Start(DrawModeWindow, {320, 240}, false);
    EXPECT_EQ(m_form->BorderStyle(), 1);
    // The frame is measured for the style in force: the client area is still the one asked.
    TRect client = m_form->GetClientRect();
    EXPECT_EQ(client.Width(), 320);
    EXPECT_EQ(client.Height(), 240);
}

// The switch is enough by itself, so this case gives the same result with desktop composition on
// or off.
TEST_F(WinKivShowViewer, NoExclusiveSwitchKeepsAcceleratedFullScreenWindowed) {
    SetAcceleratedDrawerFactory(&MakeDeadDrawer);
    TSwitchScope scope(u"-noexclusive", {u"noexclusive"});
    EXPECT_TRUE(IsNoExclusiveMode());
    m_holder->Start(DrawModeFullScreen, {0, 0}, true);
    ASSERT_NE(Controller(), nullptr);
    EXPECT_EQ(typeid(*Controller()), typeid(TWinFullScrenDrawController));
    EXPECT_FALSE(TDeadDrawer::LastExclusive);
}

TEST(WinKivShowViewerPlacement, DisplaySwitchNamesAMonitorCountedFromOne) {
    const int32_t count = Screen().MonitorCount();
    ASSERT_GE(count, 1);
    // Read before any switch is added: the cases that fall back to the default are compared with
    // this value, which depends on the monitors present.
    const int32_t unswitched = GetDisplayIndex();
    struct TCase {
        const char16_t* line;
        int32_t expected;
        const char* shows;
    } cases[] = {
        {u"-display 1", 0, "the first monitor"},
        {u"-display 0", unswitched, "0 is no monitor: the default"},
        {u"-display 99", count >= 99 ? 98 : unswitched, "past the last: the default"},
        {u"-display x", unswitched, "not a number: the default"},
        {u"-display", unswitched, "no value: the default"},
    };
    for (const TCase& c : cases) {
        // The scope lives for one row only; if it outlived the row, the next one would find the
        // display switch already on the command line.
        TSwitchScope scope(c.line, {u"display"});
        EXPECT_EQ(GetDisplayIndex(), c.expected) << c.shows;
    }
    EXPECT_EQ(GetDisplayIndex(), unswitched) << "the switch is gone again";
}

// Calls the allocator directly, with retry 0 for a first setup and then 1 for a give-up. As the
// software drawer is the last choice, the second call fails, empties both owners and still brings
// the window on screen, so it is not left where the user cannot see it.
TEST_F(WinKivShowViewer, SoftwareDrawerGivingUpLeavesNothingButBringsTheWindowIntoPlace) {
    m_holder->Start(DrawModeWindow, {320, 240}, false);
    TOwned<TDrawController> controller;
    TOwned<TDeviceDrawer> drawer;
    bool acceleration = false;
    ASSERT_TRUE(m_allocator->SetupDrawer(nullptr, controller, 0, acceleration, DrawModeWindow,
                                         {320, 240}, drawer));
    EXPECT_TRUE(m_allocator->OffScreen());
    std::vector<WideString> lines;
    SetGlobalLog(new TLinesLog(&lines));
    EXPECT_FALSE(m_allocator->SetupDrawer(nullptr, controller, 1, acceleration, DrawModeWindow,
                                          {320, 240}, drawer));
    // The log writes into the local list of lines, so it is taken out before that list goes out of
    // scope.
    SetGlobalLog(nullptr);
    ASSERT_EQ(lines.size(), 1u) << "the log says why";
    EXPECT_NE(lines[0].find(u"nothing is left to fall back to"), WideString::npos);
    EXPECT_EQ(controller, nullptr);
    EXPECT_EQ(drawer, nullptr);
    EXPECT_FALSE(m_allocator->OffScreen());
    EXPECT_GT(m_form->GetLeft(), -5000);
}

} // namespace

namespace {

// SetupDrawer blocks the engine thread until the main thread has handled the sent event. Joining
// that thread at once would leave each waiting for the other, so the main thread pumps first and
// joins afterwards.
TEST_F(WinKivShowViewer, SetupFromTheEngineThreadRunsOnTheMainThreadWhileItWaits) {
    m_holder->Start(DrawModeWindow, {320, 240}, false);
    TOwned<TDrawController> controller;
    TOwned<TDeviceDrawer> drawer;
    bool acceleration = false;
    std::atomic<bool> done{false};
    bool result = false;
    std::thread engine([&] {
        result = m_allocator->SetupDrawer(nullptr, controller, 0, acceleration, DrawModeWindow,
                                          {200, 100}, drawer);
        // Set last, so that the result, the controller and the drawer are all written by the time
        // the main thread sees it.
        done = true;
    });
    // The main thread's wait, as the viewer's stop does it: it keeps handling sent work.
    for (int32_t i = 0; i < 10000 && !done; ++i)
        PumpMainThreadWork();
    engine.join();
    ASSERT_TRUE(done);
    EXPECT_TRUE(result);
    EXPECT_NE(dynamic_cast<TAffinnDrawer*>(drawer.get()), nullptr);
    TRect client = m_form->GetClientRect();
    EXPECT_EQ(client.Width(), 200);
    EXPECT_EQ(client.Height(), 100);
    // Left to themselves the locals would go in reverse order, the drawer first. The resets let
    // the controller go before the drawer.
    controller.reset();
    drawer.reset();
}

TEST_F(WinKivShowViewer, DirectDrawerWhoseLostDeviceNeverComesBackGivesWayToSoftware) {
    TLosing3DEngine* losing = StartLosingD3DApp();
    if (losing == nullptr)
        GTEST_SKIP() << "no Direct3D here";
    TLosing3DEngine& engine = *losing;
    SetAcceleratedDrawerFactory(&NewD3DDrawerWhenAvailable);
    m_holder->Start(DrawModeWindow, {320, 240}, true);
    ASSERT_NE(dynamic_cast<TD3DDrawer*>(m_holder->Drawer()), nullptr);
    TWinDrawController* controller = Controller();
    controller->SetTickSource(&FakeTicks);
    g_now = GetTickCount();
    // Needs a device that really came up, or there would be nothing to lose. The holder goes
    // before the application object its drawer was made over, and FreeAndNil clears the field so
    // that TearDown does not free it a second time.
    if ((m_holder->Step() & DrawStateReady) == 0 || !m_holder->Drawer()->Ready) {
        FreeAndNil(m_holder);
        FinalizeD3DDrawerUnit();
        GTEST_SKIP() << "the Direct3D device does not come up here";
    }
    TEmptyFrame frame;
    controller->Draw(&frame);
    // Lost at the next present, and no device can be made any more.
    engine.Script().Fail("Present", ResultDeviceLost);
    engine.Script().Fail("CreateRenderer", ResultOther, -1);
    // The first Draw ran on a working device; this one meets the scripted failure, and the ready
    // flag drops.
    controller->Draw(&frame);
    EXPECT_EQ(controller->PeekFlags() & DrawStateReady, 0u);
    int32_t checks = 0;
    // Each round is 50 ms of fake time, so the controller has 200 x 50 ms = 10 s to give up. The
    // bound keeps a controller that never does so from hanging the test.
    while ((controller->PeekFlags() & DrawStateGiveUp) == 0 && checks < 200) {
        g_now += 50;
        controller->CheckDevice();
        ++checks;
    }
    EXPECT_LT(checks, 200) << "a lost device that never comes back is given up";
    m_holder->Step();
    EXPECT_NE(dynamic_cast<TAffinnDrawer*>(m_holder->Drawer()), nullptr)
        << "the software drawer takes over";
    EXPECT_FALSE(m_holder->Acceleration());
    EXPECT_EQ(Controller(), controller) << "on the same controller";
    FreeAndNil(m_holder);
    // Drops the application object with its losing engine, so that later cases do not get the
    // scripted failures.
    FinalizeD3DDrawerUnit();
}

} // namespace

namespace {

// The show clock for a whole viewer run: it moves on each time the engine reads it while
// running, so the show goes at the engine's own pace whatever the machine's speed; once the
// clock passes a chosen time, it runs a piece of work on the engine thread.
class TPacedMusic : public TSteppedMusic {
public:
    TPacedMusic(double stepMs, double atMs, std::function<void()> work)
        : m_step(stepMs), m_at(atMs), m_work(std::move(work)) {}
    // Every read moves the clock while it runs: with a step of 10 ms, a time of 1400 ms is reached
    // on the 140th running read from 0.
    double CurrentTime() override {
        Step(m_step);
        if (m_work && Clock >= m_at) {
            // The work is moved out and the member cleared before the call, so it runs once only,
            // even if it leads to another read of the clock. The explicit nil is needed because a
            // moved-from function need not be empty.
            auto work = std::move(m_work);
            m_work = nullptr;
            work();
        }
        return Clock;
    }

private:
    double m_step;
    double m_at;
    std::function<void()> m_work;
};

// Three slides of a second each, the second and third coming in by a transition; the show
// stops at its end. It plays in a window and goes on while that window is not the active
// one: other programs on the same display may take the activation at any time (and a full
// screen show would give its device back then, waiting to be activated again).
std::string TransitionShowText() {
    return "[Main]\r\nopt_slidescount=3\r\nopt_synchpos1=1000\r\nopt_synchpos2=2000\r\n"
           "opt_synchpos3=3000\r\nopt_repeat=stop\r\nopt_scr_full=0\r\nopt_scr_width=320\r\n"
           "opt_scr_height=240\r\nopt_pausewheninactive=0\r\n"
           "[Slide1]\r\n"
           "[Slide2]\r\nUsePersonal=1\r\nPers_Effect=1\r\nEffect_Class=3\r\nEffectTime=600\r\n"
           "[Slide3]\r\nUsePersonal=1\r\nPers_Effect=1\r\nEffect_Class=5\r\nEffectTime=600\r\n";
}

TEST_F(WinKivShowViewer, ShowWhoseDeviceIsLostMidwayComesBackOnDirect3DAndPlaysToItsEnd) {
    TLosing3DEngine* losing = StartLosingD3DApp();
    if (losing == nullptr)
        GTEST_SKIP() << "no Direct3D here";
    TLosing3DEngine& engine = *losing;
    SetAcceleratedDrawerFactory(&NewD3DDrawerWhenAvailable);

    TSquareVectorizerScope vectorizer;
    TOwned<TKivShowViewer> viewer(new TKivShowViewer(m_form, m_app));
    // StopEngine waits for the engine thread, which may itself be waiting for the main thread to
    // handle a sent event; this hook keeps such events handled meanwhile.
    viewer->WaitHook = &PumpMainThreadWork;
    std::atomic<bool> lost{false};
    // Lost at the next present after 1.4 s of show time: inside the transition into the
    // second slide. Scripted under the controller's lock, which every device call holds.
    SetEngineMusicFactory([&](TKivSource*) {
        // The second slide starts at 1000 ms and its effect lasts 600 ms, so 1400 ms falls within
        // the transition.
        return new TPacedMusic(10, 1400, [&] {
            viewer->Engine()->DrawHolder().Controller()->RunLocked([&] {
                engine.Script().Fail("Present", ResultDeviceLost);
                lost = true;
            });
        });
    });
    int32_t ends = 0;
    int32_t lastPosition = -1;
    viewer->OnPosition = [&](TKivShowViewer*, int32_t position, bool ended) {
        lastPosition = position;
        if (ended)
            ++ends;
    };
    {
        // The accessor and the settings live only for this block, so OpenShow has to be done with
        // them before the show is started.
        TRigShowParts parts = MakeRigShowParts(TransitionShowText());
        TOwned<TFileAccessor> accessor(parts.Accessor);
        TOwned<TIniStorage> ini(parts.Ini);
        viewer->OpenShow(*accessor, *ini, 0);
    }
    viewer->SetPaused(false);
    // A bounded wait on the engine thread and the main thread's device work.
    for (int32_t i = 0; i < 20000 && ends == 0; ++i) {
        PumpAll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The engine is stopped before the call list is read, since its thread adds to that list, and
    // before the music factory is cleared, whose function refers to locals of this test.
    viewer->StopEngine();
    PumpAll();
    SetEngineMusicFactory(nullptr);

    EXPECT_TRUE(lost) << "the device was lost during the show";
    EXPECT_GE(ends, 1) << "the show played to its end";
    EXPECT_GE(lastPosition, 2900);
    const std::vector<std::string>& calls = engine.Script().Calls;
    // Searches from the end, so it finds the last device made, and the range from rbegin to it
    // holds the calls that came later. For CreateRenderer, Present, CreateRenderer, Present that
    // range is the final Present alone.
    const auto made = std::find(calls.rbegin(), calls.rend(), "CreateRenderer");
    ASSERT_NE(made, calls.rend());
    EXPECT_GE(engine.Script().CountOf("CreateRenderer"), 2) << "the device was made again";
    EXPECT_GT(std::count(calls.rbegin(), made, "Present"), 0)
        << "frames were shown on the device made again";
    TKivDrawController& holder = viewer->Engine()->DrawHolder();
    EXPECT_NE(dynamic_cast<TD3DDrawer*>(holder.Drawer()), nullptr) << "still Direct3D";
    EXPECT_TRUE(holder.Acceleration());
    // The viewer goes first, as its drawer works through the application object dropped below. The
    // holder reference taken from it ends here too.
    viewer.reset();
    PumpAll();
    FinalizeD3DDrawerUnit();
}

} // namespace
