/*
 * Keeps a drawer's graphics device usable for one window and draws frames through it. Window
 * messages pass from the form controller's hooks to the draw device and on to the controller that
 * last set its handlers. Painting, resizing, drawing and state queries leave flags and pending
 * requests behind, while CheckDevice and ReleaseDevice do the device work, directly on the main
 * thread or from a posted event. CheckDevice is paced by the tick count, so a request that comes
 * too early stays pending until a later query posts it again. Calls that hold the lock call others
 * that take it, so it must be re-entrant.
 */
#include "KivLib2/KivViewer/winDrawControllers.h"

#include "RixLib/Win32/tyrDateTime.h"
#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrScreen.h"
#include "RixLib/rixApplication.h"

#include <algorithm>

namespace {

TChildProcessQuery g_childQuery = nullptr;

constexpr uint32_t FirstTriesIntervalMs = 100;
constexpr uint32_t LostDeviceIntervalMs = 50;
constexpr int32_t FirstTries = 3;
// A lost device that cannot be made again in about two seconds of tries is given up like a
// new one that never came up, so that another drawer takes over instead of the show staying
// dark. A device refused for now (a locked workstation) is waited for without a bound.
constexpr int32_t LostDeviceTries = 40;

uint32_t SystemTicks() {
    return TickCount();
}

} // namespace

void SetChildProcessQuery(TChildProcessQuery query) {
    g_childQuery = query;
}

bool AnyChildProcessRunning() {
    return g_childQuery != nullptr && g_childQuery();
}

// ---- TWinDrawDevice ------------------------------------------------------------------

void TWinDrawDevice::SetMessageHooks(const TBeforeHookHandler& before,
                                     const TAfterHookHandler& after) {
    m_before = before;
    m_after = after;
}

void TWinDrawDevice::ClearMessageHooksOf(const void* owner) {
    if (m_before.Data() == owner)
        m_before = {};
    if (m_after.Data() == owner)
        m_after = {};
}

void TWinDrawDevice::RunBefore(HWND window, TWinMessage& message, bool& handled) {
    if (m_before)
        m_before(window, message, handled);
}

void TWinDrawDevice::RunAfter(HWND window, TWinMessage& message) {
    if (m_after)
        m_after(window, message);
}

// ---- TRixDrawDevice ------------------------------------------------------------------

TRixDrawDevice::TRixDrawDevice(TWinFormController* controller) : m_controller(controller) {
    Assert(controller != nullptr, "TRixDrawDevice needs a form controller");
    HookManager().AddWindowHook(m_controller->HookKey(),
                                TBeforeHookHandler::Bind<&TRixDrawDevice::Before>(this));
    HookManager().AddAfterHook(m_controller->HookKey(),
                               TAfterHookHandler::Bind<&TRixDrawDevice::After>(this));
    m_hooked = true;
}

// Binds the same object and methods again, so that the manager can match the entries added in the
// constructor. The flag makes a second call skip the removal.
void TRixDrawDevice::Dispose() {
    if (m_hooked) {
        m_hooked = false;
        HookManager().RemoveWindowHook(m_controller->HookKey(),
                                       TBeforeHookHandler::Bind<&TRixDrawDevice::Before>(this));
        HookManager().RemoveAfterHook(m_controller->HookKey(),
                                      TAfterHookHandler::Bind<&TRixDrawDevice::After>(this));
    }
    TWinDrawDevice::Dispose();
}

// Null while no handle is allocated: CheckDevice then has no window to try, and GetClientSize
// reports 0 by 0.
HWND TRixDrawDevice::GetWindowHandle() {
    return m_controller->HandleAllocated() ? m_controller->GetHandle() : nullptr;
}

bool TRixDrawDevice::IsWindowActive() {
    return m_controller->Form()->Active();
}

void TRixDrawDevice::NoteTopmost(bool topmost) {
    TFormUpdate update = FormByteUpdate(FormUpdateStayOnTop, topmost ? 1 : 0);
    m_controller->Form()->ApplyUpdates(&update, 1);
}

