/*
 * Checks the DIB class from sizing through saving, loading, RLE decoding, alpha repair and bitmap
 * views to drawing. Most tests are tables: a loop sets up one case, runs it and names it through
 * its Shows text when a check fails. Loading tests describe a picture in a TBmpFixture, turn it
 * into file bytes and pass those through a memory stream, so damaged files need no files on disk.
 * Memory row 0 is the bottom row of a bottom-up DIB, while row 0 of a bitmap view is the top of
 * the picture; many expected values depend on which of the two is read. The factory test changes
 * state shared by the process and must undo it.
 */
#include "RixLib/Win32/FastDIB.h"

#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrFileStream.h"
#include "RixLib/Win32/tyrFileUtils.h"
#include "tests/support/BmpFixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

// Passes only if the call throws EAbort with the given text somewhere in its message; an exception
// of another type escapes to the test framework. Matching a part leaves the rest of the message
// free to change.
void ExpectAssertion(const std::function<void()>& call, const std::string& text) {
    try {
        call();
        ADD_FAILURE() << "no assertion, expected: " << text;
    } catch (const EAbort& e) {
        EXPECT_NE(e.Message().find(text), std::string::npos) << e.Message();
    }
}

// Puts the four bytes of a colour entry back together as a little-endian number, Blue lowest.
// Bit-field DIBs keep their red, green and blue masks in entries 0, 1 and 2, so an entry {0x00,
// 0xF8, 0, 0} reads as 0xF800.
uint32_t MaskAt(const TFastDIB& dib, int i) {
    const TDibQuad& q = dib.Colors()[i];
    return uint32_t(q.Blue) | (uint32_t(q.Green) << 8) | (uint32_t(q.Red) << 16) |
           (uint32_t(q.Reserved) << 24);
}

// The stream lives only until this returns, so whatever a test checks afterwards must be held by
// the DIB itself.
bool Load(TFastDIB& dib, const TFixtureBytes& bytes, bool fixAlpha = false) {
    TOwned<TMemoryStream> s = StreamOfBytes(bytes);
    return dib.LoadFromStream(s.get(), fixAlpha);
}

// The state a declined load must leave behind: no width, no rows, and a bit count of 24 whatever
// the DIB held before.
void ExpectEmpty24(const TFastDIB& dib) {
    EXPECT_EQ(dib.Width(), 0);
    EXPECT_EQ(dib.RowCount(), 0);
    EXPECT_EQ(dib.BitCount(), 24);
}

// A row takes its bits rounded up to 32, and the gap is the count of whole bytes left unused at
// its end. For 33 pixels of 1 bit that is two double words, 8 bytes, of which 5 carry pixels, so
// the gap is 3.
TEST(FastDIB, StrideAndGapFollowTheBitCount) {
    struct TCase {
        int32_t Width, Bits, Stride, Gap;
        const char* Shows;
    } cases[] = {
        {5, 24, 16, 1, "24-bit rows round up to 4 bytes"},
        {4, 24, 12, 0, "an exact multiple needs no gap"},
        {33, 1, 8, 3, "1-bit rows round up to 32 bits"},
        {3, 4, 4, 2, "4-bit: 12 bits in one double word"},
        {3, 8, 4, 1, "8-bit"},
        {3, 16, 8, 2, "16-bit"},
        {3, 32, 12, 0, "32-bit rows are width x 4"},
    };
    for (const TCase& c : cases) {
        TFastDIB dib;
        dib.SetSize(c.Width, 2, c.Bits);
        EXPECT_EQ(dib.BytesPerRow(), c.Stride) << c.Shows;
        EXPECT_EQ(dib.Gap(), c.Gap) << c.Shows;
        EXPECT_EQ(dib.ImageSize(), uint32_t(2 * c.Stride)) << c.Shows;
        ASSERT_EQ(dib.ScanLines().size(), 2u);
        // Scan lines run upwards in memory in steps of the stride, whichever way up the picture
        // is.
        EXPECT_EQ(dib.ScanLine(1), dib.Bits() + c.Stride) << c.Shows;
    }
}

TEST(FastDIB, SameSizeKeepsTheMemoryAndNotifiesOnlyOnChange) {
    int changes = 0;
    TFastDIB dib;
    // The handler is a function paired with a data pointer; here the pointer leads to the counter,
    // which must outlive the DIB's last size change.
    dib.SetOnChange({[](void* data, TFastDIB*) { ++*static_cast<int*>(data); }, &changes});
    dib.SetSize(7, 3, 24);
    uint8_t* bits = dib.Bits();
    void* section = dib.Section();
    // A marker byte: memory freed and allocated again could land at the same address, but it would
    // hardly still hold 0x5A.
    dib.Bits()[0] = 0x5A;
    dib.SetSize(7, 3, 24);
    EXPECT_EQ(dib.Bits(), bits);
    EXPECT_EQ(dib.Section(), section);
    EXPECT_EQ(dib.Bits()[0], 0x5A);
    // Only the first SetSize has counted so far; the repeated one must not notify.
    EXPECT_EQ(changes, 1);
    dib.SetSize(7, 4, 24);
    EXPECT_EQ(dib.RowCount(), 4);
    EXPECT_EQ(changes, 2);
#ifdef _WIN32
    // On Windows a DIB gets a section and a device context without asking for them; elsewhere the
    // section stays null.
    EXPECT_NE(dib.Section(), nullptr);
    EXPECT_NE(dib.DC(), nullptr);
#else
    EXPECT_EQ(dib.Section(), nullptr);
#endif
}

