// Off-screen composition through Direct3D render targets: the effecter cuts the screen into
// a grid of power-of-two render-target textures (sides 256 up to min(texture limit, 1024)),
// renders an item into every cell and lends the cells to the transition filters through
// its tile controller; the buffer keeps the same grid over one shared target for drawing
// masks one cell at a time. Platform-neutral, over the application layer.
//
// Everything here runs on the drawing thread inside the drawer's frame and raises what the
// application layer raises (ED3DError from failed device calls, EAbort on misuse).
#pragma once

#include "KivLib2/3DBasics/kivD3DApp.h"
#include "KivLib2/3DEngine/rixTriController.h"

#include <functional>
#include <vector>

// A render target of the given size; it has no pixels to fill.
class TRenderTargetTexture : public TCustomTexture {
public:
    TRenderTargetTexture(TD3DScreen* screen, int32_t width, int32_t height);
    void FillLevel0(TSysBitmap&) override {}
    void FillLevels() override {}
};

// Format 0: a render target without alpha; format 1: one with alpha.
class TBufferTargetTexture : public TCustomTexture {
public:
    TBufferTargetTexture(TD3DScreen* screen, int32_t width, int32_t height, uint8_t format);
    void FillLevel0(TSysBitmap&) override {}
    void FillLevels() override {}
};

// One cell of the effecter's grid: its corner in screen pixels and its target.
struct TEffecterTarget {
    float X = 0;
    float Y = 0;
    TRenderTargetTexture* Texture = nullptr; // owned by the effecter
    TRect Rect;                              // (0, 0, texture width, texture height)
};

class TCustomD3DEffecter;
class TD3DTriController;

// Renders the item into the current cell: rect is the cell's part of the clip rectangle in
// screen pixels (empty when the cell lies outside it); the projection of the cell is set.
using TEffecterRender = std::function<void(TCustomD3DEffecter& effecter, const TRect& rect)>;

class TCustomD3DEffecter : public TCommonObject {
public:
    // A screen is required (failed assertion).
    explicit TCustomD3DEffecter(TD3DScreen* screen);
    void Dispose() override;

    virtual void CreateTargets() = 0;
    // The record of a cell (failed assertion outside the grid).
    virtual void GetTarget(int32_t column, int32_t row, TEffecterTarget& target) = 0;
    virtual void FreeTargets();
    // Makes the grid over rect and hands its bounds to the controller.
    virtual void SetScreenRect(const TRect& rect);

    void SetClipRect(const TRect& rect) { ClipRect = rect; }
    // Clears every cell to transparent grey and renders the item into it; with edgeMode the
    // texels just past the drawn part repeat its edge, so that moved tiles sample no grey.
    // Fails the assertion "Effecter not Inited" before SetScreenRect. Returns the
    // controller, or nil when the screen is empty and the grid has no cells.
    TD3DTriController* RenderToTargets(bool edgeMode, const TEffecterRender& render);
    // Opens the batch of a cell: textured, the cell's target mapped one texel per screen
    // pixel from its corner; untextured, the plain batch.
    TVertexBuffer* BeginTile(int32_t column, int32_t row, bool textured);
    void EndTile(TVertexBuffer* batch);
    // Repeats the last drawn column and row of r (texels of texture) one texel further,
    // where the texture has room; an empty r copies nothing.
    void CopyEdges(TCustomTexture& texture, const TRect& r);
    // Copies the texels of source (inside texture) to dest's top-left corner through the
    // scratch target, since a device cannot copy a surface onto itself.
    void CopyTexels(TCustomTexture& texture, const std::vector<TRect>& sources,
                    const std::vector<TPoint>& dests);

    TD3DScreen* Screen;
    TRect Area;
    bool Inited = false;
    TRect ClipRect;
    int32_t ColumnCount = 0;
    int32_t RowCount = 0;
    std::vector<TEffecterTarget> Targets; // row by row
    TOwned<TVertexBuffer> TexturedBatch;
    TOwned<TVertexBuffer> PlainBatch;
    TOwned<TRenderTargetTexture> Scratch; // 256 x 256
    TOwned<TD3DTriController> Controller;

protected:
    // The column widths and row heights of a grid over width x height on this screen.
    void GridSizes(int32_t width, int32_t height, std::vector<int32_t>& columns,
                   std::vector<int32_t>& rows) const;
};

