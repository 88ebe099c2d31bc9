// TDumbWindow: a hidden tool window ("TDumbWindow" class, WS_POPUP, WS_EX_TOOLWINDOW) whose
// messages go to the object through a window-procedure thunk; the Direct3D 9 engine binds
// its test device to one. Windows-bound. It shows nothing and handles no message itself:
// every message gets the default window procedure's answer.
//
// Contract: main thread only (the window and its messages belong to the thread that made
// it). HandleNeeded and SetBounds make the window when there is none; a class that cannot be
// registered or a window that cannot be made is a failed assertion (EAbort). WM_DESTROY
// clears the handle, so the next HandleNeeded makes a new window. Dispose destroys the window
// and frees the thunk.
#pragma once

#include "RixLib/Graphics/rixIntGeometry.h"
#include "RixLib/Win32/winWndAPI.h"

// The message record the dispatcher hands to WindowProc.
struct TDumbMessage {
    UINT Msg = 0;
    WPARAM WParam = 0;
    LPARAM LParam = 0;
    LRESULT Result = 0;
};

class TDumbWindow : public TCommonObject {
public:
    void Dispose() override;
    // The default: the result is the default window procedure's.
    virtual void WindowProc(TDumbMessage& message);
    void HandleNeeded();
    // Makes the window if needed and moves it, hidden, without activating or redrawing it.
    void SetBounds(const TRect& rect);

    HWND Handle() const { return m_handle; }
    // Entered through the thunk (and, for the first message, the class procedure).
    LRESULT Dispatch(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void Attach(HWND window);

private:
    HWND m_handle = nullptr;
    WNDPROC m_thunk = nullptr;
};
