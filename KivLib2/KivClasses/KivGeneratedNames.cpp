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
    if (TryTextToFloat(field, value) != 0 || !std::isfinite(float(value)))
        return 0.0f;
    return float(value);
}

TSize FitGeneratedToView(int32_t w, int32_t h, TSize view) {
    const int64_t bound = int64_t(GeneratedViewFactor) * std::max(view.cx, view.cy);
    const int32_t shorter = std::min(w, h);
    if (bound <= 0 || shorter <= bound)
        return {w, h};
    const double scale = double(bound) / shorter;
    auto side = [scale](int32_t n) {
        return int32_t(std::clamp(std::nearbyint(n * scale), 1.0, double(n)));
    };
    return {side(w), side(h)};
}

namespace {

thread_local TGeneratedBudget* t_budget = nullptr;

} // namespace

TGeneratedBudget* TGeneratedBudget::Current() {
    return t_budget;
}

TGeneratedBudgetScope::TGeneratedBudgetScope(TGeneratedBudget& budget) : m_previous(t_budget) {
    t_budget = &budget;
}

TGeneratedBudgetScope::~TGeneratedBudgetScope() {
    t_budget = m_previous;
}
