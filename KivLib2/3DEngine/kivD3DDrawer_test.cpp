#include "KivLib2/3DEngine/kivD3DDrawer.h"

#include "KivLib2/KivClasses/KivFilter.h"
#include "RixLib/Graphics/rixPixelFormats.h"
#include "tests/support/Fake3DEngine.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

T3DEngine* MakeFakeEngine() {
    return new TFake3DEngine;
}
T3DEngine* MakeNoEngine() {
    return nullptr;
}

// The process-wide application over a fresh fake engine; the unit's object and the factory
// hook are put back afterwards.
struct TDrawerRig {
    explicit TDrawerRig(TRect rect = {0, 0, 200, 100}) {
        m_saved = Create3DEngineHook;
        FinalizeD3DDrawerUnit();
        Create3DEngineHook = MakeFakeEngine;
        App = GetD3DApp(true);
        Create3DEngineHook = m_saved;
        Engine = static_cast<TFake3DEngine*>(App->Engine.get());
        Script = Engine->Script();
        Drawer.reset(new TD3DDrawer(App));
        Drawer->SetDeviceEventHandler([this](TDeviceDrawer&, TDrawItem* item, int32_t code) {
            Events.push_back(code);
            (void)item;
        });
        if (rect.Right > rect.Left)
            Drawer->InitDevice(&m_window, rect, false);
    }
    ~TDrawerRig() {
        Drawer.reset();
        FinalizeD3DDrawerUnit();
    }
    TFake3DRenderer& Renderer() {
        return static_cast<TFake3DRenderer&>(*Drawer->Screen().Renderer);
    }
    uint32_t Pixel(int32_t x, int32_t y) { return Renderer().BackBuffer().Pixel(x, y); }

    TD3DApp* App;
    TFake3DEngine* Engine;
    std::shared_ptr<TFake3DScript> Script;
    TOwned<TD3DDrawer> Drawer;
    std::vector<int32_t> Events;

private:
    int m_window = 0;
    T3DEngineFactory m_saved;
};

// An item that runs a routine when drawn and counts its draws.
class TProbeItem : public TDrawItem {
public:
    explicit TProbeItem(std::function<void(TDeviceDrawer&)> body = {}) : m_body(std::move(body)) {}
    void Draw(TDeviceDrawer& drawer) override {
        ++Draws;
        if (m_body)
            m_body(drawer);
    }
    int32_t Draws = 0;

private:
    std::function<void(TDeviceDrawer&)> m_body;
};

TEST(D3DDrawerApp, ApplicationOnlyWithAnEngine) {
    T3DEngineFactory saved = Create3DEngineHook;
    FinalizeD3DDrawerUnit();
    EXPECT_EQ(GetD3DApp(false), nullptr) << "nothing made without create";
    Create3DEngineHook = MakeNoEngine;
    EXPECT_EQ(GetD3DApp(true), nullptr) << "no Direct3D";
    EXPECT_EQ(GetD3DApp(true), nullptr) << "still none the second time";
    FinalizeD3DDrawerUnit();
    Create3DEngineHook = MakeFakeEngine;
    TD3DApp* app = GetD3DApp(true);
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(GetD3DApp(false), app) << "one object for the process";
    EXPECT_EQ(GetD3DApp(true), app);
    Create3DEngineHook = saved;
    FinalizeD3DDrawerUnit();
    EXPECT_EQ(GetD3DApp(false), nullptr);
}

TEST(D3DDrawerErrors, StatesBecomeTheContractsExceptions) {
    struct Case {
        int32_t state;
        int kind; // 0 none, 1 lost, 2 error
    };
    const Case cases[] = {
        {ResultOk, 0}, {ResultInvalidCall, 2}, {ResultDeviceLost, 1}, {ResultOther, 2}, {7, 2}};
    for (const Case& c : cases) {
        int got = 0;
        std::string message;
        try {
            RaiseDeviceError(ED3DError("Begin Scene", c.state));
        } catch (const EDeviceLost& e) {
            got = 1;
            message = e.Message();
        } catch (const EDeviceError& e) {
            got = 2;
            message = e.Message();
        }
        EXPECT_EQ(got, c.kind) << "state " << c.state;
        if (got != 0) {
            EXPECT_EQ(message, "Begin Scene");
        }
    }
}

