/*
 * The tests draw geometric effects on small patterned surfaces and compare the displayed bytes
 * with a frame worked out pixel by pixel from the effect's own map. That comparison proves the
 * incremental drawing but not the map, so ranges and map values are checked against hand-worked
 * numbers. A rig owns the surfaces, a list of makers supplies the shapes, and each run marks the
 * surfaces before its first Draw. The random shape also depends on the process-wide seed source: a
 * test that installs one puts nullptr back, because the clock test relies on the default.
 */
#include "KivLib2/GdiEngine/GdiGeometricEffects.h"

#include "tests/support/EffectFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace {

// Draw takes no surfaces, so an effect works through the raw pointers it got at creation. Declare
// the rig before the effect: locals are destroyed in reverse order, and the surfaces then outlive
// it.
struct TRig {
    TOwned<TGdiEffSurface> Out, A, B;
    TRig(int w, int h)
        : Out(MakeEffSurface(w, h)), A(PatternSurface(w, h, 1)), B(PatternSurface(w, h, 2)) {}
    // Marks tell Draw which cells hold new content. Call this before an effect's first frame, when
    // the output does not yet hold anything that an incremental frame could build on.
    void MarkAll() {
        Out->MarkAll();
        A->MarkAll();
        B->MarkAll();
    }
};

using TMaker = std::function<TOwned<TGdiManyEffects>(TRig&, int s)>;

struct TShape {
    const char* Name;
    TMaker Make;
};

// The makers run after this function has returned, so they capture the size helper and the type
// number by value; a reference to either would dangle.
std::vector<TShape> Shapes() {
    auto size = [](TRig& r) { return std::make_pair(r.Out->Width(), r.Out->Height()); };
    std::vector<TShape> out = {
        {"circle",
         [=](TRig& r, int s) {
             // On a 45 x 27 rig the centre is (15, 13), off the middle horizontally, so the front
             // reaches the left and right edges at different times.
             auto [w, h] = size(r);
             return TGdiManyEffects::CreateCircle(s, w, h, r.Out.get(), r.A.get(), r.B.get(), w / 3,
                                                  h / 2);
         }},
        {"circle outside",
         [=](TRig& r, int s) {
             // The centre lies left of and below the picture, at (-20, 36) for 45 x 27, so the
             // front enters at the bottom left corner and the smallest distance in the map is not
             // 0.
             auto [w, h] = size(r);
             return TGdiManyEffects::CreateCircle(s, w, h, r.Out.get(), r.A.get(), r.B.get(), -20,
                                                  h + 9);
         }},
        {"square",
         [=](TRig& r, int s) {
             auto [w, h] = size(r);
             return TGdiManyEffects::CreateSquare(s, w, h, r.Out.get(), r.A.get(), r.B.get());
         }},
        {"rectangle",
         [=](TRig& r, int s) {
             auto [w, h] = size(r);
             return TGdiManyEffects::CreateRectangle(s, w, h, r.Out.get(), r.A.get(), r.B.get());
         }},
        {"arrow",
         [=](TRig& r, int s) {
             auto [w, h] = size(r);
             return TGdiManyEffects::CreateArrow(s, w, h, r.Out.get(), r.A.get(), r.B.get());
         }},
        {"random",
         [=](TRig& r, int s) {
             // Five columns and three rows give 9 x 9 blocks on a 45 x 27 rig. Spread 2 keeps the
             // delays below 200, less than the 256 units of the soft band, so many blocks are half
             // faded at once.
             auto [w, h] = size(r);
             return TGdiManyEffects::CreateRandom(s, w, h, r.Out.get(), r.A.get(), r.B.get(), 5, 3,
                                                  2);
         }},
    };
    for (int t = 1; t <= 4; ++t) {
        out.push_back({"line", [=](TRig& r, int s) {
                           auto [w, h] = size(r);
                           return TGdiManyEffects::CreateLine(s, w, h, r.Out.get(), r.A.get(),
                                                              r.B.get(), t);
                       }});
        out.push_back({"double line", [=](TRig& r, int s) {
                           auto [w, h] = size(r);
                           return TGdiManyEffects::CreateDoubleLine(s, w, h, r.Out.get(), r.A.get(),
                                                                    r.B.get(), t);
                       }});
    }
    for (int t = 1; t <= 8; ++t)
        out.push_back({"broom", [=](TRig& r, int s) {
                           auto [w, h] = size(r);
                           return TGdiManyEffects::CreateBroom(s, w, h, r.Out.get(), r.A.get(),
                                                               r.B.get(), t, w / 4);
                       }});
    return out;
}

