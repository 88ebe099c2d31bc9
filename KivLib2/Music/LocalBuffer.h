// TLocalBuffer: the growable byte buffer of the audio converters, holding bytes of one wave
// format from its start. Platform-neutral. Sizes are int32; growth that would pass
// MaxLocalBufferBytes is refused, so no file value can make it allocate without bound.
#pragma once

#include "KivLib2/Music/MusicTypes.h"

#include <cstdint>
#include <vector>

// The largest capacity a converter buffer may reach (64 MB, far above any refill).
constexpr int32_t MaxLocalBufferBytes = 64 << 20;

class TLocalBuffer : public TCommonObject {
public:
    TWaveFormat Format; // describes the bytes held

    uint8_t* Data() { return m_data.data(); }
    const uint8_t* Data() const { return m_data.data(); }
    int32_t Capacity() const { return static_cast<int32_t>(m_data.size()); }
    int32_t Used() const { return m_used; }
    int32_t FreeSpace() const { return Capacity() - m_used; }
    uint8_t* FreeStart() { return m_data.data() + m_used; }

    // Adds n bytes of capacity; false (and nothing changes) when n is not positive or the
    // capacity would pass MaxLocalBufferBytes.
    bool Grow(int32_t n);
    // Grows so that at least n bytes are free.
    bool EnsureFree(int32_t n);
    // Reads up to (limit - stream position) bytes, cut to the free space, through the decoder
    // stream guard to the end of the used part; true when any were read. A stream position
    // past the limit gives false.
    bool FillFromStream(TStream* stream, int64_t limit);
    // Appends other's bytes and empties other; true when any moved. Too little free space
    // is the failed internal check "Buffer overrun" (raises EAbort).
    bool MoveFrom(TLocalBuffer& other);
    // Drops min(n, Used) bytes from the front.
    void Consume(int32_t n);
    // Marks n more bytes (written at FreeStart) as used; n is cut to the free space.
    void Commit(int32_t n);
    // Appends count bytes, growing by count first when fewer are free; false when it cannot.
    bool Append(const void* bytes, int32_t count);
    // Sets Used to n (at most the capacity), filling bytes beyond the old Used with value.
    void FillTo(int32_t n, uint8_t value);
    void Clear() { m_used = 0; }
    // Forgets the bytes from n on (n is cut to 0 .. Used).
    void Truncate(int32_t n) { m_used = n < 0 ? 0 : (n < m_used ? n : m_used); }

private:
    std::vector<uint8_t> m_data;
    int32_t m_used = 0;
};
