/*
 * Checks the push, slide and fade effects pixel by pixel against rules written independently of
 * the copying code. A table pairs each moving effect with its expected range and a function that
 * says which source pixel belongs at an output position for step k. The fade is compared with a
 * floating-point blend, once for each available row blender, and its alternation is followed
 * through a fixed sequence of draws that depends on the state left by the one before. The
 * remaining tests cover the picture a slide shows before its first Draw and surfaces without
 * pixels.
 */
#include "KivLib2/GdiEngine/GdiPushSlideFade.h"

#include "KivLib2/GdiEngine/GdiRowBlend.h"
#include "tests/support/EffectFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

// Unequal sides expose a swap of width and height. This size gives the grid of 3 by 2 cells that
// the mark counts below rely on.
constexpr int W = 21, H = 13;

struct TRig {
    TOwned<TGdiEffSurface> Out = MakeEffSurface(W, H);
    TOwned<TGdiEffSurface> First = PatternSurface(W, H, 2);
    TOwned<TGdiEffSurface> Second = PatternSurface(W, H, 1);
};

// Which source pixel (display coordinates) lands on output pixel (x, y) at step k; 'A' or 'B'
// with the source position.
struct TFrom {
    char Source;
    int X, Y;
};
using TRule = std::function<TFrom(int x, int y, int k)>;

TEST(GdiPushSlideFade, MovingEffectsPlaceEachPixel) {
    // Storage rows count from the bottom: display row y is storage row H - 1 - y.
    auto srow = [](int y) { return H - 1 - y; };
    // The same formula converts both ways, since H - 1 - (H - 1 - y) is y.
    auto drow = [](int r) { return H - 1 - r; };
    struct Row {
        const char* Name;
        std::function<TOwned<TGdiPushSlideFadeEffects>(TRig&)> Make;
        // Expected RangeStart and RangeEnd; Start is the larger one for the slides from the right
        // and the top.
        int32_t Start, End;
        TRule Rule;
    } rows[] = {
        {"push horizontal",
         [](TRig& r) {
             return TGdiPushSlideFadeEffects::CreatePush(r.Out.get(), 1, r.First.get(),
                                                         r.Second.get());
         },
         0, W - 1,
         [](int x, int y, int k) {
             // At k = 5 column 0 shows A's column 15, column 5 shows A's 20, and column 6 starts B
             // at its column 0.
             return x <= k ? TFrom{'A', x + W - 1 - k, y} : TFrom{'B', x - k - 1, y};
         }},
        {"push vertical",
         [](TRig& r) {
             return TGdiPushSlideFadeEffects::CreatePush(r.Out.get(), 2, r.First.get(),
                                                         r.Second.get());
         },
         0, H - 1,
         [=](int x, int y, int k) {
             const int s = srow(y);
             // The rule works in storage rows, where the push is the same as the horizontal one,
             // and converts the result back for DisplayPixel.
             return s <= k ? TFrom{'A', x, drow(s + H - 1 - k)} : TFrom{'B', x, drow(s - k - 1)};
         }},
        {"slide from the left",
         [](TRig& r) {
             return TGdiPushSlideFadeEffects::CreateSlide(r.Out.get(), 1, r.First.get(),
                                                          r.Second.get());
         },
         0, W - 1,
         [](int x, int y, int k) {
             // The comparison is strict, unlike the push, because the slide copies B over column k
             // after A.
             return x < k ? TFrom{'A', x + W - 1 - k, y} : TFrom{'B', x, y};
         }},
        {"slide from the right",
         [](TRig& r) {
             return TGdiPushSlideFadeEffects::CreateSlide(r.Out.get(), 2, r.First.get(),
                                                          r.Second.get());
         },
         W - 1, 0,
         [](int x, int y, int k) {
             // A is shifted right by k, so at k = 5 column 6 shows A's column 1; A's column 0 lies
             // under B's column 5.
             return x > k ? TFrom{'A', x - k, y} : TFrom{'B', x, y};
         }},
        {"slide from the bottom",
         [](TRig& r) {
             return TGdiPushSlideFadeEffects::CreateSlide(r.Out.get(), 3, r.First.get(),
                                                          r.Second.get());
         },
         0, H - 1,
         [=](int x, int y, int k) {
             const int s = srow(y);
             return s < k ? TFrom{'A', x, drow(s + H - 1 - k)} : TFrom{'B', x, y};
         }},
        {"slide from the top",
         [](TRig& r) {
             return TGdiPushSlideFadeEffects::CreateSlide(r.Out.get(), 4, r.First.get(),
                                                          r.Second.get());
         },
         H - 1, 0,
         [=](int x, int y, int k) {
             const int s = srow(y);
             // A larger storage row is nearer the top, so s > k selects the part that A has
             // entered from above.
             return s > k ? TFrom{'A', x, drow(s - k)} : TFrom{'B', x, y};
         }},
    };
    for (const Row& row : rows) {
        TRig rig;
        auto e = row.Make(rig);
        EXPECT_EQ(e->RangeStart, row.Start) << row.Name;
        EXPECT_EQ(e->RangeEnd, row.End) << row.Name;
        EXPECT_EQ(e->SourceA, rig.Second.get());
        EXPECT_EQ(e->SourceB, rig.First.get());
        const int last = std::max(row.Start, row.End);
        // The list includes both ends of the range, where one of the two copies shrinks to nothing
        // or to a single line. It ends with the largest step, on which the check after the loop
        // depends.
        for (int k : {0, 1, 5, last - 1, last}) {
            rig.Out->ClearMarks();
            // The fraction proves that progress is truncated: 5.7 has to give step 5, where
            // rounding would give 6.
            e->Draw(float(k) + 0.7f);
            EXPECT_EQ(e->Step, k);
            EXPECT_EQ(ChangedCells(*rig.Out).size(), size_t(3 * 2)) << row.Name;
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    const TFrom f = row.Rule(x, y, k);
                    const TGdiEffSurface& src = f.Source == 'A' ? *rig.Second : *rig.First;
                    // ASSERT leaves the test at the first wrong pixel, which avoids up to 273
                    // messages for one misplaced picture.
                    ASSERT_EQ(DisplayPixel(*rig.Out, x, y), DisplayPixel(src, f.X, f.Y))
                        << row.Name << " k " << k << " at " << x << "," << y;
                }
        }
        // Steps outside the range are held to its ends.
        const auto atEnd = DisplayBytes(*rig.Out);
        e->Draw(1e9f);
        EXPECT_EQ(DisplayBytes(*rig.Out), atEnd) << row.Name;
        e->Draw(-1e9f);
        e->Draw(std::nanf(""));
        // Zero is the low end of all six ranges, so NaN must end up there just as a large negative
        // step does.
        EXPECT_EQ(e->Step, 0);
    }
}

