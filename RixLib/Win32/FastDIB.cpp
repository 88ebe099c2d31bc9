/*
 * Keeps device-independent bitmaps in memory, reads and writes them as BMP, and offers them to the
 * library as bitmaps. Allocate is the centre: it fills the header, channel masks and shifts and
 * obtains the pixels, and sizing, loading and the bitmap factory go through it. Loading has
 * ReadDibFileLayout check the header, then allocates, then reads raw rows or runs the shared RLE
 * decoder. InitializeFastDIBUnit puts the factory in front of the previous one and records the
 * processor features. Rows are addressed in memory order, which for a positive height means bottom
 * row first.
 */
#include "RixLib/Win32/FastDIB.h"

#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrFileStream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

// Counts from the lowest to the highest set bit: 0xF800 has 11 and 15, giving 5. Zero returns
// early because ctz and clz are undefined for it. A gap inside the mask counts as width, so 0x5
// gives 3.
int32_t DibMaskWidth(uint32_t mask) {
    if (mask == 0)
        return 0;
    int32_t low = __builtin_ctz(mask);
    int32_t high = 31 - __builtin_clz(mask);
    return high - low + 1;
}

namespace {

// Assembles the value byte by byte in little-endian order, so neither the host's byte order nor
// the alignment of p matters.
uint32_t GetU32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

uint16_t GetU16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}

void PutU16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void PutU32(uint8_t* p, uint32_t v) {
    PutU16(p, v);
    PutU16(p + 2, v >> 16);
}

// Writes the 40-byte header at fixed offsets, so the file form does not depend on struct padding.
// HeaderFromBytes uses the same offsets, and the two must change together.
void HeaderToBytes(const TDibInfoHeader& h, uint8_t* out) {
    PutU32(out + 0, h.Size);
    PutU32(out + 4, uint32_t(h.Width));
    PutU32(out + 8, uint32_t(h.Height));
    PutU16(out + 12, h.Planes);
    PutU16(out + 14, h.BitCount);
    PutU32(out + 16, h.Compression);
    PutU32(out + 20, h.SizeImage);
    PutU32(out + 24, uint32_t(h.XPelsPerMeter));
    PutU32(out + 28, uint32_t(h.YPelsPerMeter));
    PutU32(out + 32, h.ClrUsed);
    PutU32(out + 36, h.ClrImportant);
}

TDibInfoHeader HeaderFromBytes(const uint8_t* in) {
    TDibInfoHeader h;
    h.Size = GetU32(in + 0);
    h.Width = int32_t(GetU32(in + 4));
    h.Height = int32_t(GetU32(in + 8));
    h.Planes = GetU16(in + 12);
    h.BitCount = GetU16(in + 14);
    h.Compression = GetU32(in + 16);
    h.SizeImage = GetU32(in + 20);
    h.XPelsPerMeter = int32_t(GetU32(in + 24));
    h.YPelsPerMeter = int32_t(GetU32(in + 28));
    h.ClrUsed = GetU32(in + 32);
    h.ClrImportant = GetU32(in + 36);
    return h;
}

bool ValidBitCount(int32_t bits) {
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// Colour counts above what the table can hold would make the writer read past it. Deeper
// DIBs keep no colour table (only masks), so a count there would write masks as colours.
uint32_t ClampColorCount(uint32_t count, int32_t bits) {
    uint32_t limit = bits >= 1 && bits <= 8 ? (1u << bits) : 0u;
    return std::min(count, limit);
}

int64_t StrideOf(int64_t width, int32_t bits) {
    if (bits == 32)
        return width * 4;
    // Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32
    // = 4 words, 16 bytes.
    return (width * bits + 31) / 32 * 4;
}

// Raised inside LoadFromStream for data it does not take.
struct TDeclined {};

TBitmapFactory g_previousFactory = nullptr;
bool g_factoryInstalled = false;

TCPUFeatures& FeatureRecord() {
    static TCPUFeatures record;
    return record;
}

} // namespace

// Channel masks share the storage of the first colour entries, with blue as the lowest byte: mask
// 0xF800 is Green 0xF8 and the rest 0. MaskAsQuad is the inverse.
uint32_t QuadAsMask(const TDibQuad& q) {
    return uint32_t(q.Blue) | (uint32_t(q.Green) << 8) | (uint32_t(q.Red) << 16) |
           (uint32_t(q.Reserved) << 24);
}

TDibQuad MaskAsQuad(uint32_t mask) {
    return {uint8_t(mask), uint8_t(mask >> 8), uint8_t(mask >> 16), uint8_t(mask >> 24)};
}

// ---- TFastDIB ------------------------------------------------------------------------------

TFastDIB::TFastDIB() {
    m_info.Header.Size = 40;
    m_info.Header.Planes = 1;
}

TFastDIB::~TFastDIB() {
    ReleaseMemory();
}

void TFastDIB::Dispose() {
    ReleaseMemory();
    TCommonObject::Dispose();
}

