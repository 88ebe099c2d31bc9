/*
 * Wraps an engine and its renderers so that a test script can make chosen calls fail. A scripted
 * call asks the script for an answer under its own name; a failing answer becomes the result state
 * and the wrapped object is normally left alone, while Ok lets the call through and the wrapped
 * object's state is copied afterwards. The engine hands its script to each renderer it creates, so
 * one script steers them all.
 */
#include "tests/support/Losing3DEngine.h"

TLosing3DRenderer::TLosing3DRenderer(std::shared_ptr<TFake3DScript> script, T3DRenderer* inner)
    : m_script(std::move(script)), m_inner(inner) {}

// The wrapped renderer goes first, then the base part. The forwarding methods use m_inner without
// a check, so none may be called after this.
void TLosing3DRenderer::Dispose() {
    m_inner.reset();
    T3DRenderer::Dispose();
}

bool TLosing3DRenderer::BeginScene() {
    return Pass("BeginScene") && Took(m_inner->BeginScene());
}

bool TLosing3DRenderer::EndScene() {
    // A scene that was begun is ended on the device even when the answer is a failure, so
    // the device is not left inside a scene.
    bool ok = m_inner->EndScene();
    // On a scripted failure Took is not reached, so the scripted state stays and the device's own
    // answer in ok is dropped.
    return Pass("EndScene") && Took(ok);
}

bool TLosing3DRenderer::Present(const TRect* sourceRects, int32_t count, const TRect* destRects) {
    return Pass("Present") && Took(m_inner->Present(sourceRects, count, destRects));
}

bool TLosing3DRenderer::Clear(const TRect* rects, uint32_t flags, uint32_t colour, float depth,
                              int32_t count) {
    return Pass("Clear") && Took(m_inner->Clear(rects, flags, colour, depth, count));
}

bool TLosing3DRenderer::SetRenderTarget(T3DSurface* surface) {
    return Pass("SetRenderTarget") && Took(m_inner->SetRenderTarget(surface));
}

bool TLosing3DRenderer::GetBackBuffer(T3DSurface*& surface) {
    return Pass("GetBackBuffer") && Took(m_inner->GetBackBuffer(surface));
}

bool TLosing3DRenderer::SetViewport(const TRect& rect, float minZ, float maxZ) {
    return Pass("SetViewport") && Took(m_inner->SetViewport(rect, minZ, maxZ));
}

bool TLosing3DRenderer::DrawVertexList(T3DTexture* const* textures, uint32_t flags,
                                       T3DVertexList& list, int32_t textureCount) {
    return Pass("DrawVertexList") &&
           Took(m_inner->DrawVertexList(textures, flags, list, textureCount));
}

// Null comes back both for a scripted failure and when the wrapped renderer makes nothing; the
// result state tells which error it was.
T3DTexture* TLosing3DRenderer::CreateTexture(uint8_t kind, int32_t width, int32_t height,
                                             bool mipmaps) {
    return Pass("CreateTexture") ? TookObject(m_inner->CreateTexture(kind, width, height, mipmaps))
                                 : nullptr;
}

T3DVertexList* TLosing3DRenderer::CreateVertexList(int32_t count, uint32_t flags, int32_t pairs) {
    return Pass("CreateVertexList") ? TookObject(m_inner->CreateVertexList(count, flags, pairs))
                                    : nullptr;
}

bool TLosing3DRenderer::CopySurface(T3DSurface& source, T3DSurface& dest, const TRect* sourceRects,
                                    const TRect* destRects, int32_t count) {
    return Pass("CopySurface") &&
           Took(m_inner->CopySurface(source, dest, sourceRects, destRects, count));
}

bool TLosing3DRenderer::SetTransform(uint8_t kind, const T3DMatrix& matrix) {
    return Pass("SetTransform") && Took(m_inner->SetTransform(kind, matrix));
}

bool TLosing3DRenderer::SetClipping(bool on) {
    return Pass("SetClipping") && Took(m_inner->SetClipping(on));
}

bool TLosing3DRenderer::SetCullingOff(bool off) {
    return Pass("SetCullingOff") && Took(m_inner->SetCullingOff(off));
}

TLosing3DEngine::TLosing3DEngine(T3DEngine* inner)
    : m_script(std::make_shared<TFake3DScript>()), m_inner(inner) {}

void TLosing3DEngine::Dispose() {
    m_inner.reset();
    T3DEngine::Dispose();
}

// A scripted failure gives 0, which the wrapped engine may also answer, so callers need the result
// state to tell them apart.
int32_t TLosing3DEngine::GetCapability(WideStringView name, int32_t adapter) {
    if (!SetResult(m_script->Answer("GetCapability")))
        return 0;
    int32_t value = m_inner->GetCapability(name, adapter);
    SetResult(m_inner->ResultState());
    return value;
}

bool TLosing3DEngine::GetDisplayMode(T3DDisplayMode& mode, int32_t adapter) {
    if (!SetResult(m_script->Answer("GetDisplayMode")))
        return false;
    bool ok = m_inner->GetDisplayMode(mode, adapter);
    SetResult(m_inner->ResultState());
    return ok;
}

T3DRenderer* TLosing3DEngine::CreateRenderer(const T3DRendererParams& params) {
    if (!SetResult(m_script->Answer("CreateRenderer")))
        return nullptr;
    T3DRenderer* inner = m_inner->CreateRenderer(params);
    SetResult(m_inner->ResultState());
    // The new wrapper owns inner and shares the script, which therefore lives on if the engine
    // goes first. A null inner stays null instead of being wrapped, so callers can test for
    // failure as usual.
    return inner ? new TLosing3DRenderer(m_script, inner) : nullptr;
}

bool TLosing3DEngine::IsDeviceUsable() {
    // The answer is compared directly, without SetResult, so asking does not change this engine's
    // stored result state.
    return m_script->Answer("IsDeviceUsable") == ResultOk && m_inner->IsDeviceUsable();
}
