/*
 * Checks the bitmap helpers (stretching, halving, blending, masks, turns, smoothing and tiling) on
 * pictures small enough to work out by hand. Sources are built from byte rows with Picture, and
 * results are read back with Row and compared against Grey lists or literal bytes. Halving is also
 * compared with a plain reference filter and with the class that makes one row at a time. Created
 * bitmaps start with zero bytes, and several tests rely on this to show that pixels outside the
 * target were left alone.
 */
#include "RixLib/Graphics/rixBitmapUtils.h"

#include "RixLib/Win32/tyrExceptions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using TBytes = std::vector<uint8_t>;

// A bitmap of the format whose rows are given bytes, top row first.
TOwned<TSysBitmap> Picture(TCommonPixelFormat* format, int32_t width,
                           const std::vector<TBytes>& rows) {
    // The number of rows gives the height. Each row must hold exactly width x bytes per pixel: the
    // size check only reports a mismatch, and the copy then runs over the whole row given.
    TOwned<TSysBitmap> b = CreateSysBitmap(width, int32_t(rows.size()), format);
    for (size_t y = 0; y < rows.size(); ++y) {
        EXPECT_EQ(rows[y].size(), size_t(width) * size_t(format->BytesPerPixel()));
        std::copy(rows[y].begin(), rows[y].end(), b->ScanLine(int32_t(y)));
    }
    return b;
}

TBytes Row(const TSysBitmap& b, int32_t y) {
    const uint8_t* p = b.ScanLine(y);
    // Copies only the bytes that belong to pixels, so comparisons do not depend on how the rows
    // lie in memory.
    return TBytes(p, p + size_t(b.Width()) * size_t(b.BytesPerPixel()));
}

// Grey pixels: each value repeated over blue, green, red (and 255 alpha for 4 bytes).
TBytes Grey(const std::vector<int>& values, int bytes) {
    TBytes out;
    for (int v : values) {
        for (int c = 0; c < 3; ++c)
            out.push_back(uint8_t(v));
        if (bytes == 4)
            out.push_back(255);
    }
    return out;
}

TEST(BitmapUtils, StretchBilinear) {
    for (int bytes : {3, 4}) {
        TCommonPixelFormat* f = bytes == 3 ? PixelFormatR8G8B8() : PixelFormatA8R8G8B8();
        // Both functions have the same signature, so one pointer lets the same cases run for 3 and
        // 4 bytes.
        auto stretch = bytes == 3 ? &StretchBilinear24 : &StretchBilinear32;
        // 16.16 steps: positions 0.5, 0.75, 1.0, 1.25 of a two-pixel ramp.
        TOwned<TSysBitmap> ramp = Picture(f, 2, {Grey({0, 255}, bytes)});
        TOwned<TSysBitmap> wide = CreateSysBitmap(4, 1, f);
        stretch(*ramp, *wide);
        // The step is (2 - 1) / 4 = 0.25 and the first position is 0.5. 255 x 0.5 = 127.5 and 255
        // x 0.75 = 191.25 are cut to 127 and 191; 1.0 is the last column, and 1.25 lies past it
        // and repeats it.
        EXPECT_EQ(Row(*wide, 0), Grey({127, 191, 255, 255}, bytes)) << bytes;

        // A uniform picture stays uniform: 255 x 65537 shr 16 = 255.
        TOwned<TSysBitmap> white = Picture(f, 3, {Grey({255, 255, 255}, bytes)});
        TOwned<TSysBitmap> big = CreateSysBitmap(7, 5, f);
        stretch(*white, *big);
        for (int32_t y = 0; y < 5; ++y)
            EXPECT_EQ(Row(*big, y), Grey({255, 255, 255, 255, 255, 255, 255}, bytes));

        // An empty target does nothing (no division by its size).
        TSysBitmap none(TSize{0, 0}, {}, f);
        // A bitmap of height 0 may be built with an empty row list, since the two counts agree.
        stretch(*white, none);
    }
}

