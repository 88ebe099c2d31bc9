/*
 * Draws items with GDI into off-screen layers and brings the changed cells to the window. DrawRoot
 * runs a frame: it draws the items or a transition between two of them, composes the last item as
 * an overlay, then presents and frees quads that were given back. Pictures and boxes keep their
 * quads between frames through wrappers that may be freed on another thread. The device lock
 * guards the surfaces and the pending rectangle, and the release lock guards the wrapper and
 * release lists. Where the binding lock and the release lock are both needed, the binding lock is
 * taken first.
 */
#include "KivLib2/GdiEngine/AffinnDrawer.h"

#include "KivLib2/KivViewer/KivRootItem.h"
#include "RixLib/Graphics/rixPixelFormats.h"
#include "RixLib/Win32/FastDIB.h"
#include "RixLib/Win32/tyrLog.h"
#include "RixLib/Win32/tyrThreads2.h"
#include "RixLib/Win32/tyrWinVersion.h"
#include "RixLib/rixNumberText.h"
#include "RixLib/rixUTF8.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <string>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

using TLockHold = TLockScope<TSafeCriticalSection>;

// A picture left out before whose retry is not due: left out again without any work.
struct TPictureWaits {};

// Stays false until InitVistaPresentFlag has run; Present reads it to choose how a fade frame goes
// out.
bool g_fullFrameFade = false;

TRect Intersection(const TRect& a, const TRect& b) {
    TRect r;
    IntersectRect(r, a, b);
    return r;
}

// Turns ARGB into the order GDI takes, with red in the low byte, and drops the alpha: 0xFF112233
// becomes 0x00332211.
uint32_t WindowColour(TColorValue c) {
    return ((c >> 16) & 0xFF) | (c & 0xFF00) | ((c & 0xFF) << 16);
}

TFloatPoint2 Flat(TPoint3F p) {
    return {p.x, p.y};
}

TFloatPoint2 Scaled(TFloatPoint2 p, float k) {
    return {p.X * k, p.Y * k};
}

TFloatPoint2 Plus(TFloatPoint2 a, TFloatPoint2 b) {
    return {a.X + b.X, a.Y + b.Y};
}

} // namespace

void InitVistaPresentFlag() {
    g_fullFrameFade = WindowsVersionCode() == 10;
}

bool FullFrameFadePresentation() {
    return g_fullFrameFade;
}

// ---- TAffinnWrapper -------------------------------------------------------------------------

namespace {

// A wrapper is freed by its owner (a picture's dependents, a box's record), perhaps on the
// loader thread while the main thread disposes the drawer: under this lock it either hands its
// quad over to a drawer that is still there or finds itself detached.
std::mutex& WrapperBindingLock() {
    // A local static is built on first use, and the language makes that safe across threads, so
    // the lock exists before the first wrapper needs it.
    static std::mutex lock;
    return lock;
}

} // namespace

// Registering lets the drawer detach this wrapper if the drawer goes first. A box's wrapper has no
// image.
TAffinnWrapper::TAffinnWrapper(TAffinn* quad, TAffinnDrawer* drawer, TImage* image)
    : Quad(quad), Drawer(drawer), Image(image) {
    if (Drawer)
        Drawer->Register(this);
}

void TAffinnWrapper::Dispose() {
    TAffinn* orphan = nullptr;
    {
        // The binding lock is held across the test of Drawer and the hand-over, so the drawer
        // cannot be disposed between the two.
        std::lock_guard<std::mutex> binding(WrapperBindingLock());
        if (Drawer)
            Drawer->HandOver(this);
        else
            orphan = std::exchange(Quad, nullptr);
    }
    // Freed after the lock is released. Only a quad without a drawer gets here; the others wait in
    // the drawer's release list.
    FreeObject(orphan);
    TCommonObject::Dispose();
}

// ---- TAffinnDrawer --------------------------------------------------------------------------

TAffinnDrawer::TAffinnDrawer(TGdiPresenter& presenter, TEffectFactory effects)
    : m_gdi(presenter), m_effects(std::move(effects)),
      m_deviceLock(std::make_unique<TSafeCriticalSection>()),
      m_releaseLock(std::make_unique<TSafeCriticalSection>()) {}

TAffinnDrawer::~TAffinnDrawer() = default;

// The current layer and the presented surface are plain pointers into the layers, so they are
// cleared together with them.
void TAffinnDrawer::FreeLayers() {
    m_layerA.reset();
    m_layerB.reset();
    m_overlay.reset();
    m_current = nullptr;
    m_presented = nullptr;
    m_effect.reset();
    m_generator.reset();
}

void TAffinnDrawer::Dispose() {
    FreeLayers();
    // The wrappers stay with their owners, which free them on their own threads: the drawer
    // only takes the quads back and leaves the wrappers detached and empty.
    std::vector<TAffinn*> quads;
    {
        std::lock_guard<std::mutex> binding(WrapperBindingLock());
        TLockHold hold(*m_releaseLock);
        quads.swap(m_releaseList);
        // With Drawer cleared, a wrapper disposed later takes its detached branch and never
        // touches this drawer again. Its Quad is emptied too, so nobody frees the quad twice.
        for (TAffinnWrapper* w : m_wrappers) {
            w->Drawer = nullptr;
            if (TAffinn* q = std::exchange(w->Quad, nullptr))
                quads.push_back(q);
        }
        m_wrappers.clear();
    }
    // The quads are freed once both locks are released, from a list that no other thread can see.
    for (TAffinn* q : quads)
        FreeObject(q);
    TDeviceDrawer::Dispose();
}

void TAffinnDrawer::Register(TAffinnWrapper* wrapper) {
    TLockHold hold(*m_releaseLock);
    m_wrappers.push_back(wrapper);
}

