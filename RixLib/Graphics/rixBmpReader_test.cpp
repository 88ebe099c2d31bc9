/*
 * Exercises two ways of reading a BMP, the direct one that answers a bitmap or null (LoadBmp, with
 * ReadBmpLevel reading one level from a stream) and the picture store made by LoadDibStore. Most
 * tests fill a fixture, turn it into file bytes with BuildBmp, read them and compare pixels, or
 * check that a declined stream is back where it stood. The later tests load a store from a source
 * that can be opened again and then count opens, reads and charged picture memory while levels are
 * asked for. In those tests LoadBmp's bitmap of the same bytes often serves as the reference.
 * Picture memory is one shared account, so they compare it with its value before the step instead
 * of with zero.
 */
#include "RixLib/Graphics/rixBmpReader.h"

#include "RixLib/Win32/FastDIB.h"
#include "tests/support/BmpFixtures.h"
#include "tests/support/BmpKinds.h"
#include "tests/support/BmpLevels.h"
#include "tests/support/ChargedLoad.h"
#include "tests/support/ForwardBytes.h"
#include "tests/support/InflatingEntry.h"
#include "tests/support/PictureBudget.h"
#include "tests/support/ReopenableBytes.h"
#include "tests/support/ReopenedStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace {

// Answers null when LoadBmp declines, which callers test before touching the bitmap. The stream is
// destroyed on return, so every check on the result also relies on the bitmap holding its own
// pixels.
TOwned<TDirectBitmap> Read(const TFixtureBytes& bytes) {
    TOwned<TMemoryStream> s = StreamOfBytes(bytes);
    return LoadBmp(s.get());
}

// The colour of a pixel (0xAARRGGBB) whatever the bitmap's format.
TColorValue PixelAt(const TBitmap& bitmap, int32_t x, int32_t y) {
    // The conversion asks for a TDirectBitmap by class, and the static_cast in the next step
    // depends on that. Going through one 32-bit format lets a single expected value serve for 16,
    // 24 and 32-bit results.
    TOwned<TBitmap> wide = bitmap.Convert(PixelFormatA8R8G8B8(), TDirectBitmap::ClassInfo());
    TFColorA p = static_cast<TDirectBitmap*>(wide.get())->ColorARow(y)[size_t(x)];
    return MakeARGB(p.R, p.G, p.B, p.A);
}

// An 8-bit picture whose indexes 1, 2 and 3 are pure red, green and blue, so a wrong index or a
// swapped channel shows in the colour. The data must already be padded to 4-byte rows. Only four
// entries are declared used, which makes an index such as 5 lie outside the table.
TBmpFixture Palette8(int32_t width, int32_t height, TFixtureBytes data) {
    TBmpFixture f;
    f.Width = width;
    f.Height = height;
    f.Bits = 8;
    f.Palette = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
    f.ColorsUsed = 4;
    f.Data = std::move(data);
    return f;
}

TEST(BmpReader, UncompressedLayouts) {
    {
        // With only the data set, the fixture's own defaults apply: one pixel of three bytes,
        // whose row is padded to four.
        TBmpFixture f;
        f.Data = PaddedRows({{1, 2, 3}});
        TOwned<TDirectBitmap> b = Read(BuildBmp(f));
        ASSERT_TRUE(b);
        EXPECT_EQ(b->Size(), (TSize{1, 1}));
        EXPECT_EQ(b->ColorRow(0)[0], (TFColor{1, 2, 3}));
    }
    // Three pixels take 9 bytes and each row is padded to 12. A reader that forgot the padding
    // would start the second row 3 bytes early, which the check of that row's last pixel would
    // show.
    for (int32_t height : {2, -2}) {
        TBmpFixture f;
        f.Width = 3;
        f.Height = height;
        f.Data = PaddedRows({{1, 1, 1, 2, 2, 2, 3, 3, 3}, {4, 4, 4, 5, 5, 5, 6, 6, 6}});
        TOwned<TDirectBitmap> b = Read(BuildBmp(f));
        ASSERT_TRUE(b);
        // Positive heights store the bottom row first, negative ones the top row.
        int32_t firstFileRow = height > 0 ? 1 : 0;
        // With height 2 the first row of the file must land in bitmap row 1, with height -2 in row
        // 0. One row is checked at its first pixel and the other at its last, so both the order
        // and the row length are covered.
        EXPECT_EQ(b->ColorRow(firstFileRow)[0], (TFColor{1, 1, 1})) << height;
        EXPECT_EQ(b->ColorRow(1 - firstFileRow)[2], (TFColor{6, 6, 6})) << height;
        EXPECT_EQ(b->PixelFormat(), PixelFormatR8G8B8());
    }
}

TEST(BmpReader, PaletteDepths) {
    struct TCase {
        TBmpFixture Fixture;
        std::vector<TColorValue> TopRow;
        const char* Shows;
    } cases[] = {
        {[] {
             // 0xA0 is 1010 0000 and 0x40 is 0100 0000, so pixels 0, 2 and 9 are white. A width of
             // 10 makes the row run on into a second byte, of which only the top two bits are
             // pixels.
             TBmpFixture f;
             f.Width = 10;
             f.Bits = 1;
             f.Palette = {0x000000, 0xFFFFFF};
             f.Data = PaddedRows({{0xA0, 0x40}});
             return f;
         }(),
         {0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF, 0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000,
          0xFF000000, 0xFF000000, 0xFFFFFFFF},
         "1 bit: the most significant bit first"},
        {[] {
             // The nibbles are 1, 2, 1, 0 for a width of 3, so the last one is filler and must not
             // become a pixel.
             TBmpFixture f;
             f.Width = 3;
             f.Bits = 4;
             f.Palette = {0x000000, 0x112233, 0x445566};
             f.ColorsUsed = 3;
             f.Data = PaddedRows({{0x12, 0x10}});
             return f;
         }(),
         {0xFF112233, 0xFF445566, 0xFF112233},
         "4 bits: the high nibble first"},
        {Palette8(3, 1, PaddedRows({{3, 1, 5}})),
         {0xFF0000FF, 0xFFFF0000, 0xFF000000},
         "8 bits: an index beyond the colours used is black"},
        {[] {
             // A 12-byte header has no field for the number of colours used, so an 8-bit picture
             // carries all 256 entries and the pixels follow them. The filler is grey, so reading
             // past the first entries cannot pass for red or green.
             TBmpFixture f = Palette8(2, 1, PaddedRows({{1, 2}}));
             f.HeaderSize = 12;
             f.Palette.resize(256, 0x777777);
             return f;
         }(),
         {0xFFFF0000, 0xFF00FF00},
         "the 12-byte core header with 3-byte entries"},
    };
    // Palette pictures come out as 24 bits whatever their depth, so the format is the same for
    // each case while the colours differ.
    for (const TCase& c : cases) {
        TOwned<TDirectBitmap> b = Read(BuildBmp(c.Fixture));
        ASSERT_TRUE(b) << c.Shows;
        EXPECT_EQ(b->PixelFormat(), PixelFormatR8G8B8()) << c.Shows;
        for (size_t x = 0; x < c.TopRow.size(); ++x)
            EXPECT_EQ(PixelAt(*b, int32_t(x), 0), c.TopRow[x]) << c.Shows << " x " << x;
    }
}

