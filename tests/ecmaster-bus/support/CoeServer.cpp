/*
 * Plays the device side of the CoE mailbox: it takes a request as raw bytes and returns the mails
 * the device would send back. Dictionary dispatches on the CoE service and then on the SDO command
 * or information opcode, and builds its answers with the small helpers that mail() wraps in a
 * header. Segmented transfers span several calls, so the rest of an upload and the target of a
 * download are kept in the object between them. Replay keeps no such state and looks answers up
 * among recorded exchanges.
 */
#include "CoeServer.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace bustest {

namespace {

void put16(Bytes& b, std::uint16_t v)
{
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Low word first, so 0x06020000 becomes 00 00 02 06.
void put32(Bytes& b, std::uint32_t v)
{
    put16(b, static_cast<std::uint16_t>(v));
    put16(b, static_cast<std::uint16_t>(v >> 16));
}

// Low byte first, without a range check: the caller makes sure that at + 1 is inside.
std::uint16_t le16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8); }

// Starts an SDO response (service 3); the caller appends the data or size that follows.
Bytes sdo(std::uint8_t command, std::uint16_t index, std::uint8_t sub)
{
    Bytes body{0x00, 0x30, command};
    put16(body, index);
    body.push_back(sub);
    return body;
}

// Devices send an abort as an SDO request (service 2).
Bytes abortBody(std::uint16_t index, std::uint8_t sub, std::uint32_t code)
{
    Bytes body = sdo(0x80, index, sub);
    body[1] = 0x20;
    put32(body, code);
    return body;
}

}  // namespace