// The frame at a progress computed pixel by pixel from the effect's map.
std::vector<uint8_t> Reference(const TGdiManyEffects& e, const TRig& r, float progress) {
    // Progress is cut to a whole number before scaling, so 12.9 draws the same frame as 12. The
    // cast needs a progress that fits an int32_t; the wild values of the last test must not come
    // here.
    const int32_t cur = SaturatingRound(double(int32_t(progress)) * 256.0 * e.Scale);
    const auto& ease = GeometricEaseTable();
    std::vector<uint8_t> out;
    for (int y = 0; y < r.Out->Height(); ++y)
        for (int x = 0; x < r.Out->Width(); ++x) {
            // k is how far the pixel still lies ahead of the front: below 0 it shows A, above 255
            // still B, between them a mix. With k = 64 the ease is 32 and the weight of A is 224,
            // so A = 200 over B = 100 gives 100 + (22400 >> 8) = 187. With A and B swapped the
            // shift rounds down to -88, giving 112, and the effect must round the same way to
            // match.
            const int k = e.MapValue(x, y) - cur;
            const TFColor a = DisplayPixel(*r.A, x, y), b = DisplayPixel(*r.B, x, y);
            // Blue comes first because the result is compared byte for byte with DisplayBytes.
            const uint8_t ca[3] = {a.B, a.G, a.R}, cb[3] = {b.B, b.G, b.R};
            for (int c = 0; c < 3; ++c) {
                if (k < 0)
                    out.push_back(ca[c]);
                else if (k > 255)
                    out.push_back(cb[c]);
                else
                    out.push_back(
                        uint8_t(cb[c] + (((256 - ease[size_t(k)]) * (ca[c] - cb[c])) >> 8)));
            }
        }
    return out;
}

// The table is built from two mirrored halves, so the seam is the place to watch: 127 * 127 div
// 128 is 126, and its mirror at 128 is 255 - 126 = 129.
TEST(GdiGeometricEffects, EaseTableIsSymmetricAndRising) {
    const auto& e = GeometricEaseTable();
    EXPECT_EQ(e[0], 0);
    EXPECT_EQ(e[1], 0);
    EXPECT_EQ(e[64], 32);
    EXPECT_EQ(e[127], 126);
    EXPECT_EQ(e[128], 129);
    EXPECT_EQ(e[255], 255);
    for (int i = 0; i < 128; ++i)
        EXPECT_EQ(e[size_t(i)] + e[size_t(255 - i)], 255) << i;
    // Equal neighbours are allowed, since the integer division leaves flat spots such as e[0] =
    // e[1] = 0.
    for (int i = 1; i < 256; ++i)
        EXPECT_GE(e[size_t(i)], e[size_t(i - 1)]) << i;
}

// Converting a double outside the int32_t range, or a NaN, is undefined in C++, so the helper must
// settle those inputs itself: the nearest limit for the first, 0 for the second.
TEST(GdiGeometricEffects, SaturatingRoundTiesToEven) {
    struct Row {
        double X;
        int32_t Want;
    } rows[] = {{0.5, 0},
                {1.5, 2},
                {2.5, 2},
                {-0.5, 0},
                {-1.5, -2},
                {1e20, std::numeric_limits<int32_t>::max()},
                {-1e20, std::numeric_limits<int32_t>::min()},
                {std::nan(""), 0}};
    for (const Row& r : rows)
        EXPECT_EQ(SaturatingRound(r.X), r.Want) << r.X;
}

