/*
 * Turns calls on the file gate into exceptions and builds a stream on top of them. Each handle
 * operation asks FileAPI() for the gate, checks the result and throws a file error whose code is
 * the thread's last error, so nothing that could change that error may run between the failed call
 * and the throw. TFileStream holds the handle and passes it to these operations; AsStreamError
 * then rewraps their errors for stream callers. InvalidFileHandle in m_handle marks the closed
 * state.
 */
#include "RixLib/Win32/tyrFileStream.h"

#include "RixLib/rixUTF8.h"

#ifdef _WIN32
#include "RixLib/Win32/winFileAPI.h"
#endif

#include <algorithm>
#include <vector>

EFileError::EFileError() : EFileError(LastFileError()) {}

EFileError::EFileError(uint32_t code) : Exception(SysErrorMessage(code)), ErrorCode(code) {}

// The code is read here, before the other constructor converts the name to text, since that
// conversion could change the last error.
EFileOpenError::EFileOpenError(const WideString& fileName)
    : EFileOpenError(fileName, LastFileError()) {}

namespace {

// Messages reach 8-bit message boxes: the ANSI code page on Windows, UTF-8 on the host.
std::string MessageText(const WideString& text) {
#ifdef _WIN32
    return WideToAnsiPath(text);
#else
    return WideToUTF8(text);
#endif
}

} // namespace

EFileOpenError::EFileOpenError(const WideString& fileName, uint32_t code)
    : EFileError(MessageText(fileName), code) {}

TFileHandle FileOpen(const WideString& name, uint32_t access, uint32_t creation, uint32_t share) {
    TFileHandle handle = InvalidFileHandle;
    try {
        handle =
            FileAPI().CreateFile(name, access, 0, FileAttributeNormal, creation, nullptr, share);
    } catch (...) {
        throw EFileOpenError(name);
    }
    if (handle == 0 || handle == InvalidFileHandle)
        throw EFileOpenError(name);
    return handle;
}

int64_t FileSeek(TFileHandle handle, uint32_t method, int64_t distance) {
    int64_t position = FileAPI().SeekFile(handle, method, distance);
    if (position < 0)
        throw EFileSeekError();
    return position;
}

uint32_t FileRead(TFileHandle handle, void* buffer, uint32_t count) {
    uint32_t read = 0;
    if (!FileAPI().ReadFile(handle, buffer, count, read))
        throw EFileReadError();
    return read;
}

uint32_t FileWrite(TFileHandle handle, const void* buffer, uint32_t count) {
    uint32_t written = 0;
    if (!FileAPI().WriteFile(handle, buffer, count, written))
        throw EFileWriteError();
    return written;
}

int64_t FileSize(TFileHandle handle) {
    int64_t size = FileAPI().GetFileSize(handle);
    if (size < 0)
        throw EFileError();
    return size;
}

void FileClose(TFileHandle handle) {
    if (!FileAPI().CloseHandle(handle))
        throw EFileAccessError();
}

void FileTruncate(TFileHandle handle) {
    if (!FileAPI().SetEndOfFile(handle))
        throw EFileAccessError();
}

void FileSetSize(TFileHandle handle, int64_t size) {
    TFileGate& gate = FileAPI();
    int64_t position = gate.SeekFile(handle, FileSeekCurrent, 0);
    // The steps run left to right and stop at the first failure. SetEndOfFile cuts or extends at
    // the current position, so the seek to size must come just before it. With position 4 and size
    // 6, the handle moves to 6, the file ends there, and the handle returns to 4.
    if (position < 0 || gate.SeekFile(handle, FileSeekBegin, size) < 0 ||
        !gate.SetEndOfFile(handle) || gate.SeekFile(handle, FileSeekBegin, position) < 0)
        throw EFileAccessError();
}

namespace {

// Runs a file operation and reports its file error as the stream error E.
template <class E, class F>
auto AsStreamError(F&& operation) {
    // Catches EFileError and its kinds alone; other exceptions pass through unchanged. The message
    // is kept, the ErrorCode is not. An operation without a result works too, because returning a
    // void expression is allowed.
    try {
        return operation();
    } catch (const EFileError& e) {
        throw E(e.Message());
    }
}

} // namespace

TFileStream::TFileStream(const WideString& name, uint32_t creation, uint32_t share,
                         uint32_t access) {
    Open(name, access, creation, share);
}

TOwned<TFileStream> TFileStream::CreateOpen(const WideString& name, uint32_t creation,
                                            uint32_t share, uint32_t access) {
    return TOwned<TFileStream>(new TFileStream(name, creation, share, access));
}