TEST(BmpReader, SixteenAndThirtyTwoBits) {
    struct TCase {
        uint16_t Bits;
        uint32_t Compression;
        std::vector<uint32_t> Masks;
        TFixtureBytes Pixel;
        TCommonPixelFormat* Format;
        TColorValue Colour;
        const char* Shows;
    } cases[] = {
        {16,
         3,
         {0xF800, 0x07E0, 0x001F},
         {0x1F, 0x00},
         PixelFormatB5G6R5(),
         0xFF0000FF,
         "pure blue 5-6-5 reads as blue"},
        {16,
         3,
         {0xF800, 0x07E0, 0x001F},
         {0x00, 0xF8},
         PixelFormatB5G6R5(),
         0xFFFF0000,
         "pure red 5-6-5"},
        {16,
         3,
         {0x7C00, 0x03E0, 0x001F},
         {0xE0, 0x03},
         PixelFormatB5G5R5X1(),
         0xFF00FF00,
         "pure green 5-5-5 bit fields"},
        {16, 0, {}, {0x1F, 0x00}, PixelFormatB5G5R5X1(), 0xFF0000FF, "plain 16 bits are 5-5-5"},
        {32,
         0,
         {},
         {1, 2, 3, 4},
         PixelFormatA8R8G8B8(),
         0x04030201,
         "32 bits keep the fourth byte as alpha"},
        {32,
         3,
         {0xFF0000, 0xFF00, 0xFF},
         {1, 2, 3, 0},
         PixelFormatA8R8G8B8(),
         0x00030201,
         "32-bit bit fields with the standard masks"},
    };
    // The pixel bytes are little-endian: {0x00, 0xF8} is 0xF800, the red mask completely filled,
    // and {0xE0, 0x03} is 0x03E0. A full 5 or 6-bit channel must widen to 255, not to 248 or 252.
    // In the 32-bit cases the fourth byte comes through as it stands, even when it is 0.
    for (const TCase& c : cases) {
        TBmpFixture f;
        f.Bits = c.Bits;
        f.Compression = c.Compression;
        f.Masks = c.Masks;
        f.Data = PaddedRows({c.Pixel});
        TOwned<TDirectBitmap> b = Read(BuildBmp(f));
        ASSERT_TRUE(b) << c.Shows;
        EXPECT_EQ(b->PixelFormat(), c.Format) << c.Shows;
        EXPECT_EQ(PixelAt(*b, 0, 0), c.Colour) << c.Shows;
    }
}

// In the first case, {3, 1} is a run of three 1s, {0, 0} ends the row, {0, 3, 2, 3, 1, 0} is three
// literal indexes with a filler byte that keeps the data on an even length, and {0, 1} ends the
// picture. In the delta case, {0, 2, 1, 1} moves one pixel right and one row up from the bottom
// left, so the single 3 lands at the top right.
TEST(BmpReader, RleDecoding) {
    struct TCase {
        uint16_t Bits;
        int32_t Width, Height;
        TFixtureBytes Data;
        std::vector<std::vector<uint8_t>> Indexes; // bitmap rows, top first
        const char* Shows;
    } cases[] = {
        {8,
         3,
         2,
         {3, 1, 0, 0, 0, 3, 2, 3, 1, 0, 0, 1},
         {{2, 3, 1}, {1, 1, 1}},
         "RLE8 run and absolute run; the file's first row is the bottom"},
        {8,
         2,
         3,
         {2, 2, 0, 1},
         {{0, 0}, {0, 0}, {2, 2}},
         "an early end leaves index 0 in the rows not reached"},
        {8, 2, 2, {0, 2, 1, 1, 1, 3, 0, 1}, {{0, 3}, {0, 0}}, "a delta"},
        {4, 5, 1, {5, 0x12, 0, 1}, {{1, 2, 1, 2, 1}}, "RLE4 run alternates the nibbles"},
        {4,
         5,
         1,
         {0, 5, 0x12, 0x30, 0x00, 0, 0, 1},
         {{1, 2, 3, 0, 0}},
         "RLE4 absolute run of 5 nibbles in 4 bytes"},
        {8, 2, 1, {2, 1, 0, 0}, {{1, 1}}, "reaching the last row ends without the end code"},
    };
    for (const TCase& c : cases) {
        TBmpFixture f;
        f.Width = c.Width;
        f.Height = c.Height;
        f.Bits = c.Bits;
        // Compression 1 stands for RLE8 and 2 for RLE4, and each goes only with its own bit count.
        f.Compression = c.Bits == 8 ? 1 : 2;
        // Each palette entry is a grey whose three channels equal its index, so reading the green
        // channel gives back the index that was decoded.
        f.Palette = {0x000000, 0x010101, 0x020202, 0x030303};
        f.Data = c.Data;
        TOwned<TDirectBitmap> b = Read(BuildBmp(f));
        ASSERT_TRUE(b) << c.Shows;
        for (size_t y = 0; y < c.Indexes.size(); ++y)
            for (size_t x = 0; x < c.Indexes[y].size(); ++x)
                EXPECT_EQ(b->ColorRow(int32_t(y))[x].G, c.Indexes[y][x])
                    << c.Shows << " at " << x << "," << y;
    }
}

