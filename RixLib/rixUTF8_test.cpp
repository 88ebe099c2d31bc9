/*
 * Checks the conversions against tables of literal bytes and units, plus a round trip of random
 * units. Most tests loop over named cases, with SCOPED_TRACE reporting which one failed. Counting
 * and decoding are run on the same input, both where they must agree and where only decoding
 * raises. The tables also pin down the leniencies: overlong two-byte forms and encoded surrogates
 * must keep decoding, because the output of WideToUTF8 relies on the latter.
 */
#include "RixLib/rixUTF8.h"

#include "RixLib/Win32/tyrExceptions.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Takes ints because values above 7F would be a narrowing error in a list of signed char.
std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values)
        s += static_cast<char>(v);
    return s;
}

// Input is a std::string rather than a C string so that a case can hold a NUL byte.
struct TDecodeCase {
    const char* Shows;
    std::string Input;
    WideString Expected;
};

TEST(UTF8ToWide, DecodesEachFormAndCountsUnits) {
    const TDecodeCase cases[] = {
        {"empty", "", u""},
        {"ASCII", "Az09", u"Az09"},
        {"two-byte form", Bytes({0xC3, 0xA9}), u"\u00E9"},
        {"three-byte form", Bytes({0xE2, 0x82, 0xAC}), u"\u20AC"},
        {"four-byte form becomes a pair", Bytes({0xF0, 0x9F, 0x98, 0x80}), u"\U0001F600"},
        {"highest code point", Bytes({0xF4, 0x8F, 0xBF, 0xBF}), u"\U0010FFFF"},
        {"mixed text", Bytes({0x41, 0xC3, 0xA9, 0xF0, 0x9F, 0x98, 0x80}), u"A\u00E9\U0001F600"},
        {"overlong two-byte form passes", Bytes({0xC0, 0x81}), u"\u0001"},
        {"encoded surrogate passes", Bytes({0xED, 0xA0, 0xBD}), WideString(1, 0xD83D)},
        {"NUL byte kept", std::string("a\0b", 3), WideString(u"a\0b", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Shows);
        // The count is compared with the size of the expected text, so a four-byte sequence must
        // count as two units here.
        EXPECT_EQ(UTF8Length(c.Input), c.Expected.size());
        EXPECT_EQ(UTF8ToWide(c.Input), c.Expected);
    }
}

TEST(UTF8ToWide, RejectsMalformedInputAsInvalidChar) {
    struct TCase {
        const char* Shows;
        std::string Input;
        bool LengthRaises; // the count alone sees the fault
    };
    // The first eight cases fail on the lead byte or the remaining length, which the count checks
    // as well. The last four have a valid lead and enough bytes, so only the decoder notices: F4
    // 90 80 80 comes to 0x110000, and F0 80 80 80 to 0.
    const TCase cases[] = {
        {"cut two-byte sequence", Bytes({0x41, 0xC3}), true},
        {"cut four-byte sequence", Bytes({0xF0, 0x9F, 0x98}), true},
        {"continuation byte as lead", Bytes({0x80}), true},
        {"lead byte BF", Bytes({0x41, 0xBF, 0x41}), true},
        {"lead byte F5", Bytes({0xF5, 0x80, 0x80, 0x80}), true},
        {"lead byte F7", Bytes({0xF7, 0xBF, 0xBF, 0xBF}), true},
        {"lead byte F8", Bytes({0xF8, 0x80, 0x80, 0x80, 0x80}), true},
        {"lead byte FF", Bytes({0xFF}), true},
        {"ASCII where a continuation belongs", Bytes({0xC3, 0x41}), false},
        {"lead where a continuation belongs", Bytes({0xE2, 0x82, 0xC3}), false},
        {"four-byte form above 10FFFF", Bytes({0xF4, 0x90, 0x80, 0x80}), false},
        {"overlong four-byte form", Bytes({0xF0, 0x80, 0x80, 0x80}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Shows);
        if (c.LengthRaises)
            EXPECT_THROW(UTF8Length(c.Input), EInvalidUTF8Char);
        else
            EXPECT_NO_THROW(UTF8Length(c.Input));
        EXPECT_THROW(UTF8ToWide(c.Input), EInvalidUTF8Char);
    }
}

TEST(WideToUTF8, EncodesEachUnitOnItsOwn) {
    struct TCase {
        const char* Shows;
        WideString Input;
        std::string Expected;
    };
    // The cases sit on both sides of the limits 0x80 and 0x800, where the encoded length changes.
    const TCase cases[] = {
        {"ASCII", u"Hi", "Hi"},
        {"last one-byte unit", u"\u007F", Bytes({0x7F})},
        {"first two-byte unit", u"\u0080", Bytes({0xC2, 0x80})},
        {"last two-byte unit", u"\u07FF", Bytes({0xDF, 0xBF})},
        {"first three-byte unit", u"\u0800", Bytes({0xE0, 0xA0, 0x80})},
        {"FFFF", WideString(1, 0xFFFF), Bytes({0xEF, 0xBF, 0xBF})},
        {"surrogate pair gives six bytes", WideString{0xD83D, 0xDE00},
         Bytes({0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Shows);
        EXPECT_EQ(WideToUTF8(c.Input), c.Expected);
    }
}

TEST(WideToUTF8, AnyUnitsReadBackUnchanged) {
    // Lone surrogates included: the decoder must take back whatever the encoder wrote.
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        // Lengths run from 0 to 39, so empty text is covered as well as text longer than the
        // eight-byte step of the decoder.
        WideString text(random() % 40, u'\0');
        // About a third of the units are drawn from ASCII, so that the short path and the
        // multi-byte path alternate within one text; the rest span all 16-bit values, surrogates
        // included.
        for (auto& c : text)
            c = static_cast<WideChar>(random() % 3 == 0 ? random() % 0x80 : random() % 0x10000);
        ASSERT_EQ(UTF8ToWide(WideToUTF8(text)), text);
    }
}

TEST(WideToStandardUTF8, JoinsPairsAndKeepsLoneSurrogates) {
    struct TCase {
        const char* Shows;
        WideString Input;
        std::string Expected;
    };
    // Only a high surrogate directly followed by a low one is joined. In the last two cases each
    // surrogate keeps its own three bytes, as WideToUTF8 would write it.
    const TCase cases[] = {
        {"BMP text as the stored form", u"A\u00E9\u20AC",
         Bytes({0x41, 0xC3, 0xA9, 0xE2, 0x82, 0xAC})},
        {"pair gives one four-byte sequence", WideString{0xD83D, 0xDE00},
         Bytes({0xF0, 0x9F, 0x98, 0x80})},
        {"lone high surrogate on its own", WideString{0xD83D, u'x'},
         Bytes({0xED, 0xA0, 0xBD, 0x78})},
        {"low before high is not a pair", WideString{0xDE00, 0xD83D},
         Bytes({0xED, 0xB8, 0x80, 0xED, 0xA0, 0xBD})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Shows);
        EXPECT_EQ(WideToStandardUTF8(c.Input), c.Expected);
    }
}

TEST(SplitSurrogates, SplitsAndAssertsBeyondRange) {
    WideChar high = 0, low = 0;
    SplitSurrogates(0x1F600, high, low);
    EXPECT_EQ(high, 0xD83D);
    EXPECT_EQ(low, 0xDE00);
    // The lowest code point with a pair: both ten-bit halves are 0, leaving the bare bases D800
    // and DC00.
    SplitSurrogates(0x10000, high, low);
    EXPECT_EQ(high, 0xD800);
    EXPECT_EQ(low, 0xDC00);
    // A plain try block instead of EXPECT_THROW, because the message is checked too.
    try {
        SplitSurrogates(0x110000, high, low);
        FAIL() << "no assertion";
    } catch (const EAbort& e) {
        EXPECT_NE(e.Message().find("Illegal char range for surrogates"), std::string::npos);
    }
}

TEST(AnsiRangeToWide, DecodesTheRangeOnly) {
    // Six bytes: xx at 0 and 1, the two-byte character at 2 and 3, yz at 4 and 5.
    std::string buffer = "xx" + Bytes({0xC3, 0xA9}) + "yz";
    EXPECT_EQ(AnsiRangeToWide(buffer, 2, 3), u"\u00E9y");
    // Offset 6 is the end of the buffer, still a valid place for an empty range.
    EXPECT_EQ(AnsiRangeToWide(buffer, 6, 0), u"");
    // A range that cuts a sequence is a cut sequence.
    EXPECT_THROW(AnsiRangeToWide(buffer, 2, 1), EInvalidUTF8Char);
    // Three bytes from offset 4 would need seven, so the assertion fails before any decoding.
    EXPECT_THROW(AnsiRangeToWide(buffer, 4, 3), EAbort);
}

} // namespace
