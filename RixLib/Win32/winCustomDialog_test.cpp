/*
 * Opens real modal dialogs and checks their windows from inside. TProbeDialog posts itself WmProbe
 * while it handles WM_INITDIALOG, so the probe runs in the modal loop, on a dialog that is already
 * attached and initialised. The probe then has to send the command that closes the dialog, because
 * Execute returns only after that; what the items read back is checked after the return. A forced
 * DPI or Windows version is shared state outside the dialog, so the tests that set one put it back
 * at their end.
 */
#include "RixLib/Win32/winCustomDialog.h"

#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrScreen.h"
#include "RixLib/Win32/tyrWinVersion.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

// WM_APP leaves the WM_USER range free, where the dialog manager has its own messages (WM_USER + 1
// is DM_SETDEFID).
constexpr UINT WmProbe = WM_APP + 1;

// The buffer starts zeroed, so a window that cannot be asked gives an empty name.
std::string ClassOf(HWND window) {
    char name[64] = {};
    GetClassNameA(window, name, sizeof name);
    return name;
}

// A dialog that, once open, runs a probe on its own window and then the given steps.
class TProbeDialog : public TDialog {
public:
    std::function<void(TProbeDialog&)> Probe;
    int32_t Ended = 0;

    // The base handles WM_INITDIALOG first, so the items have their windows before the probe is
    // queued. The message is posted, not sent: a sent one would run inside WM_INITDIALOG, before
    // the system has set the focus.
    LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_INITDIALOG) {
            LRESULT r = TDialog::HandleMessage(window, message, wParam, lParam);
            WndAPI().PostMessage(window, WmProbe, 0, 0);
            return r;
        }
        if (message == WmProbe) {
            if (Probe)
                Probe(*this);
            return 0;
        }
        return TDialog::HandleMessage(window, message, wParam, lParam);
    }
    // Counted before the base call, so Ended tells how often a command was taken as an ending one.
    void EndWithResult(int32_t result) override {
        ++Ended;
        TDialog::EndWithResult(result);
    }
};

// Borrowed pointers: the dialog owns the items, so they can still be read after Execute but not
// after the dialog is gone.
struct TFormItems {
    TDialogStatic* Label;
    TDialogEdit* Edit;
    TDialogCheckBox* Box;
    TDialogButton* Button;
};

TFormItems AddItems(TProbeDialog& d) {
    d.Text = u"Probe dialog";
    d.Width = 260;
    d.Height = 120;
    // Braced initialisers are evaluated from left to right, so the items are made in the order
    // label, edit, box, button. The tests count on that order for the child windows and the first
    // tab stop.
    TFormItems f{&d.Add<TDialogStatic>(), &d.Add<TDialogEdit>(), &d.Add<TDialogCheckBox>(),
                 &d.Add<TDialogButton>()};
    f.Label->Text = u"Label";
    f.Label->Left = 12, f.Label->Top = 12, f.Label->Width = 200, f.Label->Height = 16;
    f.Edit->Left = 12, f.Edit->Top = 32, f.Edit->Width = 200, f.Edit->Height = 21;
    // A nonzero id lets the edit's notifications reach the dialog as commands that could be
    // mistaken for a click. The check box keeps id 0, so ticking it does not close the dialog.
    f.Edit->Id = 40;
    f.Box->Text = u"Tick";
    f.Box->Left = 12, f.Box->Top = 60, f.Box->Width = 100, f.Box->Height = 20;
    f.Button->Text = u"Go";
    f.Button->Id = 7;
    f.Button->Left = 120, f.Button->Top = 85, f.Button->Width = 75, f.Button->Height = 25;
    return f;
}

TEST(winCustomDialog, DefaultSizesAndStyles) {
    TDialog d;
    const struct {
        TDialogItem* item;
        int32_t width, height;
        // Worked out for the edit: WS_CHILD and WS_VISIBLE give 0x50000000, WS_CLIPSIBLINGS
        // 0x04000000, WS_BORDER 0x00800000, WS_TABSTOP 0x00010000, and the two automatic scroll
        // styles 0xC0, together 0x548100C0. The static has no tab stop and stays at 0x50000000.
        uint32_t style;
    } cases[] = {
        {&d.Add<TDialogButton>(), 50, 14, 0x50010000},
        {&d.Add<TDialogCheckBox>(), 50, 8, 0x50010003},
        {&d.Add<TDialogEdit>(), 50, 12, 0x548100C0},
        {&d.Add<TDialogStatic>(), 50, 8, 0x50000000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.item->Width, c.width);
        EXPECT_EQ(c.item->Height, c.height);
        EXPECT_EQ(c.item->GetStyle(), c.style) << std::hex << c.style;
    }
    // Item(index) follows the order of the Add calls, which is what makes these casts to the
    // concrete types valid.
    auto& button = static_cast<TDialogButton&>(d.Item(0));
    button.IsDefault = true;
    EXPECT_EQ(button.GetStyle(), 0x50010001u);
    auto& edit = static_cast<TDialogEdit&>(d.Item(2));
    EXPECT_EQ(edit.GetExStyle(), uint32_t(WS_EX_CLIENTEDGE));
    edit.Password = edit.Multiline = edit.ReadOnly = edit.VScroll = edit.NoAutoScroll = true;
    edit.ClientEdge = false;
    // Compared with the default, this adds WS_VSCROLL (0x00200000), ES_READONLY (0x800),
    // ES_PASSWORD (0x20) and ES_MULTILINE (0x4). NoAutoScroll takes away ES_AUTOHSCROLL (0x80) and
    // leaves ES_AUTOVSCROLL (0x40).
    EXPECT_EQ(edit.GetStyle(), 0x54A10864u);
    EXPECT_EQ(edit.GetExStyle(), 0u);
    EXPECT_EQ(d.ItemCount(), 4);
}

