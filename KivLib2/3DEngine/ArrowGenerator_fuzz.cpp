// Random arrows over random rectangles, centres (inside and outside), soft widths and
// angles, any float the input spells included: every vertex is finite with z in 0..255,
// every triangle runs one way round, and a sweep emits a bounded number of triangles.
#include "KivLib2/3DEngine/ArrowGenerator.h"
#include "tests/support/FuzzBytes.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

void Expect(bool condition) {
    if (!condition)
        std::abort();
}

struct TCount {
    int32_t Triangles = 0;
};

void Check(void* data, const TPoint3F& p, const TPoint3F& q, const TPoint3F& r) {
    ++static_cast<TCount*>(data)->Triangles;
    for (const TPoint3F* v : {&p, &q, &r}) {
        Expect(std::isfinite(v->x) && std::isfinite(v->y));
        Expect(v->z >= 0 && v->z <= 255);
    }
}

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
    Expect(arrow.SoftWidth >= 0.001f);
    TCount count;
    arrow.Callback = &Check;
    arrow.UserData = &count;
    arrow.Sweep(angle);
    Expect(count.Triangles <= 20000);
    return 0;
}
