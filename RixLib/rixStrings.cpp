/*
 * Keeps strings as owned items in a list whose slots may be nil until first written, and can hold
 * them in sorted order. Sorting and searching run in TSorter, which calls back into Compare,
 * CompareKey and Exchange; these reach the case rule through CompareStrings. Bulk additions grow
 * the list first, fill the new slots and sort once at the end, while AddObject searches for the
 * place and inserts there. TStrings forwards the same interface to a list of its own and adds
 * reference counting.
 */
#include "RixLib/rixStrings.h"

#include "RixLib/Win32/tyrStringUtils.h"

#include <algorithm>

TStringList::~TStringList() {
    // Reached without Free (a plain delete): the items are still ours.
    m_items.FreeAll();
}

void TStringList::Dispose() {
    // The items go before the base class is disposed.
    Clear();
    TSorter::Dispose();
}

int32_t TStringList::QueryInterface(const TGuid& iid, void** object) {
    if (iid == IStringList::IID) {
        // A null object pointer makes this a plain test for support. No reference is taken, as
        // AddRef does no counting here.
        if (object)
            *object = static_cast<IStringList*>(this);
        return 0;
    }
    return TCommonObject::QueryInterface(iid, object);
}

int32_t TStringList::Compare(int32_t i, int32_t j) {
    if (i == j)
        return 0;
    TStringItem* a = ItemAt(i);
    TStringItem* b = ItemAt(j);
    if (!a)
        return b ? -1 : 0;
    if (!b)
        return 1;
    return CompareStrings(a->Text(), b->Text());
}

int32_t TStringList::CompareKey(const void* key, int32_t i) {
    // The key is the address of the view that FindRange passes to SearchRange, so it must point to
    // a WideStringView and not to characters.
    WideStringView text = *static_cast<const WideStringView*>(key);
    TStringItem* item = ItemAt(i);
    if (!item)
        return text.empty() ? 0 : 1;
    return CompareStrings(text, item->Text());
}

void TStringList::SortRange(int32_t low, int32_t high) {
    // The qualified call reaches the base version; an unqualified one would recurse. An empty list
    // gives 0 .. -1, an empty range.
    TSorter::SortRange(std::max(low, 0), std::min(high, Count() - 1));
}

bool TStringList::SameText(WideStringView a, WideStringView b) {
    if (m_caseInsensitive)
        return CompareWideText(a, b, true) == 0;
    return a == b;
}

