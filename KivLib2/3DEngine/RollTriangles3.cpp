/*
 * Cuts a rectangle into strips across the rolling direction and shades each cut line by how far it
 * has turned around a cylinder. The triangles keep their flat x and y and carry the shade in z;
 * MapPoint alone computes where a flat point lands on the roll. SetFold stores the fold and
 * generates at once, so radius, shades, band width and callback must be set before it. MapPoint
 * reads the same fold, radius and largest turn, and so matches the strips of the last SetFold.
 */
#include "KivLib2/3DEngine/RollTriangles3.h"

#include "RixLib/Win32/tyrExceptions.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double Pi = std::numbers::pi;
constexpr float LargestTurn = 4.712389f; // three quarters of a turn
constexpr float HalfRoot2 = 0.70710677f;
constexpr double FlatStride = 50; // strip width where the paper lies flat or past the curl
constexpr float SmallestRadius = 0.001f;

// arccot(n / k), a quarter turn for n = 0.
double ArcCot(double n, double k) {
    // When n and k differ in sign the result is negative, not in the upper half of 0..pi; Roll
    // adds pi for that.
    return n == 0 ? Pi / 2 : std::atan(k / n);
}

double Sign(double v) {
    return v > 0 ? 1 : (v < 0 ? -1 : 0);
}

struct TDirection {
    float x, y;
};

// Indexed by type - 1. Each entry has length 1, so dividing an x distance by a diagonal's DirX
// gives the distance along the roll.
const TDirection Directions[8] = {{1, 0},
                                  {-1, 0},
                                  {0, -1},
                                  {0, 1},
                                  {HalfRoot2, HalfRoot2},
                                  {HalfRoot2, -HalfRoot2},
                                  {-HalfRoot2, HalfRoot2},
                                  {-HalfRoot2, -HalfRoot2}};

} // namespace

// Solves a sin t + b cos t + c (1 - cos t) = 0 through tan(t / 2): there the curl's tangent passes
// through a point at height b, from which a is measured. For a = -2, b = 1, c = 1 this is sin t =
// 1/2, with roots pi/6 and 5 pi/6, and the smaller is returned. Without a real root the answer is
// a quarter turn.
double SolveTurnAngle(double a, double b, double c) {
    double g = a * a - 2 * b * (c - b / 2);
    if (g < 0)
        return Pi / 2;
    double h = std::sqrt(g), k = 2 * c - b;
    return std::min(Pi - 2 * ArcCot(-a - h, k), Pi - 2 * ArcCot(h - a, k));
}

TRoller3::TRoller3(int32_t type, float left, float top, float right, float bottom, bool is3D,
                   float curving) {
    Assert(type >= 1 && type <= 8, "Unknown roll type");
    DirX = Directions[type - 1].x;
    DirY = Directions[type - 1].y;
    StartX = DirX >= 0 ? left : right;
    EndX = DirX >= 0 ? right : left;
    StartY = DirY >= 0 ? top : bottom;
    EndY = DirY >= 0 ? bottom : top;
    Width = right - left;
    Height = bottom - top;
    Is3D = is3D && std::isfinite(curving) && curving > 0;
    Curving = Is3D ? curving : 1;
}

void TRoller3::SetRadius(float radius) {
    Radius = std::isfinite(radius) && radius >= SmallestRadius ? radius : SmallestRadius;
}

// In depth the roll begins a quarter arc before the start edge, flat only one radius: with the
// edge at 0, rolling right with radius 20, at -31.4 or -20. Set the radius first. On a diagonal
// the fold is an x coordinate, and the radius is scaled by 1 / sqrt 2 to match.
void TRoller3::GetFoldRange(float& start, float& end) const {
    double b = Is3D ? Pi / 2 : 1;
    if (Diagonal()) {
        double sx = Sign(DirX);
        start = float(StartX - sx * ((Height - Width) / 2.0 + b * Radius / 1.41421356));
        end = EndX;
    } else if (DirY != 0) {
        start = float(StartY - Sign(DirY) * b * Radius);
        end = EndY;
    } else {
        start = float(StartX - Sign(DirX) * b * Radius);
        end = EndX;
    }
}

void TRoller3::SetFold(float fold) {
    Fold = fold;
    // The limit is written back to the field, so a later MapPoint bends by the same angle as the
    // strips.
    MaxAngle = std::min(MaxAngle, LargestTurn);
    if (Diagonal())
        GenerateDiagonal();
    else
        GenerateAxis();
}

void TRoller3::ForEachCell(int32_t columns, int32_t rows, void (*proc)(void*, int32_t, int32_t),
                           void* data) const {
    for (int32_t c = 0; c < columns; ++c)
        for (int32_t r = 0; r < rows; ++r)
            proc(data, DirX >= 0 ? c : columns - 1 - c, DirY >= 0 ? r : rows - 1 - r);
}

float TRoller3::Shade(double turned) const {
    if (!(turned > 0)) // the flat part, most of every frame
        return float(Light);
    return TurnShade(std::min(double(MaxAngle), turned));
}

