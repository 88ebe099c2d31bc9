/*
 * Implements the 3D engine interface on Direct3D 9. The factory loads the library at run time and
 * yields an engine; the engine answers capability queries and creates renderers; a renderer
 * creates textures and vertex lists and draws with them. The wrappers own the Direct3D references
 * handed to them and release them in Dispose, while the pointers they keep to the renderer or
 * engine are plain ones, so those must live longer. Results of Direct3D calls are folded by
 * D3DResultToState into a state kept on the object, and methods report success as a bool or a null
 * pointer. Filter, address mode and blend settings are merely stored and reach the device in
 * DrawVertexList.
 */
#include "KivLib2/3DBasics/win3DEngine9.h"

#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrScreen.h"
#include "RixLib/Win32/tyrWinVersion.h"
#include "RixLib/Win32/winSessionInformation.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

// The debug-runtime flag on the SDK version: the release runtime ignores it.
constexpr UINT SdkVersion = 0x80000020;
// Without the FPU flag Direct3D 9 switches the calling thread's floating point unit to single
// precision, which would change double arithmetic elsewhere in the program. The multithreaded flag
// makes the device take a lock around its calls.
constexpr DWORD CreateFlags =
    D3DCREATE_FPU_PRESERVE | D3DCREATE_MULTITHREADED | D3DCREATE_SOFTWARE_VERTEXPROCESSING;
constexpr DWORD LockNoSysLock = 0x800;
// A read-only lock also leaves the dirty region alone, so reading a managed texture does not cause
// it to be uploaded again.
constexpr DWORD LockReadOnlyFlags = LockNoSysLock | D3DLOCK_READONLY | D3DLOCK_NO_DIRTY_UPDATE;
constexpr DWORD TriangleFVF = D3DFVF_XYZ | D3DFVF_DIFFUSE;
// Three floats of position and a 4-byte colour, 12 + 4. It has to agree with TriangleFVF and with
// the corner struct in Setup.
constexpr UINT TriangleStride = 16;

using TDirect3DCreate9Proc = IDirect3D9*(WINAPI*)(UINT);

std::once_flag g_loadOnce;
// Stays null when the library or its entry point is missing. Valid to read only after
// LoadDirect3D9 has returned.
TDirect3DCreate9Proc g_create = nullptr;
// The process's hidden window for the test device, made on first need.
TDumbWindow* g_dumbWindow = nullptr;

// Loading at run time lets the program start on a machine without the library. The module is kept
// loaded because g_create points into it, and call_once makes concurrent first calls wait for the
// same result.
void LoadDirect3D9() {
    std::call_once(g_loadOnce, [] {
        HMODULE module = LoadLibraryW(L"d3d9.dll");
        if (module)
            g_create = reinterpret_cast<TDirect3DCreate9Proc>(
                reinterpret_cast<void*>(GetProcAddress(module, "Direct3DCreate9")));
    });
}

// Clearing the pointer after the release makes a second Dispose harmless.
template <class T>
void ReleaseAndNil(T*& object) {
    if (object) {
        object->Release();
        object = nullptr;
    }
}

RECT ToRECT(const TRect& r) {
    return {r.Left, r.Top, r.Right, r.Bottom};
}

D3DTEXTUREADDRESS AddressOf(uint8_t mode) {
    switch (mode) {
    case AddressClamp:
        return D3DTADDRESS_CLAMP;
    case AddressMirror:
        return D3DTADDRESS_MIRROR;
    // Any other mode value falls back to wrapping, which is also Direct3D's default.
    default:
        return D3DTADDRESS_WRAP;
    }
}

} // namespace

// Just S_OK counts as success; another success code would end up as ResultOther, and so does a
// device that is waiting for a reset. Both out-of-memory codes, video and system, become one
// state, so callers test a single value.
uint8_t D3DResultToState(HRESULT hr) {
    if (hr == S_OK)
        return ResultOk;
    if (hr == D3DERR_INVALIDCALL)
        return ResultInvalidCall;
    if (hr == D3DERR_DEVICELOST)
        return ResultDeviceLost;
    if (hr == D3DERR_OUTOFVIDEOMEMORY || hr == E_OUTOFMEMORY)
        return ResultOutOfMemory;
    return ResultOther;
}

// ---- Surfaces -----------------------------------------------------------------------------

T3DSurface9::T3DSurface9(IDirect3DSurface9* surface, T3DRenderer9* renderer)
    : m_surface(surface), m_renderer(renderer) {}

void T3DSurface9::Dispose() {
    ReleaseAndNil(m_surface);
    T3DSurface::Dispose();
}

void T3DSurface9::GetSize(int32_t& width, int32_t& height) {
    Assert(m_surface != nullptr, "T3DSurface9.GetSize - no surface");
    D3DSURFACE_DESC desc{};
    // On failure both sizes become 0, which callers such as CopyLockedToBitmap treat as nothing to
    // copy.
    if (!SetResult(D3DResultToState(m_surface->GetDesc(&desc)))) {
        width = height = 0;
        return;
    }
    width = int32_t(desc.Width);
    height = int32_t(desc.Height);
}

TCommonPixelFormat* T3DSurface9::GetPixelFormat() {
    Assert(m_surface != nullptr, "T3DSurface9.GetPixelFormat - no surface");
    D3DSURFACE_DESC desc{};
    Assert(SetResult(D3DResultToState(m_surface->GetDesc(&desc))),
           "T3DSurface9.GetPixelFormat - GetDesc failed");
    switch (desc.Format) {
    case D3DFMT_A8R8G8B8:
    // The format without alpha is handled as the one with it, since the colour bytes lie in the
    // same places. The fourth byte of such a surface carries no meaning.
    case D3DFMT_X8R8G8B8:
        return PixelFormatA8R8G8B8();
    case D3DFMT_R5G6B5:
        return PixelFormatByName("R5G6B5");
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
        return PixelFormatByName("X1R5G5B5");
    case D3DFMT_A8:
        return PixelFormatA8();
    default:
        AssertFailed("T3DSurface9.GetPixelFormat - unknown surface format");
    }
}

