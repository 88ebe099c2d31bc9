#include "KivLib2/3DEngine/kivTextureTiles.h"

#include "KivLib2/3DEngine/kivDeviceDrawer.h"
#include "KivLib2/Win32/tyrLoadCallBack.h"
#include "RixLib/Graphics/rixImages.h"
#include "RixLib/Graphics/rixPixelFormats.h"
#include "tests/support/Fake3DEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <thread>

#ifdef _WIN32
#include "KivLib2/3DBasics/win3DEngine9.h"
#include "RixLib/Application2/winApplication.h"
#include "RixLib/Win32/winDumbWindow.h"

#include <cstdlib>
#endif
#include <atomic>

namespace {

T3DEngine* MakeFakeEngine() {
    return new TFake3DEngine;
}

// A screen with a device over a fresh fake engine, drawing w x h pixels.
struct TTileRig {
    explicit TTileRig(int32_t w = 400, int32_t h = 300) {
        T3DEngineFactory saved = Create3DEngineHook;
        Create3DEngineHook = MakeFakeEngine;
        App.reset(new TD3DApp);
        Create3DEngineHook = saved;
        Script = static_cast<TFake3DEngine*>(App->Engine.get())->Script();
        Screen.reset(new TD3DScreen(App.get()));
        Screen->InitDevice(nullptr, {0, 0, w, h}, false);
        Manager.reset(new TTextureManager6(Screen.get()));
    }
    ~TTileRig() {
        Manager.reset();
        Screen.reset();
    }
    TFake3DRenderer& Renderer() { return static_cast<TFake3DRenderer&>(*Screen->Renderer); }
    TFake3DSurface& Back() { return Renderer().BackBuffer(); }
    static TFake3DTexture& Device(TCustomTexture& t) {
        return *static_cast<TFake3DTexture*>(t.GetTexture());
    }

    TOwned<TD3DApp> App;
    std::shared_ptr<TFake3DScript> Script;
    TOwned<TD3DScreen> Screen;
    TOwned<TTextureManager6> Manager;
};

// Picture pixel (x, y): every pixel differs from its neighbours, opaque.
uint32_t PicturePixel(int32_t x, int32_t y) {
    return MakeARGB(uint8_t(x * 7 + y), uint8_t(y * 5 + (x >> 5)), uint8_t((x ^ y) * 3), 255);
}

TOwned<TSysBitmap> MakePicture(int32_t w, int32_t h) {
    TOwned<TSysBitmap> b = CreateSysBitmap(w, h, PixelFormatA8R8G8B8());
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t c = PicturePixel(x, y);
            b->Line32(y)[x] = {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), 255};
        }
    return b;
}

uint32_t Texel(TFake3DTexture& t, int32_t x, int32_t y) {
    return t.Level(0).Pixel(x, y);
}

// A multi-texture over a picture it owns.
TOwned<TMultiTexture6> MakeMulti(TTileRig& rig, int32_t w, int32_t h, bool noEdgeBlend) {
    TOwned<TMultiTexture6> m(new TMultiTexture6(rig.Manager.get()));
    m->SetBitmap(MakePicture(w, h).release(), true, {0, 0, w, h}, noEdgeBlend);
    return m;
}

// Counts calls of the load callback and stops after a number of them when told.
struct TCountingCallback {
    static bool Call(void* data, const void*) {
        auto* self = static_cast<TCountingCallback*>(data);
        ++self->Calls;
        return self->StopAfter < 0 || self->Calls <= self->StopAfter;
    }
    int32_t Calls = 0;
    int32_t StopAfter = -1;
    TLoadCallback Callback{Call, this};
    const TLoadCallback* Saved = SetLoadCallback(&Callback);
    ~TCountingCallback() { SetLoadCallback(Saved); }
};

int g_yields = 0;
void CountYield() {
    ++g_yields;
}

} // namespace

TEST(TextureTiles, AllocTileChoosesMostCoverLeastWaste) {
    struct Row {
        int32_t W, H;   // asked
        int32_t TW, TH; // tile size chosen
        int32_t UW, UH; // used part
        const char* Note;
    } rows[] = {
        {256, 256, 256, 256, 256, 256, "a whole tile"},
        {3, 3, 64, 64, 3, 3, "a 1 x 1 picture with its border"},
        {100, 300, 128, 256, 100, 256, "narrow and tall"},
        {60, 300, 64, 256, 60, 256, "narrower"},
        {300, 100, 256, 128, 256, 100, "wide and low"},
        {300, 50, 256, 64, 256, 50, "lower"},
        {1000, 1000, 256, 256, 256, 256, "larger than any"},
        {64, 64, 64, 64, 64, 64, "exactly the smallest"},
        {65, 65, 128, 256, 65, 65, "the earlier of two equal wastes"},
    };
    for (const Row& r : rows) {
        TTileRig rig;
        TTextureTile* tile = rig.Manager->AllocTile(r.W, r.H);
        ASSERT_NE(tile, nullptr) << r.Note;
        EXPECT_EQ(tile->TileManager->TileWidth, r.TW) << r.Note;
        EXPECT_EQ(tile->TileManager->TileHeight, r.TH) << r.Note;
        EXPECT_EQ(tile->UsedWidth, r.UW) << r.Note;
        EXPECT_EQ(tile->UsedHeight, r.UH) << r.Note;
        EXPECT_TRUE(tile->NeedsFill);
        tile->ReturnToPool();
    }
    TTileRig rig;
    EXPECT_EQ(rig.Manager->AllocTile(0, 10), nullptr);
    ASSERT_EQ(rig.Manager->Pools.size(), 6u);
}

TEST(TextureTiles, ReturnedTilesAreReusedWithTheirDeviceTexture) {
    TTileRig rig;
    TTextureTile* tile = rig.Manager->AllocTile(120, 200);
    T3DTexture* device = tile->GetTexture();
    ASSERT_NE(device, nullptr);
    tile->NeedsFill = false;
    tile->ReturnToPool();
    EXPECT_TRUE(tile->NeedsFill);
    EXPECT_EQ(tile->TileManager->FreeCount(), 1);
    TTextureTile* again = rig.Manager->AllocTile(100, 150);
    EXPECT_EQ(again, tile);
    EXPECT_EQ(again->GetTexture(), device);
    EXPECT_EQ(again->UsedWidth, 100);
    EXPECT_EQ(rig.Script->CountOf("CreateTexture"), 1);
    again->ReturnToPool();
}

