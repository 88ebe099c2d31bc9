// Hue, saturation and lightness shifts of 32-bit pictures, on a 0..255 scale for all three
// (the classic model with the intermediate values m1 and m2). Platform-neutral; the rows are
// converted on the calling thread, which yields through the load callback after each row.
#pragma once

#include "RixLib/Graphics/rixBitmaps.h"

#include <cstdint>

struct THSL {
    int32_t H = 0;
    int32_t S = 0;
    int32_t L = 0;
    bool operator==(const THSL&) const = default;
};

// red, green, blue 0..255 to H, S, L 0..255 (rounded to nearest, ties to even).
THSL RGBToHSL(int32_t red, int32_t green, int32_t blue);
// H, S, L 0..255 back to a colour triple (alpha left 0).
TFColorA HSLToRGB(const THSL& hsl);

// Shifts every pixel of the rectangle, clipped to the bitmap, in place; alpha stays. The hue
// shift is in degrees (wrapping round the colour circle), the others in percent (clamped).
// Nothing when all three are 0 or the bitmap is not "A8R8G8B8". After each row the load
// callback is called with the sender; when it answers false the remaining rows stay as they
// were.
void AdjustHSLRect(TSysBitmap& bitmap, const TRect& rect, const void* sender, int32_t hueShift,
                   int32_t saturationShift, int32_t lightnessShift);
