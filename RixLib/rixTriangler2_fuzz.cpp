// Random grids and polygons through the 2D separator: vertices on the lines, degenerate,
// huge and non-finite coordinates. Every piece has at least 3 finite vertices inside its
// cell, and a triangle inside the grid keeps its area over its pieces.
#include "RixLib/rixTriangler2.h"
#include "tests/support/FuzzBytes.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// Aborting hands the failing input to the fuzzer, and unlike assert it stays active when NDEBUG is
// defined.
void Expect(bool condition) {
    if (!condition)
        std::abort();
}

struct TReader : TFuzzBytes {
    float Raw() {
        uint32_t bits = 0;
        // The lowest byte comes first; the four bytes may form any bit pattern, NaN, infinities
        // and subnormals included.
        for (int i = 0; i < 4; ++i)
            bits |= uint32_t(Byte()) << (8 * i);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
};

std::vector<float> Bounds(TReader& in, int32_t count) {
    std::vector<float> b;
    // The start is a multiple of 4 from -512 to 508 and each step is 1 to 256, so the lines
    // strictly ascend, as the separator requires, and are whole numbers a float holds exactly.
    float at = float(int8_t(in.Byte())) * 4;
    for (int32_t i = 0; i <= count; ++i) {
        b.push_back(at);
        at += float(1 + in.Byte());
    }
    return b;
}

// A coordinate drawn to hit the interesting places: a line, between lines, far out, raw bits.
float Coordinate(TReader& in, const std::vector<float>& bounds) {
    // One byte picks the case and, through bit 3, the sign: 2 gives -3.4e38, while 8, which also
    // leaves remainder 2, gives +3.4e38.
    uint8_t kind = in.Byte();
    switch (kind % 6) {
    case 0:
        return bounds[in.Byte() % bounds.size()];
    case 1:
        return in.Raw();
    case 2:
        return (kind & 8 ? 1 : -1) * 3.4e38f;
    case 3:
        return (kind & 8 ? 1 : -1) * std::numeric_limits<float>::max();
    default:
        // Reaches from 20 before the first line (byte 0) to 20 past the last (byte 255), so
        // polygons also stick out of the grid.
        return bounds.front() - 20 +
               (bounds.back() - bounds.front() + 40) * float(in.Byte()) / 255.0f;
    }
}

// Shoelace sum over the closed ring. The sign follows the winding, so a piece with reversed
// winding would upset the total.
double SignedArea(const TPoint3F* p, int32_t n) {
    double twice = 0;
    for (int32_t i = 0; i < n; ++i) {
        const TPoint3F& a = p[i];
        const TPoint3F& b = p[(i + 1) % n];
        twice += double(a.x) * b.y - double(b.x) * a.y;
    }
    return twice / 2;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TReader in{{data, size}};
    int32_t columns = 1 + in.Byte() % 8, rows = 1 + in.Byte() % 8;
    std::vector<float> cb = Bounds(in, columns), rb = Bounds(in, rows);
    T2DSeparator s(cb.data(), columns, rb.data(), rows);
    int32_t polygons = 1 + in.Byte() % 4;
    for (int32_t k = 0; k < polygons && in.Size > 0; ++k) {
        // Sizes 0 to 9 include those below 3, which must add nothing; for 0 the last index is -1
        // and no point is read.
        int32_t n = in.Byte() % 10;
        std::vector<TPoint3F> polygon(static_cast<size_t>(n));
        for (TPoint3F& p : polygon) {
            p.x = Coordinate(in, cb);
            p.y = Coordinate(in, rb);
            p.z = float(in.Byte()) / 255.0f;
        }
        // Emptied per polygon, so that total belongs to this one alone.
        s.ClearCells();
        s.Split(polygon.data(), n - 1, 0);
        double total = 0;
        bool finite = true;
        for (const TPoint3F& p : polygon)
            finite = finite && std::isfinite(p.x) && std::isfinite(p.y);
        for (int32_t r = 0; r < rows; ++r)
            for (int32_t c = 0; c < columns; ++c) {
                const TCell& cell = s.GetCell(c, r);
                Expect(cell.PolygonCount == 0 || finite);
                // No vertices of a dropped piece may remain behind the last end.
                Expect(cell.PolygonCount == 0 ||
                       cell.PolygonEnds[size_t(cell.PolygonCount) - 1] == cell.VertexCount);
                int32_t start = 0;
                for (int32_t e = 0; e < cell.PolygonCount; ++e) {
                    int32_t end = cell.PolygonEnds[size_t(e)];
                    Expect(end - start >= 3);
                    for (int32_t v = start; v < end; ++v) {
                        const TPoint3F& p = cell.Vertices[size_t(v)];
                        Expect(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
                        // No tolerance is needed: a crossing takes the line's own value, and its
                        // other coordinate is clamped to the segment.
                        Expect(p.x >= cb[size_t(c)] && p.x <= cb[size_t(c) + 1]);
                        Expect(p.y >= rb[size_t(r)] && p.y <= rb[size_t(r) + 1]);
                    }
                    total += SignedArea(&cell.Vertices[size_t(start)], end - start);
                    start = end;
                }
            }
        // A triangle is always convex; larger random polygons may cross themselves.
        if (n != 3 || !finite)
            continue;
        bool inside = true;
        for (const TPoint3F& p : polygon)
            inside = inside && p.x >= cb.front() && p.x <= cb.back() && p.y >= rb.front() &&
                     p.y <= rb.back();
        if (!inside)
            continue;
        // Scaled by the grid's area because a sliver has almost none of its own: a 100 by 100 grid
        // allows an error of 1.
        double extent = (cb.back() - cb.front()) * double(rb.back() - rb.front());
        Expect(std::fabs(total - SignedArea(polygon.data(), 3)) <= 1e-4 * extent);
    }
    return 0;
}