// Masks are stacked from the low bit up: blue, then green, then red. Widths 5, 6, 5 give 0x001F,
// then six bits from bit 5, 0x07E0, then five bits from bit 11, 0xF800. Plain 16-bit DIBs have
// their masks filled in too, although their compression stays RGB.
TEST(FastDIB, ChannelWidthsMakeBitFieldMasks) {
    struct TCase {
        int32_t Bits, B, G, R;
        uint32_t Compression, Red, Green, Blue;
        const char* Shows;
    } cases[] = {
        {16, 5, 6, 5, DibCompressionBitFields, 0xF800, 0x07E0, 0x001F, "5-6-5"},
        {16, 0, 0, 0, DibCompressionRGB, 0x7C00, 0x03E0, 0x001F, "plain 16 bits are 5-5-5"},
        {32, 8, 8, 8, DibCompressionBitFields, 0xFF0000, 0xFF00, 0xFF, "8-8-8"},
        {32, 8, 8, 16, DibCompressionBitFields, 0xFFFF0000, 0xFF00, 0xFF,
         "all 32 bits used: red reaches the top bit"},
    };
    for (const TCase& c : cases) {
        TFastDIB dib;
        // The widths go in as blue, green, red, the reverse of the order in which the masks are
        // stored.
        dib.Allocate(nullptr, 2, c.B, c.G, c.R, c.Bits, 2);
        EXPECT_EQ(dib.Compression(), c.Compression) << c.Shows;
        EXPECT_EQ(MaskAt(dib, 0), c.Red) << c.Shows;
        EXPECT_EQ(MaskAt(dib, 1), c.Green) << c.Shows;
        EXPECT_EQ(MaskAt(dib, 2), c.Blue) << c.Shows;
    }
    TFastDIB dib;
    // Three channels of 6 bits need 18 bits and cannot fit in a 16-bit pixel.
    ExpectAssertion([&] { dib.Allocate(nullptr, 2, 6, 6, 6, 16, 2); }, "Channel Widths");
    ExpectAssertion([&] { dib.SetSize(2, 2, 7); }, "Unsupported Bit Count");
}

TEST(FastDIB, SavesTheExactBmpLayout) {
    TFastDIB dib;
    dib.SetSize(2, 2, 24);
    // Memory row 0 is the bottom row of a bottom-up DIB.
    dib.Pixels24(0)[0] = {1, 2, 3};
    dib.Pixels24(0)[1] = {4, 5, 6};
    dib.Pixels24(1)[0] = {7, 8, 9};
    dib.Pixels24(1)[1] = {10, 11, 12};
    TOwned<TMemoryStream> out(new TMemoryStream);
    dib.SaveToStream(out.get());
    TBmpFixture f;
    f.Width = 2;
    f.Height = 2;
    // Each row has 6 pixel bytes and is padded to 8, so the file comes to 54 + 16 = 70 bytes.
    f.Data = PaddedRows({{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}});
    TFixtureBytes expected = BuildBmp(f);
    // The writer leaves the resolution fields at 0.
    std::memset(expected.data() + 38, 0, 8);
    // This has to stop the test on a mismatch, or the memcmp below could read past the shorter
    // buffer.
    ASSERT_EQ(out->Size(), int64_t(expected.size()));
    EXPECT_EQ(std::memcmp(out->Memory(), expected.data(), expected.size()), 0);

    TFastDIB back;
    // Saving leaves the position at the end of the stream; without the rewind the reader would
    // find no header.
    out->SetPosition(0);
    ASSERT_TRUE(back.LoadFromStream(out.get(), false));
    EXPECT_EQ(back.Width(), 2);
    EXPECT_EQ(back.Height(), 2);
    EXPECT_EQ(std::memcmp(back.Bits(), dib.Bits(), dib.ImageSize()), 0);
}

TEST(FastDIB, SaveToFileWritesTheStreamsBytes) {
    TFastDIB dib;
    dib.SetSize(3, 2, 8);
    dib.Colors()[1] = {1, 2, 3, 0};
    // The last pixel of the last memory row is the one most easily lost to a wrong stride or a
    // short write. Its index, 1, points at the colour set above, so both table and pixels are
    // followed through the file.
    dib.ScanLine(1)[2] = 1;
    WideString path = CurrentDirWithSlash(true) + u"fastdib_save_test.bmp";
    dib.SaveToFile(path);
    TOwned<TMemoryStream> expected(new TMemoryStream);
    dib.SaveToStream(expected.get());
    {
        // The braces around this stream close the file before DeleteFile; Windows refuses to
        // delete a file held open without delete sharing.
        TFileStream file(path, FileOpenExisting, FileShareRead, FileGenericRead);
        ASSERT_EQ(file.GetSize(), expected->Size());
        std::vector<uint8_t> bytes(size_t(file.GetSize()));
        ASSERT_EQ(file.ReadData(bytes.data(), int32_t(bytes.size())), int32_t(bytes.size()));
        EXPECT_EQ(std::memcmp(bytes.data(), expected->Memory(), bytes.size()), 0);
        // The read above moved the position to the end, and the loader starts from wherever the
        // stream stands.
        file.SetPosition(0);
        TFastDIB back;
        ASSERT_TRUE(back.LoadFromStream(&file, false));
        EXPECT_EQ(back.Colors()[1].Red, 3);
        EXPECT_EQ(back.ScanLine(1)[2], 1);
    }
    FileAPI().DeleteFile(path);
}

