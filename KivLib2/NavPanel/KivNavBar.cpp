/*
 * Builds a navigation bar from an ini description, paints it into one 32-bit bitmap and turns
 * mouse input into object states, clicks and track bar values. Load reads the description, lays
 * out the grid and objects, and then paints. After that, state changes only widen the dirty
 * rectangle m_dirty, and Redraw repaints that area and reports it. Cells and objects hold plain
 * pointers to texture pieces owned by the cache, so the pieces must outlive them. Coordinates
 * taken from the description are clamped early so that later sums fit in 32 bits.
 */
#include "KivLib2/NavPanel/KivNavBar.h"

#include "KivLib2/KivClasses/KivHSL.h"
#include "KivLib2/Win32/tyrLoadCallBack.h"
#include "RixLib/Graphics/rixPixelFormats.h"
#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrStringUtils.h"
#include "RixLib/rixIniFile.h"
#include "RixLib/rixIniUtils.h"
#include "RixLib/rixNumberText.h"
#include "RixLib/rixStrings.h"

#include <algorithm>
#include <cmath>

namespace {

TCommonPixelFormat* Format32() {
    return PixelFormatA8R8G8B8();
}

// Straight-alpha "over" of the source's rectangle at (dx, dy), clipped to both bitmaps and to
// the clip rectangle.
void BlendOver(TSysBitmap& dest, const TSysBitmap& source, int32_t dx, int32_t dy,
               const TRect& clip) {
    TRect target = MakeBounds(dx, dy, source.Width(), source.Height());
    TRect cut;
    if (!IntersectRect(cut, target, clip) || !IntersectRect(cut, cut, dest.BoundsRect()))
        return;
    for (int32_t y = cut.Top; y < cut.Bottom; ++y) {
        TFColorA* d = dest.Line32(y);
        const TFColorA* s = source.Line32(y - dy);
        for (int32_t x = cut.Left; x < cut.Right; ++x) {
            const TFColorA& sp = s[x - dx];
            TFColorA& dp = d[x];
            // The destination counts only as far as the source lets it through. Source alpha 128
            // over an opaque pixel gives da = 127 and oa = 255, and a colour of 200 over 100
            // becomes 38427 / 255 = 150.
            int32_t sa = sp.A, da = dp.A * (255 - sa) / 255;
            int32_t oa = sa + da;
            // Both pixels are fully transparent, and mix would divide by zero.
            if (oa == 0) {
                dp = {};
                continue;
            }
            auto mix = [&](uint8_t sc, uint8_t dc) {
                return static_cast<uint8_t>((sc * sa + dc * da + oa / 2) / oa);
            };
            dp = {mix(sp.B, dp.B), mix(sp.G, dp.G), mix(sp.R, dp.R), static_cast<uint8_t>(oa)};
        }
    }
}

// Tiled or stretched copy of the texture into the cell rectangle, clipped.
void FillCell(TSysBitmap& dest, const TSysBitmap& texture, const TRect& cell, bool tiled,
              const TRect& clip) {
    // Pixels are copied, alpha included, not blended. The caller must pass a cell with positive
    // sides, because the stretched case divides by them.
    TRect cut;
    if (!IntersectRect(cut, cell, clip) || !IntersectRect(cut, cut, dest.BoundsRect()))
        return;
    int32_t tw = texture.Width(), th = texture.Height();
    int32_t cw = cell.Width(), ch = cell.Height();
    for (int32_t y = cut.Top; y < cut.Bottom; ++y) {
        // Counted from the cell's top, not from the cut, so a partial repaint continues the same
        // pattern. Stretching 10 texture rows over 30 reads row 29 * 10 / 30 = 9 at the end, so
        // the index stays inside the texture.
        int32_t ry = y - cell.Top;
        int32_t sy = tiled ? ry % th : static_cast<int32_t>(int64_t(ry) * th / ch);
        const TFColorA* s = texture.Line32(sy);
        TFColorA* d = dest.Line32(y);
        for (int32_t x = cut.Left; x < cut.Right; ++x) {
            int32_t rx = x - cell.Left;
            int32_t sx = tiled ? rx % tw : static_cast<int32_t>(int64_t(rx) * tw / cw);
            d[x] = s[sx];
        }
    }
}

// The four sides joined with separators: written one after the other, (1,10)-(31,20) and
// (11,0)-(31,20) would share a key and one piece.
std::string PieceKey(const TRect& r, uint8_t variant) {
    std::string key = std::to_string(r.Left) + ',' + std::to_string(r.Top) + ',' +
                      std::to_string(r.Right) + ',' + std::to_string(r.Bottom);
    // Plain pieces get no suffix, so the same rectangle can be cached once per look: "0,0,20,20"
    // and "0,0,20,20G" are two entries.
    if (variant == TBmpCache::VariantGrey)
        key += 'G';
    else if (variant == TBmpCache::VariantDisabled)
        key += 'D';
    return key;
}

// Grey keeps the luminance; the disabled look is grey at half opacity.
void MakeVariant(TSysBitmap& piece, uint8_t variant) {
    if (variant == TBmpCache::VariantPlain)
        return;
    for (int32_t y = 0; y < piece.Height(); ++y) {
        TFColorA* p = piece.Line32(y);
        for (int32_t x = 0; x < piece.Width(); ++x) {
            // The weights add up to 256, so white stays 255 after the shift and pure red becomes
            // 77.
            auto l = static_cast<uint8_t>((p[x].R * 77 + p[x].G * 151 + p[x].B * 28 + 128) >> 8);
            p[x] = {l, l, l, variant == TBmpCache::VariantDisabled ? uint8_t(p[x].A / 2) : p[x].A};
        }
    }
}

WideString IniReadString(TCommonIniSection* section, WideStringView key, WideStringView fallback) {
    return section ? section->ReadString(key, fallback) : WideString(fallback);
}

WideString Ascii(const char* text) {
    return WideString(text, text + std::char_traits<char>::length(text));
}

// Lower case, because ReadDescription compares lowered names with them. They are section names and
// not kinds: the ActionType inside such a section decides the kind, which may be a track bar.
const WideStringView KnownButtons[] = {u"home",  u"backward", u"forward", u"pause",
                                       u"print", u"help",     u"exit"};

// A rectangle of a texture from a skin's four numbers (x, y, width, height). The origin is held
// to a bar's side as the objects' Left and Top are, and the size to 0..a bar's side (a negative
// size is nothing: no piece, no cell), so the sides never leave 32 bits.
TRect HeldBounds(const int32_t (&v)[4]) {
    return MakeBounds(std::clamp(v[0], -MaxNavBarSide, MaxNavBarSide),
                      std::clamp(v[1], -MaxNavBarSide, MaxNavBarSide),
                      std::clamp(v[2], 0, MaxNavBarSide), std::clamp(v[3], 0, MaxNavBarSide));
}

// Four comma-separated integers (x, y, width, height) or the assertion with the text; a
// missing key leaves the fallback.
TRect ReadBounds(TCommonIniSection* section, WideStringView key, const TRect& fallback,
                 bool* given) {
    *given = false;
    if (!section || section->ReadString(key, u"").empty())
        return fallback;
    int32_t v[4] = {};
    int32_t n = IniReadIntList(section, key, v);
    // A negative result carries the number of converted values as its complement: -3 means that 2
    // were read before one failed.
    if (n != 4) {
        int32_t count = n < 0 ? ~n : n;
        AssertFailed("Bounds should contains 4 values. For example: "
                     "BtnTextureNormalBounds=0,0,20,20. But KIV found only " +
                     std::to_string(count) + " values.");
    }
    *given = true;
    return HeldBounds(v);
}

} // namespace

