/*
 * Holds a line of text as glyph outlines with metrics, moves it to and from a compact binary
 * stream, and turns GDI outline buffers into paths. A text owns its glyphs through one list, and
 * the bounds, the loader and the writer all walk that list in order. Loading distrusts its input:
 * counts are measured against the bytes left and coordinates against a limit drawn from the
 * glyph's own size, and a failure empties the text. The outline decoder works on a bare buffer and
 * a path, apart from any text. Vectorizers come from a replaceable atomic hook.
 */
#include "RixLib/VectorGraphics/rixTextVectorizer.h"

#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/rixStreams.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

// A text may live on the stack, where no Dispose runs; the glyphs go either way.
TVectorText::~TVectorText() {
    Clear();
}

void TVectorText::Dispose() {
    Clear();
    TCommonObject::Dispose();
}

// The unique pointer holds the glyph until the list has taken it, so a failed Add frees it on the
// throw. Release comes last because from then on the list is the owner.
TVectorGlyph* TVectorText::AddGlyph() {
    auto glyph = std::make_unique<TVectorGlyph>();
    if (m_glyphs.Add(glyph.get()) < 0)
        throw EOutOfMemory("Out of memory");
    return glyph.release();
}

void TVectorText::Clear() {
    m_glyphs.FreeAll();
}

TVectorBounds TVectorText::GetBounds() const {
    TVectorBounds b;
    b.Left = 2147483648.0f;
    float advance = 0;
    for (int32_t i = 0; i < GlyphCount(); ++i) {
        const TVectorGlyph* g = Glyph(i);
        const float positions[4] = {g->XOrigin, g->XOrigin + g->A, g->XOrigin + g->A + g->B,
                                    g->XOrigin + g->A + g->B + g->C};
        for (float p : positions) {
            if (p < b.Left)
                b.Left = p;
            if (p > b.Right)
                b.Right = p;
        }
        if (positions[3] > advance)
            advance = positions[3];
        if (g->Ascent > b.Ascent)
            b.Ascent = g->Ascent;
        if (g->Descent > b.Descent)
            b.Descent = g->Descent;
    }
    if (GlyphCount() == 0) {
        b.Ascent = Metrics.Ascent;
        b.Descent = Metrics.Descent;
        return b;
    }
    // The remainder is zero or negative, because the advance is itself one of the positions that
    // Right covers. A last glyph at 10.5 with A -1, B 5 and C -0.5 puts Right at 14.5 and the
    // advance at 14, which gives -0.5.
    b.AdvanceRemainder = advance - b.Right;
    return b;
}

namespace {

// The least a stored glyph can take: six floats and the point count, with no points.
constexpr int64_t kGlyphHeaderBytes = 7 * 4;
constexpr int64_t kPointBytes = 12;

float ReadFinite(TStream* stream) {
    float v = stream->ReadSingle();
    if (!std::isfinite(v))
        throw EStreamReadError("Vector text: a stored number is not finite");
    return v;
}

// A stored count must fit the bytes that are left, so that a damaged count can neither
// reserve memory for nothing nor spin through reads that must fail.
void CheckCount(TStream* stream, uint32_t count, int64_t bytesEach) {
    // A negative size means the length is unknown. The count then passes here, and only the reads
    // themselves can fail.
    int64_t size = stream->Size();
    if (size < 0)
        return;
    int64_t left = size - stream->Position();
    // The division rounds down, so a partial record does not count: 100 bytes left hold three
    // glyph headers of 28 bytes, not four.
    if (static_cast<int64_t>(count) > left / bytesEach)
        throw EStreamReadError("Vector text: a stored count exceeds the stream");
}

} // namespace

