#include "KivLib2/3DEngine/kivD3DDrawer.h"

#include "KivLib2/KivClasses/KivFilter.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

// The one application object of the process; main thread, but the lock keeps a stray
// second caller from making two.
std::mutex g_appMutex;
TOwned<TD3DApp> g_app;

// Runs a device-touching operation: layer errors become the contract's exceptions, the
// contract's own pass unchanged, anything else is a device failure.
template <class F>
void DeviceCall(F&& operation) {
    try {
        operation();
    } catch (const ED3DError& e) {
        RaiseDeviceError(e);
        throw EDeviceError(e.Message());
    } catch (const EDeviceLost&) {
        throw;
    } catch (const EDeviceError&) {
        throw;
    } catch (const Exception& e) {
        throw EDeviceError(e.Message());
    } catch (const std::exception& e) {
        throw EDeviceError(e.what());
    }
}

bool IsEmptyRect(const TRect& r) {
    return r.Left >= r.Right || r.Top >= r.Bottom;
}

TPoint3F Add(const TPoint3F& a, const TPoint3F& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
TPoint3F Scale(const TPoint3F& a, float s) {
    return {a.x * s, a.y * s, a.z * s};
}
float Length(const TPoint3F& a) {
    return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
}

} // namespace

TD3DApp* GetD3DApp(bool create) {
    std::lock_guard<std::mutex> hold(g_appMutex);
    if (!g_app && create)
        g_app.reset(new TD3DApp);
    return HasEngine(g_app.get()) ? g_app.get() : nullptr;
}

void FinalizeD3DDrawerUnit() {
    std::lock_guard<std::mutex> hold(g_appMutex);
    g_app.reset();
}

void RaiseDeviceError(const ED3DError& error) {
    if (error.State == ResultOk)
        return;
    if (error.State == ResultDeviceLost)
        throw EDeviceLost(error.Message());
    throw EDeviceError(error.Message());
}

// ---- TD3DDrawer --------------------------------------------------------------------------

TD3DDrawer::TD3DDrawer(TD3DApp* app)
    : m_app(app), m_screen(new TD3DScreen(app)), m_lock(new TSafeCriticalSection) {}

TD3DDrawer::~TD3DDrawer() {
    Dispose();
}

void TD3DDrawer::Dispose() {
    // The screen goes first: it releases and detaches every device resource registered with
    // it, so the objects freed after it find nothing left to release.
    m_screen.reset();
    Ready = false;
    TDeviceDrawer::Dispose();
}

TColorValue TD3DDrawer::ApplyOpacity(TColorValue colour, float opacity) {
    if (!(opacity < 100.0f))
        return colour;
    // In doubles, so that whole results (50 % of 128) stay whole on every floating-point unit.
    const double scaled = std::clamp(double(opacity) * double(colour >> 24) * 0.01, 0.0, 255.0);
    // NaN compares false everywhere: it gives a transparent colour, not an undefined one.
    const uint32_t a = scaled >= 0.0 ? uint32_t(scaled) : 0u;
    return (colour & 0x00FFFFFFu) | (a << 24);
}

void TD3DDrawer::BoxCornerColours(uint8_t fillType, TColorValue c1, TColorValue c2,
                                  TColorValue corners[4]) {
    const TColorValue mid = AverageColor(c1, c2);
    // Top-left, top-right, bottom-right, bottom-left for each fill type.
    const TColorValue table[9][4] = {
        {c1, mid, c2, mid}, {mid, c1, mid, c2}, {c2, mid, c1, mid},
        {mid, c2, mid, c1}, {c2, c2, c1, c1},   {c1, c1, c2, c2},
        {c1, c2, c2, c1},   {c2, c1, c1, c2},   {c1, c1, c1, c1},
    };
    Assert(fillType <= BoxFillSolid, "TD3DDrawer.DrawBox - unknown fill type");
    std::copy(table[fillType], table[fillType] + 4, corners);
}

TRect TD3DDrawer::CentredContent(const TRect& clip, int32_t width, int32_t height) {
    // lrint rounds halves to even in the default rounding mode.
    int32_t left = int32_t(std::lrint((double(clip.Left) + clip.Right - width) / 2.0));
    int32_t top = int32_t(std::lrint((double(clip.Top) + clip.Bottom - height) / 2.0));
    return {left, top, left + width, top + height};
}

void TD3DDrawer::BeginFrame() {
    DeviceCall([&] {
        m_screen->BeginScene();
        m_contentRect = GetClipRect();
        if (m_hasContentSize)
            SetContentSize(m_contentSize.cx, m_contentSize.cy);
    });
    TDeviceDrawer::BeginFrame();
}

void TD3DDrawer::EndFrame(TDrawItem* overlay) {
    TDeviceDrawer::EndFrame(overlay);
}

void TD3DDrawer::Present() {
    // While capturing, the frame stays in the back buffer for CopyToBitmap.
    DeviceCall([&] { m_screen->EndScene(!Capture); });
}

TRect TD3DDrawer::GetScreenRect() {
    return m_screen->GetTargetRect();
}

int32_t TD3DDrawer::GetTargetDepth() {
    return m_screen->GetTargetDepth();
}

void TD3DDrawer::InitDevice(void* window, const TRect& rect, bool exclusive) {
    TLockScope hold(*m_lock);
    ReleaseDevice();
    if (IsEmptyRect(rect))
        return;
    DeviceCall([&] {
        m_screen->InitDevice(window, rect, exclusive);
        SetDeviceRect(m_screen->ScreenRect);
        Ready = true;
    });
}

void TD3DDrawer::ReleaseDevice() {
    TLockScope hold(*m_lock);
    if (!Ready)
        return;
    Ready = false;
    DeviceCall([&] { m_screen->ReleaseDevice(); });
}

