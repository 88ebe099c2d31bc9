// The effect generator of the software renderer: a transition class (1 to 18, the numbering
// both renderers share) and a variant text become a software effect object, with the
// outgoing and incoming slide surfaces wired as its sources in the order, and its progress
// range in the direction, that the variant asks for. Platform-neutral.
//
// Use (the software drawer, on its drawing thread): set the content size and the outgoing and
// incoming surfaces, TakeParameters of the transition, then CreateEffect; map a transition
// fraction f (0..1) to RangeStart + f x (RangeEnd - RangeStart) and pass it to the effect's
// Draw. Classes 16 (overturn), 17 (two slides) and 18 are fades here.
#pragma once

#include "KivLib2/GdiEngine/GdiEffSurface.h"
#include "KivLib2/GdiEngine/GdiRollEffect.h"
#include "KivLib2/KivClasses/KivFilter.h"
#include "RixLib/Win32/tyrTypes.h"

#include <cstdint>

// The one-character text of variant n: "1".."8" for 1..8, then "a", "b", ... for 9, 10, ...
// (character n + 48 below 9, n + 88 from 9 on; codes beyond the character range wrap).
WideString EffectVariantText(int32_t n);

class TEffectGenerator : public TCommonObject {
public:
    // Frees the output surface only.
    void Dispose() override;

    // The effect of a class and variant, or nullptr when there is none (class 0, classes
    // above 18, variants the class does not list). Whatever it returns, every cell of the
    // outgoing, incoming and output surfaces is marked. The soft width (held to 0..content
    // width) is used by classes 3 to 11. Every surface must be set and of the content size.
    TOwned<TGdiEffect> CreateEffect(int32_t transitionClass, const WideString& variant,
                                    int32_t softWidth);

    // Fills the roll parameters, random-block counts, broom width and centre from a
    // transition's parameter record, for the output's size. Show numbers are held before
    // they size anything: block counts to 1..output side, the spread to 0..100, centre and
    // broom width (computed in 64 bits; not finite counts as 0) to 16 output sides, the broom
    // width to 0 and above.
    void TakeParameters(const TKivEffectParams& params);
    // trunc(content width x soft-edge width), held to 0..content width.
    static int32_t SoftWidth(int32_t contentWidth, float softEdgeWidth);

    TOwned<TGdiEffSurface> OutputSurface;
    TGdiEffSurface* Outgoing = nullptr;
    TGdiEffSurface* Incoming = nullptr;
    int32_t ContentWidth = 0;
    int32_t ContentHeight = 0;
    TRollParams Roll;
    int32_t RandomColumns = 1;
    int32_t RandomRows = 1;
    int32_t RandomSpread = 0;
    int32_t BroomWidth = 0;
    int32_t CenterX = 0;
    int32_t CenterY = 0;
    uint8_t ArrowVariant = 0; // build-time option: the class 3 arrow only
    // The progress range of the effect just made, in drawing direction.
    float RangeStart = 0;
    float RangeEnd = 0;
};
