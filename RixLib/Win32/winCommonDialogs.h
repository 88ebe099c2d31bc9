// Wrappers of the system's common dialogs: the save-file dialog (TSaveDialog) and the print
// dialog (TPrintDialog), which works on the global printer. Each object is made with an owner
// window, filled, run modally with Execute and freed; the results are read back from its
// fields. Windows-bound; main thread only.
#pragma once

#include <windows.h>

#include "RixLib/Win32/tyrTypes.h"
#include "RixLib/rixFileDialogText.h"
#include "RixLib/rixPrintDialogRecord.h"

#include <cstdint>
#include <vector>

class TCommonDialog : public TCommonObject {
public:
    // A nil owner means the application's window.
    explicit TCommonDialog(HWND owner);
    HWND Owner;
    // True when the user confirmed.
    bool Execute() { return DoExecute(); }
    virtual bool DoExecute() = 0;
};

class TSaveDialog : public TCommonDialog {
public:
    explicit TSaveDialog(HWND owner) : TCommonDialog(owner) {}
    uint32_t Options = 0; // SaveOption* bits
    WideString InitialDir, FileName, DefaultExt;
    int32_t FilterIndex = 0;
    WideString Filter; // pairs of description and pattern separated by "|"
    // The chosen names of the last confirmed run.
    std::vector<WideString> Files;

    // The current folder is set back afterwards. A name longer than the buffer is cut.
    bool DoExecute() override;
};

// The system's print dialog over the global printer: it opens on the selected printer (the
// default one when none is) with its device mode, and a confirmed run selects the chosen
// printer with the chosen device mode and hands the copies to it. Without a default printer
// Execute raises "There is no default printer currently selected" before anything opens; a
// cancelled run leaves the printer as it was.
class TPrintDialog : public TCommonDialog {
public:
    explicit TPrintDialog(HWND owner) : TCommonDialog(owner) {}
    ~TPrintDialog() override;
    void Dispose() override;

    bool DoExecute() override;
    // Copies = n, and the printer's copies too.
    void SetCopies(int32_t n);

    bool Collate = false, PrintToFile = false;
    // The four page numbers reach the dialog as 16-bit values.
    int32_t ToPage = 0, MaxPage = 0, MinPage = 0, FromPage = 0, Copies = 0;
    uint8_t Options = 0;    // PrintOption* bits
    uint8_t PrintRange = 0; // PrintRange* values
    // The hook of the last run, kept until disposal.
    WNDPROC HookThunk = nullptr;

private:
    // Moves the dialog over an owner that is not the application's window.
    LRESULT HookProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
};

// Puts the dialog over the owner: centred across, a third of the spare height above.
void CenterOverOwner(HWND owner, HWND dialog);
