/*
 * Draws one frame each of a clock hand wipe, a broom wipe, a page roll, a turning picture and a
 * pair of slides, with Progress() as the time for all. The wipes build a shape on the first frame
 * and sweep it; their callbacks turn its triangles into opacity on the multi tile. The page roll
 * first sorts flat triangles into grid cells, then bends them while drawing tile by tile. The last
 * two compute four corner positions per tile directly. Shapes are kept between frames, so
 * rectangle, widths and variant must be set before the first Draw.
 */
#include "KivLib2/3DEngine/rixDrawFilter5.h"

#include "RixLib/Win32/tyrExceptions.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double Pi = std::numbers::pi;
constexpr uint32_t OpaqueBlack = 0xFF000000u;

// The tile's rectangle intersected with clip (empty when they do not meet).
TRect Clipped(const TRect& r, const TRect& clip) {
    return {std::max(r.Left, clip.Left), std::max(r.Top, clip.Top), std::min(r.Right, clip.Right),
            std::min(r.Bottom, clip.Bottom)};
}

// The four corners of r with one grey level: S0 top left, S1 bottom left, S2 top right,
// S3 bottom right.
void Corners(const TRect& r, float level, TPoint3F* s) {
    // The third coordinate carries the grey level, not a depth; depth belongs to the separate
    // position array. Callers index both arrays in this corner order.
    s[0] = {float(r.Left), float(r.Top), level};
    s[1] = {float(r.Left), float(r.Bottom), level};
    s[2] = {float(r.Right), float(r.Top), level};
    s[3] = {float(r.Right), float(r.Bottom), level};
}

// The indices a, b, c pick source and position together, so a texture corner stays tied to its
// place on screen; their order sets the winding.
void GreyTriangle(TEffTile* tile, const TPoint3F* s, const TPoint4F* p, int a, int b, int c) {
    const TPoint3F sources[3] = {s[a], s[b], s[c]};
    const TPoint4F positions[3] = {p[a], p[b], p[c]};
    tile->Add3DGreyTriangle(sources, positions);
}

// Calls proc(tile) for the tile of every cell of the controller's grid.
template <class TProc>
void ForEachTile(TEffController* controller, TProc proc) {
    for (int32_t row = 0; row < controller->RowCount; ++row)
        for (int32_t column = 0; column < controller->ColumnCount; ++column)
            proc(controller->GetTile(column, row));
}

} // namespace

// Two parabolas that meet at 0.5 with equal slope: 0.25 gives 0.125, 0.75 gives 0.875. Since
// Ease2(1 - x) = 1 - Ease2(x), a movement run backwards has the same timing.
float Ease2(float x) {
    if (x < 0.5f)
        return 2 * x * x;
    return 1 - 2 * (1 - x) * (1 - x);
}

// Covers the full tile rectangles without regard to ClipRect, in a batch that ends before the
// caller opens its own on the same tile. It has to run before the picture is drawn, or it would
// cover it.
void FillTilesBlack(TEffController* controller) {
    static const uint32_t black[3] = {OpaqueBlack, OpaqueBlack, OpaqueBlack};
    ForEachTile(controller, [](TEffTile* tile) {
        const TRect& r = tile->Rect;
        float l = float(r.Left), t = float(r.Top), rt = float(r.Right), b = float(r.Bottom);
        TTileDraw draw(*tile, false, false);
        const TPoint3F first[3] = {{l, t, 0}, {rt, t, 0}, {l, b, 0}};
        const TPoint3F second[3] = {{rt, t, 0}, {rt, b, 0}, {l, b, 0}};
        tile->AddColouredTriangle(first, black);
        tile->AddColouredTriangle(second, black);
        draw.End();
    });
}

// ---- Clock ----

TClockEffect::TClockEffect(bool counterClockwise, float fx, float fy)
    : CentreFx(fx), CentreFy(fy), CounterClockwise(counterClockwise ? 1 : 0) {}

