// Streams: the abstract byte stream TStream with 64-bit positions, block and typed
// little-endian transfers, and the in-memory streams TMemoryStream and TStringStream.
// Platform-neutral. Files, windows onto other streams and inflating live in their own units.
#pragma once

#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrTypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

class TStream;

// Opens the data of a stream again, from its start: a new stream the caller owns, with its
// own position, sharing nothing a reader could disturb with the stream it came from or with
// any other stream it opened; nullptr when the data can no longer be had. Whatever it needs
// (a file source and a name) it holds itself, so it outlives the stream it came from. Any
// thread may call it, several at once; what opening raises passes on.
using TStreamOpener = std::function<TOwned<TStream>()>;

// A byte sequence with a position and a size, both signed 64-bit.
//
// Block transfers: Read and Write take the array as a span (its start and its size), a count
// and the offset in the array where the transfer starts. They return the number of bytes
// moved: 0 at the end, on a refusal (a memory stream that cannot grow) or when the offset
// lies outside the array; fewer bytes than asked is never an error by itself, though a
// stream whose device fails may raise (the file and inflate streams do). A transfer never
// touches bytes of the array outside [offset, array size).
//
// Typed transfers (ReadByte ... WriteUInt32, WriteAnsiText, WriteWideText) are
// little-endian and raise EStreamReadError / EStreamWriteError when fewer bytes move than
// asked; the position stays where the short transfer left it.
//
// GetPosition, SetPosition, GetSize, SetSize, Read and Write raise EAbstractError here;
// every concrete stream overrides them. GetSize answers -1 when the size is unknown.
// A stream is used by one thread at a time.
class TStream : public TCommonObject {
public:
    virtual int64_t GetPosition();
    virtual void SetPosition(int64_t position);
    virtual int64_t GetSize();
    virtual void SetSize(int64_t size);
    // Replaces the content with the whole of source (from its start); the source's
    // position is restored and the own position is 0 afterwards, also when this raises.
    // Raises EStreamError when a source of known size delivers fewer bytes.
    virtual void LoadFromStream(TStream* source);
    // SetPosition(0), then SetSize(0).
    virtual void Clear();
    // Copies up to count bytes from the source's position to the own position, through a
    // 32 KB buffer, until the source gives nothing more; returns the count written.
    // Raises EStreamWriteError when the own stream accepts fewer bytes than were read.
    virtual int64_t CopyFrom(TStream* source, int64_t count);
    virtual int32_t Read(std::span<uint8_t> array, int32_t count, int32_t offset);
    virtual int32_t Write(std::span<const uint8_t> array, int32_t count, int32_t offset);
    // How to open this stream's data again once the stream is gone (a reader that keeps only
    // what it needs to read its data later keeps this); empty, the default, for a stream that
    // cannot be opened again.
    virtual TStreamOpener Opener() const;
    // A new stream over the same data through Opener, or nullptr when there is none.
    TOwned<TStream> OpenAgain() const;

    int64_t Position() { return GetPosition(); }
    int64_t Size() { return GetSize(); }

    // Read / Write with offset 0; the result is the count moved, nothing is raised.
    int32_t ReadData(std::span<uint8_t> array, int32_t count) { return Read(array, count, 0); }
    int32_t WriteData(std::span<const uint8_t> array, int32_t count) {
        return Write(array, count, 0);
    }
    // The same over a plain buffer of exactly count bytes.
    int32_t ReadData(void* buffer, int32_t count);
    int32_t WriteData(const void* buffer, int32_t count);

    uint8_t ReadByte();
    uint8_t ReadByteOrFail();
    uint16_t ReadWord();
    int32_t ReadInt32();
    uint32_t ReadUInt32();
    int64_t ReadInt64();
    float ReadSingle();

    void WriteByte(uint8_t value);
    void WriteWord(uint16_t value);
    int32_t WriteSmallInt(int16_t value); // returns 2
    void WriteInt32(int32_t value);
    void WriteUInt32(uint32_t value);
    // The bytes of the text, no length and no terminator, in writes of at most 1024 bytes.
    void WriteAnsiText(const AnsiString& text);
    // The characters as UTF-16LE, no terminator, in writes of at most 1024 bytes.
    void WriteWideText(const WideString& text);
    // Reads into text from the 1-based position (below 1 counts as 1), at most count bytes
    // and at most to the text's end, in steps of 2048 bytes, stopping after a step that read
    // less than it asked. Returns the bytes read; nothing is raised for a short read.
    int32_t ReadAnsiText(AnsiString& text, int32_t position, int32_t count);

protected:
    // Reads exactly n bytes or raises EStreamReadError.
    void ReadExact(uint8_t* bytes, int32_t n);
    // Writes exactly n bytes or raises EStreamWriteError.
    void WriteExact(const uint8_t* bytes, int32_t n);
};

