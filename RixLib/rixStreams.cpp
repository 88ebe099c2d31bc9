/*
 * Builds typed, text and copy operations on top of the virtual Read and Write of TStream, and
 * gives the two in-memory streams one shared set of template helpers. The helpers take the
 * container, size and position by reference, so a vector and a string follow the same rules: the
 * container's length serves as the capacity, while the separate size counts the bytes that have
 * meaning. ResizeBuffer turns an allocation failure into false, and its callers choose the
 * outcome: a zero count from a write, an exception from a resize or a copy. Block transfers report
 * short counts, which ReadExact and WriteExact turn into exceptions for the typed ones.
 */
#include "RixLib/rixStreams.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace {

constexpr int32_t kCopyBufferSize = 32768;
// Must stay even: WriteWideText adds two bytes per character and flushes only when the fill equals
// this size exactly, so an odd value would be stepped over and the array overrun.
constexpr int32_t kTextBufferSize = 1024;
constexpr int32_t kTextReadStep = 2048;
// The in-memory streams keep 32-bit sizes; staying below this bound also keeps the doubling
// of the capacity within what a 32-bit process can address.
constexpr int64_t kMemoryLimit = 0x1FFFFFFF;

// The capacity the growth rule reaches from current for needed bytes, or -1 when needed is
// out of bounds.
int64_t GrownCapacity(int64_t current, int64_t needed) {
    if (needed >= kMemoryLimit)
        return -1;
    int64_t capacity = current;
    // Both comparisons are strict, so a capacity of 32 still grows by 16 and one of 256 still by
    // 64. From 0 with 49 bytes needed the steps are 16, 32, 48, 112. An exact size set earlier is
    // simply the starting point: 5 becomes 21.
    while (capacity < needed) {
        if (capacity > 256)
            capacity *= 2;
        else if (capacity > 32)
            capacity += 64;
        else
            capacity += 16;
    }
    return capacity;
}

