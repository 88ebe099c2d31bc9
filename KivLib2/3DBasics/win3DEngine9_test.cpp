/*
 * Checks the Direct3D 9 engine: result codes and vertex offsets as plain tables, and drawing,
 * clearing, copying and texture creation on a real device by reading surfaces back as pixels. The
 * fixture makes an engine, a window and a renderer for each test, and its helpers build quads and
 * textures and read the current render target. Separate tests cover presenting to the desktop and
 * a device lost at a scripted call. Tests that need a device skip themselves when Direct3D is
 * announced as hidden, while the factory test then expects no engine.
 */
#include "KivLib2/3DBasics/win3DEngine9.h"

#include "RixLib/Application2/winApplication.h"
#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrWinVersion.h"
#include "RixLib/Win32/winSessionInformation.h"
#include "tests/support/D3D9Screen.h"
#include "tests/support/Losing3DEngine.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Set by the scripted run that hides d3d9.dll.
bool ExpectNoDirect3D() {
    // Presence alone counts, so KIV_EXPECT_NO_D3D=0 is also taken as set. The variable hides
    // nothing itself; it tells the tests which outcome to expect.
    return std::getenv("KIV_EXPECT_NO_D3D") != nullptr;
}

// S_FALSE passes the SUCCEEDED macro, yet it must map to ResultOther: S_OK alone counts as ok. The
// general and the video memory error share one state, and a code without a state of its own, such
// as D3DERR_NOTAVAILABLE, becomes ResultOther.
TEST(D3DResultToState, Codes) {
    struct Row {
        HRESULT Hr;
        uint8_t State;
    } rows[] = {{S_OK, ResultOk},
                {D3DERR_INVALIDCALL, ResultInvalidCall},
                {D3DERR_DEVICELOST, ResultDeviceLost},
                {D3DERR_NOTAVAILABLE, ResultOther},
                {E_OUTOFMEMORY, ResultOutOfMemory},
                {D3DERR_OUTOFVIDEOMEMORY, ResultOutOfMemory},
                {S_FALSE, ResultOther}};
    for (const Row& r : rows)
        EXPECT_EQ(D3DResultToState(r.Hr), r.State) << std::hex << r.Hr;
}

// Offsets are bytes from the vertex start, and -1 marks a part the vertex lacks. Position and
// normal take 12 bytes each, a colour 4 and a texture pair 8, so all parts with two pairs give
// normal 12, diffuse 24, specular 28, texture 32 and a stride of 32 + 16 = 48. With no pairs
// TexOffset still holds a value, equal to the stride.
TEST(VertexLayoutOf, OffsetsFollowTheFlags) {
    struct Row {
        uint32_t Flags;
        int32_t Pairs;
        DWORD FVF;
        int32_t Stride, Diffuse, Specular, Normal, Tex;
    } rows[] = {
        {0, 0, D3DFVF_XYZ, 12, -1, -1, -1, 12},
        {VertexHasColor, 1, D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1, 24, 12, -1, -1, 16},
        // Direct3D's order: position, normal, diffuse, specular, texture coordinates.
        {VertexHasColor | VertexHasSpecular | VertexHasNormal, 2,
         D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_NORMAL | D3DFVF_TEX2, 48, 24, 28,
         12, 32},
        {VertexHasColor | VertexHasNormal, 1,
         D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_NORMAL | D3DFVF_TEX1, 36, 24, -1, 12, 28},
        {VertexHasSpecular, 0, D3DFVF_XYZ | D3DFVF_SPECULAR, 16, -1, 12, -1, 16},
        {VertexHasNormal, 8, D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX8, 88, -1, -1, 12, 24},
    };
    for (const Row& r : rows) {
        TVertexLayout9 l = VertexLayoutOf(r.Flags, r.Pairs);
        EXPECT_EQ(l.FVF, r.FVF) << r.Flags;
        EXPECT_EQ(l.Stride, r.Stride) << r.Flags;
        EXPECT_EQ(l.DiffuseOffset, r.Diffuse) << r.Flags;
        EXPECT_EQ(l.SpecularOffset, r.Specular) << r.Flags;
        EXPECT_EQ(l.NormalOffset, r.Normal) << r.Flags;
        EXPECT_EQ(l.TexOffset, r.Tex) << r.Flags;
    }
}

