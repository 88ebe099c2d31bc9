// Every transition class and variant of the factory drawn on the real Direct3D 9 device at
// fixed progress, the way the drawer draws a transition: the outgoing item straight onto the
// back buffer (moved by the push offset), the incoming one rendered into the effecter's
// targets and drawn through the filter (the other way round for reversed filters; the
// overturn and the two slides draw their items through the filter only). The back buffer is
// read back; nothing depends on the screen.
//
// Both items share one pattern, green rising to the right and blue falling downwards, so
// that a pixel tells which texel it shows; red tells the items apart (0 outgoing, 255
// incoming) and, where they blend, how much of the incoming item shows.
#include "KivLib2/3DEngine/rixFilterFactory.h"

#include "KivLib2/3DEngine/kivD3DEffecter.h"
#include "KivLib2/3DEngine/rixDrawFilter.h"
#include "KivLib2/3DEngine/rixDrawFilter5.h"
#include "KivLib2/3DEngine/rixTriController.h"
#include "tests/support/D3D9Screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int32_t W = 512, H = 256;
const TRect Whole{0, 0, W, H};
constexpr float Duration = 1000;

// The pattern's channels at a texel position (pixel centres at + 0.5).
double PatternG(double x) {
    return 255 * x / W;
}
double PatternB(double y) {
    return 255 - 128 * y / H;
}

// One item covering the screen: two triangles whose corner colours make the pattern.
void DrawPattern(TD3DScreen& screen, bool incoming, TPoint2F offset) {
    const uint32_t r = incoming ? 0xFFFF0000u : 0xFF000000u;
    const float x0 = offset.x, y0 = offset.y, x1 = offset.x + W, y1 = offset.y + H;
    const uint32_t tl = r | 0x0000FFu, tr = r | 0x00FFFFu, bl = r | 0x00007Fu, br = r | 0x00FF7Fu;
    screen.DrawColoredTriangle2D({x0, y0}, {x1, y0}, {x1, y1}, tl, tr, br);
    screen.DrawColoredTriangle2D({x0, y0}, {x1, y1}, {x0, y1}, tl, br, bl);
}

// A device screen with an effecter over the whole of it, and the drawer's way of drawing one
// transition frame.
struct TTransitionRig {
    explicit TTransitionRig(bool recorded = false) : Device(W, H, recorded) {
        if (!Device.Screen)
            return;
        Effecter.reset(new TRenderTargetD3DEffecter(Device.Screen.get()));
        Effecter->SetScreenRect(Whole);
        Effecter->SetClipRect(Whole);
    }
    TD3DScreen& Screen() { return *Device.Screen; }

    void ThroughFilter(TDrawFilter& f, bool incoming, int32_t pass) {
        TD3DTriController* c = Effecter->RenderToTargets(
            f.EdgeMode != 0, [incoming](TCustomD3DEffecter& e, const TRect&) {
                DrawPattern(*e.Screen, incoming, {});
            });
        if (auto* two = dynamic_cast<TTwoSlidesEffect*>(&f))
            two->DrawPass(c, pass);
        else
            f.Draw(c);
    }

    // One frame of f at progress t (0..1) inside the clip rectangle, read back.
    TOwned<TSysDirectWrapper> Frame(TDrawFilter& f, double t, const TRect& clip = Whole) {
        f.ClipRect = clip;
        Effecter->SetClipRect(clip);
        f.SetPosition(float(t * f.Duration));
        const double at = f.Position * f.InvDuration;
        Screen().BeginScene();
        Screen().Clear(0xFF000000u);
        const bool reverse = f.Reverse != 0;
        if (dynamic_cast<TOverturnEffect*>(&f)) {
            ThroughFilter(f, (at >= 0.5) != reverse, 0);
        } else if (dynamic_cast<TTwoSlidesEffect*>(&f)) {
            const bool incomingFirst = (at < 0.5) != reverse;
            ThroughFilter(f, incomingFirst, 0);
            ThroughFilter(f, !incomingFirst, 1);
        } else if (auto* push = dynamic_cast<TPushFilter*>(&f); push && !reverse) {
            const TPoint2F offset = push->PushOffset(clip);
            DrawPattern(Screen(), false, offset);
            ThroughFilter(f, true, 0);
        } else {
            DrawPattern(Screen(), reverse, {});
            ThroughFilter(f, !reverse, 0);
        }
        Screen().EndScene(false);
        return ReadSurface(*Screen().Renderer->GetRenderTarget());
    }

    TD3D9Screen Device;
    TOwned<TRenderTargetD3DEffecter> Effecter;
};

bool NoDevice() {
    return std::getenv("KIV_EXPECT_NO_D3D") != nullptr;
}

// What a pixel must show.
enum class TShows {
    Out,   // the outgoing item's texel (sx, sy), darkened to level
    In,    // the incoming item's texel (sx, sy), darkened to level
    Black, // nothing: the black fill or the cleared screen
    Back,  // the roll's back colour (green) at level
    Blend, // the incoming item over the outgoing one at opacity level, texel in place
};

struct TProbe {
    int32_t x, y;
    TShows shows;
    double sx = -1, sy = -1; // the texel shown; the pixel's own place when negative
    int32_t level = 255;
};

