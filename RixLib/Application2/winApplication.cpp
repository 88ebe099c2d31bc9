/*
 * Funnels events from other threads, timer ticks and ordinary messages through one hidden window
 * on the main thread. AppWindowProc looks up the live application, offers each message to the
 * hooks under its key and falls back to default processing when no hook claims it. Run pumps
 * messages until the terminated flag is set, fires the end event, then calls Finalize, which
 * destroys the window and drains the queue until the busy list is gone. The constructors claim two
 * global pointers and disposal clears them, so one application must be finalized and freed before
 * the next is made.
 */
#include "RixLib/Application2/winApplication.h"

#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrKeyState.h"

#include <mutex>

namespace {

constexpr const char16_t* AppClassName = u"TRixApplication";
constexpr uint32_t WmTimer = 0x113;

std::atomic<TWinApplication*> g_winApplication{nullptr};
std::atomic<TRixApplication*> g_rixApplication{nullptr};
std::once_flag g_unitOnce;

} // namespace

// ---- TWinApplication ----------------------------------------------------------------------

TWinApplication::TWinApplication()
    : m_busyLock(new TCriticalSection), m_wake(new TEvent), m_threadId(GetCurrentThreadId()) {
    TWinApplication* expected = nullptr;
    // The exchange succeeds only while the slot is null, so a second construction raises and
    // leaves the first application's pointer in place.
    Assert(g_winApplication.compare_exchange_strong(expected, this),
           "Application object exists already");
    m_queue.reset(new TWinAppEventList(this, m_wake.get()));
}

TWinApplication::~TWinApplication() {
    // Clears the slot only if it still holds this object; after Dispose, or when another
    // application has claimed it, this does nothing.
    TWinApplication* self = this;
    g_winApplication.compare_exchange_strong(self, nullptr);
}

void TWinApplication::Dispose() {
    // Read first and asserted last: the assertion raises, so everything has to be released before
    // it.
    bool finalized = m_finalized;
    // The queue holds a plain pointer to the wake event and must go before it.
    m_queue.reset();
    m_busy.reset();
    m_busyLock.reset();
    m_wake.reset();
    TWinApplication* self = this;
    g_winApplication.compare_exchange_strong(self, nullptr);
    TApplication::Dispose();
    Assert(finalized, "Application MUST be finalesed before destroy!");
}

void TWinApplication::Post(int32_t id, TCommonObject* data) {
    m_queue->Post(Handle(), id, data);
}

void TWinApplication::Send(int32_t id, TCommonObject* data) {
    m_queue->Send(Handle(), id, data);
}

void TWinApplication::Initialize() {
    CreateAppWindow();
}

void TWinApplication::Finalize() {
    uint32_t start = GetTickCount();
    bool timedOut = false;
    for (;;) {
        if (TickDistance(GetTickCount(), start) > static_cast<int32_t>(m_shutdownWaitLimit)) {
            timedOut = true;
            break;
        }
        try {
            // The main thread no longer dispatches messages here, so this drain is what lets
            // threads blocked in Send go on while busy objects finish.
            m_queue->Drain();
        } catch (...) {
            HandleException();
        }
        {
            // The lock is held only for the test, not for the wait below, so that RemoveBusyObject
            // can get in from another thread. A null list means nothing is busy.
            TLockScope guard(*m_busyLock);
            if (!m_busy)
                break;
        }
        // Removing a busy object does not signal the event, so the poll interval bounds how late
        // that is noticed. Resetting before the next Drain loses no event: one whose signal is
        // wiped was queued before it signalled.
        if (m_wake->WaitFor(ShutdownWakePollMs))
            m_wake->ResetEvent();
    }
    m_queue->Close();
    // What came in between the last drain and the close was accepted: it fires too, and a
    // handler that raises does not keep the rest from firing.
    for (;;) {
        try {
            m_queue->Drain();
            break;
        } catch (...) {
            HandleException();
        }
    }
    m_finalized = true;
    if (timedOut) {
        // Whatever the assertion raises is swallowed, so that ExitProcess is still reached.
        try {
            AssertFailed("Application shutdown wait timed out");
        } catch (...) {
        }
        ExitProcess(static_cast<UINT>(ProcessExitCode()));
    }
}

