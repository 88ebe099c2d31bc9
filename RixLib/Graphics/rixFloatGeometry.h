// Points, vectors and affine frames in single-precision floats, shared by the slide objects,
// the text producer and both renderers. Platform-neutral pure functions over small records;
// nothing allocates. Arithmetic runs in double precision and each stored component is
// rounded to a float; inverse determinants are kept as doubles.
#pragma once

struct TPoint2F {
    float x = 0;
    float y = 0;
};

struct TPoint3F {
    float x = 0;
    float y = 0;
    float z = 0;
};

struct TRectF {
    float left = 0;
    float top = 0;
    float right = 0;
    float bottom = 0;
};

// A world point p is origin + u * U + v * V for its frame coordinates (u, v).
struct TFrame2 {
    TPoint2F origin;
    TPoint2F u;
    TPoint2F v;
    double inverse = 0; // 1 / det(U, V), or 0 for a degenerate frame
};

struct TFrame3 {
    TPoint3F origin;
    TPoint3F axis1;
    TPoint3F axis2;
    TPoint3F axis3;
    double inverse = 0; // 1 / det of the axis matrix, or 0 for a degenerate frame
};

// True for zero and the smallest denormal magnitudes, tested on the value as a float
// (the near-zero test of the frames; tyrMath has the general IsNearZero).
bool IsNearZeroF(double value);

// Frames. A degenerate frame still keeps its origin and axes; every local coordinate
// computed through it is 0, and the initialisers return false.
bool InitTransform2(TFrame2& frame, TPoint2F origin, TPoint2F axisU, TPoint2F axisV);
TPoint2F TransformToLocal2(const TFrame2& frame, TPoint2F world);
TPoint2F TransformToLocal2B(const TFrame2& frame, TPoint2F vector);
bool InitTransform3(TFrame3& frame, TPoint3F origin, TPoint3F axis1, TPoint3F axis2,
                    TPoint3F axis3);
TPoint3F TransformToWorld3(const TFrame3& frame, TPoint3F local);
TPoint3F TransformToLocal3(const TFrame3& frame, TPoint3F world);
bool SameTransform3(const TFrame3& a, const TFrame3& b);

// Points and vectors (component-wise, results rounded to floats).
TRectF MakeRectF(float left, float right, float top, float bottom);
TPoint2F Point2(double x, double y);
inline TPoint2F MakePoint2F(double x, double y) {
    return Point2(x, y);
}
inline TPoint2F MakePoint2B(double x, double y) {
    return Point2(x, y);
}
TPoint3F Point3(double x, double y, double z);
inline TPoint3F MakePoint3(double x, double y, double z) {
    return Point3(x, y, z);
}
TPoint3F Point2To3(TPoint2F p, double z);
inline TPoint3F Point2To3B(TPoint2F p, double z) {
    return Point2To3(p, z);
}
TPoint2F AddPoint2Offset(TPoint2F p, double dx, double dy);
TPoint2F AddPoint2(TPoint2F a, TPoint2F b);
inline TPoint2F AddPoint2B(TPoint2F a, TPoint2F b) {
    return AddPoint2(a, b);
}
TPoint3F AddPoint3(TPoint3F a, TPoint3F b);
inline TPoint3F AddPoint3B(TPoint3F a, TPoint3F b) {
    return AddPoint3(a, b);
}
// b - a.
TPoint2F SubPoint2(TPoint2F a, TPoint2F b);
TPoint2F SubPoint2(TPoint3F a, TPoint2F b);
TPoint3F SubPoint3(TPoint3F a, TPoint3F b);
TPoint2F ScalePoint2(TPoint2F p, double f);
TPoint3F ScalePoint3(TPoint3F p, double f);
TPoint3F Lerp3(TPoint3F a, TPoint3F b, double wa, double wb);
TPoint3F Combine3(TPoint3F a, TPoint3F b, TPoint3F c, double wa, double wb, double wc);
float Length3(TPoint3F v);
float Distance3(TPoint3F a, TPoint3F b);
TPoint3F Normalize3(TPoint3F v);
bool SamePoint2(TPoint2F a, TPoint2F b);
inline float MaxFloat(float a, float b) {
    return b > a ? b : a;
}
