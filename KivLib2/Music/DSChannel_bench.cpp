// Speed of a streaming instance's sample copy: a half-second refill of 44100 Hz 16-bit
// stereo that carries a 10 ms fade-in (as every start and cross-fade does), against a memcpy
// of the same bytes.
#include "KivLib2/Music/DSChannel.h"
#include "tests/support/BenchRatio.h"

#include <cstring>
#include <vector>

namespace {

constexpr int32_t RefillFrames = 44100 / 2;
constexpr int32_t FadeFrames = 441;

struct TRefill {
    std::vector<uint8_t> Source = std::vector<uint8_t>(RefillFrames * 4);
    std::vector<uint8_t> Dest = std::vector<uint8_t>(RefillFrames * 4);
    TRefill() {
        for (size_t i = 0; i < Source.size(); ++i)
            Source[i] = static_cast<uint8_t>(i * 7 + 3);
    }
};

TRefill& Refill() {
    static TRefill r;
    return r;
}

void MemcpyRefill(benchmark::State& state) {
    TRefill& r = Refill();
    for (auto _ : state) {
        std::memcpy(r.Dest.data(), r.Source.data(), r.Source.size());
        benchmark::DoNotOptimize(r.Dest.data());
        benchmark::ClobberMemory();
    }
}

void FadeCopyRefill(benchmark::State& state) {
    TRefill& r = Refill();
    for (auto _ : state) {
        TFadeState fade;
        fade.FadingIn = true;
        fade.Gain = 0;
        fade.GainStep = 1.0f / FadeFrames;
        FadeCopy(r.Dest.data(), r.Source.data(), RefillFrames, 2, 16, fade);
        benchmark::DoNotOptimize(r.Dest.data());
        benchmark::ClobberMemory();
    }
}

BENCHMARK(MemcpyRefill)->Unit(benchmark::kMicrosecond);
BENCHMARK(FadeCopyRefill)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    return RunBenchmarksWithRatios(argc, argv,
                                   {{"fade_copy_vs_memcpy", "MemcpyRefill", "FadeCopyRefill"}});
}
