#include "RixLib/Graphics/rixPictureMemory.h"

#include "RixLib/Graphics/rixBitmaps.h"
#include "RixLib/Graphics/rixPixelFormats.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(PictureMemory, ChargesUpToTheLimitAndRefusesBeyondIt) {
    TPictureMemory memory(1000);
    struct TRow {
        int64_t Bytes;
        bool Taken;
        int64_t Used;
        const char* Shows;
    } rows[] = {
        {600, true, 600, "within the limit"},
        {401, false, 600, "one byte beyond: refused, nothing taken"},
        {400, true, 1000, "up to the limit exactly"},
        {1, false, 1000, "full"},
        {0, true, 1000, "nothing costs nothing"},
    };
    for (const TRow& r : rows) {
        EXPECT_EQ(memory.TryCharge(r.Bytes), r.Taken) << r.Shows;
        EXPECT_EQ(memory.Used(), r.Used) << r.Shows;
    }
    EXPECT_EQ(memory.Refusals(), 2);
    EXPECT_THROW(memory.Charge(1, "test"), EPictureMemory);
    memory.Uncharge(5000);
    EXPECT_EQ(memory.Used(), 0) << "never below nothing";
    EXPECT_EQ(memory.Peak(), 1000);
}

// What nobody holds goes when the memory runs short: the releasers in the order they were
// added, until the charge fits; a releaser that gives nothing back ends the asking.
TEST(PictureMemory, ShortMemoryAsksTheReleasersInTurn) {
    TPictureMemory memory(1000);
    ASSERT_TRUE(memory.TryCharge(900));
    std::vector<int> asked;
    int64_t spareA = 300, spareB = 300;
    memory.AddReleaser([&] {
        asked.push_back(1);
        const int64_t freed = std::exchange(spareA, 0);
        memory.Uncharge(freed);
        return freed;
    });
    const int32_t second = memory.AddReleaser([&] {
        asked.push_back(2);
        const int64_t freed = std::exchange(spareB, 0);
        memory.Uncharge(freed);
        return freed;
    });
    EXPECT_TRUE(memory.TryCharge(350)) << "the first releaser's 300 make room";
    EXPECT_EQ(asked, (std::vector<int>{1}));
    EXPECT_TRUE(memory.TryCharge(300)) << "the second's 300 make room";
    EXPECT_EQ(asked, (std::vector<int>{1, 1, 2}));
    EXPECT_FALSE(memory.TryCharge(500)) << "nothing more to let go";
    memory.RemoveReleaser(second);
    asked.clear();
    EXPECT_FALSE(memory.TryCharge(500));
    EXPECT_EQ(asked, (std::vector<int>{1})) << "a removed releaser is not asked";
}

// Making room asks the releasers as a charge would, as far as the room needs, but takes
// nothing and counts no refusal: what another thread charges meanwhile fits as before.
TEST(PictureMemory, MakingRoomTakesNothing) {
    TPictureMemory memory(1000);
    ASSERT_TRUE(memory.TryCharge(900));
    std::vector<int64_t> pieces{200, 200, 200};
    int asked = 0;
    memory.AddReleaser([&] {
        ++asked;
        if (pieces.empty())
            return int64_t{0};
        const int64_t freed = pieces.back();
        pieces.pop_back();
        memory.Uncharge(freed);
        return freed;
    });
    struct TRow {
        int64_t Bytes;
        bool Room;
        int64_t Used;
        const char* Shows;
    } rows[] = {
        {100, true, 900, "room already: nobody asked"},
        {250, true, 700, "one piece goes, no more"},
        {700, true, 300, "two more go"},
        {800, false, 300, "not even with all of them"},
    };
    for (const TRow& r : rows) {
        EXPECT_EQ(memory.MakeRoom(r.Bytes), r.Room) << r.Shows;
        EXPECT_EQ(memory.Used(), r.Used) << r.Shows << ": nothing taken";
    }
    EXPECT_EQ(memory.Refusals(), 0);
    EXPECT_EQ(memory.Peak(), 900) << "not even for a moment";
    EXPECT_TRUE(memory.TryCharge(700)) << "what was made room for is there for anyone";
}

