#pragma once

// Mailbox answers for fake devices: a small object dictionary with SDO
// upload/download (expedited, normal, segmented), aborts and SDO
// information, and a replay of exchanges recorded from real devices.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "FakeSegment.hpp"

namespace bustest {

struct Entry {
    Bytes value;
    std::uint16_t dataType = 0x0007;
    std::uint16_t bitLength = 32;
    std::string name;
};

struct Dictionary {
    std::map<std::pair<std::uint16_t, std::uint8_t>, Entry> entries;
    std::map<std::uint16_t, std::string> objectNames;
    std::uint16_t mailboxSize = 128;
    std::size_t indexesPerFragment = 1000;

    void set(std::uint16_t index, std::uint8_t sub, Bytes value, std::string name = {});
    std::vector<Bytes> operator()(const Bytes& request);

private:
    Bytes pending_;  // rest of a segmented upload
    std::pair<std::uint16_t, std::uint8_t> downloading_{};
    Bytes received_;
};

// A CoE mail: mailbox header with the counter of the request, then `body`
// (from the CoE header on).
Bytes mail(const Bytes& request, const Bytes& body);

// Recorded request/answer pairs ("<request hex> <answer hex>" per line): a
// request is matched on its bytes after the mailbox header.
struct Replay {
    explicit Replay(const std::string& path);
    std::vector<std::pair<Bytes, Bytes>> exchanges;
    std::vector<Bytes> operator()(const Bytes& request) const;
};

Bytes fromHex(const std::string& hex);

}  // namespace bustest
