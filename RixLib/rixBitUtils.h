// TBitSet, a growable array of bits, and bit counts of 32-bit words (pairwise sums, and a
// parity test over a 65,536-entry table made on first use). Platform-neutral.
#pragma once

#include "RixLib/Win32/tyrTypes.h"

#include <cstdint>
#include <vector>

class TBitSet : public TCommonObject {
public:
    TBitSet() = default;
    explicit TBitSet(int32_t size) { SetSize(size); }

    int32_t Size() const { return m_size; }
    // Nothing for a negative n or the current size. Growing sizes the bytes to
    // (n - 1) div 8 + 1 (new bytes zero); shrinking only lowers the count, so the bits
    // beyond stay stored and come back when the set grows again.
    void SetSize(int32_t n);
    // False outside 0 .. Size - 1.
    bool GetBit(int32_t index) const {
        return index >= 0 && index < m_size && (m_bits[index >> 3] >> (index & 7)) & 1;
    }
    // Ignored outside 0 .. Size - 1.
    void PutBit(int32_t index, bool value);
    // Bit i is bit i mod 8 (least significant first) of byte i div 8.
    const std::vector<uint8_t>& Bytes() const { return m_bits; }

private:
    std::vector<uint8_t> m_bits;
    int32_t m_size = 0;
};

uint32_t BitCount32(uint32_t value);
// The number of set bits of a 16-bit value, from the table.
uint8_t BitCount16(uint16_t value);
// 1 when an odd number of bits is set.
uint32_t Parity32(uint32_t value);
