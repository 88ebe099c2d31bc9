// A small program that lets an exception escape in the way its argument names, so that a
// scripted test can check the report and the exit code of an unhandled exception.
#include "RixLib/Win32/tyrAssertHook.h"
#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrLog.h"
#include "RixLib/Win32/tyrThreads2.h"
#include "RixLib/rixUTF8.h"

#include <zlib.h>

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

volatile int g_stop = 0;

// Recurses until the stack runs out; the volatile use after the call keeps it a real call.
__attribute__((noinline)) int Deeper(int depth) {
    volatile char frame[256];
    frame[0] = char(depth);
    if (g_stop == depth + 1)
        return 0;
    return Deeper(depth + 1) + frame[0];
}

class TOverflowThread : public TThread {
protected:
    void Execute() override { Deeper(0); }
};

void PrintLine(void* text) {
    std::printf("%s\n", static_cast<const char*>(text));
    std::fflush(stdout);
}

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
    if (std::strcmp(mode, "threadoverflow") == 0) {
        // The run reports the overflow and ends; the program then says so by its exit code.
        TOwned<TOverflowThread> thread(new TOverflowThread);
        thread->Start();
        thread->WaitForEnd();
        return 1;
    }
    if (std::strcmp(mode, "lastchance") == 0) {
        // Argument 2: the file the memory log saves to on the way out.
        InitializeLogUnit();
        SetGlobalLog(new TMemLog(true, UTF8ToWide(argc > 2 ? argv[2] : "probe.log")));
        LogLine(u"logged before the end");
        RegisterLastChanceCall(PrintLine, const_cast<char*>("first registered"));
        uint32_t removed = RegisterLastChanceCall(PrintLine, const_cast<char*>("removed"));
        RegisterLastChanceCall([](void*) { throw EConvertError("in a clean-up"); }, nullptr);
        RegisterLastChanceCall(PrintLine, const_cast<char*>("last registered"));
        UnregisterLastChanceCall(removed);
        throw EConvertError("Bad value");
    }
    if (std::strcmp(mode, "clibfault") == 0) {
        // zlib writes the inflated bytes to an address that cannot be written: the fault
        // lies in zlib's code, which no exception may leave, so the catch below never runs.
        Bytef packed[64];
        uLongf packedSize = sizeof packed;
        const Bytef text[] = "a short text that deflates into literals";
        compress(packed, &packedSize, text, sizeof text);
        try {
            uLongf size = 4096;
            uncompress(reinterpret_cast<Bytef*>(g_address + 16), &size, packed, packedSize);
        } catch (...) {
            std::puts("caught");
        }
        return 0;
    }
    if (std::strcmp(mode, "fault") == 0)
        *reinterpret_cast<volatile int*>(g_address) = 1;
    std::puts("ended normally");
    return 0;
}
