/*
 * Intersects and unites rectangles edge by edge, treating empty ones apart.
 */
#include "RixLib/Graphics/rixIntGeometry.h"

#include <algorithm>

bool IntersectRect(TRect& out, const TRect& a, const TRect& b) {
    // Built in a local, so out may alias a or b; spans 0..5 and 5..9 give 5..5, empty.
    TRect r{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
            std::min(a.Bottom, b.Bottom)};
    if (RectIsEmpty(r)) {
        out = TRect{};
        return false;
    }
    out = r;
    return true;
}

TRect UnionRects(const TRect& a, const TRect& b) {
    // Otherwise an all-zero rectangle would stretch the union to the origin.
    if (RectIsEmpty(a))
        return b;
    if (RectIsEmpty(b))
        return a;
    return {std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right),
            std::max(a.Bottom, b.Bottom)};
}