TEST(PictureMemory, ExemptAndShortageScopesAreThisThreadsOwn) {
    TPictureMemory memory(100);
    {
        TPictureShortageScope outer;
        EXPECT_FALSE(memory.TryCharge(101));
        {
            TPictureShortageScope inner;
            EXPECT_FALSE(inner.Short());
            {
                TPictureMemoryExempt exempt;
                EXPECT_TRUE(memory.TryCharge(101)) << "the error picture is always had";
            }
            EXPECT_FALSE(inner.Short());
            EXPECT_EQ(memory.Used(), 101) << "counted all the same";
            EXPECT_FALSE(memory.TryCharge(1));
            EXPECT_TRUE(inner.Short());
        }
        EXPECT_TRUE(outer.Short());
        // Another thread has no scope of this one.
        bool taken = true;
        std::thread([&] { taken = memory.TryCharge(1); }).join();
        EXPECT_FALSE(taken);
    }
    TPictureShortageScope after;
    EXPECT_FALSE(after.Short());
}

// Threads charging at once never take more than the limit together.
TEST(PictureMemory, ThreadsTogetherStayWithinTheLimit) {
    TPictureMemory memory(64 * 1000);
    std::atomic<int64_t> held{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                if (!memory.TryCharge(1000))
                    continue;
                held += 1000;
                EXPECT_LE(held.load(), 64 * 1000);
                held -= 1000;
                memory.Uncharge(1000);
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(memory.Used(), 0);
    EXPECT_LE(memory.Peak(), 64 * 1000);
}

// Bitmaps take their pixels from the player's budget before allocating them and give them
// back when freed; one beyond it is EPictureMemory, never a failed allocation.
TEST(PictureMemory, BitmapsAreCountedAndRefusedBeforeTheyAllocate) {
    TPictureMemory& memory = PictureMemory();
    const int64_t limit = memory.Limit(), before = memory.Used();
    {
        TOwned<TSysBitmap> bitmap = CreateSysBitmap(100, 50, PixelFormatA8R8G8B8());
        EXPECT_EQ(memory.Used() - before, 100 * 50 * 4);
        memory.SetLimit(memory.Used() + 100 * 50 * 3 - 1);
        EXPECT_THROW(CreateSysBitmap(100, 50, PixelFormatR8G8B8()), EPictureMemory);
        EXPECT_EQ(memory.Used() - before, 100 * 50 * 4) << "nothing kept of the refused one";
        // A side far beyond what the process could hold is refused, not attempted.
        memory.SetLimit(limit);
        EXPECT_THROW(CreateSysBitmap(30000, 30000, PixelFormatA8R8G8B8()), EPictureMemory);
    }
    EXPECT_EQ(memory.Used(), before);
}

// A pooled object's charge counts as spare while it waits, not as what the pictures hold; it
// is held again once taken from the pool, and nothing stays spare after it goes.
TEST(PictureMemory, SpareChargesAreHeldOnlyOutsideThePool) {
    TPictureMemory& memory = PictureMemory();
    const int64_t used = memory.Used(), held = memory.Held(), spare = memory.Spare();
    {
        TPictureCharge tile(4096, "test");
        TPictureCharge other(1024, "test");
        EXPECT_EQ(memory.Held() - held, 5120);
        tile.SetSpare(true);
        tile.SetSpare(true);
        EXPECT_EQ(memory.Spare() - spare, 4096) << "marked once, however often it is said";
        EXPECT_EQ(memory.Held() - held, 1024);
        EXPECT_EQ(memory.Used() - used, 5120) << "spare is still used";
        TPictureCharge moved = std::move(tile);
        EXPECT_TRUE(moved.Spare());
        EXPECT_EQ(memory.Spare() - spare, 4096) << "a move carries the mark";
        moved.SetSpare(false);
        EXPECT_EQ(memory.Held() - held, 5120) << "taken from the pool";
        moved.SetSpare(true);
    }
    EXPECT_EQ(memory.Spare(), spare) << "a spare charge that goes leaves no spare behind";
    EXPECT_EQ(memory.Used(), used);
}

// A refused picture is tried again once the memory has room for it, or holds less than at
// the refusal when its size is not known, and otherwise only after the interval.
TEST(PictureMemory, ARefusalIsTriedAgainWhenMemoryComesBackOrTheIntervalEnds) {
    struct TRow {
        int64_t Wanted;
        int64_t UsedAfter;  // what the memory holds when asked (it held 900 at the refusal)
        int64_t SpareAfter; // of which spare
        uint64_t After;     // ms after the refusal
        bool Due;
        const char* Shows;
    } rows[] = {
        {300, 900, 0, 0, false, "nothing changed: not on the next pass"},
        {300, 900, 0, 249, false, "nor just before the interval"},
        {300, 900, 0, 250, true, "the interval ended"},
        {300, 800, 0, 10, false, "given back, but not enough for it"},
        {300, 700, 0, 10, true, "room for it"},
        {300, 900, 200, 10, true, "room once the spare is let go"},
        {300, 950, 0, 10, false, "more taken since"},
        {0, 899, 0, 10, true, "its size unknown: anything given back"},
        {0, 900, 0, 10, false, "its size unknown, nothing given back"},
    };
    for (const TRow& r : rows) {
        TPictureMemory memory(1000);
        ASSERT_TRUE(memory.TryCharge(900));
        TPictureRetry retry;
        EXPECT_TRUE(retry.Due(memory, 1000)) << "nothing refused yet";
        retry.Refused(r.Wanted, memory, 1000);
        if (r.UsedAfter > 900)
            ASSERT_TRUE(memory.TryCharge(r.UsedAfter - 900));
        else
            memory.Uncharge(900 - r.UsedAfter);
        memory.AddSpare(r.SpareAfter);
        EXPECT_EQ(retry.Due(memory, 1000 + r.After), r.Due) << r.Shows;
        retry.Clear();
        EXPECT_TRUE(retry.Due(memory, 1000 + r.After)) << "had after all: " << r.Shows;
    }
}

// A try the room promised that is refused all the same is not repeated on every pass: from
// then on the retry waits for the interval, until something is had.
TEST(PictureMemory, ARetryTheRoomPromisedInVainWaitsForTheInterval) {
    TPictureMemory memory(1000);
    ASSERT_TRUE(memory.TryCharge(900));
    TPictureRetry retry;
    retry.Refused(100, memory, 1000);
    EXPECT_TRUE(retry.Due(memory, 1010)) << "room for what it said it wants";
    retry.Refused(100, memory, 1010); // it wanted more after all
    EXPECT_FALSE(retry.Due(memory, 1020)) << "the room is not believed again";
    EXPECT_FALSE(retry.Due(memory, 1250));
    EXPECT_TRUE(retry.Due(memory, 1260)) << "the interval";
    retry.Refused(100, memory, 1260);
    EXPECT_FALSE(retry.Due(memory, 1270)) << "still not believed";
    retry.Clear();
    retry.Refused(100, memory, 1300);
    EXPECT_TRUE(retry.Due(memory, 1310)) << "believed again once something was had";
}

TEST(PictureMemory, TheLastRefusalIsThisThreadsOwn) {
    TPictureMemory memory(100);
    EXPECT_FALSE(memory.TryCharge(170));
    EXPECT_EQ(TPictureMemory::LastRefusedBytes(), 170);
    std::thread([&] {
        EXPECT_FALSE(memory.TryCharge(130));
        EXPECT_EQ(TPictureMemory::LastRefusedBytes(), 130);
    }).join();
    EXPECT_EQ(TPictureMemory::LastRefusedBytes(), 170);
}

} // namespace