// A colour count of 0 stands for the full table of the bit count: 256 entries of 4 bytes for 8
// bits, 16 entries for 4 bits. Bit fields take exactly three entries, 12 bytes, whatever the count
// says.
TEST(FastDIB, TableSizeOfTheWriter) {
    struct TCase {
        int32_t Bits;
        uint32_t ColorsUsed;
        bool Fields;
        int64_t Table;
        const char* Shows;
    } cases[] = {
        {8, 0, false, 1024, "a full 8-bit table"},
        {4, 0, false, 64, "16 entries"},
        {8, 3, false, 12, "the colours used"},
        {8, 1000, false, 1024, "an oversized colour count is clamped to the table"},
        {16, 0, true, 12, "three masks"},
        {16, 1, true, 12, "a colour count beside masks is dropped: the masks stay whole"},
        {24, 5, false, 0, "deeper DIBs keep no colour table"},
        {24, 0, false, 0, "no table"},
    };
    for (const TCase& c : cases) {
        TDibInfo info;
        info.Header.Width = 3;
        info.Header.Height = 1;
        info.Header.BitCount = uint16_t(c.Bits);
        info.Header.ClrUsed = c.ColorsUsed;
        if (c.Fields) {
            info.Header.Compression = DibCompressionBitFields;
            // Entries are written Blue, Green, Red, Reserved, which is the mask's bytes from the
            // lowest up: 0x00, 0xF8 is 0xF800.
            info.Colors[0] = {0x00, 0xF8, 0, 0};
            info.Colors[1] = {0xE0, 0x07, 0, 0};
            info.Colors[2] = {0x1F, 0, 0, 0};
        }
        TFastDIB dib;
        dib.SetBitmapInfo(info);
        TOwned<TMemoryStream> out(new TMemoryStream);
        dib.SaveToStream(out.get());
        // 54 is the 14-byte file header plus the 40-byte info header; the table and the pixels
        // follow directly.
        EXPECT_EQ(out->Size(), 54 + c.Table + int64_t(dib.ImageSize())) << c.Shows;
        // Bytes 10 and 11 are the low half of the pixel data offset. They are enough here, since
        // the largest offset is 54 + 1024 = 1078.
        EXPECT_EQ(out->Memory()[10] | (out->Memory()[11] << 8), 54 + c.Table) << c.Shows;
    }
}

// Each case takes the same small 8-bit picture and spoils one property of it, adjusting palette
// and colour count where the new format calls for it. That way a decline can be traced to the
// property named in Shows.
TEST(FastDIB, LoadDeclinesWhatItCannotTake) {
    auto base = [] {
        TBmpFixture f;
        f.Width = 2;
        f.Height = 2;
        f.Bits = 8;
        f.Palette = {0x000000, 0xFFFFFF};
        f.ColorsUsed = 2;
        f.Data = PaddedRows({{0, 1}, {1, 0}});
        return f;
    };
    struct TCase {
        std::function<TFixtureBytes()> Make;
        const char* Shows;
    } cases[] = {
        {[&] {
             TFixtureBytes b = BuildBmp(base());
             b[0] = 'X';
             return b;
         },
         "no BM magic"},
        {[&] {
             TBmpFixture f = base();
             f.HeaderSize = 108;
             return BuildBmp(f);
         },
         "a 108-byte header"},
        {[&] {
             TBmpFixture f = base();
             f.HeaderSize = 124;
             return BuildBmp(f);
         },
         "a 124-byte header"},
        {[&] {
             TBmpFixture f = base();
             f.Width = 0;
             return BuildBmp(f);
         },
         "width 0"},
        {[&] {
             TBmpFixture f = base();
             f.Width = -3;
             return BuildBmp(f);
         },
         "a negative width"},
        {[&] {
             TBmpFixture f = base();
             f.Height = 0;
             return BuildBmp(f);
         },
         "height 0"},
        {[&] {
             TBmpFixture f = base();
             // One past the limit, to catch a comparison that is off by one.
             f.Width = DibMaxSide + 1;
             return BuildBmp(f);
         },
         "a width beyond the bound"},
        {[&] {
             TBmpFixture f = base();
             // The limit applies to the magnitude of the height, since a negative one only marks a
             // top-down picture.
             f.Height = -DibMaxSide - 1;
             return BuildBmp(f);
         },
         "a top-down height beyond the bound"},
        {[&] {
             TBmpFixture f = base();
             // 30000 x 30000 pixels of 4 bytes make 3.6 billion bytes, more than a signed 32-bit
             // size can hold, so the product has to be formed in a wider type.
             f.Width = 30000;
             f.Height = 30000;
             f.Bits = 32;
             f.Palette.clear();
             f.ColorsUsed = 0;
             return BuildBmp(f);
         },
         "pixel memory beyond the bound"},
        {[&] {
             TBmpFixture f = base();
             f.Bits = 7;
             return BuildBmp(f);
         },
         "bit count 7"},
        {[&] {
             TBmpFixture f = base();
             f.Compression = DibCompressionRLE4;
             return BuildBmp(f);
         },
         "RLE4 needs 4 bits"},
        {[&] {
             TBmpFixture f = base();
             f.Bits = 4;
             f.Compression = DibCompressionRLE8;
             return BuildBmp(f);
         },
         "RLE8 needs 8 bits"},
        {[&] {
             TBmpFixture f = base();
             f.Compression = 4;
             return BuildBmp(f);
         },
         "JPEG payload"},
        {[&] {
             TBmpFixture f = base();
             f.Bits = 16;
             f.Compression = DibCompressionBitFields;
             f.Palette.clear();
             f.ColorsUsed = 0;
             // Each of these masks is 6 bits wide, 18 bits in all, and neighbours overlap by one
             // bit.
             f.Masks = {0xFC00, 0x07E0, 0x003F};
             return BuildBmp(f);
         },
         "masks wider than 16 bits"},
        {[&] {
             TFixtureBytes b = BuildBmp(base());
             // 25 bytes hold the 14-byte file header and 11 more, one short of even the 12-byte
             // core header.
             b.resize(25);
             return b;
         },
         "too short for any header"},
    };
    for (const TCase& c : cases) {
        TFastDIB dib;
        // The DIB starts out with a picture in it, so the check below proves that a declined load
        // clears the old contents and does not just leave a fresh object untouched.
        dib.SetSize(4, 4, 8);
        EXPECT_FALSE(Load(dib, c.Make())) << c.Shows;
        ExpectEmpty24(dib);
    }
}