// Whatever else a vertex carries, the device must find its colour where the layout put it.
TEST(VertexLayoutOf, TheDeviceReadsTheColourOfEveryLayout) {
    if (ExpectNoDirect3D())
        GTEST_SKIP() << "d3d9.dll hidden";
    constexpr int32_t W = 32, H = 32;
    TD3D9Screen device(W, H);
    ASSERT_NE(device.Screen, nullptr);
    TD3DScreen& screen = *device.Screen;
    struct Row {
        uint32_t Flags;
        int32_t Pairs;
        uint32_t Colour;
        float Normal[3];
    } rows[] = {
        {VertexHasColor, 0, 0xFF20C040u, {0, 0, 0}},
        {VertexHasColor | VertexHasNormal, 0, 0xFF00FF00u, {0, 0, -1}},
        {VertexHasColor | VertexHasNormal, 1, 0xFF4080C0u, {0, 1, 0}},
        {VertexHasColor | VertexHasSpecular | VertexHasNormal, 2, 0xFFC02080u, {1, 0, 0}},
    };
    for (const Row& r : rows) {
        TOwned<T3DVertexList> list(screen.Renderer->CreateVertexList(4, r.Flags, r.Pairs));
        ASSERT_NE(list, nullptr) << r.Flags;
        T3DSourceVertex v[4];
        const float xs[4] = {0, W, W, 0}, ys[4] = {0, 0, H, H};
        for (int i = 0; i < 4; ++i) {
            // The corners are given in screen pixels and converted by the screen itself, so the
            // quad covers the whole 32 x 32 target and the pixel read later, 16,16, lies far from
            // its edges.
            const TPoint3F d = screen.ToDevice({xs[i], ys[i], 0});
            v[i].X = d.x;
            v[i].Y = d.y;
            v[i].Z = d.z;
            v[i].Diffuse = r.Colour;
            // White against a non-white diffuse colour: in the row that carries both, taking one
            // for the other would show white instead of 0xC02080.
            v[i].Specular = 0xFFFFFFFFu;
            // A normal sits at offset 12, ahead of the colour. A device looking for the colour
            // there would read the first float: 0.0f is all zero bits, and 1.0f is 0x3F800000, so
            // neither gives the colour the row expects.
            v[i].NX = r.Normal[0];
            v[i].NY = r.Normal[1];
            v[i].NZ = r.Normal[2];
        }
        ASSERT_TRUE(list->SetVertices(0, v, 4, 0));
        list->SetDrawRange(0, 2, PrimitiveTriangleFan);
        screen.BeginScene();
        screen.Clear(0xFF000000u);
        ASSERT_TRUE(
            screen.Renderer->DrawVertexList(nullptr, DrawModulate | DrawModulateAlpha, *list, 0));
        screen.EndScene(false);
        TOwned<TSysDirectWrapper> frame = ReadSurface(*screen.Renderer->GetRenderTarget());
        const TFColorA c = frame->Line32(H / 2)[W / 2];
        EXPECT_EQ(uint32_t(c.R) << 16 | uint32_t(c.G) << 8 | c.B, r.Colour & 0xFFFFFFu)
            << "flags " << r.Flags << ", " << r.Pairs << " pairs";
    }
}

// The hook has to be installed before Create3DEngine is called, because the engine is made through
// it. When the library is hidden the answer is a null engine, not an exception.
TEST(Engine9Factory, FactoryFollowsTheLibrary) {
    InstallEngine9Factory();
    ASSERT_EQ(Create3DEngineHook, &CreateEngine9);
    TOwned<T3DEngine> engine = Create3DEngine();
    if (ExpectNoDirect3D()) {
        EXPECT_FALSE(Direct3D9Available());
        EXPECT_EQ(engine, nullptr);
    } else {
        EXPECT_TRUE(Direct3D9Available());
        ASSERT_NE(engine, nullptr);
        EXPECT_EQ(dynamic_cast<T3DEngine9*>(engine.get())->Name(), u"DirectX9");
    }
}

