/*
 * Checks the layout of EtherCAT frames and compares answers with their requests, collecting faults
 * as text instead of stopping the caller. One parser, datagramsOf, does all the bounds checking
 * and yields offsets into the frame. The comparison uses those offsets only after both frames came
 * out without faults, which is what keeps its reads inside the buffers. captureFaults feeds both
 * checks from a capture file and remembers open requests by their first datagram index.
 */
#include "ecsim/testing/StrictFrames.hpp"

#include <pcap/pcap.h>

#include <map>
#include <string>

#include "ecprotocol/Protocol.hpp"

namespace ecsim::testing {

namespace {

namespace ep = ecprotocol;
namespace dg = ep::datagram;

// With Ethernet's 14-byte header and EtherCAT's 2-byte one, the first datagram starts at offset
// 16.
constexpr std::size_t kDatagramsAt = ep::kEthernetHeaderSize + ep::kFrameHeaderSize;

// Holds an offset, not a pointer, so it is meaningful only together with the frame it was parsed
// from. With a 10-byte header and a 2-byte working counter, a datagram at 16 with 4 data bytes
// ends at 32.
struct Datagram {
    std::size_t at;  // of its header, from the start of the frame
    std::uint16_t lengthWord;
    std::size_t dataLength() const { return lengthWord & dg::kLengthMask; }
    std::size_t end() const { return at + dg::kOverhead + dataLength(); }
};

// Prints exactly `digits` digits, highest first: hex(5, 2) gives "0x05". Higher digits are
// dropped, so the caller picks a width that fits the value.
std::string hex(unsigned value, int digits)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text = "0x";
    for (int d = digits - 1; d >= 0; --d) text += kDigits[(value >> (4 * d)) & 0xF];
    return text;
}

// The datagrams of a frame, with what is wrong about their layout.
std::vector<Datagram> datagramsOf(const std::uint8_t* frame, std::size_t length, std::vector<std::string>& faults)
{
    std::vector<Datagram> datagrams;
    if (length < kDatagramsAt) {
        faults.push_back("shorter than the EtherCAT header");
        return datagrams;
    }
    // The ethertype is in network byte order, high byte first, unlike the EtherCAT fields below,
    // which are little-endian.
    const std::uint16_t etherType = static_cast<std::uint16_t>(frame[ep::kEthernetTypeOffset] << 8 |
                                                               frame[ep::kEthernetTypeOffset + 1]);
    if (etherType != ep::kEtherType) {
        faults.push_back("ethertype " + hex(etherType, 4));
        return datagrams;
    }
    const std::uint16_t header = ep::loadLe16(frame + ep::kEthernetHeaderSize);
    if ((header & ep::kFrameTypeMask) != ep::kFrameTypeDatagrams) {
        faults.push_back("frame type " + hex(header >> 12, 1));
        return datagrams;
    }
    // Parsing goes on after this fault, because the length field can still be used.
    if ((header & ~(ep::kFrameTypeMask | ep::kFrameLengthMask)) != 0) faults.push_back("reserved header bit set");
    // The length field counts the bytes after the frame header. From here on `end` bounds the
    // datagrams, and the next check makes sure that it lies within the buffer.
    const std::size_t end = kDatagramsAt + (header & ep::kFrameLengthMask);
    if (end > length) {
        faults.push_back("header length " + std::to_string(end - kDatagramsAt) + " beyond the frame's " +
                         std::to_string(length - kDatagramsAt) + " bytes");
        return datagrams;
    }
    std::size_t at = kDatagramsAt;
    bool more = true;
    while (more && at < end) {
        // Must come before the length word is read: it guarantees a whole header and counter
        // before `end`. The subtraction cannot wrap, as the loop runs only while at < end.
        if (end - at < dg::kOverhead) {
            faults.push_back("datagram " + std::to_string(datagrams.size() + 1) + " cut off by the header length");
            return datagrams;
        }
        const Datagram d{at, ep::loadLe16(frame + at + dg::kLengthOffset)};
        if (d.end() > end) {
            faults.push_back("datagram " + std::to_string(datagrams.size() + 1) + " length " +
                             std::to_string(d.dataLength()) + " beyond the header length");
            return datagrams;
        }
        datagrams.push_back(d);
        more = (d.lengthWord & dg::kMoreFollows) != 0;
        at = d.end();
    }
    if (datagrams.empty()) faults.push_back("no datagram");
    // Reached with `more` still set when the datagrams fill the header length exactly but the last
    // one announces another. With no datagram at all `more` is still at its initial true, hence
    // the second condition.
    if (more && !datagrams.empty()) faults.push_back("the last datagram says more follow");
    // The opposite case: the last datagram ends the chain while the header length still covers
    // bytes behind it.
    if (at < end) {
        faults.push_back("header length " + std::to_string(end - kDatagramsAt) + " beyond the datagrams' " +
                         std::to_string(at - kDatagramsAt) + " bytes");
    }
    // Bytes after the datagrams are only Ethernet padding up to the minimum frame.
    if (at == end && length > end && length > ep::kMinFrameSize) {
        faults.push_back(std::to_string(length - end) + " bytes after the last datagram");
    }
    return datagrams;
}

// Tells whether the position half of the address may differ in an answer. Commands with a fixed or
// logical address fall to the default, so their whole address must stay the same.
bool positional(std::uint8_t command)
{
    using C = ep::Command;
    switch (static_cast<C>(command)) {
    case C::Aprd:
    case C::Apwr:
    case C::Aprw:
    case C::Armw:
    case C::Brd:
    case C::Bwr:
    case C::Brw:
        return true;
    default:
        return false;
    }
}

}  // namespace

