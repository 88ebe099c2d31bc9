/*
 * Turns a format name into a list of bit fields and converts rows of pixels between two such
 * formats. ConvertTo8, 16, 24 and 32 check their arguments, ConvertRow cuts the count to what both
 * buffers hold, and ConvertPixels does the work for the concrete converter. CreateConverter picks
 * a generic converter, whose constructor prepares copy lists or scaling tables that its pixel loop
 * then only reads. One process-wide cache owns formats and converters behind a mutex; its
 * constructor registers special converters first, so lookups find them before a generic one would
 * be made. Lookups by name or pair pass through replaceable function pointers.
 */
#include "RixLib/Graphics/rixPixelFormats.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

static_assert(std::endian::native == std::endian::little,
              "pixels are little-endian numbers and the fast paths load them as such");

namespace {

// Scaling tables of more entries than this (2^bits) are not made; such wide channels are
// scaled by computing each value instead.
constexpr int32_t MaxTableBits = 12;

// The byte converter stores this value as it is; the bit converter only tests it for non-zero and
// then fills the whole channel width with ones.
uint32_t DefaultChannelValue(uint8_t code) {
    return code == ChannelA ? 255u : 0u;
}

// Shifting a 64-bit number by 64 is undefined, hence the separate case. A width of 0 gives 0.
uint64_t Ones(int32_t width) {
    return width >= 64 ? ~uint64_t(0) : (uint64_t(1) << width) - 1;
}

int32_t CodeOfLetter(char c) {
    switch (c) {
    case 'X':
    case 'x':
        return ChannelX;
    case 'R':
    case 'r':
        return ChannelR;
    case 'G':
    case 'g':
        return ChannelG;
    case 'B':
    case 'b':
        return ChannelB;
    case 'A':
    case 'a':
    case 'Y':
    case 'y':
        return ChannelA;
    default:
        return -1;
    }
}

// The value of a source channel in the destination width: widening fills the new low bits
// with ones (except for 0), narrowing drops the low bits.
uint32_t ScaleChannel(uint32_t v, int32_t ws, int32_t wd) {
    // Zero has to leave before the widening below, which would otherwise turn black into a small
    // non-zero value, such as 7 for 5 to 8 bits.
    if (v == 0 || wd == ws)
        return v;
    if (wd < ws)
        return v >> (ws - wd);
    // Going from 5 to 8 bits, k is 3 and 16 becomes (16 << 3) | 7 = 135. The shift is done in 64
    // bits so that 32-bit destinations lose nothing before the mask.
    const int32_t k = wd - ws;
    return static_cast<uint32_t>(((uint64_t(v) << k) | Ones(k)) & Ones(wd));
}

// At most 8 bytes may be asked for. Bytes that are not loaded stay 0 at the high end, and nothing
// past the given length is read, which matters for the last pixel of a row.
uint64_t LoadLE(const uint8_t* p, int32_t bytes) {
    uint64_t n = 0;
    std::memcpy(&n, p, static_cast<size_t>(bytes));
    return n;
}

void StoreLE(uint8_t* p, uint64_t n, int32_t bytes) {
    std::memcpy(p, &n, static_cast<size_t>(bytes));
}

// Pixel pointers need not be aligned to 4 bytes, so the word is copied instead of being read
// through a cast pointer.
uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void Store32(uint8_t* p, uint32_t v) {
    std::memcpy(p, &v, 4);
}

// Bit fields of pixels wider than 64 bits; a field lies wholly inside its pixel.
uint32_t ReadBits(const uint8_t* pixel, int32_t shift, int32_t width) {
    // Collects the field from its low end, at most up to the next byte border per turn. With shift
    // 6 and width 5, the first turn takes 2 bits from the top of byte 0, the second 3 bits from
    // the bottom of byte 1, placed above the first two.
    uint64_t v = 0;
    int32_t got = 0;
    while (got < width) {
        const int32_t pos = shift + got;
        const int32_t bit = pos & 7;
        const int32_t take = std::min(8 - bit, width - got);
        v |= uint64_t((pixel[pos >> 3] >> bit) & Ones(take)) << got;
        got += take;
    }
    return static_cast<uint32_t>(v);
}

// Bits are only ORed in, so the caller must have zeroed the pixel first, as ConvertWide does. The
// walk over byte borders mirrors ReadBits.
void WriteBits(uint8_t* pixel, int32_t shift, int32_t width, uint32_t value) {
    int32_t done = 0;
    while (done < width) {
        const int32_t pos = shift + done;
        const int32_t bit = pos & 7;
        const int32_t take = std::min(8 - bit, width - done);
        pixel[pos >> 3] |= static_cast<uint8_t>(((value >> done) & Ones(take)) << bit);
        done += take;
    }
}

} // namespace

