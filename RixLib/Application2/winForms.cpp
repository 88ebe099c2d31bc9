/*
 * Gives a platform-neutral form a real Win32 window. Control runs both ways: the controller's
 * setters push a change to the window, and its window procedure turns messages into updates handed
 * to ApplyUpdates, so the form also learns of changes made by the user or the system. HandleNeeded
 * makes the window on demand from the form's state, under a lock that also guards which controller
 * is being served; the class procedure uses that to bind the new window to its controller.
 * InitializeWinFormsUnit must run before the lock or the close message is used, which the
 * controller's constructor ensures.
 */
#include "RixLib/Application2/winForms.h"

#include "RixLib/Application2/winApplication.h"
#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrThreads2.h"
#include "RixLib/Win32/winHooks.h"

#include <mutex>

namespace {

std::once_flag g_unitOnce;
uint32_t g_closeMessage = 0;
TCriticalSection* g_creationLock = nullptr;
// The controller whose window CreateWindowEx is making (guarded by the creation lock).
TWinFormController* g_creating = nullptr;
// Cleared again by FinalizeWinFormsUnit, so a window made after that registers the class anew.
bool g_classRegistered = false;

// Holds the creation lock for as long as g_creating is set. The destructor clears the pointer
// before leaving the lock, also when creation throws, so the next thread to enter cannot find the
// previous controller there.
class TCreationScope {
public:
    explicit TCreationScope(TWinFormController* controller) {
        g_creationLock->Enter();
        g_creating = controller;
    }
    ~TCreationScope() {
        g_creating = nullptr;
        g_creationLock->Leave();
    }
    TCreationScope(const TCreationScope&) = delete;
    TCreationScope& operator=(const TCreationScope&) = delete;
};

TRect FromRECT(const RECT& r) {
    return {r.left, r.top, r.right, r.bottom};
}

RECT ToRECT(const TRect& r) {
    return {r.Left, r.Top, r.Right, r.Bottom};
}

// The message record keeps LParam as a signed 32-bit value, so the address goes through uint32_t
// first: 0x80000000 stays that address instead of being sign-extended where pointers are wider.
template <class T>
T* FromLParam(int32_t lParam) {
    return reinterpret_cast<T*>(static_cast<uintptr_t>(static_cast<uint32_t>(lParam)));
}

void RegisterFormClass() {
    if (g_classRegistered)
        return;
    HINSTANCE instance = GetModuleHandleW(nullptr);
    TWndClassRecord record;
    record.Style = FormClassStyle;
    // The class procedure only serves a window until it is attached; AttachCreatedWindow then puts
    // the controller's own thunk in its place.
    record.WndProc = FormCreationWindowProc;
    record.Instance = instance;
    record.Icon = LoadIconA(instance, "MAINICON");
    record.Cursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    record.Background = GetSysColorBrush(COLOR_BACKGROUND);
    record.ClassName = u"TRixForm";
    // The flag is set only after success, so a failed registration raises and the next window
    // tries again.
    if (!WndAPI().RegisterClass(record))
        RaiseLastOsError();
    g_classRegistered = true;
}

} // namespace

// ---- Styles, bounds, cursors ----------------------------------------------------------

uint8_t EffectiveBorderIcons(uint8_t borderStyle, uint8_t icons) {
    // Filters the icons without changing the form's stored set, so buttons hidden by one border
    // style come back when the form returns to a style that allows them.
    switch (borderStyle) {
    case 1:
    case 2:
    case 3:
        return icons;
    case 5:
        return static_cast<uint8_t>(icons & ~BorderIconMaximize);
    case 6:
        return static_cast<uint8_t>(icons & ~(BorderIconMinimize | BorderIconMaximize));
    default:
        return 0;
    }
}

