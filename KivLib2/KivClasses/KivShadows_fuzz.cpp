// Generated-picture names: any "Shadow: " name parses, and the name written from what it
// parsed to keeps every field and reads back to exactly the name it was written from. Small
// rectangle shadows are generated from the name; any overflow, out-of-bounds access or huge
// allocation is a finding.
#include "KivLib2/KivClasses/KivShadows.h"
#include "RixLib/Win32/tyrExceptions.h"
#include "tests/support/FuzzAssertions.h"
#include "tests/support/MemoryFileSource.h"

#include <cstdlib>
#include <cstring>

namespace {

// Every field but the size and opacity, which the name writes with a fixed count of
// decimals (a size of 1e-29 is written as 0).
bool SameFields(const TShadowParams& a, const TShadowParams& b) {
    return a.PictureName == b.PictureName && a.Width == b.Width && a.Height == b.Height &&
           a.Color == b.Color && a.SpreadIndex == b.SpreadIndex && a.StartAlpha == b.StartAlpha &&
           a.EndAlpha == b.EndAlpha && a.GradientType == b.GradientType && a.MipLevel == b.MipLevel;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RaiseAssertionsWhileFuzzing();
    WideString name = ShadowNamePrefix;
    name.append(data, data + size);
    TShadowParams first;
    if (!ParseShadowName(name, first))
        std::abort();
    WideString written = ShadowNameFromParams(first);
    TShadowParams second;
    if (!ParseShadowName(written, second) || !SameFields(first, second))
        std::abort();
    // Once written, a name is stable: it reads back to the same numbers and name.
    TShadowParams third;
    if (ShadowNameFromParams(second) != written || !ParseShadowName(written, third) ||
        std::memcmp(&second.Size, &third.Size, sizeof second.Size) != 0 ||
        std::memcmp(&second.Opacity, &third.Opacity, sizeof second.Opacity) != 0)
        std::abort();
    if (first.PictureName == ShadowRectName && first.Width > 0 && first.Height > 0 &&
        int64_t(first.Width) * first.Height <= 4096 && first.Size >= 0 && first.Size < 8) {
        TRef<TMemoryFileSource> source = MakeRef<TMemoryFileSource>();
        TFileAccessor accessor(source.Get());
        TShadowGenerator generator;
        TOwned<TImage> image = generator.GenerateFromName(name, accessor);
        if (!image || image->Name() != name)
            std::abort();
    }
    return 0;
}
