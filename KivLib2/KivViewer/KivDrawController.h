// The engine's side of the window's presentation: TDrawController, the abstract window draw
// controller (windowed, full screen, exclusive full screen), and TKivDrawController, the
// engine's holder of a controller and its drawer, which the controller allocator makes and
// replaces. Platform-neutral; the controllers themselves are Windows-bound.
#pragma once

#include "KivLib2/3DEngine/kivDeviceDrawer.h"
#include "RixLib/Graphics/rixIntGeometry.h"
#include "RixLib/rixMethod.h"

#include <cstdint>
#include <functional>
#include <mutex>

// State flags of TDrawController::QueryState.
enum : uint32_t {
    DrawStateReady = 1,    // the device can draw
    DrawStateReinited = 2, // the device was re-created since the last query
    DrawStateRedraw = 4,   // the window wants a redraw
    DrawStateActive = 8,   // the window is active
    DrawStateGiveUp = 16,  // the controller gives up and wants to be replaced
};

// Contract: made and freed on the main thread by the controller allocator; QueryState, Draw
// and GetClientSize are called on the engine thread; the implementations guard their state
// with their own lock.
class TDrawController : public TCommonObject {
public:
    virtual uint32_t QueryState() = 0;
    virtual void GetClientSize(int32_t& width, int32_t& height) = 0;
    // The controller draws through the drawer; the drawer stays the holder's.
    virtual void SetDrawer(TDeviceDrawer* drawer) = 0;
    virtual void Draw(TDrawItem* root) = 0;
    // Runs work under the lock the controller draws under, so that drawing outside Draw (a
    // capture) cannot meet a device release or re-creation. The base takes no lock.
    virtual void RunLocked(const std::function<void()>& work) { work(); }
};

class TKivDrawController;

// The allocator (holder, controller slot, retry 0 first / 1 after a give-up, in-out
// acceleration, window mode, size, drawer slot): fills or replaces the slots (freeing what it
// replaces through them) and returns whether it replaced anything.
using TDrawControllerAllocator =
    TMethodOf<bool(TKivDrawController* holder, TOwned<TDrawController>& controller, int32_t retry,
                   bool& acceleration, int32_t mode, TSize size, TOwned<TDeviceDrawer>& drawer)>;

// Window modes.
enum : int32_t { DrawModeFullScreen = 0, DrawModeWindow = 1, DrawModeBorderless = 2 };

// Contract: engine thread, except Create and Start (the first open runs on the main thread
// before the engine thread starts) and UseDrawer (any thread). The allocator replaces and
// frees the drawer only under the drawer lock, so a drawer handed out by UseDrawer lives until
// the work returns; Drawer() is for the engine thread, on which the allocator runs.
class TKivDrawController : public TCommonObject {
public:
    // An unset allocator is a failed assertion.
    explicit TKivDrawController(const TDrawControllerAllocator& allocator);
    // Frees the controller, then the drawer.
    void Dispose() override;

    // The requested size is the given one, or the primary screen's in full-screen mode; the
    // allocator is asked once.
    void Start(int32_t mode, TSize size, bool acceleration);
    // The controller's client size, 0 x 0 without one.
    TSize GetSize();
    // 0 without a controller; else its state, asking the allocator again (retry 1) while the
    // controller gives up and the allocator replaces something.
    uint32_t Step();
    void Draw(TDrawItem* root);
    // Runs the work with the drawer (not at all without one) under the drawer lock. The work
    // must not wait for the engine thread.
    void UseDrawer(const std::function<void(TDeviceDrawer& drawer)>& work);

    TDrawController* Controller() const { return m_controller.get(); }
    TDeviceDrawer* Drawer() const { return m_drawer.get(); }
    int32_t Mode() const { return m_mode; }
    bool Acceleration() const { return m_acceleration; }
    TSize RequestedSize() const { return m_size; }

private:
    bool Allocate(int32_t retry);

    TDrawControllerAllocator m_allocator;
    std::mutex m_drawerLock;
    int32_t m_mode = DrawModeWindow;
    TOwned<TDrawController> m_controller;
    TOwned<TDeviceDrawer> m_drawer;
    bool m_acceleration = true;
    TSize m_size{};
};