TEST(BitmapUtils, StretchWiderThan32768) {
    // 40000 columns: (width - 1) shl 16 needs more than 32 bits. The second target pixel
    // lands exactly on column 20000.
    std::vector<int> values(40000, 0);
    // Half a pixel plus one step of 39999 / 2 = 19999.5 gives 20000. In 16.16 form 39999 becomes
    // 2621374464, which is above the signed 32-bit limit of 2147483647, so a position computed in
    // int32_t would miss this column.
    values[20000] = 200;
    TOwned<TSysBitmap> src = Picture(PixelFormatR8G8B8(), 40000, {Grey(values, 3)});
    TOwned<TSysBitmap> dst = CreateSysBitmap(2, 1, PixelFormatR8G8B8());
    StretchBilinear24(*src, *dst);
    EXPECT_EQ(Row(*dst, 0), Grey({0, 200}, 3));
}

// The 3x3 binomial filter with clamped neighbours, written out plainly.
TBytes ReferenceHalf(const TSysBitmap& src, int32_t dw, int32_t y, int bytes) {
    TBytes out;
    // Coordinates outside the picture are pulled to the nearest edge pixel. The callers below ask
    // for column or row -1 at the top left, and for ones past the end at the bottom right.
    auto at = [&](int64_t x, int64_t yy, int c) {
        x = std::clamp<int64_t>(x, 0, src.Width() - 1);
        yy = std::clamp<int64_t>(yy, 0, src.Height() - 1);
        return int(src.ScanLine(int32_t(yy))[x * bytes + c]);
    };
    // The products of these weights are 4 for the centre, 2 for the four sides and 1 for the
    // corners. They add up to 16, so dividing by 16 keeps a uniform picture uniform, and the
    // largest sum, 255 x 16 = 4080, fits an int easily.
    static const int w[3] = {1, 2, 1};
    for (int32_t x = 0; x < dw; ++x)
        for (int c = 0; c < bytes; ++c) {
            int sum = 0;
            for (int j = -1; j <= 1; ++j)
                for (int i = -1; i <= 1; ++i)
                    sum += w[i + 1] * w[j + 1] * at(2 * x + i, 2 * y + j, c);
            out.push_back(uint8_t(sum / 16));
        }
    return out;
}