// Each test gets a fresh engine, window and 64 x 64 renderer, so a transform, blend option, target
// or viewport set by one test does not carry over into the next.
class Direct3D9 : public ::testing::Test {
protected:
    void SetUp() override {
        if (ExpectNoDirect3D())
            GTEST_SKIP() << "d3d9.dll hidden";
        InstallEngine9Factory();
        Engine = Create3DEngine();
        ASSERT_NE(Engine, nullptr);
        Window.reset(new TDumbWindow);
        Window->SetBounds({0, 0, W, H});
        T3DRendererParams params;
        params.Window = Window->Handle();
        params.Width = W;
        params.Height = H;
        params.BackBufferFormat = D3DFMT_X8R8G8B8;
        Renderer.reset(Engine->CreateRenderer(params));
        ASSERT_NE(Renderer, nullptr) << "engine state " << int(Engine->ResultState());
    }
    // GoogleTest calls this even when SetUp skipped or failed half-way, so the three may still be
    // empty. The renderer goes first because it was made by the engine for the window.
    void TearDown() override {
        Renderer.reset();
        Engine.reset();
        Window.reset();
    }

    // The current target read back, as 0xAARRGGBB with the alpha byte dropped.
    uint32_t Pixel(int32_t x, int32_t y) {
        // The bitmap is made on first use and kept, but each call copies the target again, so a
        // draw between two calls is seen. It is W x H, so the current target is taken to have that
        // size. View wraps Pixels and is declared after it, so it is destroyed first.
        if (!Pixels) {
            Pixels.reset(new TDirectBitmap(W, H, PixelFormatA8R8G8B8()));
            View.reset(new TSysDirectWrapper(Pixels.get(), false));
        }
        EXPECT_TRUE(Renderer->GetRenderTarget()->CopyToBitmap(*View));
        TFColorA c = View->Line32(y)[x];
        return uint32_t(c.R) << 16 | uint32_t(c.G) << 8 | c.B;
    }

    // Covers the whole target, in pixel units. Direct3D 9 puts pixel centres at whole coordinates,
    // so edges at -0.5 and 63.5 enclose pixels 0 to 63 exactly. ASSERT macros do not compile in a
    // function that returns a value, so a failure here is recorded by EXPECT and execution goes
    // on.
    TOwned<T3DVertexList> Quad(uint32_t colour, int32_t pairs) {
        TOwned<T3DVertexList> list(Renderer->CreateVertexList(4, VertexHasColor, pairs));
        EXPECT_NE(list, nullptr);
        T3DSourceVertex v[4];
        const float xs[4] = {-0.5f, W - 0.5f, W - 0.5f, -0.5f};
        const float ys[4] = {-0.5f, -0.5f, H - 0.5f, H - 0.5f};
        for (int i = 0; i < 4; ++i) {
            v[i].X = xs[i];
            v[i].Y = ys[i];
            v[i].Diffuse = colour;
            // u is 1 at the two right corners and v is 1 at the two bottom ones. Pixel 4 then lies
            // at u = 4.5 / 64 = 0.07, in the left texel of a two-wide texture, and pixel 60 at
            // 0.95, in the right one.
            v[i].UV[0][0] = i == 1 || i == 2 ? 1.0f : 0.0f;
            v[i].UV[0][1] = i >= 2 ? 1.0f : 0.0f;
        }
        EXPECT_TRUE(list->SetVertices(0, v, 4, 0));
        // The corners run round the quad, so the fan makes the triangles 0-1-2 and 0-2-3; the 2
        // counts triangles, not vertices.
        list->SetDrawRange(0, 2, PrimitiveTriangleFan);
        return list;
    }

    // A 2 x 2 texture: left column red, right column blue.
    TOwned<T3DTexture> TwoColourTexture() {
        TOwned<T3DTexture> t(Renderer->CreateTexture(TextureKindPlain, 2, 2, false));
        EXPECT_NE(t, nullptr);
        T3DSurface* level = t->GetSurface(0);
        TRefBitmap* bits = level->Lock({0, 0, 2, 2}, false);
        EXPECT_NE(bits, nullptr);
        // Right and bottom edges are exclusive, so {0, 0, 1, 2} is column 0 alone. The bitmap
        // comes from Lock, so it is filled before Unlock takes it back.
        bits->FillRect({0, 0, 1, 2}, 0xFFFF0000);
        bits->FillRect({1, 0, 2, 2}, 0xFF0000FF);
        EXPECT_TRUE(level->Unlock(bits));
        return t;
    }

    static constexpr int32_t W = 64;
    static constexpr int32_t H = 64;
    TOwned<T3DEngine> Engine;
    TOwned<TDumbWindow> Window;
    TOwned<T3DRenderer> Renderer;
    TOwned<TDirectBitmap> Pixels;
    TOwned<TSysDirectWrapper> View;
};