TConvertFormat ParseConvertFormat(const AnsiString& name) {
    // Device-independent bitmaps store their 16-bit pixels blue low whatever these names say.
    if (name == "B5G6R5")
        return ParseConvertFormat("R5G6B5");
    if (name == "B5G5R5X1")
        return ParseConvertFormat("X1R5G5B5");

    // Index i is the channel being built: a letter sets its code, and a digit run sets its width
    // and closes it by advancing i. "A8R8" gives entry 0 as A with 8 bits and entry 1 as R with 8
    // bits, before the reversal at the end.
    std::vector<TConvertChannel> entries;
    size_t i = 0;
    size_t pos = 0;
    while (pos < name.size()) {
        const char c = name[pos];
        if (c >= '0' && c <= '9') {
            int32_t width = 0;
            while (pos < name.size() && name[pos] >= '0' && name[pos] <= '9') {
                // Saturates: any longer run means the widest channel there is.
                width = std::min(width * 10 + (name[pos] - '0'), MaxChannelBits);
                ++pos;
            }
            // The entry is missing here when digits came without a letter; the new one keeps the
            // default code ChannelX and so becomes padding.
            if (entries.size() <= i)
                entries.resize(i + 1);
            entries[i].Width = width;
            ++i;
            continue;
        }
        const int32_t code = CodeOfLetter(c);
        if (code >= 0) {
            if (entries.size() <= i)
                entries.resize(i + 1);
            entries[i].Code = static_cast<uint8_t>(code);
        }
        ++pos;
    }
    entries.resize(i); // a trailing letter without digits names no channel
    // Putting the last channel of the name first lets the users of the list find each bit position
    // by adding up widths from 0.
    std::reverse(entries.begin(), entries.end());
    return TConvertFormat{std::move(entries)};
}

// The base class is initialised first and takes over the text, so the parser must be given m_name
// and not the moved-from parameter.
TCommonPixelFormat::TCommonPixelFormat(AnsiString name)
    : TPixelFormat(std::move(name)), m_format(ParseConvertFormat(m_name)) {
    // The sum is kept in 64 bits because a name can list any number of channels of up to 32 bits.
    int64_t bits = 0;
    bool colour = false;
    m_byteChannels = !m_format.Channels.empty();
    for (const TConvertChannel& ch : m_format.Channels) {
        bits += ch.Width;
        if (ch.Code == ChannelA)
            m_hasAlpha = true;
        if (ch.Code >= ChannelR && ch.Code <= ChannelB)
            colour = true;
        // X is left out of this test but not of the next one: odd padding does not make a format
        // bit-packed, yet it does rule out byte-by-byte moves.
        if (ch.Code != ChannelX && ch.Width % 8 != 0)
            m_bitPacked = true;
        if (ch.Width != 8)
            m_byteChannels = false;
    }
    m_bitsPerPixel = static_cast<int32_t>(bits);
    // 15 and 16 bits both give 2 bytes, and 17 bits give 3. The result is at least 1, so a stride
    // is never 0.
    m_bytesPerPixel = bits <= 0 ? 1 : static_cast<int32_t>((bits - 1) / 8 + 1);
    // "Y8" has no colour channel and so gets 2, although its Y also sets m_hasAlpha.
    m_kind = !colour ? 2 : (m_hasAlpha ? 3 : 0);
}

// ---- Converters -------------------------------------------------------------------------

TConvertOperator::TConvertOperator(int32_t dstBytesPerPixel, int32_t srcBytesPerPixel)
    : m_dstBytes(std::max(dstBytesPerPixel, 1)), m_srcBytes(std::max(srcBytesPerPixel, 1)) {}

void TConvertOperator::ConvertRow(uint8_t* dst, size_t dstBytes, const uint8_t* src,
                                  size_t srcBytes, int32_t count) {
    // Whole pixels only: a rest shorter than one pixel at the end of either buffer is left alone.
    // The divisors cannot be 0, since the constructor raises both sizes to at least 1.
    const size_t fit = std::min(dstBytes / static_cast<size_t>(m_dstBytes),
                                srcBytes / static_cast<size_t>(m_srcBytes));
    const size_t n = std::min(static_cast<size_t>(count), fit);
    if (n > 0)
        ConvertPixels(dst, src, static_cast<int32_t>(n));
}