// Puts the original brush and bitmap back into the DC before deleting its own, as GDI does not
// delete objects that are still selected. The owned flags decide what is freed: caller-supplied
// bits are just forgotten, and the bits of a section go with the section. Pointers and flags are
// reset afterwards, so a second call, as from the destructor after Dispose, frees nothing twice.
void TFastDIB::ReleaseMemory() {
#ifdef _WIN32
    HDC dc = static_cast<HDC>(m_dc);
    if (dc) {
        if (m_oldBrush)
            SelectObject(dc, static_cast<HGDIOBJ>(m_oldBrush));
        if (m_oldBitmap)
            SelectObject(dc, static_cast<HGDIOBJ>(m_oldBitmap));
    }
    if (m_brush)
        DeleteObject(static_cast<HGDIOBJ>(m_brush));
    if (dc && m_dcOwned)
        DeleteDC(dc);
    if (m_section && m_sectionOwned)
        DeleteObject(static_cast<HGDIOBJ>(m_section));
#endif
    if (m_bits && m_bitsOwned)
        std::free(m_bits);
    m_dc = m_brush = m_oldBitmap = m_oldBrush = m_section = nullptr;
    m_bits = nullptr;
    m_dcOwned = m_bitsOwned = m_sectionOwned = false;
    m_scanLines.clear();
}

void TFastDIB::SetSize(int32_t width, int32_t height, int32_t bits) {
    Allocate(nullptr, width, 0, 0, 0, bits, height);
}

void TFastDIB::Allocate(void* externalBits, int32_t width, int32_t blueBits, int32_t greenBits,
                        int32_t redBits, int32_t bits, int32_t height) {
    if (bits == 0) {
        bits = ScreenBitsPerPixel();
        if (bits == 16) {
            blueBits = 5;
            greenBits = DisplayGreenBits();
            redBits = 5;
        } else if (bits == 32) {
            blueBits = greenBits = redBits = 8;
        }
    }
    Assert(ValidBitCount(bits), "TFastDIB.Allocate - Unsupported Bit Count");
    Assert(width >= 0, "TFastDIB.Allocate - Negative Width");
    // The widths matter just for 16 and 32 bits, where they must fit the pixel: 5 + 6 + 5 = 16 is
    // allowed, 8 + 8 + 8 at 16 bits is not.
    Assert(blueBits >= 0 && greenBits >= 0 && redBits >= 0 &&
               (bits < 16 || bits == 24 || blueBits + greenBits + redBits <= bits),
           "TFastDIB.Allocate - Channel Widths do not fit");

    // Explicit widths select BitFields, even if they equal the defaults. Zeros select plain RGB,
    // and the default widths are filled in for the masks and shifts; the comparison below sees
    // these final values.
    uint32_t compression = DibCompressionRGB;
    if (blueBits || greenBits || redBits) {
        compression = DibCompressionBitFields;
    } else if (bits == 16) {
        blueBits = greenBits = redBits = 5;
    } else if (bits == 32) {
        blueBits = greenBits = redBits = 8;
    }

    // Bits that neither flag claims were supplied by a caller. Such a DIB does not take the
    // shortcut, so the caller's buffer is let go and own memory obtained. When the shortcut
    // applies, the pixels stay as they are and m_onChange is not called.
    bool external = m_bits && !m_bitsOwned && !m_sectionOwned;
    if (!externalBits && !external && m_info.Header.Width == width &&
        m_info.Header.Height == height && m_info.Header.BitCount == bits &&
        m_blueBits == blueBits && m_greenBits == greenBits && m_redBits == redBits &&
        m_info.Header.Compression == compression)
        return;

    // Widened before the sign change, since the most negative int32_t has no positive counterpart.
    int64_t rows = height < 0 ? -int64_t(height) : int64_t(height);
    int64_t stride = StrideOf(width, bits);
    int64_t imageSize = rows * stride;
    // Checked before any member is changed, so an oversized request leaves the current bitmap
    // intact.
    if (rows > DibMaxSide || width > DibMaxSide || imageSize > DibMaxImageBytes)
        throw EOutOfMemory("TFastDIB.Allocate - Bitmap too large");

    if (bits == 16 || bits == 32) {
        int32_t bg = blueBits + greenBits;
        int32_t all = bg + redBits;
        // Channels are packed from bit 0 as blue, green, red. For 5-6-5, blue is 0x001F, green is
        // 0x07FF without blue = 0x07E0, and red is 0xFFFF without both = 0xF800. The shifts are
        // done in 64 bits because a width of 32 is out of range for a 32-bit one.
        uint32_t blueMask = uint32_t((uint64_t(1) << blueBits) - 1);
        uint32_t greenMask = uint32_t((uint64_t(1) << bg) - 1) & ~blueMask;
        uint32_t redMask =
            (all >= 32 ? 0xFFFFFFFFu : uint32_t((uint64_t(1) << all) - 1)) & ~greenMask & ~blueMask;
        m_info.Colors[0] = MaskAsQuad(redMask);
        m_info.Colors[1] = MaskAsQuad(greenMask);
        m_info.Colors[2] = MaskAsQuad(blueMask);
    }

    ReleaseMemory();
    m_info.Header.Size = 40;
    m_info.Header.Planes = 1;
    m_info.Header.Width = width;
    m_info.Header.Height = height;
    m_info.Header.BitCount = uint16_t(bits);
    m_info.Header.Compression = compression;
    m_info.Header.SizeImage = uint32_t(imageSize);
    m_rows = int32_t(rows);
    m_blueBits = uint8_t(blueBits);
    m_greenBits = uint8_t(greenBits);
    m_redBits = uint8_t(redBits);
    m_blueShr = uint8_t(blueBits < 8 ? 8 - blueBits : 0);
    m_greenShr = uint8_t(greenBits < 8 ? 8 - greenBits : 0);
    m_redShr = uint8_t(redBits < 8 ? 8 - redBits : 0);
    m_greenShl = uint8_t(blueBits);
    m_redShl = uint8_t(blueBits + greenBits);
    m_bytesPerRow = int32_t(stride);
    // Padding bytes at the end of a row: 5 pixels of 24 bits fill 15 of 16 bytes, so the gap is 1.
    m_gap = bits == 32 ? 0 : int32_t(stride - (int64_t(width) * bits + 7) / 8);

    // No owned flag is set for these bits, so ReleaseMemory leaves them to the caller, who has to
    // keep them alive while this DIB uses them.
    if (externalBits) {
        m_bits = static_cast<uint8_t*>(externalBits);
    } else if (imageSize > 0) {
#ifdef _WIN32
        if (m_useSection) {
            void* bitsOut = nullptr;
            // The section takes its masks or colour table from m_info, so both must be in place
            // before this call.
            HBITMAP section =
                CreateDIBSection(nullptr, reinterpret_cast<const BITMAPINFO*>(&m_info),
                                 DIB_RGB_COLORS, &bitsOut, nullptr, 0);
            if (!section || !bitsOut) {
                if (section)
                    DeleteObject(section);
                throw EOutOfMemory("TFastDIB.Allocate - CreateDIBSection failed");
            }
            m_section = section;
            m_sectionOwned = true;
            m_bits = static_cast<uint8_t*>(bitsOut);
            // The DIB works without a DC too: Draw then sends the pixels with StretchDIBits, while
            // brushes and fills need the DC.
            HDC dc = CreateCompatibleDC(nullptr);
            if (dc) {
                m_dc = dc;
                m_dcOwned = true;
                m_oldBitmap = SelectObject(dc, section);
            }
        }
#endif
        // No pixels yet means that sections are switched off or do not exist on this platform;
        // calloc makes the new bitmap start out all zero.
        if (!m_bits) {
            m_bits = static_cast<uint8_t*>(std::calloc(size_t(imageSize), 1));
            if (!m_bits)
                throw EOutOfMemory("TFastDIB.Allocate - Out of memory");
            m_bitsOwned = true;
        }
    }
    RebuildScanLines();
    if (m_onChange.Code)
        m_onChange.Code(m_onChange.Data, this);
}

