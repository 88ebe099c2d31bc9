/*
 * Drives the drawer through whole frames and checks what reaches the device. Most tests build a
 * rig over a fake engine, script a device failure or a memory limit where one is wanted, call
 * DrawItem with an item whose routine does the drawing, and then read call counts, events and back
 * buffer pixels. The rig swaps the process-wide application object and the engine factory hook, so
 * its set-up and tear-down follow a fixed order. On Windows a second rig runs the same drawer over
 * a Direct3D 9 device that a test can lose on demand, and reads its frames back through a capture.
 */
#include "KivLib2/3DEngine/kivD3DDrawer.h"

#include "KivLib2/3DEngine/rixDrawFilter.h"
#include "KivLib2/3DEngine/rixDrawFilter5.h"
#include "KivLib2/KivClasses/KivFilter.h"
#include "RixLib/Graphics/rixImages.h"
#include "RixLib/Graphics/rixPixelFormats.h"
#include "KivLib2/Win32/tyrLoadCallBack.h"
#include "RixLib/Graphics/rixPictureMemory.h"
#include "RixLib/Win32/tyrLog.h"
#include "tests/support/Fake3DEngine.h"
#include "tests/support/LinesLog.h"
#include "tests/support/PictureBudget.h"

#ifdef _WIN32
#include "KivLib2/3DBasics/win3DEngine9.h"
#include "RixLib/Application2/winApplication.h"
#include "RixLib/Win32/winDumbWindow.h"
#include "tests/support/Losing3DEngine.h"
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

namespace {

// Whether the colour channels lie within the tolerance of the wanted ones (alpha aside).
bool Near(uint32_t got, uint32_t want, int32_t tolerance = 8) {
    // Shifts 0, 8 and 16 pick blue, green and red; the loop ends before 24, where alpha sits. The
    // limit itself still passes: against 0xFFFF0000 with the default 8, a red of 0xF7 differs by
    // exactly 8 and is near, while 0xF6 is not.
    for (int shift = 0; shift < 24; shift += 8)
        if (std::abs(int((got >> shift) & 255) - int((want >> shift) & 255)) > tolerance)
            return false;
    return true;
}

// Hands over a new engine as a bare pointer; the application keeps it in its owning Engine member,
// where the rig picks it up again.
T3DEngine* MakeFakeEngine() {
    return new TFake3DEngine;
}
// Stands for a machine without an engine: with this in the hook, GetD3DApp(true) has nothing to
// build on and gives null.
T3DEngine* MakeNoEngine() {
    return nullptr;
}

// The process-wide application over a fresh fake engine; the unit's object and the factory
// hook are put back afterwards.
struct TDrawerRig {
    // Order matters here. The unit's object is dropped first, or GetD3DApp would hand back the one
    // left by an earlier test without asking the hook. Once the application exists the hook has
    // done its work, so it is put back at once and not in the destructor; a test that stops early
    // then leaves no fake factory behind.
    explicit TDrawerRig(TRect rect = {0, 0, 200, 100}) {
        m_saved = Create3DEngineHook;
        FinalizeD3DDrawerUnit();
        Create3DEngineHook = MakeFakeEngine;
        App = GetD3DApp(true);
        Create3DEngineHook = m_saved;
        // The cast holds because the application was made just above, while the hook pointed at
        // the fake factory.
        Engine = static_cast<TFake3DEngine*>(App->Engine.get());
        Script = Engine->Script();
        Drawer.reset(new TD3DDrawer(App));
        // Codes are kept in the order they arrive, so a test can compare the whole sequence of a
        // frame and not just a number of events.
        Drawer->SetDeviceEventHandler([this](TDeviceDrawer&, TDrawItem* item, int32_t code) {
            Events.push_back(code);
            (void)item;
        });
        // A rectangle without width, such as TRect{}, leaves the drawer without a device. Tests
        // use this to set up a failure before the first InitDevice or to look at the state before
        // any device exists.
        if (rect.Right > rect.Left)
            Drawer->InitDevice(&m_window, rect, false);
    }
    // The drawer was built on the application, so it goes before the unit lets its object go.
    // Afterwards GetD3DApp(false) gives null, and the next rig starts from nothing.
    ~TDrawerRig() {
        Drawer.reset();
        FinalizeD3DDrawerUnit();
    }
    // Needs a live device: the screen's Renderer is null before InitDevice and again after
    // ReleaseDevice, and this dereferences it unchecked. Fetch it anew after each InitDevice,
    // because that call makes a new renderer.
    TFake3DRenderer& Renderer() {
        return static_cast<TFake3DRenderer&>(*Drawer->Screen().Renderer);
    }
    // Reads the fake back buffer directly, which works after a presented frame as well as a
    // captured one, so no capture is needed here.
    uint32_t Pixel(int32_t x, int32_t y) { return Renderer().BackBuffer().Pixel(x, y); }

    // Not owned by the rig: it belongs to the unit, which lets it go in FinalizeD3DDrawerUnit.
    TD3DApp* App;
    TFake3DEngine* Engine;
    // Shared between the rig and the fake engine. It counts the device calls by name and holds the
    // failures a test has set up for them.
    std::shared_ptr<TFake3DScript> Script;
    TOwned<TD3DDrawer> Drawer;
    std::vector<int32_t> Events;

private:
    // Its address serves as the window handle. The fake engine needs no real window, just
    // something to point at that lives as long as the device.
    int m_window = 0;
    T3DEngineFactory m_saved;
};

// An item that runs a routine when drawn and counts its draws.
class TProbeItem : public TDrawItem {
public:
    // With no routine given the item draws nothing and still counts, which is enough for tests
    // that ask merely whether an item was reached.
    explicit TProbeItem(std::function<void(TDeviceDrawer&)> body = {}) : m_body(std::move(body)) {}
    void Draw(TDeviceDrawer& drawer) override {
        // Counted before the routine runs, so a draw that ends in an exception is included.
        ++Draws;
        if (m_body)
            m_body(drawer);
    }
    int32_t Draws = 0;

private:
    std::function<void(TDeviceDrawer&)> m_body;
};

// Goes through three stages of the unit: nothing made yet, a factory that yields no engine, and a
// factory that works. The unit is finalized between the last two, so that the second factory is
// tried from a clean state and the failed attempts have no say.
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
    // The hook goes back before the last finalize, so the lookup that follows sees the unit as
    // this test found the hook and with no object left over.
    Create3DEngineHook = saved;
    FinalizeD3DDrawerUnit();
    EXPECT_EQ(GetD3DApp(false), nullptr);
}

// Feeds each state through RaiseDeviceError and sorts what comes out. A good state returns
// quietly, a lost device gets its own type because the caller can recover by making a new device,
// and whatever else there is, including the unnamed state 7, becomes a general device error.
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
            // The operation's name given here has to come back unchanged as the exception's
            // message, since that is how a caller learns which device call failed.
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

// Takes one drawer through all device states: none, refused for an empty area, made, replaced and
// released. The rig gets an empty rectangle so that the first device is made by the test itself.
TEST(D3DDrawerDevice, InitAndRelease) {
    TDrawerRig rig(TRect{});
    TD3DDrawer& d = *rig.Drawer;
    EXPECT_FALSE(d.Ready);
    EXPECT_NO_THROW(d.ReleaseDevice()) << "no device: nothing to release";
    int window = 0;
    // Left and right are both 10, so the width is 0 although the height is 40. One empty side is
    // enough to make no device, and this is not treated as an error.
    EXPECT_NO_THROW(d.InitDevice(&window, {10, 10, 10, 50}, false));
    EXPECT_FALSE(d.Ready) << "an empty rectangle makes no device";
    EXPECT_EQ(rig.Script->CountOf("CreateRenderer"), 0);
    // The rectangle is given in window coordinates, the device's own starts at the origin: 420 -
    // 100 = 320 wide and 290 - 50 = 240 high, hence {0, 0, 320, 240} below.
    d.InitDevice(&window, {100, 50, 420, 290}, false);
    ASSERT_TRUE(d.Ready);
    EXPECT_EQ(d.DeviceRect(), (TRect{0, 0, 320, 240}));
    // Depth 1 means that the screen is the sole target; each render target selected on top of it
    // adds one.
    EXPECT_EQ(d.GetTargetDepth(), 1);
    T3DRenderer* first = d.Screen().Renderer.get();
    // InitDevice over a live device needs no ReleaseDevice before it. It makes a second renderer,
    // and the device rectangle follows the new size.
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

// Each case sets up one cause of failure before the first InitDevice, then checks the exception's
// type, its message and that Ready stays false. An engine that cannot be used at the moment counts
// as lost, so a caller may try again, whereas missing capabilities or modes are plain errors.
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
        // Made without a device, so that the arranged failure meets the InitDevice call below and
        // not the rig's own.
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

// One frame from end to end: the events nest the item inside the frame, the scene is closed again
// afterwards, and the result is presented once.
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
    // The filled area runs from (20, 10) to (60, 50). Two probes lie inside near opposite corners;
    // the others lie just left, right and below it, so a shifted or stretched rectangle would
    // change at least one of them.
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

// With Capture set, DrawItem leaves the finished frame unpresented, and CopyToBitmap reads it from
// the back buffer. Without Capture the copy reports success and touches neither the device nor the
// bitmap.
TEST(D3DDrawerFrame, CaptureKeepsTheFrameForCopying) {
    TDrawerRig rig;
    const uint32_t green = 0xFF00FF00u;
    TProbeItem item([&](TDeviceDrawer& d) { d.Clear(green); });
    // A value that no frame here produces, so that untouched memory can be told from copied
    // pixels.
    std::vector<uint32_t> memory(200 * 100, 0x12345678u);
    // The bitmap is laid over this test's own memory: row y starts at element y * 200, so row 99
    // starts at 19800. The vector must outlive the bitmap and must not be resized while the bitmap
    // is in use.
    TScanLines lines;
    for (int32_t y = 0; y < 100; ++y)
        lines.push_back(reinterpret_cast<uint8_t*>(&memory[size_t(y * 200)]));
    auto bitmap = TOwned<TSysBitmap>(new TSysBitmap({200, 100}, lines, PixelFormatA8R8G8B8()));
    EXPECT_TRUE(rig.Drawer->CopyToBitmap(bitmap.get())) << "outside a capture: nothing to do";
    EXPECT_EQ(rig.Script->CountOf("GetBackBuffer"), 0);
    // Has to be set before the frame is drawn, because it decides at the end of the frame whether
    // the picture is presented or kept.
    rig.Drawer->Capture = true;
    rig.Drawer->DrawItem(&item);
    EXPECT_EQ(rig.Renderer().Presented(), 0) << "the captured frame is not presented";
    EXPECT_EQ(memory[0], 0x12345678u) << "nothing copied outside a capture";
    EXPECT_TRUE(rig.Drawer->CopyToBitmap(bitmap.get()));
    EXPECT_EQ(rig.Script->CountOf("GetBackBuffer"), 1);
    EXPECT_EQ(memory[0], green);
    // Index 99 * 200 + 199 = 19999 is the last element, so together with element 0 this shows that
    // the copy covers the bitmap from corner to corner.
    EXPECT_EQ(memory[size_t(99 * 200 + 199)], green);
    // A failed read of the back buffer comes back as false and not as an exception, unlike the
    // failures inside a frame.
    rig.Script->Fail("GetBackBuffer", ResultOther);
    EXPECT_FALSE(rig.Drawer->CopyToBitmap(bitmap.get()));
}

// Makes one device call of a frame fail at a time. The exception's type follows the state given
// and not the operation, and the nesting count is back at 0 however far the frame had come.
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
        // Clears and fills so that the frame passes through each operation named in the table;
        // without the fill, a failure set on DrawVertexList would not be met.
        TProbeItem item([&](TDeviceDrawer& d) {
            d.Clear(0xFF000000u);
            d.FillRectF({0, 0}, {10, 10}, 0xFFFFFFFFu);
        });
        // Set after the rig is built, so that making the device cannot use up the failure meant
        // for the frame.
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

// The opacity is a percentage and is limited to 0..100 before use, so 150 acts as 100 and -5 as 0.
// At 50, an alpha of 255 gives 127.5 and ends as 0x7F, the half not being rounded up; 128 gives
// exactly 0x40. The colour bytes stay as they are even at alpha 0.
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

// Draws one box per case and probes its corners. The box starts at (20, 10) with axes 80 and 50
// long, so it covers (20, 10) to (100, 60); with the offset of (30, 20) it covers (50, 30) to
// (130, 80), and the old corner probe (22, 12) turns into the outside one.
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
    // The two colours are the same throughout, red first and blue second, so the fill type alone
    // decides which of them a probe should find at the top and at the bottom.
    auto box = [](uint8_t fill, float opacity, bool aa) {
        TBoxRecord b;
        b.FillType = fill;
        b.Color1 = 0xFFFF0000u;
        b.Color2 = 0xFF0000FFu;
        b.Opacity = opacity;
        b.AntiAliased = aa;
        return b;
    };
    // The gradient probes sit about one pixel from the edge of a box 50 high. There the colour has
    // moved at most some 3 percent, about 8 of 255, away from the pure end colour, which is why
    // the checks below allow 12. The opacity 0 case clears too and still counts 0, so the 2 draws
    // of the others belong to the box.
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
        // DrawBox can write to the record it is given, as the edge widths of an anti-aliased box
        // show, and the table is const. So each case works on a copy.
        TBoxRecord record = c.box;
        TProbeItem item([&](TDeviceDrawer& d) {
            d.Clear(black);
            d.SetOffset2D(c.offset);
            d.DrawBox({20, 10, 0}, {0, 0}, {80, 0, 0}, {0, 50, 0}, record);
            // The offset is state of the drawer that applies to whatever is drawn next, so the
            // item puts it back before it returns.
            d.SetOffset2D({0, 0});
        });
        int32_t before = rig.Script->CountOf("DrawVertexList");
        rig.Drawer->DrawItem(&item);
        EXPECT_EQ(rig.Script->CountOf("DrawVertexList") - before, c.draws) << c.shows;
        EXPECT_TRUE(Near(rig.Pixel(c.tlProbe.X, c.tlProbe.Y), c.tl, 12))
            << c.shows << " " << std::hex << rig.Pixel(c.tlProbe.X, c.tlProbe.Y);
        EXPECT_TRUE(Near(rig.Pixel(c.brProbe.X, c.brProbe.Y), c.br, 12))
            << c.shows << " " << std::hex << rig.Pixel(c.brProbe.X, c.brProbe.Y);
        EXPECT_EQ(rig.Pixel(c.outside.X, c.outside.Y), black) << c.shows;
    }
}

