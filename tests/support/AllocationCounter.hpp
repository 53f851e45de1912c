#pragma once

// Counts every heap allocation of the program: the replaceable global
// allocation functions, defined here. Include it in exactly one source file
// of a test or benchmark program.

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace quelto::test {

inline std::atomic<long> allocationCount{0};

inline void* countedAllocation(std::size_t size, std::size_t alignment)
{
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    if (size == 0) {
        size = 1;
    }
    void* p = alignment <= alignof(std::max_align_t)
        ? std::malloc(size)
        : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    if (p == nullptr) {
        throw std::bad_alloc();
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
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
