/*
 * Exercises TStringList and TStrings through their public calls, comparing contents by copying a
 * list's texts into a vector. The list tests start unsorted, where the caller chooses the index,
 * then switch sorting on, where the list chooses it and lookups must still agree. Later tests
 * cover copying between lists and refusing an append that would reach the size limit. The last
 * ones follow lifetimes: a plain list ignores AddRef and Release and goes only by Free, while a
 * TStrings lives by its reference count.
 */
#include "RixLib/rixStrings.h"

#include "RixLib/Win32/tyrStringUtils.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// Takes a non-const reference because Count is not a const method.
std::vector<WideString> Texts(TStringList& list) {
    std::vector<WideString> r;
    for (int32_t i = 0; i < list.Count(); ++i)
        r.push_back(list.Strings(i));
    return r;
}

TEST(TStringList, UnsortedAddsInsertsAndFinds) {
    TStringList list;
    TCommonObject marker;
    EXPECT_EQ(list.Add(u"b"), 0);
    EXPECT_EQ(list.AddObject(u"a", &marker), 1);
    EXPECT_TRUE(list.Insert(0, u"c"));
    // An index equal to the count (3 here) appends; with four items, 5 is past that end and -1
    // before the start, so both are refused and change nothing.
    EXPECT_TRUE(list.Insert(3, u"B"));
    EXPECT_FALSE(list.Insert(5, u"x"));
    EXPECT_FALSE(list.Insert(-1, u"x"));
    EXPECT_EQ(Texts(list), (std::vector<WideString>{u"c", u"b", u"a", u"B"}));
    EXPECT_EQ(list.Objects(2), &marker);
    EXPECT_EQ(list.Objects(9), nullptr);
    EXPECT_EQ(list.IndexOf(u"B"), 3); // case counts by default
    list.SetCaseInsensitive(true);
    // The search returns the first match, so "b" at 1 now wins over the exact "B" at 3.
    EXPECT_EQ(list.IndexOf(u"B"), 1);
    EXPECT_EQ(list.IndexOf(u"zz"), -1);
    list.Delete(1);
    // Three items remain, so index 7 is ignored rather than raised as an error.
    list.Delete(7);
    EXPECT_EQ(Texts(list), (std::vector<WideString>{u"c", u"a", u"B"}));
    list.Put(0, u"d");
    list.Put(8, u"ignored");
    EXPECT_EQ(list.Strings(0), u"d");
    EXPECT_EQ(list.Strings(8), u"");
}

TEST(TStringList, NilSlotsAfterSetCount) {
    TStringList list;
    list.Add(u"x");
    list.SetCount(3);
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Strings(2), u"");
    EXPECT_EQ(list.IndexOf(u""), 1); // the first nil slot matches the empty text
    ASSERT_NE(list.GetItem(2), nullptr);
    // Asking twice for the same nil slot must give the same item, not a fresh one each time.
    EXPECT_EQ(list.GetItem(2), list.GetItem(2));
    EXPECT_EQ(list.GetItem(3), nullptr);
    list.SetCount(1);
    EXPECT_EQ(Texts(list), (std::vector<WideString>{u"x"}));
}

TEST(TStringList, SortedCaseInsensitiveKeepsFormsTogether) {
    TStringList list;
    list.SetCaseInsensitive(true);
    list.SetSorted(true);
    list.Add(u"b");
    list.Add(u"A");
    list.Add(u"a");
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Strings(2), u"b");
    // The order of "A" and "a" between themselves is left open, so texts are compared without case
    // and either index is accepted below.
    EXPECT_EQ(CompareWideText(list.Strings(0), u"a", true), 0);
    EXPECT_EQ(CompareWideText(list.Strings(1), u"a", true), 0);
    int32_t upper = list.IndexOf(u"A");
    int32_t lower = list.IndexOf(u"a");
    EXPECT_TRUE(upper == 0 || upper == 1);
    EXPECT_TRUE(lower == 0 || lower == 1);
    EXPECT_EQ(list.IndexOf(u"c"), -1);
}