TEST(TextureTiles, TileSizesAboveTheDeviceLimitAreRetired) {
    TTileRig rig;
    rig.Screen->MaxTexWidth = 128;
    TTextureTile* tile = rig.Manager->AllocTile(256, 256);
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->TileManager->TileWidth, 128);
    EXPECT_TRUE(rig.Manager->Pools[0]->Retired);
    tile->ReturnToPool();
}

// Every picture pixel is shown by exactly one tile's inner part, the tiles' positions and
// edge flags agree with where they lie, and no tile reaches past the picture's border.
TEST(TextureTiles, SplitCoversEveryPixelOnce) {
    struct Row {
        int32_t W, H;
        int32_t Tiles; // expected count, 0: not checked
    } rows[] = {{254, 254, 1}, {255, 254, 2}, {1, 1, 1},      {254, 255, 2},
                {508, 254, 2}, {700, 530, 9}, {3000, 2000, 0}};
    for (const Row& r : rows) {
        TTileRig rig;
        TOwned<TMultiTexture6> m = MakeMulti(rig, r.W, r.H, false);
        m->BuildTiles();
        if (r.Tiles) {
            EXPECT_EQ(int32_t(m->Tiles.size()), r.Tiles) << r.W << "x" << r.H;
        }
        std::vector<uint8_t> shown(size_t(r.W * r.H), 0);
        for (TTextureTile* t : m->Tiles) {
            EXPECT_EQ(t->Owner, m.get());
            EXPECT_GE(t->X, -1);
            EXPECT_GE(t->Y, -1);
            EXPECT_LE(t->X + t->UsedWidth, r.W + 1);
            EXPECT_LE(t->Y + t->UsedHeight, r.H + 1);
            EXPECT_EQ(t->Edges[EdgeLeft] != 0, t->X == -1);
            EXPECT_EQ(t->Edges[EdgeTop] != 0, t->Y == -1);
            EXPECT_EQ(t->Edges[EdgeRight] != 0, t->X + t->UsedWidth == r.W + 1);
            EXPECT_EQ(t->Edges[EdgeBottom] != 0, t->Y + t->UsedHeight == r.H + 1);
            for (int32_t y = t->Y + 1; y < t->Y + t->UsedHeight - 1; ++y)
                for (int32_t x = t->X + 1; x < t->X + t->UsedWidth - 1; ++x)
                    ++shown[size_t(y * r.W + x)];
        }
        EXPECT_EQ(std::count(shown.begin(), shown.end(), 1), int64_t(r.W) * r.H)
            << r.W << "x" << r.H;
        EXPECT_EQ(rig.Manager->LiveMultiTextures(), 1);
    }
    TTileRig rig;
    TOwned<TMultiTexture6> one = MakeMulti(rig, 1, 1, false);
    one->BuildTiles();
    ASSERT_EQ(one->Tiles.size(), 1u);
    EXPECT_EQ(one->Tiles[0]->TileManager->TileWidth, 64);
    EXPECT_EQ(one->Tiles[0]->UsedWidth, 3);
    EXPECT_EQ(one->Tiles[0]->UsedHeight, 3);
}

TEST(TextureTiles, EdgeFillRepeatsEdgesAndFadesFlaggedSides) {
    struct Row {
        TEdgeMode Mode;
        const char* Note;
    } rows[] = {{{0, 0, 0, 0}, "no fade"}, {{1, 0, 0, 0}, "left"},   {{0, 1, 0, 0}, "top"},
                {{0, 0, 1, 0}, "right"},   {{0, 0, 0, 1}, "bottom"}, {{1, 1, 1, 1}, "all"}};
    const TRect inside{2, 1, 5, 4};
    for (const Row& r : rows) {
        TOwned<TSysBitmap> b = CreateSysBitmap(7, 6, PixelFormatA8R8G8B8());
        for (int32_t y = 0; y < 6; ++y)
            for (int32_t x = 0; x < 7; ++x)
                b->Line32(y)[x] = {uint8_t(x), uint8_t(y), 0x55, 200};
        EdgeFill(*b, inside, r.Mode);
        for (int32_t y = 0; y < 6; ++y)
            for (int32_t x = 0; x < 7; ++x) {
                const int32_t sx = std::clamp(x, inside.Left, inside.Right - 1);
                const int32_t sy = std::clamp(y, inside.Top, inside.Bottom - 1);
                const TFColorA p = b->Line32(y)[x];
                EXPECT_EQ(p.B, sx) << r.Note << " " << x << "," << y;
                EXPECT_EQ(p.G, sy) << r.Note << " " << x << "," << y;
                const bool transparent = (x < inside.Left && r.Mode[EdgeLeft]) ||
                                         (x >= inside.Right && r.Mode[EdgeRight]) ||
                                         (y < inside.Top && r.Mode[EdgeTop]) ||
                                         (y >= inside.Bottom && r.Mode[EdgeBottom]);
                EXPECT_EQ(p.A, transparent ? 0 : 200) << r.Note << " " << x << "," << y;
            }
    }
    // Only four bytes per pixel can carry the fade.
    TOwned<TSysBitmap> rgb = CreateSysBitmap(4, 4, PixelFormatR8G8B8());
    EXPECT_THROW(EdgeFill(*rgb, {1, 1, 2, 2}, {}), EAbort);
}

// Each texel of each tile is the picture pixel it stands for, the border repeats the
// picture's edge, and the outer border is transparent exactly when the picture is drawn
// anti-aliased: on a 3000 x 2000 picture no tile holds anything but its own pixels.
TEST(TextureTiles, TilesHoldTheirPixelsAndReplicatedBorders) {
    struct Row {
        int32_t W, H;
        bool NoEdgeBlend;
    } rows[] = {{3000, 2000, false}, {300, 200, true}, {1, 1, false}, {255, 254, true}};
    for (const Row& r : rows) {
        TTileRig rig;
        TOwned<TMultiTexture6> m = MakeMulti(rig, r.W, r.H, r.NoEdgeBlend);
        m->PrepareTiles();
        int64_t wrong = 0;
        for (TTextureTile* t : m->Tiles) {
            EXPECT_FALSE(t->NeedsFill);
            TFake3DTexture& d = TTileRig::Device(*t);
            const int32_t tw = t->TileManager->TileWidth, th = t->TileManager->TileHeight;
            for (int32_t j = 0; j < th; ++j)
                for (int32_t i = 0; i < tw; ++i) {
                    const int32_t px = t->X + i, py = t->Y + j;
                    const uint32_t want =
                        PicturePixel(std::clamp(px, 0, r.W - 1), std::clamp(py, 0, r.H - 1));
                    const bool outside = px < 0 || py < 0 || px >= r.W || py >= r.H;
                    const uint32_t alpha = outside && !r.NoEdgeBlend ? 0 : 255;
                    const uint32_t got = Texel(d, i, j);
                    if (got != ((want & 0xFFFFFFu) | (alpha << 24)))
                        ++wrong;
                }
        }
        EXPECT_EQ(wrong, 0) << r.W << "x" << r.H;
    }
}