// ---- Placement ---------------------------------------------------------------------------

int32_t RoundClamped(double v, int32_t limit) {
    // NaN passes through clamp unchanged, and converting it to an integer is undefined, so it has
    // to be caught first. Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
    if (std::isnan(v))
        return 0;
    return static_cast<int32_t>(std::round(std::clamp(v, -double(limit), double(limit))));
}

// The offset moves the anchor from the named side towards the opposite one, in percent of half the
// area. With offset 25 and an area 1000 wide, left gives -75, which PlaceRect turns into 125, and
// right gives 75, which becomes 875. The alignment stays at the named side, so that side of the
// placed rectangle lands on the anchor.
TPlacementAnchor PlacementAnchor(int32_t code, float offset) {
    offset = std::isnan(offset) ? 0.0f : std::clamp(offset, 0.0f, 200.0f);
    float b = offset - 100, e = 100 - offset;
    switch (code) {
    case PlaceLeftTop:
        return {b, b, -100, -100};
    case PlaceTop:
        return {0, b, 0, -100};
    case PlaceRightTop:
        return {e, b, 100, -100};
    case PlaceRight:
        return {e, 0, 100, 0};
    case PlaceRightBottom:
        return {e, e, 100, 100};
    case PlaceBottom:
        return {0, e, 0, 100};
    case PlaceLeftBottom:
        return {b, e, -100, 100};
    case PlaceLeft:
        return {b, 0, -100, 0};
    default:
        return {0, 0, 0, 0};
    }
}

int32_t PlacementByName(WideStringView name) {
    static const WideStringView names[] = {u"left-top",    u"top",          u"right-top",
                                           u"right",       u"right-bottom", u"bottom",
                                           u"left-bottom", u"left",         u"center"};
    WideString lower = LowerCaseW(name);
    // The index is returned as the placement code, so the order of the table must match the Place
    // constants.
    for (int32_t i = 0; i < 9; ++i)
        if (lower == names[i])
            return i;
    return PlaceCenter;
}

// Height comes before width in the parameters. Centred in an area from 0 to 1000, a width of 200
// gives an anchor at 500 less half the width, 100, so left is 400 and right is 600.
TRect PlaceRect(const TPlacementAnchor& anchor, const TRect& area, int32_t height, int32_t width) {
    constexpr int32_t limit = MaxPlacedCoordinate;
    auto percent = [](float v) { return std::isnan(v) ? 0.0f : std::clamp(v, -100.0f, 100.0f); };
    auto coordinate = [](int64_t v) {
        return static_cast<int32_t>(std::clamp<int64_t>(v, -limit, limit));
    };
    // Each term is held to the limit, so the sums stay far inside 32 bits.
    auto place = [&](float a, float align, int32_t from, int32_t to, int32_t size) {
        const int32_t start = coordinate(from);
        // The difference is taken in 64 bits, as the sides may be far apart. An area whose end
        // lies before its start counts as empty.
        const auto extent = static_cast<int32_t>(std::clamp<int64_t>(int64_t(to) - from, 0, limit));
        return RoundClamped((percent(a) / 100.0f + 1) * extent / 2.0f, limit) + start -
               RoundClamped(size * (percent(align) + 100) / 200.0f, limit);
    };
    width = std::clamp(width, 0, limit);
    height = std::clamp(height, 0, limit);
    int32_t left = place(anchor.AnchorX, anchor.AlignX, area.Left, area.Right, width);
    int32_t top = place(anchor.AnchorY, anchor.AlignY, area.Top, area.Bottom, height);
    return {left, top, left + width, top + height};
}

