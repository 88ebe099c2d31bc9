#include "RixLib/Graphics/rixBmpReader.h"

#include "RixLib/Win32/FastDIB.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace {

// Raised inside the reader for data it does not take; never leaves this unit.
struct TNotBmp {};

void Require(bool condition) {
    if (!condition)
        throw TNotBmp();
}

uint32_t U32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

uint16_t U16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}

// The colour index of pixel x in a packed row of 8, 4 or 1 bits per pixel, high bits first.
uint8_t PaletteIndex(const uint8_t* row, int64_t x, int32_t bits) {
    if (bits == 8)
        return row[x];
    if (bits == 4)
        return (row[x >> 1] >> (x & 1 ? 0 : 4)) & 0x0F;
    return (row[x >> 3] >> (7 - (x & 7))) & 1;
}

// Where blue, green, red and alpha stand in a 32-bit bit-field pixel: each mask one whole
// byte and the three distinct; alpha is the byte that no mask names. False for other masks,
// which are declined rather than shown in wrong colours.
using TByteOrder = std::array<int, 4>;
constexpr TByteOrder StandardByteOrder{0, 1, 2, 3};

bool MaskByteOrder(uint32_t red, uint32_t green, uint32_t blue, TByteOrder& order) {
    auto byteOf = [](uint32_t mask) {
        for (int k = 0; k < 4; ++k)
            if (mask == 0xFFu << (8 * k))
                return k;
        return -1;
    };
    const int r = byteOf(red), g = byteOf(green), b = byteOf(blue);
    if (r < 0 || g < 0 || b < 0 || r == g || g == b || r == b)
        return false;
    order = {b, g, r, 6 - r - g - b};
    return true;
}

// Rewrites a row of 32-bit pixels into blue, green, red, alpha order.
void ReorderPixels(uint8_t* row, int64_t width, const TByteOrder& order) {
    for (int64_t x = 0; x < width; ++x, row += 4) {
        const uint8_t p[4] = {row[0], row[1], row[2], row[3]};
        for (int k = 0; k < 4; ++k)
            row[k] = p[order[size_t(k)]];
    }
}

void ReadExactly(TStream* stream, void* buffer, int32_t count) {
    Require(stream->ReadData(buffer, count) == count);
}

struct TBmpHeaders {
    uint32_t FileSize = 0;
    uint32_t DataOffset = 0;
    uint32_t HeaderSize = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    uint16_t Planes = 0;
    uint16_t Bits = 0;
    uint32_t Compression = 0;
    uint32_t ColorsUsed = 0;
    int32_t EntryBytes = 4; // 3 in the 12-byte header's colour table
};

// Reads RLE pairs through a block buffer, so that the data need not be held whole.
class TByteSource {
public:
    explicit TByteSource(TStream* stream) : m_stream(stream), m_block(32768) {}
    uint8_t Next() {
        if (m_at == m_count) {
            m_count = m_stream->ReadData(m_block.data(), int32_t(m_block.size()));
            m_at = 0;
            Require(m_count > 0);
        }
        return m_block[size_t(m_at++)];
    }

private:
    TStream* m_stream;
    std::vector<uint8_t> m_block;
    int32_t m_at = 0;
    int32_t m_count = 0;
};

// Decodes RLE8 / RLE4 into one index byte per pixel, row 0 being the file's first row. A run
// that would pass the end of the buffer or data that ends early fails the picture.
void DecodeRleIndexes(TStream* stream, bool four, int64_t width, int64_t rows,
                      std::vector<uint8_t>& indexes) {
    TByteSource in(stream);
    const int64_t total = width * rows;
    int64_t x = 0, row = 0;
    while (row < rows) {
        uint8_t n = in.Next();
        uint8_t v = in.Next();
        int64_t at = row * width + x;
        if (n > 0) {
            Require(at + n <= total);
            for (int i = 0; i < n; ++i)
                indexes[size_t(at + i)] = four ? (i & 1 ? v & 0x0F : v >> 4) : v;
            x += n;
            continue;
        }
        if (v == 0) {
            x = 0;
            ++row;
        } else if (v == 1) {
            return;
        } else if (v == 2) {
            x += in.Next();
            row += in.Next();
        } else {
            Require(at + v <= total);
            int32_t bytes = four ? (v + 1) / 2 : v;
            uint8_t b = 0;
            for (int i = 0; i < v; ++i) {
                if (!four)
                    indexes[size_t(at + i)] = in.Next();
                else {
                    if ((i & 1) == 0)
                        b = in.Next();
                    indexes[size_t(at + i)] = i & 1 ? b & 0x0F : b >> 4;
                }
            }
            if (bytes & 1)
                in.Next();
            x += v;
        }
    }
}

