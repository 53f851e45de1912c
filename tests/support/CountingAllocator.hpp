/*
 * Counts the requests made through the global new operators in one atomic counter that never goes
 * down. Each form of new passes its size and alignment to one function, and each delete gives the
 * block straight to free, which accepts memory from both malloc and aligned_alloc. The difference
 * between two readings of the counter is the number of requests made in between.
 */
#pragma once

// Replaces the global allocation functions to count every allocation of the
// process. Include it in one source file of a test executable of its own.

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace counting {
inline std::atomic<long> allocations{0};

inline void* allocate(std::size_t size, std::size_t alignment) {
    // Counted before the attempt, so a request that ends in bad_alloc is included.
    allocations.fetch_add(1, std::memory_order_relaxed);
    // A zero-byte malloc may return null, which would look like exhausted memory.
    if (size == 0) size = 1;
    // The size is rounded up to a multiple of the alignment, as aligned_alloc expects: 40 bytes at
    // alignment 32 become 64.
    void* p = alignment <= alignof(std::max_align_t)
                  ? std::malloc(size)
                  : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
}  // namespace counting

void* operator new(std::size_t size) { return counting::allocate(size, alignof(std::max_align_t)); }
void* operator new[](std::size_t size) { return counting::allocate(size, alignof(std::max_align_t)); }
void* operator new(std::size_t size, std::align_val_t a) { return counting::allocate(size, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return counting::allocate(size, static_cast<std::size_t>(a)); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
