// Roll geometry of the 3D transitions: a rectangle cut into strips for a page that rolls up
// in one of eight directions (four along the axes, four along the diagonals), with a shade
// per vertex, and the mapping of flat points onto the rolled surface, flat or in depth.
// Platform-neutral; knows nothing of textures or devices: the strips go to a callback.
// Coordinates are pixels, x right, y down.
#pragma once

#include "RixLib/Graphics/rixFloatGeometry.h"
#include "RixLib/Win32/tyrTypes.h"

#include <cstdint>

// Called once per triangle with the strip's facing; the points are valid only during the call.
using TRollTriangleProc = void (*)(void* userData, const TPoint3F& p, const TPoint3F& q,
                                   bool backFacing, const TPoint3F& r);

// The angle past which a 3D roll shows the paper's back, for the curl's offset a, height b
// and radius c.
double SolveTurnAngle(double a, double b, double c);

class TRoller3 : public TCommonObject {
public:
    // type 1 right, 2 left, 3 up, 4 down, 5..8 the diagonals (assertion outside 1..8).
    // A curving of 0 or less, or not finite, rolls flat: the depth divides by it.
    TRoller3(int32_t type, float left, float top, float right, float bottom, bool is3D,
             float curving);

    // A radius of less than 0.001 (or not finite) is taken as 0.001.
    void SetRadius(float radius);
    // The fold positions at which the roll begins (all rolled up before the start edge) and
    // ends (all flat).
    void GetFoldRange(float& start, float& end) const;
    // Moves the fold and sends every strip triangle to Callback.
    void SetFold(float fold);
    // proc(data, column, row) for every cell, the cells nearest the start edge first.
    void ForEachCell(int32_t columns, int32_t rows, void (*proc)(void*, int32_t, int32_t),
                     void* data) const;
    // A flat point's place on the rolled surface; z of the result is the depth (0 when flat,
    // negative towards the viewer).
    void MapPoint(const TPoint3F& flat, TPoint3F& out) const;

    bool Diagonal() const { return DirX != 0 && DirY != 0; }

    float DirX = 0, DirY = 0;
    float Fold = 0;
    float StartX = 0, StartY = 0, EndX = 0, EndY = 0;
    float Width = 0, Height = 0;
    float DiagHalfW = 0, DiagHalfH = 0, DiagFold = 0;
    float AxisSign = 0;
    float Radius = 1;
    bool Is3D = false;
    float Curving = 1;
    float MaxAngle = 3.1415927f; // the furthest a point may turn; generation keeps it <= 3 pi / 2
    int32_t Light = 255, Dark = 50;
    int32_t BandWidth = 4; // strip width inside the curl; at least 1 is used
    TRollTriangleProc Callback = nullptr;
    void* UserData = nullptr;

private:
    void GenerateAxis();
    void GenerateDiagonal();
    float Shade(double turned) const;
    float TurnShade(double th) const;
    float ShadeAhead(double ahead, double d, float pastCurl) const;
    double Step(double p, double sign, double fold, double curlEnd) const;
    // The strip between cut lines (a, b) and (a2, b2) as two triangles; along gives the
    // winding (a, a2, b), (a2, b2, b), else (a, b, a2), (a2, b, b2).
    void EmitStrip(const TPoint3F& a, const TPoint3F& b, const TPoint3F& a2, const TPoint3F& b2,
                   bool back, bool along) const;
    // The running coordinate mapped onto the roll about reference, with its depth.
    void Roll(double q, double d, double start, double& rolled, double& depth) const;
};
