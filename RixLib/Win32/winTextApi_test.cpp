/*
 * Holds the range and probing forms of coverage, and the glyph and character forms of widths, to
 * the same answers on installed fonts. The range arithmetic is tested without a font, on GLYPHSET
 * buffers built by hand. One test hides the looked-up functions through a global switch and turns
 * it back before it checks anything.
 */
#include "RixLib/Win32/winTextApi.h"

#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/winFontUtils.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct TFontDefaults {
    WideChar defaultChar;
    uint16_t defaultGlyph;
};

// Metrics describe the font selected at the time of the call, so the font goes in first. Putting
// the old object back leaves the font out of the DC, so that the tests can delete it.
TFontDefaults DefaultsOf(HFONT font) {
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    // A TrueType font draws what it lacks with glyph 0 (.notdef).
    return {static_cast<WideChar>(tm.tmDefaultChar), 0};
}

TEST(WinTextApi, CoverageOfAnInstalledFont) {
    HFONT font = CreateFontForDpi(u"Arial", 96, 0, 20);
    TFontDefaults d = DefaultsOf(font);
    TBitSet ranges, probed;
    FontCoverageByRanges(font, ranges, d.defaultChar, d.defaultGlyph);
    FontCoverageByProbing(font, probed, d.defaultChar, d.defaultGlyph);
    ASSERT_EQ(ranges.Size(), 65536);
    ASSERT_EQ(probed.Size(), 65536);
    // Arial has the Latin and Cyrillic letters but neither the ideograph 0x4E2D nor the
    // private-use 0xE7FF, so probing must not take a substitute glyph for coverage.
    struct {
        WideChar c;
        bool covered;
    } rows[] = {{u'A', true},   {u'z', true},    {0x00E9, true},
                {0x0416, true}, {0x4E2D, false}, {0xE7FF, false}};
    for (auto& row : rows) {
        EXPECT_EQ(ranges.GetBit(row.c), row.covered) << std::hex << int(row.c);
        EXPECT_EQ(probed.GetBit(row.c), row.covered) << std::hex << int(row.c);
    }
    DeleteObject(font);
}

TEST(WinTextApi, CoverageFromRangesStaysInThePlane) {
    struct TRange {
        WCHAR low;
        USHORT count;
    };
    // In the second row 0xFFF0 + 0x20 is 0x10010, which 16-bit arithmetic would wrap to 0x0010;
    // the clear values 0x0000 and 0x000F would show that. In the last row the first range covers
    // 0x30 to 0x33, so the second collides at its first code unit.
    struct {
        const char* what;
        std::vector<TRange> ranges;
        DWORD claimed; // the range count the set states
        std::vector<WideChar> set, clear;
        bool raises;
    } rows[] = {
        {"ranges are set inclusively",
         {{0x41, 2}, {0x100, 1}},
         2,
         {0x41, 0x42, 0x100},
         {0x40, 0x43, 0xFF, 0x101},
         false},
        {"a range past U+FFFF stops there",
         {{0xFFF0, 0x20}},
         1,
         {0xFFF0, 0xFFFF},
         {0x0000, 0x000F, 0xFFEF},
         false},
        {"a count beyond the buffer reads no further", {{0x61, 1}}, 1000, {0x61}, {0x62}, false},
        {"a code unit reported twice", {{0x30, 4}, {0x33, 2}}, 2, {0x30, 0x32}, {0x35}, true},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The size is counted from the offset of ranges because GLYPHSET already declares one
        // element. One range gives 16 + 4 = 20 bytes, and the buffer has 4 more for the stray
        // range.
        const size_t size = offsetof(GLYPHSET, ranges) + row.ranges.size() * sizeof(WCRANGE);
        std::vector<uint8_t> buffer(size + sizeof(WCRANGE), 0);
        auto* glyphSet = reinterpret_cast<GLYPHSET*>(buffer.data());
        glyphSet->cbThis = DWORD(size);
        // With 1,000 ranges claimed and one stored, a reader that went by cRanges alone would
        // reach the stray 0x62, which that row expects clear.
        glyphSet->cRanges = row.claimed;
        for (size_t i = 0; i < row.ranges.size(); ++i) {
            glyphSet->ranges[i].wcLow = row.ranges[i].low;
            glyphSet->ranges[i].cGlyphs = row.ranges[i].count;
        }
        // A stray range just past the stated size must not be read.
        glyphSet->ranges[row.ranges.size()].wcLow = 0x62;
        glyphSet->ranges[row.ranges.size()].cGlyphs = 1;
        TBitSet coverage;
        if (row.raises)
            EXPECT_THROW(CoverageFromGlyphSet(*glyphSet, size, coverage), EAbort);
        else
            CoverageFromGlyphSet(*glyphSet, size, coverage);
        ASSERT_EQ(coverage.Size(), 65536);
        // These checks also run after the expected exception, since the bits set before the
        // duplicate must survive it.
        for (WideChar c : row.set)
            EXPECT_TRUE(coverage.GetBit(c)) << std::hex << int(c);
        for (WideChar c : row.clear)
            EXPECT_FALSE(coverage.GetBit(c)) << std::hex << int(c);
    }
}

TEST(WinTextApi, MissingFunctionsDegradeSilently) {
    HFONT font = CreateFontForDpi(u"Arial", 96, 0, 20);
    SetTextApiFunctionsMissing(true);
    TBitSet set;
    FontCoverageByRanges(font, set, 0, 0);
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    const uint16_t glyphs[1] = {36};
    ABC abc{};
    bool widths = CharWidthsByGlyphs(dc, u"A", glyphs, 1, 0, &abc);
    // The switch outlives the test, so it is reset before the expectations.
    SetTextApiFunctionsMissing(false);
    EXPECT_EQ(set.Size(), 0) << "no coverage bits without GetFontUnicodeRanges";
    EXPECT_FALSE(widths);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    DeleteObject(font);
}

TEST(WinTextApi, WidthsByGlyphAndByCharacterAgree) {
    HFONT font = CreateFontForDpi(u"Times New Roman", 96, 0, 40);
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    const WideChar* text = u"AVo";
    WORD glyphs[3] = {};
    ASSERT_NE(GetGlyphIndicesW(dc, reinterpret_cast<LPCWSTR>(text), 3, glyphs, 0), GDI_ERROR);
    ABC byGlyph[1]{}, byChar[1]{};
    // Start 1 picks the V of AVo, and its widths land in element 0 of the output, not element 1.
    ASSERT_TRUE(CharWidthsByGlyphs(dc, text, glyphs, 1, 1, byGlyph));
    ASSERT_TRUE(CharWidthsByChars(dc, text, glyphs, 1, 1, byChar));
    // Without a lower bound, two forms that both left zeros would count as agreeing.
    EXPECT_GT(byGlyph[0].abcB, 10u);
    EXPECT_EQ(byGlyph[0].abcA, byChar[0].abcA);
    EXPECT_EQ(byGlyph[0].abcB, byChar[0].abcB);
    EXPECT_EQ(byGlyph[0].abcC, byChar[0].abcC);
    EXPECT_TRUE(GlyphABCWidths(dc, text, glyphs, 1, 2, byGlyph));
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    DeleteObject(font);
}

} // namespace
