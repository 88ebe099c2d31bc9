/*
 * Lays out lines of text, fills their glyph outlines into a bitmap and turns that into an image.
 * Drawing and measuring the text share one path: ProcessLines fills the processed list, FirstPass
 * turns its entries into line layouts and gathers the extremes in a TPass, and CanvasOf, Measure
 * or MeasureBox derive sizes from it. Only Render goes on to DrawLines, which uses the layouts up.
 * The raster helper's transformation reads m_scale and m_translation, so both must be set before a
 * path is filled.
 */
#include "RixLib/VectorGraphics/rixTextProducer.h"

#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/rixStreams.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Rounds to the nearest integer, held inside the 32-bit range (a huge offset must not make
// the rounding undefined).
int32_t RoundClamped(double value) {
    // A NaN is the one value unequal to itself; it would pass both range checks below and reach
    // the cast, which is undefined for it.
    if (!(value == value))
        return 0;
    value = std::nearbyint(value);
    if (value > 2147483647.0)
        return 2147483647;
    if (value < -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

TColorValue PixelValue(const TFColorA& p) {
    return MakeARGB(p.R, p.G, p.B, p.A);
}

TFColorA ValuePixel(TColorValue c) {
    return TFColorA{uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), uint8_t(c >> 24)};
}

} // namespace

const TFontParams& DefaultTextFont() {
    static const TFontParams font = [] {
        TFontParams f;
        MakeFontParams(u"Times New Roman", 0, 0, TextNominalSize, TFColor{0, 0, 0},
                       TFColor{255, 255, 255}, f);
        return f;
    }();
    return font;
}

// Negative sizes within the limits pass, since Render raises them to one pixel. The area test
// matters on its own: 10002 x 4002 has two permitted sides, but its 40,028,004 pixels exceed the
// 16,777,216 allowed.
bool TextCanvasFits(double width, double height) {
    return std::isfinite(width) && std::isfinite(height) &&
           std::fabs(width) <= double(TextCanvasMaxSide) &&
           std::fabs(height) <= double(TextCanvasMaxSide) &&
           width * height <= double(TextCanvasMaxPixels);
}

TTextProducer::TTextProducer()
    : m_lines(TRef<TStrings>::Adopt(new TStrings())),
      m_processedLines(TRef<TStrings>::Adopt(new TStrings())), m_font(DefaultTextFont()),
      m_raster(new TRasterHelper()), m_vectorizer(CreateVectorizer()) {
    Assert(m_vectorizer != nullptr, "TTextProducer: no vectorizer");
}

void TTextProducer::Dispose() {
    m_vectorizer.reset();
    m_raster.reset();
    m_lines.Reset();
    m_processedLines.Reset();
    TCommonObject::Dispose();
}

void TTextProducer::ProcessLines() {
    IStringList* lines = m_lines.Get();
    IStringList* processed = m_processedLines.Get();
    processed->Clear();
    const int32_t count = lines->Count();
    for (int32_t i = 0; i < count; ++i) {
        // The handler edits this local string, so the source lines stay as given and a second run
        // starts from them again instead of stacking changes.
        WideString line;
        lines->Get(i, line);
        if (m_onProcessLine)
            m_onProcessLine(*this, line);
        processed->Add(line);
    }
}

bool TTextProducer::Stopped() {
    // Starts false at each call, so a stop ends only the loop that asked; a later loop asks the
    // handler again.
    bool stop = false;
    if (m_onProgress)
        m_onProgress(*this, stop);
    return stop;
}

// The number of processed lines decides how many texts are read, even with stored outlines, whose
// content then takes the place of the lines' text.
void TTextProducer::FirstPass(TStream* outlines, double s, TPass& pass) {
    TOwned<TMemoryStream> memory;
    TLineMetrics fontMetrics;
    if (outlines) {
        memory.reset(new TMemoryStream());
        memory->LoadFromStream(outlines);
    } else {
        // The replacement is written into the producer's font and so outlasts this pass.
        if (!m_vectorizer->IsTrueType(m_font))
            m_font.Name = u"Times New Roman";
        m_vectorizer->GetLineMetrics(m_font, fontMetrics);
        pass.Metrics = fontMetrics;
    }
    IStringList* lines = m_processedLines.Get();
    const int32_t count = lines->Count();
    double y = 0;
    for (int32_t i = 0; i < count; ++i) {
        TLineLayout layout;
        layout.Text.reset(new TVectorText());
        if (memory) {
            layout.Text->LoadFromStream(memory.get());
            layout.Metrics = layout.Text->Metrics;
        } else {
            WideString line;
            lines->Get(i, line);
            m_vectorizer->Vectorize(m_font, line, *layout.Text);
            layout.Metrics = fontMetrics;
        }
        if (i == 0)
            pass.Metrics = layout.Metrics;
        const TVectorBounds b = layout.Text->GetBounds();
        layout.Bounds = b;
        const double a = layout.Metrics.Ascent;
        const double d = layout.Metrics.Descent;
        // A negative remainder means ink past the advance: Right 12 with remainder -2 gives
        // advance 10 and, at scale 1, a right overhang of 2.
        layout.Advance = double(b.Right) + b.AdvanceRemainder;
        layout.BoxTop = std::floor(-a * s);
        layout.BoxWidth = std::ceil(layout.Advance * s);
        layout.BoxBottom = std::ceil(d * s);
        pass.Width = std::max(pass.Width, layout.BoxWidth);
        if (i > 0)
            y += (a + d) * s * m_lineSpacing / 200.0;
        layout.Y = y;
        y += (a + d) * s;
        pass.LeftOverhang = std::max(pass.LeftOverhang, -double(b.Left) * s);
        pass.RightOverhang = std::max(pass.RightOverhang, -double(b.AdvanceRemainder) * s);
        pass.Top = std::max(pass.Top, double(b.Ascent) * s);
        pass.Bottom = std::max(pass.Bottom, double(b.Descent) * s);
        pass.InkWidth = std::max(pass.InkWidth, (double(b.Right) - b.Left) * s);
        pass.Lines.push_back(std::move(layout));
        pass.Y = y;
        if (Stopped())
            break;
    }
    pass.Y = y;
}

