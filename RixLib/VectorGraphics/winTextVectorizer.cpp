/*
 * Turns a line of text into positioned glyph outlines through GDI. The process-wide state sits in
 * one TShared record: a screen DC, its lock, a font cache and the replaceable hooks. Vectorize
 * takes the lock, splits the text into font runs, lets AddRun turn them into glyph indices and
 * advances, and then has FillGlyph read outline and widths glyph by glyph while the pen moves on.
 * InitializeWinTextVectorizer has to run first, because Vectorize, GetLineMetrics and IsTrueType
 * assert when the lock is missing.
 */
#include "RixLib/VectorGraphics/winTextVectorizer.h"

#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrThreads2.h"
#include "RixLib/Win32/winFontUtils.h"
#include "RixLib/Win32/winTextApi.h"

#include <algorithm>
#include <map>
#include <memory>
#include <tuple>

namespace {

// Cache key for created fonts, ordered by name, then size, then style. Requests that agree in
// these three share one handle, whatever the other fields of their TFontParams hold.
struct TFontKey {
    WideString name;
    float size;
    uint8_t style;
    bool operator<(const TFontKey& o) const {
        return std::tie(name, size, style) < std::tie(o.name, o.size, o.style);
    }
};

struct TShared {
    HDC dc = nullptr;
    // Null until InitializeWinTextVectorizer and again after the finalization, so it doubles as
    // the flag that the unit is ready.
    std::unique_ptr<TSafeCriticalSection> lock;
    std::map<TFontKey, HFONT> fonts;
    TSplitRunsFunc split = nullptr;
    TFontHandleFunc handle = nullptr;
    TCreateVectorizerFunc previousHook = nullptr;
    TCharacterPlacementFunc placement = GetCharacterPlacementW;
    TGlyphOutlineReader outline = ReadGlyphOutline;
};

TShared& Shared() {
    static TShared shared;
    return shared;
}

void OneRun(const WideString& text, const TFontParams& font, std::vector<TFontRun>& runs) {
    runs.push_back({1, static_cast<int32_t>(text.size()), font});
}

HFONT CachedFont(const TFontParams& font) {
    TShared& s = Shared();
    TFontKey key{font.Name, font.Size, font.Style};
    auto it = s.fonts.find(key);
    if (it != s.fonts.end())
        return it->second;
    HFONT f = CreateFontFromParams(font);
    s.fonts.emplace(key, f);
    return f;
}

HFONT FontHandle(const TFontParams& font) {
    TShared& s = Shared();
    return s.handle ? s.handle(font) : CachedFont(font);
}

struct TLock {
    TSafeCriticalSection* lock;
    explicit TLock(TSafeCriticalSection* l) : lock(l) {
        Assert(lock != nullptr, "TWinVectorizer: unit not initialized");
        lock->Enter();
    }
    ~TLock() { lock->Leave(); }
};

// Selects a font into the shared DC for a scope.
struct TSelect {
    HDC dc;
    HGDIOBJ previous;
    TSelect(HDC d, HFONT f) : dc(d), previous(SelectObject(d, f)) {}
    // The old object goes back at scope end, which leaves no cached font selected when
    // FinalizeWinTextVectorizer deletes it; GDI does not delete a font that is still selected.
    ~TSelect() { SelectObject(dc, previous); }
};

FIXED Fix(int16_t value) {
    FIXED f;
    f.fract = 0;
    f.value = value;
    return f;
}

} // namespace

bool ReadGlyphOutline(HDC dc, uint16_t glyph, TPath& path) {
    path.Clear();
    GLYPHMETRICS gm{};
    // The matrix keeps x and negates y, as GDI outlines grow upward while the stored paths grow
    // downward: a point at height 30 comes out as y -30.
    MAT2 mat{Fix(1), Fix(0), Fix(0), Fix(-1)};
    const UINT format = GGO_BEZIER | GGO_GLYPH_INDEX | GGO_UNHINTED; // 0x183
    // The first call passes no buffer and just asks for the byte count. GDI_ERROR must be tested
    // before the count is used, since it is the largest DWORD and would pass for a size.
    DWORD size = GetGlyphOutlineW(dc, glyph, format, &gm, 0, nullptr, &mat);
    if (size == GDI_ERROR)
        return false;
    if (size == 0)
        return true; // a blank glyph
    std::vector<uint8_t> buffer((size + 3) & ~DWORD(3));
    DWORD got = GetGlyphOutlineW(dc, glyph, format, &gm, DWORD(buffer.size()), buffer.data(), &mat);
    if (got == GDI_ERROR)
        return false;
    return DecodeGlyphOutline(buffer.data(), std::min<size_t>(size, buffer.size()), path);
}

