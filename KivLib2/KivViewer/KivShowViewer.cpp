/*
 * Connects a window to the show engine. Calls on TKivShowViewer become events posted to the
 * engine's queue, and the engine's reports return through bound handlers that update the viewer
 * and call OnPosition, OnAction or OnCapture. The engine is created by the first OpenShow, which
 * needs an allocator hook to be installed beforehand. TControllerAllocator places the window and
 * can keep it off screen until the first frame has been shown.
 */
#include "KivLib2/KivViewer/KivShowViewer.h"

#include "KivLib2/KivClasses/KivFileAccess.h"
#include "KivLib2/KivViewer/KivThirdSlide.h"
#include "RixLib/Win32/tyrDateTime.h"
#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrLog.h"
#include "RixLib/Win32/tyrStringUtils.h"
#include "RixLib/rixNumberText.h"

namespace {

// Shared by all viewers of the process. The allocator it returns becomes the property of the
// viewer that asked for it.
TControllerAllocatorHook g_allocatorHook = nullptr;

} // namespace

void SetAllocContollerAllocator(TControllerAllocatorHook hook) {
    g_allocatorHook = hook;
}

TControllerAllocatorHook AllocContollerAllocator() {
    return g_allocatorHook;
}

// ---- TControllerAllocator ------------------------------------------------------------

TControllerAllocator::TControllerAllocator(TRixForm* form, bool offScreen)
    : m_form(form), m_offScreen(offScreen) {
    Assert(form != nullptr, "TControllerAllocator needs a form");
    TRect client = m_form->GetClientRect();
    TRect bounds = m_form->GetBounds();
    // What the window's frame adds around its client area: bounds 816 wide with a client area of
    // 800 give 16.
    m_extraWidth = bounds.Width() - client.Width();
    m_extraHeight = bounds.Height() - client.Height();
    if (m_offScreen) {
        // Both edges move by the same amount, so the window keeps its width while it is out of
        // sight.
        bounds.Left -= OffScreenShift;
        bounds.Right -= OffScreenShift;
        m_form->SetBounds(bounds);
    }
    m_form->SetStateFlag5On();
}

// With whole set, the form takes both position and size from m_area. Otherwise it stays where it
// is and only its size follows, so a window waiting off screen is not pulled into view.
void TControllerAllocator::ApplyBounds(bool whole) {
    if (whole) {
        m_form->SetBounds(m_area);
        return;
    }
    m_form->SetBoundsXYWH(m_form->GetLeft(), m_form->GetTop(), m_area.Width(), m_area.Height());
}

void TControllerAllocator::SetBounds(int32_t left, int32_t top, int32_t width, int32_t height) {
    SetBoundsRect(MakeBounds(left, top, width, height));
}

void TControllerAllocator::SetBoundsRect(const TRect& rect) {
    // Two empty rectangles count as equal even when their coordinates differ, so the form is not
    // touched for them.
    if (rect == m_area || (RectIsEmpty(rect) && RectIsEmpty(m_area)))
        return;
    m_area = rect;
    ApplyBounds(!m_offScreen);
}

// The position in m_area was held back while the window was off screen, so it is applied now. With
// the flag cleared, later SetBoundsRect calls move the window as well as size it.
void TControllerAllocator::LeaveOffScreen() {
    m_offScreen = false;
    ApplyBounds(true);
}

// ---- TKivShowViewer ------------------------------------------------------------------

TKivShowViewer::TKivShowViewer(TRixForm* form, TPostEventList* application)
    : m_form(form), m_application(application) {
    Assert(form != nullptr, "TKivShowViewer needs a form");
}

// The engine was given the allocator's callback, so it is stopped and destroyed before the
// allocator is released.
void TKivShowViewer::Dispose() {
    if (m_engine) {
        StopEngine();
        m_engine.reset();
    }
    m_allocator.reset();
    TCommonObject::Dispose();
}

// Changes nothing here. OpenShow calls it on its own copy of the options, so an adjustment does
// not reach the caller's storage.
void TKivShowViewer::AdjustOptions(TIniStorage&) {}

bool TKivShowViewer::EngineRunning() const {
    return m_engine && m_engine->Running();
}

