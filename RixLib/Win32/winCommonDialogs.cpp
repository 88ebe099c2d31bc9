/*
 * Fills the Win32 save and print dialog records from an object's fields, runs the dialog modally
 * and copies the results back once the user confirms. The save dialog has a wide and an ANSI path
 * that end in the same FileNamesOfBuffer step. The print dialog works on copies of the global
 * printer's names and device mode, and hands the chosen device mode over to that printer. Small
 * guard objects restore the current folder and free the global memory blocks on every way out.
 */
#include "RixLib/Win32/winCommonDialogs.h"

#include "RixLib/Application2/winApplication.h"
#include "RixLib/Win32/tyrFileUtils.h"
#include "RixLib/Win32/tyrWinVersion.h"
#include "RixLib/Win32/winPrinters.h"
#include "RixLib/Win32/winWndAPI.h"

#include <commdlg.h>

#include <algorithm>
#include <cstring>

namespace {

// The record sizes the system's save dialog checks: the full one, and the one before the
// Windows 2000 additions (Windows ME takes the full size too).
constexpr DWORD FullFileNameRecordSize = 88;
constexpr DWORD OldFileNameRecordSize = 76;
// The print dialog's record as the system checks it.
constexpr DWORD PrintRecordSize = 66;
// This size belongs to the byte-packed 32-bit layout of the record; a 64-bit build stops here.
static_assert(sizeof(PRINTDLGA) == PrintRecordSize);

// Sets the current folder back when the run ends, also by an exception.
class TCurrentDirKeeper {
public:
    // Browsing in the save dialog can move the current folder of the whole process, so it is noted
    // before the dialog opens.
    TCurrentDirKeeper() : m_dir(CurrentDirWithSlash(true)) {}
    ~TCurrentDirKeeper() { ChangeCurrentDir(m_dir); }
    TCurrentDirKeeper(const TCurrentDirKeeper&) = delete;
    TCurrentDirKeeper& operator=(const TCurrentDirKeeper&) = delete;

private:
    WideString m_dir;
};

// Null tells the system that a field is not given. The result points into the text, which must
// outlive the dialog call.
const wchar_t* WOrNull(const WideString& text) {
    return text.empty() ? nullptr : reinterpret_cast<const wchar_t*>(text.c_str());
}

// Zero characters inside survive the conversion: each part is converted apart.
AnsiString AnsiOfZeroSeparated(const WideString& text) {
    // For "txt" followed by two zeros, the first round adds "txt" and a zero, the second an empty
    // part and a zero, so a double terminator comes through whole.
    AnsiString result;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t zero = text.find(u'\0', pos);
        if (zero == WideString::npos)
            zero = text.size();
        result += WideToAnsiText(WideStringView(text).substr(pos, zero - pos));
        if (zero < text.size())
            result.push_back('\0');
        pos = zero + 1;
    }
    return result;
}

// The movable blocks of one print dialog run: the system may hand back others in their place,
// so what the record holds afterwards is freed, unless its ownership was passed on.
class TPrintBlocks {
public:
    // Held by reference, so that the destructor sees the handles as they are at the end of the
    // run; the record must be declared before this object.
    explicit TPrintBlocks(PRINTDLGA& record) : m_record(record) {}
    ~TPrintBlocks() {
        Free(m_record.hDevNames);
        Free(m_record.hDevMode);
    }
    TPrintBlocks(const TPrintBlocks&) = delete;
    TPrintBlocks& operator=(const TPrintBlocks&) = delete;

    static void Free(HGLOBAL& block) {
        if (block)
            GlobalFree(block);
        block = nullptr;
    }

private:
    PRINTDLGA& m_record;
};

// The print dialog requires movable blocks for its names and device mode. The caller owns the
// returned block.
HGLOBAL MovableCopy(const void* data, size_t size) {
    HGLOBAL block = GlobalAlloc(GHND, size);
    if (!block)
        RaiseLastOsError();
    if (void* memory = GlobalLock(block)) {
        std::memcpy(memory, data, size);
        GlobalUnlock(block);
        return block;
    }
    GlobalFree(block);
    RaiseLastOsError();
}

// The chosen printer's texts from the returned block; false when it has none to read.
bool ReadChosenNames(HGLOBAL block, TDevNames& names) {
    if (!block)
        return false;
    const void* memory = GlobalLock(block);
    if (!memory)
        return false;
    bool ok = ReadDevNames(static_cast<const uint8_t*>(memory), GlobalSize(block), names);
    GlobalUnlock(block);
    return ok;
}

} // namespace

