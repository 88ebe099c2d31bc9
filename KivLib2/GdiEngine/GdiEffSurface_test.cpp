/*
 * Checks the conversions, the cell grid, the copying and presenting methods and the effect base
 * against values worked out by hand, and then the in-memory window those checks rely on. A typical
 * surface test makes a surface, fills it with a pattern that tells pixels apart, clears the
 * initial marks, marks a few cells and runs one operation. It then compares the recorded calls,
 * the resulting pixels and the marks left over. Clearing first matters because a new surface has
 * every cell marked, which would hide what the marking call did.
 */
#include "KivLib2/GdiEngine/GdiEffSurface.h"

#include "tests/support/EffectFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <utility>

namespace {

// Pixel (x, y) of a display-ordered picture: a value no other pixel of a small surface has.
TFColor PatternAt(int x, int y) {
    // The first two bytes hold x and y, which keeps pixels distinct up to 256 in both directions.
    // The added 1 makes pixel (0, 0) differ from the zero-filled background, so a copied corner
    // can be told from an untouched one.
    return TFColor{uint8_t(x), uint8_t(y), uint8_t(x * 7 + y * 13 + 1)};
}

// Writes straight into the bitmap and leaves the marks alone, so a test that expects pixels to be
// copied by cell has to mark them too. The surface must hold a 24-bit bitmap.
void FillPattern(TGdiEffSurface& s) {
    for (int y = 0; y < s.Height(); ++y)
        for (int x = 0; x < s.Width(); ++x)
            s.Bitmap()->Pixels24(s.Height() - 1 - y)[x] = PatternAt(x, y);
}

// Flips the row, so expectations can be written with row 0 at the top.
TFColor DisplayPixel(const TFastDIB& dib, int x, int y) {
    return dib.Pixels24(dib.RowCount() - 1 - y)[x];
}

TEST(GdiFixed, FloatToFixedRoundsTiesToEvenAndSaturates) {
    const double inf = std::numeric_limits<double>::infinity();
    // The fractions are small multiples of a power of two, so the products are exact and the ties
    // are real: 3.0 / 65536 scales to exactly 3, less 0.5 is 2.5. An inexact tie would test
    // ordinary rounding instead.
    struct Row {
        double x;
        int32_t want;
        const char* why;
    } rows[] = {
        {0.0, 0, "-0.5 rounds to the even 0"},
        {1.0, 65536, "65535.5 rounds to the even 65536"},
        {0.5, 32768, "32767.5 to even"},
        {1.0 / 65536, 0, "0.5 to even 0"},
        {3.0 / 65536, 2, "2.5 to even 2"},
        {5.0 / 65536, 4, "4.5 to even 4"},
        {-1.0, -65536, "-65536.5 to even -65536"},
        {-3.0 / 65536, -4, "-3.5 to even -4"},
        {0.75, 49152, "49151.5 to even 49152"},
        {1e12, std::numeric_limits<int32_t>::max(), "saturates high"},
        {-1e12, std::numeric_limits<int32_t>::min(), "saturates low"},
        {inf, std::numeric_limits<int32_t>::max(), "infinity saturates"},
        {-inf, std::numeric_limits<int32_t>::min(), "minus infinity saturates"},
        {std::nan(""), 0, "NaN is 0"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(FloatToFixed(r.x), r.want) << r.why;
}

TEST(GdiFixed, HelpersConvertAndAdd) {
    EXPECT_FLOAT_EQ(FixedToFloat(98304), 1.5f);
    EXPECT_FLOAT_EQ(FixedToFloat(-32768), -0.5f);
    // The exact products 131072 and -16384 are even, so after taking away 0.5 both ties return to
    // them.
    EXPECT_EQ(PointToFixed({2.0f, -0.25f}), (TFixedPoint{131072, -16384}));
    EXPECT_EQ(FixedAdd(std::numeric_limits<int32_t>::max(), 1),
              std::numeric_limits<int32_t>::min());
    EXPECT_EQ(FixedPointAdd({1, 2}, {10, -20}), (TFixedPoint{11, -18}));
    // Tells truncation from rounding down, which would give -3.
    EXPECT_EQ(SaturatingTrunc(-2.9), -2);
    EXPECT_EQ(SaturatingTrunc(std::nan("")), 0);
    EXPECT_EQ(SaturatingTrunc(1e30), std::numeric_limits<int32_t>::max());
}

TEST(GdiEffSurface, GridSizeFollowsTheBitmap) {
    // Sizes on both sides of a cell edge: 64 pixels give 63 / 8 + 1 = 8 columns, and 65 give 64 /
    // 8 + 1 = 9 rows. The 0 x 0 case still has one cell.
    struct Row {
        int w, h, columns, rows;
    } rows[] = {
        {0, 0, 1, 1}, {1, 1, 1, 1}, {8, 8, 1, 1}, {9, 16, 2, 2}, {17, 3, 3, 1}, {64, 65, 8, 9},
    };
    for (const Row& r : rows) {
        TOwned<TGdiEffSurface> s = MakeEffSurface(r.w, r.h);
        EXPECT_EQ(s->ColumnCount(), r.columns) << r.w;
        EXPECT_EQ(s->RowCount(), r.rows) << r.h;
        EXPECT_EQ(ChangedCells(*s).size(), size_t(r.columns * r.rows)) << "all marked";
    }
    // Built without MakeEffSurface, so this checks the constructor's own state, with no bitmap
    // ever set.
    TGdiEffSurface empty;
    EXPECT_EQ(empty.Width(), 0);
    EXPECT_EQ(empty.ColumnCount(), 1);
    EXPECT_EQ(empty.Changed, 0);
    EXPECT_TRUE(empty.Cell(0, 0).Changed);
}

TEST(GdiEffSurface, SetBitmapKeepsMarksOnlyAtTheSameSize) {
    TOwned<TGdiEffSurface> s = MakeEffSurface(20, 20);
    // With the marks gone, any mark found later must come from SetBitmap.
    s->ClearMarks();
    TOwned<TFastDIB> same(new TFastDIB);
    same->SetSize(20, 20, 24);
    s->SetBitmap(std::move(same));
    EXPECT_TRUE(ChangedCells(*s).empty());
    TOwned<TFastDIB> other(new TFastDIB);
    other->SetSize(30, 20, 24);
    s->SetBitmap(std::move(other));
    // Width 30 gives 29 / 8 + 1 = 4 columns and height 20 gives 3 rows, hence the 12 marked cells
    // below.
    EXPECT_EQ(s->ColumnCount(), 4);
    EXPECT_EQ(ChangedCells(*s).size(), 12u);
    s->SetBitmap(nullptr);
    EXPECT_EQ(s->Width(), 0);
    EXPECT_EQ(s->ColumnCount(), 1);
}

TEST(GdiEffSurface, RectanglesSelectIntersectingOrCornerCells) {
    // One rectangle is checked against both selection rules on a 3 x 3 grid. For {20, 0, 100, 1}
    // clipping cuts the right side to 24; the intersecting columns run from 20 / 8 = 2 up to 3,
    // which is column 2, while the corner rule rounds 20 up to 3 and leaves an empty range.
    struct Row {
        TRect r;
        TCellSet mark;    // cells MarkRect marks on a clear 24 x 24 surface
        TCellSet corners; // cells whose top-left corner lies inside
        const char* why;
    } rows[] = {
        {{3, 3, 9, 9}, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}, {{1, 1}}, "the example"},
        {{0, 0, 8, 8}, {{0, 0}}, {{0, 0}}, "exactly one cell"},
        {{-5, -5, 1, 1}, {{0, 0}}, {{0, 0}}, "clipped to the surface first"},
        {{20, 0, 100, 1}, {{2, 0}}, {}, "corner of the partial right cell lies left of 20"},
        {{16, 16, 17, 17}, {{2, 2}}, {{2, 2}}, "a partly covered cell at right/bottom counts"},
        {{4, 4, 4, 9}, {}, {}, "empty"},
        {{30, 30, 40, 40}, {}, {}, "outside"},
    };
    for (const Row& row : rows) {
        TOwned<TGdiEffSurface> s = MakeEffSurface(24, 24);
        s->ClearMarks();
        s->MarkRect(row.r);
        EXPECT_EQ(ChangedCells(*s), row.mark) << row.why;
        // Unmarking shows only on marked cells, so the whole grid is marked first and the cells
        // that lost their mark are collected.
        s->MarkAll();
        s->UnmarkRect(row.r);
        TCellSet cleared;
        for (int c = 0; c < 3; ++c)
            for (int r = 0; r < 3; ++r)
                if (!s->Cell(c, r).Changed)
                    cleared.insert({c, r});
        EXPECT_EQ(cleared, row.corners) << row.why;
        // Resets owners and invalidated flags as well, so what the loops below find was set by the
        // next two calls.
        s->ClearMarks();
        s->SetOwner(row.r, 7);
        s->InvalidateCells(row.r);
        for (int c = 0; c < 3; ++c)
            for (int r = 0; r < 3; ++r) {
                // Owners follow the corner rule while invalidation follows the intersecting rule,
                // so the two checks use different sets for the same rectangle.
                EXPECT_EQ(s->Cell(c, r).Owner, row.corners.count({c, r}) ? 7 : -1) << row.why;
                EXPECT_EQ(s->Cell(c, r).Invalidated, row.mark.count({c, r}) ? 1 : 0) << row.why;
            }
    }
}

TEST(GdiEffSurface, MarkAllKeepsInvalidationsAndDropsOwners) {
    // Two cells side by side: one gets invalidated and both get an owner, so a flag that spread or
    // an owner that stayed would show.
    TOwned<TGdiEffSurface> s = MakeEffSurface(16, 8);
    s->ClearMarks();
    s->InvalidateCells({0, 0, 1, 1});
    s->SetOwner({0, 0, 16, 8}, 3);
    s->MarkAll();
    EXPECT_TRUE(s->Cell(0, 0).Invalidated);
    EXPECT_FALSE(s->Cell(1, 0).Invalidated);
    EXPECT_EQ(s->Cell(1, 0).Owner, -1);
    EXPECT_EQ(ChangedCells(*s).size(), 2u);
    // Unlike MarkAll, ClearMarks drops the invalidated flag too.
    s->ClearMarks();
    EXPECT_FALSE(s->Cell(0, 0).Invalidated);
}

TEST(GdiEffSurface, CopyRectToMovesDisplayRowsOfBottomUpBitmaps) {
    TOwned<TGdiEffSurface> s = MakeEffSurface(13, 11);
    FillPattern(*s);
    TFastDIB target;
    target.SetSize(10, 9, 24); // smaller: the copy clips to it
    // A fill that differs from both the pattern and black exposes any byte written outside the
    // rectangle, row padding included.
    std::memset(target.Bits(), 0xEE, size_t(target.BytesPerRow()) * size_t(target.RowCount()));
    // The right side 20 is cut to 13 by the surface and then to 10 by the target. The differing
    // heights, 11 and 9, would reveal a row flipped with the wrong bitmap's height.
    s->CopyRectTo(target, {2, 1, 20, 5});
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 10; ++x) {
            bool inside = x >= 2 && y >= 1 && y < 5;
            TFColor want = inside ? PatternAt(x, y) : TFColor{0xEE, 0xEE, 0xEE};
            EXPECT_EQ(DisplayPixel(target, x, y), want) << x << "," << y;
        }
    // Row padding (10 pixels of 3 bytes in a 32-byte row) is left alone.
    for (int row = 0; row < 9; ++row)
        EXPECT_EQ(target.ScanLine(row)[30], 0xEE);
}

TEST(GdiEffSurface, CopyChangedToCopiesChangedRunsOnly) {
    TOwned<TGdiEffSurface> s = MakeEffSurface(20, 16);
    FillPattern(*s);
    s->ClearMarks();
    s->MarkRect({0, 0, 1, 1});   // cell (0, 0)
    s->MarkRect({16, 8, 17, 9}); // cell (2, 1): the run reaches the last column
    // Cell (1, 0) adjoins the changed cell (0, 0), so a run that wrongly accepted invalidated
    // cells would copy it as well.
    s->InvalidateCells({8, 0, 9, 1});
    // The target starts black, so pixels that were not copied compare equal to TFColor{}.
    TOwned<TGdiEffSurface> t = MakeEffSurface(20, 16);
    s->CopyChangedTo(*t->Bitmap());
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 20; ++x) {
            bool copied = (x < 8 && y < 8) || (x >= 16 && y >= 8);
            EXPECT_EQ(DisplayPixel(*t->Bitmap(), x, y), copied ? PatternAt(x, y) : TFColor{})
                << x << "," << y;
        }
    EXPECT_TRUE(ChangedCells(*s).empty());
    // The flag is cleared although its cell was not copied.
    EXPECT_FALSE(s->Cell(1, 0).Invalidated);
}

