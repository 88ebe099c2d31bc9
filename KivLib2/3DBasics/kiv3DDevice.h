// The abstract 3D device: T3DEngine (device factory and adapter queries), T3DRenderer (one
// device bound to a window), T3DSurface, T3DTexture and T3DVertexList, the records passed
// between them and the 3D engine factory hook. Platform-neutral: window handles are opaque
// pointers. The Direct3D 9 unit is the real implementation; tests use a fake engine.
//
// Contract, for every class below:
// - Every operation that calls the device sets the object's result state (Ok, InvalidCall,
//   DeviceLost, Other); a boolean result is true exactly when the state is Ok, an object
//   result is nil on failure. Device failures never raise: the caller maps the state
//   (DeviceLost in particular) to its own exceptions. A missing device object and a call
//   outside the documented arguments are failed assertions (EAbort).
// - Threads: engines and renderers are made and freed on the main thread; a renderer and the
//   objects it made are used by one thread at a time (the drawing thread), the owner keeps
//   creation and drawing apart. Nothing here locks.
// - Ownership: whoever creates an object owns it and frees it before the object that made
//   it (textures and vertex lists before their renderer, the renderer before its engine). A
//   texture owns the surfaces of its levels, a renderer its back-buffer surface; a locked
//   bitmap belongs to the caller until Unlock frees it.
#pragma once

#include "RixLib/Graphics/rixBitmaps.h"
#include "RixLib/Graphics/rixIntGeometry.h"
#include "RixLib/Graphics/rixPixelFormats.h"
#include "RixLib/Win32/tyrTypes.h"

#include <cstdint>
#include <vector>

// Result states.
constexpr uint8_t ResultOk = 0;
constexpr uint8_t ResultInvalidCall = 1;
constexpr uint8_t ResultDeviceLost = 2;
constexpr uint8_t ResultOther = 3;
// The device or the driver had no memory for a resource (a texture): a picture that cannot be
// had now, not a broken device.
constexpr uint8_t ResultOutOfMemory = 4;
// "Ok", "InvalidCall", "DeviceLost", "Other", "OutOfMemory"; "Other" for a state outside 0 .. 4.
WideString ResultStateName(uint8_t state);

// What CreateRenderer needs. RefreshRate matters in full screen only; BackBufferFormat is a
// device format code; Adapter 0 is the default adapter.
struct T3DRendererParams {
    void* Window = nullptr;
    uint8_t Windowed = 1;
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t RefreshRate = 0;
    int32_t BackBufferFormat = 0;
    int32_t Adapter = 0;
};

struct T3DDisplayMode {
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t RefreshRate = 0;
    int32_t Format = 0;
};

// Texture kinds: a plain 32-bit texture with alpha kept by the device (optional mip chain),
// a render target without alpha, a render target with alpha.
constexpr uint8_t TextureKindPlain = 0;
constexpr uint8_t TextureKindTarget = 1;
constexpr uint8_t TextureKindTargetAlpha = 2;

// Sampler settings.
constexpr uint8_t AddressWrap = 0;
constexpr uint8_t AddressClamp = 1;
constexpr uint8_t AddressMirror = 2;
constexpr uint8_t FilterPoint = 0;
constexpr uint8_t FilterLinear = 1;

// Vertex list flags, fixed at creation (with the number of texture-coordinate pairs, 0..8).
constexpr uint32_t VertexHasColor = 1;
constexpr uint32_t VertexHasNormal = 2;
constexpr uint32_t VertexHasSpecular = 4;
constexpr int32_t MaxTexturePairs = 8;

// What callers fill for SetVertices; a list copies only the parts it was made with.
struct T3DSourceVertex {
    float X = 0, Y = 0, Z = 0;
    float UV[MaxTexturePairs][2] = {};
    uint32_t Diffuse = 0;
    uint32_t Specular = 0;
    float NX = 0, NY = 0, NZ = 0;
};

