/*
 * Runs the readers on real parsed text instead of a hand-built section. TValue writes a small ini
 * file into a memory stream, loads it and hands out its section; each test then walks a table of
 * value texts with the expected results. The defaults passed in are mostly values that the text
 * itself would not produce, so a fallback can be told from a successful read. Checks that do not
 * fit a table, such as missing names and a null section, follow the loops.
 */
#include "RixLib/rixIniUtils.h"

#include "RixLib/rixIniFile.h"
#include "RixLib/rixStreams.h"
#include "RixLib/rixUTF8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A section "S" holding one identifier v with the given value text.
class TValue {
public:
    // The text is prefixed with the UTF-8 byte order mark, and the tables accordingly spell
    // non-ASCII values as UTF-8 bytes. A value must not contain a line break, as that would end
    // the identifier's line.
    explicit TValue(const std::string& value) : m_file(new TIniFile) {
        std::string bytes = "\xEF\xBB\xBF[S]\nv=" + value + "\n";
        TOwned<TMemoryStream> stream(new TMemoryStream);
        stream->WriteData(bytes.data(), static_cast<int32_t>(bytes.size()));
        // Loading has to start at the first byte, not where the writing stopped.
        stream->SetPosition(0);
        EXPECT_TRUE(m_file->LoadFromStream(stream.get()));
    }
    // The pointer comes from the file this object owns, so it is used only while the TValue is
    // alive.
    TCommonIniSection* Section() const { return m_file->FindSection(u"S"); }

private:
    TOwned<TIniFile> m_file;
};

// Each text goes through three readers whose grammars differ: "1.5e1" is 15 as a float but the
// default as an integer, and "$10" is 16 only as an integer. The boolean default is true, so "0"
// is the one row that can give false.
TEST(IniReaders, Scalars) {
    struct Row {
        const char* Value;
        int32_t Integer; // default -1
        double Float;    // default -1
        bool Bool;       // default true
    } rows[] = {
        {"12", 12, 12, true},    {"-3", -3, -3, true},
        {"$10", 16, -1, true}, // hexadecimal only for the integer reader
        {"0", 0, 0, false},      {"2", 2, 2, true},
        {"1.5e1", -1, 15, true}, {"12ab", -1, -1, true},
        {"yes", -1, -1, true},   {"", -1, -1, true},
        {"7   ", 7, 7, true}, // trailing blanks are not part of the value
    };
    for (const Row& r : rows) {
        TValue v(r.Value);
        EXPECT_EQ(IniReadInteger(v.Section(), u"v", -1), r.Integer) << r.Value;
        // Asks for "V" although the file says "v": the expected numbers come back only if the
        // lookup ignores case.
        EXPECT_DOUBLE_EQ(IniReadFloat(v.Section(), u"V", -1), r.Float) << r.Value;
        EXPECT_EQ(IniReadBool(v.Section(), u"v", true), r.Bool) << r.Value;
    }
    // "x" converts to no number, so the checks on v below must come out as the default, while
    // those on "missing" never find a text.
    TValue v("x");
    EXPECT_EQ(IniReadInteger(v.Section(), u"missing", 5), 5);
    EXPECT_EQ(IniReadInteger(nullptr, u"v", 5), 5);
    EXPECT_FALSE(IniReadBool(v.Section(), u"missing", false));
    // The default has a bit set above the low 32; dropping it leaves 7.
    EXPECT_EQ(IniReadIntegerDefault64(v.Section(), u"v", 0x1'0000'0007LL), 7);
    // The temporary lives until the end of the full expression, so its section is still valid
    // during the call.
    EXPECT_EQ(IniReadIntegerDefault64(TValue("9").Section(), u"v", 0x1'0000'0007LL), 9);
}

