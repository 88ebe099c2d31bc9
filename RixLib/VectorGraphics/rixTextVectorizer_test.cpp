/*
 * Checks stored vector text, its bounds, the outline decoder and the vectorizer hook. One sample
 * of three glyphs is saved, loaded back and compared, then damaged at chosen byte offsets to see
 * that loading refuses it and leaves no glyphs. The decoder tests assemble outline buffers with a
 * small builder, where a polygon is opened, filled with curves and then closed so that its size is
 * patched in. Many expected sizes and offsets are worked out from the sample's layout, so a change
 * to the sample has to be carried into them.
 */
#include "RixLib/VectorGraphics/rixTextVectorizer.h"

#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/rixStreams.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// The pen positions follow from the widths: 0 + 0.5 + 6 + 1 is 7.5, and 7.5 + 3 is 10.5. The
// glyphs hold four, no and four points. The fractions used are exact in binary, so the comparisons
// after a round trip can be exact.
void FillSample(TVectorText& text) {
    text.Metrics = {12.5f, 3.25f, -1.5f, 1, 4.75f, 0.5f};
    TVectorGlyph* a = text.AddGlyph();
    a->XOrigin = 0;
    a->A = 0.5f;
    a->B = 6;
    a->C = 1;
    a->Ascent = 12.5f;
    a->Descent = 3.25f;
    a->Path.Add(0.5f, 0, pcMoveTo);
    a->Path.Add(3, -9, pcLineTo);
    a->Path.Add(4, -10, pcQuadTo);
    a->Path.Add(6.5f, 0, pcQuadTo);
    TVectorGlyph* space = text.AddGlyph(); // no outline, only an advance
    space->XOrigin = 7.5f;
    space->C = 3;
    space->Ascent = 12.5f;
    space->Descent = 3.25f;
    TVectorGlyph* b = text.AddGlyph();
    b->XOrigin = 10.5f;
    b->A = -1; // a negative bearing reaches left of the pen
    b->B = 5;
    b->C = -0.5f;
    b->Ascent = 14; // drawn by a fallback font with a taller ascent
    b->Descent = 4;
    b->Path.Add(9.5f, 2, pcMoveTo);
    b->Path.Add(10, 1, pcCubicTo);
    b->Path.Add(12, 1, pcCubicTo);
    b->Path.Add(14.5f, 2, pcCubicTo);
}

void ExpectSame(const TVectorText& a, const TVectorText& b) {
    EXPECT_EQ(a.Metrics, b.Metrics);
    // A different count ends this helper at once, which keeps the loop from indexing past the
    // shorter text. The calling test goes on.
    ASSERT_EQ(a.GlyphCount(), b.GlyphCount());
    for (int32_t i = 0; i < a.GlyphCount(); ++i) {
        const TVectorGlyph* x = a.Glyph(i);
        const TVectorGlyph* y = b.Glyph(i);
        EXPECT_EQ(x->Path.Points, y->Path.Points);
        EXPECT_EQ(x->A, y->A);
        EXPECT_EQ(x->B, y->B);
        EXPECT_EQ(x->C, y->C);
        EXPECT_EQ(x->Ascent, y->Ascent);
        EXPECT_EQ(x->Descent, y->Descent);
        EXPECT_EQ(x->XOrigin, y->XOrigin);
    }
}

TEST(VectorText, StreamRoundTripOfTextsBackToBack) {
    TVectorText first, second;
    FillSample(first);
    second.Metrics.Ascent = 7;
    TMemoryStream stream;
    first.SaveToStream(&stream);
    second.SaveToStream(&stream);
    // count + metrics + 3 glyph headers + 8 points, then an empty text
    EXPECT_EQ(stream.Size(), (4 + 24 + 3 * 28 + 8 * 12) + (4 + 24));
    // Writing leaves the position at the end, and loading starts from the current position, so the
    // stream has to be rewound.
    stream.SetPosition(0);
    TVectorText a, b;
    a.AddGlyph(); // loading replaces whatever was there
    a.LoadFromStream(&stream);
    b.LoadFromStream(&stream);
    ExpectSame(a, first);
    ExpectSame(b, second);
    // With no separator between texts, a load that took too few or too many bytes would spoil the
    // next one. Ending exactly at 236 bytes, 208 for the first text and 28 for the second, shows
    // that both took just their own.
    EXPECT_EQ(stream.Position(), stream.Size());
}