// With the default 255 and 50, an angle of 0 or pi gives 255, a quarter turn 50 and pi/3 152.5.
float TRoller3::TurnShade(double th) const {
    // A shade level needs no more than single precision.
    return float(Dark) + std::fabs(std::cos(float(th))) * float(Light - Dark);
}

// Shade((ahead / d) / Radius) with pastCurl = TurnShade(MaxAngle), sparing the divisions where
// the paper lies flat and the cosine past the curl, where every line has the same shade.
inline float TRoller3::ShadeAhead(double ahead, double d, float pastCurl) const {
    // A quotient can be positive only when the product is; an underflowing product leaves
    // a turn too small to shade anyway.
    if (!(ahead * d > 0))
        return float(Light);
    double turned = (ahead / d) / Radius;
    if (turned >= MaxAngle)
        return pastCurl;
    return Shade(turned);
}

// A wide strip is used only if it ends before the fold: with the fold at 120, p = 50 steps to 100,
// but p = 100 already takes the narrow band. The minimum of 1 keeps the loops moving for a
// BandWidth of 0 or less.
double TRoller3::Step(double p, double sign, double fold, double curlEnd) const {
    bool flat = sign * (p + FlatStride * sign - fold) < 0 || sign * (p - curlEnd) > 0;
    return flat ? FlatStride : std::max(BandWidth, 1);
}

void TRoller3::EmitStrip(const TPoint3F& a, const TPoint3F& b, const TPoint3F& a2,
                         const TPoint3F& b2, bool back, bool along) const {
    if (!Callback)
        return;
    // The callers choose along per direction so that the flat page's triangles run clockwise on
    // screen in all eight.
    if (along) {
        Callback(UserData, a, a2, back, b);
        Callback(UserData, a2, b2, back, b);
    } else {
        Callback(UserData, a, b, back, a2);
        Callback(UserData, a2, b, back, b2);
    }
}

void TRoller3::GenerateAxis() {
    const bool vertical = DirY != 0;
    const double u = AxisSign = vertical ? DirY : DirX;
    const double p0 = vertical ? StartY : StartX, pEnd = vertical ? EndY : EndX;
    const double r = Radius;
    double turn = Pi / 2;
    if (Is3D) {
        // A positive a means the fold lies before the page. The curl then tilts about the start
        // edge by a / r, moving its centre back and down: after a quarter turn it is one radius
        // behind the edge at height 0.
        double a = (p0 - Fold) * u, cx = Fold, cy = r;
        if (a > 0) {
            cx = p0 - std::sin(a / r) * u * r;
            cy = std::cos(a / r) * r;
        }
        turn = SolveTurnAngle((cx - (p0 + pEnd) / 2) * u, std::fabs(Height) / Curving + r - cy, r);
    }
    const double curlEnd = Fold + u * r * MaxAngle, flip = Fold + u * r * turn;
    const float pastCurl = TurnShade(MaxAngle);
    auto line = [&](double p, TPoint3F& a, TPoint3F& b) {
        float z = ShadeAhead((p - Fold) * u, 1, pastCurl);
        if (vertical) {
            a = {StartX, float(p), z};
            b = {EndX, float(p), z};
        } else {
            a = {float(p), StartY, z};
            b = {float(p), EndY, z};
        }
    };
    const bool forward = DirY < 0 || DirX > 0;
    double p = p0;
    TPoint3F a, b, a2, b2;
    line(p, a, b);
    while ((p - pEnd) * u < 0) {
        double step = Step(p, u, Fold, curlEnd);
        bool back = (p - flip) * u >= 0;
        double next;
        // Facing is decided once per strip, at its first line, so a cut must fall exactly on flip.
        if ((p + u * step - flip) * u > 0 && (p - flip) * u < 0)
            next = flip;
        else
            next = p + u * step;
        // Past the end, or no progress left in single precision: the last strip ends there.
        if ((next - pEnd) * u > 0 || float(next) == float(p))
            next = pEnd;
        line(next, a2, b2);
        EmitStrip(a, b, a2, b2, back, forward);
        p = next;
        a = a2;
        b = b2;
    }
}