TEST(D3DDrawerDevice, InitAndRelease) {
    TDrawerRig rig(TRect{});
    TD3DDrawer& d = *rig.Drawer;
    EXPECT_FALSE(d.Ready);
    EXPECT_NO_THROW(d.ReleaseDevice()) << "no device: nothing to release";
    int window = 0;
    EXPECT_NO_THROW(d.InitDevice(&window, {10, 10, 10, 50}, false));
    EXPECT_FALSE(d.Ready) << "an empty rectangle makes no device";
    EXPECT_EQ(rig.Script->CountOf("CreateRenderer"), 0);
    d.InitDevice(&window, {100, 50, 420, 290}, false);
    ASSERT_TRUE(d.Ready);
    EXPECT_EQ(d.DeviceRect(), (TRect{0, 0, 320, 240}));
    EXPECT_EQ(d.GetTargetDepth(), 1);
    T3DRenderer* first = d.Screen().Renderer.get();
    d.InitDevice(&window, {0, 0, 640, 480}, false);
    EXPECT_TRUE(d.Ready);
    EXPECT_EQ(rig.Script->CountOf("CreateRenderer"), 2);
    EXPECT_NE(d.Screen().Renderer.get(), nullptr);
    EXPECT_EQ(d.DeviceRect(), (TRect{0, 0, 640, 480}));
    (void)first;
    d.ReleaseDevice();
    EXPECT_FALSE(d.Ready);
    EXPECT_EQ(d.Screen().Renderer.get(), nullptr) << "released with everything registered";
}

TEST(D3DDrawerDevice, InitFailuresAreDeviceExceptions) {
    struct Case {
        const char* shows;
        std::function<void(TDrawerRig&)> arrange;
        int kind; // 1 lost, 2 error
        const char* message;
    };
    const Case cases[] = {
        {"a locked workstation: the device cannot be made now",
         [](TDrawerRig& r) { r.Engine->Usable = false; }, 1, "Can`t Init"},
        {"the device is lost while being made",
         [](TDrawerRig& r) { r.Script->Fail("CreateRenderer", ResultDeviceLost); }, 1,
         "InitDevice"},
        {"the device fails", [](TDrawerRig& r) { r.Script->Fail("CreateRenderer", ResultOther); },
         2, "InitDevice"},
        {"a texture limit below 256",
         [](TDrawerRig& r) { r.Engine->Capabilities[T3DCapability::MaxTexWidth] = 128; }, 2,
         "InitDevice"},
        {"no display mode", [](TDrawerRig& r) { r.Script->Fail("GetDisplayMode", ResultOther); }, 2,
         "InitDevice"},
    };
    for (const Case& c : cases) {
        TDrawerRig rig(TRect{});
        c.arrange(rig);
        int got = 0;
        std::string message;
        int window = 0;
        try {
            rig.Drawer->InitDevice(&window, {0, 0, 100, 100}, false);
        } catch (const EDeviceLost& e) {
            got = 1;
            message = e.Message();
        } catch (const EDeviceError& e) {
            got = 2;
            message = e.Message();
        }
        EXPECT_EQ(got, c.kind) << c.shows;
        EXPECT_EQ(message, c.message) << c.shows;
        EXPECT_FALSE(rig.Drawer->Ready) << c.shows;
    }
}

TEST(D3DDrawerFrame, AFrameIsBracketedAndPresented) {
    TDrawerRig rig;
    const uint32_t blue = 0xFF0000FFu;
    TProbeItem item([&](TDeviceDrawer& d) {
        d.Clear(0xFF000000u);
        d.FillRectF({20, 10}, {60, 50}, blue);
    });
    rig.Drawer->DrawItem(&item);
    EXPECT_EQ(item.Draws, 1);
    EXPECT_EQ(rig.Events, (std::vector<int32_t>{DeviceEventFrameBegin, DeviceEventItemBegin,
                                                DeviceEventItemEnd, DeviceEventFrameEnd}));
    EXPECT_EQ(rig.Renderer().Presented(), 1);
    EXPECT_FALSE(rig.Renderer().InScene());
    struct Probe {
        int32_t x, y;
        uint32_t colour;
    } probes[] = {{30, 20, blue},
                  {55, 45, blue},
                  {10, 20, 0xFF000000u},
                  {70, 20, 0xFF000000u},
                  {30, 60, 0xFF000000u}};
    for (const Probe& p : probes)
        EXPECT_EQ(rig.Pixel(p.x, p.y), p.colour) << p.x << "," << p.y;
}

