// Any bytes as a GFX container, and as the BMP inside a container whose header is built from
// the first bytes. Damage may only ever decline the header or leave the picture without a
// bitmap; a decoded bitmap is complete and decoding is tried once.
#include "RixLib/Graphics/rixGfxImage.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

void Expect(bool condition) {
    if (!condition)
        std::abort();
}

void Put16(std::vector<uint8_t>& out, size_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void PutText(std::vector<uint8_t>& out, const std::string& text) {
    Put16(out, text.size());
    out.insert(out.end(), text.begin(), text.end());
}

void Open(const uint8_t* data, size_t size) {
    TOwned<TMemoryStream> s(new TMemoryStream);
    s->WriteData(data, int32_t(size));
    s->SetPosition(0);
    TOwned<TGfxImage> image(new TGfxImage);
    if (!image->LoadFromStream(s.get(), u"f.rixgfx", false)) {
        Expect(s->Position() == 0);
        return;
    }
    Expect(image->Width() > 0 && image->Height() > 0);
    TBitmap* bitmap = image->GetBitmap();
    Expect(!image->HasCompressedData());
    if (bitmap)
        Expect(bitmap->Width() > 0 && bitmap->Height() > 0 && image->GetBitmap() == bitmap);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Open(data, size);

    // The bytes as a stored-deflate BMP behind a valid header.
    if (size < 2 || size > 65535)
        return 0;
    std::vector<uint8_t> gfx{'R', 'X', 'G', 'F', 4, 0};
    PutText(gfx, "File");
    PutText(gfx, "f.bmp");
    PutText(gfx, "Width");
    PutText(gfx, std::to_string(1 + data[0]));
    PutText(gfx, "Height");
    PutText(gfx, std::to_string(1 + data[1]));
    PutText(gfx, "OriginalSize");
    PutText(gfx, std::to_string(size));
    gfx.push_back(1);
    Put16(gfx, size - 2);
    Put16(gfx, ~(size - 2) & 0xFFFF);
    gfx.insert(gfx.end(), data + 2, data + size);
    Open(gfx.data(), gfx.size());
    return 0;
}
