/*
 * Supplies the default data memory from the aligned global heap, through one shared resource built
 * on first use.
 */
#include "quelto/memory/MemoryResource.hpp"

#include <new>

namespace quelto::memory {

namespace {

class HeapResource final : public MemoryResource {
public:
    void* allocate(std::size_t size, std::size_t alignment) override {
        return ::operator new(size == 0 ? 1 : size, std::align_val_t(alignment));
    }
    // The alignment must equal the one given to allocate, as aligned operator delete requires.
    void deallocate(void* p, std::size_t, std::size_t alignment) noexcept override {
        ::operator delete(p, std::align_val_t(alignment));
    }
};

}  // namespace

MemoryResource& memoryResources::data() noexcept {
    static HeapResource resource;
    return resource;
}

}  // namespace quelto::memory
