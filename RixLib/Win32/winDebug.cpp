#include "RixLib/Win32/winDebug.h"

#include "RixLib/Win32/tyrWinVersion.h"
#include "RixLib/Win32/winFileAPI.h"

#include <string>

#include <windows.h>

bool DebugOutputIsWide() {
    // Major version above 4: codes 7 to 10 and 0 (a 5.x the table does not know).
    static const bool wide = OsVersion().MajorVersion > 4;
    return wide;
}

void WriteDebuggerLine(std::u16string_view line) {
    if (DebugOutputIsWide()) {
        std::u16string text(line);
        OutputDebugStringW(reinterpret_cast<LPCWSTR>(text.c_str()));
        return;
    }
    OutputDebugStringA(WideToAnsiPath(WideString(line)).c_str());
}

void WriteDebuggerTextA(std::string_view text) {
    std::string t(text);
    OutputDebugStringA(t.c_str());
}
