// A fake 3D engine behind the abstract 3D device, for host tests: it records every call by
// name, answers a chosen result state (InvalidCall, DeviceLost, Other) on chosen calls, and
// rasterises triangles into 32-bit surfaces in memory so that tests can read pixels. It has
// no lighting, no depth buffer, no lines or points (they are recorded and drawn as nothing)
// and samples textures from level 0 without filtering; several texture stages cascade as on
// the device (select or modulate colour and alpha).
#pragma once

#include "KivLib2/3DBasics/kiv3DDevice.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

// The projection that maps pixel coordinates of a w x h viewport (x right, y down) onto it.
T3DMatrix PixelProjection(int32_t w, int32_t h);

// What the engine and everything it made share: the call log and the failure plan.
struct TFake3DScript {
    // Every call by its operation name ("BeginScene", "CreateTexture", ...), in order.
    std::vector<std::string> Calls;
    // The next `times` calls of op answer state (times < 0: every call from now on).
    void Fail(const std::string& op, uint8_t state, int32_t times = 1);
    void ClearFailures() { m_plan.clear(); }
    // Records the call and gives the state it must answer.
    uint8_t Answer(const std::string& op);
    // How many calls of op were recorded.
    int32_t CountOf(const std::string& op) const;

private:
    struct Plan {
        uint8_t State;
        int32_t Times;
    };
    std::map<std::string, Plan> m_plan;
};

class TFake3DSurface : public T3DSurface {
public:
    TFake3DSurface(std::shared_ptr<TFake3DScript> script, int32_t width, int32_t height,
                   bool renderTarget);

    bool CopyToBitmap(TSysBitmap& bitmap) override;
    void GetSize(int32_t& width, int32_t& height) override;
    TCommonPixelFormat* GetPixelFormat() override;
    TRefBitmap* Lock(const TRect& rect, bool readOnly) override;
    bool Unlock(TRefBitmap*& bitmap) override;

    int32_t Width() const { return m_width; }
    int32_t Height() const { return m_height; }
    bool IsRenderTarget() const { return m_renderTarget; }
    uint32_t Pixel(int32_t x, int32_t y) const { return m_pixels[size_t(y * m_width + x)]; }
    void SetPixel(int32_t x, int32_t y, uint32_t colour) {
        m_pixels[size_t(y * m_width + x)] = colour;
    }
    bool IsLocked() const { return m_locked; }

private:
    std::shared_ptr<TFake3DScript> m_script;
    int32_t m_width;
    int32_t m_height;
    bool m_renderTarget;
    bool m_locked = false;
    std::vector<uint32_t> m_pixels;
};

class TFake3DTexture : public T3DTexture {
public:
    TFake3DTexture(std::shared_ptr<TFake3DScript> script, uint8_t kind, int32_t width,
                   int32_t height, int32_t levels);
    void Dispose() override;

    T3DSurface* GetSurface(int32_t level) override;
    int32_t GetLevelCount() override { return int32_t(m_levels.size()); }
    void Preload() override;
    void SetAddressModes(uint8_t u, uint8_t v) override;
    void GetAddressModes(uint8_t& u, uint8_t& v) override;
    void SetFilter(uint8_t filter) override { m_filter = filter; }
    void GetFilter(uint8_t& filter) override { filter = m_filter; }
    void SetAnisotropic(bool on) override { m_anisotropic = on; }

    uint8_t Kind() const { return m_kind; }
    bool Anisotropic() const { return m_anisotropic; }
    TFake3DSurface& Level(int32_t level) { return *m_levels[size_t(level)]; }
    // The bytes its levels hold, 4 a texel.
    int64_t Bytes() const {
        int64_t bytes = 0;
        for (const TOwned<TFake3DSurface>& level : m_levels)
            bytes += int64_t(level->Width()) * level->Height() * 4;
        return bytes;
    }

private:
    std::shared_ptr<TFake3DScript> m_script;
    uint8_t m_kind;
    uint8_t m_addressU = AddressWrap;
    uint8_t m_addressV = AddressWrap;
    uint8_t m_filter = FilterPoint;
    bool m_anisotropic = false;
    std::vector<TOwned<TFake3DSurface>> m_levels;
};

class TFake3DVertexList : public T3DVertexList {
public:
    TFake3DVertexList(std::shared_ptr<TFake3DScript> script, int32_t count, uint32_t flags,
                      int32_t pairs);

    bool SetDrawRange(int32_t first, int32_t primitives, uint8_t type) override;
    bool SetVertices(int32_t first, const T3DSourceVertex* source, int32_t count,
                     int32_t index) override;

    uint32_t Flags() const { return m_flags; }
    int32_t Pairs() const { return m_pairs; }
    int32_t First() const { return m_first; }
    int32_t Primitives() const { return m_primitives; }
    uint8_t Type() const { return m_type; }
    const std::vector<T3DSourceVertex>& Vertices() const { return m_vertices; }

private:
    std::shared_ptr<TFake3DScript> m_script;
    uint32_t m_flags;
    int32_t m_pairs;
    int32_t m_first = 0;
    int32_t m_primitives = 0;
    uint8_t m_type = PrimitiveTriangleList;
    std::vector<T3DSourceVertex> m_vertices;
};

class TFake3DRenderer : public T3DRenderer {
public:
    TFake3DRenderer(std::shared_ptr<TFake3DScript> script, const T3DRendererParams& params);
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

    const T3DRendererParams& Params() const { return m_params; }
    // The last matrix set of a kind (world, view, projection).
    const T3DMatrix& Transform(uint8_t kind) const { return m_transforms[kind]; }
    TFake3DSurface& BackBuffer() { return *m_backBuffer; }
    bool InScene() const { return m_inScene; }
    int32_t Presented() const { return m_presented; }
    uint8_t Blend() const { return m_blend; }
    const TRect& Viewport() const { return m_viewport; }

private:
    // The triangle a, b, c of the list into the current target.
    // Textured draws run the stage cascade over the given textures: stage s samples its
    // texture at the vertices' pair s and selects it or modulates what the stage before gave.
    void DrawTriangle(const T3DSourceVertex& a, const T3DSourceVertex& b, const T3DSourceVertex& c,
                      TFake3DTexture* const* textures, int32_t stages, uint32_t flags,
                      uint32_t listFlags);

    std::shared_ptr<TFake3DScript> m_script;
    T3DRendererParams m_params;
    TOwned<TFake3DSurface> m_backBuffer;
    TFake3DSurface* m_target = nullptr;
    TRect m_viewport;
    float m_minZ = 0;
    float m_maxZ = 1;
    T3DMatrix m_transforms[3];
    uint8_t m_blend = BlendAdd;
    bool m_cullingOff = false;
    bool m_clipping = true;
    bool m_inScene = false;
    int32_t m_presented = 0;
};

class TFake3DEngine : public T3DEngine {
public:
    TFake3DEngine();

    int32_t FindBestAdapter(const TRect& rect) override;
    int32_t GetCapability(WideStringView name, int32_t adapter) override;
    bool GetDisplayMode(T3DDisplayMode& mode, int32_t adapter) override;
    T3DRenderer* CreateRenderer(const T3DRendererParams& params) override;
    bool IsDeviceUsable() override;

    std::shared_ptr<TFake3DScript> Script() const { return m_script; }
    // The monitors of the adapters, in adapter order (one 1024 x 768 monitor at first).
    std::vector<TRect> Monitors;
    std::map<T3DCapability, int32_t> Capabilities;
    T3DDisplayMode Mode;
    bool Usable = true;

private:
    std::shared_ptr<TFake3DScript> m_script;
};
