/*
 * Keeps one process-wide callback that CallLoadCallback runs, plus the mode that last chose it. A
 * change of mode swaps in one of four fixed procedures; the yielding and the sleeping one share a
 * single time of the last sleep across all threads. Callback and platform are held as bare
 * pointers, so whatever is installed must outlive its use.
 */
#include "KivLib2/Win32/tyrLoadCallBack.h"

#include "RixLib/Win32/tyrDateTime.h"
#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrTypes.h"

#include <atomic>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

void SystemSetPriorityClass([[maybe_unused]] uint32_t priorityClass) {
#ifdef _WIN32
    ::SetPriorityClass(GetCurrentProcess(), priorityClass);
#endif
}

const TLoadCallbackPlatform g_systemPlatform{&TickCount, &SleepMs, &SystemSetPriorityClass};

// Indexed by mode, so the order is fixed. The entries last as long as the program, so
// SetLoadCallback can hand out pointers to them.
const TLoadCallback g_modeCallbacks[4] = {
    {&TDefCallBack::LoadCallbackContinue, nullptr},
    {&TDefCallBack::LoadCallbackYield, nullptr},
    {&TDefCallBack::LoadCallbackSleep, nullptr},
    {&TDefCallBack::LoadCallbackStop, nullptr},
};

// Plain shared values: a race between threads only shifts a sleep by one call.
std::atomic<const TLoadCallback*> g_callback{&g_modeCallbacks[0]};
std::atomic<uint8_t> g_mode{0};
std::atomic<uint32_t> g_lastSleep{0};
std::atomic<const TLoadCallbackPlatform*> g_platform{&g_systemPlatform};

const TLoadCallbackPlatform& Platform() {
    return *g_platform.load(std::memory_order_acquire);
}

bool SleepWhenDue(uint32_t ms) {
    const TLoadCallbackPlatform& platform = Platform();
    uint32_t now = platform.TickCount();
    if (TickDistance(now, g_lastSleep.load(std::memory_order_relaxed)) > 5) {
        platform.Sleep(ms);
        // The tick read before the sleep is stored, so time spent sleeping counts towards the next
        // wait: after a sleep at 1006 the next is due from 1012.
        g_lastSleep.store(now, std::memory_order_relaxed);
    }
    return true;
}

bool CallForwarded(void*, const void* sender) {
    return CallLoadCallback(sender);
}

} // namespace

bool TDefCallBack::LoadCallbackContinue(void*, const void*) {
    return true;
}

bool TDefCallBack::LoadCallbackYield(void*, const void*) {
    return SleepWhenDue(0);
}

bool TDefCallBack::LoadCallbackSleep(void*, const void*) {
    return SleepWhenDue(1);
}

bool TDefCallBack::LoadCallbackStop(void*, const void*) {
    return false;
}

bool CallLoadCallback(const void* sender) {
    return (*g_callback.load(std::memory_order_acquire))(sender);
}

// The result must not itself be installed with SetLoadCallback: CallForwarded would then reach
// itself through CallLoadCallback without end.
TLoadCallback LoadCallbackReference() {
    return {&CallForwarded, nullptr};
}

const TLoadCallback* SetLoadCallback(const TLoadCallback* callback) {
    if (!callback)
        callback = &g_modeCallbacks[g_mode.load()];
    return g_callback.exchange(callback, std::memory_order_acq_rel);
}

void SetLoadCallbackMode(uint8_t mode) {
    uint8_t old = g_mode.load();
    if (mode == old)
        return;
    // Checked before anything is stored: a stored invalid mode would make the next call with
    // it look unchanged and could leave the process at high priority.
    Assert(mode <= 3);
    g_mode.store(mode);
    // Stored before the procedure is installed, so a thread that sees the new procedure does not
    // measure from an older sleep.
    g_lastSleep.store(Platform().TickCount(), std::memory_order_relaxed);
    g_callback.store(&g_modeCallbacks[mode], std::memory_order_release);
    if (mode == 2)
        Platform().SetPriorityClass(HighPriorityClass);
    else if (old == 2)
        Platform().SetPriorityClass(NormalPriorityClass);
}

uint8_t LoadCallbackMode() {
    return g_mode.load();
}

const TLoadCallbackPlatform* SetLoadCallbackPlatform(const TLoadCallbackPlatform* platform) {
    const TLoadCallbackPlatform* old =
        g_platform.exchange(platform ? platform : &g_systemPlatform, std::memory_order_acq_rel);
    // The system's table is reported as nullptr, so the answer can be passed straight back to
    // restore it.
    return old == &g_systemPlatform ? nullptr : old;
}
