/*
 * Splits a text into runs and gives each a font, so that characters missing from the requested
 * font can come from a fallback font. SplitRuns cuts the text by display order, FindRuns tries the
 * requested font and then one fallback after another, CoveredLength decides whether a font has the
 * characters, and MatchSize picks a fallback size by comparing ascents. Runs leave through the
 * OnFindFont handler, which must be set before a split; the vectorizer hook sets it for one call.
 * The locked methods call each other, which is why the lock is recursive. InitializeFontSubstitute
 * creates the shared replacer and FinalizeFontSubstitute takes it down.
 */
#include "RixLib/TextOut/winFontSubstitute.h"

#include "RixLib/TextOut/UnicodeCharInfo.h"
#include "RixLib/VectorGraphics/winTextVectorizer.h"
#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/rixUTF8.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

namespace {

// Starts as true, so the assertion in TFontReplacer::Dispose holds until InitializeFontSubstitute
// has finished and set it to false.
std::atomic<bool>& Finishing() {
    static std::atomic<bool> finishing{true};
    return finishing;
}

// Returns a reference so that initialisation and finalisation can assign through it. Null means
// that no substitution is active.
TFontReplacer*& Global() {
    static TFontReplacer* replacer = nullptr;
    return replacer;
}

// The index is the fsBold and fsItalic bits; the mask drops underline and strike-out, so style 5
// reads "Bold".
const char* StyleName(int32_t styleIndex) {
    static const char* const names[4] = {"No Style", "Bold", "Italic", "Bold & Italic"};
    return names[styleIndex & 3];
}

// Selects a font into a DC for a scope.
struct TSelected {
    HDC dc;
    HGDIOBJ previous;
    TSelected(HDC d, HFONT f) : dc(d), previous(d && f ? SelectObject(d, f) : nullptr) {}
    // GDI does not delete a font that is still selected into a DC. Declare a TSelected after the
    // TTempFont it uses, so that it is destroyed first.
    ~TSelected() {
        if (previous)
            SelectObject(dc, previous);
    }
    // A copy would put the previous font back a second time.
    TSelected(const TSelected&) = delete;
    TSelected& operator=(const TSelected&) = delete;
};

// A screen DC for a scope.
struct TScreenDC {
    HDC dc = GetDC(nullptr);
    ~TScreenDC() {
        if (dc)
            ReleaseDC(nullptr, dc);
    }
};

// A font made for a scope.
struct TTempFont {
    HFONT font;
    explicit TTempFont(HFONT f) : font(f) {}
    ~TTempFont() {
        if (font)
            DeleteObject(font);
    }
    TTempFont(const TTempFont&) = delete;
    TTempFont& operator=(const TTempFont&) = delete;
};

// Compares only the three values by which MatchSize recognises an earlier request.
bool SameMetrics(const TFontTextMetrics& a, const TFontTextMetrics& b) {
    return a.Ascent == b.Ascent && a.Descent == b.Descent && a.Height == b.Height;
}

// Positions count from 1, so the last character used is position + count - 1. With 5 characters
// and position 3, count 3 passes and count 4 fails. The sum is taken in 64 bits so that it cannot
// overflow.
void CheckRange(const WideString& text, int32_t position, int32_t count) {
    // A negative count would size buffers from its unsigned value.
    if (count < 0 || int64_t(text.size()) < int64_t(position) + count - 1)
        AssertFailed("Indexes of the String: APos = " + std::to_string(position) +
                     "; ACount = " + std::to_string(count) + "; String = " + WideToUTF8(text));
    if (position < 1)
        AssertFailed("APos is out of Range, APos < 1");
}

// Keeps a handler in place for a scope and puts the previous one back, also on exceptions.
struct THandlerScope {
    TFontReplacer& replacer;
    TFontReplacer::TRunHandler previous;
    THandlerScope(TFontReplacer& r, TFontReplacer::TRunHandler handler)
        : replacer(r), previous(r.OnFindFont()) {
        replacer.SetOnFindFont(std::move(handler));
    }
    ~THandlerScope() { replacer.SetOnFindFont(std::move(previous)); }
};

void SplitForVectorizer(const WideString& text, const TFontParams& font,
                        std::vector<TFontRun>& runs) {
    TFontReplacer* replacer = Global();
    // Without a replacer the whole text becomes one run in the requested font, starting at
    // position 1.
    if (!replacer) {
        runs.push_back({1, int32_t(text.size()), font});
        return;
    }
    // The handler holds a reference to the caller's vector, so it must not stay installed after
    // this function returns, not even when SplitRuns throws.
    THandlerScope scope(*replacer, [&runs](const WideString&, int32_t start,
                                           const TFontParams& runFont, int32_t count) {
        runs.push_back({start, count, runFont});
    });
    replacer->SplitRuns(text, 1, font, int32_t(text.size()));
}

// The handle stays with the replacer's cache: the receiver must not delete it, and later requests
// may push it out.
HFONT HandleForVectorizer(const TFontParams& font) {
    TFontReplacer* replacer = Global();
    return replacer ? replacer->GetFontHandle(font) : nullptr;
}

} // namespace

