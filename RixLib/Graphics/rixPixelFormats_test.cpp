/*
 * Checks pixel formats and row converters against tables of expected results. Format cases go from
 * a name to its sizes, flags and channel list; converter cases check which class is picked for a
 * pair, then the exact bytes it writes, then how the row operations clip their ranges. The last
 * tests replace a registered converter and let threads ask for the same new one at once. Formats
 * and converters come from caches shared by the whole process, so what one test puts there stays
 * for the next, and tests that need a fresh entry use names of their own.
 */
#include "RixLib/Graphics/rixPixelFormats.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

namespace {

using TBytes = std::vector<uint8_t>;

// The channel list from the least significant channel up, as "B8G8R8A8".
std::string ChannelText(const TCommonPixelFormat& f) {
    // Indexed by the channel code, so the order of the letters must follow the order of the codes:
    // X is 0 and A is 4.
    static const char letters[] = "XRGBA";
    std::string s;
    for (const TConvertChannel& ch : f.ConvertFormat().Channels)
        s += letters[ch.Code] + std::to_string(ch.Width);
    return s;
}

// One name and what must be read from it. Bytes is Bits rounded up to whole bytes but at least 1,
// so 25 bits give 4 and 0 bits give 1. Kind is 2 without a colour channel, 3 with colour and
// alpha, and 0 with colour alone, which is why Y8 has Alpha set and still expects 2.
struct TFormatCase {
    const char* Name;
    int32_t Bits;
    int32_t Bytes;
    bool Alpha;
    bool Packed;
    int Kind;
    const char* Channels; // from bit 0 upward
};

// A name lists its channels from the most significant down, so Channels holds them in reverse: R1
// followed by a stray 2 is read as R1 and X2 and appears as X2R1. The names B5G6R5 and B5G5R5X1
// are the exception and expect the same lists as R5G6B5 and X1R5G5B5.
const TFormatCase FormatCases[] = {
    {"A8R8G8B8", 32, 4, true, false, 3, "B8G8R8A8"},
    {"X8R8G8B8", 32, 4, false, false, 0, "B8G8R8X8"},
    {"R8G8B8", 24, 3, false, false, 0, "B8G8R8"},
    {"B8G8R8", 24, 3, false, false, 0, "R8G8B8"},
    {"A8B8G8R8", 32, 4, true, false, 3, "R8G8B8A8"},
    {"X8B8G8R8", 32, 4, false, false, 0, "R8G8B8X8"},
    {"Y8", 8, 1, true, false, 2, "A8"},
    {"A8", 8, 1, true, false, 2, "A8"},
    {"R5G6B5", 16, 2, false, true, 0, "B5G6R5"},
    {"X1R5G5B5", 16, 2, false, true, 0, "B5G5R5X1"},
    {"A1R5G5B5", 16, 2, true, true, 3, "B5G5R5A1"},
    {"A4R4G4B4", 16, 2, true, true, 3, "B4G4R4A4"},
    // The Windows 16-bit names hold blue in the low bits, like the bitmaps that use them.
    {"B5G6R5", 16, 2, false, true, 0, "B5G6R5"},
    {"B5G5R5X1", 16, 2, false, true, 0, "B5G5R5X1"},
    {"", 0, 1, false, false, 2, ""},                 // no channels
    {"RGB", 0, 1, false, false, 2, ""},              // letters without digits
    {"8R8", 16, 2, false, false, 0, "R8X8"},         // digits before a letter: X
    {"R8G", 8, 1, false, false, 0, "R8"},            // trailing letter names nothing
    {"r8 g8-b8", 24, 3, false, false, 0, "B8G8R8"},  // lower case, other characters skipped
    {"R1 2", 3, 1, false, true, 0, "X2R1"},          // a skipped character ends a run
    {"Y4A4", 8, 1, true, true, 2, "A4A4"},           // Y is alpha
    {"R99999999999", 32, 4, false, false, 0, "R32"}, // long runs saturate
    {"R0G0B0A0", 0, 1, true, false, 3, "A0B0G0R0"},  // zero widths still count as channels
    {"X1R8G8B8", 25, 4, false, false, 0, "B8G8R8X1"},
};

TEST(PixelFormat, MadeFromName) {
    for (const TFormatCase& c : FormatCases) {
        TCommonPixelFormat* f = PixelFormatByName(c.Name);
        ASSERT_NE(f, nullptr) << c.Name;
        // The name comes back exactly as it was asked for, with its case, spaces and skipped
        // characters, even when another spelling gives the same channels.
        EXPECT_EQ(f->Name(), c.Name);
        EXPECT_EQ(f->BitsPerPixel(), c.Bits) << c.Name;
        EXPECT_EQ(f->BytesPerPixel(), c.Bytes) << c.Name;
        EXPECT_EQ(f->HasAlpha(), c.Alpha) << c.Name;
        EXPECT_EQ(f->BitPacked(), c.Packed) << c.Name;
        EXPECT_EQ(f->Kind(), c.Kind) << c.Name;
        EXPECT_EQ(ChannelText(*f), c.Channels) << c.Name;
    }
}

TEST(PixelFormat, OneObjectPerName) {
    EXPECT_EQ(PixelFormatByName("R8G8B8"), PixelFormatByName("R8G8B8"));
    EXPECT_EQ(PixelFormatByName("R8G8B8"), PixelFormatR8G8B8());
    // The cache compares names, not layouts: two spellings of one layout are two objects with
    // equal channel lists.
    TCommonPixelFormat* lower = PixelFormatByName("r8g8b8");
    EXPECT_NE(lower, PixelFormatR8G8B8()) << "names are case-sensitive";
    EXPECT_EQ(ChannelText(*lower), ChannelText(*PixelFormatR8G8B8()));

    // The accessors must return the very objects that the name cache holds. Two objects for one
    // name would break code that compares formats by pointer.
    TCommonPixelFormat* standard[] = {
        PixelFormatY8(),       PixelFormatA8(),       PixelFormatR8G8B8(),
        PixelFormatA8R8G8B8(), PixelFormatB8G8R8(),   PixelFormatA8B8G8R8(),
        PixelFormatB5G6R5(),   PixelFormatB5G5R5X1(), PixelFormatX8B8G8R8()};
    for (TCommonPixelFormat* f : standard)
        EXPECT_EQ(PixelFormatByName(f->Name()), f) << f->Name();
}

TEST(PixelFormat, NameLikeAConverterKeyIsJustAFormat) {
    // Formats and converters never share a key: a format may be named like a pair.
    TCommonPixelFormat* odd = PixelFormatByName("R8G8B8->A8R8G8B8");
    EXPECT_EQ(typeid(*odd), typeid(TCommonPixelFormat));
    // The arrow characters are skipped, which leaves the channels of both halves: 24 + 32 = 56
    // bits.
    EXPECT_EQ(odd->BitsPerPixel(), 56);
    EXPECT_NE(dynamic_cast<TRGBToRGBA*>(ConverterFor(PixelFormatA8R8G8B8(), PixelFormatR8G8B8())),
              nullptr);

    // "R8->G8" to "B8" and "R8" to "G8->B8" are different pairs.
    TConvertOperator* a = ConverterFor(PixelFormatByName("B8"), PixelFormatByName("R8->G8"));
    // Joining source and destination with an arrow would give "R8->G8->B8" for both pairs, so a
    // cache keyed on such text would return one converter for the two. The byte sizes below show
    // that each got its own: 2 to 1 for the first and 1 to 2 for the second.
    TConvertOperator* b = ConverterFor(PixelFormatByName("G8->B8"), PixelFormatByName("R8"));
    ASSERT_NE(a, b);
    EXPECT_EQ(a->SrcBytesPerPixel(), 2);
    EXPECT_EQ(a->DstBytesPerPixel(), 1);
    EXPECT_EQ(b->SrcBytesPerPixel(), 1);
    EXPECT_EQ(b->DstBytesPerPixel(), 2);
}

// Kind can be a reference because the object that typeid yields lives until the program ends.
struct TKindCase {
    const char* Dst;
    const char* Src;
    const std::type_info& Kind;
};

// Pins the class chosen for each pair, since several classes could handle some of them with
// different results. R5G6B5 to R8G8B8 gets a special class that leaves the low bits 0, while
// R5G6B5 to A8R8G8B8 goes through the general bit converter, which fills them.
TEST(Converter, KindChosenForPair) {
    const TKindCase cases[] = {
        {"R8G8B8", "R8G8B8", typeid(TDirectConvertor)},
        {"B8G8R8", "R8G8B8", typeid(TByteConvertor)},
        {"A8R8G8B8", "Y8", typeid(TByteConvertor)},
        {"A8R8G8B8", "R5G6B5", typeid(TBitConvertor)},
        {"A8R8G8B8", "A16R16G16B16", typeid(TBitConvertor)}, // wide channels
        {"A8R8G8B8", "R8G8B8A8X0", typeid(TBitConvertor)},   // more channels than bytes
        {"A8R8G8B8", "X1R8G8B8", typeid(TBitConvertor)},     // not bit-packed, not bytes
        {"R8G8B8", "Y8", typeid(TAYtoRGBConvertor)},
        {"B5G6R5", "A8", typeid(TAYtoRGBConvertor)},
        {"A8R8G8B8", "R8G8B8", typeid(TRGBToRGBA)},
        {"A8B8G8R8", "B8G8R8", typeid(TRGBToRGBA)},
        {"R8G8B8", "A8R8G8B8", typeid(TRGBAToRGB)},
        {"B8G8R8", "A8B8G8R8", typeid(TRGBAToRGB)},
        {"R8G8B8", "R5G6B5", typeid(TR5G6B5ToBGR8)},
        {"R8G8B8", "X1R5G5B5", typeid(TX1R5G5B5ToBGR8)},
    };
    for (const TKindCase& c : cases) {
        TConvertOperator* conv = ConverterFor(PixelFormatByName(c.Dst), PixelFormatByName(c.Src));
        ASSERT_NE(conv, nullptr);
        // typeid looks at the object behind the pointer, so this demands the exact class; a class
        // derived from the expected one would fail.
        EXPECT_EQ(typeid(*conv), c.Kind) << c.Src << " -> " << c.Dst;
        EXPECT_EQ(conv, ConverterFor(PixelFormatByName(c.Dst), PixelFormatByName(c.Src)))
            << "cached";
    }
    // Without a destination format there is no pair, and the answer is null instead of a
    // converter.
    EXPECT_EQ(ConverterFor(nullptr, PixelFormatR8G8B8()), nullptr);
}

// A row of whole pixels and the bytes it must become, both in memory order, so the byte that holds
// bit 0 of a pixel comes first.
struct TBytesCase {
    const char* Shows;
    const char* Dst;
    const char* Src;
    TBytes Source;
    TBytes Expected;
};

// Little-endian bytes of 16-bit pixels.
TBytes Words(std::initializer_list<uint16_t> words) {
    // The low byte is pushed first by shifting, whatever the byte order of the machine: 0x8410
    // becomes 0x10, 0x84.
    TBytes b;
    for (uint16_t w : words) {
        b.push_back(static_cast<uint8_t>(w));
        b.push_back(static_cast<uint8_t>(w >> 8));
    }
    return b;
}

// Narrowing keeps the high bits: grey 0x80 gives 16, 32 and 16 in 5-6-5, which is 0x8000 + 0x0400
// + 0x0010 = 0x8410. Widening puts ones below any value but 0: a 5-bit 1 becomes 8 + 7 = 15, a
// 6-bit 1 becomes 4 + 3 = 7, and 0 stays 0. A missing alpha is written as all ones, missing
// colours and X as 0. The two special converters to R8G8B8 leave the low bits 0, so 0x1F becomes
// 0xF8 there and not 0xFF.
const TBytesCase ByteCases[] = {
    {"same format copies",
     "A8R8G8B8",
     "A8R8G8B8",
     {1, 2, 3, 4, 5, 6, 7, 8},
     {1, 2, 3, 4, 5, 6, 7, 8}},
    {"byte swap of red and blue", "B8G8R8", "R8G8B8", {1, 2, 3, 4, 5, 6}, {3, 2, 1, 6, 5, 4}},
    {"alpha added",
     "A8R8G8B8",
     "R8G8B8",
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
     {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255, 13, 14, 15, 255}},
    {"alpha added, swapped names", "A8B8G8R8", "B8G8R8", {1, 2, 3}, {1, 2, 3, 255}},
    {"alpha dropped",
     "R8G8B8",
     "A8R8G8B8",
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20},
     {1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, 17, 18, 19}},
    {"alpha dropped, swapped names", "B8G8R8", "A8B8G8R8", {1, 2, 3, 4}, {1, 2, 3}},
    {"X ignored, missing alpha opaque", "A8R8G8B8", "X8R8G8B8", {1, 2, 3, 0x77}, {1, 2, 3, 255}},
    {"X written as 0", "X8R8G8B8", "A8R8G8B8", {1, 2, 3, 0x80}, {1, 2, 3, 0}},
    {"to red-first with X", "X8B8G8R8", "A8R8G8B8", {1, 2, 3, 0x80}, {3, 2, 1, 0}},
    {"grey into alpha, colour black", "A8R8G8B8", "Y8", {0x40}, {0, 0, 0, 0x40}},
    {"grey to grey colour", "R8G8B8", "Y8", {0x40, 0xC8}, {0x40, 0x40, 0x40, 0xC8, 0xC8, 0xC8}},
    {"alpha to grey colour", "B8G8R8", "A8", {0x11}, {0x11, 0x11, 0x11}},
    {"only alpha kept", "Y8", "A8R8G8B8", {1, 2, 3, 0x99, 4, 5, 6, 0x55}, {0x99, 0x55}},
    {"Y and A are one code", "A8", "Y8", {0x12}, {0x12}},
    {"grey to 5-6-5", "B5G6R5", "Y8", {0xFF, 0x80}, Words({0xFFFF, 0x8410})},
    {"grey to 5-5-5", "B5G5R5X1", "A8", {0xFF, 0x80}, Words({0x7FFF, 0x4210})},
    {"5-6-5 special: low bits 0",
     "R8G8B8",
     "R5G6B5",
     Words({0x001F, 0x07E0, 0xF800}),
     {0xF8, 0, 0, 0, 0xFC, 0, 0, 0, 0xF8}},
    {"5-5-5 special: X bit ignored",
     "R8G8B8",
     "X1R5G5B5",
     Words({0x7C00, 0x8000, 0x03E0}),
     {0, 0, 0xF8, 0, 0, 0, 0, 0xF8, 0}},
    {"5-6-5 widened, ones below",
     "A8R8G8B8",
     "R5G6B5",
     Words({0xFFFF, 0x0821, 0x001F}),
     {255, 255, 255, 255, 15, 7, 15, 255, 255, 0, 0, 255}},
    {"5-5-5 widened, X ignored", "A8R8G8B8", "X1R5G5B5", Words({0x801F}), {255, 0, 0, 255}},
    {"1-bit alpha widened",
     "A8R8G8B8",
     "A1R5G5B5",
     Words({0x8000, 0x7FFF}),
     {0, 0, 0, 255, 255, 255, 255, 0}},
    {"4-bit channels widened",
     "A8R8G8B8",
     "A4R4G4B4",
     Words({0x1234, 0xF00F}),
     {0x4F, 0x3F, 0x2F, 0x1F, 0xFF, 0, 0, 0xFF}},
    {"8-bit channels narrowed to 4",
     "A4R4G4B4",
     "A8R8G8B8",
     {0x4F, 0x3F, 0x2F, 0x1F},
     Words({0x1234})},
    {"pure blue into 5-6-5 is 0x001F", "R5G6B5", "A8R8G8B8", {0xFF, 0, 0, 0x80}, Words({0x001F})},
    {"bitmap 5-6-5: blue low, red high",
     "B5G6R5",
     "A8R8G8B8",
     {0xFF, 0, 0, 255, 0, 0, 0xFF, 255},
     Words({0x001F, 0xF800})},
    {"bitmap 5-5-5: blue low, red high",
     "B5G5R5X1",
     "A8R8G8B8",
     {0xFF, 0, 0, 255, 0, 0, 0xFF, 255},
     Words({0x001F, 0x7C00})},
    {"bitmap 5-6-5 read blue low",
     "A8R8G8B8",
     "B5G6R5",
     Words({0x001F, 0xF800}),
     {255, 0, 0, 255, 0, 0, 255, 255}},
    {"bitmap 5-5-5 read blue low",
     "R8G8B8",
     "B5G5R5X1",
     Words({0x001F, 0x83E0}),
     {255, 0, 0, 0, 255, 0}},
    {"16-bit channels, missing alpha all ones",
     "A16R16G16B16",
     "R8G8B8",
     {0x01, 0x80, 0xFF},
     {0xFF, 0x01, 0xFF, 0x80, 0xFF, 0xFF, 0xFF, 0xFF}},
    {"16-bit channels narrowed",
     "A8R8G8B8",
     "A16R16G16B16",
     {0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A, 0xF0, 0xDE},
     {0x12, 0x56, 0x9A, 0xDE}},
    {"stride is the pixel size, not the channel count",
     "A8R8G8B8",
     "R8G8B8A8X0X0X0",
     {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88},
     {0x22, 0x33, 0x44, 0x11, 0x66, 0x77, 0x88, 0x55}},
    {"zero-width channels: 1-byte pixels",
     "A8R8G8B8",
     "R0G0B0A0",
     {0x12, 0x34},
     {0, 0, 0, 255, 0, 0, 0, 255}},
    {"format without channels writes zero", "R8G8B8", "", {0x12}, {0, 0, 0}},
    {"pixel wider than 64 bits read",
     "A8R8G8B8",
     "A1R5G5B5X32X32",
     {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0x1F, 0x80},
     {255, 0, 0, 255}},
    {"pixel wider than 64 bits written",
     "A1R5G5B5X32X32",
     "A8R8G8B8",
     {0xFF, 0, 0, 0xFF},
     {0, 0, 0, 0, 0, 0, 0, 0, 0x1F, 0x80}},
    {"wide byte channels",
     "A8R8G8B8",
     "R8G8B8A8X32X32",
     {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0x11, 0x22, 0x33, 0x44},
     {0x22, 0x33, 0x44, 0x11}},
};

