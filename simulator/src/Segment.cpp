/*
 * Passes an EtherCAT frame through a chain of simulated devices and gives back the frame as the
 * master would receive it, or nothing when it is malformed, lost or reaches no device. process()
 * consults the fault schedule, lists and sorts the datagrams, then lets one device after another
 * change a single answer buffer, so each sees what those before it left. A directory of addresses
 * and frame work selects the devices to visit; whatever may change it marks it stale, and the next
 * frame that gets that far rebuilds it. The functions ending in Locked expect mutex_ to be held.
 */
#include "ecsim/Segment.hpp"

#include <ecprotocol/Protocol.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <tuple>

namespace ecsim {

namespace dg = ecprotocol::datagram;
using ecprotocol::Command;
using ecprotocol::loadLe16;
using ecprotocol::storeLe16;

namespace {

using DatagramView = detail::DatagramView;

// The datagrams of a frame into `datagrams`, or false when it is not a
// well-formed EtherCAT frame; no part of the walk reads past `length`.
bool parseFrame(const std::uint8_t* frame, std::size_t length, std::vector<DatagramView>& datagrams)
{
    using namespace ecprotocol;
    datagrams.clear();
    // Checked first so that `length - begin` below cannot wrap.
    if (length < kEthernetHeaderSize + kFrameHeaderSize) return false;
    // The EtherType is big-endian, unlike the EtherCAT fields, which are read with loadLe16().
    if (frame[kEthernetTypeOffset] != (kEtherType >> 8) || frame[kEthernetTypeOffset + 1] != (kEtherType & 0xFF)) {
        return false;
    }
    const std::uint16_t header = loadLe16(frame + kEthernetHeaderSize);
    if ((header & kFrameTypeMask) != kFrameTypeDatagrams) return false;
    const std::size_t payload = header & kFrameLengthMask;
    const std::size_t begin = kEthernetHeaderSize + kFrameHeaderSize;
    // A payload shorter than the room for it is fine, the rest being Ethernet padding: a 60-byte
    // frame has 44 bytes after both headers, and may use fewer.
    if (payload > length - begin) return false;
    const std::size_t end = begin + payload;

    std::size_t at = begin;
    for (;;) {
        // `at` never passes `end`, so the differences cannot wrap. An empty payload fails here
        // too: a frame needs at least one datagram, and each needs its header and working counter
        // even without data.
        if (end - at < dg::kOverhead) return false;
        const std::uint16_t word = loadLe16(frame + at + dg::kLengthOffset);
        const std::size_t dataLength = word & dg::kLengthMask;
        if (end - at - dg::kOverhead < dataLength) return false;
        datagrams.push_back({at, dataLength});
        at += dg::kOverhead + dataLength;
        if ((word & dg::kMoreFollows) == 0) break;
    }
    return true;
}

void addWorkingCounter(std::uint8_t* wkc, int add)
{
    // The counter is 16 bits wide and wraps: 0xFFFF plus 1 gives 0.
    storeLe16(wkc, static_cast<std::uint16_t>(loadLe16(wkc) + add));
}

void orInto(std::uint8_t* data, const std::uint8_t* read, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i) data[i] |= read[i];
}

// What the device shows at [address, address + length); bytes past its
// memory read as zero.
void readRegisters(Device& device, std::uint16_t address, std::uint8_t* out, std::size_t length)
{
    device.masterRead(address, out, length);
    // Four bytes read from two below the end of memory give two device bytes and two zeros.
    const std::size_t inside = std::min<std::size_t>(length, Device::kMemorySize - address);
    if (inside < length) std::memset(out + inside, 0, length - inside);
}

// One device's handling of one datagram. `scratch` holds two datagrams' data.
[[gnu::always_inline]] inline void processDatagram(Device& device, std::uint8_t* header, std::size_t length, std::uint8_t* scratch)
{
    const auto command = static_cast<Command>(header[dg::kCommandOffset]);
    std::uint8_t* adp = header + dg::kAdpOffset;
    const std::uint16_t ado = loadLe16(header + dg::kAdoOffset);
    std::uint8_t* data = header + dg::kHeaderSize;
    // The working counter directly follows the data. It is updated in place, so the master gets
    // the sum over the devices.
    std::uint8_t* wkc = data + length;
    // The first half takes what a device reads for a broadcast, the second keeps the data that
    // arrived. A length field cannot exceed kLengthMask, so either half holds any datagram.
    std::uint8_t* buffer = scratch;
    std::uint8_t* incoming = scratch + dg::kLengthMask + 1;

    auto incrementAdp = [&] { storeLe16(adp, static_cast<std::uint16_t>(loadLe16(adp) + 1)); };
    auto configured = [&] {
        const std::uint16_t address = loadLe16(adp);
        // The alias counts only while the device has it enabled; the station address counts at any
        // time.
        return address == device.stationAddress() || (device.aliasEnabled() && address == device.alias());
    };
    auto read = [&] { readRegisters(device, ado, data, length); };
    auto readWrite = [&] {
        // The arriving data must be saved before the read overwrites it. The master thus gets the
        // register's old contents and the device gets the master's data.
        std::memcpy(incoming, data, length);
        read();
        device.masterWrite(ado, incoming, length);
    };

    enum class Access { Read, Write, ReadWrite, ReadMultipleWrite };
    // One device addressed, or every device for read-multiple-write.
    auto physical = [&](bool addressed, Access access) {
        // The addressed device puts its registers into the datagram and the others write what the
        // datagram holds as it passes them. Devices ahead of the addressed one therefore write the
        // master's data, those behind it the data just read.
        if (access == Access::ReadMultipleWrite) {
            if (addressed) {
                read();
            } else {
                device.masterWrite(ado, data, length);
            }
            addWorkingCounter(wkc, 1);
            return;
        }
        if (!addressed) return;
        // A refused access leaves data and working counter alone, so the master sees it as a
        // missing count.
        if (!device.mailboxAllows(ado, length, access != Access::Write, access != Access::Read)) return;
        if (access == Access::Read) read();
        if (access == Access::Write) device.masterWrite(ado, data, length);
        if (access == Access::ReadWrite) readWrite();
        // A read-write counts 1 for the read and 2 for the write.
        addWorkingCounter(wkc, access == Access::ReadWrite ? 3 : 1);
    };
    auto accessOf = [](Command c, Command read, Command write, Command readWrite) {
        if (c == read) return Access::Read;
        if (c == write) return Access::Write;
        if (c == readWrite) return Access::ReadWrite;
        // What remains is ARMW or FRMW, as the callers pass only the commands of their own case
        // group.
        return Access::ReadMultipleWrite;
    };

    switch (command) {
    case Command::Aprd:
    case Command::Apwr:
    case Command::Aprw:
    case Command::Armw: {
        // Tested before the increment, since the device that sees zero is the addressed one. For
        // the third device the master sends 0xFFFE: the first sees 0xFFFE, the second 0xFFFF, the
        // third 0.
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
        // Read into scratch and then ORed, so the master gets the union of the devices' bits: 0x08
        // from one and 0x04 from another give 0x0C.
        readRegisters(device, ado, buffer, length);
        orInto(data, buffer, length);
        addWorkingCounter(wkc, 1);
        break;
    case Command::Bwr:
        incrementAdp();
        device.masterWrite(ado, data, length);
        addWorkingCounter(wkc, 1);
        break;
    case Command::Brw: {
        incrementAdp();
        // Saved before this device's own bits are ORed in, so it writes the data as it arrived.
        std::memcpy(incoming, data, length);
        readRegisters(device, ado, buffer, length);
        orInto(data, buffer, length);
        device.masterWrite(ado, incoming, length);
        addWorkingCounter(wkc, 3);
        break;
    }
    case Command::Lrd:
    case Command::Lwr:
    case Command::Lrw: {
        const std::uint32_t address = ecprotocol::loadLe32(header + dg::kAddressOffset);
        // The last two arguments ask for reading unless the command is LWR and for writing unless
        // it is LRD; LRW asks for both.
        const int matched = device.logical(address, data, length, command != Command::Lwr, command != Command::Lrd);
        // LRD/LWR count one for a match; LRW one for a read and two for a write.
        if (command == Command::Lrw) {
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

// Two halves, one for each of the buffers processDatagram() takes from it.
Segment::Segment() : scratch_(2 * (dg::kLengthMask + 1)) {}

Segment::Segment(const std::vector<DeviceSpec>& devices) : Segment()
{
    for (const DeviceSpec& spec : devices) addDevice(spec);
}

Segment::Segment(const SegmentDescription& description) : Segment(description.devices)
{
    // The devices must exist by now: setFaults() looks them up by index to place their refusals.
    setFaults(description.faults);
}

// What a fault schedule switches, under the segment's lock.
struct Segment::FaultActions final : FaultRun::Target {
    explicit FaultActions(Segment& s) : segment(s) {}
    void faultSilent(std::size_t device, bool silent) override { segment.devices_[device].silent = silent; }
    void faultConnected(std::size_t device, bool connected) override
    {
        Slot& slot = segment.devices_[device];
        // Only a change from disconnected to connected powers the device on, so a repeated call
        // does not reset a running device.
        if (connected && !slot.connected) slot.device->powerOn();
        slot.connected = connected;
        segment.updateLinksLocked();
    }
    void faultPowerCycle(std::size_t device) override
    {
        segment.devices_[device].device->powerOn();
        // Powering on can change the addresses and frame work the directory holds. When
        // connecting, updateLinksLocked() marks it stale.
        segment.directoryStale_ = true;
    }
    void faultRefusal(std::size_t device, std::size_t slot, bool on) override
    {
        // Switched off by its count, not erased, because removing an entry would shift the slot
        // numbers that other faults hold.
        segment.devices_[device].device->behaviour().refusals[slot].times = on ? -1 : 0;
    }
    Segment& segment;
};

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

// Counts the devices up to the first disconnected one, as everything behind a break is cut off:
// connected, connected, disconnected, connected gives 2.
std::size_t Segment::reachableLocked() const
{
    std::size_t n = 0;
    while (n < devices_.size() && devices_[n].connected) ++n;
    return n;
}

void Segment::updateLinksLocked()
{
    directoryStale_ = true;
    const std::size_t reachable = reachableLocked();
    // The last reachable device has nothing behind it, so its next port is closed. With three
    // reachable, devices 0 and 1 get true, device 2 and any beyond it false.
    for (std::size_t i = 0; i < devices_.size(); ++i) devices_[i].device->setNextPortOpen(i + 1 < reachable);
}

std::optional<std::vector<std::uint8_t>> Segment::process(const std::uint8_t* frame, std::size_t length)
{
    std::vector<std::uint8_t> answer;
    if (!process(frame, length, answer)) return std::nullopt;
    return answer;
}

// `answer` is cleared first and filled only for a frame that comes back, reusing its capacity from
// call to call. The result says whether there is an answer; each exit goes through `finish`, so
// the observer also hears of malformed and lost frames.
bool Segment::process(const std::uint8_t* frame, std::size_t length, std::vector<std::uint8_t>& answer)
{
    std::lock_guard lock(mutex_);
    ++counters_.framesReceived;
    answer.clear();
    const auto now = std::chrono::steady_clock::now();
    FaultActions actions(*this);
    // Asked before parsing, so that malformed frames reach the schedule too and its switching is
    // done before any device sees this frame.
    bool lost = faults_.frame(now, actions);
    auto finish = [&](bool answered) {
        // The observer runs with mutex_ held and gets the frame as sent, with a null answer if
        // none comes back.
        if (observer_) observer_(frame, length, answered ? answer.data() : nullptr, answered ? answer.size() : 0);
        return answered;
    };

    if (!parseFrame(frame, length, datagrams_)) {
        ++counters_.framesMalformed;
        return finish(false);
    }
    counters_.datagrams += datagrams_.size();
    // The command is the datagram's first byte; values above 15 share the last counter, so 200
    // counts under 15.
    for (const DatagramView& d : datagrams_) ++counters_.perCommand[std::min<std::uint8_t>(frame[d.offset], 15)];

    // Only well-formed frames use up the count, and one already lost to the schedule uses it up as
    // well.
    if (loseNext_ > 0) {
        --loseNext_;
        lost = true;
    }
    if (lost) {
        ++counters_.framesLost;
        return finish(false);
    }
    const std::size_t reachable = reachableLocked();
    if (reachable == 0) return finish(false);  // no link

    // A copy of the whole frame, padding included, so the offsets found by parseFrame() hold in it
    // too.
    answer.assign(frame, frame + length);
    sortDatagramsLocked(frame);
    const std::int64_t nowNs = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    if (directoryStale_) refreshDirectoryLocked();
    bool changed = false;
    if (!everyDevice_.empty()) {
        // The call stands left of `||` so that it still runs once `changed` is true; the other way
        // round, the remaining devices would be skipped.
        for (std::size_t i = 0; i < reachable; ++i) changed = processDeviceLocked(i, answer.data(), nowNs, reachable) || changed;
    } else {
        // Only configured-address datagrams: the devices they address and
        // those with frame work; any other device would do nothing.
        visits_.clear();
        // Both lists go by address: walk them together, searching only past gaps.
        auto device = byAddress_.begin();
        // With datagrams for 1001 and 1003 and devices at 1001, 1002 and 1003, the first round
        // takes 1001 and stops at 1002; the second finds 1002 below 1003 and searches on from
        // there. Several devices with one address are all taken, and repeated datagrams for it are
        // stepped over.
        for (auto at = addressed_.begin(); at != addressed_.end();) {
            const std::uint16_t address = at->first;
            if (device != byAddress_.end() && device->first < address) {
                device = std::lower_bound(device, byAddress_.end(), address, [](const auto& a, std::uint16_t b) { return a.first < b; });
            }
            for (; device != byAddress_.end() && device->first == address; ++device) visits_.push_back(device->second);
            while (at != addressed_.end() && at->first == address) ++at;
        }
        // Devices with frame work must run frameStart() even when no datagram is for them.
        visits_.insert(visits_.end(), working_.begin(), working_.end());
        // Devices must be visited in chain order, and both unique() and the break below rely on
        // ascending indices.
        if (!std::is_sorted(visits_.begin(), visits_.end())) std::sort(visits_.begin(), visits_.end());
        // A device can be listed by station address, by alias and for its frame work, but must
        // handle the frame once.
        visits_.erase(std::unique(visits_.begin(), visits_.end()), visits_.end());
        for (const std::size_t i : visits_) {
            // The directory also lists devices behind a break; from the first such index on, none
            // is reachable.
            if (i >= reachable) break;
            changed = processDeviceLocked(i, answer.data(), nowNs, reachable) || changed;
        }
    }
    // The rebuild waits for the next frame, as this frame's devices have been chosen.
    if (changed) directoryStale_ = true;
    // The first device marks the source address as processed.
    answer[6] |= 0x02;
    ++counters_.framesAnswered;
    return finish(true);
}

// Splits the datagram indices into those for one configured address and those each device must
// see. FRMW belongs to the latter although it names an address, because the devices not addressed
// write its data.
void Segment::sortDatagramsLocked(const std::uint8_t* frame)
{
    everyDevice_.clear();
    addressed_.clear();
    for (std::size_t j = 0; j < datagrams_.size(); ++j) {
        const std::uint8_t* header = frame + datagrams_[j].offset;
        switch (static_cast<Command>(header[dg::kCommandOffset])) {
        case Command::Fprd:
        case Command::Fpwr:
        case Command::Fprw:
            addressed_.push_back({loadLe16(header + dg::kAdpOffset), j});
            break;
        default:
            everyDevice_.push_back(j);
            break;
        }
    }
    // Pairs sort by address and then by index, so datagrams for the same address stay in frame
    // order.
    std::sort(addressed_.begin(), addressed_.end());
    // The hint points into the list just rebuilt, so it starts over.
    nextAddressed_ = 0;
}

// Lists all devices, reachable or not, under their station address and also under an enabled alias
// that differs from it. The frame work noted in each slot is what processDeviceLocked() later
// compares against to notice a change.
void Segment::refreshDirectoryLocked()
{
    byAddress_.clear();
    working_.clear();
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        Slot& slot = devices_[i];
        const Device& device = *slot.device;
        byAddress_.push_back({device.stationAddress(), i});
        if (device.aliasEnabled() && device.alias() != device.stationAddress()) byAddress_.push_back({device.alias(), i});
        slot.frameWork = device.frameWork();
        if (slot.frameWork) working_.push_back(i);
    }
    std::sort(byAddress_.begin(), byAddress_.end());
    directoryStale_ = false;
}

bool Segment::processDeviceLocked(std::size_t index, std::uint8_t* frame, std::int64_t nowNs, std::size_t reachable)
{
    Slot& slot = devices_[index];
    // A silent device lets the frame pass untouched: no data, no working counter, no frame work.
    if (slot.silent) return false;
    Device& device = *slot.device;
    // The frame passes each device on its way out and again on its way back.
    constexpr std::int64_t kHopNs = 150;
    const auto at = static_cast<std::int64_t>(index);
    const auto last = static_cast<std::int64_t>(reachable) - 1;
    // With three reachable devices the frame passes at 0, 150 and 300 ns on its way out, and at
    // 450 and 600 ns past the second and the first on its way back. The last device turns it round
    // and gets -1 for no return pass.
    device.setFrameTime(nowNs + at * kHopNs, at < last ? nowNs + (2 * last - at) * kHopNs : -1);
    bool changed = false;
    if (device.frameWork()) {
        auto identity = [&device] { return std::tuple(device.stationAddress(), device.aliasEnabled(), device.alias()); };
        const auto before = identity();
        // Runs before the datagrams and may change the device's addresses, so
        // takeDatagramsLocked() must look them up afterwards.
        device.frameStart();
        changed = identity() != before;
    }
    changed = takeDatagramsLocked(device, frame) || changed;
    // True asks for a new directory: an address or alias changed, or frame work began or ended
    // since the directory was built.
    return changed || device.frameWork() != slot.frameWork;
}

// Returns true when a datagram changed the device's station address, alias or alias enable.
bool Segment::takeDatagramsLocked(Device& device, std::uint8_t* frame)
{
    // A configured-address read or write reaches only the device with that
    // station address or alias: the device takes the datagrams for everyone
    // and those for its addresses, in frame order. Should a datagram change
    // its addresses, it takes every later datagram and sees for itself.
    auto identity = [&device] { return std::tuple(device.stationAddress(), device.aliasEnabled(), device.alias()); };
    const auto before = identity();
    auto takeFrom = [&](std::size_t first) {
        for (std::size_t j = first; j < datagrams_.size(); ++j) {
            processDatagram(device, frame + datagrams_[j].offset, datagrams_[j].length, scratch_.data());
        }
    };
    if (addressed_.empty()) {
        // Datagrams for every device only: all of them, in order.
        for (std::size_t j = 0; j < datagrams_.size(); ++j) {
            processDatagram(device, frame + datagrams_[j].offset, datagrams_[j].length, scratch_.data());
            if (identity() != before) {
                // From here on the lists made for the old addresses no longer apply;
                // processDatagram() compares each address itself and leaves alone what is not for
                // the device.
                takeFrom(j + 1);
                return true;
            }
        }
        return false;
    }
    auto addressedTo = [this](std::uint16_t address) {
        // Most devices may have no datagram here; comparing with the lowest and highest address
        // spares them the search.
        if (addressed_.empty() || address < addressed_.front().first || address > addressed_.back().first) {
            return std::pair(addressed_.end(), addressed_.end());
        }
        // Devices mostly come in the order of their addresses: try where the last one ended.
        if (nextAddressed_ < addressed_.size() && addressed_[nextAddressed_].first == address) {
            auto first = addressed_.begin() + static_cast<std::ptrdiff_t>(nextAddressed_);
            auto last = first;
            while (last != addressed_.end() && last->first == address) ++last;
            // With datagrams for 1001, 1001 and 1002, the device at 1001 takes entries 0 and 1 and
            // leaves the hint at 2, where the device at 1002 finds its own at once. Out of order,
            // the binary search below gives the same range.
            nextAddressed_ = static_cast<std::size_t>(last - addressed_.begin());
            return std::pair(first, last);
        }
        return std::equal_range(addressed_.begin(), addressed_.end(), std::pair<std::uint16_t, std::size_t>(address, 0),
                                [](const auto& a, const auto& b) { return a.first < b.first; });
    };
    auto [station, stationEnd] = addressedTo(std::get<0>(before));
    // An alias equal to the station address would yield the same range again, so it counts as
    // none.
    auto [alias, aliasEnd] = std::get<1>(before) && std::get<2>(before) != std::get<0>(before)
                                 ? addressedTo(std::get<2>(before))
                                 : std::pair(addressed_.end(), addressed_.end());
    if (everyDevice_.empty() && station == stationEnd && alias == aliasEnd) return false;
    auto every = everyDevice_.begin();
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    // Merges three ascending index lists into frame order: with 1 for everyone and 0 and 2 for the
    // station address, the device takes 0, 1, 2. An exhausted list offers kNone, the largest
    // value, which wins only when all are done.
    for (;;) {
        const std::size_t next = std::min({every != everyDevice_.end() ? *every : kNone,
                                           station != stationEnd ? station->second : kNone,
                                           alias != aliasEnd ? alias->second : kNone});
        if (next == kNone) return false;
        if (every != everyDevice_.end() && *every == next) ++every;
        if (station != stationEnd && station->second == next) ++station;
        if (alias != aliasEnd && alias->second == next) ++alias;
        processDatagram(device, frame + datagrams_[next].offset, datagrams_[next].length, scratch_.data());
        if (identity() != before) {
            // Starts behind the current datagram, which must not be handled twice.
            takeFrom(next + 1);
            return true;
        }
    }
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
    // process() calls the observer under the same lock, so once this returns the earlier one is no
    // longer running. An empty observer turns observation off.
    observer_ = std::move(observer);
}

void Segment::setSilent(std::size_t index, bool silent)
{
    std::lock_guard lock(mutex_);
    // at() throws std::out_of_range for an unknown index, here and in the other calls that take
    // one.
    devices_.at(index).silent = silent;
}

void Segment::loseFrames(unsigned frames)
{
    std::lock_guard lock(mutex_);
    // Replaces what is left of an earlier count instead of adding to it; 0 cancels it.
    loseNext_ = frames;
}

// Also cuts off the devices behind this one, though they keep their own connected flag and return
// with it.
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
    // A device that was still connected is not powered on again, whatever `powerCycled` says.
    if (!slot.connected && powerCycled) slot.device->powerOn();
    slot.connected = true;
    updateLinksLocked();
}

void Segment::refuse(std::size_t index, std::uint16_t requestedState, std::uint16_t code, int times)
{
    std::lock_guard lock(mutex_);
    devices_.at(index).device->refuse(requestedState, code, times);
}

void Segment::setFaults(FaultSchedule schedule)
{
    std::lock_guard lock(mutex_);
    // A refusal waits, inert, in its device's list until its fault is on.
    std::vector<std::size_t> refusalSlots(schedule.size());
    for (std::size_t i = 0; i < schedule.size(); ++i) {
        const Fault& f = schedule[i];
        // A refusal for a device that does not exist is left out, and its slot number stays at an
        // unused 0.
        if (f.kind != FaultKind::Refuse || f.device >= devices_.size()) continue;
        auto& refusals = devices_[f.device].device->behaviour().refusals;
        // The index the entry is about to get, by which faultRefusal() finds it later.
        refusalSlots[i] = refusals.size();
        refusals.push_back({f.state, f.code, 0});
    }
    // Built before the old run is stopped, so an exception here leaves the current schedule in
    // force.
    FaultRun run(std::move(schedule), devices_.size(), std::move(refusalSlots));
    FaultActions actions(*this);
    faults_.stop(actions);
    faults_ = std::move(run);
}

bool Segment::faultActive(std::size_t index) const
{
    std::lock_guard lock(mutex_);
    return faults_.active(index);
}

}  // namespace ecsim
