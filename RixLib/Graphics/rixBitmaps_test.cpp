/*
 * Drives the bitmap classes over tiny pictures whose expected bytes can be worked out by hand.
 * Source pixels sit in plain vectors seen through a TSysBitmap, are copied, converted or filled
 * into a second bitmap, and are read back a row at a time for comparison. Rule violations are
 * expected to surface as EAbort with a known text, while the views over foreign rows are expected
 * to cut the request instead. The factory chain and the counters beside it are process-wide state,
 * so the test that installs a link has to put the old one back before it ends.
 */
#include "RixLib/Graphics/rixBitmaps.h"

#include "RixLib/Win32/tyrExceptions.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Runs the call and expects the failed assertion whose text contains `text`.
void ExpectAssertion(const std::function<void()>& call, const std::string& text) {
    // Just EAbort is caught, so another exception type leaves this helper and fails the calling
    // test. A call that returns normally reaches ADD_FAILURE, which records the failure and lets
    // the test go on.
    try {
        call();
        ADD_FAILURE() << "no assertion, expected: " << text;
    } catch (const EAbort& e) {
        // A substring match lets callers give either the full class-prefixed text or just the
        // generic "Assertion failure".
        EXPECT_NE(e.Message().find(text), std::string::npos) << e.Message();
    }
}

// A Y8 (or other format) picture held in plain rows, as a foreign-memory view sees it.
struct TPlainPicture {
    // The vector gets its final size, zero-filled, before any row address is taken. Resizing Bytes
    // later could move the storage and leave the bitmap's row pointers dangling.
    TPlainPicture(int32_t w, int32_t h, TCommonPixelFormat* format)
        : Bytes(size_t(w) * size_t(h) * size_t(format->BytesPerPixel())) {
        TScanLines lines;
        // Rows are packed with no padding: in a 10 x 10 Y8 picture row 3 starts at byte 30. That
        // is why tests may compare Bytes as one block.
        for (int32_t y = 0; y < h; ++y)
            lines.push_back(Bytes.data() + size_t(y) * size_t(w) * size_t(format->BytesPerPixel()));
        Bitmap.reset(new TSysBitmap(TSize{w, h}, lines, format));
    }
    // Declared before Bitmap so that it is built first and destroyed last; the view never outlives
    // the rows it points at.
    std::vector<uint8_t> Bytes;
    TOwned<TSysBitmap> Bitmap;
};

// Reads through the virtual GetPixels, so the same helper serves bitmaps that own their rows and
// views that do not. The buffer is exactly one row long, which also satisfies the space check of
// TDirectBitmap.
std::vector<uint8_t> RowOf(const TBitmap& b, int32_t row) {
    std::vector<uint8_t> out(size_t(b.Width()) * size_t(b.BytesPerPixel()));
    b.GetPixels(out, b.Width(), row, 0, 0);
    return out;
}

// A picture whose pixel (x, y) of a Y8 bitmap is 10 y + x.
void FillCounting(TPlainPicture& p) {
    // Values stay distinct up to ten columns and fit a byte for the sizes used here: the last
    // pixel of a 10 x 10 picture is 99. A wrong row or column therefore shows up as a wrong
    // number.
    for (int32_t y = 0; y < p.Bitmap->Height(); ++y)
        for (int32_t x = 0; x < p.Bitmap->Width(); ++x)
            p.Bitmap->ScanLine(y)[x] = uint8_t(10 * y + x);
}

TEST(Bitmaps, ConstructionChecks) {
    ExpectAssertion([] { TDirectBitmap b(0, 3, PixelFormatY8()); }, "Assertion failure");
    ExpectAssertion([] { TDirectBitmap b(3, 3, nullptr); }, "Assertion failure");
    // Unlike a TDirectBitmap, a view may be empty: zero scan lines agree with a height of zero.
    TSysBitmap empty(TSize{0, 0}, {}, PixelFormatY8());
    EXPECT_EQ(empty.Width(), 0);
    EXPECT_EQ(empty.Height(), 0);
    ExpectAssertion(
        [] {
            // The table has one null entry for a height of two. The count mismatch must be refused
            // at construction, before any row is used.
            TSysBitmap b(TSize{2, 2}, TScanLines(1), PixelFormatY8());
        },
        "Assertion failure");
    ExpectAssertion([] { TSysDirectWrapper w(nullptr, true); },
                    "TSysDirectWrapper.Create - Bitmap not Assigned");
}

