/*
 * Keeps items in one pointer array with a separate count and capacity. Appending and inserting ask
 * Grow for room, which enlarges the array in steps through Reallocate, while SetCount reallocates
 * to the exact length. Slots given up at the end are set to nil, so no stale pointer stays behind
 * the count. Removal shifts pointers only; FreeAll is the one routine here that ends the items'
 * lives.
 */
#include "RixLib/rixLists.h"

#include "RixLib/Win32/tyrExceptions.h"

#include <algorithm>
#include <cstring>

void TList::Clear() {
    m_items.reset();
    m_count = 0;
    m_capacity = 0;
}

void TList::FreeAll() {
    // A counted item is released once per slot it occupies, so each slot must stand for one
    // reference.
    for (int32_t i = 0; i < m_count; ++i) {
        TCommonObject* item = m_items[i];
        if (!item)
            continue;
        // Emptied before the item goes, so a destructor that looks into the list finds nil here
        // instead of a dying object.
        m_items[i] = nullptr;
        if (auto* counted = dynamic_cast<TCommonRefObject*>(item))
            counted->Release();
        else
            item->Free();
    }
    Clear();
}

void TList::Reallocate(int32_t capacity) {
    auto items = std::make_unique<TCommonObject*[]>(static_cast<size_t>(capacity));
    // Copies only the slots in use; the rest of the new array is already nil because make_unique
    // zeroes it.
    if (m_count > 0)
        std::memcpy(items.get(), m_items.get(),
                    static_cast<size_t>(std::min(m_count, capacity)) * sizeof(TCommonObject*));
    m_items = std::move(items);
    m_capacity = capacity;
}

bool TList::Grow(int32_t count) {
    if (count < 0 || count >= MaxListSize)
        return false;
    if (count <= m_capacity)
        return true;
    int64_t capacity = m_capacity;
    // From capacity 60, a count of 61 gives 76; from 76, a count of 77 gives 152.
    while (capacity < count) {
        if (capacity <= 8)
            capacity += 4;
        else if (capacity <= 64)
            capacity += 16;
        else
            capacity *= 2;
    }
    // Doubling may overshoot the limit that the count itself respects.
    Reallocate(static_cast<int32_t>(std::min<int64_t>(capacity, MaxListSize - 1)));
    return true;
}

void TList::SetCount(int32_t n) {
    if (n == m_count || n < 0 || n >= MaxListSize)
        return;
    if (n > m_capacity)
        Reallocate(n);
    if (n > m_count)
        std::fill(m_items.get() + m_count, m_items.get() + n, nullptr);
    else
        std::fill(m_items.get() + n, m_items.get() + m_count, nullptr);
    m_count = n;
}

void TList::Put(int32_t index, TCommonObject* item) {
    Assert(index >= 0 && index < m_count, "List index out of bounds");
    m_items[index] = item;
}

void TList::PutGrow(int32_t index, TCommonObject* item) {
    Assert(index >= 0, "List index out of bounds");
    if (index >= m_count) {
        // Grow leaves the list as it was when it refuses, so the exception loses no items.
        if (!Grow(index + 1))
            throw EOutOfMemory("List too long");
        std::fill(m_items.get() + m_count, m_items.get() + index + 1, nullptr);
        m_count = index + 1;
    }
    m_items[index] = item;
}

int32_t TList::Add(TCommonObject* item) {
    // On failure the item is not stored and stays the caller's concern.
    if (!Grow(m_count + 1))
        return -1;
    m_items[m_count] = item;
    return m_count++;
}

bool TList::Insert(int32_t index, TCommonObject* item) {
    // The index is tested before Grow, so a bad index never enlarges the array.
    if (index < 0 || index > m_count || !Grow(m_count + 1))
        return false;
    // The ranges overlap, hence memmove. With 5 items and index 2, slots 2 to 4 move to 3 to 5; at
    // the end nothing moves.
    std::memmove(m_items.get() + index + 1, m_items.get() + index,
                 static_cast<size_t>(m_count - index) * sizeof(TCommonObject*));
    m_items[index] = item;
    ++m_count;
    return true;
}

void TList::Delete(int32_t index) {
    if (index < 0 || index >= m_count)
        return;
    std::memmove(m_items.get() + index, m_items.get() + index + 1,
                 static_cast<size_t>(m_count - index - 1) * sizeof(TCommonObject*));
    --m_count;
    m_items[m_count] = nullptr;
}

TCommonObject* TList::Extract(int32_t index) {
    // Must be read before Delete shifts the next item into this slot.
    TCommonObject* item = Get(index);
    Delete(index);
    return item;
}

int32_t TList::Remove(TCommonObject* item) {
    int32_t index = IndexOf(item);
    if (index >= 0)
        Delete(index);
    return index;
}

int32_t TList::IndexOf(const TCommonObject* item) const {
    for (int32_t i = 0; i < m_count; ++i)
        if (m_items[i] == item)
            return i;
    return -1;
}

void TList::Exchange(int32_t i, int32_t j) {
    if (i < 0 || i >= m_count || j < 0 || j >= m_count)
        return;
    std::swap(m_items[i], m_items[j]);
}

void TList::Sort(const TListCompare& compare) {
    TListSorter sorter(this, compare);
    // Both bounds are inclusive; an empty list passes 0 and -1.
    sorter.SortRange(0, m_count - 1);
}
