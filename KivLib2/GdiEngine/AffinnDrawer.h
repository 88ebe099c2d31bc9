// The software drawer: TAffinnDrawer implements the drawing contract (TDeviceDrawer) with
// nothing but the window calls of a TGdiPresenter. Every object becomes an affine quad in one
// of three 24-bit layers (two slide layers that swap roles from one transition to the next,
// and the overlay); only the 8x8 cells that changed are rendered and copied to the window.
// Platform-neutral: on the host it presents into a TMemoryWindow. Masked view ports are not
// drawn; the exclusive flag of InitDevice is ignored.
//
// Threads and locks. The frame operations (DrawItem, DrawTransition, DrawImage, DrawBox,
// EndFrame, Present, CopyToBitmap) run on the engine thread and take no lock of their own but
// for the quad caches; InitDevice and SetClipRect rebuild the layers under the device lock,
// and InvalidateRect, ReleaseImage and the quad look-ups of DrawImage and DrawBox take it too.
// A wrapper freed on any thread hands its quad to the release list under the release lock; the
// quad is never drawn again and is freed at the end of a Present once no layer list refers to
// it. Nothing raises but what an item's own drawing raises, which the frame path absorbs.
//
// Picture memory. The copies the drawer makes of a picture (the level of a picture that is no
// DIB, blurred copies, edge strips) count against the picture memory for as long as their quad
// keeps them; the layers and the effect surfaces are the drawer's own and count nothing. A
// picture whose level or copies cannot be had is left out of the frame with one note in the
// log per picture, and is tried again in the next frame.
#pragma once

#include "KivLib2/3DEngine/kivDeviceDrawer.h"
#include "KivLib2/GdiEngine/AffinnObject.h"
#include "KivLib2/GdiEngine/GdiEffectGenerator.h"
#include "KivLib2/GdiEngine/GdiEffSurface.h"
#include "KivLib2/GdiEngine/GdiPresenter.h"
#include "KivLib2/KivClasses/KivFilter.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

class TAffinnDrawer;
class TSafeCriticalSection;

// Ties a cached quad to its owner: a picture (hung in the image's dependents, one per use of
// the image in a frame) or a box (in its record's renderer cache).
class TAffinnWrapper : public TCommonObject {
public:
    // Registers itself with the drawer (when there is one). The quad is owned.
    TAffinnWrapper(TAffinn* quad, TAffinnDrawer* drawer, TImage* image);
    // With a drawer: the quad goes to the drawer's release list; without: freed at once.
    void Dispose() override;

    TAffinn* Quad = nullptr;
    TAffinnDrawer* Drawer = nullptr;
    TImage* Image = nullptr; // the image whose dependents hold it; nullptr for a box
};

// A new transition pair, as the software transitions see it: the generator holds the content
// size, the two slide surfaces, the output and the parameters taken from the transition.
struct TEffectSetup {
    int32_t Class = 0; // 1..18
    WideString Variant;
    int32_t SoftWidth = 0;
    TEffectGenerator* Generator = nullptr;
};

// Makes the effect of a pair in place of the generator (tests); it sets the generator's range.
using TEffectFactory = std::function<TOwned<TGdiEffect>(const TEffectSetup& setup)>;

// The build-time options the drawer reads, and the start-up choice of whole-surface fade
// presentation (on for version code 10 only). InitVistaPresentFlag is the unit's start-up
// step: the main program (or a test that forces the version code) calls it before drawing;
// until then fades present by alternate lines.
constexpr bool DrawerAutomaticSmoothing = true;
constexpr uint8_t DrawerArrowVariant = 0;
constexpr bool DrawerFadeCellTracking = true;
void InitVistaPresentFlag();
bool FullFrameFadePresentation();

class TAffinnDrawer : public TDeviceDrawer {
public:
    // Presents through the presenter (the real window calls by default); it must outlive the
    // drawer. The software transitions come from the effect generator, or from the factory
    // when one is given.
    explicit TAffinnDrawer(TGdiPresenter& presenter = Win32Presenter(),
                           TEffectFactory effects = {});
    ~TAffinnDrawer() override;
    // Frees the quads of its wrappers and leaves the wrappers detached and empty: their owners
    // free them, perhaps on another thread at the same time.
    void Dispose() override;

    void BeginFrame() override;
    void EndFrame(TDrawItem* overlay = nullptr) override;
    void Present() override;
    void SetClipRect(const TRect& rect) override;
    TRect GetScreenRect() override { return DeviceRect(); }
    int32_t GetTargetDepth() override { return 0; }
    void InitDevice(void* window, const TRect& rect, bool exclusive) override;
    void ReleaseDevice() override { Ready = false; }
    // Makes the picture's level ahead of its first frame (the copies are made when drawn); a
    // level that cannot be had now is left for the draw, which leaves the picture out.
    void PrepareImage(TImage* image, const TImageDrawParams& params) override;
    void ReleaseImage(TImage* image) override;
    // Items carry no renderer cache of their own here: box caches are freed by the records'
    // holders, so there is nothing to free for an item.
    void ReleaseItem(TDrawItem*) override {}
    void SetContentSize(int32_t width, int32_t height) override;
    void InvalidateRect(const TRect& rect) override;
    void Clear(TColorValue colour) override;
    void FillRect(TColorValue colour, const TRect& rect) override;
    void DrawItem(TDrawItem* item) override;
    void DrawTransition(TDrawItem* outgoing, TDrawItem* incoming, TFilterParams* filter,
                        bool hold) override;
    void DrawImage(TImage* image, TPoint3F position, TPoint2F pivot, TPoint3F axisX, TPoint3F axisY,
                   const TImageDrawParams& params) override;
    void DrawBox(TPoint3F position, TPoint2F pivot, TPoint3F axisX, TPoint3F axisY,
                 TBoxRecord& box) override;
    void FillRectF(TPoint2F corner1, TPoint2F corner2, TColorValue colour) override;
    void DrawMasked(TDrawItem*, std::span<const TMaskRecord>, uint8_t, TColorValue,
                    TImage*) override {}
    // While Capture is set: the frame with its bands into the bitmap; false when nothing was
    // copied (no capture, no frame).
    bool CopyToBitmap(TBitmap* bitmap) override;