void TRixDrawDevice::Before(HWND window, TWinMessage& message, bool& handled) {
    RunBefore(window, message, handled);
}

void TRixDrawDevice::After(HWND window, TWinMessage& message) {
    RunAfter(window, message);
}

// ---- TWinDrawController --------------------------------------------------------------

TWinDrawController::TWinDrawController(TWinDrawDevice* device, int32_t monitorIndex)
    : m_device(device), m_monitor(monitorIndex), m_ticks(&SystemTicks) {
    Assert(device != nullptr, "TWinDrawController needs a draw device");
    // HandleMessage, CheckDevice and AfterMessage are virtual, so binding the base methods still
    // reaches the overrides of derived controllers. Setting the handlers replaces those of an
    // earlier controller on this device.
    m_device->SetMessageHooks(TBeforeHookHandler::Bind<&TWinDrawController::HandleMessage>(this),
                              TAfterHookHandler::Bind<&TWinDrawController::AfterMessage>(this));
    m_lock.reset(new TCriticalSection);
    m_eventId = Application()->NewEventId();
    Application()->AddHandler(m_eventId,
                              TEventHandler::Bind<&TWinDrawController::HandlePostedEvent>(this));
}

// The lock goes last of the controller's own parts: the posted event and the message handlers both
// take it, so they are unhooked first. Dropping the drawer under the lock waits for a frame in
// progress.
void TWinDrawController::Dispose() {
    if (m_lock)
        SetDrawer(nullptr);
    if (m_eventId >= 0 && Application() != nullptr)
        Application()->RemoveHandler(
            m_eventId, TEventHandler::Bind<&TWinDrawController::HandlePostedEvent>(this));
    m_eventId = -1;
    m_device->ClearMessageHooksOf(this);
    m_lock.reset();
    TDrawController::Dispose();
}

bool TWinDrawController::OnMainThread() {
    return GetCurrentThreadId() == MainThreadId();
}

void TWinDrawController::PostEvent() {
    // A second event while one is queued would only find nothing to do.
    if (m_eventQueued.exchange(true))
        return;
    Application()->Post(m_eventId, nullptr);
}

// Besides reading the flags this keeps retries going: a check that was not yet due stays pending,
// and each query posts the event again until the check has run its course.
uint32_t TWinDrawController::QueryState() {
    TLockScope hold(*m_lock);
    if (m_device->IsWindowActive())
        m_flags |= DrawStateActive;
    else
        m_flags &= ~DrawStateActive;
    // The result is taken before the flag is cleared, so exactly one query sees each re-creation.
    uint32_t result = m_flags;
    m_flags &= ~DrawStateReinited;
    if (m_pendingCheck || m_pendingRelease)
        PostEvent();
    return result;
}

uint32_t TWinDrawController::PeekFlags() {
    TLockScope hold(*m_lock);
    return m_flags;
}

bool TWinDrawController::CheckPending() {
    TLockScope hold(*m_lock);
    return m_pendingCheck;
}

TRect TWinDrawController::DirtyRect() {
    TLockScope hold(*m_lock);
    return m_dirty;
}

void TWinDrawController::GetClientSize(int32_t& width, int32_t& height) {
    width = 0;
    height = 0;
    HWND window = m_device->GetWindowHandle();
    RECT r{};
    if (window != nullptr && ::GetClientRect(window, &r)) {
        width = r.right - r.left;
        height = r.bottom - r.top;
    }
}

void TWinDrawController::SetDrawer(TDeviceDrawer* drawer) {
    TLockScope hold(*m_lock);
    m_drawer = drawer;
    if (drawer == nullptr)
        return;
    // Plain assignment, not a merge: it drops Ready and GiveUp left by the former drawer. With the
    // next check due now, RequestCheck makes the first try at once when called on the main thread.
    m_flags = DrawStateRedraw;
    m_retries = FirstTries;
    m_lostTries = 0;
    m_nextCheck = Now();
    RequestCheck();
}

