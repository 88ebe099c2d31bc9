/*
 * Holds the window's current controller and drawer and passes state queries and frames on to the
 * controller. The allocator and Dispose change the drawer under one mutex, which UseDrawer also
 * holds, so a drawer lent to another thread lasts until that work is done. A controller that gives
 * up is replaced inside Step.
 */
#include "KivLib2/KivViewer/KivDrawController.h"

#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrScreen.h"

TKivDrawController::TKivDrawController(const TDrawControllerAllocator& allocator)
    : m_allocator(allocator) {
    Assert(bool(allocator));
}

void TKivDrawController::Dispose() {
    std::lock_guard<std::mutex> lock(m_drawerLock);
    m_controller.reset();
    m_drawer.reset();
}

bool TKivDrawController::Allocate(int32_t retry) {
    std::lock_guard<std::mutex> lock(m_drawerLock);
    return m_allocator(this, m_controller, retry, m_acceleration, m_mode, m_size, m_drawer);
}

void TKivDrawController::UseDrawer(const std::function<void(TDeviceDrawer& drawer)>& work) {
    std::lock_guard<std::mutex> lock(m_drawerLock);
    if (m_drawer)
        work(*m_drawer);
}

void TKivDrawController::Start(int32_t mode, TSize size, bool acceleration) {
    m_mode = mode;
    m_acceleration = acceleration;
    m_size = mode == DrawModeFullScreen ? Screen().GetScreenSize() : size;
    Allocate(0);
}

TSize TKivDrawController::GetSize() {
    TSize size{};
    if (m_controller)
        m_controller->GetClientSize(size.cx, size.cy);
    return size;
}

uint32_t TKivDrawController::Step() {
    if (!m_controller)
        return 0;
    uint32_t flags = m_controller->QueryState();
    // A declined retry ends the loop with the give-up flag still in the result, so the next call
    // asks again.
    while ((flags & DrawStateGiveUp) && Allocate(1)) {
        if (!m_controller)
            return 0;
        flags = m_controller->QueryState();
    }
    return flags;
}

void TKivDrawController::Draw(TDrawItem* root) {
    if (m_controller)
        m_controller->Draw(root);
}
