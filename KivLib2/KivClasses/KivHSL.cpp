#include "KivLib2/KivClasses/KivHSL.h"

#include "KivLib2/Win32/tyrLoadCallBack.h"
#include "RixLib/Graphics/rixPixelFormats.h"

#include <algorithm>
#include <vector>

namespace {

// num / den rounded to nearest, ties to even; both not negative, den above 0. Exact where
// the real quotient would be rounded, so it agrees with rounding the real number.
constexpr int32_t RoundedQuotient(int32_t num, int32_t den) {
    int32_t q = num / den, r = num % den;
    if (2 * r > den || (2 * r == den && (q & 1)))
        ++q;
    return q;
}

// The saturation of a colour by its max - min and its max + min (or 511 - max - min, for
// light colours): (max - min) x 255 / that, rounded; and for the hue's division by
// 2 (max - min), the multiplier ceil(2^32 / d), which divides exactly every numerator the
// hue has (below 2^17, far under 2^32 / d). 65 KB made once.
struct TSaturationTable {
    uint8_t Value[256][256] = {};
    uint64_t Reciprocal[512] = {};
    TSaturationTable() {
        for (int32_t den = 1; den < 256; ++den)
            for (int32_t delta = 0; delta <= den; ++delta)
                Value[delta][den] = uint8_t(RoundedQuotient(delta * 255, den));
        for (uint64_t d = 1; d < 512; ++d)
            Reciprocal[d] = ((uint64_t(1) << 32) + d - 1) / d;
    }
};

const TSaturationTable& SaturationTable() {
    static const TSaturationTable table;
    return table;
}

// One channel of HSLToRGB, in 65025ths: with m1 = a / 65025 and m2 = b / 65025 the real
// formula's value x 255 is n / 65025 for a whole n. Such a value is never half-way between
// two integers (65025 is odd), and it lies at least 1 / 130050 from every half, far beyond
// the error of computing it in doubles, so rounding n / 65025 gives what the real formula
// gives.
inline uint8_t Channel(int32_t h, int32_t a, int32_t b) {
    h = h > 255 ? h - 255 : h < 0 ? h + 255 : h;
    // Chosen without branches: the hues of a picture's pixels do not follow a pattern.
    const int32_t up = 255 * a + 6 * h * (b - a);
    const int32_t down = 255 * a + 6 * (170 - h) * (b - a);
    const int32_t n = h <= 42 ? up : h <= 127 ? 255 * b : h < 170 ? down : 255 * a;
    // n is not negative and never at a half: plain rounding.
    return uint8_t((2 * n + 65025) / 130050);
}

inline uint8_t ClampByte(int64_t v) {
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

// A shift of degrees or percent scaled to the 0..255 range, truncated toward zero; 64-bit so
// that no shift overflows.
inline int64_t ScaledShift(int32_t shift, int32_t range) {
    return int64_t(shift) * 256 / range;
}

inline THSL ToHSL(int32_t red, int32_t green, int32_t blue, const TSaturationTable& table) {
    const int32_t mx = std::max({red, green, blue});
    const int32_t mn = std::min({red, green, blue});
    const int32_t sum = mx + mn;
    THSL out;
    // L = sum / 2 rounded to even; the test L < 128 is sum < 256.
    out.L = RoundedQuotient(sum, 2);
    if (mx == mn)
        return out;
    const int32_t delta = mx - mn;
    out.S = table.Value[delta][sum < 256 ? sum : 511 - sum];
    // H = 42.5 x (x / delta + k) = 85 (x + k delta) / (2 delta), taken in whole numbers so
    // that a value half-way between two integers is seen as such and rounded to even. A
    // negative hue (red at the top, blue above green) goes once round the 255 scale.
    const int32_t hr = 85 * (green - blue) + (green < blue ? 510 * delta : 0);
    const int32_t hg = 85 * (blue - red + 2 * delta);
    const int32_t hb = 85 * (red - green + 4 * delta);
    const int32_t num = red == mx ? hr : green == mx ? hg : hb;
    const int32_t den = 2 * delta;
    int32_t q = int32_t((uint64_t(num) * table.Reciprocal[den]) >> 32);
    const int32_t twice = 2 * (num - q * den);
    q += twice > den || (twice == den && (q & 1));
    out.H = q;
    return out;
}

inline TFColorA ToRGB(const THSL& hsl) {
    const int32_t h = hsl.H, s = hsl.S, l = hsl.L;
    if (s == 0) {
        uint8_t v = ClampByte(l);
        return {v, v, v, 0};
    }
    int32_t a, b; // m1 and m2 in 65025ths
    if (l >= 128) {
        b = 255 * s + 255 * l - s * l;
        a = 255 * l - 255 * s + s * l;
    } else {
        b = l * (s + 255);
        a = l * (255 - s);
    }
    return {Channel(h - 85, a, b), Channel(h, a, b), Channel(h + 85, a, b), 0};
}

} // namespace

THSL RGBToHSL(int32_t red, int32_t green, int32_t blue) {
    return ToHSL(red, green, blue, SaturationTable());
}

TFColorA HSLToRGB(const THSL& hsl) {
    return ToRGB(hsl);
}

void AdjustHSLRect(TSysBitmap& bitmap, const TRect& rect, const void* sender, int32_t hueShift,
                   int32_t saturationShift, int32_t lightnessShift) {
    if ((hueShift == 0 && saturationShift == 0 && lightnessShift == 0) || !bitmap.PixelFormat() ||
        bitmap.PixelFormat()->Name() != "A8R8G8B8")
        return;
    const int32_t left = std::max(rect.Left, 0), right = std::min(rect.Right, bitmap.Width());
    const int32_t top = std::max(rect.Top, 0), bottom = std::min(rect.Bottom, bitmap.Height());
    const int32_t dh = int32_t(ScaledShift(hueShift, 360) % 256);
    const int64_t ds = ScaledShift(saturationShift, 100);
    const int64_t dl = ScaledShift(lightnessShift, 100);
    const TSaturationTable& table = SaturationTable();
    // Pictures repeat their colours: a small memo of conversions, direct-mapped by a hash of
    // the colour, answers most pixels of a photograph without converting them again.
    // Small rectangles (button faces) get a small memo: it is made for every call.
    const int64_t area = int64_t(std::max(right - left, 0)) * std::max(bottom - top, 0);
    const uint32_t memoBits = area >= 65536 ? 14 : 10;
    constexpr uint32_t Empty = 0xFFFFFFFFu;
    std::vector<uint32_t> memoKeys(size_t(1) << memoBits, Empty);
    std::vector<TFColorA> memoValues(size_t(1) << memoBits);
    for (int32_t y = top; y < bottom; ++y) {
        TFColorA* row = bitmap.Line32(y);
        for (int32_t x = left; x < right; ++x) {
            TFColorA& p = row[x];
            const uint32_t key = (uint32_t(p.R) << 16) | (uint32_t(p.G) << 8) | p.B;
            const uint32_t slot = (key * 2654435761u) >> (32 - memoBits);
            const uint8_t alpha = p.A;
            if (memoKeys[slot] != key) {
                THSL hsl = ToHSL(p.R, p.G, p.B, table);
                hsl.H = (hsl.H + dh + 256) & 255;
                hsl.S = ClampByte(hsl.S + ds);
                hsl.L = ClampByte(hsl.L + dl);
                memoKeys[slot] = key;
                memoValues[slot] = ToRGB(hsl);
            }
            p = memoValues[slot];
            p.A = alpha;
        }
        if (!CallLoadCallback(sender))
            return;
    }
}
