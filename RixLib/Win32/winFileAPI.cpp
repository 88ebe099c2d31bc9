#include <windows.h>

#include "RixLib/Win32/winFileAPI.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

// The wide find calls cast this record to the system's type and let the system write into it, so a
// different size or offset would corrupt it.
static_assert(sizeof(TWin32FindDataW) == sizeof(WIN32_FIND_DATAW),
              "the wide find data must keep the system's layout");
static_assert(offsetof(TWin32FindDataW, FileName) == offsetof(WIN32_FIND_DATAW, cFileName) &&
                  offsetof(TWin32FindDataW, AlternateFileName) ==
                      offsetof(WIN32_FIND_DATAW, cAlternateFileName),
              "the wide find data must keep the system's layout");

namespace {

// The pointer lives as long as the string. In calls such as Lpw(Lifted(path)) the temporary lasts
// until the end of the full expression, so the pointer must not be stored.
LPCWSTR Lpw(const WideString& text) {
    return reinterpret_cast<LPCWSTR>(text.c_str());
}

HANDLE H(TFileHandle handle) {
    return reinterpret_cast<HANDLE>(handle);
}

TFileHandle FromHandle(HANDLE handle) {
    return handle == INVALID_HANDLE_VALUE ? InvalidFileHandle
                                          : reinterpret_cast<TFileHandle>(handle);
}

// Searching backwards from position 0 can match only at the start, so the rest of the text is not
// scanned.
bool StartsWith(const WideString& text, const WideChar* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// The path as the wide functions get it.
WideString Lifted(const WideString& path) {
    return LongPathForm(path);
}

// The high 32 bits of a version resource, -1 when there is none.
int64_t VersionMS(const std::vector<uint8_t>& block, bool wide) {
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    // The query function must be of the same kind, wide or 8-bit, as the one that filled the
    // block. The pointer it sets leads into the block, so the value is copied out while the block
    // exists.
    BOOL ok = wide ? ::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &length)
                   : ::VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&info), &length);
    if (!ok || info == nullptr || length < sizeof(VS_FIXEDFILEINFO))
        return -1;
    // Major version in the high word, minor in the low: 6.1 gives 0x00060001. The unsigned 32 bits
    // are widened to 64, so no version can be mistaken for -1.
    return info->dwFileVersionMS;
}

void CopyWide(WideChar* target, size_t capacity, const WideString& text) {
    // One place is kept for the closing zero, so a field of 14 takes at most 13 characters and
    // longer text is cut. The capacity must be at least 1.
    size_t n = std::min(text.size(), capacity - 1);
    std::copy_n(text.begin(), n, target);
    target[n] = 0;
}

void ToWideFindData(const WIN32_FIND_DATAA& ansi, TWin32FindDataW& wide) {
    // Cleared first, since CopyWide does not touch what lies behind the closing zero.
    wide = TWin32FindDataW();
    wide.FileAttributes = ansi.dwFileAttributes;
    wide.CreationTime[0] = ansi.ftCreationTime.dwLowDateTime;
    wide.CreationTime[1] = ansi.ftCreationTime.dwHighDateTime;
    wide.LastAccessTime[0] = ansi.ftLastAccessTime.dwLowDateTime;
    wide.LastAccessTime[1] = ansi.ftLastAccessTime.dwHighDateTime;
    wide.LastWriteTime[0] = ansi.ftLastWriteTime.dwLowDateTime;
    wide.LastWriteTime[1] = ansi.ftLastWriteTime.dwHighDateTime;
    wide.FileSizeHigh = ansi.nFileSizeHigh;
    wide.FileSizeLow = ansi.nFileSizeLow;
    wide.Reserved0 = ansi.dwReserved0;
    wide.Reserved1 = ansi.dwReserved1;
    // strnlen keeps the read inside the field even when it has no closing zero.
    CopyWide(wide.FileName, std::size(wide.FileName),
             AnsiToWidePath(AnsiString(ansi.cFileName, strnlen(ansi.cFileName, MAX_PATH))));
    CopyWide(
        wide.AlternateFileName, std::size(wide.AlternateFileName),
        AnsiToWidePath(AnsiString(ansi.cAlternateFileName, strnlen(ansi.cAlternateFileName, 14))));
}

} // namespace

// Short and already prefixed paths come back unchanged, so applying it twice does no more than
// once. Windows takes a prefixed path literally, without resolving "/" or "..", so a path above
// the threshold should be a full one with backslashes.
WideString LongPathForm(const WideString& path) {
    if (path.size() <= LongPathThreshold || StartsWith(path, u"\\\\?\\"))
        return path;
    // Dropping one of the two leading backslashes turns \\server\share into \\?\UNC\server\share.
    if (StartsWith(path, u"\\\\"))
        return u"\\\\?\\UNC" + path.substr(1);
    return u"\\\\?\\" + path;
}

