// A packed show of 100 slides, each a 320 x 240 24-bit BMP picture (stored deflated, as the
// packer stores it) with a box over it: the slide loader prepares every slide in turn (its
// cache window moved one slide per step, the textures of each prepared slide made as the
// engine has them made while playing, the picture's pixels at its drawn level), against
// reading every entry of the same container through the file source alone, each opened whole
// as any reader but a picture opens it. Each round frees its slides, so every round decodes
// again.
#include "KivLib2/KivViewer/KivSlideLoader.h"

#include "KivLib2/GdiEngine/AffinnDrawer.h"
#include "KivLib2/KivClasses/KivShowLocator.h"
#include "RixLib/Graphics/rixBmpReader.h"
#include "RixLib/Graphics/rixPixelFormats.h"
#include "RixLib/Win32/tyrFileUtils.h"
#include "RixLib/rixUTF8.h"
#include "tests/support/BenchRatio.h"
#include "tests/support/BmpFixtures.h"
#include "tests/support/ShowFixture.h"
#include "tests/support/SquareVectorizer.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kSlides = 100;
constexpr int kWidth = 320, kHeight = 240;
constexpr double kSlideMs = 1000;

std::string PictureName(int i) {
    return "pic" + std::to_string(i) + ".bmp";
}

// A picture with some structure, so that deflate neither vanishes it nor leaves it alone.
std::string Picture(int i) {
    TBmpFixture f;
    f.Width = kWidth;
    f.Height = kHeight;
    f.Data.resize(size_t(kWidth) * kHeight * 3);
    uint32_t noise = 2166136261u ^ uint32_t(i);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            noise = noise * 1103515245u + 12345u;
            uint8_t* p = &f.Data[(size_t(y) * kWidth + x) * 3];
            p[0] = uint8_t(x + i * 3 + (noise >> 29));
            p[1] = uint8_t(y * 2 + i);
            p[2] = uint8_t((x ^ y) + (noise >> 30));
        }
    const TFixtureBytes bytes = BuildBmp(f);
    return std::string(bytes.begin(), bytes.end());
}

// The drawer the engine prepares textures on; making a texture here means having the
// picture's pixels at the level the drawer draws, as an upload would.
class TTextureDrawer : public TAffinnDrawer {
public:
    using TAffinnDrawer::TAffinnDrawer;
    void PrepareImage(TImage* image, const TImageDrawParams& params) override {
        if (!image || !image->Store())
            return;
        TBitmap* level = image->Store()->GetLevel(std::clamp(params.MipShift, 0, 15),
                                                  PixelFormatByName("R8G8B8"));
        if (!level)
            std::abort();
        ++Textures;
    }
    int64_t Textures = 0;
};

struct TPackedShow {
    WideString Path = JoinPath(CurrentDirWithSlash(true), u"kivslideloader_bench.exe");
    TOwned<TKivShowLocator> Locator;
    std::vector<WideString> Entries;
    TPackedShow() {
        TShowFixture show;
        show.Main("opt_scr_full", "0").Main("opt_scr_width", "640").Main("opt_scr_height", "480");
        Entries.push_back(u"Project.kiv");
        for (int i = 0; i < kSlides; ++i) {
            TFixtureSlide& slide = show.AddSlide((i + 1) * kSlideMs);
            slide.Object("picture", "Image")
                .Key("ImageName", PictureName(i))
                .Key("Size", "640,480")
                .Key("FitMode", "None")
                .KeyPoint(0, "SlideBegin", {{"Position", "50,50"}});
            slide.Object("band", "Box")
                .Key("Size", "640,60")
                .Key("FitMode", "None")
                .Key("Color1", std::to_string(i * 2) + ",40,90")
                .KeyPoint(0, "SlideBegin", {{"Position", "50,90"}});
            show.File(PictureName(i), Picture(i));
            Entries.push_back(UTF8ToWide(PictureName(i)));
        }
        show.WriteContainer(Path, "MZ");
        WideString error;
        Locator = OpenShowFromExecutable(Path, error);
        if (!Locator || !Locator->Source())
            std::abort();
    }
    ~TPackedShow() {
        Locator.reset();
        FileAPI().DeleteFile(Path);
    }
};

TPackedShow& Show() {
    static TPackedShow show;
    return show;
}

void ReadEntries(benchmark::State& state) {
    TFileSource* source = Show().Locator->Accessor()->Source();
    std::vector<uint8_t> buffer(65536);
    int64_t total = 0;
    for (auto _ : state) {
        for (const WideString& name : Show().Entries) {
            TOwned<TStream> stream = OpenSourceFile(source, name, TFileReading::Anywhere);
            if (!stream)
                std::abort();
            for (int32_t n; (n = stream->ReadData(buffer, int32_t(buffer.size()))) > 0;)
                total += n;
        }
    }
    benchmark::DoNotOptimize(total);
}

void LoadSlides(benchmark::State& state) {
    TSquareVectorizerScope vectorizer;
    TMemoryWindow window(640, 480);
    TOwned<TTextureDrawer> drawer(new TTextureDrawer(window));
    drawer->SetDeviceEventHandler([](TDeviceDrawer&, TDrawItem*, int32_t) {});
    drawer->InitDevice(nullptr, TRect{0, 0, 640, 480}, false);
    TKivSource* source = Show().Locator->Source();
    for (auto _ : state) {
        TOwned<TKivSlideLoader> loader(new TKivSlideLoader(source, 3, false));
        loader->SetViewSize(false);
        int32_t prepared = 0;
        loader->Cache().OnSlidePrepared = [&](TSlideCache*, TDrawContainer* c) {
            if (c->Slide)
                c->Slide->PrepareTextures(*drawer);
            ++prepared;
        };
        for (int i = 0; i < kSlides; ++i) {
            loader->Timing().DisplayTime = i * kSlideMs + kSlideMs / 2;
            while (loader->Pass()) {
            }
        }
        if (prepared < kSlides)
            std::abort();
    }
    if (drawer->Textures < int64_t(state.iterations()) * kSlides)
        state.SkipWithError("pictures were not prepared");
}

BENCHMARK(ReadEntries)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadSlides)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    RegisterDibImageLoader();
    Show();
    return RunBenchmarksWithRatios(
        argc, argv, {{"slide_loader_vs_container_read", "ReadEntries", "LoadSlides", 0.9}});
}
