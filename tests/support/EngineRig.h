// Stand-ins for driving the engine, the slide loader and the slide producer on the host: a
// show made from description text, a stepped show clock, a draw controller whose state the
// test sets (drawing into a recording drawer), and an application queue the test delivers by
// hand. Header only; platform-neutral.
#pragma once

#include "KivLib2/KivClasses/KivSource.h"
#include "KivLib2/KivViewer/KivDrawController.h"
#include "KivLib2/KivViewer/KivEngine.h"
#include "RixLib/rixIniFile.h"
#include "RixLib/rixStreams.h"
#include "tests/support/MemoryFileSource.h"
#include "tests/support/RecordingDrawer.h"
#include "tests/support/TestCapture.h"

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// Accessor and description of a show text, as an open request carries them.
struct TRigShowParts {
    TFileAccessor* Accessor;
    TIniStorage* Ini;
};

inline TRigShowParts MakeRigShowParts(const std::string& text) {
    TRef<TMemoryFileSource> files = MakeRef<TMemoryFileSource>();
    auto* ini = new TIniFile;
    TOwned<TStringStream> stream(new TStringStream(text));
    ini->LoadFromStream(stream.get());
    return {new TFileAccessor(files.Get()), ini};
}

// Takes the debugger output and counts the reports of runs that an exception ended (a
// worker such as the loader or the engine).
inline int TakeThreadReports() {
    int n = 0;
    for (const std::u16string& line : TakeCapturedDebugOutput())
        n += line.find(u"Thread Exception at: ") != std::u16string::npos;
    return n;
}

// A source over a show text (owning accessor and description).
inline TOwned<TKivSource> MakeRigSource(const std::string& text) {
    TRigShowParts parts = MakeRigShowParts(text);
    TOwned<TKivSource> source(new TKivSource(parts.Accessor, true, parts.Ini, 0));
    source->OwnsAccessor = true;
    return source;
}

// The show clock: advances only by Step while running.
class TSteppedMusic : public TEngineMusic {
public:
    void Start() override { Log.push_back("start"); }
    void StopAndWait() override { Log.push_back("stop"); }
    void SetRunning(bool running) override { Running = running; }
    void SetTime(double position, double endTime) override {
        if (position >= 0)
            Clock = position;
        if (endTime >= 0)
            EndTime = endTime;
        ++SetTimes;
    }
    double CurrentTime() override { return Clock; }
    bool MusicReady() override { return Ready; }
    double LastEndTime() override { return EndTime; }
    void Step(double ms) {
        if (Running)
            Clock += ms;
    }
    double Clock = 0;
    double EndTime = 0;
    bool Running = false;
    bool Ready = true;
    int SetTimes = 0;
    std::vector<std::string> Log;
};

// The controller's state as the test sets it; Draw draws the root into the drawer.
class TRigController : public TDrawController {
public:
    explicit TRigController(TDeviceDrawer* drawer) : Drawer(drawer) {}
    uint32_t QueryState() override {
        const uint32_t s = State | Pending;
        Pending = 0;
        return s;
    }
    void GetClientSize(int32_t& w, int32_t& h) override {
        w = Size.cx;
        h = Size.cy;
    }
    void SetDrawer(TDeviceDrawer* drawer) override { Drawer = drawer; }
    void Draw(TDrawItem* root) override {
        ++Draws;
        if (Drawer && root)
            Drawer->DrawItem(root);
    }
    void RunLocked(const std::function<void()>& work) override {
        ++LockedRuns;
        work();
    }
    TDeviceDrawer* Drawer;
    int LockedRuns = 0;
    uint32_t State = DrawStateReady | DrawStateActive;
    uint32_t Pending = 0; // flags reported once (re-created, redraw)
    TSize Size{800, 600};
    int Draws = 0;
};

// Makes a TRigController over a recording drawer and remembers both. After a give-up it
// replaces the drawer (freeing the old one through the slot) when ReplaceOnGiveUp is set,
// else it replaces nothing.
struct TRigAllocator {
    TRigController* Controller = nullptr;
    TRecordingDrawer* Drawer = nullptr;
    int Calls = 0;
    bool ReplaceOnGiveUp = false;
    // Makes each drawer; a plain recording drawer unless set.
    std::function<TRecordingDrawer*()> MakeDrawer;
    bool Allocate(TKivDrawController*, TOwned<TDrawController>& controller, int32_t retry, bool&,
                  int32_t, TSize, TOwned<TDeviceDrawer>& drawer) {
        ++Calls;
        if (retry != 0 && !ReplaceOnGiveUp)
            return false;
        Drawer = MakeDrawer ? MakeDrawer() : new TRecordingDrawer(800, 600);
        drawer.reset(Drawer);
        if (retry != 0) {
            Controller->SetDrawer(Drawer);
            return true;
        }
        Controller = new TRigController(Drawer);
        controller.reset(Controller);
        return true;
    }
    TDrawControllerAllocator Method() {
        return TDrawControllerAllocator::Bind<&TRigAllocator::Allocate>(this);
    }
};

// The application's queue: posts wait until the test delivers them.
class TRigQueue : public TPostEventList {
public:
    void Post(int32_t id, TCommonObject* data) override {
        std::lock_guard<std::mutex> lock(Mutex);
        Queue.push_back({id, data});
    }
    void Send(int32_t id, TCommonObject* data) override { Fire(this, id, data); }
    void Deliver() {
        for (;;) {
            std::pair<int32_t, TCommonObject*> item;
            {
                std::lock_guard<std::mutex> lock(Mutex);
                if (Queue.empty())
                    return;
                item = Queue.front();
                Queue.pop_front();
            }
            Fire(this, item.first, item.second);
            FreeEventData(item.second);
        }
    }
    ~TRigQueue() override {
        for (auto& item : Queue)
            FreeEventData(item.second);
    }
    std::mutex Mutex;
    std::deque<std::pair<int32_t, TCommonObject*>> Queue;
};
