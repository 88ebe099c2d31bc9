// Loading a generated show description of about 5 MB (sections "Slide1".."SlideN", each
// with many identifiers and a few object blocks) against a memcpy of its bytes, and value
// lookups by section and name against nested std::unordered_map lookups of the same keys;
// and a description of about 1 MB of sections that all share one name against one of the
// same size whose section names all differ (a show may repeat a name by mistake or on purpose:
// loading must not slow down with the number of namesakes).
#include "RixLib/rixIniFile.h"

#include "RixLib/rixStreams.h"
#include "tests/support/BenchRatio.h"

#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

constexpr int IdentsPerSlide = 40;
constexpr int ObjectsPerSlide = 3;
constexpr size_t TargetBytes = 5u << 20;

struct TShow {
    std::string Text;
    std::vector<std::pair<WideString, WideString>> Keys; // (section, name) looked up
    std::unordered_map<WideString, std::unordered_map<WideString, WideString>> Map;
};

WideString Wide(const std::string& ascii) {
    return WideString(ascii.begin(), ascii.end());
}

const TShow& Show() {
    static const TShow show = [] {
        TShow s;
        s.Text = "\xEF\xBB\xBF[Main]\r\nopt_slidescount=0\r\n";
        int slide = 0;
        while (s.Text.size() < TargetBytes) {
            ++slide;
            std::string section = "Slide" + std::to_string(slide);
            s.Text += "\r\n[" + section + "]\r\n";
            auto& idents = s.Map[Wide(section)];
            for (int i = 0; i < IdentsPerSlide; ++i) {
                std::string name = "key_" + std::to_string(i) + "_time";
                std::string value = std::to_string(slide * 1000 + i) + ".25, 100, 200";
                s.Text += name + "=" + value + "\r\n";
                idents[Wide(name)] = Wide(value);
            }
            for (int o = 0; o < ObjectsPerSlide; ++o)
                s.Text += "object Obj" + std::to_string(o) +
                          ": TPicture\r\n  File=picture.jpg\r\n  Pos=1,2\r\nend\r\n";
        }
        std::mt19937 random(42);
        std::uniform_int_distribution<int> slides(1, slide);
        std::uniform_int_distribution<int> names(0, IdentsPerSlide - 1);
        for (int k = 0; k < 4096; ++k)
            s.Keys.emplace_back(Wide("Slide" + std::to_string(slides(random))),
                                Wide("key_" + std::to_string(names(random)) + "_time"));
        return s;
    }();
    return show;
}

TOwned<TMemoryStream> StreamOfShow() {
    TOwned<TMemoryStream> stream(new TMemoryStream);
    const std::string& text = Show().Text;
    stream->WriteData(text.data(), static_cast<int32_t>(text.size()));
    return stream;
}

void BM_Memcpy(benchmark::State& state) {
    const std::string& text = Show().Text;
    std::vector<char> copy(text.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), text.data(), text.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_IniLoad(benchmark::State& state) {
    TOwned<TMemoryStream> stream = StreamOfShow();
    TOwned<TIniFile> file(new TIniFile);
    for (auto _ : state) {
        stream->SetPosition(0);
        if (!file->LoadFromStream(stream.get()))
            state.SkipWithError("load failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Show().Text.size()));
}

void BM_UnorderedMapLookup(benchmark::State& state) {
    const TShow& show = Show();
    size_t found = 0;
    for (auto _ : state) {
        for (const auto& [section, name] : show.Keys) {
            auto s = show.Map.find(section);
            if (s == show.Map.end())
                continue;
            auto v = s->second.find(name);
            WideString value = v == s->second.end() ? WideString() : v->second;
            found += value.size();
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(show.Keys.size()));
}

void BM_IniLookup(benchmark::State& state) {
    const TShow& show = Show();
    TOwned<TMemoryStream> stream = StreamOfShow();
    stream->SetPosition(0);
    TOwned<TIniFile> file(new TIniFile);
    if (!file->LoadFromStream(stream.get()))
        state.SkipWithError("load failed");
    size_t found = 0;
    for (auto _ : state) {
        for (const auto& [section, name] : show.Keys)
            found += file->ReadString(section, name, u"").size();
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(show.Keys.size()));
}

// "[S]" / "x=1" pairs, every section named alike or each named after its number with the
// name padded to the same length, so that both texts hold the same bytes and lines.
std::string SectionsText(bool repeated) {
    constexpr size_t Bytes = 1u << 20;
    std::string text;
    for (int i = 0; text.size() < Bytes; ++i) {
        std::string name = std::to_string(i);
        name.insert(0, 7 - name.size(), '0');
        text += repeated ? "[S0000000]\r\nx=1\r\n" : "[S" + name + "]\r\nx=1\r\n";
    }
    return text;
}

void LoadSections(benchmark::State& state, bool repeated) {
    std::string text = SectionsText(repeated);
    TOwned<TMemoryStream> stream(new TMemoryStream);
    stream->WriteData(text.data(), static_cast<int32_t>(text.size()));
    TOwned<TIniFile> file(new TIniFile);
    for (auto _ : state) {
        stream->SetPosition(0);
        if (!file->LoadFromStream(stream.get()))
            state.SkipWithError("load failed");
    }
    if (file->ReadString(u"S0000000", u"x", u"") != u"1")
        state.SkipWithError("value of the first section not found");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_IniDistinctSections(benchmark::State& state) {
    LoadSections(state, false);
}

void BM_IniRepeatedSections(benchmark::State& state) {
    LoadSections(state, true);
}

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IniLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnorderedMapLookup)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IniLookup)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IniDistinctSections)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IniRepeatedSections)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return RunBenchmarksWithRatios(
        argc, argv,
        {{"ini_load_vs_memcpy", "BM_Memcpy", "BM_IniLoad"},
         {"ini_lookup_vs_unordered_map", "BM_UnorderedMapLookup", "BM_IniLookup"},
         {"ini_repeated_sections_vs_distinct", "BM_IniDistinctSections",
          "BM_IniRepeatedSections"}});
}
