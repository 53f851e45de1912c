/*
 * Creates and releases data blocks, makes handles into them and opens versions for writing. Each
 * create wraps a handler or an array layout in a content object, through which the BlockCore can
 * construct, copy and destroy what the bytes hold. Release retires the core before dropping it. A
 * VersionWriter takes the core's writer lock, begins a version and passes it to the core's commit
 * once.
 */
#include "quelto/memory/MemoryBlock.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "quelto/memory/WriteSentinel.hpp"

namespace quelto::memory {

namespace {

// The records of an array block; bytes outside registered elements are raw.
class ArrayContent final : public detail::BlockContent {
public:
    // Needs the elements in ascending offset order, since `at` tracks just the end of the last
    // one; gaps become raw segments. With a size of 16, a bytewise element at 0 to 3 and one that
    // is not bytewise at 8 to 15, segments_ gets (0, 4), raw (4, 4) and (8, 8), while
    // copySegments_ gets raw (0, 8) and (8, 8).
    ArrayContent(const Array& layout) {
        std::size_t at = 0;
        for (const Array::Element& e : layout.elements()) {
            if (e.offset > at) segments_.push_back({at, e.offset - at, nullptr});
            segments_.push_back({e.offset, e.size, &e.operations});
            operations_.push_back(e.operations);
            at = e.offset + e.size;
        }
        if (layout.size() > at) segments_.push_back({at, layout.size() - at, nullptr});
        // Point the segments at this object's own copies of the operations:
        // the layout may change or go after create.
        std::size_t i = 0;
        // Must wait until operations_ is complete, because a growing vector may move its storage
        // and leave earlier pointers dangling. Both vectors were filled in the same order, so
        // counting the segments with operations gives the index.
        for (Segment& s : segments_)
            if (s.operations != nullptr) s.operations = &operations_[i++];
        // A copy takes raw bytes and bytewise elements together as spans of
        // bytes, and only the other elements one by one.
        for (const Segment& s : segments_) {
            const Array::ElementOperations* operations =
                s.operations != nullptr && !s.operations->bytewiseCopy ? s.operations : nullptr;
            if (operations == nullptr && !copySegments_.empty() && copySegments_.back().operations == nullptr)
                copySegments_.back().size = s.offset + s.size - copySegments_.back().offset;
            else
                copySegments_.push_back({s.offset, s.size, operations});
        }
    }

    void construct(std::byte* dst) const override {
        // Counts the finished segments: when a constructor throws, those before it are destroyed
        // and the failing one is left alone.
        std::size_t done = 0;
        try {
            for (; done < segments_.size(); ++done) {
                const Segment& s = segments_[done];
                if (s.operations != nullptr)
                    s.operations->construct(dst + s.offset);
                else
                    std::memset(dst + s.offset, 0, s.size);
            }
        } catch (...) {
            destroyFirst(dst, done);
            throw;
        }
    }

    void copy(std::byte* dst, const std::byte* src, bool live) const override {
        // Stays outside the try because construct cleans up after itself; inside, a failure would
        // destroy elements twice.
        if (!live) construct(dst);
        try {
            for (const Segment& s : copySegments_) {
                if (s.operations != nullptr)
                    s.operations->copy(dst + s.offset, src + s.offset);
                else
                    std::memcpy(dst + s.offset, src + s.offset, s.size);
            }
        } catch (...) {
            // Runs even when dst was live on entry, so after a throw dst holds no elements.
            destroy(dst);
            throw;
        }
    }

    void destroy(std::byte* p) const noexcept override { destroyFirst(p, segments_.size()); }
    bool bytewise() const noexcept override {
        return std::none_of(copySegments_.begin(), copySegments_.end(),
                            [](const Segment& s) { return s.operations != nullptr; });
    }

private:
    struct Segment {
        std::size_t offset;
        std::size_t size;
        const Array::ElementOperations* operations;  // null for raw bytes
    };

    void destroyFirst(std::byte* p, std::size_t count) const noexcept {
        while (count > 0) {
            const Segment& s = segments_[--count];
            if (s.operations != nullptr) s.operations->destroy(p + s.offset);
        }
    }

    std::vector<Segment> segments_;
    std::vector<Segment> copySegments_;
    std::vector<Array::ElementOperations> operations_;
};

// One object made by a block handler.
class RawContent final : public detail::BlockContent {
public:
    explicit RawContent(const MemoryResource::BlockHandler& handler) noexcept : handler_(handler) {}

