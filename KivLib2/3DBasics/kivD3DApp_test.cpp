/*
 * Drives the screen, texture and vertex batch classes against a scripted fake engine, and on
 * Windows also draws one triangle through a real Direct3D 9 device. The fake-engine tests share a
 * pattern: a rig builds an application, a screen is made over it, InitDevice creates the renderer,
 * and the test then reads back recorded parameters, call counts or pixels. Failures are armed on
 * the rig's script just before the call that should meet them. The rig is declared before the
 * screen and the screen before its textures, so destruction runs from the dependents back to the
 * application.
 */
#include "KivLib2/3DBasics/kivD3DApp.h"

#include "RixLib/Graphics/rixPixelFormats.h"
#include "tests/support/Fake3DEngine.h"
#include "tests/support/PictureBudget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#ifdef _WIN32
#include "tests/support/D3D9Screen.h"

#include <cstdlib>
#endif

namespace {

T3DEngine* MakeFakeEngine() {
    return new TFake3DEngine;
}

// An application over a fresh fake engine; the factory hook is put back afterwards.
struct TAppRig {
    // The hook is global, so it points at the fake only while the application is constructed. The
    // engine is read out of the application right afterwards, which is why nothing later in a test
    // depends on the hook.
    TAppRig() {
        m_saved = Create3DEngineHook;
        Create3DEngineHook = MakeFakeEngine;
        App.reset(new TD3DApp);
        Create3DEngineHook = m_saved;
        // The cast needs no check because MakeFakeEngine returns just this type. The pointer is
        // borrowed from App and ends with it.
        Engine = static_cast<TFake3DEngine*>(App->Engine.get());
        Script = Engine->Script();
    }
    TOwned<TD3DApp> App;
    TFake3DEngine* Engine;
    // Shared with the engine, so call counts can be read and failures armed without going through
    // the application.
    std::shared_ptr<TFake3DScript> Script;

private:
    T3DEngineFactory m_saved;
};

// A texture whose level 0 texel (x, y) holds its coordinates, so that every level can be
// recomputed from the pattern.
class TPatternTexture : public TCustomTexture {
public:
    using TCustomTexture::TCustomTexture;
    // Counting the calls lets a test tell a texture that was reused from one whose pixels were
    // asked for again.
    void FillLevel0(TSysBitmap& level0) override {
        ++Fills;
        for (int32_t y = 0; y < level0.Height(); ++y)
            for (int32_t x = 0; x < level0.Width(); ++x)
                level0.Line32(y)[x] = Pattern(x, y);
    }
    // The parts are given as blue, green, red, alpha, the order HalveBitmapBox's test sums them
    // in. Texel (3, 2) gives blue 12, green 16, red 5. Blue wraps at x = 64 and green at y = 32,
    // so the pattern repeats on larger textures.
    static TFColorA Pattern(int32_t x, int32_t y) {
        return {uint8_t(x * 4), uint8_t(y * 8), uint8_t((x + y) & 0xFF), 255};
    }
    int32_t Fills = 0;
};

TEST(D3DApp, PowerOfTwoAndTextureSizes) {
    // The upper limit is inclusive: 256 ends the list when the limit is 256, while 255 stops it at
    // 128. A start of 0 must give an empty list, since doubling 0 would never reach a limit.
    EXPECT_EQ(PowerOfTwoSizes(32, 256), (std::vector<int32_t>{32, 64, 128, 256}));
    EXPECT_EQ(PowerOfTwoSizes(32, 255), (std::vector<int32_t>{32, 64, 128}));
    EXPECT_TRUE(PowerOfTwoSizes(0, 256).empty());
    struct Row {
        int32_t N, Size;
    } rows[] = {{-5, 0}, {0, 0}, {1, 32}, {32, 32}, {33, 64}, {256, 256}, {257, 512}};
    // The expected size is the smallest power of two that holds N, but no less than 32: 1 gives
    // 32, 33 gives 64, 257 gives 512. Zero and negative lengths give size 0.
    for (const Row& r : rows) {
        // Starts at a value no row expects, so the comparison below also shows that the scale is
        // written when the size is 0.
        double scale = -1;
        EXPECT_EQ(TextureSizeFor(r.N, scale), r.Size) << r.N;
        EXPECT_DOUBLE_EQ(scale, r.Size ? 1.0 / r.Size : 0.0) << r.N;
    }
}

TEST(D3DApp, SplitLengthIntoSizes) {
    // The pieces cover the length with as little excess as these sizes allow. 700 takes 512 and
    // leaves 188 for a 256, 768 in total instead of 1024. 1000 takes one 1024, because two 512s
    // would cover no less. 1300 leaves 276 after 1024, which needs a 512.
    const std::vector<int32_t> sizes{256, 512, 1024};
    struct Row {
        int32_t Length;
        std::vector<int32_t> Pieces;
    } rows[] = {
        {0, {}},           {-3, {}},       {100, {256}},        {256, {256}},
        {700, {512, 256}}, {1000, {1024}}, {1300, {1024, 512}}, {2100, {1024, 1024, 256}},
    };
    for (const Row& r : rows)
        EXPECT_EQ(SplitLengthIntoSizes(r.Length, sizes), r.Pieces) << r.Length;
}

// A bitmap over its own memory for the mip tests.
struct TOwnedPixels {
    // The scan lines point straight into Pixels, so the vector must keep its size once the bitmap
    // exists. Rows lie w texels apart with no padding. With a height of 0 the loop adds no line,
    // so no element of the empty vector is touched.
    TOwnedPixels(int32_t w, int32_t h) : Pixels(size_t(w * h)) {
        TScanLines lines;
        for (int32_t y = 0; y < h; ++y)
            lines.push_back(reinterpret_cast<uint8_t*>(&Pixels[size_t(y * w)]));
        Bitmap.reset(new TSysBitmap({w, h}, lines, PixelFormatA8R8G8B8()));
    }
    std::vector<TFColorA> Pixels;
    // Declared after Pixels so that it is destroyed first, while the memory it refers to still
    // exists.
    TOwned<TSysBitmap> Bitmap;
};

// The expected texel is the average of a 2 by 2 block of the source, recomputed here
// independently. The rows cover plain halving, sources one texel wide or high, a 1 by 1 source,
// and an odd size: for 3 by 3 the third row and column do not enter the single result.
TEST(D3DApp, HalveBitmapBoxAveragesAndRepeatsEdges) {
    struct Row {
        int32_t SW, SH, DW, DH;
    } rows[] = {{4, 2, 2, 1}, {1, 4, 1, 2}, {4, 1, 2, 1}, {1, 1, 1, 1}, {3, 3, 1, 1}};
    for (const Row& r : rows) {
        TOwnedPixels src(r.SW, r.SH), dst(r.DW, r.DH);
        for (int32_t y = 0; y < r.SH; ++y)
            for (int32_t x = 0; x < r.SW; ++x)
                src.Bitmap->Line32(y)[x] = TPatternTexture::Pattern(x * 7, y * 5);
        HalveBitmapBox(*src.Bitmap, *dst.Bitmap);
        for (int32_t y = 0; y < r.DH; ++y)
            for (int32_t x = 0; x < r.DW; ++x) {
                int32_t sum[4] = {};
                // Bit 0 of k picks the right column of the block and bit 1 the lower row. Clamping
                // to the last column or row makes a source one texel high count its only row
                // twice, instead of reading beyond it.
                for (int32_t k = 0; k < 4; ++k) {
                    const int32_t sx = std::min(2 * x + (k & 1), r.SW - 1);
                    const int32_t sy = std::min(2 * y + (k >> 1), r.SH - 1);
                    const TFColorA c = src.Bitmap->Line32(sy)[sx];
                    sum[0] += c.B, sum[1] += c.G, sum[2] += c.R, sum[3] += c.A;
                }
                // The shift drops the fraction and does not round. For the 4 by 1 source the first
                // block has red 0, 7, 0, 7, a sum of 14, and so gives 3.
                const TFColorA expect{uint8_t(sum[0] >> 2), uint8_t(sum[1] >> 2),
                                      uint8_t(sum[2] >> 2), uint8_t(sum[3] >> 2)};
                EXPECT_EQ(dst.Bitmap->Line32(y)[x], expect) << r.SW << "x" << r.SH;
            }
    }
    // A source without texels has no edge to repeat, so the call has to refuse it with EAbort.
    TOwnedPixels empty(0, 0), one(1, 1);
    EXPECT_THROW(HalveBitmapBox(*empty.Bitmap, *one.Bitmap), EAbort);
}

// A windowed screen takes its projection from the rectangle, 210 - 10 by 120 - 20, whereas an
// exclusive one ignores the rectangle and takes the display's 1024 by 768. The renderer is given
// the display width in both cases.
TEST(D3DApp, InitDeviceWindowedAndExclusive) {
    struct Row {
        bool Exclusive;
        TRect Rect;
        int32_t ProjW, ProjH;
    } rows[] = {{false, {10, 20, 210, 120}, 200, 100}, {true, {0, 0, 50, 50}, 1024, 768}};
    for (const Row& r : rows) {
        TAppRig rig;
        TOwned<TD3DScreen> screen(new TD3DScreen(rig.App.get()));
        // Just the address matters: it stands for a window handle and is compared further down,
        // never used as a window.
        int window = 0;
        screen->InitDevice(&window, r.Rect, r.Exclusive);
        EXPECT_EQ(screen->ProjWidth, r.ProjW);
        EXPECT_EQ(screen->ProjHeight, r.ProjH);
        EXPECT_EQ(screen->ScreenRect, (TRect{0, 0, r.ProjW, r.ProjH}));
        // The back buffer counts as the first entry of the target stack, so a fresh screen has
        // depth 1 and not 0.
        EXPECT_EQ(screen->GetTargetDepth(), 1);
        auto& renderer = static_cast<TFake3DRenderer&>(*screen->Renderer);
        EXPECT_EQ(renderer.Params().Window, &window);
        EXPECT_EQ(renderer.Params().Windowed, r.Exclusive ? 0 : 1);
        EXPECT_EQ(renderer.Params().Width, 1024);
        EXPECT_EQ(screen->MaxTexWidth, 4096);
        ASSERT_TRUE(screen->Batch);
        EXPECT_FALSE(screen->Batch->Blend);
        EXPECT_EQ(screen->Batch->Capacity, 32);
        // The batch and the screen are registered: the screen with the app, the batch with it.
        EXPECT_EQ(rig.App->RegisteredCount(), 1);
        EXPECT_EQ(screen->RegisteredCount(), 1);
    }
}

// The three matrices of a projection, worked out by hand for a texel offset of (0.5, 0.5),
// zn = 0.01 and zf = 1e6: world row 2 and 3 carry (-1 / RW, 1 / RH), the view's row 2
// (1 - (2x + w) / RW, (2y + h) / RH - 1), the projection's diagonal (RW / w, RH / h, q) with
// q = zf / (zf - zn), 1 at (2, 3) and -q zn at (3, 2).
TEST(D3DApp, ProjectionMatrices) {
    constexpr double Q = 1e6 / (1e6 - 0.01);
    struct Row {
        const char* call;
        float X, Y, W, H, RW, RH; // RW 0: SetProjection, over the screen's 640 x 480
        double A, B, VX, VY, SX, SY;
    } rows[] = {
        {"the whole reference area", 0, 0, 200, 100, 200, 100, -0.005, 0.01, 0, 0, 1, 1},
        {"a quarter of it", 50, 20, 100, 40, 400, 200, -0.0025, 0.005, 0.5, -0.6, 4, 5},
        {"a target right of the screen's first", 256, 0, 256, 256, 0, 0, -0.0015625, 1.0 / 480,
         -0.2, 256.0 / 480 - 1, 2.5, 1.875},
        {"a logical size of its own, moved left", -10, 30, 800, 600, 1024, 768, -0.0009765625,
         1.0 / 768, 0.23828125, -0.140625, 1.28, 1.28},
    };
    TAppRig rig;
    TOwned<TD3DScreen> screen(new TD3DScreen(rig.App.get()));
    int window = 0;
    screen->InitDevice(&window, {0, 0, 640, 480}, false);
    auto& renderer = static_cast<TFake3DRenderer&>(*screen->Renderer);
    for (const Row& r : rows) {
        // With RW 0 the reference area is the 640 by 480 screen. For the 256 by 256 target at x =
        // 256 that gives scales 640 / 256 = 2.5 and 480 / 256 = 1.875, and a horizontal shift of 1
        // - (512 + 256) / 640 = -0.2.
        if (r.RW == 0)
            screen->SetProjection(r.X, r.Y, r.W, r.H);
        else
            screen->SetProjection2D(r.X, r.Y, r.W, r.H, r.RW, r.RH);
        // Only entries that differ from a newly made T3DMatrix are written. For the quarter row, x
        // = 50, w = 100 and RW = 400 give 1 - 200 / 400 = 0.5, and y = 20, h = 40 and RH = 200
        // give 80 / 200 - 1 = -0.6.
        T3DMatrix world, view, projection;
        // The same shift stands in the depth row and in the translation row, so a point at depth z
        // is moved by z + 1 times the shift. The division by w, also z + 1, then leaves the same
        // half pixel at every depth.
        world.M[2][0] = world.M[3][0] = float(r.A);
        world.M[2][1] = world.M[3][1] = float(r.B);
        world.M[3][2] = 1;
        view.M[2][0] = float(r.VX);
        view.M[2][1] = float(r.VY);
        projection.M[0][0] = float(r.SX);
        projection.M[1][1] = float(r.SY);
        projection.M[2][2] = float(Q);
        projection.M[2][3] = 1;
        projection.M[3][2] = float(-Q * 0.01);
        projection.M[3][3] = 0;
        const T3DMatrix* expected[3] = {&world, &view, &projection};
        // The transform constants must run from world to projection as 0, 1, 2, because kind also
        // indexes the array of expected matrices.
        for (uint8_t kind = TransformWorld; kind <= TransformProjection; ++kind)
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j)
                    EXPECT_NEAR(renderer.Transform(kind).M[i][j], expected[kind]->M[i][j], 1e-6)
                        << r.call << ": matrix " << int(kind) << " (" << i << ", " << j << ")";
    }
}

