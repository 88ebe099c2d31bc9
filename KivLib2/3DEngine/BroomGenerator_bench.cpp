// One broom sweep over a 1920x1080 picture against emitting a plain strip grid of the same
// number of triangles through the same callback (the cheapest geometry an effect could draw).
#include "KivLib2/3DEngine/BroomGenerator.h"
#include "tests/support/BenchRatio.h"
#include "tests/support/SweepBench.h"

namespace {

constexpr float Width = 1920, Height = 1080;

int32_t TrianglesPerSweep() {
    TSweptSum sink;
    TBroomDownRight broom(0, Height, 0, Width, 40, 120);
    broom.Callback = &SumSwept;
    broom.UserData = &sink;
    float start, end;
    broom.GetRange(start, end);
    broom.Sweep((start + end) / 2);
    return sink.Triangles;
}

void StripGrid(benchmark::State& state) {
    StripGridOfSweep(state, TrianglesPerSweep(), Width, Height);
}

void BroomSweep(benchmark::State& state) {
    TSweptSum sink;
    TBroomDownRight broom(0, Height, 0, Width, 40, 120);
    broom.Callback = &SumSwept;
    broom.UserData = &sink;
    float start, end;
    broom.GetRange(start, end);
    int32_t frame = 0;
    for (auto _ : state) {
        broom.Sweep(start + (end - start) * float(frame++ % 100) / 100);
        benchmark::DoNotOptimize(sink.Sum);
    }
}

} // namespace

BENCHMARK(StripGrid)->Unit(benchmark::kMicrosecond);
BENCHMARK(BroomSweep)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    return RunBenchmarksWithRatios(argc, argv,
                                   {{"broom_sweep_vs_strip_grid", "StripGrid", "BroomSweep"}});
}