int32_t TStringList::CompareStrings(WideStringView a, WideStringView b) {
    if (m_caseInsensitive)
        return CompareWideText(a, b, true);
    int c = a.compare(b);
    // compare promises only a sign, so the result is brought to -1, 0 or 1. Ordinal order puts "Z"
    // (0x5A) before "a" (0x61).
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

void TStringList::SetCount(int32_t n) {
    if (n < 0)
        return;
    // Runs only when shrinking: from 5 items to 2 it frees slots 2, 3 and 4, and clears each so
    // that no freed pointer is left in the list.
    for (int32_t i = n; i < m_items.Count(); ++i) {
        FreeObject(m_items.Get(i));
        m_items.Put(i, nullptr);
    }
    m_items.SetCount(n);
}

TStringItem* TStringList::GetItem(int32_t index) {
    if (index < 0 || index >= m_items.Count())
        return nullptr;
    TStringItem* item = ItemAt(index);
    if (!item) {
        // NewItem is virtual, so a derived list gets its own item class here too.
        item = NewItem();
        m_items.Put(index, item);
    }
    return item;
}

void TStringList::Get(int32_t index, WideString& text) {
    TStringItem* item = ItemAt(index);
    if (item)
        text = item->Text();
    else
        text.clear();
}

void TStringList::Put(int32_t index, const WideString& text) {
    TStringItem* item = GetItem(index);
    if (!item)
        return;
    item->SetText(text);
    // The sort may move the item, so index can name another one afterwards: Put(0, "z") on a, c, e
    // leaves c at 0.
    if (m_sorted)
        Sort();
}

void TStringList::Clear() {
    m_items.FreeAll();
}

void TStringList::Assign(TStringList* list) {
    // Assigning a list to itself must stop here, or Clear would empty the source before it is
    // copied.
    if (!list || list == this)
        return;
    Clear();
    AddList(list);
}

bool TStringList::GrowBy(int32_t n) {
    // Summed in 64 bits so that two large counts cannot overflow before the limit check.
    const int64_t wanted = int64_t(Count()) + n;
    // At the list limit SetCount would leave the count as it is, and the new slots would not
    // be there to write.
    if (n < 0 || wanted >= TList::MaxListSize)
        return false;
    SetCount(int32_t(wanted));
    return Count() == wanted;
}

void TStringList::AddList(TStringList* list) {
    if (!list)
        return;
    int32_t base = Count();
    // Read before growing, so a list added to itself copies just its original items: 3 become 6.
    int32_t n = list->Count();
    if (!GrowBy(n))
        return;
    // A nil slot in the source stays nil here, whereas AddStrings makes an item for each new slot.
    for (int32_t i = 0; i < n; ++i)
        if (TStringItem* source = list->ItemAt(i))
            GetItem(base + i)->Assign(*source);
    if (m_sorted)
        Sort();
}

void TStringList::AssignStrings(IStringList* strings) {
    // The cast gives the address of this list's interface part, the one a caller would pass in.
    if (!strings || strings == static_cast<IStringList*>(this))
        return;
    Clear();
    AddStrings(strings);
}

void TStringList::AddStrings(IStringList* strings) {
    if (!strings)
        return;
    int32_t base = Count();
    int32_t n = strings->Count();
    if (!GrowBy(n))
        return;
    // Sorting is left to the end: sorting while the new slots are still empty would move
    // them, and the texts would land on the wrong items.
    WideString text;
    for (int32_t i = 0; i < n; ++i) {
        strings->Get(i, text);
        GetItem(base + i)->SetText(text);
    }
    if (m_sorted)
        Sort();
}

int32_t TStringList::AddObject(const WideString& text, TCommonObject* object) {
    int32_t index = Count();
    // The result is ignored because index is wanted whether or not an equal text exists;
    // duplicates are kept.
    if (m_sorted)
        Find(text, index);
    TStringItem* item = NewItem();
    item->SetText(text);
    item->SetObject(object);
    if (!m_items.Insert(index, item)) {
        // The list did not take the item, so it is still ours to free. The object is left alone,
        // as items do not own it.
        FreeObject(item);
        return -1;
    }
    return index;
}

bool TStringList::Insert(int32_t index, const WideString& text) {
    if (index < 0 || index > Count())
        return false;
    TStringItem* item = NewItem();
    item->SetText(text);
    if (!m_items.Insert(index, item)) {
        FreeObject(item);
        return false;
    }
    if (m_sorted)
        Sort();
    return true;
}

void TStringList::Delete(int32_t index) {
    if (index < 0 || index >= Count())
        return;
    FreeObject(m_items.Extract(index));
}

int32_t TStringList::IndexOf(WideStringView text) {
    if (m_sorted) {
        // Set by Find, and used only when Find reports a match.
        int32_t index;
        return Find(text, index) ? index : -1;
    }
    for (int32_t i = 0; i < Count(); ++i) {
        TStringItem* item = ItemAt(i);
        if (item ? SameText(item->Text(), text) : text.empty())
            return i;
    }
    return -1;
}

bool TStringList::Find(WideStringView text, int32_t& index) {
    return FindRange(text, 0, Count() - 1, index);
}

bool TStringList::FindRange(WideStringView text, int32_t low, int32_t high, int32_t& index) {
    return SearchRange(&text, std::max(low, 0), std::min(high, Count() - 1), index);
}

TCommonObject* TStringList::Objects(int32_t index) {
    TStringItem* item = ItemAt(index);
    return item ? item->Object() : nullptr;
}

void TStringList::PutObject(int32_t index, TCommonObject* object) {
    if (TStringItem* item = GetItem(index))
        item->SetObject(object);
}

void TStringList::SetSorted(bool value) {
    // Only a change from off to on sorts; setting true again does nothing more.
    bool turnedOn = value && !m_sorted;
    m_sorted = value;
    if (turnedOn)
        Sort();
}

void TStringList::SetCaseInsensitive(bool value) {
    if (value == m_caseInsensitive)
        return;
    // Set before sorting, because the comparisons read the flag.
    m_caseInsensitive = value;
    if (m_sorted)
        Sort();
}

TStrings::TStrings() : m_list(new TStringList()) {}

int32_t TStrings::QueryInterface(const TGuid& iid, void** object) {
    if (iid == IStringList::IID) {
        if (object) {
            *object = static_cast<IStringList*>(this);
            // The caller receives a counted reference and must Release it.
            AddRef();
        }
        return 0;
    }
    return TCommonObject::QueryInterface(iid, object);
}
