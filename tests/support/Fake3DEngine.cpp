/*
 * Plays the 3D device in memory: an engine makes renderers, a renderer makes textures and vertex
 * lists, and all of them share one script that logs calls and hands out planned failures. A
 * typical method asks the script first and gives up before changing anything if the answer is a
 * failure. For drawing, SetVertices and SetDrawRange fill a list, DrawVertexList checks the range
 * and cuts it into triangles, and DrawTriangle transforms, covers, textures and blends them into
 * m_target. SetRenderTarget resets the viewport, so a custom SetViewport must come after it.
 * Surfaces hold one 32-bit word a pixel, alpha in the top byte, then red, green and blue.
 */
#include "tests/support/Fake3DEngine.h"

#include "RixLib/Win32/tyrExceptions.h"

#include <algorithm>
#include <cmath>

// Made for the row-vector convention of DrawTriangle, where row 3 holds the translation. With w =
// 200, x = 50 gives 50 * 2 / 200 - 1 = -0.5, which the viewport step turns back into (-0.5 + 1) *
// 0.5 * 200 = 50. The y scale is negative because device y points up while pixel y points down.
// Entries not set here keep their default-constructed values.
T3DMatrix PixelProjection(int32_t w, int32_t h) {
    T3DMatrix p;
    p.M[0][0] = 2.0f / float(w);
    p.M[1][1] = -2.0f / float(h);
    p.M[3][0] = -1;
    p.M[3][1] = 1;
    return p;
}

// Replaces any earlier plan for the same op, so counts do not add up. The key must match the
// string passed to Answer exactly; a misspelt name is stored but never fires.
void TFake3DScript::Fail(const std::string& op, uint8_t state, int32_t times) {
    m_plan[op] = {state, times};
}

uint8_t TFake3DScript::Answer(const std::string& op) {
    // Logged before the plan is looked up, so CountOf includes calls that were made to fail.
    Calls.push_back(op);
    auto it = m_plan.find(op);
    if (it == m_plan.end() || it->second.Times == 0)
        return ResultOk;
    // Only positive counts run down. With times = 2 the first two calls answer the state and leave
    // 0, which the test above treats as no plan, so the third succeeds. A negative count is never
    // changed and keeps failing until ClearFailures or a new Fail.
    if (it->second.Times > 0)
        --it->second.Times;
    return it->second.State;
}

int32_t TFake3DScript::CountOf(const std::string& op) const {
    return int32_t(std::count(Calls.begin(), Calls.end(), op));
}

// ---- Surfaces -----------------------------------------------------------------------------

TFake3DSurface::TFake3DSurface(std::shared_ptr<TFake3DScript> script, int32_t width, int32_t height,
                               bool renderTarget)
    : m_script(std::move(script)), m_width(width), m_height(height), m_renderTarget(renderTarget),
      m_pixels(size_t(width) * size_t(height), 0) {}

// Wraps the pixel rows in a temporary bitmap without copying them, then lets CopyRect move them
// into the caller's bitmap. A planned failure leaves that bitmap untouched.
bool TFake3DSurface::CopyToBitmap(TSysBitmap& bitmap) {
    if (!SetResult(m_script->Answer("CopyToBitmap")))
        return false;
    TScanLines lines;
    for (int32_t y = 0; y < m_height; ++y)
        lines.push_back(reinterpret_cast<uint8_t*>(&m_pixels[size_t(y * m_width)]));
    TRefBitmap view({m_width, m_height}, false, nullptr, lines, PixelFormatA8R8G8B8());
    bitmap.CopyRect({0, 0, m_width, m_height}, view, {0, 0});
    return true;
}

void TFake3DSurface::GetSize(int32_t& width, int32_t& height) {
    width = m_width;
    height = m_height;
}

TCommonPixelFormat* TFake3DSurface::GetPixelFormat() {
    return PixelFormatA8R8G8B8();
}

