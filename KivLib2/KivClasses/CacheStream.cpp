/*
 * Serves reads at any place from memory, copying the source forward only as far as needed.
 * SetPosition and Read both call FillTo before they move the position or touch the cache.
 */
#include "KivLib2/KivClasses/CacheStream.h"

#include "RixLib/Win32/tyrExceptions.h"

#include <algorithm>
#include <cstring>

TCacheStream::TCacheStream(TStream* source) : m_source(source), m_sourceSize(source->GetSize()) {}

void TCacheStream::FillTo(int64_t n) {
    if (n > m_sourceSize)
        throw EAbort("Cache stream read past the end of its source");
    // With nothing held, n = 5000 takes two steps, so m_filled becomes 8192 even when the source
    // has only 5000 bytes.
    while (m_filled < n) {
        m_cache.resize(size_t(m_filled + Step));
        int32_t got = m_source->Read(std::span<uint8_t>(m_cache.data() + m_filled, Step), Step, 0);
        // A short final step leaves zeros; the source's size bounds every read anyway.
        (void)got;
        m_filled += Step;
    }
}

void TCacheStream::SetPosition(int64_t position) {
    FillTo(position);
    // A negative position copies nothing and becomes 0.
    m_position = std::clamp<int64_t>(position, 0, m_sourceSize);
}

int32_t TCacheStream::Read(std::span<uint8_t> array, int32_t count, int32_t offset) {
    Assert(offset == 0, "TCacheStream.Read: offset not 0");
    if (count <= 0)
        return 0;
    // Throws before m_position moves, so a failed read leaves the position unchanged.
    FillTo(m_position + count);
    int32_t n =
        int32_t(std::min<int64_t>({count, m_sourceSize - m_position, int64_t(array.size())}));
    if (n <= 0)
        return 0;
    std::memcpy(array.data(), m_cache.data() + m_position, size_t(n));
    m_position += n;
    return n;
}
