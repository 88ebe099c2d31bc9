// The player's own dialogs: the show password asked before a show opens, and the print
// dialog that prints or saves the current slide, with the glue the main window calls.
// Windows-bound: the dialogs are in-memory dialogs run modally on the main thread.
// Every entry point here is for the main thread only.
#pragma once

#include "RixLib/Win32/winCustomDialog.h"

#include <cstdint>

class TRixForm;
class TKivShowLocator;
class TImage;
class TIniStorage;

// The show password dialog: a label, OK (result 1, the default button), Cancel (result 2)
// and an edit whose characters are hidden; texts from the show's opt_lng_* keys. The typed
// text is wiped when the dialog is freed.
class TKivPasswordDialog : public TDialog {
public:
    explicit TKivPasswordDialog(const TIniStorage& show);
    ~TKivPasswordDialog() override;
    TDialogEdit& Edit() { return *m_edit; }

private:
    const TIniStorage* m_show;
    TDialogStatic* m_label;
    TDialogButton* m_ok;
    TDialogButton* m_cancel;
    TDialogEdit* m_edit;
};

// True when the show must not open: it asks for a password and the one typed (or the
// dialog's end) refuses it. A missing description is a failed assertion.
bool CheckShowPassword(HWND owner, const TIniStorage* show);
// CheckShowPassword, with any error raised meanwhile counted as a refusal.
bool CheckShowAccess(HWND owner, const TIniStorage* show);

// True when the show may open: asks for the show's password when its description sets
// opt_usepass. A refusal is silent; any error raised while asking counts as a refusal.
bool MayOpenShow(TRixForm& mainForm, TKivShowLocator& locator);
// A message box captioned "Slideshow Error" with the exclamation icon, owned by the main
// window.
void ShowErrorBox(TRixForm& mainForm, WideStringView text);
// The Win32 window of the form's controller; nil when the form has no Win32 controller.
HWND MainWindowHandle(TRixForm& mainForm);