std::vector<std::string> frameFaults(const std::uint8_t* frame, std::size_t length)
{
    std::vector<std::string> faults;
    datagramsOf(frame, length, faults);
    return faults;
}

std::vector<std::string> answerFaults(const std::uint8_t* request, std::size_t requestLength,
                                      const std::uint8_t* answer, std::size_t answerLength)
{
    std::vector<std::string> faults;
    std::vector<std::string> own;
    const std::vector<Datagram> asked = datagramsOf(request, requestLength, own);
    for (const std::string& f : own) faults.push_back("request: " + f);
    own.clear();
    const std::vector<Datagram> given = datagramsOf(answer, answerLength, own);
    for (const std::string& f : own) faults.push_back("answer: " + f);
    // Offsets from an unsound frame may be incomplete, so nothing is compared unless both frames
    // parsed cleanly.
    if (!faults.empty()) return faults;
    if (asked.size() != given.size()) {
        faults.push_back(std::to_string(given.size()) + " datagrams answer " + std::to_string(asked.size()));
        return faults;
    }
    // Datagrams are paired by their place in the frame; the counts are equal here.
    for (std::size_t i = 0; i < asked.size(); ++i) {
        const std::string which = "datagram " + std::to_string(i + 1) + ": ";
        const std::uint8_t* q = request + asked[i].at;
        const std::uint8_t* a = answer + given[i].at;
        if (a[dg::kIndexOffset] != q[dg::kIndexOffset]) {
            faults.push_back(which + "index " + hex(a[dg::kIndexOffset], 2) + " answers " + hex(q[dg::kIndexOffset], 2));
        }
        if (a[dg::kCommandOffset] != q[dg::kCommandOffset]) {
            faults.push_back(which + "command " + std::to_string(a[dg::kCommandOffset]) + " answers " +
                             std::to_string(q[dg::kCommandOffset]));
            // The address rule depends on the command, so after a mismatch the rest of this
            // datagram is not judged.
            continue;
        }
        const bool samePosition = ep::loadLe16(a + dg::kAdpOffset) == ep::loadLe16(q + dg::kAdpOffset);
        // The offset half must match for every command; a different position half is accepted only
        // for positional ones.
        if (ep::loadLe16(a + dg::kAdoOffset) != ep::loadLe16(q + dg::kAdoOffset) ||
            (!samePosition && !positional(q[dg::kCommandOffset]))) {
            faults.push_back(which + "address " + hex(ep::loadLe32(a + dg::kAddressOffset), 8) + " answers " +
                             hex(ep::loadLe32(q + dg::kAddressOffset), 8));
        }
        // Limits the comparison to the data length and the flag for further datagrams; other bits
        // of the word may change on the way.
        constexpr std::uint16_t kShape = dg::kLengthMask | dg::kMoreFollows;
        if ((given[i].lengthWord & kShape) != (asked[i].lengthWord & kShape)) {
            faults.push_back(which + "length word " + hex(given[i].lengthWord, 4) + " answers " +
                             hex(asked[i].lengthWord, 4));
            // With different lengths the two counters could not be compared place for place.
            continue;
        }
        // The working counter sits directly behind the data. A request with 0 and an answer with 3
        // is fine; going from 2 to 1 is a fault.
        const std::uint16_t sentCounter = ep::loadLe16(q + dg::kHeaderSize + asked[i].dataLength());
        const std::uint16_t gotCounter = ep::loadLe16(a + dg::kHeaderSize + given[i].dataLength());
        if (gotCounter < sentCounter) {
            faults.push_back(which + "working counter fell from " + std::to_string(sentCounter) + " to " +
                             std::to_string(gotCounter));
        }
    }
    return faults;
}

