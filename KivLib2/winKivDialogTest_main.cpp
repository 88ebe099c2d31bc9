// Runs one of the player's dialogs over a show description read from an INI file, for the
// scripted dialog tests: "password" asks for the show's password and reports "accepted"
// (exit 0) or "refused" (exit 1); "print" runs the print dialog over the show of the INI file
// (a show description on disk) with a captured frame read from a picture file ("-" for none)
// and a slide index, on the global printer, reporting "ended" and the selected printer as
// "printer DEVICE|PORT" (exit 0), or "error: " and the message of an error that passed out of
// the dialog (exit 3); with "report" after the slide index a test printer reports each call
// in place of printing.
// "sysprint" runs the system's print dialog on the global printer (given copies first when a
// count follows the report file) and reports whether it was confirmed, the dialog's copies
// and the printer then selected with its copies.
// "layout" runs the "password" or "print" dialog (the fourth argument) and reports how it
// was laid out (see TLayoutProbe), then "ended" when it is closed.
// "template" builds the "password" or "print" dialog (the fourth argument) without running
// it, reads back the template it would run and reports it: "title" with the caption, "items"
// with their count, then "item" with each one's class atom, id and text, each text as its
// UTF-16 units in hex ("-" when empty); "unreadable" (exit 1) when it does not read back.
// Arguments: the INI file, the dialog, the report file[, the frame file, the slide index
// [, "report"]] or, for "layout" and "template", the report file and the dialog.
#include "KivLib2/winKivDialogs.h"

// windows.h names an ANSI function after the accessor's LoadImage.
#undef LoadImage

#include "KivLib2/KivClasses/KivShowLocator.h"
#include "RixLib/Graphics/rixBmpReader.h"
#include "RixLib/Graphics/rixGfxImage.h"
#include "RixLib/Graphics/rixImages.h"
#include "RixLib/Graphics/rixJpeg.h"
#include "RixLib/VectorGraphics/winTextVectorizer.h"
#include "RixLib/Win32/FastDIB.h"
#include "RixLib/Win32/tyrFileStream.h"
#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/winCommonDialogs.h"
#include "RixLib/Win32/winPrinters.h"
#include "RixLib/rixDialogTemplate.h"
#include "RixLib/rixIniFile.h"
#include "RixLib/rixStreams.h"

#include <cstdlib>
#include <utility>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

namespace {

TOwned<TIniFile> LoadShow(const char* fileName) {
    std::ifstream in(fileName, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    TMemoryStream stream;
    stream.WriteAnsiText(bytes);
    stream.SetPosition(0);
    TOwned<TIniFile> ini(new TIniFile);
    if (!in.is_open() || !ini->LoadFromStream(&stream))
        return TOwned<TIniFile>();
    return ini;
}

// Once the dialog is laid out: the screen's DPI, the client size, the dialog font's height in
// pixels, then a line for each item: "fits" or "clipped" with its text and the room it needs
// and has (a check box's text sits beside its box, a button's inside its frame), and for a
// password edit the character it shows in place of each typed one.
template <class Dialog>
class TLayoutProbe : public Dialog {
public:
    template <class... Args>
    explicit TLayoutProbe(std::ostream& out, Args&&... args)
        : Dialog(std::forward<Args>(args)...), m_out(out) {}

    void Initialize() override {
        Dialog::Initialize();
        RECT client{};
        GetClientRect(this->Window, &client);
        m_out << "dpi " << ScreenDpiY() << "\nclient " << client.right << "x" << client.bottom
              << "\nfont " << FontHeight(this->Window) << "\n";
        for (int32_t i = 0; i < this->ItemCount(); ++i)
            Measure(this->Item(i));
        m_out << std::flush;
    }

private:
    static HFONT FontOf(HWND window) {
        return reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0));
    }
    static int32_t FontHeight(HWND window) {
        LOGFONTW font{};
        if (!GetObjectW(FontOf(window), sizeof(font), &font))
            return 0;
        return std::abs(font.lfHeight);
    }

    void Measure(TDialogItem& item) {
        if (auto* edit = dynamic_cast<TCustomDialogEdit*>(&item)) {
            if (edit->Password)
                m_out << "password char "
                      << static_cast<uint32_t>(SendMessageW(item.Window, EM_GETPASSWORDCHAR, 0, 0))
                      << "\n";
            return;
        }
        wchar_t text[256] = {};
        int length = GetWindowTextW(item.Window, text, 256);
        RECT client{};
        GetClientRect(item.Window, &client);
        int32_t reserved = 0;
        if (dynamic_cast<TDialogCheckBox*>(&item))
            reserved = ScaleToScreenDpi(13 + 4);
        else if (dynamic_cast<TDialogButton*>(&item))
            reserved = 2 * ScaleToScreenDpi(3);
        HDC dc = GetDC(item.Window);
        HGDIOBJ old = SelectObject(dc, FontOf(item.Window));
        RECT need{0, 0, 0, 0};
        DrawTextW(dc, text, length, &need, DT_CALCRECT | DT_SINGLELINE);
        SelectObject(dc, old);
        ReleaseDC(item.Window, dc);
        int32_t room = client.right - reserved;
        bool fits = need.right <= room && need.bottom <= client.bottom;
        WideString name(reinterpret_cast<const char16_t*>(text), static_cast<size_t>(length));
        m_out << (fits ? "fits " : "clipped ") << WideToAnsiText(name) << " " << need.right << "x"
              << need.bottom << " in " << room << "x" << client.bottom << "\n";
    }

