// A camera photo made ready to draw, plain against framed and shadowed: a one-slide show of
// 1920 x 1080 whose picture object shows a 6000 x 4000 JPEG in the first cell of a 3 x 2 grid
// at 30 %, as a show of six photos places them. Each round the slide producer builds the
// slide (the picture through the picture cache, the bordered picture and its shadow through
// the slide host), the slide prepares its textures and one frame is drawn; the drawer takes
// every picture it is asked for at the level asked, as a drawer does for a texture. Each round
// frees its slide and with it every picture it held, so every round decodes again; the JPEG's
// bytes stay in memory.
#include "KivLib2/KivViewer/KivSlideProducer.h"

#include "KivLib2/KivClasses/KivImages.h"
#include "KivLib2/KivClasses/KivMasks.h"
#include "RixLib/Graphics/rixJpeg.h"
#include "RixLib/Graphics/rixPixelFormats.h"
#include "RixLib/rixIniFile.h"
#include "RixLib/rixUTF8.h"
#include "tests/support/BenchRatio.h"
#include "tests/support/JpegFixture.h"
#include "tests/support/RecordingDrawer.h"
#include "tests/support/ShowFixture.h"
#include "tests/support/SquareVectorizer.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kPhotoWidth = 6000, kPhotoHeight = 4000;
constexpr int kViewWidth = 1920, kViewHeight = 1080;
// The first cell's centre of a 3 x 2 grid, in percent of the half view from its centre.
constexpr char kCellPosition[] = "-66.667,-50";
constexpr char kCellScale[] = "30";

const std::string& Photo() {
    static const std::string bytes = [] {
        const std::vector<uint8_t> jpeg = MakePhotoJpeg(kPhotoWidth, kPhotoHeight);
        return std::string(jpeg.begin(), jpeg.end());
    }();
    return bytes;
}

// One picture the drawer was asked for, at the level it took.
struct TPreparedPicture {
    std::string Name;
    int32_t Shift = 0;
    int32_t Width = 0; // of the level
    int32_t Height = 0;
};

// Takes each picture at the level asked, in the pixel format the software drawer asks for,
// when it is prepared and when it is drawn: a level the preparing missed costs the frame.
class TLevelDrawer : public TRecordingDrawer {
public:
    TLevelDrawer() : TRecordingDrawer(kViewWidth, kViewHeight) { RecordItemEvents = false; }
    void PrepareImage(TImage* image, const TImageDrawParams& params) override {
        Prepared.push_back(TakeLevel(image, params));
    }
    void DrawImage(TImage* image, TPoint3F, TPoint2F, TPoint3F, TPoint3F,
                   const TImageDrawParams& params) override {
        Drawn.push_back(TakeLevel(image, params));
    }
    // Forgets the pictures asked for so far (a new round).
    void NewRound() {
        Prepared.clear();
        Drawn.clear();
        TakeLines();
    }
    std::vector<TPreparedPicture> Prepared;
    std::vector<TPreparedPicture> Drawn;

private:
    static TPreparedPicture TakeLevel(TImage* image, const TImageDrawParams& params) {
        TPreparedPicture p;
        p.Shift = std::clamp(params.MipShift, 0, 15);
        if (!image || !image->Store())
            return p;
        p.Name = WideToUTF8(image->Name());
        TCommonPixelFormat* format = image->PixelFormat() && image->PixelFormat()->HasAlpha()
                                         ? PixelFormatByName("A8R8G8B8")
                                         : PixelFormatByName("R8G8B8");
        if (TBitmap* level = image->Store()->GetLevel(p.Shift, format)) {
            p.Width = level->Width();
            p.Height = level->Height();
        }
        return p;
    }
};