TOwned<TSysBitmap> CopyRect32(const TBitmap& source, const TRect& rect) {
    TOwned<TSysBitmap> copy = CreateSysBitmap(rect.Width(), rect.Height(), Format32());
    copy->CopyRect(copy->BoundsRect(), source, {rect.Left, rect.Top});
    return copy;
}

uint8_t NavObjectKind(WideStringView text) {
    static const WideStringView kinds[] = {u"home",     u"backward", u"forward", u"pause",
                                           u"print",    u"help",     u"exit",    u"trackbar",
                                           u"soundvol", u"runapp"};
    WideString lower = LowerCaseW(text);
    // The position plus one is the kind, from 1 for "home" to 10 for "runapp", so the table must
    // keep the order of the NavKind constants.
    for (uint8_t i = 0; i < 10; ++i)
        if (lower == kinds[i])
            return static_cast<uint8_t>(i + 1);
    return NavKindNone;
}

// ---- Texture cache -----------------------------------------------------------------------

TSysBitmap* TBmpCache::Piece(const TLoader& loader, const WideString& file, const TRect& bounds,
                             uint8_t variant) {
    if (file.empty() || RectIsEmpty(bounds))
        return nullptr;
    // The lowered name makes different spellings of a file share one entry, while the loader still
    // gets the name as written.
    TItem& item = m_items[LowerCaseW(file)];
    std::string key = PieceKey(bounds, variant);
    if (auto found = item.Pieces.find(key); found != item.Pieces.end())
        return found->second.get();
    // Loaded is set before the loader runs, so a file that is missing or empty is asked for once
    // and not again for every piece.
    if (!item.Loaded) {
        item.Loaded = true;
        TOwned<TBitmap> source = loader ? loader(file) : nullptr;
        if (source && source->Width() > 0 && source->Height() > 0)
            item.Source = Copy32(*source);
    }
    if (!item.Source)
        return nullptr;
    TRect cut;
    // A piece can be smaller than the bounds asked for: x 20 and width 20 in a source 32 wide give
    // a piece 12 wide. The key keeps the bounds as asked, so the same request finds it again.
    if (!IntersectRect(cut, bounds, item.Source->BoundsRect()))
        return nullptr;
    TOwned<TSysBitmap> piece = CopyRect32(*item.Source, cut);
    MakeVariant(*piece, variant);
    // Taken before the move empties the local owner. The map then owns the bitmap, and the callers
    // keep this plain pointer.
    TSysBitmap* result = piece.get();
    item.Pieces[key] = std::move(piece);
    return result;
}

// Pieces are copies with their own pixels, so pointers already handed out stay valid when the
// full-size sources go.
void TBmpCache::FreeSources() {
    for (auto& [name, item] : m_items)
        item.Source.reset();
}

// ---- Track bar ---------------------------------------------------------------------------

void TNavTrackBar::SetFromX(int32_t x) {
    // A groove of no width has no scale: the value stays.
    if (Width <= 0)
        return;
    // x is relative to the left of the groove, so half the width gives half of NavTrackMax.
    // Positions beyond either end, common while dragging, are clamped to the end values.
    auto value = static_cast<int32_t>(std::lround(double(x) / Width * NavTrackMax));
    value = std::clamp(value, 0, NavTrackMax);
    // OnChange runs only on a real change, so moves that round to the same value cause no repaint
    // and no notice.
    if (value != Value) {
        Value = value;
        if (OnChange)
            OnChange();
    }
}

void TNavTrackBar::MouseDown(int32_t button, int32_t x, int32_t) {
    if (button != 0)
        return;
    Dragging = true;
    SetFromX(x);
}

void TNavTrackBar::MouseUp(int32_t button, int32_t, int32_t) {
    if (button == 0)
        Dragging = false;
}

// There is no check that x is inside the groove: a drag goes on past its ends until MouseUp clears
// Dragging.
void TNavTrackBar::MouseMove(int32_t x, int32_t) {
    if (Dragging)
        SetFromX(x);
}

// ---- Bar ---------------------------------------------------------------------------------

TNavBar::TNavBar(std::vector<WideString> wanted, bool showBackground, int32_t hue)
    : m_wanted(std::move(wanted)), m_showBackground(showBackground), m_hue(hue) {}

void TNavBar::Dispose() {
    m_objects.clear();
    m_bitmap.reset();
}

void TNavBar::Load(TStream* stream, const WideString& fileName) {
    // While this is false, Redraw, Poll and the mouse handlers return at once, so none of them
    // works on cells or objects that are only half read.
    m_loaded = false;
    m_fileName = fileName;
    size_t slash = fileName.find_last_of(u"\\/");
    // Texture names in the description are relative to this folder. A file name without a slash
    // leaves it empty, and the names are then used as they stand.
    m_folder = slash == WideString::npos ? WideString() : fileName.substr(0, slash);
    TOwned<TIniFile> ini(new TIniFile());
    ini->LoadFromStream(stream);
    ReadDescription(*ini);
    Layout();
    // Must follow ReadDescription, which cuts its pieces from the sources.
    m_cache.FreeSources();
    // Set before InvalidateAll, because the Redraw inside it does nothing while the bar is not
    // loaded.
    m_loaded = true;
    InvalidateAll();
}

