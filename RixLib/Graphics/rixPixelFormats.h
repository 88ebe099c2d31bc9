// Named pixel formats ("A8R8G8B8", "R5G6B5", "Y8", ...), made from their names alone, and
// the row converters between any two formats, kept in one process-wide cache that is filled
// on first use and grows on demand. Platform-neutral; pixels are little-endian numbers.
// Leaves out palettes and any format whose pixel is not a run of bit fields.
#pragma once

#include "RixLib/Graphics/rixColors.h"
#include "RixLib/Win32/tyrTypes.h"

#include <cstdint>
#include <span>
#include <vector>

// Channel codes. A and Y are one code: a luminance channel is handled exactly as an alpha
// channel by every generic converter.
constexpr uint8_t ChannelX = 0; // padding, ignored
constexpr uint8_t ChannelR = 1;
constexpr uint8_t ChannelG = 2;
constexpr uint8_t ChannelB = 3;
constexpr uint8_t ChannelA = 4;
constexpr uint8_t ChannelY = 4;

// A channel is at most this many bits wide: converters hold a channel's value in 32 bits,
// so a longer digit run in a name is read as 32.
constexpr int32_t MaxChannelBits = 32;

struct TConvertChannel {
    uint8_t Code = ChannelX;
    int32_t Width = 0; // bits
    bool operator==(const TConvertChannel&) const = default;
};

// The channel list of a format. The first element is the least significant channel, that
// is the LAST channel of the name ("A8R8G8B8" lists B, G, R, A).
struct TConvertFormat {
    std::vector<TConvertChannel> Channels;
    int32_t Count() const { return static_cast<int32_t>(Channels.size()); }
};

// Reads a format name: X, R, G, B, A, Y (either case) set the code of the current channel,
// a run of decimal digits its width and moves on to the next channel; anything else is
// skipped. A letter without digits is overwritten by the next letter; digits before any
// letter give an X channel. The two Windows 16-bit names "B5G6R5" and "B5G5R5X1" (the
// pixels of device-independent bitmaps) are read as the layouts those bitmaps really have,
// blue in the low bits (5-6-5 and 5-5-5 with the top bit unused), so that every converter
// interprets such pixels the way Windows stores them.
TConvertFormat ParseConvertFormat(const AnsiString& name);

// A pixel format. Only TCommonPixelFormat objects are made. Formats from the cache are
// compared by identity (one object per name; names are case-sensitive, so "r8g8b8" is
// another object with the layout of "R8G8B8").
class TPixelFormat : public TCommonObject {
public:
    const AnsiString& Name() const { return m_name; }
    // 2 without R, G and B channels; otherwise 3 with alpha and 0 without.
    uint8_t Kind() const { return m_kind; }
    // Some channel other than X has a width that is not a multiple of 8.
    bool BitPacked() const { return m_bitPacked; }
    // Some channel is A or Y.
    bool HasAlpha() const { return m_hasAlpha; }
    // (bits - 1) div 8 + 1; 1 for a format without channels.
    int32_t BytesPerPixel() const { return m_bytesPerPixel; }
    // The sum of all channel widths, X included.
    int32_t BitsPerPixel() const { return m_bitsPerPixel; }

protected:
    explicit TPixelFormat(AnsiString name) : m_name(std::move(name)) {}

    AnsiString m_name;
    uint8_t m_kind = 0;
    bool m_bitPacked = false;
    bool m_hasAlpha = false;
    int32_t m_bytesPerPixel = 1;
    int32_t m_bitsPerPixel = 0;
};

class TCommonPixelFormat : public TPixelFormat {
public:
    // Makes the format from its name (ParseConvertFormat); any text is a name. Code outside
    // this unit asks PixelFormatByName instead, so that formats stay one object per name.
    explicit TCommonPixelFormat(AnsiString name);

    const TConvertFormat& ConvertFormat() const { return m_format; }
    // True when the format has at least one channel and every channel is exactly 8 bits,
    // so that channel i is byte i of the pixel.
    bool ByteChannels() const { return m_byteChannels; }

private:
    TConvertFormat m_format;
    bool m_byteChannels = false;
};

