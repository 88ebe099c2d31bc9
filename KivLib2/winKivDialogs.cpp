/*
 * Builds two modal dialogs from a show's INI texts and runs them for the main window. An opening
 * request passes from the main form through an owner window choice to the password dialog, and
 * comes back as a refusal flag that is inverted once at the end. A print request wraps the
 * captured frame in a picture callback, which the print dialog calls when a command needs an
 * image. Printing goes through one file-wide set of printer functions, shared by every print
 * dialog and replaceable before one runs. Button ids reach the print dialog's override first,
 * which decides whether a command closes it.
 */
#include "KivLib2/winKivDialogs.h"

#include "KivLib2/KivClasses/KivShowLocator.h"
#include "KivLib2/KivDialogRules.h"
#include "RixLib/Application2/rixForms.h"
#include "RixLib/Application2/winApplication.h"
#include "RixLib/Application2/winForms.h"
#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/winCustomDialog.h"
#include "RixLib/Win32/FastDIB.h"
#include "RixLib/Win32/tyrFileStream.h"
#include "RixLib/Win32/winCommonDialogs.h"
#include "RixLib/Win32/winPrinters.h"
#include "RixLib/rixIniStorage.h"
#include "RixLib/rixStreams.h"

#include <cstdlib>

namespace {

WideString ShowText(const TIniStorage& show, const char16_t* key, const char16_t* fallback) {
    return show.ReadString(u"main", key, fallback);
}

// Items join the dialog in call order, which sets the tab order. Callers keep the address of the
// returned item, so it must stay put while the dialog lives.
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
    // The two buttons are centred: 52 + 75 + 6 + 75 + 52 = 260, the dialog's width.
    m_ok =
        &Place<TDialogButton>(*this, 52, 62, 75, 25, ShowText(show, u"opt_lng_button_ok", u"OK"));
    m_ok->IsDefault = true;
    m_ok->Id = PasswordResultOk;
    m_cancel = &Place<TDialogButton>(*this, 133, 62, 75, 25,
                                     ShowText(show, u"opt_lng_button_cancel", u"Cancel"));
    m_cancel->Id = PasswordResultCancel;
}

TKivPasswordDialog::~TKivPasswordDialog() {
    // The destructor body runs before the base class is destroyed, so the edit can still be
    // reached here.
    WipeText(m_edit->Text);
}

bool CheckShowPassword(HWND owner, const TIniStorage* show) {
    Assert(show != nullptr, "CheckShowPassword without a show description");
    // False means "not refused", so a show without a password opens with no dialog.
    if (!ShowNeedsPassword(*show))
        return false;
    TKivPasswordDialog dialog(*show);
    int32_t result = dialog.Execute(owner);
    // The typed text must be judged while the dialog is alive, since its destructor wipes it.
    return PasswordRefused(result, dialog.Edit().Text, *show);
}

bool CheckShowAccess(HWND owner, const TIniStorage* show) {
    try {
        Assert(show != nullptr, "CheckShowAccess without a show description");
        return CheckShowPassword(owner, show);
    } catch (...) {
        // Fails closed: whatever was thrown, the show stays shut.
        return true;
    }
}

HWND MainWindowHandle(TRixForm& mainForm) {
    // The cast also gives null for a null controller, so both cases end in a null handle.
    auto* controller = dynamic_cast<TCustomWinFormController*>(mainForm.Controller());
    return controller ? controller->GetHandle() : nullptr;
}