std::vector<std::string> captureFaults(const std::string& path)
{
    char errbuf[PCAP_ERRBUF_SIZE] = {};
    pcap_t* capture = pcap_open_offline(path.c_str(), errbuf);
    if (capture == nullptr) return {path + ": " + errbuf};
    std::vector<std::string> faults;
    std::map<std::uint8_t, std::vector<std::uint8_t>> pending;  // requests by first datagram index
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    // n advances for every captured frame, skipped ones included, so the numbers match those an
    // analyser shows.
    for (std::size_t n = 1; pcap_next_ex(capture, &header, &data) == 1; ++n) {
        const std::string where = "frame " + std::to_string(n) + ": ";
        if (header->caplen != header->len) {
            faults.push_back(where + "cut short in the capture");
            continue;
        }
        const std::size_t length = header->caplen;
        // Other traffic on the wire is none of EtherCAT's business.
        if (length >= ep::kEthernetHeaderSize &&
            (data[ep::kEthernetTypeOffset] << 8 | data[ep::kEthernetTypeOffset + 1]) != ep::kEtherType) {
            continue;
        }
        const std::vector<std::string> own = frameFaults(data, length);
        for (const std::string& f : own) faults.push_back(where + f);
        // An unsound frame is reported once and takes no part in the pairing.
        if (!own.empty()) continue;
        // Reading the index needs no length check, since a frame without faults has at least one
        // whole datagram.
        const std::uint8_t index = data[kDatagramsAt + dg::kIndexOffset];
        const bool isAnswer = (data[6] & 0x02) != 0;
        if (!isAnswer) {
            // Copies the bytes, because pcap's buffer is valid only until the next packet is read.
            // A request that reuses an index replaces the unanswered one.
            pending[index].assign(data, data + length);
            continue;
        }
        const auto request = pending.find(index);
        if (request == pending.end()) {
            faults.push_back(where + "answer without a request of index " + hex(index, 2));
            continue;
        }
        for (const std::string& f : answerFaults(request->second.data(), request->second.size(), data, length)) {
            faults.push_back(where + f);
        }
        // Each request is used up by one answer; a second answer with the same index is reported
        // as having no request.
        pending.erase(request);
    }
    pcap_close(capture);
    return faults;
}

}  // namespace ecsim::testing