// The show opened as the player opens one: its description read from the show's files, the
// slide producer over it with the view set.
struct TPhotoShow {
    TOwned<TSlideProducer> Producer;
    TRef<TTiming> Timing = TRef<TTiming>::Adopt(new TTiming);
    explicit TPhotoShow(bool framed) {
        TShowFixture show;
        show.Main("opt_scr_full", "0")
            .Main("opt_scr_width", std::to_string(kViewWidth))
            .Main("opt_scr_height", std::to_string(kViewHeight));
        TFixtureObject& photo = show.AddSlide(10000).Object("photo", "Image");
        photo.Key("ImageName", "photo.jpg");
        if (framed)
            photo.Key("EnableBorder", "1").Key("ShadowEnable", "1");
        photo.KeyPoint(
            0, "SlideBegin",
            {{"Position", kCellPosition}, {"ScaleX", kCellScale}, {"ScaleY", kCellScale}});
        show.File("photo.jpg", Photo());
        TRef<TMemoryFileSource> files = show.MemorySource();
        TOwned<TFileAccessor> accessor(new TFileAccessor(files.Get()));
        TOwned<TStream> description = accessor->OpenStream(u"Project.kiv");
        TOwned<TIniFile> ini(new TIniFile);
        if (!description || !ini->LoadFromStream(description.get()))
            std::abort();
        auto* source = new TKivSource(accessor.release(), true, ini.release(), 0);
        source->OwnsAccessor = true;
        Producer.reset(new TSlideProducer(source, true));
        Producer->SetViewSize({kViewWidth, kViewHeight}, false, 100, 100);
        Producer->SetCurrentTiming(Timing.Get());
    }
};

bool StartsWith(const std::string& s, const std::u16string& prefix) {
    return s.starts_with(WideToUTF8(prefix));
}

// A photo's level, not an error picture's: the photo's shape (a frame adds a little).
bool PhotoShaped(const TPreparedPicture& p) {
    return p.Height > 0 && std::abs(double(p.Width) / p.Height - 1.5) < 0.1;
}

// What a round must have made: the photo (or its bordered picture and that one's shadow) at
// the level the object draws, and nothing drawn at a level not prepared.
const char* Unready(const TLevelDrawer& drawer, TKivImage& object, bool framed) {
    auto prepared = [&](auto test) {
        return std::any_of(drawer.Prepared.begin(), drawer.Prepared.end(), test);
    };
    if (!prepared([&](const TPreparedPicture& p) {
            return p.Shift == object.MipShift() && PhotoShaped(p) &&
                   (framed ? StartsWith(p.Name, BorderImagePrefix) : p.Name == "photo.jpg");
        }))
        return framed ? "the bordered photo was not prepared" : "the photo was not prepared";
    if (framed && !prepared([](const TPreparedPicture& p) {
            return StartsWith(p.Name, ShadowNamePrefix) && p.Width > 0;
        }))
        return "the photo's shadow was not prepared";
    for (const TPreparedPicture& d : drawer.Drawn)
        if (!prepared(
                [&](const TPreparedPicture& p) { return p.Name == d.Name && p.Shift == d.Shift; }))
            return "a picture was drawn at a level not prepared";
    if (drawer.Drawn.size() != (framed ? 2u : 1u))
        return "the frame did not draw the pictures";
    return nullptr;
}

void MakeReady(benchmark::State& state, bool framed) {
    // Should a picture fail, its error picture is a text: squares stand in for the fonts.
    TSquareVectorizerScope vectorizer;
    TPhotoShow show(framed);
    TLevelDrawer drawer;
    const int32_t handlesBefore = LiveImageHandleCount();
    for (auto _ : state) {
        drawer.NewRound();
        TOwned<TDrawContainer> container(show.Producer->MakeContainer(0));
        TKivSlide* slide = container->Slide.get();
        if (!slide || slide->Children().size() != 1)
            std::abort();
        slide->PrepareTextures(drawer);
        container->SetTime(container->Start() + 1000);
        drawer.BeginFrame();
        drawer.DrawItem(slide);
        drawer.EndFrame();
        auto* object = dynamic_cast<TKivImage*>(slide->Children()[0]);
        if (const char* fault = object ? Unready(drawer, *object, framed) : "no picture object") {
            state.SkipWithError(fault);
            break;
        }
        container.reset();
        if (LiveImageHandleCount() != handlesBefore) {
            state.SkipWithError("pictures outlived their slide: the next round would not decode");
            break;
        }
    }
}

void PlainPhoto(benchmark::State& state) {
    MakeReady(state, false);
}

void FramedPhoto(benchmark::State& state) {
    MakeReady(state, true);
}

// A framed round takes most of a second today: a second of rounds each, so that a value near
// the goal is not judged on one round (the runs are then named with their minimum time).
BENCHMARK(PlainPhoto)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(FramedPhoto)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

int main(int argc, char** argv) {
    RegisterJpegLoader();
    Photo();
    return RunBenchmarksWithRatios(argc, argv,
                                   {{"framed_photo_vs_plain_photo", "PlainPhoto/min_time:1.000",
                                     "FramedPhoto/min_time:1.000", 0.7}});
}
