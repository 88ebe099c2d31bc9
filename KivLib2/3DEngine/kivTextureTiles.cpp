/*
 * Cuts pictures into pooled device textures and draws them piece by piece, keeps the results per
 * picture, and draws boxes with soft edges. A multi-texture splits its source rectangle when tiles
 * are first needed, gets a tile for each piece from the manager's pools, fills and draws the
 * tiles, and hands them back when released. The pools, the counter of returns and the list of live
 * multi-textures change under the lock of a registry shared by the manager, its multi-textures and
 * the stores. A store sits in a picture's list of dependents and holds multi-textures by variant
 * and level.
 */
#include "KivLib2/3DEngine/kivTextureTiles.h"

#include "KivLib2/3DEngine/kivDeviceDrawer.h"
#include "KivLib2/Win32/tyrLoadCallBack.h"
#include "RixLib/Graphics/rixImages.h"
#include "RixLib/Graphics/rixPixelFormats.h"
#include "RixLib/Win32/tyrDateTime.h"
#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/rixLists.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <mutex>

// What the pools, the tiles in use and the multi-textures made over one manager share. It
// outlives the manager (multi-textures and stores keep it), so a multi-texture freed after
// its manager can still learn, under the lock, that there is nothing left to return to.
struct TTileRegistry {
    // Recursive, because locked methods call one another: BuildTiles takes it again in
    // ReleaseTiles and AllocTile, and the manager's Dispose in DetachMultiTextures.
    std::recursive_mutex Lock;
    TTextureManager6* Manager = nullptr;
    std::vector<TMultiTexture6*> Live;
    // Counts the tiles' returns to the pools, so that the oldest pooled tile goes first.
    uint64_t Returns = 0;
};

using TRegistryGuard = std::lock_guard<std::recursive_mutex>;

namespace {

void SleepOneMs() {
    SleepMs(1);
}

// Atomic because it may be exchanged while another thread is in Preload, and never null, since
// SetUploadYield puts SleepOneMs in place of null; Preload calls it unchecked.
std::atomic<TUploadYield> g_uploadYield{SleepOneMs};

} // namespace

TUploadYield SetUploadYield(TUploadYield yield) {
    return g_uploadYield.exchange(yield ? yield : SleepOneMs);
}

// ---- edge fill

void EdgeFill(TSysBitmap& bitmap, const TRect& inside, const TEdgeMode& mode) {
    Assert(bitmap.BytesPerPixel() == 4, "EdgeFill: 4 bytes per pixel expected");
    const int32_t w = bitmap.Width(), h = bitmap.Height();
    const TRect in{std::max(inside.Left, 0), std::max(inside.Top, 0), std::min(inside.Right, w),
                   std::min(inside.Bottom, h)};
    if (in.Left >= in.Right || in.Top >= in.Bottom || h <= 0)
        return;
    int32_t done = 0;
    // Progress goes by rows and reaches 1, since the three passes together visit h rows. A false
    // answer stops the fill and leaves the rows still to come untouched.
    auto progress = [&]() { return bitmap.DoProgress(float(++done) / float(h)); };
    for (int32_t y = in.Top; y < in.Bottom; ++y) {
        TFColorA* row = bitmap.Line32(y);
        // Copies, so clearing the alpha affects the border and not the picture's own edge pixel.
        // The colour is kept and just the alpha goes, which makes the border a see-through repeat
        // of the edge.
        TFColorA left = row[in.Left], right = row[in.Right - 1];
        if (mode[EdgeLeft])
            left.A = 0;
        if (mode[EdgeRight])
            right.A = 0;
        std::fill(row, row + in.Left, left);
        std::fill(row + in.Right, row + w, right);
        if (!progress())
            return;
    }
    // Rows outside copy the finished edge rows, so the corners repeat the corner pixels.
    auto copyRows = [&](int32_t from, int32_t to, int32_t source, bool transparent) {
        const TFColorA* src = bitmap.Line32(source);
        for (int32_t y = from; y < to; ++y) {
            TFColorA* row = bitmap.Line32(y);
            std::memcpy(row, src, size_t(w) * sizeof(TFColorA));
            if (transparent)
                for (int32_t x = 0; x < w; ++x)
                    row[x].A = 0;
            if (!progress())
                return false;
        }
        return true;
    };
    if (!copyRows(0, in.Top, in.Top, mode[EdgeTop] != 0))
        return;
    copyRows(in.Bottom, h, in.Bottom - 1, mode[EdgeBottom] != 0);
}

// ---- tiles