void THashFontItem::Dispose() {
    if (Handle)
        DeleteObject(Handle);
    Handle = nullptr;
    TCommonObject::Dispose();
}

// InitializeFontSubstitute registers the names in this order, and FindRuns walks the fallbacks by
// rising index, so moving a name changes which font is asked first.
const std::vector<WideString>& DefaultFallbackFonts() {
    static const std::vector<WideString> names = {u"Kartika",
                                                  u"Vrinda",
                                                  u"Mv Boli",
                                                  u"Gautami",
                                                  u"Tunga",
                                                  u"Shruti",
                                                  u"Raavi",
                                                  u"Sylfaen",
                                                  u"Estrangelo Edessa",
                                                  u"Arial",
                                                  u"Latha",
                                                  u"Mangal",
                                                  u"Microsoft Sans Serif",
                                                  u"Ms Gothic"};
    return names;
}

// SplitRuns uses m_dc for ordering without selecting a font of its own, so the message font is
// selected here for good. If it cannot be made, the DC keeps the font it came with.
TFontReplacer::TFontReplacer(TFontCoverageFunc coverage) : m_coverage(coverage) {
    m_dpiY = GetScreenDpi().Y;
    try {
        m_defaultFont = CreateFontFromParams(GetMessageFontParams());
    } catch (const Exception&) {
        m_defaultFont = nullptr;
    }
    m_dc = GetDC(nullptr);
    if (m_dc && m_defaultFont)
        m_previousFont = SelectObject(m_dc, m_defaultFont);
}

void TFontReplacer::Dispose() {
    Assert(FontReplacerFinishing(), "Can't dispose FontRegister Before Finishing Program");
    // The fallback list and the handle order point to items that the two tables hold as well, so
    // each is emptied before its table.
    m_fallbacks.Clear();
    m_registered.ClearBuckets(true);
    m_handleOrder.clear();
    m_handles.ClearBuckets(true);
    if (m_dc) {
        // Takes the default font out of the DC first; it could not be deleted below while still
        // selected.
        if (m_previousFont)
            SelectObject(m_dc, m_previousFont);
        ReleaseDC(nullptr, m_dc);
        m_dc = nullptr;
    }
    if (m_defaultFont)
        DeleteObject(m_defaultFont);
    m_defaultFont = nullptr;
    TCommonObject::Dispose();
}

// Looks up by name alone; size and style play no part. An entry without an item is removed, so
// that the name can be registered again.
TFontItem* TFontReplacer::FindFont(const WideString& name) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    TKeyItem* key = m_registered.Find(name);
    if (!key)
        return nullptr;
    TFontItem* item = key->GetAs<TFontItem>(0);
    if (!item)
        m_registered.Delete(name); // a broken entry
    return item;
}

