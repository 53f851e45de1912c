/*
 * Turns lists of datagrams into raw Ethernet frames and back, so tests can state requests and
 * check answers field by field. The builder links the datagrams with the more-follows flag and the
 * parser follows that flag to the last one. One datagram type serves both ways: its working
 * counter is normally left at zero in a request and read in the answer. Nothing is kept between
 * calls.
 */
#pragma once

// Builds EtherCAT frames for the simulated segment and reads their answers.

#include <ecprotocol/Protocol.hpp>

#include <cstdint>
#include <vector>

namespace ecsim::test {

// Callers fill this by position, as in {command, adp, ado, data}, so the order of the fields must
// stay; wkc and index then default to 0.
struct Datagram {
    std::uint8_t command = 0;
    std::uint16_t adp = 0;
    std::uint16_t ado = 0;
    std::vector<std::uint8_t> data;
    std::uint16_t wkc = 0;
    std::uint8_t index = 0;
};

inline Datagram logical(std::uint8_t command, std::uint32_t address, std::vector<std::uint8_t> data)
{
    // A logical address takes the place of adp and ado, low half first: 0x00010002 gives adp 2 and
    // ado 1.
    return {command, static_cast<std::uint16_t>(address), static_cast<std::uint16_t>(address >> 16), std::move(data)};
}

inline std::vector<std::uint8_t> buildFrame(const std::vector<Datagram>& datagrams)
{
    using namespace ecprotocol;
    std::vector<std::uint8_t> frame(kEthernetHeaderSize + kFrameHeaderSize);
    for (int i = 0; i < 6; ++i) {
        frame[i] = kBroadcastMac[i];
        frame[6 + i] = kPrimaryMac[i];
    }
    frame[12] = kEtherType >> 8;
    frame[13] = kEtherType & 0xFF;
    for (std::size_t n = 0; n < datagrams.size(); ++n) {
        const Datagram& d = datagrams[n];
        // An offset, not a pointer, because the resize may move the buffer.
        const std::size_t at = frame.size();
        frame.resize(at + datagram::kOverhead + d.data.size());
        frame[at] = d.command;
        frame[at + 1] = d.index;
        storeLe16(&frame[at + 2], d.adp);
        storeLe16(&frame[at + 4], d.ado);
        // The length shares its word with the flag, so the data must stay short enough not to
        // reach the flag bits.
        storeLe16(&frame[at + 6], static_cast<std::uint16_t>(d.data.size() | (n + 1 < datagrams.size() ? datagram::kMoreFollows : 0)));
        std::copy(d.data.begin(), d.data.end(), frame.begin() + static_cast<long>(at + datagram::kHeaderSize));
        storeLe16(&frame[at + datagram::kHeaderSize + d.data.size()], d.wkc);
    }
    // Must come before the padding, since the length counts datagrams only: one datagram with 2
    // data bytes gives 10 + 2 + 2 = 14.
    storeLe16(&frame[kEthernetHeaderSize],
              static_cast<std::uint16_t>((frame.size() - kEthernetHeaderSize - kFrameHeaderSize) | kFrameTypeDatagrams));
    if (frame.size() < kMinFrameSize) frame.resize(kMinFrameSize, 0);
    return frame;
}

// The datagrams of a well-formed answer.
inline std::vector<Datagram> parseFrame(const std::vector<std::uint8_t>& frame)
{
    using namespace ecprotocol;
    std::vector<Datagram> result;
    std::size_t at = kEthernetHeaderSize + kFrameHeaderSize;
    // The flag ends the loop, not the frame size, so padding is never taken for a datagram. The
    // frame must hold at least one.
    for (;;) {
        Datagram d;
        d.command = frame.at(at);
        d.index = frame.at(at + 1);
        d.adp = loadLe16(&frame.at(at + 2));
        d.ado = loadLe16(&frame.at(at + 4));
        const std::uint16_t word = loadLe16(&frame.at(at + 6));
        const std::size_t length = word & datagram::kLengthMask;
        d.data.assign(frame.begin() + static_cast<long>(at + datagram::kHeaderSize),
                      frame.begin() + static_cast<long>(at + datagram::kHeaderSize + length));
        d.wkc = loadLe16(&frame.at(at + datagram::kHeaderSize + length));
        result.push_back(d);
        at += datagram::kOverhead + length;
        if ((word & datagram::kMoreFollows) == 0) break;
    }
    return result;
}

}  // namespace ecsim::test
