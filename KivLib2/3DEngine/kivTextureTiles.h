// Pictures of any size drawn through the Direct3D application layer as pooled, fixed-size
// texture tiles, and boxes with soft edges drawn as nine patches of one small texture.
// Platform-neutral: everything goes through TD3DScreen and the abstract 3D device.
//
// A TMultiTexture6 covers one picture level with tiles that overlap their neighbours by a
// one-pixel border repeating the neighbour's edge pixels, so that bilinear sampling never
// reads garbage and the picture's outer edge can fade out over one pixel. Tiles come from a
// TTextureManager6, which keeps one free list per tile size and reuses returned tiles with
// their device textures. Those textures count against the picture memory while pooled, and
// the drawer lets the pooled tile returned longest ago go when the budget runs short. A
// TTextureStore2 is the per-picture cache of multi-textures (eight drawing variants, each by mip
// shift) that a drawer attaches to a TBitmapStore.
//
// Threads and locks: uploads run on the slide loader thread and draws on the engine thread,
// both under the drawer's lock. The tile pools and the manager's list of live multi-textures
// have a lock of their own (innermost: never held while calling out), because a picture store
// may free its attached texture stores on any thread when its last reference goes. Freeing
// the manager first empties every multi-texture still made over it (tiles back to the pools,
// then the pools freed), so caches that outlive the drawer hold empty shells that touch
// nothing when they go. Leaves out: multisampling, textures other than 32-bit ARGB.
#pragma once

#include "KivLib2/3DBasics/kivD3DApp.h"
#include "RixLib/Graphics/rixBitmaps.h"
#include "RixLib/Graphics/rixColors.h"
#include "RixLib/Graphics/rixFloatGeometry.h"
#include "RixLib/Graphics/rixIntGeometry.h"
#include "RixLib/Graphics/rixPictureMemory.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class TBitmapStore;
class TMultiTexture6;
class TTextureManager6;
class TTileManager;
struct TTileRegistry;

// Edge flags of a tile and edge modes of EdgeFill, in this order.
enum : int { EdgeLeft = 0, EdgeTop = 1, EdgeRight = 2, EdgeBottom = 3 };
using TEdgeMode = std::array<uint8_t, 4>;

// Fills the pixels of the bitmap outside `inside` from the nearest inside pixel of their row
// (left and right), then rows above and below as copies of the inside's top and bottom rows;
// a set flag makes that side's filled pixels transparent (alpha 0). The bitmap must have 4
// bytes per pixel (failed assertion); an empty `inside` (after clipping to the bitmap) fills
// nothing. The bitmap's progress method is called once per row with rows done / height, and
// false stops the fill.
void EdgeFill(TSysBitmap& bitmap, const TRect& inside, const TEdgeMode& mode);

// One pooled texture tile. Tile pixel (i, j) shows picture pixel (X + i, Y + j); X and Y
// include the one-pixel border, so the tile shows (UsedWidth - 2) x (UsedHeight - 2) picture
// pixels framed by its neighbours' edge pixels.
class TTextureTile : public TCustomTexture {
public:
    // Sized like its tile manager; NeedsFill set.
    explicit TTextureTile(TTileManager* manager);

    // Copies the owner's pixels into level 0 and fills the border (EdgeFill with the tile's
    // edge flags, or none for a picture drawn without anti-aliasing). Asks the load callback
    // before and after the copy; a stop leaves NeedsFill set, so the next use fills again.
    void FillLevel0(TSysBitmap& level0) override;
    // Drops the device texture; a re-made one is handed to the device again.
    void ReleaseResources() override;
    // Fills when needed and hands the texture to the device once; after each hand-over it
    // yields (UploadYield) and calls the load callback, so long uploads give way.
    void Preload() override;
    // Back to the free list of its tile manager; the device texture survives.
    void ReturnToPool();
    // Draws the source rectangle (tile texels) with corner (u, v) at position + (u - pivot.x) *
    // axisX + (v - pivot.y) * axisY, with the owner's second texture as a second stage when
    // it has one. Nothing when translucent with alpha 0 or without an owner.
    void DrawTile(const TPoint3F& position, const TPoint2F& pivot, const TRectF& source,
                  const TPoint3F& axisX, const TPoint3F& axisY);
    // The same with the pivot in doubles. Neighbouring tiles of one picture pass the picture's
    // pivot minus their own position, which is exact in doubles, so the corners they share
    // come out bit for bit the same and no crack opens between them at any angle.
    void DrawTileExact(const TPoint3F& position, double pivotX, double pivotY, const TRectF& source,
                       const TPoint3F& axisX, const TPoint3F& axisY);