TEST(VectorText, BytesOfTheStreamForm) {
    TVectorText text;
    text.Metrics.Ascent = 1;
    TVectorGlyph* g = text.AddGlyph();
    g->XOrigin = 2;
    g->Path.Add(-1, 0.5f, pcCubicTo);
    TMemoryStream stream;
    text.SaveToStream(&stream);
    // Floats are stored as their IEEE bits, low byte first: 1 is 0x3F800000, 2 is 0x40000000, -1
    // is 0xBF800000 and 0.5 is 0x3F000000. The whole is 28 bytes of text header, 28 of glyph
    // header and 12 for the point, 68 in all.
    const uint8_t expected[] = {
        1, 0, 0,    0,                               // glyph count
        0, 0, 0x80, 0x3F, 0, 0, 0, 0,    0, 0, 0, 0, // ascent 1, descent, underline position
        0, 0, 0,    0,    0, 0, 0, 0,    0, 0, 0, 0, // underline size, strike-out
        0, 0, 0,    0x40,                            // x origin 2
        0, 0, 0,    0,    0, 0, 0, 0,    0, 0, 0, 0, 0, 0, 0, 0, // A, B, C, ascent
        0, 0, 0,    0,                                           // descent
        1, 0, 0,    0,                                           // point count
        0, 0, 0x80, 0xBF, 0, 0, 0, 0x3F, 3, 0, 0, 0,             // (-1, 0.5) cubic
    };
    ASSERT_EQ(stream.Size(), int64_t(sizeof expected));
    EXPECT_EQ(std::memcmp(stream.Memory(), expected, sizeof expected), 0);
}

std::vector<uint8_t> Saved(const TVectorText& text) {
    TMemoryStream stream;
    text.SaveToStream(&stream);
    return {stream.Memory(), stream.Memory() + stream.Size()};
}

// The four bytes from the offset on must already exist, because the vector is not grown here.
void PutU32(std::vector<uint8_t>& bytes, size_t at, uint32_t v) {
    std::memcpy(bytes.data() + at, &v, 4);
}

