// Platform-neutral forms: TRixForm, a top-level window as the system sees it (bounds,
// caption, cursor, visibility, window state, border style and icons, stay-on-top, owner)
// with an event list for its state changes and input, and TFormController, the contract of
// whatever mirrors a form into a real window (winForms for Win32). Platform-neutral; knows
// no window system. Painting, child controls and menus are left out.
//
// Contract:
// - Forms, their controllers and every event of a form belong to the main thread.
// - A form gets its controller from the factory given to its constructor, else from the
//   global factory (SetFormControllerFactory); none is a failed assertion. The form owns
//   the controller and frees it in its Dispose, after firing FormEventDestroy.
// - Setters ask the controller first; a controller that answers false (no window exists)
//   leaves the form to apply the change to its own state as a one-element update.
// - The controller reports what its window does through TFormController::ApplyUpdates:
//   every update of a batch is in the form's state before the first state event fires,
//   and the events fire in batch order, one per update that changed something.
// - A form may be freed by its owner (Free) or by its controller after close action 2;
//   a controller operation that freed its form returns at once, and so does a batch
//   whose handler freed it.
// - Handlers get the form as sender; event data belongs to the form and is valid only
//   during the call.
#pragma once

#include "RixLib/Graphics/rixIntGeometry.h"
#include "RixLib/Win32/tyrKeyState.h"
#include "RixLib/Win32/tyrTypes.h"
#include "RixLib/rixEventList.h"

#include <cstdint>
#include <memory>

class TRixForm;
class TFormController;

// Update kinds (kind 3 is no state: it names the capture-changed event only).
constexpr uint8_t FormUpdateActivate = 0;
constexpr uint8_t FormUpdateDeactivate = 1;
constexpr uint8_t FormUpdateCaption = 2;
constexpr uint8_t FormUpdateCapture = 3;
constexpr uint8_t FormUpdateCursor = 4;
constexpr uint8_t FormUpdateVisible = 5;
constexpr uint8_t FormUpdatePosition = 6;
constexpr uint8_t FormUpdateSize = 7;
constexpr uint8_t FormUpdateUnowned = 8;
constexpr uint8_t FormUpdateStayOnTop = 9;
constexpr uint8_t FormUpdateWindowState = 10;
constexpr uint8_t FormUpdateBorderStyle = 11;
constexpr uint8_t FormUpdateBorderIcons = 12;

// Event ids of a form's event list: a state kind's event is kind + 1.
constexpr int32_t FormEventDestroy = 0;
constexpr int32_t FormEventActivated = 1;
constexpr int32_t FormEventDeactivated = 2;
constexpr int32_t FormEventCaption = 3;
constexpr int32_t FormEventCaptureChanged = 4;
constexpr int32_t FormEventCursor = 5;
constexpr int32_t FormEventVisible = 6;
constexpr int32_t FormEventPosition = 7;
constexpr int32_t FormEventSize = 8;
constexpr int32_t FormEventUnowned = 9;
constexpr int32_t FormEventStayOnTop = 10;
constexpr int32_t FormEventWindowState = 11;
constexpr int32_t FormEventBorderStyle = 12;
constexpr int32_t FormEventBorderIcons = 13;
constexpr int32_t FormEventKey = 20;
constexpr int32_t FormEventMouse = 21;
constexpr int32_t FormEventWheel = 22;
constexpr int32_t FormEventAdjustBounds = 23;

// Window states, border icons and close actions.
constexpr uint8_t WindowStateNormal = 0;
constexpr uint8_t WindowStateMinimized = 1;
constexpr uint8_t WindowStateMaximized = 2;
constexpr uint8_t BorderIconSystemMenu = 1;
constexpr uint8_t BorderIconMinimize = 2;
constexpr uint8_t BorderIconMaximize = 4;
constexpr uint8_t BorderIconHelp = 8;
constexpr int32_t CloseActionNone = 0;
constexpr int32_t CloseActionHide = 1;
constexpr int32_t CloseActionFree = 2;
constexpr int32_t CloseActionMinimize = 3;

