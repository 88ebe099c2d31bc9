// TShellAPI: the gate for ShellExecute, the wide function on Windows 2000 and later and the
// ANSI one (texts in the system code page) on older Windows, chosen once by the version
// code. Windows-bound. Other shell functions are left out.
//
// Contract: stateless, any thread. Execute returns what ShellExecute returns: an instance
// handle value, where values up to 32 are errors; nothing is raised.
#pragma once

#include "RixLib/Win32/winWndAPI.h"

#include <cstdint>

class TShellAPI : public TCommonObject {
public:
    virtual intptr_t Execute(HWND owner, WideStringView operation, int32_t showCommand,
                             WideStringView folder, WideStringView parameters, WideStringView file);
};

// Every text converted to the system code page; an empty text goes as a null pointer.
class TShellAPI9x : public TShellAPI {
public:
    intptr_t Execute(HWND owner, WideStringView operation, int32_t showCommand,
                     WideStringView folder, WideStringView parameters,
                     WideStringView file) override;
};

TShellAPI& WideShellAPI();
TShellAPI9x& AnsiShellAPI();
// The wide gate for version codes 7 to 10, else the ANSI one; fixed by the first call.
void SelectShellAPI();
TShellAPI& ShellAPI();
