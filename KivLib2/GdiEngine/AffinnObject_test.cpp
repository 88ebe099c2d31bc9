/*
 * Checks the texture mapper by drawing small patterned pictures and colour boxes and comparing
 * exact pixels, and checks the layer's bookkeeping of 8x8 cells. A test adds quads to a layer,
 * calls Finish, which marks changed cells, runs the Compose hook and then renders, and calls
 * EndFrame before it adds quads for the next frame. A quad that is not added again counts as
 * removed. Expected colours are worked out here with the same rounding as the drawing, so a change
 * of rounding fails tests. The later tests cover blurred copies, edge strips, change flags and
 * quads that change or outlive layers.
 */
#include "KivLib2/GdiEngine/AffinnObject.h"

#include "RixLib/Graphics/rixPictureMemory.h"
#include "RixLib/Win32/tyrThreads2.h"

#include "tests/support/EffectFixtures.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

namespace {

// Neighbouring texels differ by 9 in blue across and by 11 in green down, so a sample taken one
// texel off shows up. Texel (3, 4) is blue 37, green 64, red 27. Larger pictures wrap at 256.
TFColorA TexelAt(int x, int y) {
    return TFColorA{uint8_t(10 + x * 9), uint8_t(20 + y * 11), uint8_t(x * 5 + y * 3),
                    uint8_t(255)};
}

// A w x h bottom-up texture of the pattern, 24 or 32 bits, alpha as given.
TOwned<TFastDIB> MakeTexture(int w, int h, int bits, uint8_t alpha = 255) {
    TOwned<TFastDIB> d(new TFastDIB);
    d->SetSize(w, h, bits);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            TFColorA c = TexelAt(x, y);
            // The pattern counts y from the top while scan lines count from the bottom, so the row
            // is flipped here; At() flips it back when reading.
            uint8_t* p = d->ScanLine(h - 1 - y) + x * (bits / 8);
            p[0] = c.B;
            p[1] = c.G;
            p[2] = c.R;
            if (bits == 32)
                p[3] = alpha;
        }
    return d;
}

// Takes y from the top, like the quads' coordinates, and turns it into a bottom-up row.
TFColor At(const TGdiEffSurface& s, int x, int y) {
    return s.Bitmap()->Pixels24(s.Height() - 1 - y)[x];
}

// Writes the pixels behind the layer's back, without marking any cell. A colour that is still
// there after Finish therefore shows that its cell was not rendered again.
void Scribble(TGdiEffSurface& s, TFColor c) {
    for (int y = 0; y < s.Height(); ++y)
        for (int x = 0; x < s.Width(); ++x)
            s.Bitmap()->Pixels24(s.Height() - 1 - y)[x] = c;
}

// Cells meeting the pixel rectangle r.
TCellSet CellsOf(TRect r) {
    // Right and Bottom are exclusive, hence the - 1: {3, 3, 20, 20} ends at pixel 19, in cell 2,
    // and gives the nine cells 0 to 2 both ways. Expects a rectangle that is not empty and has no
    // negative sides, since division rounds towards zero.
    TCellSet out;
    for (int c = r.Left / 8; c <= (r.Right - 1) / 8; ++c)
        for (int row = r.Top / 8; row <= (r.Bottom - 1) / 8; ++row)
            out.insert({c, row});
    return out;
}

// Owns a layer with its own surface, by default 5 cells across and 4 down. Tests mostly declare it
// before their quads and textures, so it is destroyed after them.
struct TLayerFixture {
    TOwned<TAffinnType> layer;
    TAffinnType& operator*() { return *layer; }
    TAffinnType* operator->() { return layer.get(); }
    explicit TLayerFixture(int w = 40, int h = 32) : layer(new TAffinnType(MakeEffSurface(w, h))) {}
    TGdiEffSurface& S() { return *layer->Surface(); }
};

// Takes the axes as u, v whereas AddQuad wants v before u, so the swap below is deliberate. The
// default axes draw one texel per pixel.
void Add(TAffinnType& layer, TAffinn& q, float x, float y, TFloatPoint2 u = {1, 0},
         TFloatPoint2 v = {0, 1}) {
    layer.AddQuad(&q, {x, y}, v, u);
}