TEST(BitmapUtils, Halving) {
    // 3x3 to 1x1: the filter is centred on source pixel (0, 0), so the block it weighs is
    // rows 0, 0, 1 and columns 0, 0, 1 (edges repeated): rows 10+20+20 = 50 and
    // 40+80+50 = 170, then 50 + 100 + 170 = 320, div 16 = 20.
    TOwned<TSysBitmap> nine =
        Picture(PixelFormatR8G8B8(), 3,
                {Grey({10, 20, 30}, 3), Grey({40, 50, 60}, 3), Grey({70, 80, 91}, 3)});
    TOwned<TSysBitmap> one = CreateSysBitmap(1, 1, PixelFormatR8G8B8());
    HalveBitmap24(*nine, *one);
    EXPECT_EQ(Row(*one, 0), Grey({20}, 3));
    // 6x6 to 3x3: pixel (1, 1) is the whole-block rule around source (2, 2).
    std::vector<TBytes> six;
    // Pixel (x, y) holds 10y + x, so a value names its own place: 23 is row 2, column 3.
    for (int y = 0; y < 6; ++y) {
        std::vector<int> v;
        for (int x = 0; x < 6; ++x)
            v.push_back(10 * y + x);
        six.push_back(Grey(v, 3));
    }
    TOwned<TSysBitmap> src6 = Picture(PixelFormatR8G8B8(), 6, six);
    TOwned<TSysBitmap> dst3 = CreateSysBitmap(3, 3, PixelFormatR8G8B8());
    HalveBitmap24(*src6, *dst3);
    // The corners add up to 88, the sides to 88 and the centre is 22: 88 + 2 x 88 + 4 x 22 = 352,
    // and 352 / 16 = 22.
    int corners = 11 + 13 + 31 + 33, edges = 12 + 21 + 23 + 32, centre = 22;
    EXPECT_EQ(dst3->Line24(1)[1].G, (corners + 2 * edges + 4 * centre) / 16);

    // Interior, borders and a destination larger than half the source, against the plain
    // clamped filter; four channels with distinct values each.
    struct TCase {
        int32_t sw, sh, dw, dh;
    };
    // In order: exactly half, odd sizes rounded down, a target larger than half, and a single row.
    // For 5 to 4 columns, target column 3 reads source columns 5, 6 and 7, which all clamp to
    // column 4. With one source row, all three filter rows are row 0.
    for (TCase c : {TCase{8, 6, 4, 3}, TCase{7, 5, 3, 2}, TCase{5, 5, 4, 4}, TCase{2, 1, 1, 1}}) {
        std::vector<TBytes> rows;
        for (int32_t y = 0; y < c.sh; ++y) {
            TBytes r;
            // x counts bytes here, not pixels, so the four channels of a pixel differ by steps of
            // 37 and a mixed-up channel shows.
            for (int32_t x = 0; x < c.sw * 4; ++x)
                r.push_back(uint8_t((x * 37 + y * 91 + 13) & 0xFF));
            rows.push_back(r);
        }
        TOwned<TSysBitmap> src = Picture(PixelFormatA8R8G8B8(), c.sw, rows);
        TOwned<TSysBitmap> dst = CreateSysBitmap(c.dw, c.dh, PixelFormatA8R8G8B8());
        HalveBitmap32(*src, *dst);
        for (int32_t y = 0; y < c.dh; ++y)
            EXPECT_EQ(Row(*dst, y), ReferenceHalf(*src, c.dw, y, 4)) << c.sw << "x" << c.sh;
    }
}

// A reader with the rows one at a time gets, row by row, what the whole halving makes.
TEST(BitmapUtils, HalvingARowAtATimeMakesTheSameRows) {
    struct TCase {
        int32_t sw, sh;
        TCommonPixelFormat* Format;
    } cases[] = {
        {9, 7, PixelFormatR8G8B8()},   {8, 6, PixelFormatR8G8B8()},   {1, 5, PixelFormatR8G8B8()},
        {6, 1, PixelFormatA8R8G8B8()}, {7, 4, PixelFormatA8R8G8B8()},
    };
    for (const TCase& c : cases) {
        const int32_t n = c.Format->BytesPerPixel();
        std::vector<TBytes> rows;
        for (int32_t y = 0; y < c.sh; ++y) {
            TBytes r;
            for (int32_t x = 0; x < c.sw * n; ++x)
                r.push_back(uint8_t((x * 53 + y * 71 + 5) & 0xFF));
            rows.push_back(r);
        }
        TOwned<TSysBitmap> src = Picture(c.Format, c.sw, rows);
        // The target size is rounded up: 9 x 7 becomes 5 x 4, and a width of 1 stays 1. The last
        // target row or column of an odd size therefore reads past the source edge.
        const int32_t dw = (c.sw + 1) / 2, dh = (c.sh + 1) / 2;
        TOwned<TSysBitmap> dst = CreateSysBitmap(dw, dh, c.Format);
        n == 3 ? HalveBitmap24(*src, *dst) : HalveBitmap32(*src, *dst);
        // One object makes all rows of a case, so anything it keeps from one Make call must not
        // change the next row.
        THalvingRow halving(c.sw, dw, n);
        // The caller supplies the repeated edge rows. With 7 source rows, target row 3 needs rows
        // 5, 6 and 7, and gets 5, 6 and 6.
        auto at = [&](int32_t y) { return src->ScanLine(std::clamp(y, 0, c.sh - 1)); };
        for (int32_t y = 0; y < dh; ++y) {
            TBytes out(size_t(dw * n));
            halving.Make(at(2 * y - 1), at(2 * y), at(2 * y + 1), out.data());
            EXPECT_EQ(out, Row(*dst, y)) << c.sw << "x" << c.sh << " row " << y;
        }
    }
}

