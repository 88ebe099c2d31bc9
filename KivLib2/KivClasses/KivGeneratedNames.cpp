/*
 * Takes generated names apart: matches a prefix, splits the rest at colons and reads fields as
 * numbers with fallback values.
 */
#include "KivLib2/KivClasses/KivGeneratedNames.h"

#include "RixLib/rixNumberText.h"

#include <algorithm>
#include <cmath>

bool SplitNamePrefix(const WideString& name, WideStringView prefix, WideStringView& rest) {
    if (name.size() < prefix.size() || WideStringView(name).substr(0, prefix.size()) != prefix)
        return false;
    rest = WideStringView(name).substr(prefix.size());
    return true;
}

// Returns exactly count views into the caller's text and moves rest past them. "a:b:c" with count
// 2 gives "a" and "b" and leaves "c"; missing fields are empty.
std::vector<WideStringView> SplitNameFields(WideStringView& rest, size_t count) {
    std::vector<WideStringView> fields(count);
    for (WideStringView& field : fields) {
        size_t colon = rest.find(u':');
        if (colon == WideStringView::npos) {
            field = rest;
            rest = {};
            continue;
        }
        field = rest.substr(0, colon);
        rest = rest.substr(colon + 1);
    }
    return fields;
}

int32_t NameFieldInt(WideStringView field, int32_t otherwise) {
    int32_t value = 0;
    return TryTextToInt(field, value) == 0 ? value : otherwise;
}

float NameFieldFloat(WideStringView field) {
    double value = 0;
    // A number too large for a float gives 0, like text that is no number.
    if (TryTextToFloat(field, value) != 0 || !std::isfinite(float(value)))
        return 0.0f;
    return float(value);
}
