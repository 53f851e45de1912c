/*
 * Decides whether received bytes can stand as the answer to a sent frame, checking a length before
 * it reads the bytes that length covers. answerIndex makes the fixed-size checks and yields the
 * index byte; matchingAnswerLength repeats them and then walks both frames datagram by datagram at
 * equal offsets. Both work on their arguments alone and keep no state.
 */
#include "FrameCheck.hpp"

#include "ecprotocol/Protocol.hpp"

namespace ecmaster {

namespace ep = ecprotocol;

namespace {

// Room for both headers and one datagram without data, which covers the fixed offsets answerIndex
// reads.
constexpr std::size_t kMinimalFrame =
    ep::kEthernetHeaderSize + ep::kFrameHeaderSize + ep::datagram::kOverhead;

std::uint16_t etherType(const std::uint8_t* frame)
{
    // The ethertype is big-endian on the wire, unlike the EtherCAT fields read with loadLe16.
    return static_cast<std::uint16_t>((frame[ep::kEthernetTypeOffset] << 8) | frame[ep::kEthernetTypeOffset + 1]);
}

// Length of the datagram area of a frame header, 0 when the header is not one of datagrams.
std::size_t datagramArea(const std::uint8_t* ecat)
{
    std::uint16_t header = ep::loadLe16(ecat);
    if ((header & ep::kFrameTypeMask) != ep::kFrameTypeDatagrams) return 0;
    return header & ep::kFrameLengthMask;
}

}  // namespace

int answerIndex(const std::uint8_t* frame, std::size_t length)
{
    if (frame == nullptr || length < kMinimalFrame) return -1;
    if (etherType(frame) != ep::kEtherType) return -1;
    const std::uint8_t* ecat = frame + ep::kEthernetHeaderSize;
    if (datagramArea(ecat) < ep::datagram::kOverhead) return -1;
    return ecat[ep::kFrameHeaderSize + ep::datagram::kIndexOffset];
}

std::size_t matchingAnswerLength(const std::uint8_t* frame, std::size_t length, const std::uint8_t* sent,
                                 std::size_t sentLength)
{
    if (answerIndex(frame, length) < 0 || sentLength < kMinimalFrame) return 0;
    const std::uint8_t* ecat = frame + ep::kEthernetHeaderSize;
    std::size_t area = datagramArea(ecat);
    std::size_t total = ep::kFrameHeaderSize + area;
    if (area != datagramArea(sent + ep::kEthernetHeaderSize)) return 0;
    // Neither subtraction can wrap, as both lengths are at least kMinimalFrame. Received bytes
    // beyond total, such as Ethernet padding, are accepted.
    if (total > length - ep::kEthernetHeaderSize || total > sentLength - ep::kEthernetHeaderSize) return 0;

    // Devices change addresses, data and working counters, never a
    // datagram's command, register or length.
    const std::uint8_t* request = sent + ep::kEthernetHeaderSize;
    constexpr std::uint16_t kShape = ep::datagram::kLengthMask | ep::datagram::kMoreFollows;
    std::size_t pos = ep::kFrameHeaderSize;
    for (;;) {
        // This check serves the request too, because its datagram area is equally long and lies
        // within sentLength.
        if (pos + ep::datagram::kOverhead > total) return 0;
        std::uint16_t word = ep::loadLe16(ecat + pos + ep::datagram::kLengthOffset);
        if (ecat[pos + ep::datagram::kCommandOffset] != request[pos + ep::datagram::kCommandOffset] ||
            ep::loadLe16(ecat + pos + ep::datagram::kAdoOffset) !=
                ep::loadLe16(request + pos + ep::datagram::kAdoOffset) ||
            (word & kShape) != (ep::loadLe16(request + pos + ep::datagram::kLengthOffset) & kShape)) {
            return 0;
        }
        pos += ep::datagram::kOverhead + (word & ep::datagram::kLengthMask);
        if (pos > total) return 0;
        if ((word & ep::datagram::kMoreFollows) == 0) break;
    }
    return pos == total ? total : 0;
}

}  // namespace ecmaster
