/*
 * Converts doubles to 16.16 and 32-bit integers with defined results for out-of-range input, and
 * tracks per 8x8 cell which parts of a bitmap must be shown. SetBitmap fixes the size and the
 * grid; code that writes pixels must then mark the cells itself, because no method here compares
 * pixels. The marking methods clip a rectangle to the surface and reduce it to a range of cells.
 * CopyChangedTo and the Present methods send pixels out and finish by clearing the marks, so marks
 * needed twice must be used before the first of these calls. Rectangles count rows from the top,
 * though the bitmap is stored bottom-up.
 */
#include "KivLib2/GdiEngine/GdiEffSurface.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

// ---- 16.16 fixed point ----------------------------------------------------------------------

namespace {

// For the saturating conversions: true when x is NaN or outside the 32-bit range, with the
// value it saturates to (NaN as 0) in out.
bool SaturatesOutside(double x, int32_t& out) {
    // NaN has to be tested first: it fails both range comparisons and would otherwise be reported
    // as convertible.
    if (std::isnan(x))
        out = 0;
    else if (x >= 2147483647.0)
        out = std::numeric_limits<int32_t>::max();
    else if (x <= -2147483648.0)
        out = std::numeric_limits<int32_t>::min();
    else
        return false;
    return true;
}

} // namespace

float FixedToFloat(TFixed v) {
    // Dividing by a power of two is exact, but float holds 24 significant bits, so a large v can
    // already be rounded by the cast.
    return float(v) / 65536.0f;
}

TFixed FloatToFixed(double x) {
    if (std::isnan(x))
        return 0;
    // A product that is a whole number n becomes the tie n - 0.5 and goes to the even neighbour.
    // An even n survives, as 0.75 gives 49151.5 and then 49152, while an odd one drops by one: 3.0
    // / 65536 gives 2.5 and then 2. A round trip through FixedToFloat can therefore lower a value
    // by one unit.
    const double v = std::nearbyint(x * 65536.0 - 0.5);
    int32_t saturated;
    if (SaturatesOutside(v, saturated))
        return saturated;
    return TFixed(v);
}

TFixedPoint PointToFixed(const TFloatPoint2& p) {
    return {FloatToFixed(p.X), FloatToFixed(p.Y)};
}

TFixed FixedAdd(TFixed a, TFixed b) {
    // The sum is formed unsigned because signed overflow is undefined in C++, while unsigned
    // arithmetic wraps.
    return TFixed(uint32_t(a) + uint32_t(b));
}

TFixedPoint FixedPointAdd(const TFixedPoint& p, const TFixedPoint& q) {
    return {FixedAdd(p.X, q.X), FixedAdd(p.Y, q.Y)};
}

int32_t SaturatingTrunc(double x) {
    int32_t saturated;
    if (SaturatesOutside(x, saturated))
        return saturated;
    // The cast is defined because the range test has removed everything that does not fit; it
    // drops the fraction towards zero, so -2.9 gives -2.
    return int32_t(x);
}

int32_t SaturatingRound(double x) {
    int32_t saturated;
    // Testing before rounding is enough: the largest values let through, such as 2147483646.7,
    // round to 2147483647 at most, which still fits.
    if (SaturatesOutside(x, saturated))
        return saturated;
#if FLT_EVAL_METHOD == 0
    // Adding and taking away 1.5 x 2^52 leaves x rounded to an integer, ties to even, in the
    // default rounding mode; much faster than a library call for the millions of map pixels.
    // Only where doubles are computed as doubles: x87 registers hold more bits.
    constexpr double magic = 6755399441055744.0;
    return int32_t((x + magic) - magic);
#else
    return int32_t(std::nearbyint(x));
#endif
}

// ---- Surfaces -------------------------------------------------------------------------------

namespace {

// Rounds up to whole cells: 0 gives 0, 8 gives 1 and 9 gives 2.
int32_t CeilDiv8(int32_t v) {
    // v >= 0 after clipping.
    return (v + CellSize - 1) / CellSize;
}

} // namespace

TGdiEffSurface::TGdiEffSurface() {
    // The vector starts empty although the column and row counts start at 1, so without this call
    // Cell(0, 0) would index past its end.
    ResizeCells();
}

void TGdiEffSurface::Dispose() {
    // Width, height and cells keep their values here, so a nonzero size does not prove there is a
    // bitmap; the copying and presenting code tests the pointer itself.
    m_bitmap.reset();
    TCommonObject::Dispose();
}

void TGdiEffSurface::SetBitmap(TOwned<TFastDIB> bitmap) {
    int32_t w = 0;
    int32_t h = 0;
    if (bitmap) {
        w = bitmap->Width();
        h = bitmap->RowCount();
    }
    // The size is read before this line because the move takes the bitmap out of the parameter.
    m_bitmap = std::move(bitmap);
    // At an equal size nothing gets marked, so a caller that wants the new bitmap's pixels shown
    // must mark them.
    if (w == m_width && h == m_height)
        return;
    m_width = w;
    m_height = h;
    ResizeCells();
}

