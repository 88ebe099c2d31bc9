/*
 * Runs table-driven checks on the helpers around the device interface, then drives a software
 * engine, and a wrapper that makes chosen calls fail, through that same interface. The drawing
 * tests build a FakeRig, set a pixel projection, upload a vertex list and draw it, then read
 * single pixels back from the back buffer. Failures are set up by giving a script the name of a
 * call and a result state, which the next call of that name then answers. The engine factory hook
 * is global state, so the test that changes it puts the old value back.
 */
#include "KivLib2/3DBasics/kiv3DDevice.h"

#include "tests/support/Fake3DEngine.h"
#include "tests/support/Losing3DEngine.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// The value 200 is no named state and falls back to the text Other, the same as ResultOther, so an
// unexpected code still gives a printable name.
TEST(T3DDevice, ResultStateNames) {
    struct Row {
        uint8_t State;
        const char16_t* Name;
    } rows[] = {{ResultOk, u"Ok"},
                {ResultInvalidCall, u"InvalidCall"},
                {ResultDeviceLost, u"DeviceLost"},
                {ResultOther, u"Other"},
                {ResultOutOfMemory, u"OutOfMemory"},
                {200, u"Other"}};
    for (const Row& r : rows)
        EXPECT_EQ(ResultStateName(r.State), r.Name) << int(r.State);
}

// Matching ignores letter case but needs the whole name: the prefix maxtex and a name with a
// trailing space both give Unknown.
TEST(T3DDevice, CapabilityNamesInAnyCase) {
    struct Row {
        const char16_t* Name;
        T3DCapability Capability;
    } rows[] = {
        {u"MaxAnisotropy", T3DCapability::MaxAnisotropy},
        {u"maxanisotropy", T3DCapability::MaxAnisotropy},
        {u"PIXELSHADERVERSION", T3DCapability::PixelShaderVersion},
        {u"MaxTexWidth", T3DCapability::MaxTexWidth},
        {u"maxTexHeight", T3DCapability::MaxTexHeight},
        {u"Raster", T3DCapability::Raster},
        {u"vendor", T3DCapability::Vendor},
        {u"", T3DCapability::Unknown},
        {u"maxtex", T3DCapability::Unknown},
        {u"vendor ", T3DCapability::Unknown},
    };
    for (const Row& r : rows)
        EXPECT_EQ(CapabilityOfName(r.Name), r.Capability);
}

// For n primitives the count is n for points, 2n for a line list, n + 1 for a line strip, 3n for a
// triangle list and n + 2 for a strip or fan. A count of zero or below gives 0, so a fan of -1
// does not come out as 1 vertex. The type value 6 gives 0 as well.
TEST(T3DDevice, VerticesOfPrimitives) {
    struct Row {
        uint8_t Type;
        int32_t Count;
        int32_t Vertices;
    } rows[] = {
        {PrimitivePoints, 5, 5},       {PrimitiveLineList, 3, 6},      {PrimitiveLineStrip, 3, 4},
        {PrimitiveTriangleList, 2, 6}, {PrimitiveTriangleStrip, 2, 4}, {PrimitiveTriangleFan, 3, 5},
        {PrimitiveTriangleList, 0, 0}, {PrimitiveTriangleFan, -1, 0},  {6, 4, 0}};
    for (const Row& r : rows)
        EXPECT_EQ(VerticesOfPrimitives(r.Type, r.Count), r.Vertices) << int(r.Type);
}

// An engine that keeps the base answer of IsDeviceUsable.
class TPlainEngine : public T3DEngine {
public:
    int32_t FindBestAdapter(const TRect&) override { return 0; }
    int32_t GetCapability(WideStringView, int32_t) override { return 0; }
    bool GetDisplayMode(T3DDisplayMode&, int32_t) override { return true; }
    T3DRenderer* CreateRenderer(const T3DRendererParams&) override { return nullptr; }
};

// No other call is made first, so this pins what a fresh engine answers: usable, with the state
// Ok.
TEST(T3DDevice, BaseEngineIsAlwaysUsable) {
    TPlainEngine engine;
    EXPECT_TRUE(engine.IsDeviceUsable());
    EXPECT_EQ(engine.GetResultName(), u"Ok");
}

