/*
 * Starts programs by two routes. Command lists go from RunCommands to ExecuteCommandList, whose
 * callbacks start each file through ShellExecuteCommand, which does not wait, or show the refusal.
 * RunAndWait instead starts a child with StartProcessW or StartProcessA and loops, handling
 * messages, until the child ends or the application terminates. The two routes share no state;
 * g_childRunning belongs to the wait and is what ChildProcessRunning reports.
 */
#include "KivLib2/KivViewer/winKivRunProgram.h"

#include "RixLib/Application2/winApplication.h"
#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrWinVersion.h"
#include "RixLib/Win32/winShellAPI.h"
#include "RixLib/Win32/winWndAPI.h"
#include "RixLib/rixNumberText.h"

#include <atomic>

namespace {

std::atomic<bool> g_childRunning{false};

// Windows ignores wShowWindow unless STARTF_USESHOWWINDOW is set, so the three known modes set
// both fields. Mode 2 gives flags 1 and show 3; an unknown mode such as 7 leaves both at 0.
STARTUPINFOW StartupInfo(int32_t startMode) {
    // The ANSI record has the same 68-byte layout; only the size and show mode are set.
    STARTUPINFOW info{};
    info.cb = sizeof(info);
    switch (startMode) {
    case 1:
        info.dwFlags = STARTF_USESHOWWINDOW;
        info.wShowWindow = SW_HIDE;
        break;
    case 2:
        info.dwFlags = STARTF_USESHOWWINDOW;
        info.wShowWindow = SW_SHOWMAXIMIZED;
        break;
    case 3:
        info.dwFlags = STARTF_USESHOWWINDOW;
        info.wShowWindow = SW_MINIMIZE;
        break;
    default:
        break;
    }
    return info;
}

// Returning FALSE ends the enumeration at the first visible window. The HWND behind found is not
// touched when no window is visible, so the caller has to preset it to null.
BOOL CALLBACK FirstVisibleWindow(HWND window, LPARAM found) {
    if (!IsWindowVisible(window))
        return TRUE;
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
}

// Puts the main window's caption back to active on every way out of the wait.
struct TActivateOnExit {
    HWND Window;
    ~TActivateOnExit() {
        if (Window)
            WndAPI().SendMessage(Window, WM_NCACTIVATE, 1, 0);
    }
};

} // namespace

// Holds in a 32-bit build, where handles and pointers take four bytes; a 64-bit build stops here.
static_assert(sizeof(STARTUPINFOW) == 68 && sizeof(STARTUPINFOA) == 68);

bool ChildProcessRunning() {
    return g_childRunning.load();
}