TTextureTile::TTextureTile(TTileManager* manager)
    : TCustomTexture(manager->Manager->Screen), TileManager(manager) {
    SetSize(manager->TileWidth, manager->TileHeight);
    NeedsFill = true;
}

void TTextureTile::ReleaseResources() {
    TCustomTexture::ReleaseResources();
    // A re-made device texture must be handed to the device again.
    Uploaded = false;
}

void TTextureTile::FillLevel0(TSysBitmap& level0) {
    // A refusal here or after the copy leaves NeedsFill set, so the tile is filled again at the
    // next chance.
    if (!CallLoadCallback(this))
        return;
    TMultiTexture6* owner = Owner;
    if (owner && owner->Source) {
        const TCropBitmap& source = *owner->Source;
        level0.CopyRect({0, 0, UsedWidth, UsedHeight}, source, {X, Y});
        if (!CallLoadCallback(this))
            return;
        int32_t dx = 0, dy = 0, w = UsedWidth, h = UsedHeight, sx = X, sy = Y;
        // Narrows the copy to the part the source really covers; the rest is border. For a picture
        // 100 wide, X is -1 and UsedWidth 102: column 0 has no source, dx becomes 1 and w 100, so
        // EdgeFill repeats the edge into column 0 and from 101 on.
        if (ClipCopyRects(dx, dy, w, h, sx, sy, level0.Size(), source.Size())) {
            const TEdgeMode none{};
            EdgeFill(level0, {dx, dy, dx + w, dy + h}, owner->NoEdgeBlend ? none : Edges);
        }
    }
    NeedsFill = false;
    Uploaded = false;
}

// Filling comes first, because FillLevel0 clears Uploaded and the device must get the new pixels.
// The yield after an upload runs on the calling thread, and a tile already uploaded costs no wait.
void TTextureTile::Preload() {
    T3DTexture* texture = GetTexture();
    if (texture && NeedsFill)
        FillLevels();
    if (texture && !Uploaded) {
        texture->Preload();
        g_uploadYield.load()();
        Uploaded = true;
        CallLoadCallback(this);
    }
}

// The caller must hold the registry lock and drop its own pointer afterwards, since the tile may
// be handed out again or freed. Both callers clear their Tiles list under the same lock.
void TTextureTile::ReturnToPool() {
    Owner = nullptr;
    ReturnedAt = ++TileManager->Manager->Registry()->Returns;
    // Nobody draws from a pooled tile: what it holds is spare, given back on demand.
    Charge.SetSpare(true);
    TileManager->FreeTiles.push_back(this);
    NeedsFill = true;
    Uploaded = false;
}

void TTextureTile::DrawTile(const TPoint3F& position, const TPoint2F& pivot, const TRectF& source,
                            const TPoint3F& axisX, const TPoint3F& axisY) {
    DrawTileExact(position, pivot.x, pivot.y, source, axisX, axisY);
}

// The source rectangle and the pivot are in texels of this tile; a texel lies at position + (u -
// pivotX) * axisX + (v - pivotY) * axisY. The sums are made in double and rounded to float once at
// the end.
void TTextureTile::DrawTileExact(const TPoint3F& position, double pivotX, double pivotY,
                                 const TRectF& source, const TPoint3F& axisX,
                                 const TPoint3F& axisY) {
    TMultiTexture6* owner = Owner;
    if ((Translucent && Alpha == 0) || !owner || !Screen)
        return;
    Assert(bool(Screen->Batch), "TTextureTile: no device");
    TVertexBuffer& batch = *Screen->Batch;
    const bool second = owner->SecondTexture != nullptr;
    TCustomTexture* textures[2] = {this, owner->SecondTexture};
    const int32_t stages = second ? 2 : 1;
    NoFiltering = owner->NoFiltering;
    batch.SetTextures(textures, {axisX.x, axisX.y}, {axisY.x, axisY.y}, {position.x, position.y},
                      stages);
    // The batch is the screen's and outlives this call, so Modulate goes back to false on both
    // ways out below.
    batch.Modulate = owner->Colourise || second;
    auto corner = [&](float u, float v) {
        const double du = u - pivotX, dv = v - pivotY;
        return TPoint3F{float(position.x + du * axisX.x + dv * axisY.x),
                        float(position.y + du * axisX.y + dv * axisY.y),
                        float(position.z + du * axisX.z + dv * axisY.z)};
    };
    uint32_t colour;
    if (second) {
        colour = MakeARGB(255, 255, 255, owner->Opacity);
    } else {
        const uint8_t alpha = Translucent ? Alpha : 255;
        colour = owner->Colourise
                     ? MakeARGB(owner->Colour.R, owner->Colour.G, owner->Colour.B, alpha)
                     : MakeARGB(0, 0, 0, alpha);
    }
    const TPoint2F texels[4] = {{source.left, source.bottom},
                                {source.left, source.top},
                                {source.right, source.bottom},
                                {source.right, source.top}};
    TPoint3F at[4];
    for (int i = 0; i < 4; ++i)
        at[i] = corner(texels[i].x, texels[i].y);
    // Corners 0 left-bottom, 1 left-top, 2 right-bottom, 3 right-top.
    const int triangles[2][3] = {{0, 1, 2}, {2, 1, 3}};
    const float ox = float(owner->SecondOffset.X), oy = float(owner->SecondOffset.Y);
    try {
        for (const auto& t : triangles) {
            // Entries 0 to 2 serve the first stage and 3 to 5 the second. A corner at x = 110 with
            // a SecondOffset.X of 100 samples the second texture at 10.
            TPoint2F uv[6];
            for (int i = 0; i < 3; ++i) {
                uv[i] = texels[t[i]];
                // The second texture is sampled at the same pixel of the screen.
                uv[3 + i] = {at[t[i]].x - ox, at[t[i]].y - oy};
            }
            batch.AddTriangle(at[t[0]], at[t[1]], at[t[2]], colour, colour, colour, uv, stages);
        }
        batch.Flush();
    } catch (...) {
        batch.Modulate = false;
        throw;
    }
    batch.Modulate = false;
    Uploaded = true;
}