// The window records other calls such as GetDC too, so the blits are filtered out, in the order
// they were made.
std::vector<TPresentRecord> Blits(const TMemoryWindow& w) {
    std::vector<TPresentRecord> out;
    for (const TPresentRecord& r : w.Calls())
        if (r.Call == TPresentCall::BitBlt)
            out.push_back(r);
    return out;
}

TEST(GdiEffSurface, PresentChangedMakesOneBlitPerRunAndClips) {
    TOwned<TGdiEffSurface> s = MakeEffSurface(20, 16);
    FillPattern(*s);
    s->ClearMarks();
    s->MarkRect({0, 0, 16, 1});         // run of cells 0..1 in row 0
    s->InvalidateCells({16, 8, 17, 9}); // cell (2, 1): invalidated counts, run ends at 24
    TMemoryWindow window(40, 40);
    TDCHandle dc = window.GetDC(nullptr);
    const TRect clip{5, 3, 25, 19}; // the surface at (5, 3) with x0 = 5, y0 = 3
    s->PresentChanged(window, dc, 5, clip, 3);
    std::vector<TPresentRecord> blits = Blits(window);
    ASSERT_EQ(blits.size(), 2u);
    // Cells 0 and 1 span x 0 to 16 and y 0 to 8; the offset (5, 3) moves them to 5 to 21 and 3 to
    // 11.
    EXPECT_EQ(blits[0].Rect, (TRect{5, 3, 21, 11}));
    EXPECT_EQ(blits[0].Source, (TPoint{0, 0}));
    EXPECT_EQ(blits[1].Rect, (TRect{21, 11, 25, 19})) << "8 x 3 = 24 columns, clipped at 25";
    EXPECT_EQ(blits[1].Source, (TPoint{16, 8}));
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            // Goes back from window to surface coordinates, so every window pixel is checked,
            // including those that must stay black.
            int sx = x - 5, sy = y - 3;
            bool shown = (sx >= 0 && sx < 16 && sy >= 0 && sy < 8) ||
                         (sx >= 16 && sx < 20 && sy >= 8 && sy < 16);
            EXPECT_EQ(window.Pixel(x, y), shown ? PatternAt(sx, sy) : TFColor{}) << x << "," << y;
        }
    EXPECT_TRUE(ChangedCells(*s).empty());
    EXPECT_FALSE(s->Cell(2, 1).Invalidated);
    // Empties the record so that the next count covers the second presentation alone.
    window.ClearCalls();
    s->PresentChanged(window, dc, 5, clip, 3);
    EXPECT_EQ(window.CountOf(TPresentCall::BitBlt), 0) << "nothing marked, nothing copied";
    // Marks everything again, so that a count of zero is owed to the empty clip and not to missing
    // marks.
    s->MarkAll();
    s->PresentChanged(window, dc, 5, {0, 0, 0, 0}, 3);
    EXPECT_EQ(window.CountOf(TPresentCall::BitBlt), 0) << "an empty clip touches nothing";
}

