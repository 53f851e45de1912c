#pragma once

// A frame link for tests that answers each frame by a rule of the test.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "ecprotocol/FrameLink.hpp"
#include "ecprotocol/Protocol.hpp"

namespace ecmaster::test {

using Frame = std::vector<std::uint8_t>;

// One datagram of a frame, as a device sees it.
struct Datagram {
    std::uint8_t command;
    std::uint16_t adp;
    std::uint16_t ado;
    std::uint8_t* data;
    std::uint16_t length;
    std::uint16_t wkc;
};

// Walks the datagrams of a well-formed frame, lets fn change data and working
// counter, and writes them back. Returns the number of datagrams.
inline int forEachDatagram(Frame& frame, const std::function<void(Datagram&)>& fn)
{
    namespace dg = ecprotocol::datagram;
    std::size_t pos = ecprotocol::kEthernetHeaderSize + ecprotocol::kFrameHeaderSize;
    int count = 0;
    while (pos + dg::kOverhead <= frame.size()) {
        std::uint8_t* at = frame.data() + pos;
        std::uint16_t word = ecprotocol::loadLe16(at + dg::kLengthOffset);
        std::uint16_t length = word & dg::kLengthMask;
        if (pos + dg::kOverhead + length > frame.size()) break;
        Datagram d{at[dg::kCommandOffset], ecprotocol::loadLe16(at + dg::kAdpOffset),
                   ecprotocol::loadLe16(at + dg::kAdoOffset), at + dg::kHeaderSize, length,
                   ecprotocol::loadLe16(at + dg::kHeaderSize + length)};
        if (fn) fn(d);
        ecprotocol::storeLe16(at + dg::kAdpOffset, d.adp);
        ecprotocol::storeLe16(at + dg::kHeaderSize + length, d.wkc);
        ++count;
        pos += dg::kOverhead + length;
        if ((word & dg::kMoreFollows) == 0) break;
    }
    return count;
}

class ScriptedLink : public ecprotocol::FrameLink {
public:
    // Returns the answer to a frame, or nothing for a lost frame.
    using Responder = std::function<std::optional<Frame>(const Frame&)>;

    explicit ScriptedLink(Responder responder) : responder_(std::move(responder)) {}

    // Holds each answer back until the next frame comes, then delivers the
    // two newest first: answers come back out of order.
    void setSwapPairs(bool swap) { swapPairs_ = swap; }

    // Keeps a copy of every sent frame for sentFrames() (on by default).
    void setRecording(bool recording) { recording_ = recording; }

    int send(const std::uint8_t* frame, std::size_t length) override
    {
        Frame sent(frame, frame + length);
        std::lock_guard lock(mutex_);
        ++frames_;
        datagrams_ += forEachDatagram(sent, nullptr);
        if (recording_) sentFrames_.push_back(sent);
        if (auto answer = responder_(sent)) {
            if (!swapPairs_) {
                answers_.push_back(std::move(*answer));
            } else if (!held_) {
                held_ = std::move(*answer);
                return static_cast<int>(length);
            } else {
                answers_.push_back(std::move(*answer));
                answers_.push_back(std::move(*held_));
                held_.reset();
            }
            ready_.notify_all();
        }
        return static_cast<int>(length);
    }

    int receive(std::uint8_t* buffer, std::size_t capacity, int timeoutUs) override
    {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_for(lock, std::chrono::microseconds(timeoutUs), [&] { return !answers_.empty(); })) {
            return 0;
        }
        Frame answer = std::move(answers_.front());
        answers_.pop_front();
        std::size_t n = std::min(capacity, answer.size());
        if (n > 0) std::memcpy(buffer, answer.data(), n);
        return static_cast<int>(n);
    }

    int frames() const
    {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    int datagrams() const
    {
        std::lock_guard lock(mutex_);
        return datagrams_;
    }
    std::vector<Frame> sentFrames() const
    {
        std::lock_guard lock(mutex_);
        return sentFrames_;
    }

private:
    Responder responder_;
    std::atomic<bool> swapPairs_{false};
    std::atomic<bool> recording_{true};
    std::optional<Frame> held_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Frame> answers_;
    std::vector<Frame> sentFrames_;
    int frames_ = 0;
    int datagrams_ = 0;
};

// Installs a capture hook that hands out one prepared link, for the time of a test.
class LinkHook {
public:
    LinkHook();
    ~LinkHook();
    LinkHook(const LinkHook&) = delete;
    LinkHook& operator=(const LinkHook&) = delete;

    // Capture opens return the offered links in turn (the port owns and deletes them).
    static void offer(ecprotocol::FrameLink* link);
};

}  // namespace ecmaster::test