// One state change reported to the form; only the fields of its kind count.
struct TFormUpdate {
    uint8_t Kind = 0;
    int32_t Left = 0; // kind 6
    int32_t Top = 0;
    int32_t Width = 0; // kind 7
    int32_t Height = 0;
    WideString Caption; // kind 2
    int32_t Cursor = 0; // kind 4
    uint8_t Visible = 0;
    uint8_t Unowned = 0;
    uint8_t StayOnTop = 0;
    uint8_t WindowState = 0;
    uint8_t BorderStyle = 0;
    uint8_t BorderIcons = 0;
};

// Builders of one-element updates.
TFormUpdate FormUpdateOf(uint8_t kind);
TFormUpdate FormPositionUpdate(int32_t left, int32_t top);
TFormUpdate FormSizeUpdate(int32_t width, int32_t height);
TFormUpdate FormCaptionUpdate(const WideString& caption);
TFormUpdate FormCursorUpdate(int32_t cursor);
// Kinds 5 and 8 to 12: the one byte of the kind.
TFormUpdate FormByteUpdate(uint8_t kind, uint8_t value);

// Event data of the input and bounds events.
class TKeybordData : public TCommonObject {
public:
    TShiftState Shift = 0;
    uint16_t Key = 0; // handlers may change it
    int32_t Kind = 0; // 0 up, 1 down, 2 character
};

class TMouseData : public TCommonObject {
public:
    TShiftState Shift = 0;
    int32_t X = 0; // client pixels
    int32_t Y = 0;
    int32_t Button = 0; // 0 none, 1 left, 4 right, 5 middle
    uint8_t Action = 0; // 0 move, 1 down, 2 up, 3 double click
};

class TMouseWheelData : public TCommonObject {
public:
    TShiftState Shift = 0;
    int32_t X = 0;
    int32_t Y = 0;
    int32_t Steps = 0; // positive away from the user
};

// Handlers may change the rectangle.
class TAdjustBoundsData : public TCommonObject {
public:
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;
};

// Makes the controller of a form (the caller, the form, owns it).
using TFormControllerFactory = TFormController* (*)(TRixForm* form);
// Installs the global factory; a second installation is a failed assertion. Nil removes
// the installed one (shutdown and tests).
void SetFormControllerFactory(TFormControllerFactory factory);
TFormControllerFactory FormControllerFactory();

class TRixForm : public TCommonObject {
public:
    // Makes the event list, the controller (from factory, else the global one), takes the
    // controller's default bounds and sets the initial state.
    explicit TRixForm(TFormControllerFactory factory = nullptr);
    ~TRixForm() override;
    // Fires FormEventDestroy, then frees the controller (and its window), the event list
    // and the event data.
    void Dispose() override;

    // Fires the event of the kind (kind + 1, no data); after a size change also StateHook.
    virtual void FireStateEvent(uint8_t kind);
    // Lets the FormEventAdjustBounds handlers change the rectangle.
    virtual void AdjustBounds(TRect& rect);
    // What closing does (CloseAction...); the base hides the form.
    virtual void CloseQuery(int32_t& action);
    // Runs after each size change; nothing here.
    virtual void StateHook();
    // Input from the controller: fill the event data and fire the input event. A key
    // handler may change the key; the changed key is written back.
    virtual void KeyEvent(TShiftState shift, uint16_t& key, int32_t kind);
    virtual void MouseEvent(TShiftState shift, int32_t x, int32_t action, int32_t button,
                            int32_t y);
    virtual void MouseWheelEvent(TShiftState shift, int32_t x, int32_t steps, int32_t y);

    // Applies a batch of updates (count below 1, kind 3 or a kind above 12: a failed
    // assertion, with nothing applied).
    void ApplyUpdates(const TFormUpdate* updates, int32_t count);

    // Setters: through the controller, else into the form's own state.
    void SetBounds(const TRect& rect);
    void SetBoundsXYWH(int32_t left, int32_t top, int32_t width, int32_t height);
    void SetCaption(const WideString& caption);
    void SetCursor(int32_t cursor);
    void SetStateFlag5(uint8_t visible);
    void SetStateFlag5On() { SetStateFlag5(1); }
    void SetStateFlag8(uint8_t unowned);
    void SetStateFlag9(uint8_t stayOnTop);
    void SetStateFlag10(uint8_t windowState);
    void SetBorderStyle(uint8_t style);
    void SetBorderIcons(uint8_t icons);