void TWinApplication::AddBusyObject(TCommonObject* object) {
    TLockScope guard(*m_busyLock);
    if (!m_busy)
        m_busy.reset(new TList);
    m_busy->Add(object);
}

void TWinApplication::RemoveBusyObject(TCommonObject* object) {
    TLockScope guard(*m_busyLock);
    Assert(m_busy != nullptr && m_busy->Remove(object) >= 0, "Busy object is not registered");
    // An emptied list is dropped because Finalize tests the pointer, not the count.
    if (m_busy->Count() == 0)
        m_busy.reset();
}

int32_t TWinApplication::BusyCount() {
    TLockScope guard(*m_busyLock);
    return m_busy ? m_busy->Count() : 0;
}

void TWinApplication::HandleException() {
    // The capture is cancelled before anything is shown, since a captured mouse would not reach a
    // message box. GetCapture sees only windows of the calling thread.
    if (HWND capture = GetCapture())
        WndAPI().SendMessage(capture, WM_CANCELMODE, 0, 0);
    std::exception_ptr current = std::current_exception();
    if (current)
        ShowException(current, ExceptionAddressOf(current));
}

void TWinApplication::AddMessageHooks(std::span<const uint32_t> messages,
                                      const TBeforeHookHandler& handler) {
    HookManager().AddMessageHooks(HookKey(), messages, handler);
}

void TWinApplication::RemoveMessageHooks(std::span<const uint32_t> messages,
                                         const TBeforeHookHandler& handler) {
    HookManager().RemoveMessageHooks(HookKey(), messages, handler);
}

// ---- TRixApplication ----------------------------------------------------------------------

TRixApplication::TRixApplication() {
    TRixApplication* expected = nullptr;
    Assert(g_rixApplication.compare_exchange_strong(expected, this),
           "Application object exists already");
}

TRixApplication::~TRixApplication() {
    TRixApplication* self = this;
    g_rixApplication.compare_exchange_strong(self, nullptr);
}

void TRixApplication::Dispose() {
    // Cleared before the base class frees the queue, so a message arriving meanwhile gets default
    // processing in AppWindowProc.
    TRixApplication* self = this;
    g_rixApplication.compare_exchange_strong(self, nullptr);
    TWinApplication::Dispose();
}

void TRixApplication::SetTitle(const WideString& title) {
    m_title = title;
    // A title set before the window exists is only stored; CreateAppWindow applies it later.
    if (m_window)
        WndAPI().SetWindowText(m_window, m_title);
}

void TRixApplication::CreateAppWindow() {
    TWndAPI& gate = WndAPI();
    TWndClassRecord record;
    record.Style = AppWindowClassStyle;
    record.WndProc = &AppWindowProc;
    record.Instance = GetModuleHandleW(nullptr);
    record.Cursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    record.ClassName = AppClassName;
    if (!gate.RegisterClass(record))
        RaiseLastOsError();
    TWndCreateParams params;
    params.ClassName = AppClassName;
    params.Style = AppWindowStyle;
    params.ExStyle = AppWindowExStyle;
    params.Instance = record.Instance;
    // Creation messages reach AppWindowProc during this call, while m_window is still null; a hook
    // that asks for Handle() then gets null.
    m_window = gate.CreateWindow(params, nullptr);
    if (!m_window)
        RaiseLastOsError();
    if (!m_title.empty())
        gate.SetWindowText(m_window, m_title);
}

void TRixApplication::Dispatch(const MSG& message) {
    try {
        TWndAPI& gate = WndAPI();
        gate.TranslateMessage(message);
        gate.DispatchMessage(message);
    } catch (...) {
        HandleException();
    }
}

void TRixApplication::Run() {
    TWndAPI& gate = WndAPI();
    // The flag is tested before blocking: a nested ProcessMessages may have consumed WM_QUIT, and
    // GetMessage would then wait for a quit that is gone.
    while (!Terminated()) {
        MSG message{};
        if (gate.GetMessage(message, nullptr, 0, 0))
            Dispatch(message);
        else
            m_terminated.store(true);
    }
    // Fired while the window still exists and the queue is open, so a handler can still post
    // events or register busy objects for Finalize to wait on.
    Fire(this, AppEndEventId, nullptr);
    Finalize();
}

void TRixApplication::ProcessMessages() {
    TWndAPI& gate = WndAPI();
    MSG message{};
    while (gate.PeekMessage(message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            m_terminated.store(true);
            return;
        }
        Dispatch(message);
    }
}

