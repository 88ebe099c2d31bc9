// The start-up benchmark's reference: the plainest Win32 program with a window. It opens one
// window and, at its first WM_PAINT, writes the milliseconds since its process was created
// (GetProcessTimes against the system clock, as the player measures its first frame) into
// the file named by its command line, then ends.
#include <windows.h>

#include <cstdint>
#include <cstdio>

namespace {

const char* g_outputName = "hello.txt";
bool g_painted = false;

int64_t Ticks(const FILETIME& t) {
    return int64_t((uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

void WriteUptime() {
    FILETIME creation, exitTime, kernel, user, now;
    if (!GetProcessTimes(GetCurrentProcess(), &creation, &exitTime, &kernel, &user))
        return;
    GetSystemTimeAsFileTime(&now);
    if (FILE* f = std::fopen(g_outputName, "w")) {
        std::fprintf(f, "%lld\n", static_cast<long long>((Ticks(now) - Ticks(creation)) / 10000));
        std::fclose(f);
    }
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        TextOutA(dc, 10, 10, "Hello, world", 12);
        EndPaint(window, &paint);
        if (!g_painted) {
            g_painted = true;
            WriteUptime();
            PostQuitMessage(0);
        }
        return 0;
    }
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int show) {
    if (commandLine && *commandLine)
        g_outputName = commandLine;
    WNDCLASSA cls{};
    cls.lpfnWndProc = WindowProc;
    cls.hInstance = instance;
    cls.hCursor = LoadCursor(nullptr, IDC_ARROW);
    cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    cls.lpszClassName = "KivHelloWindow";
    RegisterClassA(&cls);
    HWND window = CreateWindowExA(0, cls.lpszClassName, "Hello", WS_OVERLAPPEDWINDOW, 100, 100, 320,
                                  240, nullptr, nullptr, instance, nullptr);
    if (!window)
        return 1;
    ShowWindow(window, show ? show : SW_SHOWNORMAL);
    UpdateWindow(window);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return g_painted ? 0 : 1;
}
