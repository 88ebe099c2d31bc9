/*
 * Drives one Windows printer through the spooler and GDI: it lists the printers, selects one,
 * holds its settings and device context, and prints a bitmap scaled to the page. The context has
 * three states, 0 for none, 1 for an information context used to measure and 2 for one that
 * prints, and SetState moves between them. The printer list and the default printer are looked up
 * on first need, so a mere page size query can trigger both. A document runs from BeginDoc to
 * EndDoc or Abort, and meanwhile selection and settings cannot be changed.
 */
#include "RixLib/Win32/winPrinters.h"

#include "RixLib/Win32/tyrWinVersion.h"
#include "RixLib/Win32/winWndAPI.h"

#include <winspool.h>
// The class has members of these names.
#undef SetPrinter
#undef GetPrinter

#include <vector>

namespace {

TPrinter* g_printer = nullptr;

const char kNotPrinting[] = "Printer is not currently printing";
const char kPrinting[] = "Printing in progress";
const char kNotValid[] = "Printer selected is not valid";
const char kNotSupported[] = "Operation not supported on selected printer";
const char kNoDefault[] = "There is no default printer currently selected";

const char* OrNull(const AnsiString& text) {
    return text.empty() ? nullptr : text.c_str();
}

WideString ListName(const AnsiString& text) {
    return AnsiToWideText(text.c_str(), static_cast<int32_t>(text.size()));
}

// Windows calls this while it spools a document, and FALSE cancels the job.
BOOL CALLBACK PrinterAbortProc(HDC, int) {
    return g_printer && g_printer->Aborted() ? FALSE : TRUE;
}

} // namespace

HDC TPrinterCanvas::GetHandle() {
    // SetState hands a new context only to a canvas that already exists, so a canvas made later
    // fetches it here. During a document the state stays 2 and this yields the printing context.
    if (!Handle) {
        OwnerPrinter->SetState(1);
        SetHandle(OwnerPrinter->DC());
    }
    return Handle;
}

TPrinter::TPrinter() = default;

TPrinter::~TPrinter() {
    Dispose();
}

void TPrinter::Dispose() {
    // A running document is ended first, because SetState(0) throws while m_printing is set.
    if (m_printing)
        EndDoc();
    SetState(0);
    FreePrinters();
    m_canvas.reset();
    if (m_printerHandle) {
        ClosePrinter(m_printerHandle);
        m_printerHandle = nullptr;
    }
    if (m_devModeHandle) {
        GlobalUnlock(m_devModeHandle);
        GlobalFree(m_devModeHandle);
        m_devModeHandle = nullptr;
        m_devMode = nullptr;
    }
}

void TPrinter::FreePrinters() {
    if (!m_printers)
        return;
    for (int32_t i = 0; i < m_printers->Count(); ++i)
        FreeObject(m_printers->Objects(i));
    m_printers.reset();
}

TPrinterDevice* TPrinter::Device(int32_t index) {
    return static_cast<TPrinterDevice*>(Printers()->Objects(index));
}

