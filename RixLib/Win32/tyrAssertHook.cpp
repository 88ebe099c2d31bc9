/*
 * Turns a failed assertion into a thrown EAbort, after its text went to the debugger output and
 * its raw parts to an optional callback.
 */
#include "RixLib/Win32/tyrAssertHook.h"

#include "RixLib/Win32/tyrExceptions.h"

#include <atomic>

static std::atomic<TAssertionCallback> g_assertionCallback{nullptr};

TAssertionCallback SetAssertionCallback(TAssertionCallback callback) {
    return g_assertionCallback.exchange(callback);
}

void RaiseAssertion(std::string_view message, const char* file, int line) {
    std::string text = AssertionText(message, file, line);
    EAbort abort(text);
    abort.SetRaiseAddress(AssertingAddress());
    DebugOutputRawA(text);
    // Loaded once into a local, so a concurrent change cannot make it null between test and call.
    if (TAssertionCallback callback = g_assertionCallback.load())
        callback(message, file, line);
    throw abort;
}

void InitializeAssertHook() {
    SetAssertHandler(RaiseAssertion);
}
