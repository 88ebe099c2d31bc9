#include "RixLib/Win32/winTextApi.h"

#include "RixLib/Win32/winFontUtils.h"

#include <gtest/gtest.h>

namespace {

struct TFontDefaults {
    WideChar defaultChar;
    uint16_t defaultGlyph;
};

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
    ASSERT_TRUE(CharWidthsByGlyphs(dc, text, glyphs, 1, 1, byGlyph));
    ASSERT_TRUE(CharWidthsByChars(dc, text, glyphs, 1, 1, byChar));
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