WideString StripLongPathPrefix(const WideString& path) {
    // Tested before the shorter prefix, which matches this form too. Cutting 8 characters and
    // putting two backslashes in front turns \\?\UNC\server\share into \\server\share.
    if (StartsWith(path, u"\\\\?\\UNC\\"))
        return u"\\\\" + path.substr(8);
    if (StartsWith(path, u"\\\\?\\"))
        return path.substr(4);
    return path;
}

AnsiString WideToAnsiPath(const WideString& text) {
    if (text.empty())
        return {};
    // The first call only measures and the second fills. With the length given, no closing zero is
    // counted. Characters the code page lacks are replaced, so converting back need not give the
    // same text.
    int n = ::WideCharToMultiByte(CP_ACP, 0, Lpw(text), static_cast<int>(text.size()), nullptr, 0,
                                  nullptr, nullptr);
    // A failed measurement leaves 0 and so an empty result.
    AnsiString out(static_cast<size_t>(std::max(n, 0)), '\0');
    if (n > 0)
        ::WideCharToMultiByte(CP_ACP, 0, Lpw(text), static_cast<int>(text.size()), out.data(), n,
                              nullptr, nullptr);
    return out;
}

WideString AnsiToWidePath(const AnsiString& text) {
    if (text.empty())
        return {};
    // Measured first as in WideToAnsiPath, because a multibyte code page can give fewer characters
    // than bytes.
    int n =
        ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    WideString out(static_cast<size_t>(std::max(n, 0)), u'\0');
    if (n > 0)
        ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                              reinterpret_cast<LPWSTR>(out.data()), n);
    return out;
}

// The wide gate.

bool TFileAPI::GetModuleFileName(void* module, WideString& path) {
    std::vector<WCHAR> buffer(32767);
    DWORD n = ::GetModuleFileNameW(static_cast<HMODULE>(module), buffer.data(),
                                   static_cast<DWORD>(buffer.size()));
    // A result that fills the whole buffer means the path was cut, so it counts as a failure and
    // the caller's path stays as it was.
    if (n == 0 || n >= buffer.size())
        return false;
    path = StripLongPathPrefix(WideString(reinterpret_cast<const WideChar*>(buffer.data()), n));
    return true;
}

bool TFileAPI::GetCommandLine(WideString& text) {
    LPCWSTR line = ::GetCommandLineW();
    if (line == nullptr)
        return false;
    // Copied, because the line belongs to the system and must not be freed.
    text = reinterpret_cast<const WideChar*>(line);
    return true;
}

bool TFileAPI::GetCurrentDirectory(WideString& path) {
    std::vector<WCHAR> buffer(32768);
    DWORD n = ::GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    // When the buffer is too small the call answers the size it needs instead of the length
    // written, so a large number is a failure as well.
    if (n == 0 || n >= buffer.size())
        return false;
    path = StripLongPathPrefix(WideString(reinterpret_cast<const WideChar*>(buffer.data()), n));
    return true;
}

bool TFileAPI::SetCurrentDirectory(const WideString& path) {
    return ::SetCurrentDirectoryW(Lpw(Lifted(path))) != FALSE;
}

TFileHandle TFileAPI::FindFirstFile(const WideString& pattern, TWin32FindDataW& findData) {
    // The system writes straight into the caller's record, which works because of the layout
    // checks at the top.
    return FromHandle(
        ::FindFirstFileW(Lpw(Lifted(pattern)), reinterpret_cast<WIN32_FIND_DATAW*>(&findData)));
}

bool TFileAPI::FindNextFile(TFileHandle handle, TWin32FindDataW& findData) {
    return ::FindNextFileW(H(handle), reinterpret_cast<WIN32_FIND_DATAW*>(&findData)) != FALSE;
}

bool TFileAPI::FindClose(TFileHandle handle) {
    return ::FindClose(H(handle)) != FALSE;
}

uint32_t TFileAPI::GetFileAttributes(const WideString& path) {
    // A failure comes back as the system's INVALID_FILE_ATTRIBUTES, all 32 bits set, and is not
    // turned into a separate result.
    return ::GetFileAttributesW(Lpw(Lifted(path)));
}

bool TFileAPI::SetFileAttributes(const WideString& path, uint32_t attributes) {
    return ::SetFileAttributesW(Lpw(Lifted(path)), attributes) != FALSE;
}

