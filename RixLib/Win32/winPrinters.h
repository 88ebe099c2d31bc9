// The global printer: the installed printers, the selected one with its device mode (copies,
// orientation), its information and device contexts, and one-page documents; PrintDib prints
// a DIB fitted to the page and centred. Windows-bound (spooler and GDI printing, 8-bit calls).
// Printer fonts, several pages and drawing beyond a DIB are left out.
//
// Contract: main thread only; the global printer is not locked. Misuse and failures raise
// EPrinter with the texts below, or the system's error where a spooler call fails; the
// fields stay as they were at the point of failure.
#pragma once

#include "RixLib/Win32/FastDIB.h"
#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/rixStrings.h"

#include <windows.h>

#include <cstdint>
#include <memory>

// "Printer is not currently printing", "Printing in progress", "Printer selected is not
// valid", "Operation not supported on selected printer", "There is no default printer
// currently selected".
class EPrinter : public Exception {
public:
    using Exception::Exception;
};

class TPrinterDevice : public TCommonObject {
public:
    TPrinterDevice(AnsiString driver, AnsiString device, AnsiString port)
        : Driver(std::move(driver)), Device(std::move(device)), Port(std::move(port)) {}
    // The device equals exactly and, when this entry has a port, so does the port.
    bool IsEqual(std::string_view device, std::string_view port) const {
        return Device == device && (Port.empty() || Port == port);
    }
    AnsiString Driver, Device, Port;
};

// A drawing surface; this system only hands its context to drawing code.
class TCanvas : public TCommonObject {
public:
    virtual void SetHandle(HDC handle) = 0;
    virtual HDC GetHandle() = 0;
    virtual void BeginDocument() {}
};

class TPrinter;

class TPrinterCanvas : public TCanvas {
public:
    explicit TPrinterCanvas(TPrinter* owner) : OwnerPrinter(owner) {}
    void SetHandle(HDC handle) override { Handle = handle; }
    // Makes an information context on the printer (a device context that exists stays).
    HDC GetHandle() override;

    TPrinter* OwnerPrinter;
    HDC Handle = nullptr;
};

class TPrinter : public TCommonObject {
public:
    TPrinter();
    ~TPrinter() override;
    // Ends a document in progress and releases contexts, list, canvas, spooler handle and
    // device mode.
    void Dispose() override;

    // Built on first call (NT family: one entry a printer; 9x: one entry a port, named "%s on
    // %s"); each entry's object is its TPrinterDevice, owned by the printer.
    TStringList* Printers();
    // Selects the default printer first while none is selected.
    int32_t PrinterIndex();
    void SetToDefaultPrinter();
    // Selects a printer, taking ownership of a given device-mode block.
    void SetPrinter(const char* device, const char* driver, const char* port, HGLOBAL devMode);
    // The selected entry's texts and the device-mode block (still owned by the printer).
    void GetPrinter(AnsiString& device, AnsiString& driver, AnsiString& port, HGLOBAL& devMode);
    // 0 no context, 1 information context (kept as the device context when one exists),
    // 2 device context.
    void SetState(uint8_t state);
    void CheckPrinting(bool expected);

    // A document of one page titled Title. StartDoc or StartPage failing ends the document
    // and raises the system's error.
    void BeginDoc();
    // False when the page or the document could not be finished, so a failed spool never
    // counts as printed.
    bool EndDoc();
    // Drops the document: nothing reaches the printer.
    void Abort();

    TPrinterCanvas* Canvas();
    int16_t GetCopies();
    void SetCopies(int16_t copies);
    // 0 portrait, 1 landscape.
    void SetOrientation(uint8_t orientation);
    // In device pixels.
    int32_t PageWidth();
    int32_t PageHeight();

    AnsiString Title;
    bool Printing() const { return m_printing; }
    bool Aborted() const { return m_aborted; }
    uint8_t State() const { return m_state; }
    HDC DC() const { return m_dc; }
    const DEVMODEA* DevMode() const { return m_devMode; }

private:
    void BuildPrinters();
    void FreePrinters();
    TPrinterDevice* Device(int32_t index);
    // The device mode of the selected printer, or EPrinter when it has none.
    DEVMODEA& RequireDevMode();

    TOwned<TPrinterCanvas> m_canvas;
    TOwned<TStringList> m_printers;
    int32_t m_printerIndex = -1;
    bool m_printing = false;
    bool m_aborted = false;
    uint8_t m_state = 0;
    HDC m_dc = nullptr;
    DEVMODEA* m_devMode = nullptr;
    HGLOBAL m_devModeHandle = nullptr;
    HANDLE m_printerHandle = nullptr;
};

// The global printer, made on first call; FreePrinter releases it (unit finalization).
TPrinter* Printer();
void FreePrinter();

// Where a W x H picture lands on a PW x PH page: as large as fits, centred. False when any
// size is not positive.
bool FitToPage(int32_t width, int32_t height, int32_t pageWidth, int32_t pageHeight, RECT& placed);
// Draws the DIB fitted to the global printer's page (StretchDIBits, else StretchBlt from the
// DIB's context); false for a DIB or page of size 0 or when neither draws.
bool PrintDibFitted(TFastDIB& dib);
// A document named name with the DIB on its one page; false (and the document dropped or
// failed) when the picture was not drawn or the spool was not finished.
bool PrintDib(TFastDIB& dib, std::string_view name);