TEST(winCustomDialog, FontFollowsTheDpiAndTheWindowsVersion) {
    const struct {
        int32_t dpi;
        uint8_t version;
        // The point size does not simply grow with the DPI: 120 gives 9 points, but 144 gives 8
        // again, as 96 does.
        uint16_t points;
        const char16_t* face;
    } cases[] = {{96, 8, 8, u"MS Shell Dlg 2"},
                 {120, 8, 9, u"MS Shell Dlg 2"},
                 {144, 8, 8, u"MS Shell Dlg 2"},
                 {96, 5, 8, u"MS Shell Dlg"}};
    for (auto c : cases) {
        ForceScreenDpi(c.dpi, c.dpi);
        ForceWindowsVersionCode(c.version);
        TDialog d;
        TDialogTemplateHeader h = d.TemplateHeader();
        EXPECT_EQ(h.FontSize, c.points) << c.dpi;
        EXPECT_EQ(h.FontFace, c.face);
        // The 0x40 in this value is DS_SETFONT; without it the system would not look for a font
        // size and face in the template.
        EXPECT_EQ(h.Style, 0x94C809C5u);
    }
    ResetWindowsVersionCode();
    ForceScreenDpi(0, 0);
}

// The real dialog through both system calls: items bound to the children in creation order,
// the first tab stop focused, centred in the work area, states read back on closing.
TEST(winCustomDialog, RunsItemsAndReadsTheirStateBack) {
    for (uint8_t version : {uint8_t(8), uint8_t(5)}) {
        ForceWindowsVersionCode(version);
        TProbeDialog d;
        TFormItems f = AddItems(d);
        bool probed = false;
        // The lambda can capture locals by reference because Execute is modal and returns before
        // they go out of scope.
        d.Probe = [&](TProbeDialog& dialog) {
            probed = true;
            // A null child starts at the first child window; passing the previous one back gives
            // the next, so the loop walks the children beside the items.
            HWND child = FindWindowExA(dialog.Window, nullptr, nullptr, nullptr);
            for (int32_t i = 0; i < dialog.ItemCount(); ++i) {
                EXPECT_EQ(dialog.Item(i).Window, child) << "item " << i;
                child = FindWindowExA(dialog.Window, child, nullptr, nullptr);
            }
            EXPECT_EQ(ClassOf(f.Label->Window), "Static");
            EXPECT_EQ(ClassOf(f.Edit->Window), "Edit");
            EXPECT_EQ(ClassOf(f.Box->Window), "Button");
            EXPECT_EQ(GetFocus(), f.Edit->Window) << "the first tab stop has the focus";
            // Width and Height are the client area, while the centring below is compared with the
            // whole frame, caption and borders included.
            RECT client, frame;
            GetClientRect(dialog.Window, &client);
            EXPECT_EQ(client.right, 260);
            EXPECT_EQ(client.bottom, 120);
            GetWindowRect(dialog.Window, &frame);
            TRect centred =
                Screen().CenterInWorkArea(frame.right - frame.left, frame.bottom - frame.top);
            EXPECT_EQ(frame.left, centred.Left);
            EXPECT_EQ(frame.top, centred.Top);
            RECT button;
            GetWindowRect(f.Button->Window, &button);
            EXPECT_EQ(button.right - button.left, 75);
            SetWindowTextW(f.Edit->Window, L"typed text");
            // The tick must come before the button's click, since that click closes the dialog
            // with id 7.
            WndAPI().SendMessage(f.Box->Window, BM_CLICK, 0, 0);
            WndAPI().SendMessage(f.Button->Window, BM_CLICK, 0, 0);
        };
        EXPECT_EQ(d.Execute(nullptr), 7) << "version " << int(version);
        EXPECT_TRUE(probed);
        EXPECT_EQ(d.ModalResult, 7);
        // The control windows are gone by now, so Text and Checked hold what the items read while
        // they were detached.
        EXPECT_EQ(f.Edit->Text, u"typed text");
        EXPECT_TRUE(f.Box->Checked);
        EXPECT_EQ(f.Edit->Window, nullptr) << "detached";
    }
    ResetWindowsVersionCode();
}