// The set is created before the font is tried. After a failure it therefore exists, perhaps empty,
// and CoveredLength does not try to fill it again.
void TFontReplacer::FillCoverage(TFontItem* item, int32_t styleIndex) {
    std::unique_ptr<TBitSet>& set = item->Glyphs[styleIndex];
    if (!set)
        set = std::make_unique<TBitSet>();
    try {
        TTempFont font(
            CreateFontForDpi(item->Font.Name, m_dpiY, uint8_t(styleIndex), item->Font.Size));
        if (font.font && m_coverage)
            m_coverage(font.font, *set, item->DefaultChar, item->DefaultGlyph);
    } catch (const Exception&) {
        // A font whose coverage cannot be read (a range reported twice, a name GDI refuses)
        // keeps what was filled: its other characters still count, and the other fonts are
        // set up all the same.
    }
}

TFontItem* TFontReplacer::RegisterFont(const TFontParams& font, bool asFallback) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    Assert(FindFont(font.Name) == nullptr, "Font has been registered already!");
    TOwned<TFontItem> owned(new TFontItem());
    TFontItem* item = owned.get();
    item->Font = font;
    // From here on the table holds the item, and the plain pointer is used for the rest of the
    // set-up.
    m_registered.Ensure(font.Name)->Add(owned.release());
    if (asFallback)
        m_fallbacks.Add(item);

    bool found = false;
    try {
        TTempFont f(CreateFontForDpi(font.Name, m_dpiY, font.Style, font.Size));
        TScreenDC screen;
        if (f.font && screen.dc) {
            TSelected selected(screen.dc, f.font);
            TEXTMETRICW tm{};
            if (GetTextMetricsW(screen.dc, &tm)) {
                // Shapes the font's own default character to learn which glyph the font shows for
                // characters it lacks; CoveredLength compares against that glyph.
                WCHAR c = tm.tmDefaultChar;
                WCHAR glyph = 0;
                GCP_RESULTSW r{};
                r.lStructSize = sizeof r;
                r.lpGlyphs = &glyph;
                r.nGlyphs = 1;
                if (GetCharacterPlacementW(screen.dc, &c, 1, 0, &r, GCP_GLYPHSHAPE) != 0) {
                    item->DefaultChar = WideChar(c);
                    item->DefaultGlyph = uint16_t(glyph);
                    found = true;
                }
            }
        }
    } catch (const Exception&) {
        found = false;
    }
    // Must be settled before the loop below, because FillCoverage passes both values to the
    // coverage function.
    if (!found) {
        item->DefaultChar = u'?';
        item->DefaultGlyph = 3;
    }
    static const int32_t order[4] = {0, 2, 1, 3}; // regular, italic, bold, bold italic
    for (int32_t style : order)
        FillCoverage(item, style);
    return item;
}

// Searches the handles stored under the name for one of equal size and style; colours and flag do
// not matter. The front of m_handleOrder is the most recently used handle, and a hit moves there.
HFONT TFontReplacer::GetFontHandle(const TFontParams& font) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (TKeyItem* key = m_handles.Find(font.Name))
        for (int32_t i = 0; i < key->Count(); ++i) {
            THashFontItem* item = key->GetAs<THashFontItem>(i);
            if (item && SameFont(item->Font, font)) {
                m_handleOrder.remove(item);
                m_handleOrder.push_front(item);
                return item->Handle;
            }
        }
    HFONT handle = nullptr;
    try {
        handle = CreateFontFromParams(font);
    } catch (const Exception&) {
        handle = nullptr;
    }
    // A failure is not stored, so the next request tries again.
    if (!handle)
        return nullptr;
    THashFontItem* item = new THashFontItem(font, handle);
    m_handles.Ensure(font.Name)->Add(item);
    m_handleOrder.push_front(item);
    // Bounded: fonts come in every matched size, and each costs a GDI object.
    while (int32_t(m_handleOrder.size()) > FontHandleCacheLimit) {
        // The new item sits at the front and the oldest use at the back, so with a limit of at
        // least 1 the handle about to be returned survives.
        THashFontItem* old = m_handleOrder.back();
        m_handleOrder.pop_back();
        // The item must leave its key before it is freed, or a later search would meet a dangling
        // pointer. A key left empty goes too.
        if (TKeyItem* key = m_handles.Find(old->Font.Name)) {
            key->Remove(old);
            if (key->Count() == 0)
                m_handles.Delete(old->Font.Name);
        }
        old->Free();
    }
    return handle;
}

