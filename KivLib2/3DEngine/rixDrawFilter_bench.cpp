// A frame of the soft circle wipe and of the random cells over a 1920x1080 picture on the
// render-target grid, against handing a plain strip grid of the same number of triangles to
// the same multi tile (the cut along the grid costs both alike).
#include "KivLib2/3DEngine/kivD3DEffecter.h"
#include "KivLib2/3DEngine/rixDrawFilter.h"
#include "tests/support/BenchRatio.h"
#include "tests/support/StripGrid.h"

#include <memory>

namespace {

constexpr int32_t Width = 1920, Height = 1080;

class TSumTile : public TEffTile {
public:
    using TEffTile::TEffTile;
    void BeginDraw(bool, bool) override {}
    void AddAlphaTriangle(const TPoint3F* p) override {
        *Sum += p[0].x + p[1].y + p[2].z;
        ++*Triangles;
    }
    void AddColouredTriangle(const TPoint3F*, const uint32_t*) override {}
    void AddGreyTriangle(const TPoint3F*, const TPoint2F*) override {}
    void Add3DTriangle(const TPoint4F*, const uint32_t*) override {}
    void Add3DGreyTriangle(const TPoint3F*, const TPoint4F*) override {}
    void EndDraw() override {}
    float* Sum = nullptr;
    int64_t* Triangles = nullptr;
};

// The controller over the grid the effecter makes for the picture, or over one huge cell
// that takes every triangle whole.
class TSumController : public TEffController {
public:
    explicit TSumController(bool oneCell = false) {
        std::vector<float> cb{0}, rb{0};
        if (oneCell) {
            cb = {-1e6f, 1e6f};
            rb = {-1e6f, 1e6f};
        } else {
            std::vector<int32_t> columns, rows;
            RenderTargetGrid(Width, Height, 4096, 4096, columns, rows);
            for (int32_t c : columns)
                cb.push_back(cb.back() + float(c));
            for (int32_t r : rows)
                rb.push_back(rb.back() + float(r));
            cb.back() = Width;
            rb.back() = Height;
        }
        SetGrid(cb.data(), int32_t(cb.size()) - 1, int32_t(rb.size()) - 1, rb.data());
    }
    TOwned<TEffTile> CreateTile(const TRect& rect, int32_t column, int32_t row) override {
        auto* t = new TSumTile(this, rect, column, row);
        t->Sum = &Sum;
        t->Triangles = &Triangles;
        return TOwned<TEffTile>(t);
    }
    void GetRect(TRect& rect) override { rect = {0, 0, Width, Height}; }
    float Sum = 0;
    int64_t Triangles = 0;
};

TOwned<TDrawFilter> Made(TDrawFilter* f) {
    TOwned<TDrawFilter> owned(f);
    owned->Init({0, 0, Width, Height}, 200, 1000);
    owned->ClipRect = {0, 0, Width, Height};
    return owned;
}

TDrawFilter* Circle() {
    return new TCircleFilter(0.5f, 0.5f);
}

TDrawFilter* Cells() {
    return new TRandomFilter(40, 30, 1234, 20);
}

// The triangles the filter hands to the multi tile in one frame half way.
int32_t FilterTriangles(TDrawFilter* (*make)()) {
    TSumController one(true);
    TOwned<TDrawFilter> f = Made(make());
    f->SetPosition(500);
    f->Draw(&one);
    return int32_t(one.Triangles);
}

void StripGrid(benchmark::State& state, TDrawFilter* (*make)()) {
    const int32_t strips = FilterTriangles(make) / 2;
    TSumController controller;
    TMultiTile* mt = controller.GetMultiTile();
    for (auto _ : state) {
        mt->BeginDraw(true, false);
        EmitStripGrid(strips, float(Width), float(Height),
                      [&](const TPoint3F& a, const TPoint3F& b, const TPoint3F& c) {
                          const TPoint3F t[3] = {a, b, c};
                          mt->AddAlphaTriangle(t);
                      });
        mt->EndDraw();
        benchmark::DoNotOptimize(controller.Sum);
    }
}

void FilterFrames(benchmark::State& state, TDrawFilter* (*make)()) {
    TSumController controller;
    TOwned<TDrawFilter> f = Made(make());
    int32_t frame = 0;
    for (auto _ : state) {
        // Frames around the middle, where the whole soft edge lies in the picture.
        f->SetPosition(400 + float(frame++ % 200));
        f->Draw(&controller);
        benchmark::DoNotOptimize(controller.Sum);
    }
}

} // namespace

BENCHMARK_CAPTURE(StripGrid, Circle, &Circle)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(FilterFrames, Circle, &Circle)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(StripGrid, Cells, &Cells)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(FilterFrames, Cells, &Cells)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    return RunBenchmarksWithRatios(
        argc, argv,
        {{"circle_wipe_vs_strip_grid", "StripGrid/Circle", "FilterFrames/Circle"},
         {"random_cells_vs_strip_grid", "StripGrid/Cells", "FilterFrames/Cells"}});
}
