/*
 * Carries out the renderer's window calls, either by passing them to GDI or by performing them on
 * a pixel array in memory. The GDI side keeps no state and only converts handles and rectangles;
 * on other platforms its calls do nothing. The memory window logs each call as it was asked for,
 * before checking or clipping it, and then changes its pixels only if the device context is its
 * own. Counts and totals taken from the log therefore describe requests, not visible results.
 */
#include "KivLib2/GdiEngine/GdiPresenter.h"

#include <algorithm>

#ifdef _WIN32
#include <windows.h>
#endif

// ---- TWin32Presenter ----------------------------------------------------------------------

#ifdef _WIN32

TDCHandle TWin32Presenter::GetDC(TWindowHandle window) {
    // The leading :: reaches the GDI function; without it the name would find this method itself.
    // The same holds for the wrappers below.
    return ::GetDC(static_cast<HWND>(window));
}

void TWin32Presenter::ReleaseDC(TWindowHandle window, TDCHandle dc) {
    ::ReleaseDC(static_cast<HWND>(window), static_cast<HDC>(dc));
}

// GDI addresses a DIB through its device context from the top left, whatever the row order, so sx
// and sy pass unchanged. TMemoryWindow reads the rows directly and has to flip them.
void TWin32Presenter::BitBlt(TDCHandle dc, int32_t x, int32_t y, int32_t w, int32_t h,
                             const TFastDIB& source, int32_t sx, int32_t sy) {
    ::BitBlt(static_cast<HDC>(dc), x, y, w, h, static_cast<HDC>(source.DC()), sx, sy, SRCCOPY);
}

TBrushHandle TWin32Presenter::CreateSolidBrush(uint32_t colour) {
    return ::CreateSolidBrush(COLORREF(colour));
}

void TWin32Presenter::FillRect(TDCHandle dc, const TRect& rect, TBrushHandle brush) {
    RECT r{rect.Left, rect.Top, rect.Right, rect.Bottom};
    ::FillRect(static_cast<HDC>(dc), &r, static_cast<HBRUSH>(brush));
}

void TWin32Presenter::DeleteBrush(TBrushHandle brush) {
    ::DeleteObject(static_cast<HGDIOBJ>(brush));
}

#else

// The host has no windows: the renderer's host tests present through a TMemoryWindow.
TDCHandle TWin32Presenter::GetDC(TWindowHandle) {
    return nullptr;
}
void TWin32Presenter::ReleaseDC(TWindowHandle, TDCHandle) {}
void TWin32Presenter::BitBlt(TDCHandle, int32_t, int32_t, int32_t, int32_t, const TFastDIB&,
                             int32_t, int32_t) {}
TBrushHandle TWin32Presenter::CreateSolidBrush(uint32_t) {
    return nullptr;
}
void TWin32Presenter::FillRect(TDCHandle, const TRect&, TBrushHandle) {}
void TWin32Presenter::DeleteBrush(TBrushHandle) {}

#endif

// The presenter is made on the first call and lives until the process ends; callers must not
// delete it.
TGdiPresenter& Win32Presenter() {
    static TWin32Presenter presenter;
    return presenter;
}

// ---- Records ------------------------------------------------------------------------------

std::string PresentRecordText(const TPresentRecord& record) {
    auto rect = [](const TRect& r) {
        return std::to_string(r.Left) + "," + std::to_string(r.Top) + "," +
               std::to_string(r.Right) + "," + std::to_string(r.Bottom);
    };
    switch (record.Call) {
    case TPresentCall::GetDC:
        return "GetDC";
    case TPresentCall::ReleaseDC:
        return "ReleaseDC";
    case TPresentCall::BitBlt:
        return "BitBlt " + rect(record.Rect) + " from " + std::to_string(record.Source.X) + "," +
               std::to_string(record.Source.Y);
    case TPresentCall::CreateBrush:
        return "CreateBrush " + std::to_string(record.Colour);
    case TPresentCall::FillRect:
        return "FillRect " + rect(record.Rect) + " " + std::to_string(record.Colour);
    case TPresentCall::DeleteBrush:
        return "DeleteBrush";
    }
    // Reached only by a value outside the enumeration.
    return "?";
}

// ---- TMemoryWindow ------------------------------------------------------------------------

namespace {
// The device context a memory window hands out: any non-null token will do.
char g_memoryDC;
} // namespace

// Negative sizes become 0. The pixel array is sized from the members, which works because the
// class declares them before it.
TMemoryWindow::TMemoryWindow(int32_t width, int32_t height, TWindowHandle window)
    : m_width(std::max(0, width)), m_height(std::max(0, height)), m_window(window),
      m_pixels(size_t(m_width) * size_t(m_height), TFColor{0, 0, 0}) {}