TEST(Affinn, SpansOfAnAxisParallelPicture) {
    TLayerFixture f(40, 32);
    TOwned<TFastDIB> tex = MakeTexture(16, 16, 24);
    TAffinn q;
    q.SetTexture(tex.get());
    Add(*f, q, 4, 4);
    const double N = 10000.0;
    // One record per band of 8 pixel rows. The picture covers 4 to 20 both ways, and the spans
    // count from pixel centres, so the outer one runs from 4 - 0.5 = 3.5 to 20 - 0.5 = 19.5 and
    // the inner one lies a pixel further in on both sides. A left value of 10000 with a right
    // value of -10000 is an empty span.
    const TBandRecord want[] = {
        {3.5, N, -N, 19.5},     // top corners inside the band: outer only
        {3.5, 4.5, 18.5, 19.5}, // the band lies wholly inside
        {3.5, N, -N, 19.5},     // bottom corners inside
        {N, N, -N, -N},         // the quad does not reach this band
    };
    ASSERT_EQ(q.Bands().size(), 4u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(q.Bands()[i], want[i]) << "band " << i;
    // Texture steps per pixel in 16.16 fixed point: 65536 is one texel per pixel, and an unrotated
    // picture has no v step along a row.
    EXPECT_EQ(q.DuDx(), 65536);
    EXPECT_EQ(q.DvDx(), 0);
    EXPECT_EQ(q.DvDy(), 65536);
}

TEST(Affinn, DegenerateAndZeroAxes) {
    struct Row {
        TFloatPoint2 u, v;
        bool degenerate;
        const char* why;
    } rows[] = {
        {{1, 1}, {2, 2}, true, "parallel axes"},
        {{1, 0}, {3, 0}, true, "two horizontal axes: the slope test misses them"},
        {{0, 0}, {0, 0}, true, "both axes of length 0 become the same tiny axis"},
        {{1e-6f, 0}, {0, 1e-6f}, true, "a near-zero determinant"},
        {{NAN, 0}, {0, 1}, true, "a non-finite axis"},
        {{1, 0}, {0, 1}, false, "a plain picture"},
        {{0.7f, 0.7f}, {-0.7f, 0.7f}, false, "rotated"},
    };
    for (const Row& r : rows) {
        TLayerFixture f(16, 16);
        TOwned<TFastDIB> tex = MakeTexture(4, 4, 24);
        TAffinn q;
        q.SetTexture(tex.get());
        Add(*f, q, 2, 2, r.u, r.v);
        // A quad may be caught in either of two ways: by the degenerate flag, or by band records
        // that are all -1. Both count as degenerate here.
        EXPECT_EQ(q.IsDegenerate() || (q.Bands()[0] == TBandRecord{-1, -1, -1, -1}), r.degenerate)
            << r.why;
        if (r.degenerate) {
            // Whichever check caught it, all of its bands must hold -1, the value that keeps it
            // from being drawn.
            for (const TBandRecord& b : q.Bands())
                EXPECT_EQ(b, (TBandRecord{-1, -1, -1, -1})) << r.why;
        }
        f->Finish();
        if (r.degenerate) {
            // Finish must cope with such a quad and leave the surface black, rather than fail or
            // draw a stray line.
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x)
                    ASSERT_EQ(At(f.S(), x, y), TFColor{}) << r.why;
        }
    }
    TAffinn zero;
    // An axis of length 0 is replaced by (1e-7, 1e-7). That is why two zero axes end up parallel
    // in the table above.
    zero.SetQuad({0, 0}, {0, 0}, {0, 1});
    EXPECT_EQ(zero.UAxis(), (TFloatPoint2{1e-7f, 1e-7f}));
}

// Every sampling mode of an axis-parallel picture shows the texels where its samples fall on
// texel centres: whole pixels for nearest and bilinear, half pixels for edge sampling (which
// blends with the plain fractions, as the drawer's anti-aliased pictures are shifted so).
TEST(Affinn, AlignedPictureShowsItsTexelsInEveryMode) {
    struct Row {
        bool smoothing, edge;
        int bits;
    } rows[] = {{false, false, 24}, {true, false, 24}, {true, true, 24},
                {false, false, 32}, {true, false, 32}, {true, true, 32}};
    for (const Row& r : rows) {
        TLayerFixture f(40, 32);
        TOwned<TFastDIB> tex = MakeTexture(16, 16, r.bits);
        TAffinn q;
        q.SetTexture(tex.get());
        q.SetSampling(r.smoothing, r.edge);
        // Edge sampling is tested half a pixel further right and down, yet the picture must still
        // fill pixels 5 to 20 across and 3 to 18 down with unmixed texels.
        const float shift = r.edge ? 0.5f : 0.0f;
        Add(*f, q, 5 + shift, 3 + shift);
        f->Finish();
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 40; ++x) {
                bool inside = x >= 5 && x < 21 && y >= 3 && y < 19;
                // Outside the picture this is called with coordinates off the texture; the result
                // is then ignored.
                TFColorA t = TexelAt(x - 5, y - 3);
                TFColor want = inside ? TFColor{t.B, t.G, t.R} : TFColor{};
                ASSERT_EQ(At(f.S(), x, y), want) << x << "," << y << " smoothing " << r.smoothing
                                                 << " edge " << r.edge << " bits " << r.bits;
            }
    }
}

TEST(Affinn, WritingRulesPerKind) {
    struct Row {
        int bits;
        uint8_t alpha;
        double opacity;
        const char* why;
    } rows[] = {
        {24, 255, 100, "opaque copy"},
        {24, 255, 50, "translucent: opacity 127"},
        {32, 0, 100, "alpha 0 writes nothing"},
        {32, 255, 100, "alpha 255 copies"},
        {32, 128, 100, "alpha weight"},
        {32, 128, 50, "alpha times opacity"},
        {32, 255, 30, "alpha 255 takes the opacity"},
        {24, 255, 250, "opacity held to 100"},
        {24, 255, -5, "opacity held to 0"},
    };
    // Differs from the texels in all channels, some above and some below, so the blend is tested
    // both upwards and downwards.
    const TFColor under{200, 100, 50};
    for (const Row& r : rows) {
        TLayerFixture f(16, 16);
        f->ClearsChangedCells = false; // keep the colour below to blend with
        Scribble(f.S(), under);
        TOwned<TFastDIB> tex = MakeTexture(8, 8, r.bits, r.alpha);
        TAffinn q;
        q.SetTexture(tex.get());
        q.SetOpacity(r.opacity);
        Add(*f, q, 0, 0);
        f->Finish();
        // Opacity goes from percent to 0..255, rounded down: 50 gives 127, 30 gives 76, 250 is
        // held to 255 and -5 to 0.
        const int op = int(std::clamp(r.opacity, 0.0, 100.0) * 255 / 100);
        int w;
        if (r.bits == 24)
            w = op == 255 ? 256 : op;
        else if (r.alpha == 255)
            w = op == 255 ? 256 : op;
        else
            w = op == 255 ? r.alpha : (r.alpha * op) >> 8;
        // A texel with alpha 0 is skipped whatever the opacity, and opacity 0 draws nothing for
        // either kind of texture; weight 0 leaves the colour below. In between, alpha 128 at
        // opacity 127 gives 128 * 127 >> 8 = 63.
        if (r.bits == 32 && r.alpha == 0)
            w = 0;
        if (op == 0)
            w = 0;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                TFColorA t = TexelAt(x, y);
                auto mix = [w](int d, int s) {
                    // The floor matters when the texel is darker than what lies below. Blue 200
                    // under texel blue 10 at weight 127 changes by -94.26, which rounds down to
                    // -95 and gives 105; cutting off the fraction would give 106.
                    return w == 256 ? s : int(d + std::floor((s - d) * w / 256.0));
                };
                TFColor want{uint8_t(mix(under.B, t.B)), uint8_t(mix(under.G, t.G)),
                             uint8_t(mix(under.R, t.R))};
                ASSERT_EQ(At(f.S(), x, y), want) << r.why << " at " << x << "," << y;
            }
    }
}

