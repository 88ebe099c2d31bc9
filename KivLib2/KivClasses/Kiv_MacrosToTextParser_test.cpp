/*
 * Runs the parser against a fake value source with fixed answers and checks both the resulting
 * lines and how often each macro was asked for. RomeShow fills the source with one picture's
 * facts, and W and N convert between the narrow literals of the tables and the parser's wide text.
 * The cutting functions and FindMacro are also tested directly, for edge cases that are awkward to
 * reach through a whole line.
 */
#include "KivLib2/KivClasses/Kiv_MacrosToTextParser.h"

#include "RixLib/Win32/tyrExceptions.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// A value source standing in for a text object: fixed answers per macro, and a count of the
// questions asked.
struct TFakeValues {
    std::map<WideString, WideString> Values;
    // Counts by macro constant, however the line spells the macro.
    std::map<WideString, int> Asked;

    // The parser passes its own constant, so "<%slideindex%>" in a line still finds the key
    // KivMacroSlideIndex. A macro without an entry is counted too and answered with an empty text.
    WideString Value(TMTParser*, WideStringView macro) {
        WideString key(macro);
        ++Asked[key];
        auto it = Values.find(key);
        return it == Values.end() ? WideString() : it->second;
    }
    // The callback is bound to this object's address, so the object has to outlive the parser and
    // must not be moved while bound.
    TMacroValueCallback Callback() { return TMacroValueCallback::Bind<&TFakeValues::Value>(this); }
};

// Converts character by character without decoding, which is right for ASCII, and the tables hold
// nothing else. N has the same limit in the other direction.
WideString W(const std::string& s) {
    return WideString(s.begin(), s.end());
}

std::string N(const WideString& s) {
    return std::string(s.begin(), s.end());
}

TFakeValues RomeShow() {
    TFakeValues v;
    v.Values[KivMacroSlideIndex] = u"3";
    v.Values[KivMacroSlidesCount] = u"12";
    v.Values[KivMacroPathNameExt] = u"C:\\Trips\\Rome\\a.jpg";
    v.Values[KivMacroWidth] = u"640";
    v.Values[KivMacroHeight] = u"480";
    // Date and time get the same full text because each asks under its own macro and cuts its part
    // from the answer.
    v.Values[KivMacroExifDate] = u"2008:05:21 14:30:00";
    v.Values[KivMacroExifTime] = u"2008:05:21 14:30:00";
    v.Values[KivMacroExifComment] = u"holiday";
    v.Values[KivMacroExifDescription] = u"forum";
    return v;
}

// Besides the replacements, the table fixes what stays untouched: an unknown name, and a macro
// whose closing ">" is missing. An empty line comes back as one space.
TEST(TMTParser, ReplacesEachMacroByItsValue) {
    struct TCase {
        const char* Line;
        const char* Expected;
    } cases[] = {
        {"Slide <%SlideIndex%> of <%SlidesCount%>", "Slide 3 of 12"},
        {"<%slideindex%>", "3"},
        {"<%SLIDESCOUNT%>", "12"},
        {"<%MainImg.PathNameExt%>", "C:\\Trips\\Rome\\a.jpg"},
        {"<%MainImg.PathName%>", "C:\\Trips\\Rome\\a"},
        {"<%MainImg.FileNameExt%>", "a.jpg"},
        {"<%MainImg.FileName%>", "a"},
        {"<%MainImg.FolderPath%>", "C:\\Trips\\Rome\\"},
        {"<%MainImg.FolderName%>", "Rome"},
        {"<%MainImg.Width%>x<%MainImg.Height%>", "640x480"},
        {"<%MainImg.Exif.Date%>", "2008:05:21"},
        {"<%MainImg.Exif.Time%>", "14:30:00"},
        {"<%MainImg.Exif.Comment%>/<%MainImg.Exif.Description%>", "holiday/forum"},
        {"no macros here", "no macros here"},
        {"<%Unknown%>", "<%Unknown%>"},
        {"<%SlideIndex%", "<%SlideIndex%"},
        {"", " "},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Line);
        TFakeValues values = RomeShow();
        TMTParser parser(values.Callback());
        EXPECT_EQ(N(parser.Parse(W(c.Line))), c.Expected);
    }
}

// With no values every answer is empty, so the second line loses both macros and still yields a
// single space, not one for each.
TEST(TMTParser, ALineWhoseOnlyMacroIsEmptyBecomesOneSpace) {
    TFakeValues values;
    TMTParser parser(values.Callback());
    EXPECT_EQ(N(parser.Parse(u"<%MainImg.Exif.Comment%>")), " ");
    EXPECT_EQ(N(parser.Parse(u"<%SlideIndex%><%SlidesCount%>")), " ");
}

