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

// The same two sorts over any callables compare (i, j) -> int and swap (i, j), inlined into
// the caller: the rasterizer sorts its active edges inside its per-sub-row loop and cannot
// afford an indirect call per comparison.
template <class TCompare, class TSwap>
void SortIndexRangeWith(TCompare&& compare, TSwap&& swap, int32_t first, int32_t last) {
    while (first < last) {
        if (last - first < 16) {
            // Selection sort: the largest of first .. b moves to b.
            for (int32_t b = last; b > first; --b) {
                int32_t d = b;
                for (int32_t e = first; e <= b; ++e)
                    if (compare(d, e) < 0)
                        d = e;
                if (d != b)
                    swap(d, b);
            }
            return;
        }
        int32_t p =
            static_cast<int32_t>((static_cast<uint32_t>(first) + static_cast<uint32_t>(last)) / 2);
        int32_t i = first, j = last;
        do {
            while (compare(i, p) < 0)
                ++i;
            while (compare(j, p) > 0)
                --j;
            if (i <= j) {
                // The pivot travels with its item, so later compares still see it.
                if (i == p)
                    p = j;
                else if (j == p)
                    p = i;
                swap(i, j);
                ++i;
                --j;
            }
        } while (i <= j);
        // The two parts are independent; recursing into the smaller one keeps the stack flat.
        if (j - first < last - i) {
            SortIndexRangeWith(compare, swap, first, j);
            first = i;
        } else {
            SortIndexRangeWith(compare, swap, i, last);
            last = j;
        }
    }
}

template <class TCompare, class TSwap>
void ShakerSortRangeWith(TCompare&& compare, TSwap&& swap, int32_t first, int32_t last) {
    while (first < last) {
        int32_t swapped = last;
        for (int32_t k = last; k > first; --k)
            if (compare(k - 1, k) > 0) {
                swap(k - 1, k);
                swapped = k;
            }
        first = swapped;
        if (first >= last)
            break;
        swapped = first;
        for (int32_t k = first; k < last; ++k)
            if (compare(k, k + 1) > 0) {
                swap(k, k + 1);
                swapped = k;
            }
        last = swapped;
    }
}
