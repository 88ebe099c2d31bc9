// Any bytes as a GFX container, and as the BMP inside a container whose header is built from
// the first bytes (in a stored and in a real deflate stream). Damage may only decline the
// header (the stream back at its start) or fail the picture: when the payload, inflated as far
// as a reader reads it, is a BMP LoadBmp reads, every level the store makes, from memory, from
// a file opened again and from the file in a deflated entry, is that bitmap converted and
// halved, pixel for pixel; when it is not, every level raises EGfxPictureDamaged, the same
// message each time, and the file is not read again.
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
    const auto sides = BmpSidesOf(inflated);
    return !sides || std::llabs(sides->first) * std::llabs(sides->second) <= (int64_t(1) << 20);
}

// Whether the BMP at the start of the bytes is run-length encoded.
bool RleBmp(const TFixtureBytes& inflated) {
    return inflated.size() >= 34 && inflated[14] == 40 && (inflated[30] == 1 || inflated[30] == 2);
}

// Every asked level is the picture made whole, or, where that declines, raises the same damage
// each time. RLE data is read in blocks, so damage that ends the deflate data within a block
// after a sound RLE picture may fail it too (`mayFail`). Answers whether it failed.
bool CheckLevels(TBitmapStore& store, TDirectBitmap* whole, bool mayFail) {
    std::string damage;
    for (int32_t index : AskedLevels) {
        try {
            TBitmap* made = store.GetLevel(index);
            FuzzExpect(whole && damage.empty());
            FuzzExpect(BitmapDifference(*made, *WholeGfxLevel(*whole, index)).empty());
        } catch (const EGfxPictureDamaged& e) {
            FuzzExpect(!whole || mayFail);
            FuzzExpect(damage.empty() || e.Message() == damage);
            damage = e.Message();
        }
    }
    return !damage.empty();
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
    FuzzExpect(int64_t(image->HeaderBytes().size()) <= GfxMaxHeaderBytes);
    const TFixtureBytes payload(bytes.begin() + long(image->HeaderBytes().size()), bytes.end());
    const int64_t limit = GfxInflateLimit(image->Width(), image->Height());
    // What the payload inflates to, a little beyond the bound, to see the BMP's size first.
    bool damaged = false;
    const TFixtureBytes inflated =
        InflatedPrefix(payload, std::min<int64_t>(limit + 1, 1 << 24), &damaged);
    if (!SmallBmp(inflated))
        return;
    TOwned<TDirectBitmap> whole = WholeGfxPicture(payload, image->Width(), image->Height());
    const bool mayFail = damaged && RleBmp(inflated);
    CheckLevels(*store, whole.get(), mayFail);

    TReopenableBytes file(bytes);
    TOwned<TStream> opened = file.Open();
    TRef<TBitmapStore> reopened = LoadGfxStore(opened.get(), u"f.rixgfx", nullptr, nullptr);
    opened.reset();
    FuzzExpect(reopened != nullptr);
    const bool failed = CheckLevels(*reopened, whole.get(), mayFail);
    // Made levels stay; a damaged picture is read once.
    FuzzExpect(file.Opens() == 1 + (failed ? 1 : 3));

    // The same file in a deflated entry, read forward only as it inflates.
    TInflatingEntry entry(RawDeflate(bytes, 1));
    TOwned<TStream> inflating = entry.Open();
    TRef<TBitmapStore> entered = LoadGfxStore(inflating.get(), u"f.rixgfx", nullptr, nullptr);
    inflating.reset();
    FuzzExpect(entered != nullptr);
    CheckLevels(*entered, whole.get(), mayFail);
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
