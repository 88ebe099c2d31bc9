/*
 * Turns a transition class and variant into a newly allocated drawing filter that the caller owns.
 * The sized entry point first holds the float parameters to finite, bounded values and scales the
 * roll and broom sizes from fractions of the content to pixels. It then lets the plain factory
 * pick the filter, records class, variant and parameters on it, and initialises it last. The plain
 * factory falls back to the cross-fade wherever a number has no filter, so its result is never
 * null.
 */
#include "KivLib2/3DEngine/rixFilterFactory.h"

#include "KivLib2/3DEngine/rixDrawFilter.h"
#include "KivLib2/3DEngine/rixDrawFilter5.h"

#include <algorithm>
#include <cmath>

namespace {

// Show values beyond this only overflow the geometry; the pictures they would give are
// long off screen.
constexpr float ParameterLimit = 1e6f;

// A value that is not finite takes the show default; others are kept within the limit.
float HeldParameter(float value, float fallback) {
    return Held(value, -ParameterLimit, ParameterLimit, fallback);
}

// The float parameters the factory and the 3D effects compute with, held.
TKivEffectParams HeldParams(const TKivEffectParams& in) {
    const TKivEffectParams defaults;
    // Integers, flags and colours pass through unchanged; only the floats below are held.
    TKivEffectParams p = in;
    p.SoftEdgeWidth = HeldParameter(p.SoftEdgeWidth, defaults.SoftEdgeWidth);
    p.BroomOffset = HeldParameter(p.BroomOffset, defaults.BroomOffset);
    p.RollDiameter = HeldParameter(p.RollDiameter, defaults.RollDiameter);
    p.RollCurving = HeldParameter(p.RollCurving, defaults.RollCurving);
    p.FlipCurving = HeldParameter(p.FlipCurving, defaults.FlipCurving);
    p.SwapDepth = HeldParameter(p.SwapDepth, defaults.SwapDepth);
    p.SwapWidth = HeldParameter(p.SwapWidth, defaults.SwapWidth);
    p.SwapMaxAngle = HeldParameter(p.SwapMaxAngle, defaults.SwapMaxAngle);
    return p;
}

// Takes ownership of the new filter. With Reverse set, the outgoing item is drawn through the
// filter over the incoming one, so a growing shape becomes a shrinking one.
template <class T>
TOwned<TDrawFilter> Reversed(T* filter, bool reverse) {
    filter->Reverse = reverse ? 1 : 0;
    return TOwned<TDrawFilter>(filter);
}

TOwned<TDrawFilter> CrossFade() {
    return TOwned<TDrawFilter>(new TAlphaFilter);
}

bool Within(int32_t variant, int32_t last) {
    return variant >= 1 && variant <= last;
}

} // namespace

