// Filtered resampling of one-byte-per-pixel bitmaps (alpha masks) with a separable kernel and
// contributor lists: a horizontal pass into a 16-bit intermediate, then a vertical pass.
// Platform-neutral. Only 1-byte pixels; the drop shadows use it with the cubic B-spline.
#pragma once

#include "RixLib/Graphics/rixBitmaps.h"

#include <cstdint>
#include <span>
#include <vector>

// A kernel: the weight at a distance (support radius passed beside it).
using TResampleFilter = float (*)(float x);

// The cubic B-spline, support 2: 0.5|x|^3 - x^2 + 2/3 below 1, (2 - |x|)^3 / 6 below 2, 0
// beyond.
float BSplineFilter(float x);
constexpr float BSplineSupport = 2.0f;

// One source position and its weight.
struct TContributor {
    int32_t Pixel;
    float Weight;
};

// The widest kernel window (half width, in source positions) the resampling takes on: a tiny
// scale or a huge support would otherwise make every contributor list endless.
constexpr float MaxResampleWindow = 32768.0f;

// The contributors of output index i along a direction of source length n (n > 0): centre
// i / scale, the kernel widened by 1 / scale when shrinking; only non-zero weights; positions
// outside the source mirrored at its edges and then clamped into it, so a filter wider than
// the source still reads only source pixels. Empty when the window (support, or support /
// scale when shrinking) is not a number or wider than MaxResampleWindow, or when the window
// around i / scale reaches beyond 2^52 positions either way.
std::vector<TContributor> ResampleContributors(int32_t i, int32_t n, TResampleFilter kernel,
                                               float scale, float support);

// Rescales source into dest (both TSysBitmaps of 1 byte per pixel, failed assertions
// otherwise; the destination's size is the caller's choice and `scale` = destination /
// source serves both directions). A source below 2 x 2 raises Exception "Source bitmap too
// small" and writes nothing. `table` is empty or 4096 entries mapping the 16-bit result
// (scaled to 0..4095) to the output byte. The load callback is called with `sender` after
// each contributor list, each source row of the first pass and each output column of the
// second; a false answer ends the call, leaving the rest of the output as it was (all of it
// when the answer comes before the second pass). An empty destination, a scale that is not a
// positive finite number, or a window that is too wide or reaches too far (as above, for
// the last output index of either direction) does nothing. Runs on
// the caller's thread.
void ResampleBitmap(const TBitmap& source, TBitmap& dest, TResampleFilter kernel,
                    std::span<const uint8_t> table, const void* sender, float scale, float support);