// Called with the binding lock held. The quad is not freed here because a layer may still list it;
// it is flagged and queued for FreeReleasedQuads.
void TAffinnDrawer::HandOver(TAffinnWrapper* wrapper) {
    TLockHold hold(*m_releaseLock);
    std::erase(m_wrappers, wrapper);
    // A picture that goes may be another one at the same address next time.
    if (wrapper->Image)
        m_shortNoted.erase(wrapper->Image);
    TAffinn* q = std::exchange(wrapper->Quad, nullptr);
    if (!q)
        return;
    // The quad, its strips and its blurred copy can each stand in a layer's list on their own, so
    // each gets the flag. Only the quad is queued, since the others are reached through it.
    q->Released = true;
    for (int i = 0; i < 4; ++i)
        if (TAffinn* strip = q->EdgeStrip(i))
            strip->Released = true;
    if (TAffinn* blurred = q->ExistingBlurredQuad())
        blurred->Released = true;
    m_releaseList.push_back(q);
}

size_t TAffinnDrawer::PendingReleases() const {
    TLockHold hold(*m_releaseLock);
    return m_releaseList.size();
}

size_t TAffinnDrawer::WrapperCount() const {
    TLockHold hold(*m_releaseLock);
    return m_wrappers.size();
}

// Looks for the strips and the blurred copy as well as the quad itself: they go with it, so one of
// them still listed in any layer keeps the whole group alive.
bool TAffinnDrawer::Held(const TAffinn* quad) const {
    for (const TAffinnType* layer : {m_layerA.get(), m_layerB.get(), m_overlay.get()}) {
        if (!layer)
            continue;
        if (layer->Holds(quad) || layer->Holds(quad->ExistingBlurredQuad()))
            return true;
        for (int i = 0; i < 4; ++i)
            if (quad->EdgeStrip(i) && layer->Holds(quad->EdgeStrip(i)))
                return true;
    }
    return false;
}

void TAffinnDrawer::FreeReleasedQuads() {
    TLockHold hold(*m_releaseLock);
    // A quad still in a layer's last-frame list is compared (its cells marked) by the next
    // Finish; it waits for the Present after that.
    std::erase_if(m_releaseList, [this](TAffinn* q) {
        // A quad that is still held stays in the list and is asked about again at the next
        // Present.
        if (Held(q))
            return false;
        // Freeing inside the predicate works because each entry is tested once and its pointer is
        // dropped when the answer is true.
        FreeObject(q);
        return true;
    });
}

// Starts over with empty surfaces of the clip's size. The caller must hold the device lock. The
// remembered pair is cleared, so the next transition is set up from the beginning.
void TAffinnDrawer::RebuildSurfaces() {
    FreeLayers();
    const TRect clip = GetClipRect();
    m_contentWidth = std::max(0, clip.Width());
    m_contentHeight = std::max(0, clip.Height());
    m_layerA.reset(new TAffinnType(MakeEffSurface(m_contentWidth, m_contentHeight)));
    m_layerB.reset(new TAffinnType(MakeEffSurface(m_contentWidth, m_contentHeight)));
    SelectLayer(1);
    m_generator.reset(new TEffectGenerator);
    m_generator->OutputSurface = MakeEffSurface(m_contentWidth, m_contentHeight);
    // The first transition exchanges them.
    m_generator->Outgoing = m_layerB->Surface();
    // While the swap counter is even, the outgoing item belongs to layer B and the incoming one to
    // layer A. The counter is set to 0 below to match; RenderTransition relies on the two
    // agreeing.
    m_generator->Incoming = m_layerA->Surface();
    m_generator->Roll.ShadeTop = 255.0f;
    m_generator->Roll.ShadeBottom = 100.0f;
    m_overlay.reset(new TAffinnType(MakeEffSurface(m_contentWidth, m_contentHeight)));
    m_overlay->ClearsChangedCells = false;
    m_effect.reset(new TGdiEffect);
    SetOffset2D({0, 0});
    m_swapCounter = 0;
    m_transitionCounter = 0;
    m_outgoing = nullptr;
    m_incoming = nullptr;
    m_overlayStale = false;
    // The pending rectangle is taken under the device lock, which the caller holds.
    const TRect device = DeviceRect();
    if (!RectIsEmpty(device))
        m_pending = UnionRects(m_pending, device);
    // Also empties the pending rectangle when the device rectangle is empty.
    m_pending = Intersection(m_pending, device);
    const TRect r = Intersection(clip, m_pending);
    // Surface cells count from the clip's corner: with the clip's left edge at 100, a pending left
    // edge of 120 becomes 20.
    const TRect cells{r.Left - clip.Left, r.Top - clip.Top, r.Right - clip.Left,
                      r.Bottom - clip.Top};
    for (TAffinnType* layer : {m_layerA.get(), m_layerB.get(), m_overlay.get()})
        layer->Surface()->InvalidateCells(cells);
    // A size asked for through SetContentSize outlives the rebuild, but only as the content size
    // given to the effects. The surfaces above have already been made in the clip's size.
    if (m_contentSizeRequested) {
        m_contentWidth = m_requestedWidth;
        m_contentHeight = m_requestedHeight;
    }
}

// 1 picks layer A, anything else layer B. The presented surface follows the choice here, whereas
// ToggleLayer leaves it as it is.
void TAffinnDrawer::SelectLayer(int which) {
    m_current = which == 1 ? m_layerA.get() : m_layerB.get();
    if (m_current)
        m_presented = m_current->Surface();
}

void TAffinnDrawer::ToggleLayer() {
    m_current = m_current == m_layerA.get() ? m_layerB.get() : m_layerA.get();
}

void TAffinnDrawer::BeginFrame() {
    // Makes the quads used in the last frame free for use again, since ImageQuad passes over those
    // marked with the current number.
    ++m_frameCounter;
    TDeviceDrawer::BeginFrame();
}

void TAffinnDrawer::SetClipRect(const TRect& rect) {
    const TRect old = ClipRect();
    // Two empty rectangles count as equal even if their numbers differ, which saves a rebuild.
    if (rect == old || (RectIsEmpty(rect) && RectIsEmpty(old)))
        return;
    // The base takes the new clip first because RebuildSurfaces reads it back through GetClipRect.
    TDeviceDrawer::SetClipRect(rect);
    TLockHold hold(*m_deviceLock);
    RebuildSurfaces();
}