void TFastDIB::RebuildScanLines() {
    m_scanLines.assign(size_t(m_rows), nullptr);
    if (!m_bits)
        return;
    for (int32_t i = 0; i < m_rows; ++i)
        m_scanLines[size_t(i)] = m_bits + size_t(i) * size_t(m_bytesPerRow);
}

void TFastDIB::SyncColorTable() {
#ifdef _WIN32
    // A DIB section has its own copy of the colour table, so edits to m_info.Colors reach drawing
    // from the DC through this call.
    if (m_dc && BitCount() <= 8)
        SetDIBColorTable(static_cast<HDC>(m_dc), 0, 1u << BitCount(),
                         reinterpret_cast<const RGBQUAD*>(m_info.Colors));
#endif
}

void TFastDIB::SetBitmapInfo(const TDibInfo& info) {
    const TDibInfoHeader& h = info.Header;
    int32_t bits = h.BitCount;
    int32_t blue = 0, green = 0, red = 0;
    if ((bits == 16 || bits == 32) && h.Compression == DibCompressionBitFields) {
        // Just the widths of the masks are passed on; Allocate rebuilds the positions, and with
        // them the stored masks, from these.
        red = DibMaskWidth(QuadAsMask(info.Colors[0]));
        green = DibMaskWidth(QuadAsMask(info.Colors[1]));
        blue = DibMaskWidth(QuadAsMask(info.Colors[2]));
    }
    // Copied before Allocate because a new section takes its colours from m_info. The
    // SyncColorTable call at the end serves the case where Allocate keeps the existing section.
    if (bits <= 8)
        std::memcpy(m_info.Colors, info.Colors, sizeof(m_info.Colors));
    Allocate(nullptr, h.Width, blue, green, red, bits, h.Height);
    m_info.Header.ClrUsed = ClampColorCount(h.ClrUsed, bits);
    m_info.Header.ClrImportant = ClampColorCount(h.ClrImportant, bits);
    m_info.Header.XPelsPerMeter = h.XPelsPerMeter;
    m_info.Header.YPelsPerMeter = h.YPelsPerMeter;
    if (bits <= 8)
        SyncColorTable();
}

void TFastDIB::CopyFrom(const TFastDIB& other, bool pixels) {
    SetBitmapInfo(other.m_info);
    if (pixels && m_bits && other.m_bits)
        std::memcpy(m_bits, other.m_bits, std::min(ImageSize(), other.ImageSize()));
}

// ---- RLE -------------------------------------------------------------------------------------

namespace {

// RLE data held in memory.
struct TRleBuffer {
    const uint8_t* Data;
    size_t Length;
    size_t At = 0;

    bool Pair(uint8_t& a, uint8_t& b) {
        if (At + 1 >= Length)
            return false;
        a = Data[At];
        b = Data[At + 1];
        At += 2;
        return true;
    }
    bool Byte(uint8_t& b) {
        if (At >= Length)
            return false;
        b = Data[At++];
        return true;
    }
    void Skip(size_t n) { At += n; }
};

// RLE data read from a stream in blocks, at most Left bytes. Short is set when the stream
// ended before the decoder had the bytes it wanted within that limit.
struct TRleStream {
    TStream* Stream;
    int64_t Left;
    std::vector<uint8_t> Block = std::vector<uint8_t>(32768);
    size_t At = 0;
    size_t Count = 0;
    bool Short = false;

