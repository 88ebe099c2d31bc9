// UTF-8 to UTF-16 conversion of a few megabytes of mixed text, against copying the same
// bytes with memcpy.
#include "RixLib/rixUTF8.h"

#include "tests/support/BenchRatio.h"

#include <cstring>
#include <random>
#include <vector>

namespace {

// Mostly ASCII prose with accented letters, Cyrillic, CJK and emoji mixed in, as show
// descriptions in several languages are.
const std::string& MixedText() {
    // Built once, on the first call, so both benchmarks work on the same bytes.
    static const std::string text = [] {
        const char* pieces[] = {"The quick brown fox jumps over the lazy dog. ",
                                "slide_",
                                "opt_scr_full=1\r\n",
                                "caf\xC3\xA9 ",
                                "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 ",
                                "\xE4\xB8\xAD\xE6\x96\x87 ",
                                "\xF0\x9F\x98\x80 ",
                                "12345 "};
        // Weights go with the pieces by position. Each index enters pick as often as its weight,
        // 70 entries in all, so the emoji is drawn about once in 70 picks.
        const int weights[] = {30, 10, 10, 6, 4, 3, 1, 6};
        std::vector<int> pick;
        for (int i = 0; i < 8; ++i)
            pick.insert(pick.end(), weights[i], i);
        // The fixed seed gives the same text on each run, which keeps results comparable.
        std::mt19937 random(11);
        std::string s;
        while (s.size() < 4 * 1024 * 1024)
            s += pieces[pick[random() % pick.size()]];
        return s;
    }();
    return text;
}

void BM_Memcpy(benchmark::State& state) {
    const std::string& text = MixedText();
    // Allocated outside the loop, so only the copy is timed.
    std::vector<char> out(text.size());
    for (auto _ : state) {
        std::memcpy(out.data(), text.data(), text.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Memcpy);

void BM_UTF8ToWide(benchmark::State& state) {
    const std::string& text = MixedText();
    for (auto _ : state) {
        // The result is created inside the loop, so its allocation and zero fill count towards the
        // conversion time.
        WideString w = UTF8ToWide(text);
        benchmark::DoNotOptimize(w.data());
    }
    // Counts input bytes, as BM_Memcpy does, not the wider output.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_UTF8ToWide);

} // namespace

int main(int argc, char** argv) {
    // The strings repeat the names of the two registered functions, so a renamed benchmark must be
    // renamed here too.
    return RunBenchmarksWithRatios(argc, argv,
                                   {{"utf8_to_utf16_vs_memcpy", "BM_Memcpy", "BM_UTF8ToWide"}});
}
