/*
 * Composes a picture in off-screen render targets and draws it back as triangles. SetScreenRect
 * has to run first: it lays out the cells, makes one texture per cell and gives the controller
 * their bounds. RenderToTargets then fills the cells and returns the controller, whose tiles
 * borrow one of the effecter's two batches in BeginDraw, add triangles to it and hand it back in
 * EndDraw, which draws them. The batches are shared by all tiles, so a batch left over from a
 * failed draw must be dropped first. The buffer at the end walks the same kind of grid with a
 * single target.
 */
#include "KivLib2/3DEngine/kivD3DEffecter.h"

#include "RixLib/Win32/tyrExceptions.h"

#include <algorithm>
#include <cmath>

namespace {

// Texel copies go through a scratch target of this side, cut into pieces that fit it.
constexpr int32_t ScratchSide = 256;
// Pieces gathered before the two copies of a round.
constexpr int32_t PiecesPerRound = 20;
// Render targets never grow beyond this side, whatever the device allows.
constexpr int32_t MaxTargetSide = 1024;
// Also the smallest texture limit that works: with a limit of 128 the allowed sizes would run from
// 256 to 128, and the grid comes out empty.
constexpr int32_t MinTargetSide = 256;
// The clear colour of a cell: transparent mid grey.
constexpr uint32_t ClearGrey = 0x00808080u;

// Returns the pointer so that the check can stand in a member initialiser. Screen is declared
// ahead of the effecter's batches, so a null screen fails here before a batch is built on it.
TD3DScreen* RequiredScreen(TD3DScreen* screen) {
    Assert(screen != nullptr, "Effecter without screen");
    return screen;
}

// Turns a missing texture or surface into a failed Check with ResultInvalidCall. The dereference
// at the end relies on that Check raising.
T3DSurface& Level0(TD3DScreen& screen, TCustomTexture& texture) {
    T3DTexture* t = texture.GetTexture();
    T3DSurface* s = t ? t->GetSurface(0) : nullptr;
    if (!s)
        screen.Check("Copy Surface", ResultInvalidCall);
    return *s;
}

} // namespace

TRenderTargetTexture::TRenderTargetTexture(TD3DScreen* screen, int32_t width, int32_t height)
    : TCustomTexture(screen) {
    SetKind(TextureKindTarget);
    SetSize(width, height);
}

TBufferTargetTexture::TBufferTargetTexture(TD3DScreen* screen, int32_t width, int32_t height,
                                           uint8_t format)
    : TCustomTexture(screen) {
    // Every value but 0 selects the alpha kind here; TD3DBuffer asserts that its format is 0 or 1
    // before it makes a target from it.
    SetKind(format == 0 ? TextureKindTarget : TextureKindTargetAlpha);
    SetSize(width, height);
}

// Splits each axis on its own into sides from 256 up to the smaller of the device limit and 1024.
// 1280 x 1024 with a limit of 2048 gives columns of 1024 and 256 and one row of 1024. The pieces
// may overshoot the length: 800 with a limit of 256 becomes four columns of 256, 1024 in all.
void RenderTargetGrid(int32_t width, int32_t height, int32_t maxTexWidth, int32_t maxTexHeight,
                      std::vector<int32_t>& columns, std::vector<int32_t>& rows) {
    columns = SplitLengthIntoSizes(
        width, PowerOfTwoSizes(MinTargetSide, std::min(maxTexWidth, MaxTargetSide)));
    rows = SplitLengthIntoSizes(
        height, PowerOfTwoSizes(MinTargetSide, std::min(maxTexHeight, MaxTargetSide)));
    // A grid with no columns has no cells at all, whatever its rows.
    if (columns.empty() || rows.empty()) {
        // Both lists are emptied together, so a caller may test just one of them, as
        // TD3DBuffer::Rebuild does with the columns.
        columns.clear();
        rows.clear();
    }
}

// ---- the effecter

TCustomD3DEffecter::TCustomD3DEffecter(TD3DScreen* screen)
    : Screen(RequiredScreen(screen)), TexturedBatch(new TVertexBuffer(screen)),
      PlainBatch(new TVertexBuffer(screen)), Controller(new TD3DTriController(this)) {}

// The cell textures are raw pointers that no destructor in Targets would free, hence the explicit
// FreeTargets. The controller goes before the batches because a tile may still point to one of
// them.
void TCustomD3DEffecter::Dispose() {
    FreeTargets();
    Controller.reset();
    TexturedBatch.reset();
    PlainBatch.reset();
    Scratch.reset();
    TCommonObject::Dispose();
}

