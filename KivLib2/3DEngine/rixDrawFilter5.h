// The 3D transition effects of the Direct3D path: a clock sweep and a broom sweep (opacity
// through the multi tile), a page roll with shaded back faces, an overturn about a centre
// line and two slides that part in depth (textured triangles with depth, cell by cell).
// Platform-neutral: they know only the abstract effect controller. Made by the filter
// factory, positioned and drawn on the drawing thread like the flat filters.
#pragma once

#include "KivLib2/3DEngine/ArrowGenerator.h"
#include "KivLib2/3DEngine/BroomGenerator.h"
#include "KivLib2/3DEngine/RollTriangles3.h"
#include "KivLib2/3DEngine/rixDrawFilter.h"
#include "RixLib/rixTriangler2.h"

#include <cstdint>
#include <vector>

// 2 x^2 below one half, 1 - 2 (1 - x)^2 above.
float Ease2(float x);

// A clock hand sweeps the incoming item in, clockwise from straight up (or mirrored).
class TClockEffect : public TDrawFilter {
public:
    TClockEffect(bool counterClockwise, float fx, float fy);
    void Draw(TEffController* controller) override;

    TOwned<TArrow> Arrow; // made at the first Draw
    float CentreFx, CentreFy;
    uint8_t CounterClockwise;

private:
    static void MapArrowTriangle(void* self, const TPoint3F& p, const TPoint3F& q,
                                 const TPoint3F& r);
    TEffTile* Target = nullptr; // the multi tile while drawing
};

// A broom sweeps the incoming item in from one of eight directions (variants 9 to 16 sweep
// back from the end). A direction outside 1..8 draws nothing.
class TBroomEffect : public TDrawFilter {
public:
    TBroomEffect(int32_t variant, float broomWidth);
    void Draw(TEffController* controller) override;

    TOwned<TBroom> Broom; // made at the first Draw
    float BroomWidth;     // pixels
    int32_t Direction;
    float RangeStart = 0, RangeLength = 0;

private:
    static void MapBroomTriangle(void* self, const TPoint3F& p, const TPoint3F& q,
                                 const TPoint3F& r);
    TEffTile* Target = nullptr;
};

// The incoming page unrolls over the outgoing one (or, with variants 5 to 8, the outgoing
// page rolls away off the incoming one), its back shaded or in the back colour. Class 14 rolls
// along the axes, 15 along the diagonals. The separators and the roller follow the controller's
// grid: a grid or clip rectangle unlike the one they were built for builds them again before
// drawing.
class TRollEffect2 : public TDrawFilter {
public:
    TRollEffect2(int32_t rollClass, int32_t variant);
    void Draw(TEffController* controller) override;
    // The roller's direction type for a class and variant, 0 for a pair that is not a roll.
    static int32_t RollType(int32_t rollClass, int32_t variant);

    int32_t RollClass;
    int32_t RollVariant;
    TOwned<TRoller3> Roller;
    TOwned<T2DSeparator> BackFaces, FrontFaces;
    uint8_t RollVariants = 0;
    int32_t Radius = 0; // pixels
    uint8_t UseBackColour = 0;
    TFColor BackColour{0, 0, 0};
    uint8_t Roll3D = 0;
    float Curving = 0;
    float FoldStart = 0, FoldEnd = 0;
    std::vector<int32_t> ColumnMap, RowMap; // controller column and row of each kept one

private:
    void EnsureSeparators(TEffController* controller);
    void EnsureRoller(const TRect& area);
    static void AddRollTriangle(void* self, const TPoint3F& p, const TPoint3F& q, bool backFacing,
                                const TPoint3F& r);
    static void DrawFrontCell(void* self, int32_t column, int32_t row);
    static void DrawBackCell(void* self, int32_t column, int32_t row);
    void DrawCell(const T2DSeparator& faces, int32_t column, int32_t row, bool coloured);
    void DrawShadedTriangle(TEffTile* tile, const TPoint3F* flat);
    void DrawColouredTriangle(TEffTile* tile, const TPoint3F* flat);

    TEffController* Controller = nullptr; // set at each Draw
    // What the separators and the roller were built for.
    TRect m_builtClip{0, 0, -1, -1};
    std::vector<float> m_builtColumns, m_builtRows;
    TRect m_builtArea{0, 0, -1, -1};
};

// The item turns about its vertical (variants 1, 2) or horizontal (3, 4) centre line, one
// edge staying at depth 0; variants 5 to 8 turn about the middle in depth. Never mirrored.
class TOverturnEffect : public TDrawFilter {
public:
    TOverturnEffect(int32_t variant, float flipCurving, bool flipCentre, bool flipSmooth);
    void Draw(TEffController* controller) override;

    int32_t FlipVariant;
    uint8_t Smooth;
    float FlipCurving;
};

// The outgoing and incoming items slide apart and back in depth, turned, the horizontal
// slides (1, 2) with a reflection below. The drawer draws both items through it in every
// frame and says which of the two draws each is, through Pass.
class TTwoSlidesEffect : public TDrawFilter {
public:
    TTwoSlidesEffect(int32_t variant, float depth, float width, float maxAngleDegrees);
    // Draws the item of this frame's draw Pass: 0 for the first (the item behind; it also
    // clears the tiles to black), 1 for the second.
    void Draw(TEffController* controller) override;
    // Sets Pass, then draws.
    void DrawPass(TEffController* controller, int32_t pass);

    int32_t SlideDirection;
    float Depth;
    float SlideWidth;
    float MaxAngle; // radians
    int32_t Pass = 0;

private:
    void DrawSlide(TEffController* controller, float ox, float oy, float p);
    // The four corners' positions on a slide moved by (ox, oy) at p; false for a direction
    // outside 1..4 (nothing is drawn then).
    bool SlidePositions(const TPoint3F* sources, float ox, float oy, float p,
                        TPoint4F* positions) const;
};

// Every cell's tile filled with opaque black, untextured.
void FillTilesBlack(TEffController* controller);
