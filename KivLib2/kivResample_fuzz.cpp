// Resampling over random small sizes and scales, with and without an output table; the
// bilinear stretch and the halving run on the same sizes. Any out-of-bounds access, overflow
// or endless loop is a finding; a black source must give a black result.
#include "KivLib2/kivResample.h"
#include "RixLib/Graphics/rixBitmapUtils.h"
#include "RixLib/Win32/tyrExceptions.h"

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

void RaiseAssertion(std::string_view message, const char*, int) {
    throw EAbort(std::string(message));
}

TOwned<TSysBitmap> Filled(int32_t w, int32_t h, TCommonPixelFormat* f, const uint8_t*& data,
                          size_t& size) {
    TOwned<TSysBitmap> b = CreateSysBitmap(w, h, f);
    size_t row = size_t(w) * size_t(f->BytesPerPixel());
    for (int32_t y = 0; y < h; ++y)
        for (size_t i = 0; i < row; ++i) {
            uint8_t v = 0;
            if (size > 0) {
                v = *data++;
                --size;
            }
            b->ScanLine(y)[i] = v;
        }
    return b;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        SetAssertHandler(&RaiseAssertion);
        return true;
    }();
    (void)ready;
    if (size < 8)
        return 0;
    int32_t sw = 1 + data[0] % 40, sh = 1 + data[1] % 40;
    int32_t dw = data[2] % 48, dh = data[3] % 48;
    // Scales from about 1/50 to 8, spread evenly over their logarithm.
    float scale = std::exp2(float(data[4] | (data[5] << 8)) / 65535.0f * 8.6f - 5.6f);
    bool withTable = data[6] & 1;
    bool black = data[6] & 2;
    data += 7;
    size -= 7;

    const uint8_t* none = nullptr;
    size_t zero = 0;
    TOwned<TSysBitmap> src = black ? Filled(sw, sh, PixelFormatY8(), none, zero)
                                   : Filled(sw, sh, PixelFormatY8(), data, size);
    std::vector<uint8_t> table(withTable ? 4096 : 0);
    for (size_t k = 0; k < table.size(); ++k)
        table[k] = uint8_t(k >> 4);
    if (dw > 0 && dh > 0) {
        TOwned<TSysBitmap> dst = CreateSysBitmap(dw, dh, PixelFormatY8());
        try {
            ResampleBitmap(*src, *dst, &BSplineFilter, table, nullptr, scale, BSplineSupport);
            if (black)
                for (int32_t y = 0; y < dh; ++y)
                    for (int32_t x = 0; x < dw; ++x)
                        if (dst->ScanLine(y)[x] != (withTable ? table[0] : 0))
                            std::abort();
        } catch (const Exception&) {
            if (sw >= 2 && sh >= 2)
                std::abort(); // only a too small source may raise
        }
    } else {
        TSysBitmap empty(TSize{0, 0}, {}, PixelFormatY8());
        try {
            ResampleBitmap(*src, empty, &BSplineFilter, table, nullptr, scale, BSplineSupport);
        } catch (const Exception&) {
        }
    }

    TOwned<TSysBitmap> colour = Filled(sw, sh, PixelFormatA8R8G8B8(), data, size);
    TOwned<TSysBitmap> target =
        CreateSysBitmap(std::max(dw, 1), std::max(dh, 1), PixelFormatA8R8G8B8());
    StretchBilinear32(*colour, *target);
    HalveBitmap32(*colour, *target);
    return 0;
}