// Resizes a byte container; false when memory is short. Room is made for exactly the length:
// a container left to grow on its own may take up to twice what the stream counts as its
// capacity, and whoever charges a stream's memory by its capacity would be told less than is
// held.
template <class TBuffer>
bool ResizeBuffer(TBuffer& buffer, int64_t length) {
    // reserve and resize raise bad_alloc when memory runs out and length_error when the length
    // exceeds what the container can ever hold; both become false here so that Write can refuse
    // without raising.
    try {
        if (static_cast<size_t>(length) > buffer.capacity())
            buffer.reserve(static_cast<size_t>(length));
        buffer.resize(static_cast<size_t>(length));
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
}

template <class TBuffer>
uint8_t* BufferBytes(TBuffer& buffer) {
    return reinterpret_cast<uint8_t*>(buffer.data());
}

// The shared rules of the in-memory streams over their byte container.
template <class TBuffer>
bool GrowBuffer(TBuffer& buffer, int64_t needed) {
    // Uses size(), not capacity(), because the container's length is what the streams report as
    // their capacity.
    int64_t current = static_cast<int64_t>(buffer.size());
    if (needed <= current)
        return true;
    int64_t capacity = GrownCapacity(current, needed);
    return capacity >= 0 && ResizeBuffer(buffer, capacity);
}

// Clamping happens in 64 bits, so the callers' cast to 32 bits loses nothing: the result lies in 0
// .. size.
int64_t ClampPosition(int64_t position, int32_t size) {
    return std::clamp<int64_t>(position, 0, size);
}

template <class TBuffer>
void SetBufferSize(TBuffer& buffer, int32_t& size, int32_t& position, int64_t newSize) {
    if (newSize <= 0) {
        // Swapping with an empty temporary hands the storage over to it, to be freed at the end of
        // the statement; clear() on a vector would keep the allocation.
        TBuffer().swap(buffer);
        size = 0;
        position = 0;
        return;
    }
    if (newSize >= kMemoryLimit)
        throw EStreamError();
    // Shrinking skips this block: only the size moves, and the container keeps its length and its
    // old bytes. When growing fails, size and position have not been touched yet.
    if (newSize > size) {
        if (!ResizeBuffer(buffer, newSize))
            throw EStreamError();
        // Bytes beyond the old size may be left from an earlier, larger content.
        std::memset(BufferBytes(buffer) + size, 0, static_cast<size_t>(newSize - size));
    }
    size = static_cast<int32_t>(newSize);
    // Keeps position <= size, which the transfers rely on. Shrinking 40 bytes to 10 with the
    // position at 40 moves it to 10.
    if (position > size)
        position = size;
}

template <class TBuffer>
int32_t ReadBuffer(TBuffer& buffer, int32_t size, int32_t& position, std::span<uint8_t> array,
                   int32_t count, int32_t offset) {
    int64_t arraySize = static_cast<int64_t>(array.size());
    // An offset equal to the array's size is refused as well, which also covers an empty array.
    if (offset < 0 || offset >= arraySize)
        return 0;
    // Three limits meet here: the count asked, the room in the array and the content left. With
    // size 10, position 8 and a count of 8 into an 8-byte array, min(8, 8, 2) moves 2 bytes. A
    // negative count wins the minimum and is caught by the test below.
    int64_t n = std::min(
        {static_cast<int64_t>(count), arraySize - offset, static_cast<int64_t>(size) - position});
    if (n <= 0)
        return 0;
    std::memcpy(array.data() + offset, BufferBytes(buffer) + position, static_cast<size_t>(n));
    position += static_cast<int32_t>(n);
    return static_cast<int32_t>(n);
}

template <class TBuffer>
int32_t WriteBuffer(TBuffer& buffer, int32_t& size, int32_t& position,
                    std::span<const uint8_t> array, int32_t count, int32_t offset) {
    int64_t arraySize = static_cast<int64_t>(array.size());
    if (count <= 0 || offset < 0 || offset >= arraySize)
        return 0;
    int64_t n = std::min(static_cast<int64_t>(count), arraySize - offset);
    // Summed in 64 bits because position plus count may exceed 32 bits; GrowBuffer then sees the
    // true end and can refuse it.
    int64_t end = static_cast<int64_t>(position) + n;
    // A refusal returns before anything is copied or moved, so a write that cannot get its room
    // leaves content, size and position alone.
    if (end > size && !GrowBuffer(buffer, end))
        return 0;
    std::memcpy(BufferBytes(buffer) + position, array.data() + offset, static_cast<size_t>(n));
    position = static_cast<int32_t>(end);
    // Only a write that ends past the old size extends it. At size 10, 8 bytes written from
    // position 6 end at 14, while 4 bytes from position 0 leave the size at 10.
    size = std::max(size, position);
    return static_cast<int32_t>(n);
}

// The count CopyFrom of an in-memory stream takes from a source of known size: at most what
// remains there. Grows the buffer to hold it at the position or raises EStreamWriteError.
template <class TBuffer>
int64_t PrepareCopy(TBuffer& buffer, int32_t position, TStream* source, int64_t sourceSize,
                    int64_t count) {
    // A source positioned past its reported size has nothing left rather than a negative amount.
    // With size 100, position 90 and a count of 50, the copy is cut to 10.
    int64_t remaining = std::max<int64_t>(0, sourceSize - source->GetPosition());
    count = std::min(count, remaining);
    if (count <= 0)
        return 0;
    // The first test also keeps position + count from overflowing when both the count and the
    // source's claimed size are huge. Size and position stay as they are here; CopyFrom moves them
    // once the bytes have arrived.
    if (count >= kMemoryLimit || !GrowBuffer(buffer, position + count))
        throw EStreamWriteError();
    return count;
}

} // namespace

// ---- TStream ----

int64_t TStream::GetPosition() {
    throw EAbstractError("Abstract Error");
}

void TStream::SetPosition(int64_t) {
    throw EAbstractError("Abstract Error");
}

