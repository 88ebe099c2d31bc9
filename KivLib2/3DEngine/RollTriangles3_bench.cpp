// One 3D roll of a 1920x1080 picture, moved through its fold range frame by frame, against
// emitting a plain strip grid of the same number of triangles through the same callback.
#include "KivLib2/3DEngine/RollTriangles3.h"
#include "tests/support/BenchRatio.h"
#include "tests/support/StripGrid.h"

namespace {

constexpr float Width = 1920, Height = 1080;

struct TSink {
    float Sum = 0;
    int64_t Triangles = 0;
};

void Take(void* data, const TPoint3F& p, const TPoint3F& q, bool back, const TPoint3F& r) {
    TSink* s = static_cast<TSink*>(data);
    s->Sum += p.x + q.y + r.z + float(back);
    ++s->Triangles;
}

// The roller of the comparison, folding at frame 0..99 of its range.
struct TRollRig {
    TSink Sink;
    TRoller3 Roller{5, 0, 0, Width, Height, true, 2};
    float Start = 0, End = 0;
    TRollRig() {
        Roller.SetRadius(80);
        Roller.Callback = &Take;
        Roller.UserData = &Sink;
        Roller.GetFoldRange(Start, End);
    }
    void Frame(int32_t frame) { Roller.SetFold(Start + (End - Start) * float(frame % 100) / 100); }
};

void StripGrid(benchmark::State& state) {
    TRollRig rig;
    for (int32_t f = 0; f < 100; ++f)
        rig.Frame(f);
    const int32_t strips = int32_t(rig.Sink.Triangles / 200);
    TSink sink;
    TRollTriangleProc callback = &Take;
    benchmark::DoNotOptimize(callback); // called through the pointer, as the roller calls it
    for (auto _ : state) {
        EmitStripGrid(strips, Width, Height,
                      [&](const TPoint3F& a, const TPoint3F& b, const TPoint3F& c) {
                          callback(&sink, a, b, false, c);
                      });
        benchmark::DoNotOptimize(sink.Sum);
    }
}

void RollFold(benchmark::State& state) {
    TRollRig rig;
    int32_t frame = 0;
    for (auto _ : state) {
        rig.Frame(frame++);
        benchmark::DoNotOptimize(rig.Sink.Sum);
    }
}

} // namespace

BENCHMARK(StripGrid)->Unit(benchmark::kMicrosecond);
BENCHMARK(RollFold)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    return RunBenchmarksWithRatios(argc, argv,
                                   {{"roller_fold_vs_strip_grid", "StripGrid", "RollFold"}});
}
