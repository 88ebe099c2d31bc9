#include "KivLib2/3DEngine/ArrowGenerator.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace {

constexpr double Pi = std::numbers::pi;
constexpr int32_t Slices = 10; // slices across each soft band
constexpr float MinSoftWidth = 0.001f;

struct TVec {
    double x, y;
};
using TPolygon = std::vector<TVec>;

// Twice the signed area; negative for a polygon that runs counter-clockwise on the screen.
double DoubleArea(const TPolygon& p) {
    double a = 0;
    for (size_t i = 0, n = p.size(); i < n; ++i) {
        const TVec& u = p[i];
        const TVec& v = p[(i + 1) % n];
        a += u.x * v.y - v.x * u.y;
    }
    return a;
}

TVec Centroid(const TPolygon& p) {
    TVec c{0, 0};
    for (const TVec& v : p) {
        c.x += v.x;
        c.y += v.y;
    }
    return {c.x / double(p.size()), c.y / double(p.size())};
}

// Pieces thinner than this are rounding slivers along a cut line, invisible when drawn.
bool Keep(const TPolygon& p) {
    return p.size() >= 3 && std::fabs(DoubleArea(p)) > 1e-10;
}

// Cuts every convex piece that `applies` selects along the line n . p = offset. Vertices on
// the line go to both sides; NaN coordinates go to neither, so they never reach a triangle.
template <class TPred>
void Cut(std::vector<TPolygon>& pieces, double nx, double ny, double offset, TPred applies) {
    std::vector<TPolygon> out;
    out.reserve(pieces.size() * 2);
    for (TPolygon& poly : pieces) {
        // Most pieces lie wholly on one side of most lines: they move on uncopied.
        bool anyBelow = false, anyAbove = false;
        for (const TVec& v : poly) {
            double d = nx * v.x + ny * v.y - offset;
            anyBelow = anyBelow || !(d >= 0); // NaN counts as both: the cut drops it
            anyAbove = anyAbove || !(d <= 0);
        }
        if (!(anyBelow && anyAbove) || !applies(poly)) {
            out.push_back(std::move(poly));
            continue;
        }
        TPolygon below, above;
        for (size_t i = 0, n = poly.size(); i < n; ++i) {
            const TVec& a = poly[i];
            const TVec& b = poly[(i + 1) % n];
            double da = nx * a.x + ny * a.y - offset;
            double db = nx * b.x + ny * b.y - offset;
            if (da <= 0)
                below.push_back(a);
            if (da >= 0)
                above.push_back(a);
            if ((da < 0 && db > 0) || (da > 0 && db < 0)) {
                double t = da / (da - db);
                TVec m{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
                below.push_back(m);
                above.push_back(m);
            }
        }
        if (Keep(below))
            out.push_back(std::move(below));
        if (Keep(above))
            out.push_back(std::move(above));
    }
    pieces.swap(out);
}

// The profile across a band on its ray's side at slice boundary k (0 on the unswept edge).
float Profile(double k) {
    k = std::clamp(std::nearbyint(k), 0.0, double(Slices));
    return EaseAt(255 - 25.5 * k);
}

} // namespace

TArrow::TArrow(float top, float height, float left, float width, float centreX, float centreY,
               float softWidth)
    : Top(top), Height(height), Left(left), Width(width), CentreX(centreX), CentreY(centreY),
      SoftWidth(softWidth > MinSoftWidth ? softWidth : MinSoftWidth) {}

float TArrow::BandOpacity(float x, float y) const {
    return CrossingOpacity(x, y, std::cos(double(Angle)), std::sin(double(Angle)));
}

float TArrow::CrossingOpacity(double x, double y, double ca, double sa) const {
    const double s = SoftWidth;
    double b = EaseAt((x - CentreX + s / 2) * 255 / s);
    // The hand band's position is measured straight across the hand: equal to measuring it
    // along the bottom line between the band's edges there, without dividing by cos Angle,
    // which vanishes at a quarter turn.
    double dh = (x - CentreX) * ca + (y - CentreY) * sa;
    double f = EaseAt((s / 2 - dh) * 255 / s);
    const double a = Angle;
    double v;
    if (a >= 0.9 * Pi && a <= 1.1 * Pi) {
        v = a < Pi ? std::min(f, b) : std::max(f, b);
    } else if (a < 0.9 * Pi) {
        double k = (0.9 * Pi - a) / (0.9 * Pi);
        v = (f + b - 255 - std::min(f, b)) * k * k + std::min(f, b);
    } else {
        double k = (a - 1.1 * Pi) / (0.9 * Pi);
        v = (f + b - std::max(f, b)) * k * k + std::max(f, b);
    }
    return float(255 - std::clamp(v, 0.0, 255.0));
}

