/*
 * Checks the scans, the index and the character access of TStringParser on short literal texts.
 * One test runs a table of calls over a single text, with hits, misses, empty ranges and ranges
 * that reach past the text. The other starts from an empty parser and then gives it a text.
 */
#include "RixLib/rixStringParser.h"

#include <gtest/gtest.h>

namespace {

bool IsDigit(WideChar c) {
    return c >= u'0' && c <= u'9';
}

TEST(TStringParser, ScansOverInclusiveRanges) {
    //                      123456789
    TStringParser parser(u"  12ab34 ");
    struct TCase {
        const char* Shows;
        int32_t Got, Expected;
    };
    // The calls run while the table is built; the loop below only compares. The set u"ba" matches
    // either character, not the sequence, so the forward search stops at the a in 5 and the
    // backward one at the b in 6.
    const TCase cases[] = {
        {"skip blanks", parser.SkipWhile(1, 9, TStringParser::IsBlank), 3},
        {"skip digits", parser.SkipWhile(3, 9, IsDigit), 5},
        {"all pass gives end + 1", parser.SkipWhile(3, 4, IsDigit), 5},
        {"until a digit", parser.SkipUntil(1, 9, IsDigit), 3},
        {"until none gives end + 1", parser.SkipUntil(5, 6, IsDigit), 7},
        {"back over blanks", parser.SkipBackWhile(1, 9, TStringParser::IsBlank), 8},
        {"back all pass gives start - 1", parser.SkipBackWhile(3, 4, IsDigit), 2},
        {"find forward", parser.FindCharForward(1, 9, u"ba"), 5},
        {"find forward none", parser.FindCharForward(1, 4, u"ba"), 5},
        {"find forward empty set", parser.FindCharForward(1, 9, u""), 10},
        {"find backward", parser.FindCharBackward(1, 9, u"ba"), 6},
        {"find backward none", parser.FindCharBackward(7, 9, u"ba"), 6},
        {"find backward empty set", parser.FindCharBackward(3, 9, u""), 2},
        {"empty range forward", parser.SkipWhile(6, 5, IsDigit), 6},
        {"empty range backward", parser.SkipBackWhile(6, 5, IsDigit), 5},
        {"end past the text is clipped",
         parser.SkipUntil(1, 50, [](WideChar c) { return c == u'x'; }), 10},
        {"start below 1 is clipped", parser.FindCharForward(-5, 9, u"1"), 3},
    };
    for (const auto& c : cases) {
        // Names the row in a failure message, since the rows share one EXPECT_EQ.
        SCOPED_TRACE(c.Shows);
        EXPECT_EQ(c.Got, c.Expected);
    }
}

TEST(TStringParser, TextAndIndex) {
    TStringParser parser;
    EXPECT_EQ(parser.Length(), 0);
    // Length 0 leaves the range 1 .. 0, so the result is max(0, 0) + 1 = 1.
    EXPECT_EQ(parser.SkipWhile(1, 0, TStringParser::IsBlank), 1);
    // Moved off 1 first, so that the reset by SetText shows.
    parser.SetIndex(4);
    parser.SetText(u"a\tb");
    EXPECT_EQ(parser.Index(), 1);
    EXPECT_EQ(parser.Length(), 3);
    EXPECT_EQ(parser.CharAt(2), u'\t');
    EXPECT_EQ(parser.CharAt(0), 0);
    EXPECT_EQ(parser.CharAt(4), 0);
    EXPECT_TRUE(TStringParser::IsBlank(parser.CharAt(2)));
    EXPECT_FALSE(TStringParser::IsBlank(u'\n'));
}

} // namespace
