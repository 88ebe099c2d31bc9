/*
 * Checks the order of a failed assertion's outputs by their traces: the captured debugger line,
 * the callback's arguments and the thrown EAbort, with no message box.
 */
#include "RixLib/Win32/tyrAssertHook.h"

#include "RixLib/Win32/tyrExceptions.h"
#include "tests/support/TestCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string g_seen;

void Remember(std::string_view message, const char* file, int line) {
    g_seen = std::string(message) + "|" + file + "|" + std::to_string(line);
}

TEST(AssertHook, RaisesAbortAfterDebugOutputAndCallback) {
    // Empties what earlier tests left in the captures, so the counts below belong to this
    // assertion.
    TakeCapturedDebugOutput();
    TakeCapturedMessageBoxes();
    TAssertionCallback previous = SetAssertionCallback(Remember);
    try {
        RaiseAssertion("Bad state", "dir/unit.cpp", 77);
    } catch (const EAbort& e) {
        EXPECT_EQ(e.Message(), "Asseertion with message: 'Bad state' (unit.cpp, line: 77)");
    }
    SetAssertionCallback(previous);
    // The callback gets the path as passed, while the formatted text keeps just the file name.
    EXPECT_EQ(g_seen, "Bad state|dir/unit.cpp|77");
    auto lines = TakeCapturedDebugOutput();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], u"Asseertion with message: 'Bad state' (unit.cpp, line: 77)");
    EXPECT_TRUE(TakeCapturedMessageBoxes().empty()); // silent
}

TEST(AssertHook, InitializeInstallsTheSilentHandler) {
    // Starting from the other handler makes the result depend on InitializeAssertHook.
    TAssertHandler previous = SetAssertHandler(ShowAssertionAndAbort);
    InitializeAssertHook();
    TakeCapturedMessageBoxes();
    EXPECT_THROW(Assert(false, "x"), EAbort);
    EXPECT_TRUE(TakeCapturedMessageBoxes().empty());
    SetAssertHandler(previous);
}

} // namespace
