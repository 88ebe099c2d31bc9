/*
 * Chooses what draws a show and which controller runs its window, then puts the window in place.
 * InitializeWinKivShowViewerUnit hooks CreateWinFormControllerAllocator in, which makes an
 * allocator for Win32 forms and passes other forms to the earlier hook. A SetupDrawer call from
 * another thread is sent to the main thread as a TSetupRequest. There SetupOnMainThread settles
 * the drawer first, because the choice of full-screen controller depends on m_accelerated, then
 * the controller and bounds, and finally links the two.
 */
#include "KivLib2/KivViewer/winKivShowViewer.h"

#include "KivLib2/3DEngine/kivD3DDrawer.h"
#include "KivLib2/GdiEngine/AffinnDrawer.h"
#include "RixLib/Application2/winApplication.h"
#include "RixLib/Win32/tyrCommandLine.h"
#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrLog.h"
#include "RixLib/Win32/tyrScreen.h"
#include "RixLib/Win32/winDwmApi.h"

#include <cmath>

namespace {

// While this is null, setup uses the software drawer.
TAcceleratedDrawerFactory g_accelerated = nullptr;
TControllerAllocatorHook g_previousHook = nullptr;
bool g_unitReady = false;

constexpr TSize FallbackRequestedSize{640, 480};

// One SetupDrawer call carried to the main thread (sent: it stays the caller's).
class TSetupRequest : public TCommonObject {
public:
    // The pointers refer to the caller's own variables, so the handler's changes reach the caller
    // directly; they hold only as long as that call is waiting.
    TOwned<TDrawController>* Controller;
    int32_t Retry;
    bool* Acceleration;
    int32_t Mode;
    TSize Size;
    TOwned<TDeviceDrawer>* Drawer;
    bool Result = false;
};

bool HasSwitch(const char16_t* name) {
    return CommandLine().Command(name) != nullptr;
}

// Compares the exact type: a controller of a class derived from T does not match and would be
// replaced. Null matches nothing.
template <class T>
bool Is(TDrawController* controller) {
    return controller != nullptr && typeid(*controller) == typeid(T);
}

// The software drawer; the log says how its fades reach the screen, which the start-up
// decided.
TDeviceDrawer* NewSoftwareDrawer() {
    GlobalLog().WriteLine(FullFrameFadePresentation()
                              ? u"TWinFormControllerAllocator: fades are presented whole"
                              : u"TWinFormControllerAllocator: fades are presented by lines");
    return new TAffinnDrawer;
}

} // namespace

void SetAcceleratedDrawerFactory(TAcceleratedDrawerFactory factory) {
    g_accelerated = factory;
}

// Returns null when there is no Direct3D application object, and setup then uses the software
// drawer.
TDeviceDrawer* NewD3DDrawerWhenAvailable() {
    TD3DApp* app = GetD3DApp(true);
    return app != nullptr ? new TD3DDrawer(app) : nullptr;
}

bool IsNoExclusiveMode() {
    if (HasSwitch(u"noexclusive"))
        return true;
    int32_t enabled = 0;
    // Exclusive mode is ruled out while desktop composition is on. A failed query gives a negative
    // result and counts as composition off.
    return DwmIsCompositionEnabled(enabled) >= 0 && enabled != 0;
}

int32_t GetDisplayIndex() {
    int32_t count = Screen().MonitorCount();
    if (TCommandItem* value = CommandLine().Value(u"display", 0)) {
        // The switch counts monitors from 1, the result from 0: display 2 with two monitors gives
        // 1. A missing, unreadable or too large number falls through to the primary monitor.
        int32_t n = value->AsInteger(0);
        if (n >= 1 && n <= count)
            return n - 1;
    }
    // Index 0 needs no test, since it is the answer when no other monitor is primary.
    for (int32_t i = count - 1; i >= 1; --i)
        if (Screen().GetMonitor(i)->IsPrimary())
            return i;
    return 0;
}

// One bad side replaces the whole size: 0 by 300 becomes 640 by 480, not 640 by 300.
// PlaceWindowInArea divides by both sides and relies on this.
TSize UsableRequestedSize(TSize size) {
    return size.cx > 0 && size.cy > 0 ? size : FallbackRequestedSize;
}