// With neither an owner nor an application object, Owner stays null and the dialog opens unowned.
TCommonDialog::TCommonDialog(HWND owner) : Owner(owner) {
    if (!Owner && WinApplication())
        Owner = WinApplication()->Handle();
}

bool TSaveDialog::DoExecute() {
    // Declared first, so it is destroyed last and the folder is set back after all other work
    // here.
    TCurrentDirKeeper keeper;
    // A cancelled run therefore leaves Files empty, while FileName keeps its old value.
    Files.clear();
    int32_t length = FileBufferLength(Options);
    WideString buffer = FileBufferFor(FileName, length);
    WideString filter = DialogFilterText(Filter);
    WideString defExt = DefaultExtensionFor(DefaultExt, FileName);
    defExt.append(2, u'\0');
    DWORD flags = SaveDialogFlags(Options);
    bool multi = (Options & SaveOptionAllowMultiSelect) != 0;
    BOOL ok;
    // The older Windows line does not offer working wide versions of these dialogs, so it gets
    // ANSI copies of all texts.
    if (IsUnicodeWindows()) {
        OPENFILENAMEW record{};
        record.lStructSize = FullFileNameRecordSize;
        record.hwndOwner = Owner;
        record.lpstrFilter = WOrNull(filter);
        record.nFilterIndex = static_cast<DWORD>(FilterIndex);
        record.lpstrFile = reinterpret_cast<wchar_t*>(buffer.data());
        record.nMaxFile = static_cast<DWORD>(length);
        record.lpstrInitialDir = WOrNull(InitialDir);
        record.Flags = flags;
        record.lpstrDefExt = reinterpret_cast<const wchar_t*>(defExt.c_str());
        ok = GetSaveFileNameW(&record);
        if (ok)
            Files = FileNamesOfBuffer(buffer.data(), buffer.size(), multi);
    } else {
        AnsiString ansiFilter = AnsiOfZeroSeparated(filter);
        AnsiString ansiDir = WideToAnsiText(InitialDir);
        AnsiString ansiExt = AnsiOfZeroSeparated(defExt);
        // The buffer is padded with zeros; just the name before the first one is converted.
        AnsiString ansiName = WideToAnsiText(buffer.substr(0, buffer.find(u'\0')));
        // At most length - 1 bytes of the name are copied into the zero-filled buffer, so a
        // terminator stays within the size told to the system. With a length of 260, that is 259
        // bytes of name and at least one zero.
        AnsiString ansiBuffer(static_cast<size_t>(length) + 2, '\0');
        ansiBuffer.replace(0, std::min<size_t>(ansiName.size(), length - 1), ansiName, 0,
                           std::min<size_t>(ansiName.size(), length - 1));
        OPENFILENAMEA record{};
        // The dialog refuses a record whose size it does not know, so the size follows the Windows
        // version.
        record.lStructSize =
            WindowsVersionCode() == 5 ? FullFileNameRecordSize : OldFileNameRecordSize;
        record.hwndOwner = Owner;
        record.lpstrFilter = ansiFilter.empty() ? nullptr : ansiFilter.c_str();
        record.nFilterIndex = static_cast<DWORD>(FilterIndex);
        record.lpstrFile = ansiBuffer.data();
        record.nMaxFile = static_cast<DWORD>(length);
        record.lpstrInitialDir = ansiDir.empty() ? nullptr : ansiDir.c_str();
        record.Flags = flags;
        record.lpstrDefExt = ansiExt.c_str();
        ok = GetSaveFileNameA(&record);
        if (ok) {
            // Converted piece by piece so that the separating zeros stay.
            WideString wide;
            // An empty piece ends the list: "dir", "a" and "b", each closed by a zero, give three
            // pieces, and the extra zero after "b" stops the loop. A single selection stops after
            // its first piece.
            for (size_t pos = 0; pos < ansiBuffer.size() && ansiBuffer[pos] != 0;) {
                size_t end = std::min(ansiBuffer.find('\0', pos), ansiBuffer.size());
                wide += AnsiToWideText(ansiBuffer.data() + pos, static_cast<int32_t>(end - pos));
                wide.push_back(u'\0');
                pos = end + 1;
                if (!multi)
                    break;
            }
            Files = FileNamesOfBuffer(wide.data(), wide.size(), multi);
        }
    }
    if (ok)
        FileName = Files.empty() ? WideString() : Files.front();
    return ok != 0;
}

// The thunk calls into this object, so it must not outlive it.
TPrintDialog::~TPrintDialog() {
    FreeWndProcThunk(HookThunk);
}

void TPrintDialog::Dispose() {
    FreeWndProcThunk(HookThunk);
    TCommonDialog::Dispose();
}