    std::ostream& m_out;
};

std::string HexUnits(const WideString& text) {
    if (text.empty())
        return "-";
    std::ostringstream out;
    out << std::hex << std::setfill('0');
    for (char16_t c : text)
        out << std::setw(4) << static_cast<uint32_t>(c);
    return out.str();
}

int ReportTemplate(std::ostream& out, TDialog& dialog) {
    TMemoryStream stream;
    dialog.WriteTemplate(stream);
    std::optional<TDialogTemplate> parsed =
        ReadDialogTemplate(stream.Memory(), static_cast<size_t>(stream.Size()));
    if (!parsed) {
        out << "unreadable\n";
        return 1;
    }
    out << "title " << HexUnits(parsed->Header.Title) << "\nitems " << parsed->Items.size() << "\n";
    for (const TDialogTemplateItem& item : parsed->Items)
        out << "item " << std::hex << item.ClassAtom << std::dec << " " << item.Id << " "
            << HexUnits(item.Text) << "\n";
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4)
        return 2;
    std::ofstream report(argv[3], std::ios::binary);
    TOwned<TIniFile> show = LoadShow(argv[1]);
    if (!show) {
        report << "no show description\n";
        return 2;
    }
    if (std::string(argv[2]) == "password") {
        bool refused = CheckShowAccess(nullptr, show.get());
        report << (refused ? "refused\n" : "accepted\n");
        return refused ? 1 : 0;
    }
    if (std::string(argv[2]) == "layout" && argc >= 5) {
        std::string which = argv[4];
        if (which == "password") {
            TLayoutProbe<TKivPasswordDialog> dialog(report, *show);
            dialog.Execute(nullptr);
        } else if (which == "print") {
            TLayoutProbe<TKivPrintDialog> dialog(report, *show, TPictureCallback());
            dialog.Execute(nullptr);
        } else {
            return 2;
        }
        report << "ended\n";
        return 0;
    }
    if (std::string(argv[2]) == "template" && argc >= 5) {
        std::string which = argv[4];
        if (which == "password") {
            TKivPasswordDialog dialog(*show);
            return ReportTemplate(report, dialog);
        }
        if (which == "print") {
            TKivPrintDialog dialog(*show, TPictureCallback());
            return ReportTemplate(report, dialog);
        }
        return 2;
    }
    if (std::string(argv[2]) == "sysprint") {
        int code = 0;
        try {
            if (argc >= 5)
                Printer()->SetCopies(static_cast<int16_t>(std::atoi(argv[4])));
            TPrintDialog dialog(nullptr);
            bool confirmed = dialog.Execute();
            AnsiString device, driver, port;
            HGLOBAL mode = nullptr;
            Printer()->GetPrinter(device, driver, port, mode);
            report << "confirmed " << confirmed << "\ncopies " << dialog.Copies << "\nprinter "
                   << device << "|" << port << " copies " << Printer()->GetCopies() << "\n";
        } catch (const Exception& e) {
            report << "error: " << e.Message() << "\n";
            code = 3;
        }
        FreePrinter();
        return code;
    }
    if (std::string(argv[2]) == "print" && argc >= 6) {
        InitializeFastDIBUnit();
        InitializeWinTextVectorizer();
        RegisterDibImageLoader();
        RegisterGfxImageLoader();
        RegisterJpegLoader();
        WideString iniName = AnsiToWideText(argv[1], -1);
        TOwned<TKivShowLocator> locator = OpenShowFromFile(iniName);
        if (!locator || !locator->ShowDescription()) {
            report << "no show\n";
            return 2;
        }
        TOwned<TImage> frame;
        if (std::string(argv[4]) != "-") {
            WideString frameName = AnsiToWideText(argv[4], -1);
            TOwned<TFileStream> file =
                TFileStream::CreateOpen(frameName, OPEN_EXISTING, FILE_SHARE_READ, GENERIC_READ);
            frame = LoadImageFromStream(file.get(), frameName);
        }
        TCallBackClass callback(locator.get());
        callback.Frame = frame.get();
        callback.SlideIndex = std::stoi(argv[5]);
        bool testPrinter = argc >= 7 && std::string(argv[6]) == "report";
        if (testPrinter)
            SetSlidePrinter(
                {[&](bool landscape) { report << (landscape ? "landscape\n" : "portrait\n"); },
                 [&](TFastDIB& dib, const WideString& document) {
                     report << "print " << dib.Width() << "x" << std::abs(dib.Height()) << " "
                            << std::string(document.begin(), document.end()) << "\n";
                 },
                 [&](HWND) { report << "change printer\n"
                                    << std::flush; }});
        int code = 0;
        try {
            ShowPrintDialog(nullptr, locator->ShowDescription(), callback.Callback());
            report << "ended\n";
            if (!testPrinter) {
                AnsiString device, driver, port;
                HGLOBAL mode = nullptr;
                Printer()->GetPrinter(device, driver, port, mode);
                report << "printer " << device << "|" << port << "\n";
            }
        } catch (const Exception& e) {
            report << "error: " << e.Message() << "\n";
            code = 3;
        }
        FreePrinter();
        return code;
    }
    report << "unknown dialog\n";
    return 2;
}