TEST(Converter, ExactBytes) {
    for (const TBytesCase& c : ByteCases) {
        TCommonPixelFormat* dst = PixelFormatByName(c.Dst);
        TCommonPixelFormat* src = PixelFormatByName(c.Src);
        TConvertOperator* conv = ConverterFor(dst, src);
        // ConvertPixels takes bare pointers and a pixel count and knows no row length, so a table
        // entry with a partial pixel or a wrong expected size has to stop the test before the
        // call.
        ASSERT_EQ(c.Source.size() % src->BytesPerPixel(), 0u) << c.Shows;
        const int32_t count = static_cast<int32_t>(c.Source.size()) / src->BytesPerPixel();
        ASSERT_EQ(c.Expected.size(), static_cast<size_t>(count * dst->BytesPerPixel())) << c.Shows;
        // A guard after the row shows that nothing beyond the last pixel is written.
        TBytes out(c.Expected.size() + 4, 0xCD);
        conv->ConvertPixels(out.data(), c.Source.data(), count);
        // Copied out before the resize below cuts the four guard bytes off.
        TBytes guard(out.end() - 4, out.end());
        out.resize(c.Expected.size());
        EXPECT_EQ(out, c.Expected) << c.Shows << " (" << c.Src << " -> " << c.Dst << ")";
        EXPECT_EQ(guard, TBytes(4, 0xCD)) << c.Shows;
    }
}