void TPrintDialog::SetCopies(int32_t n) {
    Copies = n;
    // The printer takes a 16-bit count, so n has to stay within 32767 for both to agree.
    Printer()->SetCopies(static_cast<int16_t>(n));
}

LRESULT TPrintDialog::HookProc(HWND window, UINT message, WPARAM, LPARAM) {
    if (message == WM_INITDIALOG && Owner &&
        !(WinApplication() && Owner == WinApplication()->Handle()))
        CenterOverOwner(Owner, window);
    // Zero leaves each message to the dialog's own handling.
    return 0;
}

bool TPrintDialog::DoExecute() {
    PRINTDLGA record{};
    record.lStructSize = PrintRecordSize;
    // From here on, an early return or an exception frees whatever blocks the record holds.
    TPrintBlocks blocks(record);
    AnsiString device, driver, port;
    HGLOBAL devMode = nullptr;
    // Selects the default printer first: without one this raises before the dialog opens.
    Printer()->GetPrinter(device, driver, port, devMode);
    // The record gets copies because the dialog may free or replace its blocks; devMode itself is
    // just read. With no device mode, both handles stay null and the system starts from its
    // default printer.
    if (devMode) {
        std::vector<uint8_t> names = DevNamesBlock(driver, device, port);
        record.hDevNames = MovableCopy(names.data(), names.size());
        const void* mode = GlobalLock(devMode);
        if (mode) {
            // GlobalSize covers the whole block, including the driver's private data that can
            // follow the public DEVMODE fields.
            record.hDevMode = MovableCopy(mode, GlobalSize(devMode));
            GlobalUnlock(devMode);
        }
    }
    record.Flags = PrintDialogFlags(PrintRange, Collate, PrintToFile, Options);
    record.nFromPage = static_cast<WORD>(FromPage);
    record.nToPage = static_cast<WORD>(ToPage);
    record.nMinPage = static_cast<WORD>(MinPage);
    record.nMaxPage = static_cast<WORD>(MaxPage);
    // The thunk of an earlier run is released before its pointer is overwritten.
    FreeWndProcThunk(HookThunk);
    HookThunk = NewWndProcThunk(WndProcEntry<&TPrintDialog::HookProc, TPrintDialog>(), this);
    void* hook = reinterpret_cast<void*>(HookThunk);
    record.lpfnPrintHook = reinterpret_cast<LPPRINTHOOKPROC>(hook);
    record.lpfnSetupHook = reinterpret_cast<LPSETUPHOOKPROC>(hook);
    record.hwndOwner = Owner;
    // Zero stands for a cancelled dialog and for a failed one alike; both are reported as false.
    if (!PrintDlgA(&record))
        return false;
    TDevNames chosen;
    // Without readable names there is no printer to select, so the global printer and the fields
    // stay as they were.
    if (!ReadChosenNames(record.hDevNames, chosen))
        return false;
    // The printer takes the device mode once the selection can no longer be refused.
    Printer()->CheckPrinting(false);
    HGLOBAL chosenMode = record.hDevMode;
    // Clearing the field takes the block out of the guard's care before the printer receives it;
    // otherwise it would be freed on return while the printer still used it. The names block stays
    // with the guard.
    record.hDevMode = nullptr;
    Printer()->SetPrinter(chosen.Device.c_str(), chosen.Driver.c_str(), chosen.Port.c_str(),
                          chosenMode);
    Collate = (record.Flags & PrintFlagCollate) != 0;
    PrintToFile = (record.Flags & PrintFlagPrintToFile) != 0;
    PrintRange = PrintRangeOfFlags(record.Flags);
    FromPage = record.nFromPage;
    ToPage = record.nToPage;
    // When the driver makes the copies itself, the dialog puts the count in the device mode and
    // leaves nCopies at 1. For three such copies the printer must be asked, which works only after
    // SetPrinter has given it the chosen mode.
    SetCopies(record.nCopies == 1 ? Printer()->GetCopies() : record.nCopies);
    return true;
}

void CenterOverOwner(HWND owner, HWND dialog) {
    RECT ownerRect{}, dialogRect{};
    GetWindowRect(owner, &ownerRect);
    GetWindowRect(dialog, &dialogRect);
    TDialogPosition at = CenterOverOwnerPosition(
        ownerRect.left, ownerRect.top, ownerRect.right - ownerRect.left,
        ownerRect.bottom - ownerRect.top, dialogRect.right - dialogRect.left,
        dialogRect.bottom - dialogRect.top);
    // The two zero sizes are ignored because of SWP_NOSIZE; the dialog keeps its size and its
    // place in the window order.
    SetWindowPos(dialog, nullptr, at.X, at.Y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}