// DrawBox works out the soft edge from the lengths of the axes and stores it in the record. The
// longer side gets 1.33 and the shorter one 2.66: 200 x 100 gives 1.33 and 2.66, and 100 x 200 the
// reverse. A square gets 2.66 both ways, and a box 3 wide falls back to widths of 1.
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
        // The box is captured by reference, so the widths that DrawBox stores are seen by the
        // checks after the frame.
        TProbeItem item([&](TDeviceDrawer& d) {
            d.DrawBox({0, 0, 0}, {0, 0}, {c.w, 0, 0}, {0, c.h, 0}, box);
        });
        // Counted just before the draw, so that textures made while the device was set up do not
        // pass for the anti-aliaser's.
        const int32_t before = rig.Script->CountOf("CreateTexture");
        rig.Drawer->DrawItem(&item);
        EXPECT_NEAR(box.EdgeWidthX, c.ex, 1e-3) << c.w << "x" << c.h;
        EXPECT_NEAR(box.EdgeWidthY, c.ey, 1e-3) << c.w << "x" << c.h;
        // The soft box is drawn from the anti-aliaser's texture; a plain one has none.
        EXPECT_EQ(rig.Script->CountOf("CreateTexture") > before, c.filled) << c.w << "x" << c.h;
    }
}

// Half the spare room goes to each side and a half pixel is rounded to the even number. Content
// larger than the clip is centred just the same: 300 in 100 starts at (100 - 300) / 2 = -100 and
// ends at 200, so it sticks out equally on both sides.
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
    // The content rectangle is worked out at once from the device's 200 x 100: (200 - 100) / 2 =
    // 50 and (100 - 50) / 2 = 25.
    rig.Drawer->SetContentSize(100, 50);
    EXPECT_EQ(rig.Drawer->ContentRect(), (TRect{50, 25, 150, 75})) << "in the device rectangle";
    // After the next frame the content is centred in the new 100 x 100 clip: no spare room across
    // gives 0, and (100 - 50) / 2 = 25 down.
    rig.Drawer->SetClipRect({0, 0, 100, 100});
    TProbeItem item;
    rig.Drawer->DrawItem(&item);
    EXPECT_EQ(rig.Drawer->ContentRect(), (TRect{0, 25, 100, 75})) << "re-centred by the frame";
}

// The logical plane is stretched to the viewport separately in each direction. Across, 100 units
// meet 100 pixels; down, 50 units meet 100 pixels. The fill of 50 x 25 units therefore covers x
// 100 to 150 and y 0 to 50 on the device.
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
    // A device made again keeps the mapping.
    int window = 0;
    // The viewport is set once, before the first frame. Replacing the device must not reset it, so
    // the same probes are checked again without another SetViewport.
    rig.Drawer->InitDevice(&window, {0, 0, 200, 100}, false);
    rig.Drawer->DrawItem(&item);
    for (const Probe& p : probes)
        EXPECT_EQ(rig.Pixel(p.x, p.y), p.colour) << "new device " << p.x << "," << p.y;
}

// Covers the cases in which DrawTransition mixes nothing and draws exactly one of its two items.
// Hold and a missing filter keep the outgoing slide; a filter of class 0, or progress outside the
// range from 0 up to but not including the duration, gives the incoming one.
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
            // The null pointer stands for a slide change without a filter; in that case the values
            // set on the filter above play no part.
            d.DrawTransition(&a, &b, c.withFilter ? filter.get() : nullptr, c.hold);
        });
        rig.Drawer->DrawItem(&root);
        EXPECT_EQ(a.Draws, c.drawsA) << c.shows;
        EXPECT_EQ(b.Draws, c.drawsB) << c.shows;
    }
}

// A picture of w x h whose pixel (x, y) is one of four quadrant colours.
constexpr uint32_t QuadrantColours[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFF00u};
// Four distinct quadrants let a single probe show a mirrored, shifted or wrongly scaled picture,
// which one plain colour would hide.
TOwned<TImage> QuadrantPicture(int32_t w, int32_t h) {
    TOwned<TSysBitmap> b = CreateSysBitmap(w, h, PixelFormatA8R8G8B8());
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // The index adds 2 for the lower half and 1 for the right half. In a 40 x 40 picture,
            // pixel (30, 10) gives 0 + 1, green, and pixel (10, 30) gives 2 + 0, blue.
            uint32_t c = QuadrantColours[(y < h / 2 ? 0 : 2) + (x < w / 2 ? 0 : 1)];
            // The pixel structure starts with blue, so the colour value is taken apart from its
            // lowest byte upwards and alpha comes last.
            b->Line32(y)[x] = {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), uint8_t(c >> 24)};
        }
    // release() gives the bitmap up, so the owner here does not free the pixels that the returned
    // image is built on.
    return MakeImageFromBitmap(b.release(), true, u"quadrants");
}

// The drawer's cache hangs on the picture's store as one of its dependents. Other kinds of
// dependents may be in the list too, so the cast picks out the texture stores, and each hit adds
// 1.
int32_t TextureStoresOf(TImage& image) {
    TList& list = *image.Store()->GetDependents();
    int32_t n = 0;
    for (int32_t i = 0; i < list.Count(); ++i)
        n += dynamic_cast<TTextureStore2*>(list.Get(i)) != nullptr;
    return n;
}

// Draws the quadrant picture under different positions, pivots, axes and offsets, and works out
// independently where each quadrant should land. However the picture is drawn, it ends up with
// exactly one texture store.
TEST(D3DDrawerPictures, PicturesLandWhereTheAxesPutThem) {
    struct Case {
        const char* shows;
        TPoint3F position;
        TPoint2F pivot;
        float scale;
        int32_t shift;
        TPoint2F offset;
    };
    const Case cases[] = {
        {"one pixel per pixel", {40, 20, 0}, {0, 0}, 1, 0, {0, 0}},
        {"the pivot lands on the position", {60, 40, 0}, {20, 20}, 1, 0, {0, 0}},
        {"scaled by two", {40, 10, 0}, {0, 0}, 2, 0, {0, 0}},
        {"a smaller mip level keeps the full picture's axes", {40, 10, 0}, {0, 0}, 2, 1, {0, 0}},
        {"the 2D offset moves it", {20, 10, 0}, {0, 0}, 1, 0, {20, 10}},
    };
    for (const Case& c : cases) {
        TDrawerRig rig;
        TOwned<TImage> picture = QuadrantPicture(40, 40);
        TImageDrawParams params;
        // A shift of 1 takes a smaller mip level. The axes still refer to the full 40 x 40
        // picture, so the quadrants have to land where they do without the shift.
        params.MipShift = c.shift;
        params.MipMapped = c.shift > 0;
        TProbeItem item([&](TDeviceDrawer& d) {
            d.Clear(0xFF000000u);
            d.SetOffset2D(c.offset);
            d.DrawImage(picture.get(), c.position, c.pivot, {c.scale, 0, 0}, {0, c.scale, 0},
                        params);
            d.SetOffset2D({0, 0});
        });
        rig.Drawer->DrawItem(&item);
        // The picture's corner on the screen and the middle of each quadrant.
        const float left = c.position.x + c.offset.x - c.pivot.x * c.scale;
        // The pivot is given in picture pixels and therefore scales with the picture: position 40,
        // pivot 20 and scale 1 give 20. The offset is in screen units and is added unscaled.
        const float top = c.position.y + c.offset.y - c.pivot.y * c.scale;
        // A quarter of the picture's side on the screen. The quadrant middles lie at one and three
        // quarters: at scale 2 from a left edge of 40, q is 20 and the probes fall on x = 60 and x
        // = 100.
        const float q = 10 * c.scale;
        for (int32_t k = 0; k < 4; ++k) {
            int32_t x = int32_t(left + q + (k % 2) * 2 * q), y = int32_t(top + q + (k / 2) * 2 * q);
            EXPECT_EQ(rig.Pixel(x, y), QuadrantColours[k]) << c.shows << " quadrant " << k;
        }
        // Three pixels left of the computed corner has to be background still, which catches a
        // picture that is too large or lies too far left.
        EXPECT_EQ(rig.Pixel(int32_t(left) - 3, int32_t(top) + 5), 0xFF000000u) << c.shows;
        EXPECT_EQ(TextureStoresOf(*picture), 1) << c.shows;
    }
}

