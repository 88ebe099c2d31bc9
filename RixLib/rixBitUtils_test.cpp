/*
 * Checks that a bit set keeps its bytes and hidden bits when it shrinks and ignores indexes
 * outside its size, and that the counting functions agree with known values and with each other.
 */
#include "RixLib/rixBitUtils.h"

#include <gtest/gtest.h>

namespace {

TEST(TBitSet, GrowShrinkAndBitsBeyond) {
    TBitSet set;
    set.SetSize(9);
    EXPECT_EQ(set.Size(), 9);
    // Nine bits take (9 - 1) / 8 + 1 = 2 bytes.
    EXPECT_EQ(set.Bytes().size(), 2u);
    set.PutBit(8, true);
    EXPECT_TRUE(set.GetBit(8));
    EXPECT_EQ(set.Bytes()[1], 0x01);
    set.SetSize(8);
    EXPECT_FALSE(set.GetBit(8));
    set.PutBit(8, false); // outside now: ignored
    set.SetSize(9);
    // The bit outlived the shrinking, and the PutBit made while it was outside did not clear it.
    EXPECT_TRUE(set.GetBit(8));
    set.SetSize(-1);
    EXPECT_EQ(set.Size(), 9);
    EXPECT_FALSE(set.GetBit(-1));
    EXPECT_FALSE(set.GetBit(9));
    set.PutBit(3, true);
    set.PutBit(0, true);
    // Bits 3 and 0 give 8 + 1 = 9.
    EXPECT_EQ(set.Bytes()[0], 0x09);
    set.PutBit(3, false);
    EXPECT_EQ(set.Bytes()[0], 0x01);
    set.SetSize(64);
    EXPECT_EQ(set.Bytes().size(), 8u);
    EXPECT_FALSE(set.GetBit(63));
    set.SetSize(1);
    EXPECT_EQ(set.Bytes().size(), 8u);
}

TEST(BitCounts, CountsAndParity) {
    struct TCase {
        const char* Shows;
        uint32_t Value, Count, Parity;
    };
    const TCase cases[] = {
        {"zero", 0, 0, 0},
        {"seven", 7, 3, 1},
        {"both ends", 0x80000001u, 2, 0},
        {"all bits", 0xFFFFFFFFu, 32, 0},
        {"high half only", 0x00070000u, 3, 1},
        {"alternating", 0xAAAAAAAAu, 16, 0},
        {"one low, two high", 0x00030001u, 3, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Shows);
        EXPECT_EQ(BitCount32(c.Value), c.Count);
        EXPECT_EQ(Parity32(c.Value), c.Parity);
    }
    // Steps of 97 sample the 16-bit range; the table and the arithmetic find their counts
    // independently, so each checks the other.
    for (uint32_t v = 0; v < 65536; v += 97)
        ASSERT_EQ(BitCount16(static_cast<uint16_t>(v)), BitCount32(v)) << v;
    EXPECT_EQ(BitCount16(0xFFFF), 16);
}

} // namespace