// Drawn at one texel per pixel, the tiles together give back the picture exactly: no seams,
// no doubled or missing rows and columns where tiles meet.
TEST(TextureTiles, DrawnPictureHasNoSeams) {
    struct Row {
        int32_t W, H, X, Y;
    } rows[] = {{700, 530, 10, 20}, {255, 254, 3, 5}, {40, 30, 100, 100}};
    for (const Row& r : rows) {
        TTileRig rig(800, 600);
        TOwned<TMultiTexture6> m = MakeMulti(rig, r.W, r.H, true);
        rig.Screen->BeginScene();
        rig.Screen->Clear(0xFF000000u);
        m->Draw({float(r.X), float(r.Y), 0}, {0, 0}, {1, 0, 0}, {0, 1, 0});
        rig.Screen->EndScene(false);
        int64_t wrong = 0;
        for (int32_t y = r.Y - 2; y < r.Y + r.H + 2; ++y)
            for (int32_t x = r.X - 2; x < r.X + r.W + 2; ++x) {
                const bool inside = x >= r.X && y >= r.Y && x < r.X + r.W && y < r.Y + r.H;
                const uint32_t want = inside ? PicturePixel(x - r.X, y - r.Y) : 0xFF000000u;
                if (rig.Back().Pixel(x, y) != want)
                    ++wrong;
            }
        EXPECT_EQ(wrong, 0) << r.W << "x" << r.H;
    }
}

// Turned and moved by fractions of a pixel, neighbouring tiles still meet without a crack:
// every pixel well inside the picture is drawn.
TEST(TextureTiles, TurnedPictureHasNoCracksBetweenTiles) {
    struct Row {
        float Angle, PivotX, PivotY, Scale;
    } rows[] = {{0.5236f, 0.3f, 0.7f, 1.0f},
                {-0.31f, 300.1f, 150.9f, 0.77f},
                {1.1f, 123.456f, 7.89f, 1.3f}};
    for (const Row& r : rows) {
        TTileRig rig(740, 740); // the back buffer is the 1024 x 768 display
        constexpr int32_t w = 600, h = 300;
        TOwned<TMultiTexture6> m = MakeMulti(rig, w, h, true);
        rig.Screen->BeginScene();
        rig.Screen->Clear(0x00000000u); // drawn pixels become opaque
        const float c = std::cos(r.Angle) * r.Scale, s = std::sin(r.Angle) * r.Scale;
        const TPoint3F at{370.25f, 370.5f, 0}, ax{c, s, 0}, ay{-s, c, 0};
        m->Draw(at, {r.PivotX, r.PivotY}, ax, ay);
        ASSERT_GT(m->Tiles.size(), 2u);
        int64_t inside = 0, missing = 0;
        for (int32_t y = 0; y < 740; ++y)
            for (int32_t x = 0; x < 740; ++x) {
                // Back to picture coordinates (the inverse of the turn and scale).
                const double dx = x + 0.5 - at.x, dy = y + 0.5 - at.y;
                const double k = 1.0 / (double(r.Scale) * r.Scale);
                const double u = (dx * c + dy * s) * k + r.PivotX,
                             v = (-dx * s + dy * c) * k + r.PivotY;
                if (u < 1 || v < 1 || u > w - 1 || v > h - 1)
                    continue;
                ++inside;
                missing += (rig.Back().Pixel(x, y) >> 24) != 255;
            }
        EXPECT_GT(inside, 10000);
        EXPECT_EQ(missing, 0) << r.Angle;
    }
}

// The quads reach one texel past the picture on its outer sides exactly when the picture is
// anti-aliased and filtered: the transparent border gives the one-pixel fade.
TEST(TextureTiles, OuterBorderIsDrawnOnlyForTheFade) {
    struct Row {
        bool NoEdgeBlend, NoFiltering;
        float Grow;
    } rows[] = {{false, false, 1}, {true, false, 0}, {false, true, 0}, {true, true, 0}};
    for (const Row& r : rows) {
        TTileRig rig;
        TOwned<TMultiTexture6> m = MakeMulti(rig, 50, 40, r.NoEdgeBlend);
        m->NoFiltering = r.NoFiltering;
        rig.Screen->BeginScene();
        m->Draw({100, 80, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0});
        auto* list = dynamic_cast<TFake3DVertexList*>(rig.Screen->Batch->VertexList.get());
        ASSERT_NE(list, nullptr);
        float minX = 1e9f, maxX = -1e9f, minY = 1e9f, maxY = -1e9f;
        for (int i = 0; i < 6; ++i) {
            const T3DSourceVertex& v = list->Vertices()[size_t(i)];
            const float x = (v.X + 1) * 0.5f * 400, y = (1 - v.Y) * 0.5f * 300;
            minX = std::min(minX, x), maxX = std::max(maxX, x);
            minY = std::min(minY, y), maxY = std::max(maxY, y);
        }
        EXPECT_NEAR(minX, 100 - r.Grow, 1e-3);
        EXPECT_NEAR(maxX, 150 + r.Grow, 1e-3);
        EXPECT_NEAR(minY, 80 - r.Grow, 1e-3);
        EXPECT_NEAR(maxY, 120 + r.Grow, 1e-3);
        const bool filtered = !r.NoFiltering;
        TFake3DTexture& d = TTileRig::Device(*m->Tiles[0]);
        uint8_t filter = 9;
        d.GetFilter(filter);
        EXPECT_EQ(filter, filtered ? FilterLinear : FilterPoint);
    }
}