// Cropping cuts parts away without moving the rest: the top-right quadrant stays at x 20 to 40 and
// is not pulled to the origin. The second half follows the opacity from the percentage in the
// parameters to the byte on the multi-texture.
TEST(D3DDrawerPictures, OpacityAndCropReachTheMultiTexture) {
    TDrawerRig rig;
    TOwned<TImage> picture = QuadrantPicture(40, 40);
    TImageDrawParams params;
    params.Crop = {20, 0, 40, 20}; // the top-right quadrant only
    TProbeItem item([&](TDeviceDrawer& d) {
        d.Clear(0xFF000000u);
        d.DrawImage(picture.get(), {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, params);
    });
    rig.Drawer->DrawItem(&item);
    EXPECT_EQ(rig.Pixel(30, 10), QuadrantColours[1]);
    EXPECT_EQ(rig.Pixel(10, 10), 0xFF000000u) << "cropped away";
    EXPECT_EQ(rig.Pixel(30, 30), 0xFF000000u) << "cropped away";
    // The byte is the percentage of 255, so 40 gives 102. Values outside 0..100 are limited to the
    // nearer end, and a value that is not a number counts as 0, so such a picture is not seen.
    struct Case {
        float opacity;
        uint8_t byte;
    } cases[] = {{100, 255}, {40, 102}, {0, 0}, {-3, 0}, {250, 255}, {std::nanf(""), 0}};
    for (const Case& c : cases) {
        // The item holds params by reference, so a change here takes effect with the next
        // DrawItem.
        params.Opacity = c.opacity;
        rig.Drawer->DrawItem(&item);
        TImageDrawParams find = params;
        TMultiTexture6* m = rig.Drawer->FindMultiTexture(picture.get(), find, false);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->Opacity, c.byte) << c.opacity;
    }
}

// A picture keeps one texture store with several variants in it. A mip-mapped variant can stand in
// for a plain one, so a plain request makes no second texture, but a smoothed picture has
// different pixels and needs a variant of its own.
TEST(D3DDrawerPictures, VariantsAreCachedAndReused) {
    TDrawerRig rig;
    TOwned<TImage> picture = QuadrantPicture(40, 40);
    TImageDrawParams plain, mipped, blurred;
    mipped.MipMapped = true;
    blurred.SimpleBlur = true;
    rig.Drawer->PrepareImage(picture.get(), mipped);
    TMultiTexture6* m = rig.Drawer->FindMultiTexture(picture.get(), mipped, false);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(rig.Drawer->FindMultiTexture(picture.get(), plain, false), m)
        << "a plain drawing reuses the mip-mapped texture";
    // With false as the last argument FindMultiTexture merely looks: a variant that has not been
    // prepared gives null and is not made on the way.
    EXPECT_EQ(rig.Drawer->FindMultiTexture(picture.get(), blurred, false), nullptr);
    rig.Drawer->PrepareImage(picture.get(), blurred);
    TMultiTexture6* b = rig.Drawer->FindMultiTexture(picture.get(), blurred, false);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(b, m);
    EXPECT_TRUE(b->OwnsBitmap) << "the smoothed copy belongs to its multi-texture";
    EXPECT_EQ(TextureStoresOf(*picture), 1);
    int32_t textures = rig.Script->CountOf("CreateTexture");
    // Preparing a variant that is already uploaded must create no texture, so calling PrepareImage
    // repeatedly is cheap.
    rig.Drawer->PrepareImage(picture.get(), mipped);
    EXPECT_EQ(rig.Script->CountOf("CreateTexture"), textures) << "uploaded once";
    // Drops the whole store with its variants. Pointers such as m and b must not be used after
    // this.
    rig.Drawer->ReleaseImage(picture.get());
    EXPECT_EQ(TextureStoresOf(*picture), 0);
    EXPECT_EQ(rig.Drawer->FindMultiTexture(picture.get(), mipped, false), nullptr);
    EXPECT_NO_THROW(rig.Drawer->ReleaseImage(nullptr));
}

// Without a device PrepareImage returns without leaving anything on the picture, so it may be
// called early. With one, each tile gets one texture and one preload, so nothing is left to upload
// at the first draw.
TEST(D3DDrawerPictures, PrepareUploadsOnlyWithADevice) {
    TDrawerRig rig(TRect{});
    TOwned<TImage> picture = QuadrantPicture(300, 200);
    rig.Drawer->PrepareImage(picture.get(), {});
    EXPECT_EQ(TextureStoresOf(*picture), 0) << "no device: nothing prepared";
    int window = 0;
    rig.Drawer->InitDevice(&window, {0, 0, 200, 100}, false);
    // Both counters are read after InitDevice, so whatever the device set-up created is left out
    // of the differences.
    const int32_t made = rig.Script->CountOf("CreateTexture");
    const int32_t preloaded = rig.Script->CountOf("Preload");
    rig.Drawer->PrepareImage(picture.get(), {});
    TMultiTexture6* m = rig.Drawer->FindMultiTexture(picture.get(), {}, false);
    ASSERT_NE(m, nullptr);
    EXPECT_GT(m->Tiles.size(), 1u) << "a picture above one tile is cut into several";
    EXPECT_EQ(rig.Script->CountOf("CreateTexture") - made, int32_t(m->Tiles.size()));
    EXPECT_EQ(rig.Script->CountOf("Preload") - preloaded, int32_t(m->Tiles.size()));
}

