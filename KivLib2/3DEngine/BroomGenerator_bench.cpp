// One broom sweep over a 1920x1080 picture against emitting a plain strip grid of the same
// number of triangles through the same callback (the cheapest geometry an effect could draw).
#include "KivLib2/3DEngine/BroomGenerator.h"
#include "tests/support/BenchRatio.h"

namespace {

constexpr float Width = 1920, Height = 1080;

struct TSink {
    float Sum = 0;
    int32_t Triangles = 0;
};

void Take(void* data, const TPoint3F& p, const TPoint3F& q, const TPoint3F& r) {
    TSink* s = static_cast<TSink*>(data);
    s->Sum += p.x + q.y + r.z;
    ++s->Triangles;
}

int32_t SweepTriangles() {
    TSink sink;
    TBroomDownRight broom(0, Height, 0, Width, 40, 120);
    broom.Callback = &Take;
    broom.UserData = &sink;
    float start, end;
    broom.GetRange(start, end);
    broom.Sweep((start + end) / 2);
    return sink.Triangles;
}

void StripGrid(benchmark::State& state) {
    const int32_t strips = SweepTriangles() / 2;
    TSink sink;
    TTriangleProc callback = &Take;
    benchmark::DoNotOptimize(callback); // called through the pointer, as the broom calls it
    for (auto _ : state) {
        for (int32_t i = 0; i < strips; ++i) {
            float x0 = Width * float(i) / float(strips), x1 = Width * float(i + 1) / float(strips);
            TPoint3F a{x0, 0, 255}, b{x1, 0, 255}, c{x0, Height, 255}, d{x1, Height, 255};
            callback(&sink, a, b, c);
            callback(&sink, b, d, c);
        }
        benchmark::DoNotOptimize(sink.Sum);
    }
}

void BroomSweep(benchmark::State& state) {
    TSink sink;
    TBroomDownRight broom(0, Height, 0, Width, 40, 120);
    broom.Callback = &Take;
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