// The translation must be set before the fill, because the transformation Render installs reads it
// from the member and not from an argument.
void TTextProducer::FillAt(const TPath& path, double tx, double ty) {
    m_translation = TPoint2F{float(tx), float(ty)};
    m_raster->FillPath(path, frNonZero);
}

void TTextProducer::DrawLines(TPass& pass, TPoint2F offset, double s) {
    for (TLineLayout& line : pass.Lines) {
        // The 1 is the near margin out of the 2 pixels CanvasOf adds. The offset is not part of
        // the canvas size, so it moves the text inside an unchanged picture.
        double x = double(offset.x) + 1;
        const double y = line.Y + offset.y + 1;
        // A box of 10 in a width of 20 moves by 10 - 5 = 5 when centred and by 10 when
        // right-aligned.
        if (m_alignment == taCenter)
            x += pass.Width / 2 - line.BoxWidth / 2;
        else if (m_alignment == taRight)
            x += pass.Width - line.BoxWidth;
        // The glyphs stand at (x + left overhang, y + top); the box goes with them and takes
        // in the ink that reaches past the advance or above and below the line's metrics.
        const double left = x + pass.LeftOverhang;
        const double baseline = y + pass.Top;
        const TVectorBounds& b = line.Bounds;
        const bool inked = line.Text->GlyphCount() > 0;
        // Ink that starts right of the pen must not narrow the box, hence the 0; a text without
        // glyphs takes 0 outright, whatever its bounds hold.
        const double boxLeft = inked ? std::min(0.0, std::floor(double(b.Left) * s)) : 0.0;
        const double boxRight = std::max(line.BoxWidth, std::ceil(double(b.Right) * s));
        const double boxTop = std::min(line.BoxTop, std::floor(-double(b.Ascent) * s));
        const double boxBottom = std::max(line.BoxBottom, std::ceil(double(b.Descent) * s));
        TRect box = MakeRect(RoundClamped(left + boxLeft), RoundClamped(baseline + boxTop),
                             RoundClamped(left + boxRight), RoundClamped(baseline + boxBottom));
        AddRectToList(m_lineRects, box);

        TVectorText& text = *line.Text;
        for (int32_t g = 0; g < text.GlyphCount(); ++g) {
            const TVectorGlyph* glyph = text.Glyph(g);
            FillAt(glyph->Path, left + double(glyph->XOrigin) * s, baseline);
        }
        const TLineMetrics& m = line.Metrics;
        // The bar is built in outline units and scaled like a glyph. Positions count upward from
        // the baseline while picture rows count downward: position -2 with thickness 2 spans 2 to
        // 4 below it, position 6 spans 6 to 4 above it.
        auto bar = [&](float position, float thickness) {
            TRect r = MakeRect(0, RoundClamped(-double(position)), RoundClamped(line.Advance),
                               RoundClamped(double(thickness) - position));
            FillAt(RectToPath(r), left, baseline);
        };
        if (m_font.Style & fsUnderline)
            bar(m.UnderlinePosition, m.UnderlineThickness);
        if (m_font.Style & fsStrikeOut)
            bar(m.StrikeOutPosition, m.StrikeOutThickness);
        line.Text.reset();
        if (Stopped())
            break;
    }
}

