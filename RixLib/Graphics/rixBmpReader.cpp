#include "RixLib/Graphics/rixBmpReader.h"

#include "RixLib/Graphics/rixBitmapUtils.h"
#include "RixLib/Win32/FastDIB.h"
#include "RixLib/rixUTF8.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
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

// ---- The picture decoder: a DIB file's rows, reduced as they come ---------------------------

// Where the rows of a picture go, each with its place (0 = top): the caller fills the buffer
// RowBuffer gives for a place and then calls RowDone with that place.
class TRowSink {
public:
    virtual ~TRowSink() = default;
    virtual uint8_t* RowBuffer(int32_t place) = 0;
    virtual void RowDone(int32_t place) = 0;
};

// The rows of a level bitmap.
class TLevelRows : public TRowSink {
public:
    explicit TLevelRows(TSysBitmap& level) : m_level(level) {}
    uint8_t* RowBuffer(int32_t place) override { return m_level.ScanLine(place); }
    void RowDone(int32_t) override {}

private:
    TSysBitmap& m_level;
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

// Reports the fraction of the file's rows read; stopped when it answers false.
using TRowProgress = std::function<bool(float fraction)>;

} // namespace

// What the store knows of its file: the headers, how to open it again, and how its rows turn
// into rows of the picture ("R8G8B8", or "A8R8G8B8" for 32 bits).
struct TDibBitmapStore::TFile {
    TDibFileLayout Layout;
    TStreamOpener Opener; // empty when the file cannot be opened again
    int32_t Width = 0;
    int32_t Rows = 0;
    int32_t Bits = 0;
    bool TopDown = false;
    TFColor Table[256] = {};
    int32_t BlueBits = 5, GreenBits = 5, RedBits = 5; // 16 bits
    TByteOrder Order = StandardByteOrder;             // 32 bits

    int32_t BytesPerPixel() const { return Bits == 32 ? 4 : 3; }
    int32_t BitsPerLevel() const { return Bits == 32 ? 32 : 24; }
    TCommonPixelFormat* Format() const {
        return Bits == 32 ? PixelFormatA8R8G8B8() : PixelFormatR8G8B8();
    }

    // A memory row of the file (its bytes, or for RLE one index a pixel) as a picture row.
    // Answers whether a 32-bit row has a pixel with an alpha other than 0.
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
    // The halvings from the full size down to the level; past 1 x 1 a halving changes nothing.
    std::vector<TSize> sizes{TSize{Width, Rows}};
    while (int32_t(sizes.size()) <= shift && (sizes.back().cx > 1 || sizes.back().cy > 1))
        sizes.push_back({(sizes.back().cx + 1) / 2, (sizes.back().cy + 1) / 2});
    Assert(level.Width() == sizes.back().cx && level.Height() == sizes.back().cy &&
               level.BytesPerPixel() == BytesPerPixel(),
           "TDibBitmapStore - level of a wrong size");
    TLevelRows levelRows(level);
    std::vector<std::unique_ptr<THalvingStage>> stages(sizes.size() - 1);
    TRowSink* next = &levelRows;
    for (size_t k = stages.size(); k-- > 0;) {
        stages[k] = std::make_unique<THalvingStage>(sizes[k], BytesPerPixel(), !TopDown, *next);
        next = stages[k].get();
    }
    TRowSink& first = *next;

    bool anyAlpha = false;
    auto deliver = [&](int32_t memoryRow, const uint8_t* in, bool indexes) {
        const int32_t place = TopDown ? memoryRow : Rows - 1 - memoryRow;
        uint8_t* target = first.RowBuffer(place);
        anyAlpha |= Convert(in ? in : target, target, indexes);
        first.RowDone(place);
        if (progress && !progress(float(memoryRow + 1) / float(Rows)))
            throw EAbort("");
    };

    stream->SetPosition(Layout.DataStart);
    if (Layout.Rle()) {
        const bool complete = DecodeDibRLERows(
            stream, Layout.DataLength, Bits == 4, Width, Rows,
            [&](int32_t memoryRow, const uint8_t* indexes) { deliver(memoryRow, indexes, true); });
        if (strict && !complete)
            RaiseChanged(name, "the file holds less data than when it was loaded");
    } else {
        // 24- and 32-bit rows go straight into the first row buffer; the others are read
        // whole and converted.
        const int64_t stride = Layout.Stride;
        const int64_t direct = Bits >= 24 ? int64_t(Width) * (Bits / 8) : 0;
        std::vector<uint8_t> line(size_t(direct ? stride - direct : stride));
        bool ended = false;
        for (int32_t r = 0; r < Rows; ++r) {
            const int64_t at = int64_t(r) * stride;
            const int64_t present =
                ended ? 0 : std::clamp<int64_t>(Layout.DataLength - at, 0, stride);
            uint8_t* head = direct ? first.RowBuffer(TopDown ? r : Rows - 1 - r) : line.data();
            const int64_t headBytes = direct ? direct : stride;
            auto read = [&](uint8_t* into, int64_t want, int64_t wanted) {
                const int64_t n = std::clamp<int64_t>(want, 0, wanted);
                const int32_t got = n > 0 ? stream->ReadData(into, int32_t(n)) : 0;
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
            deliver(r, direct ? nullptr : line.data(), false);
        }
    }
    if (Bits == 32 && !anyAlpha)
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
    TDibFileLayout again;
    if (!ReadDibFileLayout(stream.get(), again) || again.HeaderBlock != Layout.HeaderBlock)
        RaiseChanged(name, "the file changed since it was loaded");
    ReadLevel(stream.get(), shift, level, true, name, progress);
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
        TDibFileLayout layout;
        auto file = std::make_unique<TDibBitmapStore::TFile>();
        if (!ReadDibFileLayout(stream, layout) || !DescribeFile(layout, *file)) {
            restore();
            return nullptr;
        }
        // A stream of unknown size could not be told from a shorter one later.
        if (layout.StreamSize >= 0)
            file->Opener = stream->Opener();
        if (file->Opener)
            return TRef<TBitmapStore>::Adopt(
                new TDibBitmapStore(name, hookFactory, hookData, std::move(file)));

        const TSize size{file->Width, file->Rows};
        TPictureCharge charge(DibLevelBytes(size, file->BitsPerLevel(), 0), "TDibBitmapStore");
        TOwned<TDibBitmap> whole = NewLevelBitmap(size, file->BitsPerLevel());
        file->ReadLevel(stream, 0, *whole, false, name, nullptr);
        auto* store = new TDibBitmapStore(name, hookFactory, hookData, std::move(file));
        store->m_whole.reset(whole.release());
        store->m_wholeCharge = std::move(charge);
        return TRef<TBitmapStore>::Adopt(store);
    } catch (const EPictureMemory&) {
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