void TClockEffect::Draw(TEffController* controller) {
    if (!controller || RectIsEmpty(Rect))
        return;
    // The hand is built once from Rect, the centre and SoftWidth; changing these afterwards has no
    // effect on it. The centre is cut to a whole pixel: left 10, width 101 and fraction 0.5 give
    // 60.5, so 60.
    if (!Arrow) {
        float w = float(Rect.Width()), h = float(Rect.Height());
        Arrow.reset(new TArrow(float(Rect.Top), h, float(Rect.Left), w,
                               std::trunc(float(Rect.Left) + w * CentreFx),
                               std::trunc(float(Rect.Top) + h * CentreFy), SoftWidth));
        Arrow->Callback = &MapArrowTriangle;
        // The shape keeps a plain pointer to this effect, so the effect must stay at its address
        // for as long as the shape is swept.
        Arrow->UserData = this;
    }
    // The callback writes to Target while Sweep runs, so it is set before the sweep and cleared
    // once the batch has ended.
    Target = controller->GetMultiTile();
    TTileDraw draw(*Target, true, false);
    try {
        // Progress becomes an angle in radians: a quarter of the duration gives Pi / 2, the end a
        // full turn.
        Arrow->Sweep(float(Progress() * 2 * Pi));
    } catch (...) {
        // A failed sweep leaves this frame partly drawn; the batch must still end.
    }
    draw.End();
    Target = nullptr;
}

void TClockEffect::MapArrowTriangle(void* self, const TPoint3F& p, const TPoint3F& q,
                                    const TPoint3F& r) {
    auto* e = static_cast<TClockEffect*>(self);
    TPoint3F v[3] = {p, q, r};
    // Opacity and mirroring are worked out in Rect coordinates, so this loop must finish before
    // MapToClip moves the points. The mirror line is the middle of Rect: with Left 100 and Right
    // 500, x = 150 becomes 450.
    for (TPoint3F& x : v) {
        x.z = 255 - x.z; // the arrow gives what is not yet swept
        if (e->CounterClockwise)
            x.x = float(e->Rect.Left + e->Rect.Right) - x.x;
    }
    // Mirroring reverses the winding, so only the unmirrored hand is turned round.
    if (!e->CounterClockwise)
        std::swap(v[1], v[2]);
    for (TPoint3F& x : v)
        x = e->MapToClip(x, e->CentreFx, e->CentreFy);
    e->Target->AddAlphaTriangle(v);
}

// ---- Broom ----

TBroomEffect::TBroomEffect(int32_t variant, float broomWidth)
    : BroomWidth(broomWidth), Direction(variant) {
    // Variants 9 to 16 are directions 1 to 8 run backwards: 11 gives direction 3 with Reverse set.
    // Numbers outside 1 to 16 end up at a direction that Draw has no broom for.
    if (variant > 8) {
        Reverse = 1;
        Direction = variant - 8;
    }
}

void TBroomEffect::Draw(TEffController* controller) {
    if (!controller || RectIsEmpty(Rect))
        return;
    // As with the clock, the broom is built on the first frame and keeps the widths and rectangle
    // of that moment. For an unknown direction Broom stays null and the method leaves before a
    // batch is opened.
    if (!Broom) {
        float t = float(Rect.Top), h = float(Rect.Height()), l = float(Rect.Left),
              w = float(Rect.Width());
        float bw = BroomWidth, s = SoftWidth;
        switch (Direction) {
        case 1:
            Broom.reset(new TBroomUp(t, h, l, w, bw, s));
            break;
        case 2:
            Broom.reset(new TBroomRight(t, h, l, w, bw, s));
            break;
        case 3:
            Broom.reset(new TBroomDown(t, h, l, w, bw, s));
            break;
        case 4:
            Broom.reset(new TBroomLeft(t, h, l, w, bw, s));
            break;
        case 5:
            Broom.reset(new TBroomUpRight(t, h, l, w, bw, s));
            break;
        case 6:
            Broom.reset(new TBroomDownRight(t, h, l, w, bw, s));
            break;
        case 7:
            Broom.reset(new TBroomDownLeft(t, h, l, w, bw, s));
            break;
        case 8:
            Broom.reset(new TBroomUpLeft(t, h, l, w, bw, s));
            break;
        default:
            return; // no broom for it: nothing is drawn
        }
        Broom->Callback = &MapBroomTriangle;
        Broom->UserData = this;
        float end;
        // The broom itself says between which positions it has to travel. Start and length are
        // stored so that later frames need just a linear step.
        Broom->GetRange(RangeStart, end);
        RangeLength = end - RangeStart;
    }
    float t = Progress();
    Target = controller->GetMultiTile();
    TTileDraw draw(*Target, true, false);
    try {
        // Reverse walks the same range from its far end: at t = 0.25 the sweep stands at start
        // plus 0.75 of the length.
        Broom->Sweep(RangeStart + RangeLength * (Reverse ? 1 - t : t));
    } catch (...) {
        // As the clock: the batch is ended whatever the sweep did.
    }
    draw.End();
    Target = nullptr;
}