    TTileManager* TileManager;
    TMultiTexture6* Owner = nullptr;
    int32_t X = 0;
    int32_t Y = 0;
    int32_t UsedWidth = 0;
    int32_t UsedHeight = 0;
    TEdgeMode Edges{}; // the tile lies on that outer edge of the picture
    bool NeedsFill = true;
    bool Uploaded = false;
    // When it last went back to its pool, in the manager's order of returns.
    uint64_t ReturnedAt = 0;
};

// The free list of one tile size. Owns the pooled tiles (not those in use).
class TTileManager : public TCommonObject {
public:
    // A manager is required (failed assertion).
    TTileManager(TTextureManager6* manager, int32_t tileWidth, int32_t tileHeight);
    void Dispose() override;

    // The last pooled tile or a new one, with the used size set; nil when this size cannot be
    // had on the device (larger than its texture limit).
    TTextureTile* GetTile(int32_t width, int32_t height);
    int32_t FreeCount() const { return int32_t(FreeTiles.size()); }

    TTextureManager6* Manager;
    int32_t TileWidth;
    int32_t TileHeight;
    std::vector<TTextureTile*> FreeTiles;
    // Skipped by AllocTile once it failed to give a tile; kept until the manager goes,
    // because tiles it gave out earlier still return to it.
    bool Retired = false;
};

// The tile pool of one drawer: six tile sizes, in this order 256x256, 128x256, 64x256,
// 256x128, 256x64, 64x64 (width x height).
class TTextureManager6 : public TCommonObject {
public:
    // A screen is required (failed assertion).
    explicit TTextureManager6(TD3DScreen* screen);
    // Empties every multi-texture still made over this manager, then frees the pools.
    void Dispose() override;

    // The tile size covering most of width x height with the least waste (the earlier size on
    // a tie); nil when nothing can be covered. A size that gives no tile is retired and the
    // search repeats with the others.
    TTextureTile* AllocTile(int32_t width, int32_t height);
    // Empties every live multi-texture made over this manager (its tiles go back to the
    // pools) and cuts it loose: it draws and uploads nothing from then on. Called by Dispose;
    // a drawer may call it earlier. Returns how many were cut loose.
    int32_t DetachMultiTextures();
    int32_t LiveMultiTextures() const;
    // Lets the pooled tile that went back longest ago go, with its device texture; answers the
    // picture memory that gave back: 0 when no pooled tile holds a texture, or when another
    // thread is at the pools (never waited for). The caller holds the drawer's lock, under
    // which every device call runs.
    int64_t ReleaseOldestSpareTile();
    // The picture memory that the pooled tiles hold.
    int64_t SpareBytes() const;

    TD3DScreen* Screen;
    std::vector<TOwned<TTileManager>> Pools;
    const std::shared_ptr<TTileRegistry>& Registry() const { return m_registry; }

private:
    std::shared_ptr<TTileRegistry> m_registry;
};

// One picture level drawn as tiles. The level bitmap is read through a TCropBitmap over the
// drawn rectangle; tiles are made lazily on the first upload or draw.
class TMultiTexture6 : public TCommonObject {
public:
    // A manager is required (failed assertion). The multi-texture registers with it.
    explicit TMultiTexture6(TTextureManager6* manager);
    // Returns the tiles, frees the crop view (and the bitmap when owned) and unregisters.
    void Dispose() override;