TEST(TextureTiles, OpacityColourAndSecondStage) {
    TTileRig rig;
    // Opacity 0: nothing is made, filled or drawn.
    TOwned<TMultiTexture6> m = MakeMulti(rig, 20, 20, true);
    m->Opacity = 0;
    rig.Screen->BeginScene();
    m->Draw({10, 10, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0});
    EXPECT_EQ(rig.Script->CountOf("CreateTexture"), 0);
    EXPECT_EQ(rig.Script->CountOf("DrawVertexList"), 0);
    EXPECT_TRUE(m->Tiles.empty());

    // Half opacity blends over the background; a colourised picture takes the colour.
    struct Row {
        uint8_t Opacity;
        bool Colourise;
    } rows[] = {{128, false}, {255, true}, {100, true}};
    for (const Row& r : rows) {
        m->Opacity = r.Opacity;
        m->Colourise = r.Colourise;
        m->Colour = {30, 60, 90}; // blue, green, red
        rig.Screen->Clear(0xFF000000u);
        m->Draw({10, 10, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0});
        // Colourised texels are modulated by the colour (texts are white).
        const uint32_t colour = r.Colourise ? 0xFF5A3C1Eu : 0xFFFFFFFFu;
        const uint32_t texel = PicturePixel(5, 5);
        const uint32_t got = rig.Back().Pixel(15, 15);
        for (int shift : {16, 8, 0}) {
            const double want = double((colour >> shift) & 0xFF) * ((texel >> shift) & 0xFF) /
                                255.0 * r.Opacity / 255.0;
            EXPECT_NEAR(double((got >> shift) & 0xFF), want, 2.0) << shift;
        }
        EXPECT_TRUE(m->Tiles[0]->Uploaded);
    }

    // A second texture becomes stage 1, sampled at the screen pixel minus its offset.
    TOwned<TMultiTexture6> back = MakeMulti(rig, 64, 64, true);
    back->BuildTiles();
    TTextureTile* second = back->Tiles[0];
    m->Opacity = 255;
    m->Colourise = false;
    m->SetSecondTexture(second, {4, 6}, {0, 0, 64, 64});
    const int32_t draws = rig.Script->CountOf("DrawVertexList");
    m->Draw({10, 10, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0});
    EXPECT_EQ(rig.Script->CountOf("DrawVertexList"), draws + 1);
    auto* list = dynamic_cast<TFake3DVertexList*>(rig.Screen->Batch->VertexList.get());
    for (int i = 0; i < 6; ++i) {
        const T3DSourceVertex& v = list->Vertices()[size_t(i)];
        const float x = (v.X + 1) * 0.5f * 400, y = (1 - v.Y) * 0.5f * 300;
        EXPECT_NEAR(v.UV[1][0] * float(second->TexWidth), x - 4, 1e-3);
        EXPECT_NEAR(v.UV[1][1] * float(second->TexHeight), y - 6, 1e-3);
        EXPECT_EQ(v.Diffuse, 0xFFFFFFFFu);
    }
    m->SetSecondTexture(nullptr, {4, 6}, {0, 0, 64, 64});
    EXPECT_EQ(m->SecondOffset, (TPoint{}));
}

TEST(TextureTiles, DrawCroppedDrawsOnlyTheCrop) {
    struct Row {
        TRect Crop;
        int32_t Draws;
    } rows[] = {{{300, 300, 400, 400}, 0},
                {{-50, -50, -1, -1}, 0},
                {{10, 20, 30, 25}, 1},
                {{200, 200, 300, 260}, 4}};
    for (const Row& r : rows) {
        TTileRig rig(800, 600);
        TOwned<TMultiTexture6> m = MakeMulti(rig, 300, 260, true);
        rig.Screen->BeginScene();
        rig.Screen->Clear(0xFF000000u);
        const int32_t before = rig.Script->CountOf("DrawVertexList");
        m->DrawCropped({5, 5, 0}, {0, 0}, r.Crop, {1, 0, 0}, {0, 1, 0});
        EXPECT_EQ(rig.Script->CountOf("DrawVertexList") - before, r.Draws);
        int64_t wrong = 0;
        for (int32_t y = 0; y < 280; ++y)
            for (int32_t x = 0; x < 320; ++x) {
                const int32_t px = x - 5, py = y - 5;
                const bool in = px >= std::max(0, r.Crop.Left) && py >= std::max(0, r.Crop.Top) &&
                                px < std::min(300, r.Crop.Right) &&
                                py < std::min(260, r.Crop.Bottom);
                if (rig.Back().Pixel(x, y) != (in ? PicturePixel(px, py) : 0xFF000000u))
                    ++wrong;
            }
        EXPECT_EQ(wrong, 0) << r.Crop.Left << "," << r.Crop.Top;
    }
}

// Uploads ask the load callback per tile and yield after each tile handed to the device; a
// stop leaves the tile to be filled on its next use.
TEST(TextureTiles, UploadYieldsPerTileAndStopsWhenTold) {
    TUploadYield saved = SetUploadYield(CountYield);
    {
        TTileRig rig;
        TOwned<TMultiTexture6> m = MakeMulti(rig, 700, 300, false); // 3 x 2 tiles
        TCountingCallback callback;
        g_yields = 0;
        m->Upload();
        ASSERT_EQ(m->Tiles.size(), 6u);
        EXPECT_EQ(g_yields, 6);
        EXPECT_EQ(rig.Script->CountOf("Preload"), 6);
        // Two calls around each fill's copy, one after each hand-over.
        EXPECT_EQ(callback.Calls, 18);
        for (TTextureTile* t : m->Tiles) {
            EXPECT_TRUE(t->Uploaded);
            EXPECT_FALSE(t->NeedsFill);
        }
        // Uploaded tiles are not handed over again.
        m->Upload();
        EXPECT_EQ(g_yields, 6);

        // The callback says stop before the first copy: nothing is filled yet.
        TOwned<TMultiTexture6> stopped = MakeMulti(rig, 100, 100, false);
        callback.Calls = 0;
        callback.StopAfter = 0;
        stopped->PrepareTiles();
        ASSERT_EQ(stopped->Tiles.size(), 1u);
        EXPECT_TRUE(stopped->Tiles[0]->NeedsFill);
        callback.StopAfter = -1;
        stopped->PrepareTiles();
        EXPECT_FALSE(stopped->Tiles[0]->NeedsFill);
        EXPECT_EQ(Texel(TTileRig::Device(*stopped->Tiles[0]), 1, 1), PicturePixel(0, 0));

        // A device texture lost with the device is handed over again when re-made.
        m->Tiles[0]->ReleaseResources();
        EXPECT_FALSE(m->Tiles[0]->Uploaded);
        m->Upload();
        EXPECT_EQ(g_yields, 7);
    }
    SetUploadYield(saved);
}