T3DEngine* MakeFake() {
    return new TFake3DEngine;
}

// A missing hook and a hook that returns null both lead to a null engine. Otherwise the caller
// gets the very object the hook made.
TEST(T3DDevice, FactoryHook) {
    T3DEngineFactory saved = Create3DEngineHook;
    Create3DEngineHook = nullptr;
    EXPECT_EQ(Create3DEngine(), nullptr);
    Create3DEngineHook = &MakeFake;
    TOwned<T3DEngine> engine = Create3DEngine();
    EXPECT_NE(dynamic_cast<TFake3DEngine*>(engine.get()), nullptr);
    Create3DEngineHook = []() -> T3DEngine* { return nullptr; };
    EXPECT_EQ(Create3DEngine(), nullptr);
    Create3DEngineHook = saved;
}

// ---- The fake engine behind the interface ---------------------------------------------------

struct FakeRig {
    // Declared ahead of Renderer and so destroyed after it, because members go in reverse order of
    // declaration.
    TFake3DEngine Engine;
    TOwned<T3DRenderer> Renderer;
    // A second, non-owning pointer to the object in Renderer, used to read pixels.
    TFake3DRenderer* Fake = nullptr;

    explicit FakeRig(int32_t w = 8, int32_t h = 8) {
        T3DRendererParams params;
        params.Width = w;
        params.Height = h;
        Renderer.reset(Engine.CreateRenderer(params));
        Fake = dynamic_cast<TFake3DRenderer*>(Renderer.get());
    }
    uint32_t Pixel(int32_t x, int32_t y) { return Fake->BackBuffer().Pixel(x, y); }
    // A list of the vertices in pixel coordinates through an orthographic projection.
    TOwned<T3DVertexList> List(const std::vector<T3DSourceVertex>& v, uint8_t type,
                               int32_t primitives, uint32_t flags = VertexHasColor,
                               int32_t pairs = 0) {
        TOwned<T3DVertexList> list(Renderer->CreateVertexList(int32_t(v.size()), flags, pairs));
        list->SetVertices(0, v.data(), int32_t(v.size()), 0);
        // The primitive count is passed on without comparing it with the number of vertices, which
        // lets a test ask for more triangles than the list holds.
        list->SetDrawRange(0, primitives, type);
        return list;
    }
    void PixelProjection() {
        // The leading :: picks the free function. The plain name would find this method itself,
        // which takes no arguments.
        Renderer->SetTransform(TransformProjection, ::PixelProjection(Fake->BackBuffer().Width(),
                                                                      Fake->BackBuffer().Height()));
    }
};

// Fills the position in the plane, the colour and the first texture coordinate pair; the other
// fields keep the defaults of T3DSourceVertex.
T3DSourceVertex V(float x, float y, uint32_t colour = 0xFFFFFFFF, float u = 0, float v = 0) {
    T3DSourceVertex r;
    r.X = x;
    r.Y = y;
    r.Diffuse = colour;
    r.UV[0][0] = u;
    r.UV[0][1] = v;
    return r;
}

// The right and bottom edges of a rectangle are outside it: {2, 2, 4, 4} colours pixel (2, 3) but
// not (4, 4). A null rectangle with count 0 fills the whole viewport.
TEST(TFake3DEngine, ClearFillsRectanglesOrTheViewport) {
    FakeRig rig;
    TRect r{2, 2, 4, 4};
    ASSERT_TRUE(rig.Renderer->Clear(nullptr, ClearTarget, 0xFF112233, 1, 0));
    ASSERT_TRUE(rig.Renderer->Clear(&r, ClearTarget, 0xFF445566, 1, 1));
    EXPECT_EQ(rig.Pixel(0, 0), 0xFF112233u);
    EXPECT_EQ(rig.Pixel(2, 3), 0xFF445566u);
    EXPECT_EQ(rig.Pixel(4, 4), 0xFF112233u);
    // Clearing depth alone must leave the colours as they were, even though a colour is passed
    // along.
    ASSERT_TRUE(rig.Renderer->Clear(nullptr, ClearDepth, 0xFF000000, 1, 0));
    EXPECT_EQ(rig.Pixel(0, 0), 0xFF112233u);
}

