// The playback engine (TKivEngine): the worker thread that owns the current show's source,
// slide loader, music clock and overlay; on every pass it applies the queued requests,
// decides whether the show plays, advances the show time from the music clock through the
// frame interpolator, stops at slide-end barriers, starts slide programs, composes the frame
// and hands it to the draw controller. Platform-neutral: the music clock and the overlay are
// reached through the seams below, so the engine runs on the host with stand-ins.
//
// Contract: the viewer makes, opens (first open on the main thread, before Start) and frees
// the engine; afterwards it talks to it only through requests (KivEngineEvents.h) and reads
// DialogShown, the hover state and Held (written by the engine thread; Held is also cleared
// by the main thread to release a barrier). Everything else runs on the engine thread.
#pragma once

#include "KivLib2/KivClasses/KivSource.h"
#include "KivLib2/KivViewer/KivDrawController.h"
#include "KivLib2/KivViewer/KivEngineEvents.h"
#include "KivLib2/KivViewer/KivFrameInterpolator.h"
#include "KivLib2/KivViewer/KivRootItem.h"
#include "RixLib/Graphics/rixImages.h"
#include "RixLib/Graphics/rixPictureMemory.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

class TKivSlideLoader;
class TDrawContainer;

// The show clock as the engine uses it (the music player; a stepped clock in tests). Engine
// thread only.
class TEngineMusic : public TCommonObject {
public:
    virtual void Start() = 0;
    virtual void StopAndWait() = 0;
    virtual void SetRunning(bool running) = 0;
    // A negative position or end leaves that part as it is.
    virtual void SetTime(double position, double endTime) = 0;
    virtual double CurrentTime() = 0;
    virtual bool MusicReady() = 0;
    virtual double LastEndTime() = 0;
};

// Makes the clock for a source (not owned). The default makes the music player.
using TEngineMusicFactory = std::function<TEngineMusic*(TKivSource* source)>;
void SetEngineMusicFactory(TEngineMusicFactory factory);
TEngineMusic* CreateEngineMusic(TKivSource* source);

// The overlay layer (logo, panel, dialogs) as the engine uses it. Engine thread only.
class TEngineOverlay : public TCommonObject {
public:
    virtual TDrawItem* Item() = 0;
    virtual void Update() = 0;
    virtual bool PausedByDialog() = 0;
    virtual bool DialogShown() = 0;
    // Fills the action and the object under the pointer (its class name, whether its action
    // text is not empty); true when the overlay took the event.
    virtual bool HandleMouse(const TEngineMouseData& event, TKivActionInfo& action,
                             bool& hoverHasAction, WideString& hoverClass) = 0;
    virtual void CloseDialog(int32_t index) = 0;   // -1: the top one
    virtual void AddDialog(TDrawItem* dialog) = 0; // takes it
    virtual void ClosePausingDialogs() = 0;
    virtual void SetHidden(bool hidden) = 0;
};

struct TEngineOverlayParams {
    TFileAccessor* Accessor;
    TIniStorage* Ini;
    TRect ViewRect;
    TSize ViewSize;
    std::function<bool()> IsPlaying;
};
// Makes the overlay of an opened show, or nil (the default: no overlay).
using TEngineOverlayFactory = std::function<TEngineOverlay*(const TEngineOverlayParams& params)>;
void SetEngineOverlayFactory(TEngineOverlayFactory factory);

// The next slide-end pause or loop.
struct TEngineBarrier {
    bool Active = false;
    int32_t Slide = 0;
    double Time = 0;
    double LoopLength = 0; // 0 for a pause
};

// The next slide whose start runs a program.
struct TEngineSlideProgram {
    int32_t Slide = 2147483646;
    double Time = 3.4e38;
    WideString Command;
};

// How long before it is wanted the engine lets the loader make a slide while the slides on
// screen play, rather than wait for it before it starts: more than a slide of heavy pictures
// takes to prepare.
inline constexpr double SlideLeadMs = 1500;
// How seldom a still slide whose pictures left out want more than the memory has room for
// is drawn again all the same: the room is watched on every pass, so this only catches a
// picture that wanted more than it said; a frame of a slide too large for the memory costs
// the better part of a second of the processor under a software renderer.
inline constexpr uint64_t LeftOutRedrawMs = 10000;

class TKivEngine : public TCustomKivEngine {
public:
    // Paused or not; the overlay flag asks for an overlay; the allocator makes the draw
    // controller and drawer.
    TKivEngine(TPostEventList* application, bool paused, bool overlay,
               const TDrawControllerAllocator& allocator);
    void Dispose() override;

    // Takes the accessor and the INI. Main thread for the first open, engine thread after.
    void OpenShow(TFileAccessor* accessor, TIniStorage* ini, int32_t startMs);
    // The thread ends after its pass; then the loader, slides, overlay and clock are freed.
    void StopAndWait() override;

    bool IsPlaying() const { return !m_paused; }
    bool Paused() const { return m_paused; }
    bool Active() const { return m_active; }
    double CurrentTime();
    double DisplayTime() const;

