/*
 * Builds affine frames from an origin and axes, converts points between frame and world
 * coordinates, and supplies the small vector operations around them. A frame has to go through its
 * initialiser before it is used for local coordinates, since that is where the inverse determinant
 * is stored; the conversions to local only multiply by it. Degenerate axes leave that factor at 0,
 * which lets the conversions run without a test of their own. Results pass through F, the one
 * place where doubles are narrowed to floats.
 */
#include "RixLib/Graphics/rixFloatGeometry.h"

#include <cmath>

namespace {

// The near-zero bound: 1 / 3.4e38, so that only zero and the smallest denormals count.
constexpr double kEpsilon = 1.0 / 3.4e38;

float F(double value) {
    return static_cast<float>(value);
}

// The signed volume u . (v x w). Exchanging two arguments flips the sign, so callers must keep the
// axes in the same order as when the frame was initialised.
double Determinant3(TPoint3F u, TPoint3F v, TPoint3F w) {
    // Term order kept as the renderers expect it; rounding differences matter for
    // degenerate frames.
    return double(u.x) * v.y * w.z - double(w.z) * (double(v.x) * u.y) - double(u.x) * w.y * v.z -
           double(v.y) * w.x * u.z + double(v.z) * (double(u.y) * w.x) +
           double(u.z) * (double(v.x) * w.y);
}

} // namespace

// Rounding to float comes first, so a double such as 1e-50 becomes 0 and counts as near zero.
bool IsNearZeroF(double value) {
    double rounded = F(value);
    return rounded >= -kEpsilon && rounded <= kEpsilon;
}

bool InitTransform2(TFrame2& frame, TPoint2F origin, TPoint2F axisU, TPoint2F axisV) {
    frame.origin = origin;
    frame.u = axisU;
    frame.v = axisV;
    double det = double(axisU.x) * axisV.y - double(axisV.x) * axisU.y;
    // Axes at right angles with length 1e-20 have a determinant of 1e-40, which already counts as
    // degenerate although neither axis is zero.
    if (IsNearZeroF(det)) {
        frame.inverse = 0;
        return false;
    }
    frame.inverse = 1.0 / det;
    return true;
}

// Solves d = a * u + b * v for (a, b) by Cramer's rule. With u = (2, 0), v = (0, 4) and d = (4,
// 8), the inverse is 1/8 and both coordinates are 16 / 8 = 2.
TPoint2F TransformToLocal2B(const TFrame2& frame, TPoint2F d) {
    return {F((double(d.x) * frame.v.y - double(d.y) * frame.v.x) * frame.inverse),
            F((double(d.y) * frame.u.x - double(d.x) * frame.u.y) * frame.inverse)};
}

TPoint2F TransformToLocal2(const TFrame2& frame, TPoint2F world) {
    // The offset is rounded to floats before the solve, so far from the origin small differences
    // may already be lost here.
    TPoint2F d{F(double(world.x) - frame.origin.x), F(double(world.y) - frame.origin.y)};
    return TransformToLocal2B(frame, d);
}

bool InitTransform3(TFrame3& frame, TPoint3F origin, TPoint3F axis1, TPoint3F axis2,
                    TPoint3F axis3) {
    frame.origin = origin;
    frame.axis1 = axis1;
    frame.axis2 = axis2;
    frame.axis3 = axis3;
    double det = Determinant3(axis1, axis2, axis3);
    if (IsNearZeroF(det)) {
        frame.inverse = 0;
        return false;
    }
    frame.inverse = 1.0 / det;
    return true;
}

// Does not use the inverse, so it also works for a degenerate frame; such a mapping just cannot be
// undone.
TPoint3F TransformToWorld3(const TFrame3& f, TPoint3F p) {
    return {
        F(f.origin.x + double(p.x) * f.axis1.x + double(p.y) * f.axis2.x + double(p.z) * f.axis3.x),
        F(f.origin.y + double(p.x) * f.axis1.y + double(p.y) * f.axis2.y + double(p.z) * f.axis3.y),
        F(f.origin.z + double(p.x) * f.axis1.z + double(p.y) * f.axis2.z +
          double(p.z) * f.axis3.z)};
}