TDCHandle TMemoryWindow::GetDC(TWindowHandle window) {
    m_calls.push_back({TPresentCall::GetDC, {}, {}, 0});
    // A refused request stays in the log but does not raise the open count; ReleaseDC likewise
    // lowers it only for the real token.
    if (m_window && window != m_window)
        return nullptr;
    ++m_openDCs;
    return &g_memoryDC;
}

void TMemoryWindow::ReleaseDC(TWindowHandle, TDCHandle dc) {
    m_calls.push_back({TPresentCall::ReleaseDC, {}, {}, 0});
    if (dc == &g_memoryDC)
        --m_openDCs;
}

// Shrinks r in place and answers false when nothing of it lies inside the window.
bool TMemoryWindow::Clip(TRect& r) const {
    return IntersectRect(r, r, MakeRect(0, 0, m_width, m_height));
}

void TMemoryWindow::BitBlt(TDCHandle dc, int32_t x, int32_t y, int32_t w, int32_t h,
                           const TFastDIB& source, int32_t sx, int32_t sy) {
    TRect target = MakeBounds(x, y, w, h);
    m_calls.push_back({TPresentCall::BitBlt, target, MakePoint(sx, sy), 0});
    if (dc != &g_memoryDC || source.BitCount() != 24)
        return;
    // Clip the source rectangle to the DIB, then move the same amounts on the window side.
    const int32_t sourceRows = source.RowCount();
    // Clipping the source first keeps the row reads inside the DIB. With x = 5, sx = -2 and w =
    // 10, source columns 0 to 7 remain and the target moves to 7 with width 8.
    TRect from = MakeBounds(sx, sy, w, h);
    if (!IntersectRect(from, from, MakeRect(0, 0, source.Width(), sourceRows)))
        return;
    TRect to = MakeBounds(x + (from.Left - sx), y + (from.Top - sy), from.Width(), from.Height());
    TRect clipped = to;
    if (!Clip(clipped))
        return;
    // A positive height means that the bottom row is stored first, so display row 0 of 10 rows is
    // memory row 9.
    const bool bottomUp = source.Height() > 0;
    for (int32_t wy = clipped.Top; wy < clipped.Bottom; ++wy) {
        const int32_t displayRow = from.Top + (wy - to.Top);
        const int32_t memoryRow = bottomUp ? sourceRows - 1 - displayRow : displayRow;
        // The last term skips what the window's left edge cut off: a target starting at -3 begins
        // three pixels further into the source.
        const TFColor* src = source.Pixels24(memoryRow) + from.Left + (clipped.Left - to.Left);
        std::copy(src, src + clipped.Width(),
                  &m_pixels[size_t(wy) * size_t(m_width)] + clipped.Left);
    }
}

TBrushHandle TMemoryWindow::CreateSolidBrush(uint32_t colour) {
    m_calls.push_back({TPresentCall::CreateBrush, {}, {}, colour & 0xFFFFFFu});
    // The brush carries its colour; bit 24 keeps a black brush distinct from no brush.
    return reinterpret_cast<TBrushHandle>(uintptr_t((colour & 0xFFFFFFu) | 0x1000000u));
}

void TMemoryWindow::FillRect(TDCHandle dc, const TRect& rect, TBrushHandle brush) {
    // The mask removes the marker bit. A null brush is logged as colour 0, just like black, but
    // paints nothing.
    const uint32_t colour = uint32_t(reinterpret_cast<uintptr_t>(brush)) & 0xFFFFFFu;
    m_calls.push_back({TPresentCall::FillRect, rect, {}, colour});
    TRect r = rect;
    if (dc != &g_memoryDC || !brush || !Clip(r))
        return;
    // Red sits in the low byte of the colour value while TFColor takes blue first, so 0x0000FF
    // becomes {0, 0, 255}.
    const TFColor c{uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour)};
    for (int32_t y = r.Top; y < r.Bottom; ++y)
        std::fill_n(&m_pixels[size_t(y) * size_t(m_width)] + r.Left, r.Width(), c);
}

void TMemoryWindow::DeleteBrush(TBrushHandle) {
    m_calls.push_back({TPresentCall::DeleteBrush, {}, {}, 0});
}

TFColor TMemoryWindow::Pixel(int32_t x, int32_t y) const {
    // Positions outside read as black, the same as pixels never painted.
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return TFColor{0, 0, 0};
    return m_pixels[size_t(y) * size_t(m_width) + size_t(x)];
}

void TMemoryWindow::Fill(TFColor colour) {
    std::fill(m_pixels.begin(), m_pixels.end(), colour);
}

int32_t TMemoryWindow::CountOf(TPresentCall call) const {
    return int32_t(std::count_if(m_calls.begin(), m_calls.end(),
                                 [call](const TPresentRecord& r) { return r.Call == call; }));
}

int64_t TMemoryWindow::BlittedPixels() const {
    int64_t total = 0;
    for (const TPresentRecord& r : m_calls)
        if (r.Call == TPresentCall::BitBlt)
            total += int64_t(r.Rect.Width()) * r.Rect.Height();
    return total;
}
