// Which characters a GDI font draws with its own glyphs, and ABC widths of glyphs, each in
// two forms chosen at start-up: GetFontUnicodeRanges and GetCharABCWidthsI on Windows NT 5
// and later, probing through GetCharacterPlacementW and per-character GetCharABCWidthsW on
// Windows 9x. Windows-bound (target only). Reentrant: each call uses its own screen DC.
#pragma once

#include "RixLib/rixBitUtils.h"
#include "RixLib/Win32/tyrTypes.h"

#include <windows.h>

#include <cstdint>

// Fills coverage (sized to 65,536 bits) with the UTF-16 code units that font draws with its
// own glyphs; nothing is set when the system lacks the function. defaultChar and
// defaultGlyph are the font's default character and its glyph (used by probing only).
using TFontCoverageFunc = void (*)(HFONT font, TBitSet& coverage, WideChar defaultChar,
                                   uint16_t defaultGlyph);
// ABC widths of count glyphs from position start: by the glyph indices (glyph-index form)
// or by the characters (per-character form). False when the system lacks the function or a
// call fails.
using TGlyphABCWidthsFunc = bool (*)(HDC dc, const WideChar* chars, const uint16_t* glyphs,
                                     int32_t count, int32_t start, ABC* out);

void FontCoverage(HFONT font, TBitSet& coverage, WideChar defaultChar, uint16_t defaultGlyph);
bool GlyphABCWidths(HDC dc, const WideChar* chars, const uint16_t* glyphs, int32_t count,
                    int32_t start, ABC* out);

// The forms themselves. A code unit reported twice by GetFontUnicodeRanges is an assertion
// failure.
void FontCoverageByRanges(HFONT font, TBitSet& coverage, WideChar defaultChar,
                          uint16_t defaultGlyph);
// The coverage of a GLYPHSET of size bytes: sets the bits of its ranges, up to U+FFFF, and
// reads no range beyond the size. A code unit reported twice is an assertion failure (the
// bits before it stay set).
void CoverageFromGlyphSet(const GLYPHSET& set, size_t size, TBitSet& coverage);
void FontCoverageByProbing(HFONT font, TBitSet& coverage, WideChar defaultChar,
                           uint16_t defaultGlyph);
bool CharWidthsByGlyphs(HDC dc, const WideChar* chars, const uint16_t* glyphs, int32_t count,
                        int32_t start, ABC* out);
bool CharWidthsByChars(HDC dc, const WideChar* chars, const uint16_t* glyphs, int32_t count,
                       int32_t start, ABC* out);

// Loads gdi32.dll, looks up GetFontUnicodeRanges and GetCharABCWidthsI (either may be
// missing) and chooses the forms by the Windows version code (1 to 5: probing and
// per-character widths). Called at start-up; FontCoverage and GlyphABCWidths call it on first
// use when nobody did. FinalizeTextApi frees the library.
void InitializeTextApi();
void FinalizeTextApi();
// Tests choose the forms (nullptr: the one the version gives) and hide the looked-up
// functions (as on a system that lacks them).
void SetTextApiForms(TFontCoverageFunc coverage, TGlyphABCWidthsFunc widths);
void SetTextApiFunctionsMissing(bool missing);