void TPrinter::BuildPrinters() {
    m_printers.reset(new TStringList());
    try {
        bool nt = WindowsVersionIn(WinNTFamilySet);
        DWORD flags = nt ? PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS : PRINTER_ENUM_LOCAL;
        // Level 4 records carry no port, so their entries start with an empty one; level 5 records
        // list the ports as well.
        DWORD level = nt ? 4 : 5;
        DWORD needed = 0, count = 0;
        // This call only asks for the buffer size. When it is zero, the list stays empty but not
        // null, so Printers does not enumerate again.
        EnumPrintersA(flags, nullptr, level, nullptr, 0, &needed, &count);
        if (needed == 0)
            return;
        std::vector<BYTE> buffer(needed);
        if (!EnumPrintersA(flags, nullptr, level, buffer.data(), needed, &needed, &count))
            return;
        for (DWORD i = 0; i < count; ++i) {
            if (nt) {
                const auto& info = reinterpret_cast<const PRINTER_INFO_4A*>(buffer.data())[i];
                AnsiString name = info.pPrinterName ? info.pPrinterName : "";
                m_printers->AddObject(ListName(name), new TPrinterDevice("", name, ""));
                continue;
            }
            const auto& info = reinterpret_cast<const PRINTER_INFO_5A*>(buffer.data())[i];
            AnsiString name = info.pPrinterName ? info.pPrinterName : "";
            std::string_view ports = info.pPortName ? info.pPortName : "";
            size_t at = 0;
            // Makes one entry for each port. With "LPT1:, LPT2:" the first comma is at 5, at
            // becomes 6 and the blank moves it to 7, which gives two entries, one on LPT1: and one
            // on LPT2:. A printer with no port gets none.
            for (;;) {
                while (at < ports.size() && ports[at] == ' ')
                    ++at;
                size_t comma = ports.find(',', at);
                AnsiString port(ports.substr(
                    at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
                if (port.empty())
                    break;
                m_printers->AddObject(ListName(FormatText("%s on %s", name.c_str(), port.c_str())),
                                      new TPrinterDevice("", name, port));
                if (comma == std::string_view::npos)
                    break;
                at = comma + 1;
            }
        }
    } catch (...) {
        // Drops the entries made so far, so that the next Printers call builds the whole list
        // instead of returning half of it.
        FreePrinters();
        throw;
    }
}

TStringList* TPrinter::Printers() {
    if (!m_printers)
        BuildPrinters();
    return m_printers.get();
}

int32_t TPrinter::PrinterIndex() {
    if (m_printerIndex == -1)
        SetToDefaultPrinter();
    return m_printerIndex;
}

void TPrinter::SetToDefaultPrinter() {
    DWORD needed = 0, count = 0;
    // Without a buffer this call is expected to fail with ERROR_INSUFFICIENT_BUFFER and to set
    // needed, so that error falls through.
    if (!EnumPrintersA(PRINTER_ENUM_DEFAULT, nullptr, 5, nullptr, 0, &needed, &count)) {
        DWORD error = GetLastError();
        if (error == ERROR_INVALID_NAME)
            throw EPrinter(kNoDefault);
        if (error != ERROR_INSUFFICIENT_BUFFER)
            RaiseOsError(error);
    }
    std::vector<BYTE> buffer(needed + sizeof(PRINTER_INFO_5A), 0);
    AnsiString name;
    if (needed &&
        EnumPrintersA(PRINTER_ENUM_DEFAULT, nullptr, 5, buffer.data(), needed, &needed, &count) &&
        count > 0) {
        const auto* info = reinterpret_cast<const PRINTER_INFO_5A*>(buffer.data());
        name = info->pPrinterName ? info->pPrinterName : "";
    } else {
        char device[1024] = {};
        GetProfileStringA("windows", "device", "", device, 1023);
        std::string_view text(device);
        size_t start = text.find_first_not_of(' ');
        text = start == std::string_view::npos ? std::string_view() : text.substr(start);
        // The profile entry has the form name,driver,port, so "Office,winspool,Ne00:" gives
        // "Office".
        name = AnsiString(text.substr(0, text.find(',')));
    }
    TStringList* list = Printers();
    for (int32_t i = 0; i < list->Count(); ++i) {
        TPrinterDevice* device = Device(i);
        if (CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, device->Device.c_str(), -1,
                           name.c_str(), -1) == CSTR_EQUAL) {
            // The null mode makes SetPrinter load the driver's default settings. It also sets
            // m_printerIndex, which PrinterIndex then returns.
            SetPrinter(device->Device.c_str(), device->Driver.c_str(), device->Port.c_str(),
                       nullptr);
            return;
        }
    }
    throw EPrinter(kNoDefault);
}

// Takes ownership of devMode: the handle stays locked while it is in use and is freed when another
// replaces it or in Dispose. The printing check comes first, so a call during a document changes
// nothing.
void TPrinter::SetPrinter(const char* device, const char* driver, const char* port,
                          HGLOBAL devMode) {
    CheckPrinting(false);
    // A caller may pass back the handle it got from GetPrinter; that one must not be freed.
    if (devMode != m_devModeHandle) {
        if (m_devModeHandle) {
            GlobalUnlock(m_devModeHandle);
            GlobalFree(m_devModeHandle);
            m_devMode = nullptr;
        }
        m_devModeHandle = devMode;
    }
    if (m_devModeHandle)
        m_devMode = static_cast<DEVMODEA*>(GlobalLock(m_devModeHandle));
    if (m_printerHandle) {
        ClosePrinter(m_printerHandle);
        m_printerHandle = nullptr;
    }
    SetState(0);
    TStringList* list = Printers();
    m_printerIndex = -1;
    for (int32_t i = 0; i < list->Count(); ++i) {
        TPrinterDevice* entry = Device(i);
        if (entry->IsEqual(device, port)) {
            entry->Port = port;
            m_printerIndex = i;
            break;
        }
    }
    // A printer missing from the list gets an entry of its own, so the index is valid from here
    // on, even when OpenPrinterA fails below.
    if (m_printerIndex == -1)
        m_printerIndex = list->AddObject(ListName(FormatText("%s on %s", device, port)),
                                         new TPrinterDevice(driver, device, port));
    if (!OpenPrinterA(const_cast<char*>(device), &m_printerHandle, nullptr)) {
        m_printerHandle = nullptr;
        return;
    }
    if (m_devModeHandle)
        return;
    // Asks the driver for the size of its settings block, which can exceed DEVMODEA because
    // drivers append private data.
    LONG size = DocumentPropertiesA(nullptr, m_printerHandle, const_cast<char*>(device), nullptr,
                                    nullptr, 0);
    if (size <= 0)
        return;
    m_devModeHandle = GlobalAlloc(GHND, static_cast<SIZE_T>(size));
    if (!m_devModeHandle)
        return;
    m_devMode = static_cast<DEVMODEA*>(GlobalLock(m_devModeHandle));
    if (DocumentPropertiesA(nullptr, m_printerHandle, const_cast<char*>(device), m_devMode, nullptr,
                            DM_OUT_BUFFER) < 0) {
        // The printer stays selected without a settings block: contexts are then made with the
        // driver's defaults, while RequireDevMode throws.
        GlobalUnlock(m_devModeHandle);
        GlobalFree(m_devModeHandle);
        m_devModeHandle = nullptr;
        m_devMode = nullptr;
    }
}

void TPrinter::GetPrinter(AnsiString& device, AnsiString& driver, AnsiString& port,
                          HGLOBAL& devMode) {
    TPrinterDevice* entry = Device(PrinterIndex());
    device = entry->Device;
    driver = entry->Driver;
    port = entry->Port;
    // The handle is only lent and still belongs to the printer; the caller must not free it.
    devMode = m_devModeHandle;
}

void TPrinter::SetState(uint8_t state) {
    if (state == m_state)
        return;
    if (state == 0) {
        CheckPrinting(false);
        if (m_canvas)
            m_canvas->SetHandle(nullptr);
        if (m_dc)
            DeleteDC(m_dc);
        m_dc = nullptr;
        m_state = 0;
        return;
    }
    // A printing context also answers measuring calls, so a request for state 1 keeps it. This
    // lets PageWidth and PageHeight work inside a document.
    if (state == 1 && m_state == 2)
        return;
    TPrinterDevice* entry = Device(PrinterIndex());
    HDC dc = state == 1 ? CreateICA(OrNull(entry->Driver), entry->Device.c_str(),
                                    OrNull(entry->Port), m_devMode)
                        : CreateDCA(OrNull(entry->Driver), entry->Device.c_str(),
                                    OrNull(entry->Port), m_devMode);
    // The old context is deleted only after this check, so a failed creation leaves it in use.
    if (!dc)
        throw EPrinter(kNotValid);
    // The canvas lets go of the old context before that is deleted, so it does not keep a dead
    // handle.
    if (m_canvas)
        m_canvas->SetHandle(nullptr);
    if (m_dc)
        DeleteDC(m_dc);
    m_dc = dc;
    if (m_canvas)
        m_canvas->SetHandle(dc);
    m_state = state;
}

void TPrinter::CheckPrinting(bool expected) {
    if (m_printing == expected)
        return;
    throw EPrinter(expected ? kNotPrinting : kPrinting);
}

void TPrinter::BeginDoc() {
    CheckPrinting(false);
    // Runs before m_printing is set, so an exception here leaves the printer idle.
    SetState(2);
    Canvas()->BeginDocument();
    m_printing = true;
    m_aborted = false;
    DOCINFOA info{};
    info.cbSize = sizeof(info);
    info.lpszDocName = Title.c_str();
    SetAbortProc(m_dc, &PrinterAbortProc);
    if (StartDocA(m_dc, &info) <= 0) {
        DWORD error = GetLastError();
        m_printing = false;
        RaiseOsError(error);
    }
    if (StartPage(m_dc) <= 0) {
        // Read before AbortDoc, which may overwrite the thread's last error.
        DWORD error = GetLastError();
        // The started document must not stay open on the spooler.
        AbortDoc(m_dc);
        m_printing = false;
        RaiseOsError(error);
    }
}

bool TPrinter::EndDoc() {
    CheckPrinting(true);
    bool done = EndPage(m_dc) > 0;
    // ::EndDoc stands to the left of && so that the document is closed even when EndPage failed.
    if (!m_aborted)
        done = ::EndDoc(m_dc) > 0 && done;
    else
        done = false;
    m_printing = false;
    m_aborted = false;
    return done;
}

void TPrinter::Abort() {
    CheckPrinting(true);
    AbortDoc(Canvas()->GetHandle());
    // With this flag set, EndDoc skips the GDI call of the same name, returns false and clears
    // both flags. A further EndDoc by the caller then throws, as nothing is printing any more.
    m_aborted = true;
    EndDoc();
}

TPrinterCanvas* TPrinter::Canvas() {
    if (!m_canvas)
        m_canvas.reset(new TPrinterCanvas(this));
    return m_canvas.get();
}

DEVMODEA& TPrinter::RequireDevMode() {
    // Called for its side effect: when no printer is selected yet, it picks the default one, which
    // loads m_devMode.
    PrinterIndex();
    if (!m_devMode)
        throw EPrinter(kNotSupported);
    return *m_devMode;
}

int16_t TPrinter::GetCopies() {
    return RequireDevMode().dmCopies;
}

void TPrinter::SetCopies(int16_t copies) {
    CheckPrinting(false);
    DEVMODEA& mode = RequireDevMode();
    // A context takes its settings when it is made, so the old one is dropped and the next use
    // makes one with the new value. mode stays valid, because SetState(0) does not touch the
    // settings block.
    SetState(0);
    mode.dmCopies = copies;
}

void TPrinter::SetOrientation(uint8_t orientation) {
    CheckPrinting(false);
    DEVMODEA& mode = RequireDevMode();
    SetState(0);
    // Any value other than 1 gives portrait.
    mode.dmOrientation = orientation == 1 ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
}

int32_t TPrinter::PageWidth() {
    SetState(1);
    return GetDeviceCaps(m_dc, HORZRES);
}

int32_t TPrinter::PageHeight() {
    SetState(1);
    return GetDeviceCaps(m_dc, VERTRES);
}

TPrinter* Printer() {
    if (!g_printer)
        g_printer = new TPrinter();
    return g_printer;
}

void FreePrinter() {
    TPrinter* printer = g_printer;
    FreeObject(printer);
    // Cleared last, because Dispose may still end a document and PrinterAbortProc reads g_printer
    // meanwhile.
    g_printer = nullptr;
}

// Tries the full page height first and falls back to the full width when that is too wide. A 400 x
// 200 picture on a 1000 x 2000 page would need width 4000, so it gets 1000 x 500 and, centred, the
// rectangle 0, 750, 1000, 1250. The products are 64-bit because 50000 * 50000 already exceeds an
// int32_t.
bool FitToPage(int32_t width, int32_t height, int32_t pageWidth, int32_t pageHeight, RECT& placed) {
    if (width <= 0 || height <= 0 || pageWidth <= 0 || pageHeight <= 0)
        return false;
    int64_t w = int64_t(width) * pageHeight / height;
    int64_t h = pageHeight;
    if (w >= pageWidth) {
        w = pageWidth;
        h = int64_t(height) * pageWidth / width;
    }
    int32_t x = static_cast<int32_t>((pageWidth - w) / 2);
    int32_t y = static_cast<int32_t>((pageHeight - h) / 2);
    placed = {x, y, x + static_cast<int32_t>(w), y + static_cast<int32_t>(h)};
    return true;
}

// Turns every exception into false, so that PrintDib can abort the document instead of leaving it
// open.
bool PrintDibFitted(TFastDIB& dib) {
    try {
        TPrinter* printer = Printer();
        int32_t width = dib.Width();
        // A negative height marks a bitmap stored top row first; for placing it only the size
        // counts.
        int32_t height = dib.Height() < 0 ? -dib.Height() : dib.Height();
        RECT r{};
        if (!FitToPage(width, height, printer->PageWidth(), printer->PageHeight(), r))
            return false;
        HDC dc = printer->Canvas()->GetHandle();
        int32_t w = r.right - r.left, h = r.bottom - r.top;
        // Zero or a negative result means that no lines were copied; the bitmap's own DC is then
        // tried as the source.
        if (StretchDIBits(dc, r.left, r.top, w, h, 0, 0, width, height, dib.Bits(),
                          reinterpret_cast<const BITMAPINFO*>(&dib.Info()), DIB_RGB_COLORS,
                          SRCCOPY) > 0)
            return true;
        return StretchBlt(dc, r.left, r.top, w, h, static_cast<HDC>(dib.DC()), 0, 0, width, height,
                          SRCCOPY) != FALSE;
    } catch (...) {
        return false;
    }
}

bool PrintDib(TFastDIB& dib, std::string_view name) {
    TPrinter* printer = Printer();
    printer->Title = AnsiString(name);
    // A failure to start reaches the caller as an exception, whereas a failed drawing aborts the
    // document and returns false.
    printer->BeginDoc();
    bool printed = PrintDibFitted(dib);
    if (printed)
        printed = printer->EndDoc();
    else
        printer->Abort();
    return printed;
}
