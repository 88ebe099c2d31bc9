// Counts what a program holds through the global operator new, and the most it held since a
// mark: a whole copy of a file shows there, whoever makes it. It replaces the global operator
// new and delete, so one source file of a program includes it, and no other. Platform-neutral.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace counted_heap {

// Each block carries its size in front, so that freeing it can count it off.
constexpr size_t HeaderBytes = alignof(std::max_align_t);
inline std::atomic<int64_t> Held{0};
inline std::atomic<int64_t> Peak{0};

inline void* Allocate(size_t size) {
    void* block = std::malloc(size + HeaderBytes);
    if (!block)
        throw std::bad_alloc();
    *static_cast<size_t*>(block) = size;
    const int64_t held = Held.fetch_add(int64_t(size)) + int64_t(size);
    for (int64_t peak = Peak.load(); held > peak;)
        if (Peak.compare_exchange_weak(peak, held))
            break;
    return static_cast<char*>(block) + HeaderBytes;
}

// Kept out of line: inlined into a sized delete of a known object, the step back to the block's
// header reads to the compiler as an index before that object.
[[gnu::noinline]] inline void Free(void* p) noexcept {
    if (!p)
        return;
    void* block = static_cast<char*>(p) - HeaderBytes;
    Held.fetch_sub(int64_t(*static_cast<size_t*>(block)));
    std::free(block);
}

} // namespace counted_heap

// The bytes the program holds through operator new now.
inline int64_t HeapHeld() {
    return counted_heap::Held.load();
}

// The most the heap held above what it held when this was made (one at a time: making one
// starts the peak again).
struct THeapRise {
    int64_t Base = HeapHeld();
    THeapRise() { counted_heap::Peak.store(Base); }
    int64_t Peak() const { return counted_heap::Peak.load() - Base; }
};

// Each operator calls the helpers, not another operator: a block from malloc handed on to
// operator delete reads to the compiler as a mismatched pair.
void* operator new(size_t size) {
    return counted_heap::Allocate(size);
}
void* operator new[](size_t size) {
    return counted_heap::Allocate(size);
}
void operator delete(void* p) noexcept {
    counted_heap::Free(p);
}
void operator delete[](void* p) noexcept {
    counted_heap::Free(p);
}
void operator delete(void* p, size_t) noexcept {
    counted_heap::Free(p);
}
void operator delete[](void* p, size_t) noexcept {
    counted_heap::Free(p);
}
