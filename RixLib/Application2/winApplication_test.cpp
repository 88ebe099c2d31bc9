/*
 * Drives one real application per test through its hidden window, with messages sent or posted as
 * a program would. The fixture creates and initializes it, and the teardown finalizes it if the
 * test did not, frees it and empties the message queue and the captures, so nothing carries over.
 * Handlers append text to a log, so one vector comparison checks both what ran and in which order.
 * A test that calls Run must arrange for a quit from a handler or a worker, or the loop would wait
 * for ever.
 */
#include "RixLib/Application2/winApplication.h"

#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrKeyState.h"
#include "tests/support/TestCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Adds one to a counter owned by the test when destroyed, which shows that the queue freed it; the
// counter must outlive the payload.
struct TPayload : TCommonObject {
    std::atomic<int>* Freed;
    explicit TPayload(std::atomic<int>* freed) : Freed(freed) {}
    ~TPayload() override { ++*Freed; }
};

void PumpAll() {
    MSG message;
    // A leftover WM_QUIT is removed but not acted on; left in the queue, it would end the next
    // test's loop early.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        if (message.message != WM_QUIT)
            DispatchMessageW(&message);
}

// Keeps the low byte of each wide character, which is enough to search for the plain ASCII fault
// texts used here.
std::string Narrow(const TMessageBoxCall& box) {
    if (!box.Wide)
        return box.TextA;
    std::string text;
    for (char16_t c : box.TextW)
        text.push_back(static_cast<char>(c));
    return text;
}

class App : public ::testing::Test {
protected:
    void SetUp() override {
        InitializeApplicationUnit();
        m_app = CreateApplication();
        m_app->Initialize();
    }
    void TearDown() override {
        // Null when a test has disposed of the application itself.
        if (m_app) {
            // Freeing an application that was not finalized raises an assertion, so Finalize comes
            // first.
            if (!m_app->Finalized())
                m_app->Finalize();
            m_app->Free();
        }
        PumpAll();
        TakeCapturedMessageBoxes();
        TakeCapturedDebugOutput();
    }
    TRixApplication* m_app = nullptr;
};

// Handlers the tests hang on the application.
struct TAppHandlers {
    TRixApplication* App = nullptr;
    std::vector<std::string> Log;
    int Ticks = 0;
    TMultiTimerEvent* Event = nullptr;

    // Builds a line such as "end 0 app": the event id, then a mark if the sender is the
    // application, then another if Finalize has already completed.
    void End(TCommonObject* sender, int32_t id, TCommonObject*) {
        Log.push_back("end " + std::to_string(id) + (sender == App ? " app" : "") +
                      (App->Finalized() ? " finalized" : ""));
    }
    // Runs a nested message loop inside the handler, so ProcessMessages, not Run, takes the
    // WM_QUIT out of the queue.
    void Quit(TCommonObject*, int32_t, TCommonObject*) {
        PostQuitMessage(0);
        App->ProcessMessages();
        Log.push_back(App->Terminated() ? "quit seen" : "quit missed");
    }
    void Late(TCommonObject*, int32_t, TCommonObject*) {
        Log.push_back(App->Finalized() ? "late after" : "late during");
    }
    void Stop(TCommonObject*, int32_t, TCommonObject*) { App->Terminate(); }
    void Tick(TMultiTimerEvent* event) {
        ++Ticks;
        if (Ticks == 3) {
            // The call also clears Event, which the test checks after the loop.
            RemoveTimerEvent(Event);
            App->Terminate();
        }
        (void)event;
    }
    // Has three outcomes: WM_USER + 1 is claimed with result 77, WM_USER + 2 raises, and anything
    // else is logged and left to default processing.
    void Hook(HWND, TWinMessage& message, bool& handled) {
        Log.push_back("before " + std::to_string(message.Msg));
        if (message.Msg == WM_USER + 1) {
            handled = true;
            message.Result = 77;
        }
        if (message.Msg == WM_USER + 2)
            throw EConvertError("hook fault");
    }
    void After(HWND, TWinMessage& message) {
        // System messages below WM_USER are left out of the log.
        if (message.Msg >= WM_USER)
            Log.push_back("after " + std::to_string(message.Result));
    }
    void Mouse(TShiftState shift, int32_t x, int32_t action, int32_t button, int32_t y) {
        Log.push_back("mouse " + std::to_string(button) + "/" + std::to_string(action) + " " +
                      std::to_string(x) + "," + std::to_string(y) + " s" + std::to_string(shift));
    }
    void Key(TShiftState shift, uint16_t& key, int32_t kind) {
        Log.push_back("key " + std::to_string(kind) + " " + std::to_string(key) + " s" +
                      std::to_string(shift));
    }
    // Offers each message to both decoders and never claims it, so default processing still
    // follows.
    void Input(HWND window, TWinMessage& message, bool&) {
        DecodeMouseMessage(window, message, TMouseEventHandler::Bind<&TAppHandlers::Mouse>(this));
        DecodeKeyMessage(window, message, TKeyEventHandler::Bind<&TAppHandlers::Key>(this));
    }
};

} // namespace