void TAffinnDrawer::InitDevice(void* window, const TRect& rect, bool) {
    TLockHold hold(*m_deviceLock);
    // An empty rectangle only makes the drawer not ready. The surfaces stay, and a later call with
    // the old window and rectangle goes on using them.
    if (RectIsEmpty(rect)) {
        Ready = false;
        return;
    }
    if (window != m_window || rect != DeviceRect() || !m_layerA) {
        m_window = window;
        SetDeviceRect(rect);
        RebuildSurfaces();
    }
    Ready = true;
}

void TAffinnDrawer::ReleaseImage(TImage* image) {
    if (!image)
        return;
    TLockHold hold(*m_deviceLock);
    TList* list = image->GetDependents();
    // Runs backwards because deleting an entry moves the later ones down.
    for (int32_t i = list->Count() - 1; i >= 0; --i) {
        auto* w = dynamic_cast<TAffinnWrapper*>(list->Get(i));
        // Takes this drawer's wrappers and the detached ones; those that belong to another drawer
        // are left in the list.
        if (!w || (w->Drawer && w->Drawer != this))
            continue;
        list->Delete(i);
        FreeObject(w);
    }
}

// Takes effect at once and is also remembered, because RebuildSurfaces first sets the content size
// to the clip's.
void TAffinnDrawer::SetContentSize(int32_t width, int32_t height) {
    m_requestedWidth = width;
    m_requestedHeight = height;
    m_contentWidth = width;
    m_contentHeight = height;
    m_contentSizeRequested = true;
}

// Adds to the rectangle that Present repaints around the clip, and marks the cells inside the clip
// on the layers and the effect's output, so that whichever surface is presented sends them again.
void TAffinnDrawer::InvalidateRect(const TRect& rect) {
    TLockHold hold(*m_deviceLock);
    m_pending = UnionRects(m_pending, rect);
    m_pending = Intersection(m_pending, DeviceRect());
    const TRect clip = GetClipRect();
    const TRect r = Intersection(clip, m_pending);
    if (!RectIsEmpty(r)) {
        const TRect cells{r.Left - clip.Left, r.Top - clip.Top, r.Right - clip.Left,
                          r.Bottom - clip.Top};
        if (m_effect && EffectOutput())
            EffectOutput()->InvalidateCells(cells);
        for (TAffinnType* layer : {m_layerA.get(), m_layerB.get(), m_overlay.get()})
            if (layer)
                layer->Surface()->InvalidateCells(cells);
    }
    TDeviceDrawer::InvalidateRect(rect);
}

void TAffinnDrawer::Clear(TColorValue colour) {
    if (m_presented)
        FillRectF({0, 0}, {float(m_presented->Width()), float(m_presented->Height())}, colour);
}

void TAffinnDrawer::FillRect(TColorValue colour, const TRect& rect) {
    FillRectF({float(rect.Left), float(rect.Top)}, {float(rect.Right), float(rect.Bottom)}, colour);
}

// Paints straight into the window, not into a layer. Corners are cut to whole pixels and limited
// to the clip, and an empty result asks for no device context.
void TAffinnDrawer::FillRectF(TPoint2F corner1, TPoint2F corner2, TColorValue colour) {
    const TRect r = Intersection(TRect{SaturatingTrunc(corner1.x), SaturatingTrunc(corner1.y),
                                       SaturatingTrunc(corner2.x), SaturatingTrunc(corner2.y)},
                                 GetClipRect());
    if (RectIsEmpty(r))
        return;
    TDCHandle dc = m_gdi.GetDC(m_window);
    TBrushHandle brush = m_gdi.CreateSolidBrush(WindowColour(colour));
    m_gdi.FillRect(dc, r, brush);
    m_gdi.DeleteBrush(brush);
    m_gdi.ReleaseDC(m_window, dc);
}

void TAffinnDrawer::FinishCurrent() {
    if (m_current)
        m_current->Finish(m_releaseLock.get());
}

// Entry point for a whole frame and for single items. A root item is drawn as a complete frame;
// any other item goes into the current layer, and items inside it come back through here.
void TAffinnDrawer::DrawItem(TDrawItem* item) {
    if (auto* root = dynamic_cast<TRootItem*>(item)) {
        DrawRoot(*root);
        return;
    }
    if (!m_inTransition && m_nesting == 0) {
        m_lastDirect = item;
        const bool odd = (m_swapCounter & 1) != 0;
        // An item that took part in the last transition goes on in the layer it was drawn in then.
        // The choice mirrors RenderTransition: with an odd counter the outgoing item is in layer
        // A.
        if (item && item == m_outgoing)
            SelectLayer(odd ? 1 : 2);
        else if (item && item == m_incoming)
            SelectLayer(odd ? 2 : 1);
    }
    if (!HasDeviceEventHandler())
        AssertFailed("TAffinnDrawer.DrawItem - no device event handler");
    if (!item)
        return;
    // Counts down on every way out, so an item that raises does not leave later items looking
    // nested.
    struct TNesting {
        int32_t& count;
        ~TNesting() { --count; }
    } nesting{++m_nesting};
    FireDeviceEvent(item, DeviceEventItemBegin);
    item->Draw(*this);
    FireDeviceEvent(item, DeviceEventItemEnd);
    // The count is still 1 here for the outermost item, so a layer is finished once and not after
    // each nested item. Outside a transition EndFrame does it.
    if (m_nesting == 1 && m_inTransition)
        FinishCurrent();
}

void TAffinnDrawer::DrawRoot(TRootItem& root) {
    BeginFrame();
    // An item's failure must not fail every frame (the controller would give the drawer up):
    // it is absorbed here, as the root item's own drawing does, and the frame goes on.
    auto guarded = [](auto&& draw) {
        try {
            draw();
        } catch (...) {
        }
    };
    const int32_t count = root.ItemCount();
    if (root.Filter && count >= 2) {
        guarded([&] { DrawTransition(root.GetItem(0), root.GetItem(1), root.Filter, root.Hold); });
    } else {
        // Stops before the last item, which EndFrame takes as the overlay: of three items, 0 and 1
        // are drawn here and 2 on top of them.
        for (int32_t i = 0; i + 1 < count; ++i)
            if (TDrawItem* item = root.GetItem(i))
                guarded([&] { DrawItem(item); });
    }
    m_background = root.SurroundColour;
    guarded([&] { EndFrame(count > 0 ? root.GetItem(count - 1) : nullptr); });
    Present();
}