TEST(Affinn, TextColourReplacesColoursOf32BitTexelsOnly) {
    struct Row {
        int bits;
        bool textOn;
        bool expectColour;
    } rows[] = {{32, true, true}, {24, true, false}, {32, false, false}};
    // Far from the colour of texel (3, 4), blue 37, green 64, red 27, so the two outcomes cannot
    // be confused. The texture's alpha is 255, so the text colour arrives unmixed.
    const TFColor text{1, 2, 250};
    for (const Row& r : rows) {
        TLayerFixture f(16, 16);
        TOwned<TFastDIB> tex = MakeTexture(8, 8, r.bits);
        TAffinn q;
        q.SetTexture(tex.get());
        q.SetTextColour(r.textOn, text);
        Add(*f, q, 0, 0);
        f->Finish();
        TFColorA t = TexelAt(3, 4);
        EXPECT_EQ(At(f.S(), 3, 4), r.expectColour ? text : (TFColor{t.B, t.G, t.R}))
            << r.bits << " " << r.textOn;
    }
}

TEST(Affinn, HalfTexelShiftBlendsNeighboursBilinearly) {
    TLayerFixture f(16, 16);
    TOwned<TFastDIB> tex = MakeTexture(8, 8, 24);
    TAffinn q;
    q.SetTexture(tex.get());
    q.SetSampling(true, false);
    // Only x is shifted by half a texel. Row 3 has its centre at v = 3.5 - 2 = 1.5, the centre of
    // texel row 1, so no vertical blending enters the result.
    Add(*f, q, 2.5f, 2);
    f->Finish();
    // Pixel 5 has its centre at texture u = 3.0: halfway between texels 2 and 3.
    TFColorA a = TexelAt(2, 1), b = TexelAt(3, 1);
    TFColor got = At(f.S(), 5, 3);
    // The weight is 16.16 fixed point with 32768 as one half, and the shift rounds down: blue 28
    // and 37 give 32.5 and so 32.
    EXPECT_EQ(got.B, (a.B * 65536 + 32768 * (b.B - a.B)) >> 16);
    EXPECT_EQ(got.G, (a.G * 65536 + 32768 * (b.G - a.G)) >> 16);
    EXPECT_EQ(got.R, (a.R * 65536 + 32768 * (b.R - a.R)) >> 16);
}

TEST(Affinn, FillsSolidAndGradient) {
    TLayerFixture f(24, 16);
    TAffinn solid;
    solid.SetSourceRect({0, 0, 4, 4});
    // Fill colours are packed as alpha, red, green, blue from the top byte down, so 0xFF102030 is
    // read back as blue 0x30, green 0x20, red 0x10.
    solid.SetGradient(0xFF102030, 0xFF102030, {0, 0});
    TAffinn grad;
    // The direction (1, 0) set next runs the ramp across the 16 texels of this rectangle. The
    // boxes do not overlap, so the order of adding them does not affect the result.
    grad.SetSourceRect({0, 0, 16, 8});
    grad.SetGradient(0xFF000000, 0xFFFFFFFF, {1, 0});
    Add(*f, grad, 0, 8);
    Add(*f, solid, 2, 2);
    f->Finish();
    EXPECT_EQ(At(f.S(), 2, 2), (TFColor{0x30, 0x20, 0x10}));
    EXPECT_EQ(At(f.S(), 5, 5), (TFColor{0x30, 0x20, 0x10}));
    // The 4x4 box at (2, 2) ends with pixel 5; pixel 6 is the first one outside.
    EXPECT_EQ(At(f.S(), 6, 5), TFColor{});
    for (int i = 0; i < 16; ++i) {
        // Texel i of a 16-texel ramp from 0 to 255 sampled at its centre.
        const uint8_t v = uint8_t(std::floor(255.0 * (i + 0.5) / 16));
        // Sampling at centres means neither end colour is reached: pixel 0 has 255 * 0.5 / 16 =
        // 7.97 and shows 7, pixel 15 shows 247.
        EXPECT_EQ(At(f.S(), i, 12), (TFColor{v, v, v})) << i;
    }
    EXPECT_EQ(At(f.S(), 16, 12), TFColor{});
}