namespace {

// Checks the row arguments shared by the four row operations; false when nothing is to do.
template <class T>
bool RowArgs(std::span<T> dst, std::span<const uint8_t> src, int32_t dstIndex, int32_t srcOffset,
             int32_t count) {
    // The signs are tested before the casts, as a negative number cast to size_t would become
    // huge. Requiring index and offset to lie inside the spans also keeps the callers'
    // subtractions from wrapping around.
    return dstIndex >= 0 && srcOffset >= 0 && count > 0 &&
           static_cast<size_t>(dstIndex) < dst.size() &&
           static_cast<size_t>(srcOffset) < src.size();
}

template <class T>
uint8_t* RowBytes(std::span<T> dst, int32_t dstIndex) {
    return reinterpret_cast<uint8_t*>(dst.data() + dstIndex);
}

} // namespace

// The element type of the span sets only the unit of dstIndex and the length in bytes; the pixels
// written still have the converter's own size. With 4-byte destination pixels, a span of 10 bytes
// and dstIndex 0, at most 2 pixels are converted. srcOffset counts bytes in all four operations.
void TConvertOperator::ConvertTo8(std::span<uint8_t> dst, std::span<const uint8_t> src,
                                  int32_t dstIndex, int32_t srcOffset, int32_t count) {
    if (RowArgs(dst, src, dstIndex, srcOffset, count))
        ConvertRow(RowBytes(dst, dstIndex), (dst.size() - dstIndex) * 1, src.data() + srcOffset,
                   src.size() - srcOffset, count);
}

void TConvertOperator::ConvertTo16(std::span<uint16_t> dst, std::span<const uint8_t> src,
                                   int32_t dstIndex, int32_t srcOffset, int32_t count) {
    if (RowArgs(dst, src, dstIndex, srcOffset, count))
        ConvertRow(RowBytes(dst, dstIndex), (dst.size() - dstIndex) * 2, src.data() + srcOffset,
                   src.size() - srcOffset, count);
}

// RowBytes steps by the size of TFColor while the length is counted with the factor 3, so the two
// must agree; the same holds for TFColorA and 4 below.
void TConvertOperator::ConvertTo24(std::span<TFColor> dst, std::span<const uint8_t> src,
                                   int32_t dstIndex, int32_t srcOffset, int32_t count) {
    if (RowArgs(dst, src, dstIndex, srcOffset, count))
        ConvertRow(RowBytes(dst, dstIndex), (dst.size() - dstIndex) * 3, src.data() + srcOffset,
                   src.size() - srcOffset, count);
}

void TConvertOperator::ConvertTo32(std::span<TFColorA> dst, std::span<const uint8_t> src,
                                   int32_t dstIndex, int32_t srcOffset, int32_t count) {
    if (RowArgs(dst, src, dstIndex, srcOffset, count))
        ConvertRow(RowBytes(dst, dstIndex), (dst.size() - dstIndex) * 4, src.data() + srcOffset,
                   src.size() - srcOffset, count);
}

TDirectConvertor::TDirectConvertor(int32_t bytesPerPixel)
    : TConvertOperator(bytesPerPixel, bytesPerPixel) {}

void TDirectConvertor::ConvertPixels(uint8_t* dst, const uint8_t* src, int32_t count) {
    // memmove allows the two rows to overlap. The product is formed in size_t, so a large count
    // does not overflow 32 bits.
    if (count > 0)
        std::memmove(dst, src, static_cast<size_t>(count) * SrcBytesPerPixel());
}

