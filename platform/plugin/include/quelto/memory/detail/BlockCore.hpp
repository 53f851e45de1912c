#pragma once

// The versioned storage behind a data block.
//
// A block keeps a small pool of versions. Exactly one is current: the last
// committed one. Readers take no lock: a reader announces itself on the
// current version (a count per version), checks that the version is still
// current and only then reads it; a writer reuses only versions that are not
// current and that no reader has announced itself on. Writers are serialised
// by a lock bit in the word that points to the current version: taking it is
// the writer's one atomic read-modify-write, and orders the writer's look at
// the readers' counts after every reader that found an older version current. In steady state the pool holds two or three versions and a
// publication allocates nothing.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "quelto/Time.hpp"
#include "quelto/memory/Array.hpp"
#include "quelto/memory/MemoryResource.hpp"

namespace quelto::memory::detail {

// How a block's content is made, copied and released.
class BlockContent {
public:
    virtual ~BlockContent() = default;
    // Whether copying live content onto live content is a copy of its bytes:
    // the block then copies a version with one memcpy.
    virtual bool bytewise() const noexcept { return false; }
    virtual void construct(std::byte* dst) const = 0;
    // dst holds live content when `live`, raw storage otherwise.
    virtual void copy(std::byte* dst, const std::byte* src, bool live) const = 0;
    virtual void destroy(std::byte* p) const noexcept = 0;
};

class BlockCore {
public:
    struct alignas(64) Version {
        std::byte* data = nullptr;
        TimePoint time = kNever;
        bool live = false;  // whether data holds constructed content
        std::atomic<std::uint32_t> readers{0};
    };

    // Creates the block with a first version built by `content`, committed at never.
    BlockCore(MemoryResource& resource, std::size_t size, std::size_t alignment,
              std::unique_ptr<const BlockContent> content);
    ~BlockCore();
    BlockCore(const BlockCore&) = delete;
    BlockCore& operator=(const BlockCore&) = delete;

    std::size_t size() const noexcept { return size_; }
    std::size_t alignment() const noexcept { return alignment_; }

    // Calls f(const std::byte* content, TimePoint commitTime) on the current
    // version, which stays whole while f runs. False when the block has been
    // released.
    template <class F>
    bool read(F&& f) const {
        Version* v = acquire();
        if (v == nullptr) return false;
        struct Release {
            Version* v;
            ~Release() { v->readers.fetch_sub(1, std::memory_order_release); }
        } release{v};
        f(static_cast<const std::byte*>(v->data), v->time);
        return true;
    }

    // Writer side. lockWriter() takes the writers' lock (false, not taken,
    // for a released block); the other calls need it held.
    bool lockWriter() noexcept {
        std::uintptr_t word = current_.load(std::memory_order_relaxed);
        if (word != 0 && (word & kTaken) == 0 &&
            current_.compare_exchange_strong(word, word | kTaken, std::memory_order_seq_cst))
            return true;
        return lockContended();
    }
    void unlockWriter() noexcept {
        current_.store(current_.load(std::memory_order_relaxed) & ~kTaken, std::memory_order_release);
    }
    // A private version holding a copy of the current one; with `copy` false,
    // for a writer that writes the whole content, the version of a bytewise
    // block holds what an earlier version left there instead.
    Version& beginWrite(bool copy = true);
    // The current version (the writer's view of the previous one).
    const Version* current() const noexcept { return untag(current_.load(std::memory_order_seq_cst)); }
    void commit(Version& version, TimePoint time) noexcept;

    // A whole new version, written by fill(std::byte* data) over a version
    // that is not read, and committed at `time`, without the writers' lock:
    // for a block of bytewise content that one thread alone writes (no
    // sentinel open on it meanwhile) and that is not released while it does.
    // fill must write the whole content. The writer must have passed a
    // seq_cst fence since its last commit of this block: as the lock would,
    // the fence orders the look at the readers' counts below after every
    // reader that found an older version current.
    template <class F>
    void writeAlone(F&& fill, TimePoint time) {
        const Version* current = untag(current_.load(std::memory_order_seq_cst));
        Version* target = findVersion([current](const Version& v) {
            return &v != current && v.live && v.readers.load(std::memory_order_seq_cst) == 0;
        });
        if (target == nullptr) target = &newLiveVersion();
        fill(target->data);
        target->time = time;
        current_.store(reinterpret_cast<std::uintptr_t>(target), std::memory_order_release);
    }

    // Ends the block: no reader gets a version from now on; waits for readers
    // still reading, then releases the content and storage of every version.
    void retire() noexcept;

private:
    static constexpr std::uintptr_t kTaken = 1;  // versions are aligned to 64
    static Version* untag(std::uintptr_t word) noexcept { return reinterpret_cast<Version*>(word & ~kTaken); }

    Version* acquire() const noexcept {
        for (;;) {
            Version* v = untag(current_.load(std::memory_order_seq_cst));
            if (v == nullptr) return nullptr;
            v->readers.fetch_add(1, std::memory_order_seq_cst);
            if (untag(current_.load(std::memory_order_seq_cst)) == v) return v;
            v->readers.fetch_sub(1, std::memory_order_release);
        }
    }

    // The first version for which f(version) holds; null when none does.
    template <class F>
    Version* findVersion(F&& f) {
        for (std::size_t i = 0; i < inlineCount_; ++i)
            if (f(inline_[i])) return &inline_[i];
        for (const auto& v : more_)
            if (f(*v)) return v.get();
        return nullptr;
    }

    bool lockContended() noexcept;
    Version& newVersion();
    // A version whose content is built, not yet current.
    Version& newLiveVersion();

    MemoryResource& resource_;
    const std::size_t size_;
    const std::size_t alignment_;
    std::unique_ptr<const BlockContent> content_;
    const bool bytewise_;
    // The current version, with kTaken while a writer holds the lock; 0 once released.
    std::atomic<std::uintptr_t> current_{0};
    // The versions, touched by writers only: the first ones inside the core,
    // where a writer finds them without a further look-up.
    static constexpr std::size_t kInlineVersions = 3;
    std::size_t inlineCount_ = 0;
    Version inline_[kInlineVersions];
    std::vector<std::unique_ptr<Version>> more_;
};

}  // namespace quelto::memory::detail