// Boxes drawn as rectangles and through the general fill loop give the same bytes: the
// rectangle path takes the aligned one-colour opaque rows, the rest go to the loop either way.
TEST(Affinn, RectangleFillsGiveTheBytesOfTheFillLoop) {
    // Source is in texels and U and V scale it on the surface, so negative axes mirror the box to
    // the left of or above its origin. The 100000-texel case starts its visible part at texel
    // 50000, which with 16 fraction bits is 3276800000, beyond a signed 32-bit number.
    struct TCase {
        const char* What;
        TRect Source;
        TFloatPoint2 Origin, U, V;
        uint32_t Colour1, Colour2;
        TFloatPoint2 Direction;
        double Opacity;
    } cases[] = {
        {"aligned, whole pixels",
         {0, 0, 20, 12},
         {8, 8},
         {1, 0},
         {0, 1},
         0xFF102030,
         0xFF102030,
         {0, 0},
         100},
        {"fractional origin",
         {0, 0, 20, 12},
         {2.3f, 1.7f},
         {1, 0},
         {0, 1},
         0xFF405060,
         0xFF405060,
         {0, 0},
         100},
        {"scaled unevenly",
         {0, 0, 9, 31},
         {3.6f, 0.4f},
         {2.5f, 0},
         {0, 0.75f},
         0xFFA0B0C0,
         0xFFA0B0C0,
         {0, 0},
         100},
        {"mirrored both ways",
         {0, 0, 14, 9},
         {40.2f, 30.9f},
         {-1.5f, 0},
         {0, -2},
         0xFF0000FF,
         0xFF0000FF,
         {0, 0},
         100},
        {"part of the source, clipped at the top left",
         {3, 2, 41, 29},
         {-5.2f, -3.1f},
         {1, 0},
         {0, 1},
         0xFFFF8000,
         0xFFFF8000,
         {0, 0},
         100},
        {"past the right and bottom edges",
         {0, 0, 30, 30},
         {31.5f, 20.25f},
         {1.1f, 0},
         {0, 1.3f},
         0xFF00FF00,
         0xFF00FF00,
         {0, 0},
         100},
        {"many texels per pixel",
         {0, 0, 4000, 900},
         {1, 1},
         {0.01f, 0},
         {0, 0.03f},
         0xFF123456,
         0xFF123456,
         {0, 0},
         100},
        {"few texels, huge scale",
         {0, 0, 2, 1},
         {-300, 5},
         {170, 0},
         {0, 19},
         0xFF654321,
         0xFF654321,
         {0, 0},
         100},
        {"coordinates that wrap within a row",
         {0, 0, 100000, 40},
         {-50000, 0},
         {1, 0},
         {0, 1},
         0xFF777777,
         0xFF777777,
         {0, 0},
         100},
        {"two colours without a direction",
         {0, 0, 25, 25},
         {4, 4},
         {1, 0},
         {0, 1},
         0xFF336699,
         0xFFFFFFFF,
         {0, 0},
         100},
        {"a horizontal ramp",
         {0, 0, 25, 25},
         {4, 4},
         {1, 0},
         {0, 1},
         0xFF000000,
         0xFFFFFFFF,
         {1, 0},
         100},
        {"a vertical ramp, mirrored",
         {0, 0, 25, 25},
         {30, 30},
         {-1, 0},
         {0, -1},
         0xFF203040,
         0xFFF0E0D0,
         {0, 1},
         100},
        {"rotated",
         {0, 0, 20, 20},
         {25, 2},
         {0.866f, 0.5f},
         {-0.5f, 0.866f},
         0xFF102030,
         0xFF102030,
         {0, 0},
         100},
        {"sheared",
         {0, 0, 20, 20},
         {5, 5},
         {1, 0.25f},
         {0, 1},
         0xFF102030,
         0xFF102030,
         {0, 0},
         100},
        {"translucent", {0, 0, 20, 20}, {5, 5}, {1, 0}, {0, 1}, 0xFF102030, 0xFF102030, {0, 0}, 50},
    };
    auto render = [](const TCase& c, bool rectangles) {
        // The switch is global to the program. It is set back to true before the lambda returns,
        // so later cases and tests start from the same state.
        SetRectangleFills(rectangles);
        // Neither side is a multiple of 8, so the last cell column and row are only partly on the
        // surface.
        TLayerFixture f(53, 37);
        // A colour none of the one-colour cases uses; the check after the comparison looks for it
        // to tell untouched pixels from drawn ones.
        Scribble(f.S(), {9, 99, 199});
        TAffinn q;
        q.SetSourceRect(c.Source);
        q.SetGradient(c.Colour1, c.Colour2, c.Direction);
        q.SetOpacity(c.Opacity);
        Add(*f, q, c.Origin.X, c.Origin.Y, c.U, c.V);
        f->Finish();
        // A second frame that moves the box by a pixel and a half redraws the cells of both.
        f->EndFrame();
        // The half pixels change how the edges fall on the pixel grid, so the second frame tests
        // other roundings than the first.
        Add(*f, q, c.Origin.X + 1.5f, c.Origin.Y - 0.5f, c.U, c.V);
        f->Finish();
        SetRectangleFills(true);
        const TFastDIB& dib = *f.S().Bitmap();
        std::vector<uint8_t> bytes;
        for (int y = 0; y < dib.RowCount(); ++y) {
            const uint8_t* row = reinterpret_cast<const uint8_t*>(dib.Pixels24(y));
            // Copies the 159 bytes of the 53 pixels and leaves out the row's padding, which is not
            // part of the picture.
            bytes.insert(bytes.end(), row, row + dib.Width() * 3);
        }
        return bytes;
    };
    for (const TCase& c : cases) {
        const std::vector<uint8_t> loop = render(c, false);
        const std::vector<uint8_t> rectangles = render(c, true);
        EXPECT_EQ(rectangles, loop) << c.What;
        // The box drew pixels of its own (neither the old picture nor the cleared black), so
        // the comparison means something.
        bool drawn = false;
        // Steps through whole pixels of three bytes and stops at the first one that is neither the
        // scribbled colour nor black. Without this, two renderings that both drew nothing would
        // pass as equal.
        for (size_t i = 0; i + 2 < loop.size() && !drawn; i += 3) {
            const bool old = loop[i] == 9 && loop[i + 1] == 99 && loop[i + 2] == 199;
            const bool cleared = loop[i] == 0 && loop[i + 1] == 0 && loop[i + 2] == 0;
            drawn = !old && !cleared;
        }
        EXPECT_TRUE(drawn) << c.What << ": nothing drawn";
    }
}

