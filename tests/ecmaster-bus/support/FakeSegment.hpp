#pragma once

// A line of fake devices behind a frame link, for the master library's tests:
// register memory, AL states, the EEPROM interface over an SII image,
// mailboxes served by a script, FMMUs, DC receive times. Single-threaded:
// every answer is ready when send() returns.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ecmaster/context.h"

namespace bustest {

using Bytes = std::vector<std::uint8_t>;

struct FakeDevice {
    Bytes memory = Bytes(0x10000, 0);
    Bytes sii;
    std::uint16_t al = 0x01;
    bool dc = true;
    bool eeprom8 = true;
    // Ports with link (bit n = port n); DL status follows.
    std::uint8_t ports = 0x03;
    // Latched receive times per port, set on a write of 0x0900.
    std::uint32_t receiveTimes[4] = {};
    std::uint64_t localTime = 0;
    // Requested state -> AL status code of the refusal.
    std::map<std::uint16_t, std::uint16_t> refusals;
    // Answers to one mail written into the write mailbox (mail with header).
    std::function<std::vector<Bytes>(const Bytes& mail)> mailbox;
    std::deque<Bytes> outbox;
    Bytes lastMail;
    int dropMailReads = 0;  // reads of the read mailbox that get no answer
    // Outputs come back as inputs: copied from `from` to `to` after each frame.
    std::uint16_t loopFrom = 0, loopTo = 0, loopLength = 0;

    std::uint16_t word(std::uint16_t at) const { return static_cast<std::uint16_t>(memory[at] | memory[at + 1] << 8); }
    std::uint32_t dword(std::uint16_t at) const { return word(at) | static_cast<std::uint32_t>(word(at + 2)) << 16; }
};

class FakeSegment {
public:
    std::vector<FakeDevice> devices;
    std::vector<Bytes> sent;  // every frame handed over, Ethernet header included
    int loseFrames = 0;

    // The answer to one frame; empty when it gets lost.
    Bytes process(const std::uint8_t* frame, std::size_t length);

    // Registers the segment under a name for ecx_init ("fake:<name>").
    static FakeSegment* byName(const std::string& name);
    void registerAs(const std::string& name);
    void unregister();

private:
    void datagram(std::uint8_t* d, std::uint16_t length);
    // False when the device drops the read (no working counter).
    bool read(FakeDevice& device, std::uint16_t address, std::uint8_t* out, std::uint16_t length);
    void write(FakeDevice& device, std::uint16_t address, const std::uint8_t* in, std::uint16_t length);
    int logical(FakeDevice& device, std::uint32_t address, std::uint8_t* data, std::uint16_t length, bool read,
                bool write);
    std::string name_;
};

// Installs the capture hook that opens "fake:<name>" links.
void installFakeHook();

// Reads a file into bytes (empty when it cannot be read).
Bytes readFile(const std::string& path);

// A context on its own heap storage, opened on a registered segment.
struct Master {
    explicit Master(FakeSegment& segment, int manualStateChange = 0);
    ~Master();
    ecx_contextt* operator->() { return context; }
    ecx_contextt* context;
    FakeSegment& segment;
};

// A line of one mailbox device in Pre-Op at station address 0x1001, its write
// mailbox at 0x1000 and its read mailbox at 0x1080 (128 bytes each) served by
// `mailbox`, and a master whose record of it is filled in as configuration
// would. `segment` must outlive the master.
std::unique_ptr<Master> mailboxLine(FakeSegment& segment,
                                    std::function<std::vector<Bytes>(const Bytes& mail)> mailbox);

}  // namespace bustest
