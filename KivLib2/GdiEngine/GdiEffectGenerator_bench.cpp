// Speed of the software transitions at 1920x1080: a fade frame with both slides changed
// against a memcpy of the bytes it moves (1.5 surfaces), and for every other class the mean
// frame of a 60-frame run with the effect's construction against a memcpy of one surface per
// frame.
#include "KivLib2/GdiEngine/GdiEffectGenerator.h"
#include "KivLib2/GdiEngine/GdiRowBlend.h"
#include "RixLib/Win32/FastDIB.h"
#include "tests/support/BenchRatio.h"
#include "tests/support/GeneratorRig.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int32_t W = 1920, H = 1080;
constexpr size_t SurfaceBytes = size_t(W) * H * 3;
constexpr int Frames = 60;

struct TRig : TGeneratorRig {
    std::vector<uint8_t> From = std::vector<uint8_t>(SurfaceBytes * 2, 7);
    std::vector<uint8_t> To = std::vector<uint8_t>(SurfaceBytes * 2);
    TRig() : TGeneratorRig(W, H) {
        // As at the program's start-up: the processor's features first, then the blend
        // chosen by them (without them the start-up falls back to the integer blend).
        DetectCPUFeatures();
        InitializeRowBlendUnit();
        TKivEffectParams p;
        p.RollDiameter = 0.1f;
        p.BroomOffset = 0.2f;
        p.MosaicDX = 16;
        p.MosaicDY = 9;
        p.MosaicSC = 50;
        Gen.TakeParameters(p);
    }
};

TRig& Rig() {
    static TRig rig;
    return rig;
}

void Memcpy(benchmark::State& state, size_t bytes, int times) {
    TRig& r = Rig();
    for (auto _ : state) {
        for (int i = 0; i < times; ++i) {
            std::memcpy(r.To.data(), r.From.data(), bytes);
            benchmark::DoNotOptimize(r.To.data());
            benchmark::ClobberMemory();
        }
    }
}

void MemcpyFadeBytes(benchmark::State& state) {
    Memcpy(state, SurfaceBytes * 3 / 2, 1);
}

void MemcpySurfaces(benchmark::State& state) {
    Memcpy(state, SurfaceBytes, Frames);
}

void FadeFrame(benchmark::State& state) {
    TRig& r = Rig();
    TOwned<TGdiEffect> fade = r.Gen.CreateEffect(2, u"1", 0);
    int k = 0;
    for (auto _ : state) {
        r.Outgoing->Changed = 1;
        r.Incoming->Changed = 1;
        fade->Draw(float(k = (k + 37) % 257));
        benchmark::DoNotOptimize(r.Gen.OutputSurface->Bitmap()->Bits());
        benchmark::ClobberMemory();
    }
}

// One run: the effect made, then 60 frames over its range.
void TransitionRun(benchmark::State& state, int32_t cls, const char16_t* variant) {
    TRig& r = Rig();
    r.Outgoing->Changed = 0;
    r.Incoming->Changed = 0;
    for (auto _ : state) {
        TOwned<TGdiEffect> e = r.Gen.CreateEffect(cls, variant, 40);
        for (int i = 0; i < Frames; ++i) {
            const float f = float(i) / float(Frames - 1);
            e->Draw(r.Gen.RangeStart + f * (r.Gen.RangeEnd - r.Gen.RangeStart));
            r.Gen.OutputSurface->ClearMarks();
        }
        benchmark::DoNotOptimize(r.Gen.OutputSurface->Bitmap()->Bits());
        benchmark::ClobberMemory();
    }
}

struct TClass {
    int32_t Class;
    const char16_t* Variant;
};
// Every class but the fade; the rolls once straight (14) and once diagonal (15).
const TClass Classes[] = {{1, u"1"},  {3, u"1"},  {4, u"2"},  {5, u"2"},  {6, u"1"},
                          {7, u"4"},  {8, u"2"},  {9, u"1"},  {10, u"2"}, {11, u"1"},
                          {12, u"1"}, {13, u"1"}, {14, u"1"}, {15, u"1"}};

} // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("MemcpyFadeBytes", MemcpyFadeBytes)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("FadeFrame", FadeFrame)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("MemcpySurfaces", MemcpySurfaces)->Unit(benchmark::kMillisecond);
    std::vector<TBenchRatio> ratios = {{"fade_1080p_vs_memcpy", "MemcpyFadeBytes", "FadeFrame"}};
    for (const TClass& c : Classes) {
        const std::string name = "Transition" + std::to_string(c.Class);
        benchmark::RegisterBenchmark(name.c_str(), TransitionRun, c.Class, c.Variant)
            ->Unit(benchmark::kMillisecond);
        ratios.push_back(
            {"transition_" + std::to_string(c.Class) + "_1080p_vs_memcpy", "MemcpySurfaces", name});
    }
    return RunBenchmarksWithRatios(argc, argv, ratios);
}