float VectorPointLimit(const TLineMetrics& metrics, const TVectorGlyph& glyph) {
    // The sums are made in double because two large floats can overflow: 3e38 + 3e38 is no float.
    // The result is capped at the largest float before it is narrowed.
    const double line = std::fabs(double(metrics.Ascent)) + std::fabs(double(metrics.Descent));
    const double height = std::fabs(double(glyph.Ascent)) + std::fabs(double(glyph.Descent));
    const double extent =
        std::fabs(double(glyph.A)) + std::fabs(double(glyph.B)) + std::fabs(double(glyph.C));
    const double size = std::max({line, height, extent});
    return static_cast<float>(std::min(double(VectorPointReach) * size + VectorPointSlack,
                                       double(std::numeric_limits<float>::max())));
}

void TVectorText::LoadFromStream(TStream* stream) {
    Clear();
    Metrics = {};
    try {
        uint32_t n = stream->ReadUInt32();
        // The metrics wait in a local and reach the text only after the last glyph, so a failed
        // load leaves them zero.
        TLineMetrics m;
        m.Ascent = ReadFinite(stream);
        m.Descent = ReadFinite(stream);
        m.UnderlinePosition = ReadFinite(stream);
        m.UnderlineThickness = ReadFinite(stream);
        m.StrikeOutPosition = ReadFinite(stream);
        m.StrikeOutThickness = ReadFinite(stream);
        CheckCount(stream, n, kGlyphHeaderBytes);
        for (uint32_t i = 0; i < n; ++i) {
            // The glyph joins the text before its fields are read. If a read throws, the Clear in
            // the handler frees it with the others.
            TVectorGlyph* g = AddGlyph();
            g->XOrigin = ReadFinite(stream);
            g->A = ReadFinite(stream);
            g->B = ReadFinite(stream);
            g->C = ReadFinite(stream);
            g->Ascent = ReadFinite(stream);
            g->Descent = ReadFinite(stream);
            uint32_t count = stream->ReadUInt32();
            // This cap also holds when the stream's size is unknown, and it must come before the
            // reserve, which allocates for the stored count.
            if (count > VectorGlyphMaxPoints)
                throw EStreamReadError("Vector text: a glyph holds too many points");
            CheckCount(stream, count, kPointBytes);
            g->Path.Points.reserve(count);
            // The limit depends on A, B, C, ascent and descent, so it can be taken only once the
            // glyph's header is read.
            const float limit = VectorPointLimit(m, *g);
            for (uint32_t k = 0; k < count; ++k) {
                float x = ReadFinite(stream);
                float y = ReadFinite(stream);
                if (std::fabs(x) > limit || std::fabs(y) > limit)
                    throw EStreamReadError("Vector text: a point lies far outside its glyph");
                g->Path.Add(x, y, stream->ReadInt32());
            }
        }
        Metrics = m;
    } catch (...) {
        Clear();
        throw;
    }
}

// The order of the writes must match the order of the reads in LoadFromStream, since no tags mark
// the fields.
void TVectorText::SaveToStream(TStream* stream) const {
    auto single = [stream](float v) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        stream->WriteUInt32(bits);
    };
    stream->WriteUInt32(static_cast<uint32_t>(GlyphCount()));
    single(Metrics.Ascent);
    single(Metrics.Descent);
    single(Metrics.UnderlinePosition);
    single(Metrics.UnderlineThickness);
    single(Metrics.StrikeOutPosition);
    single(Metrics.StrikeOutThickness);
    for (int32_t i = 0; i < GlyphCount(); ++i) {
        const TVectorGlyph* g = Glyph(i);
        single(g->XOrigin);
        single(g->A);
        single(g->B);
        single(g->C);
        single(g->Ascent);
        single(g->Descent);
        stream->WriteUInt32(static_cast<uint32_t>(g->Path.Count()));
        for (const TPathPoint& p : g->Path.Points) {
            single(p.x);
            single(p.y);
            stream->WriteInt32(p.command);
        }
    }
}

