// Feeds arbitrary bytes to the JPEG decoder: the registered store path (header, scaled and
// halved levels) and the image's other settings (8-bit palette output, progressive display,
// block smoothing, best quality). Library errors are expected answers; crashes, leaks and
// sanitizer reports are not.
#include "RixLib/Graphics/rixJpeg.h"

#include "RixLib/Win32/tyrExceptions.h"

#include <cstddef>
#include <cstdint>

namespace {

// Keeps each input fast: large pictures are only decoded at their smallest scale.
constexpr int64_t FullDecodePixels = 512 * 512;
constexpr int64_t AnyDecodePixels = 4096 * 4096;

void TryStore(TMemoryStream& stream) {
    TRef<TBitmapStore> store = LoadJpegStore(&stream, u"fuzz.jpg", nullptr, nullptr);
    if (!store)
        return;
    int64_t pixels = int64_t(store->Width()) * store->Height();
    if (pixels > AnyDecodePixels)
        return;
    try {
        store->GetLevel(3);
        store->GetLevel(5);
        if (pixels <= FullDecodePixels)
            store->GetLevel(0, PixelFormatA8R8G8B8());
    } catch (const EJPEG&) {
    }
}

void TryImage(TMemoryStream& stream) {
    TOwned<TJpegImage> image(new TJpegImage());
    image->PixelFormat = 1;
    image->ProgressiveDisplay = true;
    image->Smoothing = true;
    try {
        image->LoadFromStream(&stream);
        TSize size = image->GetSize();
        if (int64_t(size.cx) * size.cy > FullDecodePixels)
            return;
        TOwned<TFastDIB> first = image->Decode(2);
        // A second decode reuses the palette the first one built.
        TOwned<TFastDIB> second = image->Decode(3);
    } catch (const EJPEG&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20)
        return 0;
    TMemoryStream stream;
    stream.WriteData(data, int32_t(size));
    stream.SetPosition(0);
    TryStore(stream);
    stream.SetPosition(0);
    TryImage(stream);
    stream.Dispose();
    return 0;
}
