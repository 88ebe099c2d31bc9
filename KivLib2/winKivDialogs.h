// The player's own dialogs: the show password asked before a show opens, and the print
// dialog that prints or saves the current slide, with the glue the main window calls.
// Windows-bound: the dialogs are in-memory dialogs run modally on the main thread.
// Every entry point here is for the main thread only.
#pragma once

#include "KivLib2/KivPictureCallback.h"
#include "RixLib/Win32/winCustomDialog.h"

#include <functional>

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

// How the print dialog reaches the printer: the orientation of the page, printing a DIB
// fitted to the page under a document name, and the system's printer choice over an owner.
// Each may raise the printer's errors; the dialog is ended and the error passes on.
struct TSlidePrinter {
    std::function<void(bool landscape)> SetOrientation;
    std::function<void(TFastDIB& dib, const WideString& documentName)> PrintDib;
    std::function<void(HWND owner)> ChangePrinter;
};
// The global printer: orientation and PrintDib on it, and the system's print dialog for the
// printer choice. The print dialog uses it unless another is set.
TSlidePrinter SystemSlidePrinter();
// The printer the print dialog uses; with an empty one, Print and Change Printer raise
// "There is no default printer currently selected".
void SetSlidePrinter(TSlidePrinter printer);

// Command ids of the print dialog's buttons.
enum : uint16_t {
    PrintCommandChangePrinter = 1000,
    PrintCommandPrint = 1001,
    PrintCommandSave = 1002
};

// The print dialog: Print, Save (only when the show sets CanRestore), the "Only Main Image"
// check box and Change Printer; texts from the show's opt_lng_* keys. Print and Save end it,
// Change Printer leaves it open, closing its window ends it with no action.
class TKivPrintDialog : public TDialog {
public:
    TKivPrintDialog(const TIniStorage& show, TPictureCallback callback);
    // The dialog's commands; other ids end the dialog with that id.
    void EndWithResult(int32_t id) override;
    void ChangePrinter();
    void PrintSlide();
    void SaveSlide();
    TDialogButton& PrintButton() { return *m_print; }
    TDialogButton* SaveButton() { return m_save; }
    TDialogButton& ChangePrinterButton() { return *m_changePrinter; }
    TDialogCheckBox& OnlyMainImage() { return *m_onlyMain; }

private:
    void End() { TDialog::EndWithResult(1); }
    TDialogButton* m_print;
    TDialogButton* m_save = nullptr;
    TDialogButton* m_changePrinter;
    TDialogCheckBox* m_onlyMain;
    TPictureCallback m_callback;
};

// Runs the print dialog over the owner. A missing description or callback is a failed
// assertion.
void ShowPrintDialog(HWND owner, const TIniStorage* show, const TPictureCallback& callback);

// True when the show must not open: it asks for a password and the one typed (or the
// dialog's end) refuses it. A missing description is a failed assertion.
bool CheckShowPassword(HWND owner, const TIniStorage* show);
// CheckShowPassword, with any error raised meanwhile counted as a refusal.
bool CheckShowAccess(HWND owner, const TIniStorage* show);

// True when the show may open: asks for the show's password when its description sets
// opt_usepass. A refusal is silent; any error raised while asking counts as a refusal.
bool MayOpenShow(TRixForm& mainForm, TKivShowLocator& locator);
// Runs the print dialog over the captured frame (not owned; may be nil) of the slide with
// the index (-1: none), for the current show. Errors of the dialog's commands (no printer, a
// file that cannot be made) pass on after the dialog has ended.
void PrintSlideImage(TRixForm& mainForm, TImage* frame, int32_t slideIndex);
// A message box captioned "Slideshow Error" with the exclamation icon, owned by the main
// window.
void ShowErrorBox(TRixForm& mainForm, WideStringView text);
// The Win32 window of the form's controller; nil when the form has no Win32 controller.
HWND MainWindowHandle(TRixForm& mainForm);
