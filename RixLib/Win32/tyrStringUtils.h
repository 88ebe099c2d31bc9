// String helpers shared by the whole system: ASCII-fast upper and lower case, locale
// comparison, trimming, character tests and placeholder formatting. Platform-neutral in
// its interface; on Windows non-ASCII case and comparison go to the system (wide calls,
// or 8-bit calls while the ANSI-case flag is set); the host build uses a built-in stand-in
// covering Latin-1, Latin Extended-A, Greek and Cyrillic letters.
#pragma once

#include "RixLib/Win32/tyrTypes.h"

#include <cstdint>
#include <string_view>
#include <vector>

// True when non-ASCII case conversion must use the 8-bit Windows calls: version codes 1 to
// 5 (Windows 95, 98, ME, NT 4.0), a forced version code included. A test may set the flag
// outright and reset it to follow the version code again; not while others convert.
bool AnsiCaseFlag();
void SetAnsiCaseFlag(bool value);
void ResetAnsiCaseFlag();

// The 128-entry ASCII case tables: the letters mapped, every other code below 128 to
// itself. Characters of 128 or more are returned unchanged.
// Inline: lookups compare names through them one character at a time.
inline WideChar AsciiUpperChar(WideChar c) {
    return c >= u'a' && c <= u'z' ? WideChar(c - 32) : c;
}
inline WideChar AsciiLowerChar(WideChar c) {
    return c >= u'A' && c <= u'Z' ? WideChar(c + 32) : c;
}

// Case conversion; the result is the converted range alone. Ranges are 1-based (start)
// with a count; a range is clipped to the text (a start below 1 is taken as 1). The
// leading run of characters below 128 uses the tables; from the first other character
// on, the rest goes to the system (which may give fewer characters back; only those are
// kept).
WideString UpperCaseW(WideStringView text);
WideString LowerCaseW(WideStringView text);
WideString UpperCaseHead(WideStringView text, int32_t count);
WideString UpperCaseRange(WideStringView text, int32_t start, int32_t count);
WideString LowerCaseRange(WideStringView text, int32_t start, int32_t count);

// Locale comparison (user default locale, string sort): -1, 0 or 1. An empty side
// compares by length only. On Windows a failing comparison call raises EOSError through
// RaiseLastOsError (except "not implemented", which falls back to the 8-bit call).
int32_t CompareWideText(WideStringView a, WideStringView b, bool ignoreCase);
// The same over the ranges (1-based start, count) of two texts, clipped to the texts.
int32_t CompareWideTextRange(WideStringView a, int32_t startA, int32_t countA, WideStringView b,
                             int32_t startB, int32_t countB, bool ignoreCase);

// Removes leading and trailing spaces (the space character only).
WideString TrimW(WideStringView text);
// Removes trailing characters up to and including the space (control characters, spaces).
WideString TrimRightW(WideStringView text);
// True when 1 <= index <= length of text and the character at index occurs in set.
bool HasCharAt(WideStringView set, WideStringView text, int32_t index);

// Copies the pattern, replacing "%N" (N decimal digits, 1-based) with the N-th argument;
// a "%" without digits or with N out of range is dropped together with its digits. An
// inserted argument is not scanned again.
WideString FormatArgs(WideStringView pattern, const std::vector<WideString>& args);
AnsiString FormatArgs(std::string_view pattern, const std::vector<AnsiString>& args);