// File and bounds fall back separately: a state with its own bounds but no file cuts another
// rectangle from the fallback file. Both results are handed out even when no piece comes back,
// because ReadObject needs Normal's values as the fallback for the other states.
TSysBitmap* TNavBar::Texture(TIniFile& ini, const WideString& section, const WideString& fileKey,
                             const WideString& boundsKey, const WideString& fallbackFile,
                             const TRect& fallbackBounds, uint8_t variant, WideString* fileOut,
                             TRect* boundsOut) {
    TCommonIniSection* s = ini.FindSection(section);
    WideString file = s ? s->ReadString(fileKey, u"") : WideString();
    if (file.empty())
        file = fallbackFile;
    bool given = false;
    TRect bounds = ReadBounds(s, boundsKey, fallbackBounds, &given);
    if (fileOut)
        *fileOut = file;
    if (boundsOut)
        *boundsOut = bounds;
    if (file.empty())
        return nullptr;
    WideString path = m_folder.empty() ? file : m_folder + u"\\" + file;
    return m_cache.Piece(OnLoadTexture, path, bounds, variant);
}

void TNavBar::ReadDescription(TIniFile& ini) {
    // Present buttons: an "Action-" section names each.
    TStringList names;
    ini.GetSectionNames(&names);
    std::vector<WideString> present;
    for (int32_t i = 0; i < names.Count(); ++i) {
        WideString name;
        names.Get(i, name);
        WideString upper = UpperCaseW(name);
        if (upper.rfind(u"ACTION-", 0) != 0)
            continue;
        // 7 is the length of "Action-". The prefix was tested on the upper-case copy, so any mix
        // of case is accepted.
        WideString rest = LowerCaseW(WideStringView(name).substr(7));
        for (WideStringView known : KnownButtons)
            if (rest == known)
                present.emplace_back(known);
    }
    m_buttons.clear();
    // The order of the wanted list decides the order on the bar, not the order of the sections.
    // Wanted names without a section are dropped.
    for (const WideString& w : m_wanted) {
        WideString lower = LowerCaseW(w);
        if (std::find(present.begin(), present.end(), lower) != present.end())
            m_buttons.push_back(w);
    }

    m_recommendedScale = static_cast<float>(ini.ReadFloat(u"Common", u"RecommendedScale", 8));
    m_cols = std::clamp(ini.ReadInteger(u"Common", u"ColsCount", 0), 0, MaxNavGridSide);
    m_rows = std::clamp(ini.ReadInteger(u"Common", u"RowsCount", 0), 0, MaxNavGridSide);
    m_opacity = std::clamp(ini.ReadInteger(u"Common", u"Opacity", 255), 0, 255);
    // Any style other than "fixed" counts as flowing, which makes Layout size the object cell and
    // place the objects itself.
    m_flowing = LowerCaseW(ini.ReadString(u"Common", u"Style", u"fixed")) != u"fixed";

    TCommonIniSection* cwo = ini.FindSection(u"CellWithObjects");
    m_offLeft = IniReadInteger(cwo, u"LeftOffset", 0);
    m_offTop = IniReadInteger(cwo, u"TopOffset", 0);
    m_offRight = IniReadInteger(cwo, u"RightOffset", 0);
    m_offBottom = IniReadInteger(cwo, u"BottomOffset", 0);
    // Without a Cell entry the objects belong to the first cell.
    m_cellCol = m_cellRow = 0;
    if (cwo && !ini.ReadString(u"CellWithObjects", u"Cell", u"").empty()) {
        WideString parts[2];
        int32_t n = IniReadTextList(cwo, u"Cell", parts);
        if (n != 2)
            AssertFailed("Incorrect number of parameters in field \"Cell\"");
        // A value that does not convert keeps its default of 1.
        int32_t cell[2] = {1, 1};
        // For "2,x" the result is -2, so one value was read; the loop then resets the second to 1,
        // giving column 2, row 1, or the indexes 1 and 0. A 0 in the text becomes -1, which Layout
        // treats as no cell.
        int32_t got = IniReadIntList(cwo, u"Cell", cell);
        for (int32_t i = got < 0 ? ~got : 2; i < 2; ++i)
            cell[i] = 1;
        // Held to one past the grid's side either way: a column or row outside the grid still
        // names no cell, and the 0-based index never leaves 32 bits.
        m_cellCol = std::clamp(cell[0], 0, MaxNavGridSide + 1) - 1;
        m_cellRow = std::clamp(cell[1], 0, MaxNavGridSide + 1) - 1;
    }

    m_cells.assign(size_t(m_cols) * size_t(m_rows), TNavCell{});
    for (int32_t r = 0; r < m_rows; ++r)
        for (int32_t c = 0; c < m_cols; ++c) {
            // Labels are 1-based with the column first, while m_cells is stored row by row:
            // "Cell(2:1)" is index 1.
            std::string label = "Cell(" + std::to_string(c + 1) + ":" + std::to_string(r + 1) + ")";
            WideString section = Ascii(label.c_str());
            TCommonIniSection* s = ini.FindSection(section);
            TNavCell& cell = m_cells[size_t(r * m_cols + c)];
            cell.Tiled = LowerCaseW(IniReadString(s, u"TextureType", u"")) == u"repeat";
            TRect bounds{};
            if (s && !s->ReadString(u"Bounds", u"").empty()) {
                int32_t v[4] = {};
                if (IniReadIntList(s, u"Bounds", v) != 4)
                    AssertFailed("Incorrect number of parameters in field \"Bounds\" in [" + label +
                                 "]");
                bounds = HeldBounds(v);
            }
            // The size comes from the bounds and not from the piece, so a cell takes up its room
            // even if its texture is missing. Without Bounds it is 0 by 0, and Piece returns null
            // for the empty rectangle.
            cell.Width = bounds.Width();
            cell.Height = bounds.Height();
            WideString file = IniReadString(s, u"flnm_Texture", u"");
            if (!file.empty()) {
                WideString path = m_folder.empty() ? file : m_folder + u"\\" + file;
                cell.Texture = m_cache.Piece(OnLoadTexture, path, bounds, TBmpCache::VariantPlain);
            }
        }

    m_vertical = LowerCaseW(ini.ReadString(u"Objects", u"Placement", u"")) == u"vertical";
    int32_t count = std::clamp(ini.ReadInteger(u"Objects", u"Count", 0), 0, MaxNavObjects);
    // Object i takes button i, so there can be no more objects than buttons found, whatever Count
    // says.
    count = std::min<int32_t>(count, static_cast<int32_t>(m_buttons.size()));
    // Cleared before resizing so that states and track bars of an earlier load are not carried
    // over.
    m_objects.clear();
    // Sized once and then filled in place. The track bar handlers made in DrawObject keep the
    // address of their object, so the vector must not grow or be reordered afterwards.
    m_objects.resize(size_t(count));
    for (int32_t i = 0; i < count; ++i)
        ReadObject(ini, i, m_objects[size_t(i)]);
}

