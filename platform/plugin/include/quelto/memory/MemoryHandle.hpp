#pragma once

#include <cstddef>
#include <memory>
#include <utility>

#include "quelto/memory/detail/BlockCore.hpp"

namespace quelto::memory {

// A place in a data block: the block and a byte offset. Reading through it
// reads the last committed version. A handle keeps the block's bookkeeping
// alive, not its content: once the block is released, reads fail.
class MemoryHandle {
public:
    MemoryHandle() noexcept = default;
    MemoryHandle(std::shared_ptr<detail::BlockCore> core, std::size_t offset) noexcept
        : core_(std::move(core)), offset_(offset) {}

    explicit operator bool() const noexcept { return core_ != nullptr; }
    std::size_t offset() const noexcept { return offset_; }
    // The size of the block (0 for an empty handle).
    std::size_t blockSize() const noexcept { return core_ ? core_->size() : 0; }

    // The handle moved by `bytes` (a field's position in its record).
    MemoryHandle operator+(std::size_t bytes) const { return MemoryHandle(core_, offset_ + bytes); }

    // Calls f(const std::byte* at, TimePoint commitTime) with the handle's
    // place in the current version. False (f not called) for an empty handle
    // or a released block.
    template <class F>
    bool read(F&& f) const {
        if (!core_) return false;
        const std::size_t offset = offset_;
        return core_->read([&](const std::byte* data, TimePoint time) { f(data + offset, time); });
    }

private:
    std::shared_ptr<detail::BlockCore> core_;
    std::size_t offset_ = 0;
};

}  // namespace quelto::memory