TEST(GdiEffSurface, PresentAlternateLinesCopiesEveryOtherDisplayRow) {
    struct Row {
        int parity;
        int first;
    } rows[] = {{0, 0}, {1, 1}};
    for (const Row& row : rows) {
        TOwned<TGdiEffSurface> s = MakeEffSurface(6, 7);
        FillPattern(*s);
        TMemoryWindow window(10, 10);
        TDCHandle dc = window.GetDC(nullptr);
        // At offset (2, 1) the six columns would cover x 2 to 8, and the clip ends them at 7.
        s->PresentAlternateLines(window, dc, 2, row.parity, {0, 0, 7, 10}, 1);
        std::vector<TPresentRecord> blits = Blits(window);
        // Seven rows split unevenly: parity 0 sends rows 0, 2, 4 and 6, parity 1 sends 1, 3 and 5.
        ASSERT_EQ(blits.size(), row.parity ? 3u : 4u);
        for (size_t i = 0; i < blits.size(); ++i) {
            int j = row.first + 2 * int(i);
            EXPECT_EQ(blits[i].Rect, (TRect{2, 1 + j, 7, 2 + j})) << "clipped at x 7";
            EXPECT_EQ(blits[i].Source, (TPoint{0, j}));
        }
        // Window column 3 shows surface column 1, and window row y shows surface row y - 1; rows
        // of the other parity must still be black.
        for (int y = 1; y < 8; ++y)
            EXPECT_EQ(window.Pixel(3, y),
                      (y - 1) % 2 == row.parity ? PatternAt(1, y - 1) : TFColor{})
                << y;
        EXPECT_TRUE(ChangedCells(*s).empty());
    }
}

