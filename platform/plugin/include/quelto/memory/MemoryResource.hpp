#pragma once

// Where the platform keeps data memory, and how a block's content is made,
// copied and released.

#include <cstddef>

namespace quelto::memory {

class MemoryResource {
public:
    // The operations on the content of a raw block: one object of a type that
    // the handler knows. A handler must outlive every block created with it.
    class BlockHandler {
    public:
        struct Layout {
            std::size_t size;
            std::size_t alignment;
        };

        virtual ~BlockHandler() = default;
        virtual Layout layout() const noexcept = 0;
        // Builds a copy of the object at src in the raw storage dst.
        virtual void copyConstruct(void* dst, const void* src) const = 0;
        // Builds the initial object in the raw storage dst.
        virtual void defaultConstruct(void* dst) const = 0;
        // Ends the life of the object at p.
        virtual void destroy(void* p) const noexcept = 0;
        // Whether copyConstruct onto storage whose object was destroyed does
        // nothing but copy the object's bytes (a trivially copyable object):
        // a block then copies a version with one memcpy.
        virtual bool bytewiseCopy() const noexcept { return false; }
    };

    virtual ~MemoryResource() = default;
    // Throws std::bad_alloc when no memory is left. `alignment` is a power of two.
    virtual void* allocate(std::size_t size, std::size_t alignment) = 0;
    virtual void deallocate(void* p, std::size_t size, std::size_t alignment) noexcept = 0;
};

namespace memoryResources {
// The resource for published data: the versions of every data block.
MemoryResource& data() noexcept;
}  // namespace memoryResources

}  // namespace quelto::memory
