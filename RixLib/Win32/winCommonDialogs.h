// Wrappers of the system's common dialogs: the save-file dialog (TSaveDialog). Each object
// is made with an owner window, filled, run modally with Execute and freed; the results are
// read back from its fields. Windows-bound; main thread only. The print dialog is not here.
#pragma once

#include <windows.h>

#include "RixLib/Win32/tyrTypes.h"
#include "RixLib/rixFileDialogText.h"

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