constexpr int32_t Tolerance = 4;

std::string Describe(const TProbe& p, const TFColorA& c) {
    std::ostringstream s;
    s << "at " << p.x << ", " << p.y << " read r" << int(c.R) << " g" << int(c.G) << " b"
      << int(c.B);
    return s.str();
}

// Checks one probe; a pixel that differs fails, naming what was drawn.
void ExpectProbe(const TSysDirectWrapper& picture, const TProbe& p, const std::string& what) {
    const TFColorA c = picture.Line32(p.y)[p.x];
    const double sx = p.sx < 0 ? p.x + 0.5 : p.sx, sy = p.sy < 0 ? p.y + 0.5 : p.sy;
    const double k = p.level / 255.0;
    double r = 0, g = 0, b = 0, tolerance = Tolerance;
    switch (p.shows) {
    case TShows::Out:
    case TShows::In:
        r = p.shows == TShows::In ? 255 * k : 0;
        g = PatternG(sx) * k;
        b = PatternB(sy) * k;
        // The moved and turned items are sampled between texels.
        tolerance = p.sx < 0 && p.sy < 0 ? Tolerance : 2 * Tolerance;
        break;
    case TShows::Black:
        break;
    case TShows::Back:
        g = p.level;
        tolerance = 3 * Tolerance; // the shade varies across the curl
        break;
    case TShows::Blend:
        r = p.level;
        g = PatternG(sx);
        b = PatternB(sy);
        break;
    }
    EXPECT_NEAR(c.R, r, tolerance) << what << " " << Describe(p, c);
    EXPECT_NEAR(c.G, g, tolerance) << what << " " << Describe(p, c);
    EXPECT_NEAR(c.B, b, tolerance) << what << " " << Describe(p, c);
}

// Hard edges, a small roll with a green back, a flat overturn and slides that only move,
// so that every position below follows from the geometry alone.
TKivEffectParams Plain() {
    TKivEffectParams p;
    p.SoftEdgeWidth = 0;
    p.BroomOffset = 0.1f;   // 38.4 pixels
    p.RollDiameter = 0.05f; // 25 pixels
    p.RollVariants = 0;     // half a turn
    p.RollUseBackColor = 1;
    p.RollBackColor = {0, 255, 0};
    p.Roll3D = 0;
    p.FlipCenter = 0;
    p.FlipCurving = 0;
    p.FlipSmooth = 0;
    p.SwapDepth = 0;
    p.SwapWidth = 0.5f;
    p.SwapMaxAngle = 0;
    p.MosaicDX = 8;
    p.MosaicDY = 4;
    p.MosaicSC = 40;
    p.RandomSeed = 4321;
    return p;
}

TOwned<TDrawFilter> Make(int32_t cls, int32_t variant, const TKivEffectParams& params) {
    TOwned<TDrawFilter> f = CreateSizedTransitionFilter(Whole, cls, variant, params, Duration);
    if (f)
        f->ClipRect = Whole;
    return f;
}

// The variants each class defines (all of them for 1 to 6); others cross-fade.
int32_t LastVariant(int32_t cls, bool flipCentre) {
    switch (cls) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
        return INT_MAX;
    case 11:
        return 16;
    case 14:
    case 15:
        return 8;
    case 16:
        return flipCentre ? 4 : 8;
    default:
        return 4;
    }
}
bool Defined(int32_t cls, int32_t variant, bool flipCentre) {
    const int32_t last = LastVariant(cls, flipCentre);
    return last == INT_MAX || (variant >= 1 && variant <= last);
}

// The same probes with the items' roles exchanged (a reversed variant at the same moment).
std::vector<TProbe> Swapped(std::vector<TProbe> probes) {
    for (TProbe& p : probes)
        if (p.shows == TShows::In)
            p.shows = TShows::Out;
        else if (p.shows == TShows::Out)
            p.shows = TShows::In;
    return probes;
}

struct TFrameRow {
    const char* shows;
    int32_t cls, variant;
    double t;
    std::vector<TProbe> probes;
    std::function<void(TKivEffectParams&)> tweak = nullptr;
    TRect clip = Whole;
};

using enum TShows;

// Probes of a roll at half way: the side the fold has left (flat), the back of the part
// turned over it, and the far side where the item underneath shows.
std::vector<TProbe> RollProbes(const TProbe& flat, const TProbe& back, const TProbe& far) {
    return {flat, back, far};
}