TEST(Bitmaps, CreateSysBitmapIsZeroFilledWrapper) {
    TOwned<TSysBitmap> b = CreateSysBitmap(4, 3, PixelFormatByName("R8G8B8"));
    // ASSERT rather than EXPECT, because the static_cast further down is valid only if this holds.
    ASSERT_NE(dynamic_cast<TSysDirectWrapper*>(b.get()), nullptr);
    EXPECT_EQ(b->Size(), (TSize{4, 3}));
    for (int32_t y = 0; y < 3; ++y)
        EXPECT_EQ(RowOf(*b, y), std::vector<uint8_t>(12, 0));
    // The wrapper's rows are the direct bitmap's rows.
    auto* wrapper = static_cast<TSysDirectWrapper*>(b.get());
    EXPECT_EQ(wrapper->ScanLine(2), wrapper->Wrapped()->RowBytes(2));
}

// One clipping case. Dest gives right and bottom edges, exclusive, while ExpectDest reuses the
// same type to carry a width and height in those two places.
struct TClipRow {
    const char* Shows;
    TRect Dest;
    TPoint Source;
    TSize DestSize, SourceSize;
    bool Result;
    TRect ExpectDest; // left, top, width, height
    TPoint ExpectSource;
};

TEST(Bitmaps, ClipCopyRects) {
    // Negative destination: left -2 and top -3 push the source from (1, 1) to (3, 4), and the 6 x
    // 7 area shrinks to 4 x 4. Both right edges: ten columns are asked for, the destination has 4
    // left from column 6, the source 3 from column 5, so 3 remain. Past 32 bits: the width of
    // 2100000000 still fits, but moving the source by 2000000000 gives 3000000000, which does not
    // fit an int32_t and must not wrap into a valid column.
    const TClipRow rows[] = {
        {"entirely left of the destination", {-10, 0, 0, 5}, {0, 0}, {8, 8}, {8, 8}, false, {}, {}},
        {"at the destination's width", {8, 0, 12, 5}, {0, 0}, {8, 8}, {8, 8}, false, {}, {}},
        {"negative source point moves the destination",
         {0, 0, 10, 10},
         {-5, -5},
         {20, 20},
         {20, 20},
         true,
         {5, 5, 5, 5},
         {0, 0}},
        {"negative destination moves the source",
         {-2, -3, 4, 4},
         {1, 1},
         {10, 10},
         {10, 10},
         true,
         {0, 0, 4, 4},
         {3, 4}},
        {"cut at both right edges",
         {6, 0, 16, 2},
         {5, 0},
         {10, 10},
         {8, 8},
         true,
         {6, 0, 3, 2},
         {5, 0}},
        {"source point beyond the source", {0, 0, 4, 4}, {8, 0}, {10, 10}, {8, 8}, false, {}, {}},
        {"moved source position past 32 bits",
         {-2000000000, 0, 100000000, 1},
         {1000000000, 0},
         {4, 4},
         {4, 4},
         false,
         {},
         {}},
    };
    for (const TClipRow& r : rows) {
        // ClipCopyRects changes its arguments in place, so the case is unpacked into fresh locals.
        int32_t dx = r.Dest.Left, dy = r.Dest.Top, w = r.Dest.Width(), h = r.Dest.Height();
        int32_t sx = r.Source.X, sy = r.Source.Y;
        bool got = ClipCopyRects(dx, dy, w, h, sx, sy, r.DestSize, r.SourceSize);
        EXPECT_EQ(got, r.Result) << r.Shows;
        // The positions are compared only for a successful clip; after false the case has no
        // expected values.
        if (!got || !r.Result)
            continue;
        EXPECT_EQ((TRect{dx, dy, w, h}), r.ExpectDest) << r.Shows;
        EXPECT_EQ((TPoint{sx, sy}), r.ExpectSource) << r.Shows;
    }
}

