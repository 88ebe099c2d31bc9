/*
 * Backs a device's default time and sleep with system ticks.
 */
#include "KivLib2/Music/SoundDevice.h"

#include "RixLib/Win32/tyrDateTime.h"

uint32_t TSoundDevice::Now() {
    return TickCount();
}

void TSoundDevice::Sleep(uint32_t ms) {
    SleepMs(ms);
}