// Counts a character and the combining marks after it, at least 1 and within count. For e, 0301, x
// the result is 2. The first character is not examined, so a mark at the start opens a cluster of
// its own.
int32_t TFontReplacer::ClusterLength(const WideString& text, int32_t position, int32_t count) {
    int32_t length = 1;
    while (length < count && size_t(position - 1 + length) < text.size() &&
           IsCombiningMark(text[size_t(position - 1 + length)]))
        ++length;
    return length;
}

// Returns how many leading characters the font can show; FindRuns takes a cluster only when the
// result equals its length. The bit set answers first, and GDI is asked only when the set lacks a
// character.
int32_t TFontReplacer::CoveredLength(TFontItem* item, int32_t styleIndex, const WideString& text,
                                     int32_t position, int32_t count) {
    styleIndex &= 3;
    if (item && !item->Glyphs[styleIndex])
        FillCoverage(item, styleIndex);
    if (!item || !item->Glyphs[styleIndex])
        AssertFailed(std::string("Glyphs[Style] is not Assigned; Font Style = ") +
                     StyleName(styleIndex) +
                     "; FontName = " + (item ? WideToUTF8(item->Font.Name) : std::string()) +
                     "; Assigned(Self) = " + (item ? "1" : "0"));
    CheckRange(text, position, count);
    if (count <= 0)
        return 0;
    const TBitSet& set = *item->Glyphs[styleIndex];
    bool all = true;
    for (int32_t k = 0; k < count && all; ++k)
        all = set.GetBit(text[size_t(position - 1 + k)]);
    if (all)
        return count;

    // The set says no: let the font's own glyph mapping decide.
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Replaces only the bold and italic bits: an item of style 5 asked for index 2 becomes (5 &
    // ~3) | 2 = 6, which keeps the underline.
    TFontParams styled = item->Font;
    styled.Style = uint8_t((item->Font.Style & ~3) | styleIndex);
    HFONT font = GetFontHandle(styled);
    if (!font || !m_dc)
        return 0;
    TSelected selected(m_dc, font);
    // Leaves space for shaping that yields more glyphs than characters.
    const size_t room = size_t(count) * 2 + 16;
    std::vector<UINT> order(room, 0);
    std::vector<WCHAR> glyphs(room, 0);
    GCP_RESULTSW r{};
    r.lStructSize = sizeof r;
    r.lpOrder = order.data();
    r.lpGlyphs = glyphs.data();
    r.nGlyphs = UINT(room);
    if (GetCharacterPlacementW(m_dc, reinterpret_cast<LPCWSTR>(text.data()) + position - 1, count,
                               0, &r, 0x8112) == 0)
        return 0;
    // nGlyphs now holds the number of glyphs produced. Limiting it keeps the scan inside the
    // buffer and the result no greater than count.
    const int32_t n = std::min<int32_t>(count, int32_t(std::min<UINT>(r.nGlyphs, UINT(room))));
    // Glyph 0 is the font's missing-glyph shape; some systems hand it out for characters the
    // font lacks even when the default character maps elsewhere.
    int32_t leading = 0;
    while (leading < n && uint16_t(glyphs[size_t(leading)]) != item->DefaultGlyph &&
           glyphs[size_t(leading)] != 0)
        ++leading;
    return leading;
}

TFontTextMetrics TFontReplacer::MeasureFont(const TFontParams& font) {
    HFONT handle = GetFontHandle(font);
    if (!handle || !m_dc)
        return {};
    TSelected selected(m_dc, handle);
    return GetFontTextMetrics(m_dc);
}

// Makes a font for this one measurement instead of using GetFontHandle, so the trial sizes of
// MatchSize do not push fonts in use out of the cache. Gives 0 when no font can be made.
int32_t TFontReplacer::AscentAt(const TFontParams& font, double size, uint8_t style) {
    TTempFont f(CreateFontForDpi(font.Name, m_dpiY, style, float(size)));
    if (!f.font || !m_dc)
        return 0;
    TSelected selected(m_dc, f.font);
    return GetFontTextMetrics(m_dc).Ascent;
}

double TFontReplacer::MatchSize(TFontItem* item, const TFontParams& font) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const TFontTextMetrics wanted = MeasureFont(font);
    // Each item remembers one result, keyed by the requested font's metrics and style. Different
    // fonts with equal metrics share it, and a request that differs replaces it.
    if (item->MatchValid && SameMetrics(item->MatchMetrics, wanted) &&
        item->MatchStyle == font.Style)
        return item->MatchSize;
    const double r = m_dpiY > 0 ? m_dpiY : 96;
    // Sizes come from shows ("Text: " names): the start of the search is bounded to the
    // largest canvas a text can have, so that an absurd or non-finite size neither overflows
    // nor keeps the search below going for billions of steps.
    double start = (double(font.Size) + 10) * r / 72;
    // Comes before the clamp, which would let a NaN through.
    if (!std::isfinite(start))
        start = 0;
    start = std::clamp(start, -double(MatchSizeMaxPixels), double(MatchSizeMaxPixels));
    // Steps are negative pixel heights. At 96 dpi size 12 gives (12 + 10) * 96 / 72 = 29.33, so h
    // is -29, and fits(-29) tries 29 * 72 / 96 = 21.75 points.
    int32_t h = -int32_t(std::lround(start));
    // The ascent grows with the size, so each of the two walks below is a binary search for
    // the step at which a walk pixel by pixel would stop: about 2 log2(MatchSizeMaxPixels)
    // fonts are made, where the walk made one per pixel (thousands for a size asked far too
    // large).
    m_matchTrials = 0;
    auto fits = [&](int32_t step) {
        ++m_matchTrials;
        return wanted.Ascent >= AscentAt(item->Font, -step * 72.0 / r, font.Style);
    };
    // Shrink: the first step from h up to 0 whose font's ascent is no longer above the
    // requested one; 1 when none is. A step above 0 (a negative size) is tried alone.
    if (h > 0) {
        if (!fits(h))
            ++h;
    } else if (!fits(0)) {
        h = 1;
    } else {
        int32_t lo = h, hi = 0; // fits(hi)
        while (lo < hi) {
            // Rounds toward lo even for negative steps. With lo -1 and hi 0 this gives -1; (lo +
            // hi) / 2 would give 0, which is hi again, and the loop would not end.
            const int32_t mid = lo + (hi - lo) / 2;
            if (fits(mid))
                hi = mid;
            else
                lo = mid + 1;
        }
        h = lo;
    }
    // Grow: the first step from h down to -255 whose font's ascent exceeds the requested
    // one; -255 (or h, when it lies below) when none does.
    auto exceeds = [&](int32_t step) {
        ++m_matchTrials;
        return wanted.Ascent < AscentAt(item->Font, (1 - step) * 72.0 / r, font.Style);
    };
    // When h is already below -255, last equals h and only that one step is tried.
    const int32_t last = std::min(h, -255);
    int32_t found = last;
    if (exceeds(h)) {
        found = h;
    } else if (last < h && exceeds(last)) {
        // Narrows until lo and hi are neighbours; lo is then the step nearest to h that exceeds.
        int32_t lo = last, hi = h; // exceeds(lo), not exceeds(hi)
        while (hi - lo > 1) {
            const int32_t mid = lo + (hi - lo) / 2;
            if (exceeds(mid))
                lo = mid;
            else
                hi = mid;
        }
        found = lo;
    }
    // Uses the same 1 - step as exceeds, so this is the size tested there: -17 at 96 dpi gives 18
    // * 72 / 96 = 13.5 points.
    const double size = (1 - found) * 72.0 / r;
    item->MatchMetrics = wanted;
    item->MatchStyle = font.Style;
    item->MatchSize = size;
    item->MatchValid = true;
    return size;
}

