// Rectangle helpers of the text and mask layers: offsetting, lists of non-empty rectangles
// with a point test, and a rectangle as a path. Platform-neutral pure helpers.
#pragma once

#include "RixLib/Graphics/rixIntGeometry.h"
#include "RixLib/VectorGraphics/rixTextVectorizer.h"

#include <cstdint>
#include <vector>

struct TRectList {
    std::vector<TRect> Rects; // capacity grows from 4 by doubling
    int32_t Count = 0;
};

void OffsetRectBy(TRect& rect, int32_t dx, int32_t dy);
void ClearRectList(TRectList& list);
// Appends a rectangle and answers its index; -1 for an empty one (left >= right or
// top >= bottom), which is not kept.
int32_t AddRectToList(TRectList& list, const TRect& rect);
// Whether some rectangle holds the point (left <= x < right, top <= y < bottom).
bool PointInRects(const TRectList& list, int32_t x, int32_t y);
// (left, top) as a move, then (right, top), (right, bottom), (left, bottom) as lines.
TPath RectToPath(const TRect& rect);
