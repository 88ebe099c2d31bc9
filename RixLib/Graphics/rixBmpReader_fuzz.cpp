// Any bytes as a BMP for both readers, and as RLE8/RLE4 data behind a header built from the
// first bytes. A reader either declines with the stream back at its start or answers a
// complete bitmap of the size the header gave; the picture decoder over a file that can be
// opened again, and over the file in a deflated entry read forward only, takes what it takes
// from memory, and every level it reads from the file again is the whole read halved that many
// times (in the entry, as far as its headers let it read the same data).
#include "RixLib/Graphics/rixBmpReader.h"
#include "RixLib/Win32/FastDIB.h"
#include "tests/support/BmpLevels.h"
#include "tests/support/InflatingEntry.h"
#include "tests/support/ReopenableBytes.h"

#include <cstdlib>
#include <vector>

namespace {

void Expect(bool condition) {
    if (!condition)
        std::abort();
}

uint32_t U32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

void ReadBoth(const uint8_t* data, size_t size, bool small) {
    TOwned<TMemoryStream> s(new TMemoryStream);
    s->WriteData(data, int32_t(size));
    s->SetPosition(0);
    TOwned<TDirectBitmap> bitmap = LoadBmp(s.get());
    if (!bitmap) {
        Expect(s->Position() == 0);
    } else {
        Expect(bitmap->Width() > 0 && bitmap->Height() > 0);
        Expect(bitmap->PixelFormat() != nullptr);
        volatile uint8_t sink = bitmap->RowBytes(bitmap->Height() - 1)[0];
        (void)sink;
    }
    if (!small)
        return;
    s->SetPosition(0);
    TRef<TBitmapStore> store = LoadDibStore(s.get(), u"f.bmp", nullptr, nullptr);
    if (!store) {
        Expect(s->Position() == 0);
        return;
    }
    TBitmap* level = store->GetLevel(0);
    Expect(level && level->Width() == store->Width() && level->Height() == store->Height());

    const TFixtureBytes bytes(data, data + size);
    TReopenableBytes file(bytes);
    TOwned<TStream> opened = file.Open();
    TRef<TBitmapStore> reduced = LoadDibStore(opened.get(), u"f.bmp", nullptr, nullptr);
    Expect(reduced && reduced->MakesLevelsOnDemand());
    Expect(LevelsDifference(*reduced, bytes, 3).empty());

    // The same file in a deflated entry, of unknown size and read forward only: it takes at
    // least what the file takes, and reads the same levels unless the headers alone bound
    // the RLE data it takes there more tightly than the file's size does.
    TInflatingEntry entry(RawDeflate(bytes, 1));
    TDibFileLayout known, unknown;
    s->SetPosition(0);
    Expect(ReadDibFileLayout(s.get(), known) && ReadDibFileLayout(entry.Open().get(), unknown));
    TOwned<TStream> inflating = entry.Open();
    TRef<TBitmapStore> entered = LoadDibStore(inflating.get(), u"f.bmp", nullptr, nullptr);
    inflating.reset();
    Expect(entered && entered->MakesLevelsOnDemand());
    if (known.DataLength == unknown.DataLength) {
        Expect(LevelsDifference(*entered, bytes, 3).empty());
    } else {
        Expect(entered->GetLevel(2) && entered->GetLevel(0));
    }
}

// Pictures this large are sound but slow to fill; the bounds themselves are unit-tested.
bool Small(const uint8_t* data, size_t size) {
    if (size < 26)
        return true;
    int64_t width = int32_t(U32(data + 18));
    int64_t height = int32_t(U32(data + 22));
    return std::llabs(width) * std::llabs(height) <= (int64_t(1) << 22);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bool small = Small(data, size);
    if (small || size < 30)
        ReadBoth(data, size, small);

    // The same bytes as RLE data of a small palette picture.
    if (size < 3)
        return 0;
    bool four = data[2] & 1;
    int32_t width = 1 + data[0] % 64;
    int32_t height = (1 + data[1] % 64) * (data[2] & 2 ? -1 : 1);
    uint32_t colours = four ? 16 : 256;
    std::vector<uint8_t> bmp{'B', 'M'};
    uint32_t offset = 14 + 40 + colours * 4;
    Put32(bmp, uint32_t(offset + size - 3));
    Put32(bmp, 0);
    Put32(bmp, offset);
    Put32(bmp, 40);
    Put32(bmp, uint32_t(width));
    Put32(bmp, uint32_t(height));
    Put32(bmp, uint32_t(1 | ((four ? 4 : 8) << 16)));
    Put32(bmp, four ? 2 : 1);
    for (int i = 0; i < 5; ++i)
        Put32(bmp, 0);
    for (uint32_t i = 0; i < colours; ++i)
        Put32(bmp, i * 0x010101u);
    bmp.insert(bmp.end(), data + 3, data + size);
    ReadBoth(bmp.data(), bmp.size(), true);
    return 0;
}
