/*
 * Carries a frame along a line of simulated devices and returns it as the master would receive it.
 * process checks the frame, applies any ordered loss, then hands a copy to the reachable devices
 * in order; processDatagram edits that copy in place, so each device works on what those before it
 * left behind. One mutex guards the devices, the counters, the observer and the fault settings, so
 * frames and configuration changes never overlap.
 */
#include "ecsim/Segment.hpp"

#include <ecprotocol/Protocol.hpp>

#include <algorithm>
#include <chrono>

namespace ecsim {

namespace dg = ecprotocol::datagram;
using ecprotocol::Command;
using ecprotocol::loadLe16;
using ecprotocol::storeLe16;

namespace {

struct DatagramView {
    std::size_t offset;  // of the header within the frame
    std::size_t length;  // of the data
};

// The datagrams of a frame, or nothing when it is not a well-formed EtherCAT
// frame; no part of the walk reads past `length`.
std::optional<std::vector<DatagramView>> parseFrame(const std::uint8_t* frame, std::size_t length)
{
    using namespace ecprotocol;
    if (length < kEthernetHeaderSize + kFrameHeaderSize) return std::nullopt;
    if (frame[kEthernetTypeOffset] != (kEtherType >> 8) || frame[kEthernetTypeOffset + 1] != (kEtherType & 0xFF)) {
        return std::nullopt;
    }
    const std::uint16_t header = loadLe16(frame + kEthernetHeaderSize);
    if ((header & kFrameTypeMask) != kFrameTypeDatagrams) return std::nullopt;
    const std::size_t payload = header & kFrameLengthMask;
    const std::size_t begin = kEthernetHeaderSize + kFrameHeaderSize;
    // Bytes after the declared payload are accepted and ignored, which lets padded short Ethernet
    // frames through.
    if (payload > length - begin) return std::nullopt;
    const std::size_t end = begin + payload;

    std::vector<DatagramView> datagrams;
    std::size_t at = begin;
    for (;;) {
        // The two checks keep at from passing end, so these unsigned differences cannot wrap. An
        // empty payload fails here as well: a frame needs at least one datagram.
        if (end - at < dg::kOverhead) return std::nullopt;
        const std::uint16_t word = loadLe16(frame + at + dg::kLengthOffset);
        const std::size_t dataLength = word & dg::kLengthMask;
        if (end - at - dg::kOverhead < dataLength) return std::nullopt;
        datagrams.push_back({at, dataLength});
        at += dg::kOverhead + dataLength;
        if ((word & dg::kMoreFollows) == 0) break;
    }
    return datagrams;
}

void addWorkingCounter(std::uint8_t* wkc, int add)
{
    storeLe16(wkc, static_cast<std::uint16_t>(loadLe16(wkc) + add));
}

void orInto(std::uint8_t* data, const std::vector<std::uint8_t>& read)
{
    for (std::size_t i = 0; i < read.size(); ++i) data[i] |= read[i];
}

// One device's handling of one datagram.
void processDatagram(Device& device, std::uint8_t* header, std::size_t length)
{
    const auto command = static_cast<Command>(header[dg::kCommandOffset]);
    std::uint8_t* adp = header + dg::kAdpOffset;
    const std::uint16_t ado = loadLe16(header + dg::kAdoOffset);
    std::uint8_t* data = header + dg::kHeaderSize;
    std::uint8_t* wkc = data + length;
    std::vector<std::uint8_t> buffer(length);

    auto incrementAdp = [&] { storeLe16(adp, static_cast<std::uint16_t>(loadLe16(adp) + 1)); };
    auto configured = [&] {
        const std::uint16_t address = loadLe16(adp);
        return address == device.stationAddress() || (device.aliasEnabled() && address == device.alias());
    };
    auto read = [&] {
        device.masterRead(ado, buffer.data(), length);
        std::copy(buffer.begin(), buffer.end(), data);
    };
    auto readWrite = [&] {
        // read overwrites data, so the master's bytes are saved first; without the copy the device
        // would be written with its own old contents.
        const std::vector<std::uint8_t> incoming(data, data + length);
        read();
        device.masterWrite(ado, incoming.data(), length);
    };

    enum class Access { Read, Write, ReadWrite, ReadMultipleWrite };
    // One device addressed, or every device for read-multiple-write.
    auto physical = [&](bool addressed, Access access) {
        if (access == Access::ReadMultipleWrite) {
            // The addressed device puts its value into the frame and the others store what the
            // frame holds on arrival. Devices ahead of the addressed one therefore store the
            // master's original bytes, and those behind it store the value just read.
            if (addressed) {
                read();
            } else {
                device.masterWrite(ado, data, length);
            }
            addWorkingCounter(wkc, 1);
            return;
        }
        if (!addressed) return;
        // A refused mailbox access leaves both data and counter unchanged.
        if (!device.mailboxAllows(ado, length, access != Access::Write, access != Access::Read)) return;
        if (access == Access::Read) read();
        if (access == Access::Write) device.masterWrite(ado, data, length);
        if (access == Access::ReadWrite) readWrite();
        addWorkingCounter(wkc, access == Access::ReadWrite ? 3 : 1);
    };
    auto accessOf = [](Command c, Command read, Command write, Command readWrite) {
        if (c == read) return Access::Read;
        if (c == write) return Access::Write;
        if (c == readWrite) return Access::ReadWrite;
        return Access::ReadMultipleWrite;
    };

    switch (command) {
    case Command::Aprd:
    case Command::Apwr:
    case Command::Aprw:
    case Command::Armw: {
        // Must be evaluated before the increment. To reach the third device the master sends
        // 0xFFFE: the first device makes it 0xFFFF, the second 0, and the third finds 0 and
        // answers.
        const bool addressed = loadLe16(adp) == 0;
        incrementAdp();
        physical(addressed, accessOf(command, Command::Aprd, Command::Apwr, Command::Aprw));
        break;
    }
    case Command::Fprd:
    case Command::Fpwr:
    case Command::Fprw:
    case Command::Frmw:
        physical(configured(), accessOf(command, Command::Fprd, Command::Fpwr, Command::Fprw));
        break;
    case Command::Brd:
        incrementAdp();
        device.masterRead(ado, buffer.data(), length);
        // ORing keeps the bits of earlier devices, so the master sees a bit set if it is set in at
        // least one of them.
        orInto(data, buffer);
        addWorkingCounter(wkc, 1);
        break;
    case Command::Bwr:
        incrementAdp();
        device.masterWrite(ado, data, length);
        addWorkingCounter(wkc, 1);
        break;
    case Command::Brw: {
        incrementAdp();
        // Taken before the OR, so the device does not get its own bits written back, though bits
        // added by earlier devices are included.
        const std::vector<std::uint8_t> incoming(data, data + length);
        device.masterRead(ado, buffer.data(), length);
        orInto(data, buffer);
        device.masterWrite(ado, incoming.data(), length);
        addWorkingCounter(wkc, 3);
        break;
    }
    case Command::Lrd:
    case Command::Lwr:
    case Command::Lrw: {
        const std::uint32_t address = ecprotocol::loadLe32(header + dg::kAddressOffset);
        const int matched = device.logical(address, data, length, command != Command::Lwr, command != Command::Lrd);
        // LRD/LWR count one for a match; LRW one for a read and two for a write.
        if (command == Command::Lrw) {
            // The result bits of logical already have the right weights: 1 for a read, 2 for a
            // write, 3 for both.
            addWorkingCounter(wkc, matched);
        } else if (matched != 0) {
            addWorkingCounter(wkc, 1);
        }
        break;
    }
    default:  // NOP and unknown commands pass unchanged
        break;
    }
}

}  // namespace

Segment::Segment(const std::vector<DeviceSpec>& devices)
{
    for (const DeviceSpec& spec : devices) addDevice(spec);
}

void Segment::addDevice(DeviceSpec spec)
{
    std::lock_guard lock(mutex_);
    devices_.push_back({std::make_unique<Device>(std::move(spec))});
    updateLinksLocked();
}

std::size_t Segment::deviceCount() const
{
    std::lock_guard lock(mutex_);
    return devices_.size();
}

// Counts devices up to the first disconnected one, since a break cuts off what lies behind it:
// with the third of four disconnected the result is 2. The caller holds mutex_.
std::size_t Segment::reachableLocked() const
{
    std::size_t n = 0;
    while (n < devices_.size() && devices_[n].connected) ++n;
    return n;
}

// Has to follow a change to the device list or to a connected flag, so that DL status matches the
// line. With 2 of 4 reachable, just device 0 shows an open next port.
void Segment::updateLinksLocked()
{
    const std::size_t reachable = reachableLocked();
    for (std::size_t i = 0; i < devices_.size(); ++i) devices_[i].device->setNextPortOpen(i + 1 < reachable);
}

std::optional<std::vector<std::uint8_t>> Segment::process(const std::uint8_t* frame, std::size_t length)
{
    std::lock_guard lock(mutex_);
    ++counters_.framesReceived;
    auto finish = [&](std::optional<std::vector<std::uint8_t>> answer) {
        // Called for malformed, lost and unanswered frames too, with a null answer. The observer
        // runs under mutex_, so a slow one holds up other calls on the segment.
        if (observer_) {
            observer_(frame, length, answer ? answer->data() : nullptr, answer ? answer->size() : 0);
        }
        return answer;
    };

    const auto datagrams = parseFrame(frame, length);
    if (!datagrams) {
        ++counters_.framesMalformed;
        return finish(std::nullopt);
    }
    counters_.datagrams += datagrams->size();
    // Command bytes of 15 and above share the last bucket.
    for (const DatagramView& d : *datagrams) ++counters_.perCommand[std::min<std::uint8_t>(frame[d.offset], 15)];

    // Malformed frames have already returned and do not use up an ordered loss. The devices never
    // see a lost frame, so delayed state changes do not advance on it.
    if (loseNext_ > 0) {
        --loseNext_;
        ++counters_.framesLost;
        return finish(std::nullopt);
    }
    const std::size_t reachable = reachableLocked();
    if (reachable == 0) return finish(std::nullopt);  // no link

    std::vector<std::uint8_t> answer(frame, frame + length);
    // The frame passes each device on its way out and again on its way back.
    constexpr std::int64_t kHopNs = 150;
    const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch()).count();
    const auto last = static_cast<std::int64_t>(reachable) - 1;
    for (std::size_t i = 0; i < reachable; ++i) {
        // A silent device forwards the frame untouched. It does not increment the position address
        // either, so the devices behind it answer one position earlier.
        if (devices_[i].silent) continue;
        Device& device = *devices_[i].device;
        const auto at = static_cast<std::int64_t>(i);
        // With three devices the first sees the frame at 0 and again at 600 ns, the second at 150
        // and 450, and the last at 300 with -1 because nothing returns to it.
        device.setFrameTime(now + at * kHopNs, at < last ? now + (2 * last - at) * kHopNs : -1);
        // Comes before the datagrams so that a state change now due is visible to a status read in
        // this frame.
        device.frameStart();
        for (const DatagramView& d : *datagrams) processDatagram(device, answer.data() + d.offset, d.length);
    }
    // The first device marks the source address as processed.
    answer[6] |= 0x02;
    ++counters_.framesAnswered;
    return finish(std::move(answer));
}