TEST(D3DDrawerFrame, CaptureKeepsTheFrameForCopying) {
    TDrawerRig rig;
    const uint32_t green = 0xFF00FF00u;
    TProbeItem item([&](TDeviceDrawer& d) { d.Clear(green); });
    std::vector<uint32_t> memory(200 * 100, 0x12345678u);
    TScanLines lines;
    for (int32_t y = 0; y < 100; ++y)
        lines.push_back(reinterpret_cast<uint8_t*>(&memory[size_t(y * 200)]));
    auto bitmap = TOwned<TSysBitmap>(new TSysBitmap({200, 100}, lines, PixelFormatA8R8G8B8()));
    EXPECT_TRUE(rig.Drawer->CopyToBitmap(bitmap.get())) << "outside a capture: nothing to do";
    EXPECT_EQ(rig.Script->CountOf("GetBackBuffer"), 0);
    rig.Drawer->Capture = true;
    rig.Drawer->DrawItem(&item);
    EXPECT_EQ(rig.Renderer().Presented(), 0) << "the captured frame is not presented";
    EXPECT_EQ(memory[0], 0x12345678u) << "nothing copied outside a capture";
    EXPECT_TRUE(rig.Drawer->CopyToBitmap(bitmap.get()));
    EXPECT_EQ(rig.Script->CountOf("GetBackBuffer"), 1);
    EXPECT_EQ(memory[0], green);
    EXPECT_EQ(memory[size_t(99 * 200 + 199)], green);
    rig.Script->Fail("GetBackBuffer", ResultOther);
    EXPECT_FALSE(rig.Drawer->CopyToBitmap(bitmap.get()));
}

TEST(D3DDrawerFrame, FailuresInAFrameAreDeviceExceptions) {
    struct Case {
        const char* op;
        uint8_t state;
        int kind;
    };
    const Case cases[] = {{"BeginScene", ResultDeviceLost, 1}, {"BeginScene", ResultOther, 2},
                          {"Clear", ResultDeviceLost, 1},      {"Present", ResultDeviceLost, 1},
                          {"EndScene", ResultInvalidCall, 2},  {"DrawVertexList", ResultOther, 2}};
    for (const Case& c : cases) {
        TDrawerRig rig;
        TProbeItem item([&](TDeviceDrawer& d) {
            d.Clear(0xFF000000u);
            d.FillRectF({0, 0}, {10, 10}, 0xFFFFFFFFu);
        });
        rig.Script->Fail(c.op, c.state);
        int got = 0;
        try {
            rig.Drawer->DrawItem(&item);
        } catch (const EDeviceLost&) {
            got = 1;
        } catch (const EDeviceError&) {
            got = 2;
        }
        EXPECT_EQ(got, c.kind) << c.op;
        EXPECT_EQ(rig.Drawer->Nesting(), 0) << c.op;
    }
}

TEST(D3DDrawerBoxes, CornerColoursFollowTheFillType) {
    const TColorValue a = 0xFF102030u, b = 0xFF405060u, m = AverageColor(a, b);
    struct Case {
        uint8_t type;
        TColorValue tl, tr, br, bl;
    };
    const Case cases[] = {{0, a, m, b, m}, {1, m, a, m, b}, {2, b, m, a, m},
                          {3, m, b, m, a}, {4, b, b, a, a}, {5, a, a, b, b},
                          {6, a, b, b, a}, {7, b, a, a, b}, {8, a, a, a, a}};
    for (const Case& c : cases) {
        TColorValue corners[4];
        TD3DDrawer::BoxCornerColours(c.type, a, b, corners);
        EXPECT_EQ(corners[0], c.tl) << int(c.type);
        EXPECT_EQ(corners[1], c.tr) << int(c.type);
        EXPECT_EQ(corners[2], c.br) << int(c.type);
        EXPECT_EQ(corners[3], c.bl) << int(c.type);
    }
    TColorValue corners[4];
    EXPECT_THROW(TD3DDrawer::BoxCornerColours(9, a, b, corners), EAbort);
}