void TGdiEffSurface::ResizeCells() {
    // Truncating division: a side of 0 still has one column or row.
    m_columns = (m_width - 1) / CellSize + 1;
    m_rows = (m_height - 1) / CellSize + 1;
    // Every record is replaced, not just added or removed: cells are stored column by column, so a
    // new row count would make old marks land on other cells.
    m_cells.assign(size_t(m_columns) * size_t(m_rows), TCellRecord{});
}

void TGdiEffSurface::ClearMarks() {
    // The values are spelled out because a default TCellRecord has Changed set to 1.
    for (TCellRecord& c : m_cells)
        c = TCellRecord{0, 0, -1};
}

void TGdiEffSurface::MarkAll() {
    for (TCellRecord& c : m_cells) {
        c.Changed = 1;
        c.Owner = -1;
    }
}

bool TGdiEffSurface::ClipToSurface(TRect& r) const {
    return IntersectRect(r, r, MakeRect(0, 0, m_width, m_height));
}

bool TGdiEffSurface::IntersectingCells(const TRect& rect, int32_t& c0, int32_t& c1, int32_t& r0,
                                       int32_t& r1) const {
    TRect r = rect;
    if (!ClipToSurface(r))
        return false;
    // The start rounds down and the end rounds up, so a cell touched by a single pixel is
    // included: 3 to 9 gives cells 0 and 1.
    c0 = r.Left / CellSize;
    c1 = std::min(CeilDiv8(r.Right), ColumnCount());
    r0 = r.Top / CellSize;
    r1 = std::min(CeilDiv8(r.Bottom), RowCount());
    return c0 < c1 && r0 < r1;
}

bool TGdiEffSurface::CornerCells(const TRect& rect, int32_t& c0, int32_t& c1, int32_t& r0,
                                 int32_t& r1) const {
    TRect r = rect;
    if (!ClipToSurface(r))
        return false;
    // Rounding the start up as well skips a cell whose corner lies before the rectangle: 3 to 9
    // gives cell 1 alone. A cell cut by the right or bottom edge still counts, so 16 to 17 selects
    // cell 2.
    c0 = CeilDiv8(r.Left);
    c1 = std::min(CeilDiv8(r.Right), ColumnCount());
    r0 = CeilDiv8(r.Top);
    r1 = std::min(CeilDiv8(r.Bottom), RowCount());
    return c0 < c1 && r0 < r1;
}

void TGdiEffSurface::MarkRect(const TRect& r) {
    int32_t c0, c1, r0, r1;
    if (!IntersectingCells(r, c0, c1, r0, r1))
        return;
    // Rows run in the inner loop because the cells of one column are adjacent in memory.
    for (int32_t c = c0; c < c1; ++c)
        for (int32_t row = r0; row < r1; ++row)
            Cell(c, row).Changed = 1;
}

void TGdiEffSurface::UnmarkRect(const TRect& r) {
    int32_t c0, c1, r0, r1;
    if (!CornerCells(r, c0, c1, r0, r1))
        return;
    for (int32_t c = c0; c < c1; ++c)
        for (int32_t row = r0; row < r1; ++row)
            Cell(c, row).Changed = 0;
}

void TGdiEffSurface::SetOwner(const TRect& r, int32_t index) {
    int32_t c0, c1, r0, r1;
    if (!CornerCells(r, c0, c1, r0, r1))
        return;
    for (int32_t c = c0; c < c1; ++c)
        for (int32_t row = r0; row < r1; ++row)
            Cell(c, row).Owner = index;
}

void TGdiEffSurface::InvalidateCells(const TRect& r) {
    int32_t c0, c1, r0, r1;
    if (!IntersectingCells(r, c0, c1, r0, r1))
        return;
    for (int32_t c = c0; c < c1; ++c)
        for (int32_t row = r0; row < r1; ++row)
            Cell(c, row).Invalidated = 1;
}

void TGdiEffSurface::CopyRectTo(TFastDIB& target, const TRect& rect) const {
    // Both depths must be 24 because the loop below copies three bytes per pixel without
    // converting.
    if (!m_bitmap || m_bitmap->BitCount() != 24 || target.BitCount() != 24)
        return;
    TRect r = rect;
    if (!ClipToSurface(r) ||
        !IntersectRect(r, r, MakeRect(0, 0, target.Width(), target.RowCount())))
        return;
    const int32_t targetRows = target.RowCount();
    const size_t bytes = size_t(r.Width()) * 3;
    for (int32_t y = r.Top; y < r.Bottom; ++y) {
        // Each bitmap flips the row with its own height. With heights 11 and 9, display row 1 is
        // stored row 9 here and row 7 in the target.
        const TFColor* src = m_bitmap->Pixels24(m_height - 1 - y) + r.Left;
        TFColor* dst = target.Pixels24(targetRows - 1 - y) + r.Left;
        std::memcpy(dst, src, bytes);
    }
}

