/*
 * Turns the progress of a timed transition into triangles whose corners carry a level from 0 to
 * 255: a plain fade, a growing soft-edged shape, a grid of random cells, or a picture that moves
 * in. Init stores the geometry and resets the time, so it comes before SetPosition, and Draw then
 * emits one frame. The shape wipes share one path: Draw makes a radius from the progress,
 * DrawBands cuts the soft edge into bands, and the shape's DrawBand builds them in Rect
 * coordinates, which EmitTriangle maps to ClipRect. Slide and push instead redraw each tile at an
 * offset.
 */
#include "KivLib2/3DEngine/rixDrawFilter.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float Pi = 3.14159265358979f;
// Soft widths beyond this many pixels are no softer on any screen; the bound keeps the radii
// of the shapes exact in singles.
constexpr float MaxSoftWidth = 1e6f;
// A centre further out than ten content sizes shows nothing new and would only cost
// precision.
constexpr float MaxCentreFraction = 10;
// A band narrower than this many pixels is merged into the next one.
constexpr float MinBandWidth = 2.0f;

// Samples the easing at 15 even steps from 0 to 255. The last X is 14 * 255 / 14 = 255 with Y =
// 255, so a soft edge built from the table ends fully transparent.
TEaseCurve MakeCurve() {
    TEaseCurve c{};
    for (int i = 0; i < 15; ++i) {
        c.X[i] = float(i) * 255.0f / 14.0f;
        c.Y[i] = EaseLevel(c.X[i]);
    }
    return c;
}

// One multi-tile batch over the controller's whole area.
struct TMultiDraw {
    // Tile must stay declared before Draw, since members are initialised in declaration order and
    // Draw is built from *Tile.
    explicit TMultiDraw(TEffController& controller)
        : Tile(controller.GetMultiTile()), Draw(*Tile, true, false) {}
    void Finish() { Draw.End(); }
    TEffTile* Tile;
    TTileDraw Draw;
};

// The level travels in the z of each corner. The two triangles share the diagonal from left top to
// right bottom, so they cover the rectangle without overlap.
void EmitRect(TEffTile& tile, float l, float t, float r, float b, float alpha) {
    const TPoint3F lt{l, t, alpha}, rt{r, t, alpha}, rb{r, b, alpha}, lb{l, b, alpha};
    const TPoint3F first[3] = {lt, rt, rb};
    const TPoint3F second[3] = {lt, rb, lb};
    tile.AddAlphaTriangle(first);
    tile.AddAlphaTriangle(second);
}

// Where the incoming item of a w x h area lies: it moves in from its variant's side.
TPoint2F SlideOffset(int32_t variant, float t, float w, float h) {
    switch (variant) {
    case 1:
        return {w * t - w, 0};
    case 2:
        return {w - w * t, 0};
    case 3:
        return {0, h * t - h};
    case 4:
        return {0, h - h * t};
    default:
        return {0, 0};
    }
}

// Every tile's part of the controller's rectangle, drawn opaque at the slide offset.
void DrawMovedTiles(TEffController* controller, const TDrawFilter& filter) {
    if (!controller)
        return;
    TRect area;
    controller->GetRect(area);
    // The offset comes from the whole area and not from one tile, so all tiles move by the same
    // amount and the picture stays in one piece.
    const TPoint2F off =
        SlideOffset(filter.Variant, filter.Progress(), float(area.Width()), float(area.Height()));
    for (int32_t row = 0; row < controller->RowCount; ++row)
        for (int32_t column = 0; column < controller->ColumnCount; ++column) {
            TEffTile* tile = controller->GetTile(column, row);
            TRect r;
            // Tiles that do not touch the area are skipped before any batch is opened for them.
            if (!IntersectRect(r, tile->Rect, area))
                continue;
            const float l = float(r.Left), t = float(r.Top), rr = float(r.Right),
                        b = float(r.Bottom);
            // s keeps the corners where they belong, with full level, and p holds the same corners
            // after the move. Both are split along the same diagonal below, so corner i of one
            // always pairs with corner i of the other.
            const TPoint3F s[4] = {{l, t, 255}, {rr, t, 255}, {rr, b, 255}, {l, b, 255}};
            TPoint2F p[4];
            for (int i = 0; i < 4; ++i)
                p[i] = {s[i].x + off.x, s[i].y + off.y};
            TTileDraw draw(*tile, true, false);
            const TPoint3F s1[3] = {s[0], s[1], s[2]}, s2[3] = {s[0], s[2], s[3]};
            const TPoint2F p1[3] = {p[0], p[1], p[2]}, p2[3] = {p[0], p[2], p[3]};
            tile->AddGreyTriangle(s1, p1);
            tile->AddGreyTriangle(s2, p2);
            draw.End();
        }
}

} // namespace

