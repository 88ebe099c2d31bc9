/*
 * Checks the text names in both directions: lines packed and unpacked, styles written and read,
 * and whole keys built from one producer and parsed into another. Tables of rows cover the edge
 * cases, with a label that is printed when a row fails. The fixture holds the square vectorizer's
 * scope for the tests that work with producers, and the last test reads back the font which that
 * vectorizer was given.
 */
#include "RixLib/VectorGraphics/rixTextNames.h"

#include "RixLib/rixIniFile.h"
#include "tests/support/SquareVectorizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Cuts each 16-bit unit to one char, which loses nothing for ASCII, and the keys compared here
// hold nothing else.
std::string Narrow(const WideString& w) {
    return std::string(w.begin(), w.end());
}

TEST(TextNames, LinePacking) {
    struct TRow {
        const char* what;
        const char16_t* packed;
        std::vector<WideString> lines;
    };
    const TRow rows[] = {
        {"two lines", u"\"a^&b\"", {u"a", u"b"}},
        {"a caret before another character stays", u"\"x^y^&z\"", {u"x^y", u"z"}},
        {"a caret at the end stays", u"\"x^\"", {u"x^"}},
        {"an empty text is one blank", u"", {u" "}},
        {"empty quotes are one blank", u"\"\"", {u" "}},
        {"a lone quote is kept", u"\"", {u"\""}},
        {"a cut at the end gives an empty last line", u"\"a^&\"", {u"a", u""}},
        {"colons are ordinary characters", u"\"1:2^&3\"", {u"1:2", u"3"}},
    };
    // One list serves all the rows, so each row also shows that the split removes what the row
    // before it left.
    TRef<TStrings> list = TRef<TStrings>::Adopt(new TStrings());
    for (const TRow& r : rows) {
        SplitLinesQuoted(r.packed, list.Get());
        EXPECT_EQ(LinesOf(list.Get()), r.lines) << r.what;
    }
    list->Clear();
    list->Add(u"a");
    list->Add(u"b");
    EXPECT_EQ(JoinLinesQuoted(list.Get()), u"\"a^&b\"");
    // The joined text is complete before the split clears the list, so the same list can be source
    // and target.
    SplitLinesQuoted(JoinLinesQuoted(list.Get()), list.Get());
    EXPECT_EQ(LinesOf(list.Get()), (std::vector<WideString>{u"a", u"b"}));
}

TEST(TextNames, StyleNames) {
    struct TRow {
        uint8_t style;
        const char16_t* text;
    };
    // The names stand in the order FontStyleToText writes them, which lets a row be checked both
    // ways. "StrikeOut,Italic" would read as the same bits but could not be written back.
    const TRow rows[] = {
        {0, u""},
        {fsBold, u"Bold"},
        {fsItalic | fsStrikeOut, u"Italic,StrikeOut"},
        {fsBold | fsItalic | fsUnderline | fsStrikeOut, u"Bold,Italic,Underline,StrikeOut"},
    };
    for (const TRow& r : rows) {
        EXPECT_EQ(FontStyleToText(r.style), r.text) << int(r.style);
        EXPECT_EQ(TextToFontStyle(r.text), r.style) << int(r.style);
    }
    struct TReadRow {
        const char* what;
        const char16_t* text;
        uint8_t style;
    };
    // In "Bold ,Italic" the first name is cut at the comma as "Bold " and matches nothing, while
    // Italic still counts. In "x,x,x,x,Bold" the loop ends after four items and does not reach
    // Bold.
    const TReadRow reads[] = {
        {"blanks and tabs before a name are skipped", u" Bold,\tItalic", fsBold | fsItalic},
        {"names compare exactly", u"bold,ITALIC", 0},
        {"a blank after a name spoils it", u"Bold ,Italic", fsItalic},
        {"only the first four names count", u"x,x,x,x,Bold", 0},
        {"unknown names add nothing", u"Heavy,Underline", fsUnderline},
    };
    for (const TReadRow& r : reads)
        EXPECT_EQ(TextToFontStyle(r.text), r.style) << r.what;
}