// Centres the window in the area and shrinks it, keeping the picture's proportions, when it does
// not fit. For 1920x1080 asked in an area of that size with a frame of 16 and 39, the scale is the
// smaller of 1904/1920 and 1041/1080, about 0.964. The picture becomes 1851x1041, the window
// 1867x1080, placed 26 from the left and 0 from the top.
TRect PlaceWindowInArea(const TRect& area, TSize requested, int32_t mode, int32_t extraWidth,
                        int32_t extraHeight) {
    // The frame counts only in window mode; the other modes have no border to make room for.
    int32_t ew = mode == DrawModeWindow ? extraWidth : 0;
    int32_t eh = mode == DrawModeWindow ? extraHeight : 0;
    int32_t width = requested.cx + ew;
    int32_t height = requested.cy + eh;
    if (width > area.Width() || height > area.Height()) {
        // The frame keeps its size, so it is taken off the area before scaling and added again
        // afterwards.
        double scale = std::min(double(area.Width() - ew) / requested.cx,
                                double(area.Height() - eh) / requested.cy);
        width = static_cast<int32_t>(std::lround(requested.cx * scale)) + ew;
        height = static_cast<int32_t>(std::lround(requested.cy * scale)) + eh;
    }
    int32_t left = area.Left + (area.Width() - width) / 2;
    int32_t top = area.Top + (area.Height() - height) / 2;
    return MakeBounds(left, top, width, height);
}

// ---- TWinFormControllerAllocator -----------------------------------------------------

TWinFormControllerAllocator::TWinFormControllerAllocator(TRixForm* form)
    : TControllerAllocator(form, true) {
    auto* controller = dynamic_cast<TWinFormController*>(form->Controller());
    Assert(controller != nullptr, "TWinFormControllerAllocator needs a Win32 form controller");
    m_device.reset(new TRixDrawDevice(controller));
    m_eventId = Application()->NewEventId();
    Application()->AddHandler(
        m_eventId, TEventHandler::Bind<&TWinFormControllerAllocator::HandleSetupEvent>(this));
}

void TWinFormControllerAllocator::Dispose() {
    if (m_eventId >= 0 && Application() != nullptr)
        Application()->RemoveHandler(
            m_eventId, TEventHandler::Bind<&TWinFormControllerAllocator::HandleSetupEvent>(this));
    // Marks the handler as removed, so that a second Dispose does not remove it again.
    m_eventId = -1;
    m_device.reset();
    TControllerAllocator::Dispose();
}

void TWinFormControllerAllocator::DrawerEvent(TDeviceDrawer&, TDrawItem*, int32_t) {}

bool TWinFormControllerAllocator::SetupDrawer(TKivDrawController*,
                                              TOwned<TDrawController>& controller, int32_t retry,
                                              bool& acceleration, int32_t mode, TSize size,
                                              TOwned<TDeviceDrawer>& drawer) {
    if (GetCurrentThreadId() == MainThreadId())
        return SetupOnMainThread(controller, retry, acceleration, mode, size, drawer);
    // Controllers, drawers and the window belong to the main thread.
    TSetupRequest request;
    request.Controller = &controller;
    request.Retry = retry;
    request.Acceleration = &acceleration;
    request.Mode = mode;
    request.Size = size;
    request.Drawer = &drawer;
    // The request lives on this stack and Result is read on the next line, so this relies on Send
    // returning after the handler has run.
    Application()->Send(m_eventId, &request);
    return request.Result;
}

void TWinFormControllerAllocator::HandleSetupEvent(TCommonObject*, int32_t, TCommonObject* data) {
    auto* r = static_cast<TSetupRequest*>(data);
    r->Result =
        SetupOnMainThread(*r->Controller, r->Retry, *r->Acceleration, r->Mode, r->Size, *r->Drawer);
}

