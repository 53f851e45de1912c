/*
 * Plays a line of devices in memory: a Link takes a frame from the master, passes it to
 * FakeSegment::process and queues the answer for a later receive. process walks the datagrams of
 * the frame, and each datagram visits the devices in line order, gathering data and a working
 * counter on the way. Reads and writes act on a device's memory array, with side effects at
 * certain registers for AL state, EEPROM, receive times and mailboxes. A segment has to be
 * registered by name before ecx_init, because the capture hook finds it through the registry;
 * Master's constructor keeps that order.
 */
#include "FakeSegment.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include "ecmaster/port.h"
#include "ecprotocol/Protocol.hpp"

namespace bustest {

namespace {

// Puts the bytes together by hand, so neither host byte order nor alignment matters: bytes 0x34
// 0x12 give 0x1234.
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
void put16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

// The map holds plain pointers and owns nothing, so a segment has to unregister before it is
// destroyed.
std::map<std::string, FakeSegment*>& registry()
{
    static std::map<std::string, FakeSegment*> segments;
    return segments;
}

class Link : public ecprotocol::FrameLink {
public:
    explicit Link(FakeSegment* segment) : segment_(segment) {}
    int send(const std::uint8_t* frame, std::size_t length) override
    {
        // The whole exchange happens here. A lost frame still reports its full length as sent, so
        // the loss shows only when receive finds nothing.
        Bytes answer = segment_->process(frame, length);
        if (!answer.empty()) answers_.push_back(std::move(answer));
        return static_cast<int>(length);
    }
    int receive(std::uint8_t* buffer, std::size_t capacity, int) override
    {
        // The timeout is ignored because a later wait could not produce an answer; 0 means no
        // frame.
        if (answers_.empty()) return 0;
        Bytes answer = std::move(answers_.front());
        answers_.pop_front();
        const std::size_t n = std::min(capacity, answer.size());
        std::memcpy(buffer, answer.data(), n);
        return static_cast<int>(n);
    }

private:
    FakeSegment* segment_;
    std::deque<Bytes> answers_;
};

ecprotocol::FrameLink* openFake(const char* ifname, char* errbuf)
{
    constexpr char prefix[] = "fake:";
    // sizeof counts the terminating zero, so 5 characters are compared and "fake:m1" looks up
    // "m1".
    if (std::strncmp(ifname, prefix, sizeof prefix - 1) == 0) {
        if (FakeSegment* segment = FakeSegment::byName(ifname + sizeof prefix - 1)) return new Link(segment);
    }
    std::snprintf(errbuf, 256, "no fake segment %s", ifname);
    return nullptr;
}

}  // namespace

FakeSegment* FakeSegment::byName(const std::string& name)
{
    auto it = registry().find(name);
    return it == registry().end() ? nullptr : it->second;
}

void FakeSegment::registerAs(const std::string& name)
{
    name_ = name;
    registry()[name] = this;
}

void FakeSegment::unregister()
{
    registry().erase(name_);
}

void installFakeHook()
{
    ecx_setcapturehook(openFake);
}

Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes FakeSegment::process(const std::uint8_t* frame, std::size_t length)
{
    // Recorded before the loss check, so lost frames appear in sent as well.
    sent.emplace_back(frame, frame + length);
    if (loseFrames > 0) {
        --loseFrames;
        return {};
    }
    Bytes answer(frame, frame + length);
    // Datagrams start after the 14-byte Ethernet header and the 2-byte EtherCAT header, whose low
    // 11 bits give their total length.
    std::size_t at = 14 + 2;
    const std::size_t end = 14 + 2 + (le16(&answer[14]) & 0x07FF);
    // 12 is the smallest datagram: a 10-byte header, no data and a 2-byte working counter.
    while (at + 12 <= end && at + 12 <= answer.size()) {
        const std::uint16_t len = le16(&answer[at + 6]) & 0x07FF;
        if (at + 12 + len > answer.size()) break;
        datagram(&answer[at], len);
        // Bit 15 of the length field says that another datagram follows. With 4 data bytes, a
        // datagram at 16 is followed by one at 32.
        if (!(le16(&answer[at + 6]) & 0x8000)) break;
        at += 12 + len;
    }
    // Copied after the last datagram, so outputs written by this frame are seen as inputs by the
    // next one at the earliest.
    for (FakeDevice& device : devices) {
        if (device.loopLength) {
            std::memmove(&device.memory[device.loopTo], &device.memory[device.loopFrom], device.loopLength);
        }
    }
    return answer;
}

void FakeSegment::datagram(std::uint8_t* d, std::uint16_t length)
{
    const std::uint8_t command = d[0];
    std::uint16_t adp = le16(d + 2);
    const std::uint16_t ado = le16(d + 4);
    const std::uint32_t logicalAddress = le16(d + 2) | static_cast<std::uint32_t>(ado) << 16;
    std::uint8_t* data = d + 10;
    // Counting goes on from the value the frame arrived with.
    std::uint16_t wkc = le16(data + length);
    for (std::size_t i = 0; i < devices.size(); ++i) {
        FakeDevice& device = devices[i];
        const bool fixed = device.word(0x0010) == adp;
        switch (command) {
        case 1:  // APRD
        case 2:  // APWR
            // Each device adds one to the position, and the one that sees 0 serves the datagram.
            // With 0xFFFF the first device steps it to 0 and the second answers.
            if (adp == 0) {
                if (command == 1) read(device, ado, data, length); else write(device, ado, data, length);
                ++wkc;
            }
            ++adp;
            break;
        case 4:  // FPRD
            if (fixed && read(device, ado, data, length)) ++wkc;
            break;
        case 5:  // FPWR
            if (fixed) { write(device, ado, data, length); ++wkc; }
            break;
        case 7: {  // BRD
            // Read into a scratch buffer so the bits of earlier devices survive: AL states 2 and 4
            // come back as 6.
            Bytes value(length);
            read(device, ado, value.data(), length);
            for (std::uint16_t b = 0; b < length; ++b) data[b] |= value[b];
            ++wkc;
            break;
        }
        case 8:  // BWR
            write(device, ado, data, length);
            ++wkc;
            break;
        case 9: {  // BRW
            // The device is read before it is written, and the OR then goes into the data that the
            // next device receives.
            Bytes value(length);
            read(device, ado, value.data(), length);
            write(device, ado, data, length);
            for (std::uint16_t b = 0; b < length; ++b) data[b] |= value[b];
            wkc += 3;
            break;
        }
        // 10 only reads, 11 only writes and 12 does both.
        case 10: case 11: case 12:
            wkc += logical(device, logicalAddress, data, length, command != 11, command != 10);
            break;
        case 14:  // FRMW
            // The addressed device fills in the data and the others store it, so only devices
            // further down the line receive the value just read.
            if (fixed) { read(device, ado, data, length); ++wkc; }
            else { write(device, ado, data, length); ++wkc; }
            break;
        default:
            break;
        }
    }
    if (command == 1 || command == 2) put16(d + 2, adp);
    put16(data + length, wkc);
}

bool FakeSegment::read(FakeDevice& device, std::uint16_t address, std::uint8_t* out, std::uint16_t length)
{
    // Register views computed on access.
    std::uint16_t dl = 0;
    for (int p = 0; p < 4; ++p) {
        // The link bits of ports 0 to 3 are 9, 11, 13 and 15; ports 0x03 gives 0x0A00.
        if (device.ports & (1 << p)) dl = static_cast<std::uint16_t>(dl | 1 << (9 + 2 * p));
    }
    put16(&device.memory[0x0110], dl);
    put16(&device.memory[0x0008], device.dc ? 0x0004 : 0x0000);
    put16(&device.memory[0x0130], device.al);
    // Dropping bits 11 to 15 clears busy and error flags, so an EEPROM command looks finished at
    // once.
    std::uint16_t eeprom = device.word(0x0502) & 0x07FF;
    put16(&device.memory[0x0502], static_cast<std::uint16_t>(eeprom | (device.eeprom8 ? 0x0040 : 0)));
    std::memcpy(&device.memory[0x0918], &device.localTime, 8);
    const std::uint16_t sm0 = device.word(0x0800), sm1 = device.word(0x0808);
    // The write mailbox is always reported empty, while the read mailbox shows full (0x08) as long
    // as the outbox holds mail.
    device.memory[0x0805] = 0;
    device.memory[0x080D] = device.outbox.empty() ? 0 : 0x08;

    std::memcpy(out, &device.memory[address], length);
    // Only a read that starts exactly at SM1's start address takes a mail. The zero check keeps an
    // unconfigured device from treating address 0 as its mailbox.
    if (sm1 != 0 && address == sm1 && !device.outbox.empty()) {
        if (device.dropMailReads > 0) {
            --device.dropMailReads;
            // The dropped mail is kept so that a repeat request can bring it back.
            device.lastMail = device.outbox.front();
            device.outbox.pop_front();
            std::memset(out, 0, length);
            return false;
        }
        const Bytes& mail = device.outbox.front();
        std::memset(out, 0, length);
        if (!mail.empty()) std::memcpy(out, mail.data(), std::min<std::size_t>(mail.size(), length));
        // mail refers into the outbox, so it has to be copied before pop_front.
        device.lastMail = mail;
        device.outbox.pop_front();
    }
    (void)sm0;
    return true;
}

void FakeSegment::write(FakeDevice& device, std::uint16_t address, const std::uint8_t* in, std::uint16_t length)
{
    const std::uint16_t sm0 = device.word(0x0800);
    // Memory changes first; the register effects below work on the new values.
    std::memcpy(&device.memory[address], in, length);
    auto touches = [&](std::uint16_t reg) { return address <= reg && reg < address + length; };
    if (touches(0x0120)) {
        const std::uint16_t requested = device.word(0x0120) & 0x0F;
        auto refusal = device.refusals.find(requested);
        if (refusal != device.refusals.end()) {
            // A refusal keeps the old state and sets the error bit: Pre-Op 0x02 becomes 0x12.
            device.al = static_cast<std::uint16_t>((device.al & 0x0F) | 0x10);
            put16(&device.memory[0x0134], refusal->second);
        } else if (requested != 0) {
            device.al = requested;
            put16(&device.memory[0x0134], 0);
        }
    }
    if (touches(0x0502) && (device.word(0x0502) & 0x0700) == 0x0100) {
        const std::uint32_t word = device.word(0x0504);
        for (unsigned i = 0; i < 8; ++i) {
            // The EEPROM address counts 16-bit words, so word 0x40 starts at byte 0x80. Bytes past
            // the image read as 0xFF.
            const std::size_t at = word * 2 + i;
            device.memory[0x0508 + i] = at < device.sii.size() ? device.sii[at] : 0xFF;
        }
    }
    if (touches(0x0900)) {
        std::memcpy(&device.memory[0x0900], device.receiveTimes, sizeof device.receiveTimes);
    }
    // A repeat is requested by toggling bit 1 of 0x080E. Copying it to 0x080F acknowledges the
    // request, and the last mail goes to the front, ahead of newer ones.
    if (touches(0x080E) && (device.memory[0x080E] & 0x02) != (device.memory[0x080F] & 0x02)) {
        device.memory[0x080F] = static_cast<std::uint8_t>((device.memory[0x080F] & ~0x02) | (device.memory[0x080E] & 0x02));
        if (!device.lastMail.empty()) device.outbox.push_front(device.lastMail);
    }
    if (sm0 != 0 && address == sm0 && device.mailbox) {
        // The first two bytes count what follows the 6-byte mail header: 10 makes a mail of 16
        // bytes, and the padding behind it is cut off.
        const std::uint16_t mailLength = static_cast<std::uint16_t>(6 + le16(in));
        Bytes mail(in, in + std::min<std::size_t>(mailLength, length));
        for (Bytes& reply : device.mailbox(mail)) device.outbox.push_back(std::move(reply));
    }
}

int FakeSegment::logical(FakeDevice& device, std::uint32_t address, std::uint8_t* data, std::uint16_t length,
                         bool read, bool write)
{
    int wkc = 0;
    bool didRead = false, didWrite = false;
    for (int f = 0; f < 4; ++f) {
        const std::uint16_t base = static_cast<std::uint16_t>(0x0600 + 16 * f);
        // Byte 12 of an FMMU activates it. Mapping is by whole bytes; start and stop bits are not
        // looked at.
        if (!device.memory[base + 12]) continue;
        const std::uint32_t start = device.dword(base);
        const std::uint16_t size = device.word(base + 4);
        const std::uint16_t physical = device.word(base + 8);
        const std::uint8_t type = device.memory[base + 11];
        for (std::uint32_t i = 0; i < size; ++i) {
            const std::uint32_t at = start + i;
            if (at < address || at >= address + length) continue;
            std::uint8_t& d = data[at - address];
            if ((type & 1) && read) { d = device.memory[physical + i]; didRead = true; }
            if ((type & 2) && write) { device.memory[physical + i] = d; didWrite = true; }
        }
    }
    // The flags count a device once, however many FMMUs or bytes matched. In a combined read and
    // write it adds 1 for reading and 2 for writing, 3 for both.
    if (didRead) wkc += 1;
    if (didWrite) wkc += read ? 2 : 1;  // a logical write alone counts once
    return wkc;
}

Master::Master(FakeSegment& s, int manualStateChange) : context(new ecx_contextt{}), segment(s)
{
    static int counter = 0;
    const std::string name = "m" + std::to_string(++counter);
    // Registered before ecx_init, which resolves the name; the counter gives each master a name of
    // its own.
    s.registerAs(name);
    installFakeHook();
    context->manualstatechange = manualStateChange;
    const std::string ifname = "fake:" + name;
    ecx_init(context, ifname.c_str());
}

Master::~Master()
{
    // Closed while the context still exists and the segment is still registered.
    ecx_close(context);
    segment.unregister();
    delete context;
}

std::unique_ptr<Master> mailboxLine(FakeSegment& segment,
                                    std::function<std::vector<Bytes>(const Bytes& mail)> mailbox)
{
    FakeDevice device;
    device.memory[0x0010] = 0x01;
    device.memory[0x0011] = 0x10;
    device.memory[0x0801] = 0x10;  // SM0 at 0x1000
    device.memory[0x0808] = 0x80;  // SM1 at 0x1080
    device.memory[0x0809] = 0x10;
    device.mailbox = std::move(mailbox);
    segment.devices.push_back(std::move(device));
    auto master = std::make_unique<Master>(segment, 1);
    ecx_contextt* context = master->context;
    // Filled in by hand, as no enumeration runs here. Entry 0 of slavelist stands for the whole
    // line, so the device is entry 1.
    context->slavecount = 1;
    ec_slavet& slave = context->slavelist[1];
    slave.configadr = 0x1001;
    slave.state = EC_STATE_PRE_OP;
    slave.mbx_wo = 0x1000;
    slave.mbx_l = 0x80;
    slave.mbx_ro = 0x1080;
    slave.mbx_rl = 0x80;
    return master;
}

}  // namespace bustest
