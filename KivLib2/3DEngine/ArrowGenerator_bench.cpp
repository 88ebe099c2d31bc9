// One clock-hand sweep over a 1920x1080 picture against emitting a plain strip grid of the
// same number of triangles through the same callback (the cheapest geometry an effect could
// draw). The sweep cuts the picture along both soft bands every frame.
#include "KivLib2/3DEngine/ArrowGenerator.h"
#include "tests/support/BenchRatio.h"
#include "tests/support/SweepBench.h"

namespace {

constexpr float Width = 1920, Height = 1080, Soft = 120;

// The angles of a sweep's frames: a hundred steps of a turn, neither end.
float FrameAngle(int32_t frame) {
    return 6.2831855f * float(frame % 99 + 1) / 100;
}

int32_t TrianglesPerSweep() {
    TSweptSum sink;
    TArrow arrow(0, Height, 0, Width, Width / 2, Height / 2, Soft);
    arrow.Callback = &SumSwept;
    arrow.UserData = &sink;
    for (int32_t frame = 0; frame < 99; ++frame)
        arrow.Sweep(FrameAngle(frame));
    return sink.Triangles / 99;
}

void StripGrid(benchmark::State& state) {
    StripGridOfSweep(state, TrianglesPerSweep(), Width, Height);
}

void ArrowSweep(benchmark::State& state) {
    TSweptSum sink;
    TArrow arrow(0, Height, 0, Width, Width / 2, Height / 2, Soft);
    arrow.Callback = &SumSwept;
    arrow.UserData = &sink;
    int32_t frame = 0;
    for (auto _ : state) {
        arrow.Sweep(FrameAngle(frame++));
        benchmark::DoNotOptimize(sink.Sum);
    }
}

} // namespace

BENCHMARK(StripGrid)->Unit(benchmark::kMicrosecond);
BENCHMARK(ArrowSweep)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    return RunBenchmarksWithRatios(argc, argv,
                                   {{"arrow_sweep_vs_strip_grid", "StripGrid", "ArrowSweep"}});
}