// Returns a bitmap that looks directly into the locked memory, or null with the state set. The
// bitmap must go back through Unlock, which ends the lock and frees it; its lines are invalid from
// then on.
TRefBitmap* T3DSurface9::Lock(const TRect& rect, bool readOnly) {
    Assert(m_surface != nullptr, "T3DSurface9.Lock - no surface");
    D3DLOCKED_RECT locked{};
    RECT r = ToRECT(rect);
    // Asked for before locking, because an unknown format raises and would otherwise leave the
    // surface locked.
    TCommonPixelFormat* format = GetPixelFormat();
    if (!SetResult(D3DResultToState(
            m_surface->LockRect(&locked, &r, readOnly ? LockReadOnlyFlags : LockNoSysLock))))
        return nullptr;
    TScanLines lines;
    auto* bits = static_cast<uint8_t*>(locked.pBits);
    // The pitch may exceed the width in bytes, so rows are found by pitch: with a pitch of 64 they
    // start at 0, 64 and 128. The locked address is already that of the rectangle's top left
    // pixel.
    for (int32_t i = 0; i < rect.Height(); ++i)
        lines.push_back(bits + ptrdiff_t(i) * locked.Pitch);
    return new TRefBitmap({rect.Width(), rect.Height()}, false, this, lines, format);
}

bool T3DSurface9::Unlock(TRefBitmap*& bitmap) {
    Assert(m_surface != nullptr, "T3DSurface9.Unlock - no surface");
    HRESULT hr = m_surface->UnlockRect();
    // The bitmap is freed and the caller's pointer cleared even if unlocking failed, as its lines
    // must not be used again either way.
    FreeAndNil(bitmap);
    return SetResult(D3DResultToState(hr));
}

bool T3DSurface9::CopyLockedToBitmap(TSysBitmap& bitmap) {
    int32_t w = 0, h = 0;
    GetSize(w, h);
    if (w <= 0 || h <= 0)
        return false;
    // Locks the whole surface read-only. This works for lockable surfaces; render targets come
    // here through a system memory copy made by T3DSurfaceRT.
    TRefBitmap* locked = Lock({0, 0, w, h}, true);
    if (!locked)
        return false;
    bitmap.CopyRect({0, 0, w, h}, *locked, {0, 0});
    return Unlock(locked);
}

bool T3DSurface9::CopyToBitmap(TSysBitmap& bitmap) {
    return CopyLockedToBitmap(bitmap);
}

// A render target in the default pool cannot be locked directly, so its pixels are first
// transferred to a plain system memory surface, and that one is locked and copied.
bool T3DSurfaceRT::CopyToBitmap(TSysBitmap& bitmap) {
    Assert(m_surface != nullptr && m_renderer != nullptr, "T3DSurfaceRT.CopyToBitmap");
    IDirect3DSurface9* copy = m_renderer->ReadTargetToBitmap(m_surface);
    if (!copy)
        return SetResult(m_renderer->ResultState());
    // The temporary wrapper takes over the reference returned by ReadTargetToBitmap and releases
    // it on every way out.
    TOwned<T3DSurface9> plain(new T3DSurface9(copy, m_renderer));
    bool ok = plain->CopyLockedToBitmap(bitmap);
    // The copy ran on the temporary object, so its state is carried over to the surface the caller
    // will ask.
    SetResult(plain->ResultState());
    return ok;
}

// ---- Textures -----------------------------------------------------------------------------

T3DTexture9::T3DTexture9(IDirect3DTexture9* texture, uint8_t kind, T3DRenderer9* renderer)
    : m_kind(kind), m_texture(texture), m_renderer(renderer) {}

void T3DTexture9::Dispose() {
    // The level surfaces belong to the texture and are let go first. Pointers obtained from
    // GetSurface end here.
    m_levels.clear();
    ReleaseAndNil(m_texture);
    T3DTexture::Dispose();
}

// Wraps a level on first request and hands out the same object afterwards; the texture keeps
// ownership. A level outside the range gives null and leaves the state as it was.
T3DSurface* T3DTexture9::GetSurface(int32_t level) {
    Assert(m_texture != nullptr, "T3DTexture9.GetSurface - no texture");
    if (level < 0 || level >= GetLevelCount())
        return nullptr;
    // Levels may be asked for in any order. Requesting level 3 first makes four slots, of which 0
    // to 2 stay empty until needed.
    if (m_levels.size() <= size_t(level))
        m_levels.resize(size_t(level) + 1);
    if (!m_levels[size_t(level)]) {
        IDirect3DSurface9* surface = nullptr;
        if (!SetResult(D3DResultToState(m_texture->GetSurfaceLevel(UINT(level), &surface))))
            return nullptr;
        // The kind decides how pixels are read back: a plain level can be locked, a target level
        // has to go through the copying class.
        if (m_kind == TextureKindPlain)
            m_levels[size_t(level)].reset(new T3DSurface9(surface, m_renderer));
        else
            m_levels[size_t(level)].reset(new T3DSurfaceRT(surface, m_renderer));
    }
    return m_levels[size_t(level)].get();
}

int32_t T3DTexture9::GetLevelCount() {
    Assert(m_texture != nullptr, "T3DTexture9.GetLevelCount - no texture");
    return int32_t(m_texture->GetLevelCount());
}

void T3DTexture9::Preload() {
    Assert(m_texture != nullptr, "T3DTexture9.Preload - no texture");
    // Moves a managed texture into video memory now, so the first draw that uses it does not have
    // to wait for the upload.
    m_texture->PreLoad();
}

void T3DTexture9::SetAddressModes(uint8_t u, uint8_t v) {
    m_addressU = u;
    m_addressV = v;
}

void T3DTexture9::GetAddressModes(uint8_t& u, uint8_t& v) {
    u = m_addressU;
    v = m_addressV;
}

