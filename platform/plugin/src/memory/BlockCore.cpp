#include "quelto/memory/detail/BlockCore.hpp"

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace quelto::memory::detail {

BlockCore::BlockCore(MemoryResource& resource, std::size_t size, std::size_t alignment,
                     std::unique_ptr<const BlockContent> content)
    : resource_(resource),
      size_(size),
      alignment_(alignment),
      content_(std::move(content)),
      bytewise_(content_->bytewise()) {
    std::lock_guard lock(writerLock_);
    Version& first = newVersion();
    try {
        content_->construct(first.data);
    } catch (...) {
        resource_.deallocate(first.data, size_, alignment_);
        versions_.clear();
        throw;
    }
    first.live = true;
    first.time = kNever;
    current_.store(&first, std::memory_order_seq_cst);
}

BlockCore::~BlockCore() { retire(); }

void WriterLock::lockContended() noexcept {
    for (unsigned attempt = 0;; ++attempt) {
        if (!taken_.load(std::memory_order_relaxed) && !taken_.exchange(true, std::memory_order_acquire)) return;
        if (attempt < 64) continue;
        if (attempt < 128)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
}

BlockCore::Version& BlockCore::newVersion() {
    auto version = std::make_unique<Version>();
    version->data = static_cast<std::byte*>(resource_.allocate(size_, alignment_));
    try {
        versions_.push_back(std::move(version));
    } catch (...) {
        resource_.deallocate(version->data, size_, alignment_);
        throw;
    }
    return *versions_.back();
}

BlockCore::Version& BlockCore::beginWrite() {
    if (retired_) throw std::logic_error("a released data block cannot be written");
    const Version* current = current_.load(std::memory_order_seq_cst);
    Version* target = nullptr;
    for (const auto& v : versions_) {
        // A version that is not current and that no reader announced itself on
        // cannot be read: a reader that announces itself from now on finds it
        // not current and lets go without reading.
        if (v.get() != current && v->readers.load(std::memory_order_seq_cst) == 0) {
            target = v.get();
            break;
        }
    }
    if (target == nullptr) target = &newVersion();
    if (bytewise_ && target->live) {
        std::memcpy(target->data, current->data, size_);
        return *target;
    }
    const bool live = target->live;
    target->live = false;
    content_->copy(target->data, current->data, live);
    target->live = true;
    return *target;
}

void BlockCore::commit(Version& version, TimePoint time) noexcept {
    version.time = time;
    current_.store(&version, std::memory_order_seq_cst);
}

void BlockCore::retire() noexcept {
    std::lock_guard lock(writerLock_);
    if (retired_) return;
    retired_ = true;
    current_.store(nullptr, std::memory_order_seq_cst);
    // The Version objects stay until the core goes: a reader may still be
    // announcing itself on one it loaded before the store above, and lets go
    // once it finds no current version.
    for (const auto& v : versions_) {
        while (v->readers.load(std::memory_order_acquire) != 0) std::this_thread::yield();
        if (v->live) content_->destroy(v->data);
        v->live = false;
        resource_.deallocate(v->data, size_, alignment_);
        v->data = nullptr;
    }
}

}  // namespace quelto::memory::detail