TEST(TextNames, IniFontStyleAddsToTheDefault) {
    TOwned<TIniFile> ini(new TIniFile);
    // The first three bytes are the UTF-8 byte order mark. The blank after the comma checks that
    // the second name is still recognised.
    const std::string bytes = "\xEF\xBB\xBF[Main]\nstyle=Italic, Underline\n";
    TOwned<TMemoryStream> stream(new TMemoryStream);
    stream->WriteData(bytes.data(), static_cast<int32_t>(bytes.size()));
    // Loading reads from the current position, which the write has moved to the end.
    stream->SetPosition(0);
    ASSERT_TRUE(ini->LoadFromStream(stream.get()));
    TCommonIniSection* section = ini->FindSection(u"Main");
    ASSERT_NE(section, nullptr);
    // Bold comes from the default alone, since the list does not name it; the missing key below
    // leaves its default unchanged.
    EXPECT_EQ(IniReadFontStyle(section, u"style", fsBold), fsBold | fsItalic | fsUnderline);
    EXPECT_EQ(IniReadFontStyle(section, u"missing", fsStrikeOut), fsStrikeOut);
}

TEST(TextNames, SmallHelpers) {
    EXPECT_EQ(BoolToDigit(true), u"1");
    EXPECT_EQ(BoolToDigit(false), u"0");
    EXPECT_EQ(FloatToText6(0.1234567), u"0.123457");
    // The top byte, 0x80, is not part of the result.
    EXPECT_EQ(ColorToRGBBytes(0x80102030u), (std::array<uint8_t, 3>{0x10, 0x20, 0x30}));
}

class TextKeys : public ::testing::Test {
protected:
    // Declared before the producer, so it is built first and destroyed last, and the producer
    // lives wholly inside the scope.
    TSquareVectorizerScope m_hook;
    TOwned<TTextProducer> m_producer{new TTextProducer()};
};

TEST_F(TextKeys, TextKeyRoundTrip) {
    TTextProducer& p = *m_producer;
    p.SetFontName(u"Arial");
    p.SetFontStyle(fsBold | fsUnderline);
    p.SetAlignment(taRight);
    p.SetLineSpacing(25.5f);
    // The colon is there to show that the packed lines are not cut into fields.
    p.GetLines()->Add(u"first: line");
    p.GetLines()->Add(u"second");
    // MakeTextKey packs the processed lines, not the ones just added, so this call must come
    // between the two.
    p.ProcessLines();
    // From the lowest byte up, 0x80C0FF10 is 0x10, 0xFF, 0xC0 and 0x80, hence the fields 16, 255,
    // 192 and 128.
    const WideString key = MakeTextKey(p, 0x80C0FF10u, TPoint2F{1.25f, -2.5f}, 0.5f);
    EXPECT_EQ(Narrow(key), "Text: Arial:0.5:1.25:-2.5:Bold,Underline:2:25.5:16:"
                           "255:192:128:\"first: line^&second\"");

    // Parsing into a second producer keeps values set on the first from passing as parsed ones.
    TOwned<TTextProducer> q(new TTextProducer());
    std::array<uint8_t, 4> colour{};
    TPoint2F offset;
    float scale = 0;
    ParseTextKey(key, *q, colour, offset, scale);
    EXPECT_EQ(q->Font().Name, u"Arial");
    EXPECT_EQ(q->Font().Style, fsBold | fsUnderline);
    EXPECT_EQ(q->Alignment(), taRight);
    EXPECT_FLOAT_EQ(q->LineSpacing(), 25.5f);
    EXPECT_EQ(colour, (std::array<uint8_t, 4>{16, 255, 192, 128}));
    EXPECT_FLOAT_EQ(offset.x, 1.25f);
    EXPECT_FLOAT_EQ(offset.y, -2.5f);
    EXPECT_FLOAT_EQ(scale, 0.5f);
    EXPECT_EQ(LinesOf(q->GetLines()), (std::vector<WideString>{u"first: line", u"second"}));

    TPoint2F head;
    ParseTextKeyHead(key, head);
    EXPECT_FLOAT_EQ(head.x, 1.25f);
    EXPECT_FLOAT_EQ(head.y, -2.5f);
    EXPECT_EQ(Narrow(TextKeyToVectTextKey(key)),
              "VectText: Arial:Bold,Underline:\"first: line^&second\"");
    // Both routes to the vector name must agree: straight from the producer, and by way of the
    // full text key.
    EXPECT_EQ(MakeVectTextKey(p), TextKeyToVectTextKey(key));
}

