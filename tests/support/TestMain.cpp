// Entry point of every test program: GoogleTest with the seams set so that nothing a
// test triggers waits on a person (message boxes and debugger output go to a capture
// instead of the screen), and with the start-up the main program does: the fault mapping,
// the assertion hook and the root unit's COM set-up.
#include "RixLib/Win32/tyrAssertHook.h"
#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrTypes.h"
#include "tests/support/TestCapture.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    SetMessageBoxHook(CaptureMessageBox);
    SetDebugOutputHook(CaptureDebugOutput);
    InitializeTypesUnit();
    InitializeExceptionsUnit();
    InitializeAssertHook();
    ::testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    FinalizeTypesUnit();
    return result;
}
