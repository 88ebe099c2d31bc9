// Clock-hand geometry of the 3D transitions: a rectangle covered with triangles whose z is
// the opacity of what the hand has not yet swept (255 unswept, 0 swept), the swept region
// running clockwise from straight up to the hand, with soft edges along both rays.
// Platform-neutral; knows nothing of textures or devices: the triangles go to a callback.
// Coordinates are pixels, x right, y down; angles are radians clockwise from straight up.
#pragma once

#include "KivLib2/3DEngine/BroomGenerator.h"

#include <memory>

class TArrow : public TCommonObject {
public:
    // The rectangle (top, height, left, width), the hand's centre and the soft band's width
    // (anything not above 0.001, NaN included, is taken as 0.001).
    TArrow(float top, float height, float left, float width, float centreX, float centreY,
           float softWidth);
    ~TArrow() override;

    // Emits the triangles for the hand at angle, all to Callback in one winding
    // (counter-clockwise on the screen). An angle of 0 (or NaN) emits nothing, 2 pi the
    // whole rectangle swept. At most a few thousand triangles for any angle.
    void Sweep(float angle);
    // The opacity inside the crossing of the two soft bands, for the current Angle.
    float BandOpacity(float x, float y) const;

    float Top = 0, Height = 0, Left = 0, Width = 0;
    float CentreX = 0, CentreY = 0;
    float SoftWidth = 0.001f;
    float Angle = 0;
    float HandSlope = 0;
    // Where the hand band's edges (unswept first for a hand pointing up) cross the bottom.
    float HandEdge0 = 0, HandEdge1 = 0;
    TTriangleProc Callback = nullptr;
    void* UserData = nullptr;

private:
    // BandOpacity at a vertex of the emitted mesh (single-precision, as emitted), with the
    // hand's direction worked out once per sweep.
    float CrossingOpacity(double x, double y, double ca, double sa) const;

    // The pieces of the rectangle while a sweep cuts them, kept for the next frame.
    struct TScratch;
    std::unique_ptr<TScratch> m_scratch;
};