TEST(FastDIB, LoadsHeadersAndLayouts) {
    {
        // The 12-byte core header with 3-byte colour entries.
        TBmpFixture f;
        f.HeaderSize = 12;
        f.Width = 3;
        f.Height = 1;
        f.Bits = 8;
        // The core header has no field for a colour count, so an 8-bit file must bring all 256
        // entries.
        f.Palette.assign(256, 0);
        // Fixture colours are written 0xRRGGBB: this one has red 0x11 and blue 0x33, which shows
        // up a reader that swaps the two.
        f.Palette[2] = 0x112233;
        f.Data = PaddedRows({{2, 0, 2}});
        TFastDIB dib;
        ASSERT_TRUE(Load(dib, BuildBmp(f)));
        EXPECT_EQ(dib.Width(), 3);
        EXPECT_EQ(dib.BitCount(), 8);
        EXPECT_EQ(dib.Colors()[2].Red, 0x11);
        EXPECT_EQ(dib.Colors()[2].Blue, 0x33);
        EXPECT_EQ(dib.ScanLine(0)[2], 2);
    }
    {
        // Only the table counts as colours: the pixel bytes after it stay out of it.
        TBmpFixture f;
        f.Width = 4;
        f.Height = 1;
        f.Bits = 8;
        f.ColorsUsed = 2;
        f.Palette = {0x0000FF, 0x00FF00};
        f.Data = PaddedRows({{9, 9, 9, 9}});
        TFastDIB dib;
        ASSERT_TRUE(Load(dib, BuildBmp(f)));
        EXPECT_EQ(dib.Info().Header.ClrUsed, 2u);
        EXPECT_EQ(dib.Colors()[1].Green, 0xFF);
        // Entry 2 lies just past the table. A reader that took 256 entries regardless would fill
        // it with the pixel value 9.
        EXPECT_EQ(dib.Colors()[2].Blue, 0);
    }
    {
        // An oversized colour count is clamped to the table.
        TBmpFixture f;
        f.Width = 1;
        f.Bits = 4;
        f.ColorsUsed = 100000;
        f.Palette.assign(16, 0x808080);
        f.Data = PaddedRows({{0x10}});
        TFastDIB dib;
        ASSERT_TRUE(Load(dib, BuildBmp(f)));
        // Four bits can address 16 colours, so 100000 comes down to 16.
        EXPECT_EQ(dib.Info().Header.ClrUsed, 16u);
    }
    {
        // 5-6-5 bit fields give the channel widths.
        TBmpFixture f;
        f.Width = 1;
        f.Bits = 16;
        f.Compression = DibCompressionBitFields;
        f.Masks = {0xF800, 0x07E0, 0x001F};
        // Low byte first, this is the pixel 0x001F: full blue, no green or red.
        f.Data = PaddedRows({{0x1F, 0x00}});
        TFastDIB dib;
        ASSERT_TRUE(Load(dib, BuildBmp(f)));
        EXPECT_EQ(dib.Compression(), DibCompressionBitFields);
        // The mask 0x07E0 has six bits set; the plain 5-5-5 layout would answer 5.
        EXPECT_EQ(dib.GreenBits(), 6);
        EXPECT_EQ(dib.Pixels16(0)[0], 0x001F);
        EXPECT_EQ(PixelFormatForDib(dib), PixelFormatB5G6R5());
    }
    {
        // A top-down picture: the view's row 0 is the file's first row.
        TBmpFixture f;
        f.Width = 1;
        f.Height = -2;
        f.Data = PaddedRows({{1, 1, 1}, {2, 2, 2}});
        TFastDIB dib;
        ASSERT_TRUE(Load(dib, BuildBmp(f)));
        // The height is -2 in the file, but the row count is its magnitude.
        EXPECT_EQ(dib.RowCount(), 2);
        TOwned<TDibBitmap> view = dib.CreateBitmapWrapper(false);
        EXPECT_EQ(view->Line24(0)[0], (TFColor{1, 1, 1}));
        EXPECT_EQ(view->Line24(1)[0], (TFColor{2, 2, 2}));
    }
    {
        // Data shorter than the image leaves the rest zero.
        TBmpFixture f;
        f.Width = 2;
        f.Height = 2;
        // Rows of 6 bytes are padded to 8, so the image needs 16 bytes and gets 3. The checks look
        // at the last byte supplied and the first one missing.
        f.Data = {7, 7, 7};
        TFastDIB dib;
        ASSERT_TRUE(Load(dib, BuildBmp(f)));
        EXPECT_EQ(dib.Bits()[2], 7);
        EXPECT_EQ(dib.Bits()[3], 0);
    }
}

