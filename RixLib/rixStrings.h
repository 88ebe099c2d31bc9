// TStringList: wide strings with optional objects (not owned), optionally kept sorted and
// optionally compared without regard to case (locale order); TStrings: a reference-counted
// wrapper handed around as IStringList. Platform-neutral; not thread-safe.
// Sorting and searching come from TSorter; its key is a const WideStringView*.
#pragma once

#include "RixLib/Win32/tyrTypes.h"
#include "RixLib/rixLists.h"
#include "RixLib/rixSort.h"

#include <cstdint>
#include <string_view>

// The string-list interface. QueryInterface returns 0 and the interface for IID (and
// E_NOINTERFACE_Common otherwise). Through a TStringList the reference count is not
// kept (the list lives until it is freed) and TakeOver replaces the contents; through a
// TStrings the count is kept, a query that hands the interface out takes a reference for
// it, and TakeOver appends.
class IStringList {
public:
    static constexpr TGuid IID = {
        0xAE4B9CC2, 0x64FF, 0x4D3A, {0xA7, 0x62, 0x1A, 0x0A, 0xB6, 0xFD, 0xBD, 0x93}};

    virtual int32_t QueryInterface(const TGuid& iid, void** object) = 0;
    virtual int32_t AddRef() = 0;
    virtual int32_t Release() = 0;
    virtual int32_t Count() = 0;
    virtual void SetCount(int32_t n) = 0;
    virtual void Clear() = 0;
    virtual int32_t Add(const WideString& text) = 0;
    virtual bool Insert(int32_t index, const WideString& text) = 0;
    virtual void Delete(int32_t index) = 0;
    virtual void TakeOver(IStringList* other) = 0;
    virtual void Get(int32_t index, WideString& text) = 0;
    virtual void Put(int32_t index, const WideString& text) = 0;

protected:
    ~IStringList() = default;
};

// One string of a TStringList and its object (a reference, not owned).
class TStringItem : public TCommonObject {
public:
    TStringItem() = default;
    explicit TStringItem(WideString text, TCommonObject* object = nullptr)
        : m_text(std::move(text)), m_object(object) {}
    virtual void SetText(const WideString& text) { m_text = text; }
    virtual void SetObject(TCommonObject* object) { m_object = object; }
    virtual void Assign(const TStringItem& other) {
        SetText(other.m_text);
        SetObject(other.m_object);
    }
    const WideString& Text() const { return m_text; }
    TCommonObject* Object() const { return m_object; }

private:
    WideString m_text;
    TCommonObject* m_object = nullptr;
};

class TStringList : public TSorter, public IStringList {
public:
    TStringList() = default;
    ~TStringList() override;
    // Frees every item.
    void Dispose() override;

    // IStringList without reference counting.
    int32_t QueryInterface(const TGuid& iid, void** object) override;
    int32_t AddRef() override { return -1; }
    int32_t Release() override { return -1; }
    void TakeOver(IStringList* other) override { AssignStrings(other); }

    // TSorter. A nil slot sorts before any present item; an empty key equals a nil slot.
    int32_t Count() override { return m_items.Count(); }
    int32_t Compare(int32_t i, int32_t j) override;
    int32_t CompareKey(const void* key, int32_t i) override;
    void Exchange(int32_t i, int32_t j) override { m_items.Exchange(i, j); }
    // Ranges are clamped to 0 .. Count - 1.
    void SortRange(int32_t low, int32_t high) override;

    // Makes the item for a slot (a derived list may make its own item class).
    virtual TStringItem* NewItem() { return new TStringItem(); }
    // Equality and order under the case rule: locale order ignoring case with the
    // case-insensitive flag, else ordinal order of the UTF-16 units; -1, 0 or 1.
    virtual bool SameText(WideStringView a, WideStringView b);
    virtual int32_t CompareStrings(WideStringView a, WideStringView b);
    // Items beyond n are freed; new slots are nil.
    void SetCount(int32_t n) override;
    // The item, made in a nil slot on first use; nil for an index outside the list.
    virtual TStringItem* GetItem(int32_t index);
    // The text (empty when none or outside).
    void Get(int32_t index, WideString& text) override;
    // Sets the text (nothing outside the list); a sorted list is sorted again.
    void Put(int32_t index, const WideString& text) override;
    void Clear() override;
    // Same count and, per index, the text and object of the other list.
    virtual void Assign(TStringList* list);
    // Replaces the contents with the texts of the interface.
    virtual void AssignStrings(IStringList* strings);
    // Appends the other list's texts and objects; nothing when the count would reach the
    // list limit.
    virtual void AddList(TStringList* list);
    // Appends the interface's texts; nothing when the count would reach the list limit.
    virtual void AddStrings(IStringList* strings);
    int32_t Add(const WideString& text) override { return AddObject(text, nullptr); }
    // Sorted: inserted where Find puts it (next to its equals); else appended. The index.
    virtual int32_t AddObject(const WideString& text, TCommonObject* object);
    // At index 0 .. Count, then sorted again when sorted; false for an index outside.
    bool Insert(int32_t index, const WideString& text) override;
    // Removes and frees the item; nothing outside the list.
    void Delete(int32_t index) override;
    // Unsorted: the first index with the same text (a nil slot matches the empty text);
    // sorted: Find. -1 when absent.
    virtual int32_t IndexOf(WideStringView text);
    // Search by halving (meaningful on a sorted list); ranges clamped to 0 .. Count - 1.
    virtual bool Find(WideStringView text, int32_t& index);
    virtual bool FindRange(WideStringView text, int32_t low, int32_t high, int32_t& index);

    WideString Strings(int32_t index) {
        WideString text;
        Get(index, text);
        return text;
    }
    // The object of the item (nil when none); setting makes the item when needed.
    TCommonObject* Objects(int32_t index);
    void PutObject(int32_t index, TCommonObject* object);

    bool Sorted() const { return m_sorted; }
    // Turning sorting on sorts at once; turning it off keeps the order.
    void SetSorted(bool value);
    bool CaseInsensitive() const { return m_caseInsensitive; }
    // A sorted list is sorted again under the new rule.
    void SetCaseInsensitive(bool value);

private:
    // n new nil slots at the end; false, with nothing changed, when the count would reach the
    // list limit.
    bool GrowBy(int32_t n);
    TStringItem* ItemAt(int32_t index) const { return m_items.GetAs<TStringItem>(index); }

    TList m_items;
    bool m_caseInsensitive = false;
    bool m_sorted = false;
};

// A string list that lives while interface references to it exist (count starts at 1,
// the creator's). Its own TStringList is freed with it.
class TStrings : public TCommonInterfacedObject, public IStringList {
public:
    TStrings();
    TStringList* List() const { return m_list.get(); }

    int32_t QueryInterface(const TGuid& iid, void** object) override;
    int32_t AddRef() override { return TCommonInterfacedObject::AddRef(); }
    int32_t Release() override { return TCommonInterfacedObject::Release(); }
    int32_t Count() override { return m_list->Count(); }
    void SetCount(int32_t n) override { m_list->SetCount(n); }
    void Clear() override { m_list->Clear(); }
    int32_t Add(const WideString& text) override { return m_list->Add(text); }
    bool Insert(int32_t index, const WideString& text) override {
        return m_list->Insert(index, text);
    }
    void Delete(int32_t index) override { m_list->Delete(index); }
    void TakeOver(IStringList* other) override { m_list->AddStrings(other); }
    void Get(int32_t index, WideString& text) override { m_list->Get(index, text); }
    void Put(int32_t index, const WideString& text) override { m_list->Put(index, text); }

private:
    TOwned<TStringList> m_list;
};