    bool Byte(uint8_t& b) {
        if (At == Count) {
            const int32_t want = int32_t(std::min<int64_t>(Left, int64_t(Block.size())));
            const int32_t got = want > 0 ? Stream->ReadData(Block.data(), want) : 0;
            if (got <= 0) {
                // Using up Left is a normal end. Short is set just when the stream delivered
                // nothing although Left still allowed bytes.
                Short = Left > 0;
                return false;
            }
            Left -= got;
            Count = size_t(got);
            At = 0;
        }
        b = Block[At++];
        return true;
    }
    bool Pair(uint8_t& a, uint8_t& b) {
        if (!Byte(a))
            return false;
        return Byte(b);
    }
    void Skip(size_t n) {
        uint8_t ignored;
        for (size_t i = 0; i < n && Byte(ignored); ++i) {
        }
    }
};

// Positions are 64-bit: deltas may push them far past any row before the data runs out.
template <bool Four>
struct TRleDibCursor {
    TFastDIB& Dib;
    int64_t X = 0;
    int64_t Row = 0;

    void Put(uint8_t value) {
        if (Row >= 0 && Row < Dib.RowCount() && X < Dib.Width()) {
            if constexpr (Four) {
                // Even positions use the high half of the byte: X 5 is the low half of byte 2. The
                // value must be below 16, which DecodeRLE ensures in its 4-bit form.
                uint8_t& b = Dib.ScanLine(int32_t(Row))[X >> 1];
                b = (X & 1) ? uint8_t((b & 0xF0) | value) : uint8_t((b & 0x0F) | (value << 4));
            } else {
                Dib.ScanLine(int32_t(Row))[X] = value;
            }
        }
        // Counts on beyond the row's end too, so overlong runs are cut off and do not wrap into
        // the next row.
        ++X;
    }
};

// Hands the rows out as they are finished, each once and in order, one index a byte.
struct TRleRowCursor {
    const TDibRleRowSink& Sink;
    int32_t Rows;
    std::vector<uint8_t> Line;
    int64_t X = 0;
    int64_t Row = 0;
    int32_t Given = 0; // the row Line holds; those before it are handed out

    void CatchUp(int64_t row) {
        // With Given 2 and row 5 this hands out row 2 as drawn and rows 3 and 4 as zeros, because
        // Line is cleared after each call. The sink gets the same buffer every time and has to
        // copy what it wants to keep.
        while (Given < std::min<int64_t>(row, Rows)) {
            Sink(Given, Line.data());
            std::fill(Line.begin(), Line.end(), uint8_t(0));
            ++Given;
        }
    }
    void Put(uint8_t value) {
        if (Row < Rows) {
            CatchUp(Row);
            if (X < int64_t(Line.size()))
                Line[size_t(X)] = value;
        }
        ++X;
    }
};

// The one RLE decoder: pairs of bytes from the input into the cursor, memory row 0 upward,
// until the end-of-bitmap escape, the end of the data or the row count.
template <bool Four, class TInput, class TCursor>
void DecodeRLE(TInput& in, TCursor& c, int64_t rows) {
    uint8_t n = 0, v = 0;
    while (c.Row < rows && in.Pair(n, v)) {
        // An encoded run draws n pixels of v. In the 4-bit form the two halves alternate, so 5 and
        // 0x12 draw 1, 2, 1, 2, 1.
        if (n > 0) {
            for (int i = 0; i < n; ++i) {
                if constexpr (Four)
                    c.Put(i & 1 ? (v & 0x0F) : (v >> 4));
                else
                    c.Put(v);
            }
            continue;
        }
        switch (v) {
        case 0:
            c.X = 0;
            ++c.Row;
            break;
        case 1:
            return;
        case 2: {
            uint8_t dx = 0, dy = 0;
            if (!in.Pair(dx, dy))
                return;
            c.X += dx;
            c.Row += dy;
            break;
        }
        default: {
            // Literal pixels are padded to an even number of bytes: 5 pixels of 4 bits take 3
            // bytes, so one more is skipped after them.
            const size_t bytes = Four ? (size_t(v) + 1) / 2 : size_t(v);
            uint8_t b = 0;
            for (int i = 0; i < v; ++i) {
                if ((!Four || (i & 1) == 0) && !in.Byte(b))
                    return;
                if constexpr (Four)
                    c.Put(i & 1 ? (b & 0x0F) : (b >> 4));
                else
                    c.Put(b);
            }
            in.Skip(bytes & 1);
            break;
        }
        }
    }
}

template <bool Four>
void DecodeIntoDib(TFastDIB& dib, const uint8_t* data, size_t length) {
    if (!dib.Bits())
        return;
    TRleBuffer in{data, length};
    TRleDibCursor<Four> c{dib};
    DecodeRLE<Four>(in, c, dib.RowCount());
}

} // namespace

void DecodeDibRLE8(TFastDIB& dib, const uint8_t* data, size_t length) {
    DecodeIntoDib<false>(dib, data, length);
}

void DecodeDibRLE4(TFastDIB& dib, const uint8_t* data, size_t length) {
    DecodeIntoDib<true>(dib, data, length);
}

bool DecodeDibRLERows(TStream* stream, int64_t length, bool four, int32_t width, int32_t rows,
                      const TDibRleRowSink& sink) {
    TRleStream in{stream, std::max<int64_t>(length, 0)};
    TRleRowCursor c{sink, std::max(rows, 0), std::vector<uint8_t>(size_t(std::max(width, 0)))};
    if (four)
        DecodeRLE<true>(in, c, c.Rows);
    else
        DecodeRLE<false>(in, c, c.Rows);
    // Rows after the end of the data are handed out as well, so the sink sees all of them even for
    // cut or empty data; the return value tells whether the stream ended too early.
    c.CatchUp(c.Rows);
    return !in.Short;
}

// ---- Reading and writing BMP ---------------------------------------------------------------