TEST(Bitmaps, SysCopyRectFromNegativeSourcePoint) {
    TPlainPicture src(10, 10, PixelFormatY8());
    FillCounting(src);
    TPlainPicture dst(10, 10, PixelFormatY8());
    // The source offset of -5 shifts the copy to destination column and row 5, leaving a 5 x 5
    // area. Pixel (9, 9) then receives source pixel (4, 4), which is 44, and the pixels outside
    // keep their initial zero.
    dst.Bitmap->CopyRect(TRect{0, 0, 10, 10}, *src.Bitmap, TPoint{-5, -5});
    for (int32_t y = 0; y < 10; ++y)
        for (int32_t x = 0; x < 10; ++x) {
            uint8_t want = (x >= 5 && y >= 5) ? uint8_t(10 * (y - 5) + (x - 5)) : 0;
            ASSERT_EQ(dst.Bitmap->ScanLine(y)[x], want) << x << "," << y;
        }
    // Entirely left of the destination: nothing happens.
    TPlainPicture untouched(10, 10, PixelFormatY8());
    // The right edge 0 is exclusive, so this rectangle covers columns -10 to -1 and none of the
    // bitmap.
    untouched.Bitmap->CopyRect(TRect{-10, 0, 0, 10}, *src.Bitmap, TPoint{0, 0});
    EXPECT_EQ(untouched.Bytes, std::vector<uint8_t>(100, 0));
}

TEST(Bitmaps, CopyRectConvertsBetweenFormats) {
    // Two pixels blue, green, red: (1, 2, 3) and (4, 5, 6).
    TPlainPicture rgb(2, 1, PixelFormatR8G8B8());
    const uint8_t pixels[] = {1, 2, 3, 4, 5, 6};
    std::copy(std::begin(pixels), std::end(pixels), rgb.Bytes.begin());
    // The source has no alpha channel, so conversion has to supply 255, making the pixels opaque.
    const std::vector<uint8_t> want = {1, 2, 3, 255, 4, 5, 6, 255};

    TOwned<TSysBitmap> sys = CreateSysBitmap(2, 1, PixelFormatA8R8G8B8());
    sys->DrawBitmap(*rgb.Bitmap);
    EXPECT_EQ(RowOf(*sys, 0), want);

    TDirectBitmap direct(2, 1, PixelFormatA8R8G8B8());
    direct.DrawBitmap(*rgb.Bitmap);
    EXPECT_EQ(RowOf(direct, 0), want);

    // A TSysBitmap reading from a direct bitmap goes through GetPixels.
    TDirectBitmap directRgb(2, 1, PixelFormatR8G8B8());
    // Source and destination share the R8G8B8 layout here, so this step merely loads the pixels;
    // the conversion under test comes with the next bitmap.
    directRgb.DrawBitmap(*rgb.Bitmap);
    TOwned<TSysBitmap> fromDirect = CreateSysBitmap(2, 1, PixelFormatA8R8G8B8());
    fromDirect->DrawBitmap(directRgb);
    EXPECT_EQ(RowOf(*fromDirect, 0), want);
}

// Two expected pixels are kept because the two classes may fill the same format by different
// rules, as the Y8 case shows.
struct TFillRow {
    const char* Format;
    TColorValue Colour;
    std::vector<uint8_t> DirectPixel;
    std::vector<uint8_t> SysPixel;
};