// Derives both style words from form state alone, so creation, ApplyStyles and the
// WM_STYLECHANGING filter agree. Example: style 1, system menu and minimize icons, visible, normal
// state gives 0x06C40000 + WS_VISIBLE 0x10000000 + WS_SYSMENU 0x00080000 + WS_MINIMIZEBOX
// 0x00020000 = 0x16CE0000.
TWindowStyles ComputeWindowStyles(uint8_t borderStyle, uint8_t icons, uint8_t stayOnTop,
                                  uint8_t visible, uint8_t windowState) {
    TWindowStyles s;
    switch (borderStyle) {
    case 0:
        s = {WS_POPUP, 0};
        break;
    case 1:
        s = {0x06C40000, WS_EX_WINDOWEDGE};
        break;
    case 2:
    case 3:
        s = {0x06C40000, WS_EX_WINDOWEDGE | WS_EX_TOOLWINDOW};
        break;
    case 4:
        s = {WS_POPUP | WS_BORDER, WS_EX_WINDOWEDGE};
        break;
    case 5:
    case 6:
        s = {WS_CAPTION, WS_EX_WINDOWEDGE};
        break;
    default:
        AssertFailed("Bad border style");
    }
    s.ExStyle |= WS_EX_CONTROLPARENT;
    if (stayOnTop)
        s.ExStyle |= WS_EX_TOPMOST;
    if (visible)
        s.Style |= WS_VISIBLE;
    if (windowState == WindowStateMinimized)
        s.Style |= WS_MINIMIZE;
    else if (windowState == WindowStateMaximized)
        s.Style |= WS_MAXIMIZE;
    uint8_t effective = EffectiveBorderIcons(borderStyle, icons);
    // The minimize and maximize boxes count only together with the system menu: icons holding
    // minimize alone add no style bit. The help icon is tested apart from this.
    if (effective & BorderIconSystemMenu) {
        s.Style |= WS_SYSMENU;
        if (effective & BorderIconMinimize)
            s.Style |= WS_MINIMIZEBOX;
        if (effective & BorderIconMaximize)
            s.Style |= WS_MAXIMIZEBOX;
    }
    if (effective & BorderIconHelp)
        s.ExStyle |= WS_EX_CONTEXTHELP;
    return s;
}

TWindowStyles ComputeWindowStyles(const TRixForm& form) {
    return ComputeWindowStyles(form.BorderStyle(), form.BorderIcons(), form.StayOnTop(),
                               form.Visible(), form.WindowState());
}

// Centres a form of about three quarters of the work area. With a work area of 0,0,1920,1040,
// frames of 8 and a caption of 23, the width is 1912 * 3 / 4 = 1434 and the height 1055 * 3 / 4 =
// 791, so left is 243, top 124, and the result 243,124,1677,915. The 64-bit steps keep the
// differences and the multiplication by 3 from overflowing.
TRect ComputeDefaultFormBounds(const TRect& workArea, int32_t cxFrame, int32_t cyFrame,
                               int32_t cyCaption) {
    int64_t workWidth = static_cast<int64_t>(workArea.Right) - workArea.Left;
    int64_t workHeight = static_cast<int64_t>(workArea.Bottom) - workArea.Top;
    int64_t width = (workWidth - cxFrame) * 3 / 4;
    int64_t height = (workHeight - cyFrame + cyCaption) * 3 / 4;
    int64_t left = workArea.Left + (workWidth - width) / 2;
    int64_t top = workArea.Top + (workHeight - height) / 2;
    return {static_cast<int32_t>(left), static_cast<int32_t>(top),
            static_cast<int32_t>(left + width), static_cast<int32_t>(top + height)};
}

