// Painting paths into bitmaps: TRasterHelper fills paths in one colour, anti-aliased, into a
// new 32-bit "A8R8G8B8" bitmap that it hands over at the end. Platform-neutral. One bitmap at
// a time; used by one thread at a time (each text producer has its own helper).
#pragma once

#include "RixLib/Graphics/rixBitmaps.h"
#include "RixLib/Graphics/rixColors.h"
#include "RixLib/VectorGraphics/rixRasterizer.h"
#include "RixLib/Win32/tyrTypes.h"

class TRasterHelper : public TCommonObject {
public:
    TRasterHelper();
    // An open bitmap at disposal is the assertion "Previous TRasterHelper.BeginPaint not
    // Closed".
    void Dispose() override;

    // A new w x h bitmap filled with colour (the paint colour stays as it is). Assertions:
    // "Previous TRasterHelper.BeginPaint not Closed" while one is open,
    // "TRasterHelper.BeginPaint: W or H = 0" for a size that is not positive.
    void BeginPaint(int32_t width, int32_t height, TColorValue colour);
    // BeginPaint with the paint colour's red, green and blue under alpha 0, so that the edges
    // of blended shapes do not darken.
    void BeginPaintClear(int32_t width, int32_t height);
    // Hands the bitmap over (the caller owns it). Without one: the assertion
    // "No Previous Call of TRasterHelper.BeginPaint".
    TOwned<TDirectBitmap> EndPaint();

    TColorValue PaintColor() const { return m_color; }
    void SetPaintColor(TColorValue colour) { m_color = colour; }
    // Maps each path point into bitmap pixels; initially the identity. FillPath asserts that
    // one is set.
    const TPointTransform& Transformation() const { return m_transform; }
    void SetTransformation(TPointTransform transform) { m_transform = std::move(transform); }

    // Fills the path under the fill rule (frNonZero or frEvenOdd) in the paint colour. False,
    // drawing nothing, for a path that BuildPathOutline rejects; true otherwise.
    bool FillPath(const TPath& path, uint8_t fillRule);

    TDirectBitmap* Bitmap() const { return m_bitmap.get(); }

private:
    // The outline's row callback: blends the paint colour into columns first .. last of the
    // row, the colour's alpha scaled by coverage / 256 where a pixel is partly covered.
    void BlendSpan(int32_t row, const uint16_t* coverage, int32_t last, int32_t first);

    TRasterizer m_rasterizer;
    TOutline m_outline;
    TSmoother m_smoother;
    TOwned<TDirectBitmap> m_bitmap;
    TColorValue m_color = 0;
    TPointTransform m_transform;
};
