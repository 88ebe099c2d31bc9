// Any bytes as a GFX container, and as the BMP inside a container whose header is built from
// the first bytes (in a stored and in a real deflate stream). Damage may only decline the
// header (the stream back at its start) or fail the picture: when the payload inflated whole
// within the header's bound is a BMP LoadBmp reads, every level the store makes, from memory
// and from a file opened again, is that bitmap converted and halved, pixel for pixel; when it
// is not, every level raises EGfxPictureDamaged, the same message each time, and the file is
// not read again.
#include "RixLib/Graphics/rixGfxImage.h"

#include "tests/support/FuzzAssertions.h"
#include "tests/support/GfxFixtures.h"
#include "tests/support/ReopenableBytes.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The levels asked, deepest first and then a shallower one made on its own.
constexpr int32_t AskedLevels[] = {2, 0, 1};

// Pictures this large are sound but slow to fill; the bounds themselves are unit-tested.
bool SmallBmp(const TFixtureBytes& inflated) {
    if (inflated.size() < 26)
        return true;
    const uint8_t* p = inflated.data();
    const int64_t width = int32_t(uint32_t(p[18]) | uint32_t(p[19]) << 8 | uint32_t(p[20]) << 16 |
                                  uint32_t(p[21]) << 24);
    const int64_t height = int32_t(uint32_t(p[22]) | uint32_t(p[23]) << 8 | uint32_t(p[24]) << 16 |
                                   uint32_t(p[25]) << 24);
    // The 12-byte header's sides are 16 bits: this bounds them too.
    return std::llabs(width) * std::llabs(height) <= (int64_t(1) << 20);
}

void CheckLevels(TBitmapStore& store, TDirectBitmap* whole) {
    std::string damage;
    for (int32_t index : AskedLevels) {
        if (whole) {
            TBitmap* made = store.GetLevel(index);
            FuzzExpect(BitmapDifference(*made, *WholeGfxLevel(*whole, index)).empty());
            continue;
        }
        try {
            store.GetLevel(index);
            FuzzExpect(false);
        } catch (const EGfxPictureDamaged& e) {
            FuzzExpect(damage.empty() || e.Message() == damage);
            damage = e.Message();
        }
    }
}

void Open(const TFixtureBytes& bytes) {
    TOwned<TMemoryStream> s = StreamOfBytes(bytes);
    TRef<TBitmapStore> store = LoadGfxStore(s.get(), u"f.rixgfx", nullptr, nullptr);
    if (!store) {
        FuzzExpect(s->Position() == 0);
        return;
    }
    TGfxImage* image = static_cast<TGfxBitmapStore*>(store.Get())->Image();
    FuzzExpect(image->Width() > 0 && image->Height() > 0);
    const TFixtureBytes payload(bytes.begin() + long(image->HeaderBytes().size()), bytes.end());
    const int64_t limit = GfxInflateLimit(image->Width(), image->Height());
    // What the payload inflates to, a little beyond the bound, to see the BMP's size first.
    TFixtureBytes inflated;
    try {
        TOwned<TMemoryStream> source = StreamOfBytes(payload);
        TInflateStream stream(source.get(), std::min<int64_t>(limit + 1, 1 << 24));
        uint8_t block[4096];
        for (int32_t n; (n = stream.ReadData(block, sizeof block)) > 0;)
            inflated.insert(inflated.end(), block, block + n);
    } catch (const EZDecompressionError&) {
    }
    if (!SmallBmp(inflated))
        return;
    TOwned<TDirectBitmap> whole = WholeGfxPicture(payload, image->Width(), image->Height());
    CheckLevels(*store, whole.get());

    TReopenableBytes file(bytes);
    TOwned<TStream> opened = file.Open();
    TRef<TBitmapStore> reopened = LoadGfxStore(opened.get(), u"f.rixgfx", nullptr, nullptr);
    opened.reset();
    FuzzExpect(reopened != nullptr);
    CheckLevels(*reopened, whole.get());
    // Made levels stay; a damaged picture is read once.
    FuzzExpect(file.Opens() == 1 + (whole ? 3 : 1));
}

void Put16(TFixtureBytes& out, size_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void PutText(TFixtureBytes& out, const std::string& text) {
    Put16(out, text.size());
    out.insert(out.end(), text.begin(), text.end());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RaiseAssertionsWhileFuzzing();
    Open(TFixtureBytes(data, data + size));

    // The bytes as the BMP behind a valid header of 1..256 x 1..256.
    if (size < 2 || size > 65535)
        return 0;
    TFixtureBytes header{'R', 'X', 'G', 'F', 4, 0};
    PutText(header, "File");
    PutText(header, "f.bmp");
    PutText(header, "Width");
    PutText(header, std::to_string(1 + data[0]));
    PutText(header, "Height");
    PutText(header, std::to_string(1 + data[1]));
    PutText(header, "OriginalSize");
    PutText(header, std::to_string(size));
    const TFixtureBytes bmp(data + 2, data + size);
    for (const TFixtureBytes& payload : {StoredDeflate(bmp), RawDeflate(bmp, 1)}) {
        TFixtureBytes gfx = header;
        gfx.insert(gfx.end(), payload.begin(), payload.end());
        Open(gfx);
    }
    return 0;
}