TEST(D3DDrawerBoxes, OpacityScalesAlphaOnly) {
    struct Case {
        TColorValue colour;
        float opacity;
        TColorValue expected;
    };
    const Case cases[] = {
        {0xFF123456u, 100.0f, 0xFF123456u}, {0xFF123456u, 150.0f, 0xFF123456u},
        {0xFF123456u, 50.0f, 0x7F123456u},  {0x80123456u, 50.0f, 0x40123456u},
        {0xFF123456u, 0.0f, 0x00123456u},   {0xFF123456u, -5.0f, 0x00123456u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TD3DDrawer::ApplyOpacity(c.colour, c.opacity), c.expected) << c.opacity;
}

TEST(D3DDrawerBoxes, BoxesReachTheBackBuffer) {
    const uint32_t black = 0xFF000000u, red = 0xFFFF0000u, blue = 0xFF0000FFu;
    struct Case {
        const char* shows;
        TBoxRecord box;
        TPoint2F offset;
        // Probes: inside near the top-left, inside near the bottom-right, outside.
        TPoint tlProbe, brProbe, outside;
        uint32_t tl, br;
        int32_t draws;
    };
    auto box = [](uint8_t fill, float opacity, bool aa) {
        TBoxRecord b;
        b.FillType = fill;
        b.Color1 = 0xFFFF0000u;
        b.Color2 = 0xFF0000FFu;
        b.Opacity = opacity;
        b.AntiAliased = aa;
        return b;
    };
    const Case cases[] = {
        {"solid", box(8, 100, false), {0, 0}, {22, 12}, {98, 58}, {110, 20}, red, red, 2},
        {"vertical: colour 1 at the top",
         box(5, 100, false),
         {0, 0},
         {50, 11},
         {50, 59},
         {10, 5},
         red,
         blue,
         2},
        {"vertical up: colour 2 at the top",
         box(4, 100, false),
         {0, 0},
         {50, 11},
         {50, 59},
         {10, 5},
         blue,
         red,
         2},
        {"the offset moves the box",
         box(8, 100, false),
         {30, 20},
         {52, 32},
         {128, 78},
         {22, 12},
         red,
         red,
         2},
        {"opacity 0 draws nothing",
         box(8, 0, false),
         {0, 0},
         {50, 30},
         {50, 30},
         {50, 30},
         black,
         black,
         0},
    };
    for (const Case& c : cases) {
        TDrawerRig rig;
        TBoxRecord record = c.box;
        TProbeItem item([&](TDeviceDrawer& d) {
            d.Clear(black);
            d.SetOffset2D(c.offset);
            d.DrawBox({20, 10, 0}, {0, 0}, {80, 0, 0}, {0, 50, 0}, record);
            d.SetOffset2D({0, 0});
        });
        int32_t before = rig.Script->CountOf("DrawVertexList");
        rig.Drawer->DrawItem(&item);
        EXPECT_EQ(rig.Script->CountOf("DrawVertexList") - before, c.draws) << c.shows;
        auto near = [](uint32_t got, uint32_t want) {
            for (int shift = 0; shift < 32; shift += 8)
                if (std::abs(int((got >> shift) & 255) - int((want >> shift) & 255)) > 12)
                    return false;
            return true;
        };
        EXPECT_TRUE(near(rig.Pixel(c.tlProbe.X, c.tlProbe.Y), c.tl))
            << c.shows << " " << std::hex << rig.Pixel(c.tlProbe.X, c.tlProbe.Y);
        EXPECT_TRUE(near(rig.Pixel(c.brProbe.X, c.brProbe.Y), c.br))
            << c.shows << " " << std::hex << rig.Pixel(c.brProbe.X, c.brProbe.Y);
        EXPECT_EQ(rig.Pixel(c.outside.X, c.outside.Y), black) << c.shows;
    }
}

TEST(D3DDrawerBoxes, AntiAliasedBoxesGetTheirEdgeWidths) {
    struct Case {
        float w, h;
        bool filled;
        float ex, ey;
    };
    const Case cases[] = {
        {3, 100, false, 1, 1},                 // too thin: drawn plain
        {200, 100, true, 1.33f, 2.66f},        // wider than high
        {100, 200, true, 1.33f * 2.0f, 1.33f}, // higher than wide
        {100, 100, true, 2.66f, 2.66f},        // square
    };
    for (const Case& c : cases) {
        TDrawerRig rig;
        TBoxRecord box;
        box.AntiAliased = true;
        TProbeItem item([&](TDeviceDrawer& d) {
            d.DrawBox({0, 0, 0}, {0, 0}, {c.w, 0, 0}, {0, c.h, 0}, box);
        });
        rig.Drawer->DrawItem(&item);
        EXPECT_NEAR(box.EdgeWidthX, c.ex, 1e-3) << c.w << "x" << c.h;
        EXPECT_NEAR(box.EdgeWidthY, c.ey, 1e-3) << c.w << "x" << c.h;
        (void)c.filled;
    }
}

TEST(D3DDrawerLayout, ContentIsCentredInTheClip) {
    struct Case {
        TRect clip;
        int32_t w, h;
        TRect expected;
    };
    const Case cases[] = {
        {{0, 0, 200, 100}, 100, 50, {50, 25, 150, 75}},
        {{0, 0, 201, 100}, 100, 50, {50, 25, 150, 75}},     // 50.5 rounds to even: 50
        {{0, 0, 203, 100}, 100, 50, {52, 25, 152, 75}},     // 51.5 rounds to even: 52
        {{10, 20, 110, 121}, 100, 100, {10, 20, 110, 120}}, // 20.5 -> 20
        {{0, 0, 100, 100}, 300, 300, {-100, -100, 200, 200}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TD3DDrawer::CentredContent(c.clip, c.w, c.h), c.expected)
            << c.clip.Right << " " << c.w;

    TDrawerRig rig;
    rig.Drawer->SetContentSize(100, 50);
    EXPECT_EQ(rig.Drawer->ContentRect(), (TRect{50, 25, 150, 75})) << "in the device rectangle";
    rig.Drawer->SetClipRect({0, 0, 100, 100});
    TProbeItem item;
    rig.Drawer->DrawItem(&item);
    EXPECT_EQ(rig.Drawer->ContentRect(), (TRect{0, 25, 100, 75})) << "re-centred by the frame";
}

TEST(D3DDrawerLayout, LogicalSizeMapsOntoTheViewport) {
    TDrawerRig rig;
    const uint32_t white = 0xFFFFFFFFu, black = 0xFF000000u;
    // A logical 100 x 50 plane on the right half of the 200 x 100 device.
    rig.Drawer->SetViewport({100, 0, 200, 100}, {100, 50});
    TProbeItem item([&](TDeviceDrawer& d) {
        d.Clear(black);
        d.FillRectF({0, 0}, {50, 25}, white);
    });
    rig.Drawer->DrawItem(&item);
    struct Probe {
        int32_t x, y;
        uint32_t colour;
    } probes[] = {
        {105, 5, white}, {145, 45, white}, {155, 45, black}, {145, 55, black}, {95, 5, black}};
    for (const Probe& p : probes)
        EXPECT_EQ(rig.Pixel(p.x, p.y), p.colour) << p.x << "," << p.y;
}

TEST(D3DDrawerTransitions, ItemsDrawnWithoutAFilter) {
    struct Case {
        const char* shows;
        bool hold;
        bool withFilter;
        int32_t transitionClass;
        double progress, duration;
        int32_t drawsA, drawsB;
    };
    const Case cases[] = {
        {"hold: only the outgoing slide", true, true, 1, 100, 1000, 1, 0},
        {"no filter: the outgoing slide", false, false, 0, 0, 0, 1, 0},
        {"class 0: the incoming slide", false, true, 0, 100, 1000, 0, 1},
        {"negative progress: the incoming slide", false, true, 1, -1, 1000, 0, 1},
        {"progress at the duration: the incoming slide", false, true, 1, 1000, 1000, 0, 1},
    };
    for (const Case& c : cases) {
        TDrawerRig rig;
        TProbeItem a, b;
        TOwned<TKivFilter> filter(new TKivFilter);
        filter->TransitionClass = c.transitionClass;
        filter->Progress = c.progress;
        filter->Duration = c.duration;
        TProbeItem root([&](TDeviceDrawer& d) {
            d.DrawTransition(&a, &b, c.withFilter ? filter.get() : nullptr, c.hold);
        });
        rig.Drawer->DrawItem(&root);
        EXPECT_EQ(a.Draws, c.drawsA) << c.shows;
        EXPECT_EQ(b.Draws, c.drawsB) << c.shows;
    }
}

} // namespace
