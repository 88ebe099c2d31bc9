// The abstract 3D device over Direct3D 9: T3DEngine9, T3DRenderer9, T3DSurface9 (with the
// render-target mark T3DSurfaceRT), T3DTexture9, T3DVertexList9 and the per-adapter
// capability cache. Windows-bound. d3d9.dll is looked up when the factory is installed; a
// system without it simply has no 3D engine (the factory answers nil). No multisampling, no
// depth buffer, no shaders: fixed-function drawing of vertex lists with up to eight textures.
//
// The contract is the abstract device's (kiv3DDevice.h): device results become result
// states, nothing raises but assertions. The devices are made with D3DCREATE_MULTITHREADED;
// creation and release belong to the main thread, drawing to one thread at a time.
#pragma once

#include "KivLib2/3DBasics/kiv3DDevice.h"
#include "RixLib/Win32/winDumbWindow.h"

#include <d3d9.h>

#include <memory>
#include <vector>

// The result state of a Direct3D result code.
uint8_t D3DResultToState(HRESULT hr);

class T3DRenderer9;

class T3DSurface9 : public T3DSurface {
public:
    T3DSurface9(IDirect3DSurface9* surface, T3DRenderer9* renderer);
    void Dispose() override;

    bool CopyToBitmap(TSysBitmap& bitmap) override;
    void GetSize(int32_t& width, int32_t& height) override;
    TCommonPixelFormat* GetPixelFormat() override;
    TRefBitmap* Lock(const TRect& rect, bool readOnly) override;
    bool Unlock(TRefBitmap*& bitmap) override;

    IDirect3DSurface9* Surface() const { return m_surface; }
    // Locks the whole surface read-only, copies it into the bitmap and unlocks.
    bool CopyLockedToBitmap(TSysBitmap& bitmap);

protected:
    IDirect3DSurface9* m_surface;
    T3DRenderer9* m_renderer;
};

// A render target or the back buffer: read back through a system-memory copy.
class T3DSurfaceRT : public T3DSurface9 {
public:
    using T3DSurface9::T3DSurface9;
    bool CopyToBitmap(TSysBitmap& bitmap) override;
};

class T3DTexture9 : public T3DTexture {
public:
    T3DTexture9(IDirect3DTexture9* texture, uint8_t kind, T3DRenderer9* renderer);
    void Dispose() override;

    T3DSurface* GetSurface(int32_t level) override;
    int32_t GetLevelCount() override;
    void Preload() override;
    void SetAddressModes(uint8_t u, uint8_t v) override;
    void GetAddressModes(uint8_t& u, uint8_t& v) override;
    void SetFilter(uint8_t filter) override { m_filter = filter; }
    void GetFilter(uint8_t& filter) override { filter = m_filter; }
    void SetAnisotropic(bool on) override { m_anisotropic = on; }

    IDirect3DTexture9* Texture() const { return m_texture; }
    uint8_t Kind() const { return m_kind; }
    bool Anisotropic() const { return m_anisotropic; }

private:
    uint8_t m_kind;
    IDirect3DTexture9* m_texture;
    uint8_t m_addressU = AddressWrap;
    uint8_t m_addressV = AddressWrap;
    uint8_t m_filter = FilterPoint;
    bool m_anisotropic = false;
    std::vector<TOwned<T3DSurface9>> m_levels;
    T3DRenderer9* m_renderer;
};

// Where the parts of a vertex sit in a list's vertex layout.
struct TVertexLayout9 {
    DWORD FVF = D3DFVF_XYZ;
    int32_t Stride = 12;
    int32_t DiffuseOffset = -1;
    int32_t SpecularOffset = -1;
    int32_t NormalOffset = -1;
    int32_t TexOffset = 12;
    int32_t Pairs = 0;
};
// The layout for the list flags and texture-coordinate pairs (pairs clamped to 0..8).
TVertexLayout9 VertexLayoutOf(uint32_t flags, int32_t pairs);

class T3DVertexList9 : public T3DVertexList {
public:
    T3DVertexList9(IDirect3DVertexBuffer9* buffer, const TVertexLayout9& layout, int32_t count);
    void Dispose() override;

    bool SetDrawRange(int32_t first, int32_t primitives, uint8_t type) override;
    bool SetVertices(int32_t first, const T3DSourceVertex* source, int32_t count,
                     int32_t index) override;

    IDirect3DVertexBuffer9* Buffer() const { return m_buffer; }
    const TVertexLayout9& Layout() const { return m_layout; }
    int32_t First() const { return m_first; }
    int32_t Primitives() const { return m_primitives; }
    uint8_t Type() const { return m_type; }

private:
    IDirect3DVertexBuffer9* m_buffer;
    TVertexLayout9 m_layout;
    int32_t m_count;
    int32_t m_first = 0;
    int32_t m_primitives = 0;
    uint8_t m_type = PrimitiveTriangleList;
};