Counters Segment::counters() const
{
    std::lock_guard lock(mutex_);
    return counters_;
}

void Segment::resetCounters()
{
    std::lock_guard lock(mutex_);
    counters_ = {};
}

void Segment::setObserver(FrameObserver observer)
{
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

// The index is checked by at, which throws std::out_of_range for a device that does not exist.
void Segment::setSilent(std::size_t index, bool silent)
{
    std::lock_guard lock(mutex_);
    devices_.at(index).silent = silent;
}

// Sets the number of frames still to lose and does not add to an earlier order; 0 cancels it.
void Segment::loseFrames(unsigned frames)
{
    std::lock_guard lock(mutex_);
    loseNext_ = frames;
}

void Segment::disconnect(std::size_t index)
{
    std::lock_guard lock(mutex_);
    devices_.at(index).connected = false;
    updateLinksLocked();
}

void Segment::reconnect(std::size_t index, bool powerCycled)
{
    std::lock_guard lock(mutex_);
    Slot& slot = devices_.at(index);
    // A power cycle counts only for a device that was disconnected; for a connected one the call
    // leaves its registers and state alone.
    if (!slot.connected && powerCycled) slot.device->powerOn();
    slot.connected = true;
    updateLinksLocked();
}

void Segment::refuse(std::size_t index, std::uint16_t requestedState, std::uint16_t code, int times)
{
    std::lock_guard lock(mutex_);
    devices_.at(index).device->refuse(requestedState, code, times);
}

}  // namespace ecsim
