#pragma once

// Data blocks: storage published in versions. A block is written through a
// WriteSentinel and read through MemoryHandles from any thread.

#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include "quelto/Time.hpp"
#include "quelto/memory/Array.hpp"
#include "quelto/memory/MemoryHandle.hpp"
#include "quelto/memory/MemoryResource.hpp"

namespace quelto::memory {

// The fence that commits made alone need (MemoryBlock<Object<T>>::commitAlone):
// one for any number of blocks, each of which takes at most one such commit
// while the fence object lives, on the thread that made it.
class SoleWriterFence {
public:
    SoleWriterFence() noexcept { std::atomic_thread_fence(std::memory_order_seq_cst); }
    SoleWriterFence(const SoleWriterFence&) = delete;
    SoleWriterFence& operator=(const SoleWriterFence&) = delete;
};

// Kinds of block.
struct RawMemory;      // one object made by a BlockHandler
template <class T>
struct Object;         // one object of type T
// Array (Array.hpp): records laid out by an Array.

template <class Kind>
class MemoryBlock;
template <class Kind>
class WriteSentinel;

// A block of one object whose operations a BlockHandler gives.
template <>
class MemoryBlock<RawMemory> {
public:
    MemoryBlock() noexcept = default;
    MemoryBlock(const MemoryBlock&) = delete;
    MemoryBlock& operator=(const MemoryBlock&) = delete;
    ~MemoryBlock() { release(); }

    // Creates the block in `resource` with a first version built by the
    // handler's default-construct, committed at never. A block created before
    // is released first. `handler` must outlive the block.
    void create(MemoryResource& resource, const MemoryResource::BlockHandler& handler);

    bool created() const noexcept { return core_ != nullptr; }
    // The place `offset` bytes into the object. Throws std::logic_error before create.
    MemoryHandle handle(std::size_t offset = 0) const;
    // Releases the block's versions; handles on it read nothing from then on.
    void release() noexcept;

protected:
    [[noreturn]] static void throwNotCreated();
    detail::BlockCore* core() const noexcept { return core_.get(); }

private:
    friend class WriteSentinel<RawMemory>;
    std::shared_ptr<detail::BlockCore> core_;
};

// A typed block: one T, made by value-initialisation (a time point starts as
// never) and copied by T's copy constructor. It is its own BlockHandler.
template <class T>
class MemoryBlock<Object<T>> : public MemoryBlock<RawMemory>, public MemoryResource::BlockHandler {
public:
    MemoryBlock() noexcept = default;
    ~MemoryBlock() override { release(); }

    using MemoryBlock<RawMemory>::create;
    void create(MemoryResource& resource) { MemoryBlock<RawMemory>::create(resource, *this); }

    Layout layout() const noexcept override { return {sizeof(T), alignof(T)}; }
    void copyConstruct(void* dst, const void* src) const override {
        ::new (dst) T(*std::launder(static_cast<const T*>(src)));
    }
    void defaultConstruct(void* dst) const override {
        if constexpr (std::is_same_v<T, TimePoint>)
            ::new (dst) T(kNever);
        else
            ::new (dst) T();
    }
    void destroy(void* p) const noexcept override { std::destroy_at(std::launder(static_cast<T*>(p))); }
    bool bytewiseCopy() const noexcept override { return std::is_trivially_copyable_v<T>; }

    // Commits value as a new version at `time` without the writers' lock: for
    // a block that one thread alone writes, with no sentinel on it meanwhile,
    // and that is not released while it does; at most one such commit per
    // fence. Throws std::logic_error before create.
    void commitAlone(const T& value, TimePoint time, const SoleWriterFence&)
        requires std::is_trivially_copyable_v<T>
    {
        detail::BlockCore* const block = core();
        if (block == nullptr) throwNotCreated();
        block->writeAlone([&](std::byte* data) { std::memcpy(data, &value, sizeof(T)); }, time);
    }
};

// A block of records laid out by an Array.
template <>
class MemoryBlock<Array> {
public:
    // The layout is read at create; it may grow until then.
    explicit MemoryBlock(const Array& layout) noexcept : layout_(&layout) {}
    MemoryBlock(const MemoryBlock&) = delete;
    MemoryBlock& operator=(const MemoryBlock&) = delete;
    ~MemoryBlock() { release(); }

    // Creates the block in `resource` from the layout: a first version in
    // which every element is built by its construct operation, committed at
    // never. A block created before is released first.
    void create(MemoryResource& resource);

    bool created() const noexcept { return core_ != nullptr; }
    const Array& layout() const noexcept { return *layout_; }
    // The place of the element (or field) at h. Throws std::logic_error before
    // create and std::out_of_range for a default handle or one past the block.
    MemoryHandle handle(Array::Handle h) const;
    void release() noexcept;

private:
    friend class WriteSentinel<Array>;
    const Array* layout_;
    std::shared_ptr<detail::BlockCore> core_;
};

}  // namespace quelto::memory
