// Effect surfaces of the software renderer: a 24-bit bottom-up DIB with a grid of 8x8-pixel
// cells that records what changed since the surface was last shown, the 16.16 fixed-point
// helpers, and TGdiEffect, the base of the software transition effects. Platform-neutral: the
// window is reached only through a TGdiPresenter. Surfaces of other depths are not handled.
//
// Cell marks: "changed" means the cell's pixels differ from what was presented, "invalidated"
// that the cell must be shown again though its pixels did not change, "owner" the index of the
// topmost opaque quad of this frame that covers the whole cell (-1 none). Quads, effects and
// invalidations set marks during a frame; presenting, copying into the overlay or ending the
// frame clears them. One thread at a time draws into a surface.
#pragma once

#include "KivLib2/GdiEngine/GdiPresenter.h"
#include "RixLib/Graphics/rixIntGeometry.h"
#include "RixLib/Win32/FastDIB.h"
#include "RixLib/Win32/tyrTypes.h"

#include <cstdint>
#include <vector>

// ---- 16.16 fixed point ----------------------------------------------------------------------

using TFixed = int32_t;
constexpr TFixed FixedOne = 65536;

struct TFixedPoint {
    TFixed X = 0;
    TFixed Y = 0;
    bool operator==(const TFixedPoint&) const = default;
};

struct TFloatPoint2 {
    float X = 0;
    float Y = 0;
    bool operator==(const TFloatPoint2&) const = default;
};

float FixedToFloat(TFixed v);
// The integer nearest to x * 65536 - 0.5, ties to even. Values beyond the 32-bit range
// saturate and NaN gives 0, so a show number can never make the conversion undefined.
TFixed FloatToFixed(double x);
TFixedPoint PointToFixed(const TFloatPoint2& p);
// Plain integer additions; they wrap as the 32-bit registers of the original arithmetic do.
TFixed FixedAdd(TFixed a, TFixed b);
TFixedPoint FixedPointAdd(const TFixedPoint& p, const TFixedPoint& q);

// trunc(x) as a 32-bit integer, saturating at the range ends, NaN as 0.
int32_t SaturatingTrunc(double x);
// round(x) to nearest with ties to even as a 32-bit integer, saturating, NaN as 0.
int32_t SaturatingRound(double x);

// ---- Surfaces -------------------------------------------------------------------------------

constexpr int32_t CellSize = 8;

struct TCellRecord {
    uint8_t Changed = 1;
    uint8_t Invalidated = 0;
    int32_t Owner = -1;
};

class TGdiEffSurface : public TCommonObject {
public:
    // No bitmap, size 0 x 0, changed flag 0, a 1 x 1 grid with its cell marked.
    TGdiEffSurface();
    void Dispose() override;

    // Takes the bitmap (owned from now on; nullptr frees the old one). A bitmap of the stored
    // size keeps the marks; any other size stores it (0 x 0 for none) and resizes the grid
    // with every cell marked.
    void SetBitmap(TOwned<TFastDIB> bitmap);
    TFastDIB* Bitmap() const { return m_bitmap.get(); }
    int32_t Width() const { return m_width; }
    int32_t Height() const { return m_height; }

    // The grid for the stored size, every cell marked changed.
    void ResizeCells();
    void ClearMarks();
    // Every cell changed, no owner; invalidated flags stay.
    void MarkAll();
    // The rectangles are clipped to the surface first; an empty result does nothing.
    // Marks every cell that intersects r.
    void MarkRect(const TRect& r);
    // Clears the changed mark of every cell whose top-left corner lies inside r.
    void UnmarkRect(const TRect& r);
    // Sets the owner of every cell whose top-left corner lies inside r.
    void SetOwner(const TRect& r, int32_t index);
    // Sets the invalidated flag of every cell that intersects r.
    void InvalidateCells(const TRect& r);

    // Copies the pixels of r (clipped to this surface and to the target) into the same place
    // of a 24-bit target bitmap; a target of another depth is left alone.
    void CopyRectTo(TFastDIB& target, const TRect& r) const;
    // Copies runs of changed cells (invalidated ones do not count) into a target of the same
    // size, then clears the marks.
    void CopyChangedTo(TFastDIB& target);

    int32_t ColumnCount() const { return m_columns; }
    int32_t RowCount() const { return m_columns > 0 ? m_rows : 0; }
    // Cell (column, row); both within the grid.
    TCellRecord& Cell(int32_t column, int32_t row) {
        return m_cells[size_t(column) * size_t(m_rows) + size_t(row)];
    }
    const TCellRecord& Cell(int32_t column, int32_t row) const {
        return m_cells[size_t(column) * size_t(m_rows) + size_t(row)];
    }

    // The three presentations: surface pixel (x, y) goes to window pixel (x + x0, y + y0) of
    // the device context dc, nothing outside the window rectangle clip is touched, and the
    // marks are cleared afterwards. PresentChanged makes one BitBlt per run of changed or
    // invalidated cells per cell row; PresentAlternateLines one per display row parity,
    // parity + 2, ...; PresentWhole one for the whole surface.
    void PresentChanged(TGdiPresenter& gdi, TDCHandle dc, int32_t x0, const TRect& clip,
                        int32_t y0);
    void PresentAlternateLines(TGdiPresenter& gdi, TDCHandle dc, int32_t x0, int32_t parity,
                               const TRect& clip, int32_t y0);
    void PresentWhole(TGdiPresenter& gdi, TDCHandle dc, int32_t x0, const TRect& clip, int32_t y0);

    // The surface changed as a whole in this frame; set by the drawer, read by the fade.
    uint8_t Changed = 0;

private:
    // r clipped to (0, 0, width, height); false when nothing is left.
    bool ClipToSurface(TRect& r) const;
    // Cell ranges [c0, c1) x [r0, r1) of the cells meeting r, or whose top-left corner lies in r.
    bool IntersectingCells(const TRect& r, int32_t& c0, int32_t& c1, int32_t& r0,
                           int32_t& r1) const;
    bool CornerCells(const TRect& r, int32_t& c0, int32_t& c1, int32_t& r0, int32_t& r1) const;
    // One BitBlt of the window rectangle r (before clipping), source at r moved by (-x0, -y0).
    void Blit(TGdiPresenter& gdi, TDCHandle dc, TRect r, int32_t x0, const TRect& clip,
              int32_t y0) const;

    int32_t m_width = 0;
    int32_t m_height = 0;
    TOwned<TFastDIB> m_bitmap;
    int32_t m_columns = 1;
    int32_t m_rows = 1;
    std::vector<TCellRecord> m_cells;
};

// A new 24-bit surface of the size, its bitmap zero-filled (black) and every cell marked.
TOwned<TGdiEffSurface> MakeEffSurface(int32_t width, int32_t height);

// ---- Effects --------------------------------------------------------------------------------

// The base of the software transition effects. The effect generator maps a transition's
// fraction onto [RangeStart, RangeEnd] and calls Draw, which composes Output from SourceA and
// SourceB and marks the cells it changed. None of the surfaces is owned. The base's Draw does
// nothing: the drawer keeps such an inert effect until a transition makes a real one.
class TGdiEffect : public TCommonObject {
public:
    virtual void Draw(float progress);
    // RangeStart := trunc(b), RangeEnd := trunc(a) (saturating).
    void SetRange(double a, double b);

    int32_t RangeStart = 0;
    int32_t RangeEnd = 0;
    TGdiEffSurface* Output = nullptr;
    TGdiEffSurface* SourceA = nullptr;
    TGdiEffSurface* SourceB = nullptr;
};