TCursorChoice StandardCursorChoice(int32_t n) {
    // The IDC_ constants are small integers cast to string pointers, so an id can travel as
    // uintptr_t and be cast back without any string being read.
    auto system = [](LPCSTR id) {
        return TCursorChoice{TCursorChoice::System, reinterpret_cast<uintptr_t>(id)};
    };
    auto program = [](uintptr_t id) { return TCursorChoice{TCursorChoice::Program, id}; };
    switch (n) {
    case -1:
        return {TCursorChoice::Hidden, 0};
    case -3:
        return system(IDC_CROSS);
    case -4:
        return system(IDC_IBEAM);
    case -5:
    case -22:
        return system(IDC_SIZEALL);
    case -6:
        return system(IDC_SIZENESW);
    case -7:
        return system(IDC_SIZENS);
    case -8:
        return system(IDC_SIZENWSE);
    case -9:
        return system(IDC_SIZEWE);
    case -10:
        return system(IDC_UPARROW);
    case -11:
        return system(IDC_WAIT);
    case -14:
        // Program ids name cursor resources in the executable itself, which is why
        // SetStandardCursor loads them from its module and not from the system.
        return program(107);
    case -15:
        return program(135);
    case -18:
        return system(IDC_NO);
    case -19:
        return system(IDC_APPSTARTING);
    case -20:
        return system(IDC_HELP);
    case -21:
        return system(IDC_HAND);
    case -23:
        return program(106);
    default:
        // 0, -2, -12, -13, -16, -17 and everything outside the table.
        return system(IDC_ARROW);
    }
}

void SetStandardCursor(int32_t n) {
    TCursorChoice choice = StandardCursorChoice(n);
    // Stays null for a Hidden choice, and a null cursor makes the system show no pointer at all.
    HCURSOR cursor = nullptr;
    if (choice.Kind == TCursorChoice::System)
        cursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(choice.Id));
    else if (choice.Kind == TCursorChoice::Program)
        cursor = LoadCursorA(GetModuleHandleW(nullptr), reinterpret_cast<LPCSTR>(choice.Id));
    ::SetCursor(cursor);
}

int32_t ShowStateOfWindowState(uint8_t windowState) {
    switch (windowState) {
    case WindowStateMinimized:
        return ShowStateShowMinimized;
    case WindowStateMaximized:
        return ShowStateShowMaximized;
    default:
        return ShowStateShowNormal;
    }
}

uint8_t GetPlacementState(HWND window) {
    WINDOWPLACEMENT placement{};
    // GetWindowPlacement needs the length filled in beforehand. When the call fails the window
    // counts as normal.
    placement.length = sizeof placement;
    if (!GetWindowPlacement(window, &placement))
        return WindowStateNormal;
    switch (placement.showCmd) {
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
        return WindowStateMinimized;
    case SW_SHOWMAXIMIZED:
        return WindowStateMaximized;
    default:
        return WindowStateNormal;
    }
}

uint32_t FormCloseRequestMessage() {
    // Starting the unit first means the number is already allocated, even for a caller that comes
    // before any controller exists.
    InitializeWinFormsUnit();
    return g_closeMessage;
}

// ---- TWinFormController -------------------------------------------------------------------

TWinFormController::TWinFormController(TRixForm* form) : TCustomWinFormController(form) {
    InitializeWinFormsUnit();
}

TWinFormController::~TWinFormController() = default;

// The window goes before the thunk because DestroyWindow still sends messages through it,
// WM_DESTROY among them. The base's Dispose comes last, when this class no longer needs its
// fields.
void TWinFormController::Dispose() {
    if (m_handle)
        WndAPI().DestroyWindow(m_handle);
    m_handle = nullptr;
    FreeWndProcThunk(m_thunk);
    TCustomWinFormController::Dispose();
}

void TWinFormController::GetDefaultBounds(TRect& rect) {
    RECT work{};
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
    rect = ComputeDefaultFormBounds(FromRECT(work), GetSystemMetrics(SM_CXFRAME),
                                    GetSystemMetrics(SM_CYFRAME), GetSystemMetrics(SM_CYCAPTION));
}

bool TWinFormController::HasCapture() {
    return m_handle && GetCapture() == m_handle;
}

// Needs a window to convert against, so GetHandle makes one when there is none, and a failure to
// make it raises from here.
TPoint TWinFormController::ClientToScreen(TPoint point) {
    POINT p{point.X, point.Y};
    ::ClientToScreen(GetHandle(), &p);
    return {p.x, p.y};
}

TPoint TWinFormController::ScreenToClient(TPoint point) {
    POINT p{point.X, point.Y};
    ::ScreenToClient(GetHandle(), &p);
    return {p.x, p.y};
}

