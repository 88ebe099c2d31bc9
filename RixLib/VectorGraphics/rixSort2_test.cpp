/*
 * Checks both sorts through the callback record, with a vector of numbers as the caller's data and
 * a compare function that counts its calls. One test holds the results against std::sort, one
 * shows that items outside the range stay put, and one uses the count to show when the shaker sort
 * stops.
 */
#include "RixLib/VectorGraphics/rixSort2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

struct TData {
    std::vector<int32_t> values;
    int32_t compares = 0;
};

int32_t Compare(void* data, int32_t i, int32_t j) {
    auto* d = static_cast<TData*>(data);
    ++d->compares;
    int32_t a = d->values[size_t(i)], b = d->values[size_t(j)];
    return a < b ? -1 : a > b ? 1 : 0;
}

void Swap(void* data, int32_t i, int32_t j) {
    auto* d = static_cast<TData*>(data);
    std::swap(d->values[size_t(i)], d->values[size_t(j)]);
}

std::vector<int32_t> Make(const char* kind, int32_t n) {
    std::vector<int32_t> v(static_cast<size_t>(n));
    // Seeding with the size gives the same values on every run, so a failure can be repeated.
    std::mt19937 random(static_cast<uint32_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        std::string k = kind;
        if (k == "random")
            v[size_t(i)] = int32_t(random() % 1000);
        else if (k == "few distinct")
            v[size_t(i)] = int32_t(random() % 3);
        else if (k == "descending")
            v[size_t(i)] = n - i;
        else if (k == "organ pipe")
            v[size_t(i)] = i < n / 2 ? i : n - i;
        else
            v[size_t(i)] = 7;
    }
    return v;
}

using TSortFunc = void (*)(const TIndexSorter&, int32_t, int32_t);

TEST(Sort2, BothSortsOrderEveryKindOfData) {
    const char* kinds[] = {"random", "few distinct", "descending", "organ pipe", "all equal"};
    // Sixteen items span 15 positions and still take the selection sort; 17 span 16 and are the
    // first to be partitioned. Size 0 makes last -1, which must return without touching the data.
    const int32_t sizes[] = {0, 1, 2, 15, 16, 17, 18, 100, 1000};
    const struct {
        const char* name;
        TSortFunc sort;
    } sorts[] = {{"quick", SortIndexRange}, {"shaker", ShakerSortRange}};
    for (const auto& s : sorts)
        for (const char* kind : kinds)
            for (int32_t n : sizes) {
                SCOPED_TRACE(std::string(s.name) + " " + kind + " " + std::to_string(n));
                TData d{Make(kind, n)};
                std::vector<int32_t> expected = d.values;
                std::sort(expected.begin(), expected.end());
                s.sort({&d, Compare, Swap}, 0, n - 1);
                EXPECT_EQ(d.values, expected);
            }
}

TEST(Sort2, OnlyTheGivenRangeMoves) {
    TData d{{9, 8, 7, 6, 5, 4, 3, 2, 1, 0}};
    SortIndexRange({&d, Compare, Swap}, 2, 6);
    EXPECT_EQ(d.values, (std::vector<int32_t>{9, 8, 3, 4, 5, 6, 7, 2, 1, 0}));
    TData e{{9, 8, 7, 6, 5, 4, 3, 2, 1, 0}};
    ShakerSortRange({&e, Compare, Swap}, 2, 6);
    EXPECT_EQ(e.values, d.values);
}

TEST(Sort2, ShakerSortOfSortedDataIsOnePass) {
    TData d{Make("descending", 50)};
    std::reverse(d.values.begin(), d.values.end());
    ShakerSortRange({&d, Compare, Swap}, 0, 49);
    // The downward pass compares 49 neighbouring pairs and swaps none, so swapped keeps the value
    // of last, first moves up to it and the loop ends before an upward pass.
    EXPECT_EQ(d.compares, 49);
}

} // namespace
