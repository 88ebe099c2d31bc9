/*
 * Turns the action text of a show into an action record by comparing a lower-case copy with two
 * word tables. Whole-text words are tried first, then words that end in an opening parenthesis and
 * are matched as heads. The parameter is cut from the original text, so its letter case survives.
 * A text that matches neither table leaves the record at its defaults, which mean no action.
 */
#include "KivLib2/KivClasses/KivActionInfo.h"

#include "RixLib/Win32/tyrStringUtils.h"
#include "RixLib/rixNumberText.h"

void MakeActionInfo(uint8_t kind, int32_t index, const WideString& text, TKivActionInfo& out) {
    out.Kind = kind;
    out.Index = index;
    out.Text = text;
}

namespace {

struct TWord {
    const char16_t* Word;
    uint8_t Kind;
    int32_t Index;
};

// These must equal the whole text. "gotofirstslide" shares its kind with "gotoslide(" and differs
// by index 0, which stands for the first slide.
constexpr TWord PlainWords[] = {
    {u"exit", KivActionExit, 0},
    {u"nextslide", KivActionNextSlide, 0},
    {u"prevslide", KivActionPrevSlide, 0},
    {u"help", KivActionHelp, 0},
    {u"gotofirstslide", KivActionGotoSlide, 0},
    {u"pause", KivActionPause, 0},
    {u"print", KivActionPrint, 0},
    {u"stop", KivActionStop, 0},
    {u"closedialog", KivActionCloseDialog, 0},
    {u"saveslide", KivActionSaveSlide, 0},
    {u"changeprinter", KivActionChangePrinter, 0},
};

// The parenthesis belongs to the word: "runapp(" is no head of "runappandexit(", so the order of
// the rows does not matter.
constexpr TWord ParamWords[] = {
    {u"gotoslide(", KivActionGotoSlide, 0},
    {u"openwebsite(", KivActionWebSite, 0},
    {u"writeemail(", KivActionEmail, 0},
    {u"runapp(", KivActionRunApp, 0},
    {u"runappandexit(", KivActionRunAppAndExit, 0},
    {u"runpresentation(", KivActionRunShow, 0},
    {u"runpresentationandreturn(", KivActionRunShowAndReturn, 0},
    {u"opendialog(", KivActionOpenDialog, 0},
};

} // namespace

TKivActionInfo ParseActionText(WideStringView text) {
    TKivActionInfo action;
    const WideString lower = LowerCaseW(text);
    for (const TWord& w : PlainWords)
        if (lower == w.Word) {
            MakeActionInfo(w.Kind, w.Index, u"", action);
            return action;
        }
    for (const TWord& w : ParamWords) {
        const WideStringView word = w.Word;
        if (lower.size() < word.size() || WideStringView(lower).substr(0, word.size()) != word)
            continue;
        // The length of the matched word is used as an offset into the original text, so the
        // lower-case copy must keep the same length up to there.
        WideStringView param = text.substr(word.size());
        if (w.Kind == KivActionGotoSlide) {
            // Up to, not including, the last character (the closing parenthesis).
            param = param.substr(0, param.empty() ? 0 : param.size() - 1);
            // "gotoslide(12)" leaves "12" here and gives index 12; "gotoslide(" leaves an empty
            // text and gives -1.
            MakeActionInfo(w.Kind, TextToIntDef(param, -1), u"", action);
            return action;
        }
        // The parenthesis has to go first, as it hides the closing quote. Each step checks for
        // empty again: a lone quote left from runapp(") is taken by the front check, and nothing
        // remains for the last one.
        if (!param.empty() && param.back() == u')')
            param.remove_suffix(1);
        if (!param.empty() && param.front() == u'"')
            param.remove_prefix(1);
        if (!param.empty() && param.back() == u'"')
            param.remove_suffix(1);
        MakeActionInfo(w.Kind, 0, WideString(param), action);
        return action;
    }
    return action;
}
