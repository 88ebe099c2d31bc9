/*
 * Checks the integer colour conversion against a slow floating-point model of the same formulas.
 * Small tables fix known colours and extreme shifts, further tests cover clipping, foreign formats
 * and stopping through the load callback, and the last two run through all 2^24 colour values.
 * Colours are written in the order blue, green, red, alpha, so {0, 0, 255, 0} is pure red. The
 * exhaustive tests count every mismatch but report no more than the first five.
 */
#include "KivLib2/KivClasses/KivHSL.h"

#include "KivLib2/Win32/tyrLoadCallBack.h"
#include "RixLib/Graphics/rixPixelFormats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

// The conversion written out term by term in real numbers, one pixel at a time: what the
// converter must agree with on every colour. Each rounded value is one division of whole
// numbers, so the double holds it exactly when it lies half-way and rounding sees the tie.
struct TReference {
    // nearbyint follows the current rounding mode, by default nearest with ties to even: 127.5
    // gives 128 and 126.5 gives 126. std::round would take ties away from zero and disagree with
    // the converter.
    static double Round(double v) { return std::nearbyint(v); }
    static void ToHSL(int r, int g, int b, double& h, double& s, double& l) {
        double mx = std::max({r, g, b}), mn = std::min({r, g, b});
        l = (mx + mn) / 2;
        if (mx == mn) {
            s = 0;
            h = 0;
        } else {
            // The lightness is compared before it is rounded. A max + min of 255 is 127.5 and
            // still takes the first divisor, 255; a sum of 256 takes the second, also 255, so the
            // divisor never exceeds 255.
            s = l < 128 ? (mx - mn) * 255 / (mx + mn) : (mx - mn) * 255 / (511 - mx - mn);
            double delta = mx - mn;
            // 42.5 x (x / delta + k) as 85 x (x + k delta) / (2 delta).
            if (r == mx)
                h = 85 * (g - b) / (2 * delta);
            else if (g == mx)
                h = 85 * (b - r + 2 * delta) / (2 * delta);
            else
                h = 85 * (r - g + 4 * delta) / (2 * delta);
            // Red at the top with blue above green gives the negative hue. The 255 is added inside
            // the numerator, as 510 x delta over 2 x delta, so that there is still a single
            // division and a tie stays exact; adding it to the finished quotient could lose the
            // tie.
            if (h < 0)
                h = (85 * (g - b) + 510 * delta) / (2 * delta);
            if (h > 255)
                h -= 255;
        }
        h = Round(h);
        s = Round(s);
        l = Round(l);
    }
    static double Channel(double h, double m1, double m2) {
        if (h > 255)
            h -= 255;
        if (h < 0)
            h += 255;
        // The hue arrives here as a whole number, so 42.5 and 127.5 are never met exactly; the
        // comparisons split the range just as h <= 42 and h <= 127 do in the converter.
        if (h < 42.5)
            return m1 + (m2 - m1) * h * 6 / 255;
        if (h < 127.5)
            return m2;
        if (h < 170)
            return m1 + (m2 - m1) * (170 - h) * 6 / 255;
        return m1;
    }
    static void ToRGB(double h, double s, double l, int& r, int& g, int& b) {
        if (s == 0) {
            r = g = b = int(Round(l));
            return;
        }
        double m2 = l >= 128 ? (s + l - s * l / 255) / 255 : l * (s + 255) / 65025;
        double m1 = 2 * l / 255 - m2;
        r = int(Round(Channel(h + 85, m1, m2) * 255));
        g = int(Round(Channel(h, m1, m2) * 255));
        b = int(Round(Channel(h - 85, m1, m2) * 255));
    }
    static TFColorA Adjust(TFColorA p, int hue, int sat, int light) {
        double h, s, l;
        ToHSL(p.R, p.G, p.B, h, s, l);
        // The shifts are divided as integers and so cut toward zero: -200 degrees gives -142, not
        // -142.2. The hue then wraps in steps of 256, as the converter's byte mask does, although
        // Channel wraps its third-of-a-circle offsets by 255.
        h += hue * 256 / 360;
        while (h < 0)
            h += 256;
        while (h >= 256)
            h -= 256;
        s = std::clamp(s + sat * 256 / 100, 0.0, 255.0);
        l = std::clamp(l + light * 256 / 100, 0.0, 255.0);
        int r, g, b;
        ToRGB(h, s, l, r, g, b);
        return {uint8_t(b), uint8_t(g), uint8_t(r), p.A};
    }
};

TOwned<TSysBitmap> Bitmap32(int32_t w, int32_t h) {
    return CreateSysBitmap(w, h, PixelFormatA8R8G8B8());
}

