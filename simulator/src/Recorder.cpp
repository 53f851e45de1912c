/*
 * Writes the frames seen by a segment observer to a capture file, using a libpcap handle that is
 * not tied to a network interface. Request and answer become separate packets, stamped with the
 * wall-clock time of recording.
 */
#include "ecsim/Recorder.hpp"

#include <pcap/pcap.h>

#include <chrono>
#include <stdexcept>

namespace ecsim {

FrameRecorder::FrameRecorder(const std::string& path)
{
    handle_ = pcap_open_dead(DLT_EN10MB, 65536);
    if (handle_ == nullptr) throw std::runtime_error("cannot prepare a capture file");
    dumper_ = pcap_dump_open(handle_, path.c_str());
    if (dumper_ == nullptr) {
        // The message is copied before pcap_close, because its text belongs to the handle.
        const std::string error = pcap_geterr(handle_);
        pcap_close(handle_);
        throw std::runtime_error("cannot create the capture file " + path + ": " + error);
    }
}

FrameRecorder::~FrameRecorder()
{
    // The dump is closed first, which also writes out buffered packets.
    pcap_dump_close(dumper_);
    pcap_close(handle_);
}

void FrameRecorder::record(const std::uint8_t* frame, std::size_t length)
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
    pcap_pkthdr header{};
    // 1,500,000 microseconds become 1 second and 500,000 microseconds.
    header.ts.tv_sec = static_cast<time_t>(us / 1000000);
    header.ts.tv_usec = static_cast<suseconds_t>(us % 1000000);
    header.caplen = header.len = static_cast<bpf_u_int32>(length);
    // Keeps packets from different threads from mixing in the file.
    std::lock_guard lock(mutex_);
    pcap_dump(reinterpret_cast<u_char*>(dumper_), &header, frame);
}

void FrameRecorder::flush()
{
    std::lock_guard lock(mutex_);
    pcap_dump_flush(dumper_);
}

// The callback holds a plain pointer to this recorder, which must outlive its use. A null answer
// records the request alone.
FrameObserver FrameRecorder::observer()
{
    return [this](const std::uint8_t* request, std::size_t requestLength, const std::uint8_t* answer,
                  std::size_t answerLength) {
        record(request, requestLength);
        if (answer != nullptr) record(answer, answerLength);
    };
}

}  // namespace ecsim
