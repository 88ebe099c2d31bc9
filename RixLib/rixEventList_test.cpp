/*
 * Exercises the event list through its public calls: the order of handlers, changes made from
 * inside a firing, exceptions, id counting, bucket growth and use from two threads. Several tests
 * register TRecorder methods on a fresh list, fire, and compare the names collected in a shared
 * log, so one comparison checks both who ran and in what order. A recorder's Action lets a test
 * change the registry at an exact point of a firing.
 */
#include "RixLib/rixEventList.h"

#include "RixLib/Win32/tyrExceptions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// A handler object that records its calls into a shared log and can be told what to do
// while it runs.
struct TRecorder {
    explicit TRecorder(std::string name, std::vector<std::string>* log = nullptr)
        : Name(std::move(name)), Log(log) {}
    std::string Name;
    std::vector<std::string>* Log = nullptr;
    TEventList* List = nullptr;
    std::function<void(TRecorder&, TCommonObject*, int32_t, TCommonObject*)> Action;
    int Calls = 0;

    void Handle(TCommonObject* sender, int32_t id, TCommonObject* data) {
        ++Calls;
        // Logged before Action runs, so a handler that throws or fires again still appears in the
        // log, at the place where it started.
        if (Log)
            Log->push_back(Name);
        if (Action)
            Action(*this, sender, id, data);
    }
    // Binds the address of this recorder, so it must not move while registered. The tests declare
    // the list first and so destroy it last, which works because clearing drops handlers without
    // calling them.
    TEventHandler Method() { return TEventHandler::Bind<&TRecorder::Handle>(this); }
};

TOwned<TEventList> NewList(int32_t buckets = EventListDefaultBuckets, int32_t start = 0) {
    return TOwned<TEventList>(new TEventList(buckets, start));
}

} // namespace

TEST(EventList, HandlersOfOneIdRunOldestRegistrationFirst) {
    auto list = NewList();
    std::vector<std::string> log;
    TRecorder a{"A", &log}, b{"B", &log}, c{"C", &log};
    list->AddHandler(7, a.Method());
    list->AddHandler(7, b.Method());
    list->AddHandler(7, c.Method());
    list->AddHandler(8, a.Method());
    list->Fire(nullptr, 7, nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"A", "B", "C"}));
}

TEST(EventList, SharedBucketFiresOnlyTheExactId) {
    auto list = NewList(); // 16 buckets: 5 and 21 share one
    ASSERT_EQ(list->BucketOf(5), list->BucketOf(21));
    std::vector<std::string> log;
    TRecorder five{"5", &log}, twentyOne{"21", &log};
    list->AddHandler(5, five.Method());
    // The newer item for 21 now heads the chain that the firing of 5 walks, so only the id
    // comparison keeps it out.
    list->AddHandler(21, twentyOne.Method());
    list->Fire(nullptr, 5, nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"5"}));
}

TEST(EventList, SenderIdAndDataReachTheHandler) {
    auto list = NewList();
    TCommonObject sender, data;
    TCommonObject* seenSender = nullptr;
    TCommonObject* seenData = nullptr;
    int32_t seenId = 0;
    TRecorder r{"R"};
    r.Action = [&](TRecorder&, TCommonObject* s, int32_t id, TCommonObject* d) {
        seenSender = s;
        seenId = id;
        seenData = d;
    };
    // As unsigned, -3 is 4294967293, which modulo 16 gives bucket 13.
    list->AddHandler(-3, r.Method()); // a negative id hashes as unsigned
    list->Fire(&sender, -3, &data);
    EXPECT_EQ(seenSender, &sender);
    EXPECT_EQ(seenId, -3);
    EXPECT_EQ(seenData, &data);
}

