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

// Convex pieces, all vertices in one array: piece i runs from Begin(i) to Ends[i] - 1. The
// arrays keep their capacity from frame to frame.
struct TPieces {
    std::vector<TVec> Vertices;
    std::vector<size_t> Ends;
    void Clear() {
        Vertices.clear();
        Ends.clear();
    }
    size_t Begin(size_t i) const { return i == 0 ? 0 : Ends[i - 1]; }
};

// Twice the signed area; negative for a polygon that runs counter-clockwise on the screen.
double DoubleArea(const TVec* p, size_t n) {
    double a = 0;
    for (size_t i = 0; i < n; ++i) {
        const TVec& u = p[i];
        const TVec& v = p[(i + 1) % n];
        a += u.x * v.y - v.x * u.y;
    }
    return a;
}

TVec Centroid(const TVec* p, size_t n) {
    TVec c{0, 0};
    for (size_t i = 0; i < n; ++i) {
        c.x += p[i].x;
        c.y += p[i].y;
    }
    return {c.x / double(n), c.y / double(n)};
}

// Ends the piece begun at start in out, or drops it: pieces thinner than this are rounding
// slivers along a cut line, invisible when drawn.
void EndPiece(TPieces& out, size_t start) {
    size_t n = out.Vertices.size() - start;
    if (n >= 3 && std::fabs(DoubleArea(&out.Vertices[start], n)) > 1e-10)
        out.Ends.push_back(out.Vertices.size());
    else
        out.Vertices.resize(start);
}

// Cuts every convex piece of in that `applies` selects along the line n . p = offset, into
// out. Vertices on the line go to both sides; NaN coordinates go to neither, so they never
// reach a triangle.
template <class TPred>
void Cut(const TPieces& in, TPieces& out, double nx, double ny, double offset, TPred applies) {
    out.Clear();
    for (size_t i = 0; i < in.Ends.size(); ++i) {
        const TVec* poly = &in.Vertices[in.Begin(i)];
        const size_t n = in.Ends[i] - in.Begin(i);
        // Most pieces lie wholly on one side of most lines: they go on as they are.
        bool anyBelow = false, anyAbove = false;
        for (size_t k = 0; k < n; ++k) {
            double d = nx * poly[k].x + ny * poly[k].y - offset;
            anyBelow = anyBelow || !(d >= 0); // NaN counts as both: the cut drops it
            anyAbove = anyAbove || !(d <= 0);
        }
        if (!(anyBelow && anyAbove) || !applies(poly, n)) {
            out.Vertices.insert(out.Vertices.end(), poly, poly + n);
            out.Ends.push_back(out.Vertices.size());
            continue;
        }
        for (double side : {-1.0, 1.0}) {
            const size_t start = out.Vertices.size();
            for (size_t k = 0; k < n; ++k) {
                const TVec& a = poly[k];
                const TVec& b = poly[(k + 1) % n];
                double da = (nx * a.x + ny * a.y - offset) * side;
                double db = (nx * b.x + ny * b.y - offset) * side;
                if (da <= 0)
                    out.Vertices.push_back(a);
                if ((da < 0 && db > 0) || (da > 0 && db < 0)) {
                    double t = da / (da - db);
                    out.Vertices.push_back({a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t});
                }
            }
            EndPiece(out, start);
        }
    }
}

// The profile across a band on its ray's side at slice boundary k (0 on the unswept edge).
float Profile(double k) {
    k = std::clamp(std::nearbyint(k), 0.0, double(Slices));
    return EaseAt(255 - 25.5 * k);
}

} // namespace

struct TArrow::TScratch {
    TPieces Buffers[2];
};

TArrow::~TArrow() = default;

TArrow::TArrow(float top, float height, float left, float width, float centreX, float centreY,
               float softWidth)
    : Top(top), Height(height), Left(left), Width(width), CentreX(centreX), CentreY(centreY),
      SoftWidth(softWidth > MinSoftWidth ? softWidth : MinSoftWidth),
      m_scratch(std::make_unique<TScratch>()) {}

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
    // Two buffers cut into each other in turn.
    TPieces* pieces = &m_scratch->Buffers[0];
    TPieces* spare = &m_scratch->Buffers[1];
    pieces->Clear();
    pieces->Vertices = {{l, t}, {l, btm}, {r, btm}, {r, t}};
    pieces->Ends.push_back(4);
    auto all = [](const TVec*, size_t) { return true; };
    auto inStart = [&](const TVec* p, size_t n) {
        return std::fabs(Centroid(p, n).x - cx) < s / 2;
    };
    auto cut = [&](double nx, double ny, double offset, auto applies) {
        Cut(*pieces, *spare, nx, ny, offset, applies);
        std::swap(pieces, spare);
    };
    for (int32_t k = 0; k <= Slices; ++k)
        cut(1, 0, cx - s / 2 + k * s / Slices, all);
    const double handOrigin = ca * cx + sa * cy;
    for (int32_t j = 0; j <= 2 * Slices; ++j) {
        double offset = handOrigin - s / 2 + j * s / (2 * Slices);
        // The crossing is sliced twice as finely across the hand as the hand band.
        if (j % 2 == 0)
            cut(ca, sa, offset, all);
        else
            cut(ca, sa, offset, inStart);
    }

    const float unsweptBeyond = a < Pi ? 255.0f : 0.0f; // bands past the centre
    for (size_t i = 0; i < pieces->Ends.size(); ++i) {
        TVec* p = &pieces->Vertices[pieces->Begin(i)];
        const size_t n = pieces->Ends[i] - pieces->Begin(i);
        if (DoubleArea(p, n) > 0)
            std::reverse(p, p + n);
        TVec g = Centroid(p, n);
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
        for (size_t k = 2; k < n; ++k) {
            TPoint3F next{float(p[k].x), float(p[k].y), opacity(p[k])};
            Callback(UserData, first, prev, next);
            prev = next;
        }
    }
}
