// Holds Wine's desktop process open for a test run. The desktop process is started by the
// first program that needs it and keeps that program's standard handles; started from this
// program (whose handles are /dev/null) it never holds a test's output open. It makes one
// hidden top-level window and sleeps until it is killed.
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    WNDCLASSA cls{};
    cls.lpfnWndProc = DefWindowProcA;
    cls.hInstance = instance;
    cls.lpszClassName = "KivDesktopKeeper";
    RegisterClassA(&cls);
    CreateWindowExA(0, cls.lpszClassName, "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, instance,
                    nullptr);
    for (;;) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
        MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_ALLINPUT);
    }
}
