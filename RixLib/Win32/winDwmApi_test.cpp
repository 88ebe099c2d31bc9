/*
 * Tries the late binding with a missing library, a library without the function, and the real one.
 */
#include "RixLib/Win32/winDwmApi.h"

#include <gtest/gtest.h>

namespace {

TEST(winDwmApi, MissingLibraryIsNotImplementedAndLeavesEnabledAlone) {
    SetDwmLibraryNameForTesting("no_such_dwm_library.dll");
    // 77 is neither of the two real answers, so an unwanted write would show.
    int32_t enabled = 77;
    EXPECT_EQ(DwmIsCompositionEnabled(enabled), DwmNotImplemented);
    EXPECT_EQ(enabled, 77);
    // A library without the function answers the same.
    SetDwmLibraryNameForTesting("kernel32.dll");
    EXPECT_EQ(DwmIsCompositionEnabled(enabled), DwmNotImplemented);
    EXPECT_EQ(enabled, 77);
    SetDwmLibraryNameForTesting(nullptr);
    int32_t result = DwmIsCompositionEnabled(enabled);
    // A system without the function is accepted too, so the checks inside apply only where it
    // exists.
    if (result != DwmNotImplemented) {
        EXPECT_GE(result, 0) << "the real function answered";
        EXPECT_TRUE(enabled == 0 || enabled == 1);
    }
    FinalizeDwmApiUnit();
}

} // namespace