TEST(winCustomDialog, OnlyClicksMenusAndAcceleratorsEndIt) {
    TProbeDialog d;
    TFormItems f = AddItems(d);
    d.Probe = [&](TProbeDialog& dialog) {
        HWND w = dialog.Window;
        // The low word of wParam is the id and the high word the notification code: 0 for a click
        // or a menu, 1 for an accelerator. An edit's notifications carry other codes, and id 0 is
        // ignored even with the click code.
        const struct {
            WPARAM wParam;
            const char* shows;
        } ignored[] = {
            {MAKEWPARAM(0, BN_CLICKED), "id 0"},
            {MAKEWPARAM(40, EN_CHANGE), "an edit's change"},
            {MAKEWPARAM(40, EN_SETFOCUS), "an edit's focus"},
        };
        for (auto c : ignored) {
            WndAPI().SendMessage(w, WM_COMMAND, c.wParam, 0);
            EXPECT_EQ(dialog.Ended, 0) << c.shows;
        }
        // A typed character makes the control itself send its notifications, so the real path is
        // tried besides the hand-made messages above.
        SendMessageW(f.Edit->Window, WM_CHAR, 'x', 0);
        EXPECT_EQ(dialog.Ended, 0) << "typing into an edit with an id";
        // No item has id 33; the accelerator code in the high word is enough to end the dialog.
        WndAPI().SendMessage(w, WM_COMMAND, MAKEWPARAM(33, 1), 0);
    };
    EXPECT_EQ(d.Execute(nullptr), 33) << "an accelerator ends it";
    EXPECT_EQ(d.Ended, 1);
    EXPECT_EQ(f.Edit->Text, u"x");
}

TEST(winCustomDialog, MeasuresAreScaledToTheDpi) {
    for (int32_t dpi : {120, 144}) {
        ForceScreenDpi(dpi, dpi);
        TProbeDialog d;
        TFormItems f = AddItems(d);
        d.Probe = [&](TProbeDialog& dialog) {
            RECT client, button;
            GetClientRect(dialog.Window, &client);
            // At 120 DPI a width of 260 becomes 260 * 120 / 96 = 325, and at 144 DPI it becomes
            // 390.
            EXPECT_EQ(client.right, ScaleToDpi(260, dpi));
            EXPECT_EQ(client.bottom, ScaleToDpi(120, dpi));
            GetWindowRect(f.Button->Window, &button);
            EXPECT_EQ(button.right - button.left, ScaleToDpi(75, dpi));
            EXPECT_EQ(button.bottom - button.top, ScaleToDpi(25, dpi));
            WndAPI().SendMessage(dialog.Window, WM_COMMAND, IDCANCEL, 0);
        };
        EXPECT_EQ(d.Execute(nullptr), IDCANCEL);
    }
    ForceScreenDpi(0, 0);
}

TEST(winCustomDialog, AnErrorInACommandEndsTheDialogAndIsRaisedAfter) {
    // Only the button's id 7 raises; other results go on to the base, so the same object can still
    // be closed with IDOK in the second run.
    class TFailingDialog : public TProbeDialog {
    public:
        void EndWithResult(int32_t result) override {
            if (result == 7)
                throw std::runtime_error("command failed");
            TProbeDialog::EndWithResult(result);
        }
    } d;
    TFormItems f = AddItems(d);
    d.Probe = [&](TProbeDialog&) { WndAPI().SendMessage(f.Button->Window, BM_CLICK, 0, 0); };
    EXPECT_THROW(d.Execute(nullptr), std::runtime_error);
    EXPECT_EQ(f.Edit->Window, nullptr) << "the dialog ended and its items were detached";
    // The dialog runs again afterwards.
    d.Probe = [&](TProbeDialog& dialog) {
        WndAPI().SendMessage(dialog.Window, WM_COMMAND, IDOK, 0);
    };
    EXPECT_EQ(d.Execute(nullptr), IDOK);
}

TEST(winCustomDialog, ApplyBoundsWithoutAWindowIsAFailedCheck) {
    TDialog d;
    // The item was added but the dialog never ran, so it has no window to move.
    TDialogButton& b = d.Add<TDialogButton>();
    EXPECT_THROW(b.ApplyBounds(), EAbort);
}

} // namespace