// Position and spacing come from the numbered Object section, while action and textures come from
// the section of the button with the same index. ReadDescription must therefore have filled
// m_buttons first.
void TNavBar::ReadObject(TIniFile& ini, int32_t index, TNavObject& o) {
    WideString objSection = u"Object" + IntToTextW(index + 1);
    // Within a bar's side, positions, shifts and spaces keep every sum of them inside 32 bits.
    auto readSide = [&](const char16_t* key) {
        return std::clamp(ini.ReadInteger(objSection, key, 0), -MaxNavBarSide, MaxNavBarSide);
    };
    o.ShiftPressed = readSide(u"ShiftPressed");
    o.X = readSide(u"Left");
    o.Y = readSide(u"Top");
    o.Space = readSide(u"Space");
    o.GreyNormal = ini.ReadBool(objSection, u"GrayNormal", false);
    o.GreyDisabled = ini.ReadBool(objSection, u"GrayDisabled", false);

    WideString section = u"Action-" + m_buttons[size_t(index)];
    o.Kind = NavObjectKind(ini.ReadString(section, u"ActionType", u""));
    o.Action = ini.ReadString(section, u"Action", u"");

    static const char16_t* stateNames[4] = {u"Normal", u"Hover", u"Pressed", u"Disabled"};
    WideString btnFile, bgFile;
    TRect btnBounds{}, bgBounds{};
    // Normal must come first: its file and bounds become the fallback for Hover, Pressed and
    // Disabled. For Normal itself the fallbacks are still empty.
    for (int32_t s = 0; s < 4; ++s) {
        uint8_t variant = TBmpCache::VariantPlain;
        // Grey applies to the Normal state alone, so with GrayNormal an object shows its colours
        // on hover or press.
        if (s == 0 && o.GreyNormal)
            variant = TBmpCache::VariantGrey;
        if (s == 3 && o.GreyDisabled)
            variant = TBmpCache::VariantDisabled;
        WideString st = stateNames[s];
        WideString file;
        TRect bounds{};
        o.Button[size_t(s)] =
            Texture(ini, section, u"flnm_BtnTexture" + st, u"BtnTexture" + st + u"Bounds", btnFile,
                    btnBounds, variant, &file, &bounds);
        if (s == 0) {
            btnFile = file;
            btnBounds = bounds;
        }
        o.Background[size_t(s)] =
            Texture(ini, section, u"flnm_BgTexture" + st, u"BgTexture" + st + u"Bounds", bgFile,
                    bgBounds, TBmpCache::VariantPlain, &file, &bounds);
        if (s == 0) {
            bgFile = file;
            bgBounds = bounds;
        }
    }
    WideString playNormal = ini.ReadString(section, u"flnm_BtnTextureNormalPlay", u"");
    // The Normal play file decides whether there is a play look at all, and it also stands in for
    // the states that name no play file.
    o.HasPlay = !playNormal.empty();
    if (o.HasPlay)
        for (int32_t s = 0; s < 4; ++s) {
            WideString st = stateNames[s];
            WideString file = ini.ReadString(section, u"flnm_BtnTexture" + st + u"Play", u"");
            if (file.empty())
                file = playNormal;
            bool given = false;
            // The play look reads the same bounds keys as the ordinary button, so both use the
            // same rectangles, each in its own file.
            TRect bounds = ReadBounds(ini.FindSection(section), u"BtnTexture" + st + u"Bounds",
                                      btnBounds, &given);
            WideString path = m_folder.empty() ? file : m_folder + u"\\" + file;
            o.PlayButton[size_t(s)] =
                m_cache.Piece(OnLoadTexture, path, bounds, TBmpCache::VariantPlain);
        }
    // The Normal background's bounds give the object's size. Without them it is 0 by 0, and
    // ObjectAt cannot find it.
    o.Width = std::clamp(bgBounds.Width(), 0, MaxNavBarSide);
    o.Height = std::clamp(bgBounds.Height(), 0, MaxNavBarSide);
}