TEST(Affinn, AlphaFillUsesTheInterpolatedAlpha) {
    TLayerFixture f(8, 8);
    // Rendering would otherwise clear the marked cells first, and the grey below would be gone
    // before the blend.
    f->ClearsChangedCells = false;
    Scribble(f.S(), {100, 100, 100});
    TAffinn q;
    q.SetSourceRect({0, 0, 8, 8});
    q.SetAlphaFill(true);
    q.SetGradient(0x80FFFFFF, 0x80FFFFFF, {0, 0});
    Add(*f, q, 0, 0);
    f->Finish();
    // The weight is the alpha byte of the fill colour, 0x80 = 128: 155 * 128 >> 8 = 77, which
    // gives 177.
    const uint8_t want = uint8_t(100 + ((255 - 100) * 128 >> 8));
    EXPECT_EQ(At(f.S(), 4, 4), (TFColor{want, want, want}));
}

// The cell bookkeeping over two frames.
TEST(AffinnType, SecondFrameOfAnUnchangedLayerDrawsNothing) {
    TLayerFixture f(40, 32);
    TOwned<TFastDIB> tex = MakeTexture(16, 16, 24);
    TAffinn q;
    q.SetTexture(tex.get());
    Add(*f, q, 4, 4);
    f->Finish();
    EXPECT_EQ(f->Changed, 1);
    f->EndFrame();
    // Grey over the finished picture: if the second frame rendered any of it, the pixel read at
    // the end would show a texel instead.
    Scribble(f.S(), {7, 7, 7});
    // The quad has to be added again even though nothing changed; leaving it out would count as a
    // removal and mark its cells.
    Add(*f, q, 4, 4);
    f->Finish();
    EXPECT_EQ(f->Changed, 0);
    EXPECT_TRUE(ChangedCells(f.S()).empty());
    EXPECT_EQ(At(f.S(), 10, 10), (TFColor{7, 7, 7})) << "nothing re-rendered";
}

TEST(AffinnType, MovingRemovingAndFadingOutMarkOldAndNewCells) {
    struct Row {
        // The quad covers 4 to 20, but its spans start at 3.5, which is why the expected
        // rectangles begin at pixel 3.
        int action; // 0 move by 3, 1 remove, 2 opacity 0
        TCellSet cells;
        const char* why;
    } rows[] = {
        {0,
         [] {
             TCellSet s = CellsOf({3, 3, 20, 20});
             for (auto c : CellsOf({6, 3, 23, 20}))
                 s.insert(c);
             return s;
         }(),
         "a move marks old and new cells"},
        {1, CellsOf({3, 3, 20, 20}), "a vanished quad marks its last cells"},
        {2, CellsOf({3, 3, 20, 20}), "opacity 0 marks its cells"},
    };
    for (const Row& r : rows) {
        TLayerFixture f(40, 32);
        TOwned<TFastDIB> tex = MakeTexture(16, 16, 24);
        TAffinn q;
        q.SetTexture(tex.get());
        Add(*f, q, 4, 4);
        f->Finish();
        f->EndFrame();
        if (r.action == 0)
            Add(*f, q, 7, 4);
        // The quad is still handed in, only invisible. Its old cells must be marked all the same,
        // or the picture would stay on the surface.
        if (r.action == 2) {
            q.SetOpacity(0);
            Add(*f, q, 4, 4);
        }
        // Finish renders, so look at the marks through a compose step, which runs between
        // marking and rendering.
        TCellSet seen;
        // The lambda writes into a local of this loop pass, and the one Finish that uses it
        // follows while that local is alive.
        f->Compose = [&] { seen = ChangedCells(f.S()); };
        f->Finish();
        EXPECT_EQ(seen, r.cells) << r.why;
        EXPECT_EQ(f->Changed, 1) << r.why;
        if (r.action != 0) {
            EXPECT_EQ(At(f.S(), 10, 10), TFColor{}) << r.why << ": cleared, no trail";
        } else {
            // The moved picture has its first texel at the new corner (7, 4), while pixel (5, 10),
            // inside the old place and left of the new one, must be black.
            EXPECT_EQ(At(f.S(), 7, 4),
                      (TFColor{TexelAt(0, 0).B, TexelAt(0, 0).G, TexelAt(0, 0).R}));
            EXPECT_EQ(At(f.S(), 5, 10), TFColor{}) << "the old place is cleared";
        }
    }
}