TEST(VectorText, DamagedStoredTextsAreRejected) {
    TVectorText sample;
    FillSample(sample);
    const std::vector<uint8_t> good = Saved(sample);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    auto bits = [](float f) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        return u;
    };
    // Offsets into the saved sample: the glyph count is at 0 and the line metrics start at 4. The
    // first glyph starts at 28 with its x origin, has its point count at 28 + 24 and its first
    // point at 28 + 28. That glyph's limit is 4 * (12.5 + 3.25) + 16 = 79, so a coordinate of a
    // million is far outside.
    struct {
        const char* what;
        size_t at; // where a 32-bit value is replaced (SIZE_MAX: the stream is cut instead)
        uint32_t value;
        size_t cut;
        int64_t stopsAt; // where reading stops: a bad count is refused before any glyph is
                         // read (-1: not checked)
    } rows[] = {
        {"glyph count beyond the bytes left", 0, 0xFFFFFFFFu, 0, 28},
        {"glyph count one too many", 0, 4, 0, -1},
        {"point count beyond the bytes left", 28 + 24, 0x40000000u, 0, 28 + 28},
        {"point count one too many", 28 + 24, 5, 0, -1},
        {"point count over the glyph's cap", 28 + 24, VectorGlyphMaxPoints + 1, 0, 28 + 28},
        {"point far right of its glyph", 28 + 28, bits(1e6f), 0, -1},
        {"point far above its glyph", 28 + 28 + 4, bits(-1e6f), 0, -1},
        {"NaN coordinate", 28 + 28, bits(nan), 0, -1},
        {"infinite coordinate", 28 + 28 + 4, bits(-inf), 0, -1},
        {"infinite x origin", 28, bits(inf), 0, -1},
        {"NaN line metric", 4, bits(nan), 0, -1},
        {"stream cut inside a point", SIZE_MAX, 0, good.size() - 5, -1},
        {"stream cut inside the header", SIZE_MAX, 0, 10, -1},
    };
    // A count that is too large by one passes the size check and fails later. Four glyphs need 112
    // bytes and 180 are left, so the read runs off the end. A fifth point swallows the start of
    // the second glyph, the fields shift by three, and the third glyph's B of 5 is taken as a
    // point count, 0x40A00000, which is over the cap.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<uint8_t> bytes = good;
        // Cutting five bytes leaves 43 for the last glyph's four points, room for three, so the
        // count is refused before a point is read. Cutting to 10 bytes ends the stream within the
        // second line metric.
        if (row.at == SIZE_MAX)
            bytes.resize(row.cut);
        else
            PutU32(bytes, row.at, row.value);
        TMemoryStream stream;
        stream.WriteData(bytes.data(), int32_t(bytes.size()));
        stream.SetPosition(0);
        TVectorText text;
        EXPECT_THROW(text.LoadFromStream(&stream), EStreamReadError);
        EXPECT_EQ(text.GlyphCount(), 0) << "a rejected text is left empty";
        if (row.stopsAt >= 0) {
            EXPECT_EQ(stream.Position(), row.stopsAt);
        }
    }
}

// The reach of stored points follows the largest of the glyph's measures, so a big glyph
// keeps its far points while a small one loses points as far away.
TEST(VectorText, PointLimitFollowsTheGlyphsOwnSize) {
    // Magnitudes are added, so signs do not cancel: -30 and 20 give a height of 50, and -100, 50
    // and -10 give an extent of 160. In each row one measure is clearly the largest, which shows
    // which one sets the limit. The sums of 6e38 in the last row exceed a float and are capped.
    struct Row {
        const char* what;
        float lineAscent, lineDescent, glyphAscent, glyphDescent, a, b, c;
        float expected;
    } rows[] = {
        {"no size at all", 0, 0, 0, 0, 0, 0, 0, VectorPointSlack},
        {"line height rules", 60, 20, 10, 5, 1, 2, 3, 4 * 80 + VectorPointSlack},
        {"glyph height rules", 6, 2, -30, 20, 1, 2, 3, 4 * 50 + VectorPointSlack},
        {"advance rules, negative bearings count", 6, 2, 1, 1, -100, 50, -10,
         4 * 160 + VectorPointSlack},
        {"huge measures stay finite", 3e38f, 3e38f, 0, 0, 0, 0, 0,
         std::numeric_limits<float>::max()},
    };
    for (const Row& r : rows) {
        TLineMetrics m{};
        m.Ascent = r.lineAscent;
        m.Descent = r.lineDescent;
        TVectorGlyph g;
        g.Ascent = r.glyphAscent;
        g.Descent = r.glyphDescent;
        g.A = r.a;
        g.B = r.b;
        g.C = r.c;
        EXPECT_EQ(VectorPointLimit(m, g), r.expected) << r.what;
    }
    // A point at the limit loads; one just past it does not.
    for (float x : {4 * 10.0f + VectorPointSlack, 4 * 10.0f + VectorPointSlack + 1}) {
        // The glyph has no measures of its own, so the line ascent of 10 alone sets the limit, 4 *
        // 10 + 16 = 56. The comparison in the loader is strict, so 56 loads and 57 is refused.
        TVectorText text;
        text.Metrics.Ascent = 10;
        text.AddGlyph()->Path.Add(x, 0, pcMoveTo);
        TMemoryStream stream;
        text.SaveToStream(&stream);
        stream.SetPosition(0);
        TVectorText loaded;
        if (x <= 4 * 10.0f + VectorPointSlack)
            EXPECT_NO_THROW(loaded.LoadFromStream(&stream));
        else
            EXPECT_THROW(loaded.LoadFromStream(&stream), EStreamReadError);
    }
}