void TNavBar::Layout() {
    if (m_cols <= 0 || m_rows <= 0) {
        m_totalWidth = m_totalHeight = 0;
        return;
    }
    bool haveCell = m_cellCol >= 0 && m_cellCol < m_cols && m_cellRow >= 0 && m_cellRow < m_rows;
    if (m_flowing && haveCell && !m_objects.empty()) {
        // Each object adds its Space, the last one too. Two objects 20 wide with Space 4 add up to
        // 48, and with offsets of 5 on both sides the cell becomes 58 wide. The other dimension is
        // taken from the first object alone.
        int64_t along = 0;
        for (const TNavObject& o : m_objects)
            along += int64_t(m_vertical ? o.Height : o.Width) + o.Space;
        int64_t width, height;
        if (m_vertical) {
            height = int64_t(m_offTop) + m_offBottom + along;
            width = int64_t(m_offLeft) + m_offRight + m_objects[0].Width;
        } else {
            width = int64_t(m_offLeft) + m_offRight + along;
            height = int64_t(m_offTop) + m_offBottom + m_objects[0].Height;
        }
        auto w = static_cast<int32_t>(std::clamp<int64_t>(width, 0, MaxNavBarSide));
        auto h = static_cast<int32_t>(std::clamp<int64_t>(height, 0, MaxNavBarSide));
        // The whole column and the whole row are set, because the sums below read only the first
        // row's widths and the first column's heights. Setting the object cell alone would leave
        // the grid unchanged when it lies elsewhere.
        for (int32_t r = 0; r < m_rows; ++r)
            m_cells[size_t(r * m_cols + m_cellCol)].Width = w;
        for (int32_t c = 0; c < m_cols; ++c)
            m_cells[size_t(m_cellRow * m_cols + c)].Height = h;
    }
    // Positions: running sums of the first row's widths and the first column's heights.
    std::vector<int32_t> xs(size_t(m_cols) + 1), ys(size_t(m_rows) + 1);
    // Widths of 10, 58 and 10 give the positions 0, 10 and 68, and the extra last entry, 78, is
    // the total width.
    for (int32_t c = 0; c < m_cols; ++c)
        xs[size_t(c) + 1] = std::min(xs[size_t(c)] + m_cells[size_t(c)].Width, MaxNavBarSide);
    for (int32_t r = 0; r < m_rows; ++r)
        ys[size_t(r) + 1] =
            std::min(ys[size_t(r)] + m_cells[size_t(r * m_cols)].Height, MaxNavBarSide);
    for (int32_t r = 0; r < m_rows; ++r)
        for (int32_t c = 0; c < m_cols; ++c) {
            TNavCell& cell = m_cells[size_t(r * m_cols + c)];
            cell.X = xs[size_t(c)];
            cell.Y = ys[size_t(r)];
        }
    m_totalWidth = xs.back();
    m_totalHeight = ys.back();
    // Needs the cell positions from above. With the cell at 10, an offset of 5, widths of 20 and
    // Space 4, the objects start at 15 and 39. In the fixed style they keep Left and Top from the
    // description.
    if (m_flowing && haveCell) {
        const TNavCell& cell = m_cells[size_t(m_cellRow * m_cols + m_cellCol)];
        int64_t x = int64_t(cell.X) + m_offLeft, y = int64_t(cell.Y) + m_offTop;
        for (TNavObject& o : m_objects) {
            o.X = static_cast<int32_t>(std::clamp<int64_t>(x, -MaxNavBarSide, MaxNavBarSide));
            o.Y = static_cast<int32_t>(std::clamp<int64_t>(y, -MaxNavBarSide, MaxNavBarSide));
            if (m_vertical)
                y += int64_t(o.Height) + o.Space;
            else
                x += int64_t(o.Width) + o.Space;
        }
    }
}

// Only marks the area; nothing is painted until Redraw. Several changes before that merge into one
// rectangle.
void TNavBar::Invalidate(const TRect& rect) {
    m_dirty = UnionRects(m_dirty, rect);
}

void TNavBar::InvalidateAll() {
    Invalidate({0, 0, m_totalWidth, m_totalHeight});
    Redraw();
}

// The play look is for the time when nothing plays, so it shows when OnPlayState answers false.
// Without a handler the ordinary button stays.
bool TNavBar::PlayVariant(const TNavObject& o) const {
    return o.HasPlay && OnPlayState && !OnPlayState();
}

void TNavBar::DrawCell(const TNavCell& cell, const TRect& clip) {
    // This also keeps zero sides away from the divisions in FillCell.
    if (!cell.Texture || cell.Width <= 0 || cell.Height <= 0)
        return;
    FillCell(*m_bitmap, *cell.Texture, MakeBounds(cell.X, cell.Y, cell.Width, cell.Height),
             cell.Tiled, clip);
}