void TAffinnDrawer::DrawTransition(TDrawItem* outgoing, TDrawItem* incoming,
                                   TFilterParams* filterParams, bool hold) {
    auto* filter = dynamic_cast<TKivFilter*>(filterParams);
    if (!filter)
        return;
    // A progress of 1.5 in a duration of 2 gives 0.75. A duration of zero or less counts as the
    // start.
    double fraction = filter->Duration > 0 ? filter->Progress / filter->Duration : 0.0;
    // Held to 0..1: a progress beyond the duration (or a damaged one) draws the end state.
    if (std::isnan(fraction))
        fraction = 0;
    fraction = std::clamp(fraction, 0.0, 1.0);
    // A held transition travels as a negative class, so class 2 becomes -2; RenderTransition reads
    // the sign and restores the class.
    const int32_t cls = hold ? -filter->TransitionClass : filter->TransitionClass;
    GlobalLog().AddLineA("effnum" + std::to_string(filter->Variant));
    RenderTransition(outgoing, incoming, cls, filter->Variant, fraction, filter->Params);
}

void TAffinnDrawer::RenderTransition(TDrawItem* outgoing, TDrawItem* incoming,
                                     int32_t transitionClass, int32_t variant, double fraction,
                                     const TKivEffectParams& params) {
    if (!m_layerA || !m_layerB)
        return;
    m_inTransition = true;
    // The pair is compared by address. The same pair keeps its effect from frame to frame; a
    // change on either side sets up a new one.
    const bool samePair = outgoing == m_outgoing && incoming == m_incoming;
    bool skip = false;
    if (!samePair) {
        // Keeps an item in the layer that already holds it. Going from items 1, 2 to 2, 3, item 2
        // turns from incoming to outgoing, and the swap makes its layer the outgoing one. There is
        // no swap if one item keeps its role, or if the incoming item was drawn directly before
        // the first transition, when layer A is the incoming one.
        const bool swap = !(outgoing == m_outgoing || incoming == m_incoming ||
                            (incoming == m_lastDirect && m_transitionCounter <= 0));
        ++m_transitionCounter;
        TEffectGenerator& gen = *m_generator;
        if (swap) {
            // The counter's parity and the generator's two surfaces must change together, since
            // the parity alone tells later code which layer belongs to which item.
            ++m_swapCounter;
            std::swap(gen.Outgoing, gen.Incoming);
        }
        gen.TakeParameters(params);
        gen.ArrowVariant = DrawerArrowVariant;
        gen.ContentWidth = m_contentWidth;
        gen.ContentHeight = m_contentHeight;
        m_effect.reset();
        m_fadeParity = 0;
        TEffectSetup setup;
        setup.Class = transitionClass < 0 ? -transitionClass : transitionClass;
        setup.Variant = EffectVariantText(variant);
        setup.SoftWidth = TEffectGenerator::SoftWidth(m_contentWidth, params.SoftEdgeWidth);
        setup.Generator = &gen;
        if (m_effects) {
            m_effect = m_effects(setup);
            // A new pair shows every cell of every surface involved.
            for (TGdiEffSurface* s : {gen.OutputSurface.get(), gen.Outgoing, gen.Incoming})
                if (s)
                    s->MarkAll();
        } else {
            m_effect = gen.CreateEffect(setup.Class, setup.Variant, setup.SoftWidth);
        }
        // Remembered only after the effect has been made: if that raised, the next frame sees a
        // new pair again and repeats the setup.
        m_outgoing = outgoing;
        m_incoming = incoming;
    } else {
        // An unchanged position needs no new effect picture. The two items are still drawn, but
        // the effect is not drawn again.
        skip = transitionClass >= 0 && fraction == m_lastProgress;
    }
    m_hold = transitionClass < 0;
    const bool odd = (m_swapCounter & 1) != 0;
    SelectLayer(odd ? 1 : 2);
    if (outgoing)
        DrawItem(outgoing);
    ToggleLayer();
    if (incoming)
        DrawItem(incoming);
    // A hold shows the outgoing item by itself: switching back makes its layer current, and
    // EndFrame presents that instead of the effect's output. The progress of -1 lies outside 0 to
    // 1, so the first frame after the hold cannot be skipped as unchanged.
    if (m_hold) {
        ToggleLayer();
        m_lastProgress = -1.0;
        return;
    }
    if (!m_effect || skip)
        return;
    if (transitionClass == 2) {
        // The change since the last effect drawn, in 256ths: going from 0.25 to 0.5 gives 64. It
        // must be taken before the new progress is stored.
        const double step = std::fabs(fraction - m_lastProgress) * 256;
        if (m_fadeTracking && step > 14)
            m_fadeTracking = false;
        else if (!m_fadeTracking && step < 22)
            m_fadeTracking = true;
    }
    m_lastProgress = fraction;
    if (m_effect->SourceA && m_effect->SourceB) {
        if (DrawerFadeCellTracking && m_fadeTracking) {
            m_effect->SourceA->Changed = m_layerA->Changed;
            m_effect->SourceB->Changed = m_layerB->Changed;
        } else {
            m_effect->SourceA->Changed = 1;
        }
    }
    const float start = m_generator->RangeStart, end = m_generator->RangeEnd;
    // Maps the fraction onto the generator's own range: with a range of 10 to 30, a fraction of
    // 0.25 draws at 15.
    m_effect->Draw(float(start + fraction * (end - start)));
    m_fadeFrame = transitionClass == 2;
    // Flips with each fade picture drawn, so that PresentAlternateLines gets the other value next
    // time. A new pair starts at 0.
    if (transitionClass == 2)
        m_fadeParity ^= 1;
}

// Settles which surface Present shows: the current layer, the effect's output during a running
// transition, or the overlay if DrawOverlay puts that on top.
void TAffinnDrawer::EndFrame(TDrawItem* overlay) {
    if (!m_current) {
        m_presented = nullptr;
        return;
    }
    if (!overlay)
        TDeviceDrawer::EndFrame(nullptr);
    m_presented = m_current->Surface();
    // In a transition DrawItem has already finished both layers, so only direct drawing is
    // finished here.
    if (!m_inTransition)
        FinishCurrent();
    else if (m_effect && !m_hold && EffectOutput())
        m_presented = EffectOutput();
    if (overlay)
        DrawOverlay(overlay);
}