TEST(TStringList, SortedListKeepsOrderThroughEveryChange) {
    TStringList list;
    for (const char16_t* t : {u"pear", u"apple", u"fig", u"kiwi"})
        list.Add(t);
    list.SetSorted(true);
    EXPECT_EQ(Texts(list), (std::vector<WideString>{u"apple", u"fig", u"kiwi", u"pear"}));
    EXPECT_EQ(list.Add(u"grape"), 2);
    // The new "fig" takes index 1 and pushes the equal one already there to 2.
    EXPECT_EQ(list.Add(u"fig"), 1); // duplicates go next to their equals
    list.Put(0, u"zucchini");       // moves to its sorted place
    EXPECT_EQ(Texts(list),
              (std::vector<WideString>{u"fig", u"fig", u"grape", u"kiwi", u"pear", u"zucchini"}));
    // The requested index 0 gives way to the sort order: after fig, fig, grape and kiwi, "lime"
    // lands at 4.
    list.Insert(0, u"lime");
    EXPECT_EQ(list.IndexOf(u"lime"), 4);
    int32_t index = -1;
    EXPECT_FALSE(list.Find(u"banana", index));
    // A miss still sets the index to where the text would be inserted; "banana" sorts before the
    // first "fig", hence 0.
    EXPECT_EQ(index, 0);
    // "pear" stands at 5 of 0 to 6; an upper bound of 99 beyond the last item is accepted.
    EXPECT_TRUE(list.FindRange(u"pear", 3, 99, index));
    EXPECT_EQ(list.Strings(index), u"pear");
    // Case counts: ordinal order puts capitals first.
    list.Add(u"Zebra");
    EXPECT_EQ(list.Strings(0), u"Zebra");
    list.SetSorted(false);
    // In sorted order "aaa" would come right after "Zebra"; landing last shows that Add appends
    // again.
    list.Add(u"aaa");
    EXPECT_EQ(list.Strings(list.Count() - 1), u"aaa");
}

TEST(TStringList, EmptyKeyAndNilSlotsInSortedOrder) {
    TStringList list;
    list.SetCount(2);
    list.Add(u"m");
    list.Add(u"");
    list.SetSorted(true);
    // Nil slots first, then the present empty text, then the rest.
    EXPECT_EQ(list.Strings(3), u"m");
    int32_t index = -1;
    EXPECT_TRUE(list.Find(u"", index));
    // Two nil slots and the empty text all equal the key, so a hit at 0, 1 or 2 is right.
    EXPECT_LE(index, 2);
    EXPECT_TRUE(list.Find(u"m", index));
    EXPECT_EQ(index, 3);
}

TEST(TStringList, AssignAndAddCopyTextsAndObjects) {
    TCommonObject marker;
    TStringList source;
    source.AddObject(u"b", &marker);
    source.Add(u"a");
    TStringList target;
    target.Add(u"old");
    target.Assign(&source);
    EXPECT_EQ(Texts(target), (std::vector<WideString>{u"b", u"a"}));
    EXPECT_EQ(target.Objects(0), &marker);
    target.AddList(&source);
    EXPECT_EQ(Texts(target), (std::vector<WideString>{u"b", u"a", u"b", u"a"}));

    TStringList sorted;
    sorted.SetSorted(true);
    sorted.Add(u"c");
    sorted.AddStrings(&source);
    EXPECT_EQ(Texts(sorted), (std::vector<WideString>{u"a", u"b", u"c"}));
    // Replaces the contents but keeps the list sorted: b, a from the source becomes a, b.
    sorted.AssignStrings(&source);
    EXPECT_EQ(Texts(sorted), (std::vector<WideString>{u"a", u"b"}));
    // Taking over through the interface of a plain list replaces the contents.
    IStringList* intf = &target;
    intf->TakeOver(&source);
    EXPECT_EQ(Texts(target), (std::vector<WideString>{u"b", u"a"}));
    // The source grows while it is read, so the copy must stop at the original two items.
    target.AddList(&target); // appending itself doubles it
    EXPECT_EQ(target.Count(), 4);
}

// One real item, and a count that says the list holds as much as a list may.
class TCountAtTheLimit : public TStringList {
public:
    TCountAtTheLimit() { TStringList::Add(u"a"); }
    // Added to the one item in the target, this makes exactly MaxListSize, the smallest total that
    // must be refused.
    int32_t Count() override { return TList::MaxListSize - 1; }
};

