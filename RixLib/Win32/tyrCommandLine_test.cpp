/*
 * Runs fixed texts through the tokenizer and the parser and compares what was filed with literal
 * lists, then looks at the command line of the test process itself. The parser tests each use a
 * fresh token list and a fresh storage, so no test depends on another. Two small helpers copy the
 * results into plain vectors, so that one comparison covers count, order and content.
 */
#include "RixLib/Win32/tyrCommandLine.h"

#include "RixLib/Win32/tyrFileUtils.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<WideString> Tokens(WideStringView text) {
    TStringList list;
    TokenizeCommandLine(text, list);
    std::vector<WideString> out;
    for (int32_t i = 0; i < list.Count(); ++i)
        out.push_back(list.Strings(i));
    return out;
}

// An absent switch and a switch without values both give an empty vector. A test that needs the
// difference asks Exists or Command as well.
std::vector<WideString> Values(TCommandsStorage& storage, WideStringView name) {
    std::vector<WideString> out;
    if (TCommand* command = storage.Command(name))
        for (int32_t i = 0; i < command->Count(); ++i)
            out.push_back(command->Item(i)->Value());
    return out;
}

// Shows is printed when its row fails, so it states the rule that the row covers.
struct TTokenCase {
    const char* Shows;
    WideString Text;
    std::vector<WideString> Expected;
};

TEST(TokenizeCommandLine, SplitsAndUnquotesAsTheTableSays) {
    const TTokenCase cases[] = {
        {"empty text gives no token", u"", {}},
        {"only blanks and controls give no token", u" \t\r\n ", {}},
        {"blanks separate", u"a  b", {u"a", u"b"}},
        {"tabs and line ends separate like blanks", u"a\tb\r\nc", {u"a", u"b", u"c"}},
        {"leading and trailing blanks are skipped", u"  a  ", {u"a"}},
        {"a quoted blank stays inside the token", u"\"a b\" c", {u"a b", u"c"}},
        {"a quoted tab stays inside the token", u"\"a\tb\"", {u"a\tb"}},
        {"a quote inside a word disappears", u"ab\"cd", {u"abcd"}},
        {"quotes in the middle join words", u"a\" \"b", {u"a b"}},
        {"a doubled quote leaves nothing", u"a\"\"b", {u"ab"}},
        {"a quote pair alone is an empty token", u"\"\" x", {u"", u"x"}},
        {"an open quote runs to the end", u"\"a b c", {u"a b c"}},
        {"an open quote carries over blanks between tokens", u"a\" b\" c", {u"a b", u"c"}},
        {"a quoted switch keeps its dash", u"\"-slide\" 3", {u"-slide", u"3"}},
        {"characters above the space are kept", u"caf\u00e9 \u00fc", {u"caf\u00e9", u"\u00fc"}},
    };
    for (const TTokenCase& c : cases)
        EXPECT_EQ(Tokens(c.Text), c.Expected) << c.Shows;
}

TEST(ParseCommandLine, FilesProgramPathSwitchesAndValues) {
    TStringList list;
    TCommandsStorage storage;
    // The quotes keep the blank inside the path, so four tokens come out: the path, "-FileLog",
    // "-slide" and "3". The path comes before any switch and goes to the empty name.
    ParseCommandLine(u"\"C:\\Program Files\\Show\\play.exe\" -FileLog -slide 3", list, storage);

    EXPECT_EQ(Values(storage, u""), std::vector<WideString>{u"C:\\Program Files\\Show\\play.exe"});
    ASSERT_TRUE(storage.Exists(u"filelog"));
    // Another switch follows "-FileLog" at once, so it gets no value. The switch is made all the
    // same, which is how a plain flag can be told from an absent one.
    EXPECT_EQ(storage.Command(u"filelog")->Count(), 0);
    EXPECT_EQ(Values(storage, u"slide"), std::vector<WideString>{u"3"});
    EXPECT_EQ(storage.Value(u"slide", 0)->AsInteger(-1), 3);
    // Names are stored in lower case; a mixed-case lookup finds nothing.
    EXPECT_FALSE(storage.Exists(u"FileLog"));
    EXPECT_EQ(list.Count(), 4);
}

TEST(ParseCommandLine, RepeatedSwitchesCollectValuesInOrder) {
    TStringList list;
    TCommandsStorage storage;
    // "-DISPLAY" in lower case is the switch that "-display" made, so 2 and 3 are added behind 1
    // although "-gdi" stands between them.
    ParseCommandLine(u"p -display 1 -gdi -DISPLAY 2 3", list, storage);
    EXPECT_EQ(Values(storage, u"display"), (std::vector<WideString>{u"1", u"2", u"3"}));
    EXPECT_EQ(storage.Command(u"gdi")->Count(), 0);
}