// ---- Vertex lists -------------------------------------------------------------------------

TVertexLayout9 VertexLayoutOf(uint32_t flags, int32_t pairs) {
    // Direct3D reads the parts of a flexible vertex in one fixed order, whatever order the
    // flags are given in: position, normal, diffuse colour, specular colour, texture
    // coordinates.
    TVertexLayout9 l;
    // The position takes the first 12 bytes. With a colour and one pair, the colour is at 12, the
    // coordinates at 16 and the stride is 24. With everything and two pairs, the offsets are 12,
    // 24, 28 and 32 and the stride is 48. Parts left out keep their initial offset, which
    // SetVertices recognises as negative.
    int32_t offset = 12;
    if (flags & VertexHasNormal) {
        l.FVF |= D3DFVF_NORMAL;
        l.NormalOffset = offset;
        offset += 12;
    }
    if (flags & VertexHasColor) {
        l.FVF |= D3DFVF_DIFFUSE;
        l.DiffuseOffset = offset;
        offset += 4;
    }
    if (flags & VertexHasSpecular) {
        l.FVF |= D3DFVF_SPECULAR;
        l.SpecularOffset = offset;
        offset += 4;
    }
    l.Pairs = std::clamp(pairs, 0, MaxTexturePairs);
    l.TexOffset = offset;
    offset += l.Pairs * 8;
    // The flexible vertex format counts its texture coordinate sets from bit 8 upwards, so two
    // pairs add 0x200. The clamp above keeps the count from spilling into the neighbouring bits.
    l.FVF |= DWORD(l.Pairs) * 0x100;
    l.Stride = offset;
    return l;
}

T3DVertexList9::T3DVertexList9(IDirect3DVertexBuffer9* buffer, const TVertexLayout9& layout,
                               int32_t count)
    : m_buffer(buffer), m_layout(layout), m_count(count) {}

void T3DVertexList9::Dispose() {
    ReleaseAndNil(m_buffer);
    T3DVertexList::Dispose();
}

// Only remembers the range. The primitive type is checked when the list is drawn, and first counts
// vertices while the size is given in primitives.
bool T3DVertexList9::SetDrawRange(int32_t first, int32_t primitives, uint8_t type) {
    m_first = first;
    m_primitives = primitives;
    m_type = type;
    return true;
}

// Copies count vertices, starting at source[index], to the places from first onwards, converting
// each into the packed layout of this list. Parts that the layout lacks are dropped.
bool T3DVertexList9::SetVertices(int32_t first, const T3DSourceVertex* source, int32_t count,
                                 int32_t index) {
    Assert(m_buffer != nullptr, "T3DVertexList9.SetVertices - no buffer");
    // The sum is formed in 64 bits, so a large first and count cannot wrap round and pass the
    // test.
    Assert(first >= 0 && count >= 0 && index >= 0 && int64_t(first) + count <= m_count,
           "T3DVertexList9.SetVertices - range outside the list");
    // Must not reach Lock: Direct3D takes offset 0 with size 0 as a request for the whole buffer.
    if (count == 0)
        return SetResult(ResultOk);
    void* data = nullptr;
    // Lock wants bytes. With a stride of 24, writing 3 vertices from number 6 locks 72 bytes at
    // offset 144.
    const UINT stride = UINT(m_layout.Stride);
    if (!SetResult(
            D3DResultToState(m_buffer->Lock(UINT(first) * stride, UINT(count) * stride, &data, 0))))
        return false;
    Assert(data != nullptr, "T3DVertexList9.SetVertices - nil vertex pointer");
    auto* out = static_cast<uint8_t*>(data);
    for (int32_t i = 0; i < count; ++i, out += stride) {
        const T3DSourceVertex& s = source[index + i];
        // Copies X, Y and Z in one go, which relies on the three floats being neighbours in
        // T3DSourceVertex.
        std::memcpy(out, &s.X, 12);
        if (m_layout.DiffuseOffset >= 0)
            std::memcpy(out + m_layout.DiffuseOffset, &s.Diffuse, 4);
        if (m_layout.SpecularOffset >= 0)
            std::memcpy(out + m_layout.SpecularOffset, &s.Specular, 4);
        if (m_layout.NormalOffset >= 0) {
            const float n[3] = {s.NX, s.NY, s.NZ};
            std::memcpy(out + m_layout.NormalOffset, n, 12);
        }
        // Each pair is two floats, 8 bytes. A layout without pairs copies nothing here.
        std::memcpy(out + m_layout.TexOffset, s.UV, size_t(m_layout.Pairs) * 8);
    }
    return SetResult(D3DResultToState(m_buffer->Unlock()));
}

// ---- Renderer -----------------------------------------------------------------------------

T3DRenderer9::T3DRenderer9(T3DEngine9* engine, IDirect3DDevice9* device, bool fullScreen)
    : m_engine(engine), m_device(device), m_fullScreen(fullScreen) {}

// The target pointer is not owned and is cleared before the surface it may refer to goes away.
// Everything made from the device is released ahead of the device itself.
void T3DRenderer9::Dispose() {
    m_target = nullptr;
    m_backBuffer.reset();
    ReleaseAndNil(m_triangle);
    ReleaseAndNil(m_device);
    T3DRenderer::Dispose();
}