// Whatever the order of progress values, every frame drawn incrementally equals the frame
// computed whole, also when a source changes in between (its cells then marked).
TEST(GdiGeometricEffects, IncrementalFramesEqualTheWholeFrame) {
    // The counter runs on across shapes and is cut to a byte when used, so the pixels painted into
    // a patch vary and a stale cell shows up in the comparison.
    uint32_t seed = 99;
    // The source must be in place before the makers run, because the random shape draws its delays
    // when it is created. A lambda without captures converts to the plain function pointer that is
    // wanted.
    SetRandomSeedSource([] { return 4242u; });
    for (const TShape& shape : Shapes())
        for (int soft : {0, 5}) {
            // Cells are 8 x 8 pixels, so 45 x 27 leaves a last column 5 pixels wide and a last row
            // 3 pixels high, which exercises the partial cells at the edges.
            TRig rig(45, 27);
            TOwned<TGdiManyEffects> e = shape.Make(rig, soft);
            rig.MarkAll();
            const double start = e->RangeStart, end = e->RangeEnd;
            // The list mixes tiny steps, long jumps, steps back, and values past the end and
            // before the start, so cells have to change side in both directions.
            const double fractions[] = {0,   0.05, 0.1, 0.3, 0.31, 0.8, 0.4,
                                        0.2, 1.0,  1.3, 0.5, -0.2, 0.6};
            int frame = 0;
            for (double f : fractions) {
                // Frame 6 steps back from 0.8 to 0.4, so the repainted cells of A and the cells
                // returning to B must both be handled in one Draw.
                if (frame == 6) {
                    // A picture in the incoming slide changes: its cells are marked.
                    for (int y = 3; y < 12; ++y)
                        for (int x = 30; x < 40; ++x)
                            DisplayPixel(*rig.A, x, y) = TFColor{uint8_t(seed++), 9, 200};
                    // Right and bottom are exclusive, matching the loops above. Pixels written
                    // without a mark would be missed in cells that the front does not cross.
                    rig.A->MarkRect({30, 3, 40, 12});
                }
                // At frame 9 progress is past the end and B is hidden. Its new pixels must still
                // appear when frame 10 goes back to 0.5, although the marks were used up by then.
                if (frame == 9) {
                    for (int y = 10; y < 20; ++y)
                        for (int x = 0; x < 9; ++x)
                            DisplayPixel(*rig.B, x, y) = TFColor{1, uint8_t(seed++), 3};
                    rig.B->MarkRect({0, 10, 9, 20});
                }
                const float p = float(start + f * (end - start));
                e->Draw(p);
                // The check stops at the first wrong frame, as later frames build on the same
                // output and would only repeat the error.
                ASSERT_EQ(DisplayBytes(*rig.Out), Reference(*e, rig, p))
                    << shape.Name << " soft " << soft << " frame " << frame << " progress " << p;
                // The output's marks are the drawer's to clear when it presents them.
                rig.Out->ClearMarks();
                ++frame;
            }
        }
    SetRandomSeedSource(nullptr);
}

TEST(GdiGeometricEffects, ProgressBeyondTheEndShowsSourceA) {
    for (const TShape& shape : Shapes()) {
        TRig rig(40, 24);
        TOwned<TGdiManyEffects> e = shape.Make(rig, 3);
        rig.MarkAll();
        // A whole unit is added because progress is truncated; a fraction past the end would still
        // draw the end frame.
        e->Draw(float(e->RangeEnd) + 1);
        EXPECT_EQ(DisplayBytes(*rig.Out), DisplayBytes(*rig.A)) << shape.Name;
    }
}

