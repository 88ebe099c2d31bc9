// A log that keeps every written line in the caller's list, for tests that read what a unit
// logged (install it with SetGlobalLog, and SetGlobalLog(nullptr) before the list goes).
// Header only; platform-neutral. Lines may come from several threads: Take reads them under
// the log's lock; read the list directly only once no other thread writes.
#pragma once

#include "RixLib/Win32/tyrLog.h"

#include <mutex>
#include <utility>
#include <vector>

// How many of the lines hold the text.
inline int32_t LinesHolding(const std::vector<WideString>& lines, const WideString& text) {
    int32_t n = 0;
    for (const WideString& line : lines)
        n += line.find(text) != WideString::npos;
    return n;
}

struct TLinesLog : TLog {
    std::vector<WideString>* Lines;
    std::mutex Mutex;
    explicit TLinesLog(std::vector<WideString>* lines) : Lines(lines) {}
    void WriteLine(const WideString& text) override {
        std::lock_guard<std::mutex> lock(Mutex);
        Lines->push_back(text);
    }
    // The lines written so far; the list is left empty.
    std::vector<WideString> Take() {
        std::lock_guard<std::mutex> lock(Mutex);
        return std::exchange(*Lines, {});
    }
};
