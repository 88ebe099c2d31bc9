// For fuzz targets: failed assertions raise EAbort instead of showing a box and ending the
// process, so a target can tell a refusal from a fault. Header-only; call once per input.
#pragma once

#include "RixLib/Win32/tyrExceptions.h"

#include <string>

inline void FuzzRaiseAssertion(std::string_view message, const char*, int) {
    throw EAbort(std::string(message));
}

inline void InstallFuzzAssertHandler() {
    static bool installed = [] {
        SetAssertHandler(&FuzzRaiseAssertion);
        return true;
    }();
    (void)installed;
}