TEST(IniReaders, Enumerations) {
    // Mixed case separates the exact reader from the Text form, and the accented last name forces
    // the comparison through the library conversion, even for ASCII values.
    const WideStringView names[] = {u"stop", u"Repeat", u"close", u"\u00C9t\u00E9"};
    struct Row {
        const char* Value;
        int32_t Exact;
        int32_t Text;
    } rows[] = {
        {"Repeat", 1, 1},
        {"repeat", -1, 1},
        {"CLOSE", -1, 2},
        {"pause", -1, -1},
        {"sto", -1, -1},
        {"stopp", -1, -1},
        {"", -1, -1},
        {"\xC3\x89t\xC3\xA9", 3, 3},
        {"\xC3\xA9T\xC3\x89", -1, 3},
        {"ETE", -1, -1},
    };
    // Both readers get the same text and default. "ETE" matches neither, since lower-casing does
    // not remove accents, and "sto" and "stopp" show that a common beginning is not enough.
    for (const Row& r : rows) {
        TValue v(r.Value);
        EXPECT_EQ(IniReadEnum(v.Section(), u"v", names, -1), r.Exact) << r.Value;
        EXPECT_EQ(IniReadEnumText(v.Section(), u"v", names, -1), r.Text) << r.Value;
    }
}

TEST(IniReaders, Lists) {
    struct Row {
        const char* Value;
        int32_t TextCount;
        std::vector<std::string> Texts; // the first two
        int32_t IntResult;              // with room for 3
        std::vector<int32_t> Ints;      // the stored numbers when all converted
    } rows[] = {
        {"a, b,c,d", 4, {"a", "b"}, -1, {}}, // "a" does not convert: NOT 0
        {"1,2,3", 3, {"1", "2"}, 3, {1, 2, 3}},
        {"1,\t 2", 2, {"1", "2"}, 2, {1, 2}},
        {"1, 2 ,3", 3, {"1", "2 "}, ~1, {}}, // the blank before "," stays in the item
        {"", 1, {""}, ~0, {}},
        {"5,", 2, {"5", ""}, ~1, {}},
        {"1,2,3,x", 4, {"1", "2"}, 4, {1, 2, 3}}, // items past the room are only counted
    };
    for (const Row& r : rows) {
        TValue v(r.Value);
        // Room for two texts but three integers, so "a, b,c,d" stores "a" and "b" and still
        // reports 4.
        WideString texts[2];
        EXPECT_EQ(IniReadTextList(v.Section(), u"v", texts), r.TextCount) << r.Value;
        for (size_t i = 0; i < r.Texts.size(); ++i)
            EXPECT_EQ(WideToUTF8(texts[i]), r.Texts[i]) << r.Value;
        int32_t ints[3] = {};
        EXPECT_EQ(IniReadIntList(v.Section(), u"v", ints), r.IntResult) << r.Value;
        // Rows that fail to convert leave Ints empty, so nothing is claimed about what a failed
        // read leaves in the array.
        for (size_t i = 0; i < r.Ints.size(); ++i)
            EXPECT_EQ(ints[i], r.Ints[i]) << r.Value;
    }
    // The "x" lies past the room of two, so it is counted but never converted, and the result is 3
    // instead of a negative number.
    TValue v("0.5, 1e3,x");
    double floats[2] = {};
    EXPECT_EQ(IniReadFloatList(v.Section(), u"v", floats), 3);
    EXPECT_DOUBLE_EQ(floats[0], 0.5);
    EXPECT_DOUBLE_EQ(floats[1], 1000);
    // An empty span is a valid destination; the missing name gives 0, unlike an empty value, which
    // counts as one item.
    EXPECT_EQ(IniReadTextList(v.Section(), u"missing", {}), 0);
}