void TWinDrawController::Draw(TDrawItem* root) {
    TLockScope hold(*m_lock);
    // Nothing is drawn without a ready device; the frame is skipped and a check is asked for
    // instead.
    if ((m_flags & DrawStateReady) == 0 || m_drawer == nullptr) {
        RequestCheck();
        return;
    }
    try {
        if (m_flags & DrawStateRedraw) {
            // The flag is cleared only after the drawer took the rectangle, so an exception from
            // InvalidateRect leaves the redraw requested.
            m_drawer->InvalidateRect(m_dirty);
            m_dirty = {};
            m_flags &= ~DrawStateRedraw;
        }
        m_drawer->DrawItem(root);
    } catch (...) {
        // A lost device shows itself here: make it again on the main thread.
        m_flags &= ~DrawStateReady;
        RequestCheck();
    }
}

void TWinDrawController::RunLocked(const std::function<void()>& work) {
    TLockScope hold(*m_lock);
    work();
}

// The pending mark is set before the check, because CheckDevice may return early when it is not
// due; the request then survives for the next event.
void TWinDrawController::RequestCheck() {
    TLockScope hold(*m_lock);
    m_pendingCheck = true;
    if (OnMainThread())
        CheckDevice();
    else
        PostEvent();
}

void TWinDrawController::RequestRelease() {
    TLockScope hold(*m_lock);
    if (OnMainThread()) {
        ReleaseDevice();
        return;
    }
    // Drops an earlier check, else the handler would bring the device up again right after
    // releasing it. A check asked for later sets the mark anew and runs after the release.
    m_pendingCheck = false;
    m_pendingRelease = true;
    PostEvent();
}

void TWinDrawController::HandlePostedEvent(TCommonObject*, int32_t, TCommonObject*) {
    // Cleared before the work, so that a request made from now on can post a new event. Clearing
    // it afterwards could swallow such a request.
    m_eventQueued = false;
    TLockScope hold(*m_lock);
    if (m_pendingRelease)
        ReleaseDevice();
    if (m_pendingCheck)
        CheckDevice();
}

void TWinDrawController::ReleaseDevice() {
    TLockScope hold(*m_lock);
    m_pendingRelease = false;
    // Without Ready, Draw leaves the drawer alone and asks for a check.
    m_flags &= ~DrawStateReady;
    if (m_drawer != nullptr)
        m_drawer->ReleaseDevice();
}

TRect TWinDrawController::MonitorRect() {
    TMonitor* monitor = Screen().GetMonitor(m_monitor);
    if (monitor == nullptr)
        monitor = Screen().GetMonitor(0);
    return monitor != nullptr ? monitor->GetBounds() : TRect{};
}

// Moves and sizes to the whole monitor whatever the z-order change, unless the flags forbid it.
// HWND_TOP leaves the topmost band as it is, so the form is told only of the two values that
// change it.
void TWinDrawController::PlaceWindow(HWND window, HWND after, uint32_t flags) {
    TRect r = MonitorRect();
    if (after == HWND_TOPMOST || after == HWND_NOTOPMOST)
        m_device->NoteTopmost(after == HWND_TOPMOST);
    SetWindowPos(window, after, r.Left, r.Top, r.Width(), r.Height(), flags);
}

