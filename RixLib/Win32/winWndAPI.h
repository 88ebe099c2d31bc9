// The window API gate (TWndAPI over the wide Win32 window functions, TWnd9xAPI over the
// ANSI ones, one of them chosen for the process by the Windows version), per-object window
// procedures through thunks, and the subclassing of windows through them. Windows-bound.
// Several gate operations share their names with macros of windows.h (CreateWindow,
// GetMessage, SendMessage and their kin): this header includes windows.h and undefines
// them, so a unit that includes it calls such Win32 functions by their W or A names.
//
// Contract of the gate: stateless, any thread. Results report Win32 failures only (every
// boolean is true when the call returned non-zero); callers decide what to raise. Message
// boxes go through the message-box seam of tyrExceptions.
// Thunks and subclasses: main thread only (no lock); misuse is a failed assertion (EAbort).
#pragma once

#include <windows.h>

#undef CreateWindow
#undef RegisterClass
#undef UnregisterClass
#undef CallWindowProc
#undef DefWindowProc
#undef GetMessage
#undef PeekMessage
#undef PostMessage
#undef SendMessage
#undef SendNotifyMessage
#undef DispatchMessage
#undef GetWindowText
#undef SetWindowText
#undef GetWindowLong
#undef SetWindowLong
#undef MessageBox
#undef RegisterWindowMessage

#include "RixLib/Win32/tyrTypes.h"

#include <cstdint>

// The creation record of TWndAPI::CreateWindow. The gate always passes the program's own
// module as the instance, whatever the record says; no menu is ever passed.
struct TWndCreateParams {
    WideString ClassName;
    WideString WindowName;
    uint32_t Style = 0;
    uint32_t ExStyle = 0;
    int32_t X = 0;
    int32_t Y = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    HWND Parent = nullptr;
    HINSTANCE Instance = nullptr;
};

// The window-class record with wide names (an empty menu name: no menu).
struct TWndClassRecord {
    uint32_t Style = 0;
    WNDPROC WndProc = nullptr;
    int32_t ClsExtra = 0;
    int32_t WndExtra = 0;
    HINSTANCE Instance = nullptr;
    HICON Icon = nullptr;
    HCURSOR Cursor = nullptr;
    HBRUSH Background = nullptr;
    WideString MenuName;
    WideString ClassName;
};

// GetWindowLong / SetWindowLong indexes.
constexpr int8_t GwlWndProc = -4;
constexpr int8_t GwlHwndParent = -8;
constexpr int8_t GwlStyle = -16;
constexpr int8_t GwlExStyle = -20;

// Show states of ShowWindowState (index -> show command).
constexpr int32_t ShowStateHide = 0;
constexpr int32_t ShowStateMaximize = 1;
constexpr int32_t ShowStateMinimize = 2;
constexpr int32_t ShowStateRestore = 3;
constexpr int32_t ShowStateShow = 4;
constexpr int32_t ShowStateShowDefault = 5;
constexpr int32_t ShowStateShowMaximized = 6;
constexpr int32_t ShowStateShowMinimized = 7;
constexpr int32_t ShowStateShowMinNoActive = 8;
constexpr int32_t ShowStateShowNA = 9;
constexpr int32_t ShowStateShowNoActivate = 10;
constexpr int32_t ShowStateShowNormal = 11;
// The Win32 show command of a state (SW_SHOWNORMAL for an index outside 0 .. 11).
int32_t ShowCommandOfState(int32_t state);

// The wide gate; TWnd9xAPI overrides every text-bearing operation with its ANSI form.
class TWndAPI : public TCommonObject {
public:
    // A buffer of n characters (wide: 16-bit, ANSI: bytes); FreeText releases it.
    virtual void* AllocText(int32_t n);
    virtual void FreeText(void* buffer);
    // A new zero-terminated copy (FreeText it); nil for an empty text.
    virtual void* TextToBuffer(WideStringView text);
    // n characters of the buffer; n < 0: up to the terminator.
    virtual WideString BufferToText(const void* buffer, int32_t n);

    virtual ATOM RegisterClass(const TWndClassRecord& record);
    virtual bool UnregisterClass(WideStringView className, HINSTANCE instance);
    virtual HWND CreateWindow(const TWndCreateParams& params, void* creationParameter);
    virtual bool DestroyWindow(HWND window);
    // Immediately: ShowWindow. Otherwise the placement's show command is set, so that it
    // applies when the window is next shown.
    virtual bool ShowWindowState(HWND window, int32_t state, bool immediately);
    virtual LRESULT CallWindowProc(WNDPROC procedure, HWND window, UINT message, WPARAM wParam,
                                   LPARAM lParam);
    virtual LRESULT DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // False on WM_QUIT, and also when the system reports an error (-1): a loop that ends on
    // false cannot spin on a failing call.
    virtual bool GetMessage(MSG& message, HWND window, UINT first, UINT last);
    virtual bool PeekMessage(MSG& message, HWND window, UINT first, UINT last, UINT remove);
    virtual bool PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    virtual LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    virtual bool SendNotifyMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    virtual bool TranslateMessage(const MSG& message);
    virtual LRESULT DispatchMessage(const MSG& message);
    virtual WideString GetWindowText(HWND window);
    virtual bool SetWindowText(HWND window, WideStringView text);
    virtual LONG GetWindowLong(HWND window, int8_t index);
    virtual LONG SetWindowLong(HWND window, int8_t index, LONG value);
    // Screen rectangle (the restored one of a minimized window); a child window's in its
    // parent's client coordinates.
    virtual RECT GetWindowBounds(HWND window);
    virtual int32_t MessageBox(HWND window, WideStringView text, WideStringView caption,
                               uint32_t type);
    virtual UINT RegisterWindowMessage(WideStringView name);
};

