/*
 * Serves the screen-saver references from one shared TScreenSaverState over a single system
 * object, and the instance check from one shared mutex; these are function-local statics built on
 * first use. Start-up opens the mutex before it stores the operations, so a call through
 * IsAnotherInstanceRunning finds the mutex already set up. Finalization restores the saver through
 * the same state object and then closes the mutex, after which the instance check answers false.
 */
#include "RixLib/Win32/winScreenSaverUtils.h"

#include "RixLib/Win32/tyrFileUtils.h"
#include "RixLib/Win32/tyrStringUtils.h"

#include <vector>

namespace {

TWinScreenSaverSystem& SaverSystem() {
    static TWinScreenSaverSystem system;
    return system;
}

TInstanceMutex& InstanceMutexObject() {
    static TInstanceMutex mutex;
    return mutex;
}

} // namespace

bool TWinScreenSaverSystem::GetActive(bool& active) {
    BOOL value = FALSE;
    // On failure the caller's variable stays untouched, so the return value must be checked first.
    if (!SystemParametersInfoA(SPI_GETSCREENSAVEACTIVE, 0, &value, 0))
        return false;
    active = value != FALSE;
    return true;
}

void TWinScreenSaverSystem::SetActive(bool active) {
    SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, active ? 1 : 0, nullptr, 0);
}

void TWinScreenSaverSystem::SetRunning(bool running) {
    SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, running ? 1 : 0, nullptr, 0);
}

TScreenSaverState& WinScreenSaverState() {
    // SaverSystem() finishes construction before the state does, so at exit the system object
    // outlives the state that refers to it.
    static TScreenSaverState state(SaverSystem());
    return state;
}

bool WinEnterScreenSaverMode() {
    return WinScreenSaverState().Enter();
}

bool WinSuspendScreenSaver() {
    return WinScreenSaverState().Suspend();
}

bool WinResumeScreenSaver() {
    return WinScreenSaverState().Resume();
}

bool WinIsAnotherInstanceRunning() {
    return InstanceMutexObject().AnotherInstanceRunning();
}

WideString CanonicalProgramPath(const WideString& path) {
    WideString canonical = path;
    auto* source = reinterpret_cast<const wchar_t*>(path.c_str());
    // With no buffer the call returns the size including the terminator, with a large enough one
    // the length without it: C:\A.EXE gives 9, then 8. A second result at or above the buffer size
    // means the path grew in between, and the given path is kept.
    DWORD n = GetLongPathNameW(source, nullptr, 0);
    if (n > 0) {
        std::vector<wchar_t> buffer(n + 1);
        DWORD got = GetLongPathNameW(source, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (got > 0 && got < buffer.size())
            canonical.assign(reinterpret_cast<const WideChar*>(buffer.data()), got);
    }
    return UpperCaseW(canonical);
}

void TInstanceMutex::Open(const AnsiString& name) {
    Close();
    m_name = name;
    // Not inheritable: a child process must not keep the instance alive.
    m_handle = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, name.c_str());
    // If another process creates the name between the two calls, this opens that mutex without
    // owning it, so the later wait still tells the instances apart.
    if (!m_handle)
        m_handle = CreateMutexA(nullptr, TRUE, name.c_str());
}

void TInstanceMutex::Close() {
    if (m_handle)
        CloseHandle(m_handle);
    m_handle = nullptr;
}

bool TInstanceMutex::AnotherInstanceRunning() {
    // Without a mutex nothing is known of other instances; a failed call is not one.
    if (!m_handle)
        return false;
    // A mutex can be taken again by its owning thread, so the owner's wait succeeds at once
    // instead of timing out.
    DWORD result = WaitForSingleObject(m_handle, 0);
    return result == WAIT_TIMEOUT;
}

void CreateInstanceMutex() {
    WideString path = CanonicalProgramPath(ProgramFileName());
    InstanceMutexObject().Open(WideToAnsiText(InstanceMutexName(path)));
}

TInstanceMutex& ProcessInstanceMutex() {
    return InstanceMutexObject();
}

void InitializeWinScreenSaverUtilsUnit() {
    CreateInstanceMutex();
    EnterScreenSaverMode = &WinEnterScreenSaverMode;
    SuspendScreenSaver = &WinSuspendScreenSaver;
    ResumeScreenSaver = &WinResumeScreenSaver;
    IsAnotherInstanceRunning = &WinIsAnotherInstanceRunning;
}

void FinalizeWinScreenSaverUtilsUnit() {
    try {
        WinScreenSaverState().Restore();
    } catch (...) {
        // The remaining units still finalize.
    }
    InstanceMutexObject().Close();
}