// The returned bitmap is a window onto m_pixels, so writes through it change the surface at once.
// Only one lock may be open at a time, and the caller must hand the bitmap back to Unlock, which
// frees it.
TRefBitmap* TFake3DSurface::Lock(const TRect& rect, bool readOnly) {
    (void)readOnly;
    if (!SetResult(m_script->Answer("Lock")))
        return nullptr;
    Assert(!m_locked, "TFake3DSurface.Lock - already locked");
    Assert(rect.Left >= 0 && rect.Top >= 0 && rect.Right <= m_width && rect.Bottom <= m_height &&
               rect.Width() > 0 && rect.Height() > 0,
           "TFake3DSurface.Lock - rectangle outside the surface");
    TScanLines lines;
    // Each row pointer starts at rect.Left, so pixel (0, 0) of the bitmap is the rectangle's top
    // left corner. On a surface 10 wide, the rectangle from (2, 1) to (5, 3) gives rows at indices
    // 12 and 22 and a 3 x 2 bitmap.
    for (int32_t y = rect.Top; y < rect.Bottom; ++y)
        lines.push_back(reinterpret_cast<uint8_t*>(&m_pixels[size_t(y * m_width + rect.Left)]));
    m_locked = true;
    return new TRefBitmap({rect.Width(), rect.Height()}, false, this, lines, PixelFormatA8R8G8B8());
}

// The lock ends and the bitmap is freed and nulled even when the script answers a failure. A
// caller that sees false must not use or unlock the same bitmap again.
bool TFake3DSurface::Unlock(TRefBitmap*& bitmap) {
    uint8_t state = m_script->Answer("Unlock");
    m_locked = false;
    FreeAndNil(bitmap);
    return SetResult(state);
}

// ---- Textures and vertex lists --------------------------------------------------------------

TFake3DTexture::TFake3DTexture(std::shared_ptr<TFake3DScript> script, uint8_t kind, int32_t width,
                               int32_t height, int32_t levels)
    : m_script(std::move(script)), m_kind(kind) {
    bool target = kind != TextureKindPlain;
    // Each level halves the one before, held at 1 so that a narrow texture still has valid
    // surfaces: 8 x 2 gives 8 x 2, 4 x 1, 2 x 1 and 1 x 1.
    for (int32_t i = 0; i < levels; ++i)
        m_levels.emplace_back(new TFake3DSurface(m_script, std::max(1, width >> i),
                                                 std::max(1, height >> i), target));
}

// Drops the levels before the base class cleans up. Surfaces obtained from GetSurface belong to
// the texture and must not be used after this.
void TFake3DTexture::Dispose() {
    m_levels.clear();
    T3DTexture::Dispose();
}

T3DSurface* TFake3DTexture::GetSurface(int32_t level) {
    // The answer is ignored, so a failure planned for this op is logged and used up but does not
    // change the result. Only a level out of range gives null.
    m_script->Answer("GetSurface");
    if (level < 0 || level >= int32_t(m_levels.size()))
        return nullptr;
    return m_levels[size_t(level)].get();
}

void TFake3DTexture::Preload() {
    m_script->Answer("Preload");
}

void TFake3DTexture::SetAddressModes(uint8_t u, uint8_t v) {
    m_addressU = u;
    m_addressV = v;
}

void TFake3DTexture::GetAddressModes(uint8_t& u, uint8_t& v) {
    u = m_addressU;
    v = m_addressV;
}

TFake3DVertexList::TFake3DVertexList(std::shared_ptr<TFake3DScript> script, int32_t count,
                                     uint32_t flags, int32_t pairs)
    : m_script(std::move(script)), m_flags(flags), m_pairs(pairs), m_vertices(size_t(count)) {}

// Neither logged nor checked: the range is stored as it comes, and DrawVertexList tests it against
// the list size when it draws.
bool TFake3DVertexList::SetDrawRange(int32_t first, int32_t primitives, uint8_t type) {
    m_first = first;
    m_primitives = primitives;
    m_type = type;
    return true;
}