// The running value c is the x at which a cut line crosses the 45 degree line from the start
// corner; the cut meets the page's sides at twice that distance. For a 400 x 300 page at the
// origin rolling right and down, c = 100 cuts from (0, 200) to (200, 0). The corners fall at c =
// 150 and 200 and the page ends at 350.
void TRoller3::GenerateDiagonal() {
    const double sx = Sign(DirX), sy = Sign(DirY), r = Radius;
    DiagHalfW = float(StartX + sx * Width / 2);
    DiagHalfH = float(StartX + sx * Height / 2);
    // Fold is measured along the line through the end corner, as in MapPoint; this shifts it to
    // the line through the start corner.
    DiagFold = float(Fold - sx * (std::fabs(Width) - std::fabs(Height)) / 2);
    const double corner1 = StartX + sx * std::min(Width, Height) / 2;
    const double corner2 = StartX + sx * std::max(Width, Height) / 2;
    const double cEnd = corner1 + corner2 - StartX;
    double turn = Pi / 2;
    if (Is3D) {
        double s0 = StartX - sx * (Height - Width) / 2;
        double d = (s0 - Fold) / DirX, fx = DiagFold, fy = r;
        if (d > 0) {
            fx = (s0 + StartX) / 2 - std::sin(d / r) * DirX * r;
            fy = std::cos(d / r) * r;
        }
        turn = SolveTurnAngle((fx - DiagHalfW) / DirX, std::fabs(Height) / Curving + r - fy, r);
    }
    const double curlEnd = DiagFold + DirX * r * MaxAngle, flip = DiagFold + DirX * r * turn;
    const float pastCurl = TurnShade(MaxAngle);
    auto line = [&](double c, TPoint3F& a, TPoint3F& b) {
        float z = ShadeAhead(c - DiagFold, DirX, pastCurl);
        if ((c - DiagHalfH) * DirX > 0)
            a = {float(StartX + sx * 2 * std::fabs(c - DiagHalfH)), EndY, z};
        else
            a = {StartX, float(StartY + sy * 2 * std::fabs(c - StartX)), z};
        if ((c - DiagHalfW) * DirX >= 0)
            b = {EndX, float(StartY + sy * 2 * std::fabs(c - DiagHalfW)), z};
        else
            b = {float(StartX + sx * 2 * std::fabs(c - StartX)), StartY, z};
    };
    auto crosses = [&](double c, double next, double at) {
        return (next - at) * sx > 0 && (c - at) * sx < 0;
    };
    const bool same = DirX * DirY > 0;
    double c = StartX;
    TPoint3F a, b, a2, b2;
    line(c, a, b);
    while ((c - cEnd) * DirX < 0) {
        double next = c + sx * Step(c, sx, DiagFold, curlEnd);
        bool back = (c - flip) * DirX >= 0;
        // A strip spanning a page corner would cut that corner off, so a line is placed on it.
        if (crosses(c, next, corner1))
            next = corner1;
        else if (crosses(c, next, corner2))
            next = corner2;
        else if (crosses(c, next, flip))
            next = flip;
        // As in GenerateAxis, this also ends the loop when single precision can no longer tell the
        // lines apart.
        if ((next - cEnd) * sx > 0 || float(next) == float(c))
            next = cEnd;
        line(next, a2, b2);
        EmitStrip(a, b, a2, b2, back, !same);
        c = next;
        a = a2;
        b = b2;
    }
}

// Up to MaxAngle the paper follows a circle of the radius; beyond, it goes on straight.
void TRoller3::Roll(double q, double d, double start, double& rolled, double& depth) const {
    const double r = Radius;
    // A positive e is how far the fold lies before the start edge; in depth the paper then curls
    // from the edge itself and is tilted afterwards.
    double e = (start - Fold) / d;
    double reference = Is3D && e > 0 ? start : Fold;
    double s = (q - reference) / d;
    double th = std::min(s / r, double(MaxAngle));
    rolled = q;
    depth = 0;
    if (th <= 0)
        return;
    // Arc first, then the straight rest: with radius 10, fold 0 and a largest turn of pi, a point
    // 41.4 ahead ends at about -10.
    rolled = reference + (r * std::sin(th) + std::cos(th) * (s - r * th)) * d;
    if (!Is3D)
        return;
    depth = -(1 - std::cos(th)) * r * Curving;
    if (e > 0 && depth != 0) {
        // The fold has passed the paper's edge: the rolled part also turns about that edge.
        double w = (start - rolled) / d, height = depth / Curving;
        // Curving is divided out so that the turn happens in true proportions, then applied again.
        // With radius 10, a point at (10, 10) from the edge has phi = pi/4; a tilt of a quarter
        // turn brings it to (-10, 10).
        double distance = std::sqrt(w * w + height * height);
        double phi = ArcCot(w, height);
        if (phi < 0)
            phi += Pi;
        phi += e / r;
        rolled = start + distance * std::cos(phi) * d;
        depth = -distance * std::sin(phi) * Curving;
    }
}

void TRoller3::MapPoint(const TPoint3F& flat, TPoint3F& out) const {
    double rolled, depth;
    if (!Diagonal()) {
        bool vertical = DirY != 0;
        double d = vertical ? DirY : DirX;
        Roll(vertical ? flat.y : flat.x, d, vertical ? StartY : StartX, rolled, depth);
        out = flat;
        (vertical ? out.y : out.x) = float(rolled);
        out.z = float(depth);
        return;
    }
    // Splits the point into c along the diagonal and j across it; only c rolls. On the 400 x 300
    // page (100, 100) gives c = 150 and j = 50, and an unrolled c leads back to (100, 100).
    const double sx = Sign(DirX), sy = Sign(DirY);
    double dx = std::fabs(flat.x - EndX), dy = std::fabs(flat.y - EndY);
    double c = EndX - sx * (dx + dy) / 2, j = (dx - dy) / 2;
    double s0 = StartX - sx * (Height - Width) / 2.0;
    Roll(c, DirX, s0, rolled, depth);
    out.x = float(rolled - sx * j);
    out.y = float(EndY - sy * std::fabs(EndX - rolled) + sy * j);
    out.z = float(depth);
}
