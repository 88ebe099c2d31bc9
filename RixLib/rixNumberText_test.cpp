/*
 * Checks the conversions mainly through tables: each row holds a text, the expected outcome and a
 * label that SCOPED_TRACE prints when the row fails. For the functions that return a position, the
 * output variable starts with a marker value, so a row can prove that a failed parse left it
 * alone. The raising functions are checked for the exception type and, in places, for the message.
 * IntToTextW, the opposite direction, is tested last.
 */
#include "RixLib/rixNumberText.h"

#include "RixLib/Win32/tyrExceptions.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(TryTextToInt, StrictDecimalWithinThirtyTwoBits) {
    struct TCase {
        const char* Shows;
        WideString Text;
        int32_t Result; // 0 or the position where parsing stopped
        int32_t Value;  // the value afterwards (starts at 77)
    };
    // Position rows count from 1 and include the sign. In the huge value the first ten digits,
    // 1844674407, still fit; the eleventh makes 18446744073 and stops the parse at 11, or at 12
    // with a minus in front.
    const TCase cases[] = {
        {"plain", u"12", 0, 12},
        {"zero", u"0", 0, 0},
        {"negative", u"-45", 0, -45},
        {"largest", u"2147483647", 0, 2147483647},
        {"smallest", u"-2147483648", 0, INT32_MIN},
        {"one above the largest", u"2147483648", 10, 77},
        {"one below the smallest", u"-2147483649", 11, 77},
        {"trailing line feed ignored", u"12\n", 0, 12},
        {"trailing controls ignored", u"7\r\n\t", 0, 7},
        {"blank before", u" 5", 1, 77},
        {"blank after", u"5 ", 2, 77},
        {"plus sign", u"+5", 1, 77},
        {"lone minus", u"-", 1, 77},
        {"minus then blank", u"- 5", 1, 77},
        {"letter inside", u"12a4", 3, 77},
        {"empty sets 0", u"", 1, 0},
        {"only controls", u"\r\n", 1, 77},
        {"leading zeros", u"0000000000000000000042", 0, 42},
        // Twenty digits whose 64-bit wrap-around would land back inside the 32-bit range.
        {"huge value does not wrap", u"18446744073709551617", 11, 77},
        {"huge negative does not wrap", u"-18446744073709551617", 12, 77},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Shows);
        // Set afresh for each row, so a 77 afterwards means this call wrote nothing.
        int32_t value = 77;
        EXPECT_EQ(TryTextToInt(c.Text, value), c.Result);
        EXPECT_EQ(value, c.Value);
    }
}

TEST(TextToInt, RuntimeFormsAndErrorText) {
    struct TCase {
        const char* Shows;
        WideString Text;
        int32_t Value;
    };
    // These forms are wider than those of TryTextToInt, which refuses leading spaces, a plus sign
    // and hexadecimal.
    const TCase cases[] = {
        {"decimal", u"123", 123},
        {"leading spaces", u"  -9", -9},
        {"plus sign", u"+9", 9},
        {"dollar hexadecimal", u"$1F", 31},
        {"0x hexadecimal", u"0xff", 255},
        {"eight hex digits are the 32-bit pattern", u"$FFFFFFFF", -1},
        {"smallest", u"-2147483648", INT32_MIN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Shows);
        EXPECT_EQ(TextToInt(c.Text), c.Value);
        // The default 5 is not the value of any row, so getting it back would show a failed parse.
        EXPECT_EQ(TextToIntDef(c.Text, 5), c.Value);
    }
    // Covers texts without digits, a trailing space, a fraction, a doubled sign, nine hexadecimal
    // digits, and decimals just above and far above the range.
    const WideString bad[] = {u"",  u" ",          u"12 ", u"1.5", u"2147483648",
                              u"$", u"$123456789", u"0x",  u"--1", u"99999999999999999999"};
    for (const auto& text : bad) {
        EXPECT_THROW(TextToInt(text), EConvertError);
        EXPECT_EQ(TextToIntDef(text, 5), 5);
    }
    try {
        // The accented letter must appear in the message as its two UTF-8 bytes, C3 A9.
        TextToInt(u"x\u00E9");
        // Reached only if nothing was raised; without it a missing exception would pass unnoticed.
        FAIL() << "no error";
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "\"x\xC3\xA9\" is not a valid integer value");
    }
    // The sign is applied after the hexadecimal digits are read: 16 becomes -16.
    EXPECT_EQ(AnsiTextToInt("-$10"), -16);
    EXPECT_THROW(AnsiTextToInt("ten"), EConvertError);
}

TEST(TryTextToFloat, FormsAndStopPositions) {
    struct TCase {
        const char* Shows;
        WideString Text;
        int32_t Result;
        double Value;
    };
    // Failing rows expect 9.0, the starting value. A position may lie one past the end, as in
    // "1e", where the missing exponent digit would be character 3.
    const TCase cases[] = {
        {"integer", u"3", 0, 3.0},
        {"fraction", u"-2.5", 0, -2.5},
        {"no integer part", u".25", 0, 0.25},
        {"no fraction digits", u"4.", 0, 4.0},
        {"exponent", u"1.5e3", 0, 1500.0},
        {"signed exponent", u"+2E-2", 0, 0.02},
        {"leading spaces", u"  1", 0, 1.0},
        {"comma is not a decimal point", u"1,5", 2, 9.0},
        {"exponent without digits", u"1e", 3, 9.0},
        {"exponent sign without digits", u"1e+", 4, 9.0},
        {"no digits", u"-.", 3, 9.0},
        {"trailing blank", u"1.0 ", 4, 9.0},
        {"empty", u"", 1, 9.0},
        {"overflow", u"1e999", 1, 9.0},
        {"underflow is zero", u"1e-999", 0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Shows);
        double value = 9.0;
        EXPECT_EQ(TryTextToFloat(c.Text, value), c.Result);
        EXPECT_DOUBLE_EQ(value, c.Value);
    }
}

TEST(TextToFloat, RaisesConvertErrorNamingTheText) {
    EXPECT_DOUBLE_EQ(TextToFloat(u"0.125"), 0.125);
    EXPECT_DOUBLE_EQ(AnsiTextToFloat("-1e2"), -100.0);
    try {
        TextToFloat(u"1.2.3");
        FAIL() << "no error";
    } catch (const EConvertError& e) {
        // Only the quoted text is looked for, not the whole wording.
        EXPECT_NE(e.Message().find("\"1.2.3\""), std::string::npos);
    }
    // Words that strtod would accept, such as "nan", fail here because a digit is required.
    EXPECT_THROW(AnsiTextToFloat("nan"), EConvertError);
}

} // namespace

namespace {

TEST(IntToTextW, WritesDecimalDigits) {
    struct TCase {
        int64_t Value;
        WideString Text;
    };
    // Includes a value above the signed 32-bit range and the smallest 64-bit one, whose magnitude
    // has no positive counterpart in int64_t.
    const TCase cases[] = {
        {0, u"0"},
        {7, u"7"},
        {-12, u"-12"},
        {4294967295LL, u"4294967295"},
        {INT64_MIN, u"-9223372036854775808"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(IntToTextW(c.Value), c.Text) << c.Value;
}

} // namespace