void TFontReplacer::Report(const WideString& text, int32_t start, const TFontParams& font,
                           int32_t count) {
    Assert(bool(m_onFindFont), "Event OnFindFont has not assigned yet");
    m_onFindFont(text, start, font, count);
    // Set after the handler returns, so a run whose handler threw does not count as reported.
    m_reportedEnd = start + count;
}

// Alternates between a stretch the item covers, which is reported, and one it does not, which goes
// to the next fallback by recursion. If the first 3 of 5 characters are covered, positions 1 to 3
// are reported and position 4 with count 2 is passed on. Index -1 ends the chain, so the depth is
// limited by the number of fallbacks.
void TFontReplacer::FindRuns(TFontItem* item, const TFontParams& font, int32_t fallbackIndex,
                             const WideString& text, int32_t start, int32_t count) {
    const int32_t styleIndex = font.Style & 3;
    Assert(bool(m_onFindFont), "Event OnFindFont has not assigned yet");
    const int32_t end = start + count;
    int32_t pos = start;
    while (pos < end) {
        int32_t covered = pos;
        while (covered < end) {
            const int32_t c = ClusterLength(text, covered, end - covered);
            // A cluster counts only as a whole, so a base and its marks end up in the same font.
            if (CoveredLength(item, styleIndex, text, covered, c) != c)
                break;
            covered += c;
        }
        if (covered > pos) {
            TFontParams runFont = font;
            runFont.Name = item->Font.Name;
            // Differs only when the item is a fallback with another name; the requested font
            // itself keeps its exact size.
            if (!SameFont(runFont, font))
                runFont.Size = float(MatchSize(item, font));
            Report(text, pos, runFont, covered - pos);
        }
        pos = covered;

        int32_t uncovered = pos;
        while (uncovered < end) {
            const int32_t c = ClusterLength(text, uncovered, end - uncovered);
            if (CoveredLength(item, styleIndex, text, uncovered, c) == c)
                break;
            uncovered += c;
        }
        if (uncovered > pos) {
            // No fallback is left, so the characters go out in the requested font although it
            // lacks them.
            if (fallbackIndex < 0 || fallbackIndex >= FallbackCount()) {
                Report(text, pos, font, uncovered - pos);
            } else {
                const int32_t next = fallbackIndex + 1 < FallbackCount() ? fallbackIndex + 1 : -1;
                // Reset for this stretch, so that the handler below does not take the end of an
                // earlier run for progress made by this search.
                m_reportedEnd = pos;
                try {
                    FindRuns(Fallback(fallbackIndex), font, next, text, pos, uncovered - pos);
                } catch (...) {
                    // The failed search's characters go with the requested font rather than
                    // nowhere; what it reported before failing stays reported.
                    const int32_t from = std::clamp(m_reportedEnd, pos, uncovered);
                    if (from < uncovered)
                        Report(text, from, font, uncovered - from);
                }
            }
        }
        pos = uncovered;
    }
}