// Each row changes the registry from inside a firing; the row says who must run.
TEST(EventList, ChangesDuringAFiring) {
    struct TCase {
        const char* What;
        int Change; // 0 remove later, 1 add new, 2 remove self, 3 remove earlier
        std::vector<std::string> FirstFiring;
        std::vector<std::string> SecondFiring;
    };
    const TCase cases[] = {
        {"a removed later handler is not called", 0, {"A", "C"}, {"A", "C"}},
        {"a handler added meanwhile waits for the next firing",
         1,
         {"A", "B", "C"},
         {"A", "B", "C", "N"}},
        {"a handler removing itself still finishes, the others run",
         2,
         {"A", "B", "C"},
         {"B", "C"}},
        {"removing an earlier handler leaves the rest running", 3, {"A", "B", "C"}, {"B", "C"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        auto list = NewList();
        std::vector<std::string> log;
        TRecorder a{"A", &log}, b{"B", &log}, cc{"C", &log}, n{"N", &log};
        bool done = false;
        // Wraps a change so that it runs in the first firing and not again in the second, which
        // must see the registry as the first left it. The action is copied in because the
        // parameter ends with this call, before the handler runs.
        auto once = [&](auto action) {
            return [&, action](TRecorder&, TCommonObject*, int32_t, TCommonObject*) {
                if (!done) {
                    done = true;
                    action();
                }
            };
        };
        // In the first firing A, B and C are all collected before A runs, so A's removal of B
        // works through the Removed mark, not through the chain.
        if (c.Change == 0)
            a.Action = once([&] { list->RemoveHandler(1, b.Method()); });
        else if (c.Change == 1)
            b.Action = once([&] { list->AddHandler(1, n.Method()); });
        else if (c.Change == 2)
            a.Action = once([&] { list->RemoveHandler(1, a.Method()); });
        else
            b.Action = once([&] { list->RemoveHandler(1, a.Method()); });
        list->AddHandler(1, a.Method());
        list->AddHandler(1, b.Method());
        list->AddHandler(1, cc.Method());
        list->Fire(nullptr, 1, nullptr);
        EXPECT_EQ(log, c.FirstFiring);
        log.clear();
        list->Fire(nullptr, 1, nullptr);
        EXPECT_EQ(log, c.SecondFiring);
    }
}

// A nested firing holds the items too, so a count of holds cannot tell a removed item from
// a live one; the removed one must still not run, neither in the nested nor in the outer
// firing.
TEST(EventList, HandlerRemovedInsideANestedFiringIsNotCalledByEither) {
    auto list = NewList();
    std::vector<std::string> log;
    TRecorder a{"A", &log}, b{"B", &log};
    int depth = 0;
    // The first call of A fires the id again, and the second, inside that firing, removes B. By
    // then both firings hold B, so each must see its mark; A is logged twice and B not at all.
    a.Action = [&](TRecorder&, TCommonObject*, int32_t, TCommonObject*) {
        ++depth;
        if (depth == 1)
            list->Fire(nullptr, 1, nullptr);
        else
            list->RemoveHandler(1, b.Method());
    };
    list->AddHandler(1, a.Method());
    list->AddHandler(1, b.Method());
    list->Fire(nullptr, 1, nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"A", "A"}));
    EXPECT_EQ(b.Calls, 0);
}

TEST(EventList, RemovalFindsCodeAndObjectAndIgnoresStrangers) {
    auto list = NewList();
    std::vector<std::string> log;
    TRecorder a{"A", &log}, other{"O", &log};
    list->AddHandler(2, a.Method());
    list->AddHandler(2, a.Method()); // twice: runs twice
    // Same method and id but another object, then the right handler under another id: neither
    // matches, so both registrations of A stay.
    list->RemoveHandler(2, other.Method());
    list->RemoveHandler(3, a.Method());
    list->Fire(nullptr, 2, nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"A", "A"}));
    list->RemoveHandler(2, a.Method());
    log.clear();
    list->Fire(nullptr, 2, nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"A"}));
}

TEST(EventList, BucketArrayGrowsAndShrinksWithTheLastBucket) {
    auto list = NewList();
    TRecorder a{"A"};
    EXPECT_EQ(list->BucketArrayLength(), 0);
    // Bucket 9 needs slots 0 to 9, hence 10; id 3 then fits in without growth.
    list->AddHandler(9, a.Method());
    EXPECT_EQ(list->BucketArrayLength(), 10);
    list->AddHandler(3, a.Method());
    EXPECT_EQ(list->BucketArrayLength(), 10);
    // Slot 9 is dropped and the empty slots 4 to 8 stay, so the length is 9.
    list->RemoveHandler(9, a.Method());
    EXPECT_EQ(list->BucketArrayLength(), 9);
    list->Fire(nullptr, 3, nullptr);
    EXPECT_EQ(a.Calls, 1);
    list->Clear();
    EXPECT_EQ(list->BucketArrayLength(), 0);
    // Bucket 3 is now beyond the array, which reads as an empty chain.
    list->Fire(nullptr, 3, nullptr);
    EXPECT_EQ(a.Calls, 1);
}