void TCustomD3DEffecter::GridSizes(int32_t width, int32_t height, std::vector<int32_t>& columns,
                                   std::vector<int32_t>& rows) const {
    RenderTargetGrid(width, height, Screen->MaxTexWidth, Screen->MaxTexHeight, columns, rows);
}

// Returns to the state before SetScreenRect. With zero counts GetTarget rejects every cell, and
// with Inited false RenderToTargets fails its assertion instead of using freed textures.
void TCustomD3DEffecter::FreeTargets() {
    for (TEffecterTarget& t : Targets)
        FreeAndNil(t.Texture);
    Targets.clear();
    ColumnCount = RowCount = 0;
    Inited = false;
}

// Replaces the whole grid. Inited is false from FreeTargets until the last line, so an exception
// in any step between leaves the effecter marked as not ready.
void TCustomD3DEffecter::SetScreenRect(const TRect& rect) {
    FreeTargets();
    Area = rect;
    CreateTargets();
    Scratch.reset(new TRenderTargetTexture(Screen, ScratchSide, ScratchSide));
    std::vector<float> columnBounds, rowBounds;
    // Inner bounds are cell corners, but the closing bound is the area's own edge, since the last
    // target can reach past it. An area from 100 to 700 has cells at 100 and 612 and the bounds
    // 100, 612, 700, though the second target ends at 868 or later.
    for (int32_t c = 0; c < ColumnCount; ++c)
        columnBounds.push_back(Targets[size_t(c)].X);
    columnBounds.push_back(float(Area.Right));
    for (int32_t r = 0; r < RowCount; ++r)
        rowBounds.push_back(Targets[size_t(r * ColumnCount)].Y);
    rowBounds.push_back(float(Area.Bottom));
    Controller->SetGrid(columnBounds.data(), ColumnCount, RowCount, rowBounds.data());
    Inited = true;
}

// Visits the cells row by row: push the target, clear it, render, pop it, then repeat the edges if
// asked. The returned controller stays owned by the effecter.
TD3DTriController* TCustomD3DEffecter::RenderToTargets(bool edgeMode,
                                                       const TEffecterRender& render) {
    Assert(Inited, "Effecter not Inited");
    // A filter that failed in an earlier frame may have left a tile holding its batch.
    Controller->AbandonDraws();
    for (int32_t row = 0; row < RowCount; ++row)
        for (int32_t column = 0; column < ColumnCount; ++column) {
            TEffecterTarget target;
            GetTarget(column, row, target);
            // The corners were set from whole pixels, so the cast back is exact for coordinates up
            // to 16777216 in magnitude.
            const int32_t x = int32_t(target.X), y = int32_t(target.Y);
            const TRect cell{x, y, x + target.Rect.Width(), y + target.Rect.Height()};
            TRect r;
            // The result is not tested because a cell outside the clip must still be cleared, and
            // render is still called for it with an empty r.
            IntersectRect(r, cell, ClipRect);
            Screen->SetRenderTarget(target.Texture, x, y);
            try {
                Screen->Clear(ClearGrey);
                if (render)
                    render(*this, r);
            } catch (...) {
                // The target must not stay pushed for whoever handles the failure; a
                // second failure while leaving it changes nothing about the first.
                try {
                    Screen->SetRenderTarget(nullptr);
                } catch (...) {
                }
                throw;
            }
            Screen->SetRenderTarget(nullptr);
            // CopyEdges works in texels of the cell, so the cell's corner is subtracted: a drawn
            // part from 512 to 700 in the cell at x 512 becomes 0 to 188.
            if (edgeMode && !RectIsEmpty(r))
                CopyEdges(*target.Texture, {r.Left - x, r.Top - y, r.Right - x, r.Bottom - y});
        }
    // A grid without cells (an empty screen) has nothing to draw back, and its multi tile
    // could not cut anything; filters draw nothing without a controller.
    return ColumnCount > 0 && RowCount > 0 ? Controller.get() : nullptr;
}

// The plain batch needs no cell, so column and row are neither used nor checked when textured is
// false.
TVertexBuffer* TCustomD3DEffecter::BeginTile(int32_t column, int32_t row, bool textured) {
    if (!textured) {
        PlainBatch->BeginUntextured();
        return PlainBatch.get();
    }
    TEffecterTarget target;
    GetTarget(column, row, target);
    // The two unit vectors advance one texel per screen pixel from the cell's corner: in a cell at
    // X 612, screen x 700 samples texel 88.
    TexturedBatch->SetTileTexture(target.Texture, {1, 0}, {0, 1}, {target.X, target.Y});
    return TexturedBatch.get();
}