std::vector<TFrameRow> HalfWayRows() {
    // Clock: the hand at 180 degrees has swept the right half (clockwise from straight up).
    const std::vector<TProbe> clockRight = {
        {400, 60, In}, {400, 200, In}, {100, 60, Out}, {100, 200, Out}};
    // Circle of radius 143 about the centre.
    const std::vector<TProbe> circle = {
        {256, 128, In}, {300, 150, In}, {10, 10, Out}, {500, 245, Out}};
    // Rhomb |dx| + |dy| < 192.
    const std::vector<TProbe> rhomb = {{256, 128, In}, {406, 128, In},  {256, 20, In},
                                       {20, 20, Out},  {490, 240, Out}, {476, 128, Out}};
    // Rectangle 256 x 128 about the centre.
    const std::vector<TProbe> square = {{256, 128, In},  {360, 128, In},  {256, 170, In},
                                        {420, 128, Out}, {256, 220, Out}, {20, 20, Out}};
    const std::vector<TProbe> columns = {
        {256, 128, In}, {180, 20, In}, {340, 236, In}, {60, 128, Out}, {450, 128, Out}};
    const std::vector<TProbe> rows = {
        {256, 128, In}, {20, 100, In}, {490, 160, In}, {256, 20, Out}, {256, 236, Out}};
    // |x + y - 384| < 192 and |x - y - 128| < 192.
    const std::vector<TProbe> antiDiagonal = {
        {256, 128, In}, {5, 250, In}, {506, 5, In}, {10, 10, Out}, {500, 250, Out}};
    const std::vector<TProbe> diagonal = {
        {256, 128, In}, {10, 10, In}, {500, 250, In}, {10, 246, Out}, {500, 10, Out}};
    // Brooms: the fan about a pivot outside has swept half its range.
    const std::vector<TProbe> brooms[9] = {
        {},
        {{400, 128, In}, {300, 240, In}, {100, 128, Out}, {200, 20, Out}}, // up
        {{256, 200, In}, {450, 240, In}, {256, 50, Out}, {100, 20, Out}},  // right
        {{100, 128, In}, {200, 20, In}, {400, 128, Out}, {300, 240, Out}}, // down
        {{256, 50, In}, {100, 20, In}, {256, 200, Out}, {450, 240, Out}},  // left
        {{480, 220, In}, {400, 220, In}, {20, 20, Out}, {256, 128, Out}},  // up right
        {{20, 236, In}, {100, 200, In}, {480, 20, Out}, {400, 40, Out}},   // down right
        {{20, 20, In}, {100, 50, In}, {480, 236, Out}, {400, 220, Out}},   // down left
        {{480, 20, In}, {400, 50, In}, {20, 236, Out}, {100, 200, Out}},   // up left
    };
    // Flat rolls of radius 25 at half way, by the roller's direction type.
    const std::vector<TProbe> rolls[9] = {
        {},
        RollProbes({20, 128, In}, {150, 128, Back}, {450, 128, Out}),     // from the left
        RollProbes({495, 128, In}, {360, 128, Back}, {100, 128, Out}),    // from the right
        RollProbes({256, 230, In}, {256, 170, Back}, {256, 40, Out}),     // from the bottom
        RollProbes({256, 25, In}, {256, 85, Back}, {256, 220, Out}),      // from the top
        {{60, 60, In}, {20, 200, In}, {225, 25, Back}, {450, 200, Out}},  // top left
        {{60, 196, In}, {20, 56, In}, {225, 231, Back}, {450, 56, Out}},  // bottom left
        {{452, 60, In}, {492, 200, In}, {287, 25, Back}, {62, 200, Out}}, // top right
        {{452, 196, In}, {492, 56, In}, {287, 231, Back}, {62, 56, Out}}, // bottom right
    };
    const int32_t axisRoll[9] = {0, 1, 4, 2, 3, 2, 3, 1, 4};
    const int32_t diagonalRoll[9] = {0, 5, 7, 8, 6, 8, 6, 5, 7};

    std::vector<TFrameRow> out = {
        {"a cross-fade half way",
         2,
         1,
         0.5,
         {{20, 20, Blend, -1, -1, 128},
          {256, 128, Blend, -1, -1, 128},
          {490, 240, Blend, -1, -1, 128}}},
        {"the clock has swept the right half", 3, 1, 0.5, clockRight},
        {"the mirrored clock the left half", 3, 2, 0.5, Swapped(clockRight)},
        {"a clock variant beyond 2 turns clockwise", 3, 7, 0.5, clockRight},
        {"a quarter of the clock",
         3,
         1,
         0.25,
         {{400, 60, In}, {400, 200, Out}, {100, 60, Out}, {100, 200, Out}}},
        {"three quarters of the clock",
         3,
         1,
         0.75,
         {{400, 60, In}, {400, 200, In}, {100, 200, In}, {100, 60, Out}}},
        {"the circle grows from the centre", 4, 2, 0.5, circle},
        {"any other circle variant grows too", 4, 9, 0.5, circle},
        {"circle variant 1 shrinks onto the centre", 4, 1, 0.5, Swapped(circle)},
        {"a circle centred right of the content comes in from the right edge",
         4,
         2,
         0.5,
         {{400, 128, In}, {300, 20, In}, {100, 128, Out}, {200, 240, Out}},
         [](TKivEffectParams& p) { p.CenterX = 150; }},
        {"the rhomb grows", 5, 2, 0.5, rhomb},
        {"rhomb variant 1 shrinks", 5, 1, 0.5, Swapped(rhomb)},
        {"the rectangle grows", 6, 3, 0.5, square},
        {"rectangle variant 1 shrinks", 6, 1, 0.5, Swapped(square)},
        {"vertical strips open from the middle", 7, 2, 0.5, columns},
        {"vertical strips close", 7, 1, 0.5, Swapped(columns)},
        {"horizontal strips open from the middle", 7, 4, 0.5, rows},
        {"horizontal strips close", 7, 3, 0.5, Swapped(rows)},
        {"a band opens along the rising diagonal", 8, 2, 0.5, antiDiagonal},
        {"and closes", 8, 1, 0.5, Swapped(antiDiagonal)},
        {"a band opens along the falling diagonal", 8, 4, 0.5, diagonal},
        {"and closes", 8, 3, 0.5, Swapped(diagonal)},
        {"a wipe from the left",
         9,
         1,
         0.5,
         {{100, 128, In}, {230, 20, In}, {290, 128, Out}, {450, 236, Out}}},
        {"a wipe from the right",
         9,
         2,
         0.5,
         {{290, 128, In}, {450, 236, In}, {100, 128, Out}, {230, 20, Out}}},
        {"a wipe from the top",
         9,
         3,
         0.5,
         {{256, 50, In}, {20, 110, In}, {256, 150, Out}, {490, 236, Out}}},
        {"a wipe from the bottom",
         9,
         4,
         0.5,
         {{256, 150, In}, {490, 236, In}, {256, 50, Out}, {20, 110, Out}}},
        {"a diagonal wipe from the top left corner",
         10,
         1,
         0.5,
         {{10, 10, In}, {200, 150, In}, {300, 150, Out}, {500, 250, Out}}},
        {"from the bottom right corner",
         10,
         2,
         0.5,
         {{500, 250, In}, {300, 150, In}, {10, 10, Out}, {200, 150, Out}}},
        {"from the bottom left corner",
         10,
         3,
         0.5,
         {{10, 246, In}, {100, 200, In}, {200, 100, In}, {400, 50, Out}, {500, 250, Out}}},
        {"from the top right corner",
         10,
         4,
         0.5,
         {{500, 10, In}, {400, 50, In}, {10, 246, Out}, {200, 100, Out}}},
        // Push: the incoming item comes in as the outgoing one leaves, both moved.
        {"push from the left",
         12,
         1,
         0.5,
         {{100, 128, In, 356.5, 128.5}, {400, 60, Out, 144.5, 60.5}}},
        {"push from the right",
         12,
         2,
         0.5,
         {{400, 128, In, 144.5, 128.5}, {100, 60, Out, 356.5, 60.5}}},
        {"push from the top",
         12,
         3,
         0.5,
         {{256, 60, In, 256.5, 188.5}, {100, 200, Out, 100.5, 72.5}}},
        {"push from the bottom",
         12,
         4,
         0.5,
         {{256, 200, In, 256.5, 72.5}, {100, 60, Out, 100.5, 188.5}}},
        // Slide: only the incoming item moves.
        {"slide from the left", 13, 1, 0.5, {{100, 128, In, 356.5, 128.5}, {400, 60, Out}}},
        {"slide from the right", 13, 2, 0.5, {{400, 128, In, 144.5, 128.5}, {100, 60, Out}}},
        {"slide from the top", 13, 3, 0.5, {{256, 60, In, 256.5, 188.5}, {100, 200, Out}}},
        {"slide from the bottom", 13, 4, 0.5, {{256, 200, In, 256.5, 72.5}, {100, 60, Out}}},
        // Two slides moving apart flat: the incoming item drawn last lies in front.
        {"two slides part sideways",
         17,
         1,
         0.5,
         {{100, 128, In, 356.5, 128.5}, {400, 60, Out, 144.5, 60.5}}},
        {"the other way", 17, 2, 0.5, {{400, 128, In, 144.5, 128.5}, {100, 60, Out, 356.5, 60.5}}},
        {"upwards", 17, 3, 0.5, {{256, 60, In, 256.5, 188.5}, {100, 200, Out, 100.5, 72.5}}},
        {"downwards", 17, 4, 0.5, {{256, 200, In, 256.5, 72.5}, {100, 60, Out, 100.5, 188.5}}},
        {"a quarter way the outgoing slide is in front",
         17,
         1,
         0.25,
         {{40, 128, In, 138.5, 128.5}, {300, 128, Out, 202.5, 128.5}}},
        // Shapes built in the content land scaled in a clip rectangle of a quarter of it;
        // outside it the outgoing item stays.
        {"a clock in a smaller clip rectangle",
         3,
         1,
         0.5,
         {{200, 60, In}, {200, 110, In}, {50, 60, Out}, {400, 200, Out}},
         nullptr,
         {0, 0, W / 2, H / 2}},
        {"a circle in a smaller clip rectangle",
         4,
         2,
         0.5,
         {{128, 64, In}, {170, 64, In}, {10, 10, Out}, {240, 120, Out}, {400, 200, Out}},
         nullptr,
         {0, 0, W / 2, H / 2}},
        {"a wipe in a smaller clip rectangle",
         9,
         1,
         0.5,
         {{100, 60, In}, {150, 60, Out}, {100, 200, Out}},
         nullptr,
         {0, 0, W / 2, H / 2}},
        // Over a clip rectangle 170 high the sideways slides are mirrored below it from a
        // third of the way down, darkening to grey 0 there (screen row 200 shows row 140 at
        // grey 94).
        {"the sideways slides' reflection below the clip rectangle",
         17,
         1,
         0.25,
         {{300, 200, Out, 202.5, 140.5, 94},
          {40, 200, In, 138.5, 140.5, 94},
          {300, 250, Out, 202.5, 90.5, 37},
          {300, 100, Out, 202.5, 100.5}},
         nullptr,
         {0, 0, W, 170}},
        // Slides move by the whole area's size, the clip only cuts their sources: the
        // outgoing slide's rows 0 to 170 lie 49 lower, the incoming one's 49 higher.
        {"no reflection below slides moving upwards",
         17,
         3,
         0.25,
         {{300, 240, Black},
          {300, 200, Out, 300.5, 151.5},
          {300, 60, Out, 300.5, 11.5},
          {300, 20, In, 300.5, 69.5}},
         nullptr,
         {0, 0, W, 170}},
        // Overturn a quarter way: the panel is 362 pixels wide (or 181 high) at grey 210,
        // black around it; three quarters way the incoming item, not mirrored.
        {"the overturn about the vertical axis",
         16,
         1,
         0.25,
         {{256, 128, Out, 256.5, 128.5, 210},
          {120, 128, Out, 63.7, 128.5, 210},
          {400, 60, Out, 459.6, 60.5, 210},
          {30, 128, Black},
          {480, 128, Black}}},
        {"past half way the incoming item is not mirrored",
         16,
         2,
         0.75,
         {{256, 128, In, 256.5, 128.5, 210},
          {120, 128, In, 63.7, 128.5, 210},
          {400, 60, In, 459.6, 60.5, 210},
          {30, 128, Black},
          {480, 128, Black}}},
        {"the overturn about the horizontal axis",
         16,
         3,
         0.25,
         {{256, 128, Out, 256.5, 128.5, 210},
          {100, 60, Out, 100.5, 31.8, 210},
          {400, 200, Out, 400.5, 229.2, 210},
          {256, 15, Black},
          {256, 240, Black}}},
        {"past half way unmirrored",
         16,
         4,
         0.75,
         {{256, 128, In, 256.5, 128.5, 210},
          {100, 60, In, 100.5, 31.8, 210},
          {400, 200, In, 400.5, 229.2, 210},
          {256, 15, Black},
          {256, 240, Black}}},
        {"a centred overturn", 16, 5, 0.25, {{120, 128, Out, 63.7, 128.5, 210}, {30, 128, Black}}},
        {"a centred overturn through the flip centre flag",
         16,
         3,
         0.75,
         {{100, 60, In, 100.5, 31.8, 210}, {256, 240, Black}},
         [](TKivEffectParams& p) { p.FlipCenter = 1; }},
        {"edge-on half way", 16, 1, 0.5, {{250, 128, Black}, {20, 20, Black}, {490, 240, Black}}},
        {"a smooth overturn has turned an eighth a quarter way",
         16,
         1,
         0.25,
         {{10, 128, Black}, {40, 128, Out, 22.2, 128.5, 243}, {256, 128, Out, 256.5, 128.5, 243}},
         [](TKivEffectParams& p) { p.FlipSmooth = 1; }},
        // Rolls with three quarters of a turn: the curl's back lies about the fold (about
        // x 243) and the rest stands edge-on, so the flat part shows in front.
        {"a roll of three quarters of a turn",
         14,
         1,
         0.5,
         {{150, 128, In}, {244, 128, Back, -1, -1, 254}, {400, 128, Out}},
         [](TKivEffectParams& p) { p.RollVariants = 1; }},
        {"a shaded back shows the turned part mirrored",
         14,
         1,
         0.5,
         {{20, 128, In}, {150, 128, In, 415.5, 128.5}, {450, 128, Out}},
         [](TKivEffectParams& p) { p.RollUseBackColor = 0; }},
        // Soft edges: the clock's start band straddles the vertical above the centre, the
        // hand's band the horizontal right of it.
        {"the clock's soft bands",
         3,
         1,
         0.25,
         {{290, 40, In}, {222, 40, Out}, {400, 100, In}, {400, 156, Out}},
         [](TKivEffectParams& p) { p.SoftEdgeWidth = 0.08f; }},
    };
    for (int32_t v = 1; v <= 16; ++v) {
        const int32_t direction = v > 8 ? v - 8 : v;
        out.push_back({v > 8 ? "a broom sweeping back" : "a broom", 11, v, 0.5,
                       v > 8 ? Swapped(brooms[direction]) : brooms[direction]});
    }
    // A 3D roll starts its fold further out (a quarter turn of the radius before the edge),
    // so half way the fold lies 7 pixels nearer the start; the probes keep clear of that.
    for (bool roll3D : {false, true})
        for (int32_t v = 1; v <= 8; ++v) {
            // Variants 5 to 8 roll the outgoing item away instead of unrolling the incoming
            // one.
            auto tweak = [roll3D](TKivEffectParams& p) { p.Roll3D = roll3D ? 1 : 0; };
            out.push_back({roll3D ? "a 3D axis roll" : "an axis roll", 14, v, 0.5,
                           v > 4 ? Swapped(rolls[axisRoll[v]]) : rolls[axisRoll[v]], tweak});
            out.push_back({roll3D ? "a 3D diagonal roll" : "a diagonal roll", 15, v, 0.5,
                           v > 4 ? Swapped(rolls[diagonalRoll[v]]) : rolls[diagonalRoll[v]],
                           tweak});
        }
    return out;
}