// False means that there was no window to change; HandleNeeded later takes the bounds from the
// form. With a window no update is applied here, because WM_WINDOWPOSCHANGED brings the resulting
// bounds back through ReportBounds.
bool TWinFormController::SetBounds(const TRect& rect) {
    if (!m_handle)
        return false;
    SetWindowPos(m_handle, nullptr, rect.Left, rect.Top, rect.Right - rect.Left,
                 rect.Bottom - rect.Top, SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    return true;
}

bool TWinFormController::SetCaption(const WideString& caption) {
    if (!m_handle)
        return false;
    // The new text returns to the form through WM_SETTEXT, which AfterMessage answers by reading
    // the caption back from the window.
    WndAPI().SetWindowText(m_handle, caption);
    return true;
}

// Stores the cursor first, then shows it at once only if the pointer is over the client area of
// this window or one of its children. Otherwise nothing is drawn now, and the next WM_SETCURSOR
// picks up the stored value.
bool TWinFormController::SetCursor(int32_t cursor) {
    TFormUpdate update = FormCursorUpdate(cursor);
    ApplyUpdates(&update, 1);
    if (!m_handle)
        return true;
    POINT p{};
    if (!GetCursorPos(&p))
        return true;
    // Only this form's own windows are asked: a hit test sent to another program's window
    // could block on it, and its cursor is not ours to set.
    HWND under = WindowFromPoint(p);
    if (!under || (under != m_handle && !IsChild(m_handle, under)))
        return true;
    // WM_NCHITTEST takes screen coordinates, so the pointer position is passed on unconverted even
    // when a child window is asked.
    LRESULT hit = WndAPI().SendMessage(under, WM_NCHITTEST, 0, MAKELPARAM(p.x, p.y));
    if (hit == HTCLIENT)
        SetStandardCursor(m_form->GetCursor());
    return true;
}

// False when the form is already in the wanted state, or when there is no window to hide. The
// form's own flag is not touched here: it follows from the WM_SHOWWINDOW that the change causes,
// handled in AfterMessage.
bool TWinFormController::SetVisible(uint8_t visible) {
    if ((visible != 0) == (m_form->Visible() != 0))
        return false;
    if (visible) {
        HandleNeeded();
        WndAPI().ShowWindowState(m_handle, ShowStateOfWindowState(m_form->WindowState()), true);
        return true;
    }
    if (!m_handle)
        return false;
    WndAPI().ShowWindowState(m_handle, ShowStateHide, true);
    return true;
}

bool TWinFormController::SetStateFlag8(uint8_t unowned) {
    if (!m_handle)
        return false;
    // The update must precede RecreateHandle, because HandleNeeded reads Unowned from the form to
    // choose the new window's owner.
    TFormUpdate update = FormByteUpdate(FormUpdateUnowned, unowned);
    ApplyUpdates(&update, 1);
    // The owner is fixed when a window is made.
    RecreateHandle();
    return true;
}

bool TWinFormController::SetStateFlag9(uint8_t stayOnTop) {
    if (!m_handle)
        return false;
    TFormUpdate update = FormByteUpdate(FormUpdateStayOnTop, stayOnTop);
    ApplyUpdates(&update, 1);
    // Topmost is changed by placing the window in the Z order; writing WS_EX_TOPMOST with
    // SetWindowLong would not move it.
    SetWindowPos(m_handle, stayOnTop ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_FRAMECHANGED);
    return true;
}

// Refuses a hidden window, since applying a show state would make it appear. SetVisible applies
// the form's window state when the window is next shown.
bool TWinFormController::SetStateFlag10(uint8_t windowState) {
    if (!m_handle || !IsWindowVisible(m_handle))
        return false;
    TFormUpdate update = FormByteUpdate(FormUpdateWindowState, windowState);
    ApplyUpdates(&update, 1);
    WndAPI().ShowWindowState(m_handle, ShowStateOfWindowState(windowState), true);
    return true;
}

// Recomputes both styles from the form, so the caller must have applied its update already. The
// guard flag lets these two writes pass the WM_STYLECHANGING filter, and it is cleared on the
// exception path too, or later changes from outside would go unfiltered. SWP_FRAMECHANGED is
// needed because the system caches the frame and would keep drawing the old one.
void TWinFormController::ApplyStyles(uint8_t kind) {
    m_flags |= StyleChangeGuardFlag;
    try {
        TWindowStyles styles = ComputeWindowStyles(*m_form);
        WndAPI().SetWindowLong(m_handle, GwlStyle, static_cast<LONG>(styles.Style));
        WndAPI().SetWindowLong(m_handle, GwlExStyle, static_cast<LONG>(styles.ExStyle));
        SetWindowPos(m_handle, nullptr, 0, 0, 0, 0,
                     SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    } catch (...) {
        m_flags &= ~StyleChangeGuardFlag;
        throw;
    }
    m_flags &= ~StyleChangeGuardFlag;
    FireFormState(kind);
}

bool TWinFormController::SetBorderStyle(uint8_t style) {
    if (!m_handle)
        return false;
    TFormUpdate update = FormByteUpdate(FormUpdateBorderStyle, style);
    ApplyUpdates(&update, 1);
    ApplyStyles(FormUpdateBorderStyle);
    return true;
}

bool TWinFormController::SetBorderIcons(uint8_t icons) {
    if (!m_handle)
        return false;
    TFormUpdate update = FormByteUpdate(FormUpdateBorderIcons, icons);
    ApplyUpdates(&update, 1);
    ApplyStyles(FormUpdateBorderIcons);
    return true;
}

void TWinFormController::Activate() {
    Assert(m_handle != nullptr, "Activate without a window");
    SetActiveWindow(m_handle);
}

// Asks the form what closing means, with hiding as the preset answer if CloseQuery leaves the
// action alone.
void TWinFormController::Close() {
    int32_t action = CloseActionHide;
    m_form->CloseQuery(action);
    switch (action) {
    case CloseActionNone:
        break;
    case CloseActionHide:
        SetVisible(0);
        break;
    case CloseActionFree:
        if (m_handle) {
            // Freeing is put off by a posted message because Close can run inside WindowProc for
            // WM_CLOSE, which still uses the controller afterwards. Posted messages are lost with
            // their window, so the flag lets HandleNeeded post the request again if the window is
            // remade first.
            m_closePending = true;
            WndAPI().PostMessage(m_handle, FormCloseRequestMessage(), 0, 0);
        } else
            m_form->Free(); // frees this controller too: nothing may follow
        break;
    case CloseActionMinimize:
        SetStateFlag10(WindowStateMinimized);
        break;
    default:
        AssertFailed("Bad close action");
    }
}

void TWinFormController::SetCapture() {
    Assert(m_handle != nullptr, "SetCapture without a window");
    ::SetCapture(m_handle);
    // The system may not grant the capture, so the form is told only after checking that this
    // window really holds it.
    if (GetCapture() == m_handle)
        FireFormState(FormUpdateCapture);
}

void TWinFormController::ReleaseCapture() {
    Assert(m_handle != nullptr, "ReleaseCapture without a window");
    // Leaves another window's capture alone. Nothing is fired here because the release brings
    // WM_CAPTURECHANGED, and HandleMessage reports that.
    if (GetCapture() == m_handle)
        ::ReleaseCapture();
}

void TWinFormController::Invalidate() {
    Assert(m_handle != nullptr, "Invalidate without a window");
    ::InvalidateRect(m_handle, nullptr, FALSE);
}

void TWinFormController::InvalidateRect(const TRect& rect) {
    Assert(m_handle != nullptr, "InvalidateRect without a window");
    RECT r = ToRECT(rect);
    ::InvalidateRect(m_handle, &r, FALSE);
}

void TWinFormController::GetClientRect(TRect& rect) {
    RECT r{};
    ::GetClientRect(GetHandle(), &r);
    rect = FromRECT(r);
}

// Does nothing when a window exists; otherwise it returns with m_handle set or raises. The whole
// window is rebuilt from the form's state, which is what allows RecreateHandle to replace one at
// any time.
void TWinFormController::HandleNeeded() {
    if (m_handle)
        return;
    RegisterFormClass();
    TWndCreateParams params;
    params.ClassName = u"TRixForm";
    params.WindowName = m_form->GetCaption();
    TWindowStyles styles = ComputeWindowStyles(*m_form);
    params.Style = styles.Style;
    params.ExStyle = styles.ExStyle;
    TRect bounds = m_form->GetBounds();
    params.X = bounds.Left;
    params.Y = bounds.Top;
    params.Width = bounds.Right - bounds.Left;
    params.Height = bounds.Bottom - bounds.Top;
    TRixApplication* app = RixApplication();
    // For a top-level window the parent given at creation becomes its owner. A form marked
    // unowned, or one made without an application object, gets none.
    params.Parent = m_form->Unowned() || !app ? nullptr : app->Handle();
    params.Instance = GetModuleHandleW(nullptr);
    HWND made = nullptr;
    {
        // The scope covers CreateWindow because the class procedure runs inside that call and
        // reads g_creating. It ends before the error check, so the lock is not held while an error
        // is raised.
        TCreationScope scope(this);
        if (!m_thunk)
            m_thunk = NewWndProcThunk(
                WndProcEntry<&TWinFormController::WindowProc, TWinFormController>(), this);
        made = WndAPI().CreateWindow(params, nullptr);
    }
    // AttachCreatedWindow fills m_handle during the call above, so both values must be there: a
    // returned window with no m_handle was not attached or has already been destroyed.
    if (!made || !m_handle) {
        // A window refused during creation may have reached the class procedure first: its
        // handle is dead and must not be taken for a window.
        const uint32_t error = GetLastError();
        // The error code was saved first because DestroyWindow can overwrite the thread's last
        // error.
        if (made)
            WndAPI().DestroyWindow(made);
        m_handle = nullptr;
        RaiseOsError(error);
    }
    // The frame follows the styles only once the window is placed again.
    RECT placed = WndAPI().GetWindowBounds(m_handle);
    SetWindowPos(m_handle, nullptr, placed.left, placed.top, placed.right - placed.left,
                 placed.bottom - placed.top, SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    if (m_closePending)
        WndAPI().PostMessage(m_handle, FormCloseRequestMessage(), 0, 0);
}

// The thunk outlives the old window and is used again for the new one. Without a window this is
// the same as HandleNeeded.
void TWinFormController::RecreateHandle() {
    if (m_handle) {
        HWND old = m_handle;
        WndAPI().DestroyWindow(old);
        m_handle = nullptr;
    }
    HandleNeeded();
}

HWND TWinFormController::GetHandle() {
    HandleNeeded();
    return m_handle;
}

// Runs on the window's first message, before CreateWindow has returned, so that handlers of the
// creation messages already find m_handle set. From the next message on, the system calls the
// thunk directly and g_creating no longer matters for this window.
void TWinFormController::AttachCreatedWindow(HWND window) {
    m_handle = window;
    WndAPI().SetWindowLong(window, GwlWndProc,
                           static_cast<LONG>(reinterpret_cast<uintptr_t>(m_thunk)));
}

// Each message passes the before-hooks, HandleMessage, then default processing and AfterMessage
// unless it was handled, and last the after-hooks. Every stage has its own try block, so an
// exception is reported without reaching the system's frames and without skipping the later
// stages. The close request is tested ahead of all this because the controller is gone once it is
// served.
LRESULT TWinFormController::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == FormCloseRequestMessage()) {
        m_form->Free(); // frees this controller and its window: nothing may follow
        return 0;
    }
    TWinMessage record;
    record.Msg = message;
    record.WParam = static_cast<uint32_t>(wParam);
    record.LParam = static_cast<int32_t>(lParam);
    record.Result = 0;
    bool handled = false;
    try {
        HookManager().DispatchBefore(HookKey(), window, handled, record);
        if (!handled)
            HandleMessage(window, record, handled);
    } catch (...) {
        TWinApplication::HandleException();
    }
    if (!handled) {
        // Default processing takes its arguments from the record, so a change made to them by an
        // earlier stage carries over.
        record.Result = static_cast<int32_t>(WndAPI().DefWindowProc(
            window, record.Msg, record.WParam, static_cast<LPARAM>(record.LParam)));
        try {
            AfterMessage(window, record);
        } catch (...) {
            TWinApplication::HandleException();
        }
    }
    try {
        HookManager().DispatchAfter(HookKey(), window, record);
    } catch (...) {
        TWinApplication::HandleException();
    }
    return record.Result;
}

// Reads the state back from the window itself, since the user or the system can change it too.
// Edges become a position and a size: 100,50,500,350 is reported as position 100,50 and size
// 400,300.
void TWinFormController::ReportBounds(HWND window) {
    TRect bounds = FromRECT(WndAPI().GetWindowBounds(window));
    uint8_t topmost =
        (static_cast<uint32_t>(WndAPI().GetWindowLong(window, GwlExStyle)) & WS_EX_TOPMOST) ? 1 : 0;
    TFormUpdate batch[4] = {FormPositionUpdate(bounds.Left, bounds.Top),
                            FormSizeUpdate(bounds.Right - bounds.Left, bounds.Bottom - bounds.Top),
                            FormByteUpdate(FormUpdateStayOnTop, topmost),
                            FormByteUpdate(FormUpdateWindowState, GetPlacementState(window))};
    ApplyUpdates(batch, 4);
}

void TWinFormController::HandleMessage(HWND window, TWinMessage& message, bool& handled) {
    TRixForm* form = m_form;
    // Decoded input is not consumed: default processing still sees it.
    if (DecodeMouseMessage(window, message, TMouseEventHandler::Bind<&TRixForm::MouseEvent>(form)))
        return;
    if (DecodeWheelMessage(window, message,
                           TWheelEventHandler::Bind<&TRixForm::MouseWheelEvent>(form)))
        return;
    if (DecodeKeyMessage(window, message, TKeyEventHandler::Bind<&TRixForm::KeyEvent>(form)))
        return;
    switch (message.Msg) {
    case WM_DESTROY:
        // From here on the setters see no window and leave the dying one alone.
        m_handle = nullptr;
        break;
    case WM_ACTIVATE: {
        // Visibility and window state are recorded before default processing; the activation
        // itself is reported after it, in AfterMessage.
        TFormUpdate batch[2] = {FormByteUpdate(FormUpdateVisible, IsWindowVisible(window) ? 1 : 0),
                                FormByteUpdate(FormUpdateWindowState, GetPlacementState(window))};
        ApplyUpdates(batch, 2);
        break;
    }
    case WM_CLOSE:
        // Set before Close is called, so that even if it throws, DefWindowProc does not get
        // WM_CLOSE and destroy the window.
        handled = true;
        Close(); // may post the close request; the form lives until it arrives
        break;
    case WM_SETCURSOR:
        // Borders and caption are left to default processing, which shows the sizing arrows there.
        // A result of 1 tells the system that the cursor is already set.
        if (LOWORD(static_cast<uint32_t>(message.LParam)) == HTCLIENT) {
            SetStandardCursor(form->GetCursor());
            message.Result = 1;
            handled = true;
        }
        break;
    case WM_WINDOWPOSCHANGED:
        // The message stays unhandled because DefWindowProc derives WM_SIZE and WM_MOVE from it.
        ReportBounds(window);
        break;
    case WM_STYLECHANGING:
        if (!(m_flags & StyleChangeGuardFlag)) {
            // Nothing else may change what the form's state fixes.
            auto* change = FromLParam<STYLESTRUCT>(message.LParam);
            TWindowStyles styles = ComputeWindowStyles(*form);
            // WParam is stored unsigned, so GWL_STYLE, which is -16, arrives as 0xFFFFFFF0 and
            // must be cast back before comparing. Bits outside the form's mask keep the value that
            // the change asked for.
            if (static_cast<int32_t>(message.WParam) == GWL_STYLE)
                change->styleNew = (change->styleNew & ~FormStyleBits) | styles.Style;
            else
                change->styleNew = (change->styleNew & ~FormExStyleBits) | styles.ExStyle;
        }
        break;
    // The system uses the low four bits of the command itself, for instance to tell which edge is
    // dragged: 0xF002 masked with 0xFFF0 is 0xF000, SC_SIZE.
    case WM_SYSCOMMAND:
        // A window of border style 3 cannot be sized.
        if ((message.WParam & 0xFFF0) == SC_SIZE && form->BorderStyle() == 3) {
            message.Result = 0;
            handled = true;
        }
        break;
    case WM_SIZING: {
        // LParam points at the system's own drag rectangle, so writing the adjusted bounds back is
        // what limits the drag.
        auto* dragged = FromLParam<RECT>(message.LParam);
        TRect r = FromRECT(*dragged);
        form->AdjustBounds(r);
        *dragged = ToRECT(r);
        break;
    }
    case WM_CAPTURECHANGED:
        // Comes both after ReleaseCapture and when another window takes the capture away.
        FireFormState(FormUpdateCapture);
        break;
    default:
        break;
    }
}

// Reached only when the message went through default processing, so it sees the outcome: the
// stored caption, or the hit-test code in Result.
void TWinFormController::AfterMessage(HWND window, TWinMessage& message) {
    switch (message.Msg) {
    case WM_ACTIVATE: {
        // The high word says whether the window is minimized, not whether it is active.
        bool active = LOWORD(message.WParam) != WA_INACTIVE;
        TFormUpdate update = FormUpdateOf(active ? FormUpdateActivate : FormUpdateDeactivate);
        ApplyUpdates(&update, 1);
        break;
    }
    case WM_SETTEXT: {
        TFormUpdate update = FormCaptionUpdate(WndAPI().GetWindowText(window));
        ApplyUpdates(&update, 1);
        break;
    }
    case WM_SHOWWINDOW: {
        TFormUpdate update = FormByteUpdate(FormUpdateVisible, message.WParam != 0 ? 1 : 0);
        ApplyUpdates(&update, 1);
        break;
    }
    case WM_CANCELMODE: {
        TFormUpdate update =
            FormUpdateOf(GetActiveWindow() == window ? FormUpdateActivate : FormUpdateDeactivate);
        ApplyUpdates(&update, 1);
        break;
    }
    case WM_NCHITTEST:
        // HTLEFT to HTBOTTOMRIGHT, 10 to 17, are the eight sizing edges and corners. Reporting
        // them as client area keeps a style 3 window from offering to be sized by its border.
        if (m_form->BorderStyle() == 3 && message.Result >= HTLEFT &&
            message.Result <= HTBOTTOMRIGHT)
            message.Result = HTCLIENT;
        break;
    default:
        break;
    }
}

// ---- Factory, class procedure, unit ------------------------------------------------------

TFormController* CreateWinFormController(TRixForm* form) {
    return new TWinFormController(form);
}

void RegisterWinFormController() {
    SetFormControllerFactory(&CreateWinFormController);
}

LRESULT CALLBACK FormCreationWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The system's frames cannot be unwound: nothing may leave this procedure.
    try {
        // Read without entering the lock, because this runs inside CreateWindow on the thread that
        // already holds it. With no controller being served, the window gets plain default
        // handling.
        TWinFormController* controller = g_creating;
        if (!controller)
            return WndAPI().DefWindowProc(window, message, wParam, lParam);
        controller->AttachCreatedWindow(window);
        return controller->WindowProc(window, message, wParam, lParam);
    } catch (...) {
        ReportWndProcException();
        return 0;
    }
}

void InitializeWinFormsUnit() {
    // Later calls do nothing, and a thread arriving during the first one waits for it, so on
    // return the lock and the message number are both ready.
    std::call_once(g_unitOnce, [] {
        InitializeApplicationUnit();
        g_closeMessage = HookManager().NewPrivateMessage();
        g_creationLock = new TCriticalSection;
    });
}

// The form windows must be gone by now, because Windows does not unregister a class still in use.
// The lock and the message number stay, as the once flag would not make them again.
void FinalizeWinFormsUnit() {
    if (g_classRegistered) {
        WndAPI().UnregisterClass(u"TRixForm", GetModuleHandleW(nullptr));
        g_classRegistered = false;
    }
}
