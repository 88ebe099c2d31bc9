// The raw-inflate stream over a memory stream against a plain zlib inflate loop over the
// same raw deflate data (a few MB of compressible text), both reading into 64 KB blocks.
#include "RixLib/Win32/tyrZLib.h"

#include "tests/support/BenchRatio.h"

#include <zlib.h>

#include <cstdlib>
#include <random>
#include <vector>

namespace {

using TBytes = std::vector<uint8_t>;

// Both benchmarks abort unless they inflate exactly this many bytes, so a fast but wrong run
// cannot pass as a result.
constexpr size_t kPlainSize = 4 << 20;
constexpr uInt kBlock = 65536;

// Built once, on the first call; the fixed seed makes each run work on the same text.
const TBytes& Plain() {
    static const TBytes plain = [] {
        TBytes v(kPlainSize);
        const char* words[] = {"slide ", "show ",  "picture ", "music ",  "frame ",
                               "fade ",  "cross ", "button ",  "screen ", "timing "};
        std::mt19937 random(5);
        size_t i = 0;
        while (i < v.size()) {
            const char* w = words[random() % 10];
            // The last word is cut where the buffer ends, so the text has kPlainSize bytes to the
            // byte.
            for (; *w && i < v.size(); ++w)
                v[i++] = static_cast<uint8_t>(*w);
            if (random() % 7 == 0 && i < v.size())
                v[i++] = static_cast<uint8_t>('0' + random() % 10);
        }
        return v;
    }();
    return plain;
}

const TBytes& Packed() {
    static const TBytes packed = [] {
        const TBytes& plain = Plain();
        z_stream z{};
        // The negative window bits ask for raw deflate with a 32 KB window, the format both
        // benchmarks read.
        if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            std::abort();
        // deflateBound gives the worst case for these settings, so the single Z_FINISH call below
        // has to reach Z_STREAM_END.
        TBytes out(deflateBound(&z, static_cast<uLong>(plain.size())));
        z.next_in = const_cast<Bytef*>(plain.data());
        z.avail_in = static_cast<uInt>(plain.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        if (deflate(&z, Z_FINISH) != Z_STREAM_END)
            std::abort();
        out.resize(z.total_out);
        deflateEnd(&z);
        return out;
    }();
    return packed;
}

void BM_ZLibInflate(benchmark::State& state) {
    const TBytes& packed = Packed();
    TBytes block(kBlock);
    for (auto _ : state) {
        // Set up and torn down inside the timed loop, because BM_InflateStream also builds its
        // stream anew for each iteration.
        z_stream z{};
        if (inflateInit2(&z, -15) != Z_OK)
            std::abort();
        z.next_in = const_cast<Bytef*>(packed.data());
        z.avail_in = static_cast<uInt>(packed.size());
        size_t total = 0;
        int result = Z_OK;
        // Input that ran dry would give Z_BUF_ERROR and abort, so this loop cannot spin without
        // progress.
        while (result != Z_STREAM_END) {
            z.next_out = block.data();
            z.avail_out = kBlock;
            result = inflate(&z, Z_NO_FLUSH);
            if (result != Z_OK && result != Z_STREAM_END)
                std::abort();
            total += kBlock - z.avail_out;
        }
        inflateEnd(&z);
        if (total != kPlainSize)
            std::abort();
        benchmark::DoNotOptimize(block.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPlainSize));
}

void BM_InflateStream(benchmark::State& state) {
    const TBytes& packed = Packed();
    TMemoryStream source;
    source.WriteData(packed.data(), static_cast<int32_t>(packed.size()));
    TBytes block(kBlock);
    for (auto _ : state) {
        // The stream starts at the source's position when it is built; without this, the second
        // iteration would start where the first one left the source.
        source.SetPosition(0);
        TInflateStream inflate(&source, -1);
        size_t total = 0;
        while (int32_t n = inflate.Read(block, int32_t(kBlock), 0))
            total += size_t(n);
        if (total != kPlainSize)
            std::abort();
        benchmark::DoNotOptimize(block.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPlainSize));
}

BENCHMARK(BM_ZLibInflate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateStream)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // The two names are those the BENCHMARK lines register, so renaming a function means changing
    // it here too.
    return RunBenchmarksWithRatios(argc, argv,
                                   {{"raw_inflate_vs_zlib", "BM_ZLibInflate", "BM_InflateStream"}});
}