// A failing device call stops the loop quietly; the tiles left wait for the next call.
TEST(TextureTiles, UploadStopsAtAFailingTile) {
    TUploadYield saved = SetUploadYield(CountYield);
    {
        TTileRig rig;
        TOwned<TMultiTexture6> m = MakeMulti(rig, 700, 300, false);
        rig.Script->Fail("CreateTexture", ResultDeviceLost, 1);
        g_yields = 0;
        EXPECT_NO_THROW(m->Upload());
        EXPECT_EQ(g_yields, 0);
        m->Upload();
        EXPECT_EQ(g_yields, 6);
    }
    SetUploadYield(saved);
}

// Mip-mapped tiles of every shape fill their whole chain from level 0.
TEST(TextureTiles, MipMappedTilesFillEveryLevel) {
    TTileRig rig;
    TOwned<TMultiTexture6> m = MakeMulti(rig, 400, 300, false);
    m->MipMaps = true;
    m->PrepareTiles();
    std::set<std::pair<int32_t, int32_t>> shapes;
    for (TTextureTile* t : m->Tiles) {
        TFake3DTexture& d = TTileRig::Device(*t);
        shapes.insert({t->TexWidth, t->TexHeight});
        ASSERT_GT(d.GetLevelCount(), 1);
        const int32_t last = d.GetLevelCount() - 1;
        EXPECT_EQ(d.Level(last).Width(), 1);
        EXPECT_EQ(d.Level(last).Height(), 1);
        EXPECT_EQ(d.Level(1).Width(), std::max(1, t->TexWidth >> 1));
    }
    EXPECT_GT(shapes.size(), 1u);
}

namespace {

// A picture store over a bitmap, as the picture cache hands them out.
TBitmapStore* MakeStore(int32_t w, int32_t h) {
    return new TWrapperBitmapStore(u"picture", nullptr, nullptr, true, MakePicture(w, h).release());
}

TMultiTexture6* BuildFor(TTileRig& rig, TBitmapStore& store, int32_t variant, int32_t shift) {
    TTextureStore2* cache = AttachedTextureStore(store, *rig.Manager, true);
    auto* level = static_cast<TSysBitmap*>(store.GetLevel(shift, nullptr, TSysBitmap::ClassInfo()));
    auto* m = new TMultiTexture6(rig.Manager.get());
    m->SetBitmap(level, false, level->BoundsRect(), (variant & 1) == 0);
    cache->Put(variant, shift, m);
    return m;
}

} // namespace

TEST(TextureTiles, StoreVariantsAndMipFallback) {
    EXPECT_EQ(TextureVariant(false, false, false), 0);
    EXPECT_EQ(TextureVariant(true, false, false), 1);
    EXPECT_EQ(TextureVariant(false, true, false), 2);
    EXPECT_EQ(TextureVariant(true, true, true), 7);
    TTileRig rig;
    TBitmapStore* store = MakeStore(300, 200);
    EXPECT_EQ(AttachedTextureStore(*store, *rig.Manager, false), nullptr);
    TTextureStore2* cache = AttachedTextureStore(*store, *rig.Manager, true);
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(AttachedTextureStore(*store, *rig.Manager, true), cache);
    EXPECT_EQ(store->GetDependents()->Count(), 1);
    // Each variant and shift has its own entry.
    std::map<std::pair<int32_t, int32_t>, TMultiTexture6*> made;
    for (int32_t v = 0; v < TextureVariantCount; ++v)
        for (int32_t shift : {0, 2})
            made[{v, shift}] = BuildFor(rig, *store, v, shift);
    EXPECT_EQ(cache->Count(), 16);
    for (const auto& [key, m] : made)
        EXPECT_EQ(cache->Find(key.first, key.second), m);
    EXPECT_EQ((made[{0, 2}]->PictureWidth()), 75);
    EXPECT_EQ(cache->Find(1, 1), nullptr);
    EXPECT_EQ(rig.Manager->LiveMultiTextures(), 16);

    // Without mip levels of its own a drawing reuses the mip-mapped one, never the reverse.
    TTextureStore2 fresh(rig.Manager.get());
    auto* mipped = new TMultiTexture6(rig.Manager.get());
    fresh.Put(TextureVariant(true, true, false), 1, mipped);
    EXPECT_EQ(fresh.Find(TextureVariant(true, false, false), 1), mipped);
    EXPECT_EQ(fresh.Find(TextureVariant(true, true, false), 1), mipped);
    EXPECT_EQ(fresh.Find(TextureVariant(true, false, false), 0), nullptr);
    auto* plain = new TMultiTexture6(rig.Manager.get());
    fresh.Put(TextureVariant(false, false, true), 0, plain);
    EXPECT_EQ(fresh.Find(TextureVariant(false, true, true), 0), nullptr);
    EXPECT_THROW(fresh.Find(8, 0), EAbort);
    EXPECT_THROW(fresh.Find(0, -1), EAbort);
    fresh.Dispose();
    EXPECT_EQ(rig.Manager->LiveMultiTextures(), 16);

    // ReleaseImage: every texture store goes, the tiles back to the pools.
    for (auto& [key, m] : made)
        m->BuildTiles();
    EXPECT_EQ(ReleaseTextureStores(*store), 1);
    EXPECT_EQ(store->GetDependents()->Count(), 0);
    EXPECT_EQ(rig.Manager->LiveMultiTextures(), 0);
    int32_t pooled = 0;
    for (const auto& pool : rig.Manager->Pools)
        pooled += pool->FreeCount();
    EXPECT_GT(pooled, 0);
    store->Release();
}