TEST(TFake3DEngine, QuadCoversEveryPixelOnceAndCullingDropsCounterClockwise) {
    struct Row {
        const char* What;
        bool CullingOff;
        bool Reversed;
        uint32_t Expected;
    } rows[] = {{"clockwise, culled mode", false, false, 0xFF00FF00},
                {"counter-clockwise, culled mode", false, true, 0xFF000000},
                {"counter-clockwise, no culling", true, true, 0xFF00FF00}};
    for (const Row& row : rows) {
        // A new rig for each row keeps the culling mode and pixels of one case out of the next.
        FakeRig rig;
        rig.PixelProjection();
        rig.Renderer->SetCullingOff(row.CullingOff);
        rig.Renderer->Clear(nullptr, ClearTarget, 0xFF000000, 1, 0);
        // Half-pixel shifted corners: pixel centres of 0..7 lie inside, none on the edge.
        std::vector<T3DSourceVertex> v = {V(-0.5f, -0.5f, 0xFF00FF00), V(7.5f, -0.5f, 0xFF00FF00),
                                          V(7.5f, 7.5f, 0xFF00FF00), V(-0.5f, 7.5f, 0xFF00FF00)};
        // Swapping corners 1 and 3 keeps the same square but walks it the other way round: top
        // left, bottom left, bottom right, top right.
        if (row.Reversed)
            std::swap(v[1], v[3]);
        auto list = rig.List(v, PrimitiveTriangleFan, 2);
        ASSERT_TRUE(rig.Renderer->DrawVertexList(nullptr, 0, *list, 0));
        // Checking the full 8 by 8 area also covers the diagonal shared by the two triangles,
        // where a gap would show.
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < 8; ++x)
                ASSERT_EQ(rig.Pixel(x, y), row.Expected) << row.What << " at " << x << "," << y;
    }
}

// BlendMaximum takes the larger value per channel without scaling by alpha: red is max(0xFF, 0) =
// 0xFF and blue is max(0, 0x80) = 0x80. The loop compares red, green and blue and leaves the alpha
// of the result unchecked.
TEST(TFake3DEngine, HalfTransparentBlendsAndMaximumKeepsTheBrighter) {
    struct Row {
        uint8_t Blend;
        uint32_t Source;
        uint32_t Expected;
    } rows[] = {{BlendAdd, 0x80FF0000, 0xFF800040}, {BlendMaximum, 0x80FF0000, 0xFFFF0080}};
    for (const Row& row : rows) {
        FakeRig rig(4, 4);
        rig.PixelProjection();
        rig.Renderer->Clear(nullptr, ClearTarget, 0xFF000080, 1, 0);
        rig.Renderer->SetOption(row.Blend);
        // The corners run clockwise on screen, so the triangle survives the default culling, and
        // pixel (0, 0) lies well inside it.
        auto list = rig.List(
            {V(-0.5f, -0.5f, row.Source), V(3.5f, -0.5f, row.Source), V(-0.5f, 3.5f, row.Source)},
            PrimitiveTriangleList, 1);
        ASSERT_TRUE(rig.Renderer->DrawVertexList(nullptr, 0, *list, 0));
        uint32_t p = rig.Pixel(0, 0);
        // Alpha 0x80 of 255 over blue 0x80: red about 128, blue about 64.
        for (int shift : {16, 8, 0})
            EXPECT_NEAR(int((p >> shift) & 0xFF), int((row.Expected >> shift) & 0xFF), 1)
                << int(row.Blend) << " shift " << shift;
    }
}