void TArrow::Sweep(float angle) {
    Angle = std::isnan(angle) ? 0.0f : angle;
    if (std::fabs(Angle) < 1e-6f || !Callback)
        return;
    if (std::fabs(double(Angle) - Pi) < 1e-6)
        Angle = 3.1415915f;
    const float l = Left, t = Top, r = Left + Width, btm = Top + Height;
    if (std::fabs(double(Angle) - 2 * Pi) < 1e-6) {
        Callback(UserData, {l, t, 0}, {l, btm, 0}, {r, t, 0});
        Callback(UserData, {r, t, 0}, {l, btm, 0}, {r, btm, 0});
        return;
    }
    const double a = Angle, s = SoftWidth, cx = CentreX, cy = CentreY;
    const double ca = std::cos(a), sa = std::sin(a);
    HandSlope = float(std::tan(a));
    double e = cx + ca * s / 2 - (double(btm) - cy - sa * s / 2) * HandSlope;
    double other = e - s / ca;
    if (a < Pi / 2 || a > 3 * Pi / 2) {
        HandEdge0 = float(e);
        HandEdge1 = float(other);
    } else {
        HandEdge1 = float(e);
        HandEdge0 = float(other);
    }

    // The rectangle cut along both bands' slice lines; every piece then lies in one region:
    // a band, their crossing or one of the four regions outside both.
    std::vector<TPolygon> pieces{{{l, t}, {l, btm}, {r, btm}, {r, t}}};
    auto all = [](const TPolygon&) { return true; };
    auto inStart = [&](const TPolygon& p) { return std::fabs(Centroid(p).x - cx) < s / 2; };
    for (int32_t k = 0; k <= Slices; ++k)
        Cut(pieces, 1, 0, cx - s / 2 + k * s / Slices, all);
    const double handOrigin = ca * cx + sa * cy;
    for (int32_t j = 0; j <= 2 * Slices; ++j) {
        double offset = handOrigin - s / 2 + j * s / (2 * Slices);
        // The crossing is sliced twice as finely across the hand as the hand band.
        if (j % 2 == 0)
            Cut(pieces, ca, sa, offset, all);
        else
            Cut(pieces, ca, sa, offset, inStart);
    }

    const float unsweptBeyond = a < Pi ? 255.0f : 0.0f; // bands past the centre
    for (TPolygon& p : pieces) {
        if (DoubleArea(p) > 0)
            std::reverse(p.begin(), p.end());
        TVec g = Centroid(p);
        double gs = g.x - cx;
        double gh = (g.x - cx) * ca + (g.y - cy) * sa;
        bool startBand = std::fabs(gs) < s / 2, handBand = std::fabs(gh) < s / 2;
        auto opacity = [&](const TVec& v) -> float {
            if (startBand && handBand)
                return CrossingOpacity(float(v.x), float(v.y), ca, sa);
            if (startBand)
                return g.y < cy ? Profile((v.x - cx + s / 2) * Slices / s) : unsweptBeyond;
            if (handBand) {
                bool raySide = (g.x - cx) * sa - (g.y - cy) * ca > 0;
                double dh = (v.x - cx) * ca + (v.y - cy) * sa;
                return raySide ? Profile((s / 2 - dh) * Slices / s) : unsweptBeyond;
            }
            double theta = std::atan2(g.x - cx, -(g.y - cy));
            if (theta < 0)
                theta += 2 * Pi;
            return theta <= a ? 0.0f : 255.0f;
        };
        TPoint3F first{float(p[0].x), float(p[0].y), opacity(p[0])};
        TPoint3F prev{float(p[1].x), float(p[1].y), opacity(p[1])};
        for (size_t k = 2; k < p.size(); ++k) {
            TPoint3F next{float(p[k].x), float(p[k].y), opacity(p[k])};
            Callback(UserData, first, prev, next);
            prev = next;
        }
    }
}
