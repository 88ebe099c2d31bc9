#include "KivLib2/GdiEngine/GdiRollEffect.h"

#include "tests/support/EffectFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace {

struct TRig {
    TOwned<TGdiEffSurface> Out, First, Second;
    TRig(int w, int h)
        : Out(MakeEffSurface(w, h)), First(PatternSurface(w, h, 2)),
          Second(PatternSurface(w, h, 1)) {}
    void MarkAll() {
        Out->MarkAll();
        First->MarkAll();
        Second->MarkAll();
    }
};

TRollParams Params(float radius, float sweep, bool backColour = false) {
    TRollParams p;
    p.Radius = radius;
    p.Sweep = sweep;
    p.BackInColour = backColour ? 1 : 0;
    p.BackBlue = 0;
    p.BackGreen = 0;
    p.BackRed = 255;
    return p;
}

TEST(GdiRollEffect, RangesOfTheEightTypes) {
    TRig rig(64, 40);
    struct Row {
        int Type;
        int32_t Start, End;
    } rows[] = {
        {1, -10, 64},
        {2, 0, 74},
        {3, 0, 50},
        {4, -10, 40},
        // (64 - 40) / 2 - 10 / sqrt 2 = 4.93; the far end is the last column.
        {5, 4, 63},
        {6, 4, 63},
        {7, 63, 4},
        {8, 63, 4},
    };
    for (const Row& r : rows) {
        TGdiRollEffect e(Params(10, 3.1415927f), r.Type, rig.First.get(), rig.Second.get(),
                         rig.Out.get());
        EXPECT_EQ(e.RangeStart, r.Start) << r.Type;
        EXPECT_EQ(e.RangeEnd, r.End) << r.Type;
        EXPECT_EQ(e.SourceA, rig.Second.get());
        EXPECT_EQ(e.SourceB, rig.First.get());
    }
}

TEST(GdiRollEffect, ParametersAreMadeSafe) {
    TRig rig(64, 40);
    struct Row {
        float Radius, Sweep;
        float WantRadius, WantSweep;
        const char* Why;
    } rows[] = {
        {0, 6.2831855f, 1, 4.712389f, "diameter 0 counts as one pixel; full turn capped"},
        {0.25f, 3.1415927f, 1, 3.1415927f, "below a pixel"},
        {-5, 3.1415927f, 1, 3.1415927f, "negative"},
        {std::nanf(""), std::nanf(""), 1, 3.1415927f, "not a number"},
        {1e30f, 3.1415927f, 16 * 64, 3.1415927f, "held to 16 output sides"},
        {12.5f, 1, 12.5f, 1, "kept"},
    };
    for (const Row& r : rows) {
        TGdiRollEffect e(Params(r.Radius, r.Sweep), 1, rig.First.get(), rig.Second.get(),
                         rig.Out.get());
        EXPECT_FLOAT_EQ(e.Radius(), r.WantRadius) << r.Why;
        EXPECT_FLOAT_EQ(e.Sweep(), r.WantSweep) << r.Why;
    }
    TGdiRollEffect bad(Params(10, 3.14f), 99, rig.First.get(), rig.Second.get(), rig.Out.get());
    EXPECT_EQ(bad.Type(), 1);
}

int MaxDifference(const std::vector<uint8_t>& x, const std::vector<uint8_t>& y, int* count) {
    int most = 0;
    *count = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        const int d = std::abs(int(x[i]) - int(y[i]));
        most = std::max(most, d);
        *count += d != 0;
    }
    return most;
}

// Run through the whole range in steps: the last frame shows the second picture (A), exactly
// for the straight rolls; the diagonals' last line is the flat page shaded by 255/256.
TEST(GdiRollEffect, ARunThroughTheRangeEndsOnTheSecondPicture) {
    for (int type = 1; type <= 8; ++type)
        for (float sweep : {3.1415927f, 6.2831855f})
            for (bool colour : {false, true})
                for (float radius : {1.0f, 9.0f}) {
                    TRig rig(45, 29);
                    TGdiRollEffect e(Params(radius, sweep, colour), type, rig.First.get(),
                                     rig.Second.get(), rig.Out.get());
                    rig.MarkAll();
                    // Types 7 and 8 count lines from the other corner: their second
                    // picture grows from the range end toward its start.
                    const int from = type >= 7 ? e.RangeEnd : e.RangeStart;
                    const int to = type >= 7 ? e.RangeStart : e.RangeEnd;
                    const int steps = 23;
                    for (int i = 0; i <= steps; ++i) {
                        e.Draw(float(from + (to - from) * i / steps));
                        rig.Out->ClearMarks();
                    }
                    int count = 0;
                    const int most =
                        MaxDifference(DisplayBytes(*rig.Out), DisplayBytes(*rig.Second), &count);
                    if (type <= 4) {
                        EXPECT_EQ(count, 0) << "type " << type << " sweep " << sweep << " colour "
                                            << colour << " radius " << radius;
                    } else {
                        EXPECT_LE(most, 1) << "type " << type;
                        EXPECT_LE(count, 6 * 3) << "type " << type;
                    }
                }
}