TEST(GdiPushSlideFade, ASlideStartsOnBAndItsConstructorCopiesB) {
    for (int kind = 1; kind <= 4; ++kind) {
        TRig rig;
        auto e = TGdiPushSlideFadeEffects::CreateSlide(rig.Out.get(), kind, rig.First.get(),
                                                       rig.Second.get());
        EXPECT_EQ(DisplayBytes(*rig.Out), DisplayBytes(*rig.First)) << kind;
        // The start is 0 for kinds 1 and 3 but the last column or row for kinds 2 and 4.
        e->Draw(float(e->RangeStart));
        EXPECT_EQ(DisplayBytes(*rig.Out), DisplayBytes(*rig.First)) << kind;
    }
}

std::vector<uint8_t> Blend(const TRig& rig, int k) {
    std::vector<uint8_t> a = DisplayBytes(*rig.Second), b = DisplayBytes(*rig.First), out(a.size());
    // Floor matters when A is darker: a = 0, b = 255, k = 100 gives -99.6, which becomes -100 and
    // yields 155, while truncation would yield 156.
    for (size_t i = 0; i < a.size(); ++i)
        out[i] = uint8_t(b[i] + int(std::floor(k * (int(a[i]) - int(b[i])) / 256.0)));
    return out;
}

// Display row y holds bytes [y * W * 3, (y + 1) * W * 3).
bool RowEquals(const std::vector<uint8_t>& x, const std::vector<uint8_t>& y, int row) {
    return std::equal(x.begin() + row * W * 3, x.begin() + (row + 1) * W * 3,
                      y.begin() + row * W * 3);
}