// Each case but the two with hand-made bytes changes a valid picture in a few fields, so the
// decline can be put down to that change.
TEST(BmpReader, DeclinesWithTheStreamRestored) {
    // Two pixels take 6 bytes, padded to 8, so the picture needs 16 bytes of rows. The case that
    // cuts the data to 10 therefore loses most of its second row.
    auto good = [] {
        TBmpFixture f;
        f.Width = 2;
        f.Height = 2;
        f.Data = PaddedRows({{1, 1, 1, 1, 1, 1}, {2, 2, 2, 2, 2, 2}});
        return f;
    };
    auto with = [&](const std::function<void(TBmpFixture&)>& change) {
        TBmpFixture f = good();
        change(f);
        return BuildBmp(f);
    };
    struct TCase {
        TFixtureBytes Bytes;
        const char* Shows;
    } cases[] = {
        {with([](TBmpFixture& f) { f.FileSize = 1000; }), "a file size beyond the data"},
        {[&] {
             TFixtureBytes b = BuildBmp(good());
             // Changed after building, as the signature is not taken from a fixture field here.
             b[1] = 'A';
             return b;
         }(),
         "not BM"},
        {with([](TBmpFixture& f) { f.HeaderSize = 108; }), "a 108-byte header"},
        {with([](TBmpFixture& f) { f.HeaderSize = 124; }), "a 124-byte header"},
        {with([](TBmpFixture& f) { f.Width = 0; }), "width 0"},
        {with([](TBmpFixture& f) { f.Height = 0; }), "height 0"},
        {with([](TBmpFixture& f) { f.Width = BmpMaxSide + 1; }), "width beyond the bound"},
        {with([](TBmpFixture& f) { f.Height = int32_t(0x80000000u); }), "the lowest height"},
        {with([](TBmpFixture& f) {
             // 900 million pixels declared with nothing but an end code. RLE data has no fixed
             // length for a given size, so the shortness of the data cannot be the reason to
             // decline; the bound on pixels has to be.
             f.Width = 30000;
             f.Height = 30000;
             f.Bits = 8;
             f.Compression = 1;
             f.Data = {0, 1};
         }),
         "an RLE picture beyond the pixel bound"},
        {with([](TBmpFixture& f) { f.Planes = 2; }), "two planes"},
        {with([](TBmpFixture& f) { f.Compression = 4; }), "a JPEG payload"},
        {with([](TBmpFixture& f) { f.Bits = 7; }), "bit count 7"},
        {with([](TBmpFixture& f) { f.Data.resize(10); }), "rows cut short"},
        {with([](TBmpFixture& f) { f.Compression = 1; }), "RLE8 with 24 bits"},
        {with([](TBmpFixture& f) {
             f.Bits = 16;
             f.Compression = 3;
             // The green mask is eight bits wide and overlaps the blue one, so it matches neither
             // 5-6-5 nor 5-5-5.
             f.Masks = {0xF800, 0x00FF, 0x001F};
         }),
         "a green mask of 0xFF"},
        {with([](TBmpFixture& f) {
             f.Bits = 32;
             f.Compression = 2;
         }),
         "32 bits with RLE4"},
        {with([](TBmpFixture& f) {
             f.Bits = 8;
             f.Compression = 1;
             f.Palette = {0, 0};
             // The picture is still 2 x 2, so a run of 5 is one pixel more than the whole buffer
             // holds.
             f.Data = {5, 1, 0, 1};
         }),
         "an RLE8 run past the end of the buffer"},
        {with([](TBmpFixture& f) {
             f.Bits = 8;
             f.Compression = 1;
             f.Palette = {0, 0};
             // After the run of two, a single 0 is left: an escape byte without the byte that says
             // which escape it is.
             f.Data = {2, 1, 0};
         }),
         "RLE data ending inside a pair"},
        {TFixtureBytes{'B', 'M', 0, 0}, "too short for a file header"},
    };
    for (const TCase& c : cases) {
        // Three bytes stand before the picture so that going back to the stream's start, position
        // 0, is told apart from going back to where the reader began, position 3.
        TFixtureBytes bytes = TFixtureBytes{0xEE, 0xEE, 0xEE};
        bytes.insert(bytes.end(), c.Bytes.begin(), c.Bytes.end());
        TOwned<TMemoryStream> s = StreamOfBytes(bytes);
        s->SetPosition(3);
        EXPECT_FALSE(LoadBmp(s.get())) << c.Shows;
        EXPECT_EQ(s->Position(), 3) << c.Shows;
    }
}

// The offset of the pixels in the file header counts from the BMP's first byte, not from the
// stream's. A reader that seeked to the bare offset would land 5 bytes early here and take other
// bytes for the pixel.
TEST(BmpReader, ReadsFromTheStreamsPosition) {
    TBmpFixture f;
    f.Data = PaddedRows({{9, 8, 7}});
    TFixtureBytes bytes{0, 0, 0, 0, 0};
    TFixtureBytes bmp = BuildBmp(f);
    bytes.insert(bytes.end(), bmp.begin(), bmp.end());
    TOwned<TMemoryStream> s = StreamOfBytes(bytes);
    s->SetPosition(5);
    TOwned<TDirectBitmap> b = LoadBmp(s.get());
    ASSERT_TRUE(b);
    EXPECT_EQ(b->ColorRow(0)[0], (TFColor{9, 8, 7}));
}

// ---- The picture decoder ------------------------------------------------------------------

TBitmap* LevelZero(TBitmapStore* store) {
    // The level belongs to the store, so the pointer must not be used once the store has been
    // released.
    return store->GetLevel(0);
}