void TCustomD3DEffecter::EndTile(TVertexBuffer* batch) {
    Assert(batch != nullptr, "Effecter: no batch to end");
    batch->Flush();
}

// r is first cut to the texture. {-10, -10, 30, 40} becomes {0, 0, 30, 40}; column 29 is then
// repeated at 30, and row 39 at 40 over 31 texels.
void TCustomD3DEffecter::CopyEdges(TCustomTexture& texture, const TRect& r) {
    TRect inside;
    if (!IntersectRect(inside, r, {0, 0, texture.Width, texture.Height}))
        return;
    // False when the drawn part already touches the right side: there is no texel beyond it to
    // fill, and the row copy below must not read one either.
    const bool column = inside.Right < texture.Width;
    // The column goes first: the row's copy then carries its corner texel along.
    if (column)
        CopyTexels(texture, {{inside.Right - 1, inside.Top, inside.Right, inside.Bottom}},
                   {{inside.Right, inside.Top}});
    if (inside.Bottom < texture.Height)
        CopyTexels(
            texture,
            {{inside.Left, inside.Bottom - 1, inside.Right + (column ? 1 : 0), inside.Bottom}},
            {{inside.Left, inside.Bottom}});
}

// Cuts the sources into pieces of at most 256 x 256, packs as many as a round allows into the
// scratch target, then copies the round out and back with two calls. A round reads all its pieces
// before writing any, but a later round sees what earlier ones wrote, so a source that overlaps an
// earlier destination gets a result that depends on where the rounds fall.
void TCustomD3DEffecter::CopyTexels(TCustomTexture& texture, const std::vector<TRect>& sources,
                                    const std::vector<TPoint>& dests) {
    Assert(sources.size() == dests.size(), "Effecter: texel copy without destination");
    Assert(bool(Scratch), "Effecter not Inited");
    Assert(bool(Screen->Renderer), "Effecter: no renderer");
    T3DSurface& surface = Level0(*Screen, texture);
    T3DSurface& scratch = Level0(*Screen, *Scratch);
    std::vector<TRect> from, parked, to;
    // Entry i of the three lists describes one piece: where it comes from, where it is parked and
    // where it ends up.
    auto flush = [&] {
        if (from.empty())
            return;
        const int32_t n = int32_t(from.size());
        Screen->Renderer->CopySurface(surface, scratch, from.data(), parked.data(), n);
        // Checked between the two copies, so that a failed read does not lead to old scratch
        // texels being written into the texture.
        Screen->Check("Copy Surface", Screen->Renderer->ResultState());
        Screen->Renderer->CopySurface(scratch, surface, parked.data(), to.data(), n);
        Screen->Check("Copy Surface", Screen->Renderer->ResultState());
        from.clear();
        parked.clear();
        to.clear();
    };
    // Pieces are parked on shelves across the scratch target, left to right.
    int32_t shelfX = 0, shelfY = 0, shelfHeight = 0;
    for (size_t i = 0; i < sources.size(); ++i) {
        const TRect& s = sources[i];
        for (int32_t py = s.Top; py < s.Bottom; py += ScratchSide)
            for (int32_t px = s.Left; px < s.Right; px += ScratchSide) {
                const TRect piece{px, py, std::min(px + ScratchSide, s.Right),
                                  std::min(py + ScratchSide, s.Bottom)};
                const int32_t w = piece.Width(), h = piece.Height();
                // A piece too wide for the rest of the shelf opens a new one below the tallest
                // piece so far. Two pieces of 256 x 1 are parked at (0, 0) and (0, 1).
                if (shelfX + w > ScratchSide) {
                    shelfX = 0;
                    shelfY += shelfHeight;
                    shelfHeight = 0;
                }
                // Tested after the shelf step, when the piece's final place is known. No piece is
                // larger than the scratch target, so after the reset it fits at (0, 0).
                if (shelfY + h > ScratchSide || int32_t(from.size()) == PiecesPerRound) {
                    flush();
                    shelfX = shelfY = shelfHeight = 0;
                }
                const int32_t dx = dests[i].X + (px - s.Left), dy = dests[i].Y + (py - s.Top);
                from.push_back(piece);
                parked.push_back({shelfX, shelfY, shelfX + w, shelfY + h});
                to.push_back({dx, dy, dx + w, dy + h});
                shelfX += w;
                shelfHeight = std::max(shelfHeight, h);
            }
    }
    flush();
}

// ---- one target per cell

