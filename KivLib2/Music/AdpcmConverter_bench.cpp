// The ADPCM converter (own decoder) over 10 s of stereo 44100 Hz blocks in memory, in 0.5 s
// refills, against the same blocks decoded directly into one buffer, and against a memcpy
// of the decoded bytes.
#include "KivLib2/Music/AdpcmConverter.h"
#include "KivLib2/Music/Converters.h"
#include "KivLib2/Music/MsAdpcm.h"

#include "tests/support/BenchRatio.h"
#include "tests/support/WavFixtures.h"

#include <cstring>
#include <vector>

namespace {

struct TData {
    TMediaInfo Info;
    TMsAdpcmParams Params;
    std::vector<uint8_t> Blocks;
    TOwned<TMemoryStream> Stream;
    std::vector<uint8_t> Pcm;
};

// The set is built once on first use and shared by the three benchmarks, so building it is not
// repeated in the timed loops.
TData& Data() {
    static TData d = [] {
        TData r;
        SetMsAdpcmFormat(r.Info, 2, 44100, 2048);
        ReadMsAdpcmParams(r.Info, r.Params);
        // A full stereo block of 2048 bytes has 14 header bytes and 2034 data bytes, which with
        // the two header samples gives 2036 frames: 441000 / 2036 is 216.6, so 217 blocks cover
        // the ten seconds.
        const size_t blocks = size_t(10.0 * 44100 / r.Params.SamplesPerBlock) + 1;
        uint32_t seed = 12345;
        r.Blocks.resize(blocks * 2048);
        for (size_t b = 0; b < blocks; ++b) {
            uint8_t* p = r.Blocks.data() + b * 2048;
            for (size_t i = 0; i < 2048; ++i) {
                seed = seed * 1103515245u + 12345u;
                p[i] = uint8_t(seed >> 16);
            }
            // The first bytes of a stereo block are the predictor indexes; random values there
            // could point past the seven coefficient pairs and fail the block, so both are kept
            // within 0 to 6.
            p[0] = uint8_t(b % 7), p[1] = uint8_t((b + 3) % 7);
            p[2] = 64, p[3] = 0, p[4] = 64, p[5] = 0;
        }
        r.Stream.reset(new TMemoryStream);
        r.Stream->WriteData(r.Blocks.data(), int32_t(r.Blocks.size()));
        r.Info.DataOffset = 0;
        r.Info.DataSize = int32_t(r.Blocks.size());
        r.Pcm.resize(size_t(MsAdpcmOutputBytes(r.Params, int64_t(r.Blocks.size()))));
        return r;
    }();
    return d;
}

void AdpcmConverterDecode(benchmark::State& state) {
    TData& d = Data();
    TAdpcmCodec* old = SetAdpcmCodec(&OwnAdpcmCodec());
    const int32_t refill = 44100 * 4 / 2;
    for (auto _ : state) {
        // Created after the codec was set, because a converter takes its codec when it is created.
        TOwned<TWavConverter> c = CreateConverter(d.Info);
        c->Stream = d.Stream.get();
        c->Open(d.Info);
        while (c->Fill(refill)) {
            benchmark::DoNotOptimize(c->Output.Data());
            c->Output.Consume(refill);
        }
    }
    SetAdpcmCodec(old);
}

void AdpcmDirect(benchmark::State& state) {
    TData& d = Data();
    // With 2036 frames per block this is 2036 x 2 channels x 2 bytes = 8144 bytes.
    const size_t blockOut = size_t(d.Params.SamplesPerBlock) * 2 * 2;
    for (auto _ : state) {
        for (size_t b = 0; b * 2048 < d.Blocks.size(); ++b)
            DecodeMsAdpcmBlock(d.Params, d.Blocks.data() + b * 2048,
                               reinterpret_cast<int16_t*>(d.Pcm.data() + b * blockOut));
        benchmark::DoNotOptimize(d.Pcm.data());
    }
}

void MemcpyOutput(benchmark::State& state) {
    TData& d = Data();
    std::vector<uint8_t> copy(d.Pcm.size());
    for (auto _ : state) {
        // The size is what counts here: Pcm still holds zeros when AdpcmDirect has not run before.
        std::memcpy(copy.data(), d.Pcm.data(), d.Pcm.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
}

BENCHMARK(AdpcmConverterDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(AdpcmDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(MemcpyOutput)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // The last two strings of an entry must match the function names registered above.
    return RunBenchmarksWithRatios(
        argc, argv,
        {{"adpcm_converter_vs_direct", "AdpcmDirect", "AdpcmConverterDecode"},
         {"adpcm_converter_vs_memcpy", "MemcpyOutput", "AdpcmConverterDecode"}});
}
