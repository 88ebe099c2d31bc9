// The cheapest geometry an effect could draw, the baseline of the geometry benchmarks: a
// rectangle cut into equal vertical strips, two triangles each, handed to emit(a, b, c).
#pragma once

#include "RixLib/Graphics/rixFloatGeometry.h"

#include <cstdint>

template <class TEmit>
void EmitStripGrid(int32_t strips, float width, float height, TEmit&& emit) {
    for (int32_t i = 0; i < strips; ++i) {
        float x0 = width * float(i) / float(strips), x1 = width * float(i + 1) / float(strips);
        TPoint3F a{x0, 0, 255}, b{x1, 0, 255}, c{x0, height, 255}, d{x1, height, 255};
        emit(a, b, c);
        emit(b, d, c);
    }
}