TOwned<TDirectBitmap> ReadBmp(TStream* stream, int64_t start) {
    int64_t size = stream->Size();
    Require(size >= 0);
    int64_t left = size - start;
    Require(left > 13);
    uint8_t fh[14];
    ReadExactly(stream, fh, 14);
    Require(fh[0] == 'B' && fh[1] == 'M');
    TBmpHeaders h;
    h.FileSize = U32(fh + 2);
    h.DataOffset = U32(fh + 10);
    Require(left >= int64_t(h.FileSize));

    uint8_t ih[40] = {};
    ReadExactly(stream, ih, 4);
    h.HeaderSize = U32(ih);
    if (h.HeaderSize == 40) {
        Require(left - 14 > 39);
        ReadExactly(stream, ih + 4, 36);
        h.Width = int32_t(U32(ih + 4));
        h.Height = int32_t(U32(ih + 8));
        h.Planes = U16(ih + 12);
        h.Bits = U16(ih + 14);
        h.Compression = U32(ih + 16);
        h.ColorsUsed = U32(ih + 32);
    } else {
        // The 12-byte core header; later versions (108, 124 bytes) keep masks and colour
        // spaces inside the header and are declined.
        Require(h.HeaderSize == 12);
        ReadExactly(stream, ih + 4, 8);
        h.Width = U16(ih + 4);
        h.Height = U16(ih + 6);
        h.Planes = U16(ih + 8);
        h.Bits = U16(ih + 10);
        h.EntryBytes = 3;
    }
    // JPEG and PNG payloads (4, 5) are not pixels this reader can take.
    Require(h.Bits != 0 && h.Width > 0 && h.Height != 0 && h.Planes == 1 && h.Compression < 4);
    const int64_t width = h.Width;
    const int64_t rows = h.Height < 0 ? -int64_t(h.Height) : int64_t(h.Height);
    Require(width <= BmpMaxSide && rows <= BmpMaxSide && width * rows <= BmpMaxPixels);

    stream->SetPosition(start + 14 + h.HeaderSize);
    TCommonPixelFormat* format = nullptr;
    TByteOrder order = StandardByteOrder;
    TFColor table[256] = {};
    const int32_t bits = h.Bits;
    switch (bits) {
    case 1:
    case 4:
    case 8: {
        format = PixelFormatR8G8B8();
        int32_t all = 1 << bits;
        int32_t count =
            h.ColorsUsed >= 1 && h.ColorsUsed <= uint32_t(all) ? int32_t(h.ColorsUsed) : all;
        uint8_t bytes[256 * 4];
        int32_t got = stream->ReadData(bytes, count * h.EntryBytes);
        for (int32_t i = 0; i < got / h.EntryBytes; ++i) {
            const uint8_t* e = bytes + i * h.EntryBytes;
            table[i] = {e[0], e[1], e[2]};
        }
        break;
    }
    case 16:
        if (h.Compression == 0) {
            format = PixelFormatB5G5R5X1();
        } else {
            Require(h.Compression == 3);
            uint8_t masks[12];
            ReadExactly(stream, masks, 12);
            uint32_t green = U32(masks + 4);
            Require(green == 0x3E0 || green == 0x7E0);
            format = green == 0x3E0 ? PixelFormatB5G5R5X1() : PixelFormatB5G6R5();
        }
        break;
    case 24:
        format = PixelFormatR8G8B8();
        break;
    case 32:
        Require(h.Compression == 0 || h.Compression == 3);
        if (h.Compression == 3) {
            uint8_t masks[12];
            ReadExactly(stream, masks, 12);
            Require(MaskByteOrder(U32(masks), U32(masks + 4), U32(masks + 8), order));
        }
        format = PixelFormatA8R8G8B8();
        break;
    default:
        Require(false);
    }

    const bool rle = h.Compression == 1 || h.Compression == 2;
    if (!rle) {
        int64_t stride = (bits * width + 31) / 32 * 4;
        int64_t rowBytes = bits <= 8 ? (bits * width + 7) / 8 : width * (bits / 8);
        // Every row must be there: the bitmap is only made once the data is known to exist.
        Require(int64_t(h.DataOffset) + (rows - 1) * stride + rowBytes <= left);
        TOwned<TDirectBitmap> bitmap(new TDirectBitmap(h.Width, int32_t(rows), format));
        std::vector<uint8_t> line(static_cast<size_t>(rowBytes));
        for (int64_t r = 0; r < rows; ++r) {
            stream->SetPosition(start + int64_t(h.DataOffset) + r * stride);
            int32_t target = int32_t(h.Height > 0 ? rows - 1 - r : r);
            if (bits > 8) {
                ReadExactly(stream, bitmap->RowBytes(target), int32_t(rowBytes));
                if (order != StandardByteOrder)
                    ReorderPixels(bitmap->RowBytes(target), width, order);
                continue;
            }
            ReadExactly(stream, line.data(), int32_t(rowBytes));
            TFColorLine& out = bitmap->ColorRow(target);
            for (int64_t x = 0; x < width; ++x) {
                out[size_t(x)] = table[PaletteIndex(line.data(), x, bits)];
            }
        }
        return bitmap;
    }

    Require((h.Compression == 1 && bits == 8) || (h.Compression == 2 && bits == 4));
    stream->SetPosition(start + int64_t(h.DataOffset));
    std::vector<uint8_t> indexes(size_t(width * rows), 0);
    DecodeRleIndexes(stream, h.Compression == 2, width, rows, indexes);
    TOwned<TDirectBitmap> bitmap(new TDirectBitmap(h.Width, int32_t(rows), format));
    for (int64_t i = 0; i < rows; ++i) {
        int64_t source = h.Height > 0 ? rows - 1 - i : i;
        const uint8_t* in = indexes.data() + source * width;
        TFColorLine& out = bitmap->ColorRow(int32_t(i));
        for (int64_t x = 0; x < width; ++x)
            out[size_t(x)] = table[in[x]];
    }
    return bitmap;
}