// Has to succeed before the renderer is used: BeginScene draws the triangle made here, and
// CreateTexture and DrawVertexList consult the anisotropy settings. On failure the reason stays in
// the renderer's state, from where CreateRenderer copies it.
bool T3DRenderer9::Setup() {
    D3DDEVICE_CREATION_PARAMETERS creation{};
    UINT adapter = Check(m_device->GetCreationParameters(&creation)) ? creation.AdapterOrdinal : 0;
    // Uses what the adapter offers but no more than 4: an adapter reporting 16 gives 4, one
    // reporting 2 gives 2.
    m_maxAnisotropy = std::min(4, m_engine->GetCapability(u"MaxAnisotropy", int32_t(adapter)));
    m_blend = BlendAdd;
    T3DSurface* back = nullptr;
    if (!GetBackBuffer(back))
        return false;
    // A new Direct3D 9 device already renders to its back buffer, so recording this needs no
    // device call.
    m_target = m_backBuffer.get();
    m_anisotropySupported =
        (m_engine->GetCapability(u"Raster", int32_t(adapter)) & RasterCapsAnisotropy) != 0;
    // Room for three 16-byte vertices. The managed pool lets Direct3D restore the contents by
    // itself when the device is reset.
    if (!Check(m_device->CreateVertexBuffer(3 * TriangleStride, 0, TriangleFVF, D3DPOOL_MANAGED,
                                            &m_triangle, nullptr)))
        return false;
    struct {
        float X, Y, Z;
        // Colour 0 also means alpha 0, so blending leaves the target as it is when BeginScene
        // draws these corners.
        DWORD Colour;
    } corners[3] = {{-0.05f, -0.05f, 0, 0}, {-0.05f, -0.0f, 0, 0}, {-0.0f, -0.05f, 0, 0}};
    void* data = nullptr;
    if (!Check(m_triangle->Lock(0, sizeof(corners), &data, 0)))
        return false;
    std::memcpy(data, corners, sizeof(corners));
    return Check(m_triangle->Unlock());
}

bool T3DRenderer9::BeginScene() {
    Assert(m_device != nullptr, "T3DRenderer9.BeginScene - no device");
    HRESULT hr = m_device->BeginScene();
    if (hr != S_OK)
        return Check(hr);
    // A throw-away transparent triangle puts the pipeline back into a known state, whatever
    // the previous frame left.
    m_device->SetFVF(TriangleFVF);
    m_device->SetStreamSource(0, m_triangle, 0, TriangleStride);
    m_device->SetRenderState(D3DRS_LIGHTING, FALSE);
    m_device->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
    m_device->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
    // Source alpha against its inverse: with alpha 0 the source counts 0 and the target 1, so the
    // primer triangle changes no pixel.
    m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    m_device->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
    m_device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    m_device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    m_device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1);
    return Check(hr);
}

bool T3DRenderer9::EndScene() {
    Assert(m_device != nullptr, "T3DRenderer9.EndScene - no device");
    return Check(m_device->EndScene());
}

// Passes on at most one rectangle pair, the first. Part of the back buffer can be presented only
// with the copy swap effect, which CreateRenderer picks for windowed devices; full screen
// therefore always shows the whole buffer, as does a count of 0.
bool T3DRenderer9::Present(const TRect* sourceRects, int32_t count, const TRect* destRects) {
    Assert(m_device != nullptr, "T3DRenderer9.Present - no device");
    if (m_fullScreen || count <= 0)
        return Check(m_device->Present(nullptr, nullptr, nullptr, nullptr));
    RECT src{}, dst{};
    if (sourceRects)
        src = ToRECT(sourceRects[0]);
    if (destRects)
        dst = ToRECT(destRects[0]);
    return Check(m_device->Present(sourceRects ? &src : nullptr, destRects ? &dst : nullptr,
                                   nullptr, nullptr));
}

// Without rectangles the list is empty and Direct3D clears the whole viewport. The mask lets
// through just the target and depth bits, so a stencil clear is never requested.
bool T3DRenderer9::Clear(const TRect* rects, uint32_t flags, uint32_t colour, float depth,
                         int32_t count) {
    Assert(m_device != nullptr, "T3DRenderer9.Clear - no device");
    std::vector<D3DRECT> list;
    for (int32_t i = 0; rects && i < count; ++i)
        list.push_back({rects[i].Left, rects[i].Top, rects[i].Right, rects[i].Bottom});
    return Check(m_device->Clear(DWORD(list.size()), list.empty() ? nullptr : list.data(),
                                 flags & 3, colour, depth, 0));
}

// Null selects the back buffer. Direct3D resets the viewport to the full new target at this call,
// so a smaller viewport has to be set afterwards. The surface is not owned and must stay alive
// while it is the target.
bool T3DRenderer9::SetRenderTarget(T3DSurface* surface) {
    Assert(m_device != nullptr, "T3DRenderer9.SetRenderTarget - no device");
    T3DSurface9* s = surface ? dynamic_cast<T3DSurface9*>(surface) : nullptr;
    Assert(!surface || s, "T3DRenderer9.SetRenderTarget - foreign surface");
    if (!s) {
        T3DSurface* back = nullptr;
        if (!GetBackBuffer(back))
            return false;
        s = m_backBuffer.get();
    }
    if (!Check(m_device->SetRenderTarget(0, s->Surface())))
        return false;
    // Recorded after the device has accepted the change, so on failure m_target still names the
    // surface in use.
    m_target = s;
    return true;
}

// The wrapper is made on first use and kept, so the same pointer comes back each time and belongs
// to the renderer. If fetching fails the caller's variable is not written.
bool T3DRenderer9::GetBackBuffer(T3DSurface*& surface) {
    Assert(m_device != nullptr, "T3DRenderer9.GetBackBuffer - no device");
    if (!m_backBuffer) {
        IDirect3DSurface9* back = nullptr;
        if (!Check(m_device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back)))
            return false;
        m_backBuffer.reset(new T3DSurfaceRT(back, this));
    }
    surface = m_backBuffer.get();
    return SetResult(ResultOk);
}

bool T3DRenderer9::SetViewport(const TRect& rect, float minZ, float maxZ) {
    Assert(m_device != nullptr, "T3DRenderer9.SetViewport - no device");
    // Direct3D takes unsigned values here, so the rectangle must not have negative edges or sizes;
    // -1 would become a huge number.
    D3DVIEWPORT9 vp{
        DWORD(rect.Left), DWORD(rect.Top), DWORD(rect.Width()), DWORD(rect.Height()), minZ, maxZ};
    return Check(m_device->SetViewport(&vp));
}

