/*
 * Finds which characters a font covers and the ABC widths of its glyphs, each through a
 * replaceable function pointer. Load fills the pointers once by Windows version: probing and
 * per-character widths on the Windows 95 family, glyph ranges and glyph-index widths elsewhere.
 * FontCoverage and GlyphABCWidths load first and then call through the pointers. All of them share
 * the TTextApi object, including the gdi32 handle that finalization frees.
 */
#include "RixLib/Win32/winTextApi.h"

#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrWinVersion.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace {

using TGetFontUnicodeRanges = DWORD(WINAPI*)(HDC, LPGLYPHSET);
using TGetCharABCWidthsI = BOOL(WINAPI*)(HDC, UINT, UINT, LPWORD, LPABC);

struct TTextApi {
    HMODULE gdi = nullptr;
    TGetFontUnicodeRanges ranges = nullptr;
    TGetCharABCWidthsI widthsI = nullptr;
    std::atomic<TFontCoverageFunc> coverage{nullptr};
    std::atomic<TGlyphABCWidthsFunc> widths{nullptr};
    // While set, the glyph-range and glyph-index forms act as if gdi32 lacked their functions; the
    // probing and per-character forms ignore it.
    std::atomic<bool> missing{false};
    std::once_flag once;
};

TTextApi& Api() {
    static TTextApi api;
    return api;
}

void Load() {
    TTextApi& a = Api();
    std::call_once(a.once, [&a] {
        a.gdi = LoadLibraryW(L"gdi32.dll");
        if (a.gdi) {
            a.ranges = reinterpret_cast<TGetFontUnicodeRanges>(
                reinterpret_cast<void*>(GetProcAddress(a.gdi, "GetFontUnicodeRanges")));
            a.widthsI = reinterpret_cast<TGetCharABCWidthsI>(
                reinterpret_cast<void*>(GetProcAddress(a.gdi, "GetCharABCWidthsI")));
        }
        bool nineX = WindowsVersionIn(Win95FamilySet);
        if (!a.coverage.load())
            a.coverage = nineX ? FontCoverageByProbing : FontCoverageByRanges;
        if (!a.widths.load())
            a.widths = nineX ? CharWidthsByChars : CharWidthsByGlyphs;
    });
}

// A screen DC with the font selected, restored and released on scope exit.
struct TFontDC {
    HDC dc;
    HGDIOBJ previous = nullptr;
    explicit TFontDC(HFONT font) : dc(GetDC(nullptr)) {
        if (dc)
            previous = SelectObject(dc, font);
    }
    ~TFontDC() {
        if (dc) {
            // The font must not stay selected in a DC that goes back to the system.
            SelectObject(dc, previous);
            ReleaseDC(nullptr, dc);
        }
    }
};

// Must divide 65536 evenly, as the probing loop passes full blocks: 65536 / 2048 gives 32 of them.
constexpr int32_t kProbeBlock = 2048;

// Marks the characters of one block that get a glyph other than the default. The text holds each
// character at the index of its own code, so start + k is both position and character. If the
// placement call fails, the whole block stays unmarked.
void ProbeBlock(HDC dc, const std::vector<WCHAR>& text, int32_t start, int32_t count,
                TBitSet& coverage, WideChar defaultChar, uint16_t defaultGlyph) {
    std::vector<UINT> order(kProbeBlock);
    std::vector<WCHAR> glyphs(kProbeBlock);
    GCP_RESULTSW r{};
    r.lStructSize = sizeof r;
    r.lpOrder = order.data();
    r.lpGlyphs = reinterpret_cast<LPWSTR>(glyphs.data());
    r.nGlyphs = kProbeBlock;
    if (GetCharacterPlacementW(dc, text.data() + start, count, 0, &r,
                               GCP_REORDER | GCP_GLYPHSHAPE) == 0)
        return;
    // The order array starts as zeros, so a call that leaves it unfilled also shows up as all
    // entries equal.
    bool allSame = true;
    for (int32_t k = 1; k < count && allSame; ++k)
        allSame = order[size_t(k)] == order[0];
    // A single character is accepted as it is, which ends the recursion: 2048 halves to 1 in 11
    // steps.
    if (count > 1 && allSame) {
        // No usable placement for the block as a whole: narrow it down.
        int32_t half = count / 2;
        ProbeBlock(dc, text, start, half, coverage, defaultChar, defaultGlyph);
        ProbeBlock(dc, text, start + half, count - half, coverage, defaultChar, defaultGlyph);
        return;
    }
    for (int32_t k = 0; k < count; ++k) {
        // Reordering and shaping can move glyphs, so the glyph of character k is looked up through
        // the order array and not at k. A position outside the array counts as the default glyph.
        UINT at = order[size_t(k)];
        uint16_t glyph = at < UINT(kProbeBlock) ? uint16_t(glyphs[at]) : defaultGlyph;
        WideChar c = static_cast<WideChar>(start + k);
        // The default character properly owns the default glyph, so it counts as covered despite
        // the match.
        if (glyph != defaultGlyph || c == defaultChar)
            coverage.PutBit(start + k, true);
    }
}

} // namespace