TEST(VectorText, BoundsOverGlyphPositions) {
    TVectorText text;
    FillSample(text);
    // The ascent and descent come from the tallest glyph, the third one with 14 and 4, and not
    // from the line metrics of 12.5 and 3.25.
    TVectorBounds b = text.GetBounds();
    EXPECT_FLOAT_EQ(b.Left, 0);                 // the first pen position
    EXPECT_FLOAT_EQ(b.Right, 14.5f);            // 10.5 - 1 + 5
    EXPECT_FLOAT_EQ(b.AdvanceRemainder, -0.5f); // the last right bearing is negative
    EXPECT_FLOAT_EQ(b.Ascent, 14);
    EXPECT_FLOAT_EQ(b.Descent, 4);

    // The positions are 2, 3, 6 and 10. The advance is the rightmost of them, so nothing remains.
    TVectorText spaceEnd;
    TVectorGlyph* g = spaceEnd.AddGlyph();
    g->XOrigin = 2;
    g->A = 1;
    g->B = 3;
    g->C = 4;
    b = spaceEnd.GetBounds();
    EXPECT_FLOAT_EQ(b.Left, 2);
    EXPECT_FLOAT_EQ(b.Right, 10);
    EXPECT_FLOAT_EQ(b.AdvanceRemainder, 0);

    // With no glyphs to measure, Left keeps its starting value, and the heights are taken from the
    // line metrics instead.
    TVectorText empty;
    empty.Metrics.Ascent = 9;
    empty.Metrics.Descent = 2;
    b = empty.GetBounds();
    EXPECT_FLOAT_EQ(b.Left, 2147483648.0f);
    EXPECT_FLOAT_EQ(b.Right, 0);
    EXPECT_FLOAT_EQ(b.AdvanceRemainder, 0);
    EXPECT_FLOAT_EQ(b.Ascent, 9);
    EXPECT_FLOAT_EQ(b.Descent, 2);
}

// ---- GDI outline buffers -----------------------------------------------------------------

struct TOutlineBuilder {
    std::vector<uint8_t> bytes;
    // Offset of the open polygon's header, kept so that End can find the size field. An offset
    // stays good when the vector grows and moves its bytes.
    size_t polygon = 0;
    void U32(uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(v >> (8 * i)));
    }
    void U16(uint16_t v) {
        bytes.push_back(uint8_t(v));
        bytes.push_back(uint8_t(v >> 8));
    }
    // The value goes through a signed integer first, because converting a negative double straight
    // to unsigned is undefined. -4.5 becomes -294912, stored as 0xFFFB8000.
    void Fix(double v) { U32(static_cast<uint32_t>(static_cast<int32_t>(v * 65536))); }
    // Only one polygon can be open at a time: End has to run before the next call, or the earlier
    // size stays 0.
    void Polygon(double x, double y, uint32_t type = 24) {
        polygon = bytes.size();
        U32(0); // size, set by End
        U32(type);
        Fix(x);
        Fix(y);
    }
    void Curve(uint16_t type, std::initializer_list<std::pair<double, double>> points) {
        U16(type);
        U16(uint16_t(points.size()));
        for (auto [x, y] : points) {
            Fix(x);
            Fix(y);
        }
    }
    // The size counts the header too. A polygon with one curve of one point is 16 + 4 + 8 = 28
    // bytes.
    void End() {
        uint32_t size = uint32_t(bytes.size() - polygon);
        std::memcpy(bytes.data() + polygon, &size, 4);
    }
};