// Mid-run of a column roll with the page wound three quarters round: left of the cylinder the
// second picture lies flat, right of the uncovered band the first one, and the back of the
// page shows the back colour only when asked to.
TEST(GdiRollEffect, AColumnRollShowsFlatPageCylinderAndFirstPicture) {
    for (bool colour : {false, true}) {
        TRig rig(96, 24);
        const float R = 8;
        TGdiRollEffect e(Params(R, 6.2831855f, colour), 1, rig.First.get(), rig.Second.get(),
                         rig.Out.get());
        rig.MarkAll();
        for (int p = -8; p <= 40; p += 3) {
            e.Draw(float(p));
            rig.Out->ClearMarks();
        }
        const int p = 40;
        int redColumns = 0;
        for (int x = 0; x < 96; ++x) {
            bool allA = true, allB = true, red = true;
            for (int y = 0; y < 24; ++y) {
                const TFColor o = DisplayPixel(*rig.Out, x, y);
                allA = allA && o == DisplayPixel(*rig.Second, x, y);
                allB = allB && o == DisplayPixel(*rig.First, x, y);
                red = red && o.B == 0 && o.G == 0 && o.R > 100;
            }
            if (x < p - R - 1) {
                EXPECT_TRUE(allA) << "column " << x << " colour " << colour;
            }
            if (x > p + R + 24) {
                EXPECT_TRUE(allB) << "column " << x << " colour " << colour;
            }
            redColumns += red;
        }
        if (colour)
            EXPECT_GT(redColumns, 0);
        else
            EXPECT_EQ(redColumns, 0);
    }
}

// The back of a diagonal page: with the back colour on, the pixels that differ from the same
// run without it are exactly the back-facing ones, and each shows the back colour shaded
// (by 78/256 at the darkest).
TEST(GdiRollEffect, DiagonalBacksShowTheBackColour) {
    for (int type = 5; type <= 8; ++type) {
        std::vector<uint8_t> frames[2];
        for (int colour = 0; colour < 2; ++colour) {
            TRig rig(64, 48);
            TGdiRollEffect e(Params(6, 6.2831855f, colour == 1), type, rig.First.get(),
                             rig.Second.get(), rig.Out.get());
            rig.MarkAll();
            for (double f : {0.0, 0.2, 0.4, 0.5}) {
                e.Draw(float(e.RangeStart + f * (e.RangeEnd - e.RangeStart)));
                rig.Out->ClearMarks();
            }
            frames[colour] = DisplayBytes(*rig.Out);
        }
        int backPixels = 0;
        for (size_t i = 0; i < frames[0].size(); i += 3) {
            if (std::equal(frames[0].begin() + long(i), frames[0].begin() + long(i) + 3,
                           frames[1].begin() + long(i)))
                continue;
            ++backPixels;
            EXPECT_EQ(frames[1][i], 0) << "type " << type << " pixel " << i / 3;
            EXPECT_EQ(frames[1][i + 1], 0) << "type " << type << " pixel " << i / 3;
            EXPECT_GE(frames[1][i + 2], 77) << "type " << type << " pixel " << i / 3;
        }
        EXPECT_GT(backPixels, 20) << "type " << type;
    }
}

