// Generated-picture names: any "Shadow: " name parses, and the name written from what it
// parsed to parses to the same description and writes the same name again. Small rectangle
// shadows are generated from the name; any overflow, out-of-bounds access or huge
// allocation is a finding.
#include "KivLib2/KivClasses/KivShadows.h"
#include "RixLib/Win32/tyrExceptions.h"
#include "tests/support/MemoryFileSource.h"

#include <cstdlib>
#include <cstring>

namespace {

void RaiseAssertion(std::string_view message, const char*, int) {
    throw EAbort(std::string(message));
}

bool Same(const TShadowParams& a, const TShadowParams& b) {
    return a.PictureName == b.PictureName && a.Width == b.Width && a.Height == b.Height &&
           std::memcmp(&a.Size, &b.Size, sizeof a.Size) == 0 && a.Color == b.Color &&
           a.SpreadIndex == b.SpreadIndex && a.StartAlpha == b.StartAlpha &&
           a.EndAlpha == b.EndAlpha && a.GradientType == b.GradientType && a.MipLevel == b.MipLevel;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        SetAssertHandler(&RaiseAssertion);
        return true;
    }();
    (void)ready;
    WideString name = ShadowNamePrefix;
    name.append(data, data + size);
    TShadowParams first;
    if (!ParseShadowName(name, first))
        std::abort();
    WideString written = ShadowNameFromParams(first);
    TShadowParams second;
    if (!ParseShadowName(written, second) || !Same(first, second))
        std::abort();
    // The opacity is written with two decimals: only the second writing must be stable.
    if (ShadowNameFromParams(second) != written)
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
