// Small BMP and raw-deflate fixtures built byte by byte for the picture readers' tests and the
// seed corpora: a BMP file from its header fields, a colour table and pixel rows, pictures of
// random pixels (RLE data too) at any depth, and a stored (uncompressed) raw deflate block
// around any bytes. Header-only.
#pragma once

#include "RixLib/rixStreams.h"
#include "RixLib/Win32/tyrTypes.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

using TFixtureBytes = std::vector<uint8_t>;

inline void FixturePut16(TFixtureBytes& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

inline void FixturePut32(TFixtureBytes& out, uint32_t v) {
    FixturePut16(out, v);
    FixturePut16(out, v >> 16);
}

// What goes into a fixture BMP. Colours are 0x00RRGGBB; Data is the pixel area as it stands in
// the file. FileSize and DataOffset of 0 mean "computed".
struct TBmpFixture {
    int32_t Width = 1;
    int32_t Height = 1;
    uint16_t Bits = 24;
    uint32_t Compression = 0;
    uint32_t ColorsUsed = 0;
    uint32_t HeaderSize = 40;
    uint16_t Planes = 1;
    std::vector<uint32_t> Palette;
    std::vector<uint32_t> Masks; // red, green, blue
    TFixtureBytes Data;
    uint32_t FileSize = 0;
    uint32_t DataOffset = 0;
};

inline TFixtureBytes BuildBmp(const TBmpFixture& f) {
    TFixtureBytes info;
    if (f.HeaderSize == 12) {
        FixturePut32(info, 12);
        FixturePut16(info, uint32_t(f.Width));
        FixturePut16(info, uint32_t(f.Height));
        FixturePut16(info, f.Planes);
        FixturePut16(info, f.Bits);
    } else {
        FixturePut32(info, f.HeaderSize);
        FixturePut32(info, uint32_t(f.Width));
        FixturePut32(info, uint32_t(f.Height));
        FixturePut16(info, f.Planes);
        FixturePut16(info, f.Bits);
        FixturePut32(info, f.Compression);
        FixturePut32(info, uint32_t(f.Data.size()));
        FixturePut32(info, 2835);
        FixturePut32(info, 2835);
        FixturePut32(info, f.ColorsUsed);
        FixturePut32(info, 0);
        while (info.size() < f.HeaderSize)
            info.push_back(0);
    }
    for (uint32_t m : f.Masks)
        FixturePut32(info, m);
    for (uint32_t c : f.Palette) {
        info.push_back(uint8_t(c));
        info.push_back(uint8_t(c >> 8));
        info.push_back(uint8_t(c >> 16));
        if (f.HeaderSize != 12)
            info.push_back(0);
    }
    uint32_t offset = f.DataOffset ? f.DataOffset : uint32_t(14 + info.size());
    TFixtureBytes out{'B', 'M'};
    FixturePut32(out, f.FileSize ? f.FileSize : uint32_t(offset + f.Data.size()));
    FixturePut32(out, 0);
    FixturePut32(out, offset);
    out.insert(out.end(), info.begin(), info.end());
    // An offset far past the headers is a fixture of a damaged file: nothing is padded.
    while (out.size() < offset && offset < 65536)
        out.push_back(0);
    out.insert(out.end(), f.Data.begin(), f.Data.end());
    return out;
}

// Rows of bytes padded to the file stride (a multiple of 4).
inline TFixtureBytes PaddedRows(std::initializer_list<TFixtureBytes> rows) {
    TFixtureBytes out;
    for (const TFixtureBytes& r : rows) {
        out.insert(out.end(), r.begin(), r.end());
        while (out.size() % 4)
            out.push_back(0);
    }
    return out;
}

// RLE8 (or RLE4) data of a picture of width x rows, file row 0 first: each row random runs
// (now and then one reaching past the row's end, whose pixels beyond it are dropped) and
// absolute blocks, ended by the end-of-row escape or now and then by a delta to the next row;
// the end-of-bitmap escape after `rowsGiven` rows (fewer than rows: the rest stays index 0).
inline TFixtureBytes RandomRle(int32_t width, int32_t rows, bool four, uint32_t seed,
                               int32_t rowsGiven) {
    std::mt19937 random(seed);
    auto below = [&](uint32_t n) { return uint32_t(random() % n); };
    const uint32_t colours = four ? 16 : 256;
    auto index = [&] { return uint8_t(below(colours)); };
    TFixtureBytes out;
    for (int32_t row = 0; row < rows && row < rowsGiven; ++row) {
        int32_t x = 0;
        while (x < width) {
            const int32_t left = width - x;
            if (left >= 3 && below(3) == 0) {
                const int32_t n = 3 + int32_t(below(uint32_t(std::min(left, 40) - 2)));
                out.push_back(0);
                out.push_back(uint8_t(n));
                const int32_t bytes = four ? (n + 1) / 2 : n;
                for (int32_t i = 0; i < bytes; ++i)
                    out.push_back(four ? uint8_t(index() << 4 | index()) : index());
                if (bytes & 1)
                    out.push_back(0);
                x += n;
            } else {
                const int32_t n =
                    1 + int32_t(below(uint32_t(std::min(left + (below(8) == 0 ? 3 : 0), 60))));
                out.push_back(uint8_t(n));
                out.push_back(four ? uint8_t(index() << 4 | index()) : index());
                x += n;
            }
        }
        if (below(6) == 0) {
            out.insert(out.end(), {0, 2, uint8_t(below(3)), 1}); // next row, a little right
        } else {
            out.insert(out.end(), {0, 0});
        }
    }
    out.insert(out.end(), {0, 1});
    return out;
}

// A picture of random pixels (and a random colour table) of the size and depth: uncompressed
// rows at the file stride, or RLE data for compressions 1 and 2; bit fields (compression 3)
// take the masks given.
inline TBmpFixture RandomBmp(int32_t width, int32_t height, uint16_t bits, uint32_t compression,
                             uint32_t seed, std::vector<uint32_t> masks = {}) {
    std::mt19937 random(seed);
    TBmpFixture f;
    f.Width = width;
    f.Height = height;
    f.Bits = bits;
    f.Compression = compression;
    f.Masks = std::move(masks);
    if (bits <= 8)
        for (uint32_t i = 0; i < (1u << bits); ++i)
            f.Palette.push_back(uint32_t(random()) & 0xFFFFFF);
    const int32_t rows = height < 0 ? -height : height;
    if (compression == 1 || compression == 2) {
        f.Data = RandomRle(width, rows, compression == 2, seed + 1, rows);
        return f;
    }
    const size_t stride = (size_t(width) * bits + 31) / 32 * 4;
    f.Data.resize(stride * size_t(rows));
    for (uint8_t& b : f.Data)
        b = uint8_t(random());
    return f;
}

// The bytes as a raw deflate stream of stored blocks.
inline TFixtureBytes StoredDeflate(const TFixtureBytes& data) {
    TFixtureBytes out;
    size_t at = 0;
    do {
        size_t n = std::min<size_t>(data.size() - at, 65535);
        bool last = at + n == data.size();
        out.push_back(last ? 1 : 0);
        FixturePut16(out, uint32_t(n));
        FixturePut16(out, uint32_t(~n & 0xFFFF));
        out.insert(out.end(), data.begin() + long(at), data.begin() + long(at + n));
        at += n;
    } while (at < data.size());
    return out;
}

// A GFX container: the signature, the fields as given (raw bytes), then the payload.
inline TFixtureBytes BuildGfx(const std::vector<std::pair<std::string, std::string>>& fields,
                              const TFixtureBytes& payload) {
    TFixtureBytes out{'R', 'X', 'G', 'F'};
    FixturePut16(out, uint32_t(fields.size()));
    for (const auto& [name, value] : fields) {
        FixturePut16(out, uint32_t(name.size()));
        out.insert(out.end(), name.begin(), name.end());
        FixturePut16(out, uint32_t(value.size()));
        out.insert(out.end(), value.begin(), value.end());
    }
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// A memory stream holding the bytes, positioned at its start.
inline TOwned<TMemoryStream> StreamOfBytes(const TFixtureBytes& bytes) {
    TOwned<TMemoryStream> s(new TMemoryStream);
    if (!bytes.empty())
        s->WriteData(bytes.data(), int32_t(bytes.size()));
    s->SetPosition(0);
    return s;
}