void TBroomEffect::MapBroomTriangle(void* self, const TPoint3F& p, const TPoint3F& q,
                                    const TPoint3F& r) {
    auto* e = static_cast<TBroomEffect*>(self);
    // The fixed point of the scaling comes from the broom, not from a centre of the effect, so it
    // is asked for while the broom exists.
    float px = e->Broom->CentreX(), py = e->Broom->CentreY();
    // The last two corners are exchanged to turn the winding round, as for the unmirrored clock
    // hand.
    TPoint3F v[3] = {p, r, q};
    for (TPoint3F& x : v) {
        x.z = 255 - x.z;
        x = e->MapToClip(x, px, py);
    }
    e->Target->AddAlphaTriangle(v);
}

// ---- Page roll ----

TRollEffect2::TRollEffect2(int32_t rollClass, int32_t variant)
    : RollClass(rollClass), RollVariant(variant) {
    EdgeMode = 1;
    // Variants 5 to 8 run backwards; EnsureRoller applies this by exchanging the ends of the fold
    // range.
    Reverse = variant > 4 ? 1 : 0;
}

// The second half of each table repeats the types of variants 3, 4, 1, 2, because a reversed roll
// reuses a forward type: for class 14, variant 5 is type 2, as variant 3, played backwards. An
// unknown class or variant gives 0, which EnsureRoller reports.
int32_t TRollEffect2::RollType(int32_t rollClass, int32_t variant) {
    static const int32_t axis[8] = {1, 4, 2, 3, 2, 3, 1, 4};
    static const int32_t diagonal[8] = {5, 7, 8, 6, 8, 6, 5, 7};
    if (variant < 1 || variant > 8)
        return 0;
    if (rollClass == 14)
        return axis[variant - 1];
    if (rollClass == 15)
        return diagonal[variant - 1];
    return 0;
}

void TRollEffect2::EnsureSeparators(TEffController* controller) {
    TRect clip;
    controller->GetRect(clip);
    // The cell grids depend on the clip rectangle and the tile bounds, so a change in either
    // rebuilds them. When nothing was left after clipping, FrontFaces is null and the attempt is
    // repeated on the next frame.
    if (FrontFaces && clip == m_builtClip && controller->ColumnBounds == m_builtColumns &&
        controller->RowBounds == m_builtRows)
        return;
    FrontFaces.reset();
    BackFaces.reset();
    m_builtClip = clip;
    m_builtColumns = controller->ColumnBounds;
    m_builtRows = controller->RowBounds;
    // Each axis is clipped on its own: a clip rectangle that misses the first row or
    // column must still keep the columns or rows it covers.
    auto keep = [](const std::vector<float>& bounds, int32_t count, int32_t low, int32_t high,
                   std::vector<int32_t>& map, std::vector<float>& kept) {
        map.clear();
        kept.clear();
        for (int32_t i = 0; i < count; ++i) {
            // Bounds hold one entry more than there are columns. With bounds 0, 256, 512, 768 and
            // a clip from 300 to 700, column 0 drops out, the map becomes 1, 2 and the kept bounds
            // 300, 512, 700.
            int32_t from = std::max(int32_t(bounds[size_t(i)]), low);
            int32_t to = std::min(int32_t(bounds[size_t(i) + 1]), high);
            if (from >= to)
                continue;
            // Clipping keeps the columns contiguous: each one starts where the last ended.
            if (kept.empty())
                kept.push_back(float(from));
            kept.push_back(float(to));
            map.push_back(i);
        }
    };
    std::vector<float> xBounds, yBounds;
    keep(controller->ColumnBounds, controller->ColumnCount, clip.Left, clip.Right, ColumnMap,
         xBounds);
    keep(controller->RowBounds, controller->RowCount, clip.Top, clip.Bottom, RowMap, yBounds);
    // Both separators stay null here, which Draw takes as nothing to draw.
    if (ColumnMap.empty() || RowMap.empty())
        return;
    int32_t columns = int32_t(ColumnMap.size()), rows = int32_t(RowMap.size());
    // Front and back get identical grids, so one pair of maps leads from either one's cells to the
    // controller's tiles.
    BackFaces.reset(new T2DSeparator(xBounds.data(), columns, yBounds.data(), rows));
    FrontFaces.reset(new T2DSeparator(xBounds.data(), columns, yBounds.data(), rows));
}

