// Stored glyph outlines of any bytes: every text the stream form yields is painted into a
// small bitmap through the rasterizer, glyph by glyph at its pen position, and the raw bytes
// also go through the GDI outline decoder. Reading may refuse with EStreamReadError and a
// path may be refused; nothing may crash, hang or touch memory outside the bitmap.
#include "RixLib/VectorGraphics/rixRasterizerUtils.h"
#include "RixLib/VectorGraphics/rixTextVectorizer.h"

#include "RixLib/Win32/tyrAssertHook.h"
#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/rixStreams.h"

#include <cstdlib>

namespace {

void Quiet(std::u16string_view) {}

void Setup() {
    static bool done = false;
    if (!done) {
        SetDebugOutputHook(Quiet);
        InitializeAssertHook();
        done = true;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Setup();
    TPath decoded;
    try {
        DecodeGlyphOutline(data, size, decoded);
    } catch (const EAbort&) {
    }

    TMemoryStream stream;
    stream.WriteData(data, static_cast<int32_t>(size));
    stream.SetPosition(0);
    TRasterHelper helper;
    for (int text = 0; text < 4 && stream.Position() < stream.Size(); ++text) {
        TVectorText vt;
        try {
            vt.LoadFromStream(&stream);
        } catch (const EStreamReadError&) {
            break;
        }
        helper.SetPaintColor(0xFF204060u);
        helper.BeginPaintClear(48, 32);
        for (int32_t i = 0; i < vt.GlyphCount(); ++i) {
            const TVectorGlyph* g = vt.Glyph(i);
            float dx = g->XOrigin, dy = 24;
            helper.SetTransformation([dx, dy](TPoint2F p) { return TPoint2F{p.x + dx, p.y + dy}; });
            for (uint8_t rule : {frNonZero, frEvenOdd}) {
                try {
                    helper.FillPath(g->Path, rule);
                } catch (const EAbort&) {
                    // an unknown path command
                }
            }
        }
        TOwned<TDirectBitmap> bitmap = helper.EndPaint();
        if (!bitmap || bitmap->Width() != 48 || bitmap->Height() != 32)
            std::abort();
    }
    return 0;
}
