#include "KivLib2/3DEngine/BroomGenerator.h"
#include "RixLib/Win32/tyrMath.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double Pi = std::numbers::pi;
constexpr int32_t Steps = 1000;      // the fan's finest division of a turn
constexpr int32_t CoarseStride = 10; // steps per triangle away from the soft edge
constexpr float StepAngle = 0.0062831854f;

// The angle a soft band of width soft spans, seen from distance away.
double SoftAngleFor(double distance, double soft) {
    if (!(soft > 0))
        return 0;
    return 2 * ArcCotangent(2 * distance / soft);
}

double Diagonal(float width, float height, float bw) {
    return std::hypot(bw + width / 2.0, bw + height / 2.0);
}

// The angles under which the broom width shows beside the height and the width.
double Ta(float height, float bw) {
    return std::atan(bw / (double(bw) + height));
}
double Tb(float width, float bw) {
    return std::atan(bw / (double(bw) + width));
}

} // namespace

const std::array<float, 256>& EaseTable() {
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int32_t i = 0; i < 128; ++i) {
            t[size_t(i)] = float((i * i) >> 7);
            t[size_t(255 - i)] = 255 - t[size_t(i)];
        }
        return t;
    }();
    return table;
}

float EaseAt(double position) {
    // Ties go to even, like the rest of the float pipeline; NaN reads the start.
    double n = std::nearbyint(position);
    if (!(n > 0))
        return EaseTable()[0];
    return EaseTable()[size_t(std::min(n, 255.0))];
}

TBroom::TBroom(float top, float height, float left, float width, float broomWidth, float softWidth,
               float pivotX, float pivotY, double distance)
    : Top(top), Height(height), Left(left), Width(width), PivotX(pivotX), PivotY(pivotY),
      SoftAngle(float(SoftAngleFor(distance, softWidth))), BroomWidth(broomWidth) {}

void TBroom::GetRange(float& startAngle, float& endAngle) const {
    startAngle = StartAngle;
    endAngle = EndAngle;
}

namespace {

// The fan's rays are the same every frame: their directions are worked out once.
struct TRays {
    std::array<float, Steps + 1> Sin, Cos;
};

const TRays& Rays() {
    static const TRays rays = [] {
        TRays r;
        for (int32_t i = 0; i <= Steps; ++i) {
            float a = float(i) * StepAngle;
            r.Sin[size_t(i)] = std::sin(a);
            r.Cos[size_t(i)] = std::cos(a);
        }
        return r;
    }();
    return rays;
}

} // namespace

float TBroom::RayAngle(int32_t i) const {
    float phi = float(i) * StepAngle;
    if (WrapAngles && phi < Pi)
        phi += float(2 * Pi);
    return phi;
}

float TBroom::Opacity(float phi) const {
    if (phi < Angle)
        return 0;
    if (phi >= Angle + SoftAngle)
        return 255;
    return EaseAt((double(phi) - Angle) * 255 / SoftAngle);
}

void TBroom::Sweep(float angle) {
    Angle = angle;
    if (!Callback)
        return;
    // Far enough to pass every corner: the pivot lies at most the broom width outside each
    // side, so a wide broom's fan still covers the corner opposite the pivot.
    const float reach = Width + Height + 2 * std::fabs(BroomWidth);
    const TRays& rays = Rays();
    auto rim = [&](int32_t i, float z) {
        return TPoint3F{PivotX + rays.Sin[size_t(i)] * reach, PivotY - rays.Cos[size_t(i)] * reach,
                        z};
    };
    float phi = RayAngle(0);
    TPoint3F pi = rim(0, Opacity(phi));
    for (int32_t i = 0; i < Steps;) {
        // Judged on the coarse step's own end ray, whose opacity is taken from the same
        // angle: a sum rounded below an edge that falls on that ray would stretch a hard
        // edge over ten rays.
        const int32_t coarse = std::min(i + CoarseStride, Steps);
        bool nearEdge = RayAngle(coarse) >= Angle && phi <= Angle + SoftAngle;
        int32_t n = nearEdge ? std::min(i + 1, Steps) : coarse;
        float phiN = RayAngle(n);
        TPoint3F pn = rim(n, Opacity(phiN));
        TPoint3F pivot{PivotX, PivotY, (pi.z + pn.z) / 2};
        Callback(UserData, pivot, pn, pi);
        i = n;
        phi = phiN;
        pi = pn;
    }
}

TBroomUp::TBroomUp(float top, float height, float left, float width, float bw, float soft)
    : TBroom(top, height, left, width, bw, soft, left + width / 2, top - bw, bw + height / 2.0) {
    double g = std::atan(2.0 * bw / width);
    StartAngle = float(Pi / 2 - SoftAngle + g);
    EndAngle = float(3 * Pi / 2 - g);
}

TBroomDown::TBroomDown(float top, float height, float left, float width, float bw, float soft)
    : TBroom(top, height, left, width, bw, soft, left + width / 2, top + height + bw,
             bw + height / 2.0) {
    double g = std::atan(2.0 * bw / width);
    StartAngle = float(3 * Pi / 2 - SoftAngle + g);
    EndAngle = float(5 * Pi / 2 - g);
    WrapAngles = true; // its range passes straight up
}

TBroomRight::TBroomRight(float top, float height, float left, float width, float bw, float soft)
    : TBroom(top, height, left, width, bw, soft, left + width + bw, top + height / 2,
             bw + width / 2.0) {
    double g = std::atan(2.0 * bw / height);
    StartAngle = float(Pi - SoftAngle + g);
    EndAngle = float(2 * Pi - g);
}

TBroomLeft::TBroomLeft(float top, float height, float left, float width, float bw, float soft)
    : TBroom(top, height, left, width, bw, soft, left - bw, top + height / 2, bw + width / 2.0) {
    double g = std::atan(2.0 * bw / height);
    StartAngle = float(g - SoftAngle);
    EndAngle = float(Pi - g);
}

TBroomUpRight::TBroomUpRight(float top, float height, float left, float width, float bw, float soft)
    : TBroom(top, height, left, width, bw, soft, left + width + bw, top - bw,
             Diagonal(width, height, bw)) {
    StartAngle = float(Pi - SoftAngle + Ta(height, bw));
    EndAngle = float(3 * Pi / 2 - Tb(width, bw));
}

TBroomDownRight::TBroomDownRight(float top, float height, float left, float width, float bw,
                                 float soft)
    : TBroom(top, height, left, width, bw, soft, left + width + bw, top + height + bw,
             Diagonal(width, height, bw)) {
    StartAngle = float(3 * Pi / 2 - SoftAngle + Tb(width, bw));
    EndAngle = float(2 * Pi - Ta(height, bw));
}

TBroomDownLeft::TBroomDownLeft(float top, float height, float left, float width, float bw,
                               float soft)
    : TBroom(top, height, left, width, bw, soft, left - bw, top + height + bw,
             Diagonal(width, height, bw)) {
    StartAngle = float(Ta(height, bw) - SoftAngle);
    EndAngle = float(Pi / 2 - Tb(width, bw));
}

TBroomUpLeft::TBroomUpLeft(float top, float height, float left, float width, float bw, float soft)
    : TBroom(top, height, left, width, bw, soft, left - bw, top - bw, Diagonal(width, height, bw)) {
    StartAngle = float(Pi / 2 - SoftAngle + Tb(width, bw));
    EndAngle = float(Pi - Ta(height, bw));
}
