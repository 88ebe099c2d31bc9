/*
 * Checks the action text parser against a table of texts with the kind, index and parameter each
 * must give, and the record filler against a record that already holds other values. The table
 * covers whole words, slide numbers, quoted parameters and texts with quotes or the parenthesis
 * left out.
 */
#include "KivLib2/KivClasses/KivActionInfo.h"

#include "RixLib/rixUTF8.h"

#include <gtest/gtest.h>

namespace {

TEST(KivActionInfo, ParseActionTextTable) {
    // One text and the full record expected from it, so a row for a word without parameter also
    // proves that no index or text is left behind.
    struct Row {
        const char16_t* text;
        uint8_t kind;
        int32_t index;
        const char16_t* param;
    };
    // Index 0 and -1 are kept apart here: "gotofirstslide" must give 0, while an empty or
    // unreadable number must give -1.
    const Row rows[] = {
        // Words without parameter, any letter case; only the whole text counts.
        {u"exit", KivActionExit, 0, u""},
        {u"NEXTSLIDE", KivActionNextSlide, 0, u""},
        {u"PrevSlide", KivActionPrevSlide, 0, u""},
        {u"help", KivActionHelp, 0, u""},
        {u"gotofirstslide", KivActionGotoSlide, 0, u""},
        {u"pause", KivActionPause, 0, u""},
        {u"print", KivActionPrint, 0, u""},
        {u"stop", KivActionStop, 0, u""},
        {u"closedialog", KivActionCloseDialog, 0, u""},
        {u"saveslide", KivActionSaveSlide, 0, u""},
        {u"changeprinter", KivActionChangePrinter, 0, u""},
        {u" nextslide", KivActionNone, 0, u""},
        {u"nextslide ", KivActionNone, 0, u""},
        {u"exits", KivActionNone, 0, u""},
        {u"", KivActionNone, 0, u""},
        // Slide jumps.
        {u"gotoslide(5)", KivActionGotoSlide, 5, u""},
        {u"GoToSlide(12)", KivActionGotoSlide, 12, u""},
        {u"gotoslide(abc)", KivActionGotoSlide, -1, u""},
        {u"gotoslide()", KivActionGotoSlide, -1, u""},
        {u"gotoslide(", KivActionGotoSlide, -1, u""},
        // Quoted parameters keep their letter case.
        {u"runapp(\"C:\\Prog Files\\App.EXE /Q\")", KivActionRunApp, 0,
         u"C:\\Prog Files\\App.EXE /Q"},
        {u"RUNAPPANDEXIT(\"x.exe\")", KivActionRunAppAndExit, 0, u"x.exe"},
        {u"openwebsite(\"http://Example.org\")", KivActionWebSite, 0, u"http://Example.org"},
        {u"writeemail(\"a@b.c\")", KivActionEmail, 0, u"a@b.c"},
        {u"runpresentation(\"other.kiv\")", KivActionRunShow, 0, u"other.kiv"},
        {u"runpresentationandreturn(\"r.exe\")", KivActionRunShowAndReturn, 0, u"r.exe"},
        {u"opendialog(\"About\")", KivActionOpenDialog, 0, u"About"},
        // Missing quotes are not required; shorter than the quotes is empty.
        {u"runapp(notepad)", KivActionRunApp, 0, u"notepad"},
        {u"runapp(\"notepad)", KivActionRunApp, 0, u"notepad"},
        {u"runapp(\")", KivActionRunApp, 0, u""},
        {u"runapp()", KivActionRunApp, 0, u""},
        {u"runapp(", KivActionRunApp, 0, u""},
        {u"runapp", KivActionNone, 0, u""},
    };
    for (const Row& r : rows) {
        const TKivActionInfo a = ParseActionText(r.text);
        // The text goes with each failure message, because the loop carries on after a failed row
        // and the row could not be told otherwise.
        const std::string what = WideToUTF8(r.text);
        EXPECT_EQ(a.Kind, r.kind) << what;
        EXPECT_EQ(a.Index, r.index) << what;
        // Both sides are converted to UTF-8, which keeps a mismatch readable in the test output.
        EXPECT_EQ(WideToUTF8(a.Text), WideToUTF8(r.param)) << what;
    }
}

TEST(KivActionInfo, MakeActionInfoFillsEveryField) {
    // Every field starts with a value other than the one set next, so a field that is not
    // overwritten makes the comparison fail.
    TKivActionInfo a{KivActionExit, 9, u"old"};
    MakeActionInfo(KivActionOpenDialog, 3, u"Dialog", a);
    EXPECT_EQ(a, (TKivActionInfo{KivActionOpenDialog, 3, u"Dialog"}));
}

} // namespace