// A progress callback that returns false, which means stop, whatever the fraction.
struct TStopAtOnce {
    static bool No(void*, const TBitmap*, float) { return false; }
};

TEST(BitmapUtils, ProgressThatStopsLeavesTheTargetUntouched) {
    TOwned<TSysBitmap> src = Picture(PixelFormatR8G8B8(), 2, {Grey({9, 9}, 3), Grey({9, 9}, 3)});
    // The progress method is set on the source, and the helpers under test are expected to ask
    // that one rather than the target's.
    src->SetProgress(TProgressMethod{&TStopAtOnce::No, nullptr});
    TOwned<TSysBitmap> half = CreateSysBitmap(1, 1, PixelFormatR8G8B8());
    HalveBitmap24(*src, *half);
    // The source is all 9, so a single written pixel would show as a nonzero byte here.
    EXPECT_EQ(Row(*half, 0), TBytes(3, 0));
    TOwned<TSysBitmap> big = CreateSysBitmap(4, 4, PixelFormatR8G8B8());
    StretchBilinear24(*src, *big);
    EXPECT_EQ(Row(*big, 0), TBytes(12, 0));
}

// Each call breaks one requirement: a source or target with the wrong bytes per pixel, or a target
// of the wrong size. A broken requirement must raise EAbort instead of reading rows with the wrong
// pixel width.
TEST(BitmapUtils, WrongFormatsAreAssertions) {
    TOwned<TSysBitmap> argb = CreateSysBitmap(2, 2, PixelFormatA8R8G8B8());
    TOwned<TSysBitmap> rgb = CreateSysBitmap(2, 2, PixelFormatR8G8B8());
    EXPECT_THROW(StretchBilinear24(*argb, *rgb), EAbort);
    EXPECT_THROW(HalveBitmap32(*argb, *rgb), EAbort);
    EXPECT_THROW(MaskFromRGB24(*argb, *argb), EAbort);
    EXPECT_THROW(FillAlphaRect(*rgb, TRect{0, 0, 1, 1}, 3), EAbort);
    // Both formats are right here; only the size is wrong, as a turned 2 x 2 picture needs a 2 x 2
    // target.
    EXPECT_THROW(RotateClockwise32(*argb, *CreateSysBitmap(3, 2, PixelFormatA8R8G8B8())), EAbort);
    EXPECT_THROW(BlendBitmap(*rgb, 0, 0, *argb, 0, 0, 1, 1), EAbort);
}

