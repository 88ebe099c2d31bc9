// Curve streams: a curve either loads, meeting its last point exactly (written after every
// other point), or answers false and holds the identity; any out-of-bounds access or
// overflow is a finding.
#include "KivLib2/KivClasses/KivCurves.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TMemoryStream stream;
    stream.WriteData(data, int32_t(size));
    stream.SetPosition(0);
    TCurvesData curve;
    curve.SelectPreset(size > 0 ? data[0] % 12 : 0);
    bool loaded = curve.LoadFromStream(stream);
    if (loaded) {
        if (curve.Value(uint8_t(curve.Last().X)) != curve.Last().Y)
            std::abort();
    } else {
        for (int32_t i = 0; i < 256; ++i)
            if (curve.Value(uint8_t(i)) != i)
                std::abort();
    }
    return 0;
}
