#pragma once

// A strict check of EtherCAT frames, stricter than a protocol analyser's
// "malformed": the frame header's length is the sum of its datagrams, each
// datagram lies within it, every datagram but the last says that more
// follow, nothing but Ethernet padding comes after the last one, and an
// answer keeps its request's datagrams (index, command, address, length)
// with working counters that never fall.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ecsim::testing {

// The faults of one frame (Ethernet header included) on its own; empty when
// it is sound.
std::vector<std::string> frameFaults(const std::uint8_t* frame, std::size_t length);

// The faults of an answer against its request, each frame checked on its own
// first. Devices may count up the position address of auto-increment and
// broadcast datagrams; all else of a datagram's header stays.
std::vector<std::string> answerFaults(const std::uint8_t* request, std::size_t requestLength,
                                      const std::uint8_t* answer, std::size_t answerLength);

// Every EtherCAT frame of a capture file (pcap, Ethernet; frames of other
// ethertypes are passed over): each on its own, and each
// answer (source address with bit 1 of its first byte set, as the first
// device marks it) against the last request with the same first datagram
// index. Requests without an answer are lost frames, not faults. Each fault
// reads "frame <n>: ..." (1-based as in analysers); a capture that cannot
// be read gives one fault.
std::vector<std::string> captureFaults(const std::string& path);

}  // namespace ecsim::testing
