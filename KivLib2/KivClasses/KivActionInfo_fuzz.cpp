// Action texts as a show writes them: the input is the text (each byte one character, a byte
// 0xFF followed by two bytes one UTF-16 unit, low byte first). Parsing must end, give a known
// kind, carry a parameter only for the words that take one (a piece of the text, never
// invented), and the action written back in its plain form must parse to the same action.
#include "KivLib2/KivClasses/KivActionInfo.h"

#include "RixLib/rixNumberText.h"

#include <cstdlib>

namespace {

WideString TextOf(const uint8_t* data, size_t size) {
    WideString text;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFF && i + 2 < size) {
            text.push_back(char16_t(data[i + 1] | data[i + 2] << 8));
            i += 2;
        } else {
            text.push_back(char16_t(data[i]));
        }
    }
    return text;
}

bool TakesText(uint8_t kind) {
    switch (kind) {
    case KivActionWebSite:
    case KivActionEmail:
    case KivActionRunApp:
    case KivActionRunAppAndExit:
    case KivActionRunShow:
    case KivActionRunShowAndReturn:
    case KivActionOpenDialog:
        return true;
    default:
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const WideString text = TextOf(data, size);
    const TKivActionInfo action = ParseActionText(text);
    if (action.Kind > KivActionChangePrinter)
        std::abort();
    if (action.Kind == KivActionNone && (action.Index != 0 || !action.Text.empty()))
        std::abort();
    if (!action.Text.empty() && (!TakesText(action.Kind) || text.find(action.Text) == text.npos))
        std::abort();
    if (ParseActionText(text) != action)
        std::abort();
    // The word and its parenthesis as written, then the plain form of the parameter.
    const size_t open = text.find(u'(');
    if (action.Kind == KivActionGotoSlide && open != text.npos) {
        const WideString plain = text.substr(0, open + 1) + IntToTextW(action.Index) + u")";
        if (ParseActionText(plain) != action)
            std::abort();
    } else if (TakesText(action.Kind)) {
        if (open == text.npos)
            std::abort();
        const WideString plain = text.substr(0, open + 1) + u"\"" + action.Text + u"\")";
        if (ParseActionText(plain) != action)
            std::abort();
    }
    return 0;
}