// The way back is not exact for every colour. Red has L = 127.5, rounded to 128; m1 then becomes
// 255 / 65025, which is 1 on the byte scale, so red returns as 255, 1, 1.
TEST(HSL, Conversions) {
    struct TRow {
        const char* Shows;
        TFColorA Colour;
        THSL Hsl;
        TFColorA Back;
    } rows[] = {
        {"pure red; L 127.5 rounds to even", {0, 0, 255, 0}, {0, 255, 128}, {1, 1, 255, 0}},
        {"black", {0, 0, 0, 0}, {0, 0, 0}, {0, 0, 0, 0}},
        {"white", {255, 255, 255, 0}, {0, 0, 255}, {255, 255, 255, 0}},
        {"grey keeps its grey", {77, 77, 77, 0}, {0, 0, 77}, {77, 77, 77, 0}},
        {"pure green", {0, 255, 0, 0}, {85, 255, 128}, {1, 255, 1, 0}},
        {"pure blue", {255, 0, 0, 0}, {170, 255, 128}, {255, 1, 1, 0}},
        {"light colour uses 511 - max - min",
         {240, 220, 200, 0},
         {149, 144, 220},
         {240, 220, 200, 0}},
    };
    for (const TRow& r : rows) {
        THSL hsl = RGBToHSL(r.Colour.R, r.Colour.G, r.Colour.B);
        EXPECT_EQ(hsl, r.Hsl) << r.Shows;
        EXPECT_EQ(HSLToRGB(hsl), r.Back) << r.Shows;
    }
}

// A shift of 120 degrees is 120 x 256 / 360 = 85, which takes red (0) to green (85). With ten more
// turns, 3720 degrees give 2645, and 2645 modulo 256 is 85 again. A saturation shift of -100 %
// subtracts 256 and clamps to 0, leaving the grey of L = 128.
TEST(HSL, AdjustEdgeCases) {
    struct TRow {
        const char* Shows;
        TFColorA Colour;
        int32_t Hue, Sat, Light;
        TFColorA Result;
    } rows[] = {
        {"red turned by 120 degrees", {0, 0, 255, 9}, 120, 0, 0, {1, 255, 1, 9}},
        {"-360 degrees leaves the hue", {0, 0, 255, 9}, -360, 0, 0, {1, 1, 255, 9}},
        {"+360 degrees leaves the hue", {0, 0, 255, 9}, 360, 0, 0, {1, 1, 255, 9}},
        {"far beyond a turn wraps", {0, 0, 255, 9}, 120 + 3600, 0, 0, {1, 255, 1, 9}},
        {"grey under a hue shift", {80, 80, 80, 1}, 77, 0, 0, {80, 80, 80, 1}},
        {"grey at +100 % lightness", {80, 80, 80, 1}, 0, 0, 100, {255, 255, 255, 1}},
        {"-100 % saturation makes grey", {0, 0, 255, 2}, 0, -100, 0, {128, 128, 128, 2}},
        {"huge shifts clamp", {10, 20, 30, 3}, 0, 2000000000, -2000000000, {0, 0, 0, 3}},
    };
    for (const TRow& r : rows) {
        TOwned<TSysBitmap> b = Bitmap32(1, 1);
        b->Line32(0)[0] = r.Colour;
        AdjustHSLRect(*b, b->BoundsRect(), nullptr, r.Hue, r.Sat, r.Light);
        EXPECT_EQ(b->Line32(0)[0], r.Result) << r.Shows;
    }
}

TEST(HSL, ZeroShiftsOtherFormatsAndClipping) {
    // All shifts 0: not even a round trip (pure red would come back as 255, 1, 1).
    TOwned<TSysBitmap> b = Bitmap32(3, 3);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 3; ++x)
            b->Line32(y)[x] = {0, 0, 255, 0};
    AdjustHSLRect(*b, b->BoundsRect(), nullptr, 0, 0, 0);
    EXPECT_EQ(b->Line32(1)[1], (TFColorA{0, 0, 255, 0}));
    TOwned<TSysBitmap> rgb = CreateSysBitmap(2, 1, PixelFormatR8G8B8());
    rgb->ScanLine(0)[0] = 255;
    // Any format other than A8R8G8B8 must be left alone: its rows do not hold four-byte pixels.
    AdjustHSLRect(*rgb, rgb->BoundsRect(), nullptr, 120, 0, 0);
    EXPECT_EQ(rgb->ScanLine(0)[0], 255);
    // A rectangle reaching outside is cut to the bitmap.
    AdjustHSLRect(*b, {2, -5, 50, 2}, nullptr, 120, 0, 0);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 3; ++x) {
            bool inside = x == 2 && y < 2;
            EXPECT_EQ(b->Line32(y)[x], (inside ? TFColorA{1, 255, 1, 0} : TFColorA{0, 0, 255, 0}))
                << x << "," << y;
        }
    // Both rectangles are empty after clipping, the first because it lies wholly outside, the
    // second because its left edge is beyond its right one. Neither may touch a pixel.
    AdjustHSLRect(*b, {-100, -100, -50, -50}, nullptr, 120, 0, 0);
    AdjustHSLRect(*b, {3, 0, 1, 3}, nullptr, 120, 0, 0);
    EXPECT_EQ(b->Line32(0)[0], (TFColorA{0, 0, 255, 0}));
}