TEST(TStringList, AppendingThatWouldReachTheListLimitIsRefused) {
    struct Row {
        const char* what;
        std::function<void(TStringList& target, TCountAtTheLimit& source)> append;
    } rows[] = {
        {"AddList", [](TStringList& t, TCountAtTheLimit& s) { t.AddList(&s); }},
        {"AddStrings", [](TStringList& t, TCountAtTheLimit& s) { t.AddStrings(&s); }},
    };
    for (const Row& r : rows) {
        TStringList target;
        target.Add(u"x");
        TCountAtTheLimit source;
        r.append(target, source);
        // The refusal is silent and complete: nothing is raised, and not even the source's one
        // real item is copied.
        EXPECT_EQ(target.Count(), 1) << r.what;
        EXPECT_EQ(target.Strings(0), u"x") << r.what;
    }
}

// Reports its own destruction through a flag, which must outlive the list.
class TFreedFlag : public TStringList {
public:
    explicit TFreedFlag(bool* freed) : m_freed(freed) {}
    ~TFreedFlag() override { *m_freed = true; }

private:
    bool* m_freed;
};

TEST(TStrings, AQueryWithoutAPlaceForTheInterfaceTakesNoReference) {
    // Nothing is handed out, so nobody would ever release a reference taken for it.
    struct TCase {
        const char* What;
        const TGuid* Iid;
    } cases[] = {
        {"IStringList", &IStringList::IID},
        {"IUnknown", &IID_IUnknown_Common},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        auto strings = MakeRef<TStrings>();
        // The query still reports success (0) for a supported interface; only the reference is
        // left out, so the count stays at MakeRef's 1.
        EXPECT_EQ(strings->QueryInterface(*c.Iid, nullptr), 0);
        EXPECT_EQ(strings->RefCount(), 1);
    }
}

TEST(TStrings, InterfaceLifetimes) {
    bool listFreed = false;
    {
        auto* plain = new TFreedFlag(&listFreed);
        IStringList* intf = nullptr;
        ASSERT_EQ(plain->QueryInterface(IStringList::IID, reinterpret_cast<void**>(&intf)), 0);
        intf->AddRef();
        intf->Release();
        // This second release matches the query; on a counted object it would drop the last
        // reference.
        intf->Release();
        EXPECT_FALSE(listFreed); // a plain list is not counted
        plain->Free();
        EXPECT_TRUE(listFreed);
    }
    auto strings = MakeRef<TStrings>();
    IStringList* intf = nullptr;
    ASSERT_EQ(strings->QueryInterface(IStringList::IID, reinterpret_cast<void**>(&intf)), 0);
    EXPECT_EQ(strings->RefCount(), 2);
    intf->Add(u"one");
    intf->Add(u"two");
    EXPECT_EQ(strings->List()->Count(), 2);
    // Taking over through a TStrings appends.
    TStringList more;
    more.Add(u"three");
    intf->TakeOver(&more);
    WideString text;
    intf->Get(2, text);
    EXPECT_EQ(text, u"three");
    EXPECT_EQ(intf->Count(), 3);
    EXPECT_NE(strings->QueryInterface(TGuid{}, reinterpret_cast<void**>(&intf)), 0);
    // A raw pointer, so clearing it releases nothing; the count falls from 2 to 1 only by the
    // explicit call below.
    intf = nullptr;
    strings->Release(); // the reference the query took
    EXPECT_EQ(strings->RefCount(), 1);
    // The root interfaces count the same way.
    void* root = nullptr;
    ASSERT_EQ(strings->QueryInterface(IID_IUnknown_Common, &root), 0);
    EXPECT_EQ(strings->RefCount(), 2);
    strings->Release();
    TStrings* raw = strings.Get();
    // Holds the object past Reset: the count goes 1, 2, then 1 again, leaving the final Release to
    // return 0.
    raw->AddRef();
    strings.Reset();
    EXPECT_EQ(raw->Release(), 0); // the last reference frees it and its list
}

} // namespace