// Corners that are not finite, or that enclose no area, still make a successful draw call that
// leaves the black background. A finite quad reaching a million pixels out has to be clipped and
// still cover the target.
TEST(TFake3DEngine, UnusableVerticesDrawNothingAndHugeOnesAreClipped) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Row {
        const char* What;
        float X0, Y0, X1, Y1;
        bool Covers;
    } rows[] = {{"not a number", nan, 0, 8, 8, false},
                {"infinite", -inf, -inf, inf, inf, false},
                {"degenerate", 1, 1, 1, 1, false},
                {"far beyond the target", -1e6f, -1e6f, 1e6f, 1e6f, true}};
    for (const Row& r : rows) {
        FakeRig rig;
        rig.PixelProjection();
        // With culling off, a pixel that stays black cannot be put down to the winding of the
        // corners.
        rig.Renderer->SetCullingOff(true);
        rig.Renderer->Clear(nullptr, ClearTarget, 0xFF000000, 1, 0);
        auto list = rig.List({V(r.X0, r.Y0, 0xFFFFFFFF), V(r.X1, r.Y0, 0xFFFFFFFF),
                              V(r.X1, r.Y1, 0xFFFFFFFF), V(r.X0, r.Y1, 0xFFFFFFFF)},
                             PrimitiveTriangleFan, 2);
        ASSERT_TRUE(rig.Renderer->DrawVertexList(nullptr, 0, *list, 0)) << r.What;
        // Pixels off the fan's diagonal, where the edge values of so large a quad are rounding
        // noise that x87 and SSE arithmetic round apart.
        EXPECT_EQ(rig.Pixel(1, 6), r.Covers ? 0xFFFFFFFFu : 0xFF000000u) << r.What;
        EXPECT_EQ(rig.Pixel(6, 1), r.Covers ? 0xFFFFFFFFu : 0xFF000000u) << r.What;
    }
}

// Two separate triangles need 6 vertices and the list has 3. The draw has to refuse this with
// InvalidCall instead of reading past the end.
TEST(TFake3DEngine, DrawRangePastTheListIsAnInvalidCall) {
    FakeRig rig;
    auto list = rig.List({V(0, 0), V(1, 0), V(0, 1)}, PrimitiveTriangleList, 2);
    EXPECT_FALSE(rig.Renderer->DrawVertexList(nullptr, 0, *list, 0));
    EXPECT_EQ(rig.Renderer->ResultState(), ResultInvalidCall);
}

TEST(TFake3DEngine, TexturedDrawSamplesLevelZero) {
    FakeRig rig(4, 4);
    rig.PixelProjection();
    TOwned<T3DTexture> texture(rig.Renderer->CreateTexture(TextureKindPlain, 2, 2, false));
    ASSERT_NE(texture, nullptr);
    // One level, because the last argument of CreateTexture asks for no mip chain.
    EXPECT_EQ(texture->GetLevelCount(), 1);
    T3DSurface* level = texture->GetSurface(0);
    TRefBitmap* bits = level->Lock({0, 0, 2, 2}, false);
    ASSERT_NE(bits, nullptr);
    // The left column becomes red and the right column blue, so the colour drawn tells which half
    // of the texture was sampled.
    bits->FillRect({0, 0, 1, 2}, 0xFFFF0000);
    bits->FillRect({1, 0, 2, 2}, 0xFF0000FF);
    ASSERT_TRUE(level->Unlock(bits));
    // Unlock clears the caller's pointer, so that the bits cannot be used after they were given
    // back.
    EXPECT_EQ(bits, nullptr);
    auto list = rig.List({V(-0.5f, -0.5f, 0xFFFFFFFF, 0, 0), V(3.5f, -0.5f, 0xFFFFFFFF, 1, 0),
                          V(3.5f, 3.5f, 0xFFFFFFFF, 1, 1), V(-0.5f, 3.5f, 0xFFFFFFFF, 0, 1)},
                         PrimitiveTriangleFan, 2, VertexHasColor, 1);
    T3DTexture* stages[] = {texture.get()};
    ASSERT_TRUE(rig.Renderer->DrawVertexList(stages, DrawTextured, *list, 1));
    // Across the 4 pixels u runs from 0 at x = -0.5 to 1 at x = 3.5, so pixel 0 samples u = 0.125
    // in the red column and pixel 3 samples u = 0.875 in the blue one.
    EXPECT_EQ(rig.Pixel(0, 1), 0xFFFF0000u);
    EXPECT_EQ(rig.Pixel(3, 2), 0xFF0000FFu);
}

