// Typed readers over the value texts of a section or nested object: integers, floats,
// booleans, enumerations by name lists, comma-separated lists, colours, pairs and
// rectangles. Platform-neutral. Every reader falls back to the caller's default when the
// name is missing (or the section is nil) or the text does not convert; nothing raises.
#pragma once

#include "RixLib/Graphics/rixColors.h"
#include "RixLib/Graphics/rixFloatGeometry.h"
#include "RixLib/Win32/tyrTypes.h"
#include "RixLib/rixIniStorage.h"

#include <cstdint>
#include <span>

// Two integers read from one value.
struct TIntPair {
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const TIntPair&) const = default;
};

// The value text converted as a whole (optional sign, decimal digits, or hexadecimal
// digits after "$").
int32_t IniReadInteger(TCommonIniSection* section, WideStringView name, int32_t defaultValue);
// The same with a 64-bit default, of which the low 32 bits are returned.
int32_t IniReadIntegerDefault64(TCommonIniSection* section, WideStringView name,
                                int64_t defaultValue);
double IniReadFloat(TCommonIniSection* section, WideStringView name, double defaultValue);
// Strictly decimal (optional "-", no blanks): true when not 0; a word gives the default.
bool IniReadBool(TCommonIniSection* section, WideStringView name, bool defaultValue);
// The index of the first name equal to the value (exactly, or in lower case for the Text
// form).
int32_t IniReadEnum(TCommonIniSection* section, WideStringView name,
                    std::span<const WideStringView> names, int32_t defaultValue);
int32_t IniReadEnumText(TCommonIniSection* section, WideStringView name,
                        std::span<const WideStringView> names, int32_t defaultValue);

// List readers split the value at ",": blanks and tabs before an item are skipped, blanks
// before the next "," stay in the item, and an empty value is one empty item. The first
// items, as many as the array holds, are stored; the result is the count of all items (0
// for a missing name). The numeric forms return the bitwise NOT of the index of the first
// stored item that does not convert instead (a negative number).
int32_t IniReadTextList(TCommonIniSection* section, WideStringView name,
                        std::span<WideString> texts);
int32_t IniReadIntList(TCommonIniSection* section, WideStringView name, std::span<int32_t> numbers);
int32_t IniReadFloatList(TCommonIniSection* section, WideStringView name,
                         std::span<double> numbers);

// Exactly three integers red, green, blue, each clamped to 0..255; otherwise the default
// colour value's red, green and blue bytes.
void IniReadColor(TCommonIniSection* section, WideStringView name, TFColor& colour,
                  TColorValue defaultValue);
// Exactly four integers red, green, blue, alpha, each clamped to 0..255 and packed as
// 0xAARRGGBB; otherwise the default.
TColorValue IniReadColorAlpha(TCommonIniSection* section, WideStringView name,
                              TColorValue defaultValue);
// Exactly two integers, two floats, or four floats (left, top, right, bottom in text
// order); otherwise the default. True when the value was read.
bool IniReadIntPair(TCommonIniSection* section, WideStringView name, TIntPair defaultValue,
                    TIntPair& pair);
bool IniReadFloatPair(TCommonIniSection* section, WideStringView name, TPoint2F defaultValue,
                      TPoint2F& pair);
bool IniReadFloatRect(TCommonIniSection* section, WideStringView name, TRectF defaultValue,
                      TRectF& rect);