// Caches may outlive their drawer (a switch to software): freeing the manager first empties
// every multi-texture made over it, so freeing the picture store later touches no freed pool.
// A store left behind is taken over by the next drawer's manager.
TEST(TextureTiles, StoresOutlivingTheirManagerTouchNothing) {
    struct Row {
        bool DetachEarly;
        const char* Note;
    } rows[] = {{false, "manager freed"}, {true, "detached before the manager went"}};
    for (const Row& r : rows) {
        TBitmapStore* store = MakeStore(500, 300);
        TTextureStore2* cache;
        {
            TTileRig rig;
            TMultiTexture6* m = BuildFor(rig, *store, 1, 0);
            rig.Screen->BeginScene();
            m->Draw({0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0});
            EXPECT_FALSE(m->Tiles.empty());
            cache = AttachedTextureStore(*store, *rig.Manager, false);
            if (r.DetachEarly) {
                EXPECT_EQ(rig.Manager->DetachMultiTextures(), 1) << r.Note;
                EXPECT_FALSE(m->Attached());
            }
        }
        ASSERT_EQ(store->GetDependents()->Count(), 1);
        EXPECT_TRUE(cache->Orphaned()) << r.Note;
        TMultiTexture6* shell = cache->Find(1, 0);
        ASSERT_NE(shell, nullptr);
        EXPECT_FALSE(shell->Attached());
        EXPECT_TRUE(shell->Tiles.empty());
        // An empty shell draws, builds and uploads nothing.
        shell->Draw({0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0});
        shell->Upload();
        shell->BuildTiles();
        EXPECT_TRUE(shell->Tiles.empty());
        {
            TTileRig next;
            EXPECT_EQ(AttachedTextureStore(*store, *next.Manager, false), cache) << r.Note;
            EXPECT_FALSE(cache->Orphaned());
            EXPECT_EQ(cache->Count(), 0);
            BuildFor(next, *store, 1, 0)->BuildTiles();
            EXPECT_EQ(next.Manager->LiveMultiTextures(), 1);
        }
        // Under the sanitizers: the last release frees the store's cache after its manager.
        store->Release();
    }
}

// A picture store freed while its manager lives unregisters every multi-texture it held.
TEST(TextureTiles, StoreFreedFirstUnregisters) {
    TTileRig rig;
    TBitmapStore* a = MakeStore(300, 300);
    TBitmapStore* b = MakeStore(100, 100);
    BuildFor(rig, *a, 0, 0)->PrepareTiles();
    BuildFor(rig, *a, 3, 1)->PrepareTiles();
    BuildFor(rig, *b, 0, 0)->PrepareTiles();
    EXPECT_EQ(rig.Manager->LiveMultiTextures(), 3);
    a->Release();
    EXPECT_EQ(rig.Manager->LiveMultiTextures(), 1);
    // The returned tiles serve the next picture without new device textures.
    const int32_t made = rig.Script->CountOf("CreateTexture");
    TBitmapStore* c = MakeStore(300, 300);
    TMultiTexture6* m = BuildFor(rig, *c, 0, 0);
    m->PrepareTiles();
    EXPECT_EQ(rig.Script->CountOf("CreateTexture"), made);
    EXPECT_EQ(Texel(TTileRig::Device(*m->Tiles[0]), 1, 1), PicturePixel(0, 0));
    b->Release();
    c->Release();
}

TEST(BoxAntialiaser, CornerColoursOfEveryFillType) {
    const TColorValue a = 0xFF102030u, b = 0x80F0E0D0u, m = AverageColor(a, b);
    struct Row {
        uint8_t Fill;
        TColorValue TL, TR, BR, BL;
    } rows[] = {
        {BoxFillDiagonalTLtoBR, a, m, b, m},  {BoxFillDiagonalTRtoBL, m, a, m, b},
        {BoxFillDiagonalBRtoTL, b, m, a, m},  {BoxFillDiagonalBLtoTR, m, b, m, a},
        {BoxFillVerticalUp, b, b, a, a},      {BoxFillVerticalDown, a, a, b, b},
        {BoxFillHorizontalRight, a, b, b, a}, {BoxFillHorizontalLeft, b, a, a, b},
        {BoxFillSolid, a, a, a, a},
    };
    for (const Row& r : rows) {
        const TBoxCorners c = BoxCornerColors(r.Fill, a, b);
        EXPECT_EQ(c.TL, r.TL) << int(r.Fill);
        EXPECT_EQ(c.TR, r.TR) << int(r.Fill);
        EXPECT_EQ(c.BR, r.BR) << int(r.Fill);
        EXPECT_EQ(c.BL, r.BL) << int(r.Fill);
    }
    EXPECT_THROW(BoxCornerColors(9, a, b), EAbort);
}

TEST(BoxAntialiaser, EdgeWidthsGiveAboutTwoPixelsOfFade) {
    struct Row {
        float W, H;
    } rows[] = {{100, 60}, {60, 100}, {400, 400}, {1000, 20}, {-80, 50}};
    for (const Row& r : rows) {
        float wx = 0, wy = 0;
        BoxEdgeWidths(r.W, r.H, wx, wy);
        // Two texels of the inner 252 mapped onto each side, scaled by the widths.
        const float fadeX = 2 * std::abs(r.W) / 252 * wx, fadeY = 2 * std::abs(r.H) / 252 * wy;
        EXPECT_NEAR(fadeX, fadeY, 1e-3) << r.W << "x" << r.H;
        EXPECT_NEAR(fadeX, 2.11, 0.01) << r.W << "x" << r.H;
    }
    float wx = 1, wy = 1;
    BoxEdgeWidths(0, 0, wx, wy);
    EXPECT_EQ(wx, 0);
    EXPECT_EQ(wy, 0);
}

TEST(BoxAntialiaser, TextureIsOpaqueWhiteInsideATransparentFrame) {
    TTileRig rig;
    TOwned<TBoxAntialiaser> box(new TBoxAntialiaser(rig.Screen.get()));
    TFake3DTexture& d = TTileRig::Device(*box->Texture);
    ASSERT_EQ(d.Level(0).Width(), BoxTextureSize);
    ASSERT_EQ(d.GetLevelCount(), 1);
    struct Row {
        int32_t X, Y;
        uint32_t Pixel;
    } rows[] = {{0, 0, 0x00FFFFFFu},     {128, 0, 0x00FFFFFFu}, {255, 128, 0x00FFFFFFu},
                {128, 255, 0x00FFFFFFu}, {1, 1, 0xFFFFFFFFu},   {254, 254, 0xFFFFFFFFu},
                {128, 128, 0xFFFFFFFFu}};
    for (const Row& r : rows)
        EXPECT_EQ(d.Level(0).Pixel(r.X, r.Y), r.Pixel) << r.X << "," << r.Y;
}