int64_t TStream::GetSize() {
    throw EAbstractError("Abstract Error");
}

void TStream::SetSize(int64_t) {
    throw EAbstractError("Abstract Error");
}

int32_t TStream::Read(std::span<uint8_t>, int32_t, int32_t) {
    throw EAbstractError("Abstract Error");
}

int32_t TStream::Write(std::span<const uint8_t>, int32_t, int32_t) {
    throw EAbstractError("Abstract Error");
}

TStreamOpener TStream::Opener() const {
    return {};
}

TOwned<TStream> TStream::OpenAgain() const {
    TStreamOpener opener = Opener();
    // The empty function has to be tested first, because calling one raises
    // std::bad_function_call.
    return opener ? opener() : nullptr;
}

void TStream::Clear() {
    SetPosition(0);
    SetSize(0);
}

int64_t TStream::CopyFrom(TStream* source, int64_t count) {
    int64_t written = 0;
    std::vector<uint8_t> buffer(kCopyBufferSize);
    while (count > 0) {
        // The minimum is taken in 64 bits before narrowing, so a count as large as the int64
        // maximum is a valid way to say "until the end".
        int32_t ask = static_cast<int32_t>(std::min<int64_t>(count, kCopyBufferSize));
        // A source that claims more than it was asked for is cut to the request, which keeps the
        // span below within the buffer.
        int32_t got = std::min(source->Read(buffer, ask, 0), ask);
        if (got <= 0)
            break;
        int32_t put = Write(std::span<const uint8_t>(buffer.data(), got), got, 0);
        written += put;
        // The count falls by what was read, not by what was written. On a short write the accepted
        // bytes stay in the destination and the exception replaces the returned total.
        count -= got;
        if (put != got)
            throw EStreamWriteError();
    }
    return written;
}

void TStream::LoadFromStream(TStream* source) {
    Clear();
    // Taken outside the try block: if this raises, the source has not been moved and there is
    // nothing to restore.
    int64_t saved = source->GetPosition();
    try {
        source->SetPosition(0);
        int64_t size = source->GetSize();
        if (size < 0) {
            CopyFrom(source, std::numeric_limits<int64_t>::max());
        } else {
            // Setting the size first lets an in-memory stream make its room once, at the exact
            // size. The position is still 0, so the copy overwrites these bytes instead of
            // appending.
            SetSize(size);
            // The inherited CopyFrom merely returns a smaller count when the source runs dry, so
            // the shortfall is raised here; the in-memory overrides raise on their own.
            if (CopyFrom(source, size) < size)
                throw EStreamError();
        }
    } catch (...) {
        // The first failure is the one to report; restoring is only a courtesy here.
        try {
            source->SetPosition(saved);
            SetPosition(0);
        } catch (...) {
        }
        throw;
    }
    source->SetPosition(saved);
    SetPosition(0);
}

int32_t TStream::ReadData(void* buffer, int32_t count) {
    // A negative count cast to size_t would become an enormous span, so it is stopped before the
    // cast.
    if (count <= 0)
        return 0;
    return Read(std::span<uint8_t>(static_cast<uint8_t*>(buffer), static_cast<size_t>(count)),
                count, 0);
}

int32_t TStream::WriteData(const void* buffer, int32_t count) {
    if (count <= 0)
        return 0;
    return Write(
        std::span<const uint8_t>(static_cast<const uint8_t*>(buffer), static_cast<size_t>(count)),
        count, 0);
}

void TStream::ReadExact(uint8_t* bytes, int32_t n) {
    // Bytes moved by a short transfer remain consumed; the position is not wound back before
    // raising.
    if (Read(std::span<uint8_t>(bytes, static_cast<size_t>(n)), n, 0) != n)
        throw EStreamReadError();
}

void TStream::WriteExact(const uint8_t* bytes, int32_t n) {
    if (Write(std::span<const uint8_t>(bytes, static_cast<size_t>(n)), n, 0) != n)
        throw EStreamWriteError();
}