TEST(AffinnType, SwappedQuadsAreBothChanged) {
    TLayerFixture f(40, 32);
    TOwned<TFastDIB> tex = MakeTexture(4, 4, 24);
    TAffinn a, b;
    a.SetTexture(tex.get());
    b.SetTexture(tex.get());
    Add(*f, a, 0, 0);
    Add(*f, b, 20, 20);
    f->Finish();
    f->EndFrame();
    // EndFrame has taken back the change flag of the first frame, so the 1 expected later can only
    // come from the new order.
    EXPECT_EQ(a.Changed, 0);
    // Both quads keep their places and only trade positions in the drawing order. That alone must
    // count as a change, since the order decides what lies on top where quads overlap.
    Add(*f, b, 20, 20);
    Add(*f, a, 0, 0);
    TCellSet seen;
    f->Compose = [&] { seen = ChangedCells(f.S()); };
    f->Finish();
    EXPECT_EQ(a.Changed, 1);
    EXPECT_EQ(b.Changed, 1);
    // Each quad is 4x4 and lies within a single cell: a in (0, 0), and b, from 20 to 24, in (2,
    // 2).
    EXPECT_EQ(seen, (TCellSet{{0, 0}, {2, 2}}));
}

// A cell's Owner is the index, in adding order, of the changed opaque quad that covers the cell
// wholly, or -1 if there is none. Quads below the owner need no drawing in that cell.
TEST(AffinnType, OpaqueOwnerHidesLowerQuadsOnlyWhenItChanged) {
    TLayerFixture f(32, 32);
    TOwned<TFastDIB> below = MakeTexture(32, 32, 24);
    TAffinn low, high;
    low.SetTexture(below.get());
    high.SetSourceRect({0, 0, 24, 24});
    high.SetGradient(0xFF0000FF, 0xFF0000FF, {0, 0});
    Add(*f, low, 0, 0);
    Add(*f, high, 4, 4);
    int owned = -1;
    // Reads the owner between marking and rendering. The hook stays installed, so the second frame
    // fills the same variable again.
    f->Compose = [&] { owned = f.S().Cell(1, 1).Owner; };
    f->Finish();
    EXPECT_EQ(owned, 1) << "the box covers cell (1, 1) wholly";
    EXPECT_EQ(f.S().Cell(0, 0).Owner, -1) << "the shrunk picture misses the top cell row";
    // The box runs from 4 to 28, so cell (2, 2), pixels 16 to 23, lies inside it even after
    // shrinking.
    EXPECT_EQ(f.S().Cell(2, 2).Owner, 1);
    EXPECT_EQ(f.S().Cell(0, 1).Owner, -1) << "the shrunk picture misses the left cell column";
    EXPECT_EQ(At(f.S(), 12, 12), (TFColor{255, 0, 0}));
    f->EndFrame();
    // Next frame only the lower picture moves: the unchanged box owns nothing.
    Add(*f, low, 1, 0);
    // The picture is now the changed quad with index 0 and redraws the cell, so the unchanged box
    // above it has to be drawn again too, or it would vanish from the cell.
    Add(*f, high, 4, 4);
    f->Finish();
    EXPECT_EQ(owned, 0) << "the moved picture owns the cell now";
    EXPECT_EQ(At(f.S(), 12, 12), (TFColor{255, 0, 0})) << "box drawn again over the picture";
}

TEST(AffinnType, ReleasedQuadIsDroppedAndItsCellsRedrawn) {
    TLayerFixture f(40, 32);
    TOwned<TFastDIB> tex = MakeTexture(8, 8, 24);
    TAffinn q;
    q.SetTexture(tex.get());
    Add(*f, q, 0, 0);
    f->Finish();
    f->EndFrame();
    Add(*f, q, 0, 0);
    // Released after being added but before Finish, so the drop has to happen inside Finish, which
    // here also gets a lock.
    q.Released = true;
    TSafeCriticalSection lock;
    f->Finish(&lock);
    EXPECT_TRUE(f->ThisFrame().empty());
    // The quad was drawn in the first frame, so dropping it must also mark and clear the cells it
    // left behind.
    EXPECT_EQ(At(f.S(), 3, 3), TFColor{});
    f->EndFrame();
    // Once the frame has ended the layer keeps no pointer to the quad in either frame's list, so
    // deleting the quad leaves nothing dangling.
    EXPECT_FALSE(f->Holds(&q));
}

TEST(AffinnMaps, BlurredCopyAveragesFourPixels) {
    TOwned<TFastDIB> tex = MakeTexture(5, 4, 32, 77);
    TOwned<TFastDIB> blur = MakeBlurredCopy(*tex);
    ASSERT_EQ(blur->Width(), 5);
    ASSERT_EQ(blur->RowCount(), 4);
    auto px = [](const TFastDIB& d, int x, int y) { return d.Pixels32(d.RowCount() - 1 - y)[x]; };
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) {
            TFColorA got = px(*blur, x, y);
            // The average takes the pixel, its right neighbour and the two below them. The last
            // column and row lack some of these and keep their own colour.
            if (x == 4 || y == 3) {
                EXPECT_EQ(got.B, px(*tex, x, y).B);
                continue;
            }
            TFColorA a = TexelAt(x, y), b = TexelAt(x + 1, y), c = TexelAt(x, y + 1),
                     d = TexelAt(x + 1, y + 1);
            // The sum is shifted and so rounded down: blue 10, 19, 10 and 19 add up to 58 and give
            // 14. Alpha is 77 throughout and must stay 77.
            EXPECT_EQ(got.B, (a.B + b.B + c.B + d.B) >> 2) << x << "," << y;
            EXPECT_EQ(got.R, (a.R + b.R + c.R + d.R) >> 2) << x << "," << y;
            EXPECT_EQ(got.A, 77);
        }
}

