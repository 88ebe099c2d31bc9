// The Direct3D drawer: the drawing contract (TDeviceDrawer) implemented over the Direct3D
// application layer (one TD3DScreen per drawer) and the process-wide TD3DApp it owns.
// Platform-neutral: it reaches the device only through the abstract 3D device, so it runs on
// the host over the fake engine.
//
// Threads and locks. InitDevice and ReleaseDevice run on the main thread (under the draw
// controller's lock), PrepareImage on the slide loader thread, every frame operation on the
// engine thread (also under the controller's lock). The drawer's own lock covers the picture
// cache, the building of multi-textures, every tile's work, the device's release and every
// device call; uploads take it once per tile, so a frame waits for one tile at most, never
// for a whole picture. It is taken inside the controller's lock, never around it.
//
// Picture memory. Every plain texture counts against the picture memory (TCustomTexture), the
// pooled tiles too: they keep their device textures for reuse. The drawer lets the pooled
// tile returned longest ago go when the budget runs short (a releaser); that may be asked on
// any thread, so it only frees with the drawer's lock had at once (or held by the asking
// thread itself). When the lock is busy it answers nothing and marks the pools, and the next
// frame or upload lets pooled tiles go until an eighth of the budget is free again.
// A picture whose level, copy or textures cannot be had for want of memory is left out of the
// frame (its tiles go back to the pools) with one note in the log per picture, and is tried
// again when next drawn; that is never a device failure.
//
// Failures. Device-touching operations (BeginFrame, Present, InitDevice, ReleaseDevice,
// PrepareImage, Clear, FillRect, DrawTransition, DrawImage, DrawBox, FillRectF, DrawMasked)
// raise EDeviceLost for a lost device (also "Can`t Init": the device cannot be made now, as
// while the workstation is locked) and EDeviceError for any other failure. A transition whose
// effect fails in any other way ends there: the incoming slide shows instead.
//
// Leaves out: multisampling and vendor settings; when the device is made, released or made
// again is the draw controller's decision.
#pragma once

#include "KivLib2/3DBasics/kivD3DApp.h"
#include "KivLib2/3DEngine/kivD3DEffecter.h"
#include "KivLib2/3DEngine/kivDeviceDrawer.h"
#include "KivLib2/3DEngine/kivTextureTiles.h"
#include "RixLib/Win32/tyrThreads2.h"

#include <atomic>
#include <cstdint>
#include <string>

// The process-wide application object. With create, it is made when there is none. Answers
// it only while it has an engine (Direct3D usable), else nullptr; one without an engine stays
// and is asked again next time. Main thread.
TD3DApp* GetD3DApp(bool create);
// Frees the application object (unit end; drawers made over it must be gone).
void FinalizeD3DDrawerUnit();

// State 0 raises nothing, 2 (device lost) EDeviceLost, any other EDeviceError; both carry the
// failed operation's name.
void RaiseDeviceError(const ED3DError& error);

class TKivFilter;

class TD3DDrawer : public TDeviceDrawer {
public:
    // Nothing touches the device yet. The application must have an engine (failed
    // assertion otherwise).
    explicit TD3DDrawer(TD3DApp* app);
    ~TD3DDrawer() override;
    void Dispose() override;

    void BeginFrame() override;
    void EndFrame(TDrawItem* overlay = nullptr) override;
    void Present() override;
    TRect GetScreenRect() override;
    int32_t GetTargetDepth() override;
    void InitDevice(void* window, const TRect& rect, bool exclusive) override;
    void ReleaseDevice() override;
    void PrepareImage(TImage* image, const TImageDrawParams& params) override;
    // The level when not made and its textures (each held twice) when it has none yet.
    int64_t PrepareCost(TImage* image, const TImageDrawParams& params) override;
    void ReleaseImage(TImage* image) override;
    void ReleaseItem(TDrawItem*) override {}
    void SetContentSize(int32_t width, int32_t height) override;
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
    void DrawMasked(TDrawItem* viewPort, std::span<const TMaskRecord> masks, uint8_t fillMode,
                    TColorValue colour, TImage* pattern) override;
    bool CopyToBitmap(TBitmap* bitmap) override;
    void SetViewport(const TRect& viewport, TSize logicalSize) override;