void TFontReplacer::SplitRuns(const WideString& text, int32_t start, const TFontParams& font,
                              int32_t count) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Reported as one run before the range check, so the handler is called even for an empty text.
    if (text.empty() || count == 0) {
        Report(text, start, font, count);
        return;
    }
    CheckRange(text, start, count);
    TFontItem* item = FindFont(font.Name);
    // A font seen for the first time is registered on demand, but does not become a fallback for
    // others.
    if (!item)
        item = RegisterFont(font, false);

    std::vector<UINT> order(size_t(count), 0);
    GCP_RESULTSW r{};
    r.lStructSize = sizeof r;
    r.lpOrder = order.data();
    r.nGlyphs = UINT(count);
    // order receives the display position of each character. If the call fails, the whole text is
    // treated as one run.
    bool ordered =
        m_dc && GetCharacterPlacementW(m_dc, reinterpret_cast<LPCWSTR>(text.data()) + start - 1,
                                       count, 0, &r, GCP_REORDER) != 0;
    struct TDirRun {
        int32_t Logical;
        int32_t Display;
        int32_t Count;
    };
    std::vector<TDirRun> runs;
    for (int32_t i = 0; i < count;) {
        int32_t j = i + 1;
        // Neighbours stay together while their positions differ by at most 1 in either direction:
        // 0 1 2 5 4 3 gives two runs of three. The 64-bit cast keeps the unsigned difference from
        // wrapping.
        while (ordered && j < count &&
               std::abs(int64_t(order[size_t(j)]) - order[size_t(j - 1)]) <= 1)
            ++j;
        if (!ordered)
            j = count;
        // A right-to-left run counts down, so its lowest position may be at either end: for 5 4 3
        // it is 3.
        const int64_t display =
            ordered ? std::min<int64_t>(order[size_t(i)], order[size_t(j - 1)]) : i;
        runs.push_back({i, int32_t(std::clamp<int64_t>(display, 0, count)), j - i});
        i = j;
    }
    // The display positions must cover the text once; when they do not (a placement that
    // merges or repeats positions), the runs keep their own places so no character is lost.
    std::vector<int32_t> hits(size_t(count) + 1, 0);
    // The run lengths add up to count, so if no position is hit twice and none lies past the end,
    // none is missed either.
    bool partition = true;
    for (const TDirRun& run : runs) {
        if (run.Display + run.Count > count) {
            partition = false;
            break;
        }
        for (int32_t k = 0; k < run.Count; ++k)
            if (++hits[size_t(run.Display + k)] > 1)
                partition = false;
    }
    for (const TDirRun& run : runs)
        FindRuns(item, font, 0, text, start + (partition ? run.Display : run.Logical), run.Count);
}