    void construct(std::byte* dst) const override { handler_.defaultConstruct(dst); }
    void copy(std::byte* dst, const std::byte* src, bool live) const override {
        // Copy construction needs storage without an object in it. If copyConstruct then throws,
        // dst is left empty, as after a failed ArrayContent copy.
        if (live) handler_.destroy(dst);
        handler_.copyConstruct(dst, src);
    }
    void destroy(std::byte* p) const noexcept override { handler_.destroy(p); }
    bool bytewise() const noexcept override { return handler_.bytewiseCopy(); }

private:
    // Held by reference, unlike an array's copied operations, so the handler must outlive this
    // content.
    const MemoryResource::BlockHandler& handler_;
};

void checkAlignment(std::size_t alignment) {
    // A power of two has one bit set: 8 & 7 is 0, but 12 & 11 is 8. Zero would pass the mask test,
    // hence its own check.
    if (alignment == 0 || (alignment & (alignment - 1)) != 0)
        throw std::invalid_argument("a data block's alignment must be a power of two");
}

}  // namespace

void MemoryBlock<RawMemory>::create(MemoryResource& resource, const MemoryResource::BlockHandler& handler) {
    // Comes first, so if a later step throws, the block is left uncreated instead of keeping its
    // old content.
    release();
    const auto layout = handler.layout();
    checkAlignment(layout.alignment);
    core_ = std::make_shared<detail::BlockCore>(resource, layout.size, layout.alignment,
                                                std::make_unique<RawContent>(handler));
}

void MemoryBlock<RawMemory>::throwNotCreated() {
    throw std::logic_error("a data block must be created before it is written");
}

MemoryHandle MemoryBlock<RawMemory>::handle(std::size_t offset) const {
    if (!core_) throw std::logic_error("a data block has no handle before it is created");
    // An offset equal to the size passes: for 16 bytes, 16 is accepted and 17 refused.
    if (offset > core_->size()) throw std::out_of_range("a handle lies outside its data block");
    return MemoryHandle(core_, offset);
}

void MemoryBlock<RawMemory>::release() noexcept {
    // Other owners may keep the core alive past the reset, so it has to be retired explicitly.
    if (core_) core_->retire();
    core_.reset();
}

void MemoryBlock<Array>::create(MemoryResource& resource) {
    release();
    core_ = std::make_shared<detail::BlockCore>(resource, layout_->size(), layout_->alignment(),
                                                std::make_unique<ArrayContent>(*layout_));
}

MemoryHandle MemoryBlock<Array>::handle(Array::Handle h) const {
    if (!core_) throw std::logic_error("a data block has no handle before it is created");
    if (!h.valid() || h.offset() > core_->size()) throw std::out_of_range("a handle lies outside its data block");
    return MemoryHandle(core_, h.offset());
}

void MemoryBlock<Array>::release() noexcept {
    if (core_) core_->retire();
    core_.reset();
}

// Sentinels.

namespace detail {

VersionWriter::VersionWriter(const std::shared_ptr<BlockCore>& core, bool copy) : core_(core.get()) {
    if (core_ == nullptr) throw std::logic_error("a data block must be created before it is written");
    if (!core_->lockWriter()) throw std::logic_error("a released data block cannot be written");
    try {
        previous_ = core_->current();
        version_ = &core_->beginWrite(copy);
    } catch (...) {
        // No destructor runs for an object whose constructor throws, so the lock must be given
        // back here.
        core_->unlockWriter();
        throw;
    }
}

void VersionWriter::commit(TimePoint time) {
    if (version_ == nullptr) throw std::logic_error("a version can be committed only once");
    core_->commit(*version_, time);
    // Null marks the version as committed; a commit that throws leaves the pointer set.
    version_ = nullptr;
}

void VersionWriter::throwCommitted() { throw std::logic_error("a committed version can no longer be written"); }

void VersionWriter::throwOutside() { throw std::out_of_range("an access lies outside its data block"); }

}  // namespace detail

const std::byte* ConstArrayAccessor::at(Array::Handle h, std::size_t size) const {
    // Checking the offset first keeps the subtraction from wrapping. With size_ 16, 8 bytes at
    // offset 8 pass, but at offset 12 just 4 remain and it throws.
    if (!h.valid() || h.offset() > size_ || size_ - h.offset() < size)
        throw std::out_of_range("an access lies outside its data block");
    return data_ + h.offset();
}

}  // namespace quelto::memory