TEST_F(App, HiddenWindowIsTheOneThePlayerNeeds) {
    HWND w = m_app->Handle();
    ASSERT_TRUE(IsWindow(w));
    wchar_t className[64] = {};
    GetClassNameW(w, className, 64);
    EXPECT_STREQ(className, L"TRixApplication");
    // The mask checks that no requested bit is missing while allowing bits that Windows adds
    // itself.
    EXPECT_EQ(static_cast<uint32_t>(GetWindowLongW(w, GWL_STYLE)) & AppWindowStyle, AppWindowStyle);
    EXPECT_EQ(static_cast<uint32_t>(GetWindowLongW(w, GWL_EXSTYLE)) & AppWindowExStyle,
              AppWindowExStyle);
    EXPECT_EQ(GetClassLongW(w, GCL_STYLE), AppWindowClassStyle);
    EXPECT_FALSE(IsWindowVisible(w));
    RECT r{};
    GetWindowRect(w, &r);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    // The accented letter would show a title that lost characters on its way to the window.
    m_app->SetTitle(u"Kiv Test \u00E9");
    wchar_t text[64] = {};
    GetWindowTextW(w, text, 64);
    EXPECT_STREQ(text, L"Kiv Test \u00E9");
    EXPECT_EQ(m_app->GetTitle(), u"Kiv Test \u00E9");
    EXPECT_EQ(Application(), m_app);
    EXPECT_EQ(WinApplication(), m_app);
    EXPECT_EQ(RixApplication(), m_app);
    // Only programs that exercise the timeout shorten the shutdown wait.
    EXPECT_EQ(m_app->ShutdownWaitLimit(), 29999u);

    m_app->Finalize();
    EXPECT_FALSE(IsWindow(w));
    EXPECT_EQ(m_app->Handle(), nullptr);
    // The lookup fails only because Finalize unregistered the class; destroying the window alone
    // would leave it registered.
    WNDCLASSW info{};
    EXPECT_FALSE(GetClassInfoW(GetModuleHandleW(nullptr), L"TRixApplication", &info));
}

TEST_F(App, OnlyOneApplicationAtATime) {
    // The failed construction must not clear the pointer of the first application, which the next
    // line checks.
    EXPECT_THROW(CreateApplication(), EAbort);
    EXPECT_EQ(Application(), m_app);
}

TEST_F(App, HooksSeeTheWindowsMessagesAndTheirResults) {
    TAppHandlers h;
    h.App = m_app;
    HookManager().AddWindowHook(m_app->HookKey(),
                                TBeforeHookHandler::Bind<&TAppHandlers::Hook>(&h));
    HookManager().AddAfterHook(m_app->HookKey(), TAfterHookHandler::Bind<&TAppHandlers::After>(&h));
    // WM_USER is 1024, so this logs "before 1025" and then "after 77": the after hook sees the
    // result the claiming hook stored.
    EXPECT_EQ(SendMessageW(m_app->Handle(), WM_USER + 1, 0, 0), 77);
    EXPECT_EQ(SendMessageW(m_app->Handle(), WM_USER + 3, 0, 0), 0); // default processing
    EXPECT_EQ(h.Log,
              (std::vector<std::string>{"before 1025", "after 77", "before 1027", "after 0"}));
    HookManager().RemoveWindowHook(m_app->HookKey(),
                                   TBeforeHookHandler::Bind<&TAppHandlers::Hook>(&h));
    HookManager().RemoveAfterHook(m_app->HookKey(),
                                  TAfterHookHandler::Bind<&TAppHandlers::After>(&h));
}