TEST(Bitmaps, FillRectPixels) {
    // Y8 direct: (0x30 + 0x60 + 0x90) / 3 = 288 / 3 = 96. Sixteen-bit values are listed low byte
    // first: full red is 0xF800 in 5-6-5 but 0x7C00 in 5-5-5, and full green is 0x07E0 against
    // 0x03E0. For A4R4G4B4 the top four bits of alpha 0x80 and red 0xFF give 0x8F00, hence 00 8F.
    const TFillRow rows[] = {
        // Direct: average of the colour channels; through the converter: the alpha byte.
        {"Y8", 0xFF306090, {96}, {255}},
        // 16-bit pixels keep blue in the low bits, as Windows bitmaps do, on both paths.
        {"B5G6R5", 0xFF0000FF, {0x1F, 0x00}, {0x1F, 0x00}},
        {"B5G6R5", 0xFFFF0000, {0x00, 0xF8}, {0x00, 0xF8}},
        {"B5G6R5", 0xFF00FF00, {0xE0, 0x07}, {0xE0, 0x07}},
        {"B5G5R5X1", 0xFFFF0000, {0x00, 0x7C}, {0x00, 0x7C}},
        {"B5G5R5X1", 0xFF0000FF, {0x1F, 0x00}, {0x1F, 0x00}},
        {"X1R5G5B5", 0xFF00FF00, {0xE0, 0x03}, {0xE0, 0x03}},
        // Another 16-bit layout is filled through its converter on both paths.
        {"A4R4G4B4", 0x80FF0000, {0x00, 0x8F}, {0x00, 0x8F}},
        {"R8G8B8", 0x80102030, {0x30, 0x20, 0x10}, {0x30, 0x20, 0x10}},
        {"A8R8G8B8", 0x80102030, {0x30, 0x20, 0x10, 0x80}, {0x30, 0x20, 0x10, 0x80}},
    };
    for (const TFillRow& r : rows) {
        TCommonPixelFormat* f = PixelFormatByName(r.Format);
        size_t bpp = size_t(f->BytesPerPixel());
        TDirectBitmap direct(3, 2, f);
        // Clipped to the width of 3, the rectangle covers columns 1 and 2 of row 0. The expected
        // row is therefore one zero pixel followed by two filled ones.
        direct.FillRect(TRect{1, 0, 9, 1}, r.Colour);
        std::vector<uint8_t> row0 = RowOf(direct, 0);
        std::vector<uint8_t> want(bpp, 0);
        want.insert(want.end(), r.DirectPixel.begin(), r.DirectPixel.end());
        want.insert(want.end(), r.DirectPixel.begin(), r.DirectPixel.end());
        EXPECT_EQ(row0, want) << r.Format << " direct";
        EXPECT_EQ(RowOf(direct, 1), std::vector<uint8_t>(3 * bpp, 0)) << r.Format;

        TOwned<TSysBitmap> sys = CreateSysBitmap(3, 2, f);
        // This one overhangs left and below: columns -4 to 1 become 0 and 1, and rows 1 to 4
        // become row 1 alone.
        sys->FillRect(TRect{-4, 1, 2, 5}, r.Colour);
        std::vector<uint8_t> wantSys;
        wantSys.insert(wantSys.end(), r.SysPixel.begin(), r.SysPixel.end());
        wantSys.insert(wantSys.end(), r.SysPixel.begin(), r.SysPixel.end());
        // Pads the third, unfilled pixel with zeros.
        wantSys.resize(3 * bpp, 0);
        EXPECT_EQ(RowOf(*sys, 1), wantSys) << r.Format << " sys";
        EXPECT_EQ(RowOf(*sys, 0), std::vector<uint8_t>(3 * bpp, 0)) << r.Format;
    }
}

TEST(Bitmaps, SixteenBitPixelsConvertBlueLow) {
    // Pure blue filled into a Windows 5-6-5 bitmap reads back as blue in 24 bits.
    TDirectBitmap blue(2, 1, PixelFormatB5G6R5());
    // A full five-bit blue of 31 must widen to 255 when read in 24 bits, not to 248, so the byte
    // comparison below also checks the scaling.
    blue.FillRect(blue.BoundsRect(), 0xFF0000FF);
    TOwned<TSysBitmap> rgb = CreateSysBitmap(2, 1, PixelFormatR8G8B8());
    rgb->DrawBitmap(blue);
    EXPECT_EQ(RowOf(*rgb, 0), (std::vector<uint8_t>{255, 0, 0, 255, 0, 0}));
    TOwned<TSysBitmap> red = CreateSysBitmap(1, 1, PixelFormatB5G5R5X1());
    red->FillRect(red->BoundsRect(), 0xFFFF0000);
    TDirectBitmap back(1, 1, PixelFormatR8G8B8());
    back.DrawBitmap(*red);
    EXPECT_EQ(RowOf(back, 0), (std::vector<uint8_t>{0, 0, 255}));
}