// ---- tile managers

TTileManager::TTileManager(TTextureManager6* manager, int32_t tileWidth, int32_t tileHeight)
    : Manager(manager), TileWidth(tileWidth), TileHeight(tileHeight) {
    Assert(manager != nullptr, "TTileManager: no manager");
}

// Frees the pooled tiles and no others: a tile in use is not in the list. The texture manager
// therefore calls the tiles of its multi-textures back before it clears the pools.
void TTileManager::Dispose() {
    for (TTextureTile* tile : FreeTiles)
        FreeObject(tile);
    FreeTiles.clear();
    TCommonObject::Dispose();
}

// Takes the latest returned tile, which leaves the longest unused at the front of the list. A
// request larger than the tile gets a partial one, and the caller reads UsedWidth and UsedHeight
// to see how much was covered. Null means the device cannot hold this size.
TTextureTile* TTileManager::GetTile(int32_t width, int32_t height) {
    TTextureTile* tile = nullptr;
    if (!FreeTiles.empty()) {
        tile = FreeTiles.back();
        FreeTiles.pop_back();
        tile->Charge.SetSpare(false);
    } else {
        const TD3DScreen* screen = Manager->Screen;
        // A device that cannot hold this size gives none (its limits are known once made).
        if ((screen->MaxTexWidth > 0 && TileWidth > screen->MaxTexWidth) ||
            (screen->MaxTexHeight > 0 && TileHeight > screen->MaxTexHeight))
            return nullptr;
        tile = new TTextureTile(this);
    }
    tile->UsedWidth = std::min(width, TileWidth);
    tile->UsedHeight = std::min(height, TileHeight);
    return tile;
}

// ---- texture manager

TTextureManager6::TTextureManager6(TD3DScreen* screen)
    : Screen(screen), m_registry(std::make_shared<TTileRegistry>()) {
    Assert(screen != nullptr, "TTextureManager6: no screen");
    m_registry->Manager = this;
    // The order settles ties: AllocTile keeps the earlier pool when cover and waste are equal, so
    // 128 x 256 wins over 256 x 128.
    static constexpr TSize sizes[] = {{256, 256}, {128, 256}, {64, 256},
                                      {256, 128}, {256, 64},  {64, 64}};
    for (const TSize& s : sizes)
        Pools.emplace_back(new TTileManager(this, s.cx, s.cy));
}

// The order matters: detaching returns tiles in use to the pools, the null Manager marks the
// stores as orphaned, and clearing the pools then frees the tiles.
void TTextureManager6::Dispose() {
    TRegistryGuard guard(m_registry->Lock);
    DetachMultiTextures();
    m_registry->Manager = nullptr;
    Pools.clear();
    TCommonObject::Dispose();
}

// Detached multi-textures stay alive with no tiles and no manager, so their later draws and
// uploads do nothing. The result tells how many were cut loose.
int32_t TTextureManager6::DetachMultiTextures() {
    TRegistryGuard guard(m_registry->Lock);
    std::vector<TMultiTexture6*> live;
    live.swap(m_registry->Live);
    for (TMultiTexture6* m : live) {
        for (TTextureTile* tile : m->Tiles)
            tile->ReturnToPool();
        m->Tiles.clear();
        m->Manager = nullptr;
    }
    return int32_t(live.size());
}