void TAffinnDrawer::DrawOverlay(TDrawItem* overlay) {
    if (!m_overlay) {
        m_presented = nullptr;
        return;
    }
    m_savedInTransition = m_inTransition;
    // Pretending to be in a transition stops DrawItem from choosing a layer for the overlay item
    // and makes it finish the overlay layer once the item is drawn.
    m_inTransition = true;
    TAffinnType* remembered = m_current;
    m_current = m_overlay.get();
    // ComposeOverlay reads the presented surface as the one below, so that pointer must not change
    // until the item has been drawn.
    m_overlay->Compose = [this] { ComposeOverlay(); };
    struct TRestore {
        TAffinnDrawer& d;
        TAffinnType* layer;
        // Runs also when the item raises. Otherwise the next frame would draw into the overlay
        // layer and take itself for a transition.
        ~TRestore() {
            d.m_inTransition = d.m_savedInTransition;
            d.m_current = layer;
        }
    };
    {
        TRestore restore{*this, remembered};
        DrawItem(overlay);
    }
    if (m_overlay->Visible || m_overlay->Changed) {
        m_presented = m_overlay->Surface();
    } else {
        // The surface below goes out directly; the overlay's copy of it falls behind.
        m_overlayStale = true;
    }
}

// Brings the overlay's copy of the surface below up to date, cell by cell, so that the overlay can
// be drawn over a current background.
void TAffinnDrawer::ComposeOverlay() {
    TGdiEffSurface* below = m_presented;
    if (!below || !m_overlay)
        return;
    TGdiEffSurface* top = m_overlay->Surface();
    // After a transition or a captured frame the window may show something else, so the whole
    // surface below counts as changed.
    if (m_fullRepaint && (!m_savedInTransition || m_hold))
        below->MarkRect(DeviceRect());
    // Cells the overlay has not been shown over since it was last bypassed are copied again.
    if (m_overlayStale) {
        below->MarkAll();
        m_overlayStale = false;
    }
    // Only cells that both surfaces have are compared, which keeps the indexes valid if the grids
    // differ.
    const int32_t columns = std::min(below->ColumnCount(), top->ColumnCount());
    const int32_t rows = std::min(below->RowCount(), top->RowCount());
    for (int32_t c = 0; c < columns; ++c)
        for (int32_t r = 0; r < rows; ++r) {
            TCellRecord& a = below->Cell(c, r);
            TCellRecord& b = top->Cell(c, r);
            // A change on either side marks both: a new background needs the overlay put over it
            // again, and a changed overlay needs a fresh background under it.
            if (a.Changed || b.Changed)
                a.Changed = b.Changed = 1;
        }
    if (top->Bitmap())
        below->CopyChangedTo(*top->Bitmap());
}

// Sends the frame to the window, unless it is being captured, and resets the marks and flags for
// the next one. The reset runs for captured frames too.
void TAffinnDrawer::Present() {
    if (!m_presented)
        return;
    const TRect clip = GetClipRect();
    const int32_t x0 = clip.Left + SaturatingTrunc(Offset2D().x);
    const int32_t y0 = clip.Top + SaturatingTrunc(Offset2D().y);
    if (!Capture) {
        TDCHandle dc = m_gdi.GetDC(m_window);
        // Must come before the surface goes out: it marks the cells that PresentChanged looks at
        // and widens the pending rectangle for the bands below.
        if (m_fullRepaint && (!m_inTransition || m_hold))
            InvalidateRect(DeviceRect());
        const bool sourcesChanged =
            m_effect && ((m_effect->SourceA && m_effect->SourceA->Changed) ||
                         (m_effect->SourceB && m_effect->SourceB->Changed));
        if (!m_fadeFrame || sourcesChanged)
            m_presented->PresentChanged(m_gdi, dc, x0, clip, y0);
        else if (FullFrameFadePresentation())
            m_presented->PresentWhole(m_gdi, dc, x0, clip, y0);
        else
            m_presented->PresentAlternateLines(m_gdi, dc, x0, m_fadeParity, clip, y0);
        const TRect device = DeviceRect();
        // The window around the clip. Bottom and top span the full width and left and right the
        // full height, so they overlap at the corners, which does no harm in one colour. For a
        // device of 800 by 600 and a clip from 100,50 to 700,550 the bands are 50 high and 100
        // wide.
        const TRect bands[4] = {
            {device.Left, clip.Bottom, device.Right, device.Bottom},
            {device.Left, device.Top, device.Right, clip.Top},
            {device.Left, device.Top, clip.Left, device.Bottom},
            {clip.Right, device.Top, device.Right, device.Bottom},
        };
        TBrushHandle brush =
            m_gdi.CreateSolidBrush(uint32_t(m_background.R) | (uint32_t(m_background.G) << 8) |
                                   (uint32_t(m_background.B) << 16));
        for (const TRect& band : bands) {
            // Only the part waiting for a repaint is filled, so a quiet window costs no band
            // painting.
            const TRect r = Intersection(band, m_pending);
            if (!RectIsEmpty(r))
                m_gdi.FillRect(dc, r, brush);
        }
        m_gdi.DeleteBrush(brush);
        m_gdi.ReleaseDC(m_window, dc);
    }
    {
        TLockHold hold(*m_deviceLock);
        // Cleared even when a captured frame painted no bands; the full repaint asked for below
        // adds the whole device again.
        m_pending = TRect{};
    }
    m_fadeFrame = false;
    // A captured frame never reached the window, nor did the last frame of a transition's
    // effect: the next frame repaints everything.
    m_fullRepaint = (m_inTransition && !m_hold) || Capture;
    // Reset only now, because the full-repaint flag just above is worked out from it.
    m_inTransition = false;
    if (EffectOutput())
        EffectOutput()->ClearMarks();
    for (TAffinnType* layer : {m_layerA.get(), m_layerB.get(), m_overlay.get()})
        if (layer)
            layer->EndFrame();
    FreeReleasedQuads();
}

