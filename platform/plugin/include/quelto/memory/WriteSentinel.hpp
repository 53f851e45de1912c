#pragma once

// Writing a new version of a data block. A sentinel takes the block's writers'
// lock for its lifetime and prepares a private version that starts as a copy
// of the last committed one. commit(time) publishes it as a whole with that
// time; a sentinel released without commit discards it.

#include <cstddef>
#include <memory>
#include <mutex>
#include <new>

#include "quelto/Time.hpp"
#include "quelto/memory/Array.hpp"
#include "quelto/memory/MemoryBlock.hpp"

namespace quelto::memory {

// Tells a sentinel that its writer writes every element of the new version:
// a version of a bytewise block may then start as what an earlier version
// left, not as a copy of the last one (oldValues() is still the last one).
struct RewriteAll {
    explicit RewriteAll() = default;
};
inline constexpr RewriteAll kRewriteAll{};

namespace detail {

class VersionWriter {
public:
    VersionWriter(const VersionWriter&) = delete;
    VersionWriter& operator=(const VersionWriter&) = delete;

    bool committed() const noexcept { return version_ == nullptr; }
    // Publishes the version with `time`. Throws std::logic_error when it was committed already.
    void commit(TimePoint time);

protected:
    // Throws std::logic_error for a block that was not created.
    explicit VersionWriter(const std::shared_ptr<BlockCore>& core, bool copy = true);
    ~VersionWriter() { core_->unlockWriter(); }

    std::byte* data(std::size_t offset, std::size_t size) const {
        if (version_ == nullptr) throwCommitted();
        if (offset > core_->size() || core_->size() - offset < size) throwOutside();
        return version_->data + offset;
    }
    [[noreturn]] static void throwCommitted();
    [[noreturn]] static void throwOutside();

    // The block outlives the sentinel: releasing it takes the writers' lock,
    // so it waits for an open sentinel, and giving the lock back is the last
    // thing the sentinel does with the core.
    BlockCore* core_;
    BlockCore::Version* version_ = nullptr;     // null once committed
    const BlockCore::Version* previous_ = nullptr;
};

}  // namespace detail

// One element of a version, by address.
template <class Byte>
class BasicElementRef {
public:
    explicit BasicElementRef(Byte* p) noexcept : p_(p) {}
    template <class T>
    auto& as() const noexcept {
        if constexpr (std::is_const_v<Byte>)
            return *std::launder(reinterpret_cast<const T*>(p_));
        else
            return *std::launder(reinterpret_cast<T*>(p_));
    }
    Byte* data() const noexcept { return p_; }

private:
    Byte* p_;
};
using ElementRef = BasicElementRef<std::byte>;
using ConstElementRef = BasicElementRef<const std::byte>;

// Read access to a committed version of an array block, valid while the
// sentinel that gave it lives.
class ConstArrayAccessor {
public:
    ConstArrayAccessor(const std::byte* data, std::size_t size, TimePoint time) noexcept
        : data_(data), size_(size), time_(time) {}

    // Throws std::out_of_range for a default handle or one past the block.
    ConstElementRef operator[](Array::Handle h) const { return ConstElementRef(at(h, 1)); }
    template <class T>
    const T& get(Array::Handle h) const {
        return *std::launder(reinterpret_cast<const T*>(at(h, sizeof(T))));
    }
    TimePoint commitTime() const noexcept { return time_; }

private:
    const std::byte* at(Array::Handle h, std::size_t size) const;

    const std::byte* data_;
    std::size_t size_;
    TimePoint time_;
};

template <>
class WriteSentinel<Array> : public detail::VersionWriter {
public:
    explicit WriteSentinel(MemoryBlock<Array>& block) : VersionWriter(block.core_) {}
    WriteSentinel(MemoryBlock<Array>& block, RewriteAll) : VersionWriter(block.core_, false) {}

    // The element at h in the new version. Throws std::out_of_range for a
    // default handle or one past the block, std::logic_error after commit.
    ElementRef operator[](Array::Handle h) const { return ElementRef(data(checked(h), 1)); }
    template <class T>
    T& get(Array::Handle h) const {
        return *std::launder(reinterpret_cast<T*>(data(checked(h), sizeof(T))));
    }
    // The bytes of the new version, the whole block, for a writer that places
    // elements by handles checked against the layout. Throws std::logic_error after commit.
    std::byte* bytes() const { return data(0, core_->size()); }
    // The version that was current when the sentinel was opened.
    ConstArrayAccessor oldValues() const noexcept {
        return ConstArrayAccessor(previous_->data, core_->size(), previous_->time);
    }

private:
    static std::size_t checked(Array::Handle h) {
        if (!h.valid()) throwOutside();
        return h.offset();
    }
};

template <>
class WriteSentinel<RawMemory> : public detail::VersionWriter {
public:
    explicit WriteSentinel(MemoryBlock<RawMemory>& block) : VersionWriter(block.core_) {}

    // The object of the new version (a copy of the last committed one).
    // Throws std::logic_error after commit.
    void* placement() const { return data(0, 0); }
    template <class T>
    T& as() const {
        return *std::launder(static_cast<T*>(static_cast<void*>(data(0, sizeof(T)))));
    }
    // The object of the version that was current when the sentinel was opened.
    const void* oldValue() const noexcept { return previous_->data; }
};

}  // namespace quelto::memory
