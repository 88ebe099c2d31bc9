// The field reading shared by the names of generated pictures ("Shadow: ", "PresetedMask: ",
// "PictureWithBorder: ", "Button: "): a prefix, ":"-ended fields, numbers that read as 0 when
// they are none. Platform-neutral, C locale.
#pragma once

#include "RixLib/Win32/tyrTypes.h"

#include <cstdint>
#include <vector>

// True when the name begins with the prefix; the rest is what follows it.
bool SplitNamePrefix(const WideString& name, WideStringView prefix, WideStringView& rest);
// Splits off `count` fields, each ended by ":"; the text after the last of them (colons
// included) stays in `rest`. Fields the name does not have are empty.
std::vector<WideStringView> SplitNameFields(WideStringView& rest, size_t count);
// The field as an integer, `otherwise` when it is not one.
int32_t NameFieldInt(WideStringView field, int32_t otherwise = 0);
// The field as a float; 0 when it is no number or lies beyond the float range (a value that
// could not be written back).
float NameFieldFloat(WideStringView field);
