#include "RixLib/rixSort.h"

#include "RixLib/rixLists.h"

void TSorter::Sort() {
    int32_t n = Count();
    if (n >= 2)
        SortRange(0, n - 1);
}

void TSorter::SortRange(int32_t low, int32_t high) {
    while (low < high) {
        int32_t i = low;
        int32_t j = high;
        int32_t p = low + (high - low) / 2;
        do {
            // The bounds only matter for a compare function that contradicts itself; with
            // a consistent one the pivot element stops both scans.
            while (i < high && Compare(i, p) < 0)
                ++i;
            while (j > low && Compare(j, p) > 0)
                --j;
            if (i <= j) {
                // The pivot is named by its index, so it moves with its element.
                if (i == p)
                    p = j;
                else if (j == p)
                    p = i;
                if (i != j)
                    Exchange(i, j);
                ++i;
                --j;
            }
        } while (i <= j);
        // Recursing into the smaller part and looping on the larger keeps the nesting
        // below log2 of the size, so sorted and hostile inputs cannot exhaust the stack.
        if (j - low < high - i) {
            if (low < j)
                SortRange(low, j);
            low = i;
        } else {
            if (i < high)
                SortRange(i, high);
            high = j;
        }
    }
}

bool TSorter::Search(const void* key, int32_t& index) {
    return SearchRange(key, 0, Count() - 1, index);
}

bool TSorter::SearchRange(const void* key, int32_t low, int32_t high, int32_t& index) {
    for (;;) {
        if (high < low) {
            index = low;
            return false;
        }
        if (high == low) {
            int32_t c = CompareKey(key, low);
            index = c > 0 ? low + 1 : low;
            return c == 0;
        }
        if (high == low + 1) {
            int32_t c = CompareKey(key, low);
            if (c > 0) {
                c = CompareKey(key, high);
                index = c > 0 ? high + 1 : high;
            } else {
                index = low;
            }
            return c == 0;
        }
        int32_t m = low + (high - low) / 2;
        int32_t c = CompareKey(key, m);
        if (c == 0) {
            index = m;
            return true;
        }
        if (c < 0)
            high = m - 1;
        else
            low = m + 1;
    }
}

int32_t TListSorter::Count() {
    return m_list->Count();
}

int32_t TListSorter::Compare(int32_t i, int32_t j) {
    return m_compare(m_list->Get(i), m_list->Get(j));
}

int32_t TListSorter::CompareKey(const void* key, int32_t i) {
    return m_compare(static_cast<TCommonObject*>(const_cast<void*>(key)), m_list->Get(i));
}

void TListSorter::Exchange(int32_t i, int32_t j) {
    m_list->Exchange(i, j);
}
