#pragma once

// Read handles: how a platform client reads an attribute's current value. A
// handle holds one accessor in place. Accessors on data memory read the last
// committed version and give its commit time with the value.

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <variant>

#include "quelto/Time.hpp"
#include "quelto/data/Quality.hpp"
#include "quelto/memory/MemoryBlock.hpp"
#include "quelto/memory/MemoryHandle.hpp"
#include "quelto/utils/tools/PolymorphicVariant.hpp"

namespace quelto::data {

// A value read through a handle, in its widest form: every signed integer as
// int64, every unsigned one as uint64, float and double as double.
using Value = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, TimePoint, Quality>;

struct Sample {
    Value value;
    // The commit time of the version read; never for values outside data memory.
    TimePoint time = kNever;
};

namespace detail::readHandle {

template <class T>
Value toValue(const T& v) {
    if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::string> || std::is_same_v<T, TimePoint> ||
                  std::is_same_v<T, Quality>)
        return Value(v);
    else if constexpr (std::is_floating_point_v<T>)
        return Value(static_cast<double>(v));
    else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>)
        return Value(static_cast<std::int64_t>(v));
    else if constexpr (std::is_integral_v<T>)
        return Value(static_cast<std::uint64_t>(v));
    else
        static_assert(sizeof(T) == 0, "no platform value form for this type");
}

class AbstractAccessor {
public:
    virtual ~AbstractAccessor() = default;
    // The type of the value read; typeid(void) when the accessor reads nothing.
    virtual const std::type_info& typeId() const noexcept = 0;
    // Reads the value into *out, an object of type `type`, and its commit time
    // into *time (when not null). False, nothing written, when `type` is not
    // typeId() or there is nothing to read.
    virtual bool readInto(const std::type_info& type, void* out, TimePoint* time) const = 0;
    virtual bool read(Sample& out) const = 0;
};

// What an empty handle holds: reads nothing.
class ErrorAccessor final : public AbstractAccessor {
public:
    const std::type_info& typeId() const noexcept override { return typeid(void); }
    bool readInto(const std::type_info&, void*, TimePoint*) const override { return false; }
    bool read(Sample&) const override { return false; }
};

// The largest accessor layout a handle is made to hold in place.
class PatternAccessor final : public AbstractAccessor {
public:
    const std::type_info& typeId() const noexcept override { return typeid(void); }
    bool readInto(const std::type_info&, void*, TimePoint*) const override { return false; }
    bool read(Sample&) const override { return false; }

private:
    memory::MemoryHandle handle_;
    std::shared_ptr<const void> owner_;
};

template <class Object>
class MemoryResourceAccessor;

// Reads a T at a place in data memory.
template <class T>
class MemoryResourceAccessor<memory::Object<T>> : public AbstractAccessor {
public:
    // Throws std::invalid_argument for an empty handle and std::out_of_range
    // when a T at the handle's place would not lie whole and aligned inside its block.
    explicit MemoryResourceAccessor(memory::MemoryHandle handle) : handle_(std::move(handle)) {
        if (!handle_) throw std::invalid_argument("a memory accessor needs a handle on a created block");
        if (handle_.offset() > handle_.blockSize() || handle_.blockSize() - handle_.offset() < sizeof(T) ||
            handle_.offset() % alignof(T) != 0)
            throw std::out_of_range("a memory accessor's value lies outside its block or is misaligned");
    }

    const std::type_info& typeId() const noexcept override { return typeid(T); }

    bool readInto(const std::type_info& type, void* out, TimePoint* time) const override {
        if (type != typeid(T)) return false;
        return handle_.read([&](const std::byte* at, TimePoint t) {
            *static_cast<T*>(out) = *std::launder(reinterpret_cast<const T*>(at));
            if (time != nullptr) *time = t;
        });
    }

    bool read(Sample& out) const override {
        return handle_.read([&](const std::byte* at, TimePoint t) {
            out.value = toValue(*std::launder(reinterpret_cast<const T*>(at)));
            out.time = t;
        });
    }

    const memory::MemoryHandle& handle() const noexcept { return handle_; }

private:
    memory::MemoryHandle handle_;
};

// Reads a T that an owner keeps (usually a member of an element); keeps the
// owner alive. The value must not change while handles exist.
template <class T>
class SharedPointerAccessor : public AbstractAccessor {
public:
    explicit SharedPointerAccessor(std::shared_ptr<const T> value) noexcept : value_(std::move(value)) {}

    const std::type_info& typeId() const noexcept override { return typeid(T); }

    bool readInto(const std::type_info& type, void* out, TimePoint* time) const override {
        if (type != typeid(T) || !value_) return false;
        *static_cast<T*>(out) = *value_;
        if (time != nullptr) *time = kNever;
        return true;
    }

    bool read(Sample& out) const override {
        if (!value_) return false;
        out.value = toValue(*value_);
        out.time = kNever;
        return true;
    }

private:
    std::shared_ptr<const T> value_;
};

using Variant = utils::tools::PolymorphicVariant<AbstractAccessor, ErrorAccessor, PatternAccessor>;

}  // namespace detail::readHandle

class ReadHandle {
public:
    using Variant = detail::readHandle::Variant;
    template <class A>
    using Supervisor = Variant::ConcreteSupervisor<A>;

    // A handle that reads nothing.
    ReadHandle() noexcept = default;

    // Holds an accessor A built from args, managed by `supervisor`.
    template <class A, class... Args>
    ReadHandle(const Supervisor<A>& supervisor, std::in_place_type_t<A> type, Args&&... args)
        : accessor_(supervisor, type, std::forward<Args>(args)...) {}

    // Holds a copy of `accessor`, managed by `supervisor` (by default the platform's own).
    template <class A>
        requires std::is_base_of_v<detail::readHandle::AbstractAccessor, std::decay_t<A>>
    explicit ReadHandle(A&& accessor, const Supervisor<std::decay_t<A>>& supervisor =
                                          Variant::supervisor<std::decay_t<A>>())
        : accessor_(supervisor, std::in_place_type<std::decay_t<A>>, std::forward<A>(accessor)) {}

    const std::type_info& typeId() const noexcept { return accessor_->typeId(); }

    // The value as T (exactly the accessor's type), with the commit time of the
    // version read in *commitTime when not null; empty for another type or
    // nothing to read.
    template <class T>
    std::optional<T> read(TimePoint* commitTime = nullptr) const {
        T value{};
        if (!accessor_->readInto(typeid(T), &value, commitTime)) return std::nullopt;
        return value;
    }

    // The value in its widest form with its commit time; empty when there is nothing to read.
    std::optional<Sample> sample() const {
        Sample out;
        if (!accessor_->read(out)) return std::nullopt;
        return out;
    }

    const detail::readHandle::AbstractAccessor& accessor() const noexcept { return *accessor_; }

    void swap(ReadHandle& other) noexcept { accessor_.swap(other.accessor_); }

private:
    Variant accessor_;
};

}  // namespace quelto::data