// Copies source[index] onwards into the list at first. Only the destination range is checked; the
// caller must make sure that source holds index + count vertices.
bool TFake3DVertexList::SetVertices(int32_t first, const T3DSourceVertex* source, int32_t count,
                                    int32_t index) {
    if (!SetResult(m_script->Answer("SetVertices")))
        return false;
    // The sum is taken in 64 bits so that a large first plus count cannot wrap round and pass the
    // test.
    Assert(first >= 0 && count >= 0 && index >= 0 &&
               int64_t(first) + count <= int64_t(m_vertices.size()),
           "TFake3DVertexList.SetVertices - range outside the list");
    for (int32_t i = 0; i < count; ++i) {
        const T3DSourceVertex& s = source[index + i];
        T3DSourceVertex& d = m_vertices[size_t(first + i)];
        // Only the parts the list was made with reach the device.
        d = T3DSourceVertex{};
        d.X = s.X;
        d.Y = s.Y;
        d.Z = s.Z;
        if (m_flags & VertexHasColor)
            d.Diffuse = s.Diffuse;
        if (m_flags & VertexHasSpecular)
            d.Specular = s.Specular;
        if (m_flags & VertexHasNormal) {
            d.NX = s.NX;
            d.NY = s.NY;
            d.NZ = s.NZ;
        }
        // Pairs beyond m_pairs stay at the value-initialised state set above, so a texture stage
        // that reads a pair the list was not made with does not see the source's data.
        for (int32_t p = 0; p < m_pairs; ++p) {
            d.UV[p][0] = s.UV[p][0];
            d.UV[p][1] = s.UV[p][1];
        }
    }
    return true;
}

// ---- Renderer -----------------------------------------------------------------------------

TFake3DRenderer::TFake3DRenderer(std::shared_ptr<TFake3DScript> script,
                                 const T3DRendererParams& params)
    : m_script(std::move(script)), m_params(params),
      m_backBuffer(new TFake3DSurface(m_script, std::max(1, params.Width),
                                      std::max(1, params.Height), true)) {
    // m_target only borrows its surface. It starts on the back buffer, whose sides are held to at
    // least 1, so a request for zero size still gives a pixel to draw on.
    m_target = m_backBuffer.get();
    m_viewport = {0, 0, m_backBuffer->Width(), m_backBuffer->Height()};
}

void TFake3DRenderer::Dispose() {
    m_backBuffer.reset();
    T3DRenderer::Dispose();
}

bool TFake3DRenderer::BeginScene() {
    if (!SetResult(m_script->Answer("BeginScene")))
        return false;
    m_inScene = true;
    return true;
}

bool TFake3DRenderer::EndScene() {
    // The scene is closed before the script is asked, so InScene is false afterwards even if
    // EndScene reports a failure. BeginScene differs: its failure leaves the flag as it was.
    m_inScene = false;
    return SetResult(m_script->Answer("EndScene"));
}

bool TFake3DRenderer::Present(const TRect*, int32_t, const TRect*) {
    if (!SetResult(m_script->Answer("Present")))
        return false;
    ++m_presented;
    return true;
}

bool TFake3DRenderer::Clear(const TRect* rects, uint32_t flags, uint32_t colour, float,
                            int32_t count) {
    if (!SetResult(m_script->Answer("Clear")))
        return false;
    // Without the target flag there is nothing to fill, as no depth buffer is kept; the call is
    // still logged and succeeds.
    if (!(flags & ClearTarget))
        return true;
    // Each rectangle is cut to both the viewport and the target, because SetPixel does no range
    // check. A rectangle that misses them ends up with l >= rr or t >= b and its loops do not run.
    auto fill = [&](const TRect& r) {
        int32_t l = std::max({r.Left, m_viewport.Left, 0});
        int32_t t = std::max({r.Top, m_viewport.Top, 0});
        int32_t rr = std::min({r.Right, m_viewport.Right, m_target->Width()});
        int32_t b = std::min({r.Bottom, m_viewport.Bottom, m_target->Height()});
        for (int32_t y = t; y < b; ++y)
            for (int32_t x = l; x < rr; ++x)
                m_target->SetPixel(x, y, colour);
    };
    // No rectangles means the whole viewport, not the whole target, so a smaller viewport also
    // limits a full clear.
    if (count == 0 || !rects)
        fill(m_viewport);
    for (int32_t i = 0; rects && i < count; ++i)
        fill(rects[i]);
    return true;
}

// Null selects the back buffer. The surface is not owned, so it must outlive its time as the
// target. A planned failure keeps both the old target and the old viewport.
bool TFake3DRenderer::SetRenderTarget(T3DSurface* surface) {
    if (!SetResult(m_script->Answer("SetRenderTarget")))
        return false;
    auto* target = surface ? dynamic_cast<TFake3DSurface*>(surface) : m_backBuffer.get();
    Assert(target && target->IsRenderTarget(), "TFake3DRenderer.SetRenderTarget - not a target");
    m_target = target;
    // As on a real device, a new target resets the viewport to the whole of it.
    m_viewport = {0, 0, target->Width(), target->Height()};
    return true;
}