// A level is read as far as its picture needs and no further: the rows, then on to the file
// size the header gives, never what follows, whatever it is; a file size or rows beyond what
// the BMP's own size allows are declined at once.
TEST(BmpReader, ALevelReadsAsFarAsItsPictureNeeds) {
    // 9 pixels of 3 bytes make a row of 28 with padding, so the seven rows take 196 bytes. That is
    // tiny beside the 40000 bytes and 200 MB declared below, so a reader that went wrong would
    // overshoot by far more than the limits allow.
    const TBmpFixture rgb = RandomBmp(9, 7, 24, 0, 70);
    const TBmpFixture rle = RandomBmp(9, 7, 8, 1, 71);
    struct TCase {
        TBmpFixture Fixture;
        bool Taken;
        int64_t MostRead; // of the stream, with endless bytes after the BMP's own
        const char* Shows;
    } cases[] = {
        {rgb, true, int64_t(BuildBmp(rgb).size()), "24 bits: up to the file size"},
        {With(rgb, [](TBmpFixture& f) { f.FileSize = 0; }), true, int64_t(BuildBmp(rgb).size()),
         "a file size of 0: up to the rows' end"},
        {With(rgb, [](TBmpFixture& f) { f.FileSize = 40000; }), true, 40000,
         "a file size beyond the rows: on to it"},
        {rle, true, int64_t(BuildBmp(rle).size()) + 32768, "RLE: the data read in blocks"},
        {With(rgb, [](TBmpFixture& f) { f.FileSize = 200 * 1024 * 1024; }), false, 2048,
         "a file size far beyond the picture's own: declined at once"},
        {With(rgb, [](TBmpFixture& f) { f.DataOffset = 100 * 1024 * 1024; }), false, 2048,
         "rows far beyond the picture's own: declined at once"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Shows);
        const TFixtureBytes bytes = BuildBmp(c.Fixture);
        // What LoadBmp makes of the same bytes with room after them.
        TFixtureBytes padded = bytes;
        // LoadBmp declines a file size that exceeds the data, so the case declaring 40000 bytes
        // needs that many present to be taken. The cases declaring 100 MB or more stay out of
        // reach and are declined here too.
        padded.resize(std::max<size_t>(padded.size(), 40000), 0x5A);
        TOwned<TDirectBitmap> whole = Read(padded);
        EXPECT_EQ(whole != nullptr, c.Taken);
        // This stream goes on giving 0x5A after the picture. Reading too far would not fail by
        // itself, which is why the count of bytes read is checked at the end.
        TForwardBytes endless(std::string(bytes.begin(), bytes.end()), 0x5A);
        TOwned<TSysBitmap> level;
        if (c.Taken) {
            level = ReadBmpLevel(&endless, 0, BmpMaxPixels * 4);
            ASSERT_TRUE(whole);
            EXPECT_EQ(BitmapDifference(*level, TSysDirectWrapper(whole.get(), false)), "");
        } else {
            // ReadBmpLevel tells of a declined file by throwing, where LoadBmp answers null, so a
            // caller that moves from one to the other has to change how it handles failure.
            EXPECT_THROW(ReadBmpLevel(&endless, 0, BmpMaxPixels * 4), EBmpDeclined);
        }
        // Checked for declined files as well: their limit of 2048 bytes shows that the decision is
        // made from the headers and not after reading on towards the declared offset or size.
        EXPECT_LE(endless.BytesRead(), c.MostRead);
    }
}

// The store keeps no palette or 16-bit levels: each of these depths must come out as a 24-bit DIB.
// That differs from LoadBmp, which leaves 16-bit pictures in their own format.
TEST(DibStore, WidensSmallDepthsTo24Bits) {
    struct TCase {
        TBmpFixture Fixture;
        TColorValue TopLeft;
        const char* Shows;
    } cases[] = {
        {[] {
             TBmpFixture f;
             f.Width = 3;
             f.Bits = 4;
             f.Palette = {0x000000, 0x123456};
             f.ColorsUsed = 2;
             f.Data = PaddedRows({{0x10, 0x00}});
             return f;
         }(),
         0xFF123456, "4 bits through the colour table"},
        {[] {
             TBmpFixture f;
             f.Bits = 16;
             f.Compression = 3;
             f.Masks = {0xF800, 0x07E0, 0x001F};
             f.Data = PaddedRows({{0x1F, 0x00}});
             return f;
         }(),
         0xFF0000FF, "pure blue 5-6-5 reads as blue"},
        {[] {
             TBmpFixture f;
             f.Bits = 16;
             f.Data = PaddedRows({{0x00, 0x7C}});
             return f;
         }(),
         0xFFFF0000, "pure red 5-5-5"},
        {[] {
             TBmpFixture f = Palette8(2, 1, PaddedRows({{2, 7}}));
             f.HeaderSize = 12;
             f.Palette.resize(256, 0x777777);
             return f;
         }(),
         0xFF00FF00, "the 12-byte core header"},
    };
    for (const TCase& c : cases) {
        TOwned<TMemoryStream> s = StreamOfBytes(BuildBmp(c.Fixture));
        TRef<TBitmapStore> store = LoadDibStore(s.get(), u"p.bmp", nullptr, nullptr);
        ASSERT_TRUE(store) << c.Shows;
        TBitmap* level = LevelZero(store.Get());
        // The level has to be a TDibBitmap, since the check of the bit count goes through its DIB.
        auto* dib = dynamic_cast<TDibBitmap*>(level);
        ASSERT_NE(dib, nullptr) << c.Shows;
        EXPECT_EQ(dib->DIB()->BitCount(), 24) << c.Shows;
        EXPECT_EQ(dib->PixelFormat(), PixelFormatR8G8B8()) << c.Shows;
        EXPECT_EQ(PixelAt(*dib, 0, 0), c.TopLeft) << c.Shows;
        EXPECT_EQ(store->Name(), u"p.bmp");
    }
}

TEST(DibStore, ThirtyTwoBitsAndTheFileSizeField) {
    // All alpha bytes 0: the decoder makes the picture opaque.
    TBmpFixture f;
    f.Width = 2;
    f.Bits = 32;
    f.Data = {1, 2, 3, 0, 4, 5, 6, 0};
    // A file-size field beyond the data: LoadBmp declines, the DIB reader does not look.
    f.FileSize = 5000;
    // The same bytes go to both readers, to fix the difference between them: the size field makes
    // one decline and does not stop the other.
    TFixtureBytes bytes = BuildBmp(f);
    EXPECT_FALSE(Read(bytes));
    TOwned<TMemoryStream> s = StreamOfBytes(bytes);
    TRef<TBitmapStore> store = LoadDibStore(s.get(), u"a.dib", nullptr, nullptr);
    ASSERT_TRUE(store);
    TBitmap* level = LevelZero(store.Get());
    EXPECT_EQ(level->PixelFormat(), PixelFormatA8R8G8B8());
    // The stored bytes are 4, 5, 6, 0 in blue, green, red, alpha order. The alpha becomes 0xFF
    // because no pixel of the picture has another value than 0; LoadBmp would keep the 0.
    EXPECT_EQ(PixelAt(*level, 1, 0), 0xFF060504u);
}