// Two parabolas that start and end flat: 0 gives 0, 255 gives 255, and x = 64 gives 4096 / 128 =
// 32. Input is expected within 0 to 255; nothing is clamped here.
float EaseLevel(float x) {
    if (x < 127.5f)
        return x * x / 128.0f;
    return 255.0f - (255.0f - x) * (255.0f - x) / 128.0f;
}

float Held(float v, float low, float high, float fallback) {
    // This test has to come before the clamp, because std::clamp would hand a NaN straight
    // through. Infinities also take the fallback and not the nearest limit.
    if (!std::isfinite(v))
        return fallback;
    return std::clamp(v, low, high);
}

const TEaseCurve& SoftEdgeCurve() {
    // Built on the first call and shared by all shape wipes afterwards.
    static const TEaseCurve curve = MakeCurve();
    return curve;
}

// ---- base

void TDrawFilter::Init(const TRect& rect, float softWidth, float duration) {
    Rect = rect;
    SoftWidth = Held(softWidth, 0, MaxSoftWidth, 0);
    Duration = std::isfinite(duration) ? duration : 0;
    // Divided in double, as the inverse of a very small single would overflow a single. A zero or
    // negative duration gives 0, which keeps Progress at 0.
    InvDuration = Duration > 0 ? 1.0 / double(Duration) : 0.0;
    Position = 0;
}

void TDrawFilter::SetPosition(float position) {
    // The comparison is false for NaN, so NaN becomes 0 just as negative times do.
    float p = position >= 0 ? position : 0;
    if (p > Duration)
        p = Duration;
    // Duration itself may be negative, in which case the step above made p negative; this brings
    // it back to 0.
    Position = p >= 0 ? p : 0;
}

float TDrawFilter::Progress() const {
    const double t = double(Position) * InvDuration;
    // The upper bound catches a product that rounds to slightly above 1 at the end position.
    return t > 0 ? float(std::min(t, 1.0)) : 0.0f;
}

// Scales about the point at fraction (fx, fy) of Rect and puts it at the same fraction of
// ClipRect. With Rect from 0 to 100, ClipRect from 50 to 250 and fx = 0.5, x = 75 becomes (75 -
// 50) * 2 + 50 + 100 = 200. An empty side uses scale 1 to avoid dividing by zero. z is a level,
// not a depth, and passes unchanged.
TPoint3F TDrawFilter::MapToClip(const TPoint3F& p, float fx, float fy) const {
    const float w = float(Rect.Width()), h = float(Rect.Height());
    const float cw = float(ClipRect.Width()), ch = float(ClipRect.Height());
    const float sx = w > 0 ? cw / w : 1, sy = h > 0 ? ch / h : 1;
    return {(p.x - (float(Rect.Left) + w * fx)) * sx + float(ClipRect.Left) + cw * fx,
            (p.y - (float(Rect.Top) + h * fy)) * sy + float(ClipRect.Top) + ch * fy, p.z};
}

// ---- cross-fade

void TAlphaFilter::Draw(TEffController* controller) {
    if (!controller)
        return;
    const float a = std::clamp(255.0f * Progress(), 0.0f, 255.0f);
    TMultiDraw draw(*controller);
    EmitRect(*draw.Tile, float(ClipRect.Left), float(ClipRect.Top), float(ClipRect.Right),
             float(ClipRect.Bottom), a);
    draw.Finish();
}