TPoint3F TransformToLocal3(const TFrame3& f, TPoint3F world) {
    TPoint3F d{F(double(world.x) - f.origin.x), F(double(world.y) - f.origin.y),
               F(double(world.z) - f.origin.z)};
    // Cramer's rule: each coordinate is the determinant with its axis replaced by d.
    return {F(Determinant3(d, f.axis2, f.axis3) * f.inverse),
            F(Determinant3(f.axis1, d, f.axis3) * f.inverse),
            F(Determinant3(f.axis1, f.axis2, d) * f.inverse)};
}

static bool Same3(TPoint3F a, TPoint3F b) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

// Exact comparison without tolerance. The inverse is left out because it follows from the axes.
bool SameTransform3(const TFrame3& a, const TFrame3& b) {
    return Same3(a.origin, b.origin) && Same3(a.axis1, b.axis1) && Same3(a.axis2, b.axis2) &&
           Same3(a.axis3, b.axis3);
}

// The parameters come as left, right, top, bottom, while the record stores left, top, right,
// bottom; the initialiser reorders them.
TRectF MakeRectF(float left, float right, float top, float bottom) {
    return {left, top, right, bottom};
}

TPoint2F Point2(double x, double y) {
    return {F(x), F(y)};
}

TPoint3F Point3(double x, double y, double z) {
    return {F(x), F(y), F(z)};
}

TPoint3F Point2To3(TPoint2F p, double z) {
    return {p.x, p.y, F(z)};
}

TPoint2F AddPoint2Offset(TPoint2F p, double dx, double dy) {
    return {F(p.x + dx), F(p.y + dy)};
}

TPoint2F AddPoint2(TPoint2F a, TPoint2F b) {
    return {F(double(a.x) + b.x), F(double(a.y) + b.y)};
}

TPoint3F AddPoint3(TPoint3F a, TPoint3F b) {
    return {F(double(a.x) + b.x), F(double(a.y) + b.y), F(double(a.z) + b.z)};
}

// Gives the vector that leads from a to b, the reverse of what the argument order suggests.
TPoint2F SubPoint2(TPoint2F a, TPoint2F b) {
    return {F(double(b.x) - a.x), F(double(b.y) - a.y)};
}

// The z of a is dropped.
TPoint2F SubPoint2(TPoint3F a, TPoint2F b) {
    return {F(double(b.x) - a.x), F(double(b.y) - a.y)};
}

TPoint3F SubPoint3(TPoint3F a, TPoint3F b) {
    return {F(double(b.x) - a.x), F(double(b.y) - a.y), F(double(b.z) - a.z)};
}

TPoint2F ScalePoint2(TPoint2F p, double f) {
    return {F(p.x * f), F(p.y * f)};
}

TPoint3F ScalePoint3(TPoint3F p, double f) {
    return {F(p.x * f), F(p.y * f), F(p.z * f)};
}

// The weights are used as given and need not add up to 1; wa = 1 - t and wb = t give the usual
// interpolation.
TPoint3F Lerp3(TPoint3F a, TPoint3F b, double wa, double wb) {
    return {F(wa * a.x + wb * b.x), F(wa * a.y + wb * b.y), F(wa * a.z + wb * b.z)};
}

TPoint3F Combine3(TPoint3F a, TPoint3F b, TPoint3F c, double wa, double wb, double wc) {
    return {F(wa * a.x + wb * b.x + wc * c.x), F(wa * a.y + wb * b.y + wc * c.y),
            F(wa * a.z + wb * b.z + wc * c.z)};
}

// Squaring in double keeps large components from overflowing: 1e20 squared no longer fits a float.
float Length3(TPoint3F v) {
    return F(std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z));
}

float Distance3(TPoint3F a, TPoint3F b) {
    return Length3(SubPoint3(b, a));
}

// A vector of near-zero length comes back unchanged, which avoids the division by zero, so callers
// cannot count on a result of length 1.
TPoint3F Normalize3(TPoint3F v) {
    float length = Length3(v);
    if (IsNearZeroF(length))
        return v;
    return {F(double(v.x) / length), F(double(v.y) / length), F(double(v.z) / length)};
}

bool SamePoint2(TPoint2F a, TPoint2F b) {
    return a.x == b.x && a.y == b.y;
}
