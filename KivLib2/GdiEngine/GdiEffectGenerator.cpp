/*
 * Turns a transition class and a variant text into a software effect wired to the outgoing,
 * incoming and output surfaces. TakeParameters first reduces a transition's record to pixel sizes
 * and counts held in range, kept in the generator's fields. CreateEffect then reads those fields,
 * chooses factory, shape type, source order and direction in one switch, and stores the progress
 * range for the caller. RangeStart and RangeEnd belong to the effect made last.
 */
#include "KivLib2/GdiEngine/GdiEffectGenerator.h"

#include "KivLib2/GdiEngine/GdiGeometricEffects.h"
#include "KivLib2/GdiEngine/GdiPushSlideFade.h"

#include <algorithm>
#include <cmath>

WideString EffectVariantText(int32_t n) {
    // The sum is made in 64 bits, so numbers near the int32_t limits cannot overflow, and the mask
    // keeps its low 16 bits: 9 gives 97, 'a', and -1 gives 47, '/'.
    const int64_t code = n < 9 ? int64_t(n) + 48 : int64_t(n) + 88;
    return WideString(1, char16_t(uint64_t(code) & 0xFFFF));
}

void TEffectGenerator::Dispose() {
    OutputSurface.reset();
    TCommonObject::Dispose();
}

namespace {

// How the generator wires an effect: which slide is source A and which way progress runs.
struct TWiring {
    bool AIncoming = true;
    bool Forward = true;
};

// Cuts v to whole pixels within 16 sides either way; a side of 0 or less counts as 1, which leaves
// a limit of 16. NaN and infinities give 0 before the cast, as converting them to int32_t is
// undefined.
int32_t HoldToSides(double v, int32_t side) {
    const double limit = 16.0 * std::max(side, 1);
    if (!std::isfinite(v))
        return 0;
    return int32_t(std::clamp(v, -limit, limit));
}

} // namespace

int32_t TEffectGenerator::SoftWidth(int32_t contentWidth, float softEdgeWidth) {
    const int32_t w = std::max(contentWidth, 0);
    return std::clamp(SaturatingTrunc(double(w) * double(softEdgeWidth)), 0, w);
}

void TEffectGenerator::TakeParameters(const TKivEffectParams& p) {
    const int32_t W = OutputSurface ? OutputSurface->Width() : 0;
    const int32_t H = OutputSurface ? OutputSurface->Height() : 0;
    Roll.Radius = float(double(W) * double(p.RollDiameter));
    Roll.Sweep = p.RollVariants != 0 ? 6.2831855f : 3.1415927f;
    Roll.BackInColour = p.RollUseBackColor;
    Roll.BackBlue = p.RollBackColor.B;
    Roll.BackGreen = p.RollBackColor.G;
    Roll.BackRed = p.RollBackColor.R;
    RandomColumns = std::clamp(p.MosaicDX, 1, std::max(W, 1));
    RandomRows = std::clamp(p.MosaicDY, 1, std::max(H, 1));
    RandomSpread = std::clamp(p.MosaicSC, 0, 100);
    // Integer arithmetic as the percentages are meant, but in 64 bits.
    CenterX = HoldToSides(double(int64_t(p.CenterX) * W / 100), W);
    CenterY = HoldToSides(double(int64_t(p.CenterY) * H / 100), H);
    // A negative offset passes HoldToSides as a negative width, so the outer max raises it to 0:
    // at W = 1920, -0.5 gives -960 and then 0.
    BroomWidth = std::max(HoldToSides(std::trunc(double(W) * double(p.BroomOffset)), W), 0);
}