TEST_F(App, HookExceptionIsShownAndTheCaptureCancelled) {
    TAppHandlers h;
    h.App = m_app;
    auto hook = TBeforeHookHandler::Bind<&TAppHandlers::Hook>(&h);
    HookManager().AddWindowHook(m_app->HookKey(), hook);
    // A window of the thread holds the mouse capture and logs what it receives.
    HWND captor = CreateWindowExW(0, L"STATIC", L"", WS_POPUP | WS_VISIBLE, 0, 0, 20, 20, nullptr,
                                  nullptr, nullptr, nullptr);
    // Counts WM_CANCELMODE and passes every message on to the window's previous procedure.
    struct TCaptor {
        WNDPROC Previous = nullptr;
        int CancelModes = 0;
        LRESULT Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
            if (m == WM_CANCELMODE)
                ++CancelModes;
            return CallWindowProcW(Previous, w, m, wp, lp);
        }
    } captorLog;
    auto entry = WndProcEntry<&TCaptor::Proc, TCaptor>();
    captorLog.Previous = SubclassWindow(WndAPI(), captor, entry, &captorLog);
    SetCapture(captor);
    bool console = IsConsoleProgram();
    // With console mode off the exception arrives as a message box, which the capture can count.
    // The old setting is restored after the send.
    SetConsoleProgram(false);
    TakeCapturedMessageBoxes();
    // The hook raises inside the window procedure, which catches it, so this call returns
    // normally.
    SendMessageW(m_app->Handle(), WM_USER + 2, 0, 0);
    auto boxes = TakeCapturedMessageBoxes();
    SetConsoleProgram(console);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(Narrow(boxes[0]).find("hook fault"), std::string::npos);
    EXPECT_EQ(captorLog.CancelModes, 1);
    ReleaseCapture();
    // The subclass refers to captorLog on the stack, so it is taken off before the window is
    // destroyed.
    UnsubclassWindow(WndAPI(), captor, captorLog.Previous, entry, &captorLog);
    DestroyWindow(captor);
    HookManager().RemoveWindowHook(m_app->HookKey(), hook);
}

TEST_F(App, InputMessagesReachTheDecodersThroughTheWindow) {
    TAppHandlers h;
    h.App = m_app;
    auto hook = TBeforeHookHandler::Bind<&TAppHandlers::Input>(&h);
    HookManager().AddWindowHook(m_app->HookKey(), hook);
    HWND w = m_app->Handle();
    // One double click is decoded into two mouse calls, with actions 1 and 3.
    SendMessageW(w, WM_RBUTTONDBLCLK, MK_RBUTTON, MAKELPARAM(12, 34));
    // The low word of -3 is 0xFFFD, so the decoder has to sign-extend it rather than report 65533.
    SendMessageW(w, WM_MOUSEMOVE, MK_SHIFT, MAKELPARAM(-3, 4));
    // Bit 29 of lParam says that Alt is held, which gives the shift value 2 without any change to
    // the keyboard state. 'X' is 88.
    SendMessageW(w, WM_SYSKEYDOWN, 'X', 1 << 29);
    BYTE keys[256] = {};
    GetKeyboardState(keys);
    BYTE saved[256];
    std::copy(keys, keys + 256, saved);
    // The high bit marks a key as down. WM_KEYDOWN carries no Ctrl flag, so the value 4 in the log
    // comes from this state.
    keys[VK_CONTROL] = 0x80;
    SetKeyboardState(keys);
    SendMessageW(w, WM_KEYDOWN, 'A', 0);
    // Restored at once, or Ctrl would seem held in later tests on this thread.
    SetKeyboardState(saved);
    EXPECT_EQ(h.Log, (std::vector<std::string>{"mouse 4/1 12,34 s16", "mouse 4/3 12,34 s16",
                                               "mouse 0/0 -3,4 s1", "key 1 88 s2", "key 1 65 s4",
                                               "key 2 65 s4"}));
    HookManager().RemoveWindowHook(m_app->HookKey(), hook);
}