TEST(GdiGeometricEffects, ProgressRangesOfEachShape) {
    TRig rig(64, 64);
    TRig* r = &rig;
    auto out = r->Out.get();
    auto a = r->A.get();
    auto b = r->B.get();
    struct Row {
        const char* Name;
        TOwned<TGdiManyEffects> Effect;
        int32_t Start, End;
    };
    Row rows[] = {
        // dmin 0 - 4 - 1; the farthest corner lies sqrt(32^2 + 32^2) away.
        {"circle centred", TGdiManyEffects::CreateCircle(4, 64, 64, out, a, b, 32, 32), -5, 45},
        // 10 pixels left of the picture: the front starts 10 - 4 - 1 out; corner (64+10, 32).
        {"circle outside", TGdiManyEffects::CreateCircle(4, 64, 64, out, a, b, -10, 32), 5, 80},
        {"line 1", TGdiManyEffects::CreateLine(4, 64, 64, out, a, b, 1), -4, 63},
        {"line 2", TGdiManyEffects::CreateLine(4, 64, 64, out, a, b, 2), -4, 63},
        {"line 3", TGdiManyEffects::CreateLine(4, 64, 50, out, a, b, 3), -4, 49},
        {"line 4", TGdiManyEffects::CreateLine(4, 30, 64, out, a, b, 4), -4, 29},
        {"double line 1", TGdiManyEffects::CreateDoubleLine(4, 64, 64, out, a, b, 1), -4, 31},
        {"double line 3", TGdiManyEffects::CreateDoubleLine(4, 64, 64, out, a, b, 3), -4, 31},
        {"double line 4", TGdiManyEffects::CreateDoubleLine(4, 64, 64, out, a, b, 4), -4, 31},
        {"square", TGdiManyEffects::CreateSquare(4, 64, 64, out, a, b), -4, 31},
        {"rectangle", TGdiManyEffects::CreateRectangle(4, 64, 64, out, a, b), -4, 32},
        // f = trunc(2 atan(2 / sqrt(16^2 + 16^2))) = 10 degrees.
        {"arrow", TGdiManyEffects::CreateArrow(4, 64, 64, out, a, b), -11, 360},
        // Pivot (64 + 16, 32); soft width 4; f = trunc(2 atan(2 / 48)) = 4; t = atan(16/32).
        {"broom 1", TGdiManyEffects::CreateBroom(4, 64, 64, out, a, b, 1, 16), 26 - 5 + 180,
         360 - 26},
        // Pivot (-17, 32): t = trunc(atan(16 / 32)) = 26.
        {"broom 2", TGdiManyEffects::CreateBroom(4, 64, 64, out, a, b, 2, 16), 26 - 5, 180 - 26},
        // Pivot (32, 80): t = trunc(atan(16 / 32)) = 26.
        {"broom 4", TGdiManyEffects::CreateBroom(4, 64, 64, out, a, b, 4, 16), 26 - 5 + 270,
         450 - 26},
        // Pivot (80, 80): t = o = trunc(atan(16 / 80)) = 11; f = trunc(2 atan(2 / 67.9)) = 3.
        {"broom 5", TGdiManyEffects::CreateBroom(4, 64, 64, out, a, b, 5, 16), 11 - 4 + 270,
         360 - 11},
        {"broom 8", TGdiManyEffects::CreateBroom(4, 64, 64, out, a, b, 8, 16), 11 - 4 + 90,
         180 - 11},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.Effect->RangeStart, row.Start) << row.Name;
        EXPECT_EQ(row.Effect->RangeEnd, row.End) << row.Name;
    }
}

TEST(GdiGeometricEffects, MapValuesOfTheMeasures) {
    TRig rig(64, 64);
    auto out = rig.Out.get();
    auto a = rig.A.get();
    auto b = rig.B.get();
    // Band 5: a map unit is 1/256 of 5 pixels.
    auto circle = TGdiManyEffects::CreateCircle(4, 64, 64, out, a, b, 20, 30);
    // The band is one more than the soft width, so 10 pixels give 10 * 256 / 5 = 512. The point
    // (23, 34) is 3 across and 4 down from the centre, a distance of exactly 5, which is one full
    // band.
    EXPECT_EQ(circle->MapValue(20, 30), 0);
    EXPECT_EQ(circle->MapValue(30, 30), 512);
    EXPECT_EQ(circle->MapValue(23, 34), 256);
    auto line3 = TGdiManyEffects::CreateLine(0, 64, 64, out, a, b, 3);
    // Type 3 runs from top to bottom, so only y counts: row 10 with band 1 gives 10 * 256.
    EXPECT_EQ(line3->MapValue(7, 10), 2560);
    auto square = TGdiManyEffects::CreateSquare(1, 64, 64, out, a, b);
    // round(3/2 * 128) + round(5/2 * 128) with band 2.
    EXPECT_EQ(square->MapValue(35, 37), 192 + 320);
    // The clock sweep: top 360, right 90, bottom 180, left 270 degrees, band 11 degrees.
    auto arrow = TGdiManyEffects::CreateArrow(4, 64, 64, out, a, b);
    // The helper below divides by this band, so a different value would make all the angle checks
    // fail for a misleading reason.
    ASSERT_EQ(arrow->Band, 11);
    auto deg = [](double d) { return SaturatingRound(d * 256.0 / 11.0); };
    // Straight above the centre counts as 360 and not 0, so that ray is the last the sweep
    // reaches.
    EXPECT_EQ(arrow->MapValue(32, 10), deg(360));
    EXPECT_EQ(arrow->MapValue(50, 32), deg(90));
    EXPECT_EQ(arrow->MapValue(32, 50), deg(180));
    EXPECT_EQ(arrow->MapValue(10, 32), deg(270));
    // Ten pixels right and ten up is 45 degrees, which rounds to 1047 map units.
    EXPECT_EQ(arrow->MapValue(42, 22), deg(45));
    // Increasing progress sweeps clockwise from the top: right of the top first.
    EXPECT_LT(arrow->MapValue(40, 5), arrow->MapValue(40, 60));
    EXPECT_LT(arrow->MapValue(40, 60), arrow->MapValue(20, 60));
    // Content wider than the output (aspect 2): horizontal distances count double.
    auto wide = TGdiManyEffects::CreateCircle(0, 128, 64, out, a, b, 0, 0);
    EXPECT_FLOAT_EQ(wide->Aspect, 2.0f);
    EXPECT_EQ(wide->MapValue(5, 0), 10 * 256);
}