// Asks the engine to stop, serves WaitHook while it still runs, and only then blocks. Without a
// WaitHook it goes straight to the blocking wait. The engine object is kept, so OpenShow can start
// it again.
void TKivShowViewer::StopEngine() {
    if (!m_engine)
        return;
    m_engine->Stop();
    // The engine may be waiting for the main thread (window work of a renderer change):
    // keep doing that work until it is gone.
    while (m_engine->Running() && WaitHook)
        WaitHook();
    m_engine->StopAndWait();
}

// The engine's own handlers stay bound, so position and duration are still updated; they just no
// longer reach the outside.
void TKivShowViewer::ClearCallbacks() {
    OnPosition = nullptr;
    OnAction = nullptr;
    OnCapture = nullptr;
}

// Does its work once and returns at once while an engine exists. The handlers are bound before
// OpenShow starts the engine, so the first frame's report cannot be missed.
void TKivShowViewer::EnsureEngine() {
    if (m_engine)
        return;
    if (!m_allocator) {
        Assert(g_allocatorHook != nullptr,
               "No AllocContollerAllocator(AForm) Assigned. Use winKivShowViewer unit.");
        m_allocator.reset(g_allocatorHook(m_form));
        Assert(m_allocator != nullptr, "No ContollerAllocator Alloced");
    }
    // Every show this viewer opens gets its logo, panel and dialogs layer.
    InstallThirdSlideOverlay();
    m_engine.reset(new TKivEngine(m_application, true, true, m_allocator->Callback()));
    m_engine->OnFirstFrame = TEngineFirstFrameHandler::Bind<&TKivShowViewer::FirstFrameShown>(this);
    m_engine->OnPosition = TEnginePositionHandler::Bind<&TKivShowViewer::PositionChanged>(this);
    m_engine->OnReply = TEngineReplyHandler::Bind<&TKivShowViewer::EngineEvent>(this);
    // Carries over a choice made through SetUseSlideActions before there was an engine.
    m_engine->UseSlideActions = m_useSlideActions;
}

// The engine gets its own accessor and its own copy of the options, so the caller may change or
// free both after the call. A running engine receives them in an event; a stopped one is loaded
// directly and then started.
void TKivShowViewer::OpenShow(TFileAccessor& accessor, const TIniStorage& ini, int32_t startMs) {
    EnsureEngine();
    TOwned<TFileAccessor> own;
    // The shared default accessor is recognised by its address. It is replaced by a new disk
    // accessor, which takes over the fallback opener and the startup dialog name; any other
    // accessor is cloned.
    if (&accessor == &DefaultDiskAccessor()) {
        own = CreateDiskFileAccessor();
        own->SetFallbackOpener(accessor.FallbackOpener());
        own->SetStartupDialogName(accessor.StartupDialogName());
    } else {
        own = accessor.Clone();
    }
    TOwned<TIniStorage> copy(new TIniStorage);
    copy->AssignFrom(ini);
    AdjustOptions(*copy);
    if (m_engine->Running()) {
        auto* params = new TOpenParams;
        params->RequestId = m_engine->NextRequestId();
        // Ownership leaves this method with the parameters, hence release() and not get().
        params->Accessor = own.release();
        params->Ini = copy.release();
        params->Time = startMs;
        m_engine->Events().Post(EngineRequestOpen, params);
        return;
    }
    m_engine->OpenShow(own.release(), copy.release(), startMs);
    m_engine->Start();
}

void TKivShowViewer::SetPaused(bool paused) {
    // Repeating the current state neither logs nor posts anything.
    if (paused == m_paused)
        return;
    m_paused = paused;
    GlobalLog().WriteLine(u"TKivShowViewer Post fEngine.Events.Post(event_SetMode): " +
                          WideString(paused ? u"True" : u"False"));
    if (m_engine)
        m_engine->Events().Post(EngineRequestPause, new TModeData(paused));
}

// A negative time is ignored. Otherwise the position is stored at once, so the viewer already
// holds the target before the engine reports it.
void TKivShowViewer::SetPosition(int32_t ms) {
    if (ms < 0)
        return;
    m_position = ms;
    if (!m_engine)
        return;
    // A seek is an open request that carries only a time: accessor and options are left unset,
    // unlike in OpenShow.
    auto* params = new TOpenParams;
    params->RequestId = m_engine->NextRequestId();
    params->Time = ms;
    m_engine->Events().Post(EngineRequestOpen, params);
}

