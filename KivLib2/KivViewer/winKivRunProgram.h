// Starting programs and documents for the player: the show's command lists through the shell
// (after the command filter of KivCommandFilter), and a child process that the main window
// waits for while its messages, timers and cross-thread events go on. Windows-bound.
//
// Contract: main thread only. Nothing here raises for a program that cannot be started: the
// shell's failures are not reported, a child that cannot start leaves the exit code -1.
#pragma once

#include "KivLib2/KivViewer/KivCommandFilter.h"

#include <windows.h>

#include <cstdint>

// True while RunAndWait waits for a child; the window draw controllers leave the topmost
// state and the foreground alone meanwhile.
bool ChildProcessRunning();

// The shell execution gate with the owner's topmost state lowered for the start, so that the
// started program can come to the front; put back when the start failed. Returns the shell's
// result (above 32 for success).
intptr_t ShellExecuteCommand(HWND owner, WideStringView verb, WideStringView file,
                             int32_t showCommand, WideStringView folder, WideStringView parameters);

// Runs a comma-separated command list shown SW_SHOW, the folder used for the retries of
// missing files; a refused list shows "Command line contains prohibited command and will not
// be performed." once (owner, empty caption, MB_OK) and runs nothing.
void ExecuteCommandList(WideStringView text, WideStringView folder, HWND owner);

// The main window's caption goes inactive, then ExecuteCommandList with it as the owner.
void RunCommands(HWND mainWindow, WideStringView text, WideStringView folder);

// Start modes of StartProcessW/A: 1 hidden, 2 maximized, 3 minimized; others leave the show
// mode to the child.
constexpr int32_t StartModeDefault = 0;

// CreateProcessW / CreateProcessA (texts converted to the system code page) with no
// inherited handles, flags, environment or folder of their own. The application, when
// given, is the program that starts, whatever the command line's first words name;
// without it the system looks for the program along the command line's blanks.
bool StartProcessW(WideStringView commandLine, PROCESS_INFORMATION& info, int32_t startMode,
                   WideStringView application = {});
bool StartProcessA(WideStringView commandLine, PROCESS_INFORMATION& info, int32_t startMode,
                   WideStringView application = {});

// Starts the command line (with " -ownerwnd " and the main window's handle in decimal when
// there is a window) and waits until the child ends or the application terminates, handling
// the application's messages every 10 ms. exitCode is the child's exit code, or 0xFFFFFFFF
// when it could not start or was still running when the application terminated. The
// application as for StartProcessW.
void RunAndWait(HWND mainWindow, WideStringView commandLine, uint32_t& exitCode,
                WideStringView application = {});
