/*
 * Scans a text by 1-based position, forwards or backwards, for the first character that meets a
 * test or belongs to a set. The scans take their range as arguments and neither read nor move
 * m_index, so a caller that wants to advance stores the result with SetIndex. Each scan clips its
 * range before walking it, and a miss gives the position just beyond the clipped range.
 */
#include "RixLib/rixStringParser.h"

#include <algorithm>

void TStringParser::SetText(WideString text) {
    m_text = std::move(text);
    // Measured on m_text because text has been moved from.
    m_length = static_cast<int32_t>(m_text.size());
    m_index = 1;
}

namespace {

// Clips start .. end to 1 .. length.
inline void Clip(int32_t length, int32_t& start, int32_t& end) {
    start = std::max(start, 1);
    end = std::min(end, length);
}

} // namespace

int32_t TStringParser::SkipWhile(int32_t start, int32_t end, TCharPredicate predicate) const {
    Clip(m_length, start, end);
    for (int32_t i = start; i <= end; ++i)
        if (!predicate(m_text[i - 1]))
            return i;
    // An empty range gives back start: 6 .. 5 in a longer text yields max(5, 5) + 1 = 6.
    return std::max(end, start - 1) + 1;
}

int32_t TStringParser::SkipUntil(int32_t start, int32_t end, TCharPredicate predicate) const {
    Clip(m_length, start, end);
    for (int32_t i = start; i <= end; ++i)
        if (predicate(m_text[i - 1]))
            return i;
    return std::max(end, start - 1) + 1;
}

int32_t TStringParser::SkipBackWhile(int32_t start, int32_t end, TCharPredicate predicate) const {
    Clip(m_length, start, end);
    for (int32_t i = end; i >= start; --i)
        if (!predicate(m_text[i - 1]))
            return i;
    // The mirror of the forward miss: 6 .. 5 yields min(6, 6) - 1 = 5.
    return std::min(start, end + 1) - 1;
}

int32_t TStringParser::FindCharForward(int32_t start, int32_t end, WideStringView set) const {
    Clip(m_length, start, end);
    if (!set.empty())
        for (int32_t i = start; i <= end; ++i)
            if (set.find(m_text[i - 1]) != WideStringView::npos)
                return i;
    return std::max(end, start - 1) + 1;
}

int32_t TStringParser::FindCharBackward(int32_t start, int32_t end, WideStringView set) const {
    Clip(m_length, start, end);
    if (!set.empty())
        for (int32_t i = end; i >= start; --i)
            if (set.find(m_text[i - 1]) != WideStringView::npos)
                return i;
    return std::min(start, end + 1) - 1;
}