TEST_F(Direct3D9, CapabilitiesByNameInAnyCase) {
    int32_t width = Engine->GetCapability(u"maxtexwidth", 0);
    EXPECT_GE(width, 256);
    EXPECT_EQ(Engine->GetCapability(u"MaxTexWidth", 0), width);
    EXPECT_GE(Engine->GetCapability(u"MAXTEXHEIGHT", 0), 256);
    // An unknown name gives 0, so a caller cannot tell it from a capability whose value is 0.
    EXPECT_EQ(Engine->GetCapability(u"nosuchcap", 0), 0);
    T3DDisplayMode mode;
    ASSERT_TRUE(Engine->GetDisplayMode(mode, 0));
    EXPECT_GT(mode.Width, 0);
    EXPECT_GT(mode.Height, 0);
    EXPECT_EQ(Engine->FindBestAdapter({0, 0, 10, 10}), 0);
    // A rectangle above and to the left of the origin must still yield adapter 0 rather than a
    // failure value.
    EXPECT_EQ(Engine->FindBestAdapter({-100, -100, -50, -50}), 0);
}

TEST_F(Direct3D9, BackBufferIsOneObjectAndTheFirstTarget) {
    T3DSurface* a = nullptr;
    T3DSurface* b = nullptr;
    ASSERT_TRUE(Renderer->GetBackBuffer(a));
    ASSERT_TRUE(Renderer->GetBackBuffer(b));
    EXPECT_EQ(a, b);
    EXPECT_EQ(Renderer->GetRenderTarget(), a);
    int32_t w = 0, h = 0;
    a->GetSize(w, h);
    EXPECT_EQ(w, W) << "the window's client size";
    EXPECT_EQ(h, H);
    // SetUp asks for X8R8G8B8, yet the surface reports the format with alpha, the same one the
    // bitmaps for reading back are made in.
    EXPECT_EQ(a->GetPixelFormat(), PixelFormatA8R8G8B8());
}

TEST_F(Direct3D9, ClearFillsTheGivenRectangles) {
    TRect r{8, 8, 16, 16};
    // Null with a count of 0 means the whole target. It comes first, since it would wipe out the
    // small rectangle, whose right and bottom are exclusive: row 15 is filled, while 16,16 keeps
    // the background.
    ASSERT_TRUE(Renderer->Clear(nullptr, ClearTarget, 0xFF102030, 1, 0));
    ASSERT_TRUE(Renderer->Clear(&r, ClearTarget, 0xFFC08040, 1, 1));
    EXPECT_EQ(Pixel(0, 0), 0x102030u);
    EXPECT_EQ(Pixel(8, 15), 0xC08040u);
    EXPECT_EQ(Pixel(16, 16), 0x102030u);
}

TEST_F(Direct3D9, TexturedThenUntexturedDraws) {
    // Quad gives its corners in pixels, so the projection must be set before the draw. With
    // culling off, the winding of the fan does not decide whether it shows.
    Renderer->SetTransform(TransformProjection, PixelProjection(W, H));
    Renderer->SetCullingOff(true);
    TOwned<T3DTexture> texture = TwoColourTexture();
    auto textured = Quad(0xFFFFFFFF, 1);
    auto plain = Quad(0xFF008000, 0);
    ASSERT_TRUE(Renderer->Clear(nullptr, ClearTarget, 0xFF000000, 1, 0));
    ASSERT_TRUE(Renderer->BeginScene());
    T3DTexture* stages[] = {texture.get()};
    ASSERT_TRUE(Renderer->DrawVertexList(stages, DrawTextured | DrawModulate | DrawModulateAlpha,
                                         *textured, 1));
    ASSERT_TRUE(Renderer->EndScene());
    EXPECT_EQ(Pixel(4, 30), 0xFF0000u) << "left texel";
    EXPECT_EQ(Pixel(60, 30), 0x0000FFu) << "right texel";
    // Right after a textured draw, an untextured one shows the vertex colour.
    ASSERT_TRUE(Renderer->BeginScene());
    ASSERT_TRUE(Renderer->DrawVertexList(nullptr, 0, *plain, 0));
    ASSERT_TRUE(Renderer->EndScene());
    EXPECT_EQ(Pixel(4, 30), 0x008000u);
    EXPECT_EQ(Pixel(60, 30), 0x008000u);
    // Some drivers read an unbound stage as black, so stage 0 itself must select the vertex
    // colour and alpha, not keep the textured draw's state.
    IDirect3DDevice9* device = dynamic_cast<T3DRenderer9*>(Renderer.get())->Device();
    // The state is read from the device because a right pixel on one driver does not prove it.
    // Direct3D answers such queries only on a device made without D3DCREATE_PUREDEVICE.
    struct Row {
        D3DTEXTURESTAGESTATETYPE State;
        DWORD Value;
    } rows[] = {{D3DTSS_COLOROP, D3DTOP_SELECTARG1},
                {D3DTSS_COLORARG1, D3DTA_DIFFUSE},
                {D3DTSS_ALPHAOP, D3DTOP_SELECTARG1},
                {D3DTSS_ALPHAARG1, D3DTA_DIFFUSE}};
    for (const Row& r : rows) {
        DWORD value = 0;
        ASSERT_EQ(device->GetTextureStageState(0, r.State, &value), S_OK);
        EXPECT_EQ(value, r.Value) << r.State;
    }
}