int32_t TTextureManager6::LiveMultiTextures() const {
    TRegistryGuard guard(m_registry->Lock);
    return int32_t(m_registry->Live.size());
}

// Gives up with 0 when another thread holds the lock, rather than wait for it. Otherwise one tile
// is freed and its bytes are returned; 0 also means that no pooled tile has bytes to give.
int64_t TTextureManager6::ReleaseOldestSpareTile() {
    std::unique_lock<std::recursive_mutex> guard(m_registry->Lock, std::try_to_lock);
    if (!guard.owns_lock())
        return 0;
    // Each pool's free list is in the order of returns; the oldest with a texture goes.
    std::vector<TTextureTile*>* from = nullptr;
    size_t at = 0;
    for (const TOwned<TTileManager>& pool : Pools) {
        std::vector<TTextureTile*>& tiles = pool->FreeTiles;
        for (size_t i = 0; i < tiles.size(); ++i)
            if (tiles[i]->Charge.Bytes() > 0) {
                if (!from || tiles[i]->ReturnedAt < (*from)[at]->ReturnedAt) {
                    from = &tiles;
                    at = i;
                }
                break;
            }
    }
    if (!from)
        return 0;
    TTextureTile* tile = (*from)[at];
    from->erase(from->begin() + std::ptrdiff_t(at));
    const int64_t bytes = tile->Charge.Bytes();
    FreeObject(tile);
    return bytes;
}

int64_t TTextureManager6::SpareBytes() const {
    TRegistryGuard guard(m_registry->Lock);
    int64_t bytes = 0;
    for (const TOwned<TTileManager>& pool : Pools)
        for (const TTextureTile* tile : pool->FreeTiles)
            bytes += tile->Charge.Bytes();
    return bytes;
}

// Picks the size that covers most of the request and, among equals, wastes least. A request of 102
// x 52 is fully covered (5304 texels) by four of the six sizes; 256 x 64 wins with 11080 texels
// wasted.
TTextureTile* TTextureManager6::AllocTile(int32_t width, int32_t height) {
    TRegistryGuard guard(m_registry->Lock);
    for (;;) {
        TTileManager* chosen = nullptr;
        int64_t best = 0, bestWaste = 0;
        for (const TOwned<TTileManager>& pool : Pools) {
            if (pool->Retired)
                continue;
            const int64_t covered = int64_t(std::min(width, pool->TileWidth)) *
                                    int64_t(std::min(height, pool->TileHeight));
            const int64_t waste = int64_t(pool->TileWidth) * pool->TileHeight - covered;
            if (covered > best || (covered == best && chosen && waste < bestWaste)) {
                chosen = pool.get();
                best = covered;
                bestWaste = waste;
            }
        }
        if (!chosen || best <= 0)
            return nullptr;
        if (TTextureTile* tile = chosen->GetTile(width, height))
            return tile;
        // A retired pool is passed over from now on, so the next round tries the next best size.
        // Each round returns or retires a pool, which ends the loop.
        chosen->Retired = true;
    }
}

// ---- multi-textures

TMultiTexture6::TMultiTexture6(TTextureManager6* manager) : Manager(manager) {
    Assert(manager != nullptr, "TMultiTexture6: no manager");
    m_registry = manager->Registry();
    TRegistryGuard guard(m_registry->Lock);
    m_registry->Live.push_back(this);
}

// Also works after the manager has gone: ReleaseTiles then finds no Manager, and the erase finds
// no entry. The lock ends with the inner block, so the source is freed outside it.
void TMultiTexture6::Dispose() {
    {
        TRegistryGuard guard(m_registry->Lock);
        ReleaseTiles();
        auto& live = m_registry->Live;
        live.erase(std::remove(live.begin(), live.end(), this), live.end());
        Manager = nullptr;
    }
    Source.reset();
    TCommonObject::Dispose();
}

// Checks come first, so a refused call leaves the old picture in place. No tiles are made here:
// the empty list makes the next draw or upload build them. The owns flag is passed on to the crop
// bitmap.
void TMultiTexture6::SetBitmap(TSysBitmap* bitmap, bool owns, const TRect& rect, bool noEdgeBlend) {
    Assert(bitmap != nullptr, "TMultiTexture6.SetBitmap: no bitmap");
    Assert(rect.Left < rect.Right && rect.Top < rect.Bottom, "TMultiTexture6.SetBitmap: empty");
    Assert(rect.Left >= 0 && rect.Top >= 0 && rect.Right <= bitmap->Width() &&
               rect.Bottom <= bitmap->Height(),
           "TMultiTexture6.SetBitmap: rectangle outside the bitmap");
    Source.reset();
    ReleaseTiles();
    OwnsBitmap = owns;
    NoEdgeBlend = noEdgeBlend;
    SourceRect = rect;
    Source.reset(new TCropBitmap(rect, owns, bitmap));
}