// Pixel positions through the layer's device coordinates and the three matrices: the
// rectangle (x, y, w, h) of the reference area fills the target shifted by half a pixel, at
// depth q (1 - zn); a point one reference height away is drawn half as far from the centre.
TEST(D3DApp, ProjectedPixelsLandWhereTheMatricesSay) {
    TAppRig rig;
    TOwned<TD3DScreen> screen(new TD3DScreen(rig.App.get()));
    int window = 0;
    screen->InitDevice(&window, {0, 0, 200, 100}, false);
    auto& renderer = static_cast<TFake3DRenderer&>(*screen->Renderer);
    // Repeats what the pipeline does with a vertex: a row vector is multiplied by world, view and
    // projection in that order, then divided by w. Transposing the product or changing the order
    // would give other positions.
    auto project = [&](TPoint3F p) {
        const TPoint3F d = screen->ToDevice(p);
        double v[4] = {d.x, d.y, d.z, 1};
        for (uint8_t kind = TransformWorld; kind <= TransformProjection; ++kind) {
            const T3DMatrix& m = renderer.Transform(kind);
            double out[4] = {};
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 4; ++i)
                    out[j] += v[i] * m.M[i][j];
            std::copy(out, out + 4, v);
        }
        // For point (200, 0, 100) the device position is (1, 1, 1) and w becomes 2. That gives x =
        // (1 - 0.01) / 2 = 0.495 and y = (1 + 0.02) / 2 = 0.51, the values of the third row.
        return std::array<double, 3>{v[0] / v[3], v[1] / v[3], v[2] / v[3]};
    };
    struct Row {
        float X, Y, W, H;
        TPoint3F P;
        double NX, NY, NZ;
    } rows[] = {
        {0, 0, 200, 100, {0, 0, 0}, -1.005, 1.01, 0.99},
        {0, 0, 200, 100, {200, 100, 0}, 0.995, -0.99, 0.99},
        {0, 0, 200, 100, {200, 0, 100}, 0.495, 0.51, 0.995},
        {100, 50, 100, 50, {100, 50, 0}, -1.01, 1.02, 0.99},
        {100, 50, 100, 50, {150, 75, 0}, -0.01, 0.02, 0.99},
    };
    for (const Row& r : rows) {
        // Zooming into a quarter of the area doubles the half-pixel shift too: the centre of that
        // quarter, (150, 75), lands at (-0.01, 0.02) instead of (-0.005, 0.01).
        screen->SetProjection(r.X, r.Y, r.W, r.H);
        const auto n = project(r.P);
        const std::string at = std::to_string(r.P.x) + ", " + std::to_string(r.P.y) + ", " +
                               std::to_string(r.P.z) + " in " + std::to_string(r.X) + ", " +
                               std::to_string(r.Y);
        EXPECT_NEAR(n[0], r.NX, 1e-5) << at;
        EXPECT_NEAR(n[1], r.NY, 1e-5) << at;
        EXPECT_NEAR(n[2], r.NZ, 1e-5) << at;
    }
}

