#pragma once

#include <memory>
#include <memory_resource>
#include <utility>

namespace quelto::skill {

// Where a new element lives: the platform hands a factory to every creating
// call (Skill::createElement, Element::createChildElement). create() puts
// the element and its shared-ownership record into one allocation from the
// factory's storage, and links an element derived from
// utils::EnableSharedFromThis to that record, so that it can hand out shared
// and weak references to itself from its first operation on.
//
// The storage must outlive every element made from it.
class ElementFactory {
public:
    // Elements on the ordinary heap.
    ElementFactory() noexcept : storage_(std::pmr::new_delete_resource()) {}
    explicit ElementFactory(std::pmr::memory_resource& storage) noexcept : storage_(&storage) {}

    ElementFactory(const ElementFactory&) = delete;
    ElementFactory& operator=(const ElementFactory&) = delete;

    template <typename T, typename... Args>
    std::shared_ptr<T> create(Args&&... args) {
        auto element = std::allocate_shared<T>(std::pmr::polymorphic_allocator<T>(storage_), std::forward<Args>(args)...);
        ++created_;
        return element;
    }

    std::pmr::memory_resource& storage() const noexcept { return *storage_; }
    // How many elements this factory has made.
    std::size_t created() const noexcept { return created_; }

private:
    std::pmr::memory_resource* storage_;
    std::size_t created_ = 0;
};

}  // namespace quelto::skill