TByteConvertor::TByteConvertor(const TCommonPixelFormat& dst, const TCommonPixelFormat& src)
    : TConvertOperator(dst.BytesPerPixel(), src.BytesPerPixel()) {
    const auto& s = src.ConvertFormat().Channels;
    const auto& d = dst.ConvertFormat().Channels;
    // Maps a channel code to its byte in the source pixel, -1 when absent. If a code occurs twice,
    // the later entry wins, which is the higher byte and the earlier one in the name.
    int32_t byCode[5] = {-1, -1, -1, -1, -1};
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i].Code != ChannelX)
            byCode[s[i].Code] = static_cast<int32_t>(i);
    // Each destination byte lands in exactly one of the two lists, so no byte is left unwritten.
    // From R8G8B8 to A8B8G8R8 the copies are 2 to 0, 1 to 1 and 0 to 2, and byte 3 is the constant
    // 255.
    for (size_t j = 0; j < d.size(); ++j) {
        const uint8_t code = d[j].Code;
        if (code != ChannelX && byCode[code] >= 0)
            m_record.Copies.push_back({byCode[code], static_cast<int32_t>(j)});
        else
            m_record.Constants.push_back(
                {static_cast<int32_t>(j), static_cast<uint8_t>(DefaultChannelValue(code))});
    }
    // The strides are the formats' own sizes; with 8-bit channels they equal the channel
    // counts, and ConverterFor sends every other format to the bit converter.
    m_record.SrcBytesPerPixel = src.BytesPerPixel();
    m_record.DstBytesPerPixel = dst.BytesPerPixel();
}

void TByteConvertor::ConvertPixels(uint8_t* dst, const uint8_t* src, int32_t count) {
    const int32_t sn = m_record.SrcBytesPerPixel;
    const int32_t dn = m_record.DstBytesPerPixel;
    const TByteCopy* copies = m_record.Copies.data();
    const size_t nCopies = m_record.Copies.size();
    const TByteConstant* constants = m_record.Constants.data();
    const size_t nConstants = m_record.Constants.size();
    for (int32_t p = 0; p < count; ++p, src += sn, dst += dn) {
        for (size_t k = 0; k < nCopies; ++k)
            dst[copies[k].Dst] = src[copies[k].Src];
        for (size_t k = 0; k < nConstants; ++k)
            dst[constants[k].Dst] = constants[k].Value;
    }
}

TBitConvertor::TBitConvertor(const TCommonPixelFormat& dst, const TCommonPixelFormat& src)
    : TConvertOperator(dst.BytesPerPixel(), src.BytesPerPixel()) {
    TBitConvert& r = m_record;
    r.Src = src.ConvertFormat();
    r.Dst = dst.ConvertFormat();
    r.SrcBytesPerPixel = src.BytesPerPixel();
    r.DstBytesPerPixel = dst.BytesPerPixel();
    // Chooses between the fast path, with each pixel in one 64-bit number, and ConvertWide, which
    // addresses single bytes.
    m_fits64 = r.SrcBytesPerPixel <= 8 && r.DstBytesPerPixel <= 8;

    // The source channel of each code; a later channel with the same code wins.
    int32_t srcIndex[5] = {-1, -1, -1, -1, -1};
    int32_t srcShift[5] = {0, 0, 0, 0, 0};
    int32_t shift = 0;
    for (size_t i = 0; i < r.Src.Channels.size(); ++i) {
        const TConvertChannel& ch = r.Src.Channels[i];
        if (ch.Code != ChannelX) {
            srcIndex[ch.Code] = static_cast<int32_t>(i);
            srcShift[ch.Code] = shift;
        }
        // Padding and empty channels run through here too; skipping the width of an X channel
        // would misplace every field above it.
        shift += ch.Width;
    }
    for (uint8_t code = ChannelR; code <= ChannelA; ++code)
        if (srcIndex[code] >= 0 && r.Src.Channels[srcIndex[code]].Width > 0)
            r.SrcChannels.push_back({srcShift[code], r.Src.Channels[srcIndex[code]].Width, code});

    // One table per (source width, destination width) pair, shared by every channel of it.
    std::map<std::pair<int32_t, int32_t>, int32_t> tables;
    shift = 0;
    for (const TConvertChannel& ch : r.Dst.Channels) {
        const int32_t wd = ch.Width;
        // The position is saved and the sum advanced before any continue below, so a channel that
        // is not written still takes up its bits.
        const int32_t at = shift;
        shift += wd;
        if (wd < 1 || ch.Code == ChannelX)
            continue; // contributes nothing but zeros
        TBitChannel out;
        out.Shift = at;
        out.Width = wd;
        // A source channel of width 0 is treated like a missing one: alpha from "A0R8G8B8" comes
        // out opaque.
        const int32_t ws = srcIndex[ch.Code] >= 0 ? r.Src.Channels[srcIndex[ch.Code]].Width : 0;
        if (ws < 1) {
            // A missing alpha is opaque in any width; a missing colour is 0.
            out.Constant = DefaultChannelValue(ch.Code) ? static_cast<uint32_t>(Ones(wd)) : 0;
            // A constant of 0 needs no entry because both pixel loops start from a zeroed
            // destination pixel.
            if (out.Constant != 0)
                r.DstChannels.push_back(out);
            continue;
        }
        out.SrcCode = ch.Code;
        out.SrcWidth = ws;
        // The table has one entry per source value, at most 4096; a 32-bit channel would need 2^32
        // and is computed per pixel instead.
        if (ws <= MaxTableBits) {
            auto found = tables.find({ws, wd});
            if (found != tables.end()) {
                out.Table = found->second;
            } else {
                // An offset is kept and not a pointer, because Tables may reallocate while it
                // grows. For R5G6B5 to A8R8G8B8, blue gets a table of 32 entries at 0, green one
                // of 64 entries at 32, and red shares the one at 0.
                out.Table = static_cast<int32_t>(r.Tables.size());
                tables[{ws, wd}] = out.Table;
                const uint32_t entries = uint32_t(1) << ws;
                for (uint32_t v = 0; v < entries; ++v)
                    r.Tables.push_back(ScaleChannel(v, ws, wd));
            }
        }
        r.DstChannels.push_back(out);
    }
}