// Both readers take the masks of a 32-bit bit-field BMP: whole distinct bytes are put in
// blue, green, red order with the byte no mask names as alpha; other masks are declined.
TEST(DibStore, ThirtyTwoBitMasksReorderOrDecline) {
    // The stored pixel reads as 0x04030201. With the masks {0xFF, 0xFF00, 0xFF0000}, red takes the
    // byte 01, green 02 and blue 03, and the unnamed 04 becomes alpha, which gives 0x04010203.
    // With {0xFF000000, 0xFF0000, 0xFF00}, red is 04, green 03, blue 02 and alpha 01, which gives
    // 0x01040302.
    struct TCase {
        std::vector<uint32_t> Masks; // red, green, blue
        bool Loads;
        TColorValue Colour; // of the stored bytes 1, 2, 3, 4
        const char* Shows;
    } cases[] = {
        {{0xFF0000, 0xFF00, 0xFF}, true, 0x04030201, "standard masks"},
        {{0xFF, 0xFF00, 0xFF0000}, true, 0x04010203, "red and blue swapped"},
        {{0xFF000000, 0xFF0000, 0xFF00}, true, 0x01040302, "alpha in the first byte"},
        {{0xFF0000, 0xFF0000, 0xFF}, false, 0, "two channels in one byte"},
        {{0x3FF00000, 0xFFC00, 0x3FF}, false, 0, "10-bit channels"},
        {{0xFF8000, 0xFF00, 0xFF}, false, 0, "a mask wider than a byte"},
        {{0, 0xFF00, 0xFF}, false, 0, "no red"},
    };
    for (const TCase& c : cases) {
        TBmpFixture f;
        f.Bits = 32;
        f.Compression = 3;
        f.Masks = c.Masks;
        f.Data = {1, 2, 3, 4};
        TFixtureBytes bytes = BuildBmp(f);
        TOwned<TDirectBitmap> direct = Read(bytes);
        TOwned<TMemoryStream> s = StreamOfBytes(bytes);
        TRef<TBitmapStore> store = LoadDibStore(s.get(), u"a.bmp", nullptr, nullptr);
        ASSERT_EQ(bool(direct), c.Loads) << c.Shows;
        ASSERT_EQ(bool(store), c.Loads) << c.Shows;
        if (!c.Loads) {
            EXPECT_EQ(s->Position(), 0) << c.Shows;
            continue;
        }
        EXPECT_EQ(PixelAt(*direct, 0, 0), c.Colour) << c.Shows;
        EXPECT_EQ(PixelAt(*LevelZero(store.Get()), 0, 0), c.Colour) << c.Shows;
    }
}

// Uncompressed data far shorter than the picture it declares is declined before the picture's
// memory is taken; a picture that lacks only some rows still loads with those rows black.
TEST(DibStore, DataFarTooShortForItsPictureIsDeclined) {
    // A row of 900 bytes is a multiple of 4 and needs no padding, so Needed is exact. The two
    // short cases stand one row on either side of the point where the bytes present, times the
    // factor, plus the slack, equal the bytes needed. The 100 x 100 picture needs 30000 bytes and
    // has none, yet loads, so the slack must cover at least that much.
    constexpr int32_t Side = 300; // 24 bits: 900 bytes a row, 270000 in all
    constexpr int64_t Needed = int64_t(Side) * 900;
    struct TCase {
        int32_t Width, Height;
        int64_t Present; // bytes of pixel data in the file
        bool Loads;
        const char* Shows;
    } cases[] = {
        {Side, Side, Needed, true, "complete"},
        {Side, Side, (Needed - DibShortDataSlack) / DibShortDataFactor + 900, true,
         "short, within the factor"},
        {Side, Side, (Needed - DibShortDataSlack) / DibShortDataFactor - 900, false,
         "short beyond the factor"},
        {Side, -Side, 900, false, "top-down, one row present"},
        {16000, 16000, 64, false, "a few bytes declaring 768 MB"},
        {100, 100, 0, true, "small pictures stay within the slack"},
    };
    for (const TCase& c : cases) {
        TBmpFixture f;
        f.Width = c.Width;
        f.Height = c.Height;
        f.Data.assign(size_t(c.Present), 0x7F);
        TOwned<TMemoryStream> s = StreamOfBytes(BuildBmp(f));
        TRef<TBitmapStore> store = LoadDibStore(s.get(), u"a.bmp", nullptr, nullptr);
        EXPECT_EQ(bool(store), c.Loads) << c.Shows;
        if (!store) {
            // A refusal for missing data is still a refusal to read, so the stream has to be back
            // at its start for whoever tries it next.
            EXPECT_EQ(s->Position(), 0) << c.Shows;
        }
    }
}