TEST(BitmapUtils, Blending) {
    const TBlendEntry& opaque = BlendTableEntry(255, 128);
    EXPECT_EQ(opaque.Alpha, 255);
    EXPECT_EQ(opaque.DestWeight, 127);
    // 1048576 / 255 is 4112.06, and the entry holds 4113. White at 128 over opaque black gives 255
    // x 128 = 32640; 32640 x 4113 shr 20 = 128, while 4112 would give 127.
    EXPECT_EQ(opaque.Reciprocal, 4113u);
    const TBlendEntry& e = BlendTableEntry(50, 100);
    // 50 + 100 - (50 x 100) / 255 = 150 - 19 = 131 in whole numbers.
    EXPECT_EQ(e.Alpha, 131);
    // What the source leaves of the destination: 50 x (255 - 100) / 255 = 30.39, cut to 30.
    EXPECT_EQ(e.DestWeight, 30);
    EXPECT_EQ(e.Reciprocal, 8004u);

    struct TRow {
        const char* Shows;
        TFColorA Dest, Source, Want;
    };
    const TRow rows[] = {
        {"white at 128 over opaque black",
         {0, 0, 0, 255},
         {255, 255, 255, 128},
         {128, 128, 128, 255}},
        {"transparent source leaves the pixel", {1, 2, 3, 40}, {9, 9, 9, 0}, {1, 2, 3, 40}},
        {"opaque source is copied", {1, 2, 3, 40}, {7, 8, 9, 255}, {7, 8, 9, 255}},
        {"empty destination takes the source", {1, 2, 3, 0}, {7, 8, 9, 60}, {7, 8, 9, 60}},
        // ((30 x 200 + 10 x 100) x 8004) shr 20 = 53; alpha 131.
        {"both partial", {200, 200, 200, 50}, {10, 10, 10, 100}, {53, 53, 53, 131}},
    };
    for (const TRow& r : rows) {
        TOwned<TSysBitmap> d = CreateSysBitmap(1, 1, PixelFormatA8R8G8B8());
        TOwned<TSysBitmap> s = CreateSysBitmap(1, 1, PixelFormatA8R8G8B8());
        *d->Line32(0) = r.Dest;
        *s->Line32(0) = r.Source;
        // The return value tells whether the rectangles met, not whether a pixel changed: the row
        // with a transparent source also expects true.
        EXPECT_TRUE(BlendBitmap(*d, 0, 0, *s, 0, 0, 1, 1)) << r.Shows;
        EXPECT_EQ(*d->Line32(0), r.Want) << r.Shows;
    }
    TOwned<TSysBitmap> d = CreateSysBitmap(2, 2, PixelFormatA8R8G8B8());
    TOwned<TSysBitmap> s = CreateSysBitmap(2, 2, PixelFormatA8R8G8B8());
    // Neither copy has a pixel to draw. Column 2 is already past a destination 2 wide, and a
    // source starting at -2 with width 2 ends before column 0.
    EXPECT_FALSE(BlendBitmap(*d, 2, 0, *s, 0, 0, 2, 2));
    EXPECT_FALSE(BlendBitmap(*d, 0, 0, *s, -2, 0, 2, 2));
}

TEST(BitmapUtils, AlphaUniformity) {
    struct TRow {
        const char* Shows;
        std::vector<TFColorA> Pixels;
        bool Uniform, Grey;
    };
    const TRow rows[] = {
        {"all opaque grey", {{5, 6, 7, 255}, {100, 100, 100, 255}}, true, true},
        {"all transparent, one colour not grey", {{0, 0, 0, 0}, {0, 3, 0, 0}}, true, false},
        {"0 and 255 mixed", {{0, 0, 0, 0}, {0, 0, 0, 255}}, false, false},
        {"a partial alpha", {{0, 0, 0, 255}, {0, 0, 0, 128}}, false, false},
    };
    for (const TRow& r : rows) {
        TOwned<TSysBitmap> b = CreateSysBitmap(2, 1, PixelFormatA8R8G8B8());
        std::copy(r.Pixels.begin(), r.Pixels.end(), b->Line32(0));
        // The flag starts as the opposite of what is wanted, so a call that forgets to set it
        // fails the check below.
        bool grey = !r.Grey;
        EXPECT_EQ(IsAlphaUniform(*b, grey), r.Uniform) << r.Shows;
        // The grey flag is compared only for uniform alpha; for the other rows the test does not
        // fix its value.
        if (r.Uniform) {
            EXPECT_EQ(grey, r.Grey) << r.Shows;
        }
    }
}

