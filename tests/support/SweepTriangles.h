// The triangles a sweeping geometry generator of the 3D transitions (broom, clock hand) hands
// to its callback: collected for tests, counted and checked for fuzz targets (a vertex that
// is not finite, or an opacity outside 0..255, aborts the run), or summed for benchmarks
// (SweepBench.h). Header only.
#pragma once

#include "KivLib2/3DEngine/BroomGenerator.h"
#include "tests/support/FuzzAssertions.h"

#include <cmath>
#include <cstdlib>
#include <vector>

struct TSweptTriangle {
    TPoint3F p, q, r;
};

inline void CollectSwept(void* data, const TPoint3F& p, const TPoint3F& q, const TPoint3F& r) {
    static_cast<std::vector<TSweptTriangle>*>(data)->push_back({p, q, r});
}

// Every triangle of one sweep of the generator at angle.
template <class TGenerator>
std::vector<TSweptTriangle> SweepTriangles(TGenerator& generator, float angle) {
    std::vector<TSweptTriangle> out;
    generator.Callback = &CollectSwept;
    generator.UserData = &out;
    generator.Sweep(angle);
    return out;
}

struct TSweptCount {
    int32_t Triangles = 0;
};

inline void CheckSwept(void* data, const TPoint3F& p, const TPoint3F& q, const TPoint3F& r) {
    ++static_cast<TSweptCount*>(data)->Triangles;
    for (const TPoint3F* v : {&p, &q, &r}) {
        FuzzExpect(std::isfinite(v->x) && std::isfinite(v->y));
        FuzzExpect(v->z >= 0 && v->z <= 255);
    }
}

// For benchmarks: a sum over the triangles that the compiler cannot leave out.
struct TSweptSum {
    float Sum = 0;
    int32_t Triangles = 0;
};

inline void SumSwept(void* data, const TPoint3F& p, const TPoint3F& q, const TPoint3F& r) {
    TSweptSum* s = static_cast<TSweptSum*>(data);
    s->Sum += p.x + q.y + r.z;
    ++s->Triangles;
}
