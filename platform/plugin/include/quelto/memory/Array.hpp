#pragma once

// The layout of an array block: a sequence of elements, each appended with its
// size and alignment, and for each element the operations that make, copy and
// release it in every version of the block.

#include <cstddef>
#include <limits>
#include <new>
#include <type_traits>
#include <vector>

namespace quelto::memory {

class Array {
public:
    // The place of an element (or of a field inside one) in the block, as a
    // byte offset. A default handle refers to nothing.
    class Handle {
    public:
        constexpr Handle() noexcept = default;
        constexpr explicit Handle(std::size_t offset) noexcept : offset_(offset) {}

        constexpr bool valid() const noexcept { return offset_ != kInvalid; }
        constexpr std::size_t offset() const noexcept { return offset_; }
        // The handle moved by `bytes`: the next record (bytes = i * record size)
        // or a field of the record (bytes = offsetof the field).
        constexpr Handle operator+(std::size_t bytes) const noexcept {
            return valid() ? Handle(offset_ + bytes) : Handle();
        }
        friend constexpr bool operator==(Handle, Handle) noexcept = default;

    private:
        static constexpr std::size_t kInvalid = std::numeric_limits<std::size_t>::max();
        std::size_t offset_ = kInvalid;
    };

    // Per-element operations. `construct` builds the initial element in raw
    // storage; `copy` assigns the element at src to the live element at dst
    // (it may reuse what dst owns, so that a steady publication allocates
    // nothing); `destroy` ends the life of the element. `bytewiseCopy` says
    // that `copy` does nothing but copy the element's bytes: a block then
    // copies such elements, with their neighbours, as one span of bytes.
    struct ElementOperations {
        void (*construct)(void* dst);
        void (*copy)(void* dst, const void* src);
        void (*destroy)(void* p) noexcept;
        bool bytewiseCopy = false;

        // The operations of a type from its default constructor, copy
        // assignment and destructor; bytewise for a trivially copyable type.
        template <class T>
        static constexpr ElementOperations of() noexcept {
            static_assert(std::is_default_constructible_v<T> && std::is_copy_assignable_v<T>);
            return {[](void* dst) { ::new (dst) T(); },
                    [](void* dst, const void* src) {
                        *std::launder(static_cast<T*>(dst)) = *std::launder(static_cast<const T*>(src));
                    },
                    [](void* p) noexcept { std::launder(static_cast<T*>(p))->~T(); },
                    std::is_trivially_copyable_v<T>};
        }
    };

    struct Element {
        std::size_t offset;
        std::size_t size;
        ElementOperations operations;
    };

    // Appends `size` bytes aligned to `alignment` (a power of two) and returns
    // the handle of their first byte. Bytes that no registered element covers
    // start as zero and are copied as bytes.
    Handle appendElement(std::size_t size, std::size_t alignment);

    // Registers an element of `size` bytes at `at` with its operations. The
    // element must lie inside appended space and overlap no other.
    void registerElement(Handle at, std::size_t size, const ElementOperations& operations);

    template <class T>
    void registerElement(Handle at, const ElementOperations& operations = ElementOperations::of<T>()) {
        registerElement(at, sizeof(T), operations);
    }

    std::size_t size() const noexcept { return size_; }
    std::size_t alignment() const noexcept { return alignment_; }
    const std::vector<Element>& elements() const noexcept { return elements_; }

private:
    std::size_t size_ = 0;
    std::size_t alignment_ = 1;
    std::vector<Element> elements_;  // sorted by offset
};

}  // namespace quelto::memory
