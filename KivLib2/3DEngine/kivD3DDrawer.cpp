#include "KivLib2/3DEngine/kivD3DDrawer.h"

#include "KivLib2/3DEngine/rixDrawFilter.h"
#include "KivLib2/3DEngine/rixDrawFilter5.h"
#include "KivLib2/3DEngine/rixFilterFactory.h"
#include "KivLib2/KivClasses/KivFilter.h"
#include "RixLib/Graphics/rixBitmapUtils.h"
#include "RixLib/Win32/tyrLog.h"
#include "RixLib/rixNumberText.h"
#include "RixLib/rixUTF8.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>
#include <string>

namespace {

// The one application object of the process; main thread, but the lock keeps a stray
// second caller from making two.
std::mutex g_appMutex;
TOwned<TD3DApp> g_app;

// Runs an operation: layer errors become the contract's exceptions and the contract's own
// pass unchanged; any other failure goes to `other` with its message, which raises.
template <class F, class G>
void MapFailures(F&& operation, G&& other) {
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
        other(e.Message());
    } catch (const std::exception& e) {
        other(std::string(e.what()));
    }
}

// A device-touching operation: any other failure is a device failure too.
template <class F>
void DeviceCall(F&& operation) {
    MapFailures(std::forward<F>(operation),
                [](const std::string& message) { throw EDeviceError(message); });
}

// Left in a transition record whose filter failed: the rest of that transition shows the
// incoming slide.
class TFailedTransition : public TCommonObject {};

// A filter's own failure (not the device's), carried out of the lock to DrawTransition.
struct EFilterFailed {};

// What a texture takes a pixel of its level: 4 bytes held twice (see the textures' charge),
// and a third more for the mip chain.
int64_t TextureBytesPerPixel(const TImageDrawParams& params) {
    return params.MipMapped ? 11 : 8;
}