TEST(IniReaders, Colours) {
    // The braces of TFColour's expected values run blue, green, red, the reverse of the text: "10,
    // 20, 30" is expected as {30, 20, 10}.
    struct Row {
        const char* Value;
        TFColor Colour;    // default 0x00112233
        TColorValue Alpha; // default 0xDEADBEEF
    } rows[] = {
        {"300, -5, 128", {128, 0, 255}, 0xDEADBEEF},
        {"10, 20, 30", {30, 20, 10}, 0xDEADBEEF},
        {"10, 20", {0x33, 0x22, 0x11}, 0xDEADBEEF},
        {"10, 20, 30, 40", {0x33, 0x22, 0x11}, 0x280A141E},
        {"1,2,x", {0x33, 0x22, 0x11}, 0xDEADBEEF},
        {"-1, 256, 0, 999", {0x33, 0x22, 0x11}, 0xFF00FF00},
    };
    for (const Row& r : rows) {
        TValue v(r.Value);
        // Starts from a colour that no row expects, so a reader that wrote nothing would be
        // noticed.
        TFColor colour{9, 9, 9};
        IniReadColor(v.Section(), u"v", colour, 0x00112233);
        EXPECT_EQ(colour, r.Colour) << r.Value;
        // The same text cannot satisfy both readers, as one wants three items and the other four.
        // "10, 20, 30, 40" packs to 0x280A141E, with alpha 40 (0x28) on top.
        EXPECT_EQ(IniReadColorAlpha(v.Section(), u"v", 0xDEADBEEF), r.Alpha) << r.Value;
    }
}

// The item count decides first, then the conversion: "1.5, 2" is a float pair but no integer pair,
// and "1, 2, 3.5, 4" is a rectangle but no pair, although its first two items would fit.
TEST(IniReaders, PairsAndRectangles) {
    struct Row {
        const char* Value;
        bool IntRead;
        bool FloatRead;
        bool RectRead;
    } rows[] = {
        {"3, -4", true, true, false},
        {"1.5, 2", false, true, false},
        {"1, 2, 3.5, 4", false, false, true},
        {"1", false, false, false},
        {"3.4e38, -3.4e38", false, true, false}, // the largest floats still fit
        {"1e39, 2", false, false, false},        // beyond a float: no pair
        {"1, 2, 3, -1e39", false, false, false}, // beyond a float: no rectangle
    };
    // None of these pairs appears as the text of a row, so finding one in the output means that
    // the default was copied.
    const TIntPair intDefault{7, 8};
    const TPoint2F floatDefault{0.25f, 0.75f};
    const TRectF rectDefault{1, 2, 3, 4};
    for (const Row& r : rows) {
        TValue v(r.Value);
        TIntPair ip;
        TPoint2F fp;
        TRectF rect;
        EXPECT_EQ(IniReadIntPair(v.Section(), u"v", intDefault, ip), r.IntRead) << r.Value;
        EXPECT_EQ(IniReadFloatPair(v.Section(), u"v", floatDefault, fp), r.FloatRead) << r.Value;
        EXPECT_EQ(IniReadFloatRect(v.Section(), u"v", rectDefault, rect), r.RectRead) << r.Value;
        // On a false result the output must hold the default, not the items converted before the
        // failure.
        if (!r.IntRead) {
            EXPECT_EQ(ip, intDefault) << r.Value;
        }
        if (!r.FloatRead) {
            EXPECT_EQ(fp.x, floatDefault.x) << r.Value;
        }
        if (!r.RectRead) {
            EXPECT_EQ(rect.bottom, rectDefault.bottom) << r.Value;
        }
    }
    // The loop checks only the results and the defaults; from here on the numbers of successful
    // reads are compared.
    TIntPair ip;
    IniReadIntPair(TValue("3, -4").Section(), u"v", intDefault, ip);
    EXPECT_EQ(ip, (TIntPair{3, -4}));
    TPoint2F fp;
    IniReadFloatPair(TValue("1.5, 2").Section(), u"v", floatDefault, fp);
    EXPECT_FLOAT_EQ(fp.x, 1.5f);
    EXPECT_FLOAT_EQ(fp.y, 2.0f);
    TRectF rect;
    // Four different numbers, so that two swapped sides would show.
    IniReadFloatRect(TValue("1, 2, 3.5, 4").Section(), u"v", rectDefault, rect);
    EXPECT_FLOAT_EQ(rect.left, 1);
    EXPECT_FLOAT_EQ(rect.top, 2);
    EXPECT_FLOAT_EQ(rect.right, 3.5f);
    EXPECT_FLOAT_EQ(rect.bottom, 4);
}

} // namespace