// Sets everything the draw depends on instead of trusting what an earlier draw left: vertex
// source, texture stages, blending. The range and primitive type come from the list's
// SetDrawRange. It stops at the first failing call, whose state is then the one reported.
bool T3DRenderer9::DrawVertexList(T3DTexture* const* textures, uint32_t flags, T3DVertexList& list,
                                  int32_t textureCount) {
    Assert(m_device != nullptr, "T3DRenderer9.DrawVertexList - no device");
    auto* vl = dynamic_cast<T3DVertexList9*>(&list);
    Assert(vl != nullptr, "T3DRenderer9.DrawVertexList - foreign vertex list");
    const TVertexLayout9& layout = vl->Layout();
    if (!Check(m_device->SetFVF(layout.FVF)) ||
        !Check(m_device->SetStreamSource(0, vl->Buffer(), 0, UINT(layout.Stride))))
        return false;
    const bool textured = (flags & DrawTextured) != 0;
    // Without DrawTextured the texture array is not read at all and may be null. Counts above the
    // supported number of stages are cut down.
    const int32_t stages = textured ? std::clamp(textureCount, 0, MaxTexturePairs) : 0;
    for (int32_t i = 0; i < stages; ++i) {
        auto* t = dynamic_cast<T3DTexture9*>(textures[i]);
        Assert(t != nullptr, "T3DRenderer9.DrawVertexList - foreign texture");
        const DWORD stage = DWORD(i);
        uint8_t u = 0, v = 0, filter = 0;
        t->GetAddressModes(u, v);
        t->GetFilter(filter);
        const DWORD f = filter == FilterLinear ? D3DTEXF_LINEAR : D3DTEXF_POINT;
        // The chain ends at the first failure, so a later success cannot overwrite the state of
        // the failed call.
        bool ok = Check(m_device->SetTexture(stage, t->Texture())) &&
                  Check(m_device->SetSamplerState(stage, D3DSAMP_ADDRESSU, AddressOf(u))) &&
                  Check(m_device->SetSamplerState(stage, D3DSAMP_ADDRESSV, AddressOf(v))) &&
                  Check(m_device->SetSamplerState(stage, D3DSAMP_MINFILTER, f)) &&
                  Check(m_device->SetSamplerState(stage, D3DSAMP_MAGFILTER, f));
        // Comes after the plain filters because it replaces the minifying one. This is the branch
        // that blends between mip levels; in the other one mip filtering is off and just level 0
        // is sampled.
        if (ok && m_anisotropySupported && t->Anisotropic() && filter == FilterLinear)
            ok = Check(m_device->SetSamplerState(stage, D3DSAMP_MAXANISOTROPY,
                                                 DWORD(m_maxAnisotropy))) &&
                 Check(m_device->SetSamplerState(stage, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR)) &&
                 Check(m_device->SetSamplerState(stage, D3DSAMP_MINFILTER, D3DTEXF_ANISOTROPIC));
        else if (ok)
            ok = Check(m_device->SetSamplerState(stage, D3DSAMP_MIPFILTER, D3DTEXF_NONE));
        // Multiplies the texture with the current colour, which is the vertex colour at stage 0
        // and the previous stage's result further on. Without the flag the texture's colour
        // replaces it.
        if (ok && (flags & DrawModulate))
            ok = Check(m_device->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_MODULATE)) &&
                 Check(m_device->SetTextureStageState(stage, D3DTSS_COLORARG1, D3DTA_TEXTURE)) &&
                 Check(m_device->SetTextureStageState(stage, D3DTSS_COLORARG2, D3DTA_CURRENT));
        else if (ok)
            ok = Check(m_device->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_SELECTARG1)) &&
                 Check(m_device->SetTextureStageState(stage, D3DTSS_COLORARG1, D3DTA_TEXTURE));
        // A target of this kind is created in a format without alpha, so the incoming alpha is
        // passed on unchanged and the texture's undefined byte is not multiplied in.
        if (ok && (flags & DrawModulateAlpha))
            ok = Check(m_device->SetTextureStageState(
                     stage, D3DTSS_ALPHAOP,
                     t->Kind() == TextureKindTarget ? D3DTOP_SELECTARG2 : D3DTOP_MODULATE)) &&
                 Check(m_device->SetTextureStageState(stage, D3DTSS_ALPHAARG1, D3DTA_TEXTURE)) &&
                 Check(m_device->SetTextureStageState(stage, D3DTSS_ALPHAARG2, D3DTA_CURRENT));
        else if (ok)
            ok = Check(m_device->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1)) &&
                 Check(m_device->SetTextureStageState(stage, D3DTSS_ALPHAARG1, D3DTA_TEXTURE));
        if (!ok)
            return false;
    }
    if (stages == 0) {
        // Without textures stage 0 passes the vertex colour and alpha on; whatever the last
        // textured draw left there would otherwise sample nothing.
        if (!Check(m_device->SetTexture(0, nullptr)) ||
            !Check(m_device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1)) ||
            !Check(m_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE)) ||
            !Check(m_device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1)) ||
            !Check(m_device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE)))
            return false;
    }
    // The stage after the last one used ends the cascade, so stages an earlier draw set up
    // with more textures do not run on.
    const DWORD end = DWORD(std::max(stages, 1));
    // With no textures stage 0 still passes the vertex colour, so the cascade ends at stage 1.
    // When all stages are in use there is none left to switch off.
    if (end < DWORD(MaxTexturePairs) &&
        (!Check(m_device->SetTextureStageState(end, D3DTSS_COLOROP, D3DTOP_DISABLE)) ||
         !Check(m_device->SetTextureStageState(end, D3DTSS_ALPHAOP, D3DTOP_DISABLE))))
        return false;
    if (!Check(m_device->SetRenderState(D3DRS_LIGHTING, (flags & DrawLighting) ? TRUE : FALSE)))
        return false;
    if ((flags & DrawModulate) &&
        (!Check(m_device->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD)) ||
         !Check(m_device->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID))))
        return false;
    // Set on each draw because m_blend may have changed in between. With the maximum operation
    // Direct3D compares the colours directly and ignores the two factors.
    if (!Check(m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE)) ||
        !Check(m_device->SetRenderState(D3DRS_BLENDOP, m_blend == BlendMaximum ? D3DBLENDOP_MAX
                                                                               : D3DBLENDOP_ADD)) ||
        !Check(m_device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA)) ||
        !Check(m_device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA)))
        return false;
    // Indexed by the list's primitive type, so the order must follow the program's primitive
    // constants, with the triangle fan last. The check below keeps the index inside the table.
    static const D3DPRIMITIVETYPE types[] = {D3DPT_POINTLIST,     D3DPT_LINELIST,
                                             D3DPT_LINESTRIP,     D3DPT_TRIANGLELIST,
                                             D3DPT_TRIANGLESTRIP, D3DPT_TRIANGLEFAN};
    Assert(vl->Type() <= PrimitiveTriangleFan, "T3DRenderer9.DrawVertexList - primitive type");
    bool drawn = Check(
        m_device->DrawPrimitive(types[vl->Type()], UINT(vl->First()), UINT(vl->Primitives())));
    uint8_t state = m_result;
    // Direct3D holds a reference to a bound texture, and a texture must not be sampled while it is
    // the render target. Unbinding lets the textures just used be released or drawn into next.
    for (int32_t i = 0; i < stages; ++i)
        m_device->SetTexture(DWORD(i), nullptr);
    // Callers are to see the outcome of the draw, so its state is put back after the unbinding.
    SetResult(state);
    return drawn;
}

