// The MPEG converter decoding ten seconds of layer III from memory, in the refills a streaming
// channel makes (0.5 s each), against libmpg123 decoding the same bytes directly in one feed.
#include "KivLib2/Music/Converters.h"
#include "KivLib2/Music/MediaInfo.h"

#include "tests/support/BenchRatio.h"

#include <mpg123.h>

#include <vector>

namespace {

// Holds the same encoded file twice: as a stream for the converter and as plain bytes for the
// direct decoder. Info, read from the stream, tells both where the audio data starts.
struct TFile {
    TOwned<TMemoryStream> Stream;
    TMediaInfo Info;
    std::vector<uint8_t> Bytes;
};

// Loaded once, on first use. Both benchmarks call this before their timed loop, so disk reading
// and probing aren't measured.
TFile& File() {
    static TFile f = [] {
        TFile r;
        TOwned<TStream> s(StreamWrapper().Open(nullptr, [] {
            std::string p = std::string(KIV_AUDIO_FIXTURES) + "/long.mp3";
            return WideString(p.begin(), p.end());
        }()));
        r.Bytes.resize(size_t(s->Size()));
        s->ReadData(r.Bytes.data(), int32_t(r.Bytes.size()));
        r.Stream.reset(new TMemoryStream);
        r.Stream->WriteData(r.Bytes.data(), int32_t(r.Bytes.size()));
        ExtractMediaInfo(r.Stream.get(), ".mp3", r.Info);
        return r;
    }();
    return f;
}

void MpegConverterDecode(benchmark::State& state) {
    TFile& f = File();
    const int32_t refill = int32_t(f.Info.Format.AvgBytesPerSec / 2);
    for (auto _ : state) {
        TOwned<TWavConverter> c = CreateConverter(f.Info);
        // Must be set before Open, which reads the first frame header through it.
        c->Stream = f.Stream.get();
        c->Open(f.Info);
        while (c->Fill(refill)) {
            benchmark::DoNotOptimize(c->Output.Data());
            c->Output.Consume(refill);
        }
    }
}

void Mpg123Direct(benchmark::State& state) {
    TFile& f = File();
    mpg123_init();
    std::vector<uint8_t> out(1 << 16);
    for (auto _ : state) {
        mpg123_handle* h = mpg123_new(nullptr, nullptr);
        mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
        // The same flags as TMpg123::Init sets, so both sides decode without gapless trimming.
        mpg123_param(h, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
        mpg123_open_feed(h);
        size_t done = 0;
        int r = mpg123_decode(h, f.Bytes.data() + f.Info.DataOffset, size_t(f.Info.DataSize),
                              out.data(), out.size(), &done);
        // The first call may report a new format before it delivers samples, so that result
        // continues the loop too. Calls without input then drain what was fed until the decoder
        // asks for more.
        while (r == MPG123_OK || r == MPG123_NEW_FORMAT) {
            benchmark::DoNotOptimize(out.data());
            r = mpg123_decode(h, nullptr, 0, out.data(), out.size(), &done);
        }
        mpg123_delete(h);
    }
}

BENCHMARK(MpegConverterDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(Mpg123Direct)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // The last two strings are the names BENCHMARK takes from the functions, so renaming either
    // function means changing them here.
    return RunBenchmarksWithRatios(
        argc, argv, {{"mpeg_converter_vs_mpg123", "Mpg123Direct", "MpegConverterDecode"}});
}
