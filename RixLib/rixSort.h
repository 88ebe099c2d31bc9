// TSorter: quicksort and search by halving over anything that compares and exchanges by
// index, and TListSorter, its form over a TList. Platform-neutral. The key of a search is
// an untyped pointer whose meaning the derived class defines (TStringList: a WideStringView).
#pragma once

#include "RixLib/Win32/tyrTypes.h"

#include <cstdint>
#include <functional>

class TList;

class TSorter : public TCommonObject {
public:
    virtual int32_t Count() = 0;
    // Negative, 0 or positive as the item at i sorts before, with or after the item at j.
    virtual int32_t Compare(int32_t i, int32_t j) = 0;
    // The same for a key against the item at i.
    virtual int32_t CompareKey(const void* key, int32_t i) = 0;
    virtual void Exchange(int32_t i, int32_t j) = 0;

    // The whole range; nothing below 2 items.
    virtual void Sort();
    // Quicksort of low .. high inclusive (nothing when low >= high). Not stable. It
    // recurses (through this virtual operation) into the smaller part only and loops on the
    // larger, so the nesting stays within about log2 of the size whatever the input.
    virtual void SortRange(int32_t low, int32_t high);
    // Search by halving over a sorted range: whether the key was found, and in index the
    // position of a match (any of several equal ones) or the place where the key belongs.
    virtual bool Search(const void* key, int32_t& index);
    virtual bool SearchRange(const void* key, int32_t low, int32_t high, int32_t& index);
};

using TListCompare = std::function<int32_t(TCommonObject* a, TCommonObject* b)>;

// Sorts a TList's items with a compare function of two items (nil items are passed too).
// CompareKey compares the key, taken as a TCommonObject*, with the item at i.
class TListSorter : public TSorter {
public:
    TListSorter(TList* list, TListCompare compare) : m_list(list), m_compare(std::move(compare)) {}
    int32_t Count() override;
    int32_t Compare(int32_t i, int32_t j) override;
    int32_t CompareKey(const void* key, int32_t i) override;
    void Exchange(int32_t i, int32_t j) override;

private:
    TList* m_list;
    TListCompare m_compare;
};