T3DTexture* T3DRenderer9::CreateTexture(uint8_t kind, int32_t width, int32_t height, bool mipmaps) {
    Assert(m_device != nullptr, "T3DRenderer9.CreateTexture - no device");
    if (width <= 0 || height <= 0) {
        SetResult(ResultInvalidCall);
        return nullptr;
    }
    IDirect3DTexture9* texture = nullptr;
    HRESULT hr;
    // Render targets must live in the default pool, so they are lost with the device and have one
    // level. Plain textures go into the managed pool. They get a full mip chain, requested as 0
    // levels, just when anisotropy is supported, as DrawVertexList uses mip levels in no other
    // case.
    if (kind == TextureKindTarget || kind == TextureKindTargetAlpha)
        hr = m_device->CreateTexture(UINT(width), UINT(height), 1, D3DUSAGE_RENDERTARGET,
                                     kind == TextureKindTarget ? D3DFMT_X8R8G8B8 : D3DFMT_A8R8G8B8,
                                     D3DPOOL_DEFAULT, &texture, nullptr);
    else
        hr = m_device->CreateTexture(UINT(width), UINT(height),
                                     mipmaps && m_anisotropySupported ? 0 : 1, 0, D3DFMT_A8R8G8B8,
                                     D3DPOOL_MANAGED, &texture, nullptr);
    if (!Check(hr))
        return nullptr;
    return new T3DTexture9(texture, kind, this);
}

T3DVertexList* T3DRenderer9::CreateVertexList(int32_t count, uint32_t flags, int32_t pairs) {
    Assert(m_device != nullptr, "T3DRenderer9.CreateVertexList - no device");
    Assert(pairs >= 0 && pairs <= MaxTexturePairs, "T3DRenderer9.CreateVertexList - pairs");
    TVertexLayout9 layout = VertexLayoutOf(flags, pairs);
    // The size in bytes is worked out in 64 bits. At a stride of 24, 100,000,000 vertices need
    // 2,400,000,000 bytes, more than INT32_MAX, and are refused instead of wrapping to a small
    // buffer.
    if (count <= 0 || int64_t(count) * layout.Stride > INT32_MAX) {
        SetResult(ResultInvalidCall);
        return nullptr;
    }
    IDirect3DVertexBuffer9* buffer = nullptr;
    if (!Check(m_device->CreateVertexBuffer(UINT(count * layout.Stride), 0, layout.FVF,
                                            D3DPOOL_MANAGED, &buffer, nullptr)))
        return nullptr;
    return new T3DVertexList9(buffer, layout, count);
}

// Source and destination rectangles are matched by index and copied without filtering. It stops at
// the first failure, so earlier pairs have already been copied then; a count of 0 succeeds.
bool T3DRenderer9::CopySurface(T3DSurface& source, T3DSurface& dest, const TRect* sourceRects,
                               const TRect* destRects, int32_t count) {
    Assert(m_device != nullptr, "T3DRenderer9.CopySurface - no device");
    auto* s = dynamic_cast<T3DSurface9*>(&source);
    auto* d = dynamic_cast<T3DSurface9*>(&dest);
    Assert(s && d, "T3DRenderer9.CopySurface - foreign surfaces");
    for (int32_t i = 0; i < count; ++i) {
        RECT sr = ToRECT(sourceRects[i]), dr = ToRECT(destRects[i]);
        if (!Check(m_device->StretchRect(s->Surface(), &sr, d->Surface(), &dr, D3DTEXF_NONE)))
            return false;
    }
    return SetResult(ResultOk);
}

bool T3DRenderer9::SetOption(uint8_t blend) {
    // Takes effect at the next DrawVertexList, which turns it into the blend operation.
    m_blend = blend;
    return true;
}

bool T3DRenderer9::SetTransform(uint8_t kind, const T3DMatrix& matrix) {
    Assert(m_device != nullptr, "T3DRenderer9.SetTransform - no device");
    static const D3DTRANSFORMSTATETYPE kinds[] = {D3DTS_WORLD, D3DTS_VIEW, D3DTS_PROJECTION};
    Assert(kind <= TransformProjection, "T3DRenderer9.SetTransform - unknown transform");
    D3DMATRIX m;
    // Both types hold 16 floats by rows, for row vectors multiplied from the left, so the matrix
    // can be copied as a block without transposing.
    static_assert(sizeof(m) == sizeof(matrix.M));
    std::memcpy(&m, matrix.M, sizeof(m));
    return Check(m_device->SetTransform(kinds[kind], &m));
}

