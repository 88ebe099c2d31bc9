/*
 * Checks that the major version decides between wide and 8-bit debugger output, and that the
 * writes return.
 */
#include "RixLib/Win32/winDebug.h"

#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrWinVersion.h"
#include "tests/support/TestCapture.h"

#include <gtest/gtest.h>

namespace {

TEST(WinDebug, WideOnNewerSystemsAndWritesReturn) {
    EXPECT_EQ(DebugOutputIsWide(), OsVersion().MajorVersion > 4);
    WriteDebuggerLine(u"$0001 wide line \u00e9");
    WriteDebuggerTextA("8-bit line");
    // Without the test hook DebugOutput lands here and returns.
    TDebugOutputHook previous = SetDebugOutputHook(nullptr);
    DebugOutput(u"through the unit");
    SetDebugOutputHook(previous);
    // With no hook set the text went past the capture, so nothing was collected.
    EXPECT_TRUE(TakeCapturedDebugOutput().empty());
}

} // namespace