void TRollEffect2::EnsureRoller(const TRect& area) {
    // The area alone decides whether the roller is kept; a later change to the radius, Roll3D or
    // Curving is not picked up until the area changes.
    if (Roller && area == m_builtArea)
        return;
    m_builtArea = area;
    int32_t type = RollType(RollClass, RollVariant);
    // Type 0 stands for a bad class as well as a bad variant; the class is tested again just to
    // choose the message.
    if (type == 0)
        AssertFailed(RollClass == 14 || RollClass == 15 ? "Unsupported roll variant"
                                                        : "Unsupported roll class");
    Roller.reset(new TRoller3(type, float(area.Left), float(area.Top), float(area.Right),
                              float(area.Bottom), Roll3D != 0, Curving));
    Roller->Callback = &AddRollTriangle;
    Roller->UserData = this;
    // The page may wind through a full turn (2 Pi) with RollVariants, otherwise through half a
    // turn.
    Roller->MaxAngle = RollVariants ? 6.2831855f : 3.1415927f;
    Radius = std::max(Radius, 2);
    Roller->SetRadius(float(Radius));
    Roller->Light = 255;
    Roller->Dark = 50;
    // Bands are a tenth of the radius but at least 3 wide, and 8 from radius 100 on: radius 50
    // gives 5, radius 20 gives 3.
    Roller->BandWidth = Radius >= 100 ? 8 : std::max(3, Radius / 10);
    Roller->GetFoldRange(FoldStart, FoldEnd);
    // With the ends exchanged, Draw can use one formula for both ways: a range of 0 to 800 at
    // progress 0.25 gives fold 200 forwards and 600 in reverse.
    if (Reverse)
        std::swap(FoldStart, FoldEnd);
}

void TRollEffect2::Draw(TEffController* controller) {
    if (!controller)
        return;
    EnsureSeparators(controller);
    if (!FrontFaces)
        return;
    TRect area;
    controller->GetRect(area);
    EnsureRoller(area);
    // The cell callbacks receive only this effect, a column and a row, so they find the controller
    // through this field; it is null again outside Draw.
    Controller = controller;
    float fold = FoldStart + (FoldEnd - FoldStart) * Progress();
    // The separators still hold the last frame's polygons. They must be emptied before the new
    // fold supplies its triangles, or old and new pages would be drawn together.
    BackFaces->ClearCells();
    FrontFaces->ClearCells();
    Roller->SetFold(fold);
    // The back faces come after, over the front faces.
    Roller->ForEachCell(FrontFaces->ColumnCount(), FrontFaces->RowCount(), &DrawFrontCell, this);
    Roller->ForEachCell(BackFaces->ColumnCount(), BackFaces->RowCount(), &DrawBackCell, this);
    Controller = nullptr;
}

// Triangles are stored flat and cut along the tile borders here; bending waits until DrawCell,
// since a source triangle must lie within a single tile. Back faces have two corners exchanged,
// which reverses their winding.
void TRollEffect2::AddRollTriangle(void* self, const TPoint3F& p, const TPoint3F& q,
                                   bool backFacing, const TPoint3F& r) {
    auto* e = static_cast<TRollEffect2*>(self);
    if (backFacing) {
        const TPoint3F v[3] = {p, r, q};
        e->BackFaces->Split(v, 2, 0);
    } else {
        const TPoint3F v[3] = {p, q, r};
        e->FrontFaces->Split(v, 2, 0);
    }
}

void TRollEffect2::DrawFrontCell(void* self, int32_t column, int32_t row) {
    auto* e = static_cast<TRollEffect2*>(self);
    e->DrawCell(*e->FrontFaces, column, row, false);
}

void TRollEffect2::DrawBackCell(void* self, int32_t column, int32_t row) {
    auto* e = static_cast<TRollEffect2*>(self);
    e->DrawCell(*e->BackFaces, column, row, e->UseBackColour != 0);
}