TEST_F(TextKeys, UnreadableFieldsTakeTheDefaults) {
    struct TRow {
        const char* what;
        const char16_t* name;
        float scale;
        float x;
        uint8_t alignment;
        float spacing;
        std::array<uint8_t, 4> colour;
        std::vector<WideString> lines;
    };
    // In the row with missing colour fields the name yields seven fields. The other four are
    // filled in empty and read as 255, and the empty remainder becomes one blank line. A colour
    // byte of 300 is out of range and also reads as 255.
    const TRow rows[] = {
        {"a scale that is no number",
         u"Text: A:x:1:2::0:0:1:2:3:4:\"t\"",
         1,
         1,
         0,
         0,
         {1, 2, 3, 4},
         {u"t"}},
        {"missing colour fields", u"Text: A:2:3:4::0:0", 2, 3, 0, 0, {255, 255, 255, 255}, {u" "}},
        {"a scale too large for a float",
         u"Text: A:1e300:0:0::2:0:1:1:1:1:\"t\"",
         1,
         0,
         2,
         0,
         {1, 1, 1, 1},
         {u"t"}},
        {"alignment and spacing unreadable",
         u"Text: A:1:0:0::c:s:0:0:0:300:\"t\"",
         1,
         0,
         1,
         0,
         {0, 0, 0, 255},
         {u"t"}},
        {"a bare prefix", u"Text: ", 1, 0, 1, 0, {255, 255, 255, 255}, {u" "}},
        {"shorter than the prefix", u"Te", 1, 0, 1, 0, {255, 255, 255, 255}, {u" "}},
    };
    for (const TRow& r : rows) {
        TOwned<TTextProducer> q(new TTextProducer());
        std::array<uint8_t, 4> colour{};
        // No row expects 9 for the scale or the x offset, so a value the parser failed to set
        // would show up.
        TPoint2F offset{9, 9};
        float scale = 9;
        ParseTextKey(r.name, *q, colour, offset, scale);
        EXPECT_FLOAT_EQ(scale, r.scale) << r.what;
        EXPECT_FLOAT_EQ(offset.x, r.x) << r.what;
        EXPECT_EQ(q->Alignment(), r.alignment) << r.what;
        EXPECT_FLOAT_EQ(q->LineSpacing(), r.spacing) << r.what;
        EXPECT_EQ(colour, r.colour) << r.what;
        EXPECT_EQ(LinesOf(q->GetLines()), r.lines) << r.what;
    }
}

TEST_F(TextKeys, VectorizedNameStoresOneTextPerLine) {
    TFontParams font;
    TRef<TStrings> lines = TRef<TStrings>::Adopt(new TStrings());
    ParseVectTextKey(u"VectText: Bitmap Font:Italic:\"ab^&c\"", lines.Get(), font);
    EXPECT_EQ(font.Name, u"Bitmap Font");
    EXPECT_EQ(font.Style, fsItalic);
    EXPECT_EQ(LinesOf(lines.Get()), (std::vector<WideString>{u"ab", u"c"}));

    TOwned<TMemoryStream> stream = VectorizeTextKey(u"VectText: Bitmap Font:Italic:\"ab^&c\"");
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->Position(), 0);
    // Not TrueType: the default font's name takes its place; the style stays.
    EXPECT_EQ(TSquareVectorizer::LastFont().Name, u"Times New Roman");
    EXPECT_EQ(TSquareVectorizer::LastFont().Style, fsItalic);
    // The name holds no size, so 72 can only come from the default font that parsing started with.
    EXPECT_FLOAT_EQ(TSquareVectorizer::LastFont().Size, 72);
    TVectorText first;
    TVectorText second;
    // The texts are stored back to back, so the second load starts where the first one stopped:
    // "ab" gives two glyphs and "c" gives one. Ending at the stream's size shows that nothing
    // follows them.
    first.LoadFromStream(stream.get());
    second.LoadFromStream(stream.get());
    EXPECT_EQ(first.GlyphCount(), 2);
    EXPECT_EQ(second.GlyphCount(), 1);
    EXPECT_EQ(stream->Position(), stream->Size());
}

} // namespace