// Size and position of the in-memory streams are 32-bit; their capacity grows in steps of
// 16 bytes up to 32, of 64 bytes up to 256, then by doubling, and never to 0x1FFFFFFF bytes
// or more. A stream that cannot grow accepts nothing (Write returns 0; growing never raises
// out of Write). All bounds are computed in 64 bits, so no count or offset moves a byte
// outside the buffer or the caller's array.
class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;

    void Dispose() override;
    int64_t GetPosition() override { return m_position; }
    // Clamped to 0 .. size.
    void SetPosition(int64_t position) override;
    int64_t GetSize() override { return m_size; }
    // A size at or below 0 releases the buffer; a larger size makes the capacity exactly that
    // size. Raises EStreamError when the size cannot be held (0x1FFFFFFF bytes or more, or
    // no memory).
    void SetSize(int64_t size) override;
    // The source reads straight into the buffer. Count is cut to what remains in a source of
    // known size; raises EStreamWriteError when the buffer cannot grow to hold it and
    // EStreamReadError when the source delivers fewer bytes (the bytes it did deliver stay).
    int64_t CopyFrom(TStream* source, int64_t count) override;
    int32_t Read(std::span<uint8_t> array, int32_t count, int32_t offset) override;
    int32_t Write(std::span<const uint8_t> array, int32_t count, int32_t offset) override;

    // The bytes; valid until the next operation that changes the capacity. Only the first
    // size bytes have values: the room beyond them is not cleared when it is made.
    uint8_t* Memory() { return m_buffer.data(); }
    const uint8_t* Memory() const { return m_buffer.data(); }
    int64_t Capacity() const { return static_cast<int64_t>(m_buffer.size()); }
    // Makes room for exactly `capacity` bytes when it has less (size and position stay), so
    // that writes up to it do not grow the buffer; raises EStreamError when the room cannot be
    // had (0x1FFFFFFF bytes or more, or no memory).
    void SetCapacity(int64_t capacity);

private:
    // Bytes that growing leaves as they are: a write or SetSize gives them their values
    // before they count, and clearing megabytes of room first would cost a pass over memory
    // on every copy of a picture or a show into a stream.
    template <class T>
    struct TUnclearedAllocator : std::allocator<T> {
        template <class U>
        struct rebind {
            using other = TUnclearedAllocator<U>;
        };
        template <class U>
        void construct(U* p) noexcept {
            ::new (static_cast<void*>(p)) U;
        }
        template <class U, class... Args>
        void construct(U* p, Args&&... args) {
            ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
        }
    };

    int32_t m_size = 0;
    int32_t m_position = 0;
    std::vector<uint8_t, TUnclearedAllocator<uint8_t>> m_buffer;
};

// The same rules as TMemoryStream over an 8-bit string whose length is the capacity.
class TStringStream : public TStream {
public:
    TStringStream() = default;
    // Copies the text; size is its length, position 0. Raises EStreamError for a text of
    // 0x1FFFFFFF bytes or more.
    explicit TStringStream(const AnsiString& text);

    void Dispose() override;
    int64_t GetPosition() override { return m_position; }
    void SetPosition(int64_t position) override;
    int64_t GetSize() override { return m_size; }
    void SetSize(int64_t size) override;
    // As TMemoryStream's, reading through the source's ReadAnsiText.
    int64_t CopyFrom(TStream* source, int64_t count) override;
    int32_t Read(std::span<uint8_t> array, int32_t count, int32_t offset) override;
    int32_t Write(std::span<const uint8_t> array, int32_t count, int32_t offset) override;

    // The stream's bytes (the first size bytes of the string).
    AnsiString DataString() const { return m_data.substr(0, static_cast<size_t>(m_size)); }
    int64_t Capacity() const { return static_cast<int64_t>(m_data.size()); }

private:
    int32_t m_size = 0;
    int32_t m_position = 0;
    AnsiString m_data;
};
