/*
 * Replaces macros in a line by running one complete search-and-replace pass over the text for each
 * known macro, asking the callback for a value at each occurrence found. Parse runs the direct
 * macros first and then the derived ones, whose values are cut from the callback's answer by the
 * small path and date functions below. All passes share the same working text, so their order
 * matters: a later pass also sees what an earlier one inserted.
 */
#include "KivLib2/KivClasses/Kiv_MacrosToTextParser.h"

#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrFileUtils.h"
#include "RixLib/Win32/tyrStringUtils.h"

size_t FindMacro(WideStringView text, WideStringView macro, size_t start) {
    // An empty macro would match at every position and keep ReplaceAll from ending. A start beyond
    // the end needs no check, as the loop then doesn't run.
    if (macro.empty() || text.size() < macro.size())
        return WideStringView::npos;
    for (size_t i = start; i + macro.size() <= text.size(); ++i) {
        size_t j = 0;
        while (j < macro.size() && AsciiLowerChar(text[i + j]) == AsciiLowerChar(macro[j]))
            ++j;
        if (j == macro.size())
            return i;
    }
    return WideStringView::npos;
}

namespace {

template <class TValue>
void ReplaceAll(WideString& text, WideStringView macro, TValue value) {
    size_t at = FindMacro(text, macro, 0);
    while (at != WideStringView::npos) {
        text.erase(at, macro.size());
        // The value is asked after the macro has been cut out, so an exception here leaves the
        // text without it. Parse works on a copy, and its caller's line stays whole.
        WideString inserted = value();
        text.insert(at, inserted);
        at = FindMacro(text, macro, at + inserted.size());
    }
}

} // namespace

void TMTParser::ExpandMacro(WideString& text, WideStringView macro) {
    ReplaceAll(text, macro, [&] { return m_callback(this, macro); });
}

void TMTParser::ExpandDerived(WideString& text, const TDerivedMacro& derived) {
    ReplaceAll(text, derived.Macro,
               [&] { return derived.Derive(m_callback(this, derived.Source)); });
}

WideString TMTParser::Parse(const WideString& text) {
    Assert(static_cast<bool>(m_callback), "TMTParser: no value callback");
    WideString result = text;
    // A path holding "<%MainImg.FileName%>" would have that part expanded by the later derived
    // pass, while "<%SlideIndex%>" inside it would stay, because that pass is over.
    static constexpr const WideChar* direct[] = {
        KivMacroSlideIndex,  KivMacroSlidesCount,     KivMacroWidth,       KivMacroHeight,
        KivMacroExifComment, KivMacroExifDescription, KivMacroPathNameExt,
    };
    for (const WideChar* macro : direct)
        ExpandMacro(result, macro);
    for (const TDerivedMacro& derived : DerivedMacros())
        ExpandDerived(result, derived);
    if (result.empty())
        result = u" ";
    return result;
}

WideString MacroFileName(const WideString& path) {
    return ReplaceExtension(NameOfPath(path), {});
}

WideString MacroPathName(const WideString& path) {
    return ReplaceExtension(path, {});
}

WideString MacroFileNameExt(const WideString& path) {
    return NameOfPath(path);
}

WideString MacroFolderPath(const WideString& path) {
    return DirectoryOfPath(path, true);
}

WideString MacroFolderName(const WideString& path) {
    // For "C:\Trips\Rome\a.jpg" the last two backslashes are at 13 and 8, so four characters from
    // 9 give "Rome". A last backslash at 0 returns early, since last - 1 would wrap round and
    // search from the end again.
    size_t last = path.rfind(u'\\');
    if (last == WideString::npos || last == 0)
        return {};
    size_t before = path.rfind(u'\\', last - 1);
    if (before == WideString::npos)
        return {};
    return path.substr(before + 1, last - before - 1);
}

WideString MacroExifDate(const WideString& dateTime) {
    size_t space = dateTime.find(u' ');
    return space == WideString::npos ? dateTime : dateTime.substr(0, space);
}

WideString MacroExifTime(const WideString& dateTime) {
    size_t space = dateTime.find(u' ');
    return space == WideString::npos ? WideString() : dateTime.substr(space + 1);
}

const std::array<TDerivedMacro, 7>& DerivedMacros() {
    // The file rows all ask for the full path. The two Exif rows name themselves as source, so the
    // callback answers them with the uncut "date time" text.
    static const std::array<TDerivedMacro, 7> macros = {{
        {KivMacroFileName, KivMacroPathNameExt, &MacroFileName},
        {KivMacroPathName, KivMacroPathNameExt, &MacroPathName},
        {KivMacroFileNameExt, KivMacroPathNameExt, &MacroFileNameExt},
        {KivMacroFolderPath, KivMacroPathNameExt, &MacroFolderPath},
        {KivMacroFolderName, KivMacroPathNameExt, &MacroFolderName},
        {KivMacroExifDate, KivMacroExifDate, &MacroExifDate},
        {KivMacroExifTime, KivMacroExifTime, &MacroExifTime},
    }};
    return macros;
}
