// The assertion handler of the running system: a failed assertion becomes a silent EAbort
// carrying "Asseertion with message: '...' (file, line: N)", written to the debugger output
// first. Platform-neutral.
#pragma once

#include <string_view>

// Installs RaiseAssertion as the assertion handler (replacing the box-showing one that
// serves until then). Called once at start-up by the main program and the test main.
void InitializeAssertHook();
[[noreturn]] void RaiseAssertion(std::string_view message, const char* file, int line);

// The optional callback a failed assertion calls before raising (nothing in the system sets
// it). Returns the previous one.
using TAssertionCallback = void (*)(std::string_view message, const char* file, int line);
TAssertionCallback SetAssertionCallback(TAssertionCallback callback);
