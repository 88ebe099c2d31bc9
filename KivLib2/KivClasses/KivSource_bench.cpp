// Opening a show of 300 slides with 30 objects each (key points and speed profiles): the
// show description parsed, the schedule made and every slide's object tree loaded, against
// parsing the same description alone.
#include "KivLib2/KivClasses/KivRandomList.h"
#include "KivLib2/KivClasses/KivSlide.h"
#include "KivLib2/KivClasses/KivSlideHost.h"
#include "KivLib2/KivClasses/KivSource.h"
#include "RixLib/rixIniFile.h"
#include "tests/support/BenchRatio.h"
#include "tests/support/ShowFixture.h"
#include "tests/support/SquareVectorizer.h"

#include <cstdlib>

namespace {

constexpr int kSlides = 300;
constexpr int kObjects = 30;

// Built once, on the first call, and shared by both benchmarks, so they parse the same bytes.
// Slides end every 5000 ms, which makes a cycle of 1500000 ms.
const std::string& ShowText() {
    static const std::string text = [] {
        TShowFixture show;
        show.Main("opt_fx_enable", "1").Main("opt_fx_time", "800").Main("opt_fx_eff3", "12");
        for (int s = 0; s < kSlides; ++s) {
            TFixtureSlide& slide = show.AddSlide((s + 1) * 5000.0);
            for (int o = 0; o < kObjects; ++o) {
                TFixtureObject& object = slide.Object("o" + std::to_string(o), "Image");
                // Seven picture names recur on every slide, while the GUID number is unique across
                // the show, from 0 to 8999.
                object.Key("ImageName", "pic" + std::to_string(o % 7) + ".jpg")
                    .Key("GUID", "{" + std::to_string(s * kObjects + o) + "}")
                    .Key("PanSpeed", "3;0;2000;4000;1;0;1;0.25;0.75;0;1;")
                    .Key("ZoomSpeed", "3;0;2000;4000;1;1;2;0.5;0.5;0;1;");
                object.KeyPoint(0, "SlideBegin", {{"Position", "10,20"}, {"Opacity", "0"}})
                    .KeyPoint(2000, "SlideBegin", {{"Position", "40,50"}, {"ScaleX", "150"}})
                    .KeyPoint(0, "SlideEnd", {{"Position", "60,70"}, {"Angle", "15"}});
            }
        }
        return show.Bytes();
    }();
    return text;
}

// Aborts on a failed load, so a broken fixture cannot pass as a fast result.
TOwned<TIniFile> Parse() {
    TOwned<TStringStream> stream(new TStringStream(ShowText()));
    TOwned<TIniFile> ini(new TIniFile);
    if (!ini->LoadFromStream(stream.get()))
        std::abort();
    return ini;
}

void BM_IniLoad(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(Parse().get());
}

// The file source, accessor and host are made outside the loop and are not timed. Each pass parses
// afresh, because the source writes into the description it is given.
void BM_ShowModel(benchmark::State& state) {
    TRef<TMemoryFileSource> files = MakeRef<TMemoryFileSource>();
    TOwned<TFileAccessor> accessor(new TFileAccessor(files.Get()));
    TOwned<TKivSlideHost> host(new TKivSlideHost(
        accessor->Clone().release(), [] { return Point3(400, 300, -600); },
        [] {
            return TSize{800, 600};
        },
        u"", true));
    for (auto _ : state) {
        TOwned<TIniFile> ini = Parse();
        // The source owns neither the accessor nor the description, and the final 0 turns
        // screen-saver mode off whatever the program file is called. Declared after ini, it is
        // destroyed before the description it points to.
        TOwned<TKivSource> source(new TKivSource(accessor.get(), false, ini.get(), 0));
        host->SetSlideCount(source->SlideCount);
        std::vector<TOwned<TKivSlide>> slides;
        for (int32_t i = 0; i < source->SlideCount; ++i) {
            TSlideTimes times;
            source->GetSlideTimes(i, times);
            TOwned<TKivSlide> slide(new TKivSlide(host.get()));
            slide->SetSize(800, 600);
            slide->SetCenter(Point2(400, 300));
            slide->LoadFromIni(source->Main(), GetSlideSection(ini.get(), i), i, times.Incoming,
                               times.Outgoing);
            slides.push_back(std::move(slide));
        }
        // Checks that the whole show was loaded, so the timing cannot come from a partly built
        // model.
        if (slides.size() != size_t(kSlides) || slides.back()->Children().size() != kObjects)
            std::abort();
        benchmark::DoNotOptimize(slides.data());
    }
}

BENCHMARK(BM_IniLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShowModel)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    SetCreateVectorizerHook(TSquareVectorizer::Create);
    // Builds the text before any timing starts; otherwise the first benchmark to run would include
    // that cost.
    ShowText();
    // The two names must match the registered benchmark functions, since the ratio refers to them
    // as text.
    return RunBenchmarksWithRatios(argc, argv,
                                   {{"show_model_vs_ini_load", "BM_IniLoad", "BM_ShowModel"}});
}