// Type 2 rolls leftward: its line starts at the far right (range end - 1) and the second
// picture grows from the right edge.
TEST(GdiRollEffect, TypeTwoStartsAtTheRightAndMovesLeft) {
    TRig rig(96, 16);
    const float R = 4;
    TGdiRollEffect e(Params(R, 6.2831855f), 2, rig.First.get(), rig.Second.get(), rig.Out.get());
    EXPECT_EQ(e.RangeEnd, 96 + 4);
    rig.MarkAll();
    auto columnIs = [&](int x, const TGdiEffSurface& s) {
        for (int y = 0; y < 16; ++y)
            if (!(DisplayPixel(*rig.Out, x, y) == DisplayPixel(s, x, y)))
                return false;
        return true;
    };
    e.Draw(0);
    // The line sits at 99, beyond the picture: everything left of its band is the first one.
    for (int x = 0; x < 96 - int(R) - 24 - 1; ++x)
        EXPECT_TRUE(columnIs(x, *rig.First)) << "column " << x;
    rig.Out->ClearMarks();
    for (int t = 3; t <= 60; t += 3) {
        e.Draw(float(t));
        rig.Out->ClearMarks();
    }
    // Now the line is at 100 - 60 - 1 = 39: right of the cylinder the second picture lies flat,
    // left of the band the first one stays.
    const int p = 39;
    for (int x = p + int(R) + 2; x < 96; ++x)
        EXPECT_TRUE(columnIs(x, *rig.Second)) << "column " << x;
    for (int x = 0; x < p - int(R) - 24 - 1; ++x)
        EXPECT_TRUE(columnIs(x, *rig.First)) << "column " << x;
}

TEST(GdiRollEffect, RowRollsMoveUpAndDown) {
    // Type 4 (+1) has the second picture above the line, type 3 (-1) below it.
    for (int type : {3, 4}) {
        TRig rig(24, 80);
        TGdiRollEffect e(Params(4, 6.2831855f), type, rig.First.get(), rig.Second.get(),
                         rig.Out.get());
        rig.MarkAll();
        e.Draw(float(e.RangeStart));
        rig.Out->ClearMarks();
        e.Draw(40);
        const int line = type == 4 ? 40 : e.RangeEnd - 40 - 1;
        for (int y = 0; y < 80; ++y) {
            const bool secondSide = type == 4 ? y < line - 6 : y > line + 6;
            const bool firstSide = type == 4 ? y > line + 4 + 24 : y < line - 4 - 24;
            for (int x = 0; x < 24; ++x) {
                if (secondSide) {
                    ASSERT_EQ(DisplayPixel(*rig.Out, x, y), DisplayPixel(*rig.Second, x, y))
                        << type << " row " << y;
                }
                if (firstSide) {
                    ASSERT_EQ(DisplayPixel(*rig.Out, x, y), DisplayPixel(*rig.First, x, y))
                        << type << " row " << y;
                }
            }
        }
    }
}

// A frame that follows a long run equals a fresh roll drawn once at the same progress: what
// was marked and copied incrementally leaves no trace of earlier frames.
TEST(GdiRollEffect, IncrementalFramesEqualAFreshFrame) {
    for (int type = 1; type <= 8; ++type)
        for (float sweep : {3.1415927f, 6.2831855f}) {
            TRig run(40, 32), fresh(40, 32);
            TGdiRollEffect e(Params(6, sweep), type, run.First.get(), run.Second.get(),
                             run.Out.get());
            run.MarkAll();
            const double fractions[] = {0, 0.1, 0.15, 0.3, 0.45, 0.5, 0.55};
            for (double f : fractions) {
                e.Draw(float(e.RangeStart + f * (e.RangeEnd - e.RangeStart)));
                run.Out->ClearMarks();
            }
            const float last = float(e.RangeStart + 0.6 * (e.RangeEnd - e.RangeStart));
            e.Draw(last);
            TGdiRollEffect once(Params(6, sweep), type, fresh.First.get(), fresh.Second.get(),
                                fresh.Out.get());
            fresh.MarkAll();
            once.Draw(last);
            if (type <= 4) {
                EXPECT_EQ(DisplayBytes(*run.Out), DisplayBytes(*fresh.Out))
                    << "type " << type << " sweep " << sweep;
                continue;
            }
            // Diagonal lines refresh B through a copy shaded by 255/256, so a refreshed pixel
            // may be one unit darker; the outermost rows and columns are reached only by
            // companions and keep what an earlier frame left there.
            for (int y = 1; y < 31; ++y)
                for (int x = 1; x < 39; ++x) {
                    const TFColor a = DisplayPixel(*run.Out, x, y);
                    const TFColor b = DisplayPixel(*fresh.Out, x, y);
                    ASSERT_LE(std::abs(a.B - b.B) + std::abs(a.G - b.G) + std::abs(a.R - b.R), 3)
                        << "type " << type << " sweep " << sweep << " at " << x << "," << y;
                }
        }
}

