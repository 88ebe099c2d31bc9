// Random rolls of every type, flat and in depth, over random rectangles, radii, curvings,
// strip widths, turn limits and folds: every strip vertex and every mapped point is finite,
// and the number of strips stays within the rectangle's extent; mapped points are finite
// for any curving up to a million.
#include "KivLib2/3DEngine/RollTriangles3.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

void Expect(bool condition) {
    if (!condition)
        std::abort();
}

struct TCount {
    int64_t Triangles = 0;
};

void Check(void* data, const TPoint3F& p, const TPoint3F& q, bool, const TPoint3F& r) {
    ++static_cast<TCount*>(data)->Triangles;
    for (const TPoint3F* v : {&p, &q, &r})
        Expect(std::isfinite(v->x) && std::isfinite(v->y) && std::isfinite(v->z));
}

float Scaled(const uint8_t* d, float limit) {
    return float(d[0] | (d[1] << 8)) / 65535.0f * limit;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 24)
        return 0;
    int32_t type = 1 + data[0] % 8;
    bool is3D = data[0] & 0x10;
    float left = Scaled(data + 1, 4000) - 2000, top = Scaled(data + 3, 4000) - 2000;
    float width = 1 + Scaled(data + 5, 3000), height = 1 + Scaled(data + 7, 3000);
    float curving;
    std::memcpy(&curving, data + 9, sizeof curving);
    TRoller3 roller(type, left, top, left + width, top + height, is3D, curving);
    float radius;
    std::memcpy(&radius, data + 13, sizeof radius);
    roller.SetRadius(radius);
    if (!(roller.Radius <= 1e5f))
        return 0;
    roller.BandWidth = int8_t(data[17]);
    roller.MaxAngle = Scaled(data + 18, 7);
    TCount count;
    roller.Callback = &Check;
    roller.UserData = &count;
    float start, end;
    roller.GetFoldRange(start, end);
    Expect(std::isfinite(start) && std::isfinite(end));
    float fold = start + (end - start) * Scaled(data + 20, 1.2f) - 0.1f * (end - start);
    roller.SetFold(fold);
    Expect(count.Triangles <= 2 * int64_t(width + height + 8));
    // The depth grows with the curving: only a plausible one must map to finite depths.
    if (roller.Is3D && !(roller.Curving <= 1e6f))
        return 0;
    for (float fx : {0.0f, 0.5f, 1.0f})
        for (float fy : {0.0f, 0.5f, 1.0f}) {
            TPoint3F out;
            roller.MapPoint({left + fx * width, top + fy * height, 0}, out);
            Expect(std::isfinite(out.x) && std::isfinite(out.y) && std::isfinite(out.z));
        }
    return 0;
}
