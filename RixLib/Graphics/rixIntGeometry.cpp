#include "RixLib/Graphics/rixIntGeometry.h"

#include <algorithm>

bool IntersectRect(TRect& out, const TRect& a, const TRect& b) {
    TRect r{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
            std::min(a.Bottom, b.Bottom)};
    if (RectIsEmpty(r)) {
        out = TRect{};
        return false;
    }
    out = r;
    return true;
}