TFontReplacer* GlobalFontReplacer() {
    return Global();
}

bool FontReplacerFinishing() {
    return Finishing().load();
}

void SetFontReplacerFinishing(bool finishing) {
    Finishing() = finishing;
}

void InitializeFontSubstitute() {
    if (Global())
        return;
    BuildUnicodeTable();
    TFontReplacer* replacer = new TFontReplacer();
    for (const WideString& name : DefaultFallbackFonts()) {
        TFontParams font;
        // Size 10 and style 0 only serve the registration: RegisterFont reads the coverage of all
        // four styles, and MatchSize chooses the size per request.
        MakeFontParams(name, 0, 0, 10, TFColor{0, 0, 0}, TFColor{0, 0, 0}, font);
        try {
            replacer->RegisterFont(font, true);
        } catch (const Exception&) {
            // One font that cannot be registered does not stop the others.
        }
    }
    // Published only after the fallbacks are registered, and the hooks are set last, so the
    // vectorizer meets a complete replacer.
    Global() = replacer;
    SetFontReplacerFinishing(false);
    SetFontSubstitution(SplitForVectorizer, HandleForVectorizer);
}

void FinalizeFontSubstitute() {
    TFontReplacer* replacer = Global();
    if (!replacer)
        return;
    // Undoes the initialisation from the outside in: the hooks go first, so that the vectorizer no
    // longer calls into the replacer while it is taken down.
    SetFontSubstitution(nullptr, nullptr);
    Global() = nullptr;
    // Must precede the release, because TFontReplacer::Dispose asserts it.
    SetFontReplacerFinishing(true);
    replacer->Free();
}