std::string RowName(const TFrameRow& r) {
    std::ostringstream s;
    s << r.shows << " (class " << r.cls << " variant " << r.variant << " at " << r.t << ")";
    return s.str();
}

TEST(TransitionsDirect3D9, GeometryAtFixedProgress) {
    if (NoDevice())
        GTEST_SKIP() << "d3d9.dll hidden";
    TTransitionRig rig;
    ASSERT_TRUE(rig.Effecter);
    for (const TFrameRow& r : HalfWayRows()) {
        TKivEffectParams params = Plain();
        if (r.tweak)
            r.tweak(params);
        TOwned<TDrawFilter> f = Make(r.cls, r.variant, params);
        ASSERT_NE(f, nullptr) << RowName(r);
        TOwned<TSysDirectWrapper> picture = rig.Frame(*f, r.t, r.clip);
        for (const TProbe& p : r.probes)
            ExpectProbe(*picture, p, RowName(r));
    }
}

int32_t LargestDifference(const TSysDirectWrapper& a, const TSysDirectWrapper& b) {
    int32_t most = 0;
    for (int32_t y = 2; y < H - 2; y += 3)
        for (int32_t x = 2; x < W - 2; x += 3) {
            const TFColorA p = a.Line32(y)[x], q = b.Line32(y)[x];
            most = std::max({most, std::abs(p.R - q.R), std::abs(p.G - q.G), std::abs(p.B - q.B)});
        }
    return most;
}

