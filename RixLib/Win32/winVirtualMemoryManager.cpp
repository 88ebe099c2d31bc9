/*
 * Hands out blocks of executable memory from a list of regions, first fit, and opens a region when
 * none has room. Each region keeps its block list on the heap, since its own memory is
 * read-execute and cannot hold headers. Releasing merges free neighbours; a region that is wholly
 * free goes back to the system, and the allocator itself goes with the last region. Code gets into
 * a block through WriteExecutable.
 */
#include <windows.h>

#include "RixLib/Win32/winVirtualMemoryManager.h"

#include "RixLib/Win32/tyrExceptions.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// Created by the first AllocExecutable and deleted by the FreeExecutable that empties it, so it is
// null between uses.
TVirtualMemory* g_memory = nullptr;

// A larger request would overflow when its region is rounded up to whole pages.
constexpr int32_t kLargestBlock = INT32_MAX - (VirtualPageGranularity - 1);

} // namespace

TVirtualPage::TVirtualPage(int32_t size) {
    // Rounds up to whole pages: 20 becomes 4,096, and 5,000 becomes 9,095 / 4,096 = 2 pages, 8,192
    // bytes.
    m_size = (size + VirtualPageGranularity - 1) / VirtualPageGranularity * VirtualPageGranularity;
    m_base = static_cast<uint8_t*>(
        VirtualAlloc(nullptr, static_cast<SIZE_T>(m_size), MEM_COMMIT, PAGE_EXECUTE_READ));
    Assert(m_base != nullptr, "VirtualAlloc failed");
    m_freeBytes = m_size;
    m_first = new TVirtualPointer{m_base, m_size, true, nullptr};
}

TVirtualPage::~TVirtualPage() {
    while (TVirtualPointer* block = m_first) {
        m_first = block->Next;
        delete block;
    }
    // MEM_RELEASE requires a size of 0 and gives back the whole reservation.
    if (m_base)
        VirtualFree(m_base, 0, MEM_RELEASE);
}

bool TVirtualPage::Holds(const void* address) const {
    auto* a = static_cast<const uint8_t*>(address);
    return a >= m_base && a < m_base + m_size;
}

uint8_t* TVirtualPage::Allocate(int32_t n) {
    // Only a quick refusal: enough free bytes in total may still be scattered over blocks that are
    // each too small, and then the loop finds nothing.
    if (m_freeBytes < n)
        return nullptr;
    for (TVirtualPointer* block = m_first; block; block = block->Next) {
        if (!block->Free || block->Size < n)
            continue;
        // Taking 20 from a block of 4,096 leaves a free block of 4,076 at offset 20. An exact fit
        // is not split, so no block of size 0 arises. The rest is computed before Size is cut.
        if (block->Size > n) {
            block->Next =
                new TVirtualPointer{block->Address + n, block->Size - n, true, block->Next};
            block->Size = n;
        }
        block->Free = false;
        m_freeBytes -= n;
        return block->Address;
    }
    return nullptr;
}

bool TVirtualPage::Release(const void* address) {
    TVirtualPointer* previous = nullptr;
    TVirtualPointer* block = m_first;
    while (block && block->Address != address) {
        previous = block;
        block = block->Next;
    }
    if (!block || block->Free)
        return false;
    block->Free = true;
    // Counted before merging, while Size is still this block's own; the neighbours' bytes are in
    // the total already.
    m_freeBytes += block->Size;
    // Merging both ways keeps free blocks from lying side by side. With 20 free, 20 released and
    // 4,056 free, the middle block grows to 4,076 and the first then to 4,096.
    if (TVirtualPointer* next = block->Next; next && next->Free) {
        block->Size += next->Size;
        block->Next = next->Next;
        delete next;
    }
    if (previous && previous->Free) {
        previous->Size += block->Size;
        previous->Next = block->Next;
        delete block;
    }
    return true;
}

TVirtualMemory::~TVirtualMemory() {
    for (TVirtualPage* page : m_pages)
        page->Free();
}

uint8_t* TVirtualMemory::Allocate(int32_t n) {
    for (TVirtualPage* page : m_pages)
        if (uint8_t* address = page->Allocate(n))
            return address;
    auto* page = new TVirtualPage(n);
    m_pages.push_back(page);
    uint8_t* address = page->Allocate(n);
    Assert(address != nullptr, "No executable block");
    return address;
}

bool TVirtualMemory::Release(const void* address) {
    // The region is found by its whole extent: a block may lie past its first 4,096 bytes.
    auto it = std::find_if(m_pages.begin(), m_pages.end(),
                           [address](TVirtualPage* page) { return page->Holds(address); });
    if (it == m_pages.end())
        return false;
    TVirtualPage* page = *it;
    if (!page->Release(address))
        return false;
    if (page->FreeBytes() == page->Size()) {
        m_pages.erase(it);
        page->Free();
    }
    return true;
}

void* AllocExecutable(int32_t size) {
    Assert(size > 0, "Executable block of no size");
    // The limit is 2,147,479,552; adding 4,095 to round it up gives exactly INT32_MAX.
    Assert(size <= kLargestBlock, "Executable block too large");
    if (!g_memory)
        g_memory = new TVirtualMemory;
    return g_memory->Allocate(size);
}

void FreeExecutable(void* address) {
    // The release happens inside the condition, so the condition must be evaluated in every build.
    Assert(g_memory != nullptr && g_memory->Release(address), "Not an executable block");
    if (g_memory->Empty())
        FreeAndNil(g_memory);
}

void WriteExecutable(void* address, const void* code, int32_t size) {
    DWORD old = 0;
    // Protection changes by whole pages, so other blocks in these pages cannot run until the
    // second call either.
    Assert(VirtualProtect(address, static_cast<SIZE_T>(size), PAGE_READWRITE, &old) != 0,
           "VirtualProtect failed");
    std::memcpy(address, code, static_cast<size_t>(size));
    Assert(VirtualProtect(address, static_cast<SIZE_T>(size), PAGE_EXECUTE_READ, &old) != 0,
           "VirtualProtect failed");
    // The processor may still hold old instructions for these addresses, above all when a thunk is
    // rewritten in place.
    FlushInstructionCache(GetCurrentProcess(), address, static_cast<SIZE_T>(size));
}

int32_t ExecutablePageCount() {
    return g_memory ? g_memory->PageCount() : 0;
}

bool ExecutableAllocatorExists() {
    return g_memory != nullptr;
}
