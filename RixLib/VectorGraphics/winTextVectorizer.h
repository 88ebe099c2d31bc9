// The GDI vectorizer: glyph outlines of Windows fonts (GetGlyphOutlineW, unhinted Bezier
// form, y growing downward), placed by GetCharacterPlacementW with kerning, ligatures and
// reordering, each glyph drawn by the font its run of the text was given. Windows-bound
// (target only). Font substitution itself lives elsewhere and plugs in through
// SetFontSubstitution; without it the whole text is one run in the requested font.
#pragma once

#include "RixLib/TextOut/rixFontParams.h"
#include "RixLib/VectorGraphics/rixTextVectorizer.h"

#include <windows.h>

#include <cstdint>
#include <vector>

// One run of a text drawn by one font: Start is 1-based, Length in code units.
struct TFontRun {
    int32_t Start = 1;
    int32_t Length = 0;
    TFontParams Font;
};

// The font substitution's side, called under the vectorizer lock: split a text into runs of
// one font each, and give the (cached, not to be deleted) handle of a font.
using TSplitRunsFunc = void (*)(const WideString& text, const TFontParams& font,
                                std::vector<TFontRun>& runs);
using TFontHandleFunc = HFONT (*)(const TFontParams& font);
// nullptr restores the stand-ins: one run, and a font cache of this unit kept until
// FinalizeWinTextVectorizer.
void SetFontSubstitution(TSplitRunsFunc split, TFontHandleFunc handle);

struct TGlyphInfo {
    TFontParams Font; // the font that draws the glyph
    uint16_t Glyph = 0;
    int32_t Advance = 0; // pixels to the next glyph
};

// Any number of these may work on several threads at once: one lock, shared by the whole
// process, serializes every use of the shared screen DC and of the font substitution.
class TWinVectorizer : public TVectorizer {
public:
    // True unless reading some glyph's ABC widths failed; every glyph stays in the text (a
    // glyph whose outline cannot be read has an empty path; a run whose placement fails keeps
    // one glyph per character with glyph index 0 and advance 0).
    bool Vectorize(const TFontParams& font, const WideString& line, TVectorText& text) override;
    // Ascent and descent, underscore and strike-out position and size of the font's outline
    // metrics (zeros when it has none).
    void GetLineMetrics(const TFontParams& font, TLineMetrics& metrics) override;
    // The TrueType bit of the font's pitch and family.
    bool IsTrueType(const TFontParams& font) override;

private:
    void AddRun(const TFontRun& run);
    bool FillGlyph(int32_t index, TVectorGlyph& glyph);
    // Under the lock.
    void ReadLineMetrics(const TFontParams& font, TLineMetrics& metrics);

    WideString m_text;
    TFontParams m_font;
    std::vector<TGlyphInfo> m_glyphs;
    int32_t m_glyphCount = 0;
    int32_t m_pen = 0;
    std::vector<uint16_t> m_indices;
    WideString m_chars;
};

TVectorizer* CreateWinVectorizer();

// Takes the shared screen DC and lock and installs CreateWinVectorizer as the create hook;
// the finalization puts the previous hook back, frees the cached fonts and releases both.
// Called once each by the main program (and by tests).
void InitializeWinTextVectorizer();
void FinalizeWinTextVectorizer();

// Reads the outline of one glyph index of the font selected into dc, in the form this unit
// stores (exposed for tests). False and an empty path when GDI reports an error (GDI_ERROR as
// the size included) or the buffer is malformed.
bool ReadGlyphOutline(HDC dc, uint16_t glyph, TPath& path);

// Tests put their own glyph placement and outline reader in place of GetCharacterPlacementW
// and ReadGlyphOutline (nullptr restores each).
using TCharacterPlacementFunc = DWORD(WINAPI*)(HDC dc, LPCWSTR text, int length, int maxExtent,
                                               LPGCP_RESULTSW results, DWORD flags);
using TGlyphOutlineReader = bool (*)(HDC dc, uint16_t glyph, TPath& path);
void SetVectorizerReaders(TCharacterPlacementFunc placement, TGlyphOutlineReader outline);