TEST(ParseCommandLine, EmptyTokensAreNotFiledButStayInTheTokenList) {
    TStringList list;
    TCommandsStorage storage;
    // The quote pair gives the empty token at index 2. It is skipped when filing, so "a b" becomes
    // the first value of the switch and not the second.
    ParseCommandLine(u"p -filename \"\" \"a b\"", list, storage);
    EXPECT_EQ(Values(storage, u"filename"), std::vector<WideString>{u"a b"});
    EXPECT_EQ(list.Count(), 4);
    EXPECT_EQ(list.Strings(2), u"");
}

TEST(ParseCommandLine, ValuesBeforeAnySwitchGoToTheEmptySwitch) {
    TStringList list;
    TCommandsStorage storage;
    ParseCommandLine(u"prog first second -x y", list, storage);
    EXPECT_EQ(Values(storage, u""), (std::vector<WideString>{u"prog", u"first", u"second"}));
    EXPECT_EQ(Values(storage, u"x"), std::vector<WideString>{u"y"});
}

TEST(ParseCommandLine, NonAsciiSwitchNamesAreLowerCased) {
    TStringList list;
    TCommandsStorage storage;
    // U+00C9 must become U+00E9, which a conversion limited to A to Z would leave as it is.
    ParseCommandLine(u"p -\u00c9CRAN 1", list, storage);
    EXPECT_EQ(Values(storage, u"\u00e9cran"), std::vector<WideString>{u"1"});
}

TEST(ParseCommandLine, AppendsToAListThatHoldsTokensAlready) {
    TStringList list;
    // This token is in the list before the parser runs. Only tokens appended by the call itself
    // are filed, so it makes no switch and "v" still goes to the empty name.
    list.Add(u"-earlier");
    TCommandsStorage storage;
    ParseCommandLine(u"v", list, storage);
    EXPECT_FALSE(storage.Exists(u"earlier"));
    EXPECT_EQ(Values(storage, u""), std::vector<WideString>{u"v"});
}

TEST(TCommandItem, AsIntegerFallsBackToTheDefault) {
    // The "$" marks a hexadecimal number: 1 * 16 + 15 = 31. The text must convert as a whole, so
    // "3x" gives the default and not 3.
    struct {
        WideString Value;
        int32_t Expected;
    } cases[] = {{u"42", 42}, {u"-7", -7}, {u"$1F", 31}, {u"3x", -1}, {u"", -1}};
    for (const auto& c : cases)
        EXPECT_EQ(TCommandItem(c.Value).AsInteger(-1), c.Expected) << "value " << c.Expected;
}

TEST(TCommand, ItemOutsideTheRangeIsNil) {
    TStringList list;
    TCommandsStorage storage;
    // There is one value, so 0 is the one valid index; -1 and 1 test both sides of the range.
    ParseCommandLine(u"-slide 3", list, storage);
    TCommand* slide = storage.Command(u"slide");
    ASSERT_NE(slide, nullptr);
    EXPECT_EQ(slide->Item(-1), nullptr);
    EXPECT_EQ(slide->Item(1), nullptr);
    EXPECT_EQ(storage.Value(u"missing", 0), nullptr);
}

TEST(TCommandsStorage, CommandsListFollowsAddedAndRemovedSwitches) {
    TStringList list;
    TCommandsStorage storage;
    ParseCommandLine(u"-a -b", list, storage);
    // This first call builds the cached list of switches. The later parse and the Delete must each
    // make it invalid, or the next call would return the earlier set.
    EXPECT_EQ(storage.Commands().size(), 2u);
    ParseCommandLine(u"-c", list, storage);
    EXPECT_EQ(storage.Commands().size(), 3u);
    EXPECT_TRUE(storage.Delete(u"a"));
    ASSERT_EQ(storage.Commands().size(), 2u);
    for (TCommand* command : storage.Commands())
        EXPECT_NE(command->Key(), u"a");
}

TEST(HasToken, ComparesWholeTokensExactly) {
    TStringList list;
    // The quotes are gone after tokenizing, so the quoted "-startup" matches the bare text.
    // "-start" is the beginning of two tokens and still must not match.
    TokenizeCommandLine(u"play.exe /S -startupx \"-startup\"", list);
    EXPECT_TRUE(HasToken(list, u"-startup"));
    EXPECT_TRUE(HasToken(list, u"/S"));
    EXPECT_FALSE(HasToken(list, u"/s"));
    EXPECT_FALSE(HasToken(list, u"-start"));
}

TEST(ProcessCommandLine, FirstValueOfTheEmptySwitchIsThisProgram) {
    EXPECT_FALSE(CommandLineText().empty());
    TCommandItem* program = CommandLine().Value(u"", 0);
    ASSERT_NE(program, nullptr);
    // Removing the extension gives the same name whether or not the program file ends in ".exe".
    WideString name = ReplaceExtension(NameOfPath(program->Value()), u"");
    EXPECT_EQ(name, u"tyrCommandLine_test");
    EXPECT_GE(CommandLineTokens().Count(), 1);
}

} // namespace
