/*
 * Builds a dialog template in memory from a list of item objects, runs it modally and ties each
 * created window back to its object. Execute writes the template and starts the system's modal
 * loop, whose messages reach DialogProc and then HandleMessage. WM_INITDIALOG attaches the
 * windows, scales them to the screen and sets their starting state; WM_DESTROY reads texts and
 * check marks back into the objects and detaches them. Results can thus be read from the items
 * after Execute returns.
 */
#include "RixLib/Win32/winCustomDialog.h"

#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrScreen.h"
#include "RixLib/Win32/tyrWinVersion.h"
#include "RixLib/rixStreams.h"

#include <commctrl.h>

#include <algorithm>

namespace {

constexpr uint32_t DialogStyle = 0x94C809C5;
constexpr uint32_t EditStyle = WS_CLIPSIBLINGS | WS_BORDER | ES_AUTOVSCROLL;

struct TDpi {
    int32_t X, Y;
};

TDpi ReadScreenDpi() {
    InitCommonControls();
    // Used as it stands when no screen device context can be had.
    TDpi dpi{96, 96};
    if (HDC dc = GetDC(nullptr)) {
        dpi = {GetDeviceCaps(dc, LOGPIXELSX), GetDeviceCaps(dc, LOGPIXELSY)};
        ReleaseDC(nullptr, dc);
    }
    return dpi;
}

const TDpi& MeasuredDpi() {
    // Measured at the first use and kept for the life of the process, so a later change of the
    // screen's DPI is not seen.
    static const TDpi dpi = ReadScreenDpi();
    return dpi;
}

// The horizontal value alone decides: while it is 0 the measured DPI counts, so ForceScreenDpi(0,
// 0) returns to it.
TDpi g_forcedDpi{0, 0};

TDpi CurrentDpi() {
    return g_forcedDpi.X > 0 ? g_forcedDpi : MeasuredDpi();
}

// Template coordinates are 16-bit. A value out of range is held at the limit instead of wrapping:
// 40000 becomes 32767, not -25536.
int16_t Narrow(int32_t v) {
    return static_cast<int16_t>(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX));
}

} // namespace

int32_t ScreenDpiX() {
    return CurrentDpi().X;
}

int32_t ScreenDpiY() {
    return CurrentDpi().Y;
}

// The vertical DPI scales widths as well as heights.
int32_t ScaleToScreenDpi(int32_t n) {
    return ScaleToDpi(n, ScreenDpiY());
}

uint16_t ScaleToScreenDpi16(uint16_t n) {
    return static_cast<uint16_t>(ScaleToDpi(n, ScreenDpiY()));
}

void ForceScreenDpi(int32_t dpiX, int32_t dpiY) {
    g_forcedDpi = {dpiX, dpiY};
}

// ---- TCustomDialogItem -------------------------------------------------------------------

void TCustomDialogItem::Attach(HWND window) {
    Window = window;
    OldWndProc = SubclassWindow(
        WndAPI(), window, WndProcEntry<&TCustomDialogItem::WindowProc, TCustomDialogItem>(), this);
}

// Left, Top, Width and Height stay unscaled in the object; pixels are worked out here, once the
// window exists.
void TCustomDialogItem::ApplyBounds() {
    Assert(Window != nullptr, "ApplyBounds of a dialog item without a window");
    SetWindowPos(Window, nullptr, ScaleToScreenDpi(Left), ScaleToScreenDpi(Top),
                 ScaleToScreenDpi(Width), ScaleToScreenDpi(Height), SWP_NOZORDER | SWP_NOACTIVATE);
}

void TCustomDialogItem::Detach() {
    if (Window && OldWndProc)
        UnsubclassWindow(WndAPI(), Window, OldWndProc,
                         WndProcEntry<&TCustomDialogItem::WindowProc, TCustomDialogItem>(), this);
    // A null Window makes a second Detach do nothing and tells GetChecked and EndWithResult that
    // there is no window to ask.
    Window = nullptr;
}

void TCustomDialogItem::Click() {
    if (OnClick)
        OnClick(*this);
}

// A click counts when the button goes down and comes up inside the client area. It is reported
// before the control's former window procedure sees the button-up message.
LRESULT TCustomDialogItem::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_LBUTTONDOWN || message == WM_LBUTTONUP) {
        RECT client;
        GetClientRect(window, &client);
        // The halves are signed: with the mouse captured, a point left of the window comes as
        // 0xFFFF and must read as -1.
        POINT at{static_cast<int16_t>(LOWORD(lParam)), static_cast<int16_t>(HIWORD(lParam))};
        bool inside = PtInRect(&client, at) != 0;
        if (message == WM_LBUTTONDOWN && inside)
            Pressed = true;
        if (message == WM_LBUTTONUP) {
            bool click = inside && Pressed;
            // Cleared before Click runs, so a handler that opens another message loop finds no
            // press left over.
            Pressed = false;
            if (click)
                Click();
        }
    }
    // Kept before the call: a WM_DESTROY handled below it detaches this item.
    WNDPROC previous = OldWndProc;
    return WndAPI().CallWindowProc(previous, window, message, wParam, lParam);
}