uint8_t Widen(uint32_t value, int32_t bits) {
    if (bits <= 0)
        return 0;
    uint32_t max = (uint32_t(1) << bits) - 1;
    return uint8_t((uint64_t(value & max) * 255 + max / 2) / max);
}

// The picture of a DIB of 16 bits or fewer in a new 24-bit DIB of the same layout.
TOwned<TFastDIB> WidenTo24(const TFastDIB& source) {
    TOwned<TFastDIB> wide(new TFastDIB);
    wide->SetSize(source.Width(), source.Height(), 24);
    const int32_t bits = source.BitCount();
    const uint32_t used = source.Info().Header.ClrUsed;
    TFColor table[256] = {};
    if (bits <= 8) {
        uint32_t count = used ? std::min<uint32_t>(used, 1u << bits) : (1u << bits);
        for (uint32_t i = 0; i < count; ++i) {
            const TDibQuad& q = source.Colors()[i];
            table[i] = {q.Blue, q.Green, q.Red};
        }
    }
    const int32_t bb = source.BlueBits(), gb = source.GreenBits(), rb = source.RedBits();
    for (int32_t y = 0; y < source.RowCount(); ++y) {
        const uint8_t* in = source.ScanLine(y);
        TFColor* out = wide->Pixels24(y);
        for (int32_t x = 0; x < source.Width(); ++x) {
            if (bits == 16) {
                uint32_t v = reinterpret_cast<const uint16_t*>(in)[x];
                out[x] = {Widen(v, bb), Widen(v >> bb, gb), Widen(v >> (bb + gb), rb)};
                continue;
            }
            out[x] = table[PaletteIndex(in, x, bits)];
        }
    }
    return wide;
}

// The byte order of a 32-bit bit-field BMP at the stream's position, read ahead of the DIB
// reader (which keeps only the masks' widths); the standard order for any other BMP. False
// for masks that are not whole distinct bytes. The position is left where it was.
bool PeekByteOrder(TStream* stream, TByteOrder& order) {
    const int64_t start = stream->Position();
    uint8_t head[14 + 40 + 12];
    const int32_t got = stream->ReadData(head, int32_t(sizeof head));
    stream->SetPosition(start);
    order = StandardByteOrder;
    if (got < int32_t(sizeof head) || head[0] != 'B' || head[1] != 'M' || U32(head + 14) != 40 ||
        U16(head + 28) != 32 || U32(head + 30) != 3)
        return true;
    return MaskByteOrder(U32(head + 54), U32(head + 58), U32(head + 62), order);
}

} // namespace

TOwned<TDirectBitmap> LoadBmp(TStream* stream) {
    int64_t start = 0;
    try {
        start = stream->Position();
        return ReadBmp(stream, start);
    } catch (...) {
    }
    try {
        stream->SetPosition(start);
    } catch (...) {
    }
    return nullptr;
}

TRef<TBitmapStore> LoadDibStore(TStream* stream, const WideString& name, THookFactory hookFactory,
                                void* hookData) {
    int64_t start = 0;
    try {
        start = stream->Position();
        TOwned<TFastDIB> dib(new TFastDIB);
        TByteOrder order;
        // The alpha fix waits until the bytes stand in their places.
        if (PeekByteOrder(stream, order) && dib->LoadFromStream(stream, false)) {
            if (dib->BitCount() <= 16) {
                dib = WidenTo24(*dib);
            } else if (dib->BitCount() == 32) {
                if (order != StandardByteOrder)
                    for (int32_t y = 0; y < dib->RowCount(); ++y)
                        ReorderPixels(dib->ScanLine(y), dib->Width(), order);
                dib->FixAlpha();
            }
            TOwned<TDibBitmap> bitmap = dib->CreateBitmapWrapper(true);
            dib.release();
            TRef<TBitmapStore> store = TRef<TBitmapStore>::Adopt(
                new TWrapperBitmapStore(name, hookFactory, hookData, true, bitmap.get()));
            bitmap.release();
            return store;
        }
    } catch (...) {
    }
    try {
        stream->SetPosition(start);
    } catch (...) {
    }
    return nullptr;
}

void RegisterDibImageLoader() {
    RegisterImageLoader(LoadDibStore, {u".bmp", u".dib"});
}