TEST(GdiEffSurface, PresentWholeIsOneClippedBlit) {
    TOwned<TGdiEffSurface> s = MakeEffSurface(12, 9);
    FillPattern(*s);
    TMemoryWindow window(20, 20);
    TDCHandle dc = window.GetDC(nullptr);
    // At offset (4, 2) the surface covers x 4 to 16 and y 2 to 11. The clip leaves 6 to 16 and 2
    // to 8, so the source starts at 6 - 4 = 2 and 2 - 2 = 0.
    s->PresentWhole(window, dc, 4, {6, 0, 20, 8}, 2);
    std::vector<TPresentRecord> blits = Blits(window);
    ASSERT_EQ(blits.size(), 1u);
    EXPECT_EQ(blits[0].Rect, (TRect{6, 2, 16, 8}));
    EXPECT_EQ(blits[0].Source, (TPoint{2, 0}));
    EXPECT_EQ(window.Pixel(6, 2), PatternAt(2, 0));
    // The last pixel inside the clipped rectangle; the next check takes one that lies on the
    // surface but just left of the clip.
    EXPECT_EQ(window.Pixel(15, 7), PatternAt(11, 5));
    EXPECT_EQ(window.Pixel(5, 2), TFColor{});
    EXPECT_TRUE(ChangedCells(*s).empty());
}