void TRollEffect2::DrawCell(const T2DSeparator& faces, int32_t column, int32_t row, bool coloured) {
    // Separator indices count kept columns and rows only, so they must pass through the maps to
    // reach the right tile.
    TEffTile* tile = Controller->GetTile(ColumnMap[size_t(column)], RowMap[size_t(row)]);
    TTileDraw draw(*tile, !coloured, !coloured);
    const TCell& cell = faces.GetCell(column, row);
    int32_t start = 0;
    // All polygons of a cell share one vertex array, and PolygonEnds gives where each stops. Ends
    // 4 and 7 mean vertices 0 to 3, drawn as fans (0, 1, 2) and (0, 2, 3), then the triangle (4,
    // 5, 6). A polygon with fewer than three vertices yields nothing.
    for (int32_t k = 0; k < cell.PolygonCount; ++k) {
        int32_t end = cell.PolygonEnds[size_t(k)];
        const TPoint3F* v = cell.Vertices.data();
        for (int32_t i = start + 2; i < end; ++i) {
            const TPoint3F flat[3] = {v[start], v[i - 1], v[i]};
            if (coloured)
                DrawColouredTriangle(tile, flat);
            else
                DrawShadedTriangle(tile, flat);
        }
        start = end;
    }
    draw.End();
}

// The flat point stays the source in the tile, with its z as grey level, while MapPoint supplies
// where that point lies on the rolled page.
void TRollEffect2::DrawShadedTriangle(TEffTile* tile, const TPoint3F* flat) {
    TPoint4F positions[3];
    for (int32_t i = 0; i < 3; ++i) {
        TPoint3F m;
        Roller->MapPoint(flat[i], m);
        positions[i] = {m.x, m.y, m.z, 0};
    }
    tile->Add3DGreyTriangle(flat, positions);
}

void TRollEffect2::DrawColouredTriangle(TEffTile* tile, const TPoint3F* flat) {
    TPoint4F positions[3];
    uint32_t colours[3];
    for (int32_t i = 0; i < 3; ++i) {
        TPoint3F m;
        Roller->MapPoint(flat[i], m);
        positions[i] = {m.x, m.y, m.z, 0};
        // Here the flat z darkens the back colour. It is rounded and held to 0 to 255 first, so
        // that no channel can spill into its neighbour; a channel of 200 at level 128 becomes 100.
        uint32_t a = uint32_t(std::clamp(std::nearbyint(flat[i].z), 0.0f, 255.0f));
        colours[i] = 0xFF000000u | ((uint32_t(BackColour.R) * a >> 8) << 16) |
                     ((uint32_t(BackColour.G) * a >> 8) << 8) | (uint32_t(BackColour.B) * a >> 8);
    }
    tile->Add3DTriangle(positions, colours);
}

// ---- Overturn ----

TOverturnEffect::TOverturnEffect(int32_t variant, float flipCurving, bool flipCentre,
                                 bool flipSmooth)
    : FlipVariant(variant + (flipCentre ? 4 : 0)), Smooth(flipSmooth ? 1 : 0),
      FlipCurving(flipCurving) {}