// At the start every transition shows the outgoing item whole and in place, at the end the
// incoming one, with parameters that are sound and with parameters that are not; half way
// bad parameters still give one picture, the same each time.
TEST(TransitionsDirect3D9, BothEndsOfEveryClassAndVariant) {
    if (NoDevice())
        GTEST_SKIP() << "d3d9.dll hidden";
    TTransitionRig rig;
    ASSERT_TRUE(rig.Effecter);
    // Every float parameter alike (not a number, far too large either way), and one mix.
    auto every = [](float value, int32_t count) {
        TKivEffectParams p;
        for (float* f : {&p.SoftEdgeWidth, &p.BroomOffset, &p.RollDiameter, &p.RollCurving,
                         &p.FlipCurving, &p.SwapDepth, &p.SwapWidth, &p.SwapMaxAngle})
            *f = value;
        for (int32_t* i : {&p.CenterX, &p.CenterY, &p.MosaicDX, &p.MosaicDY, &p.MosaicSC})
            *i = count;
        p.Roll3D = 1;
        return p;
    };
    TKivEffectParams mixed = every(NAN, -5);
    mixed.RollDiameter = 1e30f;
    mixed.BroomOffset = -INFINITY;
    mixed.SwapDepth = INFINITY;
    mixed.SwapMaxAngle = -1e38f;
    mixed.MosaicDY = 1 << 30;
    mixed.CenterX = INT_MAX;
    mixed.CenterY = INT_MIN;
    TKivEffectParams negativeBroom = Plain();
    negativeBroom.BroomOffset = -0.1f;
    TKivEffectParams curved = Plain();
    curved.Roll3D = 1;
    curved.RollVariants = 1;
    curved.FlipCurving = 0.5f;
    curved.SwapDepth = 4;
    curved.SwapMaxAngle = 60;
    curved.SoftEdgeWidth = 0.05f;
    struct TSet {
        const char* name;
        TKivEffectParams params;
        bool bad;
    } sets[] = {{"plain", Plain(), false},
                {"curved and soft", curved, false},
                {"not numbers", every(NAN, 0), true},
                {"huge", every(1e30f, INT_MAX), true},
                {"hugely negative", every(-1e30f, INT_MIN), true},
                {"a negative broom width", negativeBroom, true},
                {"mixed", mixed, true}};
    const int32_t xs[] = {24, 136, 256, 376, 488}, ys[] = {20, 128, 236};
    for (const TSet& set : sets)
        for (int32_t cls = 1; cls <= 17; ++cls)
            // A class that takes every variant draws the same for each.
            for (int32_t variant = 0;
                 variant <= (LastVariant(cls, false) == INT_MAX ? 2 : LastVariant(cls, false) + 1);
                 ++variant) {
                TOwned<TDrawFilter> f = Make(cls, variant, set.params);
                ASSERT_NE(f, nullptr);
                for (double t : {0.0, 1.0}) {
                    TOwned<TSysDirectWrapper> picture = rig.Frame(*f, t);
                    std::ostringstream what;
                    what << set.name << " class " << cls << " variant " << variant << " at " << t;
                    for (int32_t y : ys)
                        for (int32_t x : xs)
                            ExpectProbe(*picture, {x, y, t == 0 ? Out : In}, what.str());
                }
                // Half way too the picture is defined: a second filter draws it again.
                if (set.bad) {
                    TOwned<TDrawFilter> again = Make(cls, variant, set.params);
                    TOwned<TSysDirectWrapper> first = rig.Frame(*f, 0.5);
                    EXPECT_LE(LargestDifference(*first, *rig.Frame(*again, 0.5)), 1)
                        << set.name << " class " << cls << " variant " << variant;
                }
            }
}