TFileStream::~TFileStream() {
    // Deleted without Free: the handle must not leak, and a destructor must not raise.
    if (m_handle != InvalidFileHandle)
        FileAPI().CloseHandle(m_handle);
}

void TFileStream::Dispose() {
    Close();
    TStream::Dispose();
}

void TFileStream::Open(const WideString& name, uint32_t access, uint32_t creation, uint32_t share) {
    // Close comes first and may throw, in which case the new file is not opened. The fields below
    // are set after FileOpen has succeeded.
    Close();
    m_handle = FileOpen(name, access, creation, share);
    m_access = access;
    m_share = share;
    m_fileName = name;
}

void TFileStream::Close() {
    if (m_handle == InvalidFileHandle)
        return;
    // The handle is detached before FileClose, so if that throws the stream already counts as
    // closed and the destructor does not close the same handle twice.
    TFileHandle handle = m_handle;
    m_handle = InvalidFileHandle;
    m_fileName.clear();
    FileClose(handle);
}

int64_t TFileStream::GetPosition() {
    return AsStreamError<EStreamError>([&] { return FileSeek(m_handle, FileSeekCurrent, 0); });
}

void TFileStream::SetPosition(int64_t position) {
    AsStreamError<EStreamSeekError>([&] { return FileSeek(m_handle, FileSeekBegin, position); });
}

int64_t TFileStream::GetSize() {
    return AsStreamError<EStreamError>([&] { return FileSize(m_handle); });
}

void TFileStream::SetSize(int64_t size) {
    AsStreamError<EStreamError>([&] { FileSetSize(m_handle, size); });
}

void TFileStream::Clear() {
    AsStreamError<EStreamError>([&] {
        if (FileAPI().SeekFile(m_handle, FileSeekBegin, 0) < 0 ||
            !FileAPI().SetEndOfFile(m_handle) || FileAPI().SeekFile(m_handle, FileSeekBegin, 0) < 0)
            throw EFileAccessError();
    });
}

int32_t TFileStream::Read(std::span<uint8_t> array, int32_t count, int32_t offset) {
    // These cases return before the handle is used, so a zero count gives 0 even on a closed
    // stream. The offset is checked against the array size first, so the subtraction below cannot
    // wrap.
    if (offset < 0 || count <= 0 || static_cast<size_t>(offset) >= array.size())
        return 0;
    // For count 100, offset 2 and an array of 4 bytes, n is 2. It never exceeds count, so it also
    // fits an int32_t.
    auto n =
        static_cast<uint32_t>(std::min<size_t>(static_cast<size_t>(count), array.size() - offset));
    return static_cast<int32_t>(AsStreamError<EStreamReadError>(
        [&] { return FileRead(m_handle, array.data() + offset, n); }));
}

int32_t TFileStream::Write(std::span<const uint8_t> array, int32_t count, int32_t offset) {
    if (offset < 0 || count <= 0 || static_cast<size_t>(offset) >= array.size())
        return 0;
    // The same clamp as in Read: count 100 at offset 5 of an 8-byte array writes 3 bytes.
    auto n =
        static_cast<uint32_t>(std::min<size_t>(static_cast<size_t>(count), array.size() - offset));
    return static_cast<int32_t>(AsStreamError<EStreamWriteError>(
        [&] { return FileWrite(m_handle, array.data() + offset, n); }));
}

int64_t TFileStream::CopyFrom(TStream* source, int64_t count) {
    if (m_handle == InvalidFileHandle || source == nullptr)
        return 0;
    constexpr int64_t SmallCopy = 1048576;
    constexpr int64_t LargestBuffer = 8 * 1048576;
    int64_t size = source->GetSize();
    int64_t expected;
    if (size < 0) {
        // An unknown size leaves count as the limit; expected then serves just to choose the large
        // branch below, giving a buffer of 1048577 bytes.
        expected = SmallCopy + 1;
    } else {
        // For size 5000, position 1000 and count 10000 this gives 4000. A source at its end gives
        // 0 and returns before a buffer is made.
        expected = std::min(count, size - source->GetPosition());
        count = expected;
    }
    if (count <= 0)
        return 0;
    size_t bufferSize =
        expected <= SmallCopy ? 32768 : static_cast<size_t>(std::min(expected, LargestBuffer));
    std::vector<uint8_t> buffer(bufferSize);
    int64_t total = 0;
    while (total < count) {
        auto ask = static_cast<int32_t>(std::min<int64_t>(count - total, bufferSize));
        int32_t got = source->Read(buffer, ask, 0);
        if (got <= 0)
            break;
        int32_t written = Write(std::span<const uint8_t>(buffer), got, 0);
        total += got;
        // A short write would otherwise be reported as a complete copy.
        if (written != got)
            throw EStreamWriteError();
    }
    return total;
}
