// What the start-up references share: their window (320 x 240, shown) and their measure, the
// milliseconds since this process was created (GetProcessTimes against the system clock, as
// the player measures its first frame), written as one line into a file. Header-only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdio>

inline int64_t FileTimeTicks(const FILETIME& t) {
    return int64_t((uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

inline void WriteUptime(const char* name) {
    FILETIME creation, exitTime, kernel, user, now;
    if (!GetProcessTimes(GetCurrentProcess(), &creation, &exitTime, &kernel, &user))
        return;
    GetSystemTimeAsFileTime(&now);
    if (FILE* f = std::fopen(name, "w")) {
        std::fprintf(
            f, "%lld\n",
            static_cast<long long>((FileTimeTicks(now) - FileTimeTicks(creation)) / 10000));
        std::fclose(f);
    }
}

// Registers the class and opens the window, shown as the command asked; nil when it fails.
inline HWND OpenReferenceWindow(HINSTANCE instance, const char* className, const char* title,
                                WNDPROC proc, HBRUSH background, int show) {
    WNDCLASSA cls{};
    cls.lpfnWndProc = proc;
    cls.hInstance = instance;
    cls.hCursor = LoadCursor(nullptr, IDC_ARROW);
    cls.hbrBackground = background;
    cls.lpszClassName = className;
    RegisterClassA(&cls);
    HWND window = CreateWindowExA(0, className, title, WS_OVERLAPPEDWINDOW, 100, 100, 320, 240,
                                  nullptr, nullptr, instance, nullptr);
    if (window)
        ShowWindow(window, show ? show : SW_SHOWNORMAL);
    return window;
}
