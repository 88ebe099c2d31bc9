/*
 * Packs, unpacks, averages and blends colours one byte channel at a time in integer arithmetic,
 * with no shared state. Blending is done on the four-byte record; the overload for a packed value
 * unpacks it, calls the record version and packs the result again. Results are written through
 * reference parameters.
 */
#include "RixLib/Graphics/rixColors.h"

void MakeRGB(uint8_t r, uint8_t g, uint8_t b, TFColor& out) {
    out.B = b;
    out.G = g;
    out.R = r;
}

// Red comes from the low byte here, so a 0xAARRGGBB value passed in would come out with red and
// blue exchanged. The top byte is ignored.
void ColorToRGB(TColorValue value, TFColor& out) {
    out.B = static_cast<uint8_t>(value >> 16);
    out.G = static_cast<uint8_t>(value >> 8);
    out.R = static_cast<uint8_t>(value);
}

TColorValue AverageColor(TColorValue a, TColorValue b) {
    TColorValue result = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const TColorValue ca = (a >> shift) & 0xFFu;
        const TColorValue cb = (b >> shift) & 0xFFu;
        // The sum needs nine bits, so each channel is halved before it is shifted back; 0xFF and
        // 0x01 give 0x80 with no carry into the next channel.
        result |= ((ca + cb) >> 1) << shift;
    }
    return result;
}

void BlendColorInto(TFColorA& pixel, TColorValue colour) {
    const int32_t ca = static_cast<int32_t>(colour >> 24);
    const int32_t da = pixel.A;
    // Tested before the copy below, so a fully transparent colour cannot overwrite a pixel whose
    // alpha is also 0.
    if (ca == 0)
        return;
    const int32_t s[3] = {static_cast<int32_t>(colour & 0xFF),
                          static_cast<int32_t>((colour >> 8) & 0xFF),
                          static_cast<int32_t>((colour >> 16) & 0xFF)};
    // Same order as s, low byte first, so that index i names one channel in both arrays.
    uint8_t* d[3] = {&pixel.B, &pixel.G, &pixel.R};
    if (ca == 255 || da == 0) {
        for (int i = 0; i < 3; ++i)
            *d[i] = static_cast<uint8_t>(s[i]);
        pixel.A = static_cast<uint8_t>(ca);
        return;
    }
    if (da == 255) {
        // The shift of a negative difference rounds towards minus infinity.
        for (int i = 0; i < 3; ++i)
            *d[i] = static_cast<uint8_t>(*d[i] + ((ca * (s[i] - *d[i])) >> 8));
        return;
    }
    // Both partly transparent: f is the combined coverage, which is never 0 here because
    // ca and da are both at least 1.
    const int32_t f = ca + da - ((ca * da) >> 8);
    // The reciprocal of f in 16-bit fixed point, truncated, so each channel needs a multiply and a
    // shift instead of a division.
    const int32_t g = 65536 / f;
    for (int i = 0; i < 3; ++i) {
        const int32_t dd = *d[i] * da;
        const int64_t v = (static_cast<int64_t>(dd + ca * (s[i] - (dd >> 8))) * g) >> 16;
        *d[i] = static_cast<uint8_t>(v);
    }
    // f can reach 256, which would wrap to alpha 0 in a byte.
    pixel.A = static_cast<uint8_t>(f >= 256 ? 255 : f);
}

void BlendColorInto(TColorValue& pixel, TColorValue colour) {
    TFColorA p{static_cast<uint8_t>(pixel), static_cast<uint8_t>(pixel >> 8),
               static_cast<uint8_t>(pixel >> 16), static_cast<uint8_t>(pixel >> 24)};
    BlendColorInto(p, colour);
    pixel = MakeARGB(p.R, p.G, p.B, p.A);
}