// Breaks InitDevice at different stages and expects an ED3DError with the stage's message and
// state. A session that is not usable is reported before a renderer is tried and has its own
// message.
TEST(D3DApp, InitDeviceFailures) {
    struct Row {
        const char* Name;
        std::function<void(TAppRig&)> Arrange;
        const char* Operation;
        int32_t State;
    } rows[] = {
        {"locked session", [](TAppRig& r) { r.Engine->Usable = false; }, "Can`t Init", 2},
        {"small textures",
         [](TAppRig& r) { r.Engine->Capabilities[T3DCapability::MaxTexHeight] = 128; },
         "InitDevice", 3},
        {"caps query fails", [](TAppRig& r) { r.Script->Fail("GetCapability", ResultOther, -1); },
         "InitDevice", 3},
        {"lost at creation", [](TAppRig& r) { r.Script->Fail("CreateRenderer", ResultDeviceLost); },
         "InitDevice", 2},
        {"no display mode", [](TAppRig& r) { r.Script->Fail("GetDisplayMode", ResultOther); },
         "InitDevice", 3},
    };
    for (const Row& r : rows) {
        TAppRig rig;
        TOwned<TD3DScreen> screen(new TD3DScreen(rig.App.get()));
        // Arranged after the screen is constructed, so the failure falls on InitDevice and not on
        // the constructor.
        r.Arrange(rig);
        try {
            screen->InitDevice(nullptr, {0, 0, 100, 100}, false);
            ADD_FAILURE() << r.Name << ": no error";
        } catch (const ED3DError& e) {
            EXPECT_EQ(e.Message(), r.Operation) << r.Name;
            EXPECT_EQ(e.State, r.State) << r.Name;
        }
        // A failed start must leave no renderer behind; later drawing calls look at this pointer
        // to decide whether there is a device.
        EXPECT_FALSE(screen->Renderer) << r.Name;
    }
}