// Returns false in one case, when the software drawer has to be given up as well; controller and
// drawer are then both empty. Otherwise both are set, and acceleration is turned off for the
// caller whenever the software drawer is put in.
bool TWinFormControllerAllocator::SetupOnMainThread(TOwned<TDrawController>& controller,
                                                    int32_t retry, bool& acceleration, int32_t mode,
                                                    TSize size, TOwned<TDeviceDrawer>& drawer) {
    TSize requested = UsableRequestedSize(size);
    bool gdi = HasSwitch(u"gdi");
    // Keeps the old drawer alive until the controller has been given the new one.
    TOwned<TDeviceDrawer> replaced;
    TDeviceDrawer* before = drawer.get();
    TDrawController* controllerBefore = controller.get();
    if (!drawer) {
        TDeviceDrawer* fast = acceleration && !gdi && g_accelerated ? g_accelerated() : nullptr;
        if (fast != nullptr) {
            drawer.reset(fast);
            m_accelerated = true;
            GlobalLog().WriteLine(u"TWinFormControllerAllocator: the accelerated drawer draws");
        } else {
            drawer.reset(NewSoftwareDrawer());
            m_accelerated = false;
            acceleration = false;
            GlobalLog().WriteLine(u"TWinFormControllerAllocator: the software drawer draws");
        }
    } else if (retry != 0 || (!acceleration && m_accelerated)) {
        acceleration = false;
        if (!m_accelerated) {
            // The software drawer gave up too: nothing is left. The window still comes into
            // place, so that what the show does not draw is at least not off screen.
            GlobalLog().WriteLine(
                u"TWinFormControllerAllocator: the software drawer cannot draw into the "
                u"window; nothing is left to fall back to");
            // The controller goes first because it may still point at the drawer.
            controller.reset();
            drawer.reset();
            LeaveOffScreen();
            return false;
        }
        replaced = std::move(drawer);
        drawer.reset(NewSoftwareDrawer());
        m_accelerated = false;
        GlobalLog().WriteLine(
            u"TWinFormControllerAllocator: the accelerated drawer gave up; the software drawer "
            u"draws");
    } else if (acceleration && !m_accelerated && !gdi && g_accelerated) {
        // If the factory returns null, the software drawer at hand simply goes on.
        if (TDeviceDrawer* fast = g_accelerated()) {
            replaced = std::move(drawer);
            drawer.reset(fast);
            m_accelerated = true;
            GlobalLog().WriteLine(u"TWinFormControllerAllocator: the accelerated drawer draws");
        }
    }

    int32_t monitor = GetDisplayIndex();
    TOwned<TDrawController> oldController;
    // Parks the old controller instead of freeing it at once, so that it outlives the making of
    // its successor.
    auto replaceController = [&](TDrawController* made) {
        oldController = std::move(controller);
        controller.reset(made);
    };
    if (mode == DrawModeFullScreen) {
        // Exclusive mode takes an accelerated drawer as well as a system that allows it; otherwise
        // a full-screen window is used.
        if (!IsNoExclusiveMode() && m_accelerated) {
            if (!Is<TWinExclusiveDrawController>(controller.get()))
                replaceController(new TWinExclusiveDrawController(m_device.get(), monitor));
            m_form->SetBorderStyle(0);
        } else {
            if (!Is<TWinFullScrenDrawController>(controller.get()))
                replaceController(new TWinFullScrenDrawController(m_device.get(), monitor));
            m_form->SetBorderStyle(0);
            m_offScreen = false;
        }
        TMonitor* m = Screen().GetMonitor(monitor);
        SetBoundsRect(m != nullptr ? m->GetBounds() : TRect{});
    } else {
        if (!Is<TWinDrawController>(controller.get()))
            replaceController(new TWinDrawController(m_device.get(), monitor));
        TRect area;
        // Places the window within the whole desktop instead of the chosen monitor.
        if (HasSwitch(u"desktopalign")) {
            Screen().GetDesktopRect(area);
        } else if (TMonitor* m = Screen().GetMonitor(monitor)) {
            area = m->GetBounds();
        }
        m_form->SetBorderStyle(mode == DrawModeWindow ? (HasSwitch(u"resize") ? 1 : 5) : 0);
        // The frame of the style now in force, so that the client area gets the size asked.
        TRect client = m_form->GetClientRect();
        TRect bounds = m_form->GetBounds();
        // Bounds of 656x519 around a client area of 640x480 give extras of 16 and 39.
        m_extraWidth = bounds.Width() - client.Width();
        m_extraHeight = bounds.Height() - client.Height();
        TRect placed = PlaceWindowInArea(area, requested, mode, m_extraWidth, m_extraHeight);
        SetBounds(placed.Left, placed.Top, placed.Width(), placed.Height());
    }
    // Freed before the drawers it may still point at.
    oldController.reset();
    // Comparing addresses is enough: the old drawer is still held in replaced, and the old
    // controller was alive when the new one was made, so neither new object can have its
    // predecessor's address. When nothing changed, the existing link stays.
    if (drawer.get() != before || controller.get() != controllerBefore) {
        drawer->SetDeviceEventHandler([this](TDeviceDrawer& d, TDrawItem* item, int32_t code) {
            DrawerEvent(d, item, code);
        });
        controller->SetDrawer(drawer.get());
    }
    replaced.reset();
    return true;
}

// ---- Unit ----------------------------------------------------------------------------

TControllerAllocator* CreateWinFormControllerAllocator(TRixForm* form) {
    // A form of another kind goes to the hook that was installed before; without one the answer is
    // null.
    if (form != nullptr && dynamic_cast<TWinFormController*>(form->Controller()) != nullptr)
        return new TWinFormControllerAllocator(form);
    return g_previousHook != nullptr ? g_previousHook(form) : nullptr;
}

void InitializeWinKivShowViewerUnit() {
    // A second run would store this unit's own function as the previous hook, and a form that is
    // not Win32 would then make it call itself without end.
    if (g_unitReady)
        return;
    g_unitReady = true;
    g_previousHook = AllocContollerAllocator();
    SetAllocContollerAllocator(&CreateWinFormControllerAllocator);
}

void PumpMainThreadWork() {
    if (TRixApplication* app = RixApplication())
        app->ProcessMessages();
    // Gives up the processor briefly, so that a caller looping on this does not spin, even when
    // there is no application.
    Sleep(1);
}
