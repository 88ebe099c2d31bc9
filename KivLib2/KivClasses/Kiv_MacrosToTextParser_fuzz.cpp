// Any line and any values: parsing ends, never raises and never gives an empty line.
#include "KivLib2/KivClasses/Kiv_MacrosToTextParser.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

struct TFuzzValues {
    std::vector<WideString> Values;
    size_t Next = 0;
    WideString Value(TMTParser*, WideStringView) {
        if (Values.empty())
            return {};
        return Values[Next++ % Values.size()];
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // UTF-16 units; a zero unit separates the line from the values.
    std::vector<WideString> parts(1);
    for (size_t i = 0; i + 1 < size; i += 2) {
        WideChar c = static_cast<WideChar>(data[i] | (data[i + 1] << 8));
        if (c == 0)
            parts.emplace_back();
        else
            parts.back() += c;
    }
    TFuzzValues values;
    values.Values.assign(parts.begin() + 1, parts.end());
    TMTParser parser(TMacroValueCallback::Bind<&TFuzzValues::Value>(&values));
    WideString result = parser.Parse(parts[0]);
    if (result.empty())
        std::abort();
    // Without values nothing can grow: every replacement only removes characters.
    if (values.Values.empty() && result.size() > std::max<size_t>(parts[0].size(), 1))
        std::abort();
    return 0;
}