TOwned<TGdiEffect> TEffectGenerator::CreateEffect(int32_t cls, const WideString& variant,
                                                  int32_t softWidth) {
    TGdiEffSurface* out = OutputSurface.get();
    for (TGdiEffSurface* s : {Outgoing, Incoming, out})
        if (s != nullptr)
            s->MarkAll();
    if (out == nullptr || Outgoing == nullptr || Incoming == nullptr)
        return nullptr;
    // Text that is not one character becomes 0, which no variant range accepts; classes 1, 2 and
    // 16 to 18 do not look at v and still make an effect.
    const char16_t v = variant.size() == 1 ? variant[0] : u'\0';
    const int32_t cw = ContentWidth, ch = ContentHeight;
    // Class 1 is outside this span, so its blocks get a soft width of 0 whatever the caller
    // passes.
    const int32_t s = (cls >= 3 && cls <= 11) ? std::clamp(softWidth, 0, std::max(cw, 0)) : 0;
    TWiring wiring;
    // A and B read the wiring when they are called, so a case has to call wire before them; a case
    // that does not call it gets the incoming slide as A, running forward.
    auto wire = [&](bool aIncoming, bool forward) {
        wiring.AIncoming = aIncoming;
        wiring.Forward = forward;
    };
    // Source A first for the shapes; (first, second) with A second for the others.
    auto A = [&] { return wiring.AIncoming ? Incoming : Outgoing; };
    auto B = [&] { return wiring.AIncoming ? Outgoing : Incoming; };
    TOwned<TGdiEffect> effect;
    switch (cls) {
    case 1:
        effect = TGdiManyEffects::CreateRandom(s, cw, ch, out, A(), B(), RandomColumns, RandomRows,
                                               RandomSpread);
        break;
    case 2:
    case 16:
    case 17:
    case 18:
        effect = TGdiPushSlideFadeEffects::CreateFade(out, B(), A());
        break;
    case 3:
        if (v == u'1' || v == u'2') {
            wire(v == u'1', v == u'1');
            effect = TGdiManyEffects::CreateArrow(s, cw, ch, out, A(), B());
        }
        break;
    case 4:
        if (v == u'1' || v == u'2') {
            wire(v == u'2', v == u'2');
            effect = TGdiManyEffects::CreateCircle(s, cw, ch, out, A(), B(), CenterX, CenterY);
        }
        break;
    case 5:
        if (v == u'1' || v == u'2') {
            wire(v == u'2', v == u'2');
            effect = TGdiManyEffects::CreateSquare(s, cw, ch, out, A(), B());
        }
        break;
    case 6:
        if (v == u'1' || v == u'2') {
            wire(v == u'1', v == u'1');
            effect = TGdiManyEffects::CreateRectangle(s, cw, ch, out, A(), B());
        }
        break;
    case 7:
    case 8: {
        // Even variants bring the incoming slide forward, odd ones take the outgoing back.
        static constexpr int32_t types[2][5] = {{0, 4, 4, 3, 3}, {0, 1, 1, 2, 2}};
        if (v >= u'1' && v <= u'4') {
            // n counts from 1, so column 0 of the table is a filler. Class 7 with variant 3 takes
            // type 3 with the outgoing slide as A, running backward.
            const int32_t n = v - u'0';
            wire(n % 2 == 0, n % 2 == 0);
            effect = TGdiManyEffects::CreateDoubleLine(s, cw, ch, out, A(), B(), types[cls - 7][n]);
        }
        break;
    }
    case 9:
        if (v >= u'1' && v <= u'4') {
            const int32_t n = v - u'0';
            wire(n % 2 == 1, n % 2 == 1);
            effect = TGdiManyEffects::CreateLine(s, cw, ch, out, A(), B(), n <= 2 ? 4 : 3);
        }
        break;
    case 10:
        if (v >= u'1' && v <= u'4') {
            const int32_t n = v - u'0';
            wire(n % 2 == 0, n % 2 == 0);
            effect = TGdiManyEffects::CreateLine(s, cw, ch, out, A(), B(), n <= 2 ? 1 : 2);
        }
        break;
    case 11: {
        static constexpr int32_t types[] = {3, 1, 4, 2, 6, 5, 7, 8};
        if (v >= u'1' && v <= u'8') {
            effect =
                TGdiManyEffects::CreateBroom(s, cw, ch, out, A(), B(), types[v - u'1'], BroomWidth);
        } else if (v >= u'a' && v <= u'h') {
            // Letters repeat the eight types of the digits with sources and direction reversed:
            // 'c', variant 11, uses type 4 like '3'.
            wire(false, false);
            effect =
                TGdiManyEffects::CreateBroom(s, cw, ch, out, A(), B(), types[v - u'a'], BroomWidth);
        }
        break;
    }
    case 12:
        if (v >= u'1' && v <= u'4') {
            const int32_t n = v - u'0';
            const bool incoming = n == 1 || n == 4;
            wire(incoming, incoming);
            effect = TGdiPushSlideFadeEffects::CreatePush(out, n <= 2 ? 1 : 2, B(), A());
        }
        break;
    case 13: {
        static constexpr int32_t kinds[] = {1, 2, 4, 3};
        if (v >= u'1' && v <= u'4')
            effect = TGdiPushSlideFadeEffects::CreateSlide(out, kinds[v - u'1'], B(), A());
        break;
    }
    case 14: {
        static constexpr int32_t types[] = {1, 4, 2, 3, 2, 3, 1, 4};
        if (v >= u'1' && v <= u'8') {
            const int32_t n = v - u'0';
            wire(n <= 4, n <= 4);
            effect.reset(new TGdiRollEffect(Roll, types[n - 1], B(), A(), out));
        }
        break;
    }
    case 15: {
        // Variant: roll type, A incoming, forward.
        struct TRow {
            int32_t Type;
            bool AIncoming, Forward;
        };
        // Source order and direction are independent here: variant 2 has the incoming slide as A
        // but runs from the range's end to its start.
        static constexpr TRow rows[] = {{5, true, true},   {7, true, false}, {8, true, false},
                                        {6, true, true},   {8, false, true}, {6, false, false},
                                        {5, false, false}, {7, false, true}};
        if (v >= u'1' && v <= u'8') {
            const TRow& r = rows[v - u'1'];
            wire(r.AIncoming, r.Forward);
            effect.reset(new TGdiRollEffect(Roll, r.Type, B(), A(), out));
        }
        break;
    }
    default:
        break;
    }
    if (!effect)
        return nullptr;
    const float start = float(effect->RangeStart), end = float(effect->RangeEnd);
    // A backward effect has its own range handed out swapped, so the caller's fraction runs from 0
    // to 1 either way. When nullptr is returned above, both fields keep the values of the previous
    // effect.
    RangeStart = wiring.Forward ? start : end;
    RangeEnd = wiring.Forward ? end : start;
    return effect;
}
