// One small picture of every kind both BMP readers take, for the tables that compare a reader's
// levels with the picture read whole: each depth and compression, both row orders, odd sides,
// a single row and column. Header only; platform-neutral.
#pragma once

#include "tests/support/BmpFixtures.h"

#include <functional>
#include <vector>

struct TBmpKind {
    TBmpFixture Fixture;
    const char* Shows;
};

// The fixture after the change.
inline TBmpFixture With(TBmpFixture f, const std::function<void(TBmpFixture&)>& change) {
    change(f);
    return f;
}

// Taken by LoadBmp and by the DIB reader alike (the RLE data's runs stay inside the picture).
inline std::vector<TBmpKind> BmpKindsBothReadersTake() {
    return {
        {RandomBmp(7, 5, 24, 0, 1), "24 bits, bottom-up, odd sides"},
        {RandomBmp(8, 6, 24, 0, 2), "24 bits, bottom-up, even sides"},
        {RandomBmp(9, -4, 24, 0, 3), "24 bits, top-down"},
        {RandomBmp(10, -7, 24, 0, 4), "24 bits, top-down, odd height"},
        {RandomBmp(1, 9, 24, 0, 5), "one column"},
        {RandomBmp(11, -1, 24, 0, 6), "one row"},
        {RandomBmp(6, 7, 32, 0, 7), "32 bits, alpha kept"},
        {RandomBmp(5, -5, 32, 3, 8, {0xFF, 0xFF00, 0xFF0000}),
         "32-bit bit fields with red and blue swapped, top-down"},
        {RandomBmp(7, 6, 16, 0, 11), "16 bits 5-5-5"},
        {RandomBmp(6, -5, 16, 3, 12, {0xF800, 0x07E0, 0x001F}),
         "16-bit bit fields 5-6-5, top-down"},
        {RandomBmp(5, 4, 16, 3, 13, {0x7C00, 0x03E0, 0x001F}), "16-bit bit fields 5-5-5"},
        {RandomBmp(9, 7, 8, 0, 14), "8 bits"},
        {With(RandomBmp(10, -3, 8, 0, 15), [](TBmpFixture& f) { f.ColorsUsed = 5; }),
         "8 bits, top-down, 5 colours used: the others black"},
        {RandomBmp(11, 5, 4, 0, 16), "4 bits, odd width"},
        {RandomBmp(13, -6, 1, 0, 17), "1 bit, top-down"},
        {With(RandomBmp(6, 5, 8, 0, 18), [](TBmpFixture& f) { f.HeaderSize = 12; }),
         "the 12-byte core header"},
        {RandomBmp(10, 9, 8, 1, 21), "RLE8"},
        {RandomBmp(9, 7, 4, 2, 20), "RLE4"},
        {With(RandomBmp(8, 9, 8, 1, 21),
              [](TBmpFixture& f) { f.Data = RandomRle(8, 9, false, 22, 4); }),
         "RLE8 ending early: the rows not reached index 0"},
    };
}
