// The flat transition filters of the Direct3D path: for one frame of a transition they
// decide how the item drawn through them (already rendered into the effecter's tiles) shows
// over the item beneath, by emitting triangles with per-vertex opacity (cross-fade, shape
// wipes with eased soft edges, random cells) or moved copies of the tiles (slide, push)
// into an effect controller. Platform-neutral: they know only the abstract controller.
//
// A filter is made once per transition, positioned and drawn every frame on the drawing
// thread. Parameters read from a show are held to what the shapes can draw (no NaN, no
// negative widths, at most 1000 cells a side), so any show text gives a defined picture.
#pragma once

#include "KivLib2/3DEngine/rixTriController.h"
#include "KivLib2/KivClasses/KivFilter.h"

#include <cstdint>
#include <vector>

// The ease curve of the soft edges: 15 points over 0..255, x[i] = i * 255 / 14 and
// y[i] = ease(x[i]), ease rising slowly from 0 and levelling off towards 255.
struct TEaseCurve {
    float X[15];
    float Y[15];
};
const TEaseCurve& SoftEdgeCurve();
// ease(x) = x * x / 128 below 127.5, else 255 - (255 - x)^2 / 128.
float EaseLevel(float x);
// A parameter from a show held to low .. high; one that is not finite takes fallback.
float Held(float v, float low, float high, float fallback);

// The base of every transition filter, flat or 3D.
class TDrawFilter : public TCommonObject {
public:
    // Rect is the content rectangle the shapes are built in; a duration that is not above 0
    // (or not a number) keeps every filter at its start.
    virtual void Init(const TRect& rect, float softWidth, float duration);
    // Held to 0 .. Duration (a value that is not >= 0 gives 0).
    virtual void SetPosition(float position);
    // Emits this frame's triangles; a nil controller draws nothing.
    virtual void Draw(TEffController* controller) = 0;

    // Position * InvDuration, 0 .. 1.
    float Progress() const;
    // A point of Rect moved into ClipRect, scaled about the centre given as fractions of
    // both rectangles; z is kept.
    TPoint3F MapToClip(const TPoint3F& p, float fx, float fy) const;
    // Whether the filter was built for this content and clip rectangle: a cached filter
    // that does not match is made again, since its geometry belongs to the old ones.
    bool Matches(const TRect& rect, const TRect& clip) const {
        return Rect == rect && ClipRect == clip;
    }

    float Duration = 0;     // ms
    double InvDuration = 0; // 1 / Duration, 0 when there is none
    float Position = 0;     // 0 .. Duration
    float SoftWidth = 0;    // pixels
    TRect Rect;
    uint8_t Reverse = 0;
    // 1: the effecter repeats the edge texels of its tiles (slide and push move them).
    uint8_t EdgeMode = 0;
    TRect ClipRect; // the drawer's clip rectangle, set after creation
    int32_t Class = 0;
    int32_t Variant = 0;
    TKivEffectParams Params; // already scaled to the content
};

// Cross-fade.
class TAlphaFilter : public TDrawFilter {
public:
    void Draw(TEffController* controller) override;
};

// Shape wipes: a shape grows from the centre (shrinks with Reverse) with an eased soft edge
// of SoftWidth pixels; the incoming item shows inside it.
class TCommonFilter : public TDrawFilter {
public:
    // The centre as fractions of Rect (not finite: 0.5).
    TCommonFilter(float centreFx, float centreFy);
    void Init(const TRect& rect, float softWidth, float duration) override;
    void Draw(TEffController* controller) override;

    virtual void ComputeMaxRadius() = 0;
    // One ring between rIn and rOut with those opacities; index -1 is the solid core.
    virtual void DrawBand(int32_t index, float rIn, float rOut, float alphaIn, float alphaOut) = 0;
    // Opaque up to r0, along the ease curve to transparent at R.
    void DrawBands(float R, float r0);

    float CentreFx;
    float CentreFy;
    TPoint2F Centre; // pixels
    float MaxRadius = 0;

protected:
    // Points in Rect coordinates, mapped into ClipRect, to the multi tile.
    void EmitTriangle(const TPoint3F& a, const TPoint3F& b, const TPoint3F& c);
    void EmitQuad(const TPoint3F& a, const TPoint3F& b, const TPoint3F& c, const TPoint3F& d);