bool T3DRenderer9::SetClipping(bool on) {
    Assert(m_device != nullptr, "T3DRenderer9.SetClipping - no device");
    return Check(m_device->SetRenderState(D3DRS_CLIPPING, on ? TRUE : FALSE));
}

bool T3DRenderer9::SetCullingOff(bool off) {
    Assert(m_device != nullptr, "T3DRenderer9.SetCullingOff - no device");
    // Counter-clockwise culling is Direct3D's default, so passing false returns the device to it.
    return Check(m_device->SetRenderState(D3DRS_CULLMODE, off ? D3DCULL_NONE : D3DCULL_CCW));
}

// Direct3D 9 puts pixel centres on whole coordinates but texel centres on halves. The projection
// moves the picture by this half pixel so that both meet; over a width of 200 that is 0.005 in
// device units.
void T3DRenderer9::GetTexelOffset(float& x, float& y) {
    x = 0.5f;
    y = 0.5f;
}

// Returns a surface whose reference the caller must release, or null with the state set.
IDirect3DSurface9* T3DRenderer9::ReadTargetToBitmap(IDirect3DSurface9* target) {
    Assert(m_device != nullptr && target != nullptr, "T3DRenderer9.ReadTargetToBitmap");
    D3DSURFACE_DESC desc{};
    if (!Check(target->GetDesc(&desc)))
        return nullptr;
    IDirect3DSurface9* copy = nullptr;
    // GetRenderTargetData demands a system memory surface with the size and format of the target,
    // so all three are taken from its description.
    if (!Check(m_device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format,
                                                     D3DPOOL_SYSTEMMEM, &copy, nullptr)))
        return nullptr;
    if (!Check(m_device->GetRenderTargetData(target, copy))) {
        // Nobody else knows the copy yet, so it has to be released here.
        copy->Release();
        return nullptr;
    }
    return copy;
}

// ---- Engine -------------------------------------------------------------------------------

T3DEngine9::T3DEngine9(IDirect3D9* d3d) : m_d3d(d3d) {
    D3DDISPLAYMODE mode{};
    m_d3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode);
    // Windows before XP cannot tell whether a device can be made again without trying, so
    // they get a small device to reset as a probe.
    const uint8_t version = WindowsVersionCode();
    // On these versions no test device is made, and IsDeviceUsable judges by the session lock.
    if (version == 8 || version == 9 || version == 10)
        return;
    // One window serves the engines made after this one too; it belongs to the process and is
    // freed by FinalizeEngine9Unit.
    if (!g_dumbWindow)
        g_dumbWindow = new TDumbWindow;
    g_dumbWindow->SetBounds({0, 0, 16, 16});
    if (!g_dumbWindow->Handle())
        return;
    m_testParams.BackBufferWidth = 16;
    m_testParams.BackBufferHeight = 16;
    m_testParams.BackBufferFormat = mode.Format;
    m_testParams.BackBufferCount = 1;
    m_testParams.SwapEffect = D3DSWAPEFFECT_COPY;
    m_testParams.Windowed = TRUE;
    m_testParams.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    // Direct3D may write into the parameters it is given. Working on a copy keeps m_testParams as
    // requested for the later resets. If creation fails, the engine still works and simply has no
    // test device.
    D3DPRESENT_PARAMETERS params = m_testParams;
    SetResult(D3DResultToState(m_d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL,
                                                   g_dumbWindow->Handle(), CreateFlags, &params,
                                                   &m_testDevice)));
}

void T3DEngine9::Dispose() {
    m_caps.clear();
    ReleaseAndNil(m_testDevice);
    ReleaseAndNil(m_d3d);
    T3DEngine::Dispose();
}

// The list has one rectangle per adapter in adapter order, so the index chosen by BestAdapterOf is
// itself the adapter number.
int32_t T3DEngine9::FindBestAdapter(const TRect& rect) {
    Assert(m_d3d != nullptr, "T3DEngine9.FindBestAdapter - no Direct3D");
    std::vector<TRect> monitors;
    const UINT count = m_d3d->GetAdapterCount();
    for (UINT i = 0; i < count; ++i)
        monitors.push_back(GetMonitorRectOfHandle(m_d3d->GetAdapterMonitor(i)));
    return BestAdapterOf(monitors, rect);
}

// Queries an adapter once and keeps the answer. An entry is stored after both queries have
// succeeded, so a failure is tried again next time. Entries are allocated singly, which keeps
// returned pointers valid while the list grows.
const T3DEngine9::TCapsWrapper* T3DEngine9::CapsOf(int32_t adapter) {
    for (const auto& c : m_caps)
        if (c->Adapter == adapter)
            return c.get();
    auto c = std::make_unique<TCapsWrapper>();
    c->Adapter = adapter;
    if (!SetResult(D3DResultToState(m_d3d->GetDeviceCaps(UINT(adapter), D3DDEVTYPE_HAL, &c->Caps))))
        return nullptr;
    if (!SetResult(D3DResultToState(m_d3d->GetAdapterIdentifier(UINT(adapter), 0, &c->Identifier))))
        return nullptr;
    m_caps.push_back(std::move(c));
    return m_caps.back().get();
}

// An unknown name and a failed query both give 0. The difference shows only in the state, which an
// unknown name leaves untouched.
int32_t T3DEngine9::GetCapability(WideStringView name, int32_t adapter) {
    Assert(m_d3d != nullptr, "T3DEngine9.GetCapability - no Direct3D");
    const T3DCapability which = CapabilityOfName(name);
    if (which == T3DCapability::Unknown)
        return 0;
    const TCapsWrapper* c = CapsOf(adapter);
    if (!c)
        return 0;
    switch (which) {
    case T3DCapability::PixelShaderVersion:
        // Direct3D fills the upper half of this version number with ones, as in 0xFFFF0300 for
        // 3.0, so the signed result is negative.
        return int32_t(c->Caps.PixelShaderVersion);
    case T3DCapability::MaxTexWidth:
        return int32_t(c->Caps.MaxTextureWidth);
    case T3DCapability::MaxTexHeight:
        return int32_t(c->Caps.MaxTextureHeight);
    case T3DCapability::MaxAnisotropy:
        return int32_t(c->Caps.MaxAnisotropy);
    case T3DCapability::Raster:
        return int32_t(c->Caps.RasterCaps);
    case T3DCapability::Vendor:
        return int32_t(c->Identifier.VendorId);
    default:
        return 0;
    }
}

