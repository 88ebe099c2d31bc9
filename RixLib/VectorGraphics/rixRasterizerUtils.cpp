/*
 * Paints vector paths in one colour into a bitmap that is open only between BeginPaint and
 * EndPaint. FillPath has the path turned into outline edges and the rasterizer scan them; the rows
 * come back through the outline's callback to BlendSpan, which writes into the open bitmap. The
 * paint colour is read at that moment, so it must be set before FillPath.
 */
#include "RixLib/VectorGraphics/rixRasterizerUtils.h"

#include "RixLib/Win32/tyrExceptions.h"

#include <algorithm>

TRasterHelper::TRasterHelper() : m_transform([](TPoint2F p) { return p; }) {
    // The callback keeps this, so the helper must stay at its address while the outline can call
    // it.
    m_outline.SetRowCallback([this](int32_t row, const uint16_t* coverage, int32_t last,
                                    int32_t first) { BlendSpan(row, coverage, last, first); });
}

void TRasterHelper::Dispose() {
    if (m_bitmap) {
        m_bitmap.reset();
        AssertFailed("Previous TRasterHelper.BeginPaint not Closed");
    }
    TCommonObject::Dispose();
}

void TRasterHelper::BeginPaint(int32_t width, int32_t height, TColorValue colour) {
    if (m_bitmap)
        AssertFailed("Previous TRasterHelper.BeginPaint not Closed");
    if (width <= 0 || height <= 0)
        AssertFailed("TRasterHelper.BeginPaint: W or H = 0");
    // Built in a local, so an exception while filling leaves no half-made bitmap open.
    TOwned<TDirectBitmap> bitmap(new TDirectBitmap(width, height, PixelFormatA8R8G8B8()));
    bitmap->FillRect(MakeRect(0, 0, width, height), colour);
    m_bitmap = std::move(bitmap);
}

void TRasterHelper::BeginPaintClear(int32_t width, int32_t height) {
    BeginPaint(width, height, WithAlpha(0, m_color));
}

TOwned<TDirectBitmap> TRasterHelper::EndPaint() {
    if (!m_bitmap)
        AssertFailed("No Previous Call of TRasterHelper.BeginPaint");
    return std::move(m_bitmap);
}

void TRasterHelper::BlendSpan(int32_t row, const uint16_t* coverage, int32_t last, int32_t first) {
    if (!m_bitmap || row < 0 || row >= m_bitmap->Height())
        return;
    TFColorALine& pixels = m_bitmap->ColorARow(row);
    const uint32_t alpha = m_color >> 24;
    // An opaque colour over a whole pixel replaces it: the blend's own answer, without its
    // arithmetic for the inside of every glyph.
    TFColorA solid{};
    BlendColorInto(solid, m_color);
    const bool opaque = alpha == 255;
    const int32_t end = std::min(last, int32_t(pixels.size()) - 1);
    for (int32_t x = first; x <= end; ++x) {
        uint32_t c = coverage[x];
        if (c == 0)
            continue;
        if (c >= 256 && opaque) {
            pixels[size_t(x)] = solid;
            continue;
        }
        TColorValue colour = m_color;
        // Scales the alpha to the covered part: alpha 255 at coverage 128 gives 255 * 128 >> 8 =
        // 127.
        if (c < 256)
            colour = WithAlpha(static_cast<uint8_t>((alpha * c) >> 8), m_color);
        BlendColorInto(pixels[size_t(x)], colour);
    }
}

bool TRasterHelper::FillPath(const TPath& path, uint8_t fillRule) {
    Assert(static_cast<bool>(m_transform), "TRasterHelper.FillPath: no transformation");
    if (!BuildPathOutline(path, fillRule, m_transform, m_outline, m_smoother))
        return false;
    // Without an open bitmap the path is still checked, and true means only that it was accepted.
    if (m_bitmap)
        m_rasterizer.Rasterize(m_outline, m_bitmap->Width(), m_bitmap->Height());
    return true;
}
