#include "RixLib/VectorGraphics/rixSort2.h"

namespace {

void SelectionSort(const TIndexSorter& s, int32_t first, int32_t last) {
    for (int32_t b = last; b > first; --b) {
        int32_t d = b;
        for (int32_t e = first; e <= b; ++e)
            if (s.Compare(s.Data, d, e) < 0)
                d = e;
        if (d != b)
            s.Swap(s.Data, d, b);
    }
}

} // namespace

void SortIndexRange(const TIndexSorter& sorter, int32_t first, int32_t last) {
    while (first < last) {
        if (last - first < 16) {
            SelectionSort(sorter, first, last);
            return;
        }
        int32_t p =
            static_cast<int32_t>((static_cast<uint32_t>(first) + static_cast<uint32_t>(last)) / 2);
        int32_t i = first, j = last;
        do {
            while (sorter.Compare(sorter.Data, i, p) < 0)
                ++i;
            while (sorter.Compare(sorter.Data, j, p) > 0)
                --j;
            if (i <= j) {
                // The pivot travels with its item, so later compares still see it.
                if (i == p)
                    p = j;
                else if (j == p)
                    p = i;
                sorter.Swap(sorter.Data, i, j);
                ++i;
                --j;
            }
        } while (i <= j);
        // The two parts are independent; recursing into the smaller one keeps the stack flat.
        if (j - first < last - i) {
            SortIndexRange(sorter, first, j);
            first = i;
        } else {
            SortIndexRange(sorter, i, last);
            last = j;
        }
    }
}

void ShakerSortRange(const TIndexSorter& sorter, int32_t first, int32_t last) {
    while (first < last) {
        int32_t swapped = last;
        for (int32_t k = last; k > first; --k)
            if (sorter.Compare(sorter.Data, k - 1, k) > 0) {
                sorter.Swap(sorter.Data, k - 1, k);
                swapped = k;
            }
        first = swapped;
        if (first >= last)
            break;
        swapped = first;
        for (int32_t k = first; k < last; ++k)
            if (sorter.Compare(sorter.Data, k, k + 1) > 0) {
                sorter.Swap(sorter.Data, k, k + 1);
                swapped = k;
            }
        last = swapped;
    }
}