TEST(BitmapUtils, MasksFromBrightness) {
    // Not grey: colours un-premultiplied by the brightest channel; black becomes alpha 1.
    TOwned<TSysBitmap> colour = Picture(PixelFormatR8G8B8(), 2, {{0, 0, 0, 200, 100, 50}});
    TOwned<TSysBitmap> mask = CreateSysBitmap(2, 1, PixelFormatA8R8G8B8());
    MaskFromRGB24(*colour, *mask);
    // The second pixel has brightness 200, which becomes its alpha. The channels are scaled by 255
    // / 200: 200 gives 255, 100 gives 127 and 50 gives 63, cut to whole numbers.
    EXPECT_EQ(Row(*mask, 0), (TBytes{0, 0, 0, 1, 255, 127, 63, 200}));

    // Grey (channels within 2 of each other): white with the brightness as alpha.
    TOwned<TSysBitmap> grey = Picture(PixelFormatR8G8B8(), 2, {{0, 0, 0, 100, 101, 99}});
    MaskFromRGB24(*grey, *mask);
    // The alpha is the brightest channel, 101, and not the average of 100.
    EXPECT_EQ(Row(*mask, 0), (TBytes{255, 255, 255, 1, 255, 255, 255, 101}));

    TOwned<TSysBitmap> inPlace = Picture(PixelFormatA8R8G8B8(), 2, {{0, 0, 0, 9, 200, 100, 50, 9}});
    // The same pixel, 200, 100, 50, is not grey, yet with true it turns white. The old alpha of 9
    // is replaced, not combined.
    AlphaFromBrightness(*inPlace, true);
    EXPECT_EQ(Row(*inPlace, 0), (TBytes{255, 255, 255, 1, 255, 255, 255, 200}));
}

TEST(BitmapUtils, Turns) {
    // 3 x 2, pixels numbered row by row.
    auto make = [] {
        return Picture(PixelFormatR8G8B8(), 3, {Grey({1, 2, 3}, 3), Grey({4, 5, 6}, 3)});
    };
    TOwned<TSysBitmap> src = make();
    TOwned<TSysBitmap> cw = CreateSysBitmap(2, 3, PixelFormatR8G8B8());
    RotateClockwise24(*src, *cw);
    // The left column read from bottom to top becomes the first row.
    EXPECT_EQ(Row(*cw, 0), Grey({4, 1}, 3));
    EXPECT_EQ(Row(*cw, 1), Grey({5, 2}, 3));
    EXPECT_EQ(Row(*cw, 2), Grey({6, 3}, 3));
    TOwned<TSysBitmap> ccw = CreateSysBitmap(2, 3, PixelFormatR8G8B8());
    RotateCounterClockwise24(*src, *ccw);
    // Counter-clockwise, the right column read from top to bottom becomes the first row.
    EXPECT_EQ(Row(*ccw, 0), Grey({3, 6}, 3));
    EXPECT_EQ(Row(*ccw, 2), Grey({1, 4}, 3));

    // This turn works in place and changes src, so the quarter turns above have to be done first.
    Rotate180Bitmap24(*src);
    EXPECT_EQ(Row(*src, 0), Grey({6, 5, 4}, 3));
    EXPECT_EQ(Row(*src, 1), Grey({3, 2, 1}, 3));
    // An odd height turns its middle row on itself.
    TOwned<TSysBitmap> odd =
        Picture(PixelFormatA8R8G8B8(), 2, {Grey({1, 2}, 4), Grey({3, 4}, 4), Grey({5, 6}, 4)});
    Rotate180Bitmap32(*odd);
    EXPECT_EQ(Row(*odd, 0), Grey({6, 5}, 4));
    EXPECT_EQ(Row(*odd, 1), Grey({4, 3}, 4));
    EXPECT_EQ(Row(*odd, 2), Grey({2, 1}, 4));
    // Four bytes: a quarter turn each way gives the picture back.
    TOwned<TSysBitmap> wide = Picture(PixelFormatA8R8G8B8(), 3, {Grey({1, 2, 3}, 4)});
    TOwned<TSysBitmap> tall = CreateSysBitmap(1, 3, PixelFormatA8R8G8B8());
    TOwned<TSysBitmap> back = CreateSysBitmap(3, 1, PixelFormatA8R8G8B8());
    RotateClockwise32(*wide, *tall);
    RotateCounterClockwise32(*tall, *back);
    // The start is a single row, so after the two turns its order and all four channels must match
    // again.
    EXPECT_EQ(Row(*back, 0), Row(*wide, 0));
}