// ---- shape wipes

TCommonFilter::TCommonFilter(float centreFx, float centreFy)
    : CentreFx(Held(centreFx, -MaxCentreFraction, MaxCentreFraction, 0.5f)),
      CentreFy(Held(centreFy, -MaxCentreFraction, MaxCentreFraction, 0.5f)) {}

void TCommonFilter::Init(const TRect& rect, float softWidth, float duration) {
    TDrawFilter::Init(rect, softWidth, duration);
    // Needs the Rect that the base Init has just stored, and must precede ComputeMaxRadius,
    // because several shapes measure their reach from Centre.
    Centre = {float(Rect.Left) + float(Rect.Width()) * CentreFx,
              float(Rect.Top) + float(Rect.Height()) * CentreFy};
    ComputeMaxRadius();
}

void TCommonFilter::Draw(TEffController* controller) {
    if (!controller)
        return;
    // MaxRadius includes the soft width, so at full progress the inner radius passed to DrawBands
    // is still the shape's whole reach. Reverse runs the same radii backwards, from covered to
    // empty.
    float r = Progress() * MaxRadius;
    if (Reverse)
        r = MaxRadius - r;
    TMultiDraw draw(*controller);
    // EmitTriangle writes to Target, which is valid only while this batch is open. It is cleared
    // on both ways out so that no pointer to the tile outlives the draw.
    Target = draw.Tile;
    try {
        DrawBands(r, r - SoftWidth);
    } catch (...) {
        Target = nullptr;
        throw;
    }
    Target = nullptr;
    draw.Finish();
}

// R is the outer end of the soft edge, where the level is 0, and r0 the inner end, where it is
// 255. Everything inside r0 is one opaque core with index -1; the soft bands count up from 0.
void TCommonFilter::DrawBands(float R, float r0) {
    if (!(R > 0))
        return;
    if (r0 > 0)
        DrawBand(-1, 0, r0, 255, 255);
    float prevR = r0, prevA = 0;
    if (r0 < 0) {
        // The soft edge is still wider than the shape, so its inner part would lie at negative
        // radii. The curve is entered at the centre instead: R = 10 and r0 = -30 give 30 * 255 /
        // 40 = 191.25, eased to about 223, so the centre starts at level 32. R > 0 here, so the
        // divisor is positive.
        prevA = EaseLevel(-r0 * 255.0f / (R - r0));
        prevR = 0;
    }
    const TEaseCurve& curve = SoftEdgeCurve();
    int32_t band = 0;
    for (int i = 1; i < 15; ++i) {
        // A skipped sample leaves prevR and prevA alone, so the next band starts where the last
        // drawn one ended and no gap opens. The final sample is exempt from the width limit, or
        // the edge could stop before reaching level 0.
        const float ri = curve.X[i] * (R - r0) / 255.0f + r0;
        // A band of no width (no soft edge at all) has nothing to show.
        if (ri > 0 && ri > prevR && prevR < MaxRadius && (i == 14 || ri - prevR > MinBandWidth)) {
            DrawBand(band++, prevR, ri, 255.0f - prevA, 255.0f - curve.Y[i]);
            prevA = curve.Y[i];
            prevR = ri;
        }
    }
}

// The fixed point of the mapping is the wipe's own centre. Works only inside Draw, while Target is
// set.
void TCommonFilter::EmitTriangle(const TPoint3F& a, const TPoint3F& b, const TPoint3F& c) {
    const TPoint3F p[3] = {MapToClip(a, CentreFx, CentreFy), MapToClip(b, CentreFx, CentreFy),
                           MapToClip(c, CentreFx, CentreFy)};
    Target->AddAlphaTriangle(p);
}

void TCommonFilter::EmitQuad(const TPoint3F& a, const TPoint3F& b, const TPoint3F& c,
                             const TPoint3F& d) {
    EmitTriangle(a, b, c);
    EmitTriangle(a, c, d);
}

