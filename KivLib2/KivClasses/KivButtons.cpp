/*
 * Builds button faces from themes of nine rectangles per pointer state. A host keeps one producer
 * per theme name; the producer reads the theme description, loads the pictures its pieces are cut
 * from and assembles a face of the width asked for, then shifts its colours. The finished face
 * carries a name that holds all its parameters, so the same face can be made again from the name
 * alone, provided that theme has been loaded. Piece pictures are shared by all producers through
 * one cache behind a lock, which the picture memory can have emptied.
 */
#include "KivLib2/KivClasses/KivButtons.h"

#include "KivLib2/KivClasses/KivGeneratedNames.h"
#include "KivLib2/KivClasses/KivHSL.h"
#include "KivLib2/Win32/tyrLoadCallBack.h"
#include "RixLib/Graphics/rixPictureMemory.h"
#include "RixLib/Graphics/rixPixelFormats.h"
#include "RixLib/VectorGraphics/rixTextProducer.h"
#include "RixLib/rixIniUtils.h"
#include "RixLib/rixNumberText.h"
#include "RixLib/Win32/tyrStringUtils.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace {

// TryTextToInt reports success with 0. Text it refuses counts as 0, so a malformed coordinate
// never leaves a half-read number.
int32_t FieldInt(WideStringView text) {
    int32_t value = 0;
    return TryTextToInt(TrimW(text), value) == 0 ? value : 0;
}

// The shared cache of theme piece pictures, keyed by file source and full name; a missing
// picture is cached as such too. Pieces are wanted only while faces are made from them: when
// the picture memory runs short they are let go, to be loaded again when a face needs them.
struct TPieceCache {
    // The callback holds this, so it is registered last, after Lock and Pieces are built (Releaser
    // is the last member), and removed first in the destructor while both still exist.
    TPieceCache() : Releaser(PictureMemory().AddReleaser([this] { return LetGo(); })) {}
    ~TPieceCache() { PictureMemory().RemoveReleaser(Releaser); }
    // Gives up with 0 when another thread holds the lock, so whoever needs memory does not wait
    // here. The pictures are moved out and freed after unlocking, which keeps the cache usable
    // meanwhile. The result is the measured drop in use: 100 before and 70 after gives 30. If
    // other threads took more than was freed, the difference is negative and 0 is returned.
    int64_t LetGo() {
        std::unique_lock<std::mutex> lock(Lock, std::try_to_lock);
        if (!lock.owns_lock() || Pieces.empty())
            return 0;
        auto gone = std::move(Pieces);
        Pieces.clear();
        lock.unlock();
        const int64_t before = PictureMemory().Used();
        gone.clear();
        return std::max<int64_t>(before - PictureMemory().Used(), 0);
    }

    std::mutex Lock;
    std::map<std::pair<uint32_t, WideString>, std::shared_ptr<TImage>> Pieces;
    int32_t Releaser;
};

TPieceCache& PieceCache() {
    static TPieceCache cache;
    return cache;
}

const char16_t* const StateSections[3] = {u"NormalState", u"HoverState", u"ClickState"};
// The order is that of the piece indices: ReadTheme stores a key's rectangle under its position
// here, and Produce fetches it through bpLeft, bpTop and the others. Reordering one without the
// other would swap pieces.
const char16_t* const PieceKeys[ButtonPieceCount] = {u"LeftTop",    u"Top",         u"RightTop",
                                                     u"Right",      u"RightBottom", u"Bottom",
                                                     u"LeftBottom", u"Left",        u"Center"};

} // namespace

// Unlike LetGo, this waits for the lock. Faces being made are not disturbed, because Piece gives
// out clones and holds its own reference while cloning.
void ClearButtonPieceCache() {
    TPieceCache& cache = PieceCache();
    std::lock_guard<std::mutex> lock(cache.Lock);
    cache.Pieces.clear();
}

// "n.pic,5,0,25,5" gives the picture n.pic with X1=5, Y1=0, X2=25, Y2=5. Fields that are absent
// keep the defaults of TBtnIniString, and text after a fifth comma is ignored.
TBtnIniString ParseBtnIniString(WideStringView text) {
    TBtnIniString piece;
    int32_t* coords[4] = {&piece.X1, &piece.Y1, &piece.X2, &piece.Y2};
    size_t start = 0;
    for (int32_t field = 0; field < 5; ++field) {
        size_t comma = text.find(u',', start);
        WideStringView item =
            comma == WideStringView::npos ? text.substr(start) : text.substr(start, comma - start);
        if (field == 0)
            piece.Picture = TrimW(item);
        else
            *coords[field - 1] = FieldInt(item);
        if (comma == WideStringView::npos)
            break;
        // After a trailing comma start equals the length of the text; find and substr accept that
        // and yield an empty last field.
        start = comma + 1;
    }
    return piece;
}

