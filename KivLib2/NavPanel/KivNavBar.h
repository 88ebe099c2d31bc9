// The skinned navigation bar: a grid of background cells, one of which holds a row or column
// of buttons and track bars, drawn into a 32-bit bitmap from an INI description and texture
// files beside it. Only the dirty part is redrawn and reported to the owner. Also the
// placement helpers the overlay uses for the logo and the panel. Platform-neutral; one
// thread (the engine thread) uses a bar. Redrawing (loading included) calls the load
// callback between its stages.
#pragma once

#include "RixLib/Graphics/rixBitmaps.h"
#include "RixLib/Graphics/rixIntGeometry.h"
#include "RixLib/Win32/tyrTypes.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

class TStream;
class TIniFile;

// ---- Placement ---------------------------------------------------------------------------

enum : int32_t {
    PlaceLeftTop = 0,
    PlaceTop = 1,
    PlaceRightTop = 2,
    PlaceRight = 3,
    PlaceRightBottom = 4,
    PlaceBottom = 5,
    PlaceLeftBottom = 6,
    PlaceLeft = 7,
    PlaceCenter = 8,
};

// Anchor and alignment, each in percent from -100 to 100.
struct TPlacementAnchor {
    float AnchorX = 0, AnchorY = 0;
    float AlignX = 0, AlignY = 0;
    bool operator==(const TPlacementAnchor&) const = default;
};

// Placed rectangles and their sides stay within this many pixels of 0: far beyond any
// screen, and small enough that sums of a few of them never leave 32 bits.
constexpr int32_t MaxPlacedCoordinate = 1 << 24;

// v rounded half away from zero and held to -limit..limit; NaN gives 0. Unlike lround, whose
// long has 32 bits on the target, it is defined for every double.
int32_t RoundClamped(double v, int32_t limit);

// The anchor of a placement code, pulled inwards by the offset (percent, held to 0..200,
// which keeps the anchor inside the area; NaN counts as 0); an unknown code is the centre.
TPlacementAnchor PlacementAnchor(int32_t code, float offset);
// The placement code of a name ("Left-Top" ... "Center", letter case ignored); anything else
// is the centre.
int32_t PlacementByName(WideStringView name);
// A rectangle of the size placed by the anchor inside the area. Anchor and alignment are held
// to -100..100 (NaN counts as 0), the sides to 0..MaxPlacedCoordinate and the area to
// -MaxPlacedCoordinate..MaxPlacedCoordinate, so any input gives a well-formed rectangle.
TRect PlaceRect(const TPlacementAnchor& anchor, const TRect& area, int32_t height, int32_t width);

// A new "A8R8G8B8" bitmap holding the rectangle of the source (which must lie inside it), the
// format every skin texture, bar bitmap and overlay picture is kept in. The caller owns it.
TOwned<TSysBitmap> CopyRect32(const TBitmap& source, const TRect& rect);
inline TOwned<TSysBitmap> Copy32(const TBitmap& source) {
    return CopyRect32(source, source.BoundsRect());
}

// ---- Bar ---------------------------------------------------------------------------------

// Limits on what a description may ask for: the grid, the objects and the bar's sides.
constexpr int32_t MaxNavGridSide = 64;
constexpr int32_t MaxNavObjects = 64;
constexpr int32_t MaxNavBarSide = 4096;
constexpr int32_t NavTrackMax = 255;

enum : uint8_t {
    NavKindNone = 0,
    NavKindHome = 1,
    NavKindBackward = 2,
    NavKindForward = 3,
    NavKindPause = 4,
    NavKindPrint = 5,
    NavKindHelp = 6,
    NavKindExit = 7,
    NavKindTrackBar = 8,
    NavKindSoundVol = 9,
    NavKindRunApp = 10,
};

enum : uint8_t { NavStateNormal = 0, NavStateHover = 1, NavStatePressed = 2, NavStateDisabled = 3 };

// The object kind of an `ActionType` text (letter case ignored); 0 for anything unknown.
uint8_t NavObjectKind(WideStringView text);

// A texture piece: a bitmap the cache owns, or none.
struct TNavPiece {
    TSysBitmap* Bitmap = nullptr;
};

// Texture files by lower-cased name and the pieces cut from them. Sources are freed after
// loading; pieces stay.
class TBmpCache {
public:
    using TLoader = std::function<TOwned<TBitmap>(const WideString& name)>;
    enum : uint8_t { VariantPlain = 0, VariantGrey = 1, VariantDisabled = 2 };

    // The piece of the file's rectangle (clipped to the texture; nullptr when nothing is
    // left, the file is not there or the loader fails), made once.
    TSysBitmap* Piece(const TLoader& loader, const WideString& file, const TRect& bounds,
                      uint8_t variant);
    void FreeSources();
    size_t SourceCount() const { return m_items.size(); }

private:
    struct TItem {
        TOwned<TSysBitmap> Source; // 32-bit copy; nullptr when the file gave nothing
        std::map<std::string, TOwned<TSysBitmap>> Pieces;
        bool Loaded = false;
    };
    std::map<WideString, TItem> m_items;
};

class TNavBar;

// A track bar on an object of kind 8 or 9: the groove is the object's background, the thumb
// its button.
class TNavTrackBar : public TCommonObject {
public:
    virtual void MouseDown(int32_t button, int32_t x, int32_t y);
    virtual void MouseUp(int32_t button, int32_t x, int32_t y);
    virtual void MouseMove(int32_t x, int32_t y);

