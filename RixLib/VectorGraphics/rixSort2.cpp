/*
 * Runs the two template sorts over a caller's record of function pointers. Two small functors hold
 * that record by reference and pass its Data on to Compare and Swap for as long as the sort runs.
 */
#include "RixLib/VectorGraphics/rixSort2.h"

namespace {

struct TCallbacks {
    const TIndexSorter& s;
    int32_t operator()(int32_t i, int32_t j) const { return s.Compare(s.Data, i, j); }
};

struct TSwapCallback {
    const TIndexSorter& s;
    void operator()(int32_t i, int32_t j) const { s.Swap(s.Data, i, j); }
};

} // namespace

void SortIndexRange(const TIndexSorter& sorter, int32_t first, int32_t last) {
    SortIndexRangeWith(TCallbacks{sorter}, TSwapCallback{sorter}, first, last);
}

void ShakerSortRange(const TIndexSorter& sorter, int32_t first, int32_t last) {
    ShakerSortRangeWith(TCallbacks{sorter}, TSwapCallback{sorter}, first, last);
}