TEST(Bitmaps, SysFillRectWiderThanPattern) {
    // 1100 three-byte pixels need more than one 3072-byte pattern piece per row.
    TOwned<TSysBitmap> sys = CreateSysBitmap(1100, 2, PixelFormatR8G8B8());
    // A 3072-byte piece holds 1024 of these pixels and the fill is 1099 wide, so a seam falls
    // inside the row with 75 pixels after it. Three different channel values make a piece that
    // starts at the wrong byte visible. Column 0 stays outside the rectangle to catch a fill that
    // begins too early.
    sys->FillRect(TRect{1, 0, 1100, 2}, 0x00010203);
    std::vector<uint8_t> row = RowOf(*sys, 1);
    EXPECT_EQ(row[0], 0);
    for (size_t x = 1; x < 1100; ++x)
        ASSERT_EQ((std::vector<uint8_t>{row[3 * x], row[3 * x + 1], row[3 * x + 2]}),
                  (std::vector<uint8_t>{3, 2, 1}))
            << x;
}

// Collects the fractions a bitmap reports and can ask it to stop at a chosen call. The bitmap
// keeps a raw pointer to the log, so the log has to stay alive and in place while operations run.
struct TProgressLog {
    std::vector<float> Calls;
    int AnswerFalseAt = -1; // index of the call that answers false
    static bool Record(void* data, const TBitmap*, float fraction) {
        auto* log = static_cast<TProgressLog*>(data);
        log->Calls.push_back(fraction);
        // The fraction is already stored, so size minus one is the index of the current call. With
        // the default of -1 no index matches and the answer stays true.
        return int(log->Calls.size()) - 1 != log->AnswerFalseAt;
    }
    TProgressMethod Method() { return {&Record, this}; }
};

TEST(Bitmaps, CopyRectProgress) {
    TPlainPicture src(3, 4, PixelFormatY8());
    FillCounting(src);
    {
        TPlainPicture dst(3, 4, PixelFormatY8());
        TProgressLog log;
        // The first report comes before row 0, so refusing it must leave the destination
        // untouched.
        log.AnswerFalseAt = 0;
        dst.Bitmap->SetProgress(log.Method());
        dst.Bitmap->DrawBitmap(*src.Bitmap);
        EXPECT_EQ(dst.Bytes, std::vector<uint8_t>(12, 0)); // no row copied
        EXPECT_EQ(log.Calls, std::vector<float>{0.0f});
    }
    {
        TPlainPicture dst(3, 4, PixelFormatY8());
        TProgressLog log;
        // With four rows the third report is 2/4. Rows 0 and 1 are already copied by then, row 2
        // is not, and the closing report of 1 must be absent.
        log.AnswerFalseAt = 2;
        dst.Bitmap->SetProgress(log.Method());
        dst.Bitmap->DrawBitmap(*src.Bitmap);
        EXPECT_EQ(log.Calls, (std::vector<float>{0.0f, 0.25f, 0.5f}));
        EXPECT_EQ(RowOf(*dst.Bitmap, 1), (std::vector<uint8_t>{10, 11, 12}));
        EXPECT_EQ(RowOf(*dst.Bitmap, 2), (std::vector<uint8_t>{0, 0, 0})); // stopped here
    }
    {
        TPlainPicture dst(3, 4, PixelFormatY8());
        TProgressLog log;
        dst.Bitmap->SetProgress(log.Method());
        dst.Bitmap->DrawBitmap(*src.Bitmap);
        // Exact float comparison works because quarters have exact binary representations.
        EXPECT_EQ(log.Calls, (std::vector<float>{0.0f, 0.25f, 0.5f, 0.75f, 1.0f}));
        EXPECT_EQ(dst.Bytes, src.Bytes);
    }
    // A code below 65536 is no method at all.
    TPlainPicture dst(1, 1, PixelFormatY8());
    // Calling address 4 would crash, so the true answer shows that the method was treated as
    // absent and not invoked.
    dst.Bitmap->SetProgress(TProgressMethod{
        reinterpret_cast<bool (*)(void*, const TBitmap*, float)>(uintptr_t(4)), nullptr});
    EXPECT_TRUE(dst.Bitmap->DoProgress(0.5f));
}

