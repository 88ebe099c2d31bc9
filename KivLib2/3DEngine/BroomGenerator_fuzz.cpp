// Random brooms of every direction over random rectangles, widths and sweep angles: every
// vertex is finite with z in 0..255, and a sweep emits at most 1000 triangles.
#include "KivLib2/3DEngine/BroomGenerator.h"
#include "tests/support/SweepTriangles.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// A value in 0..limit from two bytes.
float Scaled(const uint8_t* d, float limit) {
    // The low byte comes first; 0xFFFF gives exactly limit.
    return float(d[0] | (d[1] << 8)) / 65535.0f * limit;
}

// Only the low three bits of kind choose the direction, so the flag in bit 7 of the same byte does
// not disturb it.
std::unique_ptr<TBroom> Make(int kind, float t, float h, float l, float w, float bw, float s) {
    switch (kind % 8) {
    case 0:
        return std::make_unique<TBroomUp>(t, h, l, w, bw, s);
    case 1:
        return std::make_unique<TBroomDown>(t, h, l, w, bw, s);
    case 2:
        return std::make_unique<TBroomRight>(t, h, l, w, bw, s);
    case 3:
        return std::make_unique<TBroomLeft>(t, h, l, w, bw, s);
    case 4:
        return std::make_unique<TBroomUpRight>(t, h, l, w, bw, s);
    case 5:
        return std::make_unique<TBroomDownRight>(t, h, l, w, bw, s);
    case 6:
        return std::make_unique<TBroomDownLeft>(t, h, l, w, bw, s);
    default:
        return std::make_unique<TBroomUpLeft>(t, h, l, w, bw, s);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Byte 0 holds direction and flag, bytes 1 to 12 six two-byte values, bytes 13 to 16 the raw
    // angle.
    if (size < 17)
        return 0;
    // The added 1 keeps both sides at least a pixel long, as CentreX and CentreY divide by them.
    float top = Scaled(data + 1, 4000) - 2000, height = 1 + Scaled(data + 3, 4000);
    float left = Scaled(data + 5, 4000) - 2000, width = 1 + Scaled(data + 7, 4000);
    float bw = Scaled(data + 9, 1000), soft = Scaled(data + 11, 2000);
    if (data[0] & 0x80)
        soft = 0;
    std::unique_ptr<TBroom> broom = Make(data[0], top, height, left, width, bw, soft);
    FuzzExpect(std::isfinite(broom->SoftAngle) && broom->SoftAngle >= 0);
    float angle;
    std::memcpy(&angle, data + 13, sizeof angle);
    // The four bytes can form any bit pattern, NaN and infinities included.
    if (!std::isfinite(angle))
        angle = 0;
    TSweptCount count;
    broom->Callback = &CheckSwept;
    broom->UserData = &count;
    broom->Sweep(angle);
    FuzzExpect(count.Triangles > 0 && count.Triangles <= 1000);
    float start, end;
    broom->GetRange(start, end);
    // The first angle can be any finite float; this one stays within the broom's range, from start
    // at byte value 0 to end at 255.
    broom->Sweep(start + (end - start) * float(data[0]) / 255.0f);
    return 0;
}
