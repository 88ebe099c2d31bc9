// Random picture sizes, crops, pivots and axes (not finite ones too) on the fake device:
// the tiles show every picture pixel exactly once with edge flags where they lie, a filled
// tile holds its own pixels and repeats the picture's edge, drawing never fails, and every
// tile goes back to its pool once, however the multi-textures come and go.
#include "KivLib2/3DEngine/kivTextureTiles.h"
#include "RixLib/Graphics/rixPixelFormats.h"
#include "tests/support/Fake3DEngine.h"
#include "tests/support/FuzzAssertions.h"
#include "tests/support/FuzzBytes.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

namespace {

T3DEngine* MakeFakeEngine() {
    return new TFake3DEngine;
}

// One device and one pool for the whole run, so that tiles are reused across inputs.
struct TRig {
    TRig() {
        Create3DEngineHook = MakeFakeEngine;
        App.reset(new TD3DApp);
        Screen.reset(new TD3DScreen(App.get()));
        Screen->InitDevice(nullptr, {0, 0, 48, 40}, false);
        Manager.reset(new TTextureManager6(Screen.get()));
    }
    TOwned<TD3DApp> App;
    TOwned<TD3DScreen> Screen;
    TOwned<TTextureManager6> Manager;
};

uint32_t Pixel(int32_t x, int32_t y) {
    return 0xFF000000u | uint32_t(x * 13 + y * 7) << 8 | uint32_t(x ^ y);
}

float FloatOf(TFuzzBytes& in) {
    uint8_t b[4] = {in.Byte(), in.Byte(), in.Byte(), in.Byte()};
    float f;
    std::memcpy(&f, b, sizeof f);
    // Mostly small values, now and then whatever the bytes say (huge, NaN, infinite).
    return (b[3] & 0x70) == 0x70 ? f : float(int8_t(b[0])) / 16.0f + float(int8_t(b[1]));
}

void CheckPools(TTextureManager6& manager, const std::vector<TTextureTile*>& inUse) {
    std::set<TTextureTile*> seen(inUse.begin(), inUse.end());
    size_t listed = inUse.size();
    for (const auto& pool : manager.Pools) {
        listed += pool->FreeTiles.size();
        seen.insert(pool->FreeTiles.begin(), pool->FreeTiles.end());
        for (TTextureTile* t : pool->FreeTiles)
            FuzzExpect(t->Owner == nullptr && t->TileManager == pool.get());
    }
    FuzzExpect(seen.size() == listed);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RaiseAssertionsWhileFuzzing();
    static TRig rig;
    TFuzzBytes in{data, size};
    const int32_t w = 1 + in.Word() % 1100, h = 1 + in.Word() % 900;
    const uint8_t flags = in.Byte();
    TOwned<TSysBitmap> picture = CreateSysBitmap(w, h, PixelFormatA8R8G8B8());
    for (int32_t y = 0; y < h; ++y) {
        uint32_t* row = reinterpret_cast<uint32_t*>(picture->Line32(y));
        for (int32_t x = 0; x < w; ++x)
            row[x] = Pixel(x, y);
    }
    TOwned<TMultiTexture6> m(new TMultiTexture6(rig.Manager.get()));
    m->SetBitmap(picture.get(), false, {0, 0, w, h}, flags & 1);
    m->BuildTiles();
    // Each tile shows (used - 2) x (used - 2) pixels: the count is bounded by the area.
    FuzzExpect(!m->Tiles.empty() && m->Tiles.size() <= size_t((w / 62 + 1) * (h / 62 + 1)));
    std::vector<uint8_t> shown(size_t(w) * size_t(h), 0);
    for (TTextureTile* t : m->Tiles) {
        FuzzExpect(t->Owner == m.get() && t->UsedWidth >= 3 && t->UsedHeight >= 3);
        FuzzExpect(t->X >= -1 && t->Y >= -1 && t->X + t->UsedWidth <= w + 1 &&
                   t->Y + t->UsedHeight <= h + 1);
        FuzzExpect((t->Edges[EdgeLeft] != 0) == (t->X == -1));
        FuzzExpect((t->Edges[EdgeTop] != 0) == (t->Y == -1));
        FuzzExpect((t->Edges[EdgeRight] != 0) == (t->X + t->UsedWidth == w + 1));
        FuzzExpect((t->Edges[EdgeBottom] != 0) == (t->Y + t->UsedHeight == h + 1));
        for (int32_t y = t->Y + 1; y < t->Y + t->UsedHeight - 1; ++y)
            for (int32_t x = t->X + 1; x < t->X + t->UsedWidth - 1; ++x)
                FuzzExpect(++shown[size_t(y) * size_t(w) + size_t(x)] == 1);
    }
    FuzzExpect(std::count(shown.begin(), shown.end(), 1) == int64_t(w) * h);

    // One tile filled and read back: its pixels, the edge repeated, the fade where flagged.
    // Pooled tiles come back with their device textures and are filled again.
    m->MipMaps = flags & 2;
    m->PrepareTiles();
    TTextureTile* t = m->Tiles[in.Byte() % m->Tiles.size()];
    auto* device = static_cast<TFake3DTexture*>(t->GetTexture());
    FuzzExpect(device != nullptr && !t->NeedsFill);
    for (int32_t j = 0; j < t->TexHeight; ++j)
        for (int32_t i = 0; i < t->TexWidth; ++i) {
            const int32_t px = t->X + i, py = t->Y + j;
            const bool outside = px < 0 || py < 0 || px >= w || py >= h;
            const uint32_t want = Pixel(std::clamp(px, 0, w - 1), std::clamp(py, 0, h - 1));
            const uint32_t alpha = outside && !(flags & 1) ? 0 : 0xFF000000u;
            FuzzExpect(device->Level(0).Pixel(i, j) == ((want & 0xFFFFFFu) | alpha));
        }

    // Draws with whatever crop, pivot, axes and opacity the input gives.
    rig.Screen->BeginScene();
    for (int k = 0; k < 3 && in.Size > 0; ++k) {
        m->Opacity = in.Byte();
        m->NoFiltering = in.Byte() & 1;
        const TPoint3F at{FloatOf(in) * 4, FloatOf(in) * 4, 0};
        const TPoint2F pivot{FloatOf(in) * 8, FloatOf(in) * 8};
        const TPoint3F ax{FloatOf(in) / 64, FloatOf(in) / 64, 0},
            ay{FloatOf(in) / 64, FloatOf(in) / 64, 0};
        const TRect crop{int16_t(in.Word()), int16_t(in.Word()), int16_t(in.Word()),
                         int16_t(in.Word())};
        if (in.Byte() & 1)
            m->Draw(at, pivot, ax, ay);
        else
            m->DrawCropped(at, pivot, crop, ax, ay);
    }
    rig.Screen->EndScene(false);
    CheckPools(*rig.Manager, m->Tiles);
    m.reset();
    FuzzExpect(rig.Manager->LiveMultiTextures() == 0);
    CheckPools(*rig.Manager, {});
    return 0;
}
