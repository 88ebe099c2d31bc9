/*
 * Maps a slide index to the show-description section that plays there. GetSlideSection gets the
 * show's order from GetSlideRandomList, which finds it by path and slide count or builds it, and
 * ExtendAndGet then translates the index. One lock guards the table and the entries of the orders;
 * it is released after the lookup and taken again by the order's method. The pointer stays valid
 * in between because orders are not removed before process exit.
 */
#include "KivLib2/KivClasses/KivRandomList.h"

#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrThreads2.h"
#include "RixLib/rixHashLists.h"
#include "RixLib/rixIniUtils.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <string>

namespace {

constexpr int32_t kTableBuckets = 251;
constexpr int32_t kKeyRange = 1000000;

// The orders of every show opened since start, and the lock over the table and over every
// order's entries. Made on first use; freed at process exit.
struct TOrderTable {
    TOwned<TSafeCriticalSection> Lock{new TSafeCriticalSection};
    TOwned<THashList> Orders{new THashList(kTableBuckets)};

    ~TOrderTable() { Orders->ClearBuckets(true); }
};

TOrderTable& OrderTable() {
    static TOrderTable table;
    return table;
}

class TTableLock {
public:
    TTableLock() : m_lock(*OrderTable().Lock) { m_lock.Enter(); }
    ~TTableLock() { m_lock.Leave(); }
    TTableLock(const TTableLock&) = delete;
    TTableLock& operator=(const TTableLock&) = delete;

private:
    TSafeCriticalSection& m_lock;
};

TIniSection* MainSection(const TIniStorage* showDescription) {
    return showDescription->FindSection(u"Main");
}

// Both the constructor and the lookup use this cut value, so they agree on the key: -4 gives 0 and
// 2000000000 gives 16384.
int32_t OrderedSlideCount(const TIniStorage* showDescription) {
    int32_t n = IniReadInteger(MainSection(showDescription), u"opt_slidescount", 0);
    return std::clamp(n, 0, KivMaxSlideOrderLength);
}

} // namespace

// Each pass puts the greatest key of the front part at its end, so entries from m on are final.
// Keys 5, 1, 3 become 3, 1, 5 and then 1, 3, 5.
void SortSlideOrderByKey(std::vector<TSlideRandomEntry>& entries, int32_t n) {
    int32_t m = std::clamp<int32_t>(n, 0, static_cast<int32_t>(entries.size()));
    while (m > 1) {
        int32_t best = 0;
        for (int32_t j = m - 1; j >= 1; --j) {
            if (entries[j].Key > entries[best].Key)
                best = j;
        }
        if (best != m - 1)
            std::swap(entries[best], entries[m - 1]);
        --m;
    }
}

void ShuffleSlideOrder(std::vector<TSlideRandomEntry>& entries, int32_t n) {
    // Two shows shuffled within one clock tick still get different seeds.
    static std::atomic<uint32_t> calls{0};
    auto ticks =
        static_cast<uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
    // The seed takes 32-bit words, so the tick count goes in as two halves.
    std::seed_seq seed{static_cast<uint32_t>(ticks), static_cast<uint32_t>(ticks >> 32),
                       calls.fetch_add(1)};
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int32_t> key(0, kKeyRange - 1);
    int32_t m = std::clamp<int32_t>(n, 0, static_cast<int32_t>(entries.size()));
    for (int32_t i = 0; i < m; ++i)
        entries[i].Key = key(generator);
    // Equal keys do no harm: sorting swaps whole entries, so the slides stay a permutation.
    SortSlideOrderByKey(entries, m);
}

// ---- TSlideRandomList ----

TSlideRandomList::TSlideRandomList(const TIniStorage* showDescription) {
    TIniSection* main = MainSection(showDescription);
    Assert(main != nullptr, "Slide order without a section \"Main\"");
    // Kept apart from the size of m_entries, which ExtendAndGet may raise; the lookup compares
    // this value and so still finds an extended order.
    m_slideCount = OrderedSlideCount(showDescription);
    m_entries.resize(static_cast<size_t>(m_slideCount));
    for (int32_t i = 0; i < m_slideCount; ++i)
        m_entries[i].Slide = i;
    if (IniReadBool(main, u"opt_random", false))
        ShuffleSlideOrder(m_entries, m_slideCount);
}

int32_t TSlideRandomList::Count() const {
    TTableLock lock;
    return static_cast<int32_t>(m_entries.size());
}

int32_t TSlideRandomList::SlideAt(int32_t position) const {
    TTableLock lock;
    if (position < 0 || position >= static_cast<int32_t>(m_entries.size()))
        return position;
    return m_entries[position].Slide;
}

int32_t TSlideRandomList::ExtendAndGet(int32_t position) {
    TTableLock lock;
    auto length = static_cast<int32_t>(m_entries.size());
    // With 8 entries, position 11 adds entries 8 to 11. The shuffled part holds just 0 to 7, so
    // the longer order is still a permutation.
    if (position >= length && position < KivMaxSlideOrderLength) {
        m_entries.resize(static_cast<size_t>(position) + 1);
        for (int32_t i = length; i <= position; ++i)
            m_entries[i] = TSlideRandomEntry{i, 0};
    }
    if (position < 0 || position >= static_cast<int32_t>(m_entries.size()))
        return position;
    return m_entries[position].Slide;
}

// ---- The table ----

TSlideRandomList* GetSlideRandomList(const TIniStorage* showDescription) {
    TIniSection* main = MainSection(showDescription);
    WideString path = main ? main->ReadString(u"ProjectFilePath", u"") : WideString();
    if (path.empty())
        return nullptr;
    int32_t slideCount = OrderedSlideCount(showDescription);
    // Held from search to insertion, so two threads cannot both make an order for one show. The
    // constructor and SlideCount do not take the lock themselves.
    TTableLock lock;
    TKeyItem* item = OrderTable().Orders->Ensure(path);
    for (int32_t i = 0; i < item->Count(); ++i) {
        auto* order = dynamic_cast<TSlideRandomList*>(item->Get(i));
        if (order && order->SlideCount() == slideCount)
            return order;
    }
    // Owned here until Insert succeeds, so a failed insertion frees it; after that the table owns
    // it.
    TOwned<TSlideRandomList> order(new TSlideRandomList(showDescription));
    if (!item->Insert(0, order.get()))
        throw EOutOfMemory("Out of memory");
    return order.release();
}

TIniSection* GetSlideSection(const TIniStorage* showDescription, int32_t index) {
    Assert(showDescription != nullptr, "Slide section of no show description");
    Assert(index >= 0, "Negative slide index");
    TSlideRandomList* order = GetSlideRandomList(showDescription);
    int32_t slide = order ? order->ExtendAndGet(index) : index;
    // Slides count from 0 and sections from 1, so slide 4 is "Slide5". The sum is 64-bit because
    // the largest int32_t plus one would overflow.
    std::string number = std::to_string(static_cast<int64_t>(slide) + 1);
    return showDescription->FindSection(u"Slide" + WideString(number.begin(), number.end()));
}