TEST(DibStore, DeclinesWithTheStreamRestored) {
    TBmpFixture v5;
    v5.HeaderSize = 124;
    v5.Data = PaddedRows({{1, 2, 3}});
    struct TCase {
        TFixtureBytes Bytes;
        const char* Shows;
    } cases[] = {
        {BuildBmp(v5), "a 124-byte header"},
        {TFixtureBytes{0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R'},
         "a PNG"},
        {TFixtureBytes{}, "no data"},
    };
    for (const TCase& c : cases) {
        // The picture begins at position 2, also in the case without data, where the reader starts
        // at the very end of the stream.
        TFixtureBytes bytes{1, 2};
        bytes.insert(bytes.end(), c.Bytes.begin(), c.Bytes.end());
        TOwned<TMemoryStream> s = StreamOfBytes(bytes);
        s->SetPosition(2);
        EXPECT_FALSE(LoadDibStore(s.get(), u"x.bmp", nullptr, nullptr)) << c.Shows;
        EXPECT_EQ(s->Position(), 2) << c.Shows;
    }
}

// ---- Levels made at their size, from the file read again -----------------------------------

// A store loaded from a file that can be opened again, and the file.
struct TReopenedPicture : TReopenedStore {
    // Joins File, the source whose opens and reads are counted and whose contents a test can
    // replace, with Store, the picture loaded from it. Store is null when the loader declines, so
    // tests assert it first. The load itself accounts for one open.
    explicit TReopenedPicture(const TFixtureBytes& bytes)
        : TReopenedStore(bytes, LoadDibStore, u"r.bmp") {}
};

// The alpha byte of every 32-bit pixel set to a (the first pixel's to `first`).
std::function<void(TBmpFixture&)> Alphas(uint8_t a, uint8_t first) {
    // The lambda copies both values, so it may outlive this call. It needs at least one 32-bit
    // pixel in the data, and `first` is written after the loop because the loop sets that byte
    // too.
    return [=](TBmpFixture& f) {
        for (size_t i = 3; i < f.Data.size(); i += 4)
            f.Data[i] = a;
        f.Data[3] = first;
    };
}

TEST(DibStoreLevels, EveryLevelIsTheWholeReadHalvedThatManyTimes) {
    // The added cases are pictures where a level cannot be judged from its own pixels. One alpha
    // of 1 among zeros averages to 0 at half size, so whether the picture is opaque must be
    // settled from the full-size rows; otherwise level 1 would turn opaque while level 0 is not.
    // The 20 x 20 picture needs 1200 bytes and has 307, just over five rows.
    std::vector<TBmpKind> cases = BmpKindsBothReadersTake();
    cases.insert(
        cases.end(),
        {{With(RandomBmp(7, 3, 32, 0, 9), Alphas(0, 0)), "32 bits, all alpha 0: opaque"},
         {With(RandomBmp(7, 3, 32, 0, 10), Alphas(0, 1)),
          "32 bits, one alpha of 1: not opaque, though it halves to 0"},
         {With(RandomBmp(20, 20, 24, 0, 23), [](TBmpFixture& f) { f.Data.resize(60 * 5 + 7); }),
          "24 bits, most rows missing from the file: black"}});
    for (const TBmpKind& c : cases) {
        const TFixtureBytes bytes = BuildBmp(c.Fixture);
        TReopenedPicture p(bytes);
        ASSERT_TRUE(p.Store) << c.Shows;
        EXPECT_TRUE(p.Store->MakesLevelsOnDemand()) << c.Shows;
        EXPECT_EQ(p.File.Opens(), 1) << c.Shows << ": loading opens nothing again";
        EXPECT_EQ(LevelsDifference(*p.Store, bytes, 4), "") << c.Shows;
        // Levels 0 to 4 are five levels, on top of the open made for loading. The later request
        // for level 1 gets the one already made.
        EXPECT_EQ(p.File.Opens(), 1 + 5) << c.Shows << ": each level opens the file once";
        auto* level = dynamic_cast<TDibBitmap*>(p.Store->GetLevel(1));
        ASSERT_NE(level, nullptr) << c.Shows;
        EXPECT_EQ(level->PixelFormat(),
                  c.Fixture.Bits == 32 ? PixelFormatA8R8G8B8() : PixelFormatR8G8B8())
            << c.Shows;
    }
}

TEST(DibStoreLevels, NothingIsChargedAtLoadingAndEachLevelBeforeItIsMade) {
    // Sides are halved rounding up: 37 to 19 to 10, and 21 to 11 to 6. At 24 bits a row of 10
    // pixels takes 30 bytes, padded to 32, so the level takes 192 bytes; at 32 bits it takes 40 x
    // 6 = 240.
    struct TCase {
        uint16_t Bits;
        int64_t Level2Bytes; // 37 x 21 halved twice is 10 x 6
        const char* Shows;
    } cases[] = {
        {8, (10 * 3 + 3) / 4 * 4 * 6, "a palette picture comes out 24 bits, rows padded"},
        {32, 10 * 4 * 6, "32 bits"},
    };
    for (const TCase& c : cases) {
        TPictureBudgetGuard guard;
        TPictureMemory& memory = PictureMemory();
        const int64_t before = memory.Used();
        TReopenedPicture p(BuildBmp(RandomBmp(37, 21, c.Bits, 0, 30)));
        ASSERT_TRUE(p.Store) << c.Shows;
        EXPECT_EQ(p.Store->Width(), 37);
        EXPECT_EQ(p.Store->Height(), 21);
        // The store names the format its levels will have before one exists, so a palette picture
        // already reports 24 bits.
        EXPECT_EQ(p.Store->PixelFormat(),
                  c.Bits == 32 ? PixelFormatA8R8G8B8() : PixelFormatR8G8B8());
        EXPECT_EQ(memory.Used(), before) << c.Shows;

        // One byte short of what the level needs. The charge has to come before the file is
        // opened, or the count of opens would rise for a level that is then refused.
        memory.SetLimit(memory.Used() + c.Level2Bytes - 1);
        EXPECT_THROW(p.Store->GetLevel(2), EPictureMemory) << c.Shows;
        EXPECT_EQ(p.Store->LevelBitmapCount(2), 0) << c.Shows;
        EXPECT_EQ(p.File.Opens(), 1) << c.Shows << ": a refused level reads nothing";
        EXPECT_EQ(memory.Used(), before) << c.Shows;

        // Room for exactly the level's bytes is enough, which also shows that making it charges no
        // work memory on top. The same store succeeds after the refusal, so a failed charge leaves
        // nothing behind.
        memory.SetLimit(memory.Used() + c.Level2Bytes);
        TBitmap* made = p.Store->GetLevel(2);
        EXPECT_EQ(made->Size(), (TSize{10, 6})) << c.Shows;
        EXPECT_EQ(memory.Used(), before + c.Level2Bytes) << c.Shows;
        p.Store.Reset();
        EXPECT_EQ(memory.Used(), before) << c.Shows << ": given back with the store";
    }
}

// A level's rows are read in blocks, not a read a row, by either reader, and never past the
// rows: read row by row from an inflater, each call would leave the last bytes of its row to
// the inflater's slow way. Rows padded or not, bottom-up and top-down, several blocks each.
TEST(BmpReader, ALevelsRowsAreReadInBlocks) {
    const struct {
        TBmpFixture Fixture;
        const char* Shows;
    } cases[] = {
        {RandomBmp(301, 300, 24, 0, 80), "24 bits, rows padded"},
        {RandomBmp(301, -300, 8, 0, 81), "a palette, top-down"},
        {RandomBmp(256, 256, 32, 0, 82), "32 bits"},
    };
    // The headers and the colour table take a few reads of their own.
    constexpr int64_t HeaderReads = 8;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Shows);
        const TFixtureBytes bytes = BuildBmp(c.Fixture);
        // The first picture has 300 rows of 904 bytes, 271254 bytes with its headers, which gives
        // 5 blocks of 64 KB. With the header reads the limit is 13, far below the 300 reads that
        // going row by row would take.
        const int64_t blocks = int64_t(bytes.size()) / (64 * 1024) + 1;
        TOwned<TDirectBitmap> whole = Read(bytes);
        ASSERT_TRUE(whole);
        TForwardBytes forward(std::string(bytes.begin(), bytes.end()), 0x5A);
        TOwned<TSysBitmap> level = ReadBmpLevel(&forward, 0, BmpMaxPixels * 4);
        EXPECT_EQ(BitmapDifference(*level, TSysDirectWrapper(whole.get(), false)), "");
        EXPECT_LE(forward.Reads(), blocks + HeaderReads);
        // The source has endless bytes after the file, so a last block that was not shortened to
        // the rows left would be counted here.
        EXPECT_LE(forward.BytesRead(), int64_t(bytes.size()));

        TReopenedPicture p(bytes);
        ASSERT_TRUE(p.Store);
        // The source counts the reads of loading as well, so they are taken off to leave those of
        // the level alone.
        const int64_t loading = p.File.Reads();
        EXPECT_EQ(LevelsDifference(*p.Store, bytes, 0), "");
        EXPECT_LE(p.File.Reads() - loading, blocks + HeaderReads);
    }
}

