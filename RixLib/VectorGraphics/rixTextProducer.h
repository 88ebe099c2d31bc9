// Text as anti-aliased pictures: TTextProducer lays out lines of one font (alignment, line
// spacing), fills their glyph outlines in the text colour, composes them over a background
// colour and hands the result out as an image. Platform-neutral: glyphs come from the
// create-vectorizer hook or from stored outlines. Leaves out line wrapping and per-line fonts;
// the "Text: " and "VectText: " picture names are in rixTextNames.
#pragma once

#include "RixLib/Composite/rixRectUtils.h"
#include "RixLib/Graphics/rixColors.h"
#include "RixLib/Graphics/rixFloatGeometry.h"
#include "RixLib/Graphics/rixImages.h"
#include "RixLib/TextOut/rixFontParams.h"
#include "RixLib/VectorGraphics/rixRasterizerUtils.h"
#include "RixLib/VectorGraphics/rixTextVectorizer.h"
#include "RixLib/Win32/tyrTypes.h"
#include "RixLib/rixStrings.h"

#include <cstdint>
#include <functional>
#include <vector>

class TStream;

// Alignment values.
constexpr uint8_t taLeft = 0;
constexpr uint8_t taCenter = 1;
constexpr uint8_t taRight = 2;

// The largest picture a text may become: a side of at most TextCanvasMaxSide pixels and at
// most TextCanvasMaxPixels pixels in all (4 bytes each). A larger text is not drawn, so a
// caller that chooses the scale lowers it until TTextProducer.CanvasSize fits.
constexpr int64_t TextCanvasMaxSide = 16384;
constexpr int64_t TextCanvasMaxPixels = int64_t(16) * 1024 * 1024;

// Whether Render draws a picture of this width and height: both finite and within the canvas
// limits.
bool TextCanvasFits(double width, double height);

// The size at which outlines are taken from the font: scale = wanted size / this.
constexpr float TextNominalSize = 72.0f;

// The default font of new producers: "Times New Roman", 72 points, style 0, text colour
// black, second colour white.
const TFontParams& DefaultTextFont();

// Contract: a producer is used by one thread at a time (the vectorizer serializes the shared
// font machinery itself). Render and the measures raise what the vectorizer or the outline
// stream raise (EStreamReadError for a short stream) and EAbort for a failed assertion (a
// stored path with an unknown command); the raster helper is closed again before anything
// leaves Render, so the producer stays usable. The caller owns the image Render returns.
class TTextProducer : public TCommonObject {
public:
    // Called with each line by ProcessLines; may change it.
    using TLineProcessHandler = std::function<void(TTextProducer& producer, WideString& line)>;
    // Called during the work; setting stop ends it early, leaving a partial result.
    using TProgressHandler = std::function<void(TTextProducer& producer, bool& stop)>;

    // The vectorizer comes from the create-vectorizer hook; without one the assertion
    // "TTextProducer: no vectorizer" fails.
    TTextProducer();
    void Dispose() override;

    void SetFontName(const WideString& name) { m_font.Name = name; }
    void SetFontStyle(uint8_t style) { m_font.Style = style; }
    void SetFontSize(float size) { m_font.Size = size; }
    const TFontParams& Font() const { return m_font; }
    void SetFont(const TFontParams& font) { m_font = font; }

    // The lines as given and as processed; the producer keeps its reference.
    IStringList* GetLines() const { return m_lines.Get(); }
    IStringList* GetProcessedLines() const { return m_processedLines.Get(); }

    // Percent of the line height added between lines (100: one and a half line heights from
    // line to line).
    float LineSpacing() const { return m_lineSpacing; }
    void SetLineSpacing(float spacing) { m_lineSpacing = spacing; }
    uint8_t Alignment() const { return m_alignment; }
    void SetAlignment(uint8_t alignment) { m_alignment = alignment; }

    void SetOnProcessLine(TLineProcessHandler handler) { m_onProcessLine = std::move(handler); }
    void SetOnProgress(TProgressHandler handler) { m_onProgress = std::move(handler); }