intptr_t ShellExecuteCommand(HWND owner, WideStringView verb, WideStringView file,
                             int32_t showCommand, WideStringView folder,
                             WideStringView parameters) {
    bool topmost = owner && (WndAPI().GetWindowLong(owner, GwlExStyle) & WS_EX_TOPMOST) != 0;
    if (topmost)
        SetWindowPos(owner, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE);
    // Execute takes the file last and the show command before the folder, unlike this function's
    // own parameters.
    intptr_t result = ShellAPI().Execute(owner, verb, showCommand, folder, parameters, file);
    if (result <= 32 && topmost)
        SetWindowPos(owner, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    return result;
}

void ExecuteCommandList(WideStringView text, WideStringView folder, HWND owner) {
    ExecuteCommandList(
        text, folder,
        [owner](WideStringView file, WideStringView parameters, WideStringView dir) {
            return ShellExecuteCommand(owner, u"", file, SW_SHOW, dir, parameters);
        },
        [owner](WideStringView message) {
            AppMessageBoxA(owner, WideToAnsiText(message), "", MB_OK);
        });
}

void RunCommands(HWND mainWindow, WideStringView text, WideStringView folder) {
    if (mainWindow)
        WndAPI().SendMessage(mainWindow, WM_NCACTIVATE, 0, 0);
    ExecuteCommandList(text, folder, mainWindow);
}

bool StartProcessW(WideStringView commandLine, PROCESS_INFORMATION& info, int32_t startMode,
                   WideStringView application) {
    // CreateProcessW may write into the command line.
    WideString line(commandLine);
    WideString program(application);
    STARTUPINFOW startup = StartupInfo(startMode);
    // Zeroed first, so that a failed start leaves null handles instead of the caller's old ones.
    info = {};
    // A null name makes the system take the program from the command line; an empty string would
    // not mean the same.
    return CreateProcessW(program.empty() ? nullptr
                                          : reinterpret_cast<const wchar_t*>(program.c_str()),
                          reinterpret_cast<wchar_t*>(line.data()), nullptr, nullptr, FALSE, 0,
                          nullptr, nullptr, &startup, &info) != FALSE;
}

bool StartProcessA(WideStringView commandLine, PROCESS_INFORMATION& info, int32_t startMode,
                   WideStringView application) {
    AnsiString line = WideToAnsiText(commandLine);
    AnsiString program = WideToAnsiText(application);
    STARTUPINFOW wide = StartupInfo(startMode);
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = wide.dwFlags;
    startup.wShowWindow = wide.wShowWindow;
    info = {};
    return CreateProcessA(program.empty() ? nullptr : program.c_str(), line.data(), nullptr,
                          nullptr, FALSE, 0, nullptr, nullptr, &startup, &info) != FALSE;
}

void RunAndWait(HWND mainWindow, WideStringView commandLine, uint32_t& exitCode,
                WideStringView application) {
    exitCode = 0xFFFFFFFFu;
    g_childRunning.store(true);
    // Locals are destroyed in reverse order: the process handles are closed, the child flag is
    // cleared, and the caption turns active last. Code that handles WM_NCACTIVATE at that point
    // already sees ChildProcessRunning as false.
    TActivateOnExit activate{mainWindow};
    struct TClearFlag {
        ~TClearFlag() { g_childRunning.store(false); }
    } clearFlag;
    WideString line(commandLine);
    if (mainWindow) {
        line += u" -ownerwnd ";
        // Going through the unsigned type keeps a handle with its top bit set positive: 0x80000010
        // becomes 2147483664.
        line += IntToTextW(static_cast<int64_t>(reinterpret_cast<uintptr_t>(mainWindow)));
        WndAPI().SendMessage(mainWindow, WM_NCACTIVATE, 0, 0);
    }
    PROCESS_INFORMATION info{};
    bool started = IsUnicodeWindows() ? StartProcessW(line, info, StartModeDefault, application)
                                      : StartProcessA(line, info, StartModeDefault, application);
    if (!started)
        return;
    struct TCloseHandles {
        PROCESS_INFORMATION& Info;
        ~TCloseHandles() {
            CloseHandle(Info.hThread);
            CloseHandle(Info.hProcess);
        }
    } closeHandles{info};
    TRixApplication* app = RixApplication();
    for (;;) {
        // Hands the foreground to the child while the main window still has it. Only windows of
        // the child's first thread are looked at. With none visible yet, the pass sleeps 100 ms
        // before the next try.
        if (mainWindow && GetForegroundWindow() == mainWindow) {
            HWND child = nullptr;
            EnumThreadWindows(info.dwThreadId, &FirstVisibleWindow,
                              reinterpret_cast<LPARAM>(&child));
            if (child)
                SetForegroundWindow(child);
            else
                Sleep(100);
        }
        if (app) {
            app->ProcessMessages();
            // The child is left running here; just its handles are closed, and exitCode keeps
            // 0xFFFFFFFF.
            if (app->Terminated())
                break;
        }
        // The 10 ms timeout also paces the loop, which would otherwise spin.
        DWORD wait = WaitForSingleObject(info.hProcess, 10);
        if (wait == WAIT_OBJECT_0) {
            DWORD code = 0;
            if (GetExitCodeProcess(info.hProcess, &code))
                exitCode = code;
            break;
        }
        // A failed wait would fail again at once, so it ends the loop with exitCode unchanged.
        if (wait != WAIT_TIMEOUT)
            break;
    }
}