// The quad is red with alpha 0x80, about one half, over blue 0x80. BlendAdd weighs both sides by
// the alpha: red 255 / 2 gives 0x80 and blue 128 / 2 gives 0x40. BlendMaximum keeps the larger
// value of each channel unweighed: red 0xFF, blue 0x80.
TEST_F(Direct3D9, BlendOptionsOverAHalfTransparentQuad) {
    struct Row {
        uint8_t Blend;
        uint32_t Expected;
    } rows[] = {{BlendAdd, 0x800040}, {BlendMaximum, 0xFF0080}};
    Renderer->SetTransform(TransformProjection, PixelProjection(W, H));
    Renderer->SetCullingOff(true);
    auto quad = Quad(0x80FF0000, 0);
    for (const Row& r : rows) {
        ASSERT_TRUE(Renderer->Clear(nullptr, ClearTarget, 0xFF000080, 1, 0));
        Renderer->SetOption(r.Blend);
        ASSERT_TRUE(Renderer->BeginScene());
        ASSERT_TRUE(Renderer->DrawVertexList(nullptr, 0, *quad, 0));
        ASSERT_TRUE(Renderer->EndScene());
        uint32_t p = Pixel(32, 32);
        // Channels are compared one by one, with room for rounding in the blend; on the packed
        // number an error of one in red would count as 65536.
        for (int shift : {16, 8, 0})
            EXPECT_NEAR(int((p >> shift) & 0xFF), int((r.Expected >> shift) & 0xFF), 2)
                << int(r.Blend) << " shift " << shift;
    }
}

TEST_F(Direct3D9, RenderTargetTexturesAndCopySurfaceOfEveryRectangle) {
    // The last argument asks for mip levels, yet a render target gets a single one, so level 1 has
    // no surface.
    TOwned<T3DTexture> target(Renderer->CreateTexture(TextureKindTarget, W, H, true));
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->GetLevelCount(), 1);
    T3DSurface* surface = target->GetSurface(0);
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(target->GetSurface(0), surface) << "one object per level";
    EXPECT_EQ(target->GetSurface(1), nullptr);
    ASSERT_TRUE(Renderer->SetRenderTarget(surface));
    EXPECT_EQ(Renderer->GetRenderTarget(), surface);
    // The blue around the patches and the black of the back buffer tell failures apart: blue after
    // the copy means a wrong source rectangle, black means nothing was copied there.
    TRect a{0, 0, 4, 4}, b{10, 10, 14, 14};
    ASSERT_TRUE(Renderer->Clear(nullptr, ClearTarget, 0xFF0000FF, 1, 0));
    ASSERT_TRUE(Renderer->Clear(&a, ClearTarget, 0xFFFF0000, 1, 1));
    ASSERT_TRUE(Renderer->Clear(&b, ClearTarget, 0xFF00FF00, 1, 1));
    // Null selects the back buffer again. Pixel reads the current target, so without this it would
    // show the texture and not the result of the copy.
    ASSERT_TRUE(Renderer->SetRenderTarget(nullptr));
    ASSERT_TRUE(Renderer->Clear(nullptr, ClearTarget, 0xFF000000, 1, 0));
    T3DSurface* back = nullptr;
    ASSERT_TRUE(Renderer->GetBackBuffer(back));
    TRect src[] = {a, b};
    // The first pair keeps its size, and the second stretches 4 x 4 to 8 x 8, ending at 7,47, the
    // pixel tested below.
    TRect dst[] = {{40, 0, 44, 4}, {0, 40, 8, 48}};
    ASSERT_TRUE(Renderer->CopySurface(*surface, *back, src, dst, 2));
    EXPECT_EQ(Pixel(41, 2), 0xFF0000u);
    EXPECT_EQ(Pixel(7, 47), 0x00FF00u) << "the second rectangle, scaled";
    EXPECT_EQ(Pixel(20, 20), 0x000000u);
}

