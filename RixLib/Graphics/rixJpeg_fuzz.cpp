// Feeds arbitrary bytes to the JPEG decoder: the registered store path (header, scaled and
// halved levels) and the image's other settings (8-bit palette output, progressive display,
// block smoothing, best quality). The same bytes in a deflated entry, read forward and opened
// again for every level, give the same store and the same levels as from memory; followed by
// zeros for ever, they are read no further than the picture needs. Library errors are
// expected answers; crashes, leaks and sanitizer reports are not.
#include "RixLib/Graphics/rixJpeg.h"

#include "RixLib/Win32/tyrExceptions.h"
#include "tests/support/BmpLevels.h"
#include "tests/support/EndlessFile.h"
#include "tests/support/InflatingEntry.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// Keeps each input fast: large pictures are only decoded at their smallest scale.
constexpr int64_t FullDecodePixels = 512 * 512;
constexpr int64_t AnyDecodePixels = 4096 * 4096;
// What zeros after the input may cost a picture of up to FullDecodePixels: its coded data
// read to the last block (a few hundred bytes a block at most, under 4 MB for three
// components), the stray bytes after a scan, and the blocks the reads come in.
constexpr int64_t EndlessReadBytes = int64_t(8) << 20;

void Expect(bool condition) {
    if (!condition)
        std::abort();
}

// The level, or the message of the EJPEG it raised.
std::string Level(TBitmapStore& store, int32_t index, TCommonPixelFormat* format = nullptr) {
    try {
        TBitmap* level = format ? store.GetLevel(index, format) : store.GetLevel(index);
        Expect(level != nullptr);
        return {};
    } catch (const EJPEG& e) {
        return "EJPEG " + e.Message();
    }
}

// The levels the fuzz target asks, alike in both stores: the same bitmaps, or the same error.
void ExpectSameLevels(TBitmapStore& memory, TBitmapStore& entry) {
    const int64_t pixels = int64_t(memory.Width()) * memory.Height();
    if (pixels > AnyDecodePixels)
        return;
    for (const int32_t index : {3, 5, 0}) {
        if (index == 0 && pixels > FullDecodePixels)
            break;
        const std::string made = Level(memory, index);
        Expect(Level(entry, index) == made);
        if (made.empty())
            Expect(BitmapDifference(*memory.GetLevel(index), *entry.GetLevel(index)).empty());
    }
}

void TryStore(const TFixtureBytes& bytes) {
    TOwned<TMemoryStream> stream = StreamOfBytes(bytes);
    TRef<TBitmapStore> store = LoadJpegStore(stream.get(), u"fuzz.jpg", nullptr, nullptr);
    TInflatingEntry entry(RawDeflate(bytes, 1));
    TOwned<TStream> inflating = entry.Open();
    TRef<TBitmapStore> entered = LoadJpegStore(inflating.get(), u"fuzz.jpg", nullptr, nullptr);
    inflating.reset();
    Expect(bool(store) == bool(entered));
    if (!store)
        return;
    Expect(store->Width() == entered->Width() && store->Height() == entered->Height());
    ExpectSameLevels(*store, *entered);
    if (int64_t(store->Width()) * store->Height() <= FullDecodePixels)
        Level(*store, 0, PixelFormatA8R8G8B8());
}

void TryEndless(const TFixtureBytes& bytes) {
    TEndlessFile file(bytes, 0x00, true);
    TRef<TBitmapStore> store = LoadJpegStore(&file, u"fuzz.jpg", nullptr, nullptr);
    if (!store || int64_t(store->Width()) * store->Height() > FullDecodePixels)
        return;
    Level(*store, 3);
    Expect(file.BytesRead() <= int64_t(bytes.size()) + EndlessReadBytes);
}

void TryImage(const TFixtureBytes& bytes) {
    TOwned<TMemoryStream> stream = StreamOfBytes(bytes);
    TOwned<TJpegImage> image(new TJpegImage());
    image->PixelFormat = 1;
    image->ProgressiveDisplay = true;
    image->Smoothing = true;
    try {
        image->LoadFromStream(stream.get());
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
    const TFixtureBytes bytes(data, data + size);
    TryStore(bytes);
    TryEndless(bytes);
    TryImage(bytes);
    return 0;
}