bool ReadDibFileLayout(TStream* stream, TDibFileLayout& layout) {
    try {
        layout = TDibFileLayout{};
        const int64_t start = stream->Position();
        const int64_t size = stream->Size();
        // 1078 covers the longest head read here: 54 bytes of headers and 256 colours of 4 bytes.
        // With a negative size the length is unknown, and the full amount is tried.
        const int64_t remaining = size < 0 ? 1078 : size - start;
        const int32_t want = int32_t(std::clamp<int64_t>(remaining, 0, 1078));
        uint8_t block[1078] = {};
        const int32_t got = stream->ReadData(block, want);
        if (got < 26 || block[0] != 'B' || block[1] != 'M')
            return false;
        const uint32_t fileSize = GetU32(block + 2);
        const uint32_t dataOffset = GetU32(block + 10);
        const uint32_t headerSize = GetU32(block + 14);

        TDibInfo& info = layout.Info;
        if (headerSize == 40) {
            if (got < 54)
                return false;
            info.Header = HeaderFromBytes(block + 14);
            // Only the table itself: the bytes after it are pixels, not colours.
            const TDibInfoHeader& ih = info.Header;
            int32_t tableBytes = 0;
            if (ih.BitCount >= 1 && ih.BitCount <= 8) {
                // A count of 0 or above the maximum means the full table: at 4 bits, ClrUsed 10
                // takes 40 bytes and ClrUsed 0 takes 64.
                uint32_t all = 1u << ih.BitCount;
                tableBytes = int32_t(ih.ClrUsed >= 1 && ih.ClrUsed <= all ? ih.ClrUsed : all) * 4;
            } else if (ih.Compression == DibCompressionBitFields) {
                tableBytes = 12;
            }
            std::memcpy(info.Colors, block + 54, size_t(std::min(got - 54, tableBytes)));
            layout.MasksRead = ih.Compression == DibCompressionBitFields && got >= 66;
        } else if (headerSize == 12) {
            // The 12-byte header has unsigned 16-bit sizes and colours of 3 bytes; the table is
            // limited to the whole entries read, (got - 26) / 3.
            info.Header.Width = GetU16(block + 18);
            info.Header.Height = GetU16(block + 20);
            info.Header.Planes = GetU16(block + 22);
            info.Header.BitCount = GetU16(block + 24);
            if (info.Header.BitCount >= 1 && info.Header.BitCount <= 8) {
                int32_t entries = std::min<int32_t>(1 << info.Header.BitCount, (got - 26) / 3);
                for (int32_t i = 0; i < entries; ++i) {
                    const uint8_t* e = block + 26 + i * 3;
                    info.Colors[i] = {e[0], e[1], e[2], 0};
                }
            }
        } else {
            // Later header versions keep their masks and colour spaces inside the header;
            // declining lets another reader or the error picture take over.
            return false;
        }

        const TDibInfoHeader& h = info.Header;
        const int64_t rows = h.Height < 0 ? -int64_t(h.Height) : int64_t(h.Height);
        const int32_t bits = h.BitCount;
        const bool rle = h.Compression == DibCompressionRLE8 || h.Compression == DibCompressionRLE4;
        if (h.Width <= 0 || h.Width > DibMaxSide || rows == 0 || rows > DibMaxSide ||
            !ValidBitCount(bits) || h.Compression > DibCompressionBitFields)
            return false;
        // RLE must match its depth, and its rows run upward, so a negative height is refused.
        if ((h.Compression == DibCompressionRLE8 && bits != 8) ||
            (h.Compression == DibCompressionRLE4 && bits != 4) || (rle && h.Height < 0))
            return false;
        if (h.Compression == DibCompressionBitFields) {
            if (bits != 16 && bits != 32)
                return false;
            int64_t sum = int64_t(DibMaskWidth(QuadAsMask(info.Colors[0]))) +
                          DibMaskWidth(QuadAsMask(info.Colors[1])) +
                          DibMaskWidth(QuadAsMask(info.Colors[2]));
            // Keeps Allocate's check of the channel widths from failing later on.
            if (sum > bits)
                return false;
        }
        const int64_t stride = StrideOf(h.Width, bits);
        const int64_t imageBytes = rows * stride;
        if (imageBytes > DibMaxImageBytes)
            return false;
        const int64_t dataStart = start + int64_t(dataOffset);
        // Only uncompressed rows tell from their size how much data they need; RLE data may
        // end early by design and stays bounded by DibMaxImageBytes.
        if (!rle && size >= 0) {
            // A header that announces far more pixels than follow is refused before memory is
            // allocated for it; the factor and the slack let a moderately cut file through.
            const int64_t present = std::max<int64_t>(size - dataStart, 0);
            if (imageBytes > DibShortDataFactor * present + DibShortDataSlack)
                return false;
        }
        // With an unknown size the bound allows two bytes per image byte, two per row and two for
        // the end: 4 by 2 pixels of 8 bits give 8 * 2 + 4 + 2 = 22.
        int64_t afterOffset = size < 0 ? imageBytes * 2 + 2 * rows + 2 : size - dataStart;
        afterOffset = std::max<int64_t>(afterOffset, 0);
        if (rle) {
            const int64_t declared = int64_t(fileSize) - int64_t(dataOffset);
            layout.DataLength =
                std::clamp<int64_t>(std::min(declared, afterOffset), 0, DibMaxImageBytes);
        } else {
            layout.DataLength = std::min<int64_t>(imageBytes, afterOffset);
        }
        layout.Start = start;
        layout.StreamSize = size;
        layout.DataStart = dataStart;
        layout.Rows = int32_t(rows);
        layout.Stride = stride;
        layout.HeaderBlock.assign(block, block + got);
        return true;
    } catch (const EOutOfMemory&) {
        throw;
    } catch (...) {
        return false;
    }
}

