// Small BMP and raw-deflate fixtures built byte by byte for the picture readers' tests and the
// seed corpora: a BMP file from its header fields, a colour table and pixel rows, and a stored
// (uncompressed) raw deflate block around any bytes. Header-only.
#pragma once

#include "RixLib/rixStreams.h"
#include "RixLib/Win32/tyrTypes.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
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