// The message names the screen's operation, which need not be the name of the renderer call that
// failed: a failing SetTransform shows up as SetWorld. EndScene(true) also presents, so the
// Present row gets past a working EndScene before it fails.
TEST(D3DApp, DeviceCallFailuresRaiseWithTheirNames) {
    struct Row {
        const char* FakeOp;
        const char* Operation;
        std::function<void(TD3DScreen&)> Act;
    } rows[] = {
        {"BeginScene", "Begin Scene", [](TD3DScreen& s) { s.BeginScene(); }},
        {"EndScene", "End Scene", [](TD3DScreen& s) { s.EndScene(false); }},
        {"Present", "Present", [](TD3DScreen& s) { s.EndScene(true); }},
        {"Clear", "Clear", [](TD3DScreen& s) { s.Clear(0); }},
        {"SetViewport", "SetViewPort",
         [](TD3DScreen& s) {
             s.SetViewPort({0, 0, 5, 5}, 0, 1);
         }},
        {"SetTransform", "SetWorld", [](TD3DScreen& s) { s.SetProjection(0, 0, 10, 10); }},
        {"DrawVertexList", "TVertexBuffer: Draw",
         [](TD3DScreen& s) {
             s.DrawColoredTriangle2D({0, 0}, {10, 0}, {0, 10}, 0, 0, 0);
         }},
    };
    for (const Row& r : rows) {
        TAppRig rig;
        TOwned<TD3DScreen> screen(new TD3DScreen(rig.App.get()));
        screen->InitDevice(nullptr, {0, 0, 100, 100}, false);
        // Armed after InitDevice, because starting the device may use the same renderer calls and
        // would fail too early.
        rig.Script->Fail(r.FakeOp, ResultDeviceLost);
        try {
            r.Act(*screen);
            ADD_FAILURE() << r.Operation << ": no error";
        } catch (const ED3DError& e) {
            EXPECT_EQ(e.Message(), r.Operation);
            EXPECT_EQ(e.State, ResultDeviceLost) << r.Operation;
            // The state stays on the screen as well as in the exception, so code that swallowed
            // the error can still see that the device was lost.
            EXPECT_EQ(screen->LastStatus, ResultDeviceLost);
        }
    }
}

