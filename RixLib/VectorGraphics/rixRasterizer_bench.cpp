// Speed of filling glyph outlines at 12, 48 and 200 pixels: the same outlines (a line of
// Liberation Sans, unhinted, read through FreeType) turned into coverage by our outline
// builder and rasterizer and by FreeType's own anti-aliased outline renderer, each writing
// its coverage into an 8-bit bitmap of the same size (curves flattened inside the timing on
// both sides). A ratio above 1 means our rasterizer is faster. Painting the same outlines in
// a colour into an "A8R8G8B8" bitmap (TRasterHelper) is timed beside them, without a ratio.
#include "RixLib/VectorGraphics/rixRasterizerUtils.h"
#include "RixLib/VectorGraphics/rixTextVectorizer.h"
#include "tests/support/BenchRatio.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr const char* kFontFile = "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf";
constexpr const char* kText = "Hamburgefonstiv@&$Q8";

struct TDecompose {
    TPath* Path;
    float OffsetX;
    float Baseline;
    TPathPoint Point(const FT_Vector* v, int32_t command) const {
        return {OffsetX + float(v->x) / 64.0f, Baseline - float(v->y) / 64.0f, command};
    }
};

int MoveTo(const FT_Vector* to, void* user) {
    auto* d = static_cast<TDecompose*>(user);
    d->Path->Points.push_back(d->Point(to, pcMoveTo));
    return 0;
}
int LineTo(const FT_Vector* to, void* user) {
    auto* d = static_cast<TDecompose*>(user);
    d->Path->Points.push_back(d->Point(to, pcLineTo));
    return 0;
}
int ConicTo(const FT_Vector* control, const FT_Vector* to, void* user) {
    auto* d = static_cast<TDecompose*>(user);
    d->Path->Points.push_back(d->Point(control, pcQuadTo));
    d->Path->Points.push_back(d->Point(to, pcQuadTo));
    return 0;
}
int CubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
    auto* d = static_cast<TDecompose*>(user);
    d->Path->Points.push_back(d->Point(c1, pcCubicTo));
    d->Path->Points.push_back(d->Point(c2, pcCubicTo));
    d->Path->Points.push_back(d->Point(to, pcCubicTo));
    return 0;
}

// One line of glyphs at one pixel size, in both forms, and the canvases they are painted on.
struct TGlyphLine {
    TGlyphLine() = default;
    TGlyphLine(TGlyphLine&&) = default;
    // The helper may not be disposed with its bitmap open.
    ~TGlyphLine() {
        if (Helper && Helper->Bitmap())
            Helper->EndPaint();
    }
    std::vector<TPath> Paths;
    std::vector<FT_Outline> Outlines; // moved into place on the FreeType canvas
    int32_t Width = 0;
    int32_t Height = 0;
    std::vector<unsigned char> Gray;
    std::vector<unsigned char> OurGray;
    TOwned<TRasterHelper> Helper;
};

FT_Library& Library() {
    static FT_Library library = [] {
        FT_Library l = nullptr;
        if (FT_Init_FreeType(&l) != 0) {
            std::fprintf(stderr, "FreeType does not start\n");
            std::exit(1);
        }
        return l;
    }();
    return library;
}