void TBitConvertor::ConvertPixels(uint8_t* dst, const uint8_t* src, int32_t count) {
    if (!m_fits64) {
        ConvertWide(dst, src, count);
        return;
    }
    const TBitConvert& r = m_record;
    const int32_t sn = r.SrcBytesPerPixel;
    const int32_t dn = r.DstBytesPerPixel;
    const uint32_t* tables = r.Tables.data();
    // Indexed by channel code. A destination channel with a SrcCode has a matching entry in
    // SrcChannels, so its value is refreshed for each pixel and nothing stale from the previous
    // one is used.
    uint32_t values[5] = {0, 0, 0, 0, 0};
    for (int32_t p = 0; p < count; ++p, src += sn, dst += dn) {
        const uint64_t n = LoadLE(src, sn);
        for (const TBitSource& s : r.SrcChannels)
            values[s.Code] = static_cast<uint32_t>((n >> s.Shift) & Ones(s.Width));
        uint64_t out = 0;
        // Take the R5G6B5 pixel 0x0821, with every channel 1, going to A8R8G8B8: blue and red
        // become 15, green 7 and alpha the constant 255, so out is 0xFF0F070F.
        for (const TBitChannel& c : r.DstChannels) {
            uint32_t v;
            if (c.SrcCode < 0)
                v = c.Constant;
            else if (c.Table >= 0)
                v = tables[c.Table + values[c.SrcCode]];
            else
                v = ScaleChannel(values[c.SrcCode], c.SrcWidth, c.Width);
            // The value is widened before the shift, as a field may start at bit 32 or higher.
            out |= uint64_t(v) << c.Shift;
        }
        StoreLE(dst, out, dn);
    }
}

void TBitConvertor::ConvertWide(uint8_t* dst, const uint8_t* src, int32_t count) const {
    const TBitConvert& r = m_record;
    const int32_t sn = r.SrcBytesPerPixel;
    const int32_t dn = r.DstBytesPerPixel;
    uint32_t values[5] = {0, 0, 0, 0, 0};
    for (int32_t p = 0; p < count; ++p, src += sn, dst += dn) {
        for (const TBitSource& s : r.SrcChannels)
            values[s.Code] = ReadBits(src, s.Shift, s.Width);
        // WriteBits needs zeroed bytes, and channels without an entry in DstChannels get their 0
        // from here.
        std::memset(dst, 0, static_cast<size_t>(dn));
        for (const TBitChannel& c : r.DstChannels) {
            uint32_t v;
            if (c.SrcCode < 0)
                v = c.Constant;
            else if (c.Table >= 0)
                v = r.Tables[c.Table + values[c.SrcCode]];
            else
                v = ScaleChannel(values[c.SrcCode], c.SrcWidth, c.Width);
            WriteBits(dst, c.Shift, c.Width, v);
        }
    }
}

TAYtoRGBConvertor::TAYtoRGBConvertor(TTarget target)
    : TConvertOperator(target == Bytes3 ? 3 : 2, 1), m_target(target) {}

