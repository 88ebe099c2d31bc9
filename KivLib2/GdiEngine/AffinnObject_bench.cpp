// Speed of the texture mapper against pixman's affine bilinear composite: a 1024x768 picture
// drawn into 1920x1080, rotated 30 degrees and scaled 1.4 across and 0.7 down, centred. The
// opaque case (24 bits) runs against PIXMAN_OP_SRC, the alpha case (32 bits with alpha)
// against PIXMAN_OP_OVER. Ours renders every cell of the layer each time, as a fresh layer
// does.
#include "KivLib2/GdiEngine/AffinnObject.h"
#include "tests/support/BenchRatio.h"

#include <pixman.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// The picture is 786,432 pixels and the destination 2,073,600, and both programs read these
// constants, so a change here alters both sides of the comparison alike.
constexpr int SW = 1024, SH = 768, DW = 1920, DH = 1080;
constexpr double Angle = 30.0 * 3.14159265358979323846 / 180.0;
constexpr double ScaleX = 1.4, ScaleY = 0.7;

// Axes and origin of the picture: its centre on the destination's centre.
struct TGeometry {
    // U is the step on the destination for one texel to the right and V the step for one texel
    // down. With these constants U is about (1.212, 0.700), V about (-0.350, 0.606) and Origin
    // about (473.6, -51.2), so the picture's first corner lies above the destination and part of
    // the picture is clipped.
    TFloatPoint2 U, V, Origin;
    TGeometry() {
        U = {float(ScaleX * std::cos(Angle)), float(ScaleX * std::sin(Angle))};
        V = {float(-ScaleY * std::sin(Angle)), float(ScaleY * std::cos(Angle))};
        Origin = {float(DW / 2.0 - (SW / 2.0) * U.X - (SH / 2.0) * V.X),
                  float(DH / 2.0 - (SW / 2.0) * U.Y - (SH / 2.0) * V.Y)};
    }
};

// Texels whose x + y divides by 3 are fully transparent and the others take varied weights: (1, 2)
// gives 0, while (1, 0) gives 7.
uint8_t AlphaAt(int x, int y) {
    return uint8_t((x + y) % 3 == 0 ? 0 : (x * 7 + y) % 256);
}

void FillPicture(TFastDIB& dib, bool alpha) {
    const int bpp = alpha ? 4 : 3;
    for (int y = 0; y < SH; ++y)
        for (int x = 0; x < SW; ++x) {
            uint8_t* p = dib.ScanLine(SH - 1 - y) + x * bpp;
            // Bytes run blue, green, red, and the values are those that Pixman() packs into its
            // source, so both programs draw the same picture.
            p[0] = uint8_t(x);
            p[1] = uint8_t(y);
            p[2] = uint8_t(x ^ y);
            if (alpha)
                p[3] = AlphaAt(x, y);
        }
}

void Ours(benchmark::State& state, bool alpha) {
    TOwned<TFastDIB> picture(new TFastDIB);
    picture->SetSize(SW, SH, alpha ? 32 : 24);
    FillPicture(*picture, alpha);
    TAffinnType layer(MakeEffSurface(DW, DH));
    TAffinn quad;
    quad.SetTexture(picture.get());
    // Smoothing without edge sampling is the bilinear mode, the counterpart of
    // PIXMAN_FILTER_BILINEAR.
    quad.SetSampling(true, false);
    const TGeometry g;
    for (auto _ : state) {
        // The quad is the same in each pass, and an unchanged layer renders nothing, so the marks
        // are what makes the loop measure drawing.
        layer.Surface()->MarkAll();
        quad.GeometryChanged = 1;
        layer.AddQuad(&quad, g.Origin, g.V, g.U);
        layer.Finish();
        layer.EndFrame();
        benchmark::DoNotOptimize(layer.Surface()->Bitmap()->Bits());
        benchmark::ClobberMemory();
    }
}

void Pixman(benchmark::State& state, bool alpha) {
    std::vector<uint32_t> src(size_t(SW) * SH), dst(size_t(DW) * DH, 0xFF000000u);
    for (int y = 0; y < SH; ++y)
        for (int x = 0; x < SW; ++x) {
            uint32_t a = alpha ? AlphaAt(x, y) : 255;
            auto pm = [a](uint32_t c) { return c * a / 255; }; // premultiplied for pixman
            src[size_t(y) * SW + x] =
                (a << 24) | (pm(uint8_t(x ^ y)) << 16) | (pm(uint8_t(y)) << 8) | pm(uint8_t(x));
        }
    // The images use the vectors' memory directly; the stride is given in bytes, four per pixel.
    pixman_image_t* s = pixman_image_create_bits(alpha ? PIXMAN_a8r8g8b8 : PIXMAN_x8r8g8b8, SW, SH,
                                                 src.data(), SW * 4);
    pixman_image_t* d = pixman_image_create_bits(PIXMAN_x8r8g8b8, DW, DH, dst.data(), DW * 4);
    // Destination to source: the inverse of the picture's placement.
    const TGeometry g;
    pixman_f_transform forward;
    pixman_f_transform_init_identity(&forward);
    // The columns are U, V and Origin, and the bottom row stays 0, 0, 1 from the identity. The
    // determinant is 1.4 * 0.7 = 0.98, so the inverse exists.
    forward.m[0][0] = g.U.X;
    forward.m[0][1] = g.V.X;
    forward.m[0][2] = g.Origin.X;
    forward.m[1][0] = g.U.Y;
    forward.m[1][1] = g.V.Y;
    forward.m[1][2] = g.Origin.Y;
    pixman_f_transform inverse;
    pixman_f_transform_invert(&inverse, &forward);
    pixman_transform t;
    // The composite takes its matrix in 16.16 fixed point, hence the conversion from doubles after
    // inverting.
    pixman_transform_from_pixman_f_transform(&t, &inverse);
    pixman_image_set_transform(s, &t);
    pixman_image_set_filter(s, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    // Samples outside the picture count as transparent: PIXMAN_OP_OVER leaves the destination
    // there as it was, while PIXMAN_OP_SRC overwrites it.
    pixman_image_set_repeat(s, PIXMAN_REPEAT_NONE);
    for (auto _ : state) {
        pixman_image_composite32(alpha ? PIXMAN_OP_OVER : PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0,
                                 0, 0, DW, DH);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    pixman_image_unref(s);
    pixman_image_unref(d);
}

void OursOpaque(benchmark::State& s) {
    Ours(s, false);
}
void OursAlpha(benchmark::State& s) {
    Ours(s, true);
}
void PixmanOpaque(benchmark::State& s) {
    Pixman(s, false);
}
void PixmanAlpha(benchmark::State& s) {
    Pixman(s, true);
}

BENCHMARK(PixmanOpaque)->Unit(benchmark::kMillisecond);
BENCHMARK(OursOpaque)->Unit(benchmark::kMillisecond);
BENCHMARK(PixmanAlpha)->Unit(benchmark::kMillisecond);
BENCHMARK(OursAlpha)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // The strings repeat the function names registered with BENCHMARK, so renaming one of those
    // functions means changing its string as well.
    return RunBenchmarksWithRatios(argc, argv,
                                   {{"texmap_opaque_vs_pixman", "PixmanOpaque", "OursOpaque"},
                                    {"texmap_alpha_vs_pixman", "PixmanAlpha", "OursAlpha"}});
}