bool TFake3DRenderer::GetBackBuffer(T3DSurface*& surface) {
    if (!SetResult(m_script->Answer("GetBackBuffer")))
        return false;
    // The pointer is lent and the renderer keeps ownership. On failure the caller's variable is
    // not written.
    surface = m_backBuffer.get();
    return true;
}

bool TFake3DRenderer::SetViewport(const TRect& rect, float minZ, float maxZ) {
    if (!SetResult(m_script->Answer("SetViewport")))
        return false;
    // Stored uncut, so it may reach beyond the target; Clear and DrawTriangle cut to the target
    // themselves, while the projection uses the full rectangle.
    m_viewport = rect;
    m_minZ = minZ;
    m_maxZ = maxZ;
    return true;
}

T3DTexture* TFake3DRenderer::CreateTexture(uint8_t kind, int32_t width, int32_t height,
                                           bool mipmaps) {
    if (!SetResult(m_script->Answer("CreateTexture")))
        return nullptr;
    if (width <= 0 || height <= 0) {
        SetResult(ResultInvalidCall);
        return nullptr;
    }
    int32_t levels = 1;
    // Counts halvings until both sides are at most 1. For 8 x 2 the loop runs at widths 8, 4 and
    // 2, giving 1 + 3 = 4 levels. Kinds other than plain keep a single level.
    if (kind == TextureKindPlain && mipmaps)
        for (int32_t w = width, h = height; w > 1 || h > 1; w >>= 1, h >>= 1)
            ++levels;
    return new TFake3DTexture(m_script, kind, width, height, levels);
}

T3DVertexList* TFake3DRenderer::CreateVertexList(int32_t count, uint32_t flags, int32_t pairs) {
    if (!SetResult(m_script->Answer("CreateVertexList")))
        return nullptr;
    if (count <= 0 || pairs < 0 || pairs > MaxTexturePairs) {
        SetResult(ResultInvalidCall);
        return nullptr;
    }
    return new TFake3DVertexList(m_script, count, flags, pairs);
}

// Copies each source rectangle onto its destination, stretching by nearest pixel without blending.
// The rectangles are handled in order, so when one is invalid the pairs before it have already
// been copied.
bool TFake3DRenderer::CopySurface(T3DSurface& source, T3DSurface& dest, const TRect* sourceRects,
                                  const TRect* destRects, int32_t count) {
    if (!SetResult(m_script->Answer("CopySurface")))
        return false;
    auto* s = dynamic_cast<TFake3DSurface*>(&source);
    auto* d = dynamic_cast<TFake3DSurface*>(&dest);
    Assert(s && d, "TFake3DRenderer.CopySurface - foreign surfaces");
    for (int32_t i = 0; i < count; ++i) {
        const TRect& sr = sourceRects[i];
        const TRect& dr = destRects[i];
        bool inside = sr.Left >= 0 && sr.Top >= 0 && sr.Right <= s->Width() &&
                      sr.Bottom <= s->Height() && dr.Left >= 0 && dr.Top >= 0 &&
                      dr.Right <= d->Width() && dr.Bottom <= d->Height() && sr.Width() > 0 &&
                      sr.Height() > 0 && dr.Width() > 0 && dr.Height() > 0;
        if (!inside)
            return SetResult(ResultInvalidCall);
        for (int32_t y = 0; y < dr.Height(); ++y)
            for (int32_t x = 0; x < dr.Width(); ++x) {
                // Scales the destination offset down to the source and truncates. From 4 pixels to
                // 2, x = 1 reads offset 1 * 4 / 2 = 2; from 2 to 4, offsets 0 to 3 read 0, 0, 1,
                // 1. The 64-bit product avoids overflow on large sizes.
                int32_t sx = sr.Left + int32_t(int64_t(x) * sr.Width() / dr.Width());
                int32_t sy = sr.Top + int32_t(int64_t(y) * sr.Height() / dr.Height());
                d->SetPixel(dr.Left + x, dr.Top + y, s->Pixel(sx, sy));
            }
    }
    return true;
}