TEST(BitmapUtils, SmoothingGreyingAndAlphaFill) {
    TOwned<TSysBitmap> b =
        Picture(PixelFormatA8R8G8B8(), 3, {Grey({0, 100, 200}, 4), Grey({100, 100, 100}, 4)});
    // The rectangle reaches past the 3 x 2 bitmap and is cut to it. Each pixel becomes the average
    // of itself, its right, lower and lower right neighbours, edges repeated: (0 + 100 + 100 +
    // 100) / 4 = 75, (100 + 200 + 100 + 100) / 4 = 125 and (200 + 200 + 100 + 100) / 4 = 150.
    SmoothRect32(*b, TRect{0, 0, 10, 10});
    EXPECT_EQ(Row(*b, 0), Grey({75, 125, 150}, 4));
    EXPECT_EQ(Row(*b, 1), Grey({100, 100, 100}, 4));

    TOwned<TSysBitmap> c = Picture(PixelFormatR8G8B8(), 3, {Grey({0, 100, 200}, 3)});
    SmoothRect24(*c, TRect{1, 0, 3, 1}); // column 0 outside the rectangle
    // Pixel 1 is (100 + 200 + 100 + 200) / 4 = 150, as the only row also serves as the one below.
    EXPECT_EQ(Row(*c, 0), Grey({0, 150, 200}, 3));

    TOwned<TSysBitmap> g = Picture(PixelFormatA8R8G8B8(), 1, {{10, 20, 33, 200}});
    GrayscaleBitmap(*g);
    // (10 + 20 + 33) / 3 = 21 in all three colours; alpha keeps its 200.
    EXPECT_EQ(Row(*g, 0), (TBytes{21, 21, 21, 200}));
    GrayscaleFaded(*g);
    // The colours are grey already and stay 21, while alpha falls to a quarter, 200 / 4 = 50.
    EXPECT_EQ(Row(*g, 0), (TBytes{21, 21, 21, 50}));
    TOwned<TSysBitmap> three = Picture(PixelFormatR8G8B8(), 1, {{10, 20, 33}});
    GrayscaleBitmap(*three);
    // A picture with 3 bytes per pixel is left as it was.
    EXPECT_EQ(Row(*three, 0), (TBytes{10, 20, 33}));

    TOwned<TSysBitmap> a = CreateSysBitmap(3, 2, PixelFormatA8R8G8B8());
    // Cut to the bitmap, the rectangle holds one pixel, (2, 1). Only its alpha byte is written.
    FillAlphaRect(*a, TRect{2, 1, 9, 9}, 77);
    EXPECT_EQ(Row(*a, 0), TBytes(12, 0));
    EXPECT_EQ(Row(*a, 1), (TBytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 77}));
}

// Blue channel of each pixel of a row.
std::vector<int> Blues(const TSysBitmap& b, int32_t y) {
    std::vector<int> out;
    for (int32_t x = 0; x < b.Width(); ++x)
        out.push_back(b.Line32(y)[x].B);
    return out;
}