void TAYtoRGBConvertor::ConvertPixels(uint8_t* dst, const uint8_t* src, int32_t count) {
    switch (m_target) {
    case Bytes3:
        for (int32_t p = 0; p < count; ++p, dst += 3) {
            dst[0] = dst[1] = dst[2] = src[p];
        }
        break;
    case Bits565:
        for (int32_t p = 0; p < count; ++p, dst += 2) {
            const uint32_t g = src[p];
            // Green keeps 6 bits and the others 5. Grey 200 gives 25, 50 and 25, which pack to
            // 0xCE59, stored as the bytes 0x59 and 0xCE.
            const uint32_t v = (g >> 3) | ((g >> 2) << 5) | ((g >> 3) << 11);
            dst[0] = static_cast<uint8_t>(v);
            dst[1] = static_cast<uint8_t>(v >> 8);
        }
        break;
    case Bits555:
        for (int32_t p = 0; p < count; ++p, dst += 2) {
            // All three channels have 5 bits, so one narrowed value serves them all; bit 15 stays
            // 0, and grey 255 gives 0x7FFF.
            const uint32_t g = src[p] >> 3;
            const uint32_t v = g | (g << 5) | (g << 10);
            dst[0] = static_cast<uint8_t>(v);
            dst[1] = static_cast<uint8_t>(v >> 8);
        }
        break;
    }
}

void TRGBToRGBA::ConvertPixels(uint8_t* dst, const uint8_t* src, int32_t count) {
    // Four pixels are three whole source words; the remainder goes byte by byte so that
    // nothing past the last source pixel is read.
    int32_t p = 0;
    for (; p + 4 <= count; p += 4, src += 12, dst += 16) {
        const uint32_t w0 = Load32(src);
        const uint32_t w1 = Load32(src + 4);
        const uint32_t w2 = Load32(src + 8);
        // The top byte of w0 is already the first byte of the second pixel; the OR covers it with
        // 255 here, and the next store fetches it with w0 >> 24. The following stores hide their
        // surplus byte in the same way.
        Store32(dst, w0 | 0xFF000000u);
        Store32(dst + 4, (w0 >> 24) | (w1 << 8) | 0xFF000000u);
        Store32(dst + 8, (w1 >> 16) | (w2 << 16) | 0xFF000000u);
        Store32(dst + 12, (w2 >> 8) | 0xFF000000u);
    }
    for (; p < count; ++p, src += 3, dst += 4) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
        dst[3] = 255;
    }
}

void TRGBAToRGB::ConvertPixels(uint8_t* dst, const uint8_t* src, int32_t count) {
    int32_t p = 0;
    for (; p + 4 <= count; p += 4, src += 16, dst += 12) {
        const uint32_t p0 = Load32(src);
        const uint32_t p1 = Load32(src + 4);
        const uint32_t p2 = Load32(src + 8);
        const uint32_t p3 = Load32(src + 12);
        // The fourth byte of p0 must be masked off, or it would mix with the first byte of p1. In
        // the other terms the shifts or masks drop the unwanted bytes: p3 << 8 pushes the fourth
        // byte of p3 out at the top.
        Store32(dst, (p0 & 0x00FFFFFFu) | (p1 << 24));
        Store32(dst + 4, ((p1 >> 8) & 0xFFFFu) | (p2 << 16));
        Store32(dst + 8, ((p2 >> 16) & 0xFFu) | (p3 << 8));
    }
    for (; p < count; ++p, src += 4, dst += 3) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
    }
}

void TR5G6B5ToBGR8::ConvertPixels(uint8_t* dst, const uint8_t* src, int32_t count) {
    for (int32_t p = 0; p < count; ++p, src += 2, dst += 3) {
        const uint32_t v = src[0] | (uint32_t(src[1]) << 8);
        // The low bits stay 0, so full white becomes 248, 252, 248, whereas TBitConvertor would
        // give 255 in each channel.
        dst[0] = static_cast<uint8_t>((v & 31) << 3);
        dst[1] = static_cast<uint8_t>(((v >> 5) & 63) << 2);
        dst[2] = static_cast<uint8_t>((v >> 11) << 3);
    }
}

void TX1R5G5B5ToBGR8::ConvertPixels(uint8_t* dst, const uint8_t* src, int32_t count) {
    for (int32_t p = 0; p < count; ++p, src += 2, dst += 3) {
        const uint32_t v = src[0] | (uint32_t(src[1]) << 8);
        dst[0] = static_cast<uint8_t>((v & 31) << 3);
        dst[1] = static_cast<uint8_t>(((v >> 5) & 31) << 3);
        // The mask removes bit 15, so 0x8000 and 0x0000 both come out black.
        dst[2] = static_cast<uint8_t>(((v >> 10) & 31) << 3);
    }
}

