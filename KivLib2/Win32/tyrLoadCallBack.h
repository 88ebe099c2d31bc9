// The load callback: the one global progress-and-yield hook that long picture loops (decoding,
// resampling, shadows, masks, uploads) call after each unit of work, and the modes the engine
// switches it between (go on, yield, sleep, stop). Platform-neutral; the process priority is
// changed on Windows only. Progress amounts are not passed: the hook sees only the sender.
#pragma once

#include <cstdint>

// A method reference: the code and the object it is bound to. Answers true when the caller
// goes on, false when it must end its work early (without an error of its own).
struct TLoadCallback {
    bool (*Code)(void* data, const void* sender) = nullptr;
    void* Data = nullptr;
    // A reference without code answers "go on".
    bool operator()(const void* sender) const { return Code ? Code(Data, sender) : true; }
};

// The object of the mode procedures; it holds nothing but them.
class TDefCallBack {
public:
    static bool LoadCallbackContinue(void* data, const void* sender); // mode 0: true
    static bool LoadCallbackYield(void* data,
                                  const void* sender); // mode 1: Sleep(0) at most every 5 ms
    static bool LoadCallbackSleep(void* data,
                                  const void* sender); // mode 2: Sleep(1) at most every 5 ms
    static bool LoadCallbackStop(void* data, const void* sender); // mode 3: false
};

// Calls the installed callback with the sender; any thread, no lock.
bool CallLoadCallback(const void* sender);
// A reference that calls whatever callback is installed at the time of each call, for loops
// that keep a progress reference of their own.
TLoadCallback LoadCallbackReference();

// Installs another callback (a test's fake, for one) and returns the one before; the caller
// keeps it alive while installed. nullptr puts the current mode's procedure back. The next
// change of mode replaces it.
const TLoadCallback* SetLoadCallback(const TLoadCallback* callback);

// Switches the mode (0..3): nothing when unchanged; otherwise notes now as the last sleep,
// installs the mode's procedure and, when mode 2 is entered or left, sets the process
// priority class to high (0x80) or back to normal (0x20). A mode above 3 is the failed
// assertion "Assertion failure" (EAbort) and changes nothing. Called by the engine thread.
void SetLoadCallbackMode(uint8_t mode);
uint8_t LoadCallbackMode();

constexpr uint32_t HighPriorityClass = 0x80;
constexpr uint32_t NormalPriorityClass = 0x20;

// What the mode procedures need from the system: the millisecond tick count, a sleep and the
// process priority (SetPriorityClass; nothing on the host). Tests put a fake in place;
// nullptr restores the system's. Returns the previous one (nullptr for the system's).
struct TLoadCallbackPlatform {
    uint32_t (*TickCount)() = nullptr;
    void (*Sleep)(uint32_t ms) = nullptr;
    void (*SetPriorityClass)(uint32_t priorityClass) = nullptr;
};
const TLoadCallbackPlatform* SetLoadCallbackPlatform(const TLoadCallbackPlatform* platform);
