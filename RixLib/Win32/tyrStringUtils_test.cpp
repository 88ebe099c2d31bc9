/*
 * Checks the wide-string helpers for case conversion, comparison, trimming, placeholder formatting
 * and the switch that selects the 8-bit case path. Most tests walk a table of cases, and the row's
 * text or value is attached to a failure so that it names the case that broke. Character positions
 * count from 1 throughout. The last two tests change process-wide settings, the forced Windows
 * version code and the case flag, and put them back before they end so that other tests see the
 * defaults.
 */
#include "RixLib/Win32/tyrStringUtils.h"

#include "RixLib/Win32/tyrWinVersion.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// Covers the whole 8-bit range, so codes from 128 up must come back unchanged from both functions,
// as must digits and signs.
TEST(CaseTables, MapOnlyAsciiLetters) {
    for (int c = 0; c < 256; ++c) {
        auto w = static_cast<WideChar>(c);
        // The two cases of an ASCII letter lie 32 apart: 'a' is 97 and 'A' is 65.
        WideChar upper = c >= 'a' && c <= 'z' ? static_cast<WideChar>(c - 32) : w;
        WideChar lower = c >= 'A' && c <= 'Z' ? static_cast<WideChar>(c + 32) : w;
        ASSERT_EQ(AsciiUpperChar(w), upper) << c;
        ASSERT_EQ(AsciiLowerChar(w), lower) << c;
    }
}