    // Queries through the controller.
    bool HasCapture();
    TRect GetClientRect();
    TPoint ScreenToClient(TPoint point);
    TPoint ClientToScreen(TPoint point);
    // Asks the controller to close (CloseQuery decides what happens); may free the form.
    void Close();

    int32_t GetLeft() const { return m_left; }
    int32_t GetTop() const { return m_top; }
    TRect GetBounds() const { return {m_left, m_top, m_right, m_bottom}; }
    const WideString& GetCaption() const { return m_caption; }
    int32_t GetCursor() const { return m_cursor; }
    uint8_t Visible() const { return m_visible; }
    uint8_t Unowned() const { return m_unowned; }
    uint8_t StayOnTop() const { return m_stayOnTop; }
    uint8_t WindowState() const { return m_windowState; }
    uint8_t BorderStyle() const { return m_borderStyle; }
    uint8_t BorderIcons() const { return m_borderIcons; }
    bool Active() const { return m_active; }

    TEventList& Events() { return *m_events; }
    TFormController* Controller() const { return m_controller; }

private:
    // Applies one update; true when it changed a value.
    bool ApplyOne(const TFormUpdate& update);
    void ApplySingle(const TFormUpdate& update) { ApplyUpdates(&update, 1); }

    TFormController* m_controller = nullptr;
    // False once the form is being freed; a caller that fires handlers (any of which may free
    // the form) holds a copy and looks at it before touching the form again.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    TOwned<TEventList> m_events;
    int32_t m_left = 0;
    int32_t m_top = 0;
    int32_t m_right = 0;
    int32_t m_bottom = 0;
    WideString m_caption;
    int32_t m_cursor = 0;
    uint8_t m_visible = 0;
    uint8_t m_unowned = 0;
    uint8_t m_stayOnTop = 0;
    uint8_t m_windowState = 0;
    uint8_t m_borderStyle = 1;
    bool m_active = false;
    TOwned<TKeybordData> m_keyData;
    TOwned<TMouseData> m_mouseData;
    TOwned<TMouseWheelData> m_wheelData;
    TOwned<TAdjustBoundsData> m_adjustData;
    uint8_t m_borderIcons = 7;
};

// What mirrors a form into a window. Every operation runs on the main thread. A setter
// returns handled: false means that no window exists and the form applies the change to
// its own state. Operations named "needs a window" fail an assertion without one.
class TFormController : public TCommonObject {
public:
    // A nil form is a failed assertion. The form asks GetDefaultBounds once the controller
    // is complete (a constructor cannot reach a descendant's override).
    explicit TFormController(TRixForm* form);

    TRixForm* Form() const { return m_form; }

    virtual void GetDefaultBounds(TRect& rect) = 0;
    virtual bool HasCapture() = 0;
    virtual TPoint ClientToScreen(TPoint point) = 0;
    virtual TPoint ScreenToClient(TPoint point) = 0;
    virtual bool SetBounds(const TRect& rect) = 0;
    virtual bool SetCaption(const WideString& caption) = 0;
    virtual bool SetCursor(int32_t cursor) = 0;
    virtual bool SetVisible(uint8_t visible) = 0;
    virtual bool SetStateFlag8(uint8_t unowned) = 0;
    virtual bool SetStateFlag9(uint8_t stayOnTop) = 0;
    virtual bool SetStateFlag10(uint8_t windowState) = 0;
    virtual bool SetBorderStyle(uint8_t style) = 0;
    virtual bool SetBorderIcons(uint8_t icons) = 0;
    virtual void Activate() = 0;
    // Asks the form's CloseQuery and carries out the action; may free the form (and so
    // this controller).
    virtual void Close() = 0;
    virtual void SetCapture() = 0;
    virtual void ReleaseCapture() = 0;
    virtual void Invalidate() = 0;
    virtual void InvalidateRect(const TRect& rect) = 0;
    virtual void GetClientRect(TRect& rect) = 0;

    // For implementations: reports a batch to the form, or fires one of its state events.
    void ApplyUpdates(const TFormUpdate* updates, int32_t count);
    void FireFormState(uint8_t kind);

protected:
    TRixForm* m_form;
};