void TCircleFilter::ComputeMaxRadius() {
    const float l = float(Rect.Left), t = float(Rect.Top), r = float(Rect.Right),
                b = float(Rect.Bottom);
    // Distance from the centre to the rectangle along each axis, 0 when the centre lies within
    // that span. Inset is therefore the radius at which a circle around an outside centre first
    // touches the rectangle.
    const float dx = std::max({l - Centre.x, 0.0f, Centre.x - r});
    const float dy = std::max({t - Centre.y, 0.0f, Centre.y - b});
    Inset = std::sqrt(dx * dx + dy * dy);
    const float fx = std::max(std::fabs(Centre.x - l), std::fabs(Centre.x - r));
    const float fy = std::max(std::fabs(Centre.y - t), std::fabs(Centre.y - b));
    FarCorner = std::sqrt(fx * fx + fy * fy);
    // Radii are counted from Inset, which DrawBand adds back, so no time is spent on a circle that
    // has not yet reached the rectangle.
    MaxRadius = FarCorner - Inset + SoftWidth;
    // Seen from outside, the visible arc is larger, so the circle needs finer steps.
    Segments = Inset > 0 ? 256 : 128;
    m_directions.resize(size_t(Segments));
    for (int32_t k = 0; k < Segments; ++k) {
        const float a = float(k) * (2 * Pi / float(Segments));
        m_directions[size_t(k)] = {std::cos(a), std::sin(a)};
    }
}

void TCircleFilter::DrawBand(int32_t index, float rIn, float rOut, float alphaIn, float alphaOut) {
    if (m_directions.empty())
        return;
    const float ri = rIn + Inset, ro = rOut + Inset;
    // Even bands put their inner vertices on the even angles, odd bands (the core among
    // them) their outer ones, so neighbouring rings share vertices.
    const bool even = index % 2 == 0;
    auto isInner = [even](int32_t k) { return (k % 2 == 0) == even; };
    auto vertex = [&](int32_t k) {
        const bool inner = isInner(k);
        const float r = inner ? ri : ro;
        // The strip runs two vertices past the end, and the modulo wraps them to the start.
        // Segments must stay even, or inner and outer would swap at the seam.
        const TPoint2F& d = m_directions[size_t(k % Segments)];
        return TPoint3F{Centre.x + d.x * r, Centre.y + d.y * r, inner ? alphaIn : alphaOut};
    };
    // With an inner radius of 0 all inner vertices fall on the centre, and triangles with two of
    // them have no area. Vertices k and k + 2 have the same parity, so testing one is enough.
    const bool fan = !(ri > 0);
    for (int32_t k = 0; k < Segments; ++k) {
        if (fan && isInner(k + 2))
            continue;
        EmitTriangle(vertex(k), vertex(k + 1), vertex(k + 2));
    }
}

void THLines::ComputeMaxRadius() {
    MaxRadius =
        std::max(std::fabs(Centre.x - float(Rect.Left)), std::fabs(Centre.x - float(Rect.Right))) +
        SoftWidth;
}

// Radii are horizontal distances from the centre line, drawn as two mirrored quads of full height.
void THLines::DrawBand(int32_t, float rIn, float rOut, float alphaIn, float alphaOut) {
    const float t = float(Rect.Top), b = float(Rect.Bottom), cx = Centre.x;
    EmitQuad({cx - rOut, t, alphaOut}, {cx - rIn, t, alphaIn}, {cx - rIn, b, alphaIn},
             {cx - rOut, b, alphaOut});
    EmitQuad({cx + rIn, t, alphaIn}, {cx + rOut, t, alphaOut}, {cx + rOut, b, alphaOut},
             {cx + rIn, b, alphaIn});
}

void TVLines::ComputeMaxRadius() {
    MaxRadius =
        std::max(std::fabs(Centre.y - float(Rect.Top)), std::fabs(Centre.y - float(Rect.Bottom))) +
        SoftWidth;
}

