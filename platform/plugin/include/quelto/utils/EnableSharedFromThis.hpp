#pragma once

// Lets an object that the platform owns through a shared pointer hand out
// shared and weak references to itself and to its members. The link to the
// owning control block is made when the object is created through
// skill::ElementFactory (or any std::make_shared / std::allocate_shared /
// std::shared_ptr constructor). An object not owned that way hands out empty
// references instead of throwing.

#include <memory>

namespace quelto::utils {

template <typename T>
class EnableSharedFromThis : public std::enable_shared_from_this<T> {
public:
    std::shared_ptr<T> sharedFromThis() noexcept { return this->weak_from_this().lock(); }
    std::shared_ptr<const T> sharedFromThis() const noexcept { return this->weak_from_this().lock(); }

    std::weak_ptr<T> weakFromThis() noexcept { return this->weak_from_this(); }
    std::weak_ptr<const T> weakFromThis() const noexcept { return this->weak_from_this(); }

    // A pointer to `member` that shares the ownership of this object; empty
    // when this object is not owned by a shared pointer.
    template <typename M>
    std::shared_ptr<M> aliasFromThis(M& member) noexcept {
        auto self = sharedFromThis();
        if (!self) return {};
        return std::shared_ptr<M>(std::move(self), &member);
    }
    template <typename M>
    std::shared_ptr<const M> aliasFromThis(const M& member) const noexcept {
        auto self = sharedFromThis();
        if (!self) return {};
        return std::shared_ptr<const M>(std::move(self), &member);
    }

protected:
    constexpr EnableSharedFromThis() noexcept = default;
    EnableSharedFromThis(const EnableSharedFromThis&) noexcept = default;
    EnableSharedFromThis& operator=(const EnableSharedFromThis&) noexcept = default;
    ~EnableSharedFromThis() = default;
};

}  // namespace quelto::utils