namespace {

// The format the drawer takes a picture's levels in.
TCommonPixelFormat* DrawnFormat(const TImage& image) {
    // Pictures with alpha are taken in 32 bits and the others in 24; a picture without a pixel
    // format counts as having no alpha.
    return image.PixelFormat() && image.PixelFormat()->HasAlpha() ? PixelFormatByName("A8R8G8B8")
                                                                  : PixelFormatByName("R8G8B8");
}

// The picture's level in the drawn format. Room is asked first, when the level is not made,
// for it and for a copy beside it: a picture that could not be had whole makes nothing.
TBitmap* DrawnLevel(TImage& image, int32_t level) {
    TCommonPixelFormat* format = DrawnFormat(image);
    if (image.Store()->LevelBitmapCount(level) == 0)
        RequirePictureRoom(image, level, format->BytesPerPixel());
    return GetDrawnLevel(*image.Store(), level, format, nullptr);
}

} // namespace

// Makes a picture's level ahead of its first drawing. A failure is swallowed, and nothing is noted
// against the picture.
void TAffinnDrawer::PrepareImage(TImage* image, const TImageDrawParams& params) {
    if (!image || !image->Store() || !Ready)
        return;
    // The same limits as in ImageQuad, so the level prepared here is the one the drawing asks for.
    const int32_t level = std::clamp(params.MipShift, 0, 15);
    try {
        DrawnLevel(*image, level);
    } catch (const std::exception&) {
        // The first frame that draws it tries again, and leaves it out if it must.
    }
}

TAffinn* TAffinnDrawer::ImageQuad(TImage* image, const TImageDrawParams& params, TAffinn*& found) {
    TLockHold hold(*m_deviceLock);
    TList* list = image->GetDependents();
    TAffinn* quad = nullptr;
    for (int32_t i = 0; i < list->Count() && !quad; ++i) {
        auto* w = dynamic_cast<TAffinnWrapper*>(list->Get(i));
        // A quad already used in this frame is passed over because a layer may still hold it with
        // its first position. A picture drawn twice in a frame gets two quads, and both are used
        // again in the next.
        if (w && w->Drawer == this && w->Quad && w->Quad->FrameMark != m_frameCounter)
            quad = w->Quad;
    }
    if (!quad) {
        quad = new TAffinn;
        // The wrapper joins the picture's dependents, where the next frame finds it and
        // ReleaseImage removes it.
        list->Add(new TAffinnWrapper(quad, this, image));
    }
    quad->FrameMark = m_frameCounter;
    // Set before anything can raise, so that DrawImage's handlers know which quad to mark as
    // refused or failed.
    found = quad;
    // A picture left out waits until the memory may hold it: no work on the passes between.
    if (quad->Failed || !quad->Retry.Due(PictureMemory(), RetryClock()))
        throw TPictureWaits{};
    const int32_t level = std::clamp(params.MipShift, 0, 15);
    if (!quad->Texture() || quad->Level != level) {
        // A new mip shift gives the quad that level, with fresh strips and blurred copy.
        {
            TLockHold release(*m_releaseLock);
            // Strips and blurred copy were made from the old level. They are flagged and queued
            // rather than freed, because a layer may still list them.
            for (TAffinn* old : quad->TakeDerived()) {
                old->Released = true;
                m_releaseList.push_back(old);
            }
        }
        TCommonPixelFormat* format = DrawnFormat(*image);
        TBitmap* bitmap = DrawnLevel(*image, level);
        // A 24-bit or 32-bit DIB is borrowed from the picture's store and marked as not owned;
        // other bitmaps need the copy made below.
        if (auto* dib = dynamic_cast<TDibBitmap*>(bitmap);
            dib && dib->DIB() && (dib->DIB()->BitCount() == 24 || dib->DIB()->BitCount() == 32)) {
            quad->SetTexture(dib->DIB());
            quad->TextureNotOwned = 1;
        } else if (bitmap) {
            // Not a DIB: the quad keeps a DIB copy of its own, a picture like any other.
            TPictureCharge charge(
                DibBytes(bitmap->Width(), bitmap->Height(), format->BitsPerPixel()),
                "software drawer copy");
            TOwned<TFastDIB> copy(new TFastDIB);
            copy->SetSize(bitmap->Width(), bitmap->Height(), format->BitsPerPixel());
            TOwned<TDibBitmap> view = copy->CreateBitmapWrapper(false);
            view->CopyRect(MakeRect(0, 0, bitmap->Width(), bitmap->Height()), *bitmap, {0, 0});
            view.reset();
            quad->SetTexture(copy.release());
            quad->TextureNotOwned = 0;
            // The charge moves to the quad last. If the copying raises, the local charge ends with
            // its scope.
            quad->TextureCharge = std::move(charge);
        }
        // Stored only after the texture is in place: a failure on the way leaves the old level, so
        // the next attempt comes through here again.
        quad->Level = level;
    }
    return quad;
}

void TAffinnDrawer::LeavePictureOut(TImage* image, int64_t wanted, const WideString& why) {
    // A negative amount means that the level failed and memory was not short, so it is not counted
    // as a shortage.
    if (wanted >= 0)
        NoteLeftOut(wanted);
    {
        TLockHold hold(*m_releaseLock);
        // Logs a picture once. The entry goes when the picture is drawn again or its wrapper is
        // freed, and only then can it be noted anew.
        if (!m_shortNoted.insert(image).second)
            return;
    }
    LogLine(u"TAffinnDrawer: a picture of " + IntToTextW(image->Width()) + u" x " +
            IntToTextW(image->Height()) + u" is left out, " + why);
}