// The chain runs until the longer side reaches 1: 256 = 2^8 gives 9 levels. The shorter side stops
// at 1 on the way, as 64 >> 8 is 0 and is raised to 1. The target kinds get a single level even
// when a chain is asked for.
TEST(TFake3DEngine, MipChainOnlyForPlainTexturesThatAskForIt) {
    FakeRig rig;
    struct Row {
        uint8_t Kind;
        int32_t W, H;
        bool Mip;
        int32_t Levels;
    } rows[] = {{TextureKindPlain, 256, 64, true, 9},
                {TextureKindPlain, 256, 64, false, 1},
                {TextureKindTarget, 256, 256, true, 1},
                {TextureKindTargetAlpha, 1, 1, true, 1}};
    for (const Row& r : rows) {
        TOwned<T3DTexture> t(rig.Renderer->CreateTexture(r.Kind, r.W, r.H, r.Mip));
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->GetLevelCount(), r.Levels);
        int32_t w = 0, h = 0;
        t->GetSurface(r.Levels - 1)->GetSize(w, h);
        EXPECT_EQ(w, std::max(1, r.W >> (r.Levels - 1)));
        EXPECT_EQ(h, std::max(1, r.H >> (r.Levels - 1)));
        // One past the last level answers null, so callers can test for the end of the chain.
        EXPECT_EQ(t->GetSurface(r.Levels), nullptr);
    }
}

TEST(TFake3DEngine, ChosenCallsAnswerTheChosenState) {
    struct Row {
        uint8_t State;
        const char16_t* Name;
    } rows[] = {{ResultInvalidCall, u"InvalidCall"},
                {ResultDeviceLost, u"DeviceLost"},
                {ResultOther, u"Other"}};
    for (const Row& r : rows) {
        FakeRig rig;
        // Without a count the failure is used up by one call, and the next BeginScene succeeds and
        // sets the state back to Ok.
        rig.Engine.Script()->Fail("BeginScene", r.State);
        EXPECT_FALSE(rig.Renderer->BeginScene());
        EXPECT_EQ(rig.Renderer->GetResultName(), r.Name);
        EXPECT_TRUE(rig.Renderer->BeginScene()) << "one failure only";
        EXPECT_EQ(rig.Renderer->ResultState(), ResultOk);

        // A count of -1 keeps the failure in force over repeated calls. CountOf includes the calls
        // that failed.
        rig.Engine.Script()->Fail("CreateTexture", r.State, -1);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(rig.Renderer->CreateTexture(TextureKindPlain, 4, 4, false), nullptr);
        EXPECT_EQ(rig.Renderer->ResultState(), r.State);
        EXPECT_EQ(rig.Engine.Script()->CountOf("CreateTexture"), 3);

        rig.Engine.Script()->Fail("CreateRenderer", r.State);
        // There is no renderer to ask when its creation fails, so the state is read from the
        // engine.
        EXPECT_EQ(rig.Engine.CreateRenderer({}), nullptr);
        EXPECT_EQ(rig.Engine.GetResultName(), r.Name);
    }
}

// The red square at (0, 0) moves to (6, 0) and the green one at (4, 4) moves to (0, 6), pairing
// source and destination by index. The check at (4, 4) shows that the green square was moved and
// not also copied in place.
TEST(TFake3DEngine, CopySurfaceCopiesEveryRectangle) {
    FakeRig rig(8, 8);
    TOwned<T3DTexture> t(rig.Renderer->CreateTexture(TextureKindTarget, 8, 8, false));
    T3DSurface* target = t->GetSurface(0);
    rig.Renderer->Clear(nullptr, ClearTarget, 0xFF0000FF, 1, 0);
    TRect a{0, 0, 2, 2}, b{4, 4, 6, 6};
    rig.Renderer->Clear(&a, ClearTarget, 0xFFFF0000, 1, 1);
    rig.Renderer->Clear(&b, ClearTarget, 0xFF00FF00, 1, 1);
    TRect src[] = {a, b};
    TRect dst[] = {{6, 0, 8, 2}, {0, 6, 2, 8}};
    T3DSurface* back = nullptr;
    ASSERT_TRUE(rig.Renderer->GetBackBuffer(back));
    ASSERT_TRUE(rig.Renderer->CopySurface(*back, *target, src, dst, 2));
    TDirectBitmap out(8, 8, PixelFormatA8R8G8B8());
    TSysDirectWrapper view(&out, false);
    ASSERT_TRUE(target->CopyToBitmap(view));
    EXPECT_EQ(view.Line32(1)[7].R, 0xFF);
    EXPECT_EQ(view.Line32(7)[1].G, 0xFF);
    EXPECT_EQ(view.Line32(4)[4].G, 0x00) << "untouched";
}