// Units are mixed on purpose, as in the row operations themselves: DstIndex and Count are in
// pixels, SrcOffset is in bytes. Expected is the number of pixels left after clipping.
struct TRowCase {
    const char* Shows;
    size_t DstPixels;
    int32_t DstIndex;
    size_t SrcPixels;
    int32_t SrcOffset; // bytes
    int32_t Count;
    int32_t Expected; // pixels converted, from DstIndex
};

TEST(Converter, RowOperationsStayInsideRows) {
    // The source has 3 bytes a pixel. Four pixels are 12 bytes: offset 3 leaves 9 bytes or 3
    // pixels, offset 4 leaves 8 bytes, of which only 2 whole pixels can be read. A destination of
    // 3 pixels entered at index 1 has room for 2, however many are asked for. A negative count or
    // index converts nothing.
    const TRowCase cases[] = {
        {"whole row", 4, 0, 4, 0, 4, 4},
        {"from an index", 4, 1, 4, 0, 3, 3},
        {"count cut to the destination", 3, 1, 8, 0, 10, 2},
        {"count cut to the source", 8, 0, 2, 0, 5, 2},
        {"source offset in bytes", 4, 0, 4, 3, 4, 3},
        {"partial source pixel not read", 4, 0, 4, 4, 4, 2},
        {"negative count", 4, 0, 4, 0, -1, 0},
        {"negative index", 4, -1, 4, 0, 2, 0},
        {"index past the end", 4, 4, 4, 0, 1, 0},
        {"offset past the end", 4, 0, 4, 12, 1, 0},
    };
    TConvertOperator* conv = ConverterFor(PixelFormatA8R8G8B8(), PixelFormatR8G8B8());
    for (const TRowCase& c : cases) {
        // The bytes count up from 1 and the longest source has 24 of them, so no converted pixel
        // can look like the 0xCD filling of an untouched one.
        TBytes src(c.SrcPixels * 3);
        for (size_t i = 0; i < src.size(); ++i)
            src[i] = static_cast<uint8_t>(i + 1);
        std::vector<TFColorA> dst(c.DstPixels, TFColorA{0xCD, 0xCD, 0xCD, 0xCD});
        conv->ConvertTo32(dst, src, c.DstIndex, c.SrcOffset, c.Count);
        for (size_t p = 0; p < dst.size(); ++p) {
            // Position relative to the first pixel written. It is negative before DstIndex, and
            // such pixels, like those past Expected, must still hold their filling.
            const int32_t rel = static_cast<int32_t>(p) - c.DstIndex;
            TFColorA want{0xCD, 0xCD, 0xCD, 0xCD};
            if (rel >= 0 && rel < c.Expected) {
                const uint8_t* s = src.data() + c.SrcOffset + rel * 3;
                want = TFColorA{s[0], s[1], s[2], 255};
            }
            EXPECT_EQ(dst[p], want) << c.Shows << ", pixel " << p;
        }
    }
}