// A pair with a nonzero first byte is a run: count, then value. After a zero, 0 ends the row, 1
// ends the picture, 2 is followed by a move in x and y, and 3 or more is the length of an absolute
// block, padded to an even number of bytes. In the delta case 0, 2, 1, 1 moves from the start to x
// 1, row 1, where the run 1, 9 writes its 9.
TEST(FastDIB, RleDecodingTable) {
    struct TCase {
        uint16_t Bits;
        int32_t Width, Height;
        TFixtureBytes Data;
        // For 4-bit cases these are packed bytes, the left pixel in the high nibble. In the
        // absolute run of 3, 0xAB 0xC0 gives A, B, C; the run of two 7s then starts at x 3, in the
        // low nibble, which makes 0xC7 and 0x70.
        std::vector<TFixtureBytes> Rows; // memory rows as expected
        const char* Shows;
    } cases[] = {
        {8,
         5,
         1,
         {0, 3, 7, 8, 9, 0, 2, 4, 0, 1},
         {{7, 8, 9, 4, 4}},
         "an absolute run of 3 uses 4 data bytes"},
        {8,
         4,
         2,
         {10, 5, 0, 0, 1, 6, 0, 1},
         {{5, 5, 5, 5}, {6, 0, 0, 0}},
         "pixels beyond the row's width are dropped"},
        {8,
         3,
         3,
         {0, 2, 1, 1, 1, 9, 0, 1},
         {{0, 0, 0}, {0, 9, 0}, {0, 0, 0}},
         "a delta moves x and the row"},
        {8,
         2,
         2,
         {2, 3, 0, 0, 2, 4, 0, 0, 2, 5, 2, 6},
         {{3, 3}, {4, 4}},
         "decoding stops at the last row"},
        {4, 5, 1, {5, 0x12, 0, 1}, {{0x12, 0x12, 0x10}}, "a run alternates the nibbles"},
        {4,
         5,
         1,
         {0, 3, 0xAB, 0xC0, 2, 0x77, 0, 1},
         {{0xAB, 0xC7, 0x70}},
         "an absolute run of 3 uses 2 data bytes"},
        {4,
         7,
         1,
         {0, 5, 0x12, 0x34, 0x50, 0x00, 2, 0x99, 0, 1},
         {{0x12, 0x34, 0x59, 0x90}},
         "an absolute run of 5 uses 4 data bytes"},
        {4,
         3,
         1,
         {1, 0xF0, 1, 0xE0, 1, 0xD0, 0, 1},
         {{0xFE, 0xD0, 0, 0}},
         "odd x writes the low nibble"},
        {8, 3, 1, {0, 5, 1, 2}, {{1, 2, 0}}, "an absolute run cut by the data's end"},
    };
    for (const TCase& c : cases) {
        TBmpFixture f;
        f.Width = c.Width;
        f.Height = c.Height;
        f.Bits = c.Bits;
        f.Compression = c.Bits == 8 ? DibCompressionRLE8 : DibCompressionRLE4;
        // The full table puts the RLE data where the reader expects it. Its colours can all be 0
        // because the checks read indexes.
        f.Palette.assign(size_t(1) << c.Bits, 0);
        f.Data = c.Data;
        TFastDIB dib;
        ASSERT_TRUE(Load(dib, BuildBmp(f))) << c.Shows;
        // Expected rows may be shorter than the stride, in which case the remaining gap bytes go
        // unchecked; the second limit keeps the index inside the row.
        for (size_t r = 0; r < c.Rows.size(); ++r)
            for (size_t i = 0; i < c.Rows[r].size() && i < size_t(dib.BytesPerRow()); ++i)
                EXPECT_EQ(dib.ScanLine(int32_t(r))[i], c.Rows[r][i])
                    << c.Shows << " row " << r << " byte " << i;
    }
}

