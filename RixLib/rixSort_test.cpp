/*
 * Tests the sorter through two derived classes that override SortRange to measure how deeply it
 * nests. One sorts plain integers; the other makes up its values during the sort so that each
 * partition is as uneven as it can be. Results are compared with std::sort or checked for order,
 * and the nesting with a logarithmic bound. Searches are checked for both the answer and the
 * index, and a last test sorts a list that holds a null item.
 */
#include "RixLib/rixSort.h"

#include "RixLib/rixLists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

namespace {

// Sorts a vector of ints and records how deeply SortRange nests.
class TIntSorter : public TSorter {
public:
    explicit TIntSorter(std::vector<int> values) : Values(std::move(values)) {}
    int32_t Count() override { return static_cast<int32_t>(Values.size()); }
    // Counts index compares only; CompareKey leaves the counter alone.
    int32_t Compare(int32_t i, int32_t j) override {
        ++Comparisons;
        return Values[i] < Values[j] ? -1 : Values[i] > Values[j] ? 1 : 0;
    }
    int32_t CompareKey(const void* key, int32_t i) override {
        int k = *static_cast<const int*>(key);
        return k < Values[i] ? -1 : k > Values[i] ? 1 : 0;
    }
    void Exchange(int32_t i, int32_t j) override { std::swap(Values[i], Values[j]); }
    // The base class recurses through this virtual method, so each nested call is counted here,
    // while its loop over the larger part adds nothing. The outermost call counts as 1, which is
    // why the bounds in the tests add 1 to the logarithm.
    void SortRange(int32_t low, int32_t high) override {
        ++m_depth;
        MaxDepth = std::max(MaxDepth, m_depth);
        TSorter::SortRange(low, high);
        --m_depth;
    }

    std::vector<int> Values;
    int MaxDepth = 0;
    long long Comparisons = 0;

private:
    int m_depth = 0;
};

// An input that the middle-pivot quicksort handles worst: each pivot is frozen as the
// largest value still free the moment it is first compared, so every partition leaves all
// other elements on the low side. Values are settled lazily while sorting.
class THostileSorter : public TSorter {
public:
    // All items start free, item k stands at position k, and values are handed out downwards from
    // n - 1.
    explicit THostileSorter(int n) : m_value(n, kFree), m_slot(n), m_next(n - 1) {
        std::iota(m_slot.begin(), m_slot.end(), 0);
    }
    int32_t Count() override { return static_cast<int32_t>(m_slot.size()); }
    // A free item holds -1 and so compares below each settled one. That answer stays true when it
    // is settled later, because m_next only falls. The compare function is therefore consistent,
    // and the finished order can be checked like that of an ordinary input.
    int32_t Compare(int32_t i, int32_t j) override {
        int a = m_slot[i], b = m_slot[j];
        // When two free items meet, one must be settled to give an answer. The one last seen free
        // against a settled item is preferred; otherwise it is b, which is the pivot in the
        // sorter's calls. In the first compare of a sort the middle item thus gets n - 1, above
        // all the others.
        if (m_value[a] == kFree && m_value[b] == kFree)
            m_value[a == m_candidate ? a : b] = m_next--;
        if (m_value[a] == kFree)
            m_candidate = a;
        else if (m_value[b] == kFree)
            m_candidate = b;
        return m_value[a] < m_value[b] ? -1 : m_value[a] > m_value[b] ? 1 : 0;
    }
    // Needed only to make the class concrete; the test sorts and does not search.
    int32_t CompareKey(const void*, int32_t) override { return 0; }
    // Moves item numbers, not values, so a value settled later still belongs to the same item
    // wherever it stands.
    void Exchange(int32_t i, int32_t j) override { std::swap(m_slot[i], m_slot[j]); }
    void SortRange(int32_t low, int32_t high) override {
        ++m_depth;
        MaxDepth = std::max(MaxDepth, m_depth);
        TSorter::SortRange(low, high);
        --m_depth;
    }
    // The values in their final order, free ones (never compared again) counted as -1.
    std::vector<int> Result() const {
        std::vector<int> r;
        for (int item : m_slot)
            r.push_back(m_value[item]);
        return r;
    }