// The same scheme turned by a right angle: radii are vertical distances and the quads span the
// full width.
void TVLines::DrawBand(int32_t, float rIn, float rOut, float alphaIn, float alphaOut) {
    const float l = float(Rect.Left), r = float(Rect.Right), cy = Centre.y;
    EmitQuad({l, cy - rOut, alphaOut}, {r, cy - rOut, alphaOut}, {r, cy - rIn, alphaIn},
             {l, cy - rIn, alphaIn});
    EmitQuad({l, cy + rIn, alphaIn}, {r, cy + rIn, alphaIn}, {r, cy + rOut, alphaOut},
             {l, cy + rOut, alphaOut});
}

TDiagLines::TDiagLines(uint8_t mode, bool swap)
    : TCommonFilter(0.5f, 0.5f), Mode(std::min<uint8_t>(mode, 2)), Swap(swap ? 1 : 0) {}

void TDiagLines::ComputeMaxRadius() {
    const int32_t w = Rect.Width(), h = Rect.Height();
    // The line slants by h over the height, so crossing from one side needs w + h. Mode 1 starts
    // in the middle and spreads both ways, which halves the distance.
    const int32_t reach = Mode == 1 ? (w + h) / 2 : w + h;
    MaxRadius = float(reach) + SoftWidth;
    // Start of the line on the top and bottom edges, relative to Rect.Left. For 300 x 200, mode 1
    // gives 250 and 50, whose mean 150 is the middle; mode 0 gives 0 and -200, and mode 2 gives
    // 500 and 300. Swapping the two mirrors the slant.
    OffsetTop = float(Mode == 0 ? 0 : reach);
    OffsetBottom = OffsetTop - float(h);
    if (Swap)
        std::swap(OffsetTop, OffsetBottom);
}

void TDiagLines::DrawBand(int32_t, float rIn, float rOut, float alphaIn, float alphaOut) {
    const float l = float(Rect.Left), t = float(Rect.Top), b = float(Rect.Bottom);
    auto side = [&](float s) {
        EmitQuad({l + OffsetTop + s * rIn, t, alphaIn}, {l + OffsetTop + s * rOut, t, alphaOut},
                 {l + OffsetBottom + s * rOut, b, alphaOut},
                 {l + OffsetBottom + s * rIn, b, alphaIn});
    };
    // Mode 0 moves right only, mode 2 left only, and mode 1 passes both tests.
    if (Mode <= 1)
        side(1);
    if (Mode >= 1)
        side(-1);
}

void TRhombFilter::ComputeMaxRadius() {
    // A corner lies on the rhomb whose radius is its horizontal plus vertical distance from the
    // middle: 150 + 100 = 250 for 300 x 200.
    MaxRadius = float((Rect.Width() + Rect.Height()) / 2) + SoftWidth;
}

void TRhombFilter::DrawBand(int32_t, float rIn, float rOut, float alphaIn, float alphaOut) {
    const float cx = Centre.x, cy = Centre.y;
    // One quad per quadrant. When rIn is 0 its two inner corners meet in the centre and the quad
    // shrinks to a triangle.
    for (float sx : {1.0f, -1.0f})
        for (float sy : {1.0f, -1.0f})
            EmitQuad({cx + sx * rOut, cy, alphaOut}, {cx, cy + sy * rOut, alphaOut},
                     {cx, cy + sy * rIn, alphaIn}, {cx + sx * rIn, cy, alphaIn});
}

void TSquareFilter::ComputeMaxRadius() {
    const int32_t w = Rect.Width(), h = Rect.Height();
    MaxRadius = float(w) / 2 + SoftWidth;
    // Radii are measured along x, and Aspect scales them for y so that all four sides arrive
    // together. At 400 x 300 a radius of 100 reaches 75 up and down, and the soft edge is narrower
    // vertically by the same factor.
    Aspect = w > 0 ? double(h) / double(w) : 1.0;
}