    // One transition frame; class negative for a held pair.
    void RenderTransition(TDrawItem* outgoing, TDrawItem* incoming, int32_t transitionClass,
                          int32_t variant, double fraction, const TKivEffectParams& params);

    // ---- What tests look at ----
    TAffinnType* LayerA() const { return m_layerA.get(); }
    TAffinnType* LayerB() const { return m_layerB.get(); }
    TAffinnType* OverlayLayer() const { return m_overlay.get(); }
    TAffinnType* CurrentLayer() const { return m_current; }
    TGdiEffSurface* PresentedSurface() const { return m_presented; }
    TGdiEffSurface* EffectOutput() const {
        return m_generator ? m_generator->OutputSurface.get() : nullptr;
    }
    TEffectGenerator* Generator() const { return m_generator.get(); }
    TGdiEffect* Effect() const { return m_effect.get(); }
    int32_t LayerSwapCounter() const { return m_swapCounter; }
    int32_t TransitionCounter() const { return m_transitionCounter; }
    bool FadeTracking() const { return m_fadeTracking; }
    double LastProgress() const { return m_lastProgress; }
    bool FullRepaintPending() const { return m_fullRepaint; }
    TFColor BackgroundColour() const { return m_background; }
    TRect PendingRepaint() const { return m_pending; }
    size_t PendingReleases() const;
    size_t WrapperCount() const;
    int32_t ContentWidth() const { return m_contentWidth; }
    int32_t ContentHeight() const { return m_contentHeight; }

private:
    friend class TAffinnWrapper;
    void RebuildSurfaces();
    void FreeLayers();
    void SelectLayer(int which);
    void ToggleLayer();
    void DrawRoot(class TRootItem& root);
    void DrawOverlay(TDrawItem* overlay);
    void ComposeOverlay();
    void FinishCurrent();
    void HandOver(TAffinnWrapper* wrapper);
    void Register(TAffinnWrapper* wrapper);
    // The quad of the image for this frame (in `found` as soon as it is had), its texture at
    // the drawn level made when missing; raises what making it raised.
    TAffinn* ImageQuad(TImage* image, const TImageDrawParams& params, TAffinn*& found);
    TAffinn* BoxQuad(TBoxRecord& box);
    void FreeReleasedQuads();
    bool Held(const TAffinn* quad) const;
    // A picture left out of the frame, wanting `wanted` bytes (0: not known; -1: its level
    // failed for good, which no memory mends and which PicturesLeftOut does not count); once
    // per picture the note in the log that it was left out, and why.
    void LeavePictureOut(TImage* image, int64_t wanted, const WideString& why);

    TGdiPresenter& m_gdi;
    TEffectFactory m_effects;
    void* m_window = nullptr;
    TRect m_pending{};
    TOwned<TAffinnType> m_layerA, m_layerB, m_overlay;
    TAffinnType* m_current = nullptr;
    TOwned<TEffectGenerator> m_generator; // holds the output surface every effect draws into
    TOwned<TGdiEffect> m_effect;
    TGdiEffSurface* m_presented = nullptr;
    double m_lastProgress = -1.0;
    bool m_fadeTracking = false;
    bool m_inTransition = false;
    bool m_fadeFrame = false;
    uint8_t m_fadeParity = 0;
    bool m_fullRepaint = false;
    bool m_hold = false;
    bool m_contentSizeRequested = false;
    bool m_savedInTransition = false;
    bool m_overlayStale = false;
    int32_t m_nesting = 0;
    int32_t m_frameCounter = 0;
    int32_t m_swapCounter = 0;
    int32_t m_transitionCounter = 0;
    TDrawItem* m_outgoing = nullptr;
    TDrawItem* m_incoming = nullptr;
    TDrawItem* m_lastDirect = nullptr;
    int32_t m_contentWidth = 0, m_contentHeight = 0;
    int32_t m_requestedWidth = 0, m_requestedHeight = 0;
    TFColor m_background{0, 0, 0};
    std::unique_ptr<TSafeCriticalSection> m_deviceLock;
    std::unique_ptr<TSafeCriticalSection> m_releaseLock;
    std::vector<TAffinn*> m_releaseList;
    std::vector<TAffinnWrapper*> m_wrappers;
    // Pictures left out for want of memory that the log was told about (release lock).
    std::unordered_set<const TImage*> m_shortNoted;
};