// The rectangle from 900 to 1300 has 124 columns on the first monitor and 276 on the second, so
// the second wins. From 824 to 1224 it is 200 on both sides. A rectangle that touches no monitor
// falls back to adapter 0.
TEST(TFake3DEngine, FindBestAdapterTakesTheLargestOverlap) {
    TFake3DEngine engine;
    engine.Monitors = {{0, 0, 1024, 768}, {1024, 0, 2048, 768}};
    struct Row {
        TRect Rect;
        int32_t Adapter;
    } rows[] = {{{100, 100, 500, 500}, 0},
                {{900, 0, 1300, 100}, 1},
                {{824, 0, 1224, 100}, 0}, // a tie goes to the first
                {{-500, -500, -10, -10}, 0}};
    for (const Row& r : rows)
        EXPECT_EQ(engine.FindBestAdapter(r.Rect), r.Adapter);
}

TEST(TLosing3DEngine, ScriptedCallsFailOthersReachTheWrappedEngine) {
    // The raw pointer is kept so that the wrapped engine can be given a failure of its own further
    // down.
    auto* fake = new TFake3DEngine;
    TLosing3DEngine engine(fake);
    T3DRendererParams params;
    params.Width = params.Height = 4;
    TOwned<T3DRenderer> renderer(engine.CreateRenderer(params));
    ASSERT_NE(renderer, nullptr);
    // Unwraps down to the fake renderer, whose pixels and present count show which calls got
    // through the wrapper.
    auto& inner =
        dynamic_cast<TFake3DRenderer&>(dynamic_cast<TLosing3DRenderer&>(*renderer).Inner());
    struct Row {
        const char* Op;
        uint8_t State;
    } rows[] = {{"Clear", ResultDeviceLost}, {"Present", ResultOther}};
    for (const Row& r : rows) {
        engine.Script().Fail(r.Op, r.State);
        bool ok = std::string(r.Op) == "Clear"
                      ? renderer->Clear(nullptr, ClearTarget, 0xFF00FF00, 1, 0)
                      : renderer->Present(nullptr, 0, nullptr);
        EXPECT_FALSE(ok) << r.Op;
        EXPECT_EQ(renderer->ResultState(), r.State) << r.Op;
    }
    EXPECT_EQ(inner.BackBuffer().Pixel(0, 0), 0u) << "the failed clear never reached the device";
    EXPECT_EQ(inner.Presented(), 0);
    EXPECT_TRUE(renderer->Clear(nullptr, ClearTarget, 0xFF00FF00, 1, 0));
    EXPECT_EQ(inner.BackBuffer().Pixel(0, 0), 0xFF00FF00u);
    // A failure of the wrapped device comes through as its own state.
    fake->Script()->Fail("BeginScene", ResultInvalidCall);
    EXPECT_FALSE(renderer->BeginScene());
    EXPECT_EQ(renderer->GetResultName(), u"InvalidCall");
    // Calls on the engine go through the same script as calls on the renderer, and here too the
    // failure is spent after one answer.
    engine.Script().Fail("IsDeviceUsable", ResultDeviceLost);
    EXPECT_FALSE(engine.IsDeviceUsable());
    EXPECT_TRUE(engine.IsDeviceUsable());
}

} // namespace
