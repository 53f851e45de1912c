/*
 * Lays out elements of different types in one range of bytes: appendElement reserves space, then
 * registerElement attaches operations to it. Both check their arguments before changing the
 * layout, and elements_ stays sorted by offset and free of overlaps.
 */
#include "quelto/memory/Array.hpp"

#include <algorithm>
#include <stdexcept>

namespace quelto::memory {

Array::Handle Array::appendElement(std::size_t size, std::size_t alignment) {
    if (alignment == 0 || (alignment & (alignment - 1)) != 0)
        throw std::invalid_argument("an array element's alignment must be a power of two");
    // Rounds size_ up to a multiple of alignment: 5 with alignment 4 gives (5 + 3) & ~3 = 8.
    const std::size_t offset = (size_ + alignment - 1) & ~(alignment - 1);
    // The first test catches wrap-around in the rounding, the second in adding size.
    if (offset < size_ || offset + size < offset) throw std::length_error("an array layout exceeds the address space");
    size_ = offset + size;
    alignment_ = std::max(alignment_, alignment);
    return Handle(offset);
}

void Array::registerElement(Handle at, std::size_t size, const ElementOperations& operations) {
    if (operations.construct == nullptr || operations.copy == nullptr || operations.destroy == nullptr)
        throw std::invalid_argument("an array element needs construct, copy and destroy operations");
    // Subtracting after the offset check cannot wrap, whereas offset + size could.
    if (!at.valid() || at.offset() > size_ || size_ - at.offset() < size)
        throw std::out_of_range("an array element lies outside the appended space");
    const auto next = std::lower_bound(elements_.begin(), elements_.end(), at.offset(),
                                       [](const Element& e, std::size_t offset) { return e.offset < offset; });
    // An empty element counts as one byte here, so two elements cannot share an offset.
    const bool overlapsNext = next != elements_.end() && next->offset < at.offset() + std::max<std::size_t>(size, 1);
    const bool overlapsPrevious =
        next != elements_.begin() && std::prev(next)->offset + std::prev(next)->size > at.offset();
    if (overlapsNext || overlapsPrevious) throw std::invalid_argument("array elements must not overlap");
    elements_.insert(next, Element{at.offset(), size, operations});
}

}  // namespace quelto::memory
