// The file errors (EFileError and its kinds, with the system's error text), the raising
// handle operations over the file gate, and TFileStream, the stream over a file handle.
// Platform-neutral: everything goes through the gate of tyrFileUtils (the POSIX stand-in
// on the host). No overlapped or memory-mapped access.
#pragma once

#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrFileUtils.h"
#include "RixLib/rixStreams.h"

#include <cstdint>

// A refused file-system call. Made without a code it takes the calling thread's last error
// (LastFileError) at once; the message is the system's text for the code (SysErrorMessage).
class EFileError : public Exception {
public:
    EFileError();
    explicit EFileError(uint32_t code);
    EFileError(std::string message, uint32_t code)
        : Exception(std::move(message)), ErrorCode(code) {}

    uint32_t ErrorCode = 0;
};

// Carries the file name as its message (ANSI code page on Windows, UTF-8 on the host), and
// the last error as its code.
class EFileOpenError : public EFileError {
public:
    explicit EFileOpenError(const WideString& fileName);
    EFileOpenError(const WideString& fileName, uint32_t code);
};

RIX_DECLARE_EXCEPTION(EFileSeekError, EFileError)
RIX_DECLARE_EXCEPTION(EFileReadError, EFileError)
RIX_DECLARE_EXCEPTION(EFileWriteError, EFileError)
RIX_DECLARE_EXCEPTION(EFileAccessError, EFileError)

// Handle operations through the global gate; each raises the file error of its kind.
// FileOpen: CreateFile with FILE_ATTRIBUTE_NORMAL; an exception from the gate or a handle
// of 0 or -1 raises EFileOpenError.
TFileHandle FileOpen(const WideString& name, uint32_t access, uint32_t creation, uint32_t share);
int64_t FileSeek(TFileHandle handle, uint32_t method, int64_t distance);    // EFileSeekError
uint32_t FileRead(TFileHandle handle, void* buffer, uint32_t count);        // EFileReadError
uint32_t FileWrite(TFileHandle handle, const void* buffer, uint32_t count); // EFileWriteError
int64_t FileSize(TFileHandle handle);                                       // EFileError
void FileClose(TFileHandle handle);                                         // EFileAccessError
void FileTruncate(TFileHandle handle);                                      // EFileAccessError
// Moves to size, sets the end of file there and moves back; EFileAccessError.
void FileSetSize(TFileHandle handle, int64_t size);

// The stream over a file handle. The file errors of the handle operations reach the
// caller as stream errors of the same meaning with the file error's message:
// EStreamSeekError for SetPosition, EStreamReadError for Read, EStreamWriteError for
// Write, EStreamError for GetPosition, GetSize, SetSize and Clear. Opening raises
// EFileOpenError, closing EFileAccessError. One thread at a time.
class TFileStream : public TStream {
public:
    TFileStream() = default;
    // Opens at once (raises EFileOpenError; nothing is left open then).
    TFileStream(const WideString& name, uint32_t creation, uint32_t share, uint32_t access);
    // The same, owned through Free.
    static TOwned<TFileStream> CreateOpen(const WideString& name, uint32_t creation, uint32_t share,
                                          uint32_t access);
    ~TFileStream() override;

    void Dispose() override;

    // An open file is closed first; a failed open leaves the stream closed.
    void Open(const WideString& name, uint32_t access, uint32_t creation, uint32_t share);
    void Close();

    int64_t GetPosition() override;
    void SetPosition(int64_t position) override;
    int64_t GetSize() override;
    void SetSize(int64_t size) override;
    void Clear() override;
    // 0 when the file is closed. Copies through a 32 KB buffer, or for more than 1 MB
    // expected through one buffer of the expected size capped at 8 MB; returns the count
    // read. Raises EStreamWriteError when the file takes fewer bytes than were read.
    int64_t CopyFrom(TStream* source, int64_t count) override;
    // The bytes actually read (fewer at the end of the file); the transfer stays inside
    // [offset, array size).
    int32_t Read(std::span<uint8_t> array, int32_t count, int32_t offset) override;
    int32_t Write(std::span<const uint8_t> array, int32_t count, int32_t offset) override;

    bool IsOpen() const { return m_handle != InvalidFileHandle; }
    TFileHandle Handle() const { return m_handle; }
    uint32_t Access() const { return m_access; }
    uint32_t ShareMode() const { return m_share; }
    const WideString& FileName() const { return m_fileName; }

private:
    TFileHandle m_handle = InvalidFileHandle;
    uint32_t m_access = 0;
    uint32_t m_share = 0;
    WideString m_fileName;
};
