/*
 * Connects a master to a simulated segment inside the same process. A name resolves through a
 * process-wide registry, or else as the path of a description file, to a shared Segment.
 * SegmentLink runs that segment within send(), on the caller's thread, and keeps the answers in a
 * ring of buffers that receive() empties oldest first, waiting if need be. The C functions at the
 * end create and destroy such a link.
 */
#include "ecsim/Link.hpp"

#include "ecsim/Description.hpp"

#include <ecprotocol/Protocol.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>

namespace ecsim {

namespace {

std::mutex& registryMutex()
{
    // Built on first use, so a segment registered by another file's static initialiser finds it
    // ready.
    static std::mutex mutex;
    return mutex;
}

std::map<std::string, std::shared_ptr<Segment>>& registry()
{
    static std::map<std::string, std::shared_ptr<Segment>> segments;
    return segments;
}

}  // namespace

void registerSegment(const std::string& name, std::shared_ptr<Segment> segment)
{
    std::lock_guard lock(registryMutex());
    // A name registered again replaces the earlier segment; links already open keep theirs through
    // their shared pointer.
    registry()[name] = std::move(segment);
}

void unregisterSegment(const std::string& name)
{
    std::lock_guard lock(registryMutex());
    registry().erase(name);
}

std::shared_ptr<Segment> findSegment(const std::string& name)
{
    std::lock_guard lock(registryMutex());
    const auto it = registry().find(name);
    return it == registry().end() ? nullptr : it->second;
}

ScopedSegment::ScopedSegment(std::string name, std::shared_ptr<Segment> segment)
    : name_(std::move(name)), segment_(std::move(segment))
{
    registerSegment(name_, segment_);
}

ScopedSegment::~ScopedSegment()
{
    unregisterSegment(name_);
}

std::shared_ptr<Segment> openSegment(const std::string& nameOrPath)
{
    if (auto segment = findSegment(nameOrPath)) return segment;
    std::error_code ec;
    // With `ec`, a path that cannot be examined gives false instead of a filesystem exception.
    if (!std::filesystem::is_regular_file(nameOrPath, ec)) {
        throw DescriptionError("no simulated segment \"" + nameOrPath +
                               "\": neither a registered segment nor a description file");
    }
    // Each open by path builds its own segment, whereas links opened by a registered name share
    // one.
    return std::make_shared<Segment>(loadSegmentDescription(nameOrPath));
}

SegmentLink::SegmentLink(std::shared_ptr<Segment> segment) : segment_(std::move(segment)), answers_(kQueueLimit)
{
    processed_.reserve(ecprotocol::kMaxFrameSize);
    for (auto& answer : answers_) answer.reserve(ecprotocol::kMaxFrameSize);
}

int SegmentLink::send(const std::uint8_t* frame, std::size_t length)
{
    if (frame == nullptr || length == 0 || length > ecprotocol::kMaxFrameSize) return -1;
    // Without an answer nothing is queued, yet send() reports success: the loss shows only as a
    // timeout in receive().
    if (segment_->process(frame, length, processed_)) {
        std::lock_guard lock(mutex_);
        if (count_ == kQueueLimit) {
            // A full ring gives up its oldest answer. With a limit of 4 and first_ at 3, first_
            // becomes 0, count_ 3, and the new answer takes slot 3.
            first_ = (first_ + 1) % kQueueLimit;
            --count_;
        }
        // The buffers go round: once each has held a frame, none allocates.
        answers_[(first_ + count_) % kQueueLimit].swap(processed_);
        ++count_;
        ready_.notify_one();
    }
    return static_cast<int>(length);
}

int SegmentLink::receive(std::uint8_t* buffer, std::size_t capacity, int timeoutUs)
{
    std::unique_lock lock(mutex_);
    // A negative timeout polls once; the predicate covers early wake-ups.
    if (!ready_.wait_for(lock, std::chrono::microseconds(std::max(timeoutUs, 0)), [this] { return count_ > 0; })) {
        return 0;
    }
    const std::vector<std::uint8_t>& frame = answers_[first_];
    // A frame longer than the buffer is cut, and its rest is dropped with the slot.
    const std::size_t n = std::min(capacity, frame.size());
    if (n > 0) std::memcpy(buffer, frame.data(), n);
    first_ = (first_ + 1) % kQueueLimit;
    --count_;
    return static_cast<int>(n);
}

}  // namespace ecsim

extern "C" {

__attribute__((visibility("default"))) ecprotocol::FrameLink* ecsim_open_link(const char* segment, char* errbuf)
{
    auto report = [errbuf](const std::string& text) {
        if (errbuf == nullptr) return;
        // With the terminator, errbuf must have room for 256 bytes.
        const std::size_t n = std::min<std::size_t>(text.size(), 255);
        std::memcpy(errbuf, text.data(), n);
        errbuf[n] = '\0';
    };
    if (segment == nullptr) {
        report("no simulated segment named");
        return nullptr;
    }
    try {
        return new ecsim::SegmentLink(ecsim::openSegment(segment));
    } catch (const std::exception& e) {
        report(e.what());
    }
    return nullptr;
}

__attribute__((visibility("default"))) void ecsim_close_link(ecprotocol::FrameLink* link)
{
    delete link;
}

}
