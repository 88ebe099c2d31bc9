// Entry point of every test program: GoogleTest with the seams set so that nothing a
// test triggers waits on a person (message boxes and debugger output go to a capture
// instead of the screen), and with the start-up the main program does: the fault mapping,
// the assertion hook and the root unit's COM set-up.
#include "RixLib/Win32/tyrAssertHook.h"
#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrTypes.h"
#include "tests/support/TestCapture.h"

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
// Louder than the sanitizer's defaults: a frame's locals stay poisoned once it returned, and a
// global read before its own initialisation is reported. Both faults otherwise pass unseen,
// above all at a program's end, where a static's destructor may reach into a test long gone.
// ASAN_OPTIONS still overrides them.
extern "C" const char* __asan_default_options() {
    return "detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1";
}
#endif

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
