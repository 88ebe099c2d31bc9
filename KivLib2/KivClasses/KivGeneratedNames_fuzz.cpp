// Generated-picture names of every kind but shadows (their own target): preset masks,
// bordered pictures and buttons. Whatever follows a prefix parses; the name written from
// the result reads back to itself; small masks are generated from the name, carry it and
// are drawn at its size.
#include "KivLib2/KivClasses/KivButtons.h"
#include "KivLib2/KivClasses/KivGeneratedNames.h"
#include "KivLib2/KivClasses/KivMasks.h"
#include "tests/support/FuzzAssertions.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RaiseAssertionsWhileFuzzing();
    if (size < 1)
        return 0;
    const WideString tail(data + 1, data + size);
    switch (data[0] % 3) {
    case 0: {
        const WideString name = PresetMaskPrefix + tail;
        TPresetMaskParams p, q;
        if (!ParsePresetMaskName(name, p))
            std::abort();
        const WideString written = PresetMaskName(p);
        if (!ParsePresetMaskName(written, q) || PresetMaskName(q) != written)
            std::abort();
        if ((p.Shape == 0 || p.Shape == 1) && p.Width > 0 && p.Height > 0 &&
            int64_t(p.Width) * p.Height <= 4096) {
            TOwned<TImage> mask = GeneratePresetMask(name);
            if (!mask || mask->Name() != name || mask->Width() != p.Width)
                std::abort();
            // Drawn when its level is asked for, at the size the name gives.
            const TBitmap* level = mask->Store()->GetLevel(0);
            if (!level || level->Width() != p.Width || level->Height() != p.Height)
                std::abort();
        }
        break;
    }
    case 1: {
        TBorderParams p, q;
        if (!ParseBorderImageName(BorderImagePrefix + tail, p))
            std::abort();
        const WideString written = BorderImageName(p);
        if (!ParseBorderImageName(written, q) || BorderImageName(q) != written ||
            q.PictureName != p.PictureName || q.BorderOn != p.BorderOn ||
            !(q.BorderColor == p.BorderColor))
            std::abort();
        BorderCropRect(p, 1 + data[0], 1 + int32_t(size));
        break;
    }
    default: {
        TButtonRequest r, s;
        if (!ParseButtonName(ButtonNamePrefix + tail, r))
            std::abort();
        // A theme name holds no ":" once written; the rest must survive.
        const WideString written =
            ButtonNameFromParams(r.Theme, r.State, r.Width, r.Hue, r.Saturation, r.Lightness);
        if (!ParseButtonName(written, s) || s.Theme != r.Theme || s.State != r.State ||
            s.Width != r.Width || s.Hue != r.Hue || s.Saturation != r.Saturation ||
            s.Lightness != r.Lightness)
            std::abort();
        break;
    }
    }
    return 0;
}