void TSquareFilter::DrawBand(int32_t, float rIn, float rOut, float alphaIn, float alphaOut) {
    const float cx = Centre.x, cy = Centre.y;
    const float hi = float(rIn * Aspect), ho = float(rOut * Aspect);
    const TPoint3F oTL{cx - rOut, cy - ho, alphaOut}, oTR{cx + rOut, cy - ho, alphaOut},
        oBR{cx + rOut, cy + ho, alphaOut}, oBL{cx - rOut, cy + ho, alphaOut};
    const TPoint3F iTL{cx - rIn, cy - hi, alphaIn}, iTR{cx + rIn, cy - hi, alphaIn},
        iBR{cx + rIn, cy + hi, alphaIn}, iBL{cx - rIn, cy + hi, alphaIn};
    // Four trapezoids form the frame and share their slanted corner edges.
    EmitQuad(oTL, oTR, iTR, iTL);
    EmitQuad(oTR, oBR, iBR, iTR);
    EmitQuad(oBR, oBL, iBL, iBR);
    EmitQuad(oBL, oTL, iTL, iBL);
}

// ---- random cells

TRandomFilter::TRandomFilter(int32_t columns, int32_t rows, int32_t seed, float spread)
    : Columns(std::clamp(columns, 1, MaxRandomCells)), Rows(std::clamp(rows, 1, MaxRandomCells)),
      Seed(seed), Spread(Held(spread, 0, 1000, 0)) {}

void TRandomFilter::Init(const TRect& rect, float softWidth, float duration) {
    TDrawFilter::Init(rect, softWidth, duration);
    Delays.assign(size_t(Columns) * size_t(Rows), 0);
    // Reseeding on each Init makes the pattern depend on Seed. Numbers are drawn row by row but
    // stored column by column, so swapping the loops would change the pattern for a given seed.
    SetRandSeed(uint32_t(Seed));
    const int32_t range = int32_t(Spread * 100);
    for (int32_t row = 0; row < Rows; ++row)
        for (int32_t column = 0; column < Columns; ++column)
            Delays[size_t(column) * size_t(Rows) + size_t(row)] =
                int32_t(NextRandFloat() * float(range));
}

void TRandomFilter::Draw(TEffController* controller) {
    if (!controller || Delays.empty())
        return;
    // The threshold climbs from -256 to Spread * 100. A cell is skipped while its delay is 255 or
    // more above it, and is opaque once the threshold reaches the delay. With Spread = 2 and half
    // progress, d = 228 - 256 = -28, so a delay of 100 gives diff 128 and level 127.
    const int32_t d = int32_t(Progress() * (Spread * 100 + 256) - 256);
    const float cw = float(ClipRect.Width()) / float(Columns);
    const float ch = float(ClipRect.Height()) / float(Rows);
    TMultiDraw draw(*controller);
    for (int32_t row = 0; row < Rows; ++row)
        for (int32_t column = 0; column < Columns; ++column) {
            const int32_t diff = Delay(column, row) - d;
            if (diff >= 255)
                continue;
            const float x = float(ClipRect.Left) + float(column) * cw;
            const float y = float(ClipRect.Top) + float(row) * ch;
            EmitRect(*draw.Tile, x, y, x + cw, y + ch, diff < 0 ? 255.0f : float(255 - diff));
        }
    draw.Finish();
}

// ---- slide and push

TSlideFilter::TSlideFilter(int32_t variant) {
    Variant = variant;
    EdgeMode = 1;
}

void TSlideFilter::Draw(TEffController* controller) {
    DrawMovedTiles(controller, *this);
}

TPushFilter::TPushFilter(int32_t variant) {
    Variant = variant;
    EdgeMode = 1;
}

void TPushFilter::Draw(TEffController* controller) {
    DrawMovedTiles(controller, *this);
}

// Offset for the outgoing picture, which keeps touching the incoming one. For variant 1 with width
// 200 and t = 0.25 it is 50, exactly where the incoming item at -150 ends; this holds when rect
// has the size of the controller's area.
TPoint2F TPushFilter::PushOffset(const TRect& rect) const {
    const float t = Progress(), w = float(rect.Width()), h = float(rect.Height());
    switch (Variant) {
    case 1:
        return {w * t, 0};
    case 2:
        return {-w * t, 0};
    case 3:
        return {0, h * t};
    case 4:
        return {0, -h * t};
    default:
        return {0, 0};
    }
}
