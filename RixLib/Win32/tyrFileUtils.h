// The file-system gate contract, the path utilities and the program's own path.
// Platform-neutral: on Windows the gate is one of the Win32 gates of winFileAPI (wide or
// 8-bit, chosen by the version code); the host build has a POSIX stand-in that takes and
// gives "\"-separated paths. Paths are wide texts and "\" is the only separator.
#pragma once

#include "RixLib/Win32/tyrTypes.h"

#include <cstdint>

// Some of the gate's operations share their names with macros of windows.h (CreateFile and
// its kin). A unit that includes windows.h includes it before this header and calls the
// explicit ...W or ...A functions for its own Win32 calls.
#ifdef _WIN32
#undef GetModuleFileName
#undef GetCommandLine
#undef GetCurrentDirectory
#undef SetCurrentDirectory
#undef FindFirstFile
#undef FindNextFile
#undef GetFileAttributes
#undef SetFileAttributes
#undef CreateDirectory
#undef RemoveDirectory
#undef CreateFile
#undef MoveFileEx
#undef DeleteFile
#endif

class TStream;

// A file or find handle; -1 when there is none.
using TFileHandle = intptr_t;
constexpr TFileHandle InvalidFileHandle = -1;
constexpr uint32_t InvalidFileAttributes = 0xFFFFFFFF;

// The Win32 values, so that Windows code may pass its own constants.
constexpr uint32_t FileGenericRead = 0x80000000;
constexpr uint32_t FileGenericWrite = 0x40000000;
constexpr uint32_t FileShareRead = 1;
constexpr uint32_t FileShareWrite = 2;
constexpr uint32_t FileShareDelete = 4;
constexpr uint32_t FileCreateNew = 1;
constexpr uint32_t FileCreateAlways = 2;
constexpr uint32_t FileOpenExisting = 3;
constexpr uint32_t FileOpenAlways = 4;
constexpr uint32_t FileTruncateExisting = 5;
constexpr uint32_t FileAttributeReadOnly = 0x01;
constexpr uint32_t FileAttributeHidden = 0x02;
constexpr uint32_t FileAttributeDirectory = 0x10;
constexpr uint32_t FileAttributeArchive = 0x20;
constexpr uint32_t FileAttributeNormal = 0x80;
constexpr uint32_t FileSeekBegin = 0;
constexpr uint32_t FileSeekCurrent = 1;
constexpr uint32_t FileSeekEnd = 2;
constexpr uint32_t MoveFileReplaceExisting = 1;

// The layout of WIN32_FIND_DATAW: callers always see wide find data, whichever gate runs.
struct TWin32FindDataW {
    uint32_t FileAttributes = 0;
    uint32_t CreationTime[2] = {};
    uint32_t LastAccessTime[2] = {};
    uint32_t LastWriteTime[2] = {};
    uint32_t FileSizeHigh = 0;
    uint32_t FileSizeLow = 0;
    uint32_t Reserved0 = 0;
    uint32_t Reserved1 = 0;
    WideChar FileName[260] = {};
    WideChar AlternateFileName[14] = {};

    // The zero-terminated file name.
    WideString Name() const;
};

// The gate through which every file-system call of the system goes. A gate holds no state,
// so one object serves every thread at once. It never raises for a refused call: it
// returns false, -1 or InvalidFileHandle and leaves the reason in the thread's last error
// (LastFileError); the file stream and the utilities turn that into exceptions. Paths that
// it returns never carry the long-path prefix.
class TFileGate : public TCommonObject {
public:
    // The file name of a module (nullptr: the program).
    virtual bool GetModuleFileName(void* module, WideString& path) = 0;
    virtual bool GetCommandLine(WideString& text) = 0;
    virtual bool GetCurrentDirectory(WideString& path) = 0;
    virtual bool SetCurrentDirectory(const WideString& path) = 0;
    // A find handle, or InvalidFileHandle when nothing matches.
    virtual TFileHandle FindFirstFile(const WideString& pattern, TWin32FindDataW& findData) = 0;
    virtual bool FindNextFile(TFileHandle handle, TWin32FindDataW& findData) = 0;
    virtual bool FindClose(TFileHandle handle) = 0;
    // InvalidFileAttributes on failure.
    virtual uint32_t GetFileAttributes(const WideString& path) = 0;
    virtual bool SetFileAttributes(const WideString& path, uint32_t attributes) = 0;
    virtual bool CreateDirectory(const WideString& path, void* security) = 0;
    virtual bool RemoveDirectory(const WideString& path) = 0;
    // A handle, or InvalidFileHandle.
    virtual TFileHandle CreateFile(const WideString& path, uint32_t access, TFileHandle templ,
                                   uint32_t flags, uint32_t creation, void* security,
                                   uint32_t share) = 0;
    // -1 on failure.
    virtual int64_t GetFileSize(TFileHandle handle) = 0;
    virtual bool CloseHandle(TFileHandle handle) = 0;
    virtual bool MoveFileEx(const WideString& oldPath, const WideString& newPath,
                            uint32_t flags) = 0;
    virtual bool DeleteFile(const WideString& path) = 0;
    // The high 32 bits of the file's fixed version; -1 when it has none.
    virtual int64_t GetFileVersionMS(const WideString& path) = 0;
    // The short form of the path as 8-bit text (true); else the path itself converted to
    // 8-bit text (false).
    virtual bool GetShortPathAnsi(const WideString& path, AnsiString& ansiPath) = 0;

    // Handle operations, the same for every gate. SeekFile gives the new position, -1 on
    // failure.
    int64_t SeekFile(TFileHandle handle, uint32_t method, int64_t distance);
    bool SetEndOfFile(TFileHandle handle);
    bool ReadFile(TFileHandle handle, void* buffer, uint32_t count, uint32_t& read);
    bool WriteFile(TFileHandle handle, const void* buffer, uint32_t count, uint32_t& written);
};

// The global gate: on Windows chosen by the version code on first use, on the host the
// POSIX stand-in. SetFileAPI puts another gate in place (nullptr: back to the chosen one)
// and returns the one before; the caller keeps ownership of what it sets.
TFileGate& FileAPI();
TFileGate* SetFileAPI(TFileGate* gate);

// The calling thread's last error of a file-system call (GetLastError, errno on the host),
// and its setter.
uint32_t LastFileError();
void SetLastFileError(uint32_t code);

// The program's file name and its folder with a trailing "\", read through the gate on
// first use.
const WideString& ProgramFileName();
const WideString& ProgramFolder();

// Path utilities (pure texts unless they name the gate).
WideString CurrentDirWithSlash(bool withSlash);
bool ChangeCurrentDir(const WideString& path);
WideString WithTrailingSlash(const WideString& path);
WideString DriveOfPath(const WideString& path);
WideString DirectoryOfPath(const WideString& path, bool withSlash);
WideString NameOfPath(const WideString& path);
WideString ExtensionOfPath(const WideString& path);
WideString ReplaceExtension(const WideString& path, const WideString& ext);
bool DirectoryExistsW(const WideString& path);
bool FileExistsW(const WideString& path);
bool MakeDirectoryTree(const WideString& path);
bool RemoveDirectoryTree(const WideString& path);
WideString RelativePath(const WideString& base, const WideString& path);
WideString JoinPath(const WideString& dir, const WideString& name);
WideString ResolveRelativePath(const WideString& base, const WideString& rel);
// Writes the whole stream into a new file (replacing one that is there); raises the file
// stream's errors.
void SaveStreamToFile(TStream& stream, const WideString& path);