bool TFake3DRenderer::SetOption(uint8_t blend) {
    // The answer is ignored: the blend mode is set and true returned even when a failure is
    // planned.
    m_script->Answer("SetOption");
    m_blend = blend;
    return true;
}

bool TFake3DRenderer::SetTransform(uint8_t kind, const T3DMatrix& matrix) {
    if (!SetResult(m_script->Answer("SetTransform")))
        return false;
    Assert(kind <= TransformProjection, "TFake3DRenderer.SetTransform - unknown kind");
    m_transforms[kind] = matrix;
    return true;
}

bool TFake3DRenderer::SetClipping(bool on) {
    // Set before the script answers, so the new value stays even if the call reports a failure,
    // unlike SetCullingOff.
    m_clipping = on;
    return SetResult(m_script->Answer("SetClipping"));
}

bool TFake3DRenderer::SetCullingOff(bool off) {
    if (!SetResult(m_script->Answer("SetCullingOff")))
        return false;
    m_cullingOff = off;
    return true;
}

// DrawTriangle puts pixel centres on integers, while texel i covers i to i + 1. Drawn one to one,
// a pixel would sample exactly on a texel border; half a texel moves it to the middle.
void TFake3DRenderer::GetTexelOffset(float& x, float& y) {
    x = 0.5f;
    y = 0.5f;
}

// Checks the list's draw range, collects the textures and passes each triangle to DrawTriangle.
// Primitive types that are not triangles succeed without drawing.
bool TFake3DRenderer::DrawVertexList(T3DTexture* const* textures, uint32_t flags,
                                     T3DVertexList& list, int32_t textureCount) {
    if (!SetResult(m_script->Answer("DrawVertexList")))
        return false;
    auto* fake = dynamic_cast<TFake3DVertexList*>(&list);
    Assert(fake != nullptr, "TFake3DRenderer.DrawVertexList - foreign vertex list");
    Assert(fake->Type() <= PrimitiveTriangleFan, "TFake3DRenderer.DrawVertexList - type");
    constexpr int32_t MaxStages = 8;
    TFake3DTexture* stageTextures[MaxStages] = {};
    int32_t stages = 0;
    // Stages end at the first null or foreign texture, and later ones are ignored even if valid.
    // The limit of 8 matches the U and V arrays of TScreenVertex.
    if ((flags & DrawTextured) && textures)
        for (; stages < std::min(textureCount, MaxStages); ++stages) {
            stageTextures[stages] = dynamic_cast<TFake3DTexture*>(textures[stages]);
            if (stageTextures[stages] == nullptr)
                break;
        }
    const auto& v = fake->Vertices();
    int32_t first = fake->First();
    int32_t needed = VerticesOfPrimitives(fake->Type(), fake->Primitives());
    // This check is what keeps the unchecked indexing of v below within the list.
    if (first < 0 || int64_t(first) + needed > int64_t(v.size()))
        return SetResult(ResultInvalidCall);
    for (int32_t p = 0; p < fake->Primitives(); ++p) {
        size_t a, b, c;
        switch (fake->Type()) {
        case PrimitiveTriangleList:
            a = size_t(first + 3 * p), b = a + 1, c = a + 2;
            break;
        case PrimitiveTriangleStrip:
            // Odd triangles of a strip swap two corners to keep one winding.
            a = size_t(first + p);
            // With first = 0, triangle 0 uses vertices 0, 1, 2 and triangle 1 uses 1, 3, 2.
            b = p % 2 ? a + 2 : a + 1;
            c = p % 2 ? a + 1 : a + 2;
            break;
        case PrimitiveTriangleFan:
            // All triangles share the first vertex: with first = 0, triangle 2 uses vertices 0, 3,
            // 4.
            a = size_t(first), b = size_t(first + p + 1), c = b + 1;
            break;
        default:
            continue;
        }
        DrawTriangle(v[a], v[b], v[c], stageTextures, stages, flags, fake->Flags());
    }
    return true;
}