// Gets the picture's quad, with its strips and blurred copy if wanted, then adds them to the
// current layer. Everything that can run out of memory happens before the first quad is added, so
// a picture is drawn whole or left out.
void TAffinnDrawer::DrawImage(TImage* image, TPoint3F position, TPoint2F pivot, TPoint3F axisX,
                              TPoint3F axisY, const TImageDrawParams& params) {
    if (!image || !m_current)
        return;
    // The picture's level, and the copies this drawer makes of it, may be more than the
    // picture memory holds (or than the heap has): the picture is then left out of the
    // frame, with one note in the log, and tried again in the next frame.
    TAffinn* quad = nullptr;
    TAffinn* draw = nullptr;
    const bool smoothing = params.Filtering == 0   ? false
                           : params.Filtering == 1 ? true
                                                   : DrawerAutomaticSmoothing;
    // Soft edges need smoothing as well: with filtering 0 the strips are never made, even if
    // anti-aliasing is asked for.
    const bool edges = params.AntiAliased && smoothing;
    TPictureShortageScope shortage;
    try {
        // The quad is passed in as well as assigned, so it is already set in the handlers when
        // ImageQuad raises halfway.
        quad = ImageQuad(image, params, quad);
        if (!quad->Texture())
            return;
        // Made outside the release lock: a release on another thread reads the strips and the
        // blurred quad under it to flag them, so they are only handed over under it.
        std::array<TOwned<TAffinn>, 4> strips;
        TOwned<TAffinn> blurred;
        if (edges)
            strips = quad->NewEdgeStrips();
        if (params.SimpleBlur)
            blurred = quad->NewBlurredQuad();
        TLockHold hold(*m_releaseLock);
        if (edges)
            quad->InstallEdgeStrips(std::move(strips));
        draw = quad;
        if (params.SimpleBlur) {
            quad->InstallBlurredQuad(std::move(blurred));
            draw = quad->ExistingBlurredQuad();
        }
    } catch (const TPictureWaits&) {
        // Failed for good: not short of anything, so not counted.
        if (!quad || !quad->Failed)
            NoteLeftOut(quad ? quad->Retry.Wanted() : 0);
        return;
    } catch (const EOutOfMemory& e) {
        // Without a shortage noticed in this scope the last refused size belongs to some other
        // request, so 0 is used.
        const int64_t wanted = shortage.Short() ? TPictureMemory::LastRefusedBytes() : 0;
        if (quad)
            quad->Retry.Refused(wanted, PictureMemory(), RetryClock());
        LeavePictureOut(image, wanted, u"short of memory (" + UTF8ToWide(e.Message()) + u")");
        return;
    } catch (const std::bad_alloc&) {
        if (quad)
            quad->Retry.Refused(0, PictureMemory(), RetryClock());
        LeavePictureOut(image, 0, u"short of memory (no memory)");
        return;
    } catch (const EPictureLevelFailed& e) {
        if (quad)
            quad->Failed = true;
        LeavePictureOut(image, -1, u"its level failed (" + UTF8ToWide(e.Message()) + u")");
        return;
    }
    if (quad->Retry.Pending()) {
        quad->Retry.Clear();
        // The log says what a slide lacks in the end, not only what it lacked once.
        bool noted = false;
        {
            TLockHold hold(*m_releaseLock);
            noted = m_shortNoted.erase(image) > 0;
        }
        if (noted)
            LogLine(u"TAffinnDrawer: a picture of " + IntToTextW(image->Width()) + u" x " +
                    IntToTextW(image->Height()) + u" left out before is drawn");
    }
    TFastDIB* texture = quad->Texture();
    const TRect clip = GetClipRect();
    const TFloatPoint2 X = Flat(axisX), Y = Flat(axisY);
    // Steps back from the position by the pivot along both axes, then shifts to the surface, which
    // starts at the clip's corner. For position 300, pivot 10, X axis (2, 0) and clip left 100
    // this gives 180.
    TFloatPoint2 origin{position.x - pivot.x * X.X - pivot.y * Y.X - float(clip.Left),
                        position.y - pivot.x * X.Y - pivot.y * Y.Y - float(clip.Top)};
    const int32_t W = texture->Width(), H = texture->RowCount();
    TRect crop =
        RectIsEmpty(params.Crop) ? MakeRect(0, 0, image->Width(), image->Height()) : params.Crop;
    crop = Intersection(crop, MakeRect(0, 0, W, H));
    quad->SetOpacity(params.Opacity);
    // Each level halves the picture, so its texels cover more: at level 2 both axes are stretched
    // by 4.
    const float scale = float(1 << quad->Level);
    const TFloatPoint2 Xs = Scaled(X, scale), Ys = Scaled(Y, scale);
    if (edges) {
        // The main quad now runs between the centres of the outer texels: 100 texels across cover
        // 0.5 to 99.5. The left strip starts a whole texel earlier, at -0.5, and so straddles the
        // picture's true edge.
        origin = Plus(origin, Scaled(Plus(Xs, Ys), 0.5f));
        const int32_t tTop = crop.Top > 0 ? crop.Top + 1 : 0;
        const int32_t tBottom = crop.Bottom < H ? crop.Bottom : crop.Bottom + 1;
        const TRect sources[4] = {{0, tTop, 1, tBottom},
                                  {0, tTop, 2, tBottom},
                                  {crop.Left, 0, crop.Right - 1, 1},
                                  {crop.Left, 0, crop.Right - 1, 2}};
        // A strip is drawn only where the crop reaches the texture's edge; a cut inside the
        // picture stays hard.
        const bool drawn[4] = {crop.Left == 0, crop.Right == W, crop.Top == 0, crop.Bottom == H};
        const TFloatPoint2 places[4] = {
            Plus(origin, Scaled(Plus(Xs, Ys), -1.0f)),
            Plus(origin, Plus(Scaled(Xs, float(W - 1)), Scaled(Ys, -1.0f))),
            Plus(origin, Scaled(Ys, -0.99f)),
            Plus(origin, Scaled(Ys, float(H - 1))),
        };
        // Left, top, right, bottom: the order the strips go into the layer.
        for (int i : {0, 2, 1, 3}) {
            TAffinn* strip = quad->EdgeStrip(i);
            if (!strip || !drawn[i])
                continue;
            strip->SetOpacity(params.Opacity);
            strip->SetSourceRect(sources[i]);
            m_current->AddQuad(strip, places[i], Ys, Xs);
        }
    }
    if (!draw)
        return;
    draw->SetOpacity(params.Opacity);
    draw->SetSampling(smoothing, params.AntiAliased);
    TRect source = crop;
    // One texel less each way, to match the half-texel shift of the origin.
    if (edges) {
        source.Right -= 1;
        source.Bottom -= 1;
    }
    draw->SetSourceRect(source);
    draw->SetTextColour(params.Colorize, params.Color);
    m_current->AddQuad(draw, origin, Ys, Xs);
}

