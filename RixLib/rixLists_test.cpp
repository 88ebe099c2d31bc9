/*
 * Exercises the list with items on the stack, where it merely refers to them, and with heap items
 * where FreeAll has to destroy them. Two logging classes, one counted and one not, write their ids
 * to a shared vector on destruction, so a test can check both which items went and in what order.
 * The holder test uses globals because a destructor takes no arguments through which it could be
 * shown the list.
 */
#include "RixLib/rixLists.h"

#include "RixLib/Win32/tyrExceptions.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct TItem : TCommonObject {
    explicit TItem(int v = 0) : Value(v) {}
    int Value;
};
// Adds nothing but a distinct dynamic type, which is what the class searches look at.
struct TDerivedItem : TItem {};

// Records its destruction in a shared log.
class TLogged : public TCommonObject {
public:
    TLogged(std::vector<int>* log, int id) : m_log(log), m_id(id) {}
    ~TLogged() override { m_log->push_back(m_id); }

private:
    std::vector<int>* m_log;
    int m_id;
};

class TLoggedRef : public TCommonRefObject {
public:
    TLoggedRef(std::vector<int>* log, int id) : m_log(log), m_id(id) {}
    ~TLoggedRef() override { m_log->push_back(m_id); }

private:
    std::vector<int>* m_log;
    int m_id;
};

TEST(TList, GrowsByTheLibrarySteps) {
    TList list;
    TItem item;
    std::vector<int32_t> capacities;
    // Eighty items are enough to pass through the three growth rules: +4, +16 and doubling.
    for (int i = 0; i < 80; ++i) {
        int32_t before = list.Capacity();
        ASSERT_EQ(list.Add(&item), i);
        if (list.Capacity() != before)
            capacities.push_back(list.Capacity());
    }
    // The step depends on the old capacity: 8 still adds 4 to give 12, 60 adds 16 to give 76, and
    // 76 is past 64, so it doubles to 152.
    EXPECT_EQ(capacities, (std::vector<int32_t>{4, 8, 12, 28, 44, 60, 76, 152}));
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Capacity(), 0);
}

TEST(TList, IndexRules) {
    TItem a(1), b(2), c(3);
    TList list;
    list.Add(&a);
    list.Add(&b);
    EXPECT_EQ(list.Get(-1), nullptr);
    EXPECT_EQ(list.Get(2), nullptr);
    EXPECT_EQ(list.First(), &a);
    EXPECT_EQ(list.Last(), &b);
    {
        EXPECT_THROW(list.Put(-1, &c), EAbort);
        EXPECT_THROW(list.Put(2, &c), EAbort);
        EXPECT_THROW(list.PutGrow(-1, &c), EAbort);
    }
    // Slots 2 and 3 are filled with nil and the count goes from 2 to 5.
    list.PutGrow(4, &c);
    ASSERT_EQ(list.Count(), 5);
    EXPECT_EQ(list.Get(2), nullptr);
    EXPECT_EQ(list.Get(4), &c);
    list.Put(0, &b);
    EXPECT_EQ(list.Get(0), &b);

    EXPECT_FALSE(list.Insert(-1, &a));
    EXPECT_FALSE(list.Insert(6, &a));
    EXPECT_TRUE(list.Insert(5, &a)); // at the count: appends
    EXPECT_TRUE(list.Insert(0, &c));
    EXPECT_EQ(list.Count(), 7);
    EXPECT_EQ(list.Get(0), &c);
    EXPECT_EQ(list.Get(6), &a);

    list.Delete(7);
    list.Delete(-1);
    EXPECT_EQ(list.Count(), 7);
    EXPECT_EQ(list.Extract(0), &c);
    EXPECT_EQ(list.Extract(99), nullptr);
    // The list is now b, b, nil, nil, c, a, so c is found at 4 and, once it is removed, the first
    // nil at 2.
    EXPECT_EQ(list.IndexOf(&c), 4);
    EXPECT_EQ(list.Remove(&c), 4);
    EXPECT_EQ(list.Remove(&c), -1);
    EXPECT_EQ(list.IndexOf(nullptr), 2);
    list.Exchange(0, 4);
    EXPECT_EQ(list.Get(0), &a);
    EXPECT_EQ(list.Get(4), &b);
    list.Exchange(0, 9); // outside: nothing
    EXPECT_EQ(list.Get(0), &a);

    TList empty;
    EXPECT_EQ(empty.First(), nullptr);
    EXPECT_EQ(empty.Last(), nullptr);
}

TEST(TList, SetCountGrowsExactlyAndClearsDroppedSlots) {
    TItem a;
    TList list;
    list.SetCount(10);
    EXPECT_EQ(list.Count(), 10);
    EXPECT_EQ(list.Capacity(), 10);
    list.Put(9, &a);
    list.SetCount(5);
    // This call and the next are out of range and must leave the count at 5.
    list.SetCount(-1);
    list.SetCount(TList::MaxListSize);
    EXPECT_EQ(list.Count(), 5);
    list.SetCount(10); // the capacity holds, the slot was cleared when dropped
    EXPECT_EQ(list.Get(9), nullptr);
}

TEST(TList, FreeAllReleasesCountedAndFreesTheRest) {
    std::vector<int> log;
    auto* shared = new TLoggedRef(&log, 2);
    // With the reference from creation the count is two, so FreeAll's single Release leaves the
    // object alive.
    shared->AddRef(); // someone else holds it too
    TList list;
    list.Add(new TLogged(&log, 1));
    list.Add(nullptr);
    list.Add(shared);
    list.Add(new TLoggedRef(&log, 3));
    list.FreeAll();
    EXPECT_EQ(list.Count(), 0);
    // Id 2 is missing until the last reference is given up below.
    EXPECT_EQ(log, (std::vector<int>{1, 3}));
    shared->Release();
    EXPECT_EQ(log, (std::vector<int>{1, 3, 2}));
}

TList* g_holder = nullptr;
// Starts false, so the test also fails if the destructor never runs.
bool g_holderSeenNil = false;

class TChecksHolder : public TCommonObject {
public:
    ~TChecksHolder() override { g_holderSeenNil = g_holder == nullptr; }
};

TEST(TList, ExtractAllHidesTheListWhileItemsGo) {
    TList list;
    g_holder = &list;
    list.Add(new TChecksHolder());
    TList::ExtractAll(g_holder);
    EXPECT_TRUE(g_holderSeenNil);
    EXPECT_EQ(g_holder, &list);
    EXPECT_EQ(list.Count(), 0);
    // The list is a local, so the global must not keep its address after the test.
    g_holder = nullptr;
}

TEST(TList, FindsItemsByClass) {
    TItem plain;
    TDerivedItem derived;
    TList list;
    list.Add(&plain);
    list.Add(nullptr);
    list.Add(&derived);
    list.Add(&derived);
    // FindFirstOfClass ignores the incoming value; FindNextOfClass starts just after it.
    int32_t index = -1;
    EXPECT_TRUE(FindFirstOfClass<TDerivedItem>(list, index));
    EXPECT_EQ(index, 2);
    EXPECT_TRUE(FindNextOfClass<TDerivedItem>(list, index));
    EXPECT_EQ(index, 3);
    // A failed search leaves the index at the last hit, 3.
    EXPECT_FALSE(FindNextOfClass<TDerivedItem>(list, index));
    EXPECT_EQ(index, 3);
    EXPECT_TRUE(FindFirstOfClass<TItem>(list, index));
    EXPECT_EQ(index, 0);
    TList empty;
    EXPECT_FALSE(FindFirstOfClass<TItem>(empty, index));
}

} // namespace
