// The generated-picture names of texts: "Text: " (a rendered text with every parameter) and
// "VectText: " (its stored outlines), font style names, the packing of lines into one field,
// and small helpers that other generated-picture names use. Platform-neutral. Nothing here
// draws; VectorizeTextKey only vectorizes.
#pragma once

#include "RixLib/Graphics/rixColors.h"
#include "RixLib/Graphics/rixFloatGeometry.h"
#include "RixLib/TextOut/rixFontParams.h"
#include "RixLib/VectorGraphics/rixTextProducer.h"
#include "RixLib/Win32/tyrTypes.h"
#include "RixLib/rixIniStorage.h"
#include "RixLib/rixStreams.h"
#include "RixLib/rixStrings.h"

#include <array>
#include <cstdint>

// "1" or "0".
WideString BoolToDigit(bool value);
// FloatToTextW with 6 decimal places.
WideString FloatToText6(double value);
// The red, green and blue bytes (bits 16-23, 8-15, 0-7) of a colour value.
std::array<uint8_t, 3> ColorToRGBBytes(TColorValue colour);

// "Bold", "Italic", "Underline", "StrikeOut" for the set bits, in that order, joined by ",".
WideString FontStyleToText(uint8_t style);
// The bits of the first four names of a comma list (blanks and tabs before a name skipped,
// names compared exactly; unknown names add nothing).
uint8_t TextToFontStyle(WideStringView text);
// The default's bits plus those the key's comma list names.
uint8_t IniReadFontStyle(TCommonIniSection* section, WideStringView key, uint8_t defaultStyle);

// A double quote, the lines joined by "^&", a double quote.
WideString JoinLinesQuoted(IStringList* lines);
// Replaces the lines: a text longer than one character loses a leading and a trailing double
// quote; an empty text becomes one blank; then each "^&" ends a line, and a "^" before any
// other character stays with it.
void SplitLinesQuoted(WideStringView text, IStringList* lines);

// "Text: " and twelve fields joined by ":": font name, scale, offset x, offset y (6 decimals
// each), style names, alignment, line spacing (2 decimals), the colour's four bytes from the
// least significant, the processed lines packed (call ProcessLines first).
WideString MakeTextKey(TTextProducer& producer, TColorValue colour, TPoint2F offset, float scale);
// Reads a "Text: " name into the producer (font name, style, alignment, line spacing and the
// lines) and the out values. Fields that do not read as numbers (or do not fit a float) take
// the defaults: scale 1, offset 0, alignment 1, spacing 0, colour bytes 255. The last field is
// the rest of the name.
void ParseTextKey(WideStringView name, TTextProducer& producer, std::array<uint8_t, 4>& colour,
                  TPoint2F& offset, float& scale);
// Only the offset (fields 3 and 4).
void ParseTextKeyHead(WideStringView name, TPoint2F& offset);
// The scale as a "Text: " name carries it: written with 6 decimals and read back as
// ParseTextKey reads it, so the scale the picture is drawn at.
float TextKeyScale(float scale);

// "VectText: " font name ":" style names ":" packed processed lines.
WideString MakeVectTextKey(TTextProducer& producer);
// Reads a "VectText: " name: the font's name and style are set, the lines replaced.
void ParseVectTextKey(WideStringView name, IStringList* lines, TFontParams& font);
// The "VectText: " name of a "Text: " name (its fields 1, 5 and 12 onward).
WideString TextKeyToVectTextKey(WideStringView textName);
// The outline stream of a "VectText: " name: each line vectorized in the default font with
// the name's font name and style ("Times New Roman" when that is not TrueType) and stored
// one after the other. Needs the create-vectorizer hook (assertion otherwise); the caller
// owns the stream, positioned at 0.
TOwned<TMemoryStream> VectorizeTextKey(WideStringView vectorName);
