// TList: a growable array of object references (not owned unless FreeAll is called), with
// the library's growth steps and lenient index rules. Platform-neutral; not thread-safe
// (callers lock). Items are TCommonObject pointers; GetAs casts for the caller.
#pragma once

#include "RixLib/Win32/tyrTypes.h"
#include "RixLib/rixSort.h"

#include <cstdint>
#include <memory>

class TList : public TCommonObject {
public:
    // A count must stay below this (the array's byte size must fit 31 bits).
    static constexpr int32_t MaxListSize = 134217727;

    TList() = default;
    ~TList() override = default;
    void Dispose() override { Clear(); }

    // Releases the array; the items are not touched.
    void Clear();
    // Releases each non-nil item that is a TCommonRefObject, frees any other, then Clear.
    // An item's destruction must not reach this list (see ExtractAll).
    void FreeAll();
    // FreeAll with the variable that holds the list set to nil meanwhile, so that code run
    // by the items' destruction cannot reach the list through it.
    template <class T>
    static void ExtractAll(T*& variable) {
        T* list = variable;
        variable = nullptr;
        if (list)
            list->FreeAll();
        variable = list;
    }

    int32_t Count() const { return m_count; }
    int32_t Capacity() const { return m_capacity; }
    // Nothing for n equal to the count, negative or >= MaxListSize; the array grows to
    // exactly n when shorter; slots dropped when shrinking are set to nil.
    void SetCount(int32_t n);

    // The item; nil for an index outside 0 .. Count - 1.
    TCommonObject* Get(int32_t index) const {
        return index >= 0 && index < m_count ? m_items[index] : nullptr;
    }
    template <class T>
    T* GetAs(int32_t index) const {
        return static_cast<T*>(Get(index));
    }
    // Replaces an item; an index outside the list is a failed assertion (EAbort).
    void Put(int32_t index, TCommonObject* item);
    // A negative index is a failed assertion; an index at or past the count grows the
    // list to index + 1 (new slots nil) first. Raises EOutOfMemory when it cannot grow.
    virtual void PutGrow(int32_t index, TCommonObject* item);
    // Appends; the item's index, or -1 when the list cannot grow.
    int32_t Add(TCommonObject* item);
    // 0 <= index <= Count; false when the index is outside or the list cannot grow.
    bool Insert(int32_t index, TCommonObject* item);
    // Removes and shifts the tail down; an index outside does nothing.
    void Delete(int32_t index);
    // Deletes and returns the item (nil for an index outside).
    TCommonObject* Extract(int32_t index);
    // Deletes the first occurrence; its former index, -1 when absent.
    int32_t Remove(TCommonObject* item);
    // By identity; -1 when absent.
    int32_t IndexOf(const TCommonObject* item) const;
    TCommonObject* First() const { return Get(0); }
    TCommonObject* Last() const { return Get(m_count - 1); }
    // Exchanges two items; nothing when either index is outside.
    void Exchange(int32_t i, int32_t j);
    // Quicksort of the whole list through a TListSorter.
    void Sort(const TListCompare& compare);

    TCommonObject* const* Items() const { return m_items.get(); }
    TCommonObject** begin() { return m_items.get(); }
    TCommonObject** end() { return m_items.get() + m_count; }

private:
    // Makes room for count items with the growth steps (up to 8: +4, to 64: +16, then
    // doubling); false when count is not below MaxListSize.
    bool Grow(int32_t count);
    void Reallocate(int32_t capacity);

    std::unique_ptr<TCommonObject*[]> m_items;
    int32_t m_count = 0;
    int32_t m_capacity = 0;
};

// The first position whose item is a T (or derived); false when none.
template <class T>
bool FindFirstOfClass(const TList& list, int32_t& index) {
    for (int32_t i = 0; i < list.Count(); ++i)
        if (dynamic_cast<T*>(list.Get(i))) {
            index = i;
            return true;
        }
    return false;
}

// The next position after index whose item is a T (or derived); false when none.
template <class T>
bool FindNextOfClass(const TList& list, int32_t& index) {
    for (int32_t i = index < 0 ? 0 : index + 1; i < list.Count(); ++i)
        if (dynamic_cast<T*>(list.Get(i))) {
            index = i;
            return true;
        }
    return false;
}