namespace {

// A vertex after projection: X and Y are target pixels. U and V are divided by w like the colours,
// and InvW is kept so that each pixel can undo the division.
struct TScreenVertex {
    float X, Y, InvW;
    float R, G, B, A; // 0..1, divided by w for perspective-correct interpolation
    float U[8], V[8];
};

float Channel(uint32_t c, int shift) {
    return float((c >> shift) & 0xFF) / 255.0f;
}

// Brings a texture coordinate into 0..1. For 1.25, clamp gives 1, mirror 0.75 and wrap 0.25; for
// -0.25 they give 0, 0.25 and 0.75. The caller must filter out infinities and NaN first.
float Wrap(float t, uint8_t mode) {
    switch (mode) {
    case AddressClamp:
        return std::clamp(t, 0.0f, 1.0f);
    case AddressMirror: {
        float f = std::fmod(std::fabs(t), 2.0f);
        return f > 1.0f ? 2.0f - f : f;
    }
    default:
        return t - std::floor(t);
    }
}

uint8_t ToByte(float f) {
    return uint8_t(std::lround(std::clamp(f, 0.0f, 1.0f) * 255.0f));
}

} // namespace

void TFake3DRenderer::DrawTriangle(const T3DSourceVertex& a, const T3DSourceVertex& b,
                                   const T3DSourceVertex& c, TFake3DTexture* const* textures,
                                   int32_t stages, uint32_t flags, uint32_t listFlags) {
    // The world, view and projection transforms, then the viewport.
    T3DMatrix m;
    // Multiplies in index order, so a vertex, taken as a row on the left, meets transform 0 first
    // and the projection last. Changing the order changes the result.
    for (int k = 0; k < 3; ++k) {
        T3DMatrix r{};
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                float s = 0;
                for (int t = 0; t < 4; ++t)
                    s += m.M[i][t] * m_transforms[k].M[t][j];
                r.M[i][j] = s;
            }
        m = r;
    }
    auto project = [&](const T3DSourceVertex& s) {
        float in[4] = {s.X, s.Y, s.Z, 1};
        float out[4] = {};
        for (int j = 0; j < 4; ++j)
            for (int t = 0; t < 4; ++t)
                out[j] += in[t] * m.M[t][j];
        // A w of exactly zero is replaced by a tiny value so that the division below stays
        // defined; the huge coordinates that result are handled by the finite checks and clamped
        // bounds.
        float w = out[3] == 0 ? 1e-30f : out[3];
        TScreenVertex r{};
        r.InvW = 1.0f / w;
        r.X = float(m_viewport.Left) + (out[0] * r.InvW + 1.0f) * 0.5f * float(m_viewport.Width());
        r.Y = float(m_viewport.Top) + (1.0f - out[1] * r.InvW) * 0.5f * float(m_viewport.Height());
        // A list without colour counts as opaque white, so modulating a texture with it leaves the
        // texture unchanged.
        uint32_t colour = (listFlags & VertexHasColor) ? s.Diffuse : 0xFFFFFFFFu;
        r.A = Channel(colour, 24) * r.InvW;
        r.R = Channel(colour, 16) * r.InvW;
        r.G = Channel(colour, 8) * r.InvW;
        r.B = Channel(colour, 0) * r.InvW;
        for (int32_t k = 0; k < 8; ++k) {
            r.U[k] = s.UV[k][0] * r.InvW;
            r.V[k] = s.UV[k][1] * r.InvW;
        }
        return r;
    };
    TScreenVertex p[3] = {project(a), project(b), project(c)};
    // Twice the signed area. Corners (0, 0), (10, 0), (0, 10) give 10 * 10 - 0 * 0 = 100, positive
    // because they run clockwise on the screen.
    float area = (p[1].X - p[0].X) * (p[2].Y - p[0].Y) - (p[2].X - p[0].X) * (p[1].Y - p[0].Y);
    // A NaN area would slip through the sign tests below, and a zero one would be divided by when
    // the weights are formed.
    if (!std::isfinite(area) || area == 0)
        return;
    // Screen y grows downwards, so a negative area is a counter-clockwise triangle.
    if (!m_cullingOff && area < 0)
        return;
    // Reached only with culling off. Swapping two corners makes the winding clockwise, which the
    // inside test and the top-left rule rely on, so it must come before both.
    if (area < 0) {
        std::swap(p[1], p[2]);
        area = -area;
    }
    float minX = std::min({p[0].X, p[1].X, p[2].X}), maxX = std::max({p[0].X, p[1].X, p[2].X});
    float minY = std::min({p[0].Y, p[1].Y, p[2].Y}), maxY = std::max({p[0].Y, p[1].Y, p[2].Y});
    // Held on both sides before the conversion: a bound far outside the target (or NaN)
    // must not overflow the integer it becomes.
    auto bound = [](float v) { return int32_t(std::clamp(v, -1e9f, 1e9f)); };
    if (!std::isfinite(minX) || !std::isfinite(maxX) || !std::isfinite(minY) ||
        !std::isfinite(maxY))
        return;
    int32_t x0 = std::max({m_viewport.Left, 0, bound(std::floor(minX))});
    int32_t y0 = std::max({m_viewport.Top, 0, bound(std::floor(minY))});
    // Right and Bottom are exclusive while the pixel loops include x1 and y1, hence the - 1. A
    // triangle outside the viewport gives x1 < x0 or y1 < y0 and draws nothing.
    int32_t x1 = std::min({m_viewport.Right - 1, m_target->Width() - 1, bound(std::ceil(maxX))});
    int32_t y1 = std::min({m_viewport.Bottom - 1, m_target->Height() - 1, bound(std::ceil(maxY))});
    // Top-left rule: a pixel centre on an edge belongs to the triangle only for top and left
    // edges, so two triangles sharing an edge cover each pixel once.
    auto edge = [](const TScreenVertex& e0, const TScreenVertex& e1, float x, float y) {
        return (e1.X - e0.X) * (y - e0.Y) - (e1.Y - e0.Y) * (x - e0.X);
    };
    // Holds for clockwise corners only: a top edge runs right and a left edge runs up. In the
    // triangle (0, 0), (10, 0), (0, 10), pixel (0, 0) lies on the top and left edges and is drawn,
    // while (5, 5) lies on the slanted edge and is not.
    auto topLeft = [](const TScreenVertex& e0, const TScreenVertex& e1) {
        float dx = e1.X - e0.X, dy = e1.Y - e0.Y;
        return (dy == 0 && dx > 0) || dy < 0;
    };
    bool tl[3] = {topLeft(p[1], p[2]), topLeft(p[2], p[0]), topLeft(p[0], p[1])};
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x) {
            // Pixel centres sit on integer coordinates.
            float fx = float(x), fy = float(y);
            float w0 = edge(p[1], p[2], fx, fy), w1 = edge(p[2], p[0], fx, fy),
                  w2 = edge(p[0], p[1], fx, fy);
            float ws[3] = {w0, w1, w2};
            bool inside = true;
            for (int k = 0; k < 3; ++k)
                if (ws[k] < 0 || (ws[k] == 0 && !tl[k]))
                    inside = false;
            if (!inside)
                continue;
            // The three edge values add up to area, so these weights add up to 1. Each value
            // belongs to the corner opposite its edge, which is why w0 uses p[1] and p[2].
            float l0 = w0 / area, l1 = w1 / area, l2 = w2 / area;
            float invW = l0 * p[0].InvW + l1 * p[1].InvW + l2 * p[2].InvW;
            // Interpolates value / w and divides by the interpolated 1 / w. Halfway on screen
            // between value 0 at w = 1 and value 1 at w = 3 this gives (1/6) / (2/3) = 0.25, not
            // 0.5, because the nearer corner takes up more of the screen.
            auto lerp = [&](float TScreenVertex::*f) {
                return (l0 * (p[0].*f) + l1 * (p[1].*f) + l2 * (p[2].*f)) / invW;
            };
            float r = lerp(&TScreenVertex::R), g = lerp(&TScreenVertex::G),
                  bl = lerp(&TScreenVertex::B), al = lerp(&TScreenVertex::A);
            for (int32_t k = 0; k < stages; ++k) {
                TFake3DTexture* texture = textures[k];
                uint8_t mu, mv;
                texture->GetAddressModes(mu, mv);
                TFake3DSurface& level = texture->Level(0);
                auto lerpUV = [&](float(TScreenVertex::*f)[8]) {
                    return (l0 * (p[0].*f)[k] + l1 * (p[1].*f)[k] + l2 * (p[2].*f)[k]) / invW;
                };
                // A coordinate that is not a number samples the first texel, as a device
                // gives some texel rather than failing.
                auto finite = [](float t) { return std::isfinite(t) ? t : 0.0f; };
                float u = Wrap(finite(lerpUV(&TScreenVertex::U)), mu);
                float v = Wrap(finite(lerpUV(&TScreenVertex::V)), mv);
                // At width 4, u = 0.5 picks texel 2. A u of exactly 1, which clamp and mirror can
                // return, would give 4 and is held to 3.
                int32_t tx = std::clamp(int32_t(u * float(level.Width())), 0, level.Width() - 1);
                int32_t ty = std::clamp(int32_t(v * float(level.Height())), 0, level.Height() - 1);
                uint32_t t = level.Pixel(tx, ty);
                // Render target textures count as opaque whatever alpha their pixels hold: they
                // leave the alpha alone when modulating and set it to 1 when selecting.
                float ta = texture->Kind() == TextureKindTarget ? 1.0f : Channel(t, 24);
                if (flags & DrawModulate) {
                    r *= Channel(t, 16), g *= Channel(t, 8), bl *= Channel(t, 0);
                } else {
                    // Selecting discards what the earlier stages and the vertex colour gave, so
                    // without the modulate flag only the last stage's colour remains.
                    r = Channel(t, 16), g = Channel(t, 8), bl = Channel(t, 0);
                }
                if (flags & DrawModulateAlpha)
                    al = texture->Kind() == TextureKindTarget ? al : al * ta;
                else
                    al = ta;
            }
            uint32_t dst = m_target->Pixel(x, y);
            float src[4] = {al, r, g, bl};
            float out[4];
            for (int k = 0; k < 4; ++k) {
                float d = Channel(dst, 24 - 8 * k);
                // The maximum mode compares channels and ignores alpha as a weight. Otherwise
                // alpha is blended like the colours: 0.5 over an opaque pixel gives 0.5 * 0.5 + 1
                // * 0.5 = 0.75, so a target can lose opacity.
                out[k] =
                    m_blend == BlendMaximum ? std::max(src[k], d) : src[k] * al + d * (1.0f - al);
            }
            m_target->SetPixel(x, y,
                               uint32_t(ToByte(out[0])) << 24 | uint32_t(ToByte(out[1])) << 16 |
                                   uint32_t(ToByte(out[2])) << 8 | ToByte(out[3]));
        }
}

