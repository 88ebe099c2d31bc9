// An engine pass against the software drawer's fill of the frame: N solid boxes (N = 1, 50,
// 500) tiling 1280 x 720 and moving with the show time, one pass per 16 ms of clock, drawn
// through the software drawer into memory and not presented; the baseline fills the same
// frame through the same drawer once per iteration.
#include "KivLib2/KivViewer/KivEngine.h"

#include "KivLib2/GdiEngine/AffinnDrawer.h"
#include "tests/support/BenchRatio.h"
#include "tests/support/EngineRig.h"
#include "tests/support/SquareVectorizer.h"

#include <chrono>
#include <cmath>
#include <string>
#include <thread>

namespace {

constexpr int W = 1280, H = 720;

std::string BoxShow(int n) {
    // Picks a grid whose cells are nearly square: 50 boxes give sqrt(88.9) = 9.4, so 10 columns,
    // and then 5 rows.
    const int cols = int(std::ceil(std::sqrt(n * double(W) / H)));
    const int rows = (n + cols - 1) / cols;
    // The extra pixel makes up for the integer division: 500 boxes make 30 columns of 42 pixels,
    // which cover only 1260, while 43 reach past 1280.
    const int bw = W / cols + 1, bh = H / rows + 1;
    std::string objects;
    for (int i = 0; i < n; ++i) {
        // Cell centres in percent of the frame: with 10 columns the first box sits at 5, the next
        // at 15.
        const double x = 100.0 * ((i % cols) + 0.5) / cols;
        const double y = 100.0 * ((i / cols) + 0.5) / rows;
        objects += "object b" + std::to_string(i) + ": Box\r\nSize=" + std::to_string(bw) + "," +
                   std::to_string(bh) +
                   "\r\nFitMode=None\r\nColor1=" + std::to_string(i * 37 % 256) + "," +
                   std::to_string(i * 91 % 256) + ",200\r\n" +
                   "object k0: KeyPoint\r\nTime=0\r\nPosition=" + std::to_string(x) + "," +
                   std::to_string(y) + "\r\nend\r\n" +
                   "object k1: KeyPoint\r\nTime=100000\r\nPosition=" + std::to_string(x + 1) + "," +
                   std::to_string(y + 1) + "\r\nend\r\nend\r\n";
    }
    // The only slide ends at 100000 ms, the time of the second key point, so the boxes keep moving
    // for its whole length.
    return "[Main]\r\nopt_slidescount=1\r\nopt_synchpos1=100000\r\nopt_scr_full=0\r\n"
           "opt_scr_width=1280\r\nopt_scr_height=720\r\nMinorVersion=13\r\n\r\n[Slide1]\r\n" +
           objects;
}

class TMemoryController : public TDrawController {
public:
    explicit TMemoryController(TDeviceDrawer* drawer) : m_drawer(drawer) {}
    // Ready and active at every query, since the engine does not play without both.
    uint32_t QueryState() override { return DrawStateReady | DrawStateActive; }
    void GetClientSize(int32_t& w, int32_t& h) override {
        w = W;
        h = H;
    }
    void SetDrawer(TDeviceDrawer* drawer) override { m_drawer = drawer; }
    void Draw(TDrawItem* root) override { m_drawer->DrawItem(root); }

private:
    TDeviceDrawer* m_drawer;
};

// One window for both benchmarks, so the baseline and the engine draw into the same memory.
TMemoryWindow& Window() {
    static TMemoryWindow window(W, H);
    return window;
}

bool AllocateMemory(TKivDrawController*, TOwned<TDrawController>& controller, int32_t retry, bool&,
                    int32_t, TSize, TOwned<TDeviceDrawer>& drawer) {
    // Only the first attempt yields a drawer; a retry is refused.
    if (retry != 0)
        return false;
    auto* affinn = new TAffinnDrawer(Window());
    affinn->SetDeviceEventHandler([](TDeviceDrawer&, TDrawItem*, int32_t) {});
    affinn->InitDevice(nullptr, TRect{0, 0, W, H}, false);
    drawer.reset(affinn);
    // The controller only borrows the drawer, whose ownership went to the caller's pointer above.
    controller.reset(new TMemoryController(affinn));
    return true;
}

struct TFillItem : TDrawItem {
    uint8_t Shade = 0;
    void Draw(TDeviceDrawer& d) override {
        // Gives each fill a new colour; the byte wraps from 255 to 0.
        ++Shade;
        d.FillRect(MakeARGB(Shade, 40, 90, 255), TRect{0, 0, W, H});
    }
};

void Fill(benchmark::State& state) {
    TOwned<TAffinnDrawer> drawer(new TAffinnDrawer(Window()));
    drawer->SetDeviceEventHandler([](TDeviceDrawer&, TDrawItem*, int32_t) {});
    drawer->InitDevice(nullptr, TRect{0, 0, W, H}, false);
    TFillItem item;
    for (auto _ : state)
        drawer->DrawItem(&item);
}

void EngineFrame(benchmark::State& state) {
    TSquareVectorizerScope vectorizer;
    TSteppedMusic* music = nullptr;
    // The engine asks for its clock through this factory; the pointer is kept so that the loop
    // below can step it by hand.
    SetEngineMusicFactory([&music](TKivSource*) { return music = new TSteppedMusic; });
    TRigQueue app;
    {
        TOwned<TKivEngine> engine(new TKivEngine(
            &app, false, false, TDrawControllerAllocator::Function<&AllocateMemory>()));
        // Pacing sleeps are left out, or they would be measured as part of the pass.
        engine->Sleeper = [](uint32_t) {};
        TRigShowParts parts = MakeRigShowParts(BoxShow(int(state.range(0))));
        engine->OpenShow(parts.Accessor, parts.Ini, 0);
        // Slides are prepared on the loader's thread, so passes are repeated until playing starts.
        // The bound of 200000 rounds, each sleeping at least 100 microseconds, is 20 seconds or
        // more.
        for (int i = 0; i < 200000 && !engine->Active(); ++i) {
            engine->Pass();
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        if (!engine->Active())
            state.SkipWithError("the engine never started playing");
        for (auto _ : state) {
            music->Step(16);
            engine->Pass();
            // Sets the clock back well before the show's end at 100000 ms, so every measured pass
            // is a playing one. From 1000 ms this happens after 5563 steps of 16 ms, outside the
            // timing.
            if (music->Clock > 90000) {
                state.PauseTiming();
                music->Clock = 1000;
                state.ResumeTiming();
            }
            // Replies are taken in every round so that they don't pile up; this counts towards the
            // measured time.
            app.Deliver();
        }
    }
    // Cleared only after the inner scope has freed the engine, because the factory refers to a
    // local of this function.
    SetEngineMusicFactory(nullptr);
}

BENCHMARK(Fill)->Unit(benchmark::kMillisecond);
BENCHMARK(EngineFrame)->Arg(1)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return RunBenchmarksWithRatios(argc, argv,
                                   {{"engine_frame_1_vs_fill", "Fill", "EngineFrame/1"},
                                    {"engine_frame_50_vs_fill", "Fill", "EngineFrame/50"},
                                    {"engine_frame_500_vs_fill", "Fill", "EngineFrame/500"}});
}