bool TFastDIB::LoadFromStream(TStream* stream, bool fixAlpha) {
    try {
        TDibFileLayout layout;
        if (!ReadDibFileLayout(stream, layout))
            throw TDeclined();
        SetBitmapInfo(layout.Info);
        stream->SetPosition(layout.DataStart);
        const uint32_t compression = layout.Info.Header.Compression;
        if (layout.Rle()) {
            std::vector<uint8_t> data(static_cast<size_t>(layout.DataLength));
            int32_t read = layout.DataLength > 0
                               ? stream->ReadData(data.data(), int32_t(layout.DataLength))
                               : 0;
            data.resize(size_t(std::max(read, 0)));
            if (compression == DibCompressionRLE8)
                DecodeDibRLE8(*this, data.data(), data.size());
            else
                DecodeDibRLE4(*this, data.data(), data.size());
        } else if (layout.DataLength > 0 && m_bits) {
            // This fits, since DataLength is at most Stride * Rows, the same size Allocate
            // computes from this header.
            stream->ReadData(m_bits, int32_t(layout.DataLength));
        }
        if (fixAlpha && BitCount() == 32)
            FixAlpha();
        return true;
    } catch (...) {
        try {
            // A failed load leaves an empty 24-bit DIB. Allocate runs the change callback, which
            // may throw as well, and the inner catch keeps this function to its plain false.
            SetSize(0, 0, 24);
        } catch (...) {
        }
        return false;
    }
}

void TFastDIB::SaveToStream(TStream* stream) const {
    const TDibInfoHeader& h = m_info.Header;
    // An 8-bit DIB with ClrUsed 0 gets 256 * 4 = 1024 table bytes, so its pixels start at 1078.
    // Allocate never stores an RLE code, so a loaded RLE file is written back as plain rows.
    uint32_t tableSize = 0;
    if (h.ClrUsed)
        tableSize = ClampColorCount(h.ClrUsed, h.BitCount) * 4;
    else if (h.Compression == DibCompressionBitFields)
        tableSize = 12;
    else if (h.BitCount >= 1 && h.BitCount <= 8)
        tableSize = (1u << h.BitCount) * 4;

    uint8_t head[54];
    // 19778 is 0x4D42, the letters BM in little-endian order, as ReadDibFileLayout expects them.
    PutU16(head + 0, 19778);
    PutU32(head + 2, h.SizeImage + tableSize + 54);
    PutU16(head + 6, 0);
    PutU16(head + 8, 0);
    PutU32(head + 10, tableSize + 54);
    HeaderToBytes(h, head + 14);
    auto put = [&](const void* bytes, uint32_t count) {
        if (count && stream->WriteData(bytes, int32_t(count)) != int32_t(count))
            throw EStreamWriteError();
    };
    put(head, 54);
    put(m_info.Colors, tableSize);
    if (m_bits)
        put(m_bits, h.SizeImage);
}

void TFastDIB::SaveToFile(const WideString& name) const {
    TFileStream file(name, FileCreateAlways, 0, FileGenericWrite);
    SaveToStream(&file);
}

// ---- GDI -------------------------------------------------------------------------------------

void TFastDIB::Draw(void* dc, int32_t x, int32_t y) const {
#ifdef _WIN32
    HDC target = static_cast<HDC>(dc);
    if (m_dc)
        BitBlt(target, x, y, Width(), m_rows, static_cast<HDC>(m_dc), 0, 0, SRCCOPY);
    else if (m_bits)
        StretchDIBits(target, x, y, Width(), m_rows, 0, 0, Width(), m_rows, m_bits,
                      reinterpret_cast<const BITMAPINFO*>(&m_info), DIB_RGB_COLORS, SRCCOPY);
    // GDI may batch calls; flushing makes sure they are done before the caller touches the pixels
    // directly.
    GdiFlush();
#else
    (void)dc;
    (void)x;
    (void)y;
#endif
}

void TFastDIB::SetBrush(uint32_t style, int32_t hatch, uint32_t colour) {
#ifdef _WIN32
    LOGBRUSH lb{style, COLORREF(colour), ULONG_PTR(hatch)};
    HBRUSH brush = CreateBrushIndirect(&lb);
    if (m_dc && brush) {
        HGDIOBJ previous = SelectObject(static_cast<HDC>(m_dc), brush);
        // The first brush replaced is the DC's own, and ReleaseMemory has to select that one back.
        // Later ones are earlier brushes of this DIB, deleted below once the new one has taken
        // their place in the DC.
        if (!m_oldBrush)
            m_oldBrush = previous;
    }
    if (m_brush)
        DeleteObject(static_cast<HGDIOBJ>(m_brush));
    m_brush = brush;
#else
    (void)hatch;
    // Only solid brushes are painted on the host; any other style paints nothing.
    m_brush = style == 0 ? this : nullptr;
#endif
    m_brushColour = colour;
}