TEST(DibStore, AStreamThatCannotBeOpenedAgainIsReadWholeAndCharged) {
    const TFixtureBytes bytes = BuildBmp(RandomBmp(37, 21, 24, 0, 31));
    // A row of 111 bytes is padded to 112, times 21 rows: 2352 bytes, charged at loading because
    // the whole picture is held from then on.
    const int64_t whole = (37 * 3 + 3) / 4 * 4 * 21;
    const int64_t before = PictureMemory().Used();
    TRef<TBitmapStore> store = LoadChargedFromMemory(LoadDibStore, bytes, whole, u"m.bmp");
    ASSERT_TRUE(store);
    EXPECT_FALSE(store->MakesLevelsOnDemand());
    EXPECT_EQ(store->GetLevel(0)->Size(), (TSize{37, 21}));
    EXPECT_EQ(PictureMemory().Used(), before + whole);
    store.Reset();
    EXPECT_EQ(PictureMemory().Used(), before);
}

TEST(DibStoreLevels, AFileChangedOrCutShortIsAClearErrorAndLeavesNoLevel) {
    const TFixtureBytes plain = BuildBmp(RandomBmp(9, 7, 24, 0, 40));
    const TFixtureBytes rle = BuildBmp(RandomBmp(9, 7, 8, 1, 41));
    // The lambda holds its own copy of the bytes. With RLE data a shorter file still has valid
    // headers, so the loss has to be noticed by other means than the header comparison.
    auto cut = [](const TFixtureBytes& bytes, size_t size) {
        return [=](TReopenableBytes& file) {
            file.Replace(TFixtureBytes(bytes.begin(), bytes.begin() + long(size)));
        };
    };
    struct TCase {
        const TFixtureBytes& Original;
        std::function<void(TReopenableBytes&)> Change;
        const char* Shows;
    } cases[] = {
        {plain, cut(plain, plain.size() / 2), "cut to half"},
        {plain, cut(plain, plain.size() - 1), "one byte less"},
        {plain,
         [&](TReopenableBytes& file) {
             TFixtureBytes other = plain;
             // Byte 18 is the low byte of the width, 9 before. At 8 pixels a row takes 24 bytes
             // instead of 28, so the file has more than enough data and only comparing the headers
             // with those seen at loading reveals the change.
             other[18] = 8; // a width of 8: the same size, other headers
             file.Replace(other);
         },
         "other headers, the same size"},
        {plain, [](TReopenableBytes& file) { file.Remove(); }, "the file gone"},
        {plain, [&](TReopenableBytes& file) { file.StopReadsAt(int64_t(plain.size()) - 30); },
         "a device that gives fewer bytes than the file's size"},
        {rle, cut(rle, rle.size() - 8), "RLE data cut short"},
        {rle, [&](TReopenableBytes& file) { file.StopReadsAt(int64_t(rle.size()) - 8); },
         "RLE data that stops coming"},
    };
    for (const TCase& c : cases) {
        TReopenedPicture p(c.Original);
        ASSERT_TRUE(p.Store) << c.Shows;
        c.Change(p.File);
        // Taken after the load and the change, so that the later comparison covers just the
        // attempt to make the level. Its memory is charged before reading starts and has to be
        // given back on every failing path.
        const int64_t held = PictureMemory().Used();
        EXPECT_THROW(p.Store->GetLevel(1), EBmpSourceChanged) << c.Shows;
        EXPECT_EQ(p.Store->LevelBitmapCount(1), 0) << c.Shows;
        EXPECT_EQ(PictureMemory().Used(), held) << c.Shows << ": nothing kept of the level";
        // Puts back the contents and lifts the read limit, whichever of the two the case used. The
        // store must not remember the failure: the next request opens the file afresh and
        // succeeds.
        p.File.Replace(c.Original);
        p.File.StopReadsAt(INT64_MAX);
        EXPECT_EQ(LevelsDifference(*p.Store, c.Original, 1), "") << c.Shows << ": a later try";
    }
}

// The file source hands out pictures in deflated entries as streams of unknown size that
// inflate as they are read; the store keeps their opener and makes each level from it.
TEST(DibStoreLevels, AnInflatingEntryOfUnknownSizeIsReadAgainForEachLevel) {
    std::vector<TBmpKind> cases = BmpKindsBothReadersTake();
    // An offset of 48 puts the first pixels 6 bytes before the end of the 54 bytes of headers. A
    // stream read forward only has passed them by the time the offset is known and cannot go back.
    cases.insert(
        cases.end(),
        {{With(RandomBmp(9, 7, 24, 0, 75), [](TBmpFixture& f) { f.DataOffset = 14 + 40 - 6; }),
          "pixels starting inside the headers: read again from what was kept"},
         {With(RandomBmp(20, 20, 24, 0, 76), [](TBmpFixture& f) { f.Data.resize(60 * 5 + 7); }),
          "most rows missing: black, as the load reads them"}});
    for (const TBmpKind& c : cases) {
        SCOPED_TRACE(c.Shows);
        const TFixtureBytes bytes = BuildBmp(c.Fixture);
        TInflatingEntry entry(RawDeflate(bytes));
        TOwned<TStream> stream = entry.Open();
        // A size of -1 means unknown, so the reader cannot check the declared size against the
        // data and has to go by the headers.
        ASSERT_EQ(stream->Size(), -1);
        const int64_t held = PictureMemory().Used();
        TRef<TBitmapStore> store = LoadDibStore(stream.get(), u"e.bmp", nullptr, nullptr);
        // The stream used for loading is gone before a level is asked for, so the store must hold
        // what it needs to open the entry again by itself.
        stream.reset();
        ASSERT_TRUE(store);
        EXPECT_TRUE(store->MakesLevelsOnDemand());
        EXPECT_EQ(PictureMemory().Used(), held) << "nothing read at loading";
        EXPECT_EQ(LevelsDifference(*store, bytes, 3), "");
        EXPECT_EQ(entry.Deflated().Opens(), 1 + 4) << "each level opens the entry once";
    }
}

