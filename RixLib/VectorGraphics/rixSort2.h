// Sorting of positions through callbacks: the data stays with the caller, which answers how
// two positions compare and exchanges them. Platform-neutral; used by the outline
// rasterizer for its edge lists. Not stable.
#pragma once

#include <cstdint>

// A record of two methods over the caller's data: Compare (i, j) answers negative, zero or
// positive as the item at i sorts before, with or after the item at j; Swap exchanges them.
struct TIndexSorter {
    void* Data = nullptr;
    int32_t (*Compare)(void* data, int32_t i, int32_t j) = nullptr;
    void (*Swap)(void* data, int32_t i, int32_t j) = nullptr;
};

// Sorts first .. last (inclusive): nothing when first >= last, a selection sort for fewer
// than 17 items, else a quicksort around the middle position. The quicksort recurses into
// the smaller part only, so its nesting stays below log2 of the range whatever the data.
void SortIndexRange(const TIndexSorter& sorter, int32_t first, int32_t last);
// Bidirectional bubble sort of first .. last; cheap for data that is nearly in order.
void ShakerSortRange(const TIndexSorter& sorter, int32_t first, int32_t last);