void TFastDIB::FillRect(const TRect& rect) {
#ifdef _WIN32
    if (m_dc && m_brush) {
        RECT r{rect.Left, rect.Top, rect.Right, rect.Bottom};
        ::FillRect(static_cast<HDC>(m_dc), &r, static_cast<HBRUSH>(m_brush));
        GdiFlush();
    }
#else
    if (!m_brush || !m_bits || (BitCount() != 24 && BitCount() != 32))
        return;
    TRect r;
    if (!IntersectRect(r, rect, MakeRect(0, 0, Width(), m_rows)))
        return;
    // Red is the lowest byte of the colour: 0x00FF8000 gives red 0, green 0x80 and blue 0xFF.
    uint8_t red = uint8_t(m_brushColour), green = uint8_t(m_brushColour >> 8),
            blue = uint8_t(m_brushColour >> 16);
    for (int32_t y = r.Top; y < r.Bottom; ++y) {
        // y counts from the top while a positive height stores the bottom row first: with 10 rows,
        // y 0 is memory row 9.
        int32_t memoryRow = Height() > 0 ? m_rows - 1 - y : y;
        for (int32_t x = r.Left; x < r.Right; ++x) {
            if (BitCount() == 24)
                Pixels24(memoryRow)[x] = {blue, green, red};
            else
                Pixels32(memoryRow)[x] = {blue, green, red, 0};
        }
    }
#endif
}

void TFastDIB::FixAlpha() {
    Assert(BitCount() == 32, "TFastDIB.FixAlpha - Only 32 bit DIB supported");
    // One nonzero alpha anywhere means the channel is in use, and it stays untouched. Just an
    // all-zero channel, which would blend as fully transparent, is made opaque by the second pass.
    for (int32_t y = 0; y < m_rows; ++y) {
        const TFColorA* row = Pixels32(y);
        for (int32_t x = 0; x < Width(); ++x)
            if (row[x].A != 0)
                return;
    }
    for (int32_t y = 0; y < m_rows; ++y) {
        TFColorA* row = Pixels32(y);
        for (int32_t x = 0; x < Width(); ++x)
            row[x].A = 255;
    }
}

TOwned<TDibBitmap> TFastDIB::CreateBitmapWrapper(bool owned) {
    return TOwned<TDibBitmap>(new TDibBitmap(this, PixelFormatForDib(*this), owned));
}

// ---- Formats and the bitmap view -------------------------------------------------------------

TCommonPixelFormat* PixelFormatForBits(int32_t bits) {
    switch (bits) {
    case 8:
        return PixelFormatY8();
    // Not a depth a DIB can have but a way to ask for 5-5-5, as 16 means 5-6-5 here.
    case 15:
        return PixelFormatB5G5R5X1();
    case 16:
        return PixelFormatB5G6R5();
    case 24:
        return PixelFormatR8G8B8();
    case 32:
        return PixelFormatA8R8G8B8();
    default:
        AssertFailed("PixelFormatForBits - Unsupported Bit Count");
    }
}

TCommonPixelFormat* PixelFormatForDib(const TFastDIB& dib) {
    // The header says 16 for both layouts; the green width tells them apart.
    if (dib.BitCount() == 16 && dib.GreenBits() == 5)
        return PixelFormatB5G5R5X1();
    return PixelFormatForBits(dib.BitCount());
}

namespace {

// Lists rows top first whatever the memory order: with 3 rows and a positive height, view row 0 is
// memory row 2. The pointers lead into the DIB's own memory, so they hold until it is reallocated
// or released.
TScanLines ViewRows(TFastDIB* dib) {
    Assert(dib != nullptr, "TDibBitmap.Create - DIB not Assigned");
    TScanLines rows(size_t(dib->RowCount()));
    int32_t n = dib->RowCount();
    for (int32_t i = 0; i < n; ++i)
        rows[size_t(i)] = dib->Height() > 0 ? dib->ScanLine(n - 1 - i) : dib->ScanLine(i);
    return rows;
}

} // namespace

TDibBitmap::TDibBitmap(TFastDIB* dib, TCommonPixelFormat* format, bool owned)
    : TSysBitmap(TSize{dib ? dib->Width() : 0, dib ? dib->RowCount() : 0}, ViewRows(dib), format),
      m_dib(dib), m_owned(false) {
    Assert(format && dib->BitCount() == format->BitsPerPixel(), "Pixel Formats Not Compatible");
    // Set after the check has passed, so a failed check leaves the DIB with the caller.
    // DibBitmapFactory relies on this and gives up its own pointer only afterwards.
    m_owned = owned;
}

void TDibBitmap::Dispose() {
    if (m_owned) {
        TFastDIB* dib = std::exchange(m_dib, nullptr);
        FreeObject(dib);
    }
    TSysBitmap::Dispose();
}

const TBitmapClass* TDibBitmap::ClassInfo() {
    static const TBitmapClass info{"TDibBitmap", TSysBitmap::ClassInfo()};
    return &info;
}

TOwned<TBitmap> DibBitmapFactory(int32_t width, int32_t height, TCommonPixelFormat* format,
                                 const TProgressMethod& progress, const TBitmap* source,
                                 const TBitmapClass* wanted) {
    int32_t bits = format ? format->BitsPerPixel() : 0;
    // The depth list is tested before PixelFormatForBits, which asserts on other depths. The
    // format comparison then turns away a 5-5-5 request, because 16 bits stand for 5-6-5 there.
    if (wanted == TDibBitmap::ClassInfo() &&
        (bits == 8 || bits == 16 || bits == 24 || bits == 32) &&
        PixelFormatForBits(bits) == format && width >= 0 && height >= 0) {
        TOwned<TFastDIB> dib(new TFastDIB);
        // SetSize would choose 5-5-5, which does not match the format asked for.
        if (bits == 16)
            dib->Allocate(nullptr, width, 5, 6, 5, 16, height);
        else
            dib->SetSize(width, height, bits);
        if (bits == 8) {
            for (int i = 0; i < 256; ++i)
                dib->Colors()[i] = {uint8_t(i), uint8_t(i), uint8_t(i), 0};
            dib->SyncColorTable();
        }
        TOwned<TDibBitmap> made(new TDibBitmap(dib.get(), format, true));
        dib.release();
        made->SetProgress(progress);
        if (source)
            made->DrawBitmap(*source);
        return TOwned<TBitmap>(made.release());
    }
    if (g_previousFactory)
        return g_previousFactory(width, height, format, progress, source, wanted);
    return DefaultBitmapFactory(width, height, format, progress, source, wanted);
}

