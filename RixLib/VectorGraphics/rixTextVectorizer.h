// Glyph vectors: paths of move, line, quadratic and cubic commands, the glyphs of a line of
// text with their metrics, the stream form in which vectorized text is stored, the decoder of
// the outline buffers that GDI hands out, and the abstract vectorizer with its create hook.
// Platform-neutral; the GDI vectorizer is RixLib/VectorGraphics/winTextVectorizer.
#pragma once

#include "RixLib/TextOut/rixFontParams.h"
#include "RixLib/Win32/tyrTypes.h"
#include "RixLib/rixLists.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class TStream;

// Path commands. A move starts a contour (the previous one is closed implicitly); a
// quadratic takes two points in a row (control, end), a cubic three (two controls, end).
// End of figure is understood by the rasterizer only; no vectorizer writes it.
constexpr int32_t pcMoveTo = 0;
constexpr int32_t pcLineTo = 1;
constexpr int32_t pcQuadTo = 2;
constexpr int32_t pcCubicTo = 3;
constexpr int32_t pcEndFigure = 9;

// Coordinates are pixels of the font at its size on the screen, y growing downward, the
// baseline at y = 0 and the glyph's origin at x = 0.
struct TPathPoint {
    float x = 0;
    float y = 0;
    int32_t command = pcMoveTo;
    bool operator==(const TPathPoint&) const = default;
};

struct TPath {
    std::vector<TPathPoint> Points;
    int32_t Count() const { return static_cast<int32_t>(Points.size()); }
    void Add(float x, float y, int32_t command) { Points.push_back({x, y, command}); }
    void Clear() { Points.clear(); }
};

// One glyph: its outline, ABC widths (left bearing, black-box width, right bearing), the
// ascent and descent of the font that draws it, and its pen position on the line.
class TVectorGlyph : public TCommonObject {
public:
    TPath Path;
    float A = 0;
    float B = 0;
    float C = 0;
    float Ascent = 0;
    float Descent = 0;
    float XOrigin = 0;
};

// The line metrics of a font, in pixels.
struct TLineMetrics {
    float Ascent = 0;
    float Descent = 0;
    float UnderlinePosition = 0;
    float UnderlineThickness = 0;
    float StrikeOutPosition = 0;
    float StrikeOutThickness = 0;
    bool operator==(const TLineMetrics&) const = default;
};

struct TVectorBounds {
    float Left = 0;
    float Right = 0;
    float AdvanceRemainder = 0;
    float Ascent = 0;
    float Descent = 0;
};

// A line of text as glyphs (owned) and the line metrics of the requested font. Used by one
// thread at a time.
//
// Stream form (little-endian): glyph count (uint32), the six line metrics (floats), then per
// glyph its x origin, A, B, C, ascent, descent (floats), point count (uint32) and the points
// (x, y as floats, command as int32). Texts are stored back to back with no separator.
// A TrueType glyph holds at most 65535 points, and its curves add fewer path points than
// that again.
constexpr uint32_t VectorGlyphMaxPoints = 1u << 17;
// How far a stored point may lie from its glyph's origin: VectorPointReach times the largest
// of the text's line height, the glyph's own height and its A + B + C extent (all taken
// as magnitudes), plus VectorPointSlack units for glyphs of no size.
constexpr float VectorPointReach = 4.0f;
constexpr float VectorPointSlack = 16.0f;

float VectorPointLimit(const TLineMetrics& metrics, const TVectorGlyph& glyph);

class TVectorText : public TCommonObject {
public:
    TVectorText() = default;
    ~TVectorText() override;
    void Dispose() override;

    TLineMetrics Metrics;

    // A new empty glyph appended (owned by the text).
    TVectorGlyph* AddGlyph();
    void Clear();
    int32_t GlyphCount() const { return m_glyphs.Count(); }
    TVectorGlyph* Glyph(int32_t index) const { return m_glyphs.GetAs<TVectorGlyph>(index); }

    // Over the glyph positions X, X + A, X + A + B and X + A + B + C: the smallest (from
    // 2^31) and the largest (from 0), the advance remainder (largest X + A + B + C, from 0,
    // minus the largest position) and the largest glyph ascent and descent (from 0). Without
    // glyphs: left 2^31, right 0, remainder 0 and the text's own ascent and descent.
    TVectorBounds GetBounds() const;

    // Clears the text and reads one text in the stream form. Raises EStreamReadError on a
    // short stream, on a glyph or point count that the bytes left in a stream of known size
    // cannot hold, on a glyph of more than VectorGlyphMaxPoints points, on a number that is
    // not finite, and on a point farther from its glyph's origin than VectorPointReach times
    // the glyph's own size (see VectorPointLimit); the text is left empty then. Outlines of
    // a font never come near these limits; the damaged data they refuse would flatten into
    // a drawing that costs far more than its bytes.
    void LoadFromStream(TStream* stream);
    // Writes the text in the stream form; raises EStreamWriteError on a short write.
    void SaveToStream(TStream* stream) const;

private:
    TList m_glyphs;
};

// Appends to path the points of a GDI outline buffer (GGO_BEZIER or GGO_NATIVE layout:
// polygon headers of 16 bytes with their byte size, type TT_POLYGON_TYPE and start point,
// then curve records; positions in 16.16 fixed point). A line curve adds its points as lines;
// a quadratic B-spline adds pairs of control and on-curve points (midpoints between
// consecutive controls); a cubic adds its points in threes. Returns false and leaves path
// empty when a polygon's size is below its header or beyond the buffer, or a curve runs past
// its polygon. A polygon type other than 24 is the assertion
// "GetGlyphOutline: don't exist HeaderType" (EAbort).
bool DecodeGlyphOutline(const uint8_t* buffer, size_t size, TPath& path);

// Makes glyph vectors from fonts. Made and used by the text producer only; implementations
// say whether they may be called from several threads.
class TVectorizer : public TCommonObject {
public:
    // Fills text with the glyphs of line in the font; false when some glyph's metrics could
    // not be read (the glyphs stay in the text).
    virtual bool Vectorize(const TFontParams& font, const WideString& line, TVectorText& text) = 0;
    virtual void GetLineMetrics(const TFontParams& font, TLineMetrics& metrics) = 0;
    virtual bool IsTrueType(const TFontParams& font) = 0;
};

// The create-vectorizer hook: a function returning a new vectorizer (owned by the caller), or
// nullptr when none is installed. Until a platform unit installs one, it returns nullptr.
// Installing swaps atomically; returns the previous hook.
using TCreateVectorizerFunc = TVectorizer* (*)();
TCreateVectorizerFunc SetCreateVectorizerHook(TCreateVectorizerFunc hook);
TOwned<TVectorizer> CreateVectorizer();