TGlyphLine MakeLine(int32_t pixels) {
    FT_Face face = nullptr;
    if (FT_New_Face(Library(), kFontFile, 0, &face) != 0) {
        std::fprintf(stderr, "cannot open %s\n", kFontFile);
        std::exit(1);
    }
    FT_Set_Pixel_Sizes(face, 0, FT_UInt(pixels));
    TGlyphLine line;
    const float ascent = float(face->size->metrics.ascender) / 64.0f;
    const float descent = -float(face->size->metrics.descender) / 64.0f;
    line.Height = int32_t(ascent + descent) + 4;
    float pen = 2;
    for (const char* c = kText; *c; ++c) {
        if (FT_Load_Char(face, FT_ULong(*c), FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0)
            continue;
        FT_Outline* source = &face->glyph->outline;
        TPath path;
        TDecompose d{&path, pen, ascent + 2};
        FT_Outline_Funcs funcs{MoveTo, LineTo, ConicTo, CubicTo, 0, 0};
        FT_Outline_Decompose(source, &funcs, &d);
        line.Paths.push_back(std::move(path));
        FT_Outline copy;
        FT_Outline_New(Library(), FT_UInt(source->n_points), source->n_contours, &copy);
        FT_Outline_Copy(source, &copy);
        // FreeType's bitmap grows upward from its bottom row: the same place on its canvas.
        FT_Outline_Translate(&copy, FT_Pos(pen * 64), FT_Pos((descent + 2) * 64));
        line.Outlines.push_back(copy);
        pen += float(face->glyph->advance.x) / 64.0f;
    }
    line.Width = int32_t(pen) + 4;
    FT_Done_Face(face);
    line.Gray.assign(size_t(line.Width) * size_t(line.Height), 0);
    line.OurGray = line.Gray;
    line.Helper.reset(new TRasterHelper());
    line.Helper->SetPaintColor(0xFF000000u);
    line.Helper->BeginPaint(line.Width, line.Height, 0xFFFFFFFFu);
    return line;
}

TGlyphLine& Line(int32_t pixels) {
    static TGlyphLine l12 = MakeLine(12);
    static TGlyphLine l48 = MakeLine(48);
    static TGlyphLine l200 = MakeLine(200);
    return pixels == 12 ? l12 : pixels == 48 ? l48 : l200;
}

void Ours(benchmark::State& state) {
    TGlyphLine& line = Line(int32_t(state.range(0)));
    TOutline outline;
    TSmoother smoother;
    TRasterizer rasterizer;
    unsigned char* gray = line.OurGray.data();
    const int32_t pitch = line.Width;
    outline.SetRowCallback(
        [gray, pitch](int32_t row, const uint16_t* coverage, int32_t last, int32_t first) {
            unsigned char* out = gray + size_t(row) * size_t(pitch);
            for (int32_t x = first; x <= last; ++x)
                out[x] = static_cast<unsigned char>(coverage[x] < 255 ? coverage[x] : 255);
        });
    const TPointTransform identity = [](TPoint2F p) { return p; };
    for (auto _ : state) {
        for (const TPath& path : line.Paths)
            if (BuildPathOutline(path, frNonZero, identity, outline, smoother))
                rasterizer.Rasterize(outline, line.Width, line.Height);
        benchmark::DoNotOptimize(gray);
        benchmark::ClobberMemory();
    }
}

void OursPainted(benchmark::State& state) {
    TGlyphLine& line = Line(int32_t(state.range(0)));
    for (auto _ : state) {
        for (const TPath& path : line.Paths)
            line.Helper->FillPath(path, frNonZero);
        benchmark::DoNotOptimize(line.Helper->Bitmap());
        benchmark::ClobberMemory();
    }
}

void FreeType(benchmark::State& state) {
    TGlyphLine& line = Line(int32_t(state.range(0)));
    FT_Bitmap target{};
    target.rows = unsigned(line.Height);
    target.width = unsigned(line.Width);
    target.pitch = line.Width;
    target.buffer = line.Gray.data();
    target.num_grays = 256;
    target.pixel_mode = FT_PIXEL_MODE_GRAY;
    FT_Raster_Params params{};
    params.target = &target;
    params.flags = FT_RASTER_FLAG_AA;
    for (auto _ : state) {
        for (FT_Outline& outline : line.Outlines)
            FT_Outline_Render(Library(), &outline, &params);
        benchmark::DoNotOptimize(line.Gray.data());
        benchmark::ClobberMemory();
    }
}

BENCHMARK(Ours)->Arg(12)->Arg(48)->Arg(200);
BENCHMARK(OursPainted)->Arg(12)->Arg(48)->Arg(200);
BENCHMARK(FreeType)->Arg(12)->Arg(48)->Arg(200);

} // namespace

int main(int argc, char** argv) {
    return RunBenchmarksWithRatios(argc, argv,
                                   {
                                       {"rasterize_glyphs_12px", "FreeType/12", "Ours/12"},
                                       {"rasterize_glyphs_48px", "FreeType/48", "Ours/48"},
                                       {"rasterize_glyphs_200px", "FreeType/200", "Ours/200"},
                                   });
}