    // The boxes of the lines drawn by the last Render, in picture pixels, where the glyphs
    // were drawn: the advance from the font's ascent above the baseline to its descent below,
    // widened to take in ink that reaches past it (a left bearing below 0, a taller fallback
    // glyph), so hit tests match the picture.
    const TRectList& LineRects() const { return m_lineRects; }
    // The transformation of the last glyph filled: outline point p -> p x scale + translation.
    TPoint2F Translation() const { return m_translation; }
    float Scale() const { return m_scale; }
    TVectorizer* Vectorizer() const { return m_vectorizer.get(); }

    // Processed lines := the lines, each passed through the line handler when one is set.
    void ProcessLines();

    // Draws the processed lines (ProcessLines runs first). Outlines come from the stream (one
    // stored text per line, read from a copy of the whole stream) or, for nullptr, from the
    // vectorizer; a font the vectorizer does not know as TrueType becomes "Times New Roman".
    // The picture is "A8R8G8B8"; pixels the text leaves uncovered get the background, partly
    // covered ones are blended over it, unless the background is the text colour under alpha
    // 0 (then the picture keeps its transparency). Returns nullptr, drawing nothing, when the
    // picture would be larger than the canvas limits or its size is not a finite number.
    TOwned<TImage> Render(TStream* outlines, TColorValue textColor, const WideString& name,
                          TPoint2F offset, float scale, TColorValue background);
    TOwned<TImage> RenderImage(TColorValue textColor, TColorValue background,
                               const WideString& name, float scale);
    // Scale = size / 72.
    TOwned<TImage> RenderImageAtPoints(TColorValue textColor, TColorValue background,
                                       const WideString& name, float size);

    // The width and height of the picture Render would make at this scale, before the canvas
    // limits are applied (the first pass of Render only); TextCanvasFits tells whether it is
    // drawn.
    void CanvasSize(TStream* outlines, float scale, double& width, double& height);
    // The area of the text without drawing it (the first pass of Render only).
    void Measure(TStream* outlines, TRectF& rect, float scale);
    // The ink width and height of the text, each at least 1.
    void MeasureBox(TStream* outlines, float& width, float& height, float scale);
    // Ascent plus descent, from the first stored text or the font's line metrics.
    float LineHeight(TStream* outlines, float scale);

private:
    struct TLineLayout {
        TOwned<TVectorText> Text;
        TLineMetrics Metrics;
        TVectorBounds Bounds;
        double Advance = 0;  // outline units
        double BoxTop = 0;   // Floor (-ascent x scale)
        double BoxWidth = 0; // Ceil (advance x scale)
        double BoxBottom = 0;
        double Y = 0;
    };
    struct TPass {
        std::vector<TLineLayout> Lines;
        TLineMetrics Metrics; // of the first line
        double Width = 0;     // the widest box
        double Y = 0;         // below the last line
        double LeftOverhang = 0;
        double RightOverhang = 0;
        double Top = 0;
        double Bottom = 0;
        double InkWidth = 0;
    };

    // Lays the processed lines out at scale s.
    void FirstPass(TStream* outlines, double s, TPass& pass);
    static void CanvasOf(const TPass& pass, double s, double& width, double& height);
    // Calls the progress handler; true when it asked to stop.
    bool Stopped();
    void DrawLines(TPass& pass, TPoint2F offset, double s);
    void FillAt(const TPath& path, double tx, double ty);

    TRef<TStrings> m_lines;
    TRef<TStrings> m_processedLines;
    TFontParams m_font;
    TOwned<TRasterHelper> m_raster;
    TOwned<TVectorizer> m_vectorizer;
    TPoint2F m_translation;
    float m_scale = 1;
    float m_lineSpacing = 0;
    uint8_t m_alignment = taLeft;
    TRectList m_lineRects;
    TLineProcessHandler m_onProcessLine;
    TProgressHandler m_onProgress;
};
