/*
 * Cuts a batch of triangles along a grid and replays the pieces into one tile per cell. Triangles
 * gather in the multi tile's separator from BeginDraw on, and nothing reaches a tile until EndDraw
 * walks the cells. The controller owns the bounds, the cell tiles and the multi tile, and SetGrid
 * must come before a tile is asked for, because the bounds give the tile its rectangle. A small
 * generator of repeatable pseudo-random numbers with one shared seed stands beside them.
 */
#include "KivLib2/3DEngine/rixTriController.h"

#include "RixLib/Win32/tyrExceptions.h"

#include <cstring>

namespace {

uint32_t RandSeed = 0;

// Returns its argument so that the check can sit inside a constructor's initializer list, ahead of
// the first use of the pointer.
TEffController* Required(TEffController* controller) {
    Assert(controller != nullptr, "Effect tile without controller");
    return controller;
}

// Checks the controller itself: the base's arguments are evaluated in any order.
TRect AreaOf(TEffController* controller) {
    TRect r;
    Required(controller)->GetArea(r);
    return r;
}

} // namespace

TMultiTile::TMultiTile(TEffController* controller)
    : TEffTile(Required(controller), AreaOf(controller), 0, 0),
      Separator(controller->ColumnBounds.data(), controller->ColumnCount,
                controller->RowBounds.data(), controller->RowCount) {}

// Both flags are ignored: EndDraw opens the cell tiles as textured and not modulated, whatever was
// asked for here.
void TMultiTile::BeginDraw(bool, bool) {
    Separator.ClearCells();
}

void TMultiTile::AddAlphaTriangle(const TPoint3F* points) {
    Separator.Split(points, 2, 0);
}

void TMultiTile::AddColouredTriangle(const TPoint3F*, const uint32_t*) {
    AssertFailed("Not Supported Yet");
}

void TMultiTile::AddGreyTriangle(const TPoint3F*, const TPoint2F*) {
    AssertFailed("Not Supported Yet");
}

void TMultiTile::Add3DTriangle(const TPoint4F*, const uint32_t*) {
    AssertFailed("Not Supported Yet");
}

void TMultiTile::Add3DGreyTriangle(const TPoint3F*, const TPoint4F*) {
    AssertFailed("Not Supported Yet");
}

void TMultiTile::EndDraw() {
    for (int32_t row = 0; row < Controller->RowCount; ++row)
        for (int32_t column = 0; column < Controller->ColumnCount; ++column) {
            const TCell& cell = Separator.GetCell(column, row);
            TEffTile* tile = Controller->GetTile(column, row);
            // If a triangle fails, the destructor abandons this tile's batch. The separator keeps
            // its pieces until AbandonDraw or the next BeginDraw clears them.
            TTileDraw draw(*tile, true, false);
            int32_t start = 0;
            for (int32_t k = 0; k < cell.PolygonCount; ++k) {
                // PolygonEnds holds running ends into Vertices. With ends 5 and 8 the first piece
                // is vertices 0 to 4, drawn as 0-1-2, 0-2-3 and 0-3-4, and the second starts at 5.
                int32_t end = cell.PolygonEnds[size_t(k)];
                const TPoint3F* v = cell.Vertices.data();
                // Every piece has at least 3 vertices: a fan around its first.
                for (int32_t i = start + 2; i < end; ++i) {
                    const TPoint3F triangle[3] = {v[start], v[i - 1], v[i]};
                    tile->AddAlphaTriangle(triangle);
                }
                start = end;
            }
            draw.End();
        }
    Separator.ClearCells();
}

void TMultiTile::AbandonDraw() {
    Separator.ClearCells();
}

void TEffController::SetGrid(const float* columnBounds, int32_t columnCount, int32_t rowCount,
                             const float* rowBounds) {
    // The multi tile's separator was built from the old bounds, so it has to go before they are
    // replaced; GetMultiTile builds a new one.
    FreeTiles();
    ColumnCount = columnCount;
    RowCount = rowCount;
    ColumnBounds.assign(columnBounds, columnBounds + columnCount + 1);
    RowBounds.assign(rowBounds, rowBounds + rowCount + 1);
    Tiles.clear();
    Tiles.resize(size_t(columnCount) * size_t(rowCount));
}

void TEffController::FreeTiles() {
    for (auto& tile : Tiles)
        tile.reset();
    MultiTile.reset();
}

void TEffController::AbandonDraws() {
    if (MultiTile)
        MultiTile->AbandonDraw();
    for (auto& tile : Tiles)
        if (tile)
            tile->AbandonDraw();
}

void TEffController::Dispose() {
    FreeTiles();
    TCommonObject::Dispose();
}

void TEffController::GetArea(TRect& rect) const {
    if (ColumnBounds.empty() || RowBounds.empty()) {
        rect = TRect{};
        return;
    }
    // Bounds are cut to whole pixels towards zero, so a last bound of 110.75 gives 110.
    rect = TRect{int32_t(ColumnBounds.front()), int32_t(RowBounds.front()),
                 int32_t(ColumnBounds.back()), int32_t(RowBounds.back())};
}

TMultiTile* TEffController::GetMultiTile() {
    if (!MultiTile)
        MultiTile.reset(new TMultiTile(this));
    return MultiTile.get();
}

TEffTile* TEffController::GetTile(int32_t column, int32_t row) {
    Assert(column >= 0 && column < ColumnCount, "Effect tile column out of range");
    Assert(row >= 0 && row < RowCount, "Effect tile row out of range");
    // Slots run down a column first: with two rows, column 1, row 0 is slot 2.
    TOwned<TEffTile>& tile = Tiles[size_t(column) * size_t(RowCount) + size_t(row)];
    if (!tile) {
        // Neighbours cut the same bound the same way, so they meet without gap or overlap: 100.5
        // ends one column and starts the next at 100.
        TRect rect{int32_t(ColumnBounds[size_t(column)]), int32_t(RowBounds[size_t(row)]),
                   int32_t(ColumnBounds[size_t(column) + 1]), int32_t(RowBounds[size_t(row) + 1])};
        tile = CreateTile(rect, column, row);
    }
    return tile.get();
}

void SetRandSeed(uint32_t seed) {
    RandSeed = seed;
}

uint32_t NextRand() {
    // Unsigned arithmetic wraps at 32 bits, which the sequence relies on. From seed 0 the first
    // number is 1013904223.
    RandSeed = RandSeed * 1664525u + 1013904223u;
    return RandSeed;
}

float NextRandFloat() {
    uint32_t bits = (NextRand() & 0x007FFFFFu) | 0x3F800000u;
    float f;
    // Copying the bytes reads the bit pattern as a float without breaking the aliasing rules. Low
    // bits 0x400000 give 1.5 here and 0.5 as the result.
    std::memcpy(&f, &bits, sizeof f);
    return f - 1.0f;
}