TEST(CaseConversion, AsciiRunThenSystemForTheRest) {
    struct TCase {
        const char* Shows;
        WideString Input, Upper, Lower;
    };
    // Rows mix plain ASCII with other letters, because a conversion that stopped at the first
    // non-ASCII character would still pass on ASCII alone.
    const TCase cases[] = {
        {"empty", u"", u"", u""},
        {"ASCII with digits and signs", u"aZ9_[`{@", u"AZ9_[`{@", u"az9_[`{@"},
        {"Latin-1 after an ASCII run", u"caf\u00E9 \u00C0", u"CAF\u00C9 \u00C0",
         u"caf\u00E9 \u00E0"},
        {"ASCII after the first non-ASCII character", u"\u00E9ab", u"\u00C9AB", u"\u00E9ab"},
        {"Cyrillic", u"\u043F\u0420\u0438", u"\u041F\u0420\u0418", u"\u043F\u0440\u0438"},
        {"Greek", u"\u03B1\u0392", u"\u0391\u0392", u"\u03B1\u03B2"},
        {"no case", u"\u4E2D1", u"\u4E2D1", u"\u4E2D1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Shows);
        EXPECT_EQ(UpperCaseW(c.Input), c.Upper);
        EXPECT_EQ(LowerCaseW(c.Input), c.Lower);
    }
}

TEST(CaseConversion, RangesGiveTheConvertedRangeAlone) {
    struct TCase {
        const char* Shows;
        int32_t Start, Count;
        WideString Upper;
    };
    const WideString text = u"abcdef";
    // Start and Count describe a window that is cut to the text. Start -1 with Count 4 covers
    // positions -1, 0, 1 and 2, of which only 1 and 2 exist, hence "AB".
    const TCase cases[] = {
        {"middle of the text", 3, 2, u"CD"},
        {"from the first character", 1, 3, u"ABC"},
        {"count past the end is clipped", 5, 10, u"EF"},
        {"start past the end", 7, 2, u""},
        {"zero count", 2, 0, u""},
        {"negative count", 2, -1, u""},
        {"start below 1 loses the characters before the text", -1, 4, u"AB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Shows);
        EXPECT_EQ(UpperCaseRange(text, c.Start, c.Count), c.Upper);
        // The input is upper-cased first so that the lower-case call has something to change;
        // Start 3 with Count 2 takes "CD" and must give "cd".
        EXPECT_EQ(LowerCaseRange(UpperCaseW(text), c.Start, c.Count), LowerCaseW(c.Upper));
    }
    EXPECT_EQ(UpperCaseHead(text, 2), u"AB");
    EXPECT_EQ(UpperCaseHead(text, 99), u"ABCDEF");
}

TEST(CompareWideText, LocaleOrder) {
    struct TCase {
        const char* Shows;
        WideString A, B;
        bool IgnoreCase;
        int32_t Expected;
    };
    // Expected values are exactly -1, 0 or 1, not just a sign. By character code 'B' (66) comes
    // before 'a' (97), so the row for "a" and "B" fails if the comparison falls back to code
    // order.
    const TCase cases[] = {
        {"both empty", u"", u"", false, 0},
        {"empty side compares by length", u"", u"a", true, -1},
        {"empty side, other order", u"B", u"", false, 1},
        {"equal", u"abc", u"abc", false, 0},
        {"case ignored", u"aBc", u"AbC", true, 0},
        {"letters before case: a < B", u"a", u"B", false, -1},
        {"letters before case: B > a ignoring case", u"B", u"a", true, 1},
        {"small before capital when case counts", u"abc", u"ABC", false, -1},
        {"prefix sorts first", u"ab", u"abc", true, -1},
        {"accented letter, case ignored", u"\u00E9t\u00E9", u"\u00C9T\u00C9", true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Shows);
        EXPECT_EQ(CompareWideText(c.A, c.B, c.IgnoreCase), c.Expected);
    }
}

TEST(CompareWideText, RangesCompareThePartsOnly) {
    // Position 3 with count 3 picks "ABC" out of "xxABCyy"; the characters around it must not
    // influence the result.
    EXPECT_EQ(CompareWideTextRange(u"xxABCyy", 3, 3, u"abc", 1, 3, true), 0);
    EXPECT_EQ(CompareWideTextRange(u"xxABCyy", 3, 3, u"abd", 1, 3, true), -1);
    // An empty range compares by length against the other range.
    EXPECT_EQ(CompareWideTextRange(u"abc", 4, 1, u"abc", 1, 1, false), -1);
    // Both ranges are empty, so they are equal although they start at different positions.
    EXPECT_EQ(CompareWideTextRange(u"abc", 2, 0, u"abc", 3, 0, false), 0);
}

TEST(Trimming, SpacesOnlyAndControlsOnTheRight) {
    struct TCase {
        const char* Shows;
        WideString Input, Trimmed, RightTrimmed;
    };
    // TrimW takes only spaces, from both ends. TrimRightW also takes control characters, but from
    // the right end only. U+00A0 stays in both.
    const TCase cases[] = {
        {"nothing to trim", u"a b", u"a b", u"a b"},
        {"spaces both sides", u"  a b  ", u"a b", u"  a b"},
        {"tabs are not spaces for TrimW", u"\ta\t", u"\ta\t", u"\ta"},
        {"controls on the right", u"a\r\n \x01", u"a\r\n \x01", u"a"},
        {"all spaces", u"   ", u"", u""},
        {"empty", u"", u"", u""},
        {"non-ASCII is kept", u" \u00A0x\u00A0 ", u"\u00A0x\u00A0", u" \u00A0x\u00A0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Shows);
        EXPECT_EQ(TrimW(c.Input), c.Trimmed);
        EXPECT_EQ(TrimRightW(c.Input), c.RightTrimmed);
    }
}

TEST(HasCharAt, ChecksIndexAndSet) {
    struct TCase {
        const char* Shows;
        int32_t Index;
        bool Expected;
    };
    // The text under test is "=a;" and the set is "=;", so positions 1 and 3 match. An index
    // outside 1 to 3 answers false.
    const TCase cases[] = {
        {"first character in set", 1, true}, {"character not in set", 2, false},
        {"last character in set", 3, true},  {"index 0", 0, false},
        {"past the end", 4, false},          {"negative", -3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Shows);
        EXPECT_EQ(HasCharAt(u"=;", u"=a;", c.Index), c.Expected);
    }
    EXPECT_FALSE(HasCharAt(u"", u"abc", 1));
}

TEST(FormatArgs, ReplacesNumberedPlaceholders) {
    struct TCase {
        const char* Shows;
        WideString Pattern;
        WideString Expected;
    };
    // The second argument looks like a placeholder itself, which shows whether inserted text is
    // scanned again.
    const std::vector<WideString> args = {u"one", u"%2", u"three"};
    // All digits after a percent sign form one number: "%10" asks for argument 10, which three
    // arguments do not have, so it vanishes instead of giving "one0". In "%%1" the first percent
    // has no digits and is dropped, and the second starts "%1".
    const TCase cases[] = {
        {"in order", u"%1-%3", u"one-three"},
        {"repeated and reversed", u"%3%1%1", u"threeoneone"},
        {"argument's own placeholder is not expanded", u"[%2]", u"[%2]"},
        {"out of range dropped with its digits", u"a%4b%0c", u"abc"},
        {"percent without digits dropped", u"50% off%", u"50 off"},
        {"double percent keeps neither", u"%%1", u"one"},
        {"many digits do not overflow", u"x%99999999999999999999999y", u"xy"},
        {"leading zeros", u"%001", u"one"},
        {"digits run on", u"%10", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Shows);
        EXPECT_EQ(FormatArgs(WideStringView(c.Pattern), args), c.Expected);
    }
    EXPECT_EQ(FormatArgs(WideStringView(u"%1%2"), std::vector<WideString>{u"only"}), u"only");
    // The narrow overload follows the same rule: the "%1" inside the argument is left as it is.
    EXPECT_EQ(FormatArgs(std::string_view("\"%1\" is bad"), std::vector<AnsiString>{"x%1"}),
              "\"x%1\" is bad");
}

TEST(AnsiCaseFlag, FollowsTheVersionCodeUnlessSet) {
    struct TCase {
        uint8_t Code;
        bool Expected;
    };
    // The default flips between codes 5 and 6.
    const TCase cases[] = {{1, true}, {3, true}, {5, true}, {6, false}, {7, false}, {10, false}};
    for (const auto& c : cases) {
        ForceWindowsVersionCode(c.Code);
        EXPECT_EQ(AnsiCaseFlag(), c.Expected) << int(c.Code);
    }
    // Code 3 gives true by default, so the false below can only come from the explicit setting,
    // and the true after the reset only from the version code.
    ForceWindowsVersionCode(3);
    SetAnsiCaseFlag(false);
    EXPECT_FALSE(AnsiCaseFlag());
    ResetAnsiCaseFlag();
    EXPECT_TRUE(AnsiCaseFlag());
    ResetWindowsVersionCode();
}

TEST(AnsiCaseFlag, EightBitPathConvertsTheSame) {
#ifdef _WIN32
    if (GetACP() != 1252)
        GTEST_SKIP() << "the check needs the Western code page";
#endif
    SetAnsiCaseFlag(true);
    EXPECT_TRUE(AnsiCaseFlag());
    // Results are collected first and checked after the reset, so the flag is back to its default
    // before any expectation is evaluated.
    WideString upper = UpperCaseW(u"caf\u00E9");
    WideString lower = LowerCaseW(u"CAF\u00C9");
    int32_t order = CompareWideText(u"\u00E9", u"\u00C9", true);
    ResetAnsiCaseFlag();
    EXPECT_EQ(upper, u"CAF\u00C9");
    EXPECT_EQ(lower, u"caf\u00E9");
    EXPECT_EQ(order, 0);
}

} // namespace