uint8_t TStream::ReadByte() {
    uint8_t b = 0;
    ReadExact(&b, 1);
    return b;
}

uint8_t TStream::ReadByteOrFail() {
    return ReadByte();
}

uint16_t TStream::ReadWord() {
    uint8_t b[2];
    ReadExact(b, 2);
    // Assembling by shifts gives the same value on any host byte order: the bytes 02 03 become
    // 0x0302.
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

uint32_t TStream::ReadUInt32() {
    uint8_t b[4];
    ReadExact(b, 4);
    // The casts come before the shifts because a byte promotes to signed int, where 0x80 or more
    // shifted by 24 would reach the sign bit.
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
           (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

int32_t TStream::ReadInt32() {
    return static_cast<int32_t>(ReadUInt32());
}

int64_t TStream::ReadInt64() {
    uint8_t b[8];
    ReadExact(b, 8);
    uint64_t v = 0;
    // Runs from the last byte down, so b[0] ends in the lowest eight bits.
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | b[i];
    return static_cast<int64_t>(v);
}

float TStream::ReadSingle() {
    uint32_t bits = ReadUInt32();
    float value;
    // Copies the bit pattern rather than converting the number: 0x3FC00000 reads as 1.5.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void TStream::WriteByte(uint8_t value) {
    WriteExact(&value, 1);
}

void TStream::WriteWord(uint16_t value) {
    uint8_t b[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    WriteExact(b, 2);
}

int32_t TStream::WriteSmallInt(int16_t value) {
    // The cast keeps the bit pattern, so -2 goes out as 0xFFFE, bytes FE FF.
    WriteWord(static_cast<uint16_t>(value));
    return 2;
}

void TStream::WriteUInt32(uint32_t value) {
    uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                    static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    WriteExact(b, 4);
}

void TStream::WriteInt32(int32_t value) {
    WriteUInt32(static_cast<uint32_t>(value));
}

void TStream::WriteAnsiText(const AnsiString& text) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text.data());
    size_t left = text.size();
    while (left > 0) {
        // The minimum is taken on size_t, so a text longer than an int32_t can count is still
        // split correctly: 2500 bytes go out as 1024, 1024 and 452.
        int32_t n = static_cast<int32_t>(std::min<size_t>(left, kTextBufferSize));
        WriteExact(bytes, n);
        bytes += n;
        left -= static_cast<size_t>(n);
    }
}

void TStream::WriteWideText(const WideString& text) {
    uint8_t buffer[kTextBufferSize];
    int32_t filled = 0;
    for (WideChar c : text) {
        buffer[filled++] = static_cast<uint8_t>(c);
        buffer[filled++] = static_cast<uint8_t>(c >> 8);
        // Flushing as soon as the buffer is full means 512 characters cause one write, with none
        // left over for the end.
        if (filled == kTextBufferSize) {
            WriteExact(buffer, filled);
            filled = 0;
        }
    }
    if (filled > 0)
        WriteExact(buffer, filled);
}

int32_t TStream::ReadAnsiText(AnsiString& text, int32_t position, int32_t count) {
    int64_t start = std::max(position, 1) - 1;
    int64_t todo = std::min<int64_t>(count, static_cast<int64_t>(text.size()) - start);
    int32_t total = 0;
    while (total < todo) {
        int32_t step = static_cast<int32_t>(std::min<int64_t>(todo - total, kTextReadStep));
        uint8_t* at = reinterpret_cast<uint8_t*>(text.data()) + start + total;
        int32_t got =
            std::min(Read(std::span<uint8_t>(at, static_cast<size_t>(step)), step, 0), step);
        if (got > 0)
            total += got;
        // Also ends the loop on a zero or negative result, which was not added to the total.
        if (got < step)
            break;
    }
    return total;
}

// ---- TMemoryStream ----

void TMemoryStream::Dispose() {
    SetBufferSize(m_buffer, m_size, m_position, 0);
    TStream::Dispose();
}

void TMemoryStream::SetPosition(int64_t position) {
    m_position = static_cast<int32_t>(ClampPosition(position, m_size));
}

void TMemoryStream::SetSize(int64_t size) {
    SetBufferSize(m_buffer, m_size, m_position, size);
}

void TMemoryStream::SetCapacity(int64_t capacity) {
    // Only ever enlarges. The extra room does not count as content, and a later SetSize that
    // enlarges the size sets the container to that size, giving up room beyond it.
    if (capacity <= Capacity())
        return;
    if (capacity >= kMemoryLimit || !ResizeBuffer(m_buffer, capacity))
        throw EStreamError();
}

int32_t TMemoryStream::Read(std::span<uint8_t> array, int32_t count, int32_t offset) {
    return ReadBuffer(m_buffer, m_size, m_position, array, count, offset);
}

int32_t TMemoryStream::Write(std::span<const uint8_t> array, int32_t count, int32_t offset) {
    return WriteBuffer(m_buffer, m_size, m_position, array, count, offset);
}

int64_t TMemoryStream::CopyFrom(TStream* source, int64_t count) {
    int64_t sourceSize = source->GetSize();
    // Without a size no room can be made in advance, so the base version copies in blocks and
    // Write grows the buffer on the way.
    if (sourceSize < 0)
        return TStream::CopyFrom(source, count);
    count = PrepareCopy(m_buffer, m_position, source, sourceSize, count);
    if (count == 0)
        return 0;
    // A source may hand over less per call than asked; the buffer only ever receives the
    // span that was made room for.
    int64_t got = 0;
    while (got < count) {
        int32_t ask = static_cast<int32_t>(count - got);
        int32_t n = source->Read(
            std::span<uint8_t>(m_buffer.data() + m_position + got, static_cast<size_t>(ask)), ask,
            0);
        if (n <= 0)
            break;
        got += std::min(n, ask);
    }
    // Counted before the shortfall raises, so delivered bytes stay: 4 bytes already held plus 30
    // of 100 promised leave a size of 34.
    m_position += static_cast<int32_t>(got);
    m_size = std::max(m_size, m_position);
    if (got < count)
        throw EStreamReadError();
    return count;
}

// ---- TStringStream ----

TStringStream::TStringStream(const AnsiString& text) {
    // Tested before the text is copied and its length narrowed to 32 bits.
    if (static_cast<int64_t>(text.size()) >= kMemoryLimit)
        throw EStreamError();
    m_data = text;
    m_size = static_cast<int32_t>(text.size());
}

void TStringStream::Dispose() {
    SetBufferSize(m_data, m_size, m_position, 0);
    TStream::Dispose();
}

void TStringStream::SetPosition(int64_t position) {
    m_position = static_cast<int32_t>(ClampPosition(position, m_size));
}

void TStringStream::SetSize(int64_t size) {
    SetBufferSize(m_data, m_size, m_position, size);
}

int32_t TStringStream::Read(std::span<uint8_t> array, int32_t count, int32_t offset) {
    return ReadBuffer(m_data, m_size, m_position, array, count, offset);
}

int32_t TStringStream::Write(std::span<const uint8_t> array, int32_t count, int32_t offset) {
    return WriteBuffer(m_data, m_size, m_position, array, count, offset);
}

int64_t TStringStream::CopyFrom(TStream* source, int64_t count) {
    int64_t sourceSize = source->GetSize();
    if (sourceSize < 0)
        return TStream::CopyFrom(source, count);
    // Afterwards the string is long enough for position + count. ReadAnsiText counts from 1, hence
    // the position plus one passed to it.
    count = PrepareCopy(m_data, m_position, source, sourceSize, count);
    if (count == 0)
        return 0;
    // ReadAnsiText stops at the string's end, which the growth above put past the copy.
    int32_t got = source->ReadAnsiText(m_data, m_position + 1, static_cast<int32_t>(count));
    m_position += got;
    m_size = std::max(m_size, m_position);
    if (got < count)
        throw EStreamReadError();
    return count;
}