TEST(AffinnMaps, EdgeStripsRepeatTheEdgeAndFadeOutward) {
    TOwned<TFastDIB> tex = MakeTexture(4, 3, 24);
    std::array<TOwned<TFastDIB>, 4> s = MakeEdgeStripBitmaps(*tex);
    struct Row {
        int strip, w, h;
    } sizes[] = {{0, 2, 5}, {1, 2, 5}, {2, 3, 2}, {3, 3, 2}};
    for (const Row& r : sizes) {
        EXPECT_EQ(s[size_t(r.strip)]->Width(), r.w);
        EXPECT_EQ(s[size_t(r.strip)]->RowCount(), r.h);
        EXPECT_EQ(s[size_t(r.strip)]->BitCount(), 32);
    }
    auto px = [&](int i, int x, int y) {
        const TFastDIB& d = *s[size_t(i)];
        return d.Pixels32(d.RowCount() - 1 - y)[x];
    };
    auto same = [](TFColorA a, TFColorA b) {
        return a.B == b.B && a.G == b.G && a.R == b.R && a.A == b.A;
    };
    // In the side strips row r shows picture row r - 1, so row 2 shows row 1 and the extra row 0
    // repeats row 0. The pixels touching the picture are opaque and the outer ones have alpha 0,
    // so drawing the strip stretched between them fades the edge out.
    EXPECT_TRUE(same(px(0, 1, 2), TexelAt(0, 1))) << "left, next to picture row 1";
    EXPECT_EQ(px(0, 0, 2).A, 0) << "left, away from the picture";
    EXPECT_TRUE(same(px(0, 1, 0), TexelAt(0, 0))) << "corner touching the picture";
    EXPECT_EQ(px(0, 0, 0).A, 0);
    EXPECT_TRUE(same(px(1, 0, 3), TexelAt(3, 2)));
    EXPECT_EQ(px(1, 1, 3).A, 0);
    // The top strip touches the picture with its lower row and the bottom strip with its upper
    // one, so the transparent rows are 0 and 1 respectively.
    EXPECT_TRUE(same(px(2, 2, 1), TexelAt(2, 0)));
    EXPECT_EQ(px(2, 2, 0).A, 0);
    EXPECT_TRUE(same(px(3, 0, 0), TexelAt(0, 2)));
    EXPECT_EQ(px(3, 0, 1).A, 0);
}

TEST(Affinn, CopiesTakeTheirBytesAndFollowTheirQuad) {
    struct Row {
        const char* shows;
        bool strips;
        bool releasedMeanwhile;
    } rows[] = {
        {"edge strips", true, false},
        {"edge strips of a quad whose owner went meanwhile", true, true},
        {"the blurred copy", false, false},
        {"the blurred copy of a quad whose owner went meanwhile", false, true},
    };
    for (const Row& r : rows) {
        TOwned<TFastDIB> tex = MakeTexture(16, 12, 24);
        TOwned<TAffinn> q(new TAffinn);
        q->SetTexture(tex.get());
        // The texture belongs to tex; the flag keeps the quad from deleting it when the quad goes.
        q->TextureNotOwned = 1;
        // Taken after the texture exists, so the differences below count the copies alone.
        const int64_t before = PictureMemory().Used();
        // Plain pointers noted before ownership moves into the quad. They are valid until
        // q.reset() and serve to check that the quad hands out the very objects it was given.
        std::vector<TAffinn*> made;
        if (r.strips) {
            std::array<TOwned<TAffinn>, 4> strips = q->NewEdgeStrips();
            for (auto& s : strips)
                made.push_back(s.get());
            int64_t bytes = 0;
            // The count is made of whole rows including padding, over all four strips.
            for (TAffinn* s : made)
                bytes += int64_t(s->Texture()->BytesPerRow()) * s->Texture()->RowCount();
            EXPECT_EQ(PictureMemory().Used() - before, bytes) << r.shows;
            // Stands for the owner letting go of the quad between making the copies and installing
            // them. Installing must pass the flag on to the copies, since they arrive too late for
            // the release itself.
            q->Released = r.releasedMeanwhile;
            q->InstallEdgeStrips(std::move(strips));
            EXPECT_FALSE(q->NewEdgeStrips()[0]) << r.shows << ": made once";
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(q->EdgeStrip(i), made[size_t(i)]) << r.shows;
        } else {
            TOwned<TAffinn> blurred = q->NewBlurredQuad();
            made.push_back(blurred.get());
            const TFastDIB& copy = *blurred->Texture();
            EXPECT_EQ(PictureMemory().Used() - before,
                      int64_t(copy.BytesPerRow()) * copy.RowCount())
                << r.shows;
            q->Released = r.releasedMeanwhile;
            q->InstallBlurredQuad(std::move(blurred));
            // With a copy installed a further request returns nothing, so callers have to expect
            // an empty result.
            EXPECT_FALSE(q->NewBlurredQuad()) << r.shows << ": made once";
            EXPECT_EQ(q->ExistingBlurredQuad(), made[0]) << r.shows;
        }
        for (TAffinn* m : made)
            EXPECT_EQ(m->Released, r.releasedMeanwhile) << r.shows << ": never drawn then";
        // The quad owns its installed copies, so deleting it must bring the count back to where it
        // started; the pointers in made dangle from here on.
        q.reset();
        EXPECT_EQ(PictureMemory().Used(), before) << r.shows << ": given back with the quad";
    }
}