    TD3DApp* App() const { return m_app; }
    TD3DScreen& Screen() { return *m_screen; }
    // The clip rectangle, or the content size centred in it.
    TRect ContentRect() const { return m_contentRect; }
    bool HasContentSize() const { return m_hasContentSize; }

    // The alpha scaled by the opacity (percent); at 100 or more the colour as it is.
    static TColorValue ApplyOpacity(TColorValue colour, float opacity);
    // The centred content rectangle in a clip rectangle (halves round to even).
    static TRect CentredContent(const TRect& clip, int32_t width, int32_t height);

    // The cache entry of a picture for the parameters: found, or built when `build` (then the
    // texture manager is made on first need). nullptr when not found. Under the lock.
    TMultiTexture6* FindMultiTexture(TImage* image, const TImageDrawParams& params, bool build);
    TTextureManager6* TextureManager() const { return m_textureManager.get(); }
    TRenderTargetD3DEffecter* Effecter() const { return m_effecter.get(); }
    bool RenderingOffscreen() const { return m_renderingOffscreen; }
    // Renders the item into every cell of the effecter's grid (edgeMode: tiles repeat their
    // edge texels) and answers the effecter's controller for a filter to draw.
    TD3DTriController* RenderItemToTargets(TDrawItem* item, bool edgeMode);
    // The releaser's step: the oldest pooled tile let go; 0 when there is none, or when the
    // lock is held by another thread (the next frame lets go then).
    int64_t LetSpareTileGo();

private:
    // The picture's entry in the texture cache (made when `create`); nullptr without a
    // picture or before the first upload. Under the lock.
    TTextureStore2* PictureCache(TImage* image, bool create);
    // Work on one picture, under whatever lock the caller holds (the drawer's own for
    // textures, none for a level). A want of memory or a failure of the picture's
    // level leaves the picture out (false), as does a picture left out before whose retry is
    // not due yet; a frame's (inFrame) counts in PicturesLeftOut unless its level failed for
    // good.
    template <class F>
    bool PictureWork(TImage* image, const TImageDrawParams& params, bool inFrame, F&& work);
    // One note in the log per picture. `wanted`: the bytes refused (0 when not known), or -1
    // for a failure that trying again will not mend.
    void LeavePictureOut(TImage* image, const TImageDrawParams& params, bool inFrame,
                         int64_t wanted, const WideString& why);
    // Lets pooled tiles go, oldest first, after a releaser found the lock busy. Under the lock.
    void TrimSpareTiles();
    // A device-touching operation under the lock, its failures mapped to the contract's.
    template <class F>
    void DeviceWork(F&& operation);
    // A filter's own work under the lock: device failures become the contract's exceptions,
    // anything else ends the transition (DrawTransition shows the incoming item).
    template <class F>
    void FilterWork(F&& operation);
    void DrawThroughFilter(TDrawItem* outgoing, TDrawItem* incoming, TKivFilter& kiv);
    TMultiTexture6* BuildMultiTexture(TSysBitmap* level, const TImageDrawParams& params);
    static void UpdateMultiTextureParams(TMultiTexture6& m, const TImageDrawParams& params);
    // Back on the screen after an off-screen render: its viewport and logical projection.
    void RestoreScreenProjection();
    // The effecter's cells drawn onto the current target at their screen places.
    void DrawEffecterTargets();
    // The projection of the viewport and logical size onto a target (its rectangle in window
    // pixels); nothing while either is empty.
    void SetLogicalProjection(const TRect& target);

    TD3DApp* m_app;
    TOwned<TD3DScreen> m_screen;
    TOwned<TSafeCriticalSection> m_lock;
    TOwned<TTextureManager6> m_textureManager;
    TOwned<TBoxAntialiaser> m_antialiaser;
    TOwned<TRenderTargetD3DEffecter> m_effecter;
    TOwned<TD3DBuffer> m_buffer;
    TOwned<TD3DBuffer> m_maskBuffer;
    int32_t m_releaser = 0;
    std::atomic<bool> m_trimWanted{false};
    bool m_renderingOffscreen = false;
    bool m_hasContentSize = false;
    TSize m_contentSize{};
    TRect m_contentRect{};
};
