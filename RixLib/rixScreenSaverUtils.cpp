/*
 * Holds two separate parts: global operation pointers with do-nothing defaults, and the state that
 * switches the system saver on and off. The defaults do not touch that state, which works through
 * a system object that must outlive it. Saver mode and suspension exclude each other, and Restore
 * undoes whichever of them holds.
 */
#include "RixLib/rixScreenSaverUtils.h"

#include "RixLib/rixNumberText.h"

#include "RixLib/Win32/tyrFileUtils.h"
#include "RixLib/rixHashLists.h"

bool DefaultEnterScreenSaverMode() {
    return false;
}
bool DefaultSuspendScreenSaver() {
    return false;
}
bool DefaultResumeScreenSaver() {
    return false;
}
bool DefaultIsAnotherInstanceRunning() {
    return false;
}

TScreenSaverOperation EnterScreenSaverMode = &DefaultEnterScreenSaverMode;
TScreenSaverOperation SuspendScreenSaver = &DefaultSuspendScreenSaver;
TScreenSaverOperation ResumeScreenSaver = &DefaultResumeScreenSaver;
TScreenSaverOperation IsAnotherInstanceRunning = &DefaultIsAnotherInstanceRunning;

// Overwrites all four, so a platform unit must store its own operations after this call, not
// before.
void InitializeScreenSaverUtilsUnit() {
    EnterScreenSaverMode = &DefaultEnterScreenSaverMode;
    SuspendScreenSaver = &DefaultSuspendScreenSaver;
    ResumeScreenSaver = &DefaultResumeScreenSaver;
    IsAnotherInstanceRunning = &DefaultIsAnotherInstanceRunning;
}

// From here on a call through any of the four goes through null, until they are initialized again.
void FinalizeScreenSaverUtilsUnit() {
    EnterScreenSaverMode = nullptr;
    SuspendScreenSaver = nullptr;
    ResumeScreenSaver = nullptr;
    IsAnotherInstanceRunning = nullptr;
}

bool TScreenSaverState::Enter() {
    if (m_saverMode)
        return false;
    m_system.SetActive(true);
    m_system.SetRunning(true);
    m_saverMode = true;
    // Entering drops a suspension, so a later Resume does nothing and Restore only ends the
    // running mark.
    m_suspended = false;
    return true;
}

bool TScreenSaverState::Suspend() {
    if (m_suspended || m_saverMode)
        return false;
    // A setting that cannot be read counts as on, the usual state.
    bool active = true;
    // A failed read may still have written to active, so the default is set again.
    if (!m_system.GetActive(active))
        active = true;
    m_wasActive = active;
    m_system.SetActive(false);
    m_suspended = true;
    return true;
}

bool TScreenSaverState::Resume() {
    if (!m_suspended)
        return false;
    m_system.SetActive(m_wasActive);
    m_suspended = false;
    return true;
}

void TScreenSaverState::Restore() {
    if (m_saverMode) {
        m_system.SetRunning(false);
        m_saverMode = false;
    } else if (m_suspended) {
        Resume();
    }
}

namespace {} // namespace

// The three numbers are joined without separators. Hashing the path and the folder is what tells
// copies of one program in different folders apart.
WideString InstanceMutexName(const WideString& path) {
    WideString folder = DirectoryOfPath(path, false);
    WideString name = NameOfPath(path);
    return u"Instance_ID" + IntToTextW(ElfHashOfText(path)) + IntToTextW(ElfHashOfText(folder)) +
           IntToTextW(ElfHashOfText(name)) + name;
}