TEST(GdiGeometricEffects, ASettledFrameRedrawsOnlyTheFront) {
    for (const TShape& shape : Shapes()) {
        TRig rig(48, 32);
        TOwned<TGdiManyEffects> e = shape.Make(rig, 2);
        rig.MarkAll();
        const float p = float((e->RangeStart + e->RangeEnd) / 2);
        e->Draw(p);
        // The first Draw marks what it painted; clearing here leaves only the marks of the second,
        // which repeats the same progress.
        rig.Out->ClearMarks();
        e->Draw(p);
        // Only cells that the front crosses are redrawn; nothing else is copied again.
        const int32_t cur = SaturatingRound(double(int32_t(p)) * 256.0 * e->Scale);
        const TCellSet changed = ChangedCells(*rig.Out);
        for (auto [c, r] : changed) {
            // A cell may be redrawn only when its range meets the soft band from cur on. With Max
            // below cur it is wholly A, and with Min above the band wholly B, and either way it
            // already holds the right pixels.
            EXPECT_LE(e->Range(c, r).Min, cur + 256) << shape.Name;
            EXPECT_GE(e->Range(c, r).Max, cur) << shape.Name;
        }
        // Draw has to use up the source marks, or every later frame would copy the same cells
        // again.
        EXPECT_TRUE(ChangedCells(*rig.A).empty()) << shape.Name;
        EXPECT_TRUE(ChangedCells(*rig.B).empty()) << shape.Name;
    }
}

TEST(GdiGeometricEffects, ASmallStepTouchesOnlyTheCellsNearTheFront) {
    TRig rig(80, 16);
    auto e = TGdiManyEffects::CreateLine(0, 80, 16, rig.Out.get(), rig.A.get(), rig.B.get(), 4);
    rig.MarkAll();
    e->Draw(30);
    rig.Out->ClearMarks();
    e->Draw(33);
    // The front moved from column 30 to 33 (band 1): only cell column 3 and 4 change.
    TCellSet want = {{3, 0}, {3, 1}, {4, 0}, {4, 1}};
    EXPECT_EQ(ChangedCells(*rig.Out), want);
    // The marks say only which cells were touched, so the pixels are compared as well.
    EXPECT_EQ(DisplayBytes(*rig.Out), Reference(*e, rig, 33));
}