void FontCoverageByRanges(HFONT font, TBitSet& coverage, WideChar, uint16_t) {
    Load();
    TTextApi& a = Api();
    if (!a.ranges || a.missing)
        return;
    TFontDC fdc(font);
    if (!fdc.dc)
        return;
    // The first call, without a buffer, asks for the size in bytes. Every early return in this
    // function leaves the coverage as the caller passed it.
    DWORD size = a.ranges(fdc.dc, nullptr);
    if (size < sizeof(GLYPHSET))
        return;
    std::vector<uint8_t> buffer(size);
    auto* set = reinterpret_cast<GLYPHSET*>(buffer.data());
    if (a.ranges(fdc.dc, set) == 0)
        return;
    CoverageFromGlyphSet(*set, size, coverage);
}

void CoverageFromGlyphSet(const GLYPHSET& set, size_t size, TBitSet& coverage) {
    coverage.SetSize(65536);
    if (size < offsetof(GLYPHSET, ranges))
        return;
    // The range count is not taken on trust beyond the bytes present: with a 16-byte header and
    // 4-byte ranges, a size of 24 has room for 2.
    const size_t room = (size - offsetof(GLYPHSET, ranges)) / sizeof(WCRANGE);
    for (DWORD i = 0; i < set.cRanges && i < room; ++i) {
        // Counted in 32 bits and stopped at U+FFFF: a range running past the plane must not
        // wrap round onto the control characters.
        const uint32_t first = set.ranges[i].wcLow;
        // For a first character of 0xFFF0 and 32 glyphs the sum is 65552, cut to 65536, so 16
        // characters are marked.
        const uint32_t end = std::min<uint32_t>(first + set.ranges[i].cGlyphs, 65536);
        for (uint32_t c = first; c < end; ++c) {
            Assert(!coverage.GetBit(int32_t(c)), "FontCoverage: character reported twice");
            coverage.PutBit(int32_t(c), true);
        }
    }
}

void FontCoverageByProbing(HFONT font, TBitSet& coverage, WideChar defaultChar,
                           uint16_t defaultGlyph) {
    TFontDC fdc(font);
    if (!fdc.dc)
        return;
    std::vector<WCHAR> text(65536);
    for (size_t c = 0; c < text.size(); ++c)
        text[c] = static_cast<WCHAR>(c);
    coverage.SetSize(65536);
    for (int32_t start = 0; start < 65536; start += kProbeBlock)
        ProbeBlock(fdc.dc, text, start, kProbeBlock, coverage, defaultChar, defaultGlyph);
}

bool CharWidthsByGlyphs(HDC dc, const WideChar*, const uint16_t* glyphs, int32_t count,
                        int32_t start, ABC* out) {
    Load();
    TTextApi& a = Api();
    if (!a.widthsI || a.missing || count <= 0)
        return false;
    // With an array of glyph indices given, the first-glyph argument of 0 is not used. Results go
    // to out from index 0, whatever start is.
    return a.widthsI(dc, 0, UINT(count), const_cast<LPWORD>(glyphs + start), out) != 0;
}

bool CharWidthsByChars(HDC dc, const WideChar* chars, const uint16_t*, int32_t count, int32_t start,
                       ABC* out) {
    bool ok = count > 0;
    // A failed character does not stop the loop, so the other widths are still filled in when the
    // result is false.
    for (int32_t k = 0; k < count; ++k) {
        UINT c = chars[start + k];
        if (!GetCharABCWidthsW(dc, c, c, out + k))
            ok = false;
    }
    return ok;
}

void FontCoverage(HFONT font, TBitSet& coverage, WideChar defaultChar, uint16_t defaultGlyph) {
    Load();
    Api().coverage.load()(font, coverage, defaultChar, defaultGlyph);
}

bool GlyphABCWidths(HDC dc, const WideChar* chars, const uint16_t* glyphs, int32_t count,
                    int32_t start, ABC* out) {
    Load();
    return Api().widths.load()(dc, chars, glyphs, count, start, out);
}

void InitializeTextApi() {
    Load();
}

// The once flag stays used, so a later Load does not bring gdi32 back. The cleared pointers make
// the glyph-range form return early and the glyph-index form return false, instead of calling into
// a freed library.
void FinalizeTextApi() {
    TTextApi& a = Api();
    if (a.gdi) {
        a.ranges = nullptr;
        a.widthsI = nullptr;
        FreeLibrary(a.gdi);
        a.gdi = nullptr;
    }
}

void SetTextApiForms(TFontCoverageFunc coverage, TGlyphABCWidthsFunc widths) {
    Load();
    bool nineX = WindowsVersionIn(Win95FamilySet);
    // A null argument puts back the default for the running Windows version, so passing two nulls
    // undoes an earlier replacement.
    Api().coverage = coverage ? coverage : nineX ? FontCoverageByProbing : FontCoverageByRanges;
    Api().widths = widths ? widths : nineX ? CharWidthsByChars : CharWidthsByGlyphs;
}

void SetTextApiFunctionsMissing(bool missing) {
    Api().missing = missing;
}