// The decoder that hands the rows out one at a time makes the rows the whole decoder makes in
// a zero-filled DIB, each once and in order, and tells data that stopped coming early.
TEST(FastDIB, RleRowsAreTheRowsOfTheWholeDecoding) {
    struct TCase {
        uint16_t Bits;
        int32_t Width, Rows;
        TFixtureBytes Data;
        // With -1 the loop below declares just the length of Data. The cases with 100 promise more
        // than the stream can deliver, so running dry can be told apart from a proper end.
        int64_t Declared; // the bytes the file says it holds
        // The delta past the last row counts as complete and its trailing 7, 7 are never used.
        // Four rows wanted from data that stops in the second do not.
        bool Complete;
        const char* Shows;
    } cases[] = {
        {8, 12, 9, RandomRle(12, 9, false, 1, 9), -1, true, "RLE8 runs, blocks and deltas"},
        {4, 11, 7, RandomRle(11, 7, true, 2, 7), -1, true, "RLE4"},
        {8, 6, 8, RandomRle(6, 8, false, 3, 3), -1, true, "an early end leaves zero rows"},
        {8, 3, 3, {1, 4, 0, 2, 0, 9, 7, 7}, -1, true, "a delta past the last row ends it"},
        {8, 5, 2, {3, 1, 0, 0, 2, 2, 0, 1}, 100, true, "the end code before the data runs out"},
        {8, 5, 4, {3, 1, 0, 0, 2, 2}, 100, false, "the data stops while rows are missing"},
        {4, 5, 2, {0, 5, 0x12, 0x34}, 100, false, "an absolute block cut short"},
    };
    for (const TCase& c : cases) {
        const int64_t declared = c.Declared < 0 ? int64_t(c.Data.size()) : c.Declared;
        // The reference picture: the whole decoder fills this DIB first, and the row decoder is
        // then compared with it pixel by pixel.
        TFastDIB dib;
        dib.SetSize(c.Width, c.Rows, c.Bits);
        (c.Bits == 8 ? DecodeDibRLE8 : DecodeDibRLE4)(dib, c.Data.data(), c.Data.size());
        TOwned<TMemoryStream> s = StreamOfBytes(c.Data);
        std::vector<int32_t> order;
        bool alike = true;
        // Rows arrive through the callback with one index per byte, even for 4-bit data, while the
        // DIB keeps two pixels in a byte.
        const bool complete = DecodeDibRLERows(
            s.get(), declared, c.Bits == 4, c.Width, c.Rows,
            [&](int32_t row, const uint8_t* indexes) {
                order.push_back(row);
                const uint8_t* memory = dib.ScanLine(row);
                for (int32_t x = 0; x < c.Width; ++x) {
                    // An even x sits in the high nibble, an odd one in the low: from memory byte
                    // 0xC7, x 2 reads C and x 3 reads 7.
                    const uint8_t whole =
                        c.Bits == 8 ? memory[x] : (memory[x / 2] >> (x & 1 ? 0 : 4)) & 0x0F;
                    // Gathered into one flag, so a wrong row gives one failure naming the case and
                    // not one for each pixel.
                    alike = alike && whole == indexes[x];
                }
            });
        EXPECT_EQ(complete, c.Complete) << c.Shows;
        EXPECT_TRUE(alike) << c.Shows;
        // Row numbers 0 to Rows - 1, each once and rising. This holds for incomplete data too: the
        // missing rows are still handed out.
        std::vector<int32_t> all(size_t(c.Rows));
        for (int32_t i = 0; i < c.Rows; ++i)
            all[size_t(i)] = i;
        EXPECT_EQ(order, all) << c.Shows;
    }
}

TEST(FastDIB, RleDataIsBoundedByTheStream) {
    // The file-size field claims 4 GB of RLE data; only the bytes that exist are read.
    TBmpFixture f;
    f.Width = 4;
    f.Height = 2;
    f.Bits = 8;
    f.Compression = DibCompressionRLE8;
    f.Palette.assign(256, 0);
    // Four pixels of 3, end of row, then a run of 255 that has to be cut to the four pixels of the
    // second row.
    f.Data = {4, 3, 0, 0, 255, 9};
    f.FileSize = 0xFFFFFFFF;
    TFastDIB dib;
    ASSERT_TRUE(Load(dib, BuildBmp(f)));
    EXPECT_EQ(dib.ScanLine(0)[3], 3);
    EXPECT_EQ(dib.ScanLine(1)[3], 9);

    // A data offset past the end of the file reads nothing.
    f.DataOffset = 0x7FFFFFF0;
    f.FileSize = 0;
    TFastDIB far;
    // The headers are sound, so the load succeeds even though there is no pixel data, and the
    // picture stays zero.
    ASSERT_TRUE(Load(far, BuildBmp(f)));
    EXPECT_EQ(far.ScanLine(0)[0], 0);
}

TEST(FastDIB, FixAlphaOnlyWhenNoPixelHasAlpha) {
    struct TCase {
        uint8_t SecondAlpha;
        uint8_t ExpectedFirst;
        const char* Shows;
    } cases[] = {
        {0, 255, "all alpha bytes 0: opaque"},
        {1, 0, "one alpha byte set: unchanged"},
    };
    for (const TCase& c : cases) {
        TBmpFixture f;
        f.Width = 2;
        f.Bits = 32;
        // Bytes run blue, green, red, alpha, so the first pixel has red 30 and alpha 0. One
        // nonzero alpha in the second pixel is enough to show that the alpha channel is in use.
        f.Data = {10, 20, 30, 0, 40, 50, 60, c.SecondAlpha};
        TFastDIB dib;
        ASSERT_TRUE(Load(dib, BuildBmp(f), true));
        EXPECT_EQ(dib.Pixels32(0)[0].A, c.ExpectedFirst) << c.Shows;
        // The repair may touch alpha alone; the colour must come through unchanged.
        EXPECT_EQ(dib.Pixels32(0)[0].R, 30) << c.Shows;
    }
    TFastDIB dib;
    dib.SetSize(1, 1, 24);
    ExpectAssertion([&] { dib.FixAlpha(); }, "Only 32 bit");
}

// A bare count of 16 means 5-6-5 here, and 15 asks for 5-5-5. A 16-bit DIB made by SetSize has
// 5-5-5 channels, so PixelFormatForDib must look at the channels and not just the count.
TEST(FastDIB, FormatsForBitCounts) {
    EXPECT_EQ(PixelFormatForBits(8), PixelFormatY8());
    EXPECT_EQ(PixelFormatForBits(15), PixelFormatB5G5R5X1());
    EXPECT_EQ(PixelFormatForBits(16), PixelFormatB5G6R5());
    EXPECT_EQ(PixelFormatForBits(24), PixelFormatR8G8B8());
    EXPECT_EQ(PixelFormatForBits(32), PixelFormatA8R8G8B8());
    ExpectAssertion([] { PixelFormatForBits(4); }, "Unsupported Bit Count");
    TFastDIB plain16;
    plain16.SetSize(1, 1, 16);
    EXPECT_EQ(PixelFormatForDib(plain16), PixelFormatB5G5R5X1());
}

