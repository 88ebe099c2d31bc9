// GDI fonts from font parameter records: font handles at the screen's resolution, the
// system's message font as a record, and text metrics of a device context. Windows-bound
// (target only). Glyph coverage and ABC widths are in winTextApi; font substitution is not
// here.
#pragma once

#include "RixLib/TextOut/rixFontParams.h"

#include <windows.h>

#include <cstdint>

struct TScreenDpi {
    int32_t X = 96;
    int32_t Y = 96;
};

struct TFontTextMetrics {
    int32_t Ascent = 0;
    int32_t Descent = 0;
    int32_t Height = 0;
};

// LOGPIXELSX and LOGPIXELSY of the screen's device context.
TScreenDpi GetScreenDpi();
// A LOGFONT of height -(size x dpi / 72 rounded to the nearest integer; held within
// +-(2^31 - 1), 0 for a size that is not a number), weight 700 for bold and the default
// otherwise, italic, underline and strike-out from the style bits, proof quality and the
// default character set; the wide call on Unicode Windows, else the 8-bit one with the name
// in the system code page. A name longer than 31 characters is cut to its
// first 31 (the face field's room). The caller owns (deletes) the handle; nullptr when GDI refuses.
HFONT CreateFontForDpi(const WideString& name, int32_t dpi, uint8_t style, float size);
// CreateFontForDpi at the screen's vertical resolution.
HFONT CreateFontFromParams(const TFontParams& font);
// Name from the face name (at most 32 characters), size -height x 72 / dpi, bold from weight
// 700 up, and the italic, underline and strike-out bits; colours and flag 0.
TFontParams LogFontToParams(const LOGFONTW& logFont, int32_t dpi);
// The message font of the non-client metrics, or "Tahoma" (Windows XP and later) or
// "MS Sans Serif" at 8.25 points when they cannot be read; text colour COLOR_BTNTEXT, second
// colour COLOR_BTNFACE, flag 0.
TFontParams GetMessageFontParams();
// Ascent, descent and height of the font selected into dc (zeros when GDI refuses).
TFontTextMetrics GetFontTextMetrics(HDC dc);
