// The presentation seam of the software renderer: the five window calls it makes (GetDC,
// BitBlt with SRCCOPY from a DIB, CreateSolidBrush, FillRect, ReleaseDC) behind one interface.
// Platform-neutral. TWin32Presenter makes the real GDI calls on Windows (and does nothing on the
// host); TMemoryWindow is a window made of a 24-bit bitmap that carries out every call on its
// pixels and records it, for tests on either side. Raster operations other than a plain copy,
// regions and palettes are left out: the renderer needs none.
#pragma once

#include "RixLib/Graphics/rixIntGeometry.h"
#include "RixLib/Win32/FastDIB.h"
#include "RixLib/Win32/tyrTypes.h"

#include <cstdint>
#include <string>
#include <vector>

// Window, device-context and brush handles as the renderer passes them around (HWND, HDC,
// HBRUSH on Windows; whatever the presenter hands out elsewhere).
using TWindowHandle = void*;
using TDCHandle = void*;
using TBrushHandle = void*;

// One presenter serves one drawing thread at a time; the results of the calls are not
// reported, as the renderer ignores them.
class TGdiPresenter {
public:
    virtual ~TGdiPresenter() = default;
    virtual TDCHandle GetDC(TWindowHandle window) = 0;
    virtual void ReleaseDC(TWindowHandle window, TDCHandle dc) = 0;
    // Copies the w x h pixels at display position (sx, sy) of the DIB (top row 0, whatever the
    // DIB's row order) to (x, y) of the device context.
    virtual void BitBlt(TDCHandle dc, int32_t x, int32_t y, int32_t w, int32_t h,
                        const TFastDIB& source, int32_t sx, int32_t sy) = 0;
    // colour as 0x00BBGGRR (a Windows colour value).
    virtual TBrushHandle CreateSolidBrush(uint32_t colour) = 0;
    virtual void FillRect(TDCHandle dc, const TRect& rect, TBrushHandle brush) = 0;
    virtual void DeleteBrush(TBrushHandle brush) = 0;
};

// The real window calls on Windows; on the host every call does nothing and GetDC answers
// nullptr.
class TWin32Presenter final : public TGdiPresenter {
public:
    TDCHandle GetDC(TWindowHandle window) override;
    void ReleaseDC(TWindowHandle window, TDCHandle dc) override;
    void BitBlt(TDCHandle dc, int32_t x, int32_t y, int32_t w, int32_t h, const TFastDIB& source,
                int32_t sx, int32_t sy) override;
    TBrushHandle CreateSolidBrush(uint32_t colour) override;
    void FillRect(TDCHandle dc, const TRect& rect, TBrushHandle brush) override;
    void DeleteBrush(TBrushHandle brush) override;
};

// The process-wide real presenter (a TWin32Presenter).
TGdiPresenter& Win32Presenter();

// One recorded window call.
enum class TPresentCall : uint8_t { GetDC, ReleaseDC, BitBlt, CreateBrush, FillRect, DeleteBrush };

struct TPresentRecord {
    TPresentCall Call = TPresentCall::GetDC;
    TRect Rect;          // BitBlt, FillRect: the window rectangle
    TPoint Source;       // BitBlt: the source position
    uint32_t Colour = 0; // CreateBrush, FillRect: the brush colour (0x00BBGGRR)
    bool operator==(const TPresentRecord&) const = default;
};

// "BitBlt 8,0,16,8 from 8,0" and the like, one line per record.
std::string PresentRecordText(const TPresentRecord& record);

// A window of width x height 24-bit pixels (display row 0 at the top), made black. Calls
// outside its area are clipped, as a window clips them; source pixels outside the source DIB
// leave the window unchanged. Brushes are the colour values themselves. Only the window handle
// given at creation (or any, when it was nullptr) gets a device context.
class TMemoryWindow final : public TGdiPresenter {
public:
    TMemoryWindow(int32_t width, int32_t height, TWindowHandle window = nullptr);

    TDCHandle GetDC(TWindowHandle window) override;
    void ReleaseDC(TWindowHandle window, TDCHandle dc) override;
    void BitBlt(TDCHandle dc, int32_t x, int32_t y, int32_t w, int32_t h, const TFastDIB& source,
                int32_t sx, int32_t sy) override;
    TBrushHandle CreateSolidBrush(uint32_t colour) override;
    void FillRect(TDCHandle dc, const TRect& rect, TBrushHandle brush) override;
    void DeleteBrush(TBrushHandle brush) override;

    int32_t Width() const { return m_width; }
    int32_t Height() const { return m_height; }
    // The pixel at display position (x, y), blue first.
    TFColor Pixel(int32_t x, int32_t y) const;
    void Fill(TFColor colour);

    const std::vector<TPresentRecord>& Calls() const { return m_calls; }
    void ClearCalls() { m_calls.clear(); }
    // How many recorded calls are of the kind, and the pixels the BitBlt calls covered.
    int32_t CountOf(TPresentCall call) const;
    int64_t BlittedPixels() const;
    // Device contexts handed out and not yet released.
    int32_t OpenDCs() const { return m_openDCs; }

private:
    bool Clip(TRect& r) const;

    int32_t m_width;
    int32_t m_height;
    TWindowHandle m_window;
    std::vector<TFColor> m_pixels;
    std::vector<TPresentRecord> m_calls;
    int32_t m_openDCs = 0;
};
