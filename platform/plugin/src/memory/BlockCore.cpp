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
    Version& first = newVersion();
    try {
        content_->construct(first.data);
    } catch (...) {
        resource_.deallocate(first.data, size_, alignment_);
        inlineCount_ = 0;
        throw;
    }
    first.live = true;
    first.time = kNever;
    current_.store(reinterpret_cast<std::uintptr_t>(&first), std::memory_order_seq_cst);
}

BlockCore::~BlockCore() { retire(); }

bool BlockCore::lockContended() noexcept {
    // Writers of one block rarely meet: spin briefly, then yield, then sleep in
    // short steps, so that a holder of lower priority on this processor runs.
    for (unsigned attempt = 0;; ++attempt) {
        std::uintptr_t word = current_.load(std::memory_order_relaxed);
        if (word == 0) return false;
        if ((word & kTaken) == 0 &&
            current_.compare_exchange_weak(word, word | kTaken, std::memory_order_seq_cst))
            return true;
        if (attempt < 64) continue;
        if (attempt < 128)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
}

BlockCore::Version& BlockCore::newVersion() {
    auto* data = static_cast<std::byte*>(resource_.allocate(size_, alignment_));
    Version* version = nullptr;
    if (inlineCount_ < kInlineVersions) {
        version = &inline_[inlineCount_++];
    } else {
        try {
            more_.push_back(std::make_unique<Version>());
        } catch (...) {
            resource_.deallocate(data, size_, alignment_);
            throw;
        }
        version = more_.back().get();
    }
    version->data = data;
    return *version;
}

BlockCore::Version& BlockCore::newLiveVersion() {
    Version& version = newVersion();
    content_->construct(version.data);
    version.live = true;
    return version;
}

BlockCore::Version& BlockCore::beginWrite(bool copy) {
    const Version* current = untag(current_.load(std::memory_order_relaxed));
    // A version that is not current and that no reader announced itself on
    // cannot be read: a reader that announces itself from now on finds it not
    // current and lets go without reading.
    Version* target = findVersion([current](const Version& v) {
        return &v != current && v.readers.load(std::memory_order_seq_cst) == 0;
    });
    if (target == nullptr) target = &newVersion();
    if (bytewise_ && target->live) {
        if (copy) std::memcpy(target->data, current->data, size_);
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
    // Still taken: the sentinel gives the lock back when it goes.
    current_.store(reinterpret_cast<std::uintptr_t>(&version) | kTaken, std::memory_order_release);
}

void BlockCore::retire() noexcept {
    if (!lockWriter()) return;  // released before
    current_.store(0, std::memory_order_seq_cst);
    // The Version objects stay until the core goes: a reader may still be
    // announcing itself on one it loaded before the store above, and lets go
    // once it finds no current version.
    findVersion([this](Version& v) {
        while (v.readers.load(std::memory_order_acquire) != 0) std::this_thread::yield();
        if (v.live) content_->destroy(v.data);
        v.live = false;
        resource_.deallocate(v.data, size_, alignment_);
        v.data = nullptr;
        return false;
    });
}

}  // namespace quelto::memory::detail
