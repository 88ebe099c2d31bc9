// The start-up benchmark's reference: the plainest Win32 program with a window. It opens one
// window and, at its first WM_PAINT, writes the milliseconds since its process was created
// (GetProcessTimes against the system clock, as the player measures its first frame) into
// the file named by its command line, then ends.
#include "winStartupReference.h"

#include <windows.h>

namespace {

const char* g_outputName = "hello.txt";
bool g_painted = false;

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        TextOutA(dc, 10, 10, "Hello, world", 12);
        EndPaint(window, &paint);
        if (!g_painted) {
            g_painted = true;
            WriteUptime(g_outputName);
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
    HWND window = OpenReferenceWindow(instance, "KivHelloWindow", "Hello", WindowProc,
                                      reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1), show);
    if (!window)
        return 1;
    UpdateWindow(window);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return g_painted ? 0 : 1;
}
