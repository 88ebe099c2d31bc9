// The transition filter factory of the Direct3D path: turns a slide's transition class and
// variant into one drawing filter (a flat filter or a 3D effect) with its parameters scaled
// to the content rectangle. Platform-neutral. A variant its class does not define, and a
// class beyond the renderers' numbering, give the cross-fade; parameters that are not
// numbers or far out of range are held to values that still draw a defined picture.
#pragma once

#include "KivLib2/KivClasses/KivFilter.h"
#include "RixLib/Graphics/rixIntGeometry.h"
#include "RixLib/Win32/tyrTypes.h"

#include <cstdint>

class TDrawFilter;

// The filter of a transition over contentRect, initialised (soft width, duration) and
// carrying its class, variant and scaled parameters; nil for a class below 1 (no
// transition). The caller sets its ClipRect and owns it; TDrawFilter::Matches tells when a
// cached one must be made again. Never raises for any class, variant or parameters.
TOwned<TDrawFilter> CreateSizedTransitionFilter(const TRect& contentRect, int32_t transitionClass,
                                                int32_t variant, const TKivEffectParams& params,
                                                double duration);
// The filter of a class and variant with already scaled parameters, not yet initialised.
TOwned<TDrawFilter> CreateTransitionFilter(int32_t transitionClass, int32_t variant,
                                           const TKivEffectParams& params);
