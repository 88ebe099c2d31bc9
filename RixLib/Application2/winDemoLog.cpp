/*
 * One process-wide stream serves every log line: opening first closes any earlier stream, and
 * lines are dropped while none is open. StartDemo sets the message-box hook before starting the
 * units, so boxes raised through it even during start-up reach DemoLine.
 */
#include "RixLib/Application2/winDemoLog.h"

#include "RixLib/Win32/tyrAssertHook.h"
#include "RixLib/Win32/tyrTypes.h"

#include <cstdio>

namespace {

std::FILE* g_log = nullptr;

} // namespace

bool OpenDemoLog(const char* path) {
    CloseDemoLog();
    g_log = std::fopen(path, "wb");
    return g_log != nullptr;
}

void CloseDemoLog() {
    if (g_log)
        std::fclose(g_log);
    g_log = nullptr;
}

void DemoLine(const std::string& text) {
    if (!g_log)
        return;
    std::fputs((text + "\n").c_str(), g_log);
    std::fflush(g_log);
}

int DemoLogBox(const TMessageBoxCall& call) {
    DemoLine("box " + call.TextA);
    return 1;
}

bool StartDemo(int argc, char** argv) {
    SetMessageBoxHook(&DemoLogBox);
    InitializeTypesUnit();
    InitializeExceptionsUnit();
    InitializeAssertHook();
    if (argc < 3)
        return false;
    OpenDemoLog(argv[1]);
    return true;
}