TEST(Converter, RowOperationsOfEachElementSize) {
    const TBytes argb = {1, 2, 3, 0x40, 4, 5, 6, 0x50};
    std::vector<uint8_t> bytes(3, 0);
    // The source offset of 4 bytes skips the first 4-byte pixel, so the alpha of the second, 0x50,
    // lands at index 1 and its neighbours stay 0.
    ConverterFor(PixelFormatY8(), PixelFormatA8R8G8B8())->ConvertTo8(bytes, argb, 1, 4, 1);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0, 0x50, 0}));

    std::vector<uint16_t> words(3, 0);
    const TBytes grey = {0xFF, 0x80};
    ConverterFor(PixelFormatB5G6R5(), PixelFormatY8())->ConvertTo16(words, grey, 1, 0, 2);
    EXPECT_EQ(words, (std::vector<uint16_t>{0, 0xFFFF, 0x8410}));

    std::vector<TFColor> triples(2, TFColor{9, 9, 9});
    // Two pixels are asked for, but from index 1 a row of two has room for one, so only the first
    // source pixel arrives.
    ConverterFor(PixelFormatR8G8B8(), PixelFormatA8R8G8B8())->ConvertTo24(triples, argb, 1, 0, 2);
    EXPECT_EQ(triples[0], (TFColor{9, 9, 9}));
    EXPECT_EQ(triples[1], (TFColor{1, 2, 3})) << "second pixel cut: the row holds one more";
}

