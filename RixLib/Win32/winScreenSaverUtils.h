// The Win32 screen-saver operations (SystemParametersInfoA on the screen-saver flags) and
// the single-instance mutex named after the program's path. Windows-bound. The screen
// saver's own settings dialog and password are left out.
//
// Contract: main thread; the mutex is the only object shared between processes. The unit's
// start-up opens or creates the mutex (before the main program runs) and stores its
// operations in the four references of rixScreenSaverUtils; its finalization puts the
// screen-saver setting back as it found it, or ends saver mode, and closes the mutex.
// System failures are not reported: a mutex that could be neither opened nor created means
// no other instance is known to run.
#pragma once

#include "RixLib/Win32/winWndAPI.h"

#include "RixLib/rixScreenSaverUtils.h"

// SystemParametersInfoA: SPI_GETSCREENSAVEACTIVE, SPI_SETSCREENSAVEACTIVE,
// SPI_SETSCREENSAVERRUNNING.
class TWinScreenSaverSystem : public TScreenSaverSystem {
public:
    bool GetActive(bool& active) override;
    void SetActive(bool active) override;
    void SetRunning(bool running) override;
};

// The process's saver state over the system setting.
TScreenSaverState& WinScreenSaverState();
bool WinEnterScreenSaverMode();
bool WinSuspendScreenSaver();
bool WinResumeScreenSaver();
bool WinIsAnotherInstanceRunning();

// The path as instances compare it: its long form in one case (upper), so that one copy
// started through a short or differently cased path is the same program. The path as given,
// upper-cased, when the system has no long form for it.
WideString CanonicalProgramPath(const WideString& path);

// A named mutex opened (not inheritable) or else created owned by the caller.
class TInstanceMutex {
public:
    TInstanceMutex() = default;
    explicit TInstanceMutex(const AnsiString& name) { Open(name); }
    ~TInstanceMutex() { Close(); }
    TInstanceMutex(const TInstanceMutex&) = delete;
    TInstanceMutex& operator=(const TInstanceMutex&) = delete;

    void Open(const AnsiString& name);
    void Close();
    // True while another living thread or process owns the mutex; false for the owner (also
    // one that took over an abandoned mutex) and when there is no mutex.
    bool AnotherInstanceRunning();
    HANDLE Handle() const { return m_handle; }
    const AnsiString& Name() const { return m_name; }

private:
    HANDLE m_handle = nullptr;
    AnsiString m_name;
};

// The process's instance mutex: "Instance_ID..." (InstanceMutexName) of the canonical
// program path, in the system code page. CreateInstanceMutex is run by the start-up.
void CreateInstanceMutex();
TInstanceMutex& ProcessInstanceMutex();

void InitializeWinScreenSaverUtilsUnit();
void FinalizeWinScreenSaverUtilsUnit();
