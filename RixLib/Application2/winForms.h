// The Win32 side of a platform-neutral form: TWinFormController owns one top-level window
// of the class "TRixForm", creates it when first needed, keeps its styles, position,
// visibility and cursor in step with the form's state, turns window messages into the
// form's input calls and state updates and carries out the close actions; with the cursor
// table and the style rules it follows. Windows-bound. Child windows, menus, painting and
// the window's own icon choice are left out.
//
// Contract (beyond TFormController's):
// - Main thread only. The window exists from the first operation that needs it (showing,
//   GetHandle, coordinate conversion, client rectangle) until the form is freed, the window
//   is destroyed, or it is re-created for a change of owner.
// - Every message of the window runs the hooks keyed by the controller (HookKey) before and
//   after the controller's own handling; exceptions there and in the handling go to
//   TWinApplication::HandleException and the message goes on to default processing.
// - Close action 2 with a window posts the close request message; the form (and this
//   controller) is freed from the message loop once the current message is done.
// - Class registration or window creation failing raises the last system error (EOSError);
//   activation, capture and invalidation without a window, a border style above 6 and a
//   close action outside 0 .. 3 are failed assertions.
#pragma once

#include "RixLib/Application2/rixForms.h"
#include "RixLib/Win32/winWndAPI.h"

#include <cstdint>

constexpr uint32_t FormClassStyle = 0x0B;        // CS_VREDRAW, CS_HREDRAW, CS_DBLCLKS
constexpr uint32_t FormStyleBits = 0x86CF0000;   // what the form's state decides
constexpr uint32_t FormExStyleBits = 0x00010180; // likewise for the extended style
constexpr uint32_t StyleChangeGuardFlag = 1;     // the controller rewrites the styles

struct TWindowStyles {
    uint32_t Style = 0;
    uint32_t ExStyle = 0;
    bool operator==(const TWindowStyles&) const = default;
};

// The border icons that count for a border style.
uint8_t EffectiveBorderIcons(uint8_t borderStyle, uint8_t icons);
// The window styles of a form state; a border style above 6 is a failed assertion.
TWindowStyles ComputeWindowStyles(uint8_t borderStyle, uint8_t icons, uint8_t stayOnTop,
                                  uint8_t visible, uint8_t windowState);
TWindowStyles ComputeWindowStyles(const TRixForm& form);

// Three quarters of the work area less the frame, centred (64-bit products, truncation
// toward zero).
TRect ComputeDefaultFormBounds(const TRect& workArea, int32_t cxFrame, int32_t cyFrame,
                               int32_t cyCaption);

// The standard cursors -23 .. 0 (anything else counts as 0): hidden, a system cursor
// (IDC_...) or a cursor resource of the program.
struct TCursorChoice {
    enum TKind { Hidden, System, Program } Kind = System;
    uintptr_t Id = 0;
    bool operator==(const TCursorChoice&) const = default;
};
TCursorChoice StandardCursorChoice(int32_t n);
// Loads the cursor with LoadCursorA and sets it.
void SetStandardCursor(int32_t n);

// The gate's show state for a window state, and the window state a placement shows.
int32_t ShowStateOfWindowState(uint8_t windowState);
uint8_t GetPlacementState(HWND window);

// The private message of the close request (taken at the unit's start-up).
uint32_t FormCloseRequestMessage();

class TCustomWinFormController : public TFormController {
public:
    using TFormController::TFormController;
    virtual bool HandleAllocated() = 0;
    // Creates the window when there is none.
    virtual void HandleNeeded() = 0;
    virtual void RecreateHandle() = 0;
    // The window, created when missing.
    virtual HWND GetHandle() = 0;
};

class TWinFormController : public TCustomWinFormController {
public:
    explicit TWinFormController(TRixForm* form);
    ~TWinFormController() override;
    // Destroys the window and frees the thunk.
    void Dispose() override;

    void GetDefaultBounds(TRect& rect) override;
    bool HasCapture() override;
    TPoint ClientToScreen(TPoint point) override;
    TPoint ScreenToClient(TPoint point) override;
    bool SetBounds(const TRect& rect) override;
    bool SetCaption(const WideString& caption) override;
    bool SetCursor(int32_t cursor) override;
    bool SetVisible(uint8_t visible) override;
    bool SetStateFlag8(uint8_t unowned) override;
    bool SetStateFlag9(uint8_t stayOnTop) override;
    bool SetStateFlag10(uint8_t windowState) override;
    bool SetBorderStyle(uint8_t style) override;
    bool SetBorderIcons(uint8_t icons) override;
    void Activate() override;
    void Close() override;
    void SetCapture() override;
    void ReleaseCapture() override;
    void Invalidate() override;
    void InvalidateRect(const TRect& rect) override;
    void GetClientRect(TRect& rect) override;

    bool HandleAllocated() override { return m_handle != nullptr; }
    void HandleNeeded() override;
    void RecreateHandle() override;
    HWND GetHandle() override;

    // The window procedure behind the thunk.
    LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // The key of the hooks that see this controller's messages.
    const void* HookKey() const { return this; }
    uint32_t Flags() const { return m_flags; }

    // Used by the class's procedure for the first message of a new window.
    void AttachCreatedWindow(HWND window);

protected:
    // Before default processing; sets handled for what it consumed.
    virtual void HandleMessage(HWND window, TWinMessage& message, bool& handled);
    // After default processing of an unhandled message.
    virtual void AfterMessage(HWND window, TWinMessage& message);

private:
    void ApplyStyles(uint8_t kind);
    void ReportBounds(HWND window);

    HWND m_handle = nullptr;
    WNDPROC m_thunk = nullptr;
    // A close request was posted and the form not yet freed: a window made anew (for a new
    // owner, or after the old one was destroyed) gets the request again, which the old
    // window's queue lost with it.
    bool m_closePending = false;
    uint32_t m_flags = 0;
};

// Installs CreateWinFormController as the form-controller factory.
void RegisterWinFormController();
TFormController* CreateWinFormController(TRixForm* form);

// The class's window procedure: hands the first message of a new window to the controller
// being created.
LRESULT CALLBACK FormCreationWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The unit's start-up (after the application unit's): the close request message and the
// creation lock; later calls do nothing. The finalization unregisters the class when it
// was registered.
void InitializeWinFormsUnit();
void FinalizeWinFormsUnit();