    // The bitmap is required, the rectangle not empty and inside the bitmap (failed
    // assertions). Returns all tiles first; the view owns the bitmap when `owns`.
    void SetBitmap(TSysBitmap* bitmap, bool owns, const TRect& rect, bool noEdgeBlend);
    void ReleaseTiles();
    void BuildTiles();
    // Fills every tile that needs it (the device texture is made on the way); an exception
    // stops the loop quietly and the rest waits for the next call.
    void PrepareTiles();
    // Fills and hands every tile to the device; an exception stops the loop quietly.
    void Upload();
    // Builds the tiles when there are none and makes (and fills) every tile's device texture,
    // letting a failure through: a refused texture raises EPictureMemory, so that the caller
    // can leave the whole picture out rather than draw part of it.
    void MakeTextures();
    // Draws the level with pixel (0, 0)'s corner at position - pivot.x * axisX - pivot.y *
    // axisY. Opacity 0 draws nothing.
    void Draw(const TPoint3F& position, const TPoint2F& pivot, const TPoint3F& axisX,
              const TPoint3F& axisY);
    // The same for the part inside `crop` (level pixels); a crop outside draws nothing.
    void DrawCropped(const TPoint3F& position, const TPoint2F& pivot, const TRect& crop,
                     const TPoint3F& axisX, const TPoint3F& axisY);
    // A second stage sampled at the same screen pixel (position minus offset); nil clears.
    void SetSecondTexture(TCustomTexture* texture, TPoint offset, const TRect& rect);

    int32_t PictureWidth() const { return SourceRect.Width(); }
    int32_t PictureHeight() const { return SourceRect.Height(); }
    // False once the manager went (or cut it loose): nothing is drawn or uploaded.
    bool Attached() const { return Manager != nullptr; }

    TTextureManager6* Manager;
    std::vector<TTextureTile*> Tiles;
    bool OwnsBitmap = false;
    TRect SourceRect;
    TOwned<TCropBitmap> Source;
    bool NoEdgeBlend = false;
    TCustomTexture* SecondTexture = nullptr;
    TPoint SecondOffset;
    TRect SecondRect;
    uint8_t Opacity = 255;
    bool NoFiltering = false;
    bool MipMaps = false;
    bool Colourise = false;
    TFColor Colour{255, 255, 255};

private:
    friend class TTextureManager6;
    void SplitIntoTiles(int32_t x, int32_t y, int32_t height, int32_t width);
    // Builds the tiles when there are none, then sets each tile's mip flag and does the work;
    // an exception ends the loop quietly.
    template <class TTileWork>
    void EachTile(TTileWork work);
    // Tile source rectangles and the draw of one tile, shared by Draw and DrawCropped.
    void DrawTiles(const TPoint3F& position, const TPoint2F& pivot, const TRect* crop,
                   const TPoint3F& axisX, const TPoint3F& axisY);
    std::shared_ptr<TTileRegistry> m_registry;
};

// Drawing variants: 1 anti-aliased + 2 mip-mapped + 4 smoothed.
constexpr int32_t TextureVariantCount = 8;
constexpr int32_t TextureVariant(bool antiAliased, bool mipMapped, bool smoothed) {
    return (antiAliased ? 1 : 0) + (mipMapped ? 2 : 0) + (smoothed ? 4 : 0);
}

// The per-picture cache of multi-textures of one drawer, one array per variant indexed by mip
// shift. Lives in its picture store's list of dependents; the store frees it with itself, a
// drawer's ReleaseImage frees it earlier (ReleaseTextureStores).
class TTextureStore2 : public TCommonObject {
public:
    explicit TTextureStore2(TTextureManager6* manager);
    // Frees every multi-texture of the eight arrays.
    void Dispose() override;