TEST(GdiPushSlideFade, AFadeOfUnchangedSlidesBlendsAlternateRows) {
    for (TBlendRowProc proc : {TBlendRowProc(BlendRowInteger), BlendRowMMX}) {
        // A row blender that is null on this build is skipped.
        if (proc == nullptr)
            continue;
        SetBlendRowHook(proc);
        TRig rig;
        auto e =
            TGdiPushSlideFadeEffects::CreateFade(rig.Out.get(), rig.First.get(), rig.Second.get());
        EXPECT_EQ(e->RangeStart, 0);
        EXPECT_EQ(e->RangeEnd, 256);
        // With either source still flagged as changed, the first Draw would blend all the rows and
        // the alternation could not be seen.
        rig.First->ClearMarks();
        rig.Second->ClearMarks();
        // Taken before any drawing, so rows the first pass skips can be recognised by their old
        // content.
        const auto black = DisplayBytes(*rig.Out);
        e->Draw(100);
        EXPECT_EQ(e->FadeParity, 1);
        const auto want = Blend(rig, 100);
        auto got = DisplayBytes(*rig.Out);
        for (int y = 0; y < H; ++y) {
            // Storage row parity 0 is the bottom row and every second one above it.
            const bool blended = (H - 1 - y) % 2 == 0;
            EXPECT_TRUE(RowEquals(got, blended ? want : black, y)) << "row " << y;
        }
        EXPECT_EQ(ChangedCells(*rig.Out).size(), size_t(3 * 2));
        EXPECT_TRUE(ChangedCells(*rig.First).empty());
        // The second pass at the same weight fills the six rows left over, which completes the
        // picture.
        e->Draw(100);
        EXPECT_EQ(e->FadeParity, 0);
        EXPECT_EQ(DisplayBytes(*rig.Out), want);
        // A change in either slide blends every row at once and marks both sources.
        rig.Second->Changed = 1;
        e->Draw(256);
        EXPECT_EQ(DisplayBytes(*rig.Out), DisplayBytes(*rig.Second));
        EXPECT_EQ(ChangedCells(*rig.First).size(), size_t(3 * 2));
        EXPECT_EQ(ChangedCells(*rig.Second).size(), size_t(3 * 2));
        EXPECT_EQ(e->FadeParity, 1);
        rig.Second->Changed = 0;
        rig.First->Changed = 1;
        // Weight 0 must reproduce B exactly, with no rounding left over from the blend.
        e->Draw(0);
        EXPECT_EQ(DisplayBytes(*rig.Out), DisplayBytes(*rig.First));
        // Weights beyond the range are held to it.
        e->Draw(5000);
        EXPECT_EQ(DisplayBytes(*rig.Out), DisplayBytes(*rig.Second));
    }
    // The hook outlives this test, so it is reset for the tests that follow. The checks above are
    // EXPECTs, which do not return early and skip this line.
    SetBlendRowHook(nullptr);
}

TEST(GdiPushSlideFade, EmptySurfacesDrawNothing) {
    TOwned<TGdiEffSurface> out = MakeEffSurface(0, 0), a = MakeEffSurface(0, 0),
                           b = MakeEffSurface(0, 0);
    // The ranges come out as 0 to -1 here, so Draw has to leave before it uses them, and
    // CreateSlide must not copy B.
    auto push = TGdiPushSlideFadeEffects::CreatePush(out.get(), 1, a.get(), b.get());
    auto slide = TGdiPushSlideFadeEffects::CreateSlide(out.get(), 4, a.get(), b.get());
    auto fade = TGdiPushSlideFadeEffects::CreateFade(out.get(), a.get(), b.get());
    for (TGdiEffect* e :
         {static_cast<TGdiEffect*>(push.get()), static_cast<TGdiEffect*>(slide.get()),
          static_cast<TGdiEffect*>(fade.get())})
        for (float p : {-1.0f, 0.0f, 3.0f})
            e->Draw(p);
    // Nothing was drawn, so no cell was marked either.
    EXPECT_EQ(push->Step, 0);
    EXPECT_EQ(fade->FadeParity, 0);
}

} // namespace