TOwned<TConvertOperator> CreateConverter(const TCommonPixelFormat& dst,
                                         const TCommonPixelFormat& src) {
    // Names are compared, not layouts. Two names with the same layout go on to the converters
    // below, which write 0 into X channels, while the direct copy keeps those bits.
    if (dst.Name() == src.Name())
        return TOwned<TConvertOperator>(new TDirectConvertor(src.BytesPerPixel()));
    // Only formats whose channels are all whole bytes move byte by byte; wider, narrower
    // and empty channels need the bit fields (a byte walk would step by the channel count,
    // not by the pixel size).
    if (dst.ByteChannels() && src.ByteChannels())
        return TOwned<TConvertOperator>(new TByteConvertor(dst, src));
    return TOwned<TConvertOperator>(new TBitConvertor(dst, src));
}

// ---- The cache --------------------------------------------------------------------------

namespace {

// The order is fixed: the PixelFormat functions at the end of the unit fetch their format by its
// position here.
const char* const StandardNames[] = {"Y8",       "A8",     "R8G8B8",   "A8R8G8B8", "B8G8R8",
                                     "A8B8G8R8", "B5G6R5", "B5G5R5X1", "X8B8G8R8"};
constexpr size_t StandardCount = sizeof(StandardNames) / sizeof(StandardNames[0]);

// Owns every format and converter it hands out. The pointers stay good after the lock is released,
// because the maps hold separately allocated objects and entries are not removed before the
// destructor; only registering a pair again replaces a converter.
class TPixelFormatCache {
public:
    // Runs without the lock, since no other thread can reach the object until Cache has finished
    // constructing it.
    TPixelFormatCache() {
        for (size_t i = 0; i < StandardCount; ++i)
            m_standard[i] = FormatLocked(StandardNames[i]);
        const char* const colourTargets[] = {"B8G8R8", "R8G8B8", "B5G6R5", "B5G5R5X1"};
        const TAYtoRGBConvertor::TTarget kinds[] = {
            TAYtoRGBConvertor::Bytes3, TAYtoRGBConvertor::Bytes3, TAYtoRGBConvertor::Bits565,
            TAYtoRGBConvertor::Bits555};
        // Y shares its code with A, so a generic converter would find no colour in these sources
        // and write 0 into R, G and B. The arrays colourTargets and kinds run in parallel.
        for (const char* grey : {"A8", "Y8"})
            for (size_t i = 0; i < 4; ++i)
                Register(colourTargets[i], grey,
                         TOwned<TConvertOperator>(new TAYtoRGBConvertor(kinds[i])));
        Register("A8B8G8R8", "B8G8R8", TOwned<TConvertOperator>(new TRGBToRGBA));
        Register("A8R8G8B8", "R8G8B8", TOwned<TConvertOperator>(new TRGBToRGBA));
        Register("B8G8R8", "A8B8G8R8", TOwned<TConvertOperator>(new TRGBAToRGB));
        Register("R8G8B8", "A8R8G8B8", TOwned<TConvertOperator>(new TRGBAToRGB));
        // The key is the name: a source called "B5G6R5" has the same layout but does not match
        // this entry and gets a generic converter.
        Register("R8G8B8", "R5G6B5", TOwned<TConvertOperator>(new TR5G6B5ToBGR8));
        Register("R8G8B8", "X1R5G5B5", TOwned<TConvertOperator>(new TX1R5G5B5ToBGR8));
    }

    ~TPixelFormatCache() {
        // Converters go first, so that one which refers to a cached format still finds it alive
        // while being destroyed.
        m_converters.clear();
        m_formats.clear();
    }

    TCommonPixelFormat* FormatByName(const AnsiString& name) {
        std::lock_guard<std::mutex> guard(m_lock);
        return FormatLocked(name);
    }

    TConvertOperator* ConverterFor(const TCommonPixelFormat* dst, const TCommonPixelFormat* src) {
        if (!dst || !src)
            return nullptr;
        std::lock_guard<std::mutex> guard(m_lock);
        // The key is source first, then destination, the reverse of the parameter order. A new
        // pair gets an empty slot, which is filled while the lock is held; CreateConverter does
        // not call back into the cache, which would block on this mutex.
        TOwned<TConvertOperator>& slot = m_converters[{src->Name(), dst->Name()}];
        if (!slot)
            slot = CreateConverter(*dst, *src);
        return slot.get();
    }

