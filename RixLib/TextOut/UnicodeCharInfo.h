// The Unicode character table: one record per UTF-16 code unit of the Basic Multilingual
// Plane (coarse category, simple case mappings, two-unit canonical decompositions and
// compositions, canonical combining classes). Platform-neutral. Supplementary planes, full
// case mappings and decompositions of more than two units are left out.
#pragma once

#include "RixLib/Win32/tyrTypes.h"

#include <cstdint>
#include <vector>

// Coarse categories of TWideCharInfo::Category.
enum : uint8_t {
    ucUnassigned = 0,
    ucLetter = 1,
    ucCombiningMark = 2,
    ucNumber = 3,
    ucSeparator = 4, // space, line or paragraph separator
    ucControl = 5,   // control, format, surrogate or private use
    ucPunctuation = 6,
    ucSymbol = 7,
};

// A composition kept on its mark: Base followed by the mark composes to Composed.
struct TMapInfo {
    WideChar Base = 0;
    WideChar Composed = 0;
    bool operator==(const TMapInfo&) const = default;
};

struct TWideCharInfo {
    WideChar Upper = 0; // the code unit itself when there is no mapping
    WideChar Lower = 0;
    uint8_t Category = ucUnassigned;
    uint8_t Composes = 0;  // 1: some decomposition ends in this code unit
    uint8_t UpperFlag = 0; // an uppercase letter
    uint8_t TitleFlag = 0; // a titlecase letter
    uint8_t Paired = 0;    // Upper and Lower map onto each other
    uint8_t Assigned = 0;  // Category is not ucUnassigned
    uint8_t CombiningClass = 0;
    std::vector<WideChar> Decomposition; // empty, or base and mark
    std::vector<WideChar> Titlecase;     // empty, or the titlecase letter of a digraph form
    std::vector<TMapInfo> Compositions;  // on a mark, in the code order of the composed
};

constexpr int32_t UnicodeTableSize = 65536;

// Expands the packed tables into the table; runs once, on the first call (from any thread:
// the first caller builds while later ones wait). The program calls it at start-up.
void BuildUnicodeTable();
// The table, indexed by the code unit (built on first use). Never changed once built; safe
// to read from any thread.
const TWideCharInfo* UnicodeTable();
inline const TWideCharInfo& WideCharInfo(WideChar c) {
    return UnicodeTable()[c];
}
// What the font substitution asks: whether c is a combining mark, kept in its base's run.
inline bool IsCombiningMark(WideChar c) {
    return WideCharInfo(c).Category == ucCombiningMark;
}