    int MaxDepth = 0;

private:
    // Lies below all settled values, which run from n - 1 down to 0 at the lowest, as each item is
    // settled at most once.
    static constexpr int kFree = -1;
    std::vector<int> m_value;
    std::vector<int> m_slot;
    int m_next;
    int m_candidate = -1;
    int m_depth = 0;
};

// The smallest number of bits with 2^bits >= n: 17 for 100000, since 65536 is too small and 131072
// is enough, and 12 for 3000. For 0 and 1 it is 0.
int Log2Ceil(size_t n) {
    int bits = 0;
    while ((size_t(1) << bits) < n)
        ++bits;
    return bits;
}

TEST(TSorter, SortsInputsOfEveryShapeWithShallowNesting) {
    const size_t n = 100000;
    // A fixed seed, so the generator yields the same numbers on each run and a failure can be
    // repeated.
    std::mt19937 random(3);
    struct TCase {
        const char* Shows;
        std::vector<int> Input;
    };
    std::vector<TCase> cases;
    std::vector<int> v(n);
    std::iota(v.begin(), v.end(), 0);
    cases.push_back({"sorted", v});
    cases.push_back({"reversed", std::vector<int>(v.rbegin(), v.rend())});
    cases.push_back({"all equal", std::vector<int>(n, 5)});
    std::vector<int> few(n);
    for (auto& x : few)
        x = static_cast<int>(random() % 4);
    cases.push_back({"few distinct values", few});
    // Shuffles v in place, so this has to come after the sorted and reversed cases have taken
    // their copies.
    std::shuffle(v.begin(), v.end(), random);
    cases.push_back({"shuffled", v});
    for (auto& c : cases) {
        SCOPED_TRACE(c.Shows);
        TIntSorter sorter(c.Input);
        sorter.Sort();
        std::vector<int> expected = c.Input;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(sorter.Values, expected);
        // At most 18 nested calls for 100000 items.
        EXPECT_LE(sorter.MaxDepth, Log2Ceil(n) + 1);
    }
}

TEST(TSorter, HostileInputsKeepTheNestingLogarithmic) {
    // Every partition of these inputs is lopsided (they take quadratic time, hence their
    // size); recursing into the larger part would nest about once per element.
    const int n = 3000;
    THostileSorter hostile(n);
    hostile.Sort();
    std::vector<int> result = hostile.Result();
    // Items that were never settled read as -1, so they can only stand at the front of a sorted
    // result.
    EXPECT_TRUE(std::is_sorted(result.begin(), result.end()));
    EXPECT_LE(hostile.MaxDepth, Log2Ceil(n) + 1);

    // Rising then falling: the middle pivot is the largest value each time.
    std::vector<int> organ(n);
    // Climbs from 0 to 1499, peaks at 1500 in position 1500, then falls to 1.
    for (int i = 0; i < n; ++i)
        organ[i] = i < n / 2 ? i : n - i;
    TIntSorter pipe(organ);
    pipe.Sort();
    std::sort(organ.begin(), organ.end());
    EXPECT_EQ(pipe.Values, organ);
    EXPECT_LE(pipe.MaxDepth, Log2Ceil(n) + 1);
}

TEST(TSorter, SmallRangesAndBounds) {
    TIntSorter one({4});
    one.Sort();
    EXPECT_EQ(one.Comparisons, 0);
    TIntSorter part({9, 8, 7, 6, 5});
    // Both ends are inclusive: only 8, 7, 6 are sorted, and the 9 and 5 outside stay although they
    // are out of order.
    part.SortRange(1, 3);
    EXPECT_EQ(part.Values, (std::vector<int>{9, 6, 7, 8, 5}));
    // A range of one item and one with its ends crossed must both change nothing.
    part.SortRange(3, 3);
    part.SortRange(4, 2);
    EXPECT_EQ(part.Values, (std::vector<int>{9, 6, 7, 8, 5}));
}

TEST(TSorter, SearchByHalvingFindsOrPlaces) {
    struct TCase {
        const char* Shows;
        std::vector<int> Values;
        int Key;
        bool Found;
        int32_t Index;
    };
    // To place 6 among 1, 3, 5, 7, 9, 11, the search tries index 2 (5, too small), then index 4
    // (9, too large). That leaves index 3 alone, and as 6 is below the 7 there, 3 is the place.
    // The one- and two-element rows reach the branches that end a search.
    const TCase cases[] = {
        {"empty sorter", {}, 5, false, 0},
        {"one element, equal", {5}, 5, true, 0},
        {"one element, key below", {5}, 1, false, 0},
        {"one element, key above", {5}, 9, false, 1},
        {"two elements, equal to first", {3, 7}, 3, true, 0},
        {"two elements, equal to second", {3, 7}, 7, true, 1},
        {"two elements, between", {3, 7}, 5, false, 1},
        {"two elements, above both", {3, 7}, 8, false, 2},
        {"key above all gives the count", {1, 3, 5, 7, 9, 11}, 12, false, 6},
        {"key below all", {1, 3, 5, 7, 9, 11}, 0, false, 0},
        {"found in the middle", {1, 3, 5, 7, 9, 11}, 7, true, 3},
        {"place between", {1, 3, 5, 7, 9, 11}, 6, false, 3},
        {"place near the end", {1, 3, 5, 7, 9, 11}, 10, false, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Shows);
        TIntSorter sorter(c.Values);
        // No case expects -7, so a search that fails to set the index is noticed even when the key
        // is not found.
        int32_t index = -7;
        EXPECT_EQ(sorter.Search(&c.Key, index), c.Found);
        EXPECT_EQ(index, c.Index);
    }
    // With equal keys, any one of them.
    TIntSorter equal({2, 4, 4, 4, 4, 6});
    int key = 4;
    int32_t index = -1;
    // The first halving step tries index 2 and stops there, although the first 4 is at index 1.
    // Callers can't rely on getting the first match, so only the value is checked.
    EXPECT_TRUE(equal.Search(&key, index));
    EXPECT_EQ(equal.Values[index], 4);
}

TEST(TListSorter, SortsListItemsWithTheCompareFunction) {
    struct TBox : TCommonObject {
        explicit TBox(int v) : Value(v) {}
        int Value;
    };
    TBox a(3), b(1), c(2);
    // Declared after the boxes and so destroyed before them, while the pointers it holds are still
    // valid.
    TList list;
    list.Add(&a);
    list.Add(nullptr);
    list.Add(&b);
    list.Add(&c);
    list.Sort([](TCommonObject* x, TCommonObject* y) {
        // Null counts as -1, below the box values 1 to 3, and so sorts first. The subtraction
        // can't overflow with values this small.
        int vx = x ? static_cast<TBox*>(x)->Value : -1;
        int vy = y ? static_cast<TBox*>(y)->Value : -1;
        return vx - vy;
    });
    EXPECT_EQ(list.Get(0), nullptr);
    EXPECT_EQ(list.Get(1), &b);
    EXPECT_EQ(list.Get(2), &c);
    EXPECT_EQ(list.Get(3), &a);
}

} // namespace
