/*
 * Checks the colour helpers and the tie-breaking rounding against exact expected values. The blend
 * table is run through both overloads, so the four-byte record and the packed value must agree to
 * the bit. The rounding tests take the standard library's nearbyint as their reference instead of
 * stored results, which relies on the default rounding mode being in force.
 */
#include "RixLib/Graphics/rixColors.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Pixel, Colour and Expected are all 0xAARRGGBB; Shows is printed when the case fails.
struct TBlendCase {
    const char* Shows;
    TColorValue Pixel;
    TColorValue Colour;
    TColorValue Expected;
};

// The rows cover each branch of the blend: the early return, the plain copy for either reason, the
// opaque pixel, and the two partly transparent colours. Expected values include the truncation of
// the integer arithmetic, so an exact division by 255 would fail some of them.
const TBlendCase BlendCases[] = {
    {"transparent colour leaves the pixel", 0x80123456, 0x00FFFFFF, 0x80123456},
    {"opaque colour replaces the pixel", 0x80123456, 0xFF0000FF, 0xFF0000FF},
    {"pixel of alpha 0 becomes the colour", 0x00FFFFFF, 0x80FF0000, 0x80FF0000},
    // Red 0 + (128 * 255) shr 8 = 127; blue 255 + floor(128 * -255 / 256) = 127.
    {"half red over opaque blue, floor shift", 0xFF0000FF, 0x80FF0000, 0xFF7F007F},
    {"half white over opaque black", 0xFF000000, 0x80FFFFFF, 0xFF7F7F7F},
    // f = 128 + 128 - 64 = 192, g = 341; white channel: (0 + 128 * 255) * 341 shr 16 = 169.
    {"half white over half black", 0x80000000, 0x80FFFFFF, 0xC0A9A9A9},
    // f = 254 + 254 - 252 = 256: alpha capped at 255; green (254 * 255 * 256) shr 16 = 253.
    {"combined alpha 256 is capped", 0xFE000000, 0xFE00FF00, 0xFF00FD00},
};

TEST(BlendColorInto, CasesOnFourBytePixel) {
    for (const TBlendCase& c : BlendCases) {
        TFColorA p{static_cast<uint8_t>(c.Pixel), static_cast<uint8_t>(c.Pixel >> 8),
                   static_cast<uint8_t>(c.Pixel >> 16), static_cast<uint8_t>(c.Pixel >> 24)};
        BlendColorInto(p, c.Colour);
        EXPECT_EQ(MakeARGB(p.R, p.G, p.B, p.A), c.Expected) << c.Shows;
        // A fresh copy of the input, because the first call has already changed p.
        TColorValue v = c.Pixel;
        BlendColorInto(v, c.Colour);
        EXPECT_EQ(v, c.Expected) << c.Shows << " (colour value)";
    }
}

TEST(ColourHelpers, PackAndUnpack) {
    EXPECT_EQ(MakeARGB(0x12, 0x34, 0x56, 0x78), 0x78123456u);
    EXPECT_EQ(WithAlpha(0x80, 0xFF112233), 0x80112233u);
    EXPECT_EQ(SwapRedBlue(0xFF112233), 0x00332211u);
    // Swapping twice gives the input back only because its alpha is 0; the swap clears that byte.
    EXPECT_EQ(SwapRedBlue(SwapRedBlue(0x00ABCDEF)), 0x00ABCDEFu);

    TFColor t{};
    MakeRGB(1, 2, 3, t);
    EXPECT_EQ(t, (TFColor{3, 2, 1})) << "triple is blue, green, red";
    ColorToRGB(0x00332211, t); // Windows value: red low
    EXPECT_EQ(t, (TFColor{0x33, 0x22, 0x11}));
}

TEST(ColourHelpers, AverageAndCompare) {
    // Alpha is (255 + 1) shr 1 = 128 and the other channels are 255 shr 1 = 127, so both halves
    // round down.
    EXPECT_EQ(AverageColor(0xFF000000, 0x01FFFFFF), 0x807F7F7Fu);
    EXPECT_EQ(AverageColor(0xFFFFFFFF, 0xFFFFFFFF), 0xFFFFFFFFu) << "no carry between channels";

    EXPECT_TRUE(SameRGB(0x00123456, 0xFF123456));
    EXPECT_FALSE(SameRGB(0x00123456, 0x00123457));

    EXPECT_TRUE(SameColorOrBothTransparent(0x80123456, 0x80123456, false));
    // With the flag off, two fully transparent colours still differ when their hidden channels do.
    EXPECT_FALSE(SameColorOrBothTransparent(0x00123456, 0x00654321, false));
    EXPECT_TRUE(SameColorOrBothTransparent(0x00123456, 0x00654321, true));
    // An alpha of 1 against 0 is not enough: both must be exactly 0.
    EXPECT_FALSE(SameColorOrBothTransparent(0x01123456, 0x00123456, true));
}

} // namespace

namespace {

// Rounds as nearbyint does in the default mode: ties to even, either sign, and values that
// only just miss a tie.
TEST(RoundHalfEven, RoundsAsNearbyint) {
    // The last value is the largest double below 0.5; adding 0.5 and truncating would wrongly give
    // 1 for it. 2147483000.5 lies near the upper end of the int32_t range.
    const double values[] = {0,
                             0.5,
                             1.5,
                             2.5,
                             -0.5,
                             -1.5,
                             -2.5,
                             127.5,
                             128.5,
                             254.49999,
                             254.5,
                             255.5,
                             0.4999,
                             0.50001,
                             65524.5,
                             -1000000.5,
                             2147483000.5,
                             3.0,
                             -7.25,
                             1e-300,
                             -1e-300,
                             0.49999999999999994};
    for (double v : values)
        EXPECT_EQ(RoundHalfEven(v), int32_t(std::nearbyint(v))) << v;
    // Eighths are exact in binary, so the sweep from -250 to 250 meets every tie in that range as
    // well as values on both sides of it.
    for (int32_t i = -2000; i <= 2000; ++i) {
        const double v = i / 8.0;
        EXPECT_EQ(RoundHalfEven(v), int32_t(std::nearbyint(v))) << v;
    }
}

} // namespace