void TMultiTexture6::ReleaseTiles() {
    TRegistryGuard guard(m_registry->Lock);
    // Cut loose, the tiles already went back with the pools.
    if (Manager)
        for (TTextureTile* tile : Tiles)
            tile->ReturnToPool();
    Tiles.clear();
}

void TMultiTexture6::BuildTiles() {
    TRegistryGuard guard(m_registry->Lock);
    ReleaseTiles();
    if (Manager && Source)
        SplitIntoTiles(0, 0, SourceRect.Height(), SourceRect.Width());
}

// Each tile carries a border of one texel per side, so a tile of tw x th advances by tw - 2 and th
// - 2. A picture of 300 x 100 asks for 302 x 102 and gets a 256 x 128 tile used as 256 x 102,
// which covers 254 columns; the recursion at x = 254 asks for 48 x 102 for the remaining 46.
// Height comes before width in the parameters.
void TMultiTexture6::SplitIntoTiles(int32_t x, int32_t y, int32_t height, int32_t width) {
    const int32_t pw = SourceRect.Width(), ph = SourceRect.Height();
    while (height > 0) {
        TTextureTile* tile = Manager->AllocTile(width + 2, height + 2);
        Assert(tile != nullptr, "TMultiTexture6: no tile for a piece");
        tile->Owner = this;
        tile->X = x - 1;
        tile->Y = y - 1;
        const int32_t tw = tile->UsedWidth, th = tile->UsedHeight;
        tile->Edges[EdgeLeft] = x == 0;
        tile->Edges[EdgeTop] = y == 0;
        // The last tile's used width includes both borders: 254 + 48 = 300 + 2 in the example
        // above. A side between two tiles gets no edge flag, because its border texels hold the
        // neighbour's pixels.
        tile->Edges[EdgeRight] = x + tw == pw + 2;
        tile->Edges[EdgeBottom] = y + th == ph + 2;
        tile->NeedsFill = true;
        Tiles.push_back(tile);
        if (tw - 2 < width)
            SplitIntoTiles(x + tw - 2, y, th - 2, width - tw + 2);
        y += th - 2;
        height -= th - 2;
    }
}

// A std::exception from one tile ends the round quietly, and tiles not yet filled keep NeedsFill.
// BuildTiles stands outside the try, so its failures reach the caller.
template <class TTileWork>
void TMultiTexture6::EachTile(TTileWork work) {
    if (!Manager)
        return;
    if (Tiles.empty())
        BuildTiles();
    try {
        for (TTextureTile* tile : Tiles) {
            tile->SetMipMaps(MipMaps);
            work(*tile);
        }
    } catch (const std::exception&) {
        // The remaining tiles wait for the next call.
    }
}

void TMultiTexture6::PrepareTiles() {
    EachTile([](TTextureTile& tile) {
        if (tile.GetTexture() && tile.NeedsFill)
            tile.FillLevels();
    });
}

void TMultiTexture6::Upload() {
    EachTile([](TTextureTile& tile) { tile.Preload(); });
}

// Does the work of PrepareTiles without catching, so a caller learns of an exception while the
// textures are made.
void TMultiTexture6::MakeTextures() {
    if (!Manager)
        return;
    if (Tiles.empty())
        BuildTiles();
    for (TTextureTile* tile : Tiles) {
        tile->SetMipMaps(MipMaps);
        if (tile->GetTexture() && tile->NeedsFill)
            tile->FillLevels();
    }
}

void TMultiTexture6::Draw(const TPoint3F& position, const TPoint2F& pivot, const TPoint3F& axisX,
                          const TPoint3F& axisY) {
    DrawTiles(position, pivot, nullptr, axisX, axisY);
}

void TMultiTexture6::DrawCropped(const TPoint3F& position, const TPoint2F& pivot, const TRect& crop,
                                 const TPoint3F& axisX, const TPoint3F& axisY) {
    DrawTiles(position, pivot, &crop, axisX, axisY);
}