TEST(GdiRollEffect, ASmallStepPresentsOnlyCellsNearTheCylinder) {
    TRig rig(160, 16);
    TGdiRollEffect e(Params(4, 6.2831855f), 1, rig.First.get(), rig.Second.get(), rig.Out.get());
    rig.MarkAll();
    e.Draw(60);
    rig.Out->ClearMarks();
    e.Draw(62);
    for (auto [c, r] : ChangedCells(*rig.Out)) {
        EXPECT_GE(c * 8, 60 - 4 - 16) << c;
        EXPECT_LE(c * 8, 62 + 4 + 24 + 8) << c;
    }
    EXPECT_FALSE(ChangedCells(*rig.Out).empty());
}

// The bytes that pad each row of a surface's bitmap to whole words, set to a sentinel.
void FillPadding(const TGdiEffSurface& s, uint8_t sentinel) {
    const TFastDIB& d = *s.Bitmap();
    for (int32_t r = 0; r < d.RowCount(); ++r)
        for (int32_t i = s.Width() * 3; i < d.BytesPerRow(); ++i)
            d.ScanLine(r)[i] = sentinel;
}
int32_t PaddingChanged(const TGdiEffSurface& s, uint8_t sentinel) {
    const TFastDIB& d = *s.Bitmap();
    int32_t changed = 0;
    for (int32_t r = 0; r < d.RowCount(); ++r)
        for (int32_t i = s.Width() * 3; i < d.BytesPerRow(); ++i)
            changed += d.ScanLine(r)[i] != sentinel;
    return changed;
}

// Progress far outside the range, or no number at all, on surfaces of a few pixels: every
// write stays inside the output's pixels (the row padding keeps its sentinel, the sources
// are only read), and such a progress draws what the nearest end of the range draws (no
// number counts as 0).
TEST(GdiRollEffect, ExtremeProgressAndTinySurfacesStayInside) {
    constexpr uint8_t Sentinel = 0xA5;
    const float progresses[] = {-1e30f, std::nanf(""), 1e30f, 0.0f, 5.0f, -3.0f, 1e30f};
    for (int type = 1; type <= 8; ++type)
        for (auto [w, h] : {std::pair{1, 1}, {3, 17}, {17, 3}, {0, 0}, {9, 9}}) {
            TRig extreme(w, h), held(w, h);
            for (TRig* rig : {&extreme, &held})
                for (TGdiEffSurface* s : {rig->Out.get(), rig->First.get(), rig->Second.get()})
                    FillPadding(*s, Sentinel);
            const std::vector<uint8_t> first = DisplayBytes(*extreme.First);
            const std::vector<uint8_t> second = DisplayBytes(*extreme.Second);
            TGdiRollEffect e(Params(1e30f, 6.2831855f, true), type, extreme.First.get(),
                             extreme.Second.get(), extreme.Out.get());
            TGdiRollEffect f(Params(1e30f, 6.2831855f, true), type, held.First.get(),
                             held.Second.get(), held.Out.get());
            extreme.MarkAll();
            held.MarkAll();
            const double low = std::min(e.RangeStart, e.RangeEnd);
            const double high = std::max(e.RangeStart, e.RangeEnd);
            for (float p : progresses) {
                const std::string what = "type " + std::to_string(type) + " " + std::to_string(w) +
                                         "x" + std::to_string(h) + " progress " + std::to_string(p);
                e.Draw(p);
                f.Draw(float(std::clamp(std::isnan(p) ? 0.0 : double(p), low, high)));
                EXPECT_EQ(PaddingChanged(*extreme.Out, Sentinel), 0) << what;
                EXPECT_EQ(PaddingChanged(*extreme.First, Sentinel), 0) << what;
                EXPECT_EQ(PaddingChanged(*extreme.Second, Sentinel), 0) << what;
                EXPECT_EQ(DisplayBytes(*extreme.First), first) << what;
                EXPECT_EQ(DisplayBytes(*extreme.Second), second) << what;
                EXPECT_EQ(DisplayBytes(*extreme.Out), DisplayBytes(*held.Out)) << what;
                EXPECT_EQ(ChangedCells(*extreme.Out), ChangedCells(*held.Out)) << what;
                extreme.Out->ClearMarks();
                held.Out->ClearMarks();
            }
        }
}

} // namespace