// The cycle a caller goes through on a loss: DrawItem throws, ReleaseDevice drops the device's
// objects, InitDevice makes a new device, and the next draw uploads again from the cached tiles.
// The picture itself need not be prepared a second time.
TEST(D3DDrawerPictures, ALostDeviceReleasesAllAndTexturesComeBackOnUse) {
    TDrawerRig rig;
    TOwned<TImage> picture = QuadrantPicture(40, 40);
    TProbeItem item([&](TDeviceDrawer& d) {
        d.Clear(0xFF000000u);
        d.DrawImage(picture.get(), {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, {});
    });
    rig.Drawer->DrawItem(&item);
    ASSERT_EQ(rig.Pixel(10, 10), QuadrantColours[0]);
    const int32_t made = rig.Script->CountOf("CreateTexture");
    rig.Script->Fail("DrawVertexList", ResultDeviceLost);
    EXPECT_THROW(rig.Drawer->DrawItem(&item), EDeviceLost);
    rig.Drawer->ReleaseDevice();
    EXPECT_FALSE(rig.Drawer->Ready);
    EXPECT_EQ(rig.Drawer->Screen().Renderer.get(), nullptr);
    // The multi-texture and its tiles stay with the picture; just the Texture member of each tile
    // is emptied, and that is what tells a later draw to make it again.
    TMultiTexture6* m = rig.Drawer->FindMultiTexture(picture.get(), {}, false);
    ASSERT_NE(m, nullptr) << "the cache outlives the device";
    for (TTextureTile* tile : m->Tiles)
        EXPECT_EQ(tile->Texture.get(), nullptr) << "every device texture went with the device";
    int window = 0;
    rig.Drawer->InitDevice(&window, {0, 0, 200, 100}, false);
    rig.Drawer->DrawItem(&item);
    EXPECT_EQ(rig.Pixel(10, 10), QuadrantColours[0]) << "drawn again after the new device";
    EXPECT_GT(rig.Script->CountOf("CreateTexture"), made) << "textures made anew on use";
}

// The texture store belongs to the picture and not to the drawer, so it can outlast the drawer
// that filled it. The inner block forces that order: the rig goes first, the picture afterwards.
TEST(D3DDrawerPictures, CachesOutliveTheDrawer) {
    TOwned<TImage> picture = QuadrantPicture(40, 40);
    {
        TDrawerRig rig;
        TProbeItem item([&](TDeviceDrawer& d) {
            d.DrawImage(picture.get(), {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, {});
        });
        rig.Drawer->DrawItem(&item);
        EXPECT_EQ(TextureStoresOf(*picture), 1);
    }
    // The drawer and its device are gone (a switch to software); the picture goes later and
    // frees its cache without touching them (the sanitizers watch this).
    EXPECT_EQ(TextureStoresOf(*picture), 1);
    picture.reset();
}

// One thread prepares and releases pictures while another draws the same ones, so a frame can meet
// any state of the cache. It must not throw, whether a picture is there, half uploaded or just
// gone.
TEST(D3DDrawerPictures, UploadsAndDrawsShareTheLockTileByTile) {
    TDrawerRig rig;
    std::vector<TOwned<TImage>> pictures;
    // From 300 x 280 up to 350 x 280, so each picture takes several tiles and the two threads have
    // many points at which they can interleave.
    for (int32_t i = 0; i < 6; ++i)
        pictures.push_back(QuadrantPicture(300 + i * 10, 280));
    TProbeItem item([&](TDeviceDrawer& d) {
        d.Clear(0xFF000000u);
        for (auto& p : pictures)
            d.DrawImage(p.get(), {0, 0, 0}, {0, 0}, {0.5f, 0, 0}, {0, 0.25f, 0}, {});
    });
    std::atomic<bool> stop{false};
    std::thread loader([&] {
        // The stop flag is checked between rounds and not between pictures. A round that has begun
        // runs to its end, and its last step for each picture is PrepareImage, so each one is left
        // with a store.
        for (int32_t round = 0; round < 3 && !stop; ++round)
            for (auto& p : pictures) {
                rig.Drawer->PrepareImage(p.get(), {});
                rig.Drawer->ReleaseImage(p.get());
                rig.Drawer->PrepareImage(p.get(), {});
            }
    });
    for (int32_t frame = 0; frame < 10; ++frame)
        EXPECT_NO_THROW(rig.Drawer->DrawItem(&item));
    stop = true;
    // Joined before the last frame, so that the pixel and the store counts below are read when
    // nothing else is changing them.
    loader.join();
    rig.Drawer->DrawItem(&item);
    // The pictures lie on top of each other at half width and quarter height, so the last, 350 x
    // 280, covers 175 x 70. Its first quadrant reaches to about (87, 35), and (10, 10) is well
    // inside it.
    EXPECT_EQ(rig.Pixel(10, 10), QuadrantColours[0]);
    for (auto& p : pictures)
        EXPECT_EQ(TextureStoresOf(*p), 1);
}

// A picture's level is made outside the drawer's lock when it is prepared: a slow decode on
// the loader thread holds up no frame of the engine's.
TEST(D3DDrawerPictures, APreparedLevelIsMadeWithoutHoldingUpTheFrames) {
    // The two flags order the threads: the maker reports that it is running, the test then draws a
    // frame, and the maker goes on once that frame is finished. If the lock were held during the
    // making, DrawItem would wait until the maker gives up after 500 waits of 10 ms, and
    // sawTheFrame would stay false.
    TDrawerRig rig;
    std::atomic<bool> making{false}, framed{false};
    // A plain bool is enough: the loader writes it, and the test reads it after join(), which
    // orders the two.
    bool sawTheFrame = false;
    TOwned<TImage> slow = MakeGeneratedImage(
        u"slow", PixelFormatA8R8G8B8(), {40, 40}, [&](int32_t, TSize size) -> TOwned<TBitmap> {
            making = true;
            // Bounded: with the lock held here the frame could not come, and this gives up.
            for (int i = 0; i < 500 && !framed; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            sawTheFrame = framed;
            return TOwned<TBitmap>(
                CreateSysBitmap(size.cx, size.cy, PixelFormatA8R8G8B8()).release());
        });
    TOwned<TImage> other = QuadrantPicture(20, 20);
    // The frame draws the other picture alone. Drawing the slow one would need the very level that
    // is being made and would say nothing about the lock.
    TProbeItem item([&](TDeviceDrawer& d) {
        d.DrawImage(other.get(), {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, {});
    });
    std::thread loader([&] { rig.Drawer->PrepareImage(slow.get(), {}); });
    // Waits until the maker is really running. Without this the frame could be over before the
    // loader has started, and the test would pass without the overlap it is about.
    while (!making)
        std::this_thread::yield();
    rig.Drawer->DrawItem(&item);
    // Set after DrawItem has returned, so that the flag stands for a finished frame and not for
    // one that has begun.
    framed = true;
    loader.join();
    EXPECT_TRUE(sawTheFrame) << "the frame came while the level was being made";
    EXPECT_NE(rig.Drawer->FindMultiTexture(slow.get(), {}, false), nullptr) << "then uploaded";
}

// ---- Picture memory ------------------------------------------------------------------------

// What the device textures of a picture's tiles hold, as the (fake) device made them.
int64_t DeviceBytes(TMultiTexture6& m) {
    // Tiles without a texture add nothing, so after the device is released the sum is 0. The
    // figure is one copy; the picture memory counts twice as much for it.
    int64_t bytes = 0;
    for (TTextureTile* tile : m.Tiles)
        if (auto* device = static_cast<TFake3DTexture*>(tile->Texture.get()))
            bytes += device->Bytes();
    return bytes;
}

// Follows the memory count through the life of the textures: made by a draw, kept when the picture
// is released into the pool, gone with the device, made again, and gone with the drawer. The count
// has to return to its starting value exactly, or it would drift with each device loss.
TEST(D3DDrawerPictureMemory, TexturesCountTwiceWhileTheyLive) {
    struct Case {
        const char* shows;
        int32_t w, h;
        bool mipMapped;
    } cases[] = {
        {"one tile", 40, 40, false},
        {"one tile with its mip levels", 40, 40, true},
        {"several tiles", 300, 200, false},
    };
    for (const Case& c : cases) {
        TOwned<TImage> picture = QuadrantPicture(c.w, c.h);
        // Taken after the picture is made, so that its own pixels are in the starting value and
        // just the textures show in the differences.
        const int64_t before = PictureMemory().Used();
        {
            TDrawerRig rig;
            TImageDrawParams params;
            params.MipMapped = c.mipMapped;
            TProbeItem item([&](TDeviceDrawer& d) {
                d.DrawImage(picture.get(), {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, params);
            });
            rig.Drawer->DrawItem(&item);
            TMultiTexture6* m = rig.Drawer->FindMultiTexture(picture.get(), params, false);
            ASSERT_NE(m, nullptr) << c.shows;
            const int64_t held = DeviceBytes(*m);
            ASSERT_GT(held, 0) << c.shows;
            EXPECT_EQ(PictureMemory().Used() - before, 2 * held)
                << c.shows << ": the process's copy and the driver's";
            // Releasing the picture hands its tiles back to the pool together with their textures.
            // The next picture of that size can then reuse them, but until that happens they still
            // take memory.
            rig.Drawer->ReleaseImage(picture.get());
            EXPECT_EQ(PictureMemory().Used() - before, 2 * held)
                << c.shows << ": pooled tiles keep their textures, and count";
            rig.Drawer->ReleaseDevice();
            EXPECT_EQ(PictureMemory().Used(), before) << c.shows << ": gone with the device";
            int window = 0;
            rig.Drawer->InitDevice(&window, {0, 0, 200, 100}, false);
            rig.Drawer->DrawItem(&item);
            EXPECT_GT(PictureMemory().Used(), before) << c.shows << ": made again";
        }
        EXPECT_EQ(PictureMemory().Used(), before) << c.shows << ": gone with the drawer";
    }
}

// Puts two tiles of different sizes into the pool, sets the limit to what is in use and then asks
// for more. The pool has to give up tiles in the order in which they were returned, and no more of
// them than the request needs.
TEST(D3DDrawerPictureMemory, PooledTilesGoOldestFirstWhenTheBudgetIsShort) {
    enum Wanted { OlderGoes, BothGo, Refused };
    struct Case {
        const char* shows;
        Wanted wanted;
    } cases[] = {
        {"a little more: the older pooled tile goes", OlderGoes},
        {"more than the older one: both go", BothGo},
        {"more than both: refused, both gone", Refused},
    };
    for (const Case& c : cases) {
        // Declared ahead of the rig, so it is destroyed last, when the drawer and its textures
        // have already gone.
        TPictureBudgetGuard guard;
        TDrawerRig rig;
        // Two pictures on tiles of two sizes; the smaller one goes back to the pool first.
        TOwned<TImage> older = QuadrantPicture(40, 40);
        TOwned<TImage> newer = QuadrantPicture(200, 200);
        TTileManager* pools[2] = {};
        int64_t bytes[2] = {};
        TImage* pictures[2] = {older.get(), newer.get()};
        const int64_t spare = PictureMemory().Spare(), held = PictureMemory().Held();
        for (int i = 0; i < 2; ++i) {
            TProbeItem item([&](TDeviceDrawer& d) {
                d.DrawImage(pictures[i], {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, {});
            });
            rig.Drawer->DrawItem(&item);
            TMultiTexture6* m = rig.Drawer->FindMultiTexture(pictures[i], {}, false);
            ASSERT_NE(m, nullptr);
            ASSERT_EQ(m->Tiles.size(), 1u);
            // Noted before ReleaseImage, which removes the multi-texture; the tile managers stay
            // with the drawer and can be asked for their free tiles later.
            pools[i] = m->Tiles[0]->TileManager;
            // Doubled because a texture is counted once for the process and once for the driver.
            bytes[i] = 2 * DeviceBytes(*m);
            rig.Drawer->ReleaseImage(pictures[i]);
        }
        // The check of the order relies on this: with both tiles in one manager, the free counts
        // could not show which of the two had gone.
        ASSERT_NE(pools[0], pools[1]);
        ASSERT_EQ(rig.Drawer->TextureManager()->SpareBytes(), bytes[0] + bytes[1]);
        TPictureMemory& memory = PictureMemory();
        EXPECT_EQ(memory.Spare() - spare, bytes[0] + bytes[1])
            << c.shows << ": pooled tiles are spare, not held";
        EXPECT_EQ(memory.Held(), held);
        // No room is left at all, so even a single byte has to be won by freeing pooled tiles.
        memory.SetLimit(memory.Used());
        const int64_t used = memory.Used();
        // Each request is one byte past a boundary. With tiles of, say, 10 and 100 bytes, asking
        // for 1 frees the 10; asking for 11 is still one short after that and frees the 100 as
        // well; asking for 111 cannot be met even then.
        const int64_t asked = c.wanted == OlderGoes ? 1
                              : c.wanted == BothGo  ? bytes[0] + 1
                                                    : bytes[0] + bytes[1] + 1;
        const bool had = memory.TryCharge(asked);
        EXPECT_EQ(had, c.wanted != Refused) << c.shows;
        EXPECT_EQ(pools[0]->FreeCount(), 0) << c.shows << ": the older goes first";
        EXPECT_EQ(pools[1]->FreeCount(), c.wanted == OlderGoes ? 1 : 0) << c.shows;
        const int64_t freed = c.wanted == OlderGoes ? bytes[0] : bytes[0] + bytes[1];
        // What was freed goes off the count and the request goes on if it was granted. A refused
        // request adds nothing, yet the tiles freed for it stay freed.
        EXPECT_EQ(memory.Used(), used - freed + (had ? asked : 0)) << c.shows;
        EXPECT_EQ(memory.Spare() - spare, bytes[0] + bytes[1] - freed) << c.shows;
        // Gives back the charge made by this test, which no texture stands behind and nothing else
        // would return.
        if (had)
            memory.Uncharge(asked);
    }
}

// When memory runs short while the drawer's lock is taken, the pool cannot be emptied at once, and
// waiting for the lock could hold up whichever thread is asking. The request is refused instead
// and the tiles are let go at the next frame.
TEST(D3DDrawerPictureMemory, ABusyDrawerLetsItsPooledTilesGoAtTheNextFrame) {
    TPictureBudgetGuard guard;
    TDrawerRig rig;
    TOwned<TImage> pooled = QuadrantPicture(40, 40);
    TProbeItem item([&](TDeviceDrawer& d) {
        d.DrawImage(pooled.get(), {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, {});
    });
    rig.Drawer->DrawItem(&item);
    rig.Drawer->ReleaseImage(pooled.get());
    ASSERT_GT(rig.Drawer->TextureManager()->SpareBytes(), 0);
    // The loader holds the drawer's lock (it uploads a tile) while another thread runs short.
    TOwned<TImage> uploaded = QuadrantPicture(200, 200); // on a tile of another size
    // Inside tells the test that the loader has reached the callback, and Done lets the loader go
    // on. Both threads use them, so they are atomic, and the structure has to outlive the loader.
    struct TGate {
        std::atomic<bool> Inside{false}, Done{false};
    } gate;
    // Called in the middle of the upload, it spins there until Done is set and so keeps the loader
    // inside the drawer's lock for as long as the test needs.
    TLoadCallback hold{[](void* data, const void*) {
                           auto* g = static_cast<TGate*>(data);
                           g->Inside = true;
                           while (!g->Done)
                               std::this_thread::yield();
                           return true;
                       },
                       &gate};
    // The previous callback is kept and goes back in after the loader has been joined. Until then
    // the loader may still call this one, which lives on the stack of the test.
    const TLoadCallback* saved = SetLoadCallback(&hold);
    std::thread loader([&] { rig.Drawer->PrepareImage(uploaded.get(), {}); });
    while (!gate.Inside)
        std::this_thread::yield();
    TPictureMemory& memory = PictureMemory();
    memory.SetLimit(memory.Used());
    // Between the start of the loader and join() the checks are EXPECT and not ASSERT. An ASSERT
    // would return from the test with the thread still running, and destroying a running
    // std::thread ends the program.
    EXPECT_FALSE(memory.TryCharge(1)) << "the releaser does not wait for the lock";
    EXPECT_GT(rig.Drawer->TextureManager()->SpareBytes(), 0) << "nothing freed off the lock";
    // Has to come before join(): the loader waits in the callback for this flag, and the test
    // would otherwise wait for the loader for good.
    gate.Done = true;
    loader.join();
    SetLoadCallback(saved);
    // An empty frame is enough; no picture has to be drawn for the pooled tiles to be let go.
    rig.Drawer->BeginFrame();
    rig.Drawer->Present();
    EXPECT_EQ(rig.Drawer->TextureManager()->SpareBytes(), 0) << "the next frame lets them go";
}

// Four ways in which a picture can fail for memory, all with the same outcome: the frame is drawn
// without it, nothing is thrown, the log gets one note, and the picture appears once memory is
// there again.
TEST(D3DDrawerPictureMemory, APictureThatCannotBeHadIsLeftOutWithOneNote) {
    enum Short { TexturesRefused, DeviceOutOfMemory, LevelRefused, BlurredCopyRefused };
    struct Case {
        const char* shows;
        Short why;
    } cases[] = {
        {"the budget refuses its textures", TexturesRefused},
        {"the device has no memory for them", DeviceOutOfMemory},
        {"its mip level cannot be made", LevelRefused},
        {"its smoothed copy is refused", BlurredCopyRefused},
    };
    const uint32_t black = 0xFF000000u;
    for (const Case& c : cases) {
        TPictureBudgetGuard guard;
        std::vector<WideString> lines;
        // The log writes into lines through a pointer, so the global log is taken away again at
        // the end of the case, before lines goes out of scope.
        SetGlobalLog(new TLinesLog(&lines));
        {
            TDrawerRig rig;
            TOwned<TImage> picture = QuadrantPicture(40, 40);
            TImageDrawParams params;
            // The parameters steer where the shortage strikes: a shift asks for a smaller level
            // that has yet to be made, and the blur asks for a smoothed copy. With neither, the
            // picture gets as far as its textures.
            params.MipShift = c.why == LevelRefused ? 1 : 0;
            params.MipMapped = c.why == LevelRefused;
            params.SimpleBlur = c.why == BlurredCopyRefused;
            TOwned<TImage> fits = QuadrantPicture(20, 20);
            TProbeItem item([&](TDeviceDrawer& d) {
                d.Clear(black);
                d.DrawImage(picture.get(), {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, params);
            });
            // The device case scripts a failure that lasts until ClearFailures. The others set the
            // limit to the present use, so that the next charge is refused; this comes after the
            // pictures are made, or they could not be made either.
            if (c.why == DeviceOutOfMemory)
                rig.Script->Fail("CreateTexture", ResultOutOfMemory, -1);
            else
                PictureMemory().SetLimit(PictureMemory().Used());
            uint64_t now = 1000;
            // Replaces the clock by a variable, so that the retry interval can pass without
            // waiting.
            rig.Drawer->RetryClock = [&] { return now; };
            for (int frame = 0; frame < 3; ++frame) {
                EXPECT_NO_THROW(rig.Drawer->PrepareImage(picture.get(), params)) << c.shows;
                EXPECT_NO_THROW(rig.Drawer->DrawItem(&item)) << c.shows;
                EXPECT_EQ(rig.Pixel(10, 10), black) << c.shows << ": left out";
                // Moves on by a full interval per frame, so each frame is free to try again. The
                // single note is then due to the log's own restraint and not to a lack of
                // attempts.
                now += TPictureRetry::IntervalMs;
            }
            // Counted before the recovery: the later message says "left out before is drawn" and
            // so holds the same words, which would make the count 2.
            EXPECT_EQ(LinesHolding(lines, u"left out"), 1) << c.shows << ": one note for it";
            rig.Script->ClearFailures();
            PictureMemory().SetLimit(guard.Saved);
            // The device says nothing when it has memory again: that is tried after a while.
            if (c.why == DeviceOutOfMemory)
                now += TPictureRetry::IntervalMs;
            rig.Drawer->DrawItem(&item);
            EXPECT_TRUE(Near(rig.Pixel(10, 10), QuadrantColours[0]))
                << c.shows << ": drawn once it can be had";
            EXPECT_EQ(LinesHolding(lines, u"left out before is drawn"), 1)
                << c.shows << ": the log says it came";
        }
        SetGlobalLog(nullptr);
    }
}

// A picture left out for memory costs nothing on the frames after: it is not tried again
// until the memory has room for it or the retry interval has passed, and then drawn.
TEST(D3DDrawerPictureMemory, ALeftOutPictureWaitsUntilTheMemoryMayHoldIt) {
    // Tells frames that try the picture from frames that skip it by watching two counters:
    // refusals by the picture memory and pictures the drawer has left out. The clock is a
    // variable, so time stands still except where the test moves it.
    TPictureBudgetGuard guard;
    TDrawerRig rig;
    uint64_t now = 1000;
    rig.Drawer->RetryClock = [&] { return now; };
    TOwned<TImage> picture = QuadrantPicture(40, 40);
    TProbeItem item([&](TDeviceDrawer& d) {
        d.Clear(0xFF000000u);
        d.DrawImage(picture.get(), {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, {});
    });
    TPictureMemory& memory = PictureMemory();
    // Something beside it that goes later, and a limit that leaves no room for the picture
    // (its textures take far more than its 6400 bytes a copy).
    TPictureCharge beside(1 << 20, "test");
    // The room left is 40 * 40 * 4 = 6400 bytes, one plain copy of the pixels. The megabyte
    // charged beside it is part of what is in use, and giving it back later opens far more room
    // than the picture needs.
    memory.SetLimit(memory.Used() + 40 * 40 * 4);
    // Returns how much each counter grew in one frame: {1, 1} is tried and refused, {0, 1} is left
    // out without an attempt, and {0, 0} is drawn.
    auto frame = [&] {
        const int64_t refusals = memory.Refusals(), leftOut = rig.Drawer->PicturesLeftOut;
        rig.Drawer->DrawItem(&item);
        return std::pair{memory.Refusals() - refusals, rig.Drawer->PicturesLeftOut - leftOut};
    };
    EXPECT_EQ(frame(), (std::pair<int64_t, int64_t>{1, 1})) << "tried and refused";
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(frame(), (std::pair<int64_t, int64_t>{0, 1})) << "left out without trying";
    // The clock has stood still so far, so this alone makes the next frame try again. That attempt
    // fails too and starts a new wait, as the frame after it shows.
    now += TPictureRetry::IntervalMs;
    EXPECT_EQ(frame(), (std::pair<int64_t, int64_t>{1, 1})) << "the interval: tried again";
    EXPECT_EQ(frame(), (std::pair<int64_t, int64_t>{0, 1}));
    // Freed room ends the wait by itself: the clock is not moved here, and yet the very next frame
    // draws the picture.
    beside.Reset();
    EXPECT_EQ(frame(), (std::pair<int64_t, int64_t>{0, 0})) << "room for it: drawn at once";
    EXPECT_TRUE(Near(rig.Pixel(10, 10), QuadrantColours[0]));
}

// A level whose maker fails for any other reason than memory leaves its picture out of the
// frame with one note, as memory does, never as a device failure: a stop is tried again
// later and counts as a picture left out, any other failure is not tried again while the
// picture lives and is not counted, so that it costs the engine no redraws.
TEST(D3DDrawerPictures, ALevelThatFailsLeavesItsPictureOutNotTheDevice) {
    // Each case makes the level's maker throw something different, and triedAgain says what should
    // follow. It sets both the number of pictures left out per frame and whether the maker is
    // called more than once.
    struct Case {
        const char* shows;
        std::function<void()> raise;
        bool triedAgain;
    } cases[] = {
        {"a failure of its own", [] { throw Exception("no source any more"); }, false},
        // A failed assertion is an EAbort, which a stop is too: tried again, at the gate's pace.
        {"a failed assertion", [] { AssertFailed("the maker's check"); }, true},
        {"a plain library error", [] { throw std::runtime_error("broken"); }, false},
        {"stopped by the load callback", [] { throw EAbort("stopped"); }, true},
    };
    for (const Case& c : cases) {
        std::vector<WideString> lines;
        SetGlobalLog(new TLinesLog(&lines));
        {
            TDrawerRig rig;
            uint64_t now = 1000;
            rig.Drawer->RetryClock = [&] { return now; };
            // Counts the calls of the maker, which shows directly whether a failed level is tried
            // again.
            int made = 0;
            TOwned<TImage> picture = MakeGeneratedImage(u"failing", PixelFormatA8R8G8B8(), {40, 40},
                                                        [&](int32_t, TSize) -> TOwned<TBitmap> {
                                                            ++made;
                                                            c.raise();
                                                            return nullptr;
                                                        });
            TImageDrawParams params;
            TOwned<TImage> fine = QuadrantPicture(20, 20);
            TProbeItem item([&](TDeviceDrawer& d) {
                d.DrawImage(picture.get(), {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, params);
                d.DrawImage(fine.get(), {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, params);
            });
            for (int frame = 0; frame < 3; ++frame) {
                EXPECT_NO_THROW(rig.Drawer->PrepareImage(picture.get(), params)) << c.shows;
                // The counter runs on over the frames, so each frame looks at its own growth.
                const int64_t leftOut = rig.Drawer->PicturesLeftOut;
                EXPECT_NO_THROW(rig.Drawer->DrawItem(&item)) << c.shows;
                EXPECT_EQ(rig.Drawer->PicturesLeftOut - leftOut, c.triedAgain ? 1 : 0)
                    << c.shows << ", frame " << frame << ": counted as short only when it may come";
                now += TPictureRetry::IntervalMs;
            }
            // The second picture is drawn at the same place after the failing one. Its first
            // quadrant covers (0, 0) to (10, 10), so red at (5, 5) means that the drawing went on
            // past the failure.
            EXPECT_TRUE(Near(rig.Pixel(5, 5), QuadrantColours[0]))
                << c.shows << ": the frame goes on";
            EXPECT_EQ(LinesHolding(lines, u"left out"), 1) << c.shows << ": one note for it";
            // Three frames, each an interval apart, give a level that may come several chances.
            // One that is given up for good must not be made more than once, even though it is
            // both prepared and drawn in each frame.
            EXPECT_EQ(made > 1, c.triedAgain) << c.shows << ": made " << made << " times";
            EXPECT_TRUE(rig.Drawer->Ready) << c.shows << ": the device stays";
        }
        SetGlobalLog(nullptr);
    }
}

// A mask picture of w x h: opaque white where the column is inside one of the spans,
// transparent elsewhere.
TOwned<TImage> MaskPicture(int32_t w, int32_t h, std::vector<std::pair<int32_t, int32_t>> spans) {
    // The colour is white in every pixel and the alpha alone carries the mask, so a mask drawn by
    // its colour would come out as a full rectangle.
    TOwned<TSysBitmap> b = CreateSysBitmap(w, h, PixelFormatA8R8G8B8());
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            bool in = false;
            // Spans are half open and may overlap: {0, 100} takes columns 0 to 99, and a column is
            // opaque if at least one span holds it.
            for (auto [from, to] : spans)
                in = in || (x >= from && x < to);
            b->Line32(y)[x] = {255, 255, 255, uint8_t(in ? 255 : 0)};
        }
    return MakeImageFromBitmap(b.release(), true, u"mask");
}

// Runs the same drawing routine once directly and once through render targets and compares all
// 20000 pixels. Any loss in the detour, be it half a pixel, blending or filtering, shows as a
// difference.
TEST(D3DDrawerOffscreen, AnOffscreenSlideLooksLikeADirectOne) {
    TOwned<TImage> picture = QuadrantPicture(60, 40);
    auto body = [&](TDeviceDrawer& d) {
        d.Clear(0xFF202020u);
        d.FillRectF({10, 10}, {90, 50}, 0xFF00FF00u);
        d.DrawImage(picture.get(), {100, 20, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, {});
    };
    TDrawerRig direct, composed;
    TProbeItem plain(body), slide(body);
    // This flag on the item is what makes DrawItem render it through targets; the routine itself
    // is the same for both.
    slide.OffScreen = true;
    direct.Drawer->DrawItem(&plain);
    composed.Drawer->DrawItem(&slide);
    EXPECT_GT(composed.Script->CountOf("SetRenderTarget"), 0) << "rendered through targets";
    EXPECT_EQ(direct.Script->CountOf("SetRenderTarget"), 0);
    int32_t differ = 0;
    for (int32_t y = 0; y < 100; ++y)
        for (int32_t x = 0; x < 200; ++x)
            differ += direct.Pixel(x, y) != composed.Pixel(x, y);
    EXPECT_EQ(differ, 0);
    // The routine has to run once for the whole slide however the result is put together on the
    // screen, as a slide may be costly to draw.
    EXPECT_EQ(slide.Draws, 1) << "one render per cell would draw it per cell";
}

// A red slide shows green content, which reaches to x = 150, through one or more masks. Fill mode
// 1 puts blue behind the content inside the masks, and mode 0 leaves the slide there. So x = 175,
// inside the second mask but past the content, is blue in one case and red in the other.
TEST(D3DDrawerOffscreen, MaskedContentShowsThroughItsMasks) {
    const uint32_t red = 0xFFFF0000u, green = 0xFF00FF00u, blue = 0xFF0000FFu;
    struct Case {
        const char* shows;
        std::vector<std::vector<std::pair<int32_t, int32_t>>> masks;
        uint8_t fillMode;
        // Expected colours at x = 25, 75, 125, 175 (y = 50).
        uint32_t expected[4];
        bool tilted = false; // a tiny depth on the x axis: not flat on the screen
    };
    const Case cases[] = {
        {"one mask over the left half", {{{0, 100}}}, 1, {green, green, red, red}},
        {"two masks: the largest alpha of both",
         {{{0, 50}}, {{160, 200}}},
         1,
         {green, red, red, blue}},
        {"two masks, the background below shows",
         {{{0, 50}}, {{160, 200}}},
         0,
         {green, red, red, red}},
        {"one tilted mask takes the two-buffer way",
         {{{0, 100}}},
         1,
         {green, green, red, red},
         true},
    };
    for (const Case& c : cases) {
        TDrawerRig rig;
        std::vector<TOwned<TImage>> pictures;
        std::vector<TMaskRecord> records;
        // The records point at the pictures without owning them. The vector may move its owners as
        // it grows, but the images they hold stay where they are, so the pointers remain good.
        for (const auto& spans : c.masks) {
            pictures.push_back(MaskPicture(200, 100, spans));
            TMaskRecord r;
            r.Image = pictures.back().get();
            // The depth is far too small to move a pixel. It just makes the mask no longer flat,
            // which sends a single mask down the way otherwise taken for several.
            r.AxisX = {1, 0, c.tilted ? 1e-7f : 0.0f};
            r.AxisY = {0, 1, 0};
            records.push_back(r);
        }
        TProbeItem viewPort([&](TDeviceDrawer& d) { d.FillRectF({0, 0}, {150, 100}, green); });
        TProbeItem slide([&](TDeviceDrawer& d) {
            d.Clear(red);
            d.DrawMasked(&viewPort, records, c.fillMode, blue, nullptr);
        });
        slide.OffScreen = true;
        rig.Drawer->DrawItem(&slide);
        for (int32_t i = 0; i < 4; ++i)
            EXPECT_EQ(rig.Pixel(25 + 50 * i, 50), c.expected[i])
                << c.shows << " x=" << 25 + 50 * i << " " << std::hex << rig.Pixel(25 + 50 * i, 50);
        // Masking changes the blend while it works. It has to be back at the usual one afterwards,
        // or whatever is drawn next would be blended wrongly.
        EXPECT_EQ(rig.Renderer().Blend(), BlendAdd) << c.shows << ": the blend is put back";
        // SetOption is called on the two-buffer way alone, so its count shows which way was taken.
        // The pixels could not show it, as both ways give the same result for one mask.
        EXPECT_EQ(rig.Script->CountOf("SetOption") > 0, c.masks.size() > 1 || c.tilted)
            << c.shows << ": the maximum blend only on the two-buffer way";
    }
}

// A mask that cannot be had counts as fully transparent: the content behind it stays hidden and
// does not come out unmasked. Once memory is back, the content shows through the mask again
// without further help.
TEST(D3DDrawerOffscreen, AMaskThatCannotBeHadIsLeftOutWithOneNote) {
    const uint32_t red = 0xFFFF0000u, green = 0xFF00FF00u;
    TPictureBudgetGuard guard;
    std::vector<WideString> lines;
    SetGlobalLog(new TLinesLog(&lines));
    {
        TDrawerRig rig;
        TOwned<TImage> mask = MaskPicture(200, 100, {{0, 100}});
        TMaskRecord r;
        r.Image = mask.get();
        r.AxisX = {1, 0, 0};
        r.AxisY = {0, 1, 0};
        TProbeItem viewPort([&](TDeviceDrawer& d) { d.FillRectF({0, 0}, {200, 100}, green); });
        TProbeItem slide([&](TDeviceDrawer& d) {
            d.Clear(red);
            d.DrawMasked(&viewPort, {&r, 1}, 1, red, nullptr);
        });
        slide.OffScreen = true;
        // Set after the mask picture is made, so that its pixels exist and it is the drawing that
        // runs short.
        PictureMemory().SetLimit(PictureMemory().Used());
        for (int frame = 0; frame < 3; ++frame) {
            EXPECT_NO_THROW(rig.Drawer->DrawItem(&slide));
            EXPECT_EQ(rig.Pixel(25, 50), red) << "nothing shows through a mask left out";
        }
        // Read before the memory comes back, since the message about the recovery would match the
        // same words.
        EXPECT_EQ(LinesHolding(lines, u"left out"), 1);
        PictureMemory().SetLimit(guard.Saved);
        rig.Drawer->DrawItem(&slide);
        EXPECT_EQ(rig.Pixel(25, 50), green) << "shown through it once it can be had";
        EXPECT_EQ(rig.Pixel(175, 50), red);
    }
    SetGlobalLog(nullptr);
}

// Masking needs the render targets of an offscreen item. This slide leaves OffScreen unset, so
// DrawMasked neither draws the content nor touches a target, and it raises no error.
TEST(D3DDrawerOffscreen, MasksDrawNothingOutsideAnOffscreenRender) {
    TDrawerRig rig;
    TOwned<TImage> mask = MaskPicture(20, 20, {{0, 20}});
    TMaskRecord r;
    r.Image = mask.get();
    r.AxisX = {1, 0, 0};
    r.AxisY = {0, 1, 0};
    std::vector<TMaskRecord> records{r};
    TProbeItem viewPort;
    TProbeItem slide([&](TDeviceDrawer& d) { d.DrawMasked(&viewPort, records, 1, 0, nullptr); });
    rig.Drawer->DrawItem(&slide);
    EXPECT_EQ(viewPort.Draws, 0);
    EXPECT_EQ(rig.Script->CountOf("SetRenderTarget"), 0);
}

// An exception in the middle of DrawMasked has to undo the selected targets and the blend on its
// way out, whether it comes from the content's own routine or from the device. One mask and two
// masks go different ways, so each is tried with both.
TEST(D3DDrawerOffscreen, AFailedMaskedDrawLeavesTheScreenTheTarget) {
    const uint32_t green = 0xFF00FF00u, red = 0xFFFF0000u;
    struct Case {
        const char* fails;
        int32_t masks;
        bool viewPortThrows;
        const char* scriptedOp; // a device call that fails once, or none
    };
    const Case cases[] = {
        {"the view port's content, one mask", 1, true, nullptr},
        {"the view port's content, two masks", 2, true, nullptr},
        {"the device under the view port's content, two masks", 2, false, "DrawVertexList"},
        {"the device under the view port's content, one mask", 1, false, "DrawVertexList"},
    };
    for (const Case& c : cases) {
        TDrawerRig rig;
        std::vector<TOwned<TImage>> pictures;
        std::vector<TMaskRecord> records;
        for (int32_t i = 0; i < c.masks; ++i) {
            pictures.push_back(MaskPicture(200, 100, {{0, 100}}));
            TMaskRecord r;
            r.Image = pictures.back().get();
            r.AxisX = {1, 0, 0};
            r.AxisY = {0, 1, 0};
            records.push_back(r);
        }
        TProbeItem viewPort([&](TDeviceDrawer& d) {
            if (c.viewPortThrows)
                throw std::runtime_error("a broken view port");
            d.FillRectF({0, 0}, {200, 100}, green);
        });
        TProbeItem slide([&](TDeviceDrawer& d) {
            d.Clear(red);
            d.DrawMasked(&viewPort, records, 1, red, nullptr);
        });
        slide.OffScreen = true;
        // The failure waits for the first DrawVertexList after the rig is complete. Clear does not
        // use that call, so clearing the slide does not consume it.
        if (c.scriptedOp != nullptr)
            rig.Script->Fail(c.scriptedOp, ResultOther);
        EXPECT_ANY_THROW(rig.Drawer->DrawItem(&slide)) << c.fails;
        EXPECT_EQ(rig.Drawer->GetTargetDepth(), 1) << c.fails << ": only the screen is left";
        EXPECT_EQ(rig.Renderer().Blend(), BlendAdd) << c.fails;
        // Drawn directly and not offscreen: if a target were still selected, the green would go
        // there and the back buffer would stay without it.
        TProbeItem next([&](TDeviceDrawer& d) { d.FillRectF({0, 0}, {200, 100}, green); });
        rig.Drawer->DrawItem(&next);
        EXPECT_EQ(rig.Pixel(150, 50), green) << c.fails << ": the next frame reaches the screen";
    }
}

TEST(D3DDrawerFrame, AFrameStartsOnTheScreen) {
    TDrawerRig rig;
    const uint32_t blue = 0xFF0000FFu;
    // A target left selected by whatever failed before, bypassing every guard.
    TOwned<TRenderTargetTexture> stray(new TRenderTargetTexture(&rig.Drawer->Screen(), 64, 64));
    // Selects the target on the screen object itself, so that nothing will take it off again on
    // leaving a scope. The frame below has to do that when it begins.
    rig.Drawer->Screen().SetRenderTarget(stray.get(), 0, 0);
    ASSERT_EQ(rig.Drawer->GetTargetDepth(), 2);
    TProbeItem item([&](TDeviceDrawer& d) {
        d.Clear(0xFF000000u);
        d.FillRectF({20, 10}, {60, 50}, blue);
    });
    rig.Drawer->DrawItem(&item);
    EXPECT_EQ(rig.Drawer->GetTargetDepth(), 1);
    EXPECT_EQ(rig.Pixel(30, 20), blue) << "drawn on the back buffer";
    // This point lies outside the 64 x 64 target, so it tells a clear of the whole back buffer
    // from one limited to the size of the stray target.
    EXPECT_EQ(rig.Pixel(100, 80), 0xFF000000u) << "cleared across the whole back buffer";
}

// A frame of a transition from a red slide to a blue one at a fraction of its duration.
struct TTransitionFrame {
    // Both slides are one plain colour, so a pixel of the frame shows where it came from. The
    // fraction is turned into progress within a duration of 1000: 0.25 gives 250.
    explicit TTransitionFrame(int32_t transitionClass, int32_t variant, double fraction)
        : Outgoing([](TDeviceDrawer& d) { d.Clear(0xFFFF0000u); }),
          Incoming([](TDeviceDrawer& d) { d.Clear(0xFF0000FFu); }) {
        Filter.reset(new TKivFilter);
        Filter->TransitionClass = transitionClass;
        Filter->Variant = variant;
        Filter->Duration = 1000;
        Filter->Progress = 1000 * fraction;
        // The routine captures this object by address, so the frame has to stay where it was made
        // and must not be copied or moved.
        Root.reset(new TProbeItem([this](TDeviceDrawer& d) {
            d.DrawTransition(&Outgoing, &Incoming, Filter.get(), false);
        }));
    }
    // Pixels of the two slides' colours in the frame.
    void Count(TDrawerRig& rig, int32_t& red, int32_t& blue) {
        red = blue = 0;
        for (int32_t y = 0; y < 100; ++y)
            for (int32_t x = 0; x < 200; ++x) {
                // Compared exactly, so a blended pixel counts for neither slide. In a cross-fade
                // both numbers can therefore be 0 although both slides were drawn.
                red += rig.Pixel(x, y) == 0xFFFF0000u;
                blue += rig.Pixel(x, y) == 0xFF0000FFu;
            }
    }
    TProbeItem Outgoing, Incoming;
    TOwned<TKivFilter> Filter;
    TOwned<TProbeItem> Root;
};

// A device failure inside a filter can leave triangles in the batch and a tile bound to it. The
// next frame on that drawer is compared with the same frame on a drawer that has never failed, so
// that anything left over shows as a difference.
TEST(D3DDrawerTransitions, AFrameAfterAFailedFilterDrawLooksLikeAFreshOne) {
    struct Case {
        const char* fails;
        int32_t transitionClass;
        int32_t cells; // mosaic columns; half as many rows
    };
    // 40 x 20 cells are 1600 triangles: more than a batch holds, so the batch is drawn
    // while its tile still holds it.
    const Case cases[] = {{"a full batch drawn while its tile holds it", 1, 40},
                          {"a batch drawn as its tile ends it", 3, 1}};
    for (const Case& c : cases) {
        TDrawerRig failed, fresh;
        TTransitionFrame first(c.transitionClass, 1, 0.5);
        first.Filter->Params.MosaicDX = c.cells;
        // Half of one column is 0 in whole numbers, so the number of rows is kept at 1 or more.
        first.Filter->Params.MosaicDY = std::max(1, c.cells / 2);
        failed.Script->Fail("DrawVertexList", ResultOther);
        EXPECT_ANY_THROW(failed.Drawer->DrawItem(first.Root.get())) << c.fails;
        // Two equal but separate frames, because a filter caches its DrawFilter and each drawer
        // should build its own.
        TTransitionFrame next(3, 1, 0.25), same(3, 1, 0.25);
        failed.Drawer->DrawItem(next.Root.get());
        fresh.Drawer->DrawItem(same.Root.get());
        int32_t red = 0, blue = 0, differ = 0;
        next.Count(failed, red, blue);
        // Equal pictures alone would not be enough, as two wrong frames can agree. Seeing both
        // colours proves that the transition really was drawn.
        EXPECT_GT(red, 0) << c.fails << ": the next transition still shows the outgoing slide";
        EXPECT_GT(blue, 0) << c.fails;
        for (int32_t y = 0; y < 100; ++y)
            for (int32_t x = 0; x < 200; ++x)
                differ += failed.Pixel(x, y) != fresh.Pixel(x, y);
        EXPECT_EQ(differ, 0) << c.fails << ": nothing of the failed frame is drawn again";
    }
}

// Runs each class from 1 to 17 at half its duration with a fresh rig. A cached DrawFilter shows
// that a real filter was built, and no frame may be entirely one slide.
TEST(D3DDrawerTransitions, EveryClassMixesBothSlidesHalfway) {
    for (int32_t transitionClass = 1; transitionClass <= 17; ++transitionClass) {
        TDrawerRig rig;
        TTransitionFrame frame(transitionClass, 1, 0.5);
        rig.Drawer->DrawItem(frame.Root.get());
        EXPECT_NE(frame.Filter->DrawFilter.get(), nullptr) << transitionClass;
        // The overturn shows one side at a time; every other class draws both slides.
        EXPECT_GE(frame.Outgoing.Draws + frame.Incoming.Draws, transitionClass == 16 ? 1 : 2)
            << transitionClass;
        EXPECT_GE(frame.Incoming.Draws, 1) << transitionClass;
        int32_t red = 0, blue = 0;
        frame.Count(rig, red, blue);
        // Halfway neither slide covers the whole frame; the cross-fade shows a mix of both.
        EXPECT_LT(red, 200 * 100) << "class " << transitionClass;
        EXPECT_LT(blue, 200 * 100) << "class " << transitionClass;
    }
}

// Building a filter's geometry is kept for the whole transition and repeated just when the clip or
// the content rectangle changes. A change of progress must reuse the object.
TEST(D3DDrawerTransitions, TheCachedFilterIsMadeAgainForANewClip) {
    TDrawerRig rig;
    TTransitionFrame frame(4, 1, 0.3);
    rig.Drawer->DrawItem(frame.Root.get());
    TCommonObject* first = frame.Filter->DrawFilter.get();
    ASSERT_NE(first, nullptr);
    frame.Filter->Progress = 400;
    rig.Drawer->DrawItem(frame.Root.get());
    EXPECT_EQ(frame.Filter->DrawFilter.get(), first) << "kept while nothing changed";
    rig.Drawer->SetClipRect({0, 0, 100, 100});
    rig.Drawer->DrawItem(frame.Root.get());
    // The rectangle inside is checked and not the pointer, because a new object may be given the
    // address of the one just freed.
    auto* remade = dynamic_cast<TDrawFilter*>(frame.Filter->DrawFilter.get());
    ASSERT_NE(remade, nullptr);
    EXPECT_EQ(remade->ClipRect, (TRect{0, 0, 100, 100})) << "built for the new clip";
    rig.Drawer->SetContentSize(50, 50);
    rig.Drawer->DrawItem(frame.Root.get());
    remade = dynamic_cast<TDrawFilter*>(frame.Filter->DrawFilter.get());
    ASSERT_NE(remade, nullptr);
    // Content of 50 x 50 in the clip of 100 x 100 starts at (100 - 50) / 2 = 25 and ends at 75
    // both ways.
    EXPECT_EQ(remade->Rect, (TRect{25, 25, 75, 75})) << "built for the new content";
}

// A filter that fails in a way of its own.
class TFailingFilter : public TDrawFilter {
public:
    // Throws a standard exception and not a device error, so the drawer has to tell a fault of the
    // filter from one of the device.
    void Draw(TEffController*) override { throw std::runtime_error("broken geometry"); }
};

// A filter that fails by itself costs its effect and not the frame: the incoming slide is shown
// instead for the rest of the transition. A device failure passing through a filter still has to
// reach the caller, who must make the device anew.
TEST(D3DDrawerTransitions, AFailingFilterEndsItsTransition) {
    TDrawerRig rig;
    TTransitionFrame frame(1, 1, 0.5);
    auto* failing = new TFailingFilter;
    // The rectangles equal the drawer's content and clip, so the planted filter passes for an
    // up-to-date one. With others it would be replaced by a working filter before its Draw is
    // reached.
    failing->Init({0, 0, 200, 100}, 0, 1000);
    failing->ClipRect = {0, 0, 200, 100};
    frame.Filter->DrawFilter.reset(failing);
    EXPECT_NO_THROW(rig.Drawer->DrawItem(frame.Root.get())) << "not a device error";
    int32_t red = 0, blue = 0;
    frame.Count(rig, red, blue);
    EXPECT_EQ(blue, 200 * 100) << "the incoming slide shows";
    const int32_t draws = frame.Incoming.Draws;
    rig.Drawer->DrawItem(frame.Root.get());
    frame.Count(rig, red, blue);
    EXPECT_EQ(blue, 200 * 100) << "and stays for the rest of the transition";
    // One more draw for the second frame: the incoming slide is drawn directly, and the failed
    // filter is not tried first.
    EXPECT_EQ(frame.Incoming.Draws, draws + 1);
    // A device failure inside the filter is still the device's.
    TTransitionFrame lost(4, 1, 0.5);
    // The first draw succeeds and leaves a built filter behind, so the loss scripted next strikes
    // while an existing filter draws.
    rig.Drawer->DrawItem(lost.Root.get());
    rig.Script->Fail("DrawVertexList", ResultDeviceLost, -1);
    EXPECT_THROW(rig.Drawer->DrawItem(lost.Root.get()), EDeviceLost);
    rig.Script->ClearFailures();
}

// This effect is drawn twice per frame, once for each slide, and Pass says which of the two was
// last. It has to start from the first pass in each frame, also after a frame that broke off
// between them.
TEST(D3DDrawerTransitions, TwoSlidesAreDrawnAsTheFramesTwoPasses) {
    TDrawerRig rig;
    TTransitionFrame frame(17, 1, 0.25);
    rig.Drawer->DrawItem(frame.Root.get());
    auto* effect = dynamic_cast<TTwoSlidesEffect*>(frame.Filter->DrawFilter.get());
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->Pass, 1) << "the second draw of the frame";
    EXPECT_EQ(frame.Outgoing.Draws, 1);
    EXPECT_EQ(frame.Incoming.Draws, 1);
    // A frame that fails half-way does not shift the next frame's passes.
    rig.Script->Fail("DrawVertexList", ResultOther, 1);
    EXPECT_THROW(rig.Drawer->DrawItem(frame.Root.get()), EDeviceError);
    rig.Drawer->DrawItem(frame.Root.get());
    // Read through the same pointer as before: neither the clip nor the content has changed, so
    // the filter is the one kept from the first frame.
    EXPECT_EQ(effect->Pass, 1);
}

#ifdef _WIN32
// The drawer over the real Direct3D 9 device (under Wine), wrapped so that the test can lose
// the device at a moment of its choosing; the frame is read back through a capture.
T3DEngine* MakeLosingEngine9() {
    // A null engine is passed on as null and not wrapped, so GetD3DApp gives none and the tests
    // skip themselves.
    T3DEngine* inner = CreateEngine9();
    return inner != nullptr ? new TLosing3DEngine(inner) : nullptr;
}

struct TRealDrawerRig {
    TRealDrawerRig() {
        if (!RixApplication())
            CreateApplication()->Initialize();
        // Comes before the hook is saved below, so that what is put back afterwards is the hook as
        // this call left it.
        InstallEngine9Factory();
        FinalizeD3DDrawerUnit();
        T3DEngineFactory saved = Create3DEngineHook;
        Create3DEngineHook = MakeLosingEngine9;
        App = GetD3DApp(true);
        Create3DEngineHook = saved;
        // Leaves the drawer and the window empty. Tests therefore have to check App before they
        // look at the drawer's Ready.
        if (App == nullptr)
            return;
        Window.reset(new TDumbWindow);
        Window->SetBounds({0, 0, 200, 100});
        Drawer.reset(new TD3DDrawer(App));
        Drawer->SetDeviceEventHandler([](TDeviceDrawer&, TDrawItem*, int32_t) {});
        Drawer->InitDevice(Window->Handle(), {0, 0, 200, 100}, false);
    }
    // The drawer's device was made on the window's handle, so the drawer goes first, then the
    // window, then the unit's object.
    ~TRealDrawerRig() {
        Drawer.reset();
        Window.reset();
        FinalizeD3DDrawerUnit();
    }
    // Usable just after a check that App is not null; the cast holds because the hook pointed at
    // the losing factory when the application was made.
    TLosing3DEngine& Engine() { return static_cast<TLosing3DEngine&>(*App->Engine); }
    // Draws the item as a captured frame and reads the back buffer.
    void Frame(TDrawItem& item) {
        Drawer->Capture = true;
        Drawer->DrawItem(&item);
        {
            // The test's read-back, not a picture of the show: never refused.
            TPictureMemoryExempt readBack;
            // The old bitmap is freed before the new one is made, so two of them are not held at a
            // time and the amount in use stays the same from one frame to the next.
            Pixels.reset();
            Pixels = CreateSysBitmap(200, 100, PixelFormatA8R8G8B8());
        }
        // Filled first, so that a copy that does not happen cannot pass for a black frame.
        Pixels->FillRect({0, 0, 200, 100}, 0xFF123456u);
        const bool copied = Drawer->CopyToBitmap(Pixels.get());
        // Switched off before the assertion, because a failed ASSERT returns from here and would
        // leave the drawer capturing for later draws.
        Drawer->Capture = false;
        ASSERT_TRUE(copied);
    }
    uint32_t Pixel(int32_t x, int32_t y) {
        const TFColorA& c = Pixels->Line32(y)[x];
        // Puts the channels back into the order of the colour constants, so that the same Near
        // checks serve both rigs.
        return uint32_t(c.A) << 24 | uint32_t(c.R) << 16 | uint32_t(c.G) << 8 | c.B;
    }
    TD3DApp* App = nullptr;
    TOwned<TDumbWindow> Window;
    TOwned<TD3DDrawer> Drawer;
    TOwned<TSysBitmap> Pixels;
};

// Over black, the quadrant picture at (10, 10) and a green box at (120, 10).
struct TPictureAndBox {
    TOwned<TImage> Picture = QuadrantPicture(40, 40);
    TBoxRecord Box;
    // Captures this object by address, so the scene must not be moved. Box and Picture are
    // declared before the item, so they are ready when it is made.
    TProbeItem Item{[this](TDeviceDrawer& d) {
        d.Clear(0xFF000000u);
        d.DrawBox({120, 10, 0}, {0, 0}, {60, 0, 0}, {0, 60, 0}, Box);
        d.DrawImage(Picture.get(), {10, 10, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, {});
    }};
    // Sets the box's first colour; the rest of the record keeps its defaults.
    TPictureAndBox() { Box.Color1 = 0xFF00FF00u; }
};

TEST(D3DDrawerDevice9, DrawsLosesAndDrawsAgain) {
    TRealDrawerRig rig;
    if (rig.App == nullptr || !rig.Drawer->Ready)
        GTEST_SKIP() << "no usable Direct3D device here";
    TPictureAndBox scene;
    TProbeItem& item = scene.Item;
    // The picture covers (10, 10) to (50, 50) and its quadrants meet at (30, 30), so 15 and 45
    // fall on either side. (150, 40) lies inside the box, which covers (120, 10) to (180, 70), and
    // (100, 90) is outside both.
    struct Probe {
        int32_t x, y;
        uint32_t colour;
    } probes[] = {{15, 15, QuadrantColours[0]}, {45, 15, QuadrantColours[1]},
                  {15, 45, QuadrantColours[2]}, {45, 45, QuadrantColours[3]},
                  {150, 40, 0xFF00FF00u},       {100, 90, 0xFF000000u}};
    auto check = [&](const char* when) {
        rig.Frame(item);
        for (const Probe& p : probes)
            EXPECT_TRUE(Near(rig.Pixel(p.x, p.y), p.colour))
                << when << " (" << p.x << "," << p.y << ") " << std::hex << rig.Pixel(p.x, p.y);
    };
    check("first frame");
    // The loss comes at the end of the scene, when everything has been drawn and the textures are
    // in use. That makes the release which follows deal with a device full of objects.
    rig.Engine().Script().Fail("EndScene", ResultDeviceLost);
    EXPECT_THROW(rig.Drawer->DrawItem(&item), EDeviceLost);
    rig.Drawer->ReleaseDevice();
    rig.Drawer->InitDevice(rig.Window->Handle(), {0, 0, 200, 100}, false);
    ASSERT_TRUE(rig.Drawer->Ready);
    check("after the device came back");
}

// The same budget rules as with the fake, now with textures of the real runtime: refused, the
// picture is missing and the box still drawn; allowed again, it appears and is counted to the
// byte; released, the count is back where it began.
TEST(D3DDrawerDevice9, PicturesCountAndThoseBeyondThePictureMemoryAreLeftOut) {
    TPictureBudgetGuard guard;
    TRealDrawerRig rig;
    if (rig.App == nullptr || !rig.Drawer->Ready)
        GTEST_SKIP() << "no usable Direct3D device here";
    TPictureAndBox scene;
    TProbeItem& item = scene.Item;
    TProbeItem empty([](TDeviceDrawer& d) { d.Clear(0xFF000000u); });
    rig.Frame(empty); // the read-back bitmap counts from now on
    TPictureMemory& memory = PictureMemory();
    const int64_t before = memory.Used();
    // Set after the empty frame, which has already made what a frame needs besides pictures. From
    // here on a refusal concerns the picture.
    memory.SetLimit(before);
    EXPECT_NO_THROW(rig.Frame(item));
    EXPECT_TRUE(Near(rig.Pixel(15, 15), 0xFF000000u)) << "the picture is left out";
    EXPECT_TRUE(Near(rig.Pixel(150, 40), 0xFF00FF00u)) << "the frame goes on";
    memory.SetLimit(guard.Saved);
    rig.Frame(item);
    EXPECT_TRUE(Near(rig.Pixel(15, 15), QuadrantColours[0])) << "drawn once it can be had";
    TMultiTexture6* m = rig.Drawer->FindMultiTexture(scene.Picture.get(), {}, false);
    ASSERT_NE(m, nullptr);
    int64_t levels = 0;
    // Adds up width times height times 4 bytes over all mip levels of each tile. The sizes come
    // from the tile and the runtime's level count, not from the charge, so the comparison below is
    // an independent check.
    for (TTextureTile* tile : m->Tiles) {
        ASSERT_TRUE(tile->Texture);
        for (int32_t i = 0; i < tile->Texture->GetLevelCount(); ++i)
            levels += int64_t(tile->LevelSize(i).cx) * tile->LevelSize(i).cy * 4;
    }
    EXPECT_EQ(memory.Used() - before, 2 * levels) << "the runtime's copy and the driver's";
    rig.Drawer->ReleaseDevice();
    EXPECT_EQ(memory.Used(), before) << "given back with the device";
}

// Takes a few transition classes over the real device halfway through. Exact shapes are not
// compared, since rasterizers differ; the frame just must not be all dark or entirely one slide.
TEST(D3DDrawerDevice9, ATransitionMixesBothSlides) {
    TRealDrawerRig rig;
    if (rig.App == nullptr || !rig.Drawer->Ready)
        GTEST_SKIP() << "no usable Direct3D device here";
    for (int32_t transitionClass : {1, 4, 12, 14}) {
        TTransitionFrame frame(transitionClass, 1, 0.5);
        rig.Frame(*frame.Root);
        int32_t red = 0, blue = 0, dark = 0;
        for (int32_t y = 0; y < 100; ++y)
            for (int32_t x = 0; x < 200; ++x) {
                // A tolerance of 2 accepts rounding by the device but no visible mixing, while the
                // 16 for dark also takes in pixels that are nearly black.
                red += Near(rig.Pixel(x, y), 0xFFFF0000u, 2);
                blue += Near(rig.Pixel(x, y), 0xFF0000FFu, 2);
                dark += Near(rig.Pixel(x, y), 0xFF000000u, 16);
            }
        EXPECT_LT(dark, 200 * 100) << transitionClass << ": something was drawn";
        EXPECT_LT(red, 200 * 100) << transitionClass;
        EXPECT_LT(blue, 200 * 100) << transitionClass;
    }
}
#endif

} // namespace
