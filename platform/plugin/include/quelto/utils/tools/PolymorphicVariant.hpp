#pragma once

// A value-semantic holder of one object of a class derived from Base, kept in
// place (no heap). The storage is sized for the larger of Error and Pattern:
// Error is what an empty variant holds (default-constructed), Pattern is the
// layout the variant is made to fit. Each held class has a supervisor, a
// constant object that knows how to destroy, copy, move and swap it; the
// variant keeps a pointer to the supervisor of what it holds.

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace quelto::utils::tools {

template <class Base, class Error, class Pattern>
class PolymorphicVariant {
public:
    static_assert(std::is_base_of_v<Base, Error> && std::is_base_of_v<Base, Pattern>);
    static_assert(std::has_virtual_destructor_v<Base>);

    static constexpr std::size_t kSize = sizeof(Error) > sizeof(Pattern) ? sizeof(Error) : sizeof(Pattern);
    static constexpr std::size_t kAlignment =
        alignof(Error) > alignof(Pattern) ? alignof(Error) : alignof(Pattern);

    // Operations on the object in a storage of kSize bytes. `dst` storages in
    // the construct operations are raw; every other storage holds a live object
    // of the supervisor's class.
    class AbstractSupervisor {
    public:
        constexpr AbstractSupervisor() noexcept = default;
        AbstractSupervisor(const AbstractSupervisor&) = delete;
        AbstractSupervisor& operator=(const AbstractSupervisor&) = delete;
        constexpr virtual ~AbstractSupervisor() = default;

        virtual void destroy(void* storage) const noexcept = 0;
        virtual void copyConstruct(void* dst, const void* src) const = 0;
        virtual void moveConstruct(void* dst, void* src) const noexcept = 0;
        virtual void copyAssign(void* dst, const void* src) const = 0;
        virtual void moveAssign(void* dst, void* src) const noexcept = 0;
        virtual Base* access(void* storage) const noexcept = 0;
        virtual const Base* access(const void* storage) const noexcept = 0;
        // Whether the supervisor manages a held object (every concrete one does).
        virtual bool holdsObject() const noexcept = 0;
        virtual void swap(void* a, void* b) const noexcept = 0;
    };

    template <class D>
    class ConcreteSupervisor final : public AbstractSupervisor {
        static_assert(std::is_base_of_v<Base, D>, "the held class must derive from the variant's base");
        static_assert(sizeof(D) <= kSize, "the held class does not fit the variant's storage");
        static_assert(kAlignment % alignof(D) == 0, "the held class is over-aligned for the variant's storage");
        static_assert(std::is_nothrow_move_constructible_v<D> && std::is_nothrow_move_assignable_v<D>,
                      "held classes must move without throwing");

    public:
        constexpr ConcreteSupervisor() noexcept = default;
        constexpr ~ConcreteSupervisor() override = default;

        void destroy(void* storage) const noexcept override { std::destroy_at(get(storage)); }
        void copyConstruct(void* dst, const void* src) const override { ::new (dst) D(*get(src)); }
        void moveConstruct(void* dst, void* src) const noexcept override { ::new (dst) D(std::move(*get(src))); }
        void copyAssign(void* dst, const void* src) const override { *get(dst) = *get(src); }
        void moveAssign(void* dst, void* src) const noexcept override { *get(dst) = std::move(*get(src)); }
        Base* access(void* storage) const noexcept override { return get(storage); }
        const Base* access(const void* storage) const noexcept override { return get(storage); }
        bool holdsObject() const noexcept override { return true; }
        void swap(void* a, void* b) const noexcept override {
            D temporary(std::move(*get(a)));
            *get(a) = std::move(*get(b));
            *get(b) = std::move(temporary);
        }

    private:
        static D* get(void* p) noexcept { return std::launder(static_cast<D*>(p)); }
        static const D* get(const void* p) noexcept { return std::launder(static_cast<const D*>(p)); }
    };

    // The platform's own supervisor of class D, one constant object per class.
    template <class D>
    static const ConcreteSupervisor<D>& supervisor() noexcept {
        return kSupervisor<D>;
    }

    // Holds a default-constructed Error.
    PolymorphicVariant() noexcept(std::is_nothrow_default_constructible_v<Error>) : supervisor_(&supervisor<Error>()) {
        ::new (storage()) Error();
    }

    // Holds a D built from args, managed by `supervisor` (which must outlive the variant).
    template <class D, class... Args>
    PolymorphicVariant(const ConcreteSupervisor<D>& supervisor, std::in_place_type_t<D>, Args&&... args)
        : supervisor_(&supervisor) {
        ::new (storage()) D(std::forward<Args>(args)...);
    }

    template <class D, class... Args>
    explicit PolymorphicVariant(std::in_place_type_t<D> type, Args&&... args)
        : PolymorphicVariant(supervisor<D>(), type, std::forward<Args>(args)...) {}

    PolymorphicVariant(const PolymorphicVariant& other) : supervisor_(other.supervisor_) {
        supervisor_->copyConstruct(storage(), other.storage());
    }

    PolymorphicVariant(PolymorphicVariant&& other) noexcept : supervisor_(other.supervisor_) {
        supervisor_->moveConstruct(storage(), other.storage());
    }

    PolymorphicVariant& operator=(const PolymorphicVariant& other) {
        if (this == &other) return *this;
        if (supervisor_ == other.supervisor_) {
            supervisor_->copyAssign(storage(), other.storage());
        } else {
            // Copy first, so that a throwing copy leaves this variant as it was.
            PolymorphicVariant copy(other);
            *this = std::move(copy);
        }
        return *this;
    }

    PolymorphicVariant& operator=(PolymorphicVariant&& other) noexcept {
        if (this == &other) return *this;
        if (supervisor_ == other.supervisor_) {
            supervisor_->moveAssign(storage(), other.storage());
        } else {
            supervisor_->destroy(storage());
            supervisor_ = other.supervisor_;
            supervisor_->moveConstruct(storage(), other.storage());
        }
        return *this;
    }

    ~PolymorphicVariant() { supervisor_->destroy(storage()); }

    void swap(PolymorphicVariant& other) noexcept {
        if (this == &other) return;
        if (supervisor_ == other.supervisor_) {
            supervisor_->swap(storage(), other.storage());
        } else {
            PolymorphicVariant temporary(std::move(other));
            other = std::move(*this);
            *this = std::move(temporary);
        }
    }
    friend void swap(PolymorphicVariant& a, PolymorphicVariant& b) noexcept { a.swap(b); }

    Base& get() noexcept { return *supervisor_->access(storage()); }
    const Base& get() const noexcept { return *supervisor_->access(storage()); }
    Base* operator->() noexcept { return &get(); }
    const Base* operator->() const noexcept { return &get(); }
    Base& operator*() noexcept { return get(); }
    const Base& operator*() const noexcept { return get(); }

    const AbstractSupervisor& currentSupervisor() const noexcept { return *supervisor_; }

private:
    template <class D>
    static constexpr ConcreteSupervisor<D> kSupervisor{};

    void* storage() noexcept { return storage_; }
    const void* storage() const noexcept { return storage_; }

    const AbstractSupervisor* supervisor_;
    alignas(kAlignment) std::byte storage_[kSize];
};

}  // namespace quelto::utils::tools