TEST_F(App, TerminateFromAWorkerEndsTheLoopThenTheEndEventThenFinalize) {
    TAppHandlers h;
    h.App = m_app;
    m_app->AddHandler(AppEndEventId, TEventHandler::Bind<&TAppHandlers::End>(&h));
    // The worker may run before the loop starts. The quit is not lost: creating the window gave
    // the main thread a message queue, where it waits.
    std::thread worker([this] { m_app->Terminate(); });
    m_app->Run();
    worker.join();
    EXPECT_TRUE(m_app->Terminated());
    EXPECT_TRUE(m_app->Finalized());
    // The missing " finalized" mark shows that the end event comes before Finalize completes.
    EXPECT_EQ(h.Log, (std::vector<std::string>{"end 0 app"}));
}

TEST_F(App, ProcessMessagesMeetingQuitEndsTheRunningLoop) {
    TAppHandlers h;
    h.App = m_app;
    int32_t id = m_app->AddNewEvent(TEventHandler::Bind<&TAppHandlers::Quit>(&h));
    m_app->AddHandler(AppEndEventId, TEventHandler::Bind<&TAppHandlers::End>(&h));
    // The event runs inside a dispatch by Run. Its handler consumes the quit and sets the flag,
    // and Run ends when it next tests that flag.
    m_app->Post(id, nullptr);
    m_app->Run();
    EXPECT_EQ(h.Log, (std::vector<std::string>{"quit seen", "end 0 app"}));
}

// Posted while the shutdown waits for a busy object: fired during Finalize. Posted once
// Finalize is over: discarded, the data freed.
TEST_F(App, EventsDuringAndAfterTheShutdownWait) {
    TAppHandlers h;
    h.App = m_app;
    std::atomic<int> freed{0};
    TCommonObject busy;
    m_app->AddBusyObject(&busy);
    EXPECT_EQ(m_app->BusyCount(), 1);
    int32_t late = m_app->AddNewEvent(TEventHandler::Bind<&TAppHandlers::Late>(&h));
    int32_t stop = m_app->AddNewEvent(TEventHandler::Bind<&TAppHandlers::Stop>(&h));
    std::thread worker;
    // Starts the worker from the end event, when the loop is over but Finalize has not begun, so
    // its post can only be fired by the shutdown drain.
    struct TStarter {
        std::thread* Worker;
        TRixApplication* App;
        int32_t Late;
        std::atomic<int>* Freed;
        TCommonObject* Busy;
        void End(TCommonObject*, int32_t, TCommonObject*) {
            *Worker = std::thread([this] {
                // Posting comes before the removal: the busy object keeps the wait open until the
                // event is in the queue.
                App->Post(Late, new TPayload(Freed));
                App->RemoveBusyObject(Busy);
            });
        }
    } starter{&worker, m_app, late, &freed, &busy};
    m_app->AddHandler(AppEndEventId, TEventHandler::Bind<&TStarter::End>(&starter));
    m_app->Post(stop, nullptr);
    m_app->Run();
    worker.join();
    EXPECT_EQ(h.Log, (std::vector<std::string>{"late during"}));
    EXPECT_EQ(freed, 1);
    EXPECT_EQ(m_app->BusyCount(), 0);
    // The queue is closed by now, so the count of freed payloads rises to 2 while the log keeps
    // its single line.
    std::thread after([&] { m_app->Post(late, new TPayload(&freed)); });
    after.join();
    EXPECT_EQ(freed, 2);
    EXPECT_EQ(h.Log.size(), 1u);
}

TEST_F(App, BusyObjectsMustBeRegisteredToBeRemoved) {
    TCommonObject a, b;
    // No list exists yet, so this fails on the null test; the second failing removal meets a list
    // that does not hold the object.
    EXPECT_THROW(m_app->RemoveBusyObject(&a), EAbort);
    m_app->AddBusyObject(&a);
    EXPECT_THROW(m_app->RemoveBusyObject(&b), EAbort);
    m_app->RemoveBusyObject(&a);
    EXPECT_EQ(m_app->BusyCount(), 0);
}