TEST(GdiEffect, SetRangeSwapsAndTruncates) {
    TGdiEffect e;
    // The arguments arrive in reverse order, and -3.7 becomes -3 because the fraction is cut
    // towards zero.
    e.SetRange(10.9, -3.7);
    EXPECT_EQ(e.RangeStart, -3);
    EXPECT_EQ(e.RangeEnd, 10);
    // NaN lands in RangeEnd as 0, while 1e20 saturates in RangeStart.
    e.SetRange(std::nan(""), 1e20);
    EXPECT_EQ(e.RangeStart, std::numeric_limits<int32_t>::max());
    EXPECT_EQ(e.RangeEnd, 0);
    e.Draw(0.5f); // the inert base draws nothing and touches no surface
}

TEST(MemoryWindow, CarriesOutAndRecordsCalls) {
    TMemoryWindow window(8, 4, reinterpret_cast<TWindowHandle>(uintptr_t(0x10)));
    // The refused request is still recorded, which is why the expected text below begins with two
    // GetDC entries.
    EXPECT_EQ(window.GetDC(reinterpret_cast<TWindowHandle>(uintptr_t(0x20))), nullptr)
        << "another window has no context here";
    TDCHandle dc = window.GetDC(reinterpret_cast<TWindowHandle>(uintptr_t(0x10)));
    ASSERT_NE(dc, nullptr);
    // The colour follows the Win32 order with red in the lowest byte, so the pixel reads 0x33,
    // 0x22, 0x11 with blue first. In decimal it is 3351057, the number in the expected text.
    TBrushHandle brush = window.CreateSolidBrush(0x00332211);
    // The rectangle sticks out on the left and at the bottom of the 8 x 4 window. The fill is
    // clipped to x 0 to 3 and y 1 to 4, while the record keeps the rectangle as passed.
    window.FillRect(dc, {-2, 1, 3, 9}, brush);
    window.DeleteBrush(brush);
    window.ReleaseDC(nullptr, dc);
    EXPECT_EQ(window.OpenDCs(), 0);
    EXPECT_EQ(window.Pixel(0, 1), (TFColor{0x33, 0x22, 0x11}));
    EXPECT_EQ(window.Pixel(2, 3), (TFColor{0x33, 0x22, 0x11}));
    EXPECT_EQ(window.Pixel(3, 1), TFColor{});
    EXPECT_EQ(window.Pixel(0, 0), TFColor{});
    std::vector<std::string> text;
    for (const TPresentRecord& r : window.Calls())
        text.push_back(PresentRecordText(r));
    EXPECT_EQ(text,
              (std::vector<std::string>{"GetDC", "GetDC", "CreateBrush 3351057",
                                        "FillRect -2,1,3,9 3351057", "DeleteBrush", "ReleaseDC"}));
}

TEST(MemoryWindow, BlitClipsToSourceAndWindow) {
    TOwned<TGdiEffSurface> s = MakeEffSurface(4, 4);
    FillPattern(*s);
    TMemoryWindow window(6, 6);
    // No source pixel has 9 as its first byte, so untouched window pixels cannot be mistaken for
    // copied ones.
    window.Fill({9, 9, 9});
    TDCHandle dc = window.GetDC(nullptr);
    // Destination and source both begin outside on the left. Source x is x + 1 - 2 = x - 1 and
    // source y is y - 3 + 1 = y - 2, so window columns 1 to 4 and rows 3 to 5 receive pixels, and
    // source row 0 is not shown.
    window.BitBlt(dc, -1, 3, 10, 10, *s->Bitmap(), -2, 1);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) {
            // window (x, y) shows source (x - 1, y - 2) when that lies in the 4 x 4 source
            int sx = x - 1, sy = y - 2;
            bool inside = y >= 3 && sx >= 0 && sx < 4 && sy >= 0 && sy < 4;
            EXPECT_EQ(window.Pixel(x, y), inside ? PatternAt(sx, sy) : (TFColor{9, 9, 9}))
                << x << "," << y;
        }
}

} // namespace
