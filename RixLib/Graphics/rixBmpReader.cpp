#include "RixLib/Graphics/rixBmpReader.h"

#include "RixLib/Graphics/rixBitmapUtils.h"
#include "RixLib/Win32/FastDIB.h"
#include "RixLib/rixStreamUtils.h"
#include "RixLib/rixUTF8.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

// The reasons the readers decline data; ReadBmpLevel names them in EBmpDeclined.
constexpr const char* NotTaken = "not a BMP the reader takes";
constexpr const char* EndsEarly = "the BMP's data ends early";
constexpr const char* TooLong = "the BMP's data is longer than its picture allows";

// Raised inside the reader for data it does not take; never leaves this unit.
struct TNotBmp {
    const char* Reason;
};

void Require(bool condition, const char* reason = NotTaken) {
    if (!condition)
        throw TNotBmp{reason};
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

uint8_t Widen(uint32_t value, int32_t bits) {
    if (bits <= 0)
        return 0;
    uint32_t max = (uint32_t(1) << bits) - 1;
    return uint8_t((uint64_t(value & max) * 255 + max / 2) / max);
}

void ReadExactly(TStream* stream, void* buffer, int32_t count) {
    Require(stream->ReadData(buffer, count) == count, EndsEarly);
}

// Reads a span of a stream forward, from its position, in blocks and never past the span's
// end. Rows read one at a time from an inflater cost a call each, and a call that leaves the
// inflater little room decodes its last bytes the slow way: blocks keep the calls few.
class TSpanReader {
public:
    static constexpr int64_t BlockBytes = 64 * 1024;

    TSpanReader(TStream* stream, int64_t length)
        : m_stream(stream), m_left(std::max<int64_t>(length, 0)),
          m_block(size_t(std::min(m_left, BlockBytes))) {}

    // Up to `count` bytes into `into` (nullptr drops them); fewer only where the span or the
    // stream ends.
    int32_t Read(uint8_t* into, int32_t count) {
        int32_t done = 0;
        while (done < count && (m_at < m_end || Fill())) {
            const int32_t n = std::min(count - done, int32_t(m_end - m_at));
            if (into)
                std::memcpy(into + done, m_block.data() + m_at, size_t(n));
            m_at += size_t(n);
            done += n;
        }
        return done;
    }
    void ReadExactly(uint8_t* into, int32_t count) {
        Require(Read(into, count) == count, EndsEarly);
    }

private:
    bool Fill() {
        if (m_left <= 0)
            return false;
        const int32_t want = int32_t(std::min<int64_t>(m_left, int64_t(m_block.size())));
        const int32_t got = std::max(m_stream->ReadData(m_block.data(), want), 0);
        // A stream that ends early ends the span there.
        m_left = got < want ? 0 : m_left - got;
        m_at = 0;
        m_end = size_t(got);
        return got > 0;
    }

    TStream* m_stream;
    int64_t m_left;
    std::vector<uint8_t> m_block;
    size_t m_at = 0, m_end = 0;
};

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

// How the rows of a BMP, as they stand in the file (or for RLE one colour index a pixel),
// become rows of a picture: palette pictures and 24 bits 3 bytes a pixel, 32 bits 4 (put in
// blue, green, red, alpha order), 16 bits either widened to 3 bytes or kept as they are.
struct TRowLayout {
    int32_t Width = 0;
    int32_t Rows = 0;
    int32_t Bits = 0;
    bool TopDown = false;
    TFColor Table[256] = {};
    bool Keep16 = false;                              // LoadBmp keeps 16-bit pixels
    int32_t BlueBits = 5, GreenBits = 5, RedBits = 5; // how 16-bit pixels are widened
    TByteOrder Order = StandardByteOrder;             // 32 bits

    // The bytes a pixel of a converted row takes.
    int32_t OutBytes() const { return Bits == 32 ? 4 : Bits == 16 && Keep16 ? 2 : 3; }
    // Whether a file row converts in its own buffer: its pixels do not grow.
    bool InPlace() const { return Bits == 24 || Bits == 32 || (Bits == 16 && Keep16); }

    // A memory row of the file (its bytes, or for RLE one index a pixel) as a picture row;
    // `in` may be `out` when InPlace. Answers whether a 32-bit row has a pixel with an alpha
    // other than 0.
    bool Convert(const uint8_t* in, uint8_t* out, bool indexes) const {
        auto* colours = reinterpret_cast<TFColor*>(out);
        if (indexes) {
            for (int32_t x = 0; x < Width; ++x)
                colours[x] = Table[in[x]];
            return false;
        }
        switch (Bits) {
        case 32: {
            if (in != out)
                std::memcpy(out, in, size_t(Width) * 4);
            if (Order != StandardByteOrder)
                ReorderPixels(out, Width, Order);
            uint8_t alpha = 0;
            for (int32_t x = 0; x < Width; ++x)
                alpha |= out[size_t(x) * 4 + 3];
            return alpha != 0;
        }
        case 24:
            if (in != out)
                std::memcpy(out, in, size_t(Width) * 3);
            return false;
        case 16:
            if (Keep16) {
                if (in != out)
                    std::memcpy(out, in, size_t(Width) * 2);
                return false;
            }
            for (int32_t x = 0; x < Width; ++x) {
                const uint32_t v = U16(in + size_t(x) * 2);
                colours[x] = {Widen(v, BlueBits), Widen(v >> BlueBits, GreenBits),
                              Widen(v >> (BlueBits + GreenBits), RedBits)};
            }
            return false;
        default:
            for (int32_t x = 0; x < Width; ++x)
                colours[x] = Table[PaletteIndex(in, x, Bits)];
            return false;
        }
    }
};

// What LoadBmp takes from the headers: their fields, the format of its bitmap and how the
// file's rows become its rows.
struct TBmpPicture {
    TBmpHeaders Headers;
    TCommonPixelFormat* Format = nullptr;
    TRowLayout Rows;
    bool Rle = false;
    int64_t Stride = 0;   // the file's bytes a row, padded
    int64_t RowBytes = 0; // the bytes of a row that are pixels

    // Where an uncompressed picture's last row ends, from the BMP's start.
    int64_t RowsEnd() const {
        return int64_t(Headers.DataOffset) + (Rows.Rows - 1) * Stride + RowBytes;
    }
};

// Reads LoadBmp's headers, colour table and masks from the stream's position, one read after
// another and no seek, so that data read once forward serves. Makes every check LoadBmp makes
// of them but those against the data's length, which its callers make.
TBmpPicture ReadBmpHeaders(TStream* stream) {
    TBmpPicture p;
    TBmpHeaders& h = p.Headers;
    uint8_t fh[14];
    ReadExactly(stream, fh, 14);
    Require(fh[0] == 'B' && fh[1] == 'M');
    h.FileSize = U32(fh + 2);
    h.DataOffset = U32(fh + 10);

    uint8_t ih[40] = {};
    ReadExactly(stream, ih, 4);
    h.HeaderSize = U32(ih);
    if (h.HeaderSize == 40) {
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

    TRowLayout& layout = p.Rows;
    layout.Width = h.Width;
    layout.Rows = int32_t(rows);
    layout.Bits = h.Bits;
    layout.TopDown = h.Height < 0;
    layout.Keep16 = true;
    const int32_t bits = h.Bits;
    switch (bits) {
    case 1:
    case 4:
    case 8: {
        p.Format = PixelFormatR8G8B8();
        int32_t all = 1 << bits;
        int32_t count =
            h.ColorsUsed >= 1 && h.ColorsUsed <= uint32_t(all) ? int32_t(h.ColorsUsed) : all;
        uint8_t bytes[256 * 4];
        int32_t got = stream->ReadData(bytes, count * h.EntryBytes);
        for (int32_t i = 0; i < got / h.EntryBytes; ++i) {
            const uint8_t* e = bytes + i * h.EntryBytes;
            layout.Table[i] = {e[0], e[1], e[2]};
        }
        break;
    }
    case 16:
        if (h.Compression == 0) {
            p.Format = PixelFormatB5G5R5X1();
        } else {
            Require(h.Compression == 3);
            uint8_t masks[12];
            ReadExactly(stream, masks, 12);
            uint32_t green = U32(masks + 4);
            Require(green == 0x3E0 || green == 0x7E0);
            p.Format = green == 0x3E0 ? PixelFormatB5G5R5X1() : PixelFormatB5G6R5();
        }
        break;
    case 24:
        p.Format = PixelFormatR8G8B8();
        break;
    case 32:
        Require(h.Compression == 0 || h.Compression == 3);
        if (h.Compression == 3) {
            uint8_t masks[12];
            ReadExactly(stream, masks, 12);
            Require(MaskByteOrder(U32(masks), U32(masks + 4), U32(masks + 8), layout.Order));
        }
        p.Format = PixelFormatA8R8G8B8();
        break;
    default:
        Require(false);
    }
    p.Rle = h.Compression == 1 || h.Compression == 2;
    if (p.Rle)
        Require((h.Compression == 1 && bits == 8) || (h.Compression == 2 && bits == 4));
    p.Stride = (bits * width + 31) / 32 * 4;
    p.RowBytes = bits <= 8 ? (bits * width + 7) / 8 : width * (bits / 8);
    return p;
}

// Reads RLE pairs through a block buffer, so that the data need not be held whole.
class TByteSource {
public:
    explicit TByteSource(TStream* stream) : m_stream(stream), m_block(32768) {}
    uint8_t Next() {
        if (m_at == m_count) {
            m_count = m_stream->ReadData(m_block.data(), int32_t(m_block.size()));
            m_at = 0;
            Require(m_count > 0, EndsEarly);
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
    const TBmpPicture p = ReadBmpHeaders(stream);
    const TBmpHeaders& h = p.Headers;
    Require(left >= int64_t(h.FileSize));
    const int64_t width = h.Width;
    const int64_t rows = p.Rows.Rows;
    const int32_t bits = h.Bits;
    const TFColor* table = p.Rows.Table;
    const TByteOrder& order = p.Rows.Order;

    if (!p.Rle) {
        const int64_t stride = p.Stride;
        const int64_t rowBytes = p.RowBytes;
        // Every row must be there: the bitmap is only made once the data is known to exist.
        Require(p.RowsEnd() <= left);
        TOwned<TDirectBitmap> bitmap(new TDirectBitmap(h.Width, int32_t(rows), p.Format));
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

    stream->SetPosition(start + int64_t(h.DataOffset));
    std::vector<uint8_t> indexes(size_t(width * rows), 0);
    DecodeRleIndexes(stream, h.Compression == 2, width, rows, indexes);
    TOwned<TDirectBitmap> bitmap(new TDirectBitmap(h.Width, int32_t(rows), p.Format));
    for (int64_t i = 0; i < rows; ++i) {
        int64_t source = h.Height > 0 ? rows - 1 - i : i;
        const uint8_t* in = indexes.data() + source * width;
        TFColorLine& out = bitmap->ColorRow(int32_t(i));
        for (int64_t x = 0; x < width; ++x)
            out[size_t(x)] = table[in[x]];
    }
    return bitmap;
}

// ---- Levels made as the rows come -----------------------------------------------------------

// Where the rows of a picture go, each with its place (0 = top): the caller fills the buffer
// RowBuffer gives for a place and then calls RowDone with that place.
class TRowSink {
public:
    virtual ~TRowSink() = default;
    virtual uint8_t* RowBuffer(int32_t place) = 0;
    virtual void RowDone(int32_t place) = 0;
};

// The rows of a level bitmap, converted into its format on the way when a converter is given
// (from rows of `rowBytes` bytes).
class TLevelRows : public TRowSink {
public:
    TLevelRows(TSysBitmap& level, TConvertOperator* convert, int32_t rowBytes)
        : m_level(level), m_convert(convert), m_row(convert ? size_t(rowBytes) : 0) {}
    uint8_t* RowBuffer(int32_t place) override {
        return m_convert ? m_row.data() : m_level.ScanLine(place);
    }
    void RowDone(int32_t place) override {
        if (m_convert)
            m_convert->ConvertPixels(m_level.ScanLine(place), m_row.data(), m_level.Width());
    }

private:
    TSysBitmap& m_level;
    TConvertOperator* m_convert;
    std::vector<uint8_t> m_row;
};

// One halving: takes the rows of a picture of width x height one by one, all top first or
// all bottom first, keeps the last three, and hands each row of the halved picture on as soon
// as the rows it is made of have come: row y of rows 2y - 1, 2y and 2y + 1, clamped to the
// picture, as HalveBitmap24 / HalveBitmap32 make it. Rows are paired by their place in the
// picture, so the direction changes nothing but the order in which the halved rows leave.
class THalvingStage : public TRowSink {
public:
    THalvingStage(TSize size, int32_t bytesPerPixel, bool bottomFirst, TRowSink& next)
        : m_height(size.cy), m_halfHeight((size.cy + 1) / 2), m_bottomFirst(bottomFirst),
          m_next(next), m_halve(size.cx, (size.cx + 1) / 2, bytesPerPixel) {
        for (std::vector<uint8_t>& row : m_rows)
            row.resize(size_t(size.cx) * size_t(bytesPerPixel));
    }
    uint8_t* RowBuffer(int32_t place) override { return m_rows[size_t(place % 3)].data(); }
    void RowDone(int32_t place) override {
        // Top first, row y is complete once row 2y + 1 (or the last row) has come; bottom
        // first, once row 2y - 1 (or row 0) has.
        if (!m_bottomFirst) {
            if (place % 2 == 1)
                Emit((place - 1) / 2);
            else if (place == m_height - 1)
                Emit(place / 2);
        } else if (place == 0) {
            Emit(0);
        } else if (place % 2 == 1 && (place + 1) / 2 < m_halfHeight) {
            Emit((place + 1) / 2);
        }
    }

private:
    const uint8_t* Row(int64_t place) const {
        return m_rows[size_t(std::clamp<int64_t>(place, 0, m_height - 1) % 3)].data();
    }
    void Emit(int32_t y) {
        m_halve.Make(Row(2 * int64_t(y) - 1), Row(2 * int64_t(y)), Row(2 * int64_t(y) + 1),
                     m_next.RowBuffer(y));
        m_next.RowDone(y);
    }

    int32_t m_height;
    int32_t m_halfHeight;
    bool m_bottomFirst;
    TRowSink& m_next;
    THalvingRow m_halve;
    std::vector<uint8_t> m_rows[3]; // row p is kept in m_rows[p % 3]
};

// The halvings from a picture of the full size down to level `shift` of it, in pixels of
// `bytesPerPixel` (3 or 4), ending in the level's rows (converted into the level's format by
// `exit` when given); past 1 x 1 a halving changes nothing and is left out. First takes the
// picture's rows, all top first or all bottom first.
class TLevelCascade {
public:
    TLevelCascade(TSize full, int32_t shift, TSysBitmap& level, int32_t bytesPerPixel,
                  bool bottomFirst, TConvertOperator* exit)
        : m_levelRows(level, exit, level.Width() * bytesPerPixel) {
        std::vector<TSize> sizes{full};
        while (int32_t(sizes.size()) <= shift && (sizes.back().cx > 1 || sizes.back().cy > 1))
            sizes.push_back({(sizes.back().cx + 1) / 2, (sizes.back().cy + 1) / 2});
        Assert(level.Width() == sizes.back().cx && level.Height() == sizes.back().cy &&
                   (exit || level.BytesPerPixel() == bytesPerPixel),
               "TLevelCascade - level of a wrong size");
        m_stages.resize(sizes.size() - 1);
        TRowSink* next = &m_levelRows;
        for (size_t k = m_stages.size(); k-- > 0;) {
            m_stages[k] =
                std::make_unique<THalvingStage>(sizes[k], bytesPerPixel, bottomFirst, *next);
            next = m_stages[k].get();
        }
        m_first = next;
    }
    TRowSink& First() { return *m_first; }

private:
    TLevelRows m_levelRows;
    std::vector<std::unique_ptr<THalvingStage>> m_stages;
    TRowSink* m_first = nullptr;
};

// Reports the fraction of the file's rows read; stopped when it answers false.
using TRowProgress = std::function<bool(float fraction)>;

// Hands the memory rows of a file (0 first), converted by the layout and then by `widen`
// when given, to the first sink of a cascade at their place in the picture, and reports
// the progress after each.
class TRowFeed {
public:
    TRowFeed(const TRowLayout& layout, TRowSink& first, TConvertOperator* widen,
             const TRowProgress& progress)
        : m_layout(layout), m_first(first), m_widen(widen), m_progress(progress),
          m_scratch(widen ? size_t(layout.Width) * size_t(layout.OutBytes()) : 0) {}

    // Where the bytes of a memory row may be read so that they are converted where they lie;
    // nullptr when its pixels grow (palettes, widened 16 bits): the row is read elsewhere.
    uint8_t* InPlace(int32_t memoryRow) {
        if (!m_layout.InPlace())
            return nullptr;
        return m_widen ? m_scratch.data() : m_first.RowBuffer(Place(memoryRow));
    }
    // Passes a memory row on: its bytes (or indexes) at `in`, or nullptr when they were read
    // into InPlace. Raises EAbort when the progress says stop.
    void Deliver(int32_t memoryRow, const uint8_t* in, bool indexes) {
        const int32_t place = Place(memoryRow);
        uint8_t* target = m_first.RowBuffer(place);
        if (!m_widen) {
            m_anyAlpha |= m_layout.Convert(in ? in : target, target, indexes);
        } else {
            m_anyAlpha |= m_layout.Convert(in ? in : m_scratch.data(), m_scratch.data(), indexes);
            m_widen->ConvertPixels(target, m_scratch.data(), m_layout.Width);
        }
        m_first.RowDone(place);
        if (m_progress && !m_progress(float(memoryRow + 1) / float(m_layout.Rows)))
            throw EAbort("");
    }
    // Whether a 32-bit row had a pixel with an alpha other than 0.
    bool AnyAlpha() const { return m_anyAlpha; }

private:
    int32_t Place(int32_t memoryRow) const {
        return m_layout.TopDown ? memoryRow : m_layout.Rows - 1 - memoryRow;
    }

    const TRowLayout& m_layout;
    TRowSink& m_first;
    TConvertOperator* m_widen;
    const TRowProgress& m_progress;
    std::vector<uint8_t> m_scratch;
    bool m_anyAlpha = false;
};

// What ReadDibFileLayout reads at most for the headers and the colour table: what a forward
// stream under the readers keeps, so that pixel data starting inside the headers, and a
// decoder declining and putting the stream back, read nothing again.
constexpr int64_t BmpHeadersMaxBytes = 14 + 40 + 256 * 4;

// A level bitmap of LoadBmp's kind: a TSysDirectWrapper over a TDirectBitmap.
TOwned<TSysBitmap> NewDirectLevel(TSize size, TCommonPixelFormat* format) {
    TOwned<TDirectBitmap> rows(new TDirectBitmap(size.cx, size.cy, format));
    TOwned<TSysBitmap> view(new TSysDirectWrapper(rows.get(), true));
    rows.release(); // the view owns it now
    return view;
}

TOwned<TSysBitmap> ReadLevelOf(TStream* data, int32_t index, int64_t maxBytes,
                               const TBmpLevelProgress& progress) {
    const int64_t start = data->Position();
    TForwardStream in(data, BmpHeadersMaxBytes, std::max<int64_t>(maxBytes, 0));
    const TBmpPicture p = ReadBmpHeaders(&in);
    const TBmpHeaders& h = p.Headers;
    // What the BMP's own size allows bounds the reading as the caller's bound does: a file
    // size or rows beyond it are declined before the level is allocated, and RLE data ends
    // there for the reader.
    const int64_t bound = std::min(maxBytes, BmpDataAllowance(p.Rows.Width, p.Rows.Rows));
    Require(int64_t(h.FileSize) <= bound, TooLong);
    Require(p.Rle || p.RowsEnd() <= bound, TooLong);
    in.SetBound(bound);

    // Level 0 has LoadBmp's format. Deeper levels are "A8R8G8B8" halved: 24-bit rows halve as
    // they are, since the alpha 255 they would have halves to 255 and every byte halves alone,
    // and become "A8R8G8B8" at the level's size; 16-bit rows are converted first.
    const TSize full{p.Rows.Width, p.Rows.Rows};
    const size_t pixels = size_t(full.cx) * size_t(full.cy);
    // Charged before the level is allocated, so that a refusal of either costs no allocation.
    TPictureCharge indexCharge;
    if (p.Rle)
        indexCharge = TPictureCharge(int64_t(pixels), "BMP run-length indexes");
    TCommonPixelFormat* argb = PixelFormatA8R8G8B8();
    TOwned<TSysBitmap> level = index == 0 ? NewDirectLevel(full, p.Format)
                                          : CreateSysBitmapOfSize(MipLevelSize(full, index), argb);
    TConvertOperator* widen = nullptr;
    TConvertOperator* exit = nullptr;
    int32_t cascadeBytes = p.Format->BytesPerPixel();
    if (index > 0 && p.Format == PixelFormatR8G8B8())
        exit = ConverterFor(argb, p.Format);
    else if (index > 0 && p.Format != argb) {
        widen = ConverterFor(argb, p.Format);
        cascadeBytes = 4;
    }
    TLevelCascade cascade(full, index, *level, cascadeBytes, !p.Rows.TopDown, exit);
    // Skipping and reading on to the file size ask the progress as the rows do, at the
    // fraction the rows reached.
    float done = 0;
    const TRowProgress rowProgress = [&](float fraction) {
        done = fraction;
        return !progress || progress(fraction, level.get());
    };
    in.SetStep([&] { return rowProgress(done); });
    TRowFeed feed(p.Rows, cascade.First(), widen, rowProgress);

    if (!p.Rle) {
        std::vector<uint8_t> line(size_t(p.RowBytes));
        in.SetPosition(start + int64_t(h.DataOffset));
        TSpanReader rows(&in, p.RowsEnd() - int64_t(h.DataOffset));
        for (int32_t r = 0; r < p.Rows.Rows; ++r) {
            if (r > 0)
                rows.ReadExactly(nullptr, int32_t(p.Stride - p.RowBytes));
            uint8_t* into = feed.InPlace(r);
            rows.ReadExactly(into ? into : line.data(), int32_t(p.RowBytes));
            feed.Deliver(r, into ? nullptr : line.data(), false);
        }
    } else {
        in.SetPosition(start + int64_t(h.DataOffset));
        std::vector<uint8_t> indexes(pixels, 0);
        DecodeRleIndexes(&in, h.Compression == 2, full.cx, full.cy, indexes);
        for (int32_t r = 0; r < full.cy; ++r)
            feed.Deliver(r, indexes.data() + size_t(r) * size_t(full.cx), true);
    }
    // LoadBmp takes data that holds at least the file size the header gives; what follows is
    // never read.
    Require(in.Reaches(start + int64_t(h.FileSize)), EndsEarly);
    return level;
}

} // namespace

int64_t BmpDataAllowance(int32_t width, int32_t height) {
    const int64_t pixels = width > 0 && height > 0 ? int64_t(width) * int64_t(height) : 0;
    return std::min(pixels, BmpMaxPixels) * 4 + BmpHeadersMaxBytes + BmpDataSlack;
}

TOwned<TSysBitmap> ReadBmpLevel(TStream* data, int32_t index, int64_t maxBytes,
                                const TBmpLevelProgress& progress) {
    Assert(index >= 0, "ReadBmpLevel - Index<0");
    try {
        return ReadLevelOf(data, index, maxBytes, progress);
    } catch (const TNotBmp& declined) {
        throw EBmpDeclined(declined.Reason);
    }
}

// ---- The picture decoder: a DIB file's rows, reduced as they come ---------------------------

// What the store knows of its file: the headers, how to open it again, and how its rows turn
// into rows of the picture ("R8G8B8", or "A8R8G8B8" for 32 bits).
struct TDibBitmapStore::TFile : TRowLayout {
    TDibFileLayout Layout;
    TStreamOpener Opener; // empty when the file cannot be opened again

    int32_t BitsPerLevel() const { return Bits == 32 ? 32 : 24; }
    TCommonPixelFormat* Format() const {
        return Bits == 32 ? PixelFormatA8R8G8B8() : PixelFormatR8G8B8();
    }

    // Reads the rows of the file from the stream into `level`, halved `shift` times on the
    // way. Strict: data shorter than the headers promised raises EBmpSourceChanged; otherwise
    // what is missing stays 0, as TFastDIB.LoadFromStream leaves it. For 32 bits, a picture
    // whose alpha bytes are all 0 becomes opaque: reducing zeros gives zeros, so the level can
    // be fixed after the pass.
    void ReadLevel(TStream* stream, int32_t shift, TSysBitmap& level, bool strict,
                   const WideString& name, const TRowProgress& progress) const;
    // Opens the file again, checks that it holds what it held at loading and reads the level.
    void ReadLevelAgain(int32_t shift, TSysBitmap& level, const WideString& name,
                        const TRowProgress& progress) const;
};

namespace {

[[noreturn]] void RaiseChanged(const WideString& name, const char* what) {
    throw EBmpSourceChanged("BMP picture \"" + WideToUTF8(name) + "\": " + what);
}

// The description of the file's rows from its headers, with the channel widths and colour
// table the DIB of the whole read took from them, or false for bit-field masks the
// reader does not take.
bool DescribeFile(const TDibFileLayout& layout, TDibBitmapStore::TFile& file) {
    const TDibInfoHeader& h = layout.Info.Header;
    file.Layout = layout;
    file.Width = h.Width;
    file.Rows = layout.Rows;
    file.Bits = h.BitCount;
    file.TopDown = h.Height < 0;
    if (file.Bits <= 8) {
        // As the DIB keeps them: the colours used, at most the table, all when none is said.
        const uint32_t all = 1u << file.Bits;
        const uint32_t count = h.ClrUsed ? std::min(h.ClrUsed, all) : all;
        for (uint32_t i = 0; i < count; ++i) {
            const TDibQuad& q = layout.Info.Colors[i];
            file.Table[i] = {q.Blue, q.Green, q.Red};
        }
    }
    if (h.Compression == DibCompressionBitFields) {
        const uint32_t red = QuadAsMask(layout.Info.Colors[0]);
        const uint32_t green = QuadAsMask(layout.Info.Colors[1]);
        const uint32_t blue = QuadAsMask(layout.Info.Colors[2]);
        if (file.Bits == 16 && (red || green || blue)) {
            file.RedBits = DibMaskWidth(red);
            file.GreenBits = DibMaskWidth(green);
            file.BlueBits = DibMaskWidth(blue);
        }
        if (file.Bits == 32 && layout.MasksRead && !MaskByteOrder(red, green, blue, file.Order))
            return false;
    }
    return true;
}

} // namespace

void TDibBitmapStore::TFile::ReadLevel(TStream* stream, int32_t shift, TSysBitmap& level,
                                       bool strict, const WideString& name,
                                       const TRowProgress& progress) const {
    TLevelCascade cascade({Width, Rows}, shift, level, OutBytes(), !TopDown, nullptr);
    TRowFeed feed(*this, cascade.First(), nullptr, progress);

    stream->SetPosition(Layout.DataStart);
    if (Layout.Rle()) {
        const bool complete = DecodeDibRLERows(stream, Layout.DataLength, Bits == 4, Width, Rows,
                                               [&](int32_t memoryRow, const uint8_t* indexes) {
                                                   feed.Deliver(memoryRow, indexes, true);
                                               });
        if (strict && !complete)
            RaiseChanged(name, "the file holds less data than when it was loaded");
    } else {
        // 24- and 32-bit rows go straight into the first row buffer; the others are read
        // whole and converted.
        const int64_t stride = Layout.Stride;
        const int64_t direct = InPlace() ? int64_t(Width) * (Bits / 8) : 0;
        std::vector<uint8_t> line(size_t(direct ? stride - direct : stride));
        TSpanReader data(stream, Layout.DataLength);
        bool ended = false;
        for (int32_t r = 0; r < Rows; ++r) {
            const int64_t at = int64_t(r) * stride;
            const int64_t present =
                ended ? 0 : std::clamp<int64_t>(Layout.DataLength - at, 0, stride);
            uint8_t* head = direct ? feed.InPlace(r) : line.data();
            const int64_t headBytes = direct ? direct : stride;
            auto read = [&](uint8_t* into, int64_t want, int64_t wanted) {
                const int64_t n = std::clamp<int64_t>(want, 0, wanted);
                const int32_t got = n > 0 ? data.Read(into, int32_t(n)) : 0;
                if (got < n) {
                    if (strict)
                        RaiseChanged(name, "the file holds less data than when it was loaded");
                    ended = true;
                }
                std::memset(into + std::max(got, 0), 0, size_t(wanted - std::max(got, 0)));
            };
            read(head, present, headBytes);
            if (direct && stride > direct)
                read(line.data(), ended ? 0 : present - direct, stride - direct);
            feed.Deliver(r, direct ? nullptr : line.data(), false);
        }
    }
    if (Bits == 32 && !feed.AnyAlpha())
        for (int32_t y = 0; y < level.Height(); ++y) {
            TFColorA* row = level.Line32(y);
            for (int32_t x = 0; x < level.Width(); ++x)
                row[x].A = 255;
        }
}

void TDibBitmapStore::TFile::ReadLevelAgain(int32_t shift, TSysBitmap& level,
                                            const WideString& name,
                                            const TRowProgress& progress) const {
    TOwned<TStream> stream = Opener();
    if (!stream)
        RaiseChanged(name, "the file is gone");
    if (stream->Size() != Layout.StreamSize)
        RaiseChanged(name, "the file changed since it was loaded");
    stream->SetPosition(Layout.Start);
    TForwardStream reader(stream.get(), BmpHeadersMaxBytes);
    TDibFileLayout again;
    if (!ReadDibFileLayout(&reader, again) || again.HeaderBlock != Layout.HeaderBlock)
        RaiseChanged(name, "the file changed since it was loaded");
    // Without a size a file cut short looks like one that held less from the start.
    ReadLevel(&reader, shift, level, Layout.StreamSize >= 0, name, progress);
}

namespace {

TOwned<TDibBitmap> NewLevelBitmap(TSize size, int32_t bits) {
    TOwned<TFastDIB> dib(new TFastDIB);
    dib->SetSize(size.cx, size.cy, bits);
    TOwned<TDibBitmap> view = dib->CreateBitmapWrapper(true);
    dib.release(); // the view owns the DIB now
    return view;
}

// What the pixels of a level take: the bottom-up DIB of that level's size.
int64_t DibLevelBytes(TSize fullSize, int32_t bitsPerLevel, int32_t index) {
    const TSize size = MipLevelSize(fullSize, std::max(index, 0));
    return (int64_t(size.cx) * bitsPerLevel + 31) / 32 * 4 * size.cy;
}

} // namespace

TDibBitmapStore::TDibBitmapStore(const WideString& name, THookFactory hookFactory, void* hookData,
                                 std::unique_ptr<TFile> file)
    : TSysBitmapStore(name, hookFactory, hookData, file->Format(), file->Width, file->Rows),
      m_file(std::move(file)) {}

TDibBitmapStore::~TDibBitmapStore() = default;

void TDibBitmapStore::Dispose() {
    TSysBitmapStore::Dispose();
    m_whole.reset();
    m_wholeCharge.Reset();
    m_levelCharges.clear();
    m_file.reset(); // and with it the opener's hold on the file's source
}

bool TDibBitmapStore::MakesLevelsOnDemand() const {
    return m_file && m_file->Opener;
}

void TDibBitmapStore::LoadLevel(int32_t index, TMipLevelRecord& level) {
    level = TMipLevelRecord{};
    if (index < 0 || !m_file)
        return;
    if (!MakesLevelsOnDemand()) {
        // Read whole at loading: level 0 stays the store's, deeper levels are halved from it.
        if (index == 0 && m_whole)
            level = TMipLevelRecord{m_whole.get(), false, 0};
        return;
    }
    MakeLevel(index, level);
}

void TDibBitmapStore::MakeLevel(int32_t index, TMipLevelRecord& level) {
    const TFile& file = *m_file;
    const TSize fullSize{file.Width, file.Rows};
    TPictureCharge charge(DibLevelBytes(fullSize, file.BitsPerLevel(), index), "TDibBitmapStore");
    TOwned<TDibBitmap> bitmap = NewLevelBitmap(MipLevelSize(fullSize, index), file.BitsPerLevel());
    file.ReadLevelAgain(index, *bitmap, Name(), [this, &bitmap](float fraction) {
        return DoProgress(fraction, bitmap.get());
    });
    level = TMipLevelRecord{bitmap.release(), true, index};
    m_levelCharges[index] = std::move(charge);
    DoProgress(1.0f, level.Bitmap);
}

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
    auto restore = [&] {
        try {
            stream->SetPosition(start);
        } catch (...) {
        }
    };
    try {
        start = stream->Position();
        // A stream that only reads forward (an inflating entry) serves the headers and, when
        // it cannot be opened again, the rows read after them.
        TForwardStream reader(stream, BmpHeadersMaxBytes);
        TDibFileLayout layout;
        auto file = std::make_unique<TDibBitmapStore::TFile>();
        if (!ReadDibFileLayout(&reader, layout) || !DescribeFile(layout, *file)) {
            restore();
            return nullptr;
        }
        file->Opener = stream->Opener();
        if (file->Opener)
            return TRef<TBitmapStore>::Adopt(
                new TDibBitmapStore(name, hookFactory, hookData, std::move(file)));

        const TSize size{file->Width, file->Rows};
        TPictureCharge charge(DibLevelBytes(size, file->BitsPerLevel(), 0), "TDibBitmapStore");
        TOwned<TDibBitmap> whole = NewLevelBitmap(size, file->BitsPerLevel());
        file->ReadLevel(&reader, 0, *whole, false, name, nullptr);
        auto* store = new TDibBitmapStore(name, hookFactory, hookData, std::move(file));
        store->m_whole.reset(whole.release());
        store->m_wholeCharge = std::move(charge);
        return TRef<TBitmapStore>::Adopt(store);
    } catch (const EOutOfMemory&) {
        restore();
        throw;
    } catch (...) {
    }
    restore();
    return nullptr;
}

void RegisterDibImageLoader() {
    RegisterImageLoader(LoadDibStore, {u".bmp", u".dib"});
}
