/*
 * Tests the executable allocator through its public functions, using the region count and the
 * addresses handed out to see how blocks are split, merged and found. The counts are totals for
 * the process, so each test has to free what it took, and most end by checking that the allocator
 * is gone.
 */
#include <windows.h>

#include "RixLib/Win32/winVirtualMemoryManager.h"

#include "RixLib/Win32/tyrExceptions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// The record starts zeroed, so a failed query returns 0, which matches no protection the tests
// expect.
DWORD ProtectionAt(const void* address) {
    MEMORY_BASIC_INFORMATION info{};
    VirtualQuery(address, &info, sizeof(info));
    return info.Protect;
}

} // namespace

TEST(ExecutableMemory, TwoHundredFourThunksFillOnePage) {
    ASSERT_FALSE(ExecutableAllocatorExists());
    std::vector<void*> blocks;
    blocks.push_back(AllocExecutable(20));
    EXPECT_EQ(ExecutablePageCount(), 1);
    // 204 blocks of 20 take 4,080 of 4,096 bytes. The 16 left over cannot hold another, so the
    // 205th opens a second region.
    while (blocks.size() < 204)
        blocks.push_back(AllocExecutable(20));
    EXPECT_EQ(ExecutablePageCount(), 1);
    // Handed out in address order, 20 bytes apart, inside one page.
    for (size_t i = 1; i < blocks.size(); ++i)
        EXPECT_EQ(static_cast<uint8_t*>(blocks[i]) - static_cast<uint8_t*>(blocks[i - 1]), 20);
    blocks.push_back(AllocExecutable(20));
    EXPECT_EQ(ExecutablePageCount(), 2);
    for (void* block : blocks)
        FreeExecutable(block);
    EXPECT_EQ(ExecutablePageCount(), 0);
    EXPECT_FALSE(ExecutableAllocatorExists());
}

TEST(ExecutableMemory, FreedBlocksMergeAndAreReused) {
    void* a = AllocExecutable(20);
    void* b = AllocExecutable(20);
    void* c = AllocExecutable(20);
    // The blocks lie at offsets 0, 20 and 40. While c is in use, a and b can merge only with each
    // other, into 40 bytes at offset 0; unmerged, the request for 40 would be met at offset 60.
    FreeExecutable(b);
    FreeExecutable(a); // merges with b
    void* d = AllocExecutable(40);
    EXPECT_EQ(d, a);
    FreeExecutable(c);
    FreeExecutable(d);
    EXPECT_FALSE(ExecutableAllocatorExists());
}

// A region of two pages: a block that starts in its second page belongs to it too.
TEST(ExecutableMemory, BlockPastTheFirstPageOfARegionIsFound) {
    // 5,000 bytes round up to a region of 8,192, which leaves 3,192 free, so the 100 bytes start
    // at offset 5,000, beyond the first 4,096.
    void* big = AllocExecutable(5000);
    EXPECT_EQ(ExecutablePageCount(), 1);
    void* small = AllocExecutable(100);
    EXPECT_EQ(ExecutablePageCount(), 1);
    EXPECT_EQ(static_cast<uint8_t*>(small), static_cast<uint8_t*>(big) + 5000);
    FreeExecutable(small);
    EXPECT_EQ(ExecutablePageCount(), 1);
    FreeExecutable(big);
    EXPECT_FALSE(ExecutableAllocatorExists());
}

TEST(ExecutableMemory, PagesAreNeverWritableAndExecutableAtOnce) {
    void* block = AllocExecutable(20);
    EXPECT_EQ(ProtectionAt(block), static_cast<DWORD>(PAGE_EXECUTE_READ));
    // The bytes are only copied and compared, not run.
    const uint8_t code[4] = {0xC2, 0x10, 0x00, 0xCC};
    WriteExecutable(block, code, 4);
    EXPECT_EQ(ProtectionAt(block), static_cast<DWORD>(PAGE_EXECUTE_READ));
    EXPECT_EQ(std::memcmp(block, code, 4), 0);
    FreeExecutable(block);
}

TEST(ExecutableMemory, MisuseIsAnAssertion) {
    struct TCase {
        const char* What;
        int Kind;
    };
    const TCase cases[] = {{"a block of no size", 0},
                           {"freeing with no allocator", 1},
                           {"freeing an address inside a block", 2},
                           {"freeing a block twice", 3},
                           {"a size whose region would not fit 32 bits", 4}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        switch (c.Kind) {
        case 0:
            EXPECT_THROW(AllocExecutable(0), EAbort);
            break;
        case 1: {
            int local = 0;
            // With no allocator the null test fails first, so the address is not looked up.
            EXPECT_THROW(FreeExecutable(&local), EAbort);
            break;
        }
        case 2: {
            auto* block = static_cast<uint8_t*>(AllocExecutable(20));
            // The address lies in the region but starts no block, so the real block is untouched
            // and can still be freed.
            EXPECT_THROW(FreeExecutable(block + 4), EAbort);
            FreeExecutable(block);
            break;
        }
        case 3: {
            // This block keeps the region and the allocator alive, so that the second free meets a
            // block marked free and not a missing allocator.
            void* keep = AllocExecutable(20);
            void* block = AllocExecutable(20);
            FreeExecutable(block);
            EXPECT_THROW(FreeExecutable(block), EAbort);
            FreeExecutable(keep);
            break;
        }
        case 4:
            EXPECT_THROW(AllocExecutable(INT32_MAX), EAbort);
            // This is 2,147,479,553, one more than the largest size accepted.
            EXPECT_THROW(AllocExecutable(INT32_MAX - VirtualPageGranularity + 2), EAbort);
            break;
        }
    }
    // Refused sizes must not leave an empty allocator behind either.
    EXPECT_FALSE(ExecutableAllocatorExists());
}
