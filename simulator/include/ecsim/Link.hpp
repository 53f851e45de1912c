#pragma once

// Reaching a segment in process: a registry of named segments and the frame
// link that the master's port talks to (also behind the library's C entry
// points ecsim_open_link/ecsim_close_link).

#include "ecsim/Segment.hpp"

#include <ecprotocol/FrameLink.hpp>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ecsim {

// A segment under a name, reachable as "sim:<name>" in this process.
void registerSegment(const std::string& name, std::shared_ptr<Segment> segment);
void unregisterSegment(const std::string& name);
std::shared_ptr<Segment> findSegment(const std::string& name);

// Registers a segment for the lifetime of the object.
class ScopedSegment {
public:
    ScopedSegment(std::string name, std::shared_ptr<Segment> segment);
    ~ScopedSegment();
    ScopedSegment(const ScopedSegment&) = delete;
    ScopedSegment& operator=(const ScopedSegment&) = delete;
    Segment& operator*() const { return *segment_; }
    Segment* operator->() const { return segment_.get(); }
    const std::shared_ptr<Segment>& segment() const { return segment_; }

private:
    std::string name_;
    std::shared_ptr<Segment> segment_;
};

// Answers frames synchronously: send() runs the frame through the segment and
// queues the answer that receive() hands out. One send() may run concurrently
// with one receive().
class SegmentLink final : public ecprotocol::FrameLink {
public:
    explicit SegmentLink(std::shared_ptr<Segment> segment);

    int send(const std::uint8_t* frame, std::size_t length) override;
    int receive(std::uint8_t* buffer, std::size_t capacity, int timeoutUs) override;

    Segment& segment() const { return *segment_; }

private:
    static constexpr std::size_t kQueueLimit = 64;  // answers nobody fetched are dropped beyond this

    std::shared_ptr<Segment> segment_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<std::uint8_t> processed_;               // send() only
    std::vector<std::vector<std::uint8_t>> answers_;  // a ring of count_ answers from first_
    std::size_t first_ = 0;
    std::size_t count_ = 0;
};

// A segment by registered name, else from a description file; throws
// DescriptionError when neither works.
std::shared_ptr<Segment> openSegment(const std::string& nameOrPath);

}  // namespace ecsim
