// Whether the user's Windows session is locked, from the terminal-services session
// notifications the application window receives. Windows-bound. Other session events
// (log-on, remote control) are left out.
//
// Contract: main thread. The manager is made on the first IsSessionLocked: with
// "WtsApi32" and its WTSRegisterSessionNotification present, the application object must
// exist (else the failed assertion "WinApllication not Initializaed"); it registers the
// application window and hooks WM_WTSSESSION_CHANGE until the application's end event.
// Without the library the session never counts as locked. Nothing else raises.
#pragma once

#include "RixLib/Win32/winWndAPI.h"

#include "RixLib/Win32/tyrKeyState.h"

constexpr uint32_t WmWtsSessionChange = 0x2B1;
constexpr uint32_t WtsSessionLock = 7;
constexpr uint32_t WtsSessionUnlock = 8;

class TSessionManager : public TCommonObject {
public:
    TSessionManager();
    ~TSessionManager() override;
    // Unregisters (when still registered) and frees the library.
    void Dispose() override;

    bool Locked() const { return m_locked; }
    bool Registered() const { return m_registered; }

private:
    void SessionHook(HWND window, TWinMessage& message, bool& handled);
    void OnAppEnd(TCommonObject* sender, int32_t id, TCommonObject* data);
    void Unregister();

    bool m_locked = false;
    bool m_registered = false;
    HMODULE m_library = nullptr;
    HWND m_window = nullptr;
};

bool IsSessionLocked();
// Frees the manager (the unit's finalization).
void FinalizeSessionInformationUnit();