// A converter that reports its own disposal. Copying 3-byte pixels is enough here, because the
// test never runs it.
class TProbeConvertor : public TDirectConvertor {
public:
    TProbeConvertor(bool& disposed) : TDirectConvertor(3), m_disposed(disposed) {}
    void Dispose() override {
        // Set before the base call, since the base may free the object and m_disposed could not be
        // reached afterwards.
        m_disposed = true;
        TDirectConvertor::Dispose();
    }

private:
    // Refers to a local of the test, so the probe must be gone before that local is.
    bool& m_disposed;
};

// The extra word in both names carries no digits and so adds no channels, but it makes a pair that
// no other test here uses. Replacing its converter therefore cannot disturb them.
TEST(Converter, RegistrationReplacesAndFrees) {
    TCommonPixelFormat* dst = PixelFormatByName("R8G8B8 registered");
    TCommonPixelFormat* src = PixelFormatByName("B8G8R8 registered");
    bool firstGone = false;
    bool secondGone = false;
    auto* first = new TProbeConvertor(firstGone);
    // Ownership passes to the cache here. The raw pointer is kept for comparing addresses only and
    // must not be followed once the second registration has disposed of the object.
    RegisterConverter(dst, src, TOwned<TConvertOperator>(first));
    EXPECT_EQ(ConverterFor(dst, src), first);
    auto* second = new TProbeConvertor(secondGone);
    RegisterConverter(dst, src, TOwned<TConvertOperator>(second));
    EXPECT_TRUE(firstGone);
    EXPECT_FALSE(secondGone);
    EXPECT_EQ(ConverterFor(dst, src), second);
    // Asking for the opposite direction must not find the registered probe, whose key is
    // destination and source in that order.
    EXPECT_NE(ConverterFor(src, dst), second) << "the pair has a direction";
    // The cache lives to the program's end: a probe left in it would set its flag from the
    // cache's destructor, in a frame long gone.
    RegisterConverter(dst, src, CreateConverter(*dst, *src));
    EXPECT_TRUE(secondGone);
}