// Row converters. A converter holds no changing state after it is made and may be used by
// several threads at once. ConvertPixels is the raw operation (count consecutive pixels,
// the caller guarantees both buffers); the ConvertToN operations take whole rows whose
// lengths they respect: the count is cut to the pixels that fit into the destination from
// pixel dstIndex and into the source from byte srcOffset, and a negative index, offset or
// count converts nothing. Nothing here raises.
class TPixelConverter : public TCommonObject {
public:
    virtual void ConvertTo8(std::span<uint8_t> dst, std::span<const uint8_t> src, int32_t dstIndex,
                            int32_t srcOffset, int32_t count) = 0;
    virtual void ConvertTo16(std::span<uint16_t> dst, std::span<const uint8_t> src,
                             int32_t dstIndex, int32_t srcOffset, int32_t count) = 0;
    virtual void ConvertTo24(std::span<TFColor> dst, std::span<const uint8_t> src, int32_t dstIndex,
                             int32_t srcOffset, int32_t count) = 0;
    virtual void ConvertTo32(std::span<TFColorA> dst, std::span<const uint8_t> src,
                             int32_t dstIndex, int32_t srcOffset, int32_t count) = 0;
};

class TConvertOperator : public TPixelConverter {
public:
    TConvertOperator(int32_t dstBytesPerPixel, int32_t srcBytesPerPixel);

    void ConvertTo8(std::span<uint8_t> dst, std::span<const uint8_t> src, int32_t dstIndex,
                    int32_t srcOffset, int32_t count) override;
    void ConvertTo16(std::span<uint16_t> dst, std::span<const uint8_t> src, int32_t dstIndex,
                     int32_t srcOffset, int32_t count) override;
    void ConvertTo24(std::span<TFColor> dst, std::span<const uint8_t> src, int32_t dstIndex,
                     int32_t srcOffset, int32_t count) override;
    void ConvertTo32(std::span<TFColorA> dst, std::span<const uint8_t> src, int32_t dstIndex,
                     int32_t srcOffset, int32_t count) override;

    // Converts count consecutive pixels; dst must hold count x DstBytesPerPixel bytes and src
    // count x SrcBytesPerPixel bytes. Reads and writes nothing outside those bytes.
    virtual void ConvertPixels(uint8_t* dst, const uint8_t* src, int32_t count) = 0;

    int32_t DstBytesPerPixel() const { return m_dstBytes; }
    int32_t SrcBytesPerPixel() const { return m_srcBytes; }

private:
    void ConvertRow(uint8_t* dst, size_t dstBytes, const uint8_t* src, size_t srcBytes,
                    int32_t count);

    int32_t m_dstBytes;
    int32_t m_srcBytes;
};

// Copies the pixels of one format unchanged.
class TDirectConvertor : public TConvertOperator {
public:
    explicit TDirectConvertor(int32_t bytesPerPixel);
    void ConvertPixels(uint8_t* dst, const uint8_t* src, int32_t count) override;
};

struct TByteCopy {
    int32_t Src; // source byte index
    int32_t Dst; // destination byte index
};
struct TByteConstant {
    int32_t Dst;
    uint8_t Value;
};
struct TConvertByte {
    std::vector<TByteCopy> Copies;
    std::vector<TByteConstant> Constants;
    int32_t SrcBytesPerPixel = 0;
    int32_t DstBytesPerPixel = 0;
};

// Moves whole bytes between two formats of 8-bit channels (ByteChannels on both sides).
// A destination channel that the source lacks gets its default: 0 for X, R, G, B and
// 255 for A/Y.
class TByteConvertor : public TConvertOperator {
public:
    TByteConvertor(const TCommonPixelFormat& dst, const TCommonPixelFormat& src);
    void ConvertPixels(uint8_t* dst, const uint8_t* src, int32_t count) override;
    const TConvertByte& Record() const { return m_record; }

private:
    TConvertByte m_record;
};

// Per destination channel: where its value comes from.
struct TBitChannel {
    int32_t Shift = 0;     // bit position in the destination pixel
    int32_t Width = 0;     // bits in the destination
    int32_t SrcCode = -1;  // code whose source value is scaled, -1 for the constant
    int32_t SrcWidth = 0;  // width of that code in the source
    int32_t Table = -1;    // offset of the scaling table in Tables, -1 to compute directly
    uint32_t Constant = 0; // used when SrcCode is -1
};
struct TBitSource {
    int32_t Shift = 0;
    int32_t Width = 0;
    uint8_t Code = ChannelX;
};
struct TBitConvert {
    TConvertFormat Src;
    TConvertFormat Dst;
    int32_t SrcBytesPerPixel = 0;
    int32_t DstBytesPerPixel = 0;
    std::vector<TBitSource> SrcChannels; // the source channels that are read (not X)
    std::vector<TBitChannel> DstChannels;
    std::vector<uint32_t> Tables; // every scaling table, one after the other
};