    TEffTile* Target = nullptr; // the multi tile while drawing
};

class TCircleFilter : public TCommonFilter {
public:
    using TCommonFilter::TCommonFilter;
    void ComputeMaxRadius() override;
    void DrawBand(int32_t index, float rIn, float rOut, float alphaIn, float alphaOut) override;

    float Inset = 0;     // centre to Rect; 0 inside it
    float FarCorner = 0; // centre to the farthest corner
    int32_t Segments = 128;

private:
    std::vector<TPoint2F> m_directions; // cos, sin of each segment angle
};

// Vertical strips opening left and right of the centre.
class THLines : public TCommonFilter {
public:
    using TCommonFilter::TCommonFilter;
    void ComputeMaxRadius() override;
    void DrawBand(int32_t index, float rIn, float rOut, float alphaIn, float alphaOut) override;
};

// Horizontal strips opening above and below the centre.
class TVLines : public TCommonFilter {
public:
    using TCommonFilter::TCommonFilter;
    void ComputeMaxRadius() override;
    void DrawBand(int32_t index, float rIn, float rOut, float alphaIn, float alphaOut) override;
};

// Slanted bands: Mode 0 sweeps from the left corner, 2 from the opposite one, 1 opens both
// ways from the centre diagonal; Swap leans the bands the other way.
class TDiagLines : public TCommonFilter {
public:
    TDiagLines(uint8_t mode, bool swap);
    void ComputeMaxRadius() override;
    void DrawBand(int32_t index, float rIn, float rOut, float alphaIn, float alphaOut) override;

    uint8_t Mode;
    uint8_t Swap;
    float OffsetTop = 0;
    float OffsetBottom = 0;
};

class TRhombFilter : public TCommonFilter {
public:
    using TCommonFilter::TCommonFilter;
    void ComputeMaxRadius() override;
    void DrawBand(int32_t index, float rIn, float rOut, float alphaIn, float alphaOut) override;
};

class TSquareFilter : public TCommonFilter {
public:
    using TCommonFilter::TCommonFilter;
    void ComputeMaxRadius() override;
    void DrawBand(int32_t index, float rIn, float rOut, float alphaIn, float alphaOut) override;

    double Aspect = 1; // height / width
};

// The most cells a side of the random filter may have. The show gives the counts as it
// likes, and every cell costs two triangles a frame before the render-target grid cuts
// them: at 128 x 128 a frame holds at most 32768 of them (a thousand a side would be two
// million). Finer cells are a few pixels on any screen, where the mosaic reads as a
// dissolve anyway.
constexpr int32_t MaxRandomCells = 128;

// Cells that fade in one after another in an order drawn from the seed, so that a
// transition repeats identically.
class TRandomFilter : public TDrawFilter {
public:
    // Columns and rows are held to 1 .. MaxRandomCells, spread to 0 .. 1000.
    TRandomFilter(int32_t columns, int32_t rows, int32_t seed, float spread);
    void Init(const TRect& rect, float softWidth, float duration) override;
    void Draw(TEffController* controller) override;
    int32_t Delay(int32_t column, int32_t row) const {
        return Delays[size_t(column) * size_t(Rows) + size_t(row)];
    }

    int32_t Columns;
    int32_t Rows;
    std::vector<int32_t> Delays; // [column][row]
    int32_t Seed;
    float Spread;
};

// The incoming item moves in over the outgoing one: 1 from the left, 2 from the right, 3 from
// the top, 4 from the bottom; any other variant does not move.
class TSlideFilter : public TDrawFilter {
public:
    explicit TSlideFilter(int32_t variant);
    void Draw(TEffController* controller) override;
};

// As the slide, while the outgoing item is pushed out (the drawer moves it by PushOffset).
class TPushFilter : public TDrawFilter {
public:
    explicit TPushFilter(int32_t variant);
    void Draw(TEffController* controller) override;
    // Where the outgoing item of rect lies at the current position.
    TPoint2F PushOffset(const TRect& rect) const;
};
