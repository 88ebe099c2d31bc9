// A small Windows program around the application object, for scripts: it makes the
// application, runs one scenario through the real message loop and writes what happened,
// line by line, to a log file.
//   winAppDemo.exe LOGFILE run   worker threads post and send events, one terminates the loop
//   winAppDemo.exe LOGFILE busy  a busy object is never removed: the shutdown wait keeps firing
//                                events until its bound (shortened to 3 s), then ends the
//                                process with code 7
#include "RixLib/Application2/winApplication.h"
#include "RixLib/Application2/winDemoLog.h"

#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrTypes.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

void Line(const std::string& text) {
    DemoLine(text);
}

struct TCounter : TCommonObject {
    static std::atomic<int> Freed;
    ~TCounter() override { ++Freed; }
};
std::atomic<int> TCounter::Freed{0};

struct TScenario {
    TRixApplication* App = nullptr;
    int32_t PostedId = 0, SentId = 0, LateId = 0;
    int Posted = 0, Sent = 0, Late = 0;
    bool Busy = false;
    std::thread Lateposter;
    std::atomic<bool> StopLate{false};
    TCommonObject BusyObject;

    void OnPosted(TCommonObject*, int32_t, TCommonObject*) { ++Posted; }
    void OnSent(TCommonObject*, int32_t, TCommonObject*) { ++Sent; }
    void OnLate(TCommonObject*, int32_t, TCommonObject*) {
        ++Late;
        Line("late event " + std::to_string(Late));
    }
    void OnEnd(TCommonObject*, int32_t, TCommonObject*) {
        Line("end event posted " + std::to_string(Posted) + " sent " + std::to_string(Sent));
        if (!Busy)
            return;
        // Keeps posting while the shutdown wait runs; the process ends under it.
        Lateposter = std::thread([this] {
            while (!StopLate) {
                App->Post(LateId, new TCounter);
                Sleep(500);
            }
        });
    }
};

} // namespace

int main(int argc, char** argv) {
    if (!StartDemo(argc, argv))
        return 2;
    std::string scenario = argv[2];

    InitializeApplicationUnit();
    TScenario s;
    s.App = CreateApplication();
    s.App->Initialize();
    s.Busy = scenario == "busy";
    s.PostedId = s.App->AddNewEvent(TEventHandler::Bind<&TScenario::OnPosted>(&s));
    s.SentId = s.App->AddNewEvent(TEventHandler::Bind<&TScenario::OnSent>(&s));
    s.LateId = s.App->AddNewEvent(TEventHandler::Bind<&TScenario::OnLate>(&s));
    s.App->AddHandler(AppEndEventId, TEventHandler::Bind<&TScenario::OnEnd>(&s));
    Line("window " + std::to_string(reinterpret_cast<uintptr_t>(s.App->Handle())));

    if (s.Busy) {
        SetProcessExitCode(7);
        s.App->SetShutdownWaitLimit(3000);
        s.App->AddBusyObject(&s.BusyObject);
    }
    std::vector<std::thread> workers;
    std::atomic<int> done{0};
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&] {
            for (int i = 0; i < 5; ++i) {
                s.App->Post(s.PostedId, new TCounter);
                s.App->Send(s.SentId, nullptr);
            }
            if (++done == 4)
                s.App->Terminate();
        });
    s.App->Run();
    for (auto& t : workers)
        t.join();
    Line("finalized " + std::to_string(s.App->Finalized()) + " freed " +
         std::to_string(TCounter::Freed.load()));
    s.StopLate = true;
    if (s.Lateposter.joinable())
        s.Lateposter.join();
    FinalizeApplicationUnit();
    Line("after finalize");
    FinalizeTypesUnit();
    CloseDemoLog();
    return 0;
}
