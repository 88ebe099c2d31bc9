#include "RixLib/Win32/winCommonDialogs.h"

#include "RixLib/Application2/winApplication.h"
#include "RixLib/Win32/tyrFileUtils.h"
#include "RixLib/Win32/tyrWinVersion.h"
#include "RixLib/Win32/winWndAPI.h"

#include <commdlg.h>

#include <algorithm>

namespace {

// The record sizes the system's save dialog checks: the full one, and the one before the
// Windows 2000 additions (Windows ME takes the full size too).
constexpr DWORD FullFileNameRecordSize = 88;
constexpr DWORD OldFileNameRecordSize = 76;

// Sets the current folder back when the run ends, also by an exception.
class TCurrentDirKeeper {
public:
    TCurrentDirKeeper() : m_dir(CurrentDirWithSlash(true)) {}
    ~TCurrentDirKeeper() { ChangeCurrentDir(m_dir); }
    TCurrentDirKeeper(const TCurrentDirKeeper&) = delete;
    TCurrentDirKeeper& operator=(const TCurrentDirKeeper&) = delete;

private:
    WideString m_dir;
};

const wchar_t* WOrNull(const WideString& text) {
    return text.empty() ? nullptr : reinterpret_cast<const wchar_t*>(text.c_str());
}

// Zero characters inside survive the conversion: each part is converted apart.
AnsiString AnsiOfZeroSeparated(const WideString& text) {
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

} // namespace

TCommonDialog::TCommonDialog(HWND owner) : Owner(owner) {
    if (!Owner && WinApplication())
        Owner = WinApplication()->Handle();
}

bool TSaveDialog::DoExecute() {
    TCurrentDirKeeper keeper;
    Files.clear();
    int32_t length = FileBufferLength(Options);
    WideString buffer = FileBufferFor(FileName, length);
    WideString filter = DialogFilterText(Filter);
    WideString defExt = DefaultExtensionFor(DefaultExt, FileName);
    defExt.append(2, u'\0');
    DWORD flags = SaveDialogFlags(Options);
    bool multi = (Options & SaveOptionAllowMultiSelect) != 0;
    BOOL ok;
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
        AnsiString ansiName = WideToAnsiText(buffer.substr(0, buffer.find(u'\0')));
        AnsiString ansiBuffer(static_cast<size_t>(length) + 2, '\0');
        ansiBuffer.replace(0, std::min<size_t>(ansiName.size(), length - 1), ansiName, 0,
                           std::min<size_t>(ansiName.size(), length - 1));
        OPENFILENAMEA record{};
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
