// Per-character font fallback: TFontReplacer splits a text into runs and names the font that
// draws each run. Characters the requested font lacks go to the first fallback font that
// has them, sized so that its ascent matches; a base character and its combining marks stay
// in one run. The replacer also caches the GDI font handles of the text layer. Windows-bound
// (target only). Leaves out surrogate pairs (code units are looked at one by one).
#pragma once

#include "RixLib/TextOut/rixFontParams.h"
#include "RixLib/Win32/tyrTypes.h"
#include "RixLib/Win32/winFontUtils.h"
#include "RixLib/Win32/winTextApi.h"
#include "RixLib/rixBitUtils.h"
#include "RixLib/rixHashLists.h"
#include "RixLib/rixLists.h"

#include <windows.h>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The handle cache keeps at most this many fonts; the least recently asked for goes first.
constexpr int32_t FontHandleCacheLimit = 64;

// A registered font: its coverage per style (index style and 3: regular, bold, italic, bold
// italic), its default character and that character's glyph, and the last size match.
class TFontItem : public TCommonObject {
public:
    std::unique_ptr<TBitSet> Glyphs[4];
    TFontParams Font;
    WideChar DefaultChar = u'?';
    uint16_t DefaultGlyph = 3;
    // The size match cached for one requested font's metrics and style.
    TFontTextMetrics MatchMetrics;
    uint8_t MatchStyle = 0;
    bool MatchValid = false;
    double MatchSize = 0;
};

// A font handle of the cache, deleted with the item.
class THashFontItem : public TCommonObject {
public:
    THashFontItem(const TFontParams& font, HFONT handle) : Font(font), Handle(handle) {}
    void Dispose() override;
    TFontParams Font;
    HFONT Handle;
};

// Contract: one replacer serves the process (GlobalFontReplacer); every caller holds the
// vectorizer's lock, and the replacer takes its own lock as well, so any thread may call it.
// Handles it gives out stay owned by it: they must not be deleted, and stay valid until
// FontHandleCacheLimit other fonts have been asked for since (callers select a handle, use
// it and put the previous font back before asking for another). Failed consistency checks
// are assertions (EAbort). The run handler is called on the caller's thread under the lock.
class TFontReplacer : public TCommonObject {
public:
    // text, 1-based start, the run's font, character count.
    using TRunHandler = std::function<void(const WideString& text, int32_t start,
                                           const TFontParams& font, int32_t count)>;

    // The coverage function fills the coverage sets (the one chosen at start-up unless a
    // test gives its own).
    explicit TFontReplacer(TFontCoverageFunc coverage = FontCoverage);
    // Only while the unit is finishing (FontReplacerFinishing); else the assertion "Can't
    // dispose FontRegister Before Finishing Program".
    void Dispose() override;

    // Registers a font under its name; a name registered already is the assertion "Font has
    // been registered already!". A coverage function that fails for one style leaves that
    // set with what it had filled; the font is registered all the same.
    TFontItem* RegisterFont(const TFontParams& font, bool asFallback);
    // The registered item of a name, nullptr when none.
    TFontItem* FindFont(const WideString& name);
    int32_t FallbackCount() const { return m_fallbacks.Count(); }
    TFontItem* Fallback(int32_t index) const { return m_fallbacks.GetAs<TFontItem>(index); }

    // The cached handle of the font (same name, size and style), made when missing; nullptr
    // when GDI cannot make one.
    HFONT GetFontHandle(const TFontParams& font);
    int32_t FontHandleCount() const { return int32_t(m_handleOrder.size()); }

    // Reports the runs of count characters of text from the 1-based start through the run
    // handler, in display order of the text's direction runs. Every character is reported
    // exactly once: with the requested font, or with the fallback font that draws it.
    void SplitRuns(const WideString& text, int32_t start, const TFontParams& font, int32_t count);

    const TRunHandler& OnFindFont() const { return m_onFindFont; }
    void SetOnFindFont(TRunHandler handler) { m_onFindFont = std::move(handler); }

    // The number of characters from the 1-based position that form one cluster: the
    // character and the combining marks that follow it within count characters.
    static int32_t ClusterLength(const WideString& text, int32_t position, int32_t count);
    // How many of the count characters at the 1-based position the item's font draws.
    int32_t CoveredLength(TFontItem* item, int32_t styleIndex, const WideString& text,
                          int32_t position, int32_t count);
    // The size of the item's font whose ascent first exceeds the requested font's. The search
    // starts at most MatchSizeMaxPixels pixels high, whatever size is asked for.
    double MatchSize(TFontItem* item, const TFontParams& font);
    static constexpr int32_t MatchSizeMaxPixels = 16384;
    // The fonts the last size match made and measured (each a GDI object made and deleted).
    int32_t MatchSizeTrials() const { return m_matchTrials; }

    int32_t ScreenDpiY() const { return m_dpiY; }

private:
    void FindRuns(TFontItem* item, const TFontParams& font, int32_t fallbackIndex,
                  const WideString& text, int32_t start, int32_t count);
    void Report(const WideString& text, int32_t start, const TFontParams& font, int32_t count);
    void FillCoverage(TFontItem* item, int32_t styleIndex);
    TFontTextMetrics MeasureFont(const TFontParams& font);
    // The ascent of a font made for the size, deleted again.
    int32_t AscentAt(const TFontParams& font, double size, uint8_t style);

    std::recursive_mutex m_lock;
    TList m_fallbacks;
    THashList m_registered{251};
    TRunHandler m_onFindFont;
    THashList m_handles{251};
    std::list<THashFontItem*> m_handleOrder; // most recently asked for first
    HFONT m_defaultFont = nullptr;
    HDC m_dc = nullptr;
    HGDIOBJ m_previousFont = nullptr;
    TFontCoverageFunc m_coverage;
    int32_t m_dpiY = 96;
    // Where the characters reported so far end (1-based, exclusive) within the current
    // fallback search.
    int32_t m_reportedEnd = 0;
    int32_t m_matchTrials = 0;
};

// The fourteen fallback fonts registered at start-up, in their order.
const std::vector<WideString>& DefaultFallbackFonts();

// The process's replacer (nullptr outside Initialize ... Finalize).
TFontReplacer* GlobalFontReplacer();
// Makes the replacer, registers the default fallback fonts (10 points, style 0), clears the
// finishing flag and plugs the replacer into the GDI vectorizer; the finalization unplugs it,
// sets the flag and frees the replacer. Called once each by the main program (and tests).
void InitializeFontSubstitute();
void FinalizeFontSubstitute();
// The unit's finishing flag: a replacer may be freed only while it is set.
bool FontReplacerFinishing();
void SetFontReplacerFinishing(bool finishing);