void TMultiTexture6::DrawTiles(const TPoint3F& position, const TPoint2F& pivot, const TRect* crop,
                               const TPoint3F& axisX, const TPoint3F& axisY) {
    if (Opacity == 0 || !Manager)
        return;
    PrepareTiles();
    const bool fade = !NoEdgeBlend && !NoFiltering;
    for (TTextureTile* tile : Tiles) {
        tile->Translucent = Opacity < 255;
        tile->Alpha = Opacity;
        // Leaves out the border, so neighbours meet without overlap: in the 300 wide picture the
        // first tile ends at picture column 254 and the second, with X = 253, starts at texel 1,
        // which is column 254.
        TRect r{1, 1, tile->UsedWidth - 1, tile->UsedHeight - 1};
        if (crop) {
            // The crop is in picture pixels; taking off the tile's origin gives texels. A crop
            // from column 10 in a tile with X = -1 starts at texel 11.
            r = {std::max(r.Left, crop->Left - tile->X), std::max(r.Top, crop->Top - tile->Y),
                 std::min(r.Right, crop->Right - tile->X),
                 std::min(r.Bottom, crop->Bottom - tile->Y)};
            if (r.Left >= r.Right || r.Top >= r.Bottom)
                continue;
        }
        // The transparent border of an outer edge is drawn too: a one-pixel fade.
        if (fade) {
            // An edge still at its uncropped place may widen into the border; one moved inwards by
            // the crop stays hard.
            if (tile->Edges[EdgeLeft] && r.Left == 1)
                r.Left = 0;
            if (tile->Edges[EdgeTop] && r.Top == 1)
                r.Top = 0;
            if (tile->Edges[EdgeRight] && r.Right == tile->UsedWidth - 1)
                r.Right = tile->UsedWidth;
            if (tile->Edges[EdgeBottom] && r.Bottom == tile->UsedHeight - 1)
                r.Bottom = tile->UsedHeight;
        }
        const TRectF source{float(r.Left), float(r.Top), float(r.Right), float(r.Bottom)};
        tile->DrawTileExact(position, double(pivot.x) - tile->X, double(pivot.y) - tile->Y, source,
                            axisX, axisY);
    }
}

// The texture is kept as a plain pointer, so it must stay alive until it is replaced or cleared.
// Null also resets the offset and the rectangle.
void TMultiTexture6::SetSecondTexture(TCustomTexture* texture, TPoint offset, const TRect& rect) {
    SecondTexture = texture;
    SecondOffset = texture ? offset : TPoint{};
    SecondRect = texture ? rect : TRect{};
}

// ---- texture stores

TTextureStore2::TTextureStore2(TTextureManager6* manager) {
    Assert(manager != nullptr, "TTextureStore2: no manager");
    m_registry = manager->Registry();
}

void TTextureStore2::Dispose() {
    for (auto& variant : Variants)
        variant.clear();
    TCommonObject::Dispose();
}

// The value 2 in a variant marks textures with mip levels, so a miss on variant 1 tries variant 3,
// but a miss on 3 is final. The lookup may lengthen the list with null entries.
TMultiTexture6* TTextureStore2::Find(int32_t variant, int32_t shift) {
    Assert(variant >= 0 && variant < TextureVariantCount && shift >= 0,
           "TTextureStore2: variant or shift out of range");
    auto entry = [this, shift](int32_t v) -> TMultiTexture6* {
        auto& list = Variants[size_t(v)];
        if (list.size() <= size_t(shift))
            list.resize(size_t(shift) + 1);
        return list[size_t(shift)].get();
    };
    TMultiTexture6* found = entry(variant);
    // The same picture with mip levels serves a drawing without them.
    if (!found && (variant & 2) == 0)
        found = entry(variant + 2);
    return found;
}

// Takes ownership; a texture already in the slot is freed, and null empties it.
void TTextureStore2::Put(int32_t variant, int32_t shift, TMultiTexture6* texture) {
    Assert(variant >= 0 && variant < TextureVariantCount && shift >= 0,
           "TTextureStore2: variant or shift out of range");
    auto& list = Variants[size_t(variant)];
    if (list.size() <= size_t(shift))
        list.resize(size_t(shift) + 1);
    list[size_t(shift)].reset(texture);
}

// Compares registries, not managers, so the store's own manager need not be alive, and a new
// manager at a reused address is not mistaken for the old one.
bool TTextureStore2::BelongsTo(const TTextureManager6& manager) const {
    return m_registry == manager.Registry();
}

bool TTextureStore2::Orphaned() const {
    TRegistryGuard guard(m_registry->Lock);
    return m_registry->Manager == nullptr;
}

void TTextureStore2::TakeOver(TTextureManager6& manager) {
    for (auto& variant : Variants)
        variant.clear();
    m_registry = manager.Registry();
}

