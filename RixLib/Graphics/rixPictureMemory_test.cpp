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

} // namespace