// The picture's level at the drawn shift. Room is asked first for it (unless it is made) and
// for its textures beside it: a picture that could not be had whole makes nothing.
TSysBitmap* TextureLevel(TImage& image, const TImageDrawParams& params) {
    const int32_t shift = std::max(0, params.MipShift);
    RequirePictureRoom(image, shift, TextureBytesPerPixel(params));
    return dynamic_cast<TSysBitmap*>(
        GetDrawnLevel(*image.Store(), shift, nullptr, TSysBitmap::ClassInfo()));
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

template <class F>
void TD3DDrawer::DeviceWork(F&& operation) {
    // Every device call of the engine and the loader thread runs under the one lock.
    TLockScope hold(*m_lock);
    DeviceCall(std::forward<F>(operation));
}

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
    : m_app(app), m_screen(new TD3DScreen(app)), m_lock(new TSafeCriticalSection) {
    m_releaser = PictureMemory().AddReleaser([this] { return LetSpareTileGo(); });
}

int64_t TD3DDrawer::LetSpareTileGo() {
    // Any thread that ran short: tiles are device objects, freed only under the lock, and the
    // lock is never waited for here (its holder may be the one charging).
    if (!m_lock->TryEnter()) {
        m_trimWanted = true;
        return 0;
    }
    TOnLeave leave([this] { m_lock->Leave(); });
    return m_textureManager ? m_textureManager->ReleaseOldestSpareTile() : 0;
}

void TD3DDrawer::TrimSpareTiles() {
    if (!m_trimWanted.exchange(false) || !m_textureManager)
        return;
    TPictureMemory& memory = PictureMemory();
    while (memory.Used() > memory.Limit() - memory.Limit() / 8 &&
           m_textureManager->ReleaseOldestSpareTile() > 0) {
    }
}

TTextureStore2* TD3DDrawer::PictureCache(TImage* image, bool create) {
    if (image == nullptr || image->Store() == nullptr)
        return nullptr;
    if (!m_textureManager) {
        if (!create)
            return nullptr;
        m_textureManager.reset(new TTextureManager6(m_screen.get()));
    }
    return AttachedTextureStore(*image->Store(), *m_textureManager, create);
}

template <class F>
bool TD3DDrawer::PictureWork(TImage* image, const TImageDrawParams& params, bool inFrame,
                             F&& work) {
    {
        TLockScope hold(*m_lock);
        // A picture left out waits until the memory may hold it, so that a slide short of
        // memory costs no work on the passes between. One whose level failed for good is not
        // short of anything: memory coming back would not bring it, so it is not counted.
        TTextureStore2* cache = PictureCache(image, false);
        if (cache != nullptr &&
            (cache->Failed || !cache->Retry.Due(PictureMemory(), RetryClock()))) {
            if (inFrame && !cache->Failed)
                NoteLeftOut(cache->Retry.Wanted());
            return false;
        }
    }
    // The bytes the picture memory refused, when it was the one that refused.
    TPictureShortageScope shortage;
    try {
        work();
        TLockScope hold(*m_lock);
        if (TTextureStore2* cache = PictureCache(image, false)) {
            cache->Retry.Clear();
            // The log says what a slide lacks in the end, not only what it lacked once.
            if (inFrame && std::exchange(cache->ShortNoted, false))
                LogLine(u"TD3DDrawer: a picture of " + IntToTextW(image->Width()) + u" x " +
                        IntToTextW(image->Height()) + u" left out before is drawn");
        }
        return true;
    } catch (const EOutOfMemory& e) {
        LeavePictureOut(image, params, inFrame,
                        shortage.Short() ? TPictureMemory::LastRefusedBytes() : 0,
                        u"short of memory (" + UTF8ToWide(e.Message()) + u")");
    } catch (const std::bad_alloc&) {
        LeavePictureOut(image, params, inFrame, 0, u"short of memory (no memory)");
    } catch (const EPictureLevelFailed& e) {
        LeavePictureOut(image, params, inFrame, -1,
                        u"its level failed (" + UTF8ToWide(e.Message()) + u")");
    }
    return false;
}

void TD3DDrawer::LeavePictureOut(TImage* image, const TImageDrawParams& params, bool inFrame,
                                 int64_t wanted, const WideString& why) {
    if (inFrame && wanted >= 0)
        NoteLeftOut(wanted);
    TLockScope hold(*m_lock);
    if (TTextureStore2* cache = PictureCache(image, true)) {
        // What was had of its textures goes back to the pools, where the budget can take it.
        const int32_t variant =
            TextureVariant(params.AntiAliased, params.MipMapped, params.SimpleBlur);
        if (TMultiTexture6* m = cache->Find(variant, std::max(0, params.MipShift)))
            m->ReleaseTiles();
        if (wanted < 0)
            cache->Failed = true;
        else
            cache->Retry.Refused(wanted, PictureMemory(), RetryClock());
        if (cache->ShortNoted)
            return;
        cache->ShortNoted = true;
    }
    const int32_t w = image ? image->Width() : 0, h = image ? image->Height() : 0;
    LogLine(u"TD3DDrawer: a picture of " + IntToTextW(w) + u" x " + IntToTextW(h) +
            u" is left out, " + why);
}

TD3DDrawer::~TD3DDrawer() {
    Dispose();
}

void TD3DDrawer::Dispose() {
    // Not asked any more once this returns: what it lets go goes next.
    if (m_releaser != 0)
        PictureMemory().RemoveReleaser(std::exchange(m_releaser, 0));
    // The texture manager empties every multi-texture still made over it, so picture caches
    // that outlive this drawer (a switch to software) keep shells that touch nothing. The
    // objects over the screen go while it still exists; the screen then releases and
    // detaches whatever device resource is left registered with it.
    m_antialiaser.reset();
    m_textureManager.reset();
    m_effecter.reset();
    m_buffer.reset();
    m_maskBuffer.reset();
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

TRect TD3DDrawer::CentredContent(const TRect& clip, int32_t width, int32_t height) {
    // lrint rounds halves to even in the default rounding mode.
    int32_t left = int32_t(std::lrint((double(clip.Left) + clip.Right - width) / 2.0));
    int32_t top = int32_t(std::lrint((double(clip.Top) + clip.Bottom - height) / 2.0));
    return {left, top, left + width, top + height};
}

void TD3DDrawer::BeginFrame() {
    DeviceWork([&] {
        // A frame starts on the screen, whatever a failed frame before it left selected; a
        // frame opened by an off-screen render starts on that render's target.
        if (!m_renderingOffscreen && m_screen->ResetTargets())
            RestoreScreenProjection();
        if (m_effecter)
            m_effecter->SetClipRect(GetClipRect());
        TrimSpareTiles();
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
    DeviceWork([&] { m_screen->EndScene(!Capture); });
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
    DeviceWork([&] {
        m_screen->InitDevice(window, rect, exclusive);
        SetDeviceRect(m_screen->ScreenRect);
        Ready = true;
        const TRect screen = m_screen->ScreenRect;
        if (!m_effecter)
            m_effecter.reset(new TRenderTargetD3DEffecter(m_screen.get()));
        m_effecter->SetScreenRect(screen);
        if (!m_buffer)
            m_buffer.reset(new TD3DBuffer(m_screen.get(), 0));
        m_buffer->SetSize(screen.Width(), screen.Height());
        if (!m_maskBuffer)
            m_maskBuffer.reset(new TD3DBuffer(m_screen.get(), 1));
        m_maskBuffer->SetSize(screen.Width(), screen.Height());
        // A viewport set before the device was made (again) holds for the new one.
        SetLogicalProjection(screen);
    });
}

void TD3DDrawer::ReleaseDevice() {
    TLockScope hold(*m_lock);
    if (!Ready)
        return;
    Ready = false;
    DeviceWork([&] { m_screen->ReleaseDevice(); });
}

TMultiTexture6* TD3DDrawer::FindMultiTexture(TImage* image, const TImageDrawParams& params,
                                             bool build) {
    TTextureStore2* cache = PictureCache(image, build);
    if (cache == nullptr)
        return nullptr;
    const int32_t variant = TextureVariant(params.AntiAliased, params.MipMapped, params.SimpleBlur);
    const int32_t shift = std::max(0, params.MipShift);
    if (TMultiTexture6* found = cache->Find(variant, shift))
        return found;
    if (!build)
        return nullptr;
    TSysBitmap* level = TextureLevel(*image, params);
    if (level == nullptr || level->Width() <= 0 || level->Height() <= 0)
        return nullptr;
    TMultiTexture6* built = BuildMultiTexture(level, params);
    cache->Put(variant, shift, built);
    return built;
}

int64_t TD3DDrawer::PrepareCost(TImage* image, const TImageDrawParams& params) {
    if (image == nullptr || image->Store() == nullptr)
        return 0;
    TLockScope hold(*m_lock);
    const int32_t shift = std::max(0, params.MipShift);
    bool textured = false;
    if (TMultiTexture6* m = FindMultiTexture(image, params, false)) {
        textured = !m->Tiles.empty();
        for (const TTextureTile* tile : m->Tiles)
            textured = textured && tile->Texture != nullptr;
    }
    return PictureRoomNeeded(*image, shift, textured ? 0 : TextureBytesPerPixel(params));
}

TMultiTexture6* TD3DDrawer::BuildMultiTexture(TSysBitmap* level, const TImageDrawParams& params) {
    TOwned<TSysBitmap> smoothed;
    TSysBitmap* bitmap = level;
    if (params.SimpleBlur) {
        // The smoothing changes the pixels: it works on a copy the multi-texture owns.
        TOwned<TBitmap> copy = level->Clone();
        smoothed.reset(dynamic_cast<TSysBitmap*>(copy.get()));
        Assert(smoothed != nullptr, "TD3DDrawer.BuildMultiTexture - no copy of the level");
        copy.release();
        const TRect all{0, 0, smoothed->Width(), smoothed->Height()};
        const int32_t bytes = smoothed->PixelFormat()->BytesPerPixel();
        if (bytes == 3)
            SmoothRect24(*smoothed, all);
        else if (bytes == 4)
            SmoothRect32(*smoothed, all);
        else
            AssertFailed("TD3DDrawer.BuildMultiTexture - smoothing needs 24 or 32 bits");
        bitmap = smoothed.get();
    }
    TOwned<TMultiTexture6> made(new TMultiTexture6(m_textureManager.get()));
    made->SetBitmap(bitmap, params.SimpleBlur, {0, 0, bitmap->Width(), bitmap->Height()},
                    !params.AntiAliased);
    smoothed.release();
    return made.release();
}

void TD3DDrawer::PrepareImage(TImage* image, const TImageDrawParams& params) {
    if (image == nullptr || image->Store() == nullptr || !Ready)
        return;
    // The level first, outside the lock: decoding a photo or reading a file holds up no frame
    // (the store has a lock of its own). Only the textures are made under the drawer's lock.
    const int32_t shift = std::max(0, params.MipShift);
    if (image->Store()->LevelBitmapCount(shift) == 0 &&
        !PictureWork(image, params, false, [&] { TextureLevel(*image, params); }))
        return;
    size_t tileCount = 0;
    DeviceWork([&] {
        if (!Ready)
            return;
        TrimSpareTiles();
        PictureWork(image, params, false, [&] {
            TMultiTexture6* m = FindMultiTexture(image, params, true);
            if (m == nullptr)
                return;
            m->MipMaps = params.MipMapped;
            if (m->Tiles.empty())
                m->BuildTiles();
            tileCount = m->Tiles.size();
        });
    });
    // One tile at a time under the lock, the entry found again each time: between two tiles
    // the engine may draw, the picture may be released or the device lost.
    for (size_t i = 0; i < tileCount; ++i) {
        TLockScope hold(*m_lock);
        if (!Ready)
            return;
        TMultiTexture6* m = FindMultiTexture(image, params, false);
        if (m == nullptr || i >= m->Tiles.size())
            return;
        try {
            TTextureTile* tile = m->Tiles[i];
            if (!PictureWork(image, params, false, [&] {
                    tile->SetMipMaps(m->MipMaps);
                    tile->Preload();
                }))
                return;
        } catch (const std::exception&) {
            // Left for the draw, which uploads what is missing or reports the device.
            return;
        }
    }
}

void TD3DDrawer::ReleaseImage(TImage* image) {
    if (image == nullptr || image->Store() == nullptr)
        return;
    TLockScope hold(*m_lock);
    ReleaseTextureStores(*image->Store());
}

void TD3DDrawer::SetContentSize(int32_t width, int32_t height) {
    m_hasContentSize = true;
    m_contentSize = {width, height};
    TRect clip = GetClipRect();
    if (!IsEmptyRect(clip))
        m_contentRect = CentredContent(clip, width, height);
}

void TD3DDrawer::Clear(TColorValue colour) {
    DeviceWork([&] { m_screen->Clear(colour); });
}

void TD3DDrawer::FillRect(TColorValue colour, const TRect& rect) {
    DeviceWork([&] { m_screen->FillRect(colour, rect); });
}

void TD3DDrawer::DrawItem(TDrawItem* item) {
    if (item == nullptr || !item->OffScreen || m_renderingOffscreen || !m_effecter ||
        !m_effecter->Inited) {
        TDeviceDrawer::DrawItem(item);
        return;
    }
    RenderItemToTargets(item, false);
    DeviceWork([&] {
        DrawEffecterTargets();
        RestoreScreenProjection();
    });
}

TD3DTriController* TD3DDrawer::RenderItemToTargets(TDrawItem* item, bool edgeMode) {
    TD3DTriController* controller = nullptr;
    struct TClear {
        TD3DDrawer& Self;
        ~TClear() { Self.m_renderingOffscreen = false; }
    } clear{*this};
    DeviceWork([&] {
        controller =
            m_effecter->RenderToTargets(edgeMode, [this, item](TCustomD3DEffecter&, const TRect&) {
                m_renderingOffscreen = true;
                SetLogicalProjection(m_screen->GetTargetRect());
                DrawItem(item);
                m_renderingOffscreen = false;
            });
    });
    return controller;
}

void TD3DDrawer::DrawEffecterTargets() {
    for (int32_t row = 0; row < m_effecter->RowCount; ++row)
        for (int32_t column = 0; column < m_effecter->ColumnCount; ++column) {
            TEffecterTarget target;
            m_effecter->GetTarget(column, row, target);
            TCustomTexture* textures[1] = {target.Texture};
            const TRectF source{0, 0, float(target.Rect.Width()), float(target.Rect.Height())};
            m_screen->DrawTextures(textures, 1, {target.X, target.Y}, {0, 0}, {1, 0}, {0, 1},
                                   source);
        }
}

void TD3DDrawer::RestoreScreenProjection() {
    if (m_screen->GetTargetDepth() != 1)
        return;
    m_screen->SetViewPort(m_screen->ScreenRect, 0, 1);
    SetLogicalProjection(m_screen->ScreenRect);
}

template <class F>
void TD3DDrawer::FilterWork(F&& operation) {
    TLockScope hold(*m_lock);
    MapFailures(std::forward<F>(operation), [](const std::string&) { throw EFilterFailed{}; });
}

void TD3DDrawer::DrawTransition(TDrawItem* outgoing, TDrawItem* incoming, TFilterParams* filter,
                                bool hold) {
    auto* kiv = hold ? nullptr : dynamic_cast<TKivFilter*>(filter);
    if (kiv == nullptr) {
        DrawItem(outgoing);
        return;
    }
    if (dynamic_cast<TFailedTransition*>(kiv->DrawFilter.get()) != nullptr) {
        DrawItem(incoming);
        return;
    }
    try {
        DrawThroughFilter(outgoing, incoming, *kiv);
    } catch (const EFilterFailed&) {
        kiv->DrawFilter.reset(new TFailedTransition);
        DrawItem(incoming);
    }
}

void TD3DDrawer::DrawThroughFilter(TDrawItem* outgoing, TDrawItem* incoming, TKivFilter& kiv) {
    const TRect clip = GetClipRect();
    auto* f = dynamic_cast<TDrawFilter*>(kiv.DrawFilter.get());
    // A filter built for another content or clip rectangle holds geometry of the old ones.
    if (f != nullptr && !f->Matches(m_contentRect, clip)) {
        kiv.DrawFilter.reset();
        f = nullptr;
    }
    if (f == nullptr && kiv.TransitionClass >= 1) {
        FilterWork([&] {
            TOwned<TDrawFilter> made = CreateSizedTransitionFilter(
                m_contentRect, kiv.TransitionClass, kiv.Variant, kiv.Params, kiv.Duration);
            if (made) {
                made->ClipRect = clip;
                f = made.get();
                kiv.DrawFilter.reset(made.release());
            }
        });
    }
    const double progress = kiv.Progress;
    if (f == nullptr || !(progress >= 0.0) || !(progress < double(f->Duration)) || !m_effecter ||
        !m_effecter->Inited) {
        DrawItem(incoming);
        return;
    }
    FilterWork([&] { f->SetPosition(float(progress)); });
    const double t = double(f->Position) * f->InvDuration;
    auto* twoSlides = dynamic_cast<TTwoSlidesEffect*>(f);
    int32_t pass = 0;
    auto through = [&](TDrawItem* item) {
        TD3DTriController* controller = RenderItemToTargets(item, f->EdgeMode != 0);
        FilterWork([&] {
            if (twoSlides != nullptr)
                twoSlides->DrawPass(controller, pass++);
            else
                f->Draw(controller);
            RestoreScreenProjection();
        });
    };
    const bool overturn = dynamic_cast<TOverturnEffect*>(f) != nullptr;
    if (f->Reverse == 0) {
        if (overturn) {
            through(t >= 0.5 ? incoming : outgoing);
        } else if (twoSlides != nullptr) {
            through(t >= 0.5 ? outgoing : incoming);
            through(t >= 0.5 ? incoming : outgoing);
        } else if (auto* push = dynamic_cast<TPushFilter*>(f)) {
            TPoint2F offset;
            FilterWork([&] { offset = push->PushOffset(clip); });
            SetOffset2D(offset);
            try {
                DrawItem(outgoing);
            } catch (...) {
                SetOffset2D({0, 0});
                throw;
            }
            SetOffset2D({0, 0});
            through(incoming);
        } else {
            DrawItem(outgoing);
            through(incoming);
        }
    } else {
        if (overturn) {
            through(t >= 0.5 ? outgoing : incoming);
        } else if (twoSlides != nullptr) {
            through(t >= 0.5 ? incoming : outgoing);
            through(t >= 0.5 ? outgoing : incoming);
        } else {
            DrawItem(incoming);
            through(outgoing);
        }
    }
}

void TD3DDrawer::DrawImage(TImage* image, TPoint3F position, TPoint2F pivot, TPoint3F axisX,
                           TPoint3F axisY, const TImageDrawParams& params) {
    DeviceWork([&] {
        PictureWork(image, params, true, [&] {
            TMultiTexture6* m = FindMultiTexture(image, params, true);
            if (m == nullptr)
                return;
            UpdateMultiTextureParams(*m, params);
            // Every texture first: a picture is drawn whole or not at all.
            if (m->Opacity != 0)
                m->MakeTextures();
            m->Colourise = params.Colorize;
            m->Colour = params.Color;
            const float scale = std::ldexp(1.0f, std::clamp(params.MipShift, 0, 30));
            const TPoint2F p{pivot.x / scale, pivot.y / scale};
            const TPoint2F offset = Offset2D();
            const TPoint3F at{position.x + offset.x, position.y + offset.y, position.z};
            if (IsEmptyRect(params.Crop))
                m->Draw(at, p, Scale(axisX, scale), Scale(axisY, scale));
            else
                m->DrawCropped(at, p, params.Crop, Scale(axisX, scale), Scale(axisY, scale));
        });
    });
}

void TD3DDrawer::UpdateMultiTextureParams(TMultiTexture6& m, const TImageDrawParams& params) {
    const float opacity = std::isfinite(params.Opacity) ? params.Opacity : 0.0f;
    m.Opacity = uint8_t(std::clamp(std::lround(double(opacity) * 2.55), 0L, 255L));
    m.NoFiltering = params.Filtering == 0;
    m.MipMaps = params.MipMapped;
}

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
    const TBoxCorners corners = BoxCornerColors(box.FillType, ApplyOpacity(box.Color1, box.Opacity),
                                                ApplyOpacity(box.Color2, box.Opacity));
    const float lw = Length(w), lh = Length(h);
    DeviceWork([&] {
        if (!box.AntiAliased || !(std::min(lw, lh) > 3.0f)) {
            m_screen->DrawColoredTriangle(bl, tl, tr, corners.BL, corners.TL, corners.TR);
            m_screen->DrawColoredTriangle(bl, tr, br, corners.BL, corners.TR, corners.BR);
            return;
        }
        BoxEdgeWidths(lw, lh, box.EdgeWidthX, box.EdgeWidthY);
        if (!m_antialiaser)
            m_antialiaser.reset(new TBoxAntialiaser(m_screen.get()));
        m_antialiaser->DrawBox(tl, w, h, corners, box.EdgeWidthX, box.EdgeWidthY);
    });
}

void TD3DDrawer::FillRectF(TPoint2F p1, TPoint2F p2, TColorValue colour) {
    DeviceWork([&] {
        m_screen->DrawColoredTriangle2D(p1, {p2.x, p1.y}, p2, colour, colour, colour);
        m_screen->DrawColoredTriangle2D(p1, p2, {p1.x, p2.y}, colour, colour, colour);
    });
}

void TD3DDrawer::DrawMasked(TDrawItem* viewPort, std::span<const TMaskRecord> masks,
                            uint8_t fillMode, TColorValue colour, TImage* pattern) {
    // The content is composed into the cell being rendered: only inside an off-screen render.
    if (!m_effecter || !m_renderingOffscreen || !m_buffer || !m_maskBuffer)
        return;
    const int32_t k = m_effecter->CurrentIndex;
    if (k < 0 || k >= m_buffer->TileCount() || k >= m_maskBuffer->TileCount())
        return;
    DeviceWork([&] {
        struct TMask {
            TMultiTexture6* Texture;
            TPoint2F Pivot;
            TPoint3F AxisX, AxisY;
            const TMaskRecord* Record;
        };
        std::vector<TMask> prepared;
        for (const TMaskRecord& r : masks) {
            TMultiTexture6* m = nullptr;
            // A mask that cannot be had is left out, as a picture is.
            if (!PictureWork(r.Image, r.Params, true,
                             [&] {
                                 m = FindMultiTexture(r.Image, r.Params, true);
                                 if (m != nullptr) {
                                     UpdateMultiTextureParams(*m, r.Params);
                                     if (m->Opacity != 0)
                                         m->MakeTextures();
                                 }
                             }) ||
                m == nullptr)
                continue;
            const float scale = std::ldexp(1.0f, std::clamp(r.Params.MipShift, 0, 30));
            prepared.push_back({m,
                                {r.Pivot.x / scale, r.Pivot.y / scale},
                                Scale(r.AxisX, scale),
                                Scale(r.AxisY, scale),
                                &r});
        }
        const TRect t = m_buffer->Tile(k)->Rect;
        const TRectF tileSource{0, 0, float(t.Width()), float(t.Height())};
        TEffecterTarget cell;
        m_effecter->GetTarget(k % std::max(1, m_effecter->ColumnCount),
                              k / std::max(1, m_effecter->ColumnCount), cell);

        // The content of the view port over its background, into the buffer's cell. The cell
        // leaves the target stack on every way out: left there, every later frame would draw
        // into it instead of the screen.
        {
            m_buffer->SelectTile(k);
            TOnLeave back([&] { m_buffer->SelectTile(-1); });
            if (pattern != nullptr && pattern->Width() > 0 && pattern->Height() > 0) {
                // Anchored at the screen's corner, so that neighbouring cells continue it.
                const int32_t pw = pattern->Width(), ph = pattern->Height();
                for (int32_t r = t.Top / ph; r <= (t.Bottom - 1) / ph; ++r)
                    for (int32_t c = t.Left / pw; c <= (t.Right - 1) / pw; ++c)
                        DrawImage(pattern, {float(pw * c), float(ph * r), 0}, {0, 0}, {1, 0, 0},
                                  {0, 1, 0}, {});
            } else if (fillMode != 0) {
                m_screen->Clear(colour | 0xFF000000u);
            } else {
                TCustomTexture* below[1] = {cell.Texture};
                m_screen->DrawTextures(below, 1, {float(t.Left), float(t.Top)}, {0, 0}, {1, 0},
                                       {0, 1}, tileSource);
            }
            SetLogicalProjection(m_screen->GetTargetRect());
            DrawItem(viewPort);
        }

        const TPoint2F offset = Offset2D();
        auto drawMask = [&](const TMask& m) {
            const TMaskRecord& r = *m.Record;
            // Its textures were had above; one let go since (a mask drawn twice whose second
            // use was refused) leaves it out now.
            PictureWork(r.Image, r.Params, true, [&] {
                UpdateMultiTextureParams(*m.Texture, r.Params);
                const TPoint3F at{r.Position.x + offset.x, r.Position.y + offset.y, r.Position.z};
                if (IsEmptyRect(r.Params.Crop))
                    m.Texture->Draw(at, m.Pivot, m.AxisX, m.AxisY);
                else
                    m.Texture->DrawCropped(at, m.Pivot, r.Params.Crop, m.AxisX, m.AxisY);
            });
        };
        // The second stage is sampled where the mask's vertices lie, so the one pass needs
        // logical units that are screen pixels and a mask flat on the screen.
        const TSize logical = GetLogicalSize();
        const bool pixels = GetViewport() == DeviceRect() && logical.cx == m_screen->ProjWidth &&
                            logical.cy == m_screen->ProjHeight;
        const bool flat = pixels && masks.size() == 1 && prepared.size() == 1 &&
                          masks[0].AxisX.z == 0 && masks[0].AxisY.z == 0 &&
                          masks[0].Position.z == 0;
        if (flat) {
            // One flat mask: drawn with the content as its second stage, in one pass.
            SetLogicalProjection(m_screen->GetTargetRect());
            prepared[0].Texture->SetSecondTexture(m_buffer->Shared.get(), {t.Left, t.Top}, t);
            try {
                drawMask(prepared[0]);
            } catch (...) {
                prepared[0].Texture->SetSecondTexture(nullptr, {0, 0}, {});
                throw;
            }
            prepared[0].Texture->SetSecondTexture(nullptr, {0, 0}, {});
        } else if (!prepared.empty()) {
            // Several masks: their largest alpha per pixel, then content through it.
            {
                m_maskBuffer->SelectTile(k);
                TOnLeave back([&] { m_maskBuffer->SelectTile(-1); });
                m_screen->Clear(0x00FFFFFFu);
                m_screen->Renderer->SetOption(BlendMaximum);
                TOnLeave add([&] { m_screen->Renderer->SetOption(BlendAdd); });
                SetLogicalProjection(m_screen->GetTargetRect());
                for (const TMask& m : prepared)
                    drawMask(m);
            }
            TCustomTexture* both[2] = {m_maskBuffer->Shared.get(), m_buffer->Shared.get()};
            m_screen->DrawTextures(both, 2, {float(t.Left), float(t.Top)}, {0, 0}, {1, 0}, {0, 1},
                                   tileSource);
        }
        SetLogicalProjection(m_screen->GetTargetRect());
    });
}

bool TD3DDrawer::CopyToBitmap(TBitmap* bitmap) {
    if (!Capture)
        return true;
    TLockScope hold(*m_lock);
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
    TLockScope hold(*m_lock);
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