TEST(TMTParser, AsksOncePerOccurrence) {
    struct TCase {
        const char* Line;
        const WideChar* Macro;
        int Asked;
    } cases[] = {
        {"<%MainImg.Exif.Date%> and <%MainImg.Exif.Date%>", KivMacroExifDate, 2},
        {"<%MainImg.Exif.Comment%>", KivMacroExifComment, 1},
        // every derived file macro asks for the full name
        {"<%MainImg.FileName%> <%MainImg.FolderName%> <%MainImg.PathNameExt%>", KivMacroPathNameExt,
         3},
        {"plain", KivMacroExifDate, 0},
    };
    // The source is made anew for each case, so the counts start from zero.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Line);
        TFakeValues values = RomeShow();
        TMTParser parser(values.Callback());
        parser.Parse(W(c.Line));
        // Reading a missing key with [] creates it with 0, which is what the "plain" case expects.
        EXPECT_EQ(values.Asked[c.Macro], c.Asked);
    }
}

// The second value spells its macro in capitals. It would match as well, letter case being
// ignored, so only the search position behind the inserted text keeps it from being expanded.
TEST(TMTParser, AValueHoldingItsOwnMacroIsNotExpandedAgain) {
    TFakeValues values;
    values.Values[KivMacroExifComment] = u"see <%MainImg.Exif.Comment%>!";
    values.Values[KivMacroPathNameExt] = u"<%MAINIMG.PATHNAMEEXT%>.jpg";
    TMTParser parser(values.Callback());
    EXPECT_EQ(N(parser.Parse(u"[<%MainImg.Exif.Comment%>][<%MainImg.Exif.Comment%>]")),
              "[see <%MainImg.Exif.Comment%>!][see <%MainImg.Exif.Comment%>!]");
    // Two questions for two macros in the line; the copies brought in by the values cause none.
    EXPECT_EQ(values.Asked[KivMacroExifComment], 2);
    EXPECT_EQ(N(parser.Parse(u"<%MainImg.PathNameExt%>")), "<%MAINIMG.PATHNAMEEXT%>.jpg");
}

TEST(TMTParser, WithoutACallbackFailsAnAssertion) {
    TMTParser parser;
    // The line holds no macro, which shows that the callback is checked before any search and not
    // at its first use.
    EXPECT_THROW(parser.Parse(u"x"), EAbort);
}

// The folder name needs two backslashes, so "Rome\a.jpg" gives nothing. In "\\a.jpg" they stand at
// 0 and 1 with no text between them, which also gives an empty name. Only the last extension is
// cut ("a.b.jpg" becomes "a.b"), and the time is everything after the first space, further spaces
// included.
TEST(MacroDerivations, CutNamesAndDates) {
    struct TCase {
        TMacroDerivation Derive;
        const char* Input;
        const char* Expected;
    } cases[] = {
        {&MacroFolderName, "C:\\Trips\\Rome\\a.jpg", "Rome"},
        {&MacroFolderName, "a.jpg", ""},
        {&MacroFolderName, "Rome\\a.jpg", ""},
        {&MacroFolderName, "\\\\a.jpg", ""},
        {&MacroFolderName, "x\\\\a.jpg", ""},
        {&MacroFolderPath, "a.jpg", ""},
        {&MacroFolderPath, "Rome\\a.jpg", "Rome\\"},
        {&MacroFileName, "a.b.jpg", "a.b"},
        {&MacroFileName, "pics\\noext", "noext"},
        {&MacroPathName, "pics\\a.jpg", "pics\\a"},
        {&MacroFileNameExt, "pics\\a.jpg", "a.jpg"},
        {&MacroExifDate, "2008:05:21", "2008:05:21"},
        {&MacroExifTime, "2008:05:21", ""},
        {&MacroExifDate, "", ""},
        {&MacroExifTime, "d t u", "t u"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Input);
        EXPECT_EQ(N(c.Derive(W(c.Input))), c.Expected);
    }
}

// Starting at 1 skips the macro at 0 and finds the next at 5, a position counted from the
// beginning of the text and not from the start given. A start of 9 lies beyond the five characters
// and finds nothing.
TEST(FindMacro, MatchesAsciiLettersWithoutCaseFromTheStart) {
    struct TCase {
        const char* Text;
        size_t Start;
        size_t Expected;
    } cases[] = {
        {"ab<%X%>", 0, 2},
        {"<%x%><%X%>", 1, 5},
        {"<%X%", 0, WideStringView::npos},
        {"", 0, WideStringView::npos},
        {"<%X%>", 9, WideStringView::npos},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(FindMacro(W(c.Text), u"<%X%>", c.Start), c.Expected);
    }
}

} // namespace
