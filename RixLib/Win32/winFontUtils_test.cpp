/*
 * Checks the conversions between font records and GDI fonts by making real fonts and reading their
 * attributes back, and by measuring one on the screen's device context. Most expectations are
 * fixed numbers worked out from size x dpi / 72, while the message font depends on the user's
 * settings and is only checked for plausible values. Every font made here belongs to the test,
 * which deletes it after use.
 */
#include "RixLib/Win32/winFontUtils.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// GDI returns the attributes the font was asked for, not those of the font it matched, so the
// tests do not depend on the installed fonts. The byte count it returns shows that the whole
// record was filled.
LOGFONTW LogFontOf(HFONT font) {
    LOGFONTW lf{};
    EXPECT_EQ(GetObjectW(font, sizeof lf, &lf), int(sizeof lf));
    return lf;
}

TEST(WinFontUtils, CreateFontForDpiFillsTheLogFont) {
    struct {
        const char* what;
        int32_t dpi;
        uint8_t style;
        float size;
        // Negative because GDI reads a negative height as the em size: 12 points at 96 dpi are 12
        // x 96 / 72 = 16 pixels, so -16.
        LONG height;
        LONG weight;
        BYTE italic, underline, strike;
    } rows[] = {
        {"72 points at 96 dpi", 96, 0, 72, -96, FW_DONTCARE, 0, 0, 0},
        {"8.25 points at 96 dpi round to 11", 96, 0, 8.25f, -11, FW_DONTCARE, 0, 0, 0},
        {"half a pixel rounds to even", 72, 0, 10.5f, -10, FW_DONTCARE, 0, 0, 0},
        {"bold", 96, fsBold, 12, -16, FW_BOLD, 0, 0, 0},
        {"italic, underline, strike-out", 120, fsItalic | fsUnderline | fsStrikeOut, 12, -20,
         FW_DONTCARE, 1, 1, 1},
        {"a size past the 32-bit heights is held at their end", 96, 0, 1e30f, -2147483647,
         FW_DONTCARE, 0, 0, 0},
        {"a negative size past them too", 96, 0, -1e30f, 2147483647, FW_DONTCARE, 0, 0, 0},
        {"a size that is not a number gives the default height", 96, 0, std::nanf(""), 0,
         FW_DONTCARE, 0, 0, 0},
    };
    // The trace adds the row's description to any failure inside the loop.
    for (auto& row : rows) {
        SCOPED_TRACE(row.what);
        HFONT font = CreateFontForDpi(u"Arial", row.dpi, row.style, row.size);
        // Stops before a null handle is read back; nothing is left to delete at that point.
        ASSERT_NE(font, nullptr);
        LOGFONTW lf = LogFontOf(font);
        EXPECT_EQ(lf.lfHeight, row.height);
        EXPECT_EQ(lf.lfWidth, 0);
        EXPECT_EQ(lf.lfWeight, row.weight);
        EXPECT_EQ(lf.lfItalic, row.italic);
        EXPECT_EQ(lf.lfUnderline, row.underline);
        EXPECT_EQ(lf.lfStrikeOut, row.strike);
        EXPECT_EQ(lf.lfQuality, PROOF_QUALITY);
        EXPECT_EQ(lf.lfCharSet, DEFAULT_CHARSET);
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(lf.lfFaceName)), u"Arial");
        DeleteObject(font);
    }
}

TEST(WinFontUtils, LongFaceNamesAreCutToTheFaceField) {
    struct {
        const char* what;
        // The face field has room for 31 characters and the terminator, so the rows stand at 31,
        // at 32 and well beyond.
        std::u16string name;
        std::u16string face;
    } rows[] = {
        {"31 characters fit", u"A font name of thirty-one chars",
         u"A font name of thirty-one chars"},
        {"32 characters lose the last", u"A font name of thirty-two chars!",
         u"A font name of thirty-two chars"},
        {"a long name keeps its start", u"Liberation Sans with a very long appended description",
         u"Liberation Sans with a very lon"},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.what);
        HFONT font = CreateFontForDpi(row.name, 96, 0, 10);
        ASSERT_NE(font, nullptr);
        LOGFONTW lf = LogFontOf(font);
        // The text is read up to its terminator, so a match also shows that the cut name is still
        // terminated.
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(lf.lfFaceName)), row.face);
        DeleteObject(font);
    }
}

TEST(WinFontUtils, LogFontToParams) {
    LOGFONTW lf{};
    // 11 pixels at 96 dpi give 11 x 72 / 96 = 8.25 points.
    lf.lfHeight = -11;
    lf.lfWeight = FW_BOLD;
    lf.lfUnderline = 1;
    wcscpy(lf.lfFaceName, L"Tahoma");
    TFontParams p = LogFontToParams(lf, 96);
    EXPECT_EQ(p.Name, u"Tahoma");
    EXPECT_FLOAT_EQ(p.Size, 8.25f);
    EXPECT_EQ(p.Style, fsBold | fsUnderline);
    // Semibold is 600, below the 700 from which a font counts as bold, so only the italic bit may
    // remain.
    lf.lfWeight = FW_SEMIBOLD;
    lf.lfItalic = 1;
    lf.lfUnderline = 0;
    EXPECT_EQ(LogFontToParams(lf, 96).Style, fsItalic);
}

TEST(WinFontUtils, MessageFontAndMetrics) {
    TFontParams p = GetMessageFontParams();
    EXPECT_FALSE(p.Name.empty());
    // A loose lower bound: it catches a lost or wrongly signed height without fixing the user's
    // chosen size.
    EXPECT_GT(p.Size, 4);
    TFColor text;
    ColorToRGB(GetSysColor(COLOR_BTNTEXT), text);
    EXPECT_EQ(p.Color, text);
    EXPECT_EQ(p.Flag, 0);

    HDC dc = GetDC(nullptr);
    // 72 points at 96 dpi ask for an em size of 96 pixels, whatever the screen's own resolution
    // is.
    HFONT font = CreateFontForDpi(u"Arial", 96, 0, 72);
    // The font selected before is kept, because it has to be put back before the new one can be
    // deleted and the device context released.
    HGDIOBJ old = SelectObject(dc, font);
    TFontTextMetrics m = GetFontTextMetrics(dc);
    EXPECT_GT(m.Height, 96) << "a negative height asks for the em size, without the leading";
    EXPECT_GT(m.Ascent, m.Descent);
    // GDI defines the height as ascent plus descent, so this would catch fields that were mixed
    // up.
    EXPECT_EQ(m.Ascent + m.Descent, m.Height);
    SelectObject(dc, old);
    DeleteObject(font);
    ReleaseDC(nullptr, dc);
}

} // namespace
