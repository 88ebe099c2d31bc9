// Flat transition filters made from raw parameter bits (NaN, infinities, negative and huge
// widths, centres, cell counts, durations, positions) and drawn into a 2 x 2 grid of counting
// tiles: nothing raises or asserts, every vertex is finite with an opacity in 0..255, and a
// frame emits a bounded number of triangles.
#include "KivLib2/3DEngine/rixDrawFilter.h"
#include "tests/support/FuzzAssertions.h"
#include "tests/support/FuzzBytes.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

void Expect(bool condition) {
    if (!condition)
        std::abort();
}

class TCountingTile : public TEffTile {
public:
    using TEffTile::TEffTile;
    void BeginDraw(bool, bool) override {
        Expect(!Open);
        Open = true;
    }
    void AddAlphaTriangle(const TPoint3F* p) override {
        Expect(Open);
        for (int i = 0; i < 3; ++i) {
            Expect(std::isfinite(p[i].x) && std::isfinite(p[i].y));
            Expect(p[i].z >= 0 && p[i].z <= 255);
        }
        ++*Triangles;
    }
    void AddColouredTriangle(const TPoint3F*, const uint32_t*) override { Expect(false); }
    void AddGreyTriangle(const TPoint3F* s, const TPoint2F* p) override {
        Expect(Open);
        for (int i = 0; i < 3; ++i) {
            Expect(std::isfinite(s[i].x) && std::isfinite(s[i].y) && s[i].z == 255);
            Expect(std::isfinite(p[i].x) && std::isfinite(p[i].y));
        }
        ++*Triangles;
    }
    void Add3DTriangle(const TPoint4F*, const uint32_t*) override { Expect(false); }
    void Add3DGreyTriangle(const TPoint3F*, const TPoint4F*) override { Expect(false); }
    void EndDraw() override {
        Expect(Open);
        Open = false;
    }
    bool Open = false;
    int64_t* Triangles = nullptr;
};

class TCountingController : public TEffController {
public:
    explicit TCountingController(const TRect& clip) : Clip(clip) {
        const float columns[3] = {float(clip.Left), float(clip.Left) + 256, float(clip.Right)};
        const float rows[3] = {float(clip.Top), float(clip.Top) + 256, float(clip.Bottom)};
        SetGrid(columns, 2, 2, rows);
    }
    TOwned<TEffTile> CreateTile(const TRect& rect, int32_t column, int32_t row) override {
        auto* t = new TCountingTile(this, rect, column, row);
        t->Triangles = &Triangles;
        return TOwned<TEffTile>(t);
    }
    void GetRect(TRect& rect) override { rect = Clip; }
    TRect Clip;
    int64_t Triangles = 0;
};

float RawFloat(TFuzzBytes& in) {
    uint32_t bits = uint32_t(in.Word()) | uint32_t(in.Word()) << 16;
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

int32_t RawInt(TFuzzBytes& in) {
    return int32_t(uint32_t(in.Word()) | uint32_t(in.Word()) << 16);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RaiseAssertionsWhileFuzzing();
    TFuzzBytes in{data, size};
    const int kind = in.Byte() % 10;
    // The content may be anything a show gives; the clip is the drawer's screen.
    const TRect rect{int16_t(in.Word()), int16_t(in.Word()), int16_t(in.Word()),
                     int16_t(in.Word())};
    const TRect clip{0, 0, 300 + in.Byte(), 200 + in.Byte()};
    const float soft = RawFloat(in), duration = RawFloat(in);
    const float fx = RawFloat(in), fy = RawFloat(in);
    TOwned<TDrawFilter> f;
    // Bands per frame: the core and at most fourteen eased ones.
    int64_t emitted = 15;
    switch (kind) {
    case 0:
        f.reset(new TAlphaFilter);
        emitted = 2;
        break;
    case 1:
        f.reset(new TCircleFilter(fx, fy));
        emitted *= 256;
        break;
    case 2:
        f.reset(new THLines(fx, fy));
        emitted *= 4;
        break;
    case 3:
        f.reset(new TVLines(fx, fy));
        emitted *= 4;
        break;
    case 4:
        f.reset(new TDiagLines(in.Byte(), in.Byte() & 1));
        emitted *= 4;
        break;
    case 5:
        f.reset(new TRhombFilter(fx, fy));
        emitted *= 8;
        break;
    case 6:
        f.reset(new TSquareFilter(fx, fy));
        emitted *= 8;
        break;
    case 7: {
        // Rows from one byte keep a frame's cells to a few hundred thousand.
        const int32_t columns = RawInt(in), rows = int8_t(in.Byte());
        f.reset(new TRandomFilter(columns, rows, RawInt(in), RawFloat(in)));
        auto& r = static_cast<TRandomFilter&>(*f);
        Expect(r.Columns >= 1 && r.Columns <= MaxRandomCells);
        Expect(r.Rows >= 1 && r.Rows <= MaxRandomCells);
        emitted = 2 * int64_t(r.Columns) * r.Rows;
        break;
    }
    case 8:
        f.reset(new TSlideFilter(int8_t(in.Byte())));
        emitted = 0;
        break;
    default:
        f.reset(new TPushFilter(int8_t(in.Byte())));
        emitted = 0;
        break;
    }
    try {
        f->Init(rect, soft, duration);
        f->ClipRect = clip;
        TCountingController controller(clip);
        for (int i = 0; i < 3; ++i) {
            f->SetPosition(RawFloat(in));
            Expect(f->Position >= 0 && std::isfinite(f->Position));
            const float t = f->Progress();
            Expect(t >= 0 && t <= 1);
            controller.Triangles = 0;
            f->Draw(&controller);
            // A triangle cut by the grid's two lines gives at most four pieces of at most
            // seven corners each; the slide draws two triangles per tile.
            const int64_t bound = kind >= 8 ? 8 : emitted * 20;
            Expect(controller.Triangles <= bound);
        }
        if (kind == 9) {
            const TPoint2F o = static_cast<TPushFilter&>(*f).PushOffset(clip);
            Expect(std::isfinite(o.x) && std::isfinite(o.y));
        }
    } catch (...) {
        std::abort();
    }
    return 0;
}
