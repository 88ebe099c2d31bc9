// The main thread's side of playback: TKivShowViewer, the facade of the engine that the main
// window owns (it makes the engine on first use, opens shows, turns seeks, pauses, mouse,
// dialog and capture requests into requests of the engine thread and receives its replies),
// and TControllerAllocator, the base of what gives the engine its draw controller and drawer
// and places the window. Platform-neutral; the Windows allocator is installed through the
// allocator hook.
//
// Contract:
// - Every operation runs on the main thread. Requests are posted without waiting; their
//   payloads then belong to the engine. Replies arrive through the application's queue.
// - The window is made off screen and moves into place with the first drawn frame.
// - Freeing the viewer stops the engine. While it waits for the engine thread it keeps
//   handling the main thread's work (the wait hook), so that an engine asking the main
//   thread for window work (a renderer change) cannot deadlock the stop.
#pragma once

#include "KivLib2/KivViewer/KivEngine.h"
#include "RixLib/Application2/rixForms.h"

#include <cstdint>
#include <functional>

class TControllerAllocator : public TCommonObject {
public:
    // Reads the frame extras from the form; off screen, moves the form 10000 pixels to the
    // left; makes the form visible. A nil form is a failed assertion.
    TControllerAllocator(TRixForm* form, bool offScreen);

    // Whole: the form takes the draw area; else only its width and height (off screen).
    virtual void ApplyBounds(bool whole);
    // The engine's draw-controller callback; false only when there is nothing left to fall
    // back to.
    virtual bool SetupDrawer(TKivDrawController* holder, TOwned<TDrawController>& controller,
                             int32_t retry, bool& acceleration, int32_t mode, TSize size,
                             TOwned<TDeviceDrawer>& drawer) = 0;

    void SetBounds(int32_t left, int32_t top, int32_t width, int32_t height);
    void SetBoundsRect(const TRect& rect);
    // Leaves off-screen mode and applies the whole draw area.
    void LeaveOffScreen();

    TDrawControllerAllocator Callback() {
        return TDrawControllerAllocator::Bind<&TControllerAllocator::SetupDrawer>(this);
    }
    TRixForm* Form() const { return m_form; }
    const TRect& DrawArea() const { return m_area; }
    int32_t FrameExtraWidth() const { return m_extraWidth; }
    int32_t FrameExtraHeight() const { return m_extraHeight; }
    bool OffScreen() const { return m_offScreen; }

protected:
    TRixForm* m_form;
    TRect m_area{};
    int32_t m_extraWidth = 0;
    int32_t m_extraHeight = 0;
    bool m_offScreen;
};

// How far to the left the window waits until the first frame.
constexpr int32_t OffScreenShift = 10000;

// The allocator hook: makes the allocator for a form (nil when it cannot).
using TControllerAllocatorHook = TControllerAllocator* (*)(TRixForm* form);
void SetAllocContollerAllocator(TControllerAllocatorHook hook);
TControllerAllocatorHook AllocContollerAllocator();

class TKivShowViewer : public TCommonObject {
public:
    using TPositionCallback = std::function<void(TKivShowViewer*, int32_t position, bool ended)>;
    using TActionCallback = std::function<void(TKivShowViewer*, const TKivActionInfo&)>;
    using TCaptureCallback = std::function<void(TKivShowViewer*, TImage*)>;
    // Runs while the viewer waits for the engine thread to end: the main thread's work.
    using TWaitHook = std::function<void()>;

    // A nil form is a failed assertion. Starts paused. The application carries the replies.
    TKivShowViewer(TRixForm* form, TPostEventList* application);
    // Frees the engine (stopping its thread), then the allocator.
    void Dispose() override;
    // May change the engine's copy of the show description; nothing here.
    virtual void AdjustOptions(TIniStorage& ini);

    // The first open runs here and starts the engine thread; later ones are requests.
    void OpenShow(TFileAccessor& accessor, const TIniStorage& ini, int32_t startMs);
    void SetPaused(bool paused);
    // Negative times are ignored.
    void SetPosition(int32_t ms);
    void SetPositionAndPause(int32_t ms, bool paused);
    // Dropped unless the engine thread runs.
    void MouseEvent(TShiftState shift, int32_t x, int32_t eventKind, int32_t button, int32_t y);
    void MouseAction(TShiftState shift, int32_t x, int32_t eventKind, int32_t button, int32_t y,
                     const TKivActionInfo& action);
    void ShowHelpDialog();
    void CloseDialog();
    void CaptureFrame();
    void SetUseSlideActions(bool on);
    // Stops the engine thread and waits for it, running the wait hook meanwhile.
    void StopEngine();
    // Clears the three callbacks (late replies then reach nobody).
    void ClearCallbacks();

    bool Paused() const { return m_paused; }
    int32_t Position() const { return m_position; }
    int32_t Duration() const { return m_duration; }
    TKivEngine* Engine() const { return m_engine.get(); }
    TControllerAllocator* Allocator() const { return m_allocator.get(); }

    TPositionCallback OnPosition;
    TActionCallback OnAction;
    TCaptureCallback OnCapture;
    TWaitHook WaitHook;

private:
    void EnsureEngine();
    bool EngineRunning() const;
    void PostMouse(TShiftState shift, int32_t x, int32_t eventKind, int32_t button, int32_t y,
                   const TKivActionInfo& action);
    void FirstFrameShown(TCustomKivEngine* engine);
    void PositionChanged(TCustomKivEngine* engine, int32_t position, bool ended, int32_t duration);
    void EngineEvent(TCustomKivEngine* engine, TKivEventData* reply);

    TRixForm* m_form;
    TPostEventList* m_application;
    TOwned<TControllerAllocator> m_allocator;
    TOwned<TKivEngine> m_engine;
    bool m_paused = true;
    int32_t m_position = 0;
    int32_t m_duration = 0;
    bool m_useSlideActions = false;
};
