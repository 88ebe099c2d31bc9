// Integer rectangles, points and sizes in pixels, laid out like the Windows RECT, POINT and
// SIZE records (right and bottom exclusive). Platform-neutral pure helpers; no Windows
// header, so a Windows-bound unit converts field by field.
#pragma once

#include <cstdint>

struct TPoint {
    int32_t X = 0;
    int32_t Y = 0;
    bool operator==(const TPoint&) const = default;
};

struct TSize {
    int32_t cx = 0;
    int32_t cy = 0;
    bool operator==(const TSize&) const = default;
};

// Left and top inclusive, right and bottom exclusive.
struct TRect {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;
    bool operator==(const TRect&) const = default;
    int32_t Width() const { return Right - Left; }
    int32_t Height() const { return Bottom - Top; }
};

constexpr TPoint MakePoint(int32_t x, int32_t y) {
    return {x, y};
}
constexpr TSize MakeSize(int32_t cx, int32_t cy) {
    return {cx, cy};
}
constexpr TRect MakeRect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    return {left, top, right, bottom};
}
constexpr TRect MakeBounds(int32_t left, int32_t top, int32_t width, int32_t height) {
    return {left, top, left + width, top + height};
}

// True when Left >= Right or Top >= Bottom.
constexpr bool RectIsEmpty(const TRect& r) {
    return r.Left >= r.Right || r.Top >= r.Bottom;
}

// The common part of a and b; false (and an empty rectangle of zeros) when they do not
// overlap.
bool IntersectRect(TRect& out, const TRect& a, const TRect& b);
// The smallest rectangle that holds a and b; an empty one adds nothing (b when both are).
TRect UnionRects(const TRect& a, const TRect& b);