    // The entry of a variant and shift, nil when empty; a non-mip-mapped variant falls back
    // to the mip-mapped one (variant + 2) at the same shift. Arrays grow to the shift.
    // A variant outside 0..7 or a negative shift is a failed assertion.
    TMultiTexture6* Find(int32_t variant, int32_t shift);
    // Stores a multi-texture (the store owns it; a previous entry is freed).
    void Put(int32_t variant, int32_t shift, TMultiTexture6* texture);
    // True when the store was made for this manager (or its manager went and it was emptied).
    bool BelongsTo(const TTextureManager6& manager) const;
    // True once the manager it was made for went: its multi-textures are empty shells.
    bool Orphaned() const;
    // Frees the shells and serves the manager from now on.
    void TakeOver(TTextureManager6& manager);
    int32_t Count() const;

    std::array<std::vector<TOwned<TMultiTexture6>>, TextureVariantCount> Variants;
    // The drawer wrote its note that the picture was left out.
    bool ShortNoted = false;
    // When a picture left out for want of memory is tried again.
    TPictureRetry Retry;
    // Its level could not be made for another reason (a damaged file, a generated picture
    // whose source went): left out while the picture lives, not tried again.
    bool Failed = false;

private:
    std::shared_ptr<TTileRegistry> m_registry;
};

// The drawer's cache lookup on a picture store: the first attached TTextureStore2 made for
// this manager; one left behind by a manager that went is emptied and taken over. When none
// and `create`, a new one is appended to the store's dependents. The caller holds the drawer's
// lock (the dependents list has none of its own).
TTextureStore2* AttachedTextureStore(TBitmapStore& picture, TTextureManager6& manager, bool create);
// Removes every TTextureStore2 from the picture's dependents and frees it, first found first.
// Returns how many. The caller holds the drawer's lock.
int32_t ReleaseTextureStores(TBitmapStore& picture);

// Corner colours of a box (left-top, right-top, right-bottom, left-bottom) from its fill type
// and two colours; the diagonal types put the colours' average in the other two corners. A
// fill type above 8 is a failed assertion.
struct TBoxCorners {
    TColorValue TL, TR, BR, BL;
};
TBoxCorners BoxCornerColors(uint8_t fillType, TColorValue c1, TColorValue c2);
// The relative widths of a box's border patches from its side lengths, so that the fade is
// about two pixels wide on every side: e = 200 / longest * 1.33; a wide box gets
// (x e, y ratio * e), a tall one (x e / ratio, y e). Zero for a box without area.
void BoxEdgeWidths(float width, float height, float& edgeWidthX, float& edgeWidthY);

// The box texture: 256 x 256 opaque white with a transparent one-pixel frame.
constexpr int32_t BoxTextureSize = 256;
constexpr int32_t BoxTextureBorder = 2;

// One small texture serves every soft box: its bytes are counted, but never refused.
class TBoxAntiTexture : public TCustomTexture {
public:
    TBoxAntiTexture(TD3DScreen* screen, const TSysBitmap* bitmap);
    T3DTexture* GetTexture() override;
    void FillLevel0(TSysBitmap& level0) override;
    const TSysBitmap* Bitmap;
};

// Draws boxes with soft edges: the centre patch of the box texture covers the box exactly and
// eight border patches lie outside its edges, fading from opaque to transparent by filtering.
class TBoxAntialiaser : public TCommonObject {
public:
    // Builds the texture bitmap and the texture (made on the device at once when there is one);
    // neither is refused by the picture memory.
    explicit TBoxAntialiaser(TD3DScreen* screen);
    void Dispose() override;

    // topLeft is the box's corner, w and h its two edge vectors; EdgeWidthX and EdgeWidthY
    // (BoxEdgeWidths) scale the border patches (left/right and top/bottom). The nine patches
    // go out in one batch, modulated by the corner colours.
    void DrawBox(const TPoint3F& topLeft, const TPoint3F& w, const TPoint3F& h,
                 const TBoxCorners& colours, float edgeWidthX, float edgeWidthY);

    TD3DScreen* Screen;
    TOwned<TSysBitmap> Bitmap;
    TOwned<TBoxAntiTexture> Texture;
};

// What a tile does after handing its texture to the device (a 1 ms sleep by default). Tests
// and benchmarks put their own in place; nullptr restores the default. Set at start-up only.
using TUploadYield = void (*)();
TUploadYield SetUploadYield(TUploadYield yield);