TEST_F(Direct3D9, ViewportPlacesTheDrawing) {
    TRect viewport{16, 8, 48, 40};
    Renderer->SetCullingOff(true);
    // Cleared before the viewport is set, because Direct3D 9 confines a clear to the viewport and
    // the pixels outside would not be black for certain.
    ASSERT_TRUE(Renderer->Clear(nullptr, ClearTarget, 0xFF000000, 1, 0));
    ASSERT_TRUE(Renderer->SetViewport(viewport, 0, 1));
    // The quad's pixel corners are the viewport's own, so it fills exactly the viewport.
    ASSERT_TRUE(Renderer->SetTransform(TransformProjection,
                                       PixelProjection(viewport.Width(), viewport.Height())));
    TOwned<T3DVertexList> list(Renderer->CreateVertexList(4, VertexHasColor, 0));
    T3DSourceVertex v[4];
    const float xs[4] = {-0.5f, 31.5f, 31.5f, -0.5f}, ys[4] = {-0.5f, -0.5f, 31.5f, 31.5f};
    for (int i = 0; i < 4; ++i) {
        v[i].X = xs[i];
        v[i].Y = ys[i];
        v[i].Diffuse = 0xFF00FF00;
    }
    ASSERT_TRUE(list->SetVertices(0, v, 4, 0));
    list->SetDrawRange(0, 2, PrimitiveTriangleFan);
    ASSERT_TRUE(Renderer->BeginScene());
    ASSERT_TRUE(Renderer->DrawVertexList(nullptr, 0, *list, 0));
    ASSERT_TRUE(Renderer->EndScene());
    // The viewport spans columns 16 to 47 and rows 8 to 39. Two opposite corners must be green and
    // their neighbours just outside black, so a shift by a single pixel is caught.
    struct Row {
        int32_t X, Y;
        uint32_t Expected;
    } rows[] = {{16, 8, 0x00FF00}, {47, 39, 0x00FF00}, {15, 8, 0},
                {16, 7, 0},        {48, 39, 0},        {47, 40, 0}};
    for (const Row& r : rows)
        EXPECT_EQ(Pixel(r.X, r.Y), r.Expected) << r.X << "," << r.Y;
}

TEST_F(Direct3D9, SurfacesOfEveryKindReadBack) {
    TOwned<T3DTexture> plain = TwoColourTexture();
    TOwned<T3DTexture> target(Renderer->CreateTexture(TextureKindTargetAlpha, 8, 8, false));
    ASSERT_NE(target, nullptr);
    ASSERT_TRUE(Renderer->SetRenderTarget(target->GetSurface(0)));
    ASSERT_TRUE(Renderer->Clear(nullptr, ClearTarget, 0x80C0A020, 1, 0));
    ASSERT_TRUE(Renderer->SetRenderTarget(nullptr));
    // TFColorA is written blue, green, red, alpha: the clear colour 0x80C0A020 comes back as
    // {0x20, 0xA0, 0xC0, 0x80}. Unlike Pixel, this comparison includes alpha.
    struct Row {
        const char* What;
        T3DSurface* Surface;
        int32_t X, Y;
        TFColorA Expected;
    } rows[] = {{"plain, left", plain->GetSurface(0), 0, 1, {0, 0, 0xFF, 0xFF}},
                {"plain, right", plain->GetSurface(0), 1, 0, {0xFF, 0, 0, 0xFF}},
                {"target with alpha", target->GetSurface(0), 7, 7, {0x20, 0xA0, 0xC0, 0x80}}};
    for (const Row& r : rows) {
        int32_t w = 0, h = 0;
        r.Surface->GetSize(w, h);
        TDirectBitmap out(w, h, PixelFormatA8R8G8B8());
        TSysDirectWrapper view(&out, false);
        ASSERT_TRUE(r.Surface->CopyToBitmap(view)) << r.What;
        EXPECT_EQ(view.Line32(r.Y)[r.X], r.Expected) << r.What;
    }
}