    int32_t Value = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    bool Dragging = false;
    std::function<void()> OnChange;

private:
    void SetFromX(int32_t x);
};

struct TNavCell {
    TSysBitmap* Texture = nullptr; // cached piece
    bool Tiled = false;
    int32_t X = 0, Y = 0, Width = 0, Height = 0;
};

struct TNavObject {
    uint8_t Kind = NavKindNone;
    WideString Action;
    uint8_t State = NavStateNormal;
    std::array<TSysBitmap*, 4> Button{};
    std::array<TSysBitmap*, 4> Background{};
    std::array<TSysBitmap*, 4> PlayButton{};
    bool HasPlay = false;
    int32_t X = 0, Y = 0, Width = 0, Height = 0;
    int32_t Space = 0;
    int32_t ShiftPressed = 0;
    bool GreyNormal = false, GreyDisabled = false;
    TOwned<TNavTrackBar> TrackBar;

    TRect Bounds() const { return MakeBounds(X, Y, Width, Height); }
    bool Enabled() const { return State != NavStateDisabled; }
};

// Contract: Load raises EAbort (the texts below) for a malformed description; the bar is
// then not loaded and draws nothing. Callbacks run inside the call that caused them.
class TNavBar : public TCommonObject {
public:
    using TRedrawn = std::function<void(const TRect& rect)>;
    using TClicked = std::function<void(int32_t index)>;
    using TPlayState = std::function<bool()>;

    // wanted: the panel's button names in its order.
    TNavBar(std::vector<WideString> wanted, bool showBackground, int32_t hue);
    void Dispose() override;

    // Reads the description, lays the bar out and redraws it all.
    void Load(TStream* stream, const WideString& fileName);
    void Invalidate(const TRect& rect);
    void InvalidateAll();
    // Draws the dirty part and reports it. Stopped by the load callback, it reports nothing
    // and the part stays dirty for the next redraw.
    void Redraw();
    void MouseDown(int32_t button, uint32_t flags, int32_t y, int32_t x);
    void MouseMove(uint32_t flags, int32_t x, int32_t y);
    void MouseUp(int32_t button, uint32_t flags, int32_t y, int32_t x);
    // Once a frame: the play textures follow the play state, and a part left dirty by a stopped
    // redraw is drawn.
    void Poll();

    int32_t Width() const { return m_bitmap ? m_bitmap->Width() : 0; }
    int32_t Height() const { return m_bitmap ? m_bitmap->Height() : 0; }
    TSysBitmap* Bitmap() const { return m_bitmap.get(); }
    bool Loaded() const { return m_loaded; }
    bool Vertical() const { return m_vertical; }
    int32_t Opacity() const { return m_opacity; }
    float RecommendedScale() const { return m_recommendedScale; }
    // The buttons kept: the wanted ones that have an action section, in the wanted order.
    const std::vector<WideString>& Buttons() const { return m_buttons; }
    std::vector<TNavObject>& Objects() { return m_objects; }
    const std::vector<TNavCell>& Cells() const { return m_cells; }

    TRedrawn OnRedrawn;
    TClicked OnClicked;
    TBmpCache::TLoader OnLoadTexture;
    TPlayState OnPlayState;
    // Kind of a track bar's object whose value changed; the player leaves it unset.
    std::function<void(uint8_t kind)> OnObjectChange;

private:
    void ReadDescription(TIniFile& ini);
    void ReadObject(TIniFile& ini, int32_t index, TNavObject& object);
    void Layout();
    void SetState(TNavObject& object, uint8_t state);
    void DrawObject(TNavObject& object);
    void DrawCell(const TNavCell& cell, const TRect& clip);
    int32_t ObjectAt(int32_t x, int32_t y) const;
    void RefreshHover(int32_t x, int32_t y);
    bool Inside(int32_t x, int32_t y) const;
    bool PlayVariant(const TNavObject& object) const;
    TSysBitmap* Texture(TIniFile& ini, const WideString& section, const WideString& fileKey,
                        const WideString& boundsKey, const WideString& fallbackFile,
                        const TRect& fallbackBounds, uint8_t variant, WideString* fileOut,
                        TRect* boundsOut);

    WideString m_fileName;
    WideString m_folder;
    TOwned<TSysBitmap> m_bitmap;
    int32_t m_opacity = 255;
    float m_recommendedScale = 8;
    int32_t m_cols = 0, m_rows = 0;
    std::vector<TNavCell> m_cells; // row by row
    std::vector<TNavObject> m_objects;
    bool m_vertical = false;
    bool m_flowing = false;
    int32_t m_offLeft = 0, m_offTop = 0, m_offRight = 0, m_offBottom = 0;
    int32_t m_cellCol = 0, m_cellRow = 0; // 0-based
    TBmpCache m_cache;
    std::vector<WideString> m_wanted;
    std::vector<WideString> m_buttons;
    int32_t m_totalWidth = 0, m_totalHeight = 0;
    TRect m_dirty{};
    bool m_pressing = false;
    bool m_hovering = false;
    int32_t m_captured = -1;
    bool m_showBackground;
    int32_t m_hue;
    bool m_loaded = false;
    bool m_polled = false;
    bool m_lastPlay = false;
};