    // Main-thread readable state.
    bool DialogShown();
    void GetHover(bool& hasAction, WideString& className);
    std::atomic<bool> Held{false};
    bool UseSlideActions = true;

    // One pass of the loop without sleeping (tests drive the engine by hand).
    void Pass() { RunPass(); }
    // The tick source the pacing and the loader restarts read (ms); the default is the
    // system's tick count. Set before the first open: each slide loader takes a copy and
    // calls it on its own thread.
    std::function<uint32_t()> TickCount;
    // The sleep the pacing uses; the default sleeps.
    std::function<void(uint32_t ms)> Sleeper;
    // The least time (by TickCount) from the fault that ended a slide loader's run to its
    // next start. A run that raised is begun again, so that a passing fault (memory that ran
    // short) lets the show go on; a fault that stays then costs one try per bound, not one
    // per pass, however long each run loaded before it raised.
    static constexpr uint32_t LoaderRestartMs = 1000;

    TKivSource* Source() const { return m_source.get(); }
    TKivSlideLoader* Loader() const { return m_loader.get(); }
    TEngineMusic* Music() const { return m_music.get(); }
    TEngineOverlay* Overlay() const { return m_overlay.get(); }
    TKivDrawController& DrawHolder() { return *m_holder; }
    TRootItem& Root() { return *m_root; }
    const TEngineBarrier& Barrier() const { return m_barrier; }
    const TEngineSlideProgram& SlideProgram() const { return m_program; }
    int32_t CurrentRequestId() const { return m_currentRequest; }
    int32_t PreparedCount() const { return m_slideCount; }
    TDrawContainer* PreparedSlide(int32_t i) const {
        return i >= 0 && i < m_slideCount ? m_slides[i] : nullptr;
    }
    bool EndReported() const { return m_endReported; }

    // True while active; paused, whether the prepared slides cover the display time and the
    // loader's window is full, as full as memory lets it be, or its next slide is wanted only
    // SlideLeadMs or later.
    bool SlidesReady();
    // Searches from a time (exposed for tests and fuzzing).
    TEngineBarrier FindNextBarrier(double x) const;
    TEngineSlideProgram FindNextSlideAction(double x) const;

protected:
    void ThreadStarted() override;
    void ThreadStopped() override;
    void MainLoop() override;
    void HandleEvent(TThreadEventList* list, int32_t code, bool& handled,
                     TCommonObject* payload) override;

private:
    void RunPass();
    void OpenSource(TKivSource* source, bool reopen, double start);
    // True when the stopped loader had reported a fault (read after its run ended).
    bool StopLoader(bool freeAll, bool freeMusic);
    void ProcessAsyncOpen();
    void SetActive(bool on);
    bool IsMusicReady();
    bool FrameReady();
    // The loader's run ended by a fault (or could not begin) and waits for its next start.
    bool LoaderFaulted() const;
    bool CheckShowEnd();
    bool DrawFrame(bool force);
    TImage* CaptureFrame();
    // hoverOnly: the object under the pointer is found, no action is carried out.
    bool HandleMouse(const TEngineMouseData& event, bool hoverOnly);
    bool PerformAction(const TKivActionInfo& action);
    // The picture memory the container's slide would take once prepared with the drawer.
    // Loader thread.
    int64_t PreparationNeed(TDrawContainer* container);
    void PreloadSlide(TDrawContainer* container);
    void SetDisplayTime(double t);
    void SetStoppedAt(double t);
    void PublishOverlayState();
    void Pace(uint32_t ms);

    TOwned<TKivSource> m_source;
    bool m_paused;
    bool m_wantOverlay;
    TFrameInterpolator m_interpolator;
    int32_t m_currentRequest = 0;
    TOwned<TOpenParams> m_pending;
    TOpenParams* m_processing = nullptr;
    TOwned<TKivDrawController> m_holder;
    TOwned<TRootItem> m_root;
    std::atomic<bool> m_active{false}; // also read by the main thread
    double m_stoppedTime = 0;
    double m_clockOffset = 0;
    TOwned<TEngineMusic> m_music;
    TOwned<TEngineOverlay> m_overlay;
    TOwned<TKivSlideLoader> m_loader;
    bool m_loaderStarted = false; // a start was tried for this loader
    TDrawContainer* m_slides[3] = {};
    int32_t m_slideCount = 0;
    bool m_firstFrameReported = false;
    // Set when the last frame left a picture out, short of memory: a still slide is drawn
    // again when the gate says the memory may hold it now, not on every pass.
    TPictureRetry m_leftOut;
    int32_t m_lastReported = -2147483647;
    uint8_t m_lastShift = 0;
    int32_t m_lastX = 0;
    int32_t m_lastY = 0;
    TEngineBarrier m_barrier;
    TEngineSlideProgram m_program;
    bool m_endReported = false;
    uint32_t m_lastTick = 0;
    double m_fallbackDisplay = 0; // the display time while no loader exists

    std::mutex m_stateLock; // guards the three below for the main thread
    bool m_dialogShown = false;
    bool m_hoverHasAction = false;
    WideString m_hoverClass;
};