namespace {

constexpr uint32_t kPolygonType = 24; // TT_POLYGON_TYPE
constexpr uint16_t kPrimLine = 1;     // TT_PRIM_LINE
constexpr uint16_t kPrimQSpline = 2;  // TT_PRIM_QSPLINE
constexpr uint16_t kPrimCSpline = 3;  // TT_PRIM_CSPLINE

uint32_t U32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t U16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
float Fixed(const uint8_t* p) {
    // The value is signed: 0xFFFB8000 is -294912, and divided by 65536 it gives -4.5.
    return static_cast<float>(static_cast<int32_t>(U32(p)) / 65536.0);
}

} // namespace

bool DecodeGlyphOutline(const uint8_t* buffer, size_t size, TPath& path) {
    path.Clear();
    size_t pos = 0;
    // The subtraction cannot wrap, since each polygon is checked to fit before pos moves past it.
    // A tail of fewer than 16 bytes is ignored.
    while (size - pos >= 16) {
        const uint8_t* polygon = buffer + pos;
        size_t cb = U32(polygon);
        if (cb < 16 || cb > size - pos) {
            path.Clear();
            return false;
        }
        if (U32(polygon + 4) != kPolygonType)
            AssertFailed("GetGlyphOutline: don't exist HeaderType");
        path.Add(Fixed(polygon + 8), Fixed(polygon + 12), pcMoveTo);
        size_t off = 16;
        // Twelve bytes are a curve header and one point; a shorter rest of the polygon is skipped.
        while (cb - off >= 12) {
            const uint8_t* curve = polygon + off;
            uint16_t type = U16(curve);
            size_t c = U16(curve + 2);
            if (4 + 8 * c > cb - off) {
                path.Clear();
                return false;
            }
            const uint8_t* pts = curve + 4;
            auto x = [pts](size_t k) { return Fixed(pts + 8 * k); };
            auto y = [pts](size_t k) { return Fixed(pts + 8 * k + 4); };
            if (type == kPrimLine) {
                for (size_t k = 0; k < c; ++k)
                    path.Add(x(k), y(k), pcLineTo);
            } else if (type == kPrimQSpline) {
                // Testing k + 1 < c avoids c - 1, which would wrap for an empty curve. Points (4,
                // 0), (6, 2), (8, 0) become control (4, 0), midpoint (5, 1), control (6, 2), end
                // (8, 0).
                for (size_t k = 0; k + 1 < c; ++k) {
                    path.Add(x(k), y(k), pcQuadTo);
                    if (k + 2 == c)
                        path.Add(x(k + 1), y(k + 1), pcQuadTo);
                    else
                        path.Add((x(k) + x(k + 1)) / 2, (y(k) + y(k + 1)) / 2, pcQuadTo);
                }
            } else if (type == kPrimCSpline) {
                for (size_t k = 0; k + 3 <= c; k += 3) {
                    path.Add(x(k), y(k), pcCubicTo);
                    path.Add(x(k + 1), y(k + 1), pcCubicTo);
                    path.Add(x(k + 2), y(k + 2), pcCubicTo);
                }
            }
            // A curve of another type adds no points but is still stepped over by its size.
            off += 4 + 8 * c;
        }
        pos += cb;
    }
    return true;
}

namespace {

TVectorizer* NoVectorizer() {
    return nullptr;
}

std::atomic<TCreateVectorizerFunc>& VectorizerHook() {
    // Being local, the hook is set up on first use, so it is ready even for a static initializer
    // in another unit.
    static std::atomic<TCreateVectorizerFunc> hook{NoVectorizer};
    return hook;
}

} // namespace

TCreateVectorizerFunc SetCreateVectorizerHook(TCreateVectorizerFunc hook) {
    // Null is replaced by the default function, so CreateVectorizer can call whatever it loads
    // without a test.
    return VectorizerHook().exchange(hook ? hook : NoVectorizer);
}

TOwned<TVectorizer> CreateVectorizer() {
    return TOwned<TVectorizer>(VectorizerHook().load()());
}
