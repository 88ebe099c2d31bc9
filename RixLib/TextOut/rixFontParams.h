// The font parameter record that the whole text layer passes around (name, size in points,
// style bits, two colours, a flag byte) and its comparison. Platform-neutral; the GDI fonts
// made from it are in RixLib/Win32/winFontUtils.
#pragma once

#include "RixLib/Graphics/rixColors.h"
#include "RixLib/Win32/tyrTypes.h"

#include <cstdint>

// Style bits.
constexpr uint8_t fsBold = 1;
constexpr uint8_t fsItalic = 2;
constexpr uint8_t fsUnderline = 4;
constexpr uint8_t fsStrikeOut = 8;

struct TFontParams {
    WideString Name;
    float Size = 0; // points
    uint8_t Style = 0;
    TFColor Color{0, 0, 0};
    TFColor SecondColor{0, 0, 0};
    uint8_t Flag = 0;
};

// Two records name the same font when the names are equal (exact comparison), the sizes are
// equal and the styles are equal; colours and flag do not count.
inline bool SameFont(const TFontParams& a, const TFontParams& b) {
    return a.Name == b.Name && a.Size == b.Size && a.Style == b.Style;
}

void MakeFontParams(const WideString& name, uint8_t style, uint8_t flag, float size, TFColor color,
                    TFColor secondColor, TFontParams& out);
