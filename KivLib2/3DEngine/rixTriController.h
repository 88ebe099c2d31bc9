// Effect tiles and their controller: a transition filter draws through a grid of effect
// tiles, one per render-target tile, made on demand; the multi tile collects triangles over
// the whole area, cuts them along the grid and hands each cell's pieces to its tile as fans.
// Platform-neutral and abstract: the Direct3D tiles implement TEffTile and TEffController.
// Also the seeded random numbers of the random transitions. Nothing here is thread-safe:
// tiles, controller and seed belong to the drawing thread.
#pragma once

#include "RixLib/Graphics/rixFloatGeometry.h"
#include "RixLib/Graphics/rixIntGeometry.h"
#include "RixLib/Win32/tyrTypes.h"
#include "RixLib/rixTriangler2.h"

#include <cstdint>
#include <vector>

class TEffController;

struct TPoint4F {
    float x = 0, y = 0, z = 0, w = 0; // w is not used
};

// One batch of triangles into one tile. The controller's filter calls BeginDraw, any number
// of Add... calls, then EndDraw, all on the drawing thread; points are valid during the call.
class TEffTile : public TCommonObject {
public:
    TEffTile(TEffController* controller, const TRect& rect, int32_t column, int32_t row)
        : Controller(controller), Rect(rect), Column(column), Row(row) {}

    // textured: draw the tile's own picture; modulate: combine it with the vertex colour.
    virtual void BeginDraw(bool textured, bool modulate) = 0;
    // x and y in pixels, z the opacity 0..255 at that vertex.
    virtual void AddAlphaTriangle(const TPoint3F* points) = 0;
    // Points (x, y; z unused by the Direct3D tiles) with an ARGB colour each.
    virtual void AddColouredTriangle(const TPoint3F* points, const uint32_t* colours) = 0;
    // Source points (x, y, grey level) give texture coordinates and opaque greys.
    virtual void AddGreyTriangle(const TPoint3F* sources, const TPoint2F* positions) = 0;
    // Positions in pixels with depth, an ARGB colour each.
    virtual void Add3DTriangle(const TPoint4F* positions, const uint32_t* colours) = 0;
    virtual void Add3DGreyTriangle(const TPoint3F* sources, const TPoint4F* positions) = 0;
    virtual void EndDraw() = 0;
    // Gives a lent batch back without drawing it (nothing when none is lent); never raises.
    virtual void AbandonDraw() {}

    TEffController* Controller;
    TRect Rect;
    int32_t Column;
    int32_t Row;
};

// Collects alpha triangles over the controller's whole area and draws them tile by tile.
// Only alpha triangles: the other kinds fail the assertion "Not Supported Yet".
class TMultiTile : public TEffTile {
public:
    // A controller is required (assertion).
    explicit TMultiTile(TEffController* controller);

    void BeginDraw(bool textured, bool modulate) override;
    void AddAlphaTriangle(const TPoint3F* points) override;
    void AddColouredTriangle(const TPoint3F* points, const uint32_t* colours) override;
    void AddGreyTriangle(const TPoint3F* sources, const TPoint2F* positions) override;
    void Add3DTriangle(const TPoint4F* positions, const uint32_t* colours) override;
    void Add3DGreyTriangle(const TPoint3F* sources, const TPoint4F* positions) override;
    // Every cell's tile gets one batch (empty ones too) with its pieces as fans.
    void EndDraw() override;
    void AbandonDraw() override;

private:
    T2DSeparator Separator;
};

class TEffController : public TCommonObject {
public:
    // Frees all tiles, then takes columnCount + 1 and rowCount + 1 ascending bounds.
    void SetGrid(const float* columnBounds, int32_t columnCount, int32_t rowCount,
                 const float* rowBounds);
    void FreeTiles();
    void Dispose() override;
    // The whole grid in whole pixels; an empty grid gives the empty rectangle.
    void GetArea(TRect& rect) const;
    TMultiTile* GetMultiTile();
    // The tile of a cell, made on first request (assertion outside the grid).
    TEffTile* GetTile(int32_t column, int32_t row);
    // Every tile made so far gives back what a failed draw left it holding.
    void AbandonDraws();

    virtual TOwned<TEffTile> CreateTile(const TRect& rect, int32_t column, int32_t row) = 0;
    virtual void GetRect(TRect& rect) = 0;

    int32_t ColumnCount = 0;
    int32_t RowCount = 0;
    std::vector<float> ColumnBounds;
    std::vector<float> RowBounds;

private:
    TOwned<TMultiTile> MultiTile;
    std::vector<TOwned<TEffTile>> Tiles; // [column * RowCount + row]
};

// Lends a tile's batch for one scope. End draws it; a scope left without End (a failure)
// gives the batch back undrawn, so that the tile draws again in the next frame.
class TTileDraw {
public:
    TTileDraw(TEffTile& tile, bool textured, bool modulate) : m_tile(&tile) {
        tile.BeginDraw(textured, modulate);
    }
    TTileDraw(const TTileDraw&) = delete;
    TTileDraw& operator=(const TTileDraw&) = delete;
    ~TTileDraw() {
        if (m_tile != nullptr)
            m_tile->AbandonDraw();
    }
    void End() {
        TEffTile* tile = m_tile;
        m_tile = nullptr;
        tile->EndDraw();
    }

private:
    TEffTile* m_tile;
};

// The random transitions' generator: one seed for the process.
void SetRandSeed(uint32_t seed);
uint32_t NextRand();
// In [0, 1): the low 23 bits of NextRand as the fraction of a number in [1, 2), less 1.
float NextRandFloat();
