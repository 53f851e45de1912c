/*
 * Routes the global new and delete operators through two functions that keep three shared atomic
 * counters. An allocation raises the request count and the live bytes, then lifts the peak if the
 * new live total is above it; a deletion lowers the live bytes before it frees the block. To
 * measure a stretch of code, reset the peak, read the live bytes, run the code and subtract that
 * reading from the peak.
 */
#pragma once

// Counts every heap allocation of the program, and the bytes live and at
// their peak: the replaceable global allocation functions, defined here.
// Include it in exactly one source file of a test or benchmark program.

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <malloc.h>
#include <new>

namespace quelto::test {

inline std::atomic<long> allocationCount{0};
inline std::atomic<long> liveBytes{0};
inline std::atomic<long> peakBytes{0};

// Starts a new peak at the bytes live now.
inline void resetPeakBytes() { peakBytes.store(liveBytes.load()); }

inline void countFreed(void* p) noexcept
{
    // The size must be read before the block is freed, since afterwards the pointer may no longer
    // be queried.
    if (p != nullptr) {
        liveBytes.fetch_sub(static_cast<long>(malloc_usable_size(p)), std::memory_order_relaxed);
    }
    std::free(p);
}

inline void* countedAllocation(std::size_t size, std::size_t alignment)
{
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would be taken for a failure below, while operator new must
    // return a non-null pointer.
    if (size == 0) {
        size = 1;
    }
    // aligned_alloc wants a multiple of the alignment: 100 bytes at alignment 64 become 163 / 64 *
    // 64 = 128.
    void* p = alignment <= alignof(std::max_align_t)
        ? std::malloc(size)
        : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    // Both sides count the usable size, which can exceed the request, so a deletion takes off
    // exactly what its allocation added.
    const long live =
        liveBytes.fetch_add(static_cast<long>(malloc_usable_size(p)), std::memory_order_relaxed) +
        static_cast<long>(malloc_usable_size(p));
    long peak = peakBytes.load(std::memory_order_relaxed);
    // A failed exchange reloads the peak, so the loop ends once this total is stored or another
    // thread has stored one at least as high.
    while (live > peak && !peakBytes.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
    }
    return p;
}

} // namespace quelto::test

void* operator new(std::size_t size) { return quelto::test::countedAllocation(size, alignof(std::max_align_t)); }
void* operator new[](std::size_t size) { return quelto::test::countedAllocation(size, alignof(std::max_align_t)); }
void* operator new(std::size_t size, std::align_val_t a)
{
    return quelto::test::countedAllocation(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a)
{
    return quelto::test::countedAllocation(size, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept { quelto::test::countFreed(p); }
void operator delete[](void* p) noexcept { quelto::test::countFreed(p); }
void operator delete(void* p, std::size_t) noexcept { quelto::test::countFreed(p); }
void operator delete[](void* p, std::size_t) noexcept { quelto::test::countFreed(p); }
void operator delete(void* p, std::align_val_t) noexcept { quelto::test::countFreed(p); }
void operator delete[](void* p, std::align_val_t) noexcept { quelto::test::countFreed(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { quelto::test::countFreed(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { quelto::test::countFreed(p); }
