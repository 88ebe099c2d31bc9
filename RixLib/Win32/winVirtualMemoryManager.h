// Executable memory for small pieces of generated code (window-procedure thunks): a block
// allocator over regions committed with VirtualAlloc. Windows-bound. Regions are never
// writable and executable at once: they are committed read-execute, and WriteExecutable
// opens the pages of one block for writing, copies, and turns them read-execute again.
//
// Contract: main thread only (no lock); thunks are made and freed where windows are made.
// Misuse (a size of 0 or one too large to round up to whole pages, releasing an address that
// was not handed out, a failed VirtualAlloc) is a failed assertion (EAbort).
#pragma once

#include "RixLib/Win32/tyrTypes.h"

#include <cstdint>
#include <vector>

constexpr int32_t VirtualPageGranularity = 4096;

// A block of a region: used or free, in address order.
struct TVirtualPointer {
    uint8_t* Address = nullptr;
    int32_t Size = 0;
    bool Free = true;
    TVirtualPointer* Next = nullptr;
};

// One committed region. Its size is the request rounded up to whole 4,096-byte pages.
class TVirtualPage : public TCommonObject {
public:
    explicit TVirtualPage(int32_t size);
    ~TVirtualPage() override;

    uint8_t* Base() const { return m_base; }
    int32_t Size() const { return m_size; }
    int32_t FreeBytes() const { return m_freeBytes; }
    bool Holds(const void* address) const;
    // The first free block of at least n bytes, split to n; nil when none.
    uint8_t* Allocate(int32_t n);
    // False when no block starts at the address.
    bool Release(const void* address);

private:
    uint8_t* m_base = nullptr;
    int32_t m_size = 0;
    int32_t m_freeBytes = 0;
    TVirtualPointer* m_first = nullptr;
};

// The regions in creation order. One instance exists while any block is handed out.
class TVirtualMemory : public TCommonObject {
public:
    ~TVirtualMemory() override;
    uint8_t* Allocate(int32_t n);
    // False when the address lies in no region or starts no block there.
    bool Release(const void* address);
    int32_t PageCount() const { return static_cast<int32_t>(m_pages.size()); }
    bool Empty() const { return m_pages.empty(); }

private:
    std::vector<TVirtualPage*> m_pages;
};

void* AllocExecutable(int32_t size);
void FreeExecutable(void* address);
// Copies code into an executable block (or part of one) and flushes the instruction cache.
void WriteExecutable(void* address, const void* code, int32_t size);

// What the allocator holds now: regions (0 when no allocator exists) and whether one exists.
int32_t ExecutablePageCount();
bool ExecutableAllocatorExists();
