/*
 * Fills every field of a font record owned by the caller, overwriting whatever it held before.
 */
#include "RixLib/TextOut/rixFontParams.h"

void MakeFontParams(const WideString& name, uint8_t style, uint8_t flag, float size, TFColor color,
                    TFColor secondColor, TFontParams& out) {
    out.Name = name;
    out.Size = size;
    out.Style = style;
    out.Color = color;
    out.SecondColor = secondColor;
    out.Flag = flag;
}