void TTextProducer::CanvasOf(const TPass& pass, double s, double& width, double& height) {
    // Computed in doubles: a huge scale or spacing must not wrap into a small canvas.
    const double a = pass.Metrics.Ascent;
    const double d = pass.Metrics.Descent;
    // Each overhang is rounded up by itself, and the 2 leaves a pixel of margin on both sides:
    // left overhang 3, width 20 and no right overhang give 25.
    width = std::ceil(pass.LeftOverhang) + pass.Width + std::ceil(pass.RightOverhang) + 2;
    height =
        std::ceil(pass.Top - a * s) + std::nearbyint(pass.Y) + std::ceil(pass.Bottom - d * s) + 2;
}

void TTextProducer::CanvasSize(TStream* outlines, float scale, double& width, double& height) {
    ProcessLines();
    TPass pass;
    FirstPass(outlines, scale, pass);
    CanvasOf(pass, scale, width, height);
}

TOwned<TImage> TTextProducer::Render(TStream* outlines, TColorValue textColor,
                                     const WideString& name, TPoint2F offset, float scale,
                                     TColorValue background) {
    ProcessLines();
    const double s = scale;
    TPass pass;
    FirstPass(outlines, s, pass);
    // Cleared before the size check, so a refused text leaves no rectangles from an earlier
    // picture.
    ClearRectList(m_lineRects);

    double w = 0;
    double h = 0;
    CanvasOf(pass, s, w, h);
    if (!TextCanvasFits(w, h))
        return nullptr;
    // No lines give no height of their own, and a slightly negative size (a negative scale
    // or spacing) nothing to draw; the picture still has one pixel.
    const int32_t width = int32_t(std::max(1.0, w));
    const int32_t height = int32_t(std::max(1.0, h));

    m_scale = scale;
    m_raster->SetPaintColor(textColor);
    // The callback reads the members at each call, so one installation serves all glyphs while
    // FillAt changes the translation.
    m_raster->SetTransformation([this](TPoint2F p) {
        return TPoint2F{p.x * m_scale + m_translation.x, p.y * m_scale + m_translation.y};
    });
    m_raster->BeginPaintClear(width, height);
    TOwned<TDirectBitmap> bitmap;
    try {
        DrawLines(pass, offset, s);
    } catch (...) {
        // The helper paints one bitmap at a time: leave it closed for the next text.
        m_raster->EndPaint();
        throw;
    }
    // From here on the painting is closed and the bitmap is owned locally, so a progress handler
    // that raises during the composition needs no cleanup.
    bitmap = m_raster->EndPaint();

    if (background != WithAlpha(0, textColor)) {
        for (int32_t row = 0; row < height; ++row) {
            TFColorALine& pixels = bitmap->ColorARow(row);
            for (TFColorA& p : pixels) {
                if (p.A == 255)
                    continue;
                if (p.A == 0) {
                    p = ValuePixel(background);
                    continue;
                }
                TColorValue c = background;
                BlendColorInto(c, PixelValue(p));
                p = ValuePixel(c);
            }
            if (Stopped())
                break;
        }
    }
    TMakeImageFunc make = ImageHook ? ImageHook : MakeImageFromBitmap;
    return make(bitmap.release(), true, name);
}

TOwned<TImage> TTextProducer::RenderImage(TColorValue textColor, TColorValue background,
                                          const WideString& name, float scale) {
    return Render(nullptr, textColor, name, TPoint2F{0, 0}, scale, background);
}

TOwned<TImage> TTextProducer::RenderImageAtPoints(TColorValue textColor, TColorValue background,
                                                  const WideString& name, float size) {
    return RenderImage(textColor, background, name, size / TextNominalSize);
}

void TTextProducer::Measure(TStream* outlines, TRectF& rect, float scale) {
    ProcessLines();
    const double s = scale;
    TPass pass;
    FirstPass(outlines, s, pass);
    const double t = std::ceil(pass.Top - double(pass.Metrics.Ascent) * s);
    rect.left = float(pass.LeftOverhang);
    rect.top = float(t);
    rect.right = float(pass.LeftOverhang + std::max(1.0, pass.Width));
    rect.bottom = float(t + std::max(1.0, pass.Y));
}

void TTextProducer::MeasureBox(TStream* outlines, float& width, float& height, float scale) {
    ProcessLines();
    const double s = scale;
    TPass pass;
    FirstPass(outlines, s, pass);
    // When the lines share their metrics, Y less one line height is the distance from the first
    // baseline to the last; Top and Bottom add the ink above and below those.
    const double lineHeight = (double(pass.Metrics.Ascent) + pass.Metrics.Descent) * s;
    width = float(std::max(1.0, pass.InkWidth));
    height = float(std::max(1.0, pass.Y + pass.Top + pass.Bottom - lineHeight));
}

float TTextProducer::LineHeight(TStream* outlines, float scale) {
    TLineMetrics m;
    if (outlines) {
        TMemoryStream memory;
        memory.LoadFromStream(outlines);
        TVectorText text;
        text.LoadFromStream(&memory);
        m = text.Metrics;
    } else {
        m_vectorizer->GetLineMetrics(m_font, m);
    }
    return (m.Ascent + m.Descent) * scale;
}