TEST(Bitmaps, DirectGetPixelsChecks) {
    TDirectBitmap b(4, 2, PixelFormatR8G8B8());
    std::vector<uint8_t> buf(12);
    ExpectAssertion([&] { b.GetPixels(buf, 1, 2, 0, 0); },
                    "TDirectBitmap.GetPixels (X,Y) out of Bitmap.Size");
    ExpectAssertion([&] { b.GetPixels(buf, 1, 0, 0, -1); },
                    "TDirectBitmap.GetPixels - Offset out of Bounds");
    // Four pixels take 12 bytes; starting at byte 1 they would need 13 in a buffer of 12.
    ExpectAssertion([&] { b.GetPixels(buf, 4, 0, 0, 1); },
                    "TDirectBitmap.GetPixels - Not Enought Pixel Buffer Space");
    // The count is cut to the row: 2 pixels from column 2.
    EXPECT_EQ(b.GetPixels(buf, 9, 0, 2, 0), 6);
    std::vector<TFColor> colours(4);
    // The typed reads do not shorten the count as GetPixels does: column 2 plus 3 pixels is 5,
    // past the width of 4.
    ExpectAssertion([&] { b.GetPixels24(colours, 3, 0, 2, 0); },
                    "TDirectBitmap.GetPixels24 out of Bitmap.Size");
    // Here the row is long enough, but element 3 plus 2 is 5 in a buffer of four.
    ExpectAssertion([&] { b.GetPixels24(colours, 2, 0, 0, 3); },
                    "TDirectBitmap.GetPixels24 - Out of Pixel Buffer Bounds");
    std::vector<TFColorA> quads(4);
    // The request itself fits; it fails because the bitmap has three bytes per pixel, not four.
    ExpectAssertion([&] { b.GetPixels32(quads, 1, 0, 0, 0); }, "Assertion failure");

    // The foreign-memory view cuts instead of asserting.
    TPlainPicture p(4, 1, PixelFormatY8());
    FillCounting(p);
    // The 0xEE filler shows that the byte ahead of the position is left alone. From position 1 two
    // bytes remain, so four requested pixels become two.
    std::vector<uint8_t> small(3, 0xEE);
    EXPECT_EQ(p.Bitmap->GetPixels(small, 4, 0, 0, 1), 2);
    EXPECT_EQ(small, (std::vector<uint8_t>{0xEE, 0, 1}));
    EXPECT_EQ(p.Bitmap->GetPixels(small, 4, 1, 0, 0), 0); // row outside
}