// Before InitDevice drawing is silently skipped, so a window can paint without first asking for a
// device. A missing owner is an error, though, with a different exception type for the screen and
// for the vertex buffer.
TEST(D3DApp, ScreenWithoutRenderer) {
    TAppRig rig;
    TOwned<TD3DScreen> screen(new TD3DScreen(rig.App.get()));
    EXPECT_NO_THROW(screen->FillRect(0xFF00FF00u, {0, 0, 4, 4}));
    EXPECT_NO_THROW(screen->Clear(0));
    EXPECT_EQ(rig.Script->CountOf("Clear"), 0);
    EXPECT_THROW(TD3DScreen(nullptr), EAbort);
    EXPECT_THROW(TVertexBuffer(nullptr), ED3DError);
}

TEST(D3DApp, TrianglesReachTheBackBuffer) {
    TAppRig rig;
    TOwned<TD3DScreen> screen(new TD3DScreen(rig.App.get()));
    screen->InitDevice(nullptr, {0, 0, 200, 100}, false);
    auto& renderer = static_cast<TFake3DRenderer&>(*screen->Renderer);
    screen->BeginScene();
    screen->Clear(0xFF000000u);
    const uint32_t red = 0xFFFF0000u;
    screen->DrawColoredTriangle2D({10, 10}, {110, 10}, {10, 60}, red, red, red);
    screen->EndScene(true);
    EXPECT_EQ(renderer.Presented(), 1);
    struct Row {
        int32_t X, Y;
        bool Inside;
    } rows[] = {{15, 15, true},   {60, 20, true},   {15, 50, true},
                {100, 50, false}, {150, 80, false}, {5, 5, false}};
    // A probe is inside when (x - 10) / 100 + (y - 10) / 50 is below 1. (60, 20) gives 0.7 and
    // (100, 50) gives 1.7. The probes keep well away from the edges, so the half-pixel shift
    // cannot change an answer.
    for (const Row& r : rows)
        EXPECT_EQ(renderer.BackBuffer().Pixel(r.X, r.Y) == red, r.Inside) << r.X << "," << r.Y;
}