// The seek is posted before the pause. With a negative time the seek is dropped, but the pause
// still applies.
void TKivShowViewer::SetPositionAndPause(int32_t ms, bool paused) {
    SetPosition(ms);
    SetPaused(paused);
}

// Input is dropped unless the engine is running. The event kind and button stand between x and y,
// and all four are int32_t, so the compiler will not notice swapped arguments.
void TKivShowViewer::PostMouse(TShiftState shift, int32_t x, int32_t eventKind, int32_t button,
                               int32_t y, const TKivActionInfo& action) {
    if (!EngineRunning())
        return;
    auto* data = new TEngineMouseData;
    data->Shift = shift;
    data->X = x;
    data->Y = y;
    data->Button = button;
    // Stored as one byte, so only kinds from 0 to 255 arrive unchanged.
    data->Kind = static_cast<uint8_t>(eventKind);
    data->Action = action;
    m_engine->Events().Post(EngineRequestMouse, data);
}

void TKivShowViewer::MouseEvent(TShiftState shift, int32_t x, int32_t eventKind, int32_t button,
                                int32_t y) {
    PostMouse(shift, x, eventKind, button, y, TKivActionInfo{});
}

void TKivShowViewer::MouseAction(TShiftState shift, int32_t x, int32_t eventKind, int32_t button,
                                 int32_t y, const TKivActionInfo& action) {
    PostMouse(shift, x, eventKind, button, y, action);
}

void TKivShowViewer::ShowHelpDialog() {
    if (m_engine)
        m_engine->Events().Post(EngineRequestHelp, nullptr);
}

void TKivShowViewer::CloseDialog() {
    if (m_engine)
        m_engine->Events().Post(EngineRequestCloseDialog, nullptr);
}

// Needs a running engine, whereas the help and close requests above are posted as soon as an
// engine exists. The picture arrives later through EngineEvent and OnCapture.
void TKivShowViewer::CaptureFrame() {
    if (EngineRunning())
        m_engine->Events().Post(EngineRequestCapture, nullptr);
}

// Remembered for an engine created later; an existing one is set directly, not through its event
// queue.
void TKivShowViewer::SetUseSlideActions(bool on) {
    m_useSlideActions = on;
    if (m_engine)
        m_engine->UseSlideActions = on;
}

void TKivShowViewer::FirstFrameShown(TCustomKivEngine*) {
    // Only the window still waiting off screen is placed: every later re-created device
    // reports its first frame too, and a window the user has resized since keeps its size.
    if (m_allocator && m_allocator->OffScreen())
        m_allocator->LeaveOffScreen();
    if (!m_form->Visible())
        m_form->SetStateFlag5On();
    // The moment the window shows its first frame, counted from the process's creation, so
    // that a log tells how long the player takes to start.
    LogLine(u"TKivShowViewer: First frame shown at " + IntToTextW(ProcessUptimeMs()) +
            u" ms after process start");
}

// The values are stored before the callback, so a handler that asks the viewer sees the new ones.
// The duration is only stored, not passed on.
void TKivShowViewer::PositionChanged(TCustomKivEngine*, int32_t position, bool ended,
                                     int32_t duration) {
    m_position = position;
    m_duration = duration;
    if (OnPosition)
        OnPosition(this, position, ended);
}

// An action reply holds the action's kind in integer 0, cut to a byte, a number in integer 1 and
// perhaps a text. A missing value or one of another type leaves the text empty. Replies of other
// kinds than action and capture are ignored.
void TKivShowViewer::EngineEvent(TCustomKivEngine*, TKivEventData* reply) {
    if (reply->Kind == EngineReplyAction) {
        WideString text;
        if (auto* value = dynamic_cast<TStrValue*>(reply->Value))
            text = value->Value;
        TKivActionInfo action;
        MakeActionInfo(static_cast<uint8_t>(reply->IntAt(0)), reply->IntAt(1), text, action);
        if (OnAction)
            OnAction(this, action);
    } else if (reply->Kind == EngineReplyCapture) {
        // A reply without an image is passed over silently. The viewer hands on the reply's own
        // pointer and makes no copy.
        if (auto* image = dynamic_cast<TImage*>(reply->Value); image && OnCapture)
            OnCapture(this, image);
    }
}
