// Benchmark entry point shared by every *_bench.cpp: runs the registered Google Benchmark
// cases, then prints one line "ratio NAME VALUE" per pair, VALUE being the baseline's time
// over the subject's time in the same run (above 1 means the subject is faster). A pair with
// a goal adds it and whether the value reaches it: "ratio NAME VALUE goal GOAL met" (or
// "below").
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

struct TBenchRatio {
    std::string Name;     // printed name of the ratio
    std::string Baseline; // benchmark name of the reference (memcpy, zlib, the library)
    std::string Subject;  // benchmark name of the project's code
    double Goal = 0;      // the least value the project aims for; 0 for none
};

class TRatioReporter : public benchmark::ConsoleReporter {
public:
    // Plain text, so that the ratio lines that follow start at the beginning of a line.
    TRatioReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                Times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> Times;
};

inline int RunBenchmarksWithRatios(int argc, char** argv, const std::vector<TBenchRatio>& ratios) {
    benchmark::Initialize(&argc, argv);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\n");
    int missing = 0;
    for (const TBenchRatio& r : ratios) {
        auto b = reporter.Times.find(r.Baseline);
        auto s = reporter.Times.find(r.Subject);
        if (b == reporter.Times.end() || s == reporter.Times.end() || s->second <= 0) {
            std::fprintf(stderr, "ratio %s: benchmark missing\n", r.Name.c_str());
            ++missing;
            continue;
        }
        const double value = b->second / s->second;
        if (r.Goal > 0)
            std::printf("ratio %s %.4g goal %.4g %s\n", r.Name.c_str(), value, r.Goal,
                        value >= r.Goal ? "met" : "below");
        else
            std::printf("ratio %s %.4g\n", r.Name.c_str(), value);
    }
    std::fflush(stdout);
    return missing == 0 ? 0 : 1;
}
