// A 3000 x 2000 JPEG stored in a show container, loaded by name through the file accessor and
// the picture cache (the directory lookup, the entry's own handle, the progress windows and
// the cache's bookkeeping) and decoded, against the JPEG loader over the same bytes in memory.
// Every image is released before the next round, so each round decodes again.
#include "KivLib2/KivClasses/KivShowLocator.h"
#include "RixLib/Graphics/rixJpeg.h"
#include "RixLib/Win32/tyrFileUtils.h"
#include "tests/support/BenchRatio.h"
#include "tests/support/JpegFixture.h"
#include "tests/support/ShowFixture.h"

#include <cstdlib>

namespace {

const std::vector<uint8_t>& Photo() {
    static const std::vector<uint8_t> jpeg = MakePhotoJpeg(3000, 2000);
    return jpeg;
}

struct TContainer {
    WideString Path = JoinPath(CurrentDirWithSlash(true), u"kivfileaccess_bench.exe");
    TOwned<TKivShowLocator> Locator;
    TContainer() {
        TShowFixture show;
        show.AddSlide(1000);
        show.File("photo.jpg", std::string(Photo().begin(), Photo().end()));
        show.WriteContainer(Path, "MZ", KivPackStored);
        WideString error;
        Locator = OpenShowFromExecutable(Path, error);
        if (!Locator)
            std::abort();
    }
    ~TContainer() {
        Locator.reset();
        FileAPI().DeleteFile(Path);
    }
};

void BM_LoaderInMemory(benchmark::State& state) {
    for (auto _ : state) {
        TOwned<TMemoryStream> stream(new TMemoryStream);
        stream->WriteData(Photo().data(), int32_t(Photo().size()));
        stream->SetPosition(0);
        TRef<TBitmapStore> store = LoadBitmapStore(stream.get(), u"photo.jpg", nullptr, nullptr);
        if (!store)
            std::abort();
        benchmark::DoNotOptimize(store->GetLevel(0));
    }
}

void BM_CachedEntry(benchmark::State& state) {
    static TContainer container;
    TFileAccessor* accessor = container.Locator->Accessor();
    for (auto _ : state) {
        TOwned<TImage> image = accessor->LoadImage(u"photo.jpg");
        if (!image || image->Width() != 3000)
            std::abort();
        benchmark::DoNotOptimize(image->Store()->GetLevel(0));
    }
}

BENCHMARK(BM_LoaderInMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CachedEntry)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    RegisterJpegLoader();
    Photo();
    return RunBenchmarksWithRatios(
        argc, argv, {{"cached_picture_vs_direct_load", "BM_LoaderInMemory", "BM_CachedEntry"}});
}