TEST_F(Direct3D9, MisuseIsAnAssertion) {
    T3DMatrix m;
    EXPECT_THROW(Renderer->SetTransform(3, m), EAbort);
    TOwned<T3DVertexList> list(Renderer->CreateVertexList(3, 0, 0));
    T3DSourceVertex v[4];
    // Start 1 plus 3 vertices ends at 4, beyond the 3 the list holds, while start 0 just fits. The
    // source array has four entries, so the list's own bound is what is tested.
    EXPECT_THROW(list->SetVertices(1, v, 3, 0), EAbort) << "past the list's end";
    EXPECT_TRUE(list->SetVertices(0, v, 3, 1));
}

TEST_F(Direct3D9, PlainTextureLevels) {
    // A full chain for 256 x 64 has 9 levels, 256 halved down to 1. At the last, 256 >> 8 is 1 and
    // 64 >> 8 is 0, raised to 1 because no side goes below one texel. Without the anisotropy
    // capability the request for mip levels still gives one level.
    const bool anisotropy = (Engine->GetCapability(u"Raster", 0) & RasterCapsAnisotropy) != 0;
    struct Row {
        int32_t W, H;
        bool Mip;
        int32_t Levels;
    } rows[] = {{256, 64, true, anisotropy ? 9 : 1}, {256, 64, false, 1}, {1, 1, true, 1}};
    for (const Row& r : rows) {
        TOwned<T3DTexture> t(Renderer->CreateTexture(TextureKindPlain, r.W, r.H, r.Mip));
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->GetLevelCount(), r.Levels) << r.W << "x" << r.H;
        int32_t w = 0, h = 0;
        t->GetSurface(r.Levels - 1)->GetSize(w, h);
        EXPECT_EQ(w, std::max(1, r.W >> (r.Levels - 1)));
        EXPECT_EQ(h, std::max(1, r.H >> (r.Levels - 1)));
    }
    EXPECT_EQ(Renderer->CreateTexture(TextureKindPlain, 0, 4, false), nullptr);
    EXPECT_EQ(Renderer->ResultState(), ResultInvalidCall);
}

TEST_F(Direct3D9, TestDeviceOnlyBeforeXP) {
    struct Row {
        uint8_t Version;
        bool TestDevice;
    } rows[] = {{7, true}, {8, false}, {10, false}};
    // The session messages below need an application window to go to. The application may exist
    // already, so it is created only when there is none.
    TRixApplication* app = RixApplication();
    if (!app) {
        app = CreateApplication();
        app->Initialize();
    }
    for (const Row& r : rows) {
        // The version is forced only while the engine is made, so the choice of a test device must
        // be settled by then. The reset comes before the assertion, which would otherwise leave
        // the test with the version still forced.
        ForceWindowsVersionCode(r.Version);
        TOwned<T3DEngine> engine(CreateEngine9());
        ResetWindowsVersionCode();
        ASSERT_NE(engine, nullptr);
        auto* e9 = dynamic_cast<T3DEngine9*>(engine.get());
        EXPECT_EQ(e9->HasTestDevice(), r.TestDevice) << int(r.Version);
        EXPECT_TRUE(engine->IsDeviceUsable()) << int(r.Version);
        // Without a test device a locked session is what says no.
        SendMessageW(app->Handle(), WmWtsSessionChange, WtsSessionLock, 0);
        // SendMessageW returns after the window has handled the message, so the lock is already in
        // effect. An engine with a test device stays usable in spite of it.
        EXPECT_EQ(engine->IsDeviceUsable(), r.TestDevice) << int(r.Version);
        SendMessageW(app->Handle(), WmWtsSessionChange, WtsSessionUnlock, 0);
        EXPECT_TRUE(engine->IsDeviceUsable()) << int(r.Version);
    }
}

