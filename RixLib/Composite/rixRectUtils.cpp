/*
 * Moves rectangles, keeps a list of them for hit testing and turns one into a four-point path. In
 * a list, Rects is the storage and Count the part in use, so code that adds, searches or clears
 * must go by Count.
 */
#include "RixLib/Composite/rixRectUtils.h"

void OffsetRectBy(TRect& rect, int32_t dx, int32_t dy) {
    rect.Left += dx;
    rect.Right += dx;
    rect.Top += dy;
    rect.Bottom += dy;
}

void ClearRectList(TRectList& list) {
    list.Rects.clear();
    list.Count = 0;
}

int32_t AddRectToList(TRectList& list, const TRect& rect) {
    if (RectIsEmpty(rect))
        return -1;
    // Storage goes 4, 8, 16; slots from Count on are spare and hold no listed rectangle.
    if (size_t(list.Count) >= list.Rects.size())
        list.Rects.resize(list.Rects.empty() ? 4 : list.Rects.size() * 2);
    list.Rects[size_t(list.Count)] = rect;
    return list.Count++;
}

bool PointInRects(const TRectList& list, int32_t x, int32_t y) {
    for (int32_t i = 0; i < list.Count; ++i) {
        const TRect& r = list.Rects[size_t(i)];
        if (r.Left <= x && x < r.Right && r.Top <= y && y < r.Bottom)
            return true;
    }
    return false;
}

TPath RectToPath(const TRect& rect) {
    TPath path;
    path.Add(float(rect.Left), float(rect.Top), pcMoveTo);
    path.Add(float(rect.Right), float(rect.Top), pcLineTo);
    path.Add(float(rect.Right), float(rect.Bottom), pcLineTo);
    path.Add(float(rect.Left), float(rect.Bottom), pcLineTo);
    return path;
}