TEST(D3DApp, RenderTargetStack) {
    TAppRig rig;
    TOwned<TD3DScreen> screen(new TD3DScreen(rig.App.get()));
    screen->InitDevice(nullptr, {0, 0, 200, 100}, false);
    T3DSurface* back = screen->Renderer->GetRenderTarget();
    // Null takes the top target off the stack. At depth 1 there is nothing to take off, so the
    // back buffer has to stay.
    screen->SetRenderTarget(nullptr);
    EXPECT_EQ(screen->GetTargetDepth(), 1);
    EXPECT_EQ(screen->Renderer->GetRenderTarget(), back);

    TOwned<TPatternTexture> target(new TPatternTexture(screen.get()));
    target->SetKind(TextureKindTarget);
    target->SetSize(64, 32);
    screen->SetRenderTarget(target.get(), 30, 40);
    EXPECT_EQ(screen->GetTargetDepth(), 2);
    // The offset becomes the top left corner and the texture size is added to it: 30 + 64 = 94 and
    // 40 + 32 = 72.
    EXPECT_EQ(screen->GetTargetRect(), (TRect{30, 40, 94, 72}));
    EXPECT_EQ(target->Fills, 0); // render targets are not filled from pixels
    screen->SetRenderTarget(nullptr);
    EXPECT_EQ(screen->GetTargetDepth(), 1);
    EXPECT_EQ(screen->Renderer->GetRenderTarget(), back);
    // Back at the bottom, the target rectangle is the display's size and not the window's 200 by
    // 100.
    EXPECT_EQ(screen->GetTargetRect(), (TRect{0, 0, 1024, 768}));
}

// The chain goes on until both sides are 1, so the longer side sets its length: 64, 32, 16, 8, 4,
// 2, 1 makes 7 levels. The 20 by 20 row is first raised to 32 by 32 and so has 6.
TEST(D3DApp, MipLevelsOfNonSquareTextures) {
    struct Row {
        int32_t W, H, Levels;
    } rows[] = {{64, 32, 7}, {32, 128, 8}, {20, 20, 6}};
    for (const Row& r : rows) {
        TAppRig rig;
        TOwned<TD3DScreen> screen(new TD3DScreen(rig.App.get()));
        screen->InitDevice(nullptr, {0, 0, 100, 100}, false);
        TOwned<TPatternTexture> tex(new TPatternTexture(screen.get()));
        tex->SetSize(r.W, r.H);
        tex->SetMipMaps(true);
        auto* device = static_cast<TFake3DTexture*>(tex->GetTexture());
        ASSERT_TRUE(device);
        ASSERT_EQ(device->GetLevelCount(), r.Levels);
        EXPECT_EQ(tex->Fills, 1);
        // Each level recomputed from the one before it; no level stays locked.
        for (int32_t i = 0; i < r.Levels; ++i) {
            TFake3DSurface& level = device->Level(i);
            EXPECT_FALSE(level.IsLocked());
            EXPECT_EQ((TSize{level.Width(), level.Height()}), tex->LevelSize(i));
        }
        TFake3DSurface& level0 = device->Level(0);
        EXPECT_EQ(level0.Pixel(3, 2), 0u | (255u << 24) | (uint32_t((3 + 2) & 0xFF) << 16) |
                                          (uint32_t(2 * 8) << 8) | uint32_t(3 * 4))
            << "level 0 texel";
        const int32_t last = r.Levels - 1;
        EXPECT_EQ(device->Level(last).Width(), 1);
        EXPECT_EQ(device->Level(last).Height(), 1);
        // Alpha is 255 in every texel of the pattern, and four times 255 divided by 4 is 255
        // again, so averaging must bring it unchanged down to the last level.
        EXPECT_EQ(device->Level(last).Pixel(0, 0) >> 24, 255u);
        // A second use makes nothing new.
        EXPECT_EQ(tex->GetTexture(), device);
        EXPECT_EQ(rig.Script->CountOf("CreateTexture"), 1);
    }
}

TEST(D3DApp, ReleaseDeviceDropsEveryResourceAndRecreatesOnUse) {
    TAppRig rig;
    TOwned<TD3DScreen> screen(new TD3DScreen(rig.App.get()));
    screen->InitDevice(nullptr, {0, 0, 100, 100}, false);
    TOwned<TPatternTexture> a(new TPatternTexture(screen.get())),
        b(new TPatternTexture(screen.get()));
    a->SetSize(40, 40);
    b->SetSize(300, 10);
    ASSERT_TRUE(a->GetTexture());
    ASSERT_TRUE(b->GetTexture());
    EXPECT_EQ(screen->RegisteredCount(), 3); // the batch and two textures
    // Drops the device side of the batch and both textures but leaves the objects registered, so a
    // later InitDevice can serve them again.
    screen->ReleaseDevice();
    EXPECT_FALSE(screen->Renderer);
    EXPECT_FALSE(a->Texture);
    EXPECT_FALSE(b->Texture);
    EXPECT_EQ(a->TexWidth, 64);          // settings survive
    EXPECT_EQ(a->GetTexture(), nullptr); // no device: nothing is made
    screen->InitDevice(nullptr, {0, 0, 100, 100}, false);
    EXPECT_TRUE(a->GetTexture());
    // The pixels went with the device texture, so the second creation has to ask for them once
    // more.
    EXPECT_EQ(a->Fills, 2);
    // Freeing a texture unlinks it; freeing the screen detaches the rest.
    b.reset();
    EXPECT_EQ(screen->RegisteredCount(), 2);
    // The screen goes before texture a on purpose. The texture's back pointer must be cleared, or
    // its own destruction would later reach into a freed screen.
    screen.reset();
    EXPECT_EQ(a->Screen, nullptr);
    EXPECT_FALSE(a->Texture);
    EXPECT_EQ(a->GetTexture(), nullptr);
    EXPECT_EQ(rig.App->RegisteredCount(), 0);
}