// Primitive types of a vertex list.
constexpr uint8_t PrimitivePoints = 0;
constexpr uint8_t PrimitiveLineList = 1;
constexpr uint8_t PrimitiveLineStrip = 2;
constexpr uint8_t PrimitiveTriangleList = 3;
constexpr uint8_t PrimitiveTriangleStrip = 4;
constexpr uint8_t PrimitiveTriangleFan = 5;
// Vertices needed by count primitives of a type (0 for an unknown type).
int32_t VerticesOfPrimitives(uint8_t type, int32_t count);

// Draw flags: textured; vertex colours modulate the textures (smooth shading); the
// texture's alpha is modulated too; lighting on.
constexpr uint32_t DrawTextured = 1;
constexpr uint32_t DrawModulate = 2;
constexpr uint32_t DrawModulateAlpha = 4;
constexpr uint32_t DrawLighting = 8;

// Clear flags.
constexpr uint32_t ClearTarget = 1;
constexpr uint32_t ClearDepth = 2;

// Blend options of SetOption.
constexpr uint8_t BlendAdd = 0;
constexpr uint8_t BlendMaximum = 1;

// Transform kinds; matrices are row-major with row vectors (v' = v x M).
constexpr uint8_t TransformWorld = 0;
constexpr uint8_t TransformView = 1;
constexpr uint8_t TransformProjection = 2;
struct T3DMatrix {
    float M[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
};

// Capabilities by name (any letter case); an unknown name is CapabilityUnknown.
enum class T3DCapability {
    Unknown,
    PixelShaderVersion,
    MaxTexWidth,
    MaxTexHeight,
    MaxAnisotropy,
    Raster,
    Vendor
};
T3DCapability CapabilityOfName(WideStringView name);
// The raster capability bit that says anisotropic filtering works.
constexpr int32_t RasterCapsAnisotropy = 0x20000;

// The index of the monitor rectangle that covers most of rect (the first on ties, 0 when
// none covers any of it): how engines choose an adapter for a window.
int32_t BestAdapterOf(const std::vector<TRect>& monitors, const TRect& rect);

class T3DSurface;
class T3DTexture;
class T3DVertexList;
class T3DRenderer;

// The base of the five classes: the result state and its name.
class T3DObject : public TCommonObject {
public:
    uint8_t ResultState() const { return m_result; }
    virtual WideString GetResultName() const { return ResultStateName(m_result); }

protected:
    // Stores the state; true when it is Ok.
    bool SetResult(uint8_t state) {
        m_result = state;
        return state == ResultOk;
    }
    uint8_t m_result = ResultOk;
};

class T3DEngine : public T3DObject {
public:
    // The adapter whose monitor covers most of the screen rectangle (the first on ties, 0
    // when none does).
    virtual int32_t FindBestAdapter(const TRect& rect) = 0;
    // The capability's value, 0 for an unknown name or a failed query.
    virtual int32_t GetCapability(WideStringView name, int32_t adapter) = 0;
    virtual bool GetDisplayMode(T3DDisplayMode& mode, int32_t adapter) = 0;
    // A new renderer (owned by the caller) or nil with the state set.
    virtual T3DRenderer* CreateRenderer(const T3DRendererParams& params) = 0;
    // Whether a device can be made or reset now (false while the session is locked, say).
    virtual bool IsDeviceUsable() { return true; }
};

class T3DRenderer : public T3DObject {
public:
    // Begins a scene and puts the default render states back.
    virtual bool BeginScene() = 0;
    virtual bool EndScene() = 0;
    // Shows the back buffer; windowed renderers use the first rectangle of each side (nil:
    // the whole buffer or window).
    virtual bool Present(const TRect* sourceRects, int32_t count, const TRect* destRects) = 0;
    // Clears count rectangles (0: the whole viewport) of the target and/or depth buffer.
    virtual bool Clear(const TRect* rects, uint32_t flags, uint32_t colour, float depth,
                       int32_t count) = 0;
    // nil: the back buffer. The surface stays the caller's; on success it is the target.
    virtual bool SetRenderTarget(T3DSurface* surface) = 0;
    virtual T3DSurface* GetRenderTarget() = 0;
    // The renderer's own back-buffer surface (the same object on every call).
    virtual bool GetBackBuffer(T3DSurface*& surface) = 0;
    virtual bool SetViewport(const TRect& rect, float minZ, float maxZ) = 0;
    // Draws the list's current range with textureCount textures on stages 0, 1, ...
    virtual bool DrawVertexList(T3DTexture* const* textures, uint32_t flags, T3DVertexList& list,
                                int32_t textureCount) = 0;
    virtual T3DTexture* CreateTexture(uint8_t kind, int32_t width, int32_t height,
                                      bool mipmaps) = 0;
    virtual T3DVertexList* CreateVertexList(int32_t count, uint32_t flags, int32_t pairs) = 0;
    // Copies each of the count source rectangles to its destination rectangle (scaled
    // without filtering when the sizes differ).
    virtual bool CopySurface(T3DSurface& source, T3DSurface& dest, const TRect* sourceRects,
                             const TRect* destRects, int32_t count) = 0;
    virtual bool SetOption(uint8_t blend) = 0;
    virtual bool SetTransform(uint8_t kind, const T3DMatrix& matrix) = 0;
    virtual bool SetClipping(bool on) = 0;
    // True: no culling; false: counter-clockwise triangles are culled.
    virtual bool SetCullingOff(bool off) = 0;
    // The offset between texel and pixel centres.
    virtual void GetTexelOffset(float& x, float& y) = 0;
};

class T3DSurface : public T3DObject {
public:
    // Copies the whole surface into the bitmap at (0, 0), converting the pixel format.
    virtual bool CopyToBitmap(TSysBitmap& bitmap) = 0;
    // A zero size when it cannot be read.
    virtual void GetSize(int32_t& width, int32_t& height) = 0;
    virtual TCommonPixelFormat* GetPixelFormat() = 0;
    // A bitmap over the locked pixels of the rectangle, or nil; pass it to Unlock.
    virtual TRefBitmap* Lock(const TRect& rect, bool readOnly) = 0;
    // Unlocks, frees the bitmap and clears the reference.
    virtual bool Unlock(TRefBitmap*& bitmap) = 0;
};

class T3DTexture : public T3DObject {
public:
    // The surface of a mip level, made once per level and owned by the texture; nil for a
    // level the texture lacks.
    virtual T3DSurface* GetSurface(int32_t level) = 0;
    virtual int32_t GetLevelCount() = 0;
    virtual void Preload() = 0;
    virtual void SetAddressModes(uint8_t u, uint8_t v) = 0;
    virtual void GetAddressModes(uint8_t& u, uint8_t& v) = 0;
    virtual void SetFilter(uint8_t filter) = 0;
    virtual void GetFilter(uint8_t& filter) = 0;
    virtual void SetAnisotropic(bool on) = 0;
};

class T3DVertexList : public T3DObject {
public:
    // What DrawVertexList draws: primitives from the first vertex on.
    virtual bool SetDrawRange(int32_t first, int32_t primitives, uint8_t type) = 0;
    // Copies count source vertices from index on into the slots from first on; a range
    // outside the list is a failed assertion.
    virtual bool SetVertices(int32_t first, const T3DSourceVertex* source, int32_t count,
                             int32_t index) = 0;
};

// The 3D engine factory: a new engine (the caller owns it) or nil when there is no 3D
// device. The Direct3D 9 unit fills it at start-up; tests may put a fake in.
using T3DEngineFactory = T3DEngine* (*)();
extern T3DEngineFactory Create3DEngineHook;
// The hook's engine, or nil when the hook is empty or answers nil.
TOwned<T3DEngine> Create3DEngine();
