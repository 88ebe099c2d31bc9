#include "KivLib2/winKivDialogs.h"

#include "KivLib2/KivClasses/KivShowLocator.h"
#include "KivLib2/KivDialogRules.h"
#include "RixLib/Application2/rixForms.h"
#include "RixLib/Application2/winApplication.h"
#include "RixLib/Application2/winForms.h"
#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/winCustomDialog.h"
#include "RixLib/rixIniStorage.h"

namespace {

WideString ShowText(const TIniStorage& show, const char16_t* key, const char16_t* fallback) {
    return show.ReadString(u"main", key, fallback);
}

template <class T>
T& Place(TDialog& dialog, int32_t x, int32_t y, int32_t width, int32_t height, WideString text) {
    T& item = dialog.Add<T>();
    item.Left = x;
    item.Top = y;
    item.Width = width;
    item.Height = height;
    item.Text = std::move(text);
    return item;
}

} // namespace

TKivPasswordDialog::TKivPasswordDialog(const TIniStorage& show) : m_show(&show) {
    Placement = PlaceInWorkArea;
    Width = 260;
    Height = 98;
    Text = ShowText(show, u"opt_lng_password_caption", u"Password required");
    m_label = &Place<TDialogStatic>(*this, 12, 12, 244, 16,
                                    ShowText(show, u"opt_lng_password_label", u"Enter password:"));
    // The edit comes before the buttons: the first tab stop takes the focus on opening.
    m_edit = &Place<TDialogEdit>(*this, 12, 32, 236, 21, u"");
    m_edit->Password = true;
    m_ok =
        &Place<TDialogButton>(*this, 52, 62, 75, 25, ShowText(show, u"opt_lng_button_ok", u"OK"));
    m_ok->IsDefault = true;
    m_ok->Id = PasswordResultOk;
    m_cancel = &Place<TDialogButton>(*this, 133, 62, 75, 25,
                                     ShowText(show, u"opt_lng_button_cancel", u"Cancel"));
    m_cancel->Id = PasswordResultCancel;
}

TKivPasswordDialog::~TKivPasswordDialog() {
    WipeText(m_edit->Text);
}

bool CheckShowPassword(HWND owner, const TIniStorage* show) {
    Assert(show != nullptr, "CheckShowPassword without a show description");
    if (!ShowNeedsPassword(*show))
        return false;
    TKivPasswordDialog dialog(*show);
    int32_t result = dialog.Execute(owner);
    return PasswordRefused(result, dialog.Edit().Text, *show);
}

bool CheckShowAccess(HWND owner, const TIniStorage* show) {
    try {
        Assert(show != nullptr, "CheckShowAccess without a show description");
        return CheckShowPassword(owner, show);
    } catch (...) {
        return true;
    }
}

HWND MainWindowHandle(TRixForm& mainForm) {
    auto* controller = dynamic_cast<TCustomWinFormController*>(mainForm.Controller());
    return controller ? controller->GetHandle() : nullptr;
}

bool MayOpenShow(TRixForm& mainForm, TKivShowLocator& locator) {
    HWND owner = nullptr;
    if (mainForm.Visible())
        owner = MainWindowHandle(mainForm);
    else if (WinApplication())
        owner = WinApplication()->Handle();
    return !CheckShowAccess(owner, locator.ShowDescription());
}

void ShowErrorBox(TRixForm& mainForm, WideStringView text) {
    WndAPI().MessageBox(MainWindowHandle(mainForm), text, u"Slideshow Error",
                        MB_ICONEXCLAMATION | MB_OK);
}