int32_t TTextureStore2::Count() const {
    int32_t n = 0;
    for (const auto& variant : Variants)
        for (const auto& m : variant)
            n += m ? 1 : 0;
    return n;
}

// Finds the picture's store for this manager. A store whose manager is gone is emptied and reused
// when it is met first, even with create false; stores of other live managers are passed over.
TTextureStore2* AttachedTextureStore(TBitmapStore& picture, TTextureManager6& manager,
                                     bool create) {
    TList& list = *picture.GetDependents();
    for (int32_t i = 0; i < list.Count(); ++i) {
        auto* store = dynamic_cast<TTextureStore2*>(list.Get(i));
        if (!store)
            continue;
        if (store->BelongsTo(manager))
            return store;
        if (store->Orphaned()) {
            store->TakeOver(manager);
            return store;
        }
    }
    if (!create)
        return nullptr;
    TOwned<TTextureStore2> store(new TTextureStore2(&manager));
    Assert(list.Add(store.get()) >= 0, "AttachedTextureStore: list full");
    return store.release();
}

int32_t ReleaseTextureStores(TBitmapStore& picture) {
    TList& list = *picture.GetDependents();
    int32_t freed = 0;
    // The index moves on just when nothing was deleted, since the next entry slides into the freed
    // place.
    for (int32_t i = 0; i < list.Count();) {
        if (auto* store = dynamic_cast<TTextureStore2*>(list.Get(i))) {
            list.Delete(i);
            FreeObject(store);
            ++freed;
        } else {
            ++i;
        }
    }
    return freed;
}

// ---- boxes

TBoxCorners BoxCornerColors(uint8_t fillType, TColorValue c1, TColorValue c2) {
    Assert(fillType <= BoxFillSolid, "BoxCornerColors: fill type out of range");
    // Per fill type the colour of the corners TL, TR, BR, BL: 0 the first, 1 the second, 2
    // their average.
    static constexpr uint8_t corners[9][4] = {
        {0, 2, 1, 2}, // BoxFillDiagonalTLtoBR
        {2, 0, 2, 1}, // BoxFillDiagonalTRtoBL
        {1, 2, 0, 2}, // BoxFillDiagonalBRtoTL
        {2, 1, 2, 0}, // BoxFillDiagonalBLtoTR
        {1, 1, 0, 0}, // BoxFillVerticalUp
        {0, 0, 1, 1}, // BoxFillVerticalDown
        {0, 1, 1, 0}, // BoxFillHorizontalRight
        {1, 0, 0, 1}, // BoxFillHorizontalLeft
        {0, 0, 0, 0}, // BoxFillSolid
    };
    // For BoxFillDiagonalTLtoBR the row 0, 2, 1, 2 gives c1 at the top left, c2 at the bottom
    // right and the average at the other two corners.
    const TColorValue colour[3] = {c1, c2, AverageColor(c1, c2)};
    const uint8_t* k = corners[fillType];
    return {colour[k[0]], colour[k[1]], colour[k[2]], colour[k[3]]};
}

// Makes the drawn border equally thick on both axes for positive sizes: width times edgeWidthX and
// height times edgeWidthY both come to 200 * 1.33 = 266. For 400 x 200, e is 0.665, so edgeWidthX
// is 0.665 and edgeWidthY 1.33.
void BoxEdgeWidths(float width, float height, float& edgeWidthX, float& edgeWidthY) {
    const float w = std::abs(width), h = std::abs(height);
    const float longest = std::max(w, h);
    // Written as negations so that NaN ends here too; a zero height would otherwise be divided by
    // below.
    if (!(longest > 0) || !(h > 0)) {
        edgeWidthX = edgeWidthY = 0;
        return;
    }
    const float ratio = w / h;
    const float e = 200.0f / longest * 1.33f;
    if (ratio > 1.0f) {
        edgeWidthY = ratio * e;
        edgeWidthX = e;
    } else {
        edgeWidthY = e;
        edgeWidthX = e / ratio;
    }
}

TBoxAntiTexture::TBoxAntiTexture(TD3DScreen* screen, const TSysBitmap* bitmap)
    : TCustomTexture(screen), Bitmap(bitmap) {}

T3DTexture* TBoxAntiTexture::GetTexture() {
    TPictureMemoryExempt always;
    return TCustomTexture::GetTexture();
}

void TBoxAntiTexture::FillLevel0(TSysBitmap& level0) {
    if (Bitmap)
        level0.CopyRect(Bitmap->BoundsRect(), *Bitmap, {0, 0});
}