class TWnd9xAPI : public TWndAPI {
public:
    void* AllocText(int32_t n) override;
    void* TextToBuffer(WideStringView text) override;
    WideString BufferToText(const void* buffer, int32_t n) override;
    ATOM RegisterClass(const TWndClassRecord& record) override;
    bool UnregisterClass(WideStringView className, HINSTANCE instance) override;
    HWND CreateWindow(const TWndCreateParams& params, void* creationParameter) override;
    LRESULT CallWindowProc(WNDPROC procedure, HWND window, UINT message, WPARAM wParam,
                           LPARAM lParam) override;
    LRESULT DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    bool GetMessage(MSG& message, HWND window, UINT first, UINT last) override;
    bool PeekMessage(MSG& message, HWND window, UINT first, UINT last, UINT remove) override;
    bool PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    bool SendNotifyMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    LRESULT DispatchMessage(const MSG& message) override;
    WideString GetWindowText(HWND window) override;
    bool SetWindowText(HWND window, WideStringView text) override;
    LONG GetWindowLong(HWND window, int8_t index) override;
    LONG SetWindowLong(HWND window, int8_t index, LONG value) override;
    int32_t MessageBox(HWND window, WideStringView text, WideStringView caption,
                       uint32_t type) override;
    UINT RegisterWindowMessage(WideStringView name) override;
};

// The two stateless gates.
TWndAPI& WideWndAPI();
TWnd9xAPI& AnsiWndAPI();
// The unit's start-up: notes the calling thread as the main thread and fixes the gate (the
// wide one when IsUnicodeWindows, else the ANSI one); later calls do nothing. WndAPI and
// MainThreadId run it on first use.
void InitializeWndApiUnit();
void SelectWndApi();
TWndAPI& WndAPI();
DWORD MainThreadId();

// Wide text to the ANSI code page and back (the ANSI gate's edge).
AnsiString WideToAnsiText(WideStringView text);
WideString AnsiToWideText(const char* text, int32_t n);

// ---- Window-procedure thunks ---------------------------------------------------------

// The four window-procedure arguments as the thunk hands them on.
struct TWndProcArgs {
    HWND Window;
    UINT Message;
    WPARAM WParam;
    LPARAM LParam;
};
// The code a thunk enters: the object in the first register, a pointer to the arguments in
// the second; its result is the window procedure's. It must not let an exception out (the
// system's frames cannot be unwound); WndProcEntry makes such code from a member function.
typedef LRESULT(__attribute__((regparm(2))) * TWndProcCode)(void* object, const TWndProcArgs* args);

// Reports an exception that reached a thunk's entry (ShowException; nothing for EAbort).
void ReportWndProcException();

template <auto Fn, class T>
LRESULT __attribute__((regparm(2))) WndProcTrampoline(void* object, const TWndProcArgs* args) {
    try {
        return (static_cast<T*>(object)->*Fn)(args->Window, args->Message, args->WParam,
                                              args->LParam);
    } catch (...) {
        ReportWndProcException();
        return 0;
    }
}
// The entry code for LRESULT T::Fn(HWND, UINT, WPARAM, LPARAM).
template <auto Fn, class T>
TWndProcCode WndProcEntry() {
    return &WndProcTrampoline<Fn, T>;
}

constexpr int32_t WndProcThunkSize = 20;
// A window procedure that calls method with object (executable memory, read-execute).
WNDPROC NewWndProcThunk(TWndProcCode method, void* object);
// Returns the thunk's block and clears the reference; nothing for nil.
void FreeWndProcThunk(WNDPROC& thunk);
// Points an existing thunk at another method and object.
void ReaimWndProcThunk(WNDPROC thunk, TWndProcCode method, void* object);

// Puts a thunk for (method, object) in as the window's procedure and returns the procedure
// it replaced. Main thread only; the window must exist.
WNDPROC SubclassWindow(TWndAPI& gate, HWND window, TWndProcCode method, void* object);
// Ends a subclass made by SubclassWindow. When another procedure was put in on top of it
// meanwhile, the thunk stays in the chain and passes every message straight on to the
// procedure it replaced (the object is not called again) until a WM_DESTROY passes it while
// it is the window's procedure again.
void UnsubclassWindow(TWndAPI& gate, HWND window, WNDPROC previous, TWndProcCode method,
                      void* object);
// How many subclass registrations exist (release thunks included).
int32_t SubclassCount();

// What a subclass thunk is re-aimed at when it cannot be taken out of the chain.
class TReleaseThunk : public TCommonObject {
public:
    TReleaseThunk(TWndAPI& gate, WNDPROC previous) : m_gate(&gate), m_previous(previous) {}
    LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    WNDPROC Previous() const { return m_previous; }

private:
    TWndAPI* m_gate;
    WNDPROC m_previous;
};