bool TFileAPI::CreateDirectory(const WideString& path, void* security) {
    return ::CreateDirectoryW(Lpw(Lifted(path)), static_cast<LPSECURITY_ATTRIBUTES>(security)) !=
           FALSE;
}

bool TFileAPI::RemoveDirectory(const WideString& path) {
    return ::RemoveDirectoryW(Lpw(Lifted(path))) != FALSE;
}

TFileHandle TFileAPI::CreateFile(const WideString& path, uint32_t access, TFileHandle templ,
                                 uint32_t flags, uint32_t creation, void* security,
                                 uint32_t share) {
    // The system expects null for "no template", while callers say it with InvalidFileHandle.
    HANDLE t = templ == InvalidFileHandle ? nullptr : H(templ);
    return FromHandle(::CreateFileW(Lpw(Lifted(path)), access, share,
                                    static_cast<LPSECURITY_ATTRIBUTES>(security), creation, flags,
                                    t));
}

int64_t TFileAPI::GetFileSize(TFileHandle handle) {
    // INVALID_FILE_SIZE is also a possible low half of a real size, so only the last error tells
    // the two apart. It is cleared beforehand because a successful call need not reset it.
    DWORD high = 0;
    ::SetLastError(NO_ERROR);
    DWORD low = ::GetFileSize(H(handle), &high);
    if (low == INVALID_FILE_SIZE && ::GetLastError() != NO_ERROR)
        return -1;
    // Widened before the shift, which would otherwise lose the high half: high 1 and low 5 give
    // 4294967301.
    return (static_cast<int64_t>(high) << 32) | low;
}

bool TFileAPI::CloseHandle(TFileHandle handle) {
    return ::CloseHandle(H(handle)) != FALSE;
}

bool TFileAPI::MoveFileEx(const WideString& oldPath, const WideString& newPath, uint32_t flags) {
    return ::MoveFileExW(Lpw(Lifted(oldPath)), Lpw(Lifted(newPath)), flags) != FALSE;
}

bool TFileAPI::DeleteFile(const WideString& path) {
    return ::DeleteFileW(Lpw(Lifted(path))) != FALSE;
}

int64_t TFileAPI::GetFileVersionMS(const WideString& path) {
    // Kept in a variable because the size query and the read both need the same path.
    WideString p = Lifted(path);
    DWORD ignored = 0;
    DWORD size = ::GetFileVersionInfoSizeW(Lpw(p), &ignored);
    // A file without a version resource and a file that cannot be read both end up as -1.
    if (size == 0)
        return -1;
    std::vector<uint8_t> block(size);
    if (!::GetFileVersionInfoW(Lpw(p), 0, size, block.data()))
        return -1;
    return VersionMS(block, true);
}

bool TFileAPI::GetShortPathAnsi(const WideString& path, AnsiString& ansiPath) {
    WCHAR buffer[MAX_PATH] = {};
    DWORD n = ::GetShortPathNameW(Lpw(Lifted(path)), buffer, MAX_PATH);
    // Even on failure the caller gets a usable text, the unshortened path in 8-bit form; false
    // says that it is not the short one.
    if (n == 0 || n >= MAX_PATH) {
        ansiPath = WideToAnsiPath(path);
        return false;
    }
    WideString shortPath =
        StripLongPathPrefix(WideString(reinterpret_cast<const WideChar*>(buffer), n));
    // Pure ASCII is copied character by character, without asking the code page; anything else
    // goes through the conversion and may lose characters.
    if (std::all_of(shortPath.begin(), shortPath.end(), [](WideChar c) { return c < 128; }))
        ansiPath.assign(shortPath.begin(), shortPath.end());
    else
        ansiPath = WideToAnsiPath(shortPath);
    return true;
}

// The 8-bit gate.

bool TWin9xFileAPI::GetModuleFileName(void* module, WideString& path) {
    char buffer[MAX_PATH] = {};
    DWORD n = ::GetModuleFileNameA(static_cast<HMODULE>(module), buffer, MAX_PATH);
    // A full buffer means a cut path here too, so paths of MAX_PATH characters and more are
    // refused.
    if (n == 0 || n >= MAX_PATH)
        return false;
    path = AnsiToWidePath(AnsiString(buffer, n));
    return true;
}

bool TWin9xFileAPI::GetCommandLine(WideString& text) {
    LPCSTR line = ::GetCommandLineA();
    if (line == nullptr)
        return false;
    text = AnsiToWidePath(line);
    return true;
}

bool TWin9xFileAPI::GetCurrentDirectory(WideString& path) {
    char buffer[MAX_PATH] = {};
    DWORD n = ::GetCurrentDirectoryA(MAX_PATH, buffer);
    if (n == 0 || n >= MAX_PATH)
        return false;
    path = AnsiToWidePath(AnsiString(buffer, n));
    return true;
}

