// The screen-saver operations as the player calls them: four global operation references
// (enter screen-saver mode, suspend and resume the system screen saver, ask whether another
// instance runs), filled with defaults that do nothing until the Win32 unit puts its own in;
// the saver-state logic those operations share; and the name of the single-instance mutex.
// Platform-neutral; the system calls behind the state are winScreenSaverUtils'.
//
// Contract: main thread. Each operation returns true when it acted.
#pragma once

#include "RixLib/Win32/tyrTypes.h"

#include <cstdint>

using TScreenSaverOperation = bool (*)();

bool DefaultEnterScreenSaverMode();
bool DefaultSuspendScreenSaver();
bool DefaultResumeScreenSaver();
bool DefaultIsAnotherInstanceRunning();

// The four references (the defaults until a platform unit stores its own; cleared by the
// finalization).
extern TScreenSaverOperation EnterScreenSaverMode;
extern TScreenSaverOperation SuspendScreenSaver;
extern TScreenSaverOperation ResumeScreenSaver;
extern TScreenSaverOperation IsAnotherInstanceRunning;

void InitializeScreenSaverUtilsUnit();
void FinalizeScreenSaverUtilsUnit();

// The system settings the saver state reads and writes (SystemParametersInfo on Windows).
class TScreenSaverSystem {
public:
    virtual ~TScreenSaverSystem() = default;
    // False when the system cannot tell.
    virtual bool GetActive(bool& active) = 0;
    virtual void SetActive(bool active) = 0;
    virtual void SetRunning(bool running) = 0;
};

// Saver mode (this process is the running screen saver) and suspension (this process
// switched the system screen saver off), with what the setting was before, so that it is
// put back as it was.
class TScreenSaverState {
public:
    explicit TScreenSaverState(TScreenSaverSystem& system) : m_system(system) {}
    // False when in saver mode already; else marks the saver active and running.
    bool Enter();
    // False when suspended or in saver mode; else notes the setting and switches it off.
    bool Suspend();
    // False when not suspended; else puts the noted setting back.
    bool Resume();
    // At exit: ends saver mode (running off) or puts a suspended setting back.
    void Restore();

    bool SaverMode() const { return m_saverMode; }
    bool Suspended() const { return m_suspended; }

private:
    TScreenSaverSystem& m_system;
    bool m_saverMode = false;
    bool m_suspended = false;
    bool m_wasActive = true;
};

// "Instance_ID", the decimal ELF hashes of the path, its folder (no trailing "\") and its
// file name, then the file name. The path is given as it is to be compared (canonical).
WideString InstanceMutexName(const WideString& path);
