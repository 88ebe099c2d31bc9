/*
 * Keeps the used bytes at the front of a vector whose size is the capacity, so that 0 <= m_used <=
 * Capacity() holds. Writers add at FreeStart, readers take from the front. Growth may move the
 * storage, so pointers from Data or FreeStart must be fetched again after it.
 */
#include "KivLib2/Music/LocalBuffer.h"

#include <algorithm>
#include <cstring>

bool TLocalBuffer::Grow(int32_t n) {
    // The sum is made in 64 bits, so it cannot overflow before the comparison.
    if (n <= 0 || static_cast<int64_t>(Capacity()) + n > MaxLocalBufferBytes)
        return false;
    m_data.resize(m_data.size() + static_cast<size_t>(n));
    return true;
}

bool TLocalBuffer::EnsureFree(int32_t n) {
    if (FreeSpace() >= n)
        return true;
    // With 100 bytes free and 4096 wanted, this adds 3996.
    return Grow(n - FreeSpace());
}

bool TLocalBuffer::FillFromStream(TStream* stream, int64_t limit) {
    int64_t n = limit - StreamWrapper().Position(stream);
    if (n < 0)
        return false;
    n = std::min<int64_t>(n, FreeSpace());
    if (n <= 0)
        return false;
    int32_t got = StreamWrapper().Read(stream, FreeStart(), static_cast<int32_t>(n));
    if (got <= 0)
        return false;
    m_used += got;
    return true;
}

bool TLocalBuffer::MoveFrom(TLocalBuffer& other) {
    if (FreeSpace() < other.m_used) {
        AssertFailed("Buffer overrun");
        return false;
    }
    int32_t n = other.m_used;
    if (n > 0)
        std::memcpy(FreeStart(), other.Data(), static_cast<size_t>(n));
    m_used += n;
    other.m_used = 0;
    return n > 0;
}

void TLocalBuffer::Consume(int32_t n) {
    n = std::clamp(n, 0, m_used);
    if (n == 0)
        return;
    // Source and target can overlap, so memcpy would not do here.
    std::memmove(Data(), Data() + n, static_cast<size_t>(m_used - n));
    m_used -= n;
}

void TLocalBuffer::Commit(int32_t n) {
    m_used += std::clamp(n, 0, FreeSpace());
}

bool TLocalBuffer::Append(const void* bytes, int32_t count) {
    if (count <= 0)
        return count == 0;
    if (FreeSpace() < count && !Grow(count))
        return false;
    std::memcpy(FreeStart(), bytes, static_cast<size_t>(count));
    m_used += count;
    return true;
}

void TLocalBuffer::FillTo(int32_t n, uint8_t value) {
    n = std::min(n, Capacity());
    // A target below m_used changes nothing; this method only ever pads.
    if (n > m_used) {
        std::memset(FreeStart(), value, static_cast<size_t>(n - m_used));
        m_used = n;
    }
}