void TD3DDrawer::PrepareImage(TImage*, const TImageDrawParams&) {
    TLockScope hold(*m_lock);
}

void TD3DDrawer::ReleaseImage(TImage*) {
    TLockScope hold(*m_lock);
}

void TD3DDrawer::SetContentSize(int32_t width, int32_t height) {
    m_hasContentSize = true;
    m_contentSize = {width, height};
    TRect clip = GetClipRect();
    if (!IsEmptyRect(clip))
        m_contentRect = CentredContent(clip, width, height);
}

void TD3DDrawer::Clear(TColorValue colour) {
    DeviceCall([&] { m_screen->Clear(colour); });
}

void TD3DDrawer::FillRect(TColorValue colour, const TRect& rect) {
    DeviceCall([&] { m_screen->FillRect(colour, rect); });
}

void TD3DDrawer::DrawItem(TDrawItem* item) {
    TDeviceDrawer::DrawItem(item);
}

void TD3DDrawer::DrawTransition(TDrawItem* outgoing, TDrawItem* incoming, TFilterParams* filter,
                                bool hold) {
    auto* kiv = hold ? nullptr : dynamic_cast<TKivFilter*>(filter);
    if (kiv == nullptr) {
        DrawItem(outgoing);
        return;
    }
    DrawItem(incoming);
}

void TD3DDrawer::DrawImage(TImage*, TPoint3F, TPoint2F, TPoint3F, TPoint3F,
                           const TImageDrawParams&) {}

void TD3DDrawer::DrawBox(TPoint3F position, TPoint2F pivot, TPoint3F axisX, TPoint3F axisY,
                         TBoxRecord& box) {
    if (!(box.Opacity > 0.0f))
        return;
    const TPoint2F offset = Offset2D();
    const TPoint3F tl = Add(Add(Add(position, {offset.x, offset.y, 0}), Scale(axisX, -pivot.x)),
                            Scale(axisY, -pivot.y));
    const TPoint3F w = Scale(axisX, float(box.Width));
    const TPoint3F h = Scale(axisY, float(box.Height));
    const TPoint3F tr = Add(tl, w), bl = Add(tl, h), br = Add(tr, h);
    TColorValue corners[4];
    BoxCornerColours(box.FillType, ApplyOpacity(box.Color1, box.Opacity),
                     ApplyOpacity(box.Color2, box.Opacity), corners);
    const float lw = Length(w), lh = Length(h);
    if (box.AntiAliased && std::min(lw, lh) > 3.0f) {
        // Relative edge widths the anti-aliaser uses; filled in for every anti-aliased box.
        const float ratio = lw / lh;
        const float e = 200.0f / std::max(lh, lw) * 1.33f;
        if (ratio > 1.0f) {
            box.EdgeWidthY = ratio * e;
            box.EdgeWidthX = e;
        } else {
            box.EdgeWidthY = e;
            box.EdgeWidthX = e / ratio;
        }
    }
    DeviceCall([&] {
        m_screen->DrawColoredTriangle(bl, tl, tr, corners[3], corners[0], corners[1]);
        m_screen->DrawColoredTriangle(bl, tr, br, corners[3], corners[1], corners[2]);
    });
}

void TD3DDrawer::FillRectF(TPoint2F p1, TPoint2F p2, TColorValue colour) {
    DeviceCall([&] {
        m_screen->DrawColoredTriangle2D(p1, {p2.x, p1.y}, p2, colour, colour, colour);
        m_screen->DrawColoredTriangle2D(p1, p2, {p1.x, p2.y}, colour, colour, colour);
    });
}

void TD3DDrawer::DrawMasked(TDrawItem*, std::span<const TMaskRecord>, uint8_t, TColorValue,
                            TImage*) {}

bool TD3DDrawer::CopyToBitmap(TBitmap* bitmap) {
    if (!Capture)
        return true;
    auto* target = dynamic_cast<TSysBitmap*>(bitmap);
    T3DRenderer* renderer = m_screen->Renderer.get();
    T3DSurface* surface = nullptr;
    if (target == nullptr || renderer == nullptr || !renderer->GetBackBuffer(surface) ||
        surface == nullptr)
        return false;
    return surface->CopyToBitmap(*target);
}

void TD3DDrawer::SetViewport(const TRect& viewport, TSize logicalSize) {
    TDeviceDrawer::SetViewport(viewport, logicalSize);
    // On the screen the projection covers the screen rectangle: the back buffer itself may be
    // larger (windowed devices get one of the display mode's size).
    if (m_screen->Renderer && m_screen->GetTargetDepth() == 1)
        SetLogicalProjection(m_screen->ScreenRect);
}

void TD3DDrawer::SetLogicalProjection(const TRect& target) {
    // The logical size is mapped onto the viewport rectangle, as on every drawer: a logical
    // point (x, y) lands on the window pixel (v.left + x * v.width / logical width, ...). The
    // screen's projection maps a rectangle of its pixel space onto the whole target, so the
    // target's rectangle is handed over in logical units.
    const TRect v = GetViewport();
    const TSize logical = GetLogicalSize();
    if (IsEmptyRect(v) || IsEmptyRect(target) || logical.cx <= 0 || logical.cy <= 0 ||
        m_screen->ProjWidth <= 0 || m_screen->ProjHeight <= 0)
        return;
    const double kx = double(logical.cx) / v.Width();
    const double ky = double(logical.cy) / v.Height();
    m_screen->SetProjection2D(float((target.Left - v.Left) * kx), float((target.Top - v.Top) * ky),
                              float(target.Width() * kx), float(target.Height() * ky),
                              float(m_screen->ProjWidth), float(m_screen->ProjHeight));
}