TEST(DibStoreLevels, AnInflatingEntryThatChangedOrIsDamagedFailsTheLevel) {
    const TFixtureBytes bytes = BuildBmp(RandomBmp(230, 190, 24, 0, 77));
    const TFixtureBytes deflated = RawDeflate(bytes);
    TFixtureBytes otherWidth = bytes;
    // 230 fits in one byte, so this makes the width 22 and leaves the other fields alone. The
    // narrower rows need less data than there is, so the entry inflates without error and the
    // headers alone differ.
    otherWidth[18] = 22;
    struct TCase {
        TFixtureBytes Replacement;
        bool Changed; // EBmpSourceChanged, else the inflating stream's own error
        const char* Shows;
    } cases[] = {
        {RawDeflate(otherWidth), true, "other headers"},
        {TFixtureBytes(deflated.begin(), deflated.begin() + long(deflated.size() / 2)), false,
         "the deflate data cut short"},
        {[&] {
             TFixtureBytes damaged = deflated;
             // Only the second half is damaged, so the headers inflate as before and match, and
             // the failure comes while the rows are being read.
             for (size_t i = damaged.size() / 2; i < damaged.size(); ++i)
                 damaged[i] = 0xFF;
             return damaged;
         }(),
         false, "damaged deflate data"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Shows);
        TInflatingEntry entry(deflated);
        TOwned<TStream> stream = entry.Open();
        TRef<TBitmapStore> store = LoadDibStore(stream.get(), u"e.bmp", nullptr, nullptr);
        stream.reset();
        ASSERT_TRUE(store);
        entry.Deflated().Replace(c.Replacement);
        if (c.Changed) {
            EXPECT_THROW(store->GetLevel(1), EBmpSourceChanged);
        } else {
            // The inflater's own error passes through and is not turned into EBmpSourceChanged, so
            // callers of GetLevel must be ready for both kinds.
            EXPECT_THROW(store->GetLevel(1), EZDecompressionError);
        }
        EXPECT_EQ(store->LevelBitmapCount(1), 0);
        entry.Deflated().Replace(deflated);
        EXPECT_EQ(LevelsDifference(*store, bytes, 1), "") << "a later try";
    }
}

// False asks the reader to stop, so the level is given up at the first report of progress.
bool StopAtOnce(void*, const TBitmap*, float) {
    return false;
}

TEST(DibStoreLevels, AProgressMethodThatSaysStopLeavesTheLevelEmpty) {
    const TFixtureBytes bytes = BuildBmp(RandomBmp(9, 7, 24, 0, 50));
    TReopenedPicture p(bytes);
    ASSERT_TRUE(p.Store);
    const int64_t held = PictureMemory().Used();
    p.Store->SetProgress(TProgressMethod{&StopAtOnce, nullptr});
    // Stopping shows as an EAbort, apart from the errors for a changed or damaged file, and like
    // them it must leave neither a level nor its memory charge.
    EXPECT_THROW(p.Store->GetLevel(1), EAbort);
    EXPECT_EQ(p.Store->LevelBitmapCount(1), 0);
    EXPECT_EQ(PictureMemory().Used(), held);
    // The store keeps the progress method between requests. Without clearing it, the comparison
    // that follows would be stopped too.
    p.Store->SetProgress(TProgressMethod{});
    EXPECT_EQ(LevelsDifference(*p.Store, bytes, 1), "");
}

// The slide loader and the engine ask levels at once: of one store (one waits for the other)
// and of several stores over one file, each level on a stream of its own.
TEST(DibStoreLevels, ThreadsAskingLevelsAtOnceEachGetTheirLevel) {
    constexpr int Pictures = 4;
    constexpr int Threads = 8;
    constexpr int Levels = 4;
    std::vector<TFixtureBytes> bytes;
    std::vector<std::unique_ptr<TReopenedPicture>> pictures;
    for (int i = 0; i < Pictures; ++i) {
        // Sizes run from 61 x 47 to 64 x 44 with alternating depths, so a level handed out for the
        // wrong picture would differ in size.
        bytes.push_back(BuildBmp(RandomBmp(61 + i, 47 - i, i % 2 ? 32 : 24, 0, 60 + uint32_t(i))));
        pictures.push_back(std::make_unique<TReopenedPicture>(bytes.back()));
        ASSERT_TRUE(pictures.back()->Store);
    }
    // Failures are counted in an atomic and checked after the threads are joined. An exception
    // that left a thread's function would end the whole process, so each one is caught and
    // counted.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < Pictures * Levels; ++k) {
                // Each thread goes once round all 16 picture and level pairs, starting 3 further
                // on than the one before. Thread 2 starts at 6, which is picture 1, level 2. The
                // threads thus meet on the same store as well as working on different ones.
                const int at = (k + t * 3) % (Pictures * Levels);
                try {
                    if (!pictures[size_t(at / Levels)]->Store->GetLevel(at % Levels))
                        ++failures;
                } catch (...) {
                    ++failures;
                }
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    for (int i = 0; i < Pictures; ++i) {
        // Eight threads make 128 requests, yet each file is opened once for loading and once for
        // each of its four levels. A level made twice by two threads at once would raise the
        // count.
        EXPECT_EQ(pictures[size_t(i)]->File.Opens(), 1 + Levels) << "each level made once";
        EXPECT_EQ(LevelsDifference(*pictures[size_t(i)]->Store, bytes[size_t(i)], Levels - 1), "")
            << i;
    }
}

} // namespace