TEST(GdiGeometricEffects, RandomBlocksFollowTheSeedSource) {
    auto mapOf = [](uint32_t seed, int columns, int rows, int spread) {
        // The seed source is a plain function pointer, so its lambda cannot capture the argument;
        // a static is reachable without a capture.
        static uint32_t s_seed;
        s_seed = seed;
        SetRandomSeedSource([] { return s_seed; });
        TRig rig(41, 23);
        auto e = TGdiManyEffects::CreateRandom(0, 41, 23, rig.Out.get(), rig.A.get(), rig.B.get(),
                                               columns, rows, spread);
        // The values are copied out because the effect and its surfaces end with this call. Only
        // the visible 41 x 23 part is taken, though the map may be larger.
        std::vector<int32_t> map;
        for (int y = 0; y < 23; ++y)
            for (int x = 0; x < 41; ++x)
                map.push_back(e->MapValue(x, y));
        SetRandomSeedSource(nullptr);
        return std::make_tuple(map, e->RangeStart, e->RangeEnd, e->MapWidth(), e->MapHeight());
    };
    EXPECT_EQ(mapOf(1, 4, 3, 50), mapOf(1, 4, 3, 50));
    EXPECT_NE(std::get<0>(mapOf(1, 4, 3, 50)), std::get<0>(mapOf(2, 4, 3, 50)));
    // Blocks of (40 div 4 + 1) x (22 div 3 + 1) pixels share one delay below 100 x 50.
    auto [map, start, end, mw, mh] = mapOf(7, 4, 3, 50);
    // The map covers whole blocks: 4 * 11 = 44 columns and 3 * 8 = 24 rows, a little beyond the 41
    // x 23 output.
    EXPECT_EQ(mw, 44);
    EXPECT_EQ(mh, 24);
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 41; ++x) {
            const int32_t v = map[size_t(y * 41 + x)];
            // Each pixel is compared with the top left pixel of its block. For (25, 13) that is
            // (22, 8), index 8 * 41 + 22 = 350.
            EXPECT_EQ(v, map[size_t((y / 8) * 8 * 41 + (x / 11) * 11)]);
            EXPECT_GE(v, 0);
            EXPECT_LT(v, 5000);
            // The start lies at least a full soft band of 256 below the smallest delay, so no
            // block has begun to fade there.
            EXPECT_GE(v, start + 256);
            EXPECT_LE(v, end);
        }
    // Spread 0: every block at once; counts of 0 and 2^31 are held to 1 and the output size.
    auto [zero, zs, ze, zw, zh] = mapOf(7, 0, int(0x7FFFFFFF), 0);
    // With all delays 0 the range is just the one band. One column gives a block 40 + 1 = 41 wide,
    // and 23 rows give blocks one pixel high.
    EXPECT_EQ(zs, -256);
    EXPECT_EQ(ze, 0);
    EXPECT_EQ(zw, 41);
    EXPECT_EQ(zh, 23);
    // Spread 100 gives delays up to a million, others above 100 are held to 100.
    auto [big, bs, be, bw, bh] = mapOf(3, 2, 2, 100);
    auto [held, hs, he, hw, hh] = mapOf(3, 2, 2, 1000);
    EXPECT_EQ(big, held);
    // At 100 delays per step, spread 100 would stay below 10000; a larger end shows that it takes
    // the separate path with the limit of a million.
    EXPECT_GT(be, 10000);
}

TEST(GdiGeometricEffects, TheClockSeedsDifferentPatterns) {
    TRig rig(64, 64);
    std::set<std::vector<int32_t>> seen;
    for (int run = 0; run < 3; ++run) {
        auto e = TGdiManyEffects::CreateRandom(0, 64, 64, rig.Out.get(), rig.A.get(), rig.B.get(),
                                               8, 8, 100);
        std::vector<int32_t> map;
        // Blocks are 63 div 8 + 1 = 8 pixels square, so one sample at each top left corner covers
        // the pattern; i = 10 reads (16, 8).
        for (int i = 0; i < 64; ++i)
            map.push_back(e->MapValue((i % 8) * 8, (i / 8) * 8));
        seen.insert(map);
    }
    EXPECT_EQ(seen.size(), 3u);
}

TEST(GdiGeometricEffects, BadShowNumbersGivePlainEffects) {
    TRig rig(32, 16);
    auto out = rig.Out.get();
    auto a = rig.A.get();
    auto b = rig.B.get();
    // A content height of 0 would divide by zero in the aspect.
    auto flat = TGdiManyEffects::CreateCircle(3, 32, 0, out, a, b, 16, 8);
    EXPECT_FLOAT_EQ(flat->Aspect, 1.0f);
    // A negative soft width counts as 0.
    auto neg = TGdiManyEffects::CreateLine(-50, 32, 16, out, a, b, 3);
    EXPECT_EQ(neg->Band, 1);
    // Broom widths far beyond the picture are held to 16 output widths.
    auto far =
        TGdiManyEffects::CreateBroom(0, 32, 16, out, a, b, 5, std::numeric_limits<int32_t>::max());
    // The pivot lies beyond the right edge by the held width, 16 * 32 = 512, which gives 544.
    EXPECT_EQ(far->CenterX, 32 + 16 * 32);
    auto farNeg =
        TGdiManyEffects::CreateBroom(0, 32, 16, out, a, b, 8, std::numeric_limits<int32_t>::min());
    // A negative width counts as 0: the pivot touches the corner.
    EXPECT_EQ(farNeg->CenterX, -1);
    for (TGdiManyEffects* e : {flat.get(), neg.get(), far.get(), farNeg.get()}) {
        // The four effects share one output, so each finds the picture of the one before it and
        // must be told to paint everything.
        rig.MarkAll();
        // The unusable values come first, so any state they spoil would show in the last, ordinary
        // frame, the only one compared.
        for (float p : {-1e30f, std::nanf(""), 1e30f, float(e->RangeEnd) + 1})
            e->Draw(p);
        EXPECT_EQ(DisplayBytes(*out), DisplayBytes(*a));
    }
}

} // namespace