TEST(BitmapUtils, Tiling) {
    // The tile is columns 2..11 of a wider source, holding 1..10.
    std::vector<int> values(14, 99);
    // The columns outside the tile keep 99, so a read beyond the tile's edges shows in the result.
    for (int i = 0; i < 10; ++i)
        values[size_t(i) + 2] = i + 1;
    TOwned<TSysBitmap> src = Picture(PixelFormatA8R8G8B8(), 14, {Grey(values, 4)});
    const TRect tile{2, 0, 12, 1};

    struct TRow {
        const char* Shows;
        TRect Target;
        TPoint Offset;
        std::vector<int> Want;
    };
    // The offset moves the pattern from the target's left edge and repeats every 10 columns. With
    // left 1 and offset -3, tile column 0 falls on columns -2, 8 and 18, so column 1 shows tile
    // column 3, value 4. Columns outside the target stay 0.
    const TRow rows[] = {
        {"offset -3: tile column 0 at left + 7 and + 17",
         {1, 0, 24, 1},
         {-3, 0},
         {0, 4, 5, 6, 7, 8, 9, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1, 2, 3, 4, 5, 6, 0}},
        {"offset -13 is brought into range like -3",
         {1, 0, 24, 1},
         {-13, 0},
         {0, 4, 5, 6, 7, 8, 9, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1, 2, 3, 4, 5, 6, 0}},
        {"offset 12 acts as 2", {0, 0, 12, 1}, {12, 0}, {9, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0,
                                                         0, 0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const TRow& r : rows) {
        TOwned<TSysBitmap> d = CreateSysBitmap(25, 1, PixelFormatA8R8G8B8());
        TiledCopy(*d, *src, r.Target, r.Offset, tile);
        EXPECT_EQ(Blues(*d, 0), r.Want) << r.Shows;
    }

    TOwned<TSysBitmap> clipped = CreateSysBitmap(25, 1, PixelFormatA8R8G8B8());
    // The clip does not move the pattern. Column 9 is 8 away from the target's left edge, so it
    // shows tile column 8, value 9, and nothing outside columns 9 to 13 is drawn.
    TiledCopyClipped(*clipped, *src, TRect{1, 0, 24, 1}, TRect{9, 0, 14, 1}, tile);
    EXPECT_EQ(Blues(*clipped, 0), (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 10, 1, 2,
                                                    3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0}));

    // Tiles without width or height draw nothing (and do not loop).
    TOwned<TSysBitmap> none = CreateSysBitmap(4, 1, PixelFormatA8R8G8B8());
    TiledCopy(*none, *src, TRect{0, 0, 4, 1}, TPoint{-3, 0}, TRect{2, 0, 2, 1});
    TiledCopy(*none, *src, TRect{0, 0, 4, 1}, TPoint{0, 0}, TRect{2, 0, 5, 0});
    TiledCopyClipped(*none, *src, TRect{0, 0, 4, 1}, TRect{0, 0, 4, 1}, TRect{3, 0, 3, 0});
    EXPECT_EQ(Row(*none, 0), TBytes(16, 0));

    // A target reaching far beyond a small destination costs only the tiles that touch it,
    // and the pattern keeps its phase: the tile's column 0 falls on every odd distance from
    // the target's left edge, so destination column 0 (2000000001 from it) shows column 1.
    TOwned<TSysBitmap> pair = Picture(PixelFormatA8R8G8B8(), 2, {Grey({5, 6}, 4)});
    // The target is 4000000001 wide, more than 32 bits signed can hold, so its width and the
    // distances within it need 64-bit arithmetic.
    const TRect huge{-2000000001, -2000000000, 2000000000, 2000000000};
    TOwned<TSysBitmap> small = CreateSysBitmap(3, 2, PixelFormatA8R8G8B8());
    TiledCopy(*small, *pair, huge, TPoint{0, 0}, TRect{0, 0, 2, 1});
    EXPECT_EQ(Blues(*small, 0), (std::vector<int>{6, 5, 6}));
    EXPECT_EQ(Blues(*small, 1), (std::vector<int>{6, 5, 6}));
    TOwned<TSysBitmap> clippedHuge = CreateSysBitmap(3, 2, PixelFormatA8R8G8B8());
    // The clip starts at (1, 1), so row 0 and column 0 stay empty. Column 1 is an even distance,
    // 2000000002, from the target's left edge and shows tile column 0, value 5.
    TiledCopyClipped(*clippedHuge, *pair, huge, TRect{1, 1, 2000000000, 2000000000},
                     TRect{0, 0, 2, 1});
    EXPECT_EQ(Blues(*clippedHuge, 0), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(Blues(*clippedHuge, 1), (std::vector<int>{0, 5, 6}));
}

} // namespace