// Theme blue in state 0, 40 wide and without colour shifts becomes "Button: blue:0:40:0:0:0".
// ParseButtonName reads the fields back by position, so both must change together.
WideString ButtonNameFromParams(const WideString& theme, uint8_t state, int32_t width, int32_t hue,
                                int32_t saturation, int32_t lightness) {
    return ButtonNamePrefix + theme + u":" + IntToTextW(state) + u":" + IntToTextW(width) + u":" +
           IntToTextW(hue) + u":" + IntToTextW(saturation) + u":" + IntToTextW(lightness);
}

// The request is left untouched when the prefix does not match, so a caller can try a name of
// another kind here and go on.
bool ParseButtonName(const WideString& name, TButtonRequest& r) {
    WideStringView rest;
    if (!SplitNamePrefix(name, ButtonNamePrefix, rest))
        return false;
    std::vector<WideStringView> f = SplitNameFields(rest, 6);
    r.Theme = WideString(f[0]);
    r.State = uint8_t(NameFieldInt(f[1]));
    r.Width = NameFieldInt(f[2]);
    r.Hue = NameFieldInt(f[3]);
    r.Saturation = NameFieldInt(f[4]);
    r.Lightness = NameFieldInt(f[5]);
    return true;
}

// ---- Producer --------------------------------------------------------------------------

TButtonProducer::TButtonProducer(TButtonPictureLoader loader, uint32_t sourceId)
    : m_loader(std::move(loader)), m_sourceId(sourceId) {}

// Lets go of whatever the loader captured. Piece tests for an empty loader and then loads nothing.
void TButtonProducer::Dispose() {
    m_loader = nullptr;
    TCommonObject::Dispose();
}

bool TButtonProducer::LoadTheme(TStream& stream, const WideString& themeName) {
    TOwned<TIniFile> ini(new TIniFile);
    try {
        if (!ini->LoadFromStream(&stream))
            return false;
    } catch (const Exception&) {
        return false;
    }
    // Reached only once the whole description has been parsed, so a failed load leaves the earlier
    // theme and name in force. The name is also the folder Piece loads from and the first field of
    // face names.
    m_themeName = themeName;
    ReadTheme(*ini);
    return true;
}

// The rectangles lie in one flat table, state after state: with nine pieces, Top (1) of the hover
// state (1) is entry 1 x 9 + 1 = 10. A missing key reads as empty text and gives a piece without a
// picture.
void TButtonProducer::ReadTheme(TIniFile& ini) {
    for (int32_t s = 0; s < 3; ++s)
        for (int32_t k = 0; k < ButtonPieceCount; ++k)
            m_theme.Pieces[s * ButtonPieceCount + k] =
                ParseBtnIniString(ini.ReadString(StateSections[s], PieceKeys[k], u""));
    TIniSection* text = ini.FindSection(u"TextParams");
    IniReadColor(text, u"Color", m_theme.TextColor, 0);
    m_theme.BtnOffset = float(IniReadFloat(text, u"BtnOffset", 0));
    m_theme.BtnMinWidth = float(IniReadFloat(text, u"BtnMinWidth", 0));
    WideString filtering = LowerCaseW(TrimW(ini.ReadString(u"TextParams", u"Filtering", u"")));
    m_theme.Filtering = filtering == u"nearest"    ? bfNearest
                        : filtering == u"bilinear" ? bfBilinear
                                                   : bfDefault;
    // The theme's size comes from the normal state alone: the right edge of its Right piece and
    // the lower edge of its Bottom piece. A Right ending at 30 and a Bottom ending at 20 make a 30
    // x 20 theme, and Produce holds the pictures of the other states to that size too.
    m_theme.Width = m_theme.Pieces[bpRight].X2;
    m_theme.Height = m_theme.Pieces[bpBottom].Y2;
    m_loaded = true;
}

// Draws the message as a picture so that the fault is visible in place of the face. When even that
// fails the result is null, which callers have to expect.
TOwned<TImage> TButtonProducer::ErrorPicture(const WideString& text) {
    try {
        TOwned<TTextProducer> producer(new TTextProducer);
        producer->SetFontName(u"Times New Roman");
        producer->SetFontStyle(0);
        producer->GetLines()->Add(text);
        return producer->RenderImage(0xFFFFFF00, 0xFF0000FF, text, 1.0f);
    } catch (const std::exception&) {
        return nullptr;
    }
}

