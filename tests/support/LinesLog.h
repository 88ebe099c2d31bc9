// A log that keeps every written line in the caller's list, for tests that read what a unit
// logged (install it with SetGlobalLog, and SetGlobalLog(nullptr) before the list goes).
// Header only; platform-neutral. Not thread-safe: only for lines written on one thread.
#pragma once

#include "RixLib/Win32/tyrLog.h"

#include <vector>

struct TLinesLog : TLog {
    std::vector<WideString>* Lines;
    explicit TLinesLog(std::vector<WideString>* lines) : Lines(lines) {}
    void WriteLine(const WideString& text) override { Lines->push_back(text); }
};
