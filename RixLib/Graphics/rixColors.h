// Colour values (0xAARRGGBB, straight alpha), the three- and four-byte colour records that
// pictures store, and the small pure helpers that pack, unpack, compare and blend them.
// Platform-neutral. Pixel formats and row converters are in rixPixelFormats.h.
#pragma once

#include <cstdint>

// A colour: blue in bits 0-7, green 8-15, red 16-23, alpha 24-31. Its bytes in memory
// (little-endian) are blue, green, red, alpha: the pixel of "A8R8G8B8". Alpha 0 is fully
// transparent, 255 fully opaque; the colour channels are not premultiplied.
using TColorValue = uint32_t;

// A colour without alpha, as stored in memory: blue, green, red (the pixel of "R8G8B8").
struct TFColor {
    uint8_t B;
    uint8_t G;
    uint8_t R;
    bool operator==(const TFColor&) const = default;
};
static_assert(sizeof(TFColor) == 3, "a colour triple is three packed bytes");

// A four-byte pixel: blue, green, red, alpha (the pixel of "A8R8G8B8").
struct TFColorA {
    uint8_t B;
    uint8_t G;
    uint8_t R;
    uint8_t A;
    bool operator==(const TFColorA&) const = default;
};
static_assert(sizeof(TFColorA) == 4, "a four-byte pixel is four packed bytes");

void MakeRGB(uint8_t r, uint8_t g, uint8_t b, TFColor& out);

constexpr TColorValue MakeARGB(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    return (TColorValue(a) << 24) | (TColorValue(r) << 16) | (TColorValue(g) << 8) | b;
}

// The colour's low 24 bits under a new alpha byte.
constexpr TColorValue WithAlpha(uint8_t alpha, TColorValue colour) {
    return (colour & 0x00FFFFFFu) | (TColorValue(alpha) << 24);
}

// Exchanges bits 0-7 and 16-23 and clears alpha: 0x00RRGGBB <-> 0x00BBGGRR (a Windows
// colour value holds red in the low byte).
constexpr TColorValue SwapRedBlue(TColorValue colour) {
    return ((colour & 0xFFu) << 16) | (colour & 0xFF00u) | ((colour >> 16) & 0xFFu);
}

// Fills a colour triple from a value laid out 0x00BBGGRR (a Windows colour value).
void ColorToRGB(TColorValue value, TFColor& out);

// Per channel, alpha included, (a + b) shr 1.
TColorValue AverageColor(TColorValue a, TColorValue b);

// Blends a straight-alpha colour into one four-byte pixel (blue, green, red, alpha), the
// pixel's own alpha taken into account; the result is again straight alpha.
void BlendColorInto(TFColorA& pixel, TColorValue colour);
// The same for a pixel held as a colour value (0xAARRGGBB).
void BlendColorInto(TColorValue& pixel, TColorValue colour);

// True when the low three bytes (red, green, blue) are equal.
constexpr bool SameRGB(TColorValue a, TColorValue b) {
    return ((a ^ b) & 0x00FFFFFFu) == 0;
}

// True when a = b, or when bothTransparentSame is set and both alphas are 0.
constexpr bool SameColorOrBothTransparent(TColorValue a, TColorValue b, bool bothTransparentSame) {
    return a == b || (bothTransparentSame && (a >> 24) == 0 && (b >> 24) == 0);
}

// v rounded to the nearest integer, ties to even, as nearbyint rounds in the default mode,
// but without its library call: on x87 targets that saves and restores the whole floating-
// point state, and channel loops round once a pixel. v is first held as a double, so an
// intermediate kept wider rounds as the call's argument would; |v| below 2^31.
inline int32_t RoundHalfEven(double v) {
    volatile double held = v;
    const double x = held;
    int32_t n = int32_t(x);
    const double rest = x - n;
    if (rest > 0.5 || (rest == 0.5 && (n & 1)))
        ++n;
    else if (rest < -0.5 || (rest == -0.5 && (n & 1)))
        --n;
    return n;
}