TOwned<TImage> TButtonProducer::Piece(const WideString& picture) {
    const WideString full = m_themeName + u"\\" + picture;
    TPieceCache& cache = PieceCache();
    std::shared_ptr<TImage> image;
    {
        std::lock_guard<std::mutex> lock(cache.Lock);
        // The name is upper-cased for the key, so spellings that differ only in case share one
        // picture. The lock covers the lookup but not the load: two threads may load the same
        // piece, the first stored copy stays, and the other lives only until its caller has cloned
        // it.
        auto found = cache.Pieces.find({m_sourceId, UpperCaseW(full)});
        if (found != cache.Pieces.end())
            image = found->second;
    }
    if (!image) {
        TOwned<TImage> loaded = m_loader ? m_loader(full) : nullptr;
        // A piece refused for memory is asked for again by the next face, not kept as its
        // error picture.
        if (IsRefusedStandIn(loaded.get()))
            return loaded;
        // Images are released through Free, not delete. A shared_ptr with its own deleter calls it
        // even for a null pointer, hence the test inside.
        image = std::shared_ptr<TImage>(loaded.release(), [](TImage* i) {
            if (i)
                i->Free();
        });
        std::lock_guard<std::mutex> lock(cache.Lock);
        cache.Pieces.emplace(std::make_pair(m_sourceId, UpperCaseW(full)), image);
    }
    return image ? image->Clone() : nullptr;
}

TOwned<TImage> TButtonProducer::Produce(uint8_t state, int32_t width, int32_t hue,
                                        int32_t saturation, int32_t lightness) {
    // A state above 2 is given empty pieces, so it never reads past the end of the theme's table.
    static const TBtnIniString none[ButtonPieceCount] = {};
    const TBtnIniString* pieces = state <= 2 ? &m_theme.Pieces[state * ButtonPieceCount] : none;
    // The height is always the theme's; only the width varies. Both are limited singly and then as
    // a product, taken in 64 bits, since two sides within their limits can still make too many
    // pixels.
    const int32_t W = width, H = m_theme.Height;
    if (W < 1 || W > MaxButtonWidth || H < 1 || H > MaxButtonWidth ||
        int64_t(W) * H > MaxGeneratedPixels)
        return ErrorPicture(u"Incorrect Image: " + pieces[bpCenter].Picture);
    // Pieces overlap in this order: centre and edges first, corners last.
    const int32_t order[ButtonPieceCount] = {bpCenter,   bpTop,         bpBottom,
                                             bpLeft,     bpRight,       bpLeftTop,
                                             bpRightTop, bpRightBottom, bpLeftBottom};
    // Every piece is checked before the face is allocated: the theme's sizes are outside
    // data, and a theme with pieces missing must not cost a face of its claimed size.
    TOwned<TImage> images[ButtonPieceCount];
    // These are plain pointers into the stores of images, so images has to live until the last
    // pixel is copied.
    TSysBitmap* sources[ButtonPieceCount] = {};
    for (int32_t k : order) {
        const TBtnIniString& p = pieces[k];
        images[k] = Piece(p.Picture);
        // Not "Incorrect Image": that would be kept as the face.
        RequireNoStandIn(images[k].get(), "Button face");
        if (images[k] && images[k]->Width() == m_theme.Width &&
            images[k]->Height() == m_theme.Height)
            sources[k] = dynamic_cast<TSysBitmap*>(
                images[k]->Store()->GetLevel(0, PixelFormatA8R8G8B8(), TSysBitmap::ClassInfo()));
        if (!sources[k])
            return ErrorPicture(u"Incorrect Image: " + p.Picture);
    }
    TOwned<TSysBitmap> bitmap = CreateSysBitmap(W, H, PixelFormatA8R8G8B8());
    // Cleared to transparent first, because the theme's rectangles need not cover the whole face.
    for (int32_t y = 0; y < H; ++y)
        std::fill(bitmap->Line32(y), bitmap->Line32(y) + W, TFColorA{0, 0, 0, 0});
    const TBtnIniString &left = pieces[bpLeft], &top = pieces[bpTop], &right = pieces[bpRight],
                        &bottom = pieces[bpBottom];
    // The theme's numbers may reach the ends of 32 bits: the sums are taken in 64.
    const int32_t cl = left.X2, ct = top.Y2;
    // The centre keeps its distance from the right and lower edges. For a 30 x 20 theme with a
    // border of 5 and a face 40 wide, cr = 40 + 25 - 30 = 35 and cb = 20 + 15 - 20 = 15, so the
    // centre spans columns 5 to 34 and rows 5 to 14.
    const int64_t cr = int64_t(W) + right.X1 - right.X2, cb = int64_t(H) + bottom.Y1 - bottom.Y2;
    for (int32_t k : order) {
        const TBtnIniString& p = pieces[k];
        const TSysBitmap* src = sources[k];
        const int32_t sw = src->Width(), sh = src->Height();
        // A theme's rectangles are outside data: every range is cut to the source and every
        // pixel to the destination, so no loop runs longer than the pictures are.
        auto copy = [&](int32_t sx, int32_t sy, int64_t dx, int64_t dy) {
            if (sx >= 0 && sy >= 0 && sx < sw && sy < sh && dx >= 0 && dy >= 0 && dx < W && dy < H)
                bitmap->Line32(int32_t(dy))[size_t(dx)] = src->Line32(sy)[sx];
        };
        const bool stretched = k == bpCenter || k == bpTop || k == bpBottom;
        // Stretched pieces run over the centre's destination columns, the others over their
        // own source columns.
        const int32_t x0 = stretched ? std::max(cl, 0) : std::max(p.X1, 0);
        const auto x1 =
            static_cast<int32_t>(stretched ? std::min<int64_t>(cr, W) : std::min(p.X2, sw));
        // Rows of the piece (source rows) or of the centre (the same rows in both).
        const bool centreRows = k == bpCenter || k == bpLeft || k == bpRight;
        const int32_t y0 = centreRows ? std::max(ct, 0) : std::max(p.Y1, 0);
        const auto y1 =
            static_cast<int32_t>(centreRows ? std::min<int64_t>({cb, H, sh}) : std::min(p.Y2, sh));
        for (int32_t x = x0; x < x1; ++x) {
            for (int32_t y = y0; y < y1; ++y) {
                // Centre, top and bottom repeat one source column, p.X1, across the centre's
                // width; the other pieces are copied column by column. Right-hand pieces move with
                // the edge: in the 40-wide face, source column 25 lands at 35 + 25 - 25 = 35.
                // Lower pieces move by cb - Y1 in the same way.
                switch (k) {
                case bpCenter:
                case bpTop:
                    copy(p.X1, y, x, y);
                    break;
                case bpBottom:
                    copy(p.X1, y, x, cb + y - int64_t(p.Y1));
                    break;
                case bpLeft:
                case bpLeftTop:
                    copy(x, y, x, y);
                    break;
                case bpRight:
                case bpRightTop:
                    copy(x, y, cr + x - int64_t(p.X1), y);
                    break;
                case bpRightBottom:
                    copy(x, y, cr + x - int64_t(p.X1), cb + y - int64_t(p.Y1));
                    break;
                case bpLeftBottom:
                    copy(x, y, x, cb + y - int64_t(p.Y1));
                    break;
                }
            }
            // Asked once per column rather than per pixel. A false answer ends this piece only; a
            // later one copies a column before it asks again.
            if (!CallLoadCallback(this))
                break;
        }
    }
    // Colours are shifted on the assembled face, so all pieces get the same shift and their seams
    // still match.
    AdjustHSLRect(*bitmap, bitmap->BoundsRect(), this, hue, saturation, lightness);
    return ImageHook(bitmap.release(), true,
                     ButtonNameFromParams(m_themeName, state, W, hue, saturation, lightness));
}