// ---- TDialogItem -------------------------------------------------------------------------

void TDialogItem::TakeDefaultSize() {
    GetDefaultSize(Width, Height);
}

void TDialogItem::GetDefaultSize(int32_t& width, int32_t& height) {
    width = 0;
    height = 0;
}

uint32_t TDialogItem::GetStyle() {
    return WS_CHILD | WS_VISIBLE | (TabStop ? WS_TABSTOP : 0);
}

// The position and size written here serve to create the window; ApplyBounds later replaces them
// with scaled pixels.
void TDialogItem::WriteTemplate(TStream& stream) {
    TDialogTemplateItem item;
    item.Style = GetStyle();
    item.ExStyle = GetExStyle();
    item.X = Narrow(Left);
    item.Y = Narrow(Top);
    item.Cx = Narrow(Width);
    item.Cy = Narrow(Height);
    item.Id = Id;
    item.ClassAtom = WriteClass();
    item.Text = Text;
    WriteDialogItem(stream, item);
}

void TDialogButton::GetDefaultSize(int32_t& width, int32_t& height) {
    width = 50;
    height = 14;
}

void TDialogCheckBox::GetDefaultSize(int32_t& width, int32_t& height) {
    width = 50;
    height = 8;
}

void TDialogCheckBox::Initialize() {
    WndAPI().SendMessage(Window, BM_SETCHECK, Checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

bool TDialogCheckBox::GetChecked() {
    // While the window lives its state is fetched; before and after that the stored value answers.
    // A third, undetermined state counts as checked.
    if (Window)
        Checked = WndAPI().SendMessage(Window, BM_GETCHECK, 0, 0) != 0;
    return Checked;
}

void TDialogCheckBox::Detach() {
    // Must come before the base Detach, which clears Window and with it the way to ask for the
    // state.
    GetChecked();
    TDialogCustomButton::Detach();
}

void TCustomDialogEdit::GetDefaultSize(int32_t& width, int32_t& height) {
    width = 50;
    height = 12;
}

uint32_t TCustomDialogEdit::GetStyle() {
    uint32_t style = TDialogItem::GetStyle() | EditStyle;
    if (Password)
        style |= ES_PASSWORD;
    if (Multiline)
        style |= ES_MULTILINE;
    if (ReadOnly)
        style |= ES_READONLY;
    if (VScroll)
        style |= WS_VSCROLL;
    if (!NoAutoScroll)
        style |= ES_AUTOHSCROLL;
    return style;
}

void TCustomDialogEdit::Detach() {
    // The typed text is saved while the window can still be read, so Text holds it after the
    // dialog has closed.
    if (Window)
        Text = WndAPI().GetWindowText(Window);
    TDialogItem::Detach();
}

void TDialogStatic::GetDefaultSize(int32_t& width, int32_t& height) {
    width = 50;
    height = 8;
}

// ---- TDialog -----------------------------------------------------------------------------

TDialog::~TDialog() {
    Dispose();
}

void TDialog::Dispose() {
    TCustomDialogItem::Dispose();
    m_items.clear();
}

TDialogTemplateHeader TDialog::TemplateHeader() const {
    TDialogTemplateHeader h;
    h.Style = DialogStyle;
    // Must equal the number of items WriteTemplate puts after the header, as the system reads that
    // many.
    h.ItemCount = static_cast<uint16_t>(m_items.size());
    h.X = Narrow(Left);
    h.Y = Narrow(Top);
    h.Cx = Narrow(Width);
    h.Cy = Narrow(Height);
    h.Title = Text;
    h.FontSize = DialogFontSizeForDpi(ScreenDpiX(), ScreenDpiY());
    h.FontFace = IsUnicodeWindows() ? u"MS Shell Dlg 2" : u"MS Shell Dlg";
    return h;
}

void TDialog::WriteTemplate(TStream& stream) {
    WriteDialogHeader(stream, TemplateHeader());
    for (auto& item : m_items)
        item->WriteTemplate(stream);
}

void TDialog::Attach(HWND window) {
    TCustomDialogItem::Attach(window);
    HWND child = nullptr;
    for (auto& item : m_items) {
        // The system creates the controls in template order, and this search steps through the
        // children in the same order, so the n-th child belongs to the n-th item. Reordering
        // m_items between WriteTemplate and here would mix them up. Items left without a child
        // keep a null Window, which the later loops check.
        child = FindWindowExA(window, child, nullptr, nullptr);
        if (!child)
            break;
        item->Attach(child);
    }
}

void TDialog::ApplyBounds() {
    RECT client, frame;
    GetClientRect(Window, &client);
    GetWindowRect(Window, &frame);
    // Width and Height mean the client area, so the borders and caption are added: a frame of 406
    // around a client width of 400, with 300 wanted, gives 306.
    int32_t width = (frame.right - frame.left) + ScaleToScreenDpi(Width) - client.right;
    int32_t height = (frame.bottom - frame.top) + ScaleToScreenDpi(Height) - client.bottom;
    SetWindowPos(Window, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    for (auto& item : m_items)
        if (item->Window)
            item->ApplyBounds();
}

// Placing relies on the final window size, so ApplyBounds has to run first.
void TDialog::Initialize() {
    RECT frame;
    GetWindowRect(Window, &frame);
    int32_t width = frame.right - frame.left, height = frame.bottom - frame.top;
    RECT ownerClient{};
    if (Owner)
        GetClientRect(Owner, &ownerClient);
    // A minimised owner has an empty client area and gives nothing to centre on; the dialog then
    // stays where the template put it.
    bool overOwner = Placement == PlaceOverOwner && Owner && !IsRectEmpty(&ownerClient);
    if (overOwner || Placement == PlaceInWorkArea) {
        int32_t x, y;
        if (overOwner) {
            RECT ownerFrame;
            GetWindowRect(Owner, &ownerFrame);
            x = ownerFrame.left + (ownerClient.right - width) / 2;
            y = ownerFrame.top + (ownerClient.bottom - height) / 2;
        } else {
            TRect centred = Screen().CenterInWorkArea(width, height);
            x = centred.Left;
            y = centred.Top;
        }
        TRect work = Screen().GetWorkArea();
        // In a work area 1024 wide, a dialog of 300 is held between 0 and 724. If the dialog is
        // the larger one, say 900 in 800, the limit is -100 and the outer max makes it 0, so the
        // left edge stays visible.
        x = std::max(0, std::min(x, work.Width() - width));
        y = std::max(0, std::min(y, work.Height() - height));
        SetWindowPos(Window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    for (auto& item : m_items)
        if (item->Window)
            item->Initialize();
}

void TDialog::Detach() {
    TCustomDialogItem::Detach();
    // A window gets WM_DESTROY before its children are destroyed, so the items can still read
    // their controls here.
    for (auto& item : m_items)
        item->Detach();
}

void TDialog::EndWithResult(int32_t result) {
    ModalResult = result;
    // Once detached, the result is stored but there is no dialog left to end.
    if (Window)
        EndDialog(Window, result);
}

LRESULT TDialog::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        // The order matters: ApplyBounds and Initialize work on the windows that Attach has just
        // assigned.
        Attach(window);
        ApplyBounds();
        Initialize();
        // Answering 0 leaves the focus to us: the first tab stop takes it, so that a
        // password can be typed at once.
        for (auto& item : m_items)
            if (item->TabStop && item->Window) {
                SetFocus(item->Window);
                break;
            }
        break;
    case WM_COMMAND: {
        // A button-type control with a nonzero id, a check box included, ends the dialog when
        // clicked, and its id becomes the result. A control that should leave the dialog open
        // needs the id 0.
        uint16_t id = LOWORD(wParam);
        uint16_t code = HIWORD(wParam);
        // Clicks, menus and accelerators only: an edit's notifications carry its id too.
        if (id != 0 && (code == BN_CLICKED || code == 1))
            EndWithResult(id);
        break;
    }
    case WM_SYSKEYDOWN:
        if (GetFocus() != Window) {
            SetFocus(Window);
            WndAPI().PostMessage(window, WM_KEYDOWN, wParam, lParam);
        }
        break;
    case WM_DESTROY:
        Detach();
        break;
    }
    return 0;
}

LRESULT TDialog::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The system's dialog code cannot be unwound: an error ends the dialog and Execute
    // raises it again once the modal call has returned.
    try {
        return HandleMessage(window, message, wParam, lParam);
    } catch (...) {
        // The first error is the one kept; closing the dialog sends more messages, whose own
        // errors must not replace it.
        if (!m_pending)
            m_pending = std::current_exception();
        EndDialog(window, -1);
        return 0;
    }
}

int32_t TDialog::Execute(HWND owner) {
    Owner = owner;
    ModalResult = 0;
    m_pending = nullptr;
    TMemoryStream stream;
    // The stream holds the template the system reads, so it has to live through the modal call.
    WriteTemplate(stream);
    WNDPROC thunk = NewWndProcThunk(WndProcEntry<&TDialog::DialogProc, TDialog>(), this);
    auto* dialogProc = reinterpret_cast<DLGPROC>(reinterpret_cast<void*>(thunk));
    auto* dialogTemplate = reinterpret_cast<LPCDLGTEMPLATEW>(stream.Memory());
    HINSTANCE instance = GetModuleHandleW(nullptr);
    INT_PTR result = IsUnicodeWindows()
                         ? DialogBoxIndirectParamW(instance, dialogTemplate, owner, dialogProc,
                                                   reinterpret_cast<LPARAM>(this))
                         : DialogBoxIndirectParamA(instance, dialogTemplate, owner, dialogProc,
                                                   reinterpret_cast<LPARAM>(this));
    // The modal call has returned and the dialog window is gone, so no message can reach the thunk
    // any more.
    FreeWndProcThunk(thunk);
    if (m_pending) {
        // Moved to a local first, so that the object does not hold on to the error after raising
        // it.
        std::exception_ptr pending = m_pending;
        m_pending = nullptr;
        std::rethrow_exception(pending);
    }
    // This is the id given to EndDialog, or -1 when the system could not create the dialog.
    return static_cast<int32_t>(result);
}