bool TWin9xFileAPI::SetCurrentDirectory(const WideString& path) {
    return ::SetCurrentDirectoryA(WideToAnsiPath(path).c_str()) != FALSE;
}

TFileHandle TWin9xFileAPI::FindFirstFile(const WideString& pattern, TWin32FindDataW& findData) {
    // Filled locally and then widened, so the caller's record keeps its contents when nothing is
    // found.
    WIN32_FIND_DATAA ansi{};
    HANDLE handle = ::FindFirstFileA(WideToAnsiPath(pattern).c_str(), &ansi);
    if (handle != INVALID_HANDLE_VALUE)
        ToWideFindData(ansi, findData);
    return FromHandle(handle);
}

bool TWin9xFileAPI::FindNextFile(TFileHandle handle, TWin32FindDataW& findData) {
    WIN32_FIND_DATAA ansi{};
    // At the end of the listing the caller's record still holds the last entry found.
    if (!::FindNextFileA(H(handle), &ansi))
        return false;
    ToWideFindData(ansi, findData);
    return true;
}

uint32_t TWin9xFileAPI::GetFileAttributes(const WideString& path) {
    return ::GetFileAttributesA(WideToAnsiPath(path).c_str());
}

bool TWin9xFileAPI::SetFileAttributes(const WideString& path, uint32_t attributes) {
    return ::SetFileAttributesA(WideToAnsiPath(path).c_str(), attributes) != FALSE;
}

bool TWin9xFileAPI::CreateDirectory(const WideString& path, void* security) {
    return ::CreateDirectoryA(WideToAnsiPath(path).c_str(),
                              static_cast<LPSECURITY_ATTRIBUTES>(security)) != FALSE;
}

bool TWin9xFileAPI::RemoveDirectory(const WideString& path) {
    return ::RemoveDirectoryA(WideToAnsiPath(path).c_str()) != FALSE;
}

TFileHandle TWin9xFileAPI::CreateFile(const WideString& path, uint32_t access, TFileHandle templ,
                                      uint32_t flags, uint32_t creation, void* security,
                                      uint32_t share) {
    HANDLE t = templ == InvalidFileHandle ? nullptr : H(templ);
    return FromHandle(::CreateFileA(WideToAnsiPath(path).c_str(), access, share,
                                    static_cast<LPSECURITY_ATTRIBUTES>(security), creation, flags,
                                    t));
}

bool TWin9xFileAPI::MoveFileEx(const WideString& oldPath, const WideString& newPath,
                               uint32_t flags) {
    return ::MoveFileExA(WideToAnsiPath(oldPath).c_str(), WideToAnsiPath(newPath).c_str(), flags) !=
           FALSE;
}

bool TWin9xFileAPI::DeleteFile(const WideString& path) {
    return ::DeleteFileA(WideToAnsiPath(path).c_str()) != FALSE;
}

int64_t TWin9xFileAPI::GetFileVersionMS(const WideString& path) {
    AnsiString p = WideToAnsiPath(path);
    DWORD ignored = 0;
    DWORD size = ::GetFileVersionInfoSizeA(p.c_str(), &ignored);
    if (size == 0)
        return -1;
    std::vector<uint8_t> block(size);
    if (!::GetFileVersionInfoA(p.c_str(), 0, size, block.data()))
        return -1;
    // The block came from the 8-bit function, so it must be read with the 8-bit query.
    return VersionMS(block, false);
}

bool TWin9xFileAPI::GetShortPathAnsi(const WideString& path, AnsiString& ansiPath) {
    AnsiString p = WideToAnsiPath(path);
    char buffer[MAX_PATH] = {};
    DWORD n = ::GetShortPathNameA(p.c_str(), buffer, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) {
        // As in the wide gate, a failure still hands back the converted long path.
        ansiPath = p;
        return false;
    }
    ansiPath.assign(buffer, n);
    return true;
}

TFileAPI& WideFileAPI() {
    // Made on the first call and kept until the program ends; callers borrow the reference and
    // must not free it.
    static TFileAPI gate;
    return gate;
}

TWin9xFileAPI& AnsiFileAPI() {
    static TWin9xFileAPI gate;
    return gate;
}

TFileGate& SelectFileApi(uint8_t versionCode) {
    // Codes 1 to 6 get the 8-bit gate; 0 and everything from 7 up get the wide one. So 5 is served
    // by the 8-bit functions and 8 by the wide ones.
    if (versionCode >= 1 && versionCode <= 6)
        return AnsiFileAPI();
    return WideFileAPI();
}