// A plain texture is charged twice its bytes, matching the managed pool that T3DRenderer9 uses for
// this kind, where Direct3D keeps a system memory copy beside the device's. Render targets are not
// charged.
TEST(D3DApp, PlainTexturesHoldTheirBytesTwiceFromThePictureMemory) {
    enum Outcome { Made, Refused, DeviceShort };
    struct Row {
        const char* shows;
        uint8_t kind;
        int32_t w, h;
        bool mipMaps;
        Outcome outcome;
    } rows[] = {
        {"a plain texture", TextureKindPlain, 40, 40, false, Made},
        {"with its mip levels", TextureKindPlain, 40, 10, true, Made},
        {"a render target is the drawer's own", TextureKindTarget, 64, 64, false, Made},
        {"beyond the budget", TextureKindPlain, 40, 40, false, Refused},
        {"the device has no memory", TextureKindPlain, 40, 40, false, DeviceShort},
    };
    TPictureMemory& memory = PictureMemory();
    for (const Row& r : rows) {
        // The picture memory outlives each row, so the guard comes first and is destroyed last,
        // after the texture has given its bytes back.
        TPictureBudgetGuard guard;
        TAppRig rig;
        TOwned<TD3DScreen> screen(new TD3DScreen(rig.App.get()));
        screen->InitDevice(nullptr, {0, 0, 100, 100}, false);
        TOwned<TPatternTexture> t(new TPatternTexture(screen.get()));
        t->SetKind(r.kind);
        t->SetSize(r.w, r.h);
        t->SetMipMaps(r.mipMaps);
        const int64_t before = memory.Used();
        // A limit equal to what is already in use leaves no room for even one more byte.
        if (r.outcome == Refused)
            memory.SetLimit(before);
        if (r.outcome == DeviceShort)
            rig.Script->Fail("CreateTexture", ResultOutOfMemory);
        const int32_t made = rig.Script->CountOf("CreateTexture");
        if (r.outcome != Made) {
            EXPECT_THROW(t->GetTexture(), EPictureMemory) << r.shows;
            memory.SetLimit(guard.Saved);
            EXPECT_FALSE(t->Texture) << r.shows;
            // When the device is short of memory the bytes were already booked, so the failing
            // path has to return them.
            EXPECT_EQ(memory.Used(), before) << r.shows;
            EXPECT_EQ(rig.Script->CountOf("CreateTexture") - made, r.outcome == Refused ? 0 : 1)
                << r.shows << ": a refused texture is not even asked for";
            continue;
        }
        auto* device = static_cast<TFake3DTexture*>(t->GetTexture());
        ASSERT_NE(device, nullptr) << r.shows;
        const bool plain = r.kind == TextureKindPlain;
        EXPECT_EQ(memory.Used() - before, plain ? 2 * device->Bytes() : 0) << r.shows;
        t->ReleaseResources();
        EXPECT_EQ(memory.Used(), before) << r.shows << ": given back with the texture";
        // Made a second time so that freeing the texture object is tested as a way of giving the
        // bytes back, apart from ReleaseResources.
        ASSERT_TRUE(t->GetTexture()) << r.shows;
        t.reset();
        EXPECT_EQ(memory.Used(), before) << r.shows << ": given back when freed";
    }
}

TEST(D3DApp, TranslucentTextureWithZeroAlphaDrawsNothing) {
    struct Row {
        bool Translucent;
        uint8_t Alpha;
        // Two draws are one from Draw2D and one from Draw3D. Alpha 0 suppresses them only together
        // with Translucent; without that flag the alpha is ignored and both still draw.
        int32_t Draws;
    } rows[] = {{true, 0, 0}, {true, 128, 2}, {false, 0, 2}};
    for (const Row& r : rows) {
        TAppRig rig;
        TOwned<TD3DScreen> screen(new TD3DScreen(rig.App.get()));
        screen->InitDevice(nullptr, {0, 0, 100, 100}, false);
        TOwned<TPatternTexture> tex(new TPatternTexture(screen.get()));
        tex->SetSize(32, 32);
        tex->Translucent = r.Translucent;
        tex->Alpha = r.Alpha;
        const int32_t before = rig.Script->CountOf("DrawVertexList");
        tex->Draw2D({10, 10}, {0, 0}, {0, 0, 32, 32}, {1, 0}, {0, 1});
        tex->Draw3D({10, 10, 0}, {0, 0}, {0, 0, 32, 32}, {1, 0, 0}, {0, 1, 0});
        EXPECT_EQ(rig.Script->CountOf("DrawVertexList") - before, r.Draws);
    }
}