// The centre patch covers exactly the box in its corner colours; the border patches lie
// outside it and fade out within about two pixels, on a box of any shape and fill.
TEST(BoxAntialiaser, NinePatchesCoverTheBoxAndFadeOutside) {
    struct Row {
        float X, Y, W, H;
        uint8_t Fill;
    } rows[] = {{40, 30, 200, 120, BoxFillSolid},
                {50, 40, 90, 160, BoxFillHorizontalRight},
                {20, 20, 300, 60, BoxFillVerticalDown},
                {60, 50, 150, 150, BoxFillDiagonalTLtoBR}};
    const TColorValue c1 = 0xFFFF0000u, c2 = 0xFF0000FFu;
    for (const Row& r : rows) {
        TTileRig rig;
        TOwned<TBoxAntialiaser> box(new TBoxAntialiaser(rig.Screen.get()));
        rig.Screen->BeginScene();
        rig.Screen->Clear(0xFF000000u);
        const TBoxCorners corners = BoxCornerColors(r.Fill, c1, c2);
        float wx = 0, wy = 0;
        BoxEdgeWidths(r.W, r.H, wx, wy);
        const int32_t before = rig.Script->CountOf("DrawVertexList");
        box->DrawBox({r.X, r.Y, 0}, {r.W, 0, 0}, {0, r.H, 0}, corners, wx, wy);
        EXPECT_EQ(rig.Script->CountOf("DrawVertexList") - before, 1);
        auto* list = dynamic_cast<TFake3DVertexList*>(rig.Screen->Batch->VertexList.get());
        EXPECT_EQ(list->Primitives(), 18); // nine patches
        TFake3DSurface& back = rig.Back();
        auto at = [&](float x, float y) { return back.Pixel(int32_t(x), int32_t(y)); };
        auto matches = [](uint32_t got, uint32_t want, int tolerance) {
            for (int s : {24, 16, 8, 0})
                if (std::abs(int((got >> s) & 0xFF) - int((want >> s) & 0xFF)) > tolerance)
                    return false;
            return true;
        };
        // Corners of the box in their own colours (Gouraud between them).
        EXPECT_TRUE(matches(at(r.X + 1, r.Y + 1), corners.TL, 12)) << int(r.Fill);
        EXPECT_TRUE(matches(at(r.X + r.W - 2, r.Y + 1), corners.TR, 12)) << int(r.Fill);
        EXPECT_TRUE(matches(at(r.X + r.W - 2, r.Y + r.H - 2), corners.BR, 12)) << int(r.Fill);
        EXPECT_TRUE(matches(at(r.X + 1, r.Y + r.H - 2), corners.BL, 12)) << int(r.Fill);
        // Every pixel inside is covered; three pixels out nothing is.
        int64_t uncovered = 0, spilled = 0;
        for (int32_t y = int32_t(r.Y) - 6; y < int32_t(r.Y + r.H) + 6; ++y)
            for (int32_t x = int32_t(r.X) - 6; x < int32_t(r.X + r.W) + 6; ++x) {
                const bool inside = x >= r.X && y >= r.Y && x < r.X + r.W && y < r.Y + r.H;
                const bool distant =
                    x < r.X - 3 || y < r.Y - 3 || x >= r.X + r.W + 3 || y >= r.Y + r.H + 3;
                const bool black = back.Pixel(x, y) == 0xFF000000u;
                uncovered += inside && black;
                spilled += distant && !black;
            }
        EXPECT_EQ(uncovered, 0) << int(r.Fill);
        EXPECT_EQ(spilled, 0) << int(r.Fill);
        // Just outside the edge the fade begins: the box colour reaches past the edge, but
        // the pixel two out is the transparent frame.
        EXPECT_NE(at(r.X + r.W / 2, r.Y - 1), 0xFF000000u);
        EXPECT_EQ(at(r.X + r.W / 2, r.Y - 3), 0xFF000000u);
        EXPECT_NE(at(r.X + r.W, r.Y + r.H / 2), 0xFF000000u);
        EXPECT_EQ(at(r.X + r.W + 2, r.Y + r.H / 2), 0xFF000000u);
    }
}

// A picture store may free its texture cache on any thread when its last reference goes,
// while the drawer's thread works on the same pools, or frees the manager.
TEST(TextureTiles, StoresReleasedOnAnotherThread) {
    struct Row {
        bool FreeManager;
        const char* Note;
    } rows[] = {{false, "pools in use meanwhile"}, {true, "manager freed meanwhile"}};
    for (const Row& r : rows) {
        TTileRig rig;
        std::vector<TBitmapStore*> stores;
        for (int i = 0; i < 40; ++i) {
            stores.push_back(MakeStore(300 + i, 260));
            BuildFor(rig, *stores.back(), 0, 0)->BuildTiles();
        }
        TOwned<TMultiTexture6> mine = MakeMulti(rig, 600, 300, false);
        std::atomic<bool> started{false};
        std::thread releaser([&] {
            started = true;
            for (TBitmapStore* s : stores)
                s->Release();
        });
        while (!started)
            std::this_thread::yield();
        if (r.FreeManager) {
            rig.Manager.reset();
            EXPECT_FALSE(mine->Attached());
        } else {
            for (int i = 0; i < 200; ++i)
                mine->BuildTiles();
        }
        releaser.join();
        if (r.FreeManager)
            continue;
        EXPECT_EQ(rig.Manager->LiveMultiTextures(), 1) << r.Note;
        // Every tile is either in use once or pooled once: none lost, none listed twice.
        std::set<TTextureTile*> seen;
        size_t listed = mine->Tiles.size();
        seen.insert(mine->Tiles.begin(), mine->Tiles.end());
        for (const auto& pool : rig.Manager->Pools) {
            listed += pool->FreeTiles.size();
            seen.insert(pool->FreeTiles.begin(), pool->FreeTiles.end());
        }
        EXPECT_EQ(seen.size(), listed) << r.Note;
        EXPECT_EQ(rig.Screen->RegisteredCount() - 1, int32_t(listed)) << r.Note; // + the batch
    }
}

