// The Win32 file gates: TFileAPI over the wide functions, lifting long paths into the
// long-path form, and TWin9xFileAPI over the 8-bit functions of Windows 95, 98, ME and
// NT 3/4 (ANSI code page, no long paths). Windows-bound; the gate contract is TFileGate
// (tyrFileUtils). The handle operations are the contract's shared ones.
#pragma once

#include "RixLib/Win32/tyrFileUtils.h"

#include <cstdint>

// Paths longer than this get the long-path form: directory creation is the tightest of
// the system's limits (the room of an 8.3 name below MAX_PATH).
constexpr size_t LongPathThreshold = 247;

// "\\?\" + path, or "\\?\UNC" + the path from its second character for a path that starts
// with two backslashes; a path that is short enough or already has the prefix stays.
WideString LongPathForm(const WideString& path);
// The inverse for paths the system returns: "\\?\UNC\x" comes back as "\\x", any other
// "\\?\x" as "x".
WideString StripLongPathPrefix(const WideString& path);

class TFileAPI : public TFileGate {
public:
    bool GetModuleFileName(void* module, WideString& path) override;
    bool GetCommandLine(WideString& text) override;
    bool GetCurrentDirectory(WideString& path) override;
    bool SetCurrentDirectory(const WideString& path) override;
    TFileHandle FindFirstFile(const WideString& pattern, TWin32FindDataW& findData) override;
    bool FindNextFile(TFileHandle handle, TWin32FindDataW& findData) override;
    bool FindClose(TFileHandle handle) override;
    uint32_t GetFileAttributes(const WideString& path) override;
    bool SetFileAttributes(const WideString& path, uint32_t attributes) override;
    bool CreateDirectory(const WideString& path, void* security) override;
    bool RemoveDirectory(const WideString& path) override;
    TFileHandle CreateFile(const WideString& path, uint32_t access, TFileHandle templ,
                           uint32_t flags, uint32_t creation, void* security,
                           uint32_t share) override;
    int64_t GetFileSize(TFileHandle handle) override;
    bool CloseHandle(TFileHandle handle) override;
    bool MoveFileEx(const WideString& oldPath, const WideString& newPath, uint32_t flags) override;
    bool DeleteFile(const WideString& path) override;
    int64_t GetFileVersionMS(const WideString& path) override;
    // GetShortPathNameW into 260 characters; the short path as 8-bit text (byte by byte
    // when all its characters are below 128, else through the ANSI code page).
    bool GetShortPathAnsi(const WideString& path, AnsiString& ansiPath) override;
};

// The same operations over the 8-bit functions: paths go to the ANSI code page, module
// name and current directory use 260-character buffers, and the find operations convert
// the file name and the short name into the wide find data.
class TWin9xFileAPI : public TFileAPI {
public:
    bool GetModuleFileName(void* module, WideString& path) override;
    bool GetCommandLine(WideString& text) override;
    bool GetCurrentDirectory(WideString& path) override;
    bool SetCurrentDirectory(const WideString& path) override;
    TFileHandle FindFirstFile(const WideString& pattern, TWin32FindDataW& findData) override;
    bool FindNextFile(TFileHandle handle, TWin32FindDataW& findData) override;
    uint32_t GetFileAttributes(const WideString& path) override;
    bool SetFileAttributes(const WideString& path, uint32_t attributes) override;
    bool CreateDirectory(const WideString& path, void* security) override;
    bool RemoveDirectory(const WideString& path) override;
    TFileHandle CreateFile(const WideString& path, uint32_t access, TFileHandle templ,
                           uint32_t flags, uint32_t creation, void* security,
                           uint32_t share) override;
    bool MoveFileEx(const WideString& oldPath, const WideString& newPath, uint32_t flags) override;
    bool DeleteFile(const WideString& path) override;
    int64_t GetFileVersionMS(const WideString& path) override;
    bool GetShortPathAnsi(const WideString& path, AnsiString& ansiPath) override;
};

// The process's two gates (stateless, made on first use).
TFileAPI& WideFileAPI();
TWin9xFileAPI& AnsiFileAPI();
// The gate of a version code: 1 to 6 get the 8-bit gate, all others the wide one.
TFileGate& SelectFileApi(uint8_t versionCode);

// Wide text to the ANSI code page and back (the 8-bit gate's edge).
AnsiString WideToAnsiPath(const WideString& text);
WideString AnsiToWidePath(const AnsiString& text);
