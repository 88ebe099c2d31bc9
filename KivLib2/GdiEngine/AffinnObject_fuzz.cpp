// Random quads over two frames of one layer: moves, re-orders and removals, tiny, huge,
// parallel and non-finite axes, 24- and 32-bit textures and fills, crops, every sampling mode,
// text colours, opacities, surfaces whose sides are not multiples of 8. Any read outside a
// texture or write outside the surface is a finding (ASan); the surface's row padding, which
// ASan cannot see, must stay as it was. Every frame is drawn twice, with boxes filled as
// rectangles and through the general fill loop, and both must give the same bytes.
#include "KivLib2/GdiEngine/AffinnObject.h"
#include "RixLib/Win32/tyrExceptions.h"
#include "tests/support/FuzzBytes.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using TReader = TFuzzBytes;

// A coordinate: mostly plain, sometimes one of the values that break naive arithmetic.
float Value(TReader& in, float scale) {
    const uint8_t kind = in.Byte();
    switch (kind % 16) {
    case 0:
        return 0.0f;
    case 1:
        return 1e-8f;
    case 2:
        return 3e7f;
    case 3:
        return -3e7f;
    case 4:
        return std::numeric_limits<float>::quiet_NaN();
    case 5:
        return std::numeric_limits<float>::infinity();
    case 6:
        return 1e-4f;
    default:
        return (float(in.Word()) / 65535.0f - 0.5f) * scale;
    }
}

TOwned<TFastDIB> Texture(TReader& in) {
    const int32_t w = 1 + in.Byte() % 24, h = 1 + in.Byte() % 24;
    const int32_t bits = in.Byte() & 1 ? 32 : 24;
    TOwned<TFastDIB> d(new TFastDIB);
    d->SetSize(w, h, bits);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t i = 0; i < w * bits / 8; ++i)
            d->ScanLine(y)[i] = uint8_t(in.Byte() * 37 + i);
    return d;
}

bool PaddingClean(const TGdiEffSurface& s) {
    const TFastDIB& d = *s.Bitmap();
    for (int32_t row = 0; row < d.RowCount(); ++row)
        for (int32_t i = d.Width() * 3; i < d.BytesPerRow(); ++i)
            if (d.ScanLine(row)[i] != 0)
                return false;
    return true;
}

// Draws the input's frames and appends the surface's bytes after each.
void Draw(const uint8_t* data, size_t size, std::vector<uint8_t>& frames) {
    TReader in{data, size};
    const int32_t w = 1 + in.Byte() % 70, h = 1 + in.Byte() % 50;
    TAffinnType layer(MakeEffSurface(w, h));
    std::vector<TOwned<TAffinn>> quads;
    std::vector<TOwned<TFastDIB>> textures;
    const int32_t count = 1 + in.Byte() % 6;
    for (int32_t i = 0; i < count; ++i) {
        TOwned<TAffinn> q(new TAffinn);
        if (in.Byte() & 1) {
            textures.push_back(Texture(in));
            q->SetTexture(textures.back().get());
            q->TextureNotOwned = 1;
        }
        quads.push_back(std::move(q));
    }
    for (int frame = 0; frame < 2 && in.Size > 0; ++frame) {
        for (size_t i = 0; i < quads.size(); ++i) {
            const uint8_t flags = in.Byte();
            if (flags & 0x80)
                continue; // left out of this frame
            // Draw order: later indexes first on odd frames.
            TAffinn& q = *quads[frame & 1 ? quads.size() - 1 - i : i];
            q.SetOpacity(double(in.Byte()) * 110.0 / 255.0 - 5.0);
            q.SetSampling(flags & 1, flags & 2);
            q.SetTextColour(flags & 4, TFColor{in.Byte(), 0, 255});
            if (flags & 8)
                q.SetSourceRect(MakeRect(int8_t(in.Byte()), int8_t(in.Byte()), int8_t(in.Byte()),
                                         int8_t(in.Byte())));
            if (q.IsFill()) {
                if (!(flags & 8))
                    q.SetSourceRect(MakeRect(0, 0, 1 + in.Byte() % 40, 1 + in.Byte() % 40));
                q.SetAlphaFill(flags & 16);
                uint32_t c1 = uint32_t(in.Word()) | (uint32_t(in.Word()) << 16);
                uint32_t c2 = uint32_t(in.Word()) | (uint32_t(in.Word()) << 16);
                if (in.Byte() & 1)
                    c2 = c1; // one colour

                q.SetGradient(c1, c2,
                              {float(int8_t(in.Byte())) / 16, float(int8_t(in.Byte())) / 16});
            }
            TFloatPoint2 origin{Value(in, 160), Value(in, 120)};
            TFloatPoint2 u{Value(in, 6), Value(in, 6)};
            TFloatPoint2 v = flags & 32 ? TFloatPoint2{u.X * 2, u.Y * 2}
                                        : TFloatPoint2{Value(in, 6), Value(in, 6)};
            layer.AddQuad(&q, origin, v, u);
            if (flags & 64)
                layer.AddQuad(&q, origin, v, u); // the same quad twice in one frame
        }
        layer.Finish();
        if (!PaddingClean(*layer.Surface()))
            std::abort();
        const TFastDIB& dib = *layer.Surface()->Bitmap();
        for (int32_t row = 0; row < dib.RowCount(); ++row)
            frames.insert(frames.end(), dib.ScanLine(row), dib.ScanLine(row) + dib.Width() * 3);
        layer.EndFrame();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4)
        return 0;
    std::vector<uint8_t> rectangles, loop;
    Draw(data, size, rectangles);
    SetRectangleFills(false);
    Draw(data, size, loop);
    SetRectangleFills(true);
    if (rectangles != loop)
        std::abort();
    return 0;
}