#ifdef _WIN32
namespace {

// A screen on the real Direct3D 9 device over a hidden window of w x h pixels.
struct TDeviceRig {
    TDeviceRig(int32_t w, int32_t h) {
        // Whether a device is usable is the session's answer, which the application keeps.
        if (!RixApplication())
            CreateApplication()->Initialize();
        InstallEngine9Factory();
        App.reset(new TD3DApp);
        EXPECT_TRUE(HasEngine(App.get()));
        Window.reset(new TDumbWindow);
        Window->SetBounds({0, 0, w, h});
        Screen.reset(new TD3DScreen(App.get()));
        Screen->InitDevice(Window->Handle(), {0, 0, w, h}, false);
    }
    ~TDeviceRig() {
        Screen.reset();
        App.reset();
    }
    TOwned<TD3DApp> App;
    TOwned<TDumbWindow> Window;
    TOwned<TD3DScreen> Screen;
};

} // namespace

// Over the real device, with bilinear filtering: a multi-tile picture drawn at one texel per
// pixel gives back its pixels, and drawn enlarged it matches bilinear sampling of the whole
// picture across every tile edge (a wrong border would show as a seam there).
TEST(TextureTilesDirect3D9, FilteredTilesShowNoSeams) {
    if (std::getenv("KIV_EXPECT_NO_D3D"))
        GTEST_SKIP() << "d3d9.dll hidden";
    constexpr int32_t sw = 800, sh = 600, pw = 300, ph = 280;
    TDeviceRig rig(sw, sh);
    TD3DScreen* screen = rig.Screen.get();
    TOwned<TTextureManager6> manager(new TTextureManager6(screen));
    TOwned<TMultiTexture6> m(new TMultiTexture6(manager.get()));
    m->SetBitmap(MakePicture(pw, ph).release(), true, {0, 0, pw, ph}, false);
    struct Row {
        float Scale;
        int32_t Tolerance;
    } rows[] = {{1.0f, 1}, {1.75f, 3}};
    for (const Row& r : rows) {
        const float px = 20, py = 10;
        screen->BeginScene();
        screen->Clear(0xFF000000u);
        m->Draw({px, py, 0}, {0, 0}, {r.Scale, 0, 0}, {0, r.Scale, 0});
        screen->EndScene(false);
        ASSERT_GT(m->Tiles.size(), 1u);
        T3DSurface* back = screen->Renderer->GetRenderTarget();
        TOwned<TSysBitmap> pixels = CreateSysBitmap(sw, sh, PixelFormatA8R8G8B8());
        ASSERT_TRUE(back->CopyToBitmap(*pixels));
        auto channel = [](uint32_t c, int s) { return int((c >> s) & 0xFF); };
        int64_t wrong = 0, checked = 0;
        for (int32_t y = 0; y < sh; ++y)
            for (int32_t x = 0; x < sw; ++x) {
                // Pixel centres sit on integer positions; texel centres at half texels.
                const double fu = (x + 0.5 - px) / r.Scale - 0.5,
                             fv = (y + 0.5 - py) / r.Scale - 0.5;
                if (fu < 0 || fv < 0 || fu > pw - 1 || fv > ph - 1)
                    continue;
                const int32_t i = std::min(int32_t(fu), pw - 2), j = std::min(int32_t(fv), ph - 2);
                const double a = fu - i, b = fv - j;
                const TFColorA got = pixels->Line32(y)[x];
                const uint32_t g = MakeARGB(got.R, got.G, got.B, 255);
                bool ok = true;
                for (int s : {16, 8, 0}) {
                    const double want = (1 - a) * (1 - b) * channel(PicturePixel(i, j), s) +
                                        a * (1 - b) * channel(PicturePixel(i + 1, j), s) +
                                        (1 - a) * b * channel(PicturePixel(i, j + 1), s) +
                                        a * b * channel(PicturePixel(i + 1, j + 1), s);
                    ok = ok && std::abs(channel(g, s) - want) <= r.Tolerance;
                }
                wrong += !ok;
                ++checked;
            }
        EXPECT_GT(checked, int64_t(pw) * ph / 2);
        EXPECT_EQ(wrong, 0) << "scale " << r.Scale;
    }
    m.reset();
    manager.reset();
}
// Over the real device the box's edge fades by filtering: solid inside, partly covered in a
// band of about two pixels around it, untouched beyond.
TEST(TextureTilesDirect3D9, BoxEdgesFadeOverAboutTwoPixels) {
    if (std::getenv("KIV_EXPECT_NO_D3D"))
        GTEST_SKIP() << "d3d9.dll hidden";
    constexpr int32_t sw = 320, sh = 240;
    TDeviceRig rig(sw, sh);
    TD3DScreen* screen = rig.Screen.get();
    {
        TOwned<TBoxAntialiaser> box(new TBoxAntialiaser(screen));
        const float x = 40, y = 30, w = 200, h = 150;
        float wx = 0, wy = 0;
        BoxEdgeWidths(w, h, wx, wy);
        screen->BeginScene();
        screen->Clear(0xFF000000u);
        box->DrawBox({x, y, 0}, {w, 0, 0}, {0, h, 0}, BoxCornerColors(BoxFillSolid, 0xFFFFFFFFu, 0),
                     wx, wy);
        screen->EndScene(false);
        TOwned<TSysBitmap> pixels = CreateSysBitmap(sw, sh, PixelFormatA8R8G8B8());
        ASSERT_TRUE(screen->Renderer->GetRenderTarget()->CopyToBitmap(*pixels));
        auto grey = [&](int32_t px, int32_t py) { return int(pixels->Line32(py)[px].G); };
        struct Row {
            int32_t X, Y;
            int Low, High;
            const char* Note;
        } rows[] = {{140, 100, 255, 255, "centre"},
                    {41, 100, 250, 255, "inside the left edge"},
                    {140, 178, 250, 255, "inside the bottom"},
                    {38, 100, 1, 254, "left fade"},
                    {140, 31 - 3, 1, 254, "top fade"},
                    {243, 100, 0, 254, "right fade"},
                    {35, 100, 0, 0, "left, outside"},
                    {140, 185, 0, 0, "below, outside"}};
        for (const Row& r : rows) {
            EXPECT_GE(grey(r.X, r.Y), r.Low) << r.Note;
            EXPECT_LE(grey(r.X, r.Y), r.High) << r.Note;
        }
        // Along each side, the fade rises monotonically towards the box.
        for (int32_t px = 34; px < 44; ++px)
            EXPECT_LE(grey(px, 100), grey(px + 1, 100)) << px;
    }
}
#endif