bool T3DEngine9::GetDisplayMode(T3DDisplayMode& mode, int32_t adapter) {
    Assert(m_d3d != nullptr, "T3DEngine9.GetDisplayMode - no Direct3D");
    D3DDISPLAYMODE m{};
    if (!SetResult(D3DResultToState(m_d3d->GetAdapterDisplayMode(UINT(adapter), &m))))
        return false;
    // Written after success only; on failure the caller's mode keeps its old contents. The format
    // travels as Direct3D's own number, the kind CreateRenderer expects in BackBufferFormat.
    mode = {int32_t(m.Width), int32_t(m.Height), int32_t(m.RefreshRate), int32_t(m.Format)};
    return true;
}

T3DRenderer* T3DEngine9::CreateRenderer(const T3DRendererParams& params) {
    Assert(m_d3d != nullptr, "T3DEngine9.CreateRenderer - no Direct3D");
    D3DPRESENT_PARAMETERS pp{};
    switch (m_presentInterval) {
    case 0:
        pp.PresentationInterval = D3DPRESENT_INTERVAL_DEFAULT;
        break;
    case 1:
        pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        break;
    case 2:
        pp.PresentationInterval = D3DPRESENT_INTERVAL_ONE;
        break;
    default:
        AssertFailed("T3DEngine9.CreateRenderer - present interval");
    }
    HWND window = static_cast<HWND>(params.Window);
    if (params.Windowed) {
        // The copy effect keeps the back buffer intact and permits presenting a part of it, but
        // Direct3D allows it just a single back buffer.
        pp.SwapEffect = D3DSWAPEFFECT_COPY;
        pp.BackBufferCount = 1;
        RECT client{};
        // A window without a client area would give the device an empty back buffer.
        if (GetClientRect(window, &client) && client.right > client.left &&
            client.bottom > client.top) {
            pp.BackBufferWidth = UINT(client.right - client.left);
            pp.BackBufferHeight = UINT(client.bottom - client.top);
        } else {
            // Direct3D takes unsigned sizes, so negative values are raised to 0 before the
            // conversion.
            pp.BackBufferWidth = UINT(std::max(0, params.Width));
            pp.BackBufferHeight = UINT(std::max(0, params.Height));
        }
    } else {
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.FullScreen_RefreshRateInHz = UINT(std::max(0, params.RefreshRate));
        pp.BackBufferCount = UINT(m_fullScreenBackBuffers);
        // The window is put at the screen origin in the size of the mode, above all others, before
        // the device takes over the display.
        SetWindowPos(window, HWND_TOPMOST, 0, 0, params.Width, params.Height,
                     SWP_NOCOPYBITS | SWP_NOREDRAW);
        pp.BackBufferWidth = UINT(std::max(0, params.Width));
        pp.BackBufferHeight = UINT(std::max(0, params.Height));
    }
    pp.Windowed = params.Windowed ? TRUE : FALSE;
    pp.BackBufferFormat = D3DFORMAT(params.BackBufferFormat);
    pp.hDeviceWindow = window;
    IDirect3DDevice9* device = nullptr;
    if (!SetResult(D3DResultToState(m_d3d->CreateDevice(UINT(params.Adapter), D3DDEVTYPE_HAL,
                                                        window, CreateFlags, &pp, &device))))
        return nullptr;
    // The renderer now owns the device. If Setup fails or raises, leaving the scope disposes of
    // both, which is why the state is copied out first.
    TOwned<T3DRenderer9> renderer(new T3DRenderer9(this, device, !params.Windowed));
    if (!renderer->Setup()) {
        SetResult(renderer->ResultState());
        return nullptr;
    }
    // Setup may have left an error here through its capability queries, which it tolerates; a
    // finished renderer has to be reported as success.
    SetResult(ResultOk);
    return renderer.release();
}

// With a test device the answer comes from actually resetting it, again with a copy of the
// parameters. Otherwise a locked session counts as unusable, and the engine's state is not
// changed.
bool T3DEngine9::IsDeviceUsable() {
    if (m_testDevice) {
        D3DPRESENT_PARAMETERS params = m_testParams;
        return SetResult(D3DResultToState(m_testDevice->Reset(&params)));
    }
    return !IsSessionLocked();
}

// ---- Factory ------------------------------------------------------------------------------

T3DEngine* CreateEngine9() {
    // Nothing may escape through the hook: a missing library, a refused interface or an exception
    // all come back as null.
    try {
        LoadDirect3D9();
        if (!g_create)
            return nullptr;
        IDirect3D9* d3d = g_create(SdkVersion);
        if (!d3d)
            return nullptr;
        return new T3DEngine9(d3d);
    } catch (...) {
        return nullptr;
    }
}

// Installs the hook even if the library could not be loaded; CreateEngine9 then returns null when
// called.
void InstallEngine9Factory() {
    LoadDirect3D9();
    Create3DEngineHook = &CreateEngine9;
}

bool Direct3D9Available() {
    LoadDirect3D9();
    // Tells that the entry point exists, not that a device can be created.
    return g_create != nullptr;
}

// Call it after the engines are gone, since a test device is bound to this window. The pointer is
// cleared, so an engine made later would create a new window, and exceptions are swallowed to let
// shutdown go on.
void FinalizeEngine9Unit() {
    try {
        FreeAndNil(g_dumbWindow);
    } catch (...) {
    }
}