// ---- Display queries -------------------------------------------------------------------------

int32_t ScreenBitsPerPixel() {
#ifdef _WIN32
    HDC screen = GetDC(nullptr);
    int32_t bits = GetDeviceCaps(screen, BITSPIXEL);
    ReleaseDC(nullptr, screen);
    return bits;
#else
    return 32;
#endif
}

int32_t DisplayGreenBits() {
#ifdef _WIN32
    static const int32_t green = [] {
        HDC screen = GetDC(nullptr);
        HDC dc = CreateCompatibleDC(screen);
        HBITMAP bitmap = CreateCompatibleBitmap(screen, 1, 1);
        HGDIOBJ old = SelectObject(dc, bitmap);
        // Writes green 100 and reads it back: 6 bits store steps of 4, which can hold 100, while 5
        // bits store steps of 8 and come back lower, near 96. The result is measured once and kept
        // for the process.
        SetPixel(dc, 0, 0, 0x00006400);
        COLORREF back = GetPixel(dc, 0, 0);
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
        ReleaseDC(nullptr, screen);
        return GetGValue(back) < 100 ? 5 : 6;
    }();
    return green;
#else
    return 6;
#endif
}

// ---- Processor features ----------------------------------------------------------------------

TCPUFeatures DecodeCPUFeatures(const TCPUIDAnswers& a, uint32_t processorCount) {
    TCPUFeatures r;
    if (a.HasCPUID && a.MaxLeaf >= 1) {
        char vendor[12];
        std::memcpy(vendor, &a.VendorEBX, 4);
        std::memcpy(vendor + 4, &a.VendorEDX, 4);
        std::memcpy(vendor + 8, &a.VendorECX, 4);
        r.Vendor.assign(vendor, strnlen(vendor, 12));
        // An EAX of 0x306A9 gives family 6 and model 10.
        r.Family = uint8_t((a.Leaf1EAX >> 8) & 0x0F);
        r.Model = uint8_t((a.Leaf1EAX >> 4) & 0x0F);
        if (a.Leaf1EDX & (1u << 15))
            r.Flags |= CPUFeatureCMOV;
        if (a.Leaf1EDX & (1u << 23))
            r.Flags |= CPUFeatureMMX;
        if (a.Leaf1EDX & (1u << 25))
            r.Flags |= CPUFeatureSSE;
        if (a.Leaf1EDX & (1u << 26))
            r.Flags |= CPUFeatureSSE2;
        if (a.MaxExtendedLeaf > 0x80000000u) {
            if (a.Extended1EDX & (1u << 22))
                r.Flags |= CPUFeatureMMXExt;
            if (a.Extended1EDX & (1u << 31))
                r.Flags |= CPUFeature3DNow;
            if (a.Extended1EDX & (1u << 30))
                r.Flags |= CPUFeature3DNowExt;
        }
    }
    r.ProcessorCount = uint8_t(processorCount);
    return r;
}

void DetectCPUFeatures() {
    // Raw answers are gathered here and interpreted by DecodeCPUFeatures. On other processors they
    // keep their initial state, and just the processor count is filled in.
    TCPUIDAnswers a;
#if defined(__i386__) || defined(__x86_64__)
    // On i386 this also toggles the ID flag of EFLAGS and answers 0 without CPUID.
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    a.MaxLeaf = __get_cpuid_max(0, nullptr);
    a.HasCPUID = a.MaxLeaf != 0;
    if (a.HasCPUID) {
        __cpuid(0, eax, ebx, ecx, edx);
        a.VendorEBX = ebx;
        a.VendorECX = ecx;
        a.VendorEDX = edx;
        __cpuid(1, eax, ebx, ecx, edx);
        a.Leaf1EAX = eax;
        a.Leaf1EDX = edx;
        a.MaxExtendedLeaf = __get_cpuid_max(0x80000000u, nullptr);
        if (a.MaxExtendedLeaf > 0x80000000u) {
            __cpuid(0x80000001u, eax, ebx, ecx, edx);
            a.Extended1EDX = edx;
        }
    }
#endif
    uint32_t processors = 0;
#ifdef _WIN32
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    processors = si.dwNumberOfProcessors;
#else
    processors = std::thread::hardware_concurrency();
#endif
    FeatureRecord() = DecodeCPUFeatures(a, processors);
}

// Returns the shared record, which holds default values until DetectCPUFeatures has run and is
// overwritten by each further run.
const TCPUFeatures& CPUFeatures() {
    return FeatureRecord();
}

void InitializeFastDIBUnit() {
    // Without the flag a second call could record DibBitmapFactory as its own predecessor, and a
    // request it passes on would then recurse without end.
    if (!g_factoryInstalled) {
        g_previousFactory = InstallBitmapFactory(DibBitmapFactory);
        g_factoryInstalled = true;
    }
    DetectCPUFeatures();
}

void FinalizeFastDIBUnit() {
    if (g_factoryInstalled) {
        InstallBitmapFactory(g_previousFactory);
        g_previousFactory = nullptr;
        g_factoryInstalled = false;
    }
}
