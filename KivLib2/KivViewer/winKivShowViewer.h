// The Windows controller allocator: which drawer draws the show (the accelerated drawer when
// one can be made and is wanted, else the software drawer), which window draw controller
// (windowed, full screen or exclusive full screen), on which monitor, and where and how large
// the window is. Windows-bound; installed as the allocator hook at start-up.
//
// Contract: the engine calls SetupDrawer on the main thread for the first start and on its
// own thread after a give-up; the allocator then does its work on the main thread through a
// sent event (the viewer's stop keeps handling such events, so it cannot deadlock). There is
// no accelerated drawer unless a factory is installed: the software drawer is then used at
// once.
#pragma once

#include "KivLib2/KivViewer/KivShowViewer.h"
#include "KivLib2/KivViewer/winDrawControllers.h"

#include <cstdint>

// Makes the accelerated drawer, or nil when the system has none.
using TAcceleratedDrawerFactory = TDeviceDrawer* (*)();
void SetAcceleratedDrawerFactory(TAcceleratedDrawerFactory factory);
// The player's factory: a Direct3D drawer over the process's Direct3D application object
// (made on first use), or nil when Direct3D cannot be used. Main thread.
TDeviceDrawer* NewD3DDrawerWhenAvailable();

// The switch "noexclusive", or desktop composition on.
bool IsNoExclusiveMode();
// The switch "display" n (1 .. monitor count) gives n - 1; else the primary monitor (searched
// from the last down to the second), else 0.
int32_t GetDisplayIndex();
// The requested size with a side of 0 or less taken as 640 x 480.
TSize UsableRequestedSize(TSize size);
// The window rectangle for a requested client size in an area: the frame extras added
// (mode 1 only), shrunk by the smaller ratio when it does not fit, centred.
TRect PlaceWindowInArea(const TRect& area, TSize requested, int32_t mode, int32_t extraWidth,
                        int32_t extraHeight);

class TWinFormControllerAllocator : public TControllerAllocator {
public:
    // The form must have a Win32 form controller (a failed assertion otherwise).
    explicit TWinFormControllerAllocator(TRixForm* form);
    void Dispose() override;

    bool SetupDrawer(TKivDrawController* holder, TOwned<TDrawController>& controller, int32_t retry,
                     bool& acceleration, int32_t mode, TSize size,
                     TOwned<TDeviceDrawer>& drawer) override;

    TRixDrawDevice* Device() const { return m_device.get(); }
    bool DrawerIsAccelerated() const { return m_accelerated; }

private:
    bool SetupOnMainThread(TOwned<TDrawController>& controller, int32_t retry, bool& acceleration,
                           int32_t mode, TSize size, TOwned<TDeviceDrawer>& drawer);
    void HandleSetupEvent(TCommonObject* sender, int32_t id, TCommonObject* data);
    void DrawerEvent(TDeviceDrawer& drawer, TDrawItem* item, int32_t code);

    TOwned<TRixDrawDevice> m_device;
    bool m_accelerated = false;
    int32_t m_eventId = -1;
};

// The hook: a TWinFormControllerAllocator for a form with a Win32 form controller, else the
// hook installed before (none: nil).
TControllerAllocator* CreateWinFormControllerAllocator(TRixForm* form);
// Saves the previous hook and installs this one; later calls do nothing.
void InitializeWinKivShowViewerUnit();
// Handles the main thread's queued work for a moment (the viewer's wait hook).
void PumpMainThreadWork();
