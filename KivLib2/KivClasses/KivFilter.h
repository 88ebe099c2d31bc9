// The transition into one slide (TKivFilter): effect class, variant, duration, progress and
// the fixed effect parameter record that both renderers read. Platform-neutral; the show
// source fills it, the engine sets the progress, the drawers read it.
#pragma once

#include "KivLib2/3DEngine/kivDeviceDrawer.h"
#include "RixLib/Graphics/rixColors.h"

#include <cstddef>
#include <cstdint>

// The effect parameters, laid out as the renderers expect them (72 bytes). Each slide's
// record starts as a copy of the show's defaults; the slide's own keys override fields.
struct TKivEffectParams {
    float SoftEdgeWidth = 0;  // smooth-line width (key x 0.001)
    float BroomOffset = 0;    // key x 0.01
    float RollDiameter = 0;   // key x 0.001
    uint8_t RollVariants = 1; // roll variant flag
    uint8_t RollUseBackColor = 0;
    TFColor RollBackColor{0, 0, 0}; // blue, green, red
    uint8_t Roll3D = 0;
    float RollCurving = 0.125f;
    uint8_t FlipCenter = 0;
    float FlipCurving = 0.5f;
    uint8_t FlipSmooth = 1;
    float SwapDepth = 4.0f;
    float SwapWidth = 1.0f;
    float SwapMaxAngle = 60.0f; // degrees
    int32_t CenterX = 50;       // percent
    int32_t CenterY = 50;
    int32_t MosaicDX = 1;
    int32_t MosaicDY = 1;
    int32_t MosaicSC = 0;
    int32_t RandomSeed = 0; // a new 24-bit value for every slide
};
static_assert(sizeof(TKivEffectParams) == 72, "the effect parameter record is 72 bytes");
static_assert(offsetof(TKivEffectParams, RollCurving) == 20);
static_assert(offsetof(TKivEffectParams, FlipCurving) == 28);
static_assert(offsetof(TKivEffectParams, SwapDepth) == 36);
static_assert(offsetof(TKivEffectParams, RandomSeed) == 68);

// Transition classes run 1..18 in one numbering both renderers share; 0 is none.
constexpr int32_t KivMaxTransitionClass = 18;

// One slide's transition. Made by the show source on the slide loader thread, read by the
// engine and the drawer on the engine thread; not shared between threads at once.
class TKivFilter : public TFilterParams {
public:
    // Frees the cached draw filter.
    void Dispose() override;

    int32_t TransitionClass = 0; // 0 none
    int32_t Variant = 1;         // 1-based
    double Duration = 0;         // ms
    double Progress = 0;         // ms since the slide's start, set every frame
    TKivEffectParams Params;
    // Made by the Direct3D drawer on first use and freed with the record.
    TOwned<TCommonObject> DrawFilter;
};

// time := time + ms.
inline void AddToTime(double& time, double ms) {
    time += ms;
}