TEST(Affinn, SettersRaiseChangedOnlyForNewValues) {
    TAffinn q;
    // Brings the quad to known values first, then clears the flag, so the repeated calls below are
    // repetitions whatever the constructor chose.
    q.SetOpacity(100);
    q.SetSampling(false, false);
    q.SetGradient(0xFF000000, 0xFF000000, {0, 0});
    q.Changed = 0;
    q.SetOpacity(100);
    q.SetSampling(false, false);
    q.SetTextColour(false, {});
    q.SetGradient(0xFF000000, 0xFF000000, {0, 0});
    EXPECT_EQ(q.Changed, 0);
    struct Row {
        // The lambdas capture nothing, so they convert to plain function pointers.
        void (*change)(TAffinn&);
        const char* why;
    } rows[] = {
        {[](TAffinn& a) { a.SetOpacity(99); }, "opacity"},
        {[](TAffinn& a) { a.SetSampling(true, false); }, "sampling"},
        {[](TAffinn& a) {
             a.SetGradient(0xFF000001, 0xFF000000, {0, 0});
         },
         "colour"},
        {[](TAffinn& a) {
             a.SetGradient(0xFF000000, 0xFF000000, {1, 0});
         },
         "direction"},
        {[](TAffinn& a) {
             a.SetTextColour(true, {1, 1, 1});
         },
         "text colour"},
        {[](TAffinn& a) {
             a.SetSourceRect({0, 0, 3, 3});
         },
         "crop"},
    };
    for (const Row& r : rows) {
        // A fresh quad for each row, so that a flag raised by one setter cannot hide another
        // setter that fails to raise it.
        TAffinn a;
        a.Changed = 0;
        r.change(a);
        EXPECT_EQ(a.Changed, 1) << r.why;
    }
    TAffinn fading;
    fading.GeometryChanged = 0;
    fading.SetOpacity(0);
    // Fading out entirely also counts as a change of geometry, because the quad stops covering the
    // cells it had.
    EXPECT_EQ(fading.GeometryChanged, 1);
}

} // namespace

namespace {

TEST(AffinnType, QuadMovedToAnotherLayerIsRedrawnWhereItWas) {
    TLayerFixture a(40, 32), b(40, 32);
    TOwned<TFastDIB> tex = MakeTexture(8, 8, 24);
    TAffinn q;
    q.SetTexture(tex.get());
    Add(*a, q, 16, 16);
    a->Finish();
    a->EndFrame();
    Add(*b, q, 0, 0); // the quad now belongs to the other layer
    b->Finish();
    TCellSet seen;
    // Layer a gets no quad this time and has to find the old cells from its own record of the last
    // frame, although the quad has since been placed in b.
    a->Compose = [&] { seen = ChangedCells(a.S()); };
    a->Finish();
    // The quad covers 16 to 24, but its spans start at 15.5. Cells 1 and 2 are therefore marked
    // both ways, four in all.
    EXPECT_EQ(seen, CellsOf({15, 15, 24, 24})) << "its old cells in the layer it left";
    EXPECT_EQ(At(a.S(), 18, 18), TFColor{}) << "cleared there";
}

TEST(AffinnType, QuadOutlivesTheSurfaceItWasDrawnOn) {
    TOwned<TFastDIB> tex = MakeTexture(8, 8, 24);
    // Declared before both layers, so it outlives the first one, which is destroyed at the end of
    // the inner block without an EndFrame.
    TAffinn q;
    q.SetTexture(tex.get());
    {
        TLayerFixture gone(40, 32);
        Add(*gone, q, 4, 4);
        gone->Finish();
    }
    TLayerFixture next(24, 24);
    Add(*next, q, 4, 4); // nothing of the freed surface is touched (the sanitizers watch)
    next->Finish();
    // The quad must draw normally on the new, smaller surface, at the same place as on the one
    // that is gone.
    EXPECT_EQ(At(next.S(), 4, 4), (TFColor{TexelAt(0, 0).B, TexelAt(0, 0).G, TexelAt(0, 0).R}));
}

} // namespace

namespace {

TEST(Affinn, GradientBeyondItsColoursIsClampedPerChannel) {
    TLayerFixture f(24, 8);
    TAffinn q;
    // The scale is taken for a 4-texel ramp, then the quad draws 16 texels of it, so the
    // value runs on to four times the second colour.
    q.SetSourceRect({0, 0, 4, 8});
    // The ramp's scale comes from the source rectangle in force at this call. Widening the
    // rectangle afterwards leaves the scale alone, so the order of these calls matters.
    q.SetGradient(0xFF000000, 0xFF40FF80, {1, 0});
    q.SetSourceRect({0, 0, 16, 8});
    Add(*f, q, 0, 0);
    f->Finish();
    for (int i = 0; i < 16; ++i) {
        const double t = (i + 0.5) / 4; // the ramp's position, 1 at the second colour
        auto channel = [t](int c) { return uint8_t(std::min(255.0, std::floor(c * t))); };
        // The channels reach 255 at different places: green from pixel 4 on, where t passes 1, and
        // blue from pixel 8, where t is 2.125. Red ends at 64 * 3.875 = 248 and is never cut. A
        // shared limit, or a value wrapping past 255, would show here.
        EXPECT_EQ(At(f.S(), i, 3), (TFColor{channel(0x80), channel(0xFF), channel(0x40)})) << i;
    }
}

} // namespace