void TRenderTargetD3DEffecter::CreateTargets() {
    std::vector<int32_t> columns, rows;
    GridSizes(Area.Width(), Area.Height(), columns, rows);
    ColumnCount = int32_t(columns.size());
    RowCount = int32_t(rows.size());
    Targets.reserve(columns.size() * rows.size());
    int32_t y = Area.Top;
    // Filled row by row, the order that the index column + row * ColumnCount in GetTarget depends
    // on. Positions start at the area's corner, not at 0.
    for (int32_t h : rows) {
        int32_t x = Area.Left;
        for (int32_t w : columns) {
            TEffecterTarget t;
            t.X = float(x);
            t.Y = float(y);
            t.Rect = {0, 0, w, h};
            // Listed before its device texture is made, so that a failure frees it.
            Targets.push_back(t);
            Targets.back().Texture = new TRenderTargetTexture(Screen, w, h);
            // Makes the device texture now, so that a failure surfaces in SetScreenRect while
            // Inited is still false.
            Targets.back().Texture->GetTexture();
            x += w;
        }
        y += h;
    }
}

void TRenderTargetD3DEffecter::GetTarget(int32_t column, int32_t row, TEffecterTarget& target) {
    Assert(column >= 0 && column < ColumnCount && row >= 0 && row < RowCount,
           "Effecter target out of range");
    // RenderToTargets calls GetTarget right before each render, so a callback can read its cell
    // here: column 1, row 1 of a 2 x 2 grid is 3.
    CurrentIndex = column + row * ColumnCount;
    target = Targets[size_t(CurrentIndex)];
}

TRenderTargetTexture* TRenderTargetD3DEffecter::TargetTexture(int32_t index) const {
    // The test against the list's size matters while CreateTargets runs, as the counts are set
    // before the list is full.
    if (index < 0 || index >= ColumnCount * RowCount || size_t(index) >= Targets.size())
        return nullptr;
    return Targets[size_t(index)].Texture;
}

// ---- controller and tiles

TOwned<TEffTile> TD3DTriController::CreateTile(const TRect& rect, int32_t column, int32_t row) {
    return TOwned<TEffTile>(new TD3DTriTile(this, rect, column, row));
}

TD3DTriTile::TD3DTriTile(TD3DTriController* controller, const TRect& rect, int32_t column,
                         int32_t row)
    : TEffTile(controller, rect, column, row), Effecter(controller->Effecter) {}

void TD3DTriTile::BeginDraw(bool textured, bool modulate) {
    Assert(Batch == nullptr, "Effect tile: batch already lent");
    TVertexBuffer* batch = Effecter->BeginTile(Column, Row, textured);
    // The batch is shared, so the setting of its last user has to be replaced on each loan.
    batch->Modulate = modulate;
    Batch = batch;
}

void TD3DTriTile::AddAlphaTriangle(const TPoint3F* points) {
    Assert(Batch != nullptr, "Effect tile: no batch");
    const TRect& area = Effecter->Area;
    TPoint3F p[3] = {points[0], points[1], points[2]};
    for (TPoint3F& v : p) {
        // An exact comparison: a vertex at x 0 of an area starting at 0 moves to -2, one at 0.5
        // stays. z is untouched, since it is passed on as the opacity.
        if (v.x == float(area.Left))
            v.x -= 2;
        if (v.y == float(area.Top))
            v.y -= 2;
    }
    Batch->AddMappedTriangleAlpha(p[0], p[1], p[2], p[0].z, p[1].z, p[2].z);
}

void TD3DTriTile::AddColouredTriangle(const TPoint3F* points, const uint32_t* colours) {
    Assert(Batch != nullptr, "Effect tile: no batch");
    Batch->AddMappedTriangle(points[0], points[1], points[2], colours[0], colours[1], colours[2]);
}

// x and y of a source are the place sampled in the picture and z is its grey level; positions say
// where the vertex is drawn.
void TD3DTriTile::AddGreyTriangle(const TPoint3F* sources, const TPoint2F* positions) {
    Assert(Batch != nullptr, "Effect tile: no batch");
    Batch->AddMappedTriangle2D(positions[0], positions[1], positions[2], GreyColour(sources[0].z),
                               GreyColour(sources[1].z), GreyColour(sources[2].z),
                               {sources[0].x, sources[0].y}, {sources[1].x, sources[1].y},
                               {sources[2].x, sources[2].y});
}

void TD3DTriTile::Add3DTriangle(const TPoint4F* positions, const uint32_t* colours) {
    Assert(Batch != nullptr, "Effect tile: no batch");
    Batch->AddMappedTriangle3D({positions[0].x, positions[0].y, positions[0].z},
                               {positions[1].x, positions[1].y, positions[1].z},
                               {positions[2].x, positions[2].y, positions[2].z}, colours[0],
                               colours[1], colours[2], {}, {}, {});
}