void TWinVectorizer::AddRun(const TFontRun& run) {
    HDC dc = Shared().dc;
    TSelect select(dc, FontHandle(run.Font));
    const int32_t length = run.Length;
    // Room for more glyphs than characters, as placement need not map them one to one: 2
    // characters give 2 * 3 / 2 + 15 = 18 slots.
    const int32_t n = length * 3 / 2 + 15;
    std::vector<WCHAR> glyphs(size_t(n), 0);
    std::vector<int> dx(size_t(n), 0);
    GCP_RESULTSW r{};
    r.lStructSize = sizeof r;
    r.lpGlyphs = reinterpret_cast<LPWSTR>(glyphs.data());
    r.lpDx = dx.data();
    r.nGlyphs = UINT(n);
    DWORD info = GetFontLanguageInfo(dc);
    DWORD flags = (info == GCP_ERROR ? 0 : info & (FLI_MASK | FLI_GLYPHS)) | 0x40013A;
    int32_t count = length;
    if (Shared().placement(dc, reinterpret_cast<LPCWSTR>(m_text.data()) + run.Start - 1, length, 0,
                           &r, flags) != 0) {
        // nGlyphs went in as the capacity and comes back as the number of glyphs used; ligatures
        // can make it smaller than the run length.
        count = std::min<int32_t>(int32_t(r.nGlyphs), n);
    } else {
        // A failed call may have left part of its output behind, so both arrays are cleared, and
        // count stays at the run length.
        std::fill(glyphs.begin(), glyphs.end(), 0);
        std::fill(dx.begin(), dx.end(), 0);
    }
    for (int32_t k = 0; k < count; ++k) {
        TGlyphInfo g;
        g.Font = run.Font;
        g.Glyph = uint16_t(glyphs[size_t(k)]);
        g.Advance = dx[size_t(k)];
        m_glyphs.push_back(std::move(g));
    }
    m_glyphCount = int32_t(m_glyphs.size());
}

bool TWinVectorizer::FillGlyph(int32_t index, TVectorGlyph& glyph) {
    const TGlyphInfo& info = m_glyphs[size_t(index)];
    HDC dc = Shared().dc;
    TSelect select(dc, FontHandle(info.Font));
    TFontTextMetrics tm = GetFontTextMetrics(dc);
    glyph.Ascent = float(tm.Ascent);
    glyph.Descent = float(tm.Descent);
    glyph.XOrigin = float(m_pen);
    try {
        Shared().outline(dc, info.Glyph, glyph.Path);
    } catch (const std::exception&) {
        // The library's own and the allocation failures alike: the glyph keeps its place and
        // metrics without an outline.
        glyph.Path.Clear();
    }
    ABC abc{};
    bool ok = GlyphABCWidths(dc, m_chars.data(), m_indices.data(), 1, index, &abc);
    glyph.A = float(abc.abcA);
    glyph.B = float(abc.abcB);
    glyph.C = float(abc.abcC);
    return ok;
}