// Makes a white square whose outermost ring has alpha 0: the vertex colours tint the white, and
// filtering across the ring gives the soft edge. The texture is asked for at once, not at the
// first draw.
TBoxAntialiaser::TBoxAntialiaser(TD3DScreen* screen) : Screen(screen) {
    TPictureMemoryExempt always;
    constexpr int32_t s = BoxTextureSize;
    Bitmap = CreateSysBitmap(s, s, PixelFormatA8R8G8B8());
    Bitmap->FillRect({0, 0, s, s}, MakeARGB(255, 255, 255, 255));
    for (int32_t y = 0; y < s; ++y) {
        TFColorA* row = Bitmap->Line32(y);
        if (y == 0 || y == s - 1) {
            for (int32_t x = 0; x < s; ++x)
                row[x].A = 0;
        } else {
            row[0].A = 0;
            row[s - 1].A = 0;
        }
    }
    Texture.reset(new TBoxAntiTexture(screen, Bitmap.get()));
    Texture->SetSize(s, s);
    Texture->GetTexture();
}

void TBoxAntialiaser::Dispose() {
    // The texture goes first, since it points at the bitmap without owning it.
    Texture.reset();
    Bitmap.reset();
    TCommonObject::Dispose();
}

void TBoxAntialiaser::DrawBox(const TPoint3F& topLeft, const TPoint3F& w, const TPoint3F& h,
                              const TBoxCorners& c, float edgeWidthX, float edgeWidthY) {
    constexpr double S = BoxTextureSize, r = BoxTextureBorder, inner = S - 2 * r;
    // The nine patches as a 4 x 4 grid of corners, each corner computed once, so that
    // neighbouring patches share their edges exactly and no crack opens between the centre
    // and the border. One texel of the inner area spans w / 252 (and h / 252); the border
    // texels are scaled by the edge widths.
    const double ux = r * edgeWidthX / inner, vy = r * edgeWidthY / inner;
    // The outer columns lie outside the box, so the soft border is added around w and h and does
    // not eat into them.
    const double along[4] = {-ux, 0, 1, 1 + ux}; // in units of w
    const double down[4] = {-vy, 0, 1, 1 + vy};  // in units of h
    TPoint3F grid[4][4];
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i)
            grid[j][i] = {float(topLeft.x + along[i] * w.x + down[j] * h.x),
                          float(topLeft.y + along[i] * w.y + down[j] * h.y),
                          float(topLeft.z + along[i] * w.z + down[j] * h.z)};
    const float texel[4] = {0, float(r), float(S - r), float(S)};
    // Corner colours of each patch: left-top, right-top, left-bottom, right-bottom.
    const TColorValue colours[3][3][4] = {
        {{c.TL, c.TL, c.TL, c.TL}, {c.TL, c.TR, c.TL, c.TR}, {c.TR, c.TR, c.TR, c.TR}},
        {{c.TL, c.TL, c.BL, c.BL}, {c.TL, c.TR, c.BL, c.BR}, {c.TR, c.TR, c.BR, c.BR}},
        {{c.BL, c.BL, c.BL, c.BL}, {c.BL, c.BR, c.BL, c.BR}, {c.BR, c.BR, c.BR, c.BR}},
    };
    Assert(Screen && Screen->Batch, "TBoxAntialiaser: no device");
    TVertexBuffer& batch = *Screen->Batch;
    TCustomTexture* texture = Texture.get();
    batch.SetTextures(&texture, {}, {}, {}, 1);
    batch.Modulate = true;
    try {
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 3; ++i) {
                const TPoint3F &lt = grid[j][i], &rt = grid[j][i + 1], &lb = grid[j + 1][i],
                               &rb = grid[j + 1][i + 1];
                const TColorValue* k = colours[j][i];
                const TPoint2F tlt{texel[i], texel[j]}, trt{texel[i + 1], texel[j]},
                    tlb{texel[i], texel[j + 1]}, trb{texel[i + 1], texel[j + 1]};
                const TPoint2F uv1[3] = {tlb, tlt, trb}, uv2[3] = {trb, tlt, trt};
                // A patch needs room for two triangles: with a Limit of 100 it fits at Count 98
                // but not at 99. The texture is set again after the flush, before more triangles
                // come in.
                if (batch.Count + 2 > batch.Limit) {
                    batch.Flush();
                    batch.SetTextures(&texture, {}, {}, {}, 1);
                }
                batch.AddTriangle(lb, lt, rb, k[2], k[0], k[3], uv1, 1);
                batch.AddTriangle(rb, lt, rt, k[3], k[0], k[1], uv2, 1);
            }
        batch.Flush();
    } catch (...) {
        batch.Modulate = false;
        throw;
    }
    batch.Modulate = false;
}
