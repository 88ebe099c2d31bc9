// An engine that wraps another one (the real Direct3D 9 engine under Wine, or the fake) and
// answers a chosen result state on chosen calls, so that tests can lose the device at a
// moment of their choosing over a device that otherwise really draws. Calls that are not
// scripted to fail go through to the wrapped objects, whose result state is passed on.
// Textures, vertex lists and surfaces are the wrapped renderer's own objects.
#pragma once

#include "KivLib2/3DBasics/kiv3DDevice.h"
#include "tests/support/Fake3DEngine.h"

#include <memory>

class TLosing3DRenderer : public T3DRenderer {
public:
    TLosing3DRenderer(std::shared_ptr<TFake3DScript> script, T3DRenderer* inner);
    void Dispose() override;

    bool BeginScene() override;
    bool EndScene() override;
    bool Present(const TRect* sourceRects, int32_t count, const TRect* destRects) override;
    bool Clear(const TRect* rects, uint32_t flags, uint32_t colour, float depth,
               int32_t count) override;
    bool SetRenderTarget(T3DSurface* surface) override;
    T3DSurface* GetRenderTarget() override { return m_inner->GetRenderTarget(); }
    bool GetBackBuffer(T3DSurface*& surface) override;
    bool SetViewport(const TRect& rect, float minZ, float maxZ) override;
    bool DrawVertexList(T3DTexture* const* textures, uint32_t flags, T3DVertexList& list,
                        int32_t textureCount) override;
    T3DTexture* CreateTexture(uint8_t kind, int32_t width, int32_t height, bool mipmaps) override;
    T3DVertexList* CreateVertexList(int32_t count, uint32_t flags, int32_t pairs) override;
    bool CopySurface(T3DSurface& source, T3DSurface& dest, const TRect* sourceRects,
                     const TRect* destRects, int32_t count) override;
    bool SetOption(uint8_t blend) override { return m_inner->SetOption(blend); }
    bool SetTransform(uint8_t kind, const T3DMatrix& matrix) override;
    bool SetClipping(bool on) override;
    bool SetCullingOff(bool off) override;
    void GetTexelOffset(float& x, float& y) override { m_inner->GetTexelOffset(x, y); }

    T3DRenderer& Inner() { return *m_inner; }

private:
    // The scripted answer for op; Ok means the call goes through.
    bool Pass(const char* op) { return SetResult(m_script->Answer(op)); }
    // Takes the wrapped renderer's state after a call that went through.
    bool Took(bool ok) {
        SetResult(m_inner->ResultState());
        return ok;
    }
    template <class T>
    T* TookObject(T* object) {
        SetResult(m_inner->ResultState());
        return object;
    }

    std::shared_ptr<TFake3DScript> m_script;
    TOwned<T3DRenderer> m_inner;
};

class TLosing3DEngine : public T3DEngine {
public:
    // Owns the wrapped engine.
    explicit TLosing3DEngine(T3DEngine* inner);
    void Dispose() override;

    int32_t FindBestAdapter(const TRect& rect) override { return m_inner->FindBestAdapter(rect); }
    int32_t GetCapability(WideStringView name, int32_t adapter) override;
    bool GetDisplayMode(T3DDisplayMode& mode, int32_t adapter) override;
    T3DRenderer* CreateRenderer(const T3DRendererParams& params) override;
    bool IsDeviceUsable() override;

    TFake3DScript& Script() { return *m_script; }
    T3DEngine& Inner() { return *m_inner; }

private:
    std::shared_ptr<TFake3DScript> m_script;
    TOwned<T3DEngine> m_inner;
};