void TNavBar::DrawObject(TNavObject& o) {
    // Redraw has already cut m_dirty to the bitmap. Blending beyond it would put a translucent
    // texture on top of its own earlier result.
    TRect clip = m_dirty;
    size_t s = o.State;
    if (o.Kind == NavKindTrackBar || o.Kind == NavKindSoundVol) {
        // The track bar is created at the first draw, which is why the mouse handlers test the
        // pointer before using it.
        if (!o.TrackBar) {
            o.TrackBar.reset(new TNavTrackBar());
            o.TrackBar->Width = o.Width;
            o.TrackBar->Height = o.Height;
            TNavObject* self = &o;
            // The handler only marks the object dirty. The bar's mouse handlers call Redraw after
            // passing on the event, so the new state and the new value are painted together.
            o.TrackBar->OnChange = [this, self] {
                Invalidate(self->Bounds());
                if (OnObjectChange)
                    OnObjectChange(self->Kind);
            };
        }
        if (TSysBitmap* groove = o.Background[s])
            BlendOver(*m_bitmap, *groove, o.X, o.Y, clip);
        if (TSysBitmap* thumb = o.Button[s]) {
            // The thumb is centred on the value and then kept inside the object. With a width of
            // 100 and a thumb of 10, the middle value gives 50 - 5 = 45, and the largest gives 95,
            // held to 90.
            int32_t tx = o.Width > 0 ? static_cast<int32_t>(std::lround(
                                           double(o.Width) * o.TrackBar->Value / NavTrackMax))
                                     : 0;
            tx -= thumb->Width() / 2;
            // The inner max keeps the upper limit from falling below the lower one when the thumb
            // is wider than the object.
            tx = std::clamp(tx, 0, std::max(0, o.Width - thumb->Width()));
            int32_t ty = (o.Height - thumb->Height()) / 2;
            BlendOver(*m_bitmap, *thumb, o.X + tx, o.Y + ty, clip);
        }
        return;
    }
    if (TSysBitmap* bg = o.Background[s])
        BlendOver(*m_bitmap, *bg, o.X, o.Y, clip);
    TSysBitmap* button = PlayVariant(o) ? o.PlayButton[s] : o.Button[s];
    if (button) {
        // A pressed button moves right and down by the same amount, so it can reach beyond the
        // object's bounds; Redraw and SetState widen their rectangles for this.
        int32_t shift = o.State == NavStatePressed ? o.ShiftPressed : 0;
        int32_t bx = o.X + (o.Width - button->Width()) / 2 + shift;
        int32_t by = o.Y + (o.Height - button->Height()) / 2 + shift;
        BlendOver(*m_bitmap, *button, bx, by, clip);
    }
}

void TNavBar::Redraw() {
    if (!m_loaded || RectIsEmpty(m_dirty) || m_cells.empty())
        return;
    if (m_totalWidth <= 0 || m_totalHeight <= 0) {
        m_dirty = {};
        return;
    }
    // A new bitmap holds nothing of the old picture, so the whole bar becomes dirty, whatever was
    // marked before.
    if (!m_bitmap || m_bitmap->Width() != m_totalWidth || m_bitmap->Height() != m_totalHeight) {
        m_bitmap = CreateSysBitmap(m_totalWidth, m_totalHeight, Format32());
        m_dirty = {0, 0, m_totalWidth, m_totalHeight};
    }
    TRect dirty;
    if (!IntersectRect(dirty, m_dirty, m_bitmap->BoundsRect())) {
        m_dirty = {};
        return;
    }
    // Stored back because DrawObject takes its clip from m_dirty.
    m_dirty = dirty;
    // Between the stages the load callback may yield or stop the work; a stopped redraw keeps
    // its rectangle dirty and reports nothing, so the next one draws it whole.
    m_bitmap->FillRect(dirty, 0);
    if (!CallLoadCallback(this))
        return;
    if (m_showBackground)
        for (const TNavCell& cell : m_cells)
            DrawCell(cell, dirty);
    if (!CallLoadCallback(this))
        return;
    // Objects are painted in index order, so a later one covers an earlier one where they overlap.
    // Every object touching the area is drawn, since the area was cleared first.
    for (TNavObject& o : m_objects) {
        TRect meet;
        TRect bounds = o.Bounds();
        bounds.Right += std::max(0, o.ShiftPressed);
        bounds.Bottom += std::max(0, o.ShiftPressed);
        if (IntersectRect(meet, bounds, dirty))
            DrawObject(o);
    }
    if (!CallLoadCallback(this))
        return;
    // The area was painted afresh from the textures, so the hue shift is applied once to each
    // pixel and does not build up over repaints.
    if (m_hue != 0)
        AdjustHSLRect(*m_bitmap, dirty, this, m_hue, 0, 0);
    if (!CallLoadCallback(this))
        return;
    // Cleared before OnRedrawn, so an area the handler invalidates is kept for the next redraw.
    m_dirty = {};
    if (OnRedrawn)
        OnRedrawn(dirty);
}

void TNavBar::SetState(TNavObject& o, uint8_t state) {
    // RefreshHover sets every enabled object on each mouse move; without this test each move would
    // repaint them all.
    if (o.State == state)
        return;
    TRect r = o.Bounds();
    // Entering or leaving the pressed state shows or removes the shifted button, so the strip it
    // covers outside the bounds must be repainted too.
    if (o.State == NavStatePressed || state == NavStatePressed) {
        r.Right += std::max(0, o.ShiftPressed);
        r.Bottom += std::max(0, o.ShiftPressed);
    }
    o.State = state;
    Invalidate(r);
}