// Lets threads go on together once all of them arrived. Not std::latch: the toolchain's
// libstdc++ (mingw-w64, GCC 12) implements its wait over a shared pool of condition
// variables that can lose the last arrival's wake-up, which left this test hanging now and
// then under Wine.
class TStartGate {
public:
    // Good for one group of exactly count threads. An arrival too many would take m_left to -1,
    // and it would wait for a 0 that never comes.
    explicit TStartGate(int count) : m_left(count) {}
    void ArriveAndWait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Counted under the mutex, so exactly one thread sees 0. It wakes the others and goes on
        // without waiting.
        if (--m_left == 0) {
            m_open.notify_all();
            return;
        }
        // The condition is tested before sleeping and after each wake-up, so a spurious wake-up
        // does not let a thread through early.
        m_open.wait(lock, [this] { return m_left == 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_open;
    int m_left;
};

TEST(Cache, ThreadsAskingAtOnceShareOneConverter) {
    constexpr int ThreadCount = 8;
    // A pair is created only once, so only the first request for a name can show a race. Each
    // round brings a name the cache has not seen and repeats that moment.
    for (int round = 0; round < 20; ++round) {
        // A new name each round that still reads as "A8R8G8B8" (underscores are skipped).
        const std::string dstName = "A8R8G8B8" + std::string(round + 1, '_');
        std::vector<TConvertOperator*> got(ThreadCount, nullptr);
        std::vector<TCommonPixelFormat*> formats(ThreadCount, nullptr);
        TStartGate start(ThreadCount);
        std::vector<std::thread> threads;
        for (int t = 0; t < ThreadCount; ++t)
            threads.emplace_back([&, t] {
                // No thread goes on to the cache before all eight are running, which makes their
                // first lookups overlap as far as possible.
                start.ArriveAndWait();
                // Each thread writes only its own slot of the two vectors, which were sized
                // beforehand, so they need no lock. The main thread reads them after the joins.
                formats[t] = PixelFormatByName(dstName);
                got[t] = ConverterFor(formats[t], PixelFormatByName("R5G6B5"));
            });
        for (std::thread& th : threads)
            th.join();
        for (int t = 0; t < ThreadCount; ++t) {
            EXPECT_EQ(formats[t], formats[0]) << "round " << round;
            EXPECT_EQ(got[t], got[0]) << "round " << round;
        }
        ASSERT_NE(got[0], nullptr);
        // The shared converter must also work: all ones in 5-6-5 widen to 255 in each colour, and
        // the missing alpha is 255.
        const TBytes white = Words({0xFFFF});
        TBytes out(4);
        got[0]->ConvertPixels(out.data(), white.data(), 1);
        EXPECT_EQ(out, (TBytes{255, 255, 255, 255}));
    }
}

} // namespace
