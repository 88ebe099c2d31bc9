// The window draw controllers: TWinDrawController (a plain window), TWinFullScrenDrawController
// (a full-screen window kept topmost while active) and TWinExclusiveDrawController (exclusive
// full screen, given up while the window is inactive); TWinDrawDevice, the window they draw
// into, and TRixDrawDevice, that window over a Win32 form controller. Windows-bound.
//
// Contract:
// - Made, given drawers and freed on the main thread. QueryState, Draw and GetClientSize run
//   on the engine thread.
// - Creating, re-creating and releasing the device run only on the main thread: directly when
//   asked there, else through the controller's event posted to the application. That event is
//   posted once while one is on its way; QueryState re-posts it while work is left over.
// - Flags, drawer and dirty rectangle are guarded by the controller's lock; Draw holds it for
//   the whole frame, so a device is never released while a frame is drawn.
// - A device that does not come up is tried 3 times, 100 ms apart, then the controller gives
//   up (DrawStateGiveUp) so that the allocator can replace the drawer; a device lost after it
//   worked is made again every 50 ms until it works.
#pragma once

#include "KivLib2/KivViewer/KivDrawController.h"
#include "RixLib/Application2/winForms.h"
#include "RixLib/Win32/tyrThreads2.h"
#include "RixLib/Win32/winHooks.h"

#include <atomic>
#include <cstdint>

// Whether a startup-window child process runs (the full-screen controllers then neither force
// the window topmost nor go exclusive). Unset: none runs.
using TChildProcessQuery = bool (*)();
void SetChildProcessQuery(TChildProcessQuery query);
bool AnyChildProcessRunning();

// The window a controller draws into; it carries the controller's two message hooks.
class TWinDrawDevice : public TCommonObject {
public:
    virtual HWND GetWindowHandle() = 0;
    virtual bool IsWindowActive() = 0;
    // Called before the controller moves the window in or out of the topmost band, so that
    // whatever keeps the window's styles agrees with the move. Nothing here.
    virtual void NoteTopmost(bool) {}

    void SetMessageHooks(const TBeforeHookHandler& before, const TAfterHookHandler& after);
    // Clears the hooks when they are still the ones bound to the owner: a controller that
    // replaced another on the same window keeps its own.
    void ClearMessageHooksOf(const void* owner);

protected:
    // For implementations: run the hooks that are set.
    void RunBefore(HWND window, TWinMessage& message, bool& handled);
    void RunAfter(HWND window, TWinMessage& message);

private:
    TBeforeHookHandler m_before;
    TAfterHookHandler m_after;
};

// The window of a Win32 form controller: its messages reach the controller's hooks through
// the hook manager (keyed by the form controller), and it is active as the form says.
class TRixDrawDevice : public TWinDrawDevice {
public:
    // A nil form controller is a failed assertion.
    explicit TRixDrawDevice(TWinFormController* controller);
    void Dispose() override;

    HWND GetWindowHandle() override;
    bool IsWindowActive() override;
    // The form's stay-on-top state follows, else its style rules would undo the move.
    void NoteTopmost(bool topmost) override;
    TWinFormController* FormController() const { return m_controller; }

private:
    void Before(HWND window, TWinMessage& message, bool& handled);
    void After(HWND window, TWinMessage& message);

    TWinFormController* m_controller;
    bool m_hooked = false;
};

class TWinDrawController : public TDrawController {
public:
    // A nil device is a failed assertion. The device stays the caller's and must outlive the
    // controller.
    TWinDrawController(TWinDrawDevice* device, int32_t monitorIndex);
    // Drops the drawer, the event registration and the device's hooks.
    void Dispose() override;

    uint32_t QueryState() override;
    void GetClientSize(int32_t& width, int32_t& height) override;
    void SetDrawer(TDeviceDrawer* drawer) override;
    void Draw(TDrawItem* root) override;
    void RunLocked(const std::function<void()>& work) override;

    // Main thread.
    virtual void ReleaseDevice();
    virtual void CheckDevice();
    virtual void HandleMessage(HWND window, TWinMessage& message, bool& handled);
    virtual void AfterMessage(HWND window, TWinMessage& message);
    virtual bool IsExclusive() { return false; }
    virtual bool IsFullScreen() { return false; }

    // Any thread: device work on the main thread, at once when called there.
    void RequestCheck();
    void RequestRelease();

    TDeviceDrawer* Drawer() const { return m_drawer; }
    TWinDrawDevice* Device() const { return m_device; }
    int32_t MonitorIndex() const { return m_monitor; }
    // The flags as they are, without the side effects of QueryState.
    uint32_t PeekFlags();
    bool CheckPending();
    TRect DirtyRect();
    // The tick source (milliseconds, wrapping); the system tick count unless set.
    using TTickSource = uint32_t (*)();
    void SetTickSource(TTickSource source) { m_ticks = source; }

protected:
    // The monitor's rectangle (monitor 0 when the index is gone).
    TRect MonitorRect();
    // Moves the window over the monitor rectangle behind the given window.
    void PlaceWindow(HWND window, HWND after, uint32_t flags);
    bool IsTopmost(HWND window);
    uint32_t Now() { return m_ticks(); }

    TWinDrawDevice* m_device;
    TOwned<TCriticalSection> m_lock;
    TDeviceDrawer* m_drawer = nullptr;
    uint32_t m_flags = DrawStateRedraw | DrawStateGiveUp;

private:
    void HandlePostedEvent(TCommonObject* sender, int32_t id, TCommonObject* data);
    void PostEvent();
    bool OnMainThread();
    void AddDirty(const TRect& rect);

    TRect m_dirty{};
    int32_t m_eventId = -1;
    bool m_checking = false;
    bool m_pendingCheck = false;
    bool m_pendingRelease = false;
    // One posted event is enough: the handler does all pending work.
    std::atomic<bool> m_eventQueued{false};
    int32_t m_retries = 0;
    // Failed re-creations in a row of a device that worked before (refusals not counted).
    int32_t m_lostTries = 0;
    uint32_t m_nextCheck = 0;
    int32_t m_monitor;
    TTickSource m_ticks;
};

class TWinFullScrenDrawController : public TWinDrawController {
public:
    using TWinDrawController::TWinDrawController;
    void HandleMessage(HWND window, TWinMessage& message, bool& handled) override;
    bool IsFullScreen() override { return true; }
};

class TWinExclusiveDrawController : public TWinDrawController {
public:
    using TWinDrawController::TWinDrawController;
    void Dispose() override;
    uint32_t QueryState() override;
    void CheckDevice() override;
    void HandleMessage(HWND window, TWinMessage& message, bool& handled) override;
    bool IsExclusive() override { return !m_suspended; }
    bool IsFullScreen() override { return true; }
    bool Suspended() const { return m_suspended; }
    void SkipNextCheck() { m_skipNextCheck = true; }

private:
    std::atomic<bool> m_suspended{false};
    bool m_skipNextCheck = false;
};