TEST(GlyphOutline, DecodesLinesSplinesAndCubics) {
    TOutlineBuilder b;
    b.Polygon(1, 2);
    b.Curve(1, {{3, 2}, {3, -4.5}});
    // Two neighbouring controls imply an on-curve point halfway, (5, 1) between (4, 0) and (6, 2),
    // so three stored points give four in the path.
    b.Curve(2, {{4, 0}, {6, 2}, {8, 0}}); // P0, P1, P2 after the current point
    b.Curve(3, {{8, 1}, {9, 2}, {10, 2}});
    b.End();
    b.Polygon(-0.25, 0.5);
    b.Curve(2, {{0, 1}, {1, 1}}); // two points: control, end
    b.End();
    TPath path;
    ASSERT_TRUE(DecodeGlyphOutline(b.bytes.data(), b.bytes.size(), path));
    const std::vector<TPathPoint> expected = {
        {1, 2, pcMoveTo},  {3, 2, pcLineTo},   {3, -4.5f, pcLineTo},     {4, 0, pcQuadTo},
        {5, 1, pcQuadTo},  {6, 2, pcQuadTo},   {8, 0, pcQuadTo},         {8, 1, pcCubicTo},
        {9, 2, pcCubicTo}, {10, 2, pcCubicTo}, {-0.25f, 0.5f, pcMoveTo}, {0, 1, pcQuadTo},
        {1, 1, pcQuadTo},
    };
    EXPECT_EQ(path.Points, expected);
}

TEST(GlyphOutline, MalformedBuffersGiveAnEmptyPath) {
    struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } rows[3];
    {
        TOutlineBuilder b; // a polygon whose size is below its header
        b.Polygon(0, 0);
        b.Curve(1, {{1, 1}});
        b.End();
        // The polygon really has 28 bytes, so a size of 12 fits the buffer and only the test
        // against the header can refuse it.
        std::memset(b.bytes.data(), 0, 4);
        b.bytes[0] = 12;
        rows[0] = {"polygon shorter than its header", b.bytes};
    }
    {
        TOutlineBuilder b; // a curve whose point count runs past its polygon
        b.Polygon(0, 0);
        b.Curve(1, {{1, 1}, {2, 2}});
        b.End();
        // Nine points need 4 + 72 = 76 bytes, while the polygon has 20 after its header. The move
        // to the start point is already in the path by then, so the failure has to clear it again.
        b.bytes[16 + 2] = 9;
        rows[1] = {"curve overruns its polygon", b.bytes};
    }
    {
        TOutlineBuilder b; // a polygon size beyond the buffer
        b.Polygon(0, 0);
        b.Curve(1, {{1, 1}});
        b.End();
        // The buffer has 28 bytes, so a size of 200 reaches past its end.
        b.bytes[0] = 200;
        rows[2] = {"polygon beyond the buffer", b.bytes};
    }
    for (auto& row : rows) {
        SCOPED_TRACE(row.what);
        TPath path;
        // A point put in beforehand shows that a failed decode empties the path and does not just
        // leave it alone.
        path.Add(5, 5, pcMoveTo);
        EXPECT_FALSE(DecodeGlyphOutline(row.bytes.data(), row.bytes.size(), path));
        EXPECT_EQ(path.Count(), 0);
    }
    TOutlineBuilder b;
    // A wrong type is raised as an assertion and not returned as false, unlike the damaged sizes
    // above.
    b.Polygon(0, 0, 25);
    b.Curve(1, {{1, 1}});
    b.End();
    TPath path;
    EXPECT_THROW(DecodeGlyphOutline(b.bytes.data(), b.bytes.size(), path), EAbort);
    // With size 0 the loop does not start, so the null pointer is not read, and the result is
    // success with no points.
    EXPECT_TRUE(DecodeGlyphOutline(nullptr, 0, path)) << "an empty buffer is a blank glyph";
    EXPECT_EQ(path.Count(), 0);
}

TEST(VectorizerHook, NoneUntilInstalled) {
    // Passing null puts the default back, whatever was installed before. The previous hook is kept
    // and restored at the end, so that other tests in the same process find it unchanged.
    TCreateVectorizerFunc previous = SetCreateVectorizerHook(nullptr);
    EXPECT_EQ(CreateVectorizer(), nullptr);
    SetCreateVectorizerHook(previous);
}

} // namespace
