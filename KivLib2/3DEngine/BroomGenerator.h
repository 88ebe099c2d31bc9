// Broom geometry of the 3D transitions: a fan of triangles around a pivot outside the
// picture, whose z is 0 on the angles already swept and 255 ahead of a soft edge, so that a
// line seems to sweep across like a broom. Platform-neutral; knows nothing of textures or
// devices: the triangles go to a callback. Coordinates are pixels, x right, y down; angles
// are radians clockwise from straight up.
#pragma once

#include "RixLib/Graphics/rixFloatGeometry.h"
#include "RixLib/Win32/tyrTypes.h"

#include <array>

// Called once per triangle; the points are valid only during the call.
using TTriangleProc = void (*)(void* userData, const TPoint3F& p, const TPoint3F& q,
                               const TPoint3F& r);

// The 256-step ease curve of the soft edges: slow, fast through the middle, slow again.
const std::array<float, 256>& EaseTable();
// The ease curve at the nearest step of position (0 at 0, 255 at 255); positions beyond
// either end read the end's value.
float EaseAt(double position);

// One broom; the direction classes below only place the pivot and the angle range.
class TBroom : public TCommonObject {
public:
    // Emits the fan for the edge at angle: at most 1000 triangles, all to Callback.
    void Sweep(float angle);
    // The angles at which the picture is wholly unswept and wholly swept.
    void GetRange(float& startAngle, float& endAngle) const;
    // The pivot relative to the picture's size.
    float CentreX() const { return PivotX / Width; }
    float CentreY() const { return PivotY / Height; }

    float Top = 0, Height = 0, Left = 0, Width = 0;
    float PivotX = 0, PivotY = 0;
    float SoftAngle = 0;
    float Angle = 0;
    float StartAngle = 0, EndAngle = 0;
    float BroomWidth = 0;
    // Angles below pi count as 2 pi larger (a range that passes straight up).
    bool WrapAngles = false;
    TTriangleProc Callback = nullptr;
    void* UserData = nullptr;

protected:
    // The angle of fan ray i as the sweep compares it, and the z there.
    float RayAngle(int32_t i) const;
    float Opacity(float phi) const;

    // The rectangle (top, height, left, width), broom width and soft width; softWidth <= 0
    // gives a hard edge. distance is the soft edge's distance from the pivot.
    TBroom(float top, float height, float left, float width, float broomWidth, float softWidth,
           float pivotX, float pivotY, double distance);
};

class TBroomUp : public TBroom {
public:
    TBroomUp(float top, float height, float left, float width, float broomWidth, float softWidth);
};
class TBroomDown : public TBroom {
public:
    TBroomDown(float top, float height, float left, float width, float broomWidth, float softWidth);
};
class TBroomRight : public TBroom {
public:
    TBroomRight(float top, float height, float left, float width, float broomWidth,
                float softWidth);
};
class TBroomLeft : public TBroom {
public:
    TBroomLeft(float top, float height, float left, float width, float broomWidth, float softWidth);
};
class TBroomUpRight : public TBroom {
public:
    TBroomUpRight(float top, float height, float left, float width, float broomWidth,
                  float softWidth);
};
class TBroomDownRight : public TBroom {
public:
    TBroomDownRight(float top, float height, float left, float width, float broomWidth,
                    float softWidth);
};
class TBroomDownLeft : public TBroom {
public:
    TBroomDownLeft(float top, float height, float left, float width, float broomWidth,
                   float softWidth);
};
class TBroomUpLeft : public TBroom {
public:
    TBroomUpLeft(float top, float height, float left, float width, float broomWidth,
                 float softWidth);
};