TEST(FastDIB, BitmapViewRowsAndChecks) {
    // Made on the heap because the last part of the test hands it over to a view that deletes it.
    TOwned<TFastDIB> dib(new TFastDIB);
    dib->SetSize(2, 3, 24);
    for (int32_t y = 0; y < 3; ++y)
        dib->Pixels24(y)[0] = {uint8_t(y), 0, 0};
    {
        // With false the view only borrows the DIB, so the DIB has to outlive it; the enclosing
        // block ends the view well before that.
        TOwned<TDibBitmap> view = dib->CreateBitmapWrapper(false);
        EXPECT_EQ(view->Size(), (TSize{2, 3}));
        EXPECT_EQ(view->PixelFormat(), PixelFormatR8G8B8());
        // Row 0 of the view is the last memory row of the bottom-up DIB.
        EXPECT_EQ(view->Line24(0)[0].B, 2);
        EXPECT_EQ(view->Line24(2)[0].B, 0);
        EXPECT_TRUE(view->BitmapClass()->InheritsFrom(TSysBitmap::ClassInfo()));
    }
    // The refused view is not given ownership either, so the DIB still belongs to the test after
    // the exception.
    ExpectAssertion([&] { TDibBitmap wrong(dib.get(), PixelFormatA8R8G8B8(), false); },
                    "Pixel Formats Not Compatible");
    // An owning view frees the DIB (the sanitizer build reports a leak otherwise).
    TOwned<TDibBitmap> owner(new TDibBitmap(dib.release(), PixelFormatR8G8B8(), true));
    EXPECT_TRUE(owner->Owned());
}

TEST(FastDIB, FactoryMakesDibBitmapsOnlyWhenAsked) {
    TOwned<TDirectBitmap> source(new TDirectBitmap(2, 2, PixelFormatR8G8B8()));
    source->ColorRow(0)[1] = {1, 2, 3};
    // A source bitmap has its pixels copied into the new one, which the pixel check below
    // confirms.
    TOwned<TBitmap> made =
        DibBitmapFactory(2, 2, PixelFormatR8G8B8(), {}, source.get(), TDibBitmap::ClassInfo());
    auto* dib = dynamic_cast<TDibBitmap*>(made.get());
    ASSERT_NE(dib, nullptr);
    EXPECT_EQ(dib->Line24(0)[1], (TFColor{1, 2, 3}));
    EXPECT_EQ(dib->DIB()->BitCount(), 24);

    // Without a source no pixel values are expected, only the class and the 5-6-5 layout.
    TOwned<TBitmap> wide =
        DibBitmapFactory(3, 1, PixelFormatB5G6R5(), {}, nullptr, TDibBitmap::ClassInfo());
    ASSERT_NE(dynamic_cast<TDibBitmap*>(wide.get()), nullptr);
    EXPECT_EQ(static_cast<TDibBitmap*>(wide.get())->DIB()->GreenBits(), 6);

    // A DIB bitmap is made only if that very class is wanted and the format is the one
    // PixelFormatForBits gives for its depth: 5-6-5 for 16 bits, R8G8B8 for 24. A base class is
    // not enough, although a DIB bitmap would satisfy it.
    struct TCase {
        TCommonPixelFormat* Format;
        const TBitmapClass* Wanted;
        const char* Shows;
    } passOn[] = {
        {PixelFormatR8G8B8(), nullptr, "no class wanted"},
        {PixelFormatR8G8B8(), TSysBitmap::ClassInfo(), "a base class wanted"},
        {PixelFormatB5G5R5X1(), TDibBitmap::ClassInfo(), "not the standard format of 16 bits"},
        {PixelFormatB8G8R8(), TDibBitmap::ClassInfo(), "not the standard format of 24 bits"},
    };
    for (const TCase& c : passOn) {
        TOwned<TBitmap> other = DibBitmapFactory(2, 2, c.Format, {}, nullptr, c.Wanted);
        // The cast also yields null for a null pointer, so this proves only that no DIB bitmap
        // came back.
        EXPECT_EQ(dynamic_cast<TDibBitmap*>(other.get()), nullptr) << c.Shows;
    }
}

TEST(FastDIB, InstalledFactoryServesCreateBitmap) {
    // From here until the matching Finalize, CreateBitmap can reach the DIB factory. The checks
    // between are EXPECT, which carry on after a failure; an ASSERT would return early and leave
    // the factory installed for later tests.
    InitializeFastDIBUnit();
    TOwned<TBitmap> made =
        CreateBitmap(4, 4, PixelFormatA8R8G8B8(), {}, nullptr, TDibBitmap::ClassInfo());
    EXPECT_NE(dynamic_cast<TDibBitmap*>(made.get()), nullptr);
    TOwned<TBitmap> plain = CreateBitmap(4, 4, PixelFormatA8R8G8B8(), {}, nullptr, nullptr);
    EXPECT_EQ(dynamic_cast<TDibBitmap*>(plain.get()), nullptr);
    FinalizeFastDIBUnit();
    // The same request as the first one, so the different class can only come from the factory
    // being gone.
    TOwned<TBitmap> after =
        CreateBitmap(4, 4, PixelFormatA8R8G8B8(), {}, nullptr, TDibBitmap::ClassInfo());
    EXPECT_EQ(dynamic_cast<TDibBitmap*>(after.get()), nullptr);
    EXPECT_GT(CPUFeatures().ProcessorCount, 0);
}