    void RegisterConverter(const TCommonPixelFormat* dst, const TCommonPixelFormat* src,
                           TOwned<TConvertOperator> converter) {
        if (!dst || !src || !converter)
            return;
        std::lock_guard<std::mutex> guard(m_lock);
        m_converters[{src->Name(), dst->Name()}] = std::move(converter);
    }

    TCommonPixelFormat* Standard(size_t i) const { return m_standard[i]; }

private:
    // The caller must hold m_lock or be the constructor. The mutex is not recursive, so code that
    // already holds it has to use this and not FormatByName.
    TCommonPixelFormat* FormatLocked(const AnsiString& name) {
        TOwned<TCommonPixelFormat>& slot = m_formats[name];
        if (!slot)
            slot.reset(new TCommonPixelFormat(name));
        return slot.get();
    }

    // For the constructor only, as it takes no lock. It also creates formats outside
    // StandardNames, such as "R5G6B5".
    void Register(const char* dst, const char* src, TOwned<TConvertOperator> converter) {
        FormatLocked(dst);
        FormatLocked(src);
        m_converters[{src, dst}] = std::move(converter);
    }

    std::mutex m_lock;
    // Formats and converters are kept apart and converters keyed by the pair of names, so
    // that no format name can be mistaken for a converter's key or two pairs share a key.
    std::unordered_map<AnsiString, TOwned<TCommonPixelFormat>> m_formats;
    std::map<std::pair<AnsiString, AnsiString>, TOwned<TConvertOperator>> m_converters;
    // Borrowed pointers into m_formats, set in the constructor and not changed afterwards, which
    // is why Standard reads them without the lock.
    TCommonPixelFormat* m_standard[StandardCount] = {};
};

// Made on the first call, with other threads waiting until it is complete. The cache's constructor
// must therefore not call anything that comes back here, such as PixelFormatByName.
TPixelFormatCache& Cache() {
    static TPixelFormatCache cache;
    return cache;
}

TCommonPixelFormat* CachedFormatByName(const AnsiString& name) {
    return Cache().FormatByName(name);
}

TConvertOperator* CachedConverterFor(const TCommonPixelFormat* dst, const TCommonPixelFormat* src) {
    return Cache().ConverterFor(dst, src);
}

} // namespace

// Both cells start with plain function addresses and so are set before any dynamic initialiser
// runs. They are read without a lock, so replace them before other threads look anything up, and
// keep the old pointer to pass calls on to the cache.
TPixelFormatByNameFunc PixelFormatByNameHook = CachedFormatByName;
TConverterForFunc ConverterForHook = CachedConverterFor;

TCommonPixelFormat* PixelFormatByName(const AnsiString& name) {
    return PixelFormatByNameHook(name);
}

TConvertOperator* ConverterFor(const TCommonPixelFormat* dst, const TCommonPixelFormat* src) {
    return ConverterForHook(dst, src);
}

// Goes straight to the cache and not through a hook, so ConverterFor finds the new converter only
// while ConverterForHook still leads to the cache's own function.
void RegisterConverter(const TCommonPixelFormat* dst, const TCommonPixelFormat* src,
                       TOwned<TConvertOperator> converter) {
    Cache().RegisterConverter(dst, src, std::move(converter));
}

// This and the following functions bypass PixelFormatByNameHook, and the number is the position in
// StandardNames; inserting a name in the middle there would shift them.
TCommonPixelFormat* PixelFormatY8() {
    return Cache().Standard(0);
}
TCommonPixelFormat* PixelFormatA8() {
    return Cache().Standard(1);
}
TCommonPixelFormat* PixelFormatR8G8B8() {
    return Cache().Standard(2);
}
TCommonPixelFormat* PixelFormatA8R8G8B8() {
    return Cache().Standard(3);
}
TCommonPixelFormat* PixelFormatB8G8R8() {
    return Cache().Standard(4);
}
TCommonPixelFormat* PixelFormatA8B8G8R8() {
    return Cache().Standard(5);
}
TCommonPixelFormat* PixelFormatB5G6R5() {
    return Cache().Standard(6);
}
// The unused top bit counts as a channel, so BitsPerPixel is 16 and a pixel takes 2 bytes.
TCommonPixelFormat* PixelFormatB5G5R5X1() {
    return Cache().Standard(7);
}
// Its top byte is ignored as a source, so converting to A8B8G8R8 yields alpha 255; as a
// destination of another format the byte is written as 0.
TCommonPixelFormat* PixelFormatX8B8G8R8() {
    return Cache().Standard(8);
}