struct TStopAfter {
    int Rows;
    const void* Sender = nullptr;
    static bool Call(void* data, const void* sender) {
        auto* s = static_cast<TStopAfter*>(data);
        s->Sender = sender;
        // With Rows = 2 the first call leaves 1 and answers true, the second leaves 0 and answers
        // false. The callback runs after a row is done, so exactly two rows are converted.
        return --s->Rows > 0;
    }
};

TEST(HSL, LoadCallbackStops) {
    TOwned<TSysBitmap> b = Bitmap32(2, 4);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 2; ++x)
            b->Line32(y)[x] = {0, 0, 255, 0};
    TStopAfter stop{2};
    TLoadCallback callback{&TStopAfter::Call, &stop};
    const TLoadCallback* before = SetLoadCallback(&callback);
    int sender = 0;
    AdjustHSLRect(*b, b->BoundsRect(), &sender, 120, 0, 0);
    // The former callback is put back before the checks, since the callback set here points to
    // local variables that end with this test.
    SetLoadCallback(before);
    EXPECT_EQ(stop.Sender, &sender);
    for (int32_t y = 0; y < 4; ++y)
        EXPECT_EQ(b->Line32(y)[1], (y < 2 ? TFColorA{1, 255, 1, 0} : TFColorA{0, 0, 255, 0})) << y;
}

TEST(HSL, ConversionsOverEveryValue) {
    int64_t mismatches = 0;
    for (uint32_t c = 0; c < (1u << 24); ++c) {
        int r = int(c >> 16), g = int((c >> 8) & 255), b = int(c & 255);
        double h, s, l;
        TReference::ToHSL(r, g, b, h, s, l);
        THSL got = RGBToHSL(r, g, b);
        // The comparison comes first in the condition, so the counter grows for every mismatch,
        // also once the messages have stopped.
        if (!(got == THSL{int32_t(h), int32_t(s), int32_t(l)}) && ++mismatches <= 5)
            ADD_FAILURE() << "RGBToHSL " << r << "," << g << "," << b;
        // The same three numbers read as H, S, L.
        int wr, wg, wb;
        TReference::ToRGB(r, g, b, wr, wg, wb);
        TFColorA back = HSLToRGB({r, g, b});
        if (!(back == TFColorA{uint8_t(wb), uint8_t(wg), uint8_t(wr), 0}) && ++mismatches <= 5)
            ADD_FAILURE() << "HSLToRGB " << r << "," << g << "," << b;
    }
    EXPECT_EQ(mismatches, 0);
}

// Every one of the 2^24 colours, in rows that also repeat colours, against the reference.
TEST(HSL, AllColoursMatchTheReference) {
    struct TShift {
        int32_t Hue, Sat, Light;
    } shifts[] = {{120, -30, 20}, {-200, 45, -35}};
    TOwned<TSysBitmap> b = Bitmap32(4096, 4096);
    for (const TShift& s : shifts) {
        for (uint32_t c = 0; c < (1u << 24); ++c) {
            // The upper 12 bits of the colour select the row and the lower 12 the column, so each
            // colour has one pixel. The alpha varies as well, to show that it survives. The bitmap
            // is filled anew for each shift because the adjustment overwrites it.
            b->Line32(int32_t(c >> 12))[c & 4095] = {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16),
                                                     uint8_t(c * 7)};
        }
        AdjustHSLRect(*b, b->BoundsRect(), nullptr, s.Hue, s.Sat, s.Light);
        int64_t mismatches = 0;
        for (uint32_t c = 0; c < (1u << 24); ++c) {
            // The input is rebuilt from the counter, since the bitmap now holds the results.
            TFColorA in{uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), uint8_t(c * 7)};
            TFColorA want = TReference::Adjust(in, s.Hue, s.Sat, s.Light);
            TFColorA got = b->Line32(int32_t(c >> 12))[c & 4095];
            if (!(got == want) && ++mismatches <= 5)
                ADD_FAILURE() << "colour " << std::hex << c << " shift " << s.Hue << ": got "
                              << int(got.R) << "," << int(got.G) << "," << int(got.B) << " want "
                              << int(want.R) << "," << int(want.G) << "," << int(want.B);
        }
        EXPECT_EQ(mismatches, 0) << s.Hue;
    }
    // Runs of one colour take the kept conversion.
    TOwned<TSysBitmap> run = Bitmap32(5, 1);
    for (int32_t x = 0; x < 5; ++x)
        run->Line32(0)[x] = {30, 60, 90, uint8_t(x)};
    // One channel differs by 1 in the middle of the run, so a conversion kept for the neighbours
    // must not be used here. The alphas 0 to 4 show that alpha is not kept along with the colour.
    run->Line32(0)[3] = {31, 60, 90, 3};
    AdjustHSLRect(*run, run->BoundsRect(), nullptr, 50, 10, -10);
    for (int32_t x = 0; x < 5; ++x) {
        TFColorA in{uint8_t(x == 3 ? 31 : 30), 60, 90, uint8_t(x)};
        EXPECT_EQ(run->Line32(0)[x], TReference::Adjust(in, 50, 10, -10)) << x;
    }
}

} // namespace
