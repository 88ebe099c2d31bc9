// For fuzz targets: failed assertions raise EAbort instead of showing anything, so that a
// target can tell an assertion (a finding when it should not happen) from a crash. Header
// only; call RaiseAssertionsWhileFuzzing at the top of LLVMFuzzerTestOneInput.
#pragma once

#include "RixLib/Win32/tyrExceptions.h"

#include <cstdlib>
#include <string>
#include <string_view>

inline void RaiseAssertionsWhileFuzzing() {
    static const bool installed = [] {
        SetAssertHandler(
            [](std::string_view message, const char*, int) { throw EAbort(std::string(message)); });
        return true;
    }();
    (void)installed;
}

// A broken invariant of a fuzz target ends the run as a crash the fuzzer reports.
inline void FuzzExpect(bool condition) {
    if (!condition)
        std::abort();
}
