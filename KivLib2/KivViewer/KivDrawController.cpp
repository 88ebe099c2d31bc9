#include "KivLib2/KivViewer/KivDrawController.h"

#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrScreen.h"

TKivDrawController::TKivDrawController(const TDrawControllerAllocator& allocator)
    : m_allocator(allocator) {
    Assert(bool(allocator));
}

void TKivDrawController::Dispose() {
    m_controller.reset();
    m_drawer.reset();
}

void TKivDrawController::Start(int32_t mode, TSize size, bool acceleration) {
    m_mode = mode;
    m_acceleration = acceleration;
    m_size = mode == DrawModeFullScreen ? Screen().GetScreenSize() : size;
    m_allocator(this, m_controller, 0, m_acceleration, m_mode, m_size, m_drawer);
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
    while ((flags & DrawStateGiveUp) &&
           m_allocator(this, m_controller, 1, m_acceleration, m_mode, m_size, m_drawer)) {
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