void TRixApplication::Terminate() {
    // PostQuitMessage reaches only the calling thread's queue, so other threads must address the
    // main thread by its id.
    if (GetCurrentThreadId() == ThreadId())
        PostQuitMessage(0);
    else
        PostThreadMessageA(ThreadId(), WM_QUIT, 0, 0);
}

void TRixApplication::Finalize() {
    if (m_window) {
        WndAPI().DestroyWindow(m_window);
        // The class can be unregistered only once its window is gone, and must be, or the next
        // application could not register it.
        WndAPI().UnregisterClass(AppClassName, GetModuleHandleW(nullptr));
        m_window = nullptr;
    }
    TWinApplication::Finalize();
}

LRESULT CALLBACK AppWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    TRixApplication* app = RixApplication();
    if (!app)
        return WndAPI().DefWindowProc(window, message, wParam, lParam);
    TWinMessage record{message, wParam, static_cast<int32_t>(lParam), 0};
    bool handled = false;
    try {
        HookManager().DispatchBefore(app->HookKey(), window, handled, record);
    } catch (...) {
        TWinApplication::HandleException();
    }
    LRESULT result;
    if (handled) {
        result = record.Result;
    } else {
        // Uses the record, not the parameters, so changes a hook made to the message carry into
        // default processing.
        result = WndAPI().DefWindowProc(window, record.Msg, record.WParam, record.LParam);
        record.Result = static_cast<int32_t>(result);
    }
    try {
        // The return value was fixed above; an after hook that alters record.Result does not
        // change what the sender gets.
        HookManager().DispatchAfter(app->HookKey(), window, record);
    } catch (...) {
        TWinApplication::HandleException();
    }
    return result;
}

// ---- TTimer ---------------------------------------------------------------------------------

TTimer::~TTimer() {
    Stop();
}

void TTimer::Stop() {
    if (!m_running)
        return;
    // Uses the window and key saved at the start, because the application may have dropped its
    // window since.
    KillTimer(m_window, TimerId());
    uint32_t message = WmTimer;
    HookManager().RemoveMessageHooks(m_key, {&message, 1},
                                     TBeforeHookHandler::Bind<&TTimer::TimerHook>(this));
    m_running = false;
    m_window = nullptr;
    m_key = nullptr;
}

void TTimer::UpdateTimer() {
    // Any change restarts from a stopped state, so a failing SetTimer below leaves no hook and no
    // running flag behind.
    Stop();
    if (m_enabled && m_interval != 0 && m_onTimer) {
        TWinApplication* app = WinApplication();
        HWND window = app ? app->Handle() : nullptr;
        if (!window || !SetTimer(window, TimerId(), static_cast<UINT>(m_interval), nullptr))
            throw ETimerError();
        m_window = window;
        m_key = app->HookKey();
        uint32_t message = WmTimer;
        HookManager().AddMessageHooks(m_key, {&message, 1},
                                      TBeforeHookHandler::Bind<&TTimer::TimerHook>(this));
        m_running = true;
    }
}

void TTimer::TimerHook(HWND, TWinMessage& message, bool& handled) {
    // Timers share one message and one key; the id tells them apart, and another timer's tick
    // stays unhandled for its own hook.
    if (message.WParam != TimerId())
        return;
    handled = true;
    DoTimer();
}

TCustomTimer* CreateWinTimer() {
    return new TTimer;
}

// ---- Globals and the unit ------------------------------------------------------------------

TRixApplication* CreateApplication() {
    InitializeApplicationUnit();
    return new TRixApplication;
}

TWinApplication* WinApplication() {
    return g_winApplication.load();
}

TRixApplication* RixApplication() {
    return g_rixApplication.load();
}

void InitializeApplicationUnit() {
    std::call_once(g_unitOnce, [] {
        InitializeWndApiUnit();
        InitializeHooksUnit();
        RegisterWheelMessage();
        InitializeAppEventListUnit();
        SetTimerFactory(&CreateWinTimer);
    });
}

void FinalizeApplicationUnit() {
    // The global timer goes first, while the application whose window and hook key it may use
    // still exists.
    FinalizeTimerUnit();
    if (TRixApplication* app = RixApplication())
        app->Free();
}
