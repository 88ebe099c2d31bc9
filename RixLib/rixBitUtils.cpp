/*
 * Stores bits in bytes that are added as the set grows, and counts set bits either by arithmetic
 * within one word or through a shared table of 16-bit counts.
 */
#include "RixLib/rixBitUtils.h"

#include <array>

namespace {

const std::array<uint8_t, 65536>& BitCountTable() {
    // Made on first use from the per-byte counts.
    static const std::array<uint8_t, 65536> table = [] {
        std::array<uint8_t, 256> bytes{};
        // i >> 1 is below i, so its count is already there: bytes[5] is 1 + bytes[2] = 2.
        for (int i = 1; i < 256; ++i)
            bytes[i] = static_cast<uint8_t>((i & 1) + bytes[i >> 1]);
        std::array<uint8_t, 65536> t{};
        for (int i = 0; i < 65536; ++i)
            t[i] = static_cast<uint8_t>(bytes[i & 0xFF] + bytes[i >> 8]);
        return t;
    }();
    return table;
}

} // namespace

void TBitSet::SetSize(int32_t n) {
    if (n < 0 || n == m_size)
        return;
    if (n > m_size) {
        size_t bytes = static_cast<size_t>((n - 1) / 8 + 1);
        if (bytes > m_bits.size())
            m_bits.resize(bytes, 0);
    }
    m_size = n;
}

void TBitSet::PutBit(int32_t index, bool value) {
    if (index < 0 || index >= m_size)
        return;
    uint8_t mask = static_cast<uint8_t>(1u << (index & 7));
    if (value)
        m_bits[index >> 3] |= mask;
    else
        m_bits[index >> 3] &= static_cast<uint8_t>(~mask);
}

uint32_t BitCount32(uint32_t value) {
    // Each pair of bits becomes its own count: 11 gives 3 - 1 = 2.
    value = value - ((value >> 1) & 0x55555555u);
    value = (value & 0x33333333u) + ((value >> 2) & 0x33333333u);
    value = (value + (value >> 4)) & 0x0F0F0F0Fu;
    // The product adds the four byte counts into the top byte; their sum is at most 32, so it
    // fits.
    return (value * 0x01010101u) >> 24;
}

uint8_t BitCount16(uint16_t value) {
    return BitCountTable()[value];
}

uint32_t Parity32(uint32_t value) {
    const auto& t = BitCountTable();
    // 0x00030001 gives 1 + 2 = 3, which is odd, so 1.
    return (t[value & 0xFFFF] + t[value >> 16]) & 1u;
}