TEST(EventList, ExceptionStopsTheFiringAfterTheOlderHandlers) {
    auto list = NewList();
    std::vector<std::string> log;
    TRecorder a{"A", &log}, b{"B", &log}, c{"C", &log};
    // B is already in the log when it throws, and C, collected but not yet called, is passed over.
    b.Action = [](TRecorder&, TCommonObject*, int32_t, TCommonObject*) {
        throw EConvertError("bad");
    };
    list->AddHandler(4, a.Method());
    list->AddHandler(4, b.Method());
    list->AddHandler(4, c.Method());
    EXPECT_THROW(list->Fire(nullptr, 4, nullptr), EConvertError);
    EXPECT_EQ(log, (std::vector<std::string>{"A", "B"}));
    // The holds were dropped: removing and firing again works normally.
    list->RemoveHandler(4, b.Method());
    log.clear();
    list->Fire(nullptr, 4, nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"A", "C"}));
}

TEST(EventList, IdsCountFromTheStartAndBucketsAreClamped) {
    struct TCase {
        int32_t Buckets, Start, ExpectedBuckets, FirstId;
    };
    const TCase cases[] = {
        {16, 0, 16, 1},       {EventListLargeBuckets, 0, 4096, 1}, {0, 0, 1, 1}, // clamped up
        {100000, 0, 4096, 1},                                                    // clamped down
        {16, 41, 16, 42}, // ids start one above the counter start
    };
    for (const TCase& c : cases) {
        auto list = NewList(c.Buckets, c.Start);
        EXPECT_EQ(list->BucketCount(), c.ExpectedBuckets);
        EXPECT_EQ(list->NewEventId(), c.FirstId);
        TRecorder r{"R"};
        // NewEventId has used up the first id, so this takes the next: a start of 41 gives 42
        // above and 43 here.
        int32_t id = list->AddNewEvent(r.Method());
        EXPECT_EQ(id, c.FirstId + 1);
        list->Fire(nullptr, id, nullptr);
        EXPECT_EQ(r.Calls, 1);
    }
}

TEST(EventList, ArrayHelpersRegisterAndRemoveEachId) {
    auto list = NewList();
    TRecorder r{"R"};
    // All three ids fall in bucket 1 of 16, so each firing must pick one item from a shared chain
    // of three.
    const int32_t ids[] = {1, 17, 33};
    AddEventHandlers(*list, ids, r.Method());
    for (int32_t id : ids)
        list->Fire(nullptr, id, nullptr);
    EXPECT_EQ(r.Calls, 3);
    RemoveEventHandlers(*list, ids, r.Method());
    for (int32_t id : ids)
        list->Fire(nullptr, id, nullptr);
    EXPECT_EQ(r.Calls, 3);
}

// Firing on one thread while another adds and removes: every call reaches a live handler
// (the sanitizers of the host build watch the memory).
TEST(EventList, FiringWhileAnotherThreadChangesTheRegistry) {
    auto list = NewList();
    std::atomic<int> calls{0};
    struct TCounter {
        std::atomic<int>* Calls;
        void Handle(TCommonObject*, int32_t, TCommonObject*) { ++*Calls; }
    } counters[8];
    for (auto& c : counters)
        c.Calls = &calls;
    std::atomic<bool> stop{false};
    // Each counter is registered and removed at once, so a firing may collect an item, see it
    // removed, and be left holding the last reference to it.
    std::thread changer([&] {
        for (int round = 0; round < 300; ++round)
            for (auto& c : counters) {
                auto m = TEventHandler::Bind<&TCounter::Handle>(&c);
                list->AddHandler(1, m);
                list->RemoveHandler(1, m);
            }
        stop = true;
    });
    TCounter steady{&calls};
    list->AddHandler(1, TEventHandler::Bind<&TCounter::Handle>(&steady));
    int firings = 0;
    while (!stop) {
        list->Fire(nullptr, 1, nullptr);
        ++firings;
        std::this_thread::yield(); // lets the changer take the lock between firings
    }
    changer.join();
    // The steady handler is registered before the first firing and stays registered, so it runs
    // once per firing; the calls of the changing handlers come on top and vary from run to run.
    EXPECT_GE(calls.load(), firings);
}

TEST(EventList, FreeEventDataReleasesCountedObjectsAndFreesOthers) {
    struct TCounted : TCommonRefObject {
        bool* Gone;
        explicit TCounted(bool* gone) : Gone(gone) {}
        ~TCounted() override { *Gone = true; }
    };
    bool gone = false;
    auto* counted = new TCounted(&gone);
    // A new object starts with one reference, so this makes two: the first free below leaves one,
    // the second destroys it.
    counted->AddRef();
    FreeEventData(counted);
    EXPECT_FALSE(gone);
    FreeEventData(counted);
    EXPECT_TRUE(gone);
    FreeEventData(nullptr);
}
