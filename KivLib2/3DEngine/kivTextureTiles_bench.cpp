// Filling the tiles of a 3000 x 2000 picture (level 0 copied in, borders replicated by the
// edge fill) against a plain memcpy of the picture's texels into one buffer: the price of
// tiling, overlap and borders over moving the pixels at all.
#include "KivLib2/3DEngine/kivTextureTiles.h"
#include "RixLib/Graphics/rixPixelFormats.h"
#include "tests/support/BenchRatio.h"
#include "tests/support/Fake3DEngine.h"

#include <cstring>
#include <vector>

namespace {

constexpr int32_t Width = 3000, Height = 2000;

T3DEngine* MakeFakeEngine() {
    return new TFake3DEngine;
}

TOwned<TSysBitmap> MakePicture() {
    TOwned<TSysBitmap> b = CreateSysBitmap(Width, Height, PixelFormatA8R8G8B8());
    for (int32_t y = 0; y < Height; ++y)
        for (int32_t x = 0; x < Width; ++x)
            b->Line32(y)[x] = {uint8_t(x), uint8_t(y), uint8_t(x ^ y), 255};
    return b;
}

void MemcpyTexels(benchmark::State& state) {
    TOwned<TSysBitmap> picture = MakePicture();
    std::vector<TFColorA> texels(size_t(Width) * Height);
    for (auto _ : state) {
        for (int32_t y = 0; y < Height; ++y)
            std::memcpy(&texels[size_t(y) * Width], picture->Line32(y),
                        size_t(Width) * sizeof(TFColorA));
        benchmark::DoNotOptimize(texels.data());
        benchmark::ClobberMemory();
    }
}

void TileUpload(benchmark::State& state) {
    T3DEngineFactory saved = Create3DEngineHook;
    Create3DEngineHook = MakeFakeEngine;
    TOwned<TD3DApp> app(new TD3DApp);
    Create3DEngineHook = saved;
    TOwned<TD3DScreen> screen(new TD3DScreen(app.get()));
    screen->InitDevice(nullptr, {0, 0, 64, 64}, false);
    TOwned<TTextureManager6> manager(new TTextureManager6(screen.get()));
    TOwned<TMultiTexture6> m(new TMultiTexture6(manager.get()));
    TOwned<TSysBitmap> picture = MakePicture();
    m->SetBitmap(picture.get(), false, picture->BoundsRect(), false);
    // Device textures are made once, as pooled tiles keep theirs; each pass fills them all.
    m->PrepareTiles();
    for (auto _ : state) {
        for (TTextureTile* tile : m->Tiles)
            tile->NeedsFill = true;
        m->PrepareTiles();
        benchmark::ClobberMemory();
    }
    m.reset();
    manager.reset();
    screen.reset();
}

} // namespace

BENCHMARK(MemcpyTexels)->Unit(benchmark::kMillisecond);
BENCHMARK(TileUpload)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    return RunBenchmarksWithRatios(argc, argv,
                                   {{"tile_upload_vs_memcpy", "MemcpyTexels", "TileUpload"}});
}