TEST_F(App, DisposingBeforeFinalizingIsAnAssertion) {
    // The window goes first, so that the next application can register its class.
    DestroyWindow(m_app->Handle());
    UnregisterClassW(L"TRixApplication", GetModuleHandleW(nullptr));
    TRixApplication* app = m_app;
    // Cleared before Free, so the teardown does not touch the disposed object.
    m_app = nullptr;
    try {
        app->Free();
        ADD_FAILURE() << "no assertion";
    } catch (const EAbort&) {
    }
    // Both globals are null although Dispose raised, because it clears them before the assertion.
    EXPECT_EQ(Application(), nullptr);
    EXPECT_EQ(RixApplication(), nullptr);
}

TEST_F(App, MultiTimerEventsFireThroughTheWindowTimer) {
    TAppHandlers h;
    h.App = m_app;
    h.Event = AddTimerEvent(5, 1, TTimerEventHandler::Bind<&TAppHandlers::Tick>(&h));
    ASSERT_NE(h.Event, nullptr);
    // The cast succeeds only if the multi-timer got its timer from the factory installed at the
    // unit's start-up.
    auto* timer = dynamic_cast<TTimer*>(GlobalMultiTimer()->Timer());
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->Running());
    m_app->Run();
    EXPECT_EQ(h.Ticks, 3);
    EXPECT_EQ(h.Event, nullptr);
    // Removing the last event stopped the system timer. The pointer belongs to the global
    // multi-timer, so it is read before FinalizeTimerUnit.
    EXPECT_FALSE(timer->Running());
    FinalizeTimerUnit();
}

TEST_F(App, WindowTimerNeedsTheApplicationWindow) {
    TOwned<TCustomTimer> timer(CreateWinTimer());
    struct TNothing {
        void Fire(TCustomTimer*) {}
    } nothing;
    timer->SetOnTimer(TTimerHandler::Bind<&TNothing::Fire>(&nothing));
    timer->SetInterval(10);
    // A system timer needs a handler, a nonzero interval and the enabled flag; this call supplies
    // the last of them.
    timer->SetEnabled(true);
    EXPECT_TRUE(static_cast<TTimer*>(timer.get())->Running());
    timer->SetInterval(0); // no interval: no system timer
    EXPECT_FALSE(static_cast<TTimer*>(timer.get())->Running());
    // Disabled before the window goes, so the later SetInterval(10) starts nothing and the
    // exception comes from SetEnabled alone.
    timer->SetEnabled(false);
    m_app->Finalize();
    timer->SetInterval(10);
    EXPECT_THROW(timer->SetEnabled(true), ETimerError);
}

TEST_F(App, RaisingHandlerInTheShutdownDrainDoesNotStopTheOthers) {
    struct TDrainHandlers {
        std::vector<std::string> Log;
        void Raise(TCommonObject*, int32_t, TCommonObject*) {
            Log.push_back("raise");
            throw EConvertError("drain fault");
        }
        void Record(TCommonObject*, int32_t, TCommonObject*) { Log.push_back("record"); }
    } h;
    int32_t raise = m_app->AddNewEvent(TEventHandler::Bind<&TDrainHandlers::Raise>(&h));
    int32_t record = m_app->AddNewEvent(TEventHandler::Bind<&TDrainHandlers::Record>(&h));
    m_app->Post(raise, nullptr);
    m_app->Post(record, nullptr);
    bool console = IsConsoleProgram();
    SetConsoleProgram(false);
    TakeCapturedMessageBoxes();
    // No message is pumped, so both events are still queued here. The first drain stops at the
    // raising handler and its fault is shown; with nothing busy the wait ends, and the drain after
    // Close fires the second event.
    m_app->Finalize();
    auto boxes = TakeCapturedMessageBoxes();
    SetConsoleProgram(console);
    EXPECT_EQ(h.Log, (std::vector<std::string>{"raise", "record"}));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(Narrow(boxes[0]).find("drain fault"), std::string::npos);
    EXPECT_EQ(m_app->Queue()->QueuedCount(), 0);
}