void TOverturnEffect::Draw(TEffController* controller) {
    if (!controller)
        return;
    Assert(FlipVariant >= 1 && FlipVariant <= 8, "Unsupported overturn variant");
    float t = Progress();
    // The angle runs from 0 to Pi; at Pi / 2 the picture stands edge-on.
    double a = (Smooth ? Ease2(t) : t) * Pi;
    TRect area;
    controller->GetArea(area);
    FillTilesBlack(controller);
    if (RectIsEmpty(area))
        return;

    // Variants 5 to 8 repeat the axes and senses of 1 to 4 about the centre: 7 gives base 2, a
    // horizontal axis.
    const int32_t base = (FlipVariant - 1) % 4; // 0, 1 vertical axis; 2, 3 horizontal
    const bool vertical = base<2, centred = FlipVariant> 4;
    const double b = base % 2 == 0 ? -a : a;
    // Past the quarter turn the cosine is negative and would show the picture mirrored. The sign
    // keeps c at or above 0, so the second half shows it the right way round.
    const double sgn = std::fabs(b) < Pi / 2 ? 1 : -1;
    const double half = vertical ? (area.Right - area.Left) / 2.0 : (area.Bottom - area.Top) / 2.0;
    const double c = std::cos(b) * half * sgn;
    const double s = std::sin(b) * half * FlipCurving * sgn;
    // Centred, one edge comes forward as far as the other goes back. Otherwise one edge stays at
    // depth 0 and the other takes the whole swing: s = 30 gives 0 and 60, s = -30 gives 60 and 0.
    const double z0 = centred ? -s : std::fabs(s) - s;
    const double z1 = centred ? s : std::fabs(s) + s;
    const double mx = (area.Left + area.Right) / 2.0, my = (area.Top + area.Bottom) / 2.0;
    TPoint4F P[4];
    if (vertical) {
        P[0] = {float(mx + c), float(area.Top), float(z0), 0};
        P[1] = {float(mx + c), float(area.Bottom), float(z0), 0};
        P[2] = {float(mx - c), float(area.Top), float(z1), 0};
        P[3] = {float(mx - c), float(area.Bottom), float(z1), 0};
    } else {
        P[0] = {float(area.Left), float(my + c), float(z0), 0};
        P[1] = {float(area.Left), float(my - c), float(z1), 0};
        P[2] = {float(area.Right), float(my + c), float(z0), 0};
        P[3] = {float(area.Right), float(my - c), float(z1), 0};
    }
    // Shading follows the turn: 255 when the picture lies flat, down to 100 when it is edge-on.
    const float grey = std::nearbyint(float(std::fabs(std::cos(a)) * 155 + 100));
    const double aw = area.Right - area.Left, ah = area.Bottom - area.Top;
    ForEachTile(controller, [&](TEffTile* tile) {
        TRect r = Clipped(tile->Rect, ClipRect);
        if (RectIsEmpty(r))
            return;
        TPoint3F S[4];
        Corners(r, grey, S);
        TPoint4F Q[4];
        for (int32_t i = 0; i < 4; ++i) {
            // Each tile corner becomes a fraction of the whole area and is placed between the
            // turned edges, so neighbouring tiles share their borders. With an area of 0 to 800
            // and c = 200 the edges are at 200 and 600, and a corner at x = 200 (u = 0.25) goes to
            // 300.
            double u = (S[i].x - area.Left) / aw, v = (S[i].y - area.Top) / ah;
            if (vertical)
                Q[i] = {float(P[2].x + (P[0].x - P[2].x) * u),
                        float(P[0].y + (P[1].y - P[0].y) * v),
                        float(P[2].z + (P[0].z - P[2].z) * u), 0};
            else
                Q[i] = {float(P[0].x + (P[2].x - P[0].x) * u),
                        float(P[1].y + (P[0].y - P[1].y) * v),
                        float(P[1].z + (P[0].z - P[1].z) * v), 0};
        }
        TTileDraw draw(*tile, true, true);
        // P is laid out differently for the two axes, but Q follows the order of Corners in both.
        // Either pair of triangles winds clockwise on screen and splits the tile from top left to
        // bottom right.
        if (vertical) {
            GreyTriangle(tile, S, Q, 2, 3, 0);
            GreyTriangle(tile, S, Q, 0, 3, 1);
        } else {
            GreyTriangle(tile, S, Q, 1, 0, 3);
            GreyTriangle(tile, S, Q, 3, 0, 2);
        }
        draw.End();
    });
}

// ---- Two slides ----

TTwoSlidesEffect::TTwoSlidesEffect(int32_t variant, float depth, float width, float maxAngleDegrees)
    : SlideDirection(variant), Depth(depth), SlideWidth(width),
      MaxAngle(float(maxAngleDegrees / 180.0 * Pi)) {}

// Pass 0 must come first, as it paints the black ground. The number stays set, so a plain Draw
// afterwards repeats the last pass.
void TTwoSlidesEffect::DrawPass(TEffController* controller, int32_t pass) {
    Pass = pass;
    Draw(controller);
}

