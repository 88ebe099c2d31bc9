// A small program that lets an exception escape in the way its argument names, so that a
// scripted test can check the report and the exit code of an unhandled exception.
#include "RixLib/Win32/tyrAssertHook.h"
#include "RixLib/Win32/tyrExceptions.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

// Prints the box instead of showing it.
int PrintBox(const TMessageBoxCall& call) {
    std::printf("BOX|%s|%u|%s\n", call.CaptionA.c_str(), call.Flags, call.TextA.c_str());
    std::fflush(stdout);
    return 1;
}

volatile uintptr_t g_address = 0;

} // namespace

int main(int argc, char** argv) {
    InitializeExceptionsUnit();
    InitializeAssertHook();
    // The debugger output is not part of what the script checks.
    SetDebugOutputHook([](std::u16string_view) {});
    const char* mode = argc > 1 ? argv[1] : "ok";
    if (std::strcmp(mode, "window") == 0) {
        SetConsoleProgram(false);
        SetMessageBoxHook(PrintBox);
        throw EConvertError("Bad value");
    }
    if (std::strcmp(mode, "throw") == 0)
        throw EConvertError("Bad value");
    if (std::strcmp(mode, "abort") == 0)
        throw EAbort("quiet");
    if (std::strcmp(mode, "assert") == 0)
        Assert(false, "never shown");
    if (std::strcmp(mode, "foreign") == 0)
        throw 42;
    if (std::strcmp(mode, "thread") == 0) {
        std::thread worker([] { throw EStreamReadError(); });
        worker.join();
    }
    if (std::strcmp(mode, "twothreads") == 0) {
        std::atomic<int> ready{0};
        auto fail = [&ready] {
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
            throw EStreamReadError();
        };
        std::thread a(fail), b(fail);
        a.join();
        b.join();
    }
    if (std::strcmp(mode, "fault") == 0)
        *reinterpret_cast<volatile int*>(g_address) = 1;
    std::puts("ended normally");
    return 0;
}
