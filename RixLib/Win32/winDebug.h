// The Windows side of the debugger output: which OutputDebugString variant serves this
// system (the wide one on Windows 2000 and later) and the writes themselves. Windows only;
// everyone else calls DebugOutput of tyrExceptions, which lands here on the target.
#pragma once

#include <string_view>

// Whether OutputDebugStringW is used (major version above 4); read once.
bool DebugOutputIsWide();
// Writes a finished line (the thread prefix already in it).
void WriteDebuggerLine(std::u16string_view line);
void WriteDebuggerTextA(std::string_view text);