// Two digits make a byte and an odd last digit is dropped. std::stoi throws if a pair does not
// start with a hex digit.
Bytes fromHex(const std::string& hex)
{
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// The length counts the body only, not the 6-byte header. Type 3 is CoE; bits 4 to 6 repeat the
// request's counter, so the request must have at least 6 bytes.
Bytes mail(const Bytes& request, const Bytes& body)
{
    Bytes out;
    put16(out, static_cast<std::uint16_t>(body.size()));
    put16(out, 0);
    out.push_back(0);
    out.push_back(static_cast<std::uint8_t>(0x03 | (request[5] & 0x70)));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

void Dictionary::set(std::uint16_t index, std::uint8_t sub, Bytes value, std::string name)
{
    Entry& entry = entries[{index, sub}];
    // Taken before the value is moved from. An existing entry keeps its data type.
    entry.bitLength = static_cast<std::uint16_t>(value.size() * 8);
    entry.value = std::move(value);
    entry.name = std::move(name);
}

std::vector<Bytes> Dictionary::operator()(const Bytes& request)
{
    // Reading up to the sub-index at offset 11 takes 12 bytes; a shorter request gets no answer.
    if (request.size() < 12) return {};
    const std::uint8_t service = request[7] >> 4;
    const std::uint8_t command = request[8];
    const std::uint16_t index = le16(request, 9);
    const std::uint8_t sub = request[11];
    if (service == 8) {
        const std::uint8_t opcode = request[8] & 0x7F;
        if (opcode == 1) {
            std::vector<std::uint16_t> indexes;
            for (auto& [key, entry] : entries) {
                // The map is sorted by index, then sub-index, so comparing with the last one is
                // enough to list an object once.
                if (indexes.empty() || indexes.back() != key.first) indexes.push_back(key.first);
            }
            std::vector<Bytes> replies;
            // Rounds up: 5 indexes at 2 per fragment give 3. The fragment size must not be 0.
            const std::size_t fragments = (indexes.size() + indexesPerFragment - 1) / indexesPerFragment;
            for (std::size_t f = 0; f < std::max<std::size_t>(fragments, 1); ++f) {
                // 0x80 marks that more fragments follow; the count after it runs 2, 1, 0 for
                // three. Only the first fragment repeats the list type.
                Bytes body{0x00, 0x80, static_cast<std::uint8_t>(0x02 | (f + 1 < fragments ? 0x80 : 0)), 0x00};
                put16(body, static_cast<std::uint16_t>(fragments - f - 1));
                if (f == 0) put16(body, 0x0001);
                for (std::size_t i = f * indexesPerFragment; i < std::min(indexes.size(), (f + 1) * indexesPerFragment); ++i) {
                    put16(body, indexes[i]);
                }
                replies.push_back(mail(request, body));
            }
            return replies;
        }
        const std::uint16_t object = le16(request, 12);
        if (opcode == 3 || opcode == 5) {
            // A description request names no sub-index, so an object without an entry at 0 counts
            // as unknown.
            const std::uint8_t entrySub = opcode == 5 ? request[14] : 0;
            auto it = entries.find({object, entrySub});
            if (it == entries.end()) {
                Bytes body{0x00, 0x80, 0x07, 0x00, 0x00, 0x00};
                put32(body, 0x06020000);
                return {mail(request, body)};
            }
            Bytes body{0x00, 0x80, static_cast<std::uint8_t>(opcode + 1), 0x00, 0x00, 0x00};
            put16(body, object);
            if (opcode == 3) {
                std::uint8_t maxSub = 0;
                for (auto& [key, entry] : entries) {
                    if (key.first == object) maxSub = std::max(maxSub, key.second);
                }
                put16(body, it->second.dataType);
                body.push_back(maxSub);
                body.push_back(maxSub ? 0x09 : 0x07);
                const std::string& name = objectNames[object];
                body.insert(body.end(), name.begin(), name.end());
            } else {
                body.push_back(entrySub);
                body.push_back(0x07);
                put16(body, it->second.dataType);
                put16(body, it->second.bitLength);
                put16(body, 0x0007);
                body.insert(body.end(), it->second.name.begin(), it->second.name.end());
            }
            return {mail(request, body)};
        }
        return {};
    }
    if (service != 2) return {};
    const std::uint8_t specifier = command & 0xE0;
    // 16 bytes are mailbox header, CoE header, command, index, sub-index and size; a segment has
    // only the first three, 9 bytes.
    const std::size_t maxFirst = mailboxSize - 16u;
    const std::size_t maxSegment = mailboxSize - 9u;
    if (specifier == 0x40) {  // upload
        auto it = entries.find({index, sub});
        if (it == entries.end()) return {mail(request, abortBody(index, sub, 0x06020000))};
        const Bytes& value = it->second.value;
        if (value.size() <= 4) {
            // Bits 2 and 3 count the unused bytes of the four: two bytes of data give 0x4B.
            Bytes body = sdo(static_cast<std::uint8_t>(0x43 | ((4 - value.size()) << 2)), index, sub);
            body.insert(body.end(), value.begin(), value.end());
            body.resize(10, 0);
            return {mail(request, body)};
        }
        const std::size_t first = std::min(value.size(), maxFirst);
        Bytes body = sdo(0x41, index, sub);
        put32(body, static_cast<std::uint32_t>(value.size()));
        body.insert(body.end(), value.begin(), value.begin() + static_cast<std::ptrdiff_t>(first));
        // Segment requests name no object, so the remainder waits here; a new upload of more than
        // 4 bytes replaces it.
        pending_.assign(value.begin() + static_cast<std::ptrdiff_t>(first), value.end());
        return {mail(request, body)};
    }
    if (specifier == 0x60 && command != 0x80) {  // upload segment
        const std::size_t n = std::min(pending_.size(), maxSegment);
        const bool last = n == pending_.size();
        // The toggle bit is echoed from the request.
        std::uint8_t segmentCommand = static_cast<std::uint8_t>((command & 0x10) | (last ? 0x01 : 0x00));
        Bytes body(3 + n, 0);
        body[1] = 0x30;
        std::copy_n(pending_.begin(), n, body.begin() + 3);
        if (last && n < 7) {
            // A segment under 7 bytes is padded to the minimum and states the unused count: 3
            // bytes give (7 - 3) << 1 | 1 = 0x09.
            segmentCommand = static_cast<std::uint8_t>(segmentCommand | ((7 - n) << 1));
            body.resize(10, 0);
        }
        body[2] = segmentCommand;
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
        return {mail(request, body)};
    }
    if (specifier == 0x20) {  // download (expedited or normal)
        // Later segments carry no index, so the target is remembered.
        downloading_ = {index, sub};
        if (command & 0x02) {
            const std::size_t n = 4 - ((command >> 2) & 3);
            entries[{index, sub}].value.assign(request.begin() + 12, request.begin() + 12 + static_cast<std::ptrdiff_t>(n));
        } else {
            const std::size_t length = le16(request, 0);
            // The length excludes the 6-byte header, so the data runs from 16 to 6 + length.
            received_.assign(request.begin() + 16, request.begin() + 6 + static_cast<std::ptrdiff_t>(length));
            entries[{index, sub}].value = received_;
        }
        Bytes body = sdo(0x60, index, sub);
        body.resize(10, 0);
        return {mail(request, body)};
    }
    if (specifier == 0x00) {  // download segment
        const std::size_t length = le16(request, 0);
        std::size_t n = length - 3;
        // Undoes the padding: only a last segment of minimum length has unused bytes, so 0x09
        // leaves 7 - 4 = 3.
        if (length == 10 && (command & 0x01)) n = 7 - ((command >> 1) & 0x07);
        received_.insert(received_.end(), request.begin() + 9, request.begin() + 9 + static_cast<std::ptrdiff_t>(n));
        entries[downloading_].value = received_;
        Bytes body{0x00, 0x30, static_cast<std::uint8_t>(0x20 | (command & 0x10)), 0, 0, 0, 0, 0, 0, 0};
        return {mail(request, body)};
    }
    return {};
}

Replay::Replay(const std::string& path)
{
    // A file that cannot be opened leaves the list empty, and an incomplete last pair is ignored.
    std::ifstream in(path);
    std::string request, answer;
    while (in >> request >> answer) exchanges.emplace_back(fromHex(request), fromHex(answer));
}

std::vector<Bytes> Replay::operator()(const Bytes& request) const
{
    for (const auto& [recorded, answer] : exchanges) {
        // Skipping the header ignores the counter, which may differ from the recording. The first
        // match wins, and repeating a request gives the same answer.
        const std::size_t length = 6 + le16(recorded, 0);
        if (request.size() >= length && std::equal(recorded.begin() + 6, recorded.begin() + static_cast<std::ptrdiff_t>(length), request.begin() + 6)) {
            return {answer};
        }
    }
    return {};
}

}  // namespace bustest