// ---- Host ------------------------------------------------------------------------------

TButtonProducer& TButtonProducerHost::GetProducer(const WideString& themeName) {
    // Themes are compared by name whether loaded or not, so asking twice before LoadTheme gives
    // the same producer.
    for (auto it = m_producers.rbegin(); it != m_producers.rend(); ++it)
        if ((*it)->ThemeName() == themeName)
            return **it;
    // The new producer has no theme data yet; LoadTheme must succeed before ProduceFromName will
    // use it. The list owns it through a pointer, so the returned reference stays good when more
    // are added.
    m_producers.emplace_back(new TButtonProducer(m_loader, m_sourceId));
    m_producers.back()->SetThemeName(themeName);
    return *m_producers.back();
}

TOwned<TImage> TButtonProducerHost::ProduceFromName(const WideString& name) {
    TButtonRequest r;
    if (!ParseButtonName(name, r))
        return nullptr;
    // Never creates a producer or reads a theme: a name whose theme is not loaded yields null.
    // "Button: blue:1:40:0:0:0" reaches blue's Produce with state 1 and width 40. Without the
    // Loaded() test, a producer just added by GetProducer would answer with an error picture, its
    // height not being known yet.
    for (auto it = m_producers.rbegin(); it != m_producers.rend(); ++it)
        if ((*it)->ThemeName() == r.Theme && (*it)->Loaded())
            return (*it)->Produce(r.State, r.Width, r.Hue, r.Saturation, r.Lightness);
    return nullptr;
}
