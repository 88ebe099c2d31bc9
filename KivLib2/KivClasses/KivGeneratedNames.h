// What the generated pictures ("Shadow: ", "PresetedMask: ", "PictureWithBorder: ",
// "Button: ", "Mask: ") share: their caps and the field reading of their names (a prefix,
// ":"-ended fields, numbers that read as 0 when they are none). Platform-neutral, C locale.
#pragma once

#include "RixLib/Graphics/rixIntGeometry.h"
#include "RixLib/Win32/tyrTypes.h"

#include <cstdint>
#include <vector>

// The most pixels a picture made from its name alone has (preset masks, button faces): a
// 4096 x 4096 square, far above any screen a show plays on. A name is outside data, so its
// sizes are refused beyond this before anything is allocated.
constexpr int64_t MaxGeneratedPixels = int64_t(16) * 1024 * 1024;
// The most pixels a picture made around another picture has (bordered pictures): as many as
// the picture loaders decode at most.
constexpr int64_t MaxFramedPixels = int64_t(64) * 1024 * 1024;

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
