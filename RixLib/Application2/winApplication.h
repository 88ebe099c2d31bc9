// The Windows application object: TWinApplication (the cross-thread queue, busy objects and
// the bounded shutdown wait) and TRixApplication (the hidden window "TRixApplication" whose
// procedure runs the application's message hooks, and the message loop); TTimer, the
// window-message timer the unit installs as the timer factory. Windows-bound. Idle
// processing and modal loops are left out: the loop sleeps in GetMessage.
//
// Contract:
// - CreateApplication, Initialize, Run, ProcessMessages, Finalize and the timers: the main
//   thread (the thread that made the application).
// - Post, Send, Terminate, AddBusyObject, RemoveBusyObject: any thread.
// - Hooks keyed by the application (HookKey) see every message of the hidden window:
//   cross-thread events, timers, session notices. Their exceptions and those of dispatched
//   messages go to HandleException; the loop goes on.
// - Run: the loop until Terminate or WM_QUIT (or a failing GetMessage), then the end event
//   (AppEndEventId, sender the application, no data), then Finalize.
// - Finalize: destroys the window, then drains the queue until no busy object remains. The
//   wait is bounded: after 29,999 ms (ShutdownWaitLimit) a failed assertion is reported and
//   the process ends at once with ProcessExitCode, without returning.
#pragma once

#include "RixLib/Application2/winAppEventList.h"
#include "RixLib/Win32/winHooks.h"
#include "RixLib/Win32/winWndAPI.h"

#include "RixLib/rixApplication.h"
#include "RixLib/rixLists.h"
#include "RixLib/rixTimer2.h"

#include <atomic>
#include <cstdint>
#include <span>

constexpr uint32_t ShutdownWaitLimitMs = 29999;
constexpr uint32_t ShutdownWakePollMs = 100;
constexpr uint32_t AppWindowClassStyle = 0x23;
constexpr uint32_t AppWindowStyle = 0x06CF0000;
constexpr uint32_t AppWindowExStyle = 0x80;

class TWinApplication : public TApplication {
public:
    TWinApplication();
    ~TWinApplication() override;
    // A failed assertion ("Application MUST be finalesed before destroy!") when Finalize
    // has not run; the queue, lock and wake signal are freed either way.
    void Dispose() override;

    void Post(int32_t id, TCommonObject* data) override;
    void Send(int32_t id, TCommonObject* data) override;
    void Finalize() override;
    void Initialize() override;
    void AddBusyObject(TCommonObject* object) override;
    // A failed assertion when the object is not registered.
    void RemoveBusyObject(TCommonObject* object) override;

    virtual void CreateAppWindow() = 0;
    virtual HWND Handle() = 0;
    virtual void ProcessMessages() = 0;

    // Inside a catch block: cancels a mouse capture (WM_CANCELMODE to the capturing window)
    // and shows the current exception (nothing for EAbort).
    static void HandleException();

    // Per-message hooks keyed by the application.
    void AddMessageHooks(std::span<const uint32_t> messages, const TBeforeHookHandler& handler);
    void RemoveMessageHooks(std::span<const uint32_t> messages, const TBeforeHookHandler& handler);
    const void* HookKey() const { return static_cast<const TEventList*>(this); }

    TWinAppEventList* Queue() const { return m_queue.get(); }
    bool Finalized() const { return m_finalized; }
    int32_t BusyCount();
    DWORD ThreadId() const { return m_threadId; }
    // The bound of the shutdown wait, ShutdownWaitLimitMs unless set. Programs that exercise
    // the timeout shorten it: while a process of the desktop lives, Wine's desktop process
    // lives too, holding open the output of whichever program started it.
    uint32_t ShutdownWaitLimit() const { return m_shutdownWaitLimit; }
    void SetShutdownWaitLimit(uint32_t ms) { m_shutdownWaitLimit = ms; }

protected:
    TOwned<TWinAppEventList> m_queue;
    TOwned<TCriticalSection> m_busyLock;
    TOwned<TEvent> m_wake;
    TOwned<TList> m_busy;
    bool m_finalized = false;
    uint32_t m_shutdownWaitLimit = ShutdownWaitLimitMs;
    DWORD m_threadId;
};

class TRixApplication : public TWinApplication {
public:
    TRixApplication();
    ~TRixApplication() override;
    void Dispose() override;

    // Destroys the window and unregisters the class, then the shutdown wait.
    void Finalize() override;
    bool Terminated() override { return m_terminated.load(); }
    WideString GetTitle() override { return m_title; }
    // Stores the title and sets it as the window's text.
    void SetTitle(const WideString& title) override;
    void Run() override;
    // On the main thread PostQuitMessage; from another thread WM_QUIT to the main thread.
    void Terminate() override;
    // Raises the last system error when the class or the window cannot be made.
    void CreateAppWindow() override;
    HWND Handle() override { return m_window; }
    // Dispatches what is queued; WM_QUIT sets the terminated flag (it is consumed).
    void ProcessMessages() override;

private:
    void Dispatch(const MSG& message);

    HWND m_window = nullptr;
    WideString m_title;
    std::atomic<bool> m_terminated{false};
};

// The window-message timer: a system timer of the application window (timer id: the
// object's address) while it is enabled with an interval and a handler; its WM_TIMER hook
// calls the handler. Main thread. Raises ETimerError when SetTimer fails (no application
// window, or the system refuses).
class TTimer : public TCustomWinTimer {
public:
    ~TTimer() override;
    bool Running() const { return m_running; }
    UINT_PTR TimerId() const { return reinterpret_cast<UINT_PTR>(this); }

protected:
    void UpdateTimer() override;

private:
    void TimerHook(HWND window, TWinMessage& message, bool& handled);
    // Kills the running timer and takes out its hook.
    void Stop();

    bool m_running = false;
    HWND m_window = nullptr;
    const void* m_key = nullptr;
};

TCustomTimer* CreateWinTimer();

// Makes the application object (a failed assertion when one exists).
TRixApplication* CreateApplication();
TWinApplication* WinApplication();
TRixApplication* RixApplication();

// The hidden window's procedure.
LRESULT CALLBACK AppWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The unit's start-up, in dependency order: the gate and main thread, the hook manager, the
// wheel message, the queue's private message (5121), and the timer factory. Later calls do
// nothing. FinalizeApplicationUnit frees the application object and the global multi-timer.
void InitializeApplicationUnit();
void FinalizeApplicationUnit();