// ---- Engine -------------------------------------------------------------------------------

TFake3DEngine::TFake3DEngine() : m_script(std::make_shared<TFake3DScript>()) {
    Monitors.push_back({0, 0, 1024, 768});
    Capabilities = {
        {T3DCapability::MaxTexWidth, 4096},     {T3DCapability::MaxTexHeight, 4096},
        {T3DCapability::MaxAnisotropy, 16},     {T3DCapability::Raster, RasterCapsAnisotropy},
        {T3DCapability::PixelShaderVersion, 0}, {T3DCapability::Vendor, 0x10DE}};
    Mode = {1024, 768, 60, 22};
}

// The choice depends only on Monitors and rect; a failure planned for this op is logged but has no
// effect.
int32_t TFake3DEngine::FindBestAdapter(const TRect& rect) {
    m_script->Answer("FindBestAdapter");
    return BestAdapterOf(Monitors, rect);
}

int32_t TFake3DEngine::GetCapability(WideStringView name, int32_t) {
    if (!SetResult(m_script->Answer("GetCapability")))
        return 0;
    // Both a name without an entry in Capabilities and a planned failure return 0, so the result
    // state is what tells them apart. The adapter number is ignored.
    auto it = Capabilities.find(CapabilityOfName(name));
    return it == Capabilities.end() ? 0 : it->second;
}

bool TFake3DEngine::GetDisplayMode(T3DDisplayMode& mode, int32_t) {
    if (!SetResult(m_script->Answer("GetDisplayMode")))
        return false;
    mode = Mode;
    return true;
}

T3DRenderer* TFake3DEngine::CreateRenderer(const T3DRendererParams& params) {
    if (!SetResult(m_script->Answer("CreateRenderer")))
        return nullptr;
    // The renderer shares this engine's script, so its calls and those of everything it makes land
    // in the same log and obey the same plan.
    return new TFake3DRenderer(m_script, params);
}

bool TFake3DEngine::IsDeviceUsable() {
    m_script->Answer("IsDeviceUsable");
    // Only the public Usable field decides; to make a test see an unusable device, clear that
    // field, since Fail does not change this result.
    return Usable;
}