void TGdiEffSurface::CopyChangedTo(TFastDIB& target) {
    const int32_t columns = ColumnCount();
    const int32_t rows = RowCount();
    for (int32_t row = 0; row < rows; ++row) {
        int32_t c = 0;
        while (c < columns) {
            if (!Cell(c, row).Changed) {
                ++c;
                continue;
            }
            const int32_t start = c;
            while (c < columns && Cell(c, row).Changed)
                ++c;
            // The run may reach past a surface whose size is no multiple of 8; CopyRectTo clips
            // it, so at width 20 a run ending at 24 stops at 20.
            CopyRectTo(target, MakeRect(CellSize * start, CellSize * row, CellSize * c,
                                        CellSize * row + CellSize));
        }
    }
    ClearMarks();
}

void TGdiEffSurface::Blit(TGdiPresenter& gdi, TDCHandle dc, TRect r, int32_t x0, const TRect& clip,
                          int32_t y0) const {
    if (!m_bitmap || !IntersectRect(r, r, clip))
        return;
    // The source is computed after clipping, so cutting the left or top edge moves the source by
    // the same amount and the picture stays in place.
    gdi.BitBlt(dc, r.Left, r.Top, r.Width(), r.Height(), *m_bitmap, r.Left - x0, r.Top - y0);
}

void TGdiEffSurface::PresentChanged(TGdiPresenter& gdi, TDCHandle dc, int32_t x0, const TRect& clip,
                                    int32_t y0) {
    const int32_t columns = ColumnCount();
    const int32_t rows = RowCount();
    for (int32_t row = 0; row < rows; ++row) {
        int32_t c = 0;
        while (c < columns) {
            const TCellRecord& first = Cell(c, row);
            if (!first.Changed && !first.Invalidated) {
                ++c;
                continue;
            }
            const int32_t start = c;
            // Either flag continues the run, so neighbouring changed and invalidated cells share
            // one BitBlt.
            while (c < columns && (Cell(c, row).Changed || Cell(c, row).Invalidated))
                ++c;
            Blit(gdi, dc,
                 MakeRect(CellSize * start + x0, CellSize * row + y0, CellSize * c + x0,
                          CellSize * row + CellSize + y0),
                 x0, clip, y0);
        }
    }
    ClearMarks();
}

void TGdiEffSurface::PresentAlternateLines(TGdiPresenter& gdi, TDCHandle dc, int32_t x0,
                                           int32_t parity, const TRect& clip, int32_t y0) {
    // The clip is moved into surface coordinates, which lets the intersection below yield the
    // source directly; x0 and y0 are added back for the destination.
    const TRect moved = MakeRect(clip.Left - x0, clip.Top - y0, clip.Right - x0, clip.Bottom - y0);
    // Only the lowest bit of parity counts, so a running counter works too: 7 starts at row 1.
    for (int32_t j = parity & 1; j < m_height; j += 2) {
        TRect r;
        if (!IntersectRect(r, MakeRect(0, j, m_width, j + 1), moved) || !m_bitmap)
            continue;
        gdi.BitBlt(dc, x0 + r.Left, y0 + r.Top, r.Width(), r.Height(), *m_bitmap, r.Left, r.Top);
    }
    // The other half of the rows has not been sent, but a second call with the opposite parity
    // does not need the marks, since this method ignores them.
    ClearMarks();
}

void TGdiEffSurface::PresentWhole(TGdiPresenter& gdi, TDCHandle dc, int32_t x0, const TRect& clip,
                                  int32_t y0) {
    const TRect moved = MakeRect(clip.Left - x0, clip.Top - y0, clip.Right - x0, clip.Bottom - y0);
    TRect r;
    if (m_bitmap && IntersectRect(r, MakeRect(0, 0, m_width, m_height), moved))
        gdi.BitBlt(dc, x0 + r.Left, y0 + r.Top, r.Width(), r.Height(), *m_bitmap, r.Left, r.Top);
    ClearMarks();
}

TOwned<TGdiEffSurface> MakeEffSurface(int32_t width, int32_t height) {
    TOwned<TGdiEffSurface> surface(new TGdiEffSurface);
    TOwned<TFastDIB> dib(new TFastDIB);
    dib->SetSize(std::max(0, width), std::max(0, height), 24);
    // The pointer is tested because a bitmap without pixels may have no memory to fill.
    if (dib->Bits())
        std::memset(dib->Bits(), 0, size_t(dib->BytesPerRow()) * size_t(dib->RowCount()));
    // For 0 x 0 SetBitmap sees an unchanged size and returns early; the one marked cell then comes
    // from the constructor.
    surface->SetBitmap(std::move(dib));
    return surface;
}

// ---- Effects --------------------------------------------------------------------------------

void TGdiEffect::Draw(float) {}

void TGdiEffect::SetRange(double a, double b) {
    RangeStart = SaturatingTrunc(b);
    RangeEnd = SaturatingTrunc(a);
}
