#pragma once

// Writes the frames a segment receives and sends to a capture file (pcap
// format, Ethernet link type) that tshark and other tools read.

#include "ecsim/Segment.hpp"

#include <cstdint>
#include <mutex>
#include <string>

struct pcap;
struct pcap_dumper;

namespace ecsim {

class FrameRecorder {
public:
    // Throws std::runtime_error when the file cannot be created.
    explicit FrameRecorder(const std::string& path);
    ~FrameRecorder();
    FrameRecorder(const FrameRecorder&) = delete;
    FrameRecorder& operator=(const FrameRecorder&) = delete;

    void record(const std::uint8_t* frame, std::size_t length);
    void flush();

    // An observer for Segment::setObserver that records request and answer.
    FrameObserver observer();

private:
    std::mutex mutex_;
    struct pcap* handle_ = nullptr;
    struct pcap_dumper* dumper_ = nullptr;
};

}  // namespace ecsim