// Finds or makes the quad kept in the box's record. It never gets a texture, hence the not-owned
// mark.
TAffinn* TAffinnDrawer::BoxQuad(TBoxRecord& box) {
    TLockHold hold(*m_deviceLock);
    auto* w = dynamic_cast<TAffinnWrapper*>(box.RendererCache);
    // A wrapper whose drawer was disposed has neither Drawer nor Quad, so it fails this test and
    // is replaced.
    if (w && w->Drawer == this && w->Quad)
        return w->Quad;
    // Another device's object (or one left by a drawer that is gone): replaced by our own.
    FreeObject(std::exchange(box.RendererCache, nullptr));
    TAffinn* quad = new TAffinn;
    quad->TextureNotOwned = 1;
    box.RendererCache = new TAffinnWrapper(quad, this, nullptr);
    return quad;
}

void TAffinnDrawer::DrawBox(TPoint3F position, TPoint2F pivot, TPoint3F axisX, TPoint3F axisY,
                            TBoxRecord& box) {
    if (!m_current)
        return;
    TAffinn* quad = BoxQuad(box);
    const TRect clip = GetClipRect();
    const TFloatPoint2 X = Flat(axisX), Y = Flat(axisY);
    const TFloatPoint2 origin{position.x - pivot.x * X.X - pivot.y * Y.X - float(clip.Left),
                              position.y - pivot.x * X.Y - pivot.y * Y.Y - float(clip.Top)};
    // Texels per box unit: held so that the source rectangle stays a plain 32-bit size.
    auto texels = [](TFloatPoint2 a) {
        // The axis length is rounded up, so a unit 2.5 pixels long gets 3 texels. A length that is
        // not finite gives 1, and so does zero.
        const double len = std::ceil(std::hypot(double(a.X), double(a.Y)));
        return std::isfinite(len) ? int32_t(std::clamp(len, 1.0, 65536.0)) : 1;
    };
    const int32_t cx = texels(X), cy = texels(Y);
    auto side = [](int32_t n, int32_t units) {
        // Multiplied in 64 bits because 65536 times 65536 would overflow 32. The result is held
        // between 0 and 2 to the power 30.
        return int32_t(std::clamp<int64_t>(int64_t(n) * units, 0, 1 << 30));
    };
    quad->SetSourceRect(MakeRect(0, 0, side(cx, box.Width), side(cy, box.Height)));
    const float r = box.GradientRatio;
    TFloatPoint2 dir{0, 0};
    TColorValue colour2 = box.Color2;
    // Picks the gradient's direction; the ratio tilts the four diagonal cases. An unknown type
    // keeps both colours but has no direction.
    switch (box.FillType) {
    case 0:
        dir = {1, r};
        break;
    case 1:
        dir = {-1, r};
        break;
    case 2:
        dir = {-1, -r};
        break;
    case 3:
        dir = {1, -r};
        break;
    case 4:
        dir = {0, -1};
        break;
    case 5:
        dir = {0, 1};
        break;
    case 6:
        dir = {1, 0};
        break;
    case 7:
        dir = {-1, 0};
        break;
    case 8:
        // One colour throughout, so the second colour's alpha no longer has a say in the
        // transparency test below.
        colour2 = box.Color1;
        break;
    default:
        break;
    }
    quad->SetAlphaFill((box.Color1 >> 24) != 255 || (colour2 >> 24) != 255);
    quad->SetOpacity(box.Opacity);
    quad->SetGradient(box.Color1, colour2, dir);
    // The source was enlarged by cx and cy, so the axes shrink by the same factors and the box
    // keeps its size on screen.
    m_current->AddQuad(quad, origin, Scaled(Y, 1.0f / float(cy)), Scaled(X, 1.0f / float(cx)));
}

// Copies the last presented surface into the caller's bitmap by way of a 24-bit frame. It works
// only while Capture is set.
bool TAffinnDrawer::CopyToBitmap(TBitmap* bitmap) {
    if (!Capture || !bitmap || !m_presented || !m_presented->Bitmap())
        return false;
    const int32_t W = bitmap->Width(), H = bitmap->Height();
    TFastDIB frame;
    frame.SetSize(std::max(0, W), std::max(0, H), 24);
    if (frame.Bits())
        std::memset(frame.Bits(), 0, size_t(frame.BytesPerRow()) * size_t(frame.RowCount()));
    const TRect clip = GetClipRect();
    // The whole surface at (clip left, clip top), clipped to the frame; the bands stay black.
    const TGdiEffSurface& s = *m_presented;
    const TRect to = Intersection(MakeBounds(clip.Left, clip.Top, s.Width(), s.Height()),
                                  MakeRect(0, 0, frame.Width(), frame.RowCount()));
    for (int32_t y = to.Top; y < to.Bottom; ++y) {
        // Rows are addressed from the bottom on both sides: in a surface 100 high the clip's top
        // line is row 99.
        const TFColor* src =
            s.Bitmap()->Pixels24(s.Height() - 1 - (y - clip.Top)) + (to.Left - clip.Left);
        std::memcpy(frame.Pixels24(frame.RowCount() - 1 - y) + to.Left, src,
                    size_t(to.Width()) * 3);
    }
    TOwned<TDibBitmap> view = frame.CreateBitmapWrapper(false);
    if (auto* direct = dynamic_cast<TDirectBitmap*>(bitmap))
        direct->CopyRect(MakeRect(0, 0, W, H), *view, {0, 0});
    else if (auto* sys = dynamic_cast<TSysBitmap*>(bitmap))
        sys->CopyRect(MakeRect(0, 0, W, H), *view, {0, 0});
    else
        return false;
    // If the surface lies wholly outside the bitmap, a black frame has still been copied, but the
    // answer is false.
    return !RectIsEmpty(to);
}
