// Random transitions through the effect generator: classes (also 0 and above 18), variants,
// soft widths, sizes and raw parameter records (any float, NaN and infinities included), each
// effect drawn at progress inside and outside its range while the slides change. Nothing is
// written outside the output: the sources stay as they were and the output's row padding
// (which AddressSanitizer cannot see) stays zero.
#include "KivLib2/GdiEngine/GdiEffectGenerator.h"
#include "KivLib2/GdiEngine/GdiGeometricEffects.h"
#include "tests/support/GeneratorRig.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void Expect(bool condition) {
    if (!condition)
        std::abort();
}

class TReader {
public:
    TReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    template <class T>
    T Take() {
        T v{};
        const size_t n = std::min(sizeof(T), m_size - m_pos);
        std::memcpy(&v, m_data + m_pos, n);
        m_pos += n;
        return v;
    }
    bool More() const { return m_pos < m_size; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

uint32_t g_seed = 0;

std::vector<uint8_t> Bytes(const TGdiEffSurface& s) {
    const TFastDIB& d = *s.Bitmap();
    return std::vector<uint8_t>(d.Bits(), d.Bits() + size_t(d.BytesPerRow()) * d.RowCount());
}

bool PaddingIsZero(const TGdiEffSurface& s) {
    const TFastDIB& d = *s.Bitmap();
    for (int32_t r = 0; r < d.RowCount(); ++r)
        for (int32_t i = s.Width() * 3; i < d.BytesPerRow(); ++i)
            if (d.ScanLine(r)[i] != 0)
                return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TReader in(data, size);
    const int32_t w = 1 + in.Take<uint8_t>() % 72;
    const int32_t h = 1 + in.Take<uint8_t>() % 72;
    const int32_t cw = in.Take<int16_t>();
    const int32_t ch = in.Take<int16_t>();
    const uint8_t classByte = in.Take<uint8_t>();
    // Mostly the known classes, sometimes any number at all.
    const int32_t cls = classByte < 240 ? classByte % 21 : in.Take<int32_t>();
    const uint8_t variantByte = in.Take<uint8_t>();
    const int32_t variant = variantByte < 240 ? variantByte % 18 : in.Take<int32_t>();
    const int32_t soft = in.Take<int16_t>();
    TKivEffectParams params;
    if (in.Take<uint8_t>() & 1)
        params = in.Take<TKivEffectParams>();
    g_seed = in.Take<uint32_t>();
    SetRandomSeedSource([] { return g_seed; });

    TGeneratorRig rig(w, h);
    TEffectGenerator& gen = rig.Gen;
    TGdiEffSurface* outgoing = rig.Outgoing.get();
    TGdiEffSurface* incoming = rig.Incoming.get();
    gen.ContentWidth = cw;
    gen.ContentHeight = ch;
    gen.TakeParameters(params);
    const std::vector<uint8_t> before1 = Bytes(*outgoing), before2 = Bytes(*incoming);
    TOwned<TGdiEffect> effect = gen.CreateEffect(cls, EffectVariantText(variant), soft);
    if (effect) {
        for (int frame = 0; frame < 12 && in.More(); ++frame) {
            const uint8_t how = in.Take<uint8_t>();
            float progress = 0;
            if (how < 200) {
                // A fraction inside or a little outside the range.
                const float f = float(how) / 160.0f - 0.1f;
                progress = gen.RangeStart + f * (gen.RangeEnd - gen.RangeStart);
            } else {
                progress = in.Take<float>();
            }
            outgoing->Changed = how & 1;
            incoming->Changed = (how >> 1) & 1;
            if (how & 4) {
                const TRect r{in.Take<int8_t>(), in.Take<int8_t>(), in.Take<int8_t>(),
                              in.Take<int8_t>()};
                outgoing->MarkRect(r);
                incoming->MarkRect(r);
            }
            effect->Draw(progress);
            gen.OutputSurface->ClearMarks();
        }
    }
    Expect(Bytes(*outgoing) == before1);
    Expect(Bytes(*incoming) == before2);
    Expect(PaddingIsZero(*gen.OutputSurface));
    SetRandomSeedSource(nullptr);
    return 0;
}