TEST(FastDIB, ProcessorFeatureDecoding) {
    // CPUID spreads the vendor name over EBX, EDX and ECX in that order: "Genu", "ineI", "ntel".
    // Each register takes four characters with no terminator.
    auto vendor = [](const char* text, TCPUIDAnswers& a) {
        std::memcpy(&a.VendorEBX, text, 4);
        std::memcpy(&a.VendorEDX, text + 4, 4);
        std::memcpy(&a.VendorECX, text + 8, 4);
    };
    TCPUIDAnswers none;
    TCPUFeatures r = DecodeCPUFeatures(none, 2);
    EXPECT_EQ(r.Flags, 0) << "no CPUID";
    EXPECT_EQ(r.Vendor, "");
    EXPECT_EQ(r.ProcessorCount, 2);

    TCPUIDAnswers intel;
    intel.HasCPUID = true;
    intel.MaxLeaf = 5;
    vendor("GenuineIntel", intel);
    // Family is read from bits 8 to 11 and model from bits 4 to 7; the lowest digit, 9, is the
    // stepping.
    intel.Leaf1EAX = 0x00000F29; // family 15, model 2
    // Bits 15, 23, 25 and 26 report CMOV, MMX, SSE and SSE2.
    intel.Leaf1EDX = (1u << 15) | (1u << 23) | (1u << 25) | (1u << 26);
    // 0x104 is 260, and only its low byte, 4, is kept as the processor count.
    r = DecodeCPUFeatures(intel, 0x104);
    EXPECT_EQ(r.Vendor, "GenuineIntel");
    EXPECT_EQ(r.Family, 15);
    EXPECT_EQ(r.Model, 2);
    EXPECT_EQ(r.Flags, CPUFeatureCMOV | CPUFeatureMMX | CPUFeatureSSE | CPUFeatureSSE2);
    EXPECT_EQ(r.ProcessorCount, 4) << "the low byte of the count";

    // Starts as a copy, so family, model and the basic leaf limit carry over; the lines below
    // replace what differs.
    TCPUIDAnswers amd = intel;
    vendor("AuthenticAMD", amd);
    amd.Leaf1EDX = 1u << 23;
    amd.MaxExtendedLeaf = 0x80000008u;
    // In the extended leaf, bit 22 is the MMX extension, bit 31 is 3DNow and bit 30 its extension.
    amd.Extended1EDX = (1u << 22) | (1u << 31) | (1u << 30);
    r = DecodeCPUFeatures(amd, 1);
    EXPECT_EQ(r.Flags, CPUFeatureMMX | CPUFeatureMMXExt | CPUFeature3DNow | CPUFeature3DNowExt);
    // The highest extended leaf is now below 0x80000001, so the bits still set in Extended1EDX
    // must be ignored.
    amd.MaxExtendedLeaf = 0x80000000u;
    EXPECT_EQ(DecodeCPUFeatures(amd, 1).Flags, CPUFeatureMMX) << "no extended leaf 1";
}

TEST(FastDIB, SolidBrushFillsTheRectangle) {
    TFastDIB dib;
    dib.SetSize(4, 3, 24);
    // The colour has red in its lowest byte, while pixels in memory start with blue, so the bytes
    // appear reversed in the checks.
    dib.SetBrush(0, 0, 0x00332211); // red 0x11, green 0x22, blue 0x33
    // Right and bottom are exclusive: x 1 and 2 of the top row are painted. The last two checks
    // look just outside, at x 3 and at the row below.
    dib.FillRect(MakeRect(1, 0, 3, 1));
    TOwned<TDibBitmap> view = dib.CreateBitmapWrapper(false);
    EXPECT_EQ(view->Line24(0)[1], (TFColor{0x33, 0x22, 0x11}));
    EXPECT_EQ(view->Line24(0)[2], (TFColor{0x33, 0x22, 0x11}));
    EXPECT_EQ(view->Line24(0)[3], (TFColor{0, 0, 0}));
    EXPECT_EQ(view->Line24(1)[1], (TFColor{0, 0, 0}));
}

#ifdef _WIN32
TEST(FastDIB, DrawCopiesIntoAnotherDeviceContext) {
    for (bool section : {true, false}) {
        TFastDIB source;
        // Chosen before SetSize allocates the memory, since it decides whether the pixels live in
        // a section with its own device context.
        source.SetUseSection(section);
        source.SetSize(2, 2, 24);
        // Memory row 1 is the last of two, hence the top row of a bottom-up picture.
        source.Pixels24(1)[0] = {9, 8, 7}; // top-left of the picture
        EXPECT_EQ(source.DC() != nullptr, section);
        TFastDIB target;
        target.SetSize(4, 4, 24);
        // Without a source device context the copy has to go straight from the pixel memory, and
        // both ways must place the top-left pixel at 1, 1.
        source.Draw(target.DC(), 1, 1);
        TOwned<TDibBitmap> view = target.CreateBitmapWrapper(false);
        EXPECT_EQ(view->Line24(1)[1], (TFColor{9, 8, 7})) << (section ? "BitBlt" : "StretchDIBits");
        EXPECT_EQ(view->Line24(0)[0], (TFColor{0, 0, 0}));
    }
    int32_t green = DisplayGreenBits();
    EXPECT_TRUE(green == 5 || green == 6);
    EXPECT_GT(ScreenBitsPerPixel(), 0);
}
#endif

} // namespace
