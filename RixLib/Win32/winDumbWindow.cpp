/*
 * Makes a hidden window on demand and routes its messages to its object. HandleNeeded leaves the
 * object in g_creating; the first message reaches the class procedure, which attaches the object
 * and replaces the window's procedure with the thunk. Later messages enter Dispatch directly,
 * which calls the virtual WindowProc.
 */
#include "RixLib/Win32/winDumbWindow.h"

#include "RixLib/Win32/tyrExceptions.h"

namespace {

constexpr char16_t DumbClassName[] = u"TDumbWindow";
bool g_classRegistered = false;
// The window CreateWindow is making: its first message arrives before CreateWindow returns
// and must find the object. Main thread only, so no lock.
TDumbWindow* g_creating = nullptr;

LRESULT CALLBACK DumbCreationWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The system's frames cannot be unwound: nothing may leave this procedure.
    try {
        TDumbWindow* object = g_creating;
        if (!object)
            return WndAPI().DefWindowProc(window, message, wParam, lParam);
        // Cleared before the object sees the message, so another window of this class made
        // meanwhile cannot take the same object.
        g_creating = nullptr;
        object->Attach(window);
        return object->Dispatch(window, message, wParam, lParam);
    } catch (...) {
        ReportWndProcException();
        return 0;
    }
}

void RegisterDumbClass() {
    // The class stays registered for all later windows; registering the same name again would
    // fail.
    if (g_classRegistered)
        return;
    TWndClassRecord record;
    record.WndProc = DumbCreationWindowProc;
    record.Instance = GetModuleHandleW(nullptr);
    record.ClassName = DumbClassName;
    Assert(WndAPI().RegisterClass(record) != 0, "TDumbWindow - class not registered");
    g_classRegistered = true;
}

} // namespace

void TDumbWindow::Dispose() {
    if (m_handle) {
        // Destroying the window sends WM_DESTROY through the thunk, and Dispatch clears m_handle
        // during the call. The thunk is therefore freed only afterwards.
        HWND h = m_handle;
        WndAPI().DestroyWindow(h);
        m_handle = nullptr;
    }
    FreeWndProcThunk(m_thunk);
    TCommonObject::Dispose();
}

void TDumbWindow::WindowProc(TDumbMessage& message) {
    message.Result = WndAPI().DefWindowProc(m_handle, message.Msg, message.WParam, message.LParam);
}

void TDumbWindow::Attach(HWND window) {
    m_handle = window;
    WndAPI().SetWindowLong(window, GwlWndProc, LONG(reinterpret_cast<uintptr_t>(m_thunk)));
}

LRESULT TDumbWindow::Dispatch(HWND, UINT message, WPARAM wParam, LPARAM lParam) {
    TDumbMessage record{message, wParam, lParam, 0};
    WindowProc(record);
    // Cleared after WindowProc, because the default handling still needs the handle.
    if (message == WM_DESTROY)
        m_handle = nullptr;
    return record.Result;
}

void TDumbWindow::HandleNeeded() {
    if (m_handle)
        return;
    // A thunk from an earlier window is used again, as it is bound to the object and not to the
    // window.
    if (!m_thunk)
        m_thunk = NewWndProcThunk(WndProcEntry<&TDumbWindow::Dispatch, TDumbWindow>(), this);
    RegisterDumbClass();
    TWndCreateParams params;
    params.ClassName = DumbClassName;
    params.Style = WS_POPUP;
    params.ExStyle = WS_EX_TOOLWINDOW;
    params.Instance = GetModuleHandleW(nullptr);
    g_creating = this;
    HWND made = WndAPI().CreateWindow(params, nullptr);
    // Also drops the pointer when creation failed before any message took it.
    g_creating = nullptr;
    Assert(made != nullptr && m_handle != nullptr, "TDumbWindow - window not made");
}

void TDumbWindow::SetBounds(const TRect& rect) {
    HandleNeeded();
    SetWindowPos(m_handle, nullptr, rect.Left, rect.Top, rect.Width(), rect.Height(),
                 SWP_HIDEWINDOW | SWP_NOACTIVATE | SWP_NOREDRAW | SWP_NOZORDER);
}