void TD3DTriTile::Add3DGreyTriangle(const TPoint3F* sources, const TPoint4F* positions) {
    Assert(Batch != nullptr, "Effect tile: no batch");
    Batch->AddMappedTriangle3D({positions[0].x, positions[0].y, positions[0].z},
                               {positions[1].x, positions[1].y, positions[1].z},
                               {positions[2].x, positions[2].y, positions[2].z},
                               GreyColour(sources[0].z), GreyColour(sources[1].z),
                               GreyColour(sources[2].z), {sources[0].x, sources[0].y},
                               {sources[1].x, sources[1].y}, {sources[2].x, sources[2].y});
}

void TD3DTriTile::EndDraw() {
    Assert(Batch != nullptr, "Effect tile: no batch to end");
    // Given back before drawing: a failed draw must not leave the tile holding it.
    TVertexBuffer* batch = Batch;
    Batch = nullptr;
    Effecter->EndTile(batch);
}

// Unlike EndDraw this accepts a tile that holds no batch, as RenderToTargets abandons draws before
// every pass, whether or not one failed.
void TD3DTriTile::AbandonDraw() {
    if (Batch != nullptr)
        Batch->Discard();
    Batch = nullptr;
}

uint32_t GreyColour(float level) {
    // NaN fails the comparison and becomes 0. The cap comes before the cast, because converting a
    // float beyond the integer's range is undefined; 127.9 is cut to 127.
    const uint32_t g = level >= 0 ? uint32_t(std::min(level, 255.0f)) : 0u;
    return 0xFF000000u | g << 16 | g << 8 | g;
}

// ---- the masked-drawing buffer

TD3DBuffer::TD3DBuffer(TD3DScreen* screen, uint8_t format)
    : Screen(RequiredScreen(screen)), Format(format) {
    Assert(format <= 1, "TD3DBuffer: unknown format");
}

void TD3DBuffer::Dispose() {
    Tiles.clear();
    Shared.reset();
    Small.reset();
    TCommonObject::Dispose();
}

void TD3DBuffer::SetSize(int32_t width, int32_t height) {
    Origin = {0, 0};
    Size = {width, height};
    // An Area that is already set is kept: the tiles start at its corner, while their number and
    // sizes come from Size.
    if (RectIsEmpty(Area))
        Area = {0, 0, width, height};
    if (!Small)
        Small.reset(new TBufferTargetTexture(Screen, ScratchSide, ScratchSide, 0));
    Rebuild();
}

// The tiles go first because they hold raw pointers to the shared target. With an empty grid there
// is no shared target and no tile, and SelectTile then takes its leaving branch for any index.
void TD3DBuffer::Rebuild() {
    Tiles.clear();
    Shared.reset();
    std::vector<int32_t> columns, rows;
    RenderTargetGrid(Size.cx, Size.cy, Screen->MaxTexWidth, Screen->MaxTexHeight, columns, rows);
    ColumnCount = int32_t(columns.size());
    RowCount = int32_t(rows.size());
    if (columns.empty())
        return;
    // As wide as the widest column and as tall as the tallest row, so that each cell fits: columns
    // of 1024 and 256 with one row of 1024 need 1024 x 1024.
    Shared.reset(new TBufferTargetTexture(Screen, *std::max_element(columns.begin(), columns.end()),
                                          *std::max_element(rows.begin(), rows.end()), Format));
    Shared->GetTexture();
    int32_t y = Area.Top;
    for (int32_t h : rows) {
        int32_t x = Area.Left;
        for (int32_t w : columns) {
            Tiles.emplace_back(new TRenderTargetTile({x, y, x + w, y + h}, Shared.get()));
            x += w;
        }
        y += h;
    }
}

TRenderTargetTile* TD3DBuffer::Tile(int32_t index) const {
    Assert(index >= 0 && index < TileCount(), "TD3DBuffer: tile out of range");
    return Tiles[size_t(index)].get();
}

void TD3DBuffer::SelectTile(int32_t index) {
    if (index < 0 || index >= TileCount()) {
        Screen->SetRenderTarget(nullptr);
        return;
    }
    const TRect& r = Tiles[size_t(index)]->Rect;
    // The tile's corner is passed as the offset, so drawing stays in screen pixels: with the tile
    // at x 1024, screen x 1034 lands on texel 10.
    Screen->SetRenderTarget(Shared.get(), r.Left, r.Top);
}