TOwned<TDrawFilter> CreateTransitionFilter(int32_t transitionClass, int32_t variant,
                                           const TKivEffectParams& params) {
    const int32_t v = variant;
    switch (transitionClass) {
    case 1: {
        // The spread sets how far apart the cells start. Delays run up to spread * 100 against a
        // fade of 256, so at 40 a cell fades for 256 of 4256 steps, and at 1000 it switches almost
        // at once.
        float spread = params.MosaicSC < 100 ? float(params.MosaicSC) : 1000.0f;
        return TOwned<TDrawFilter>(
            new TRandomFilter(params.MosaicDX, params.MosaicDY, params.RandomSeed, spread));
    }
    case 2:
        return CrossFade();
    case 3:
        return TOwned<TDrawFilter>(new TClockEffect(v == 2, 0.5f, 0.5f));
    case 4:
        // The centre is a percentage and may lie outside the content: 150 gives 1.5, half a width
        // beyond the right edge.
        return Reversed(
            new TCircleFilter(float(params.CenterX * 0.01), float(params.CenterY * 0.01)), v == 1);
    case 5:
        return Reversed(new TRhombFilter(0.5f, 0.5f), v == 1);
    case 6:
        return Reversed(new TSquareFilter(0.5f, 0.5f), v == 1);
    case 7:
        if (v == 1 || v == 2)
            return Reversed(new THLines(0.5f, 0.5f), v == 1);
        if (v == 3 || v == 4)
            return Reversed(new TVLines(0.5f, 0.5f), v == 3);
        return CrossFade();
    case 8:
        if (!Within(v, 4))
            return CrossFade();
        // The 1 opens a band from the middle diagonal; class 10 passes 0 or 2 to wipe from a
        // corner instead.
        return Reversed(new TDiagLines(1, v > 2), v == 1 || v == 3);
    case 9:
        // In order: from the left, right, top and bottom.
        switch (v) {
        case 1:
            return TOwned<TDrawFilter>(new THLines(0, 0));
        case 2:
            return TOwned<TDrawFilter>(new THLines(1, 0));
        case 3:
            return TOwned<TDrawFilter>(new TVLines(0, 0));
        case 4:
            return TOwned<TDrawFilter>(new TVLines(0, 1));
        default:
            return CrossFade();
        }
    case 10:
        if (!Within(v, 4))
            return CrossFade();
        return TOwned<TDrawFilter>(new TDiagLines(v % 2 == 1 ? 0 : 2, v > 2));
    case 11:
        // Variants 9 to 16 repeat the directions of 1 to 8, sweeping back.
        if (!Within(v, 16))
            return CrossFade();
        return TOwned<TDrawFilter>(new TBroomEffect(v, params.BroomOffset));
    case 12:
        if (!Within(v, 4))
            return CrossFade();
        return TOwned<TDrawFilter>(new TPushFilter(v));
    case 13:
        if (!Within(v, 4))
            return CrossFade();
        return TOwned<TDrawFilter>(new TSlideFilter(v));
    case 14:
    case 15: {
        // Variants 1 to 4 unroll the incoming item, 5 to 8 roll the outgoing one away.
        if (!Within(v, 8))
            return CrossFade();
        auto* roll = new TRollEffect2(transitionClass, v);
        roll->RollVariants = params.RollVariants;
        // The conversion needs a finite value within int32_t range, which the sized entry point
        // ensures; a direct caller must do the same.
        roll->Radius = int32_t(std::trunc(params.RollDiameter));
        roll->UseBackColour = params.RollUseBackColor;
        roll->BackColour = params.RollBackColor;
        roll->Roll3D = params.Roll3D;
        roll->Curving = params.RollCurving;
        return TOwned<TDrawFilter>(roll);
    }
    case 16:
        // Turning about the middle has only the four axis variants.
        if (!Within(v, params.FlipCenter ? 4 : 8))
            return CrossFade();
        return TOwned<TDrawFilter>(new TOverturnEffect(
            v, params.FlipCurving, params.FlipCenter != 0, params.FlipSmooth != 0));
    case 17:
        if (!Within(v, 4))
            return CrossFade();
        return TOwned<TDrawFilter>(
            new TTwoSlidesEffect(v, params.SwapDepth, params.SwapWidth, params.SwapMaxAngle));
    default:
        return CrossFade();
    }
}

TOwned<TDrawFilter> CreateSizedTransitionFilter(const TRect& contentRect, int32_t transitionClass,
                                                int32_t variant, const TKivEffectParams& params,
                                                double duration) {
    if (transitionClass < 1)
        return nullptr;
    TKivEffectParams p = HeldParams(params);
    const float w = float(contentRect.Width()), h = float(contentRect.Height());
    // Products are held again because a held factor can still grow past the limit: 1e6 * 512 comes
    // back to 1e6. At 512 x 256, a diameter of 0.05 gives 25.6 and a broom of 0.1 gives 384 * 0.1
    // = 38.4.
    p.RollDiameter = HeldParameter(w * p.RollDiameter, 0);
    // A broom narrower than nothing would put its pivot inside the picture.
    p.BroomOffset = std::max(0.0f, HeldParameter((w + h) * 0.5f * p.BroomOffset, 0));
    TOwned<TDrawFilter> f = CreateTransitionFilter(transitionClass, variant, p);
    // These are the requested numbers, even where the cross-fade was chosen.
    f->Class = transitionClass;
    f->Variant = variant;
    f->Params = p;
    // The soft width becomes whole pixels, 512 * 0.1 giving 51, while Params keeps the fraction.
    f->Init(contentRect, std::trunc(HeldParameter(w * p.SoftEdgeWidth, 0)), float(duration));
    return f;
}