class T3DEngine9;

class T3DRenderer9 : public T3DRenderer {
public:
    T3DRenderer9(T3DEngine9* engine, IDirect3DDevice9* device, bool fullScreen);
    void Dispose() override;

    bool BeginScene() override;
    bool EndScene() override;
    bool Present(const TRect* sourceRects, int32_t count, const TRect* destRects) override;
    bool Clear(const TRect* rects, uint32_t flags, uint32_t colour, float depth,
               int32_t count) override;
    bool SetRenderTarget(T3DSurface* surface) override;
    T3DSurface* GetRenderTarget() override { return m_target; }
    bool GetBackBuffer(T3DSurface*& surface) override;
    bool SetViewport(const TRect& rect, float minZ, float maxZ) override;
    bool DrawVertexList(T3DTexture* const* textures, uint32_t flags, T3DVertexList& list,
                        int32_t textureCount) override;
    T3DTexture* CreateTexture(uint8_t kind, int32_t width, int32_t height, bool mipmaps) override;
    T3DVertexList* CreateVertexList(int32_t count, uint32_t flags, int32_t pairs) override;
    bool CopySurface(T3DSurface& source, T3DSurface& dest, const TRect* sourceRects,
                     const TRect* destRects, int32_t count) override;
    bool SetOption(uint8_t blend) override;
    bool SetTransform(uint8_t kind, const T3DMatrix& matrix) override;
    bool SetClipping(bool on) override;
    bool SetCullingOff(bool off) override;
    void GetTexelOffset(float& x, float& y) override;

    // A system-memory copy of a render target (the caller releases it), or nil.
    IDirect3DSurface9* ReadTargetToBitmap(IDirect3DSurface9* target);

    IDirect3DDevice9* Device() const { return m_device; }
    int32_t MaxAnisotropy() const { return m_maxAnisotropy; }
    bool AnisotropySupported() const { return m_anisotropySupported; }
    // The rest of construction (step 4 and 5 of making a renderer); false on a device
    // failure, with the state set.
    bool Setup();

private:
    bool Check(HRESULT hr) { return SetResult(D3DResultToState(hr)); }

    T3DEngine9* m_engine;
    IDirect3DDevice9* m_device;
    bool m_fullScreen;
    int32_t m_maxAnisotropy = 1;
    T3DSurface9* m_target = nullptr;
    TOwned<T3DSurfaceRT> m_backBuffer;
    uint8_t m_blend = BlendAdd;
    bool m_anisotropySupported = false;
    IDirect3DVertexBuffer9* m_triangle = nullptr;
};

class T3DEngine9 : public T3DEngine {
public:
    explicit T3DEngine9(IDirect3D9* d3d);
    void Dispose() override;

    WideString GetResultName() const override { return ResultStateName(m_result); }
    int32_t FindBestAdapter(const TRect& rect) override;
    int32_t GetCapability(WideStringView name, int32_t adapter) override;
    bool GetDisplayMode(T3DDisplayMode& mode, int32_t adapter) override;
    T3DRenderer* CreateRenderer(const T3DRendererParams& params) override;
    bool IsDeviceUsable() override;

    IDirect3D9* Direct3D() const { return m_d3d; }
    bool HasTestDevice() const { return m_testDevice != nullptr; }
    const WideString& Name() const { return m_name; }

private:
    struct TCapsWrapper {
        D3DCAPS9 Caps;
        D3DADAPTER_IDENTIFIER9 Identifier;
        int32_t Adapter;
    };
    // The adapter's capabilities, queried once; nil (nothing kept) on a failed query.
    const TCapsWrapper* CapsOf(int32_t adapter);

    WideString m_name = u"DirectX9";
    IDirect3D9* m_d3d;
    std::vector<std::unique_ptr<TCapsWrapper>> m_caps;
    IDirect3DDevice9* m_testDevice = nullptr;
    D3DPRESENT_PARAMETERS m_testParams{};
    uint8_t m_presentInterval = 0;
    int32_t m_fullScreenBackBuffers = 0;
};

// The factory: a new engine over Direct3DCreate9, or nil without d3d9.dll or a Direct3D
// object.
T3DEngine* CreateEngine9();
// Looks d3d9.dll up (once) and stores CreateEngine9 in the 3D engine factory hook.
void InstallEngine9Factory();
// Whether Direct3DCreate9 was found.
bool Direct3D9Available();
// Frees the process's hidden window (exceptions ignored).
void FinalizeEngine9Unit();