bool TWinDrawController::IsTopmost(HWND window) {
    return (GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
}

void TWinDrawController::CheckDevice() {
    TLockScope hold(*m_lock);
    // Placing the window sends messages on this same thread, and those can ask for another check.
    // The lock does not stop that nested call, this flag does; the guard object below resets it on
    // every way out.
    if (m_checking)
        return;
    if (m_flags & DrawStateGiveUp) {
        m_pendingCheck = false;
        return;
    }
    m_checking = true;
    struct TClear {
        bool& Flag;
        ~TClear() { Flag = false; }
    } clear{m_checking};
    uint32_t now = Now();
    // The tick count wraps: compare the difference.
    if (static_cast<int32_t>(now - m_nextCheck) < 0)
        return;
    // Cleared only once the check is due: a resized device goes on drawing until it is made again.
    m_flags &= ~DrawStateReady;
    // A new drawer is tried at 0, 100 and 200 ms; after a first success m_retries is 0 and the
    // shorter interval applies.
    m_nextCheck = now + (m_retries > 0 ? FirstTriesIntervalMs : LostDeviceIntervalMs);
    HWND window = m_device->GetWindowHandle();
    bool attempted = false;
    bool refused = false;
    if (m_drawer != nullptr && window != nullptr) {
        TRect monitor = MonitorRect();
        try {
            bool child = AnyChildProcessRunning();
            if (!IsExclusive() || child) {
                // Only the foreground window is raised, so a check running in the background does
                // not cover other programs.
                if (IsFullScreen() && GetForegroundWindow() == window && !child)
                    PlaceWindow(window, HWND_TOPMOST, SWP_NOSENDCHANGING | SWP_NOACTIVATE);
                RECT client{};
                ::GetClientRect(window, &client);
                // The client rectangle starts at 0,0, so this shifts its size to the monitor's
                // origin: a 320 by 240 client on a monitor at 1920,0 gives 1920,0,2240,240. The
                // window's own position plays no part.
                TRect area = MakeRect(client.left + monitor.Left, client.top + monitor.Top,
                                      client.right + monitor.Left, client.bottom + monitor.Top);
                // A window without client area (minimised) has no device to make: waiting
                // for it is no failure of the device.
                attempted = area.Width() > 0 && area.Height() > 0;
                m_drawer->InitDevice(window, area, false);
            } else {
                PlaceWindow(window, HWND_TOPMOST, SWP_NOSENDCHANGING | SWP_NOACTIVATE);
                attempted = monitor.Width() > 0 && monitor.Height() > 0;
                m_drawer->InitDevice(window, monitor, true);
            }
            if (m_drawer->Ready)
                m_flags |= DrawStateReady | DrawStateReinited;
        } catch (const EDeviceLost& e) {
            m_flags &= ~DrawStateReady;
            refused = IsDeviceRefusal(e);
        } catch (...) {
            m_flags &= ~DrawStateReady;
        }
    }
    if (m_flags & DrawStateReady) {
        m_pendingCheck = false;
        m_retries = 0;
        m_lostTries = 0;
        return;
    }
    m_pendingCheck = true;
    // The first tries count down on any failure, refused or not. Later failures count up, and only
    // when there was an area to draw to and no refusal: 40 of them at 50 ms make the two seconds.
    if (m_retries > 0) {
        if (--m_retries == 0)
            m_flags |= DrawStateGiveUp;
    } else if (attempted && !refused && ++m_lostTries >= LostDeviceTries) {
        m_flags |= DrawStateGiveUp;
    }
}

void TWinDrawController::AddDirty(const TRect& rect) {
    TLockScope hold(*m_lock);
    // Without a pending redraw the old rectangle is spent and is replaced. Otherwise 10,20,30,40
    // and 50,5,60,25 join to 10,5,60,40.
    m_dirty = (m_flags & DrawStateRedraw) ? UnionRects(m_dirty, rect) : rect;
    m_flags |= DrawStateRedraw;
}

void TWinDrawController::HandleMessage(HWND window, TWinMessage& message, bool& handled) {
    if (handled)
        return;
    if (message.Msg == WM_PAINT) {
        RECT update{};
        // Read before validating, which empties the update region. Without the validation Windows
        // would keep sending WM_PAINT, as no default painting follows.
        GetUpdateRect(window, &update, FALSE);
        ValidateRect(window, nullptr);
        message.Result = 0;
        handled = true;
        AddDirty(MakeRect(update.left, update.top, update.right, update.bottom));
    } else if (message.Msg == WM_ERASEBKGND) {
        // A non-zero result tells Windows the background is erased, so it does not paint over the
        // last frame.
        message.Result = 1;
        handled = true;
    }
}

void TWinDrawController::AfterMessage(HWND, TWinMessage& message) {
    if (message.Msg != WM_SIZE)
        return;
    TLockScope hold(*m_lock);
    if (m_drawer == nullptr)
        return;
    // Each size message pushes the check 100 ms further, so dragging a border does not rebuild the
    // device at every step. A device that is not ready keeps its retry schedule.
    if (m_flags & DrawStateReady)
        m_nextCheck = Now() + FirstTriesIntervalMs;
    RequestCheck();
}

// ---- TWinFullScrenDrawController -----------------------------------------------------

void TWinFullScrenDrawController::HandleMessage(HWND window, TWinMessage& message, bool& handled) {
    TWinDrawController::HandleMessage(window, message, handled);
    if (message.Msg == WM_CANCELMODE) {
        if (IsTopmost(window))
            PlaceWindow(window, HWND_NOTOPMOST,
                        SWP_NOSENDCHANGING | SWP_NOOWNERZORDER | SWP_NOACTIVATE);
    } else if (message.Msg == WM_NCACTIVATE) {
        bool topmost = IsTopmost(window);
        bool child = AnyChildProcessRunning();
        if (message.WParam != 0) {
            // An activated window that is topmost while a child runs leaves the band first and
            // then goes to the top of the ordinary windows, where the child's window can still
            // come above it.
            if (topmost && child) {
                PlaceWindow(window, HWND_NOTOPMOST, SWP_NOACTIVATE);
                PlaceWindow(window, HWND_TOP, SWP_NOACTIVATE);
            } else if (!topmost) {
                PlaceWindow(window, child ? HWND_TOP : HWND_TOPMOST, SWP_NOACTIVATE);
            }
        } else if (topmost) {
            PlaceWindow(window, HWND_NOTOPMOST, SWP_NOOWNERZORDER | SWP_NOACTIVATE);
        }
    }
}

// ---- TWinExclusiveDrawController -----------------------------------------------------

void TWinExclusiveDrawController::Dispose() {
    m_suspended = true;
    TWinDrawController::Dispose();
}

uint32_t TWinExclusiveDrawController::QueryState() {
    uint32_t flags = TWinDrawController::QueryState();
    // Activity here follows the suspended state, not the form: a suspended controller reports
    // inactive even if its form is active.
    return m_suspended ? (flags & ~DrawStateActive) : (flags | DrawStateActive);
}

void TWinExclusiveDrawController::CheckDevice() {
    TLockScope hold(*m_lock);
    // Uses up one check without clearing the pending mark, so a request that was pending is still
    // picked up later.
    if (m_skipNextCheck) {
        m_skipNextCheck = false;
        return;
    }
    TWinDrawController::CheckDevice();
}

void TWinExclusiveDrawController::HandleMessage(HWND window, TWinMessage& message, bool& handled) {
    TWinDrawController::HandleMessage(window, message, handled);
    if (handled)
        return;
    if (message.Msg == WM_ACTIVATE) {
        if (LOWORD(message.WParam) != WA_INACTIVE && (PeekFlags() & DrawStateReady) == 0)
            RequestCheck();
    } else if (message.Msg == WM_CANCELMODE) {
        if (IsExclusive()) {
            // Set before the check is asked for: IsExclusive then answers false, and the device is
            // made again for the client area instead of the monitor.
            m_suspended = true;
            if (IsTopmost(window))
                PlaceWindow(window, HWND_NOTOPMOST, SWP_NOACTIVATE);
            RequestCheck();
        }
    } else if (message.Msg == WM_NCACTIVATE) {
        bool child = AnyChildProcessRunning();
        if (message.WParam == 0 || child) {
            if (IsTopmost(window))
                PlaceWindow(window, HWND_NOTOPMOST, SWP_NOOWNERZORDER | SWP_NOACTIVATE);
            // Windows can send this message repeatedly while the window is inactive; only the
            // first one releases the device.
            if (!m_suspended) {
                m_suspended = true;
                RequestRelease();
            }
        } else {
            // Exclusive use must be allowed again before the check, which reads it to choose the
            // kind of device.
            m_suspended = false;
            RequestCheck();
        }
    }
}
