#pragma once

// Checks of frames from the wire before anything of them is used.

#include <cstddef>
#include <cstdint>

namespace ecmaster {

// The index of the first datagram of an EtherCAT frame (Ethernet header
// included), or -1 when the frame is too short, of another ethertype or of
// another EtherCAT frame type.
int answerIndex(const std::uint8_t* frame, std::size_t length);

// The number of bytes after the Ethernet header that make up the answer to
// the frame `sent`, or 0 when the answer is not one: its datagram area must
// be as long as the sent one, lie within what was received, and consist of a
// chain of whole datagrams that ends exactly at its end, each with the
// command, register and length of the datagram sent in its place.
std::size_t matchingAnswerLength(const std::uint8_t* frame, std::size_t length, const std::uint8_t* sent,
                                 std::size_t sentLength);

}  // namespace ecmaster
