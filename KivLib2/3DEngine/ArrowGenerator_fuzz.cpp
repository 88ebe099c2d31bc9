// Random arrows over random rectangles, centres (inside and outside), soft widths and
// angles, any float the input spells included: every vertex is finite with z in 0..255, and
// a sweep emits a bounded number of triangles.
#include "KivLib2/3DEngine/ArrowGenerator.h"
#include "tests/support/FuzzBytes.h"
#include "tests/support/SweepTriangles.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// A value in from..from + span.
float Scaled(TFuzzBytes& in, float from, float span) {
    return from + float(in.Word()) / 65535.0f * span;
}

float RawFloat(TFuzzBytes& in) {
    uint32_t bits = uint32_t(in.Word()) | (uint32_t(in.Word()) << 16);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TFuzzBytes in{data, size};
    uint8_t mode = in.Byte();
    float top = Scaled(in, -2000, 4000), height = Scaled(in, 1, 4000);
    float left = Scaled(in, -2000, 4000), width = Scaled(in, 1, 4000);
    float cx = Scaled(in, left - width, 3 * width), cy = Scaled(in, top - height, 3 * height);
    float soft = (mode & 1) ? Scaled(in, 0, 3 * (width + height)) : RawFloat(in);
    if (!std::isfinite(soft))
        soft = 0;
    float angle = (mode & 2) ? Scaled(in, 0, 6.2831855f) : RawFloat(in);
    if (std::isinf(angle) || std::fabs(angle) > 1e6f)
        angle = 1;
    TArrow arrow(top, height, left, width, cx, cy, soft);
    FuzzExpect(arrow.SoftWidth >= 0.001f);
    TSweptCount count;
    arrow.Callback = &CheckSwept;
    arrow.UserData = &count;
    arrow.Sweep(angle);
    FuzzExpect(count.Triangles <= 20000);
    return 0;
}