bool MayOpenShow(TRixForm& mainForm, TKivShowLocator& locator) {
    // A hidden form can't usefully own a dialog, so the application's window stands in; with
    // neither, the dialog has no owner.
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

// ---- Print dialog ----------------------------------------------------------------------

namespace {

// Building this only stores the functions; the global printer is not touched until one of them is
// called.
TSlidePrinter g_printer = SystemSlidePrinter();

[[noreturn]] void RaiseNoPrinter() {
    throw Exception("There is no default printer currently selected");
}

} // namespace

TSlidePrinter SystemSlidePrinter() {
    return {[](bool landscape) { Printer()->SetOrientation(landscape ? 1 : 0); },
            [](TFastDIB& dib, const WideString& documentName) {
                PrintDib(dib, WideToAnsiText(documentName));
            },
            [](HWND owner) {
                TPrintDialog dialog(owner);
                dialog.Execute();
            }};
}

void SetSlidePrinter(TSlidePrinter printer) {
    g_printer = std::move(printer);
}

TKivPrintDialog::TKivPrintDialog(const TIniStorage& show, TPictureCallback callback)
    : m_callback(std::move(callback)) {
    Placement = PlaceInWorkArea;
    Width = 282;
    Height = 86;
    Text = ShowText(show, u"opt_lng_print_caption", u"Print");
    // Without CanRestore, m_save stays null and its place in the top row is left blank.
    bool canRestore = show.ReadBool(u"main", u"CanRestore", false);
    m_print = &Place<TDialogButton>(*this, 12, 12, 125, 25,
                                    ShowText(show, u"opt_lng_print_button5", u"Print"));
    m_print->Id = PrintCommandPrint;
    if (canRestore) {
        m_save = &Place<TDialogButton>(*this, 145, 12, 125, 25,
                                       ShowText(show, u"opt_lng_print_button6", u"Save"));
        m_save->Id = PrintCommandSave;
    }
    // Second column: 12 + 125 + 8 = 145, and 145 + 125 + 12 = 282, the dialog's width.
    m_onlyMain = &Place<TDialogCheckBox>(
        *this, 145, 49, 125, 25, ShowText(show, u"opt_lng_print_button7", u"Only Main Image"));
    m_changePrinter = &Place<TDialogButton>(
        *this, 12, 49, 125, 25, ShowText(show, u"opt_lng_print_label", u"Change Printer"));
    m_changePrinter->Id = PrintCommandChangePrinter;
}

void TKivPrintDialog::EndWithResult(int32_t id) {
    switch (id) {
    case PrintCommandChangePrinter:
        ChangePrinter();
        break;
    case PrintCommandPrint:
        PrintSlide();
        break;
    case PrintCommandSave:
        SaveSlide();
        break;
    default:
        TDialog::EndWithResult(id);
    }
}

void TKivPrintDialog::ChangePrinter() {
    // Calling an empty std::function would throw std::bad_function_call, so the test gives a
    // readable message instead.
    if (!g_printer.ChangePrinter)
        RaiseNoPrinter();
    g_printer.ChangePrinter(Window);
}

void TKivPrintDialog::PrintSlide() {
    TFastDIB dib;
    int32_t slide = -1;
    WideString name;
    // With the box ticked the main image is tried first; if the callback can't supply it, the
    // whole frame is used instead.
    bool have = m_onlyMain->GetChecked() && m_callback &&
                m_callback(PictureMainIntoDib, slide, name, nullptr, &dib);
    if (!have && !(m_callback && m_callback(PictureFrameIntoDib, slide, name, nullptr, &dib))) {
        End();
        return;
    }
    // The dialog ends whether or not printing raised; the error passes on.
    struct TEnder {
        TKivPrintDialog* Dialog;
        // This also runs during stack unwinding, and an exception leaving a destructor would
        // terminate the program.
        ~TEnder() { Dialog->End(); }
    } ender{this};
    // A top-down DIB has a negative height. For example, 800 x -600 gives 600 here, and 800 > 600
    // selects landscape; a square image prints as portrait.
    int32_t height = std::abs(dib.Height());
    if (dib.Width() > 0 && height > 0) {
        // Both functions are tested before either is used, so a partly filled printer never has
        // its orientation changed for nothing.
        if (!g_printer.SetOrientation || !g_printer.PrintDib)
            RaiseNoPrinter();
        g_printer.SetOrientation(dib.Width() > height);
        g_printer.PrintDib(dib, u"Slideshow");
    }
}

void TKivPrintDialog::SaveSlide() {
    if (!m_callback)
        return;
    TSaveDialog save(Window);
    save.Options = SaveOptionOverwritePrompt;
    int32_t slide = -1;
    WideString name;
    if (m_onlyMain->GetChecked()) {
        TMemoryStream stored;
        // The proposed name, extension and filter all derive from the callback's name, so an empty
        // one falls through to saving the frame.
        if (m_callback(PictureFileIntoStream, slide, name, &stored, nullptr) && !name.empty()) {
            save.FileName = ProposedSaveName(name);
            save.DefaultExt = SaveExtensionOf(save.FileName);
            save.Filter = SaveFilterFor(save.FileName);
            // Cancelling here leaves the print dialog open, and the return below keeps the frame
            // from being offered as well.
            if (save.Execute()) {
                // CREATE_ALWAYS empties an existing file, so it is opened only after the user has
                // confirmed the name.
                TOwned<TFileStream> file = TFileStream::CreateOpen(save.FileName, CREATE_ALWAYS,
                                                                   FILE_SHARE_READ, GENERIC_WRITE);
                file->LoadFromStream(&stored);
                // Closes the file before the dialog ends.
                file.reset();
                End();
            }
            return;
        }
    }
    TFastDIB dib;
    if (m_callback(PictureFrameIntoDib, slide, name, nullptr, &dib) && dib.Width() > 0 &&
        dib.Height() != 0) {
        save.FileName = FrameSaveName(slide);
        save.DefaultExt = u"bmp";
        save.Filter = SaveFilterFor(save.FileName);
        if (save.Execute())
            dib.SaveToFile(save.FileName);
    }
    // Unlike the main image path, this ends the dialog even when the user cancels or no frame was
    // available.
    End();
}

void ShowPrintDialog(HWND owner, const TIniStorage* show, const TPictureCallback& callback) {
    Assert(show != nullptr, "ShowPrintDialog without a show description");
    Assert(static_cast<bool>(callback), "ShowPrintDialog without a picture callback");
    TKivPrintDialog dialog(*show, callback);
    dialog.Execute(owner);
}

void PrintSlideImage(TRixForm& mainForm, TImage* frame, int32_t slideIndex) {
    TKivShowLocator* locator = CurrentShowLocator();
    // This local must outlive the modal run below, which calls back into it; a null locator leads
    // to a null description and the assertion in ShowPrintDialog.
    TCallBackClass callback(locator);
    callback.Frame = frame;
    callback.SlideIndex = slideIndex;
    ShowPrintDialog(MainWindowHandle(mainForm), locator ? locator->ShowDescription() : nullptr,
                    callback.Callback());
}