// The column widths and row heights of the render-target grid over width x height for a
// device whose textures may be maxTexWidth x maxTexHeight.
void RenderTargetGrid(int32_t width, int32_t height, int32_t maxTexWidth, int32_t maxTexHeight,
                      std::vector<int32_t>& columns, std::vector<int32_t>& rows);

// The effecter of the transitions: one target per cell.
class TRenderTargetD3DEffecter : public TCustomD3DEffecter {
public:
    using TCustomD3DEffecter::TCustomD3DEffecter;
    void CreateTargets() override;
    void GetTarget(int32_t column, int32_t row, TEffecterTarget& target) override;
    // nil outside 0 .. ColumnCount * RowCount - 1.
    TRenderTargetTexture* TargetTexture(int32_t index) const;

    int32_t CurrentIndex = 0; // the target GetTarget returned last
};

// The effect controller over an effecter's cells; its rectangle is the effecter's clip.
class TD3DTriController : public TEffController {
public:
    explicit TD3DTriController(TCustomD3DEffecter* effecter) : Effecter(effecter) {}
    TOwned<TEffTile> CreateTile(const TRect& rect, int32_t column, int32_t row) override;
    void GetRect(TRect& rect) override { rect = Effecter->ClipRect; }

    TCustomD3DEffecter* Effecter;
};

// Draws triangles of one cell through the effecter's batch.
class TD3DTriTile : public TEffTile {
public:
    TD3DTriTile(TD3DTriController* controller, const TRect& rect, int32_t column, int32_t row);

    void BeginDraw(bool textured, bool modulate) override;
    // Vertices on the area's left or top edge move 2 pixels outwards, so that the filtered
    // edge of the screen is covered; z is the opacity.
    void AddAlphaTriangle(const TPoint3F* points) override;
    void AddColouredTriangle(const TPoint3F* points, const uint32_t* colours) override;
    void AddGreyTriangle(const TPoint3F* sources, const TPoint2F* positions) override;
    void Add3DTriangle(const TPoint4F* positions, const uint32_t* colours) override;
    void Add3DGreyTriangle(const TPoint3F* sources, const TPoint4F* positions) override;
    void EndDraw() override;
    // The batch goes back with its triangles dropped: a later tile must not draw them.
    void AbandonDraw() override;

    TCustomD3DEffecter* Effecter;
    TVertexBuffer* Batch = nullptr; // lent by the effecter between BeginDraw and EndDraw
};

// Opaque grey of a level (0..255; out of range and NaN are held to it).
uint32_t GreyColour(float level);

// One cell of the buffer: where it lies on the screen and the shared target it draws into.
class TRenderTargetTile : public TCommonObject {
public:
    TRenderTargetTile(const TRect& rect, TBufferTargetTexture* texture)
        : Rect(rect), Texture(texture) {}
    TRect Rect;
    TBufferTargetTexture* Texture; // the buffer's shared target
};

// The masked-drawing buffer: the effecter's grid over one shared target, used one cell at a
// time.
class TD3DBuffer : public TCommonObject {
public:
    // A screen is required (failed assertion); format 0 or 1 as for TBufferTargetTexture.
    TD3DBuffer(TD3DScreen* screen, uint8_t format);
    void Dispose() override;

    void SetSize(int32_t width, int32_t height);
    int32_t TileCount() const { return int32_t(Tiles.size()); }
    // Failed assertion outside 0 .. TileCount - 1.
    TRenderTargetTile* Tile(int32_t index) const;
    // The shared target at the tile's place; an index outside the tiles returns to the
    // render target below.
    void SelectTile(int32_t index);

    std::vector<TOwned<TRenderTargetTile>> Tiles;
    TOwned<TBufferTargetTexture> Shared;
    TPoint Origin;
    TSize Size;
    TD3DScreen* Screen;
    int32_t ColumnCount = 0;
    int32_t RowCount = 0;
    TRect Area;
    TOwned<TBufferTargetTexture> Small; // 256 x 256, format 0, made on the first SetSize
    uint8_t Format;

private:
    void Rebuild();
};