// No variant a class defines looks like the cross-fade, and every variant it does not define
// is exactly the cross-fade, below 1 as above its last.
TEST(TransitionsDirect3D9, OnlyUndefinedVariantsCrossFade) {
    if (NoDevice())
        GTEST_SKIP() << "d3d9.dll hidden";
    TTransitionRig rig;
    ASSERT_TRUE(rig.Effecter);
    for (bool flipCentre : {false, true}) {
        TKivEffectParams params = Plain();
        params.FlipCenter = flipCentre ? 1 : 0;
        params.FlipCurving = 0.5f;
        params.SwapDepth = 4;
        params.SwapMaxAngle = 60;
        params.SoftEdgeWidth = 0.05f;
        for (double t : {0.25, 0.5}) {
            TOwned<TDrawFilter> fade = Make(2, 1, params);
            TOwned<TSysDirectWrapper> crossFade = rig.Frame(*fade, t);
            for (int32_t cls = 1; cls <= 19; ++cls) {
                if (cls == 2)
                    continue; // the cross-fade itself
                const int32_t last = std::min(LastVariant(cls, flipCentre), 17);
                for (int32_t variant : {-1, 0, 1, 2, 3, 4, 5, 8, 9, 16, last, last + 1}) {
                    TOwned<TDrawFilter> f = Make(cls, variant, params);
                    TOwned<TSysDirectWrapper> picture = rig.Frame(*f, t);
                    const int32_t most = LargestDifference(*picture, *crossFade);
                    const bool defined = cls <= 17 && Defined(cls, variant, flipCentre);
                    if (defined)
                        EXPECT_GT(most, 60)
                            << "class " << cls << " variant " << variant << " flip centre "
                            << flipCentre << " at " << t << " looks like the cross-fade";
                    else
                        EXPECT_LE(most, 1)
                            << "class " << cls << " variant " << variant << " flip centre "
                            << flipCentre << " at " << t << " is not the cross-fade";
                }
            }
        }
    }
}