// Present puts the back buffer on the screen: the desktop's pixels under a shown window.
TEST(Direct3D9Present, BackBufferReachesTheScreen) {
    if (ExpectNoDirect3D())
        GTEST_SKIP() << "d3d9.dll hidden";
    TOwned<T3DEngine> engine(CreateEngine9());
    ASSERT_NE(engine, nullptr);
    // A popup without a border, so its 64 x 48 client area starts at 40,30 on the desktop. Being
    // topmost keeps ordinary windows off the pixel that is read.
    HWND window =
        CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, L"STATIC", L"", WS_POPUP | WS_VISIBLE, 40,
                        30, 64, 48, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    T3DRendererParams params;
    params.Window = window;
    params.Width = 64;
    params.Height = 48;
    params.BackBufferFormat = D3DFMT_X8R8G8B8;
    TOwned<T3DRenderer> renderer(engine->CreateRenderer(params));
    ASSERT_NE(renderer, nullptr);
    // COLORREF keeps red in its lowest byte and the clear colour keeps blue there, so each row
    // spells its colour both ways. The second row shows that a later frame replaces the first.
    struct Row {
        uint32_t Colour;
        COLORREF Screen;
    } rows[] = {{0xFFFF0000, RGB(255, 0, 0)}, {0xFF0000FF, RGB(0, 0, 255)}};
    for (const Row& r : rows) {
        ASSERT_TRUE(renderer->Clear(nullptr, ClearTarget, r.Colour, 1, 0));
        TRect all{0, 0, 64, 48};
        ASSERT_TRUE(renderer->Present(&all, 1, &all));
        // The window system shows the frame asynchronously; wait for it, boundedly.
        COLORREF got = CLR_INVALID;
        // CLR_INVALID matches neither row, so the screen is read at least once. The wait ends
        // after 100 rounds of 20 ms, about two seconds, and messages are dispatched meanwhile
        // because this thread owns the window.
        for (int i = 0; i < 100 && got != r.Screen; ++i) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageW(&msg);
            HDC screen = GetDC(nullptr);
            got = GetPixel(screen, 40 + 32, 30 + 24);
            ReleaseDC(nullptr, screen);
            if (got != r.Screen)
                Sleep(20);
        }
        EXPECT_EQ(got, r.Screen) << std::hex << r.Colour;
    }
    renderer.reset();
    DestroyWindow(window);
}

// The device is lost at a chosen call over the real device; a new renderer made after it
// draws again.
TEST(Direct3D9Loss, LostMidShowAndMadeAgain) {
    if (ExpectNoDirect3D())
        GTEST_SKIP() << "d3d9.dll hidden";
    T3DEngine* real = CreateEngine9();
    ASSERT_NE(real, nullptr);
    TLosing3DEngine engine(real);
    TOwned<TDumbWindow> window(new TDumbWindow);
    window->SetBounds({0, 0, 32, 32});
    T3DRendererParams params;
    params.Window = window->Handle();
    params.Width = params.Height = 32;
    params.BackBufferFormat = D3DFMT_X8R8G8B8;
    TOwned<T3DRenderer> renderer(engine.CreateRenderer(params));
    ASSERT_NE(renderer, nullptr);
    // A scripted failure is used up by one call: this one hits the Present below, and the new
    // renderer's Present later succeeds.
    engine.Script().Fail("Present", ResultDeviceLost);
    ASSERT_TRUE(renderer->Clear(nullptr, ClearTarget, 0xFFFF0000, 1, 0));
    ASSERT_TRUE(renderer->BeginScene());
    ASSERT_TRUE(renderer->EndScene());
    EXPECT_FALSE(renderer->Present(nullptr, 0, nullptr));
    EXPECT_EQ(renderer->GetResultName(), u"DeviceLost");
    // The owner gives the lost renderer up and makes a new one; the first attempt fails too.
    renderer.reset();
    engine.Script().Fail("CreateRenderer", ResultDeviceLost);
    EXPECT_EQ(engine.CreateRenderer(params), nullptr);
    // With no renderer to ask, the reason for the failure has to be on the engine; the next
    // successful creation sets it back to ResultOk.
    EXPECT_EQ(engine.ResultState(), ResultDeviceLost);
    renderer.reset(engine.CreateRenderer(params));
    ASSERT_NE(renderer, nullptr);
    EXPECT_EQ(engine.ResultState(), ResultOk);
    ASSERT_TRUE(renderer->Clear(nullptr, ClearTarget, 0xFF00FF00, 1, 0));
    ASSERT_TRUE(renderer->BeginScene());
    ASSERT_TRUE(renderer->EndScene());
    EXPECT_TRUE(renderer->Present(nullptr, 0, nullptr));
    TDirectBitmap pixels(32, 32, PixelFormatA8R8G8B8());
    TSysDirectWrapper view(&pixels, false);
    ASSERT_TRUE(renderer->GetRenderTarget()->CopyToBitmap(view));
    // Green can only come from the new renderer, since the lost one cleared to red.
    EXPECT_EQ(view.Line32(5)[5].G, 0xFF);
    EXPECT_EQ(view.Line32(5)[5].R, 0x00);
}

} // namespace