void TTwoSlidesEffect::Draw(TEffController* controller) {
    if (!controller)
        return;
    Assert(SlideDirection >= 1 && SlideDirection <= 4, "Unsupported slide direction");
    TRect area;
    controller->GetArea(area);
    // At t = 0.25, e is 0.125: pass 0 draws the incoming item at p = 0.875 and pass 1 the outgoing
    // one at 0.125. From t = 0.5 on the two change places, so the nearer item is always drawn
    // last.
    float t = Progress(), e = Ease2(t);
    const bool first = Pass == 0;
    if (first)
        FillTilesBlack(controller);
    // The item drawn first lies behind; outgoing and incoming move in opposite directions.
    if ((t >= 0.5f) != first)
        DrawSlide(controller, float(area.Left - area.Right), float(area.Top - area.Bottom), 1 - e);
    else
        DrawSlide(controller, float(area.Right - area.Left), float(area.Bottom - area.Top), e);
}

bool TTwoSlidesEffect::SlidePositions(const TPoint3F* sources, float ox, float oy, float p,
                                      TPoint4F* positions) const {
    float ax = 0, ay = 0;
    switch (SlideDirection) {
    case 1:
        ax = ox;
        break;
    case 2:
        ax = -ox;
        break;
    case 3:
        ay = oy;
        break;
    case 4:
        ay = -oy;
        break;
    default:
        return false;
    }
    // p = 0 is the resting place and p = 1 the far end. Depth grows evenly with p, while the
    // sideways shift m swings out to SlideWidth at p = 0.5 and returns to 0 at both ends.
    const double depth = double(p) * std::fabs(oy) * Depth;
    const double m = std::sin(p * Pi) * SlideWidth;
    const double k = std::sin(double(p) * MaxAngle);
    for (int32_t i = 0; i < 4; ++i) {
        // The tilt adds depth in proportion to the distance from one edge. For ax = 800, a point
        // at x = 800 gets none and one at x = 0 gets 800 * k; a negative ax tilts the other way.
        double x = sources[i].x, y = sources[i].y, z = depth;
        if (ax > 0)
            z += (ax - x) * k;
        else if (ax < 0)
            z += x * k;
        if (ay > 0)
            z += (ay - y) * k;
        else if (ay < 0)
            z += y * k;
        positions[i] = {float(x + ax * m), float(y + ay * m), float(z), 0};
    }
    return true;
}

void TTwoSlidesEffect::DrawSlide(TEffController* controller, float ox, float oy, float p) {
    const TRect& clip = ClipRect;
    ForEachTile(controller, [&](TEffTile* tile) {
        TRect r = Clipped(tile->Rect, clip);
        if (RectIsEmpty(r))
            return;
        TPoint3F S[4];
        Corners(r, 255, S);
        TPoint4F P[4];
        if (!SlidePositions(S, ox, oy, p, P))
            return;
        TTileDraw draw(*tile, true, true);
        GreyTriangle(tile, S, P, 0, 2, 1);
        GreyTriangle(tile, S, P, 1, 2, 3);
        // The reflection's level falls from 128 at the bottom line; a clip rectangle
        // that ends at or above the top has no room below for it.
        if ((SlideDirection == 1 || SlideDirection == 2) && clip.Bottom > 0) {
            // The reflection uses the picture below a line a third of the way down the clip
            // rectangle, 198 for 0 to 600. Corners above it are pulled onto the line, so a tile
            // wholly above collapses to zero height.
            float y = float(clip.Top) + float(clip.Bottom - clip.Top) * 0.33f;
            TPoint3F R[4] = {{float(r.Left), std::max(y, float(r.Top)), 0},
                             {float(r.Left), std::max(y, float(r.Bottom)), 0},
                             {float(r.Right), std::max(y, float(r.Top)), 0},
                             {float(r.Right), std::max(y, float(r.Bottom)), 0}};
            TPoint4F Q[4];
            // The reflected points take the same movement as the picture and are mirrored
            // afterwards, which keeps both joined. The result needs no test, since directions 1
            // and 2 are always handled.
            SlidePositions(R, ox, oy, p, Q);
            for (int32_t i = 0; i < 4; ++i) {
                // Mirrors about the bottom line: with Bottom 600, y = 500 goes to 700. The level
                // comes from the unmirrored source: 128 at y = 600, 64 at y = 400, and 0 at y =
                // 200 and above.
                Q[i].y = 2 * float(clip.Bottom) - Q[i].y;
                R[i].z = std::clamp(R[i].y * 192 / float(clip.Bottom) - 64, 0.0f, 255.0f);
            }
            GreyTriangle(tile, R, Q, 0, 2, 1);
            GreyTriangle(tile, R, Q, 1, 2, 3);
        }
        draw.End();
    });
}