TEST(D3DApp, MappedTrianglesFlushWhenFull) {
    TAppRig rig;
    TOwned<TD3DScreen> screen(new TD3DScreen(rig.App.get()));
    screen->InitDevice(nullptr, {0, 0, 100, 100}, false);
    TOwned<TPatternTexture> tex(new TPatternTexture(screen.get()));
    tex->SetSize(64, 64);
    TOwned<TVertexBuffer> batch(new TVertexBuffer(screen.get()));
    // Room for four triangles. Ten additions therefore flush twice, after 4 and 8, and leave 2
    // pending; the explicit Flush makes the third draw.
    batch->Allocate(4, 1);
    // The tile axes are two pixels long per texel and the origin is (10, 10). Position (30, 10)
    // lies 20 pixels along the first axis, which is texel 10.
    batch->SetTileTexture(tex.get(), {2, 0}, {0, 2}, {10, 10});
    const int32_t before = rig.Script->CountOf("DrawVertexList");
    for (int i = 0; i < 10; ++i)
        batch->AddMappedTriangle({10, 10, 0}, {30, 10, 0}, {10, 30, 0}, 0, 0, 0);
    EXPECT_EQ(batch->Count, 2);
    // Position (30, 10) is texel (10, 0) of the map, scaled by 1 / 64.
    const T3DSourceVertex& v = batch->Vertices[1];
    EXPECT_FLOAT_EQ(v.UV[0][0], 10.0f / 64);
    EXPECT_FLOAT_EQ(v.UV[0][1], 0.0f);
    EXPECT_FLOAT_EQ(v.X, 2 * 30.0f / 100 - 1);
    // Device y points up while pixel y points down, hence the reversed sign: pixel 10 of 100
    // becomes 0.8.
    EXPECT_FLOAT_EQ(v.Y, 1 - 2 * 10.0f / 100);
    batch->Flush();
    EXPECT_EQ(rig.Script->CountOf("DrawVertexList") - before, 3);
    // AddTriangle never flushes on its own.
    batch->BeginUntextured();
    for (int i = 0; i < 4; ++i)
        batch->AddTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 0, 0, 0, nullptr, 0);
    EXPECT_THROW(batch->AddTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 0, 0, 0, nullptr, 0), EAbort);
}

#ifdef _WIN32
// The projection and the texel shift over the real device: a triangle given in pixels lands
// on those pixels of the back buffer.
TEST(D3DAppDirect3D9, TrianglesLandOnTheirPixels) {
    // Setting the variable to any value skips the test, for runs where the library is deliberately
    // out of reach.
    if (std::getenv("KIV_EXPECT_NO_D3D"))
        GTEST_SKIP() << "d3d9.dll hidden";
    TD3D9Screen rig(64, 64);
    ASSERT_TRUE(rig.Screen);
    TD3DScreen* screen = rig.Screen.get();
    screen->BeginScene();
    screen->Clear(0xFF000000u);
    const uint32_t green = 0xFF00FF00u;
    screen->DrawColoredTriangle2D({8, 8}, {40, 8}, {8, 40}, green, green, green);
    // Ends the scene without presenting, so the drawn pixels are still in the back buffer when
    // they are copied.
    screen->EndScene(false);
    int32_t w = 0, h = 0;
    T3DSurface* back = screen->Renderer->GetRenderTarget();
    back->GetSize(w, h);
    TOwnedPixels pixels(w, h);
    ASSERT_TRUE(back->CopyToBitmap(*pixels.Bitmap));
    struct Row {
        int32_t X, Y;
        bool Inside;
    } rows[] = {{8, 8, true},  {36, 9, true},   {9, 36, true},
                {7, 7, false}, {40, 40, false}, {30, 30, false}};
    // Inside means x and y of at least 8 and (x - 8) + (y - 8) below 32: (36, 9) gives 29, (30,
    // 30) gives 44. The pair (8, 8) and (7, 7) sits right at the corner, where a projection off by
    // a pixel would show.
    for (const Row& r : rows)
        EXPECT_EQ(pixels.Bitmap->Line32(r.Y)[r.X].G == 255, r.Inside) << r.X << "," << r.Y;
}
#endif

} // namespace