// Converts between any two formats bit field by bit field. Widening fills the new low bits
// with ones (5-bit 31 -> 255, 5-bit 1 -> 15, 1-bit 1 -> 255), narrowing drops low bits; a
// missing A/Y channel becomes all ones, a missing colour 0. The pixel strides are the
// formats' BytesPerPixel.
class TBitConvertor : public TConvertOperator {
public:
    TBitConvertor(const TCommonPixelFormat& dst, const TCommonPixelFormat& src);
    void ConvertPixels(uint8_t* dst, const uint8_t* src, int32_t count) override;
    const TBitConvert& Record() const { return m_record; }

private:
    void ConvertWide(uint8_t* dst, const uint8_t* src, int32_t count) const;

    TBitConvert m_record;
    bool m_fits64 = false; // both pixels fit into 64-bit numbers
};

// Grey or alpha bytes ("Y8", "A8") into colour pixels: the byte in every colour channel.
// Destinations of 3 bytes get it three times; the Windows 16-bit layouts 5-6-5 and 5-5-5
// get it narrowed into each channel.
class TAYtoRGBConvertor : public TConvertOperator {
public:
    enum TTarget { Bytes3, Bits565, Bits555 };
    explicit TAYtoRGBConvertor(TTarget target);
    void ConvertPixels(uint8_t* dst, const uint8_t* src, int32_t count) override;

private:
    TTarget m_target;
};

// Three bytes copied, a fourth byte of 255 added.
class TRGBToRGBA : public TConvertOperator {
public:
    TRGBToRGBA() : TConvertOperator(4, 3) {}
    void ConvertPixels(uint8_t* dst, const uint8_t* src, int32_t count) override;
};

// The first three bytes copied, the fourth dropped.
class TRGBAToRGB : public TConvertOperator {
public:
    TRGBAToRGB() : TConvertOperator(3, 4) {}
    void ConvertPixels(uint8_t* dst, const uint8_t* src, int32_t count) override;
};

// 16-bit 5-6-5 (blue low) to blue, green, red bytes, each channel shifted up with its low
// bits left 0.
class TR5G6B5ToBGR8 : public TConvertOperator {
public:
    TR5G6B5ToBGR8() : TConvertOperator(3, 2) {}
    void ConvertPixels(uint8_t* dst, const uint8_t* src, int32_t count) override;
};

// 16-bit 5-5-5 (blue low, top bit ignored) to blue, green, red bytes, low bits left 0.
class TX1R5G5B5ToBGR8 : public TConvertOperator {
public:
    TX1R5G5B5ToBGR8() : TConvertOperator(3, 2) {}
    void ConvertPixels(uint8_t* dst, const uint8_t* src, int32_t count) override;
};

// Makes a new generic converter, not cached (the caller owns it): TDirectConvertor for two
// formats of the same name, TByteConvertor when both formats have ByteChannels, and
// TBitConvertor otherwise.
TOwned<TConvertOperator> CreateConverter(const TCommonPixelFormat& dst,
                                         const TCommonPixelFormat& src);

// The cache. Any thread may call these; one lock serialises the lookups and the first-use
// creation. Formats and converters belong to the cache and live until the program ends.
//
// The cached format of that name, made from the name on first request. Never fails.
TCommonPixelFormat* PixelFormatByName(const AnsiString& name);
// The converter from src to dst: a registered one, or a generic one made and cached on
// first request. Both formats must be given (a missing one gives nullptr).
TConvertOperator* ConverterFor(const TCommonPixelFormat* dst, const TCommonPixelFormat* src);
// Stores a converter for the pair, replacing (and freeing) an earlier one; the cache owns
// it. Meant for start-up, before other threads hold converters of that pair.
void RegisterConverter(const TCommonPixelFormat* dst, const TCommonPixelFormat* src,
                       TOwned<TConvertOperator> converter);

// The hook cells through which the two lookups are reached; they hold the cache's own
// functions from the start, and a later unit may put its own in front.
using TPixelFormatByNameFunc = TCommonPixelFormat* (*)(const AnsiString& name);
using TConverterForFunc = TConvertOperator* (*)(const TCommonPixelFormat* dst,
                                                const TCommonPixelFormat* src);
extern TPixelFormatByNameFunc PixelFormatByNameHook;
extern TConverterForFunc ConverterForHook;

// The standard formats, made with the cache before any other.
TCommonPixelFormat* PixelFormatY8();
TCommonPixelFormat* PixelFormatA8();
TCommonPixelFormat* PixelFormatR8G8B8();
TCommonPixelFormat* PixelFormatA8R8G8B8();
TCommonPixelFormat* PixelFormatB8G8R8();
TCommonPixelFormat* PixelFormatA8B8G8R8();
TCommonPixelFormat* PixelFormatB5G6R5();   // 16-bit device-independent bitmap pixel, 5-6-5
TCommonPixelFormat* PixelFormatB5G5R5X1(); // 15-bit device-independent bitmap pixel, 5-5-5
TCommonPixelFormat* PixelFormatX8B8G8R8();
