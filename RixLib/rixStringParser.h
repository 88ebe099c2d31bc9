// TStringParser: the base of the line parsers, a text with a 1-based current index and
// scans over inclusive 1-based ranges. Platform-neutral; it knows no syntax of its own.
#pragma once

#include "RixLib/Win32/tyrTypes.h"

#include <cstdint>
#include <string_view>

using TCharPredicate = bool (*)(WideChar c);

class TStringParser : public TCommonObject {
public:
    TStringParser() = default;
    explicit TStringParser(WideString text) { SetText(std::move(text)); }

    // Replaces the text and puts the index back to 1.
    void SetText(WideString text);
    const WideString& Text() const { return m_text; }
    int32_t Length() const { return m_length; }
    int32_t Index() const { return m_index; }
    void SetIndex(int32_t index) { m_index = index; }
    // The character at a 1-based position; 0 outside 1 .. Length.
    WideChar CharAt(int32_t position) const {
        return position >= 1 && position <= m_length ? m_text[position - 1] : WideChar(0);
    }

    // Scans over start .. end inclusive; both are first clipped to 1 .. Length, and "end + 1"
    // and "start - 1" below are of the clipped range.
    // The first position from start whose character fails the predicate; end + 1 if all pass.
    int32_t SkipWhile(int32_t start, int32_t end, TCharPredicate predicate) const;
    // The first position from start whose character passes; end + 1 when none.
    int32_t SkipUntil(int32_t start, int32_t end, TCharPredicate predicate) const;
    // Going down from end, the first position whose character fails; start - 1 if all pass.
    int32_t SkipBackWhile(int32_t start, int32_t end, TCharPredicate predicate) const;
    // The first position whose character is in the set; end + 1 when none or set is empty.
    int32_t FindCharForward(int32_t start, int32_t end, WideStringView set) const;
    // Going down from end, the first position in the set; start - 1 when none or empty set.
    int32_t FindCharBackward(int32_t start, int32_t end, WideStringView set) const;

    // A blank is a space or a tab.
    static bool IsBlank(WideChar c) { return c == u' ' || c == u'\t'; }

protected:
    WideString m_text;
    int32_t m_length = 0;
    int32_t m_index = 1;
};
