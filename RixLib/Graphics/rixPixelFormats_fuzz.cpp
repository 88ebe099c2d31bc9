// Any text as a format name, and a row converted between two such formats. Input: two
// length bytes, the two names, then the source pixels.
#include "RixLib/Graphics/rixPixelFormats.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

void Check(bool condition) {
    if (!condition)
        __builtin_trap();
}

void CheckFormat(const TCommonPixelFormat& f) {
    int64_t bits = 0;
    bool alpha = false;
    bool colour = false;
    for (const TConvertChannel& ch : f.ConvertFormat().Channels) {
        Check(ch.Code <= ChannelA);
        Check(ch.Width >= 0 && ch.Width <= MaxChannelBits);
        bits += ch.Width;
        alpha = alpha || ch.Code == ChannelA;
        colour = colour || (ch.Code >= ChannelR && ch.Code <= ChannelB);
    }
    Check(f.BitsPerPixel() == bits);
    Check(f.BytesPerPixel() == (bits == 0 ? 1 : (bits - 1) / 8 + 1));
    Check(f.HasAlpha() == alpha);
    Check(f.Kind() == (!colour ? 2 : (alpha ? 3 : 0)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    size_t len1 = std::min<size_t>(data[0] % 64, size - 2);
    size_t len2 = std::min<size_t>(data[1] % 64, size - 2 - len1);
    const AnsiString name1(reinterpret_cast<const char*>(data + 2), len1);
    const AnsiString name2(reinterpret_cast<const char*>(data + 2 + len1), len2);
    const uint8_t* pixels = data + 2 + len1 + len2;
    const size_t pixelBytes = size - 2 - len1 - len2;

    TCommonPixelFormat src(name1);
    TCommonPixelFormat dst(name2);
    CheckFormat(src);
    CheckFormat(dst);

    // The cache: bounded to short names so that a long run does not fill memory.
    if (len1 <= 2) {
        TCommonPixelFormat* cached = PixelFormatByName(name1);
        Check(cached == PixelFormatByName(name1));
        Check(cached->ConvertFormat().Channels == src.ConvertFormat().Channels);
    }

    const int32_t count =
        static_cast<int32_t>(std::min<size_t>(pixelBytes / src.BytesPerPixel(), 64));
    const size_t dstBytes = size_t(count) * dst.BytesPerPixel();
    TOwned<TConvertOperator> conv = CreateConverter(dst, src);
    Check(conv->SrcBytesPerPixel() == src.BytesPerPixel());
    Check(conv->DstBytesPerPixel() == dst.BytesPerPixel());

    // The raw row operation: exactly the destination pixels are written.
    std::vector<uint8_t> out(dstBytes + 8, 0xA5);
    conv->ConvertPixels(out.data(), pixels, count);
    for (size_t i = dstBytes; i < out.size(); ++i)
        Check(out[i] == 0xA5);

    // The checked row operation with any index and count stays inside the rows it is given.
    if (pixelBytes > 0) {
        std::vector<uint8_t> row(pixels[0] % 32);
        conv->ConvertTo8(row, std::span<const uint8_t>(pixels, pixelBytes), pixels[0] % 5 - 1,
                         pixelBytes > 1 ? pixels[1] % 7 : 0, pixels[0] % 40);
    }

    // A format converted into itself is copied unchanged.
    TOwned<TConvertOperator> same = CreateConverter(src, src);
    std::vector<uint8_t> copy(size_t(count) * src.BytesPerPixel());
    same->ConvertPixels(copy.data(), pixels, count);
    Check(copy.empty() || std::memcmp(copy.data(), pixels, copy.size()) == 0);
    return 0;
}