// The 15-point ease curve of the soft edges: opacity falls from 255 to 0 across the band.
double EasedOpacity(double f) {
    auto ease = [](float x) {
        return x < 127.5f ? x * x / 128 : 255 - (255 - x) * (255 - x) / 128;
    };
    const double x = std::clamp(f, 0.0, 1.0) * 14;
    const int32_t i = std::min(int32_t(x), 13);
    const float y0 = ease(float(i * 255.0 / 14)), y1 = ease(float((i + 1) * 255.0 / 14));
    return 255 - (y0 + (y1 - y0) * (x - i));
}

// A wipe from the left with a soft edge of 51 pixels half way: opaque up to 230.5, then
// falling along the ease curve to 0 at 281.5.
TEST(TransitionsDirect3D9, SoftEdgeFollowsTheEaseCurve) {
    if (NoDevice())
        GTEST_SKIP() << "d3d9.dll hidden";
    TTransitionRig rig;
    ASSERT_TRUE(rig.Effecter);
    TKivEffectParams params = Plain();
    params.SoftEdgeWidth = 0.1f;
    TOwned<TDrawFilter> f = Make(9, 1, params);
    ASSERT_EQ(f->SoftWidth, 51);
    TOwned<TSysDirectWrapper> picture = rig.Frame(*f, 0.5);
    for (int32_t x = 200; x <= 300; x += 3) {
        const double a = EasedOpacity((x + 0.5 - 230.5) / 51);
        ExpectProbe(*picture, {x, 128, Blend, -1, -1, int32_t(std::lround(a))},
                    "soft edge at " + std::to_string(x));
    }
    // The clock's bands (40 pixels) a quarter way: along the start ray above the centre and
    // along the hand right of it, half of the incoming item shows in the middle of each.
    params.SoftEdgeWidth = 0.08f;
    TOwned<TDrawFilter> clock = Make(3, 1, params);
    picture = rig.Frame(*clock, 0.25);
    for (auto [x, y] :
         {std::pair{256, 40}, std::pair{256, 90}, std::pair{400, 128}, std::pair{330, 128}}) {
        const TFColorA c = picture->Line32(y)[x];
        EXPECT_GT(c.R, 60) << "band middle at " << x << ", " << y;
        EXPECT_LT(c.R, 195) << "band middle at " << x << ", " << y;
    }
}