// The typed reads of the foreign-memory view turn a pixel position into a byte offset: one
// whose offset passes 32 bits copies nothing rather than wrapping to a small offset inside
// the buffer.
TEST(Bitmaps, TypedReadsOfForeignRowsRefuseOffsetsBeyond32Bits) {
    TPlainPicture p16(2, 1, PixelFormatB5G6R5());
    TPlainPicture p24(2, 1, PixelFormatR8G8B8());
    TPlainPicture p32(2, 1, PixelFormatA8R8G8B8());
    std::vector<uint16_t> words(4, 0xEEEE);
    std::vector<TFColor> colours(4, TFColor{0xEE, 0xEE, 0xEE});
    std::vector<TFColorA> quads(4, TFColorA{0xEE, 0xEE, 0xEE, 0xEE});
    // Positions count elements but results count bytes: position 3 leaves one of four elements,
    // giving 2, 3 or 4 bytes. The large positions are chosen for their products: 0x40000000 x 4 is
    // 2^32, whose low 32 bits are 0, and 0x55555556 x 3 is 0x100000002, whose low bits are 2.
    // Either would look like a valid offset if the multiplication were done in 32 bits.
    struct TCase {
        int32_t Position;
        int32_t Copied16, Copied24, Copied32; // bytes
        const char* Shows;
    } cases[] = {
        {0, 4, 6, 8, "at the start"},
        {3, 2, 3, 4, "cut at the buffer's end"},
        {-1, 0, 0, 0, "negative"},
        {INT32_MAX / 4 + 1, 0, 0, 0, "times 4 wraps 32 bits"},
        {0x40000000, 0, 0, 0, "2^30: wraps to 0 times 4"},
        {0x55555556, 0, 0, 0, "times 3 wraps to 2"},
        {INT32_MAX, 0, 0, 0, "the largest position"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(p16.Bitmap->GetPixels16(words, 2, 0, 0, c.Position), c.Copied16) << c.Shows;
        EXPECT_EQ(p24.Bitmap->GetPixels24(colours, 2, 0, 0, c.Position), c.Copied24) << c.Shows;
        EXPECT_EQ(p32.Bitmap->GetPixels32(quads, 2, 0, 0, c.Position), c.Copied32) << c.Shows;
    }
}

// Records whether it was disposed.
class TWitness : public TCommonObject {
public:
    explicit TWitness(bool* disposed) : m_disposed(disposed) {}
    void Dispose() override { *m_disposed = true; }

private:
    // Points to a flag in the test, which can still be read once this object is gone.
    bool* m_disposed;
};

TEST(Bitmaps, RefBitmapsPointIntoTheSource) {
    TPlainPicture src(10, 10, PixelFormatY8());
    FillCounting(src);
    // Clipping to 10 x 10 leaves columns 7 to 9 and rows 8 to 9. Owned is false because the
    // picture already owns its bitmap, and a second owner would free it twice.
    TRefBitmap crop(TRect{7, 8, 20, 20}, false, src.Bitmap.get());
    EXPECT_EQ(crop.Size(), (TSize{3, 2}));
    EXPECT_EQ(crop.ScanLine(0), src.Bitmap->ScanLine(8) + 7);
    EXPECT_EQ(RowOf(crop, 1), (std::vector<uint8_t>{97, 98, 99}));
    ExpectAssertion(
        [&] {
            // Left edge 10 equals the source width, so nothing remains after clipping.
            TRefBitmap r(TRect{10, 0, 12, 5}, false, src.Bitmap.get());
        },
        "TRefBitmap.Create - Bitmap is Empty");
    ExpectAssertion(
        [&] {
            // The crop class clips under its own name before the base constructor runs, which is
            // why the message starts with TCropBitmap.
            TCropBitmap r(TRect{0, 0, 0, 5}, false, src.Bitmap.get());
        },
        "TCropBitmap.Create - Bitmap is Empty");

    bool disposed = false;
    {
        // The referenced object need not hold the rows: the pixels belong to the source picture,
        // while the witness stands for whatever must be released with the view. Leaving the scope
        // destroys the view, and the flag then proves that the owned object was disposed.
        TOwned<TRefBitmap> ref =
            TRefBitmap::CreateFromLines(TSize{10, 1}, true, new TWitness(&disposed),
                                        {src.Bitmap->ScanLine(3)}, PixelFormatY8());
        EXPECT_EQ(RowOf(*ref, 0)[4], 34);
    }
    EXPECT_TRUE(disposed);
}

TOwned<TBitmap> CountingLink(int32_t w, int32_t h, TCommonPixelFormat* f, const TProgressMethod& p,
                             const TBitmap* s, const TBitmapClass* c);
// The link that was in front before CountingLink. It is called without a null check, so it has to
// be set before any bitmap is requested through the counting link.
TBitmapFactory g_kept = nullptr;
int g_linkCalls = 0;
TOwned<TBitmap> CountingLink(int32_t w, int32_t h, TCommonPixelFormat* f, const TProgressMethod& p,
                             const TBitmap* s, const TBitmapClass* c) {
    ++g_linkCalls;
    return g_kept(w, h, f, p, s, c);
}

TEST(Bitmaps, FactoryChain) {
    TPlainPicture src(2, 2, PixelFormatR8G8B8());
    // Bytes 1 to 12 over two rows of six, so row 1 begins with 7.
    for (size_t i = 0; i < src.Bytes.size(); ++i)
        src.Bytes[i] = uint8_t(i + 1);

    // A null format keeps the source's own, so the bytes must arrive unchanged in the requested
    // class.
    TOwned<TBitmap> direct = src.Bitmap->Convert(nullptr, TDirectBitmap::ClassInfo());
    ASSERT_NE(dynamic_cast<TDirectBitmap*>(direct.get()), nullptr);
    EXPECT_EQ(RowOf(*direct, 1), (std::vector<uint8_t>{7, 8, 9, 10, 11, 12}));

    // With no class wanted, the default link answers with its wrapper, and the conversion adds
    // alpha 255.
    TOwned<TBitmap> any = src.Bitmap->Convert(PixelFormatA8R8G8B8(), nullptr);
    ASSERT_NE(dynamic_cast<TSysDirectWrapper*>(any.get()), nullptr);
    EXPECT_EQ(RowOf(*any, 0), (std::vector<uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}));

    TOwned<TBitmap> clone = any->Clone();
    ASSERT_NE(dynamic_cast<TSysDirectWrapper*>(clone.get()), nullptr);
    EXPECT_NE(clone.get(), any.get());
    EXPECT_EQ(RowOf(*clone, 0), RowOf(*any, 0));
    // The clone owns copies, not the same rows.
    EXPECT_NE(static_cast<TSysBitmap*>(clone.get())->ScanLine(0),
              static_cast<TSysBitmap*>(any.get())->ScanLine(0));

    // No link makes a referencing bitmap.
    EXPECT_EQ(src.Bitmap->Convert(nullptr, TRefBitmap::ClassInfo()), nullptr);

    // A link put in front sees every request and passes it on; restoring takes it out.
    g_kept = InstallBitmapFactory(&CountingLink);
    // Reset after installing, so that the count of one below belongs to the single request that
    // follows.
    g_linkCalls = 0;
    TOwned<TSysBitmap> made = CreateSysBitmap(1, 1, PixelFormatY8());
    EXPECT_EQ(g_linkCalls, 1);
    EXPECT_EQ(InstallBitmapFactory(g_kept), &CountingLink);
    // The result is dropped and freed at once; what matters is that the counter stays at 1 after
    // the link was removed.
    CreateSysBitmap(1, 1, PixelFormatY8());
    EXPECT_EQ(g_linkCalls, 1);
    // Confirms the chain is back at its usual front for later tests. It holds as long as no other
    // link has been installed in this process.
    EXPECT_EQ(CurrentBitmapFactory(), &DefaultBitmapFactory);
}

TEST(Bitmaps, ClassInfoInheritance) {
    EXPECT_TRUE(TSysDirectWrapper::ClassInfo()->InheritsFrom(TSysBitmap::ClassInfo()));
    EXPECT_TRUE(TCropBitmap::ClassInfo()->InheritsFrom(TRefBitmap::ClassInfo()));
    EXPECT_TRUE(TDirectBitmap::ClassInfo()->InheritsFrom(TBitmap::ClassInfo()));
    // Siblings under TBitmap do not inherit from one another, and the next check shows the
    // relation does not run from parent to child.
    EXPECT_FALSE(TDirectBitmap::ClassInfo()->InheritsFrom(TSysBitmap::ClassInfo()));
    EXPECT_FALSE(TSysBitmap::ClassInfo()->InheritsFrom(TSysDirectWrapper::ClassInfo()));
    EXPECT_FALSE(TSysBitmap::ClassInfo()->InheritsFrom(nullptr));
}

} // namespace
