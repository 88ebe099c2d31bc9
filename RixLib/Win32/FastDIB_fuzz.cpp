// Any bytes as a BMP for the DIB reader, and as RLE data for the two decoders over a DIB of a
// size taken from the input. The reader either declines (an empty 24-bit DIB) or holds a DIB
// whose rows all lie inside its memory; a loaded DIB written as BMP reads back the same.
#include "RixLib/Win32/FastDIB.h"

#include <cstdlib>
#include <cstring>

namespace {

void Expect(bool condition) {
    if (!condition)
        std::abort();
}

uint32_t U32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Pictures this large are sound but slow to fill; the bounds themselves are unit-tested.
bool TooLargeToFuzz(const uint8_t* data, size_t size) {
    if (size < 26)
        return false;
    int64_t width = int32_t(U32(data + 18));
    int64_t height = int32_t(U32(data + 22));
    return std::llabs(width) * std::llabs(height) > (int64_t(1) << 22);
}

void CheckLoaded(TFastDIB& dib) {
    Expect(dib.Width() > 0 && dib.RowCount() > 0);
    Expect(dib.ScanLines().size() == size_t(dib.RowCount()));
    Expect(int64_t(dib.ImageSize()) == int64_t(dib.RowCount()) * dib.BytesPerRow());
    Expect(dib.Info().Header.ClrUsed <= 256);
    // Every row must be addressable to its last byte.
    volatile uint8_t sink = 0;
    sink = sink + dib.ScanLine(0)[0];
    sink = sink + dib.ScanLine(dib.RowCount() - 1)[dib.BytesPerRow() - 1];
    if (dib.ImageSize() > (1u << 20))
        return;
    TOwned<TMemoryStream> saved(new TMemoryStream);
    dib.SaveToStream(saved.get());
    saved->SetPosition(0);
    TFastDIB back;
    Expect(back.LoadFromStream(saved.get(), false));
    Expect(back.Width() == dib.Width() && back.Height() == dib.Height());
    Expect(back.BitCount() == dib.BitCount() && back.ImageSize() == dib.ImageSize());
    Expect(std::memcmp(back.Bits(), dib.Bits(), dib.ImageSize()) == 0);
    if (dib.BitCount() >= 8) {
        TOwned<TDibBitmap> view = dib.CreateBitmapWrapper(false);
        Expect(view->Height() == dib.RowCount());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!TooLargeToFuzz(data, size)) {
        TOwned<TMemoryStream> s(new TMemoryStream);
        s->WriteData(data, int32_t(size));
        s->SetPosition(0);
        TFastDIB dib;
        if (dib.LoadFromStream(s.get(), size % 2 == 0))
            CheckLoaded(dib);
        else
            Expect(dib.Width() == 0 && dib.RowCount() == 0 && dib.BitCount() == 24);
    }
    if (size >= 3) {
        TFastDIB target;
        target.SetSize(1 + data[0] % 40, 1 + data[1] % 40, data[2] & 1 ? 4 : 8);
        if (data[2] & 1)
            DecodeDibRLE4(target, data + 3, size - 3);
        else
            DecodeDibRLE8(target, data + 3, size - 3);
    }
    return 0;
}