bool TNavBar::Inside(int32_t x, int32_t y) const {
    return x >= 0 && y >= 0 && x < Width() && y < Height();
}

// Right and bottom edges are excluded, so objects that touch do not share a pixel. Where
// rectangles overlap, the lower index wins; -1 means none.
int32_t TNavBar::ObjectAt(int32_t x, int32_t y) const {
    for (size_t i = 0; i < m_objects.size(); ++i) {
        TRect b = m_objects[i].Bounds();
        if (x >= b.Left && x < b.Right && y >= b.Top && y < b.Bottom)
            return static_cast<int32_t>(i);
    }
    return -1;
}

// Here and in MouseUp y comes before x, while MouseMove takes x first.
void TNavBar::MouseDown(int32_t button, uint32_t, int32_t y, int32_t x) {
    if (!m_loaded || button != 0 || !Inside(x, y))
        return;
    // Set even when the press hits no object. RefreshHover then shows no hover until the release,
    // because no object matches the captured index of -1.
    m_pressing = true;
    m_captured = ObjectAt(x, y);
    if (m_captured >= 0 && !m_objects[size_t(m_captured)].Enabled())
        m_captured = -1;
    for (size_t i = 0; i < m_objects.size(); ++i) {
        TNavObject& o = m_objects[i];
        if (!o.Enabled())
            continue;
        if (static_cast<int32_t>(i) == m_captured) {
            SetState(o, NavStatePressed);
            // Track bars expect coordinates relative to their object.
            if (o.TrackBar)
                o.TrackBar->MouseDown(button, x - o.X, y - o.Y);
        } else {
            SetState(o, NavStateNormal);
        }
    }
    Redraw();
}

// During a press only the captured object can look pressed: it turns normal when the mouse slides
// off and pressed again when it returns. Other objects get no hover until the release.
void TNavBar::RefreshHover(int32_t x, int32_t y) {
    int32_t under = ObjectAt(x, y);
    for (size_t i = 0; i < m_objects.size(); ++i) {
        TNavObject& o = m_objects[i];
        if (!o.Enabled())
            continue;
        auto index = static_cast<int32_t>(i);
        uint8_t state = NavStateNormal;
        if (index == under)
            state = !m_pressing ? NavStateHover
                                : (index == m_captured ? NavStatePressed : NavStateNormal);
        SetState(o, state);
    }
}

void TNavBar::MouseMove(uint32_t flags, int32_t x, int32_t y) {
    if (!m_loaded)
        return;
    bool inside = Inside(x, y);
    bool leftHeldElsewhere = (flags & 8) != 0 && !m_pressing;
    // A press begun on the bar keeps following the mouse outside it, so a thumb can be dragged
    // past the edge. When leftHeldElsewhere is true, moves inside the bar change nothing.
    if ((m_pressing || inside) && !leftHeldElsewhere) {
        m_hovering = true;
        RefreshHover(x, y);
        if (m_captured >= 0) {
            TNavObject& o = m_objects[size_t(m_captured)];
            if (o.TrackBar)
                o.TrackBar->MouseMove(x - o.X, y - o.Y);
        }
        Redraw();
    } else if (!inside && m_hovering) {
        // Cleared here so that further moves outside the bar do no work.
        m_hovering = false;
        for (TNavObject& o : m_objects)
            if (o.Enabled())
                SetState(o, NavStateNormal);
        Redraw();
    }
}

void TNavBar::MouseUp(int32_t button, uint32_t, int32_t y, int32_t x) {
    if (!m_loaded)
        return;
    bool inside = Inside(x, y);
    if (!inside && !m_hovering && !m_pressing)
        return;
    if (!inside)
        m_hovering = false;
    if (button != 0)
        return;
    int32_t captured = m_captured;
    // A click needs the release on the same enabled object that took the press, so sliding off
    // before releasing cancels it.
    if (m_pressing && captured >= 0 && m_objects[size_t(captured)].Enabled() &&
        ObjectAt(x, y) == captured && OnClicked)
        OnClicked(captured);
    // Tested against the current count, because the OnClicked handler has run in between and a
    // Load there may have left fewer objects.
    if (captured >= 0 && captured < static_cast<int32_t>(m_objects.size())) {
        TNavObject& o = m_objects[size_t(captured)];
        if (o.TrackBar)
            o.TrackBar->MouseUp(button, x - o.X, y - o.Y);
    }
    // Both are reset before RefreshHover reads them, so the object under the mouse goes to hover
    // and not back to pressed.
    m_pressing = false;
    m_captured = -1;
    if (inside)
        RefreshHover(x, y);
    else
        for (TNavObject& o : m_objects)
            if (o.Enabled())
                SetState(o, NavStateNormal);
    Redraw();
}

void TNavBar::Poll() {
    if (!m_loaded)
        return;
    if (OnPlayState) {
        bool play = OnPlayState();
        // m_polled makes the first answer count as a change, whatever m_lastPlay holds.
        if (!m_polled || play != m_lastPlay) {
            m_polled = true;
            m_lastPlay = play;
            // Only the first object with a play look is marked.
            for (TNavObject& o : m_objects)
                if (o.HasPlay) {
                    Invalidate(o.Bounds());
                    break;
                }
        }
    }
    // A redraw the load callback stopped left its rectangle dirty and nothing else may come to
    // draw it: each poll finishes it, and costs nothing once the bar is clean.
    Redraw();
}