bool TWinVectorizer::Vectorize(const TFontParams& font, const WideString& line, TVectorText& text) {
    m_text = line;
    m_font = font;
    m_glyphs.clear();
    m_glyphCount = 0;
    bool result = true;
    TShared& s = Shared();
    // Taken before the substitution and the DC are used and held to the end, as the font selected
    // into the shared DC must not change between glyph reads.
    TLock lock(s.lock.get());
    std::vector<TFontRun> runs;
    (s.split ? s.split : OneRun)(line, font, runs);
    // Runs outside the text are skipped: with 5 characters, Start 4 and Length 2 end at 3 + 2 = 5
    // and pass, while Length 3 would end at 6.
    for (const TFontRun& run : runs)
        if (run.Length > 0 && run.Start >= 1 && size_t(run.Start - 1 + run.Length) <= m_text.size())
            AddRun(run);
    m_indices.resize(m_glyphs.size());
    for (size_t k = 0; k < m_glyphs.size(); ++k)
        m_indices[k] = m_glyphs[k].Glyph;
    // The per-character width form reads the text's character at the glyph's position.
    m_chars = m_text;
    // Placement may yield more glyphs than there are characters; the blanks keep m_chars readable
    // at each glyph's index.
    if (m_chars.size() < m_glyphs.size())
        m_chars.resize(m_glyphs.size(), u' ');
    TLineMetrics metrics;
    ReadLineMetrics(font, metrics);
    text.Clear();
    text.Metrics = metrics;
    m_pen = 0;
    for (int32_t i = 0; i < m_glyphCount; ++i) {
        TVectorGlyph* g = text.AddGlyph();
        if (!FillGlyph(i, *g))
            result = false;
        m_pen += m_glyphs[size_t(i)].Advance;
    }
    return result;
}

void TWinVectorizer::GetLineMetrics(const TFontParams& font, TLineMetrics& metrics) {
    TLock lock(Shared().lock.get());
    ReadLineMetrics(font, metrics);
}

void TWinVectorizer::ReadLineMetrics(const TFontParams& font, TLineMetrics& metrics) {
    TShared& s = Shared();
    TSelect select(s.dc, FontHandle(font));
    metrics = {};
    OUTLINETEXTMETRICA otm{};
    otm.otmSize = sizeof otm;
    if (GetOutlineTextMetricsA(s.dc, sizeof otm, &otm) == 0)
        return;
    metrics.Ascent = float(otm.otmTextMetrics.tmAscent);
    metrics.Descent = float(otm.otmTextMetrics.tmDescent);
    metrics.UnderlinePosition = float(otm.otmsUnderscorePosition);
    metrics.UnderlineThickness = float(otm.otmsUnderscoreSize);
    metrics.StrikeOutPosition = float(otm.otmsStrikeoutPosition);
    metrics.StrikeOutThickness = float(otm.otmsStrikeoutSize);
}

bool TWinVectorizer::IsTrueType(const TFontParams& font) {
    TShared& s = Shared();
    TLock lock(s.lock.get());
    // Locals are destroyed in reverse order, so the old font is back in the DC before the lock is
    // left.
    TSelect select(s.dc, FontHandle(font));
    TEXTMETRICA tm{};
    if (!GetTextMetricsA(s.dc, &tm))
        return false;
    return (tm.tmPitchAndFamily & TMPF_TRUETYPE) != 0;
}

TVectorizer* CreateWinVectorizer() {
    return new TWinVectorizer;
}

void SetFontSubstitution(TSplitRunsFunc split, TFontHandleFunc handle) {
    TShared& s = Shared();
    s.split = split;
    s.handle = handle;
}

void SetVectorizerReaders(TCharacterPlacementFunc placement, TGlyphOutlineReader outline) {
    TShared& s = Shared();
    s.placement = placement ? placement : GetCharacterPlacementW;
    s.outline = outline ? outline : ReadGlyphOutline;
}

void InitializeWinTextVectorizer() {
    TShared& s = Shared();
    if (s.lock)
        return;
    s.dc = GetDC(nullptr);
    s.lock = std::make_unique<TSafeCriticalSection>();
    s.previousHook = SetCreateVectorizerHook(CreateWinVectorizer);
}

void FinalizeWinTextVectorizer() {
    TShared& s = Shared();
    if (!s.lock)
        return;
    // The hook goes back first, so CreateVectorizer no longer leads here while the fonts, the DC
    // and at last the lock go away.
    SetCreateVectorizerHook(s.previousHook);
    for (auto& [key, font] : s.fonts)
        if (font)
            DeleteObject(font);
    s.fonts.clear();
    if (s.dc)
        ReleaseDC(nullptr, s.dc);
    s.dc = nullptr;
    s.lock.reset();
}
