// Text macros of the form "<%Name%>" in the lines of a text object: the slide number, the
// slide count and facts about the slide's main image. TMTParser replaces them; the values
// come from a callback (the owning text object). Platform-neutral. The parser knows only
// the macro names and how the derived values (file name, folder, date, time) are cut from
// their source values; where the values come from is the callback's business.
#pragma once

#include "RixLib/Win32/tyrTypes.h"
#include "RixLib/rixMethod.h"

#include <array>

class TMTParser;

// The macro texts, as the show writes them; letter case does not matter in a line.
inline constexpr WideChar KivMacroSlideIndex[] = u"<%SlideIndex%>";
inline constexpr WideChar KivMacroSlidesCount[] = u"<%SlidesCount%>";
inline constexpr WideChar KivMacroPathNameExt[] = u"<%MainImg.PathNameExt%>";
inline constexpr WideChar KivMacroPathName[] = u"<%MainImg.PathName%>";
inline constexpr WideChar KivMacroFileNameExt[] = u"<%MainImg.FileNameExt%>";
inline constexpr WideChar KivMacroFileName[] = u"<%MainImg.FileName%>";
inline constexpr WideChar KivMacroFolderPath[] = u"<%MainImg.FolderPath%>";
inline constexpr WideChar KivMacroFolderName[] = u"<%MainImg.FolderName%>";
inline constexpr WideChar KivMacroWidth[] = u"<%MainImg.Width%>";
inline constexpr WideChar KivMacroHeight[] = u"<%MainImg.Height%>";
inline constexpr WideChar KivMacroExifDate[] = u"<%MainImg.Exif.Date%>";
inline constexpr WideChar KivMacroExifTime[] = u"<%MainImg.Exif.Time%>";
inline constexpr WideChar KivMacroExifComment[] = u"<%MainImg.Exif.Comment%>";
inline constexpr WideChar KivMacroExifDescription[] = u"<%MainImg.Exif.Description%>";
// Every macro that names the main image begins with this.
inline constexpr WideChar KivMacroMainImagePrefix[] = u"<%MainImg.";

// The value of one macro, asked once per occurrence. The macro arrives as the constant
// above (not as the line spells it). May raise; the parser lets it through.
using TMacroValueCallback = TMethodOf<WideString(TMTParser* parser, WideStringView macro)>;

// A value derived from the callback's answer for a source macro.
using TMacroDerivation = WideString (*)(const WideString& value);

// One derived macro: the macro replaced, the macro asked, and how its value is cut.
struct TDerivedMacro {
    const WideChar* Macro;
    const WideChar* Source;
    TMacroDerivation Derive;
};

class TMTParser {
public:
    explicit TMTParser(TMacroValueCallback callback = {}) : m_callback(callback) {}

    void SetCallback(TMacroValueCallback callback) { m_callback = callback; }
    TMacroValueCallback Callback() const { return m_callback; }

    // Every macro of the line replaced; an empty result becomes a single space (the text
    // producer draws no line of its own for an empty one). An unset callback is a failed
    // assertion.
    WideString Parse(const WideString& text);

    // Replaces every occurrence of the macro (letter case ignored) by the callback's value.
    // The search goes on after an inserted value, so a value that holds the macro itself is
    // left as it is instead of being expanded without end.
    void ExpandMacro(WideString& text, WideStringView macro);
    // The same with the value derived from the callback's answer for another macro.
    void ExpandDerived(WideString& text, const TDerivedMacro& derived);

private:
    TMacroValueCallback m_callback;
};

// The derived macros in the order Parse expands them.
const std::array<TDerivedMacro, 7>& DerivedMacros();

// The derivations, for the callback's own use and the tests.
WideString MacroFileName(const WideString& path);    // last element without extension
WideString MacroPathName(const WideString& path);    // the path without extension
WideString MacroFileNameExt(const WideString& path); // last element
WideString MacroFolderPath(const WideString& path);  // the folder with its backslash
// The text between the last two backslashes; empty when the path holds fewer than two.
WideString MacroFolderName(const WideString& path);
// The text before the first space (all of it without one), and after it (empty without).
WideString MacroExifDate(const WideString& dateTime);
WideString MacroExifTime(const WideString& dateTime);

// The 0-based position of the first occurrence of an ASCII macro in the
// text at or after start, letters compared without case; npos when there is none.
size_t FindMacro(WideStringView text, WideStringView macro, size_t start);