// The random cells: each cell's opacity follows its delay, drawn from the seed in row order;
// a filter of the same seed draws the same picture again, another seed another one.
TEST(TransitionsDirect3D9, RandomCellsFollowTheirSeed) {
    if (NoDevice())
        GTEST_SKIP() << "d3d9.dll hidden";
    TTransitionRig rig;
    ASSERT_TRUE(rig.Effecter);
    constexpr int32_t Columns = 8, Rows = 4, Spread = 40;
    struct TCase {
        int32_t seed;
        double t;
    } cases[] = {{4321, 0.5}, {4321, 0.3}, {99, 0.5}, {4321, 0.5}};
    std::vector<std::vector<int32_t>> expected;
    for (const TCase& c : cases) {
        SetRandSeed(uint32_t(c.seed));
        std::vector<int32_t> delays;
        for (int32_t i = 0; i < Rows * Columns; ++i)
            delays.push_back(int32_t(NextRandFloat() * (Spread * 100)));
        const int32_t d = int32_t(c.t * (Spread * 100 + 256) - 256);
        std::vector<int32_t> opacities;
        for (int32_t delay : delays) {
            const int32_t diff = delay - d;
            opacities.push_back(diff < 0 ? 255 : diff < 255 ? 255 - diff : 0);
        }
        expected.push_back(opacities);

        TKivEffectParams params = Plain();
        params.RandomSeed = c.seed;
        TOwned<TDrawFilter> f = Make(1, 1, params);
        TOwned<TSysDirectWrapper> picture = rig.Frame(*f, c.t);
        for (int32_t row = 0; row < Rows; ++row)
            for (int32_t column = 0; column < Columns; ++column)
                for (auto [dx, dy] : {std::pair{32, 32}, std::pair{8, 8}, std::pair{56, 56}})
                    ExpectProbe(*picture,
                                {column * 64 + dx, row * 64 + dy, Blend, -1, -1,
                                 opacities[size_t(row * Columns + column)]},
                                "seed " + std::to_string(c.seed) + " cell " +
                                    std::to_string(column) + "/" + std::to_string(row));
    }
    EXPECT_EQ(expected[0], expected[3]);
    EXPECT_NE(expected[0], expected[2]) << "two seeds, one order";
    auto count = [](const std::vector<int32_t>& v, int32_t a) {
        return std::count(v.begin(), v.end(), a);
    };
    EXPECT_GT(count(expected[0], 255), 0) << "half way some cells are in";
    EXPECT_GT(count(expected[0], 0), 0) << "and some are not";
}

// A show may ask for a mosaic of a thousand cells a side; what a frame of it costs the device
// stays bounded, and it still runs from nothing of the incoming item to all of it.
TEST(TransitionsDirect3D9, AHugeMosaicCostsABoundedFrame) {
    if (NoDevice())
        GTEST_SKIP() << "d3d9.dll hidden";
    TTransitionRig rig(true);
    ASSERT_TRUE(rig.Effecter);
    ASSERT_NE(rig.Device.Script, nullptr);
    TKivEffectParams params = Plain();
    params.MosaicDX = params.MosaicDY = 1000;
    params.MosaicSC = 0; // every cell at once: the whole frame is drawn in cells
    TOwned<TDrawFilter> f = Make(1, 1, params);
    auto* mosaic = dynamic_cast<TRandomFilter*>(f.get());
    ASSERT_NE(mosaic, nullptr);
    // What a frame may cost: 64 batches of 1024 triangles, the two items' few draws aside.
    constexpr int32_t Batches = 64;
    EXPECT_LE(2 * mosaic->Columns * mosaic->Rows, Batches * 1024);
    const int32_t bound = Batches + 8;
    // Without spread every cell shows at 255 + trunc(t * 256 - 256).
    for (double t : {0.9999, 0.75, 0.5}) {
        const int32_t before = rig.Device.Script->CountOf("DrawVertexList");
        TOwned<TSysDirectWrapper> picture = rig.Frame(*f, t);
        const int32_t draws = rig.Device.Script->CountOf("DrawVertexList") - before;
        EXPECT_LE(draws, bound) << "t " << t;
        const int32_t level = std::clamp(255 + int32_t(t * 256 - 256), 0, 255);
        for (auto [x, y] : {std::pair{5, 5}, std::pair{W / 2, H / 2}, std::pair{W - 7, H - 3}})
            ExpectProbe(*picture, {x, y, Blend, -1, -1, level}, "t " + std::to_string(t));
    }
}

// Under depth the overturn's variants differ (which edge recedes, and whether it turns about
// an edge or the middle), and a 3D roll differs from a flat one.
TEST(TransitionsDirect3D9, OverturnDepthTellsTheVariantsApart) {
    if (NoDevice())
        GTEST_SKIP() << "d3d9.dll hidden";
    TTransitionRig rig;
    ASSERT_TRUE(rig.Effecter);
    TKivEffectParams params = Plain();
    params.FlipCurving = 0.5f;
    std::vector<TOwned<TSysDirectWrapper>> pictures;
    for (int32_t variant = 1; variant <= 8; ++variant) {
        TOwned<TDrawFilter> f = Make(16, variant, params);
        pictures.push_back(rig.Frame(*f, 0.25));
    }
    for (size_t a = 0; a < pictures.size(); ++a)
        for (size_t b = a + 1; b < pictures.size(); ++b)
            EXPECT_GT(LargestDifference(*pictures[a], *pictures[b]), 30)
                << "variants " << a + 1 << " and " << b + 1 << " look the same";
    // A 3D roll's curl bends towards the viewer and is drawn larger than the flat one's.
    for (int32_t cls : {14, 15}) {
        TKivEffectParams flat = Plain(), curled = Plain();
        curled.Roll3D = 1;
        curled.RollCurving = 1;
        TOwned<TDrawFilter> f = Make(cls, 1, flat), g = Make(cls, 1, curled);
        TOwned<TSysDirectWrapper> a = rig.Frame(*f, 0.5);
        EXPECT_GT(LargestDifference(*a, *rig.Frame(*g, 0.5)), 30) << "class " << cls;
    }
}

} // namespace
