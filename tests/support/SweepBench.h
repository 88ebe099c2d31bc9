// The baseline of the sweep benchmarks (broom, clock hand): a strip grid of as many
// triangles as a sweep makes, handed to the same summing callback through a pointer, as the
// generators call it. Header only.
#pragma once

#include "tests/support/StripGrid.h"
#include "tests/support/SweepTriangles.h"

#include <benchmark/benchmark.h>

inline void StripGridOfSweep(benchmark::State& state, int32_t triangles, float width,
                             float height) {
    const int32_t strips = triangles / 2;
    TSweptSum sink;
    TTriangleProc callback = &SumSwept;
    benchmark::DoNotOptimize(callback);
    for (auto _ : state) {
        EmitStripGrid(strips, width, height,
                      [&](const TPoint3F& a, const TPoint3F& b, const TPoint3F& c) {
                          callback(&sink, a, b, c);
                      });
        benchmark::DoNotOptimize(sink.Sum);
    }
}
