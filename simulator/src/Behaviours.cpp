/*
 * Gives a device its active side by attaching hooks, frame hooks and a transition guard that work
 * on its memory. The SII image is parsed once at installation, and the closures keep what they
 * need of it, sharing state through shared pointers. Sync managers are not stored as objects:
 * programmed() decodes the registers, and the mailbox, process data and checks build on its
 * result. Mailbox and clock act when the master touches certain addresses, while process data
 * moves in a frame hook.
 */
#include "Behaviours.hpp"

#include "ecsim/Coe.hpp"
#include "ecsim/SiiImage.hpp"

#include <ecprotocol/Protocol.hpp>

#include <algorithm>
#include <deque>

namespace ecsim {

namespace reg = ecprotocol::reg;
namespace smr = ecprotocol::sm;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A sync manager as the master programmed it.
struct ProgrammedSm {
    std::uint16_t start = 0;
    std::uint16_t length = 0;
    std::uint8_t control = 0;
    bool enabled = false;
    // Only meaningful for an enabled sync manager: with length 0 it would give the address before
    // start.
    std::uint16_t last() const { return static_cast<std::uint16_t>(start + length - 1); }
};

// Reads the registers afresh, so a result is a snapshot and must be taken again after they change.
// Enabled takes more than the activate bit: the area must be non-empty and end inside the device's
// memory, so callers may loop over it unchecked. The sum is made in 32 bits, since 0xF000 + 0x2000
// would wrap to 0x1000 in 16.
ProgrammedSm programmed(const Device& d, unsigned n)
{
    const auto base = static_cast<std::uint16_t>(reg::kSm0 + n * reg::kSmSize);
    ProgrammedSm sm;
    sm.start = d.peek16(base + smr::kStartOffset);
    sm.length = d.peek16(base + smr::kLengthOffset);
    sm.control = d.peek(base + smr::kControlOffset);
    sm.enabled = (d.peek(base + smr::kActivateOffset) & smr::kActivateEnable) != 0 && sm.length > 0 &&
                 static_cast<std::uint32_t>(sm.start) + sm.length <= Device::kMemorySize;
    return sm;
}

// Whether an access touches the byte `at`. 128 bytes from 0x1000 end at 0x107F, so they cover that
// byte but not 0x1080.
bool covers(std::uint16_t address, std::size_t length, std::uint16_t at)
{
    return length > 0 && address <= at && address + length - 1 >= at;
}

// The mailbox: mails written into SM0 go to the CoE server; its answers
// are handed out through SM1 one at a time, with the repeat handshake.
struct Mailbox {
    std::shared_ptr<CoeServer> server;
    // Answers waiting until the master has emptied SM1.
    std::deque<Bytes> queue;
    // The last mail put into SM1, kept after it was read so that a repeat request can show it
    // again.
    Bytes posted;

    // Fills the whole SM1 area: a shorter mail is padded with zeros, so nothing of the previous
    // one shows, and a longer one is cut at the area's length.
    void post(Device& d, const Bytes& mail)
    {
        const ProgrammedSm sm = programmed(d, 1);
        if (!sm.enabled) return;
        for (std::size_t i = 0; i < sm.length; ++i) d.poke(static_cast<std::uint16_t>(sm.start + i), i < mail.size() ? mail[i] : 0);
        d.poke(reg::kSm1Status, d.peek(reg::kSm1Status) | smr::kStatusMailboxFull);
        posted = mail;
    }
    void next(Device& d)
    {
        // A mail the master has not fetched yet must not be overwritten; read() calls again once
        // the area is free.
        if (queue.empty() || (d.peek(reg::kSm1Status) & smr::kStatusMailboxFull) != 0) return;
        Bytes mail = std::move(queue.front());
        queue.pop_front();
        post(d, mail);
    }
    // Called for writes anywhere behind the registers, but a mail counts as complete only when the
    // last byte of SM0 is written. One written in several pieces is therefore handled once, with
    // its final piece.
    void written(Device& d, std::uint16_t address, std::size_t length)
    {
        const ProgrammedSm in = programmed(d, 0);
        if (!in.enabled || (in.control & smr::kModeMask) != smr::kModeMailbox || !covers(address, length, in.last())) return;
        const ProgrammedSm out = programmed(d, 1);
        if (!out.enabled) return;
        // The server has to know the size of SM1 before it builds answers, as the master may have
        // programmed another length than the SII gives.
        server->setMailboxSize(out.length);
        Bytes mail(in.length);
        for (std::size_t i = 0; i < mail.size(); ++i) mail[i] = d.peek(static_cast<std::uint16_t>(in.start + i));
        for (Bytes& answer : server->handle(mail.data(), mail.size())) queue.push_back(std::move(answer));
        next(d);
    }
    // Reading the last byte of SM1 empties the mailbox; a read that stops short leaves the mail in
    // place. It must run after the bytes were taken, because next() may fill the area with the
    // following answer.
    void read(Device& d, std::uint16_t address, std::size_t length)
    {
        const ProgrammedSm out = programmed(d, 1);
        if (!out.enabled || !covers(address, length, out.last())) return;
        if ((d.peek(reg::kSm1Status) & smr::kStatusMailboxFull) == 0) return;
        d.poke(reg::kSm1Status, d.peek(reg::kSm1Status) & ~smr::kStatusMailboxFull);
        next(d);
    }
    void configured(Device& d)
    {
        // Switching SM1 off drops all pending answers and the repeat state, so a master that
        // starts over does not receive mails from before.
        if (!programmed(d, 1).enabled) {
            queue.clear();
            posted.clear();
            d.poke(reg::kSm1Status, d.peek(reg::kSm1Status) & ~smr::kStatusMailboxFull);
            d.poke(reg::kSm1PdiControl, 0);
            return;
        }
        // A toggled repeat bit asks for the last answer again.
        const std::uint8_t repeat = d.peek(reg::kSm1Activate) & smr::kActivateRepeat;
        // Request and acknowledge are compared in place, which needs both masks to be the same
        // bit. With request 1 and acknowledge 0 the mail is posted again and the acknowledge
        // becomes 1; writing the same request again then does nothing.
        if (repeat != (d.peek(reg::kSm1PdiControl) & smr::kPdiRepeatAck)) {
            if (!posted.empty()) post(d, Bytes(posted));
            d.poke(reg::kSm1PdiControl, static_cast<std::uint8_t>((d.peek(reg::kSm1PdiControl) & ~smr::kPdiRepeatAck) | repeat));
        }
    }
};

// Mapped entries read their value from the process data of their sync manager.
void connectProcessData(Device& device, ObjectDictionary& od, const SiiFields& sii)
{
    for (const std::vector<SiiPdo>* pdos : {&sii.rxPdos, &sii.txPdos}) {
        // The next free bit in each sync manager, counted separately for outputs and inputs.
        std::vector<unsigned> offsets(16, 0);
        for (const SiiPdo& pdo : *pdos) {
            if (pdo.syncManager >= offsets.size()) continue;
            for (const SiiPdoEntry& e : pdo.entries) {
                const unsigned offset = offsets[pdo.syncManager];
                // Advanced before the checks below, so gaps and entries missing from the
                // dictionary still take their room: entries of 1, 7 (a gap) and 16 bits lie at 0,
                // 1 and 8.
                offsets[pdo.syncManager] += e.bits;
                const auto object = od.objects.find(e.index);
                if (e.index == 0 || object == od.objects.end()) continue;
                const auto entry = object->second.entries.find(e.subIndex);
                if (entry == object->second.entries.end()) continue;
                const unsigned n = pdo.syncManager;
                const unsigned bits = e.bits;
                // A plain pointer, so the device must stay at its address for as long as the
                // dictionary is in use.
                const Device* d = &device;
                // Evaluated at each call, with the sync manager as programmed then. The bits are
                // moved down to bit 0: a 4-bit entry at offset 12 comes from bits 4 to 7 of the
                // second byte. An entry that does not fit reads as zeros.
                entry->second.live = [d, n, offset, bits] {
                    Bytes value((bits + 7) / 8, 0);
                    const ProgrammedSm sm = programmed(*d, n);
                    if (!sm.enabled || offset + bits > 8u * sm.length) return value;
                    for (unsigned b = 0; b < bits; ++b) {
                        const unsigned at = offset + b;
                        if ((d->peek(static_cast<std::uint16_t>(sm.start + at / 8)) >> (at % 8)) & 1u) value[b / 8] |= static_cast<std::uint8_t>(1u << (b % 8));
                    }
                    return value;
                };
            }
        }
    }
}

void installMailbox(Device& device, const SiiFields& sii)
{
    if (sii.receive.size == 0 || sii.send.size == 0 || (sii.mailboxProtocols & ecprotocol::mailbox::kProtocolCoe) == 0) return;
    auto mailbox = std::make_shared<Mailbox>();
    ObjectDictionary od = dictionaryFromSii(sii);
    // Must come before the dictionary is moved into the server.
    connectProcessData(device, od, sii);
    mailbox->server = std::make_shared<CoeServer>(std::move(od), sii.send.size);
    device.setCoe(mailbox->server);
    // The master chooses where the mailboxes lie, so the hook spans everything behind the
    // registers and written() and read() compare the addresses themselves.
    device.addHook({reg::kRegisterSpaceSize, 0xFFFF, nullptr,
                    [mailbox](Device& d, std::uint16_t a, std::size_t n) { mailbox->written(d, a, n); },
                    [mailbox](Device& d, std::uint16_t a, std::size_t n) { mailbox->read(d, a, n); }});
    device.addHook({reg::kSm0, reg::kSm0 + 2 * reg::kSmSize - 1, nullptr,
                    [mailbox](Device& d, std::uint16_t, std::size_t) { mailbox->configured(d); }, nullptr});
}

// Input entries by sync manager, with their bit offsets there.
struct InputEntry {
    unsigned syncManager;
    unsigned bitOffset;
    unsigned bits;
};

// Writes the low `bits` bits of the value, at most 64, and leaves neighbouring bits alone. With
// offset 4 and 12 bits, the first four go singly into the upper half of byte 0, then the other
// eight as one poke into byte 1.
void writeBits(Device& d, std::uint16_t base, unsigned offset, unsigned bits, std::uint64_t value)
{
    for (unsigned b = 0; b < bits && b < 64; ++b) {
        const auto at = static_cast<std::uint16_t>(base + (offset + b) / 8);
        const unsigned bit = (offset + b) % 8;
        if (bit == 0 && b + 8 <= bits && b + 8 <= 64) {  // a whole byte at once
            d.poke(at, static_cast<std::uint8_t>(value >> b));
            // The loop's own increment makes it 8.
            b += 7;
            continue;
        }
        const bool on = (value >> b) & 1u;
        d.poke(at, static_cast<std::uint8_t>((d.peek(at) & ~(1u << bit)) | (on ? 1u << bit : 0u)));
    }
}

// Buffered mode tells process data from mailboxes, and the direction bit tells outputs from
// inputs.
bool processSm(const ProgrammedSm& sm, bool outputs)
{
    return sm.enabled && (sm.control & smr::kModeMask) == smr::kModeBuffered &&
           ((sm.control & smr::kDirectionMask) == smr::kDirectionWrite) == outputs;
}

void installProcess(Device& device, const SiiFields& sii)
{
    const ProcessBehaviour behaviour = device.behaviour().process;
    if (behaviour == ProcessBehaviour::Loopback) {
        // Inputs show the outputs of the cycle before. Which sync managers
        // carry them is found again only after their registers changed.
        struct Route {
            // Starts at the highest value so that it differs from the device's count and the first
            // frame searches.
            std::uint64_t writes = ~std::uint64_t{0};
            std::uint16_t from = 0;
            std::uint16_t to = 0;
            std::size_t length = 0;  // 0: nothing to copy
        };
        auto route = std::make_shared<Route>();
        device.addFrameHook([route](Device& d) {
            if (route->writes != d.mappingWrites()) {
                route->writes = d.mappingWrites();
                // Cleared first, so that without a matching pair nothing is copied between
                // addresses that no longer hold.
                route->length = 0;
                const unsigned count = std::min<unsigned>(d.esc().smCount, 16);
                int out = -1;
                int in = -1;
                // SM0 and SM1 belong to the mailbox. The first match in each direction wins.
                for (unsigned n = 2; n < count; ++n) {
                    const ProgrammedSm sm = programmed(d, n);
                    if (out < 0 && processSm(sm, true)) out = static_cast<int>(n);
                    if (in < 0 && processSm(sm, false)) in = static_cast<int>(n);
                }
                if (out >= 0 && in >= 0) {
                    // The shorter area sets the length: 8 bytes of outputs and 6 of inputs copy 6.
                    const ProgrammedSm from = programmed(d, static_cast<unsigned>(out));
                    const ProgrammedSm to = programmed(d, static_cast<unsigned>(in));
                    *route = {d.mappingWrites(), from.start, to.start, std::min(from.length, to.length)};
                }
            }
            if (route->length == 0) return;
            d.copyWithin(route->from, route->to, route->length);
        });
    } else if (behaviour == ProcessBehaviour::Counter) {
        std::vector<InputEntry> entries;
        std::vector<unsigned> offsets(16, 0);
        for (const SiiPdo& pdo : sii.txPdos) {
            if (pdo.syncManager >= offsets.size()) continue;
            for (const SiiPdoEntry& e : pdo.entries) {
                if (e.index != 0) entries.push_back({pdo.syncManager, offsets[pdo.syncManager], e.bits});
                // Gaps get no entry but still move the offset on.
                offsets[pdo.syncManager] += e.bits;
            }
        }
        struct Count {
            std::uint64_t reads = 0;  // logical reads seen
            std::uint64_t count = 0;
            // Where each entry goes (-1: nowhere), as of these sync-manager writes.
            std::uint64_t writes = ~std::uint64_t{0};
            std::vector<std::int32_t> bases;
        };
        auto state = std::make_shared<Count>();
        state->bases.resize(entries.size());
        device.addFrameHook([entries, state](Device& d) {
            // The count moves only if there were logical reads since the last look, and then by
            // one, however many there were.
            if (d.logicalReads() == state->reads) return;
            state->reads = d.logicalReads();
            const std::uint64_t count = ++state->count;
            for (std::size_t k = 0; k < entries.size(); ++k) {
                const InputEntry& e = entries[k];
                // Found again once the registers changed, also by an entry written before.
                if (state->writes != d.mappingWrites()) {
                    state->writes = d.mappingWrites();
                    for (std::size_t j = k; j < entries.size(); ++j) {
                        const ProgrammedSm sm = programmed(d, entries[j].syncManager);
                        // The entry's last byte must lie inside the sync manager: 8 bits at offset
                        // 12 need (12 + 8 + 7) / 8 = 3 bytes.
                        const bool fits = processSm(sm, false) && (entries[j].bitOffset + entries[j].bits + 7) / 8 <= sm.length;
                        state->bases[j] = fits ? sm.start : -1;
                    }
                }
                if (state->bases[k] < 0) continue;
                // Bit-sized entries show the bits of the count at their place.
                const std::uint64_t value = e.bits < 8 ? count >> (e.bitOffset % 8) : count;
                writeBits(d, static_cast<std::uint16_t>(state->bases[k]), e.bitOffset, e.bits, value);
            }
        });
    }
}

// The distributed clock: local time = the segment's clock + an offset of the
// device's own + the drift correction that writes of the system time make.
struct Clock {
    std::int64_t base = 0;
    std::int64_t correction = 0;

    std::int64_t local(std::int64_t t) const { return t + base + correction; }
    // The time at which the current frame arrived, not the time of the call, plus the offset the
    // master wrote.
    std::uint64_t system(const Device& d) const
    {
        return static_cast<std::uint64_t>(local(d.frameArrival())) + d.peek64(reg::kDcSystemTimeOffset);
    }
};

void installClock(Device& device)
{
    if (!device.esc().dc) return;
    // The base follows from the identity, so it is the same in every run: serial 15 and product
    // 100 give 3 * 1,000,000,000 + 3 * 12,345 = 3,000,037,035.
    auto clock = std::make_shared<Clock>();
    // Devices power up at different times.
    clock->base = 1'000'000'000LL * (1 + device.identity().serial % 13) + 12'345 * (device.identity().product % 97);

    // A write of receive time port 0 latches the times of this frame at every port.
    device.addHook({reg::kDcReceiveTime0, reg::kDcReceiveTime0 + 3, nullptr,
                    [clock](Device& d, std::uint16_t, std::size_t) {
                        const std::int64_t arrival = clock->local(d.frameArrival());
                        // The port registers hold only the low 32 bits of the local time, without
                        // the master's offset; the full value goes to the 64-bit register below.
                        d.poke32(reg::kDcReceiveTime0, static_cast<std::uint32_t>(arrival));
                        // A negative return time means that nothing came back through port 1,
                        // which then shows 0.
                        d.poke32(reg::kDcReceiveTime1, d.frameReturn() >= 0 ? static_cast<std::uint32_t>(clock->local(d.frameReturn())) : 0);
                        d.poke32(reg::kDcReceiveTime2, 0);
                        d.poke32(reg::kDcReceiveTime3, 0);
                        d.poke64(reg::kDcReceiveTimeEcat, static_cast<std::uint64_t>(arrival));
                    }, nullptr});
    device.addHook({reg::kDcSystemTime, reg::kDcSystemTime + 7,
                    [clock](Device& d, std::uint16_t, std::size_t) { d.poke64(reg::kDcSystemTime, clock->system(d)); },
                    [clock](Device& d, std::uint16_t address, std::size_t length) {
                        // The written time plus the delay to this device against its own:
                        // the difference shows in 0x092C and pulls the clock a little.
                        const std::uint64_t own = clock->system(d);
                        const std::uint64_t written = d.peek64(reg::kDcSystemTime) +
                                                      d.peek32(reg::kDcSystemTimeDelay);
                        // Only a write of all eight bytes gives a full 64-bit time. Otherwise the
                        // low halves are compared as a signed difference, which survives a wrap: 5
                        // written against 0xFFFFFFFB gives 10.
                        const bool full = address == reg::kDcSystemTime && length >= 8;
                        const std::int64_t diff = full ? static_cast<std::int64_t>(written - own)
                                                       : static_cast<std::int32_t>(static_cast<std::uint32_t>(written) - static_cast<std::uint32_t>(own));
                        const std::uint64_t magnitude = static_cast<std::uint64_t>(diff < 0 ? -(diff + 1) + 1 : diff);
                        // Sign and magnitude, not two's complement: a difference of -5 shows as
                        // 0x80000005, and magnitudes beyond 31 bits are capped.
                        d.poke32(reg::kDcSystemTimeDifference,
                                 (diff < 0 ? 0x80000000u : 0u) | static_cast<std::uint32_t>(std::min<std::uint64_t>(magnitude, 0x7FFFFFFF)));
                        // An eighth of the difference, limited per write: 800 moves the clock by
                        // 100, 1,000,000 only by 10,000, and anything under 8 not at all.
                        clock->correction += std::clamp<std::int64_t>(diff / 8, -10'000, 10'000);
                        // The register goes back to the device's own, now corrected time in place
                        // of what was written.
                        d.poke64(reg::kDcSystemTime, clock->system(d));
                    }});
    // With cyclic operation on, the start time shows the next SYNC0 pulse.
    device.addHook({reg::kDcStartTime0, reg::kDcStartTime0 + 7,
                    [clock](Device& d, std::uint16_t, std::size_t) {
                        const std::uint32_t cycle = d.peek32(reg::kDcCycleTime0);
                        // Leaves the start time as written while SYNC0 is off, and keeps a zero
                        // cycle out of the division below.
                        if ((d.peek(reg::kDcSyncActivation) & 0x01) == 0 || cycle == 0) return;
                        const std::uint64_t now = clock->system(d);
                        std::uint64_t start = d.peek64(reg::kDcStartTime0);
                        // Moves on by whole cycles, so the phase stays: start 1000, cycle 400 and
                        // now 1900 give 2200. A pulse due exactly now after earlier ones is passed
                        // over too: now 1800 also gives 2200.
                        if (start < now) start += ((now - start) / cycle + 1) * cycle;
                        d.poke64(reg::kDcStartTime0, start);
                    }, nullptr});
}

// Bits a sync manager must carry: the PDOs assigned to it over CoE, else the
// ones the SII gives it.
unsigned assignedBits(const Device& d, const SiiFields& sii, unsigned n)
{
    unsigned bits = 0;
    if (d.coe() != nullptr) {
        const ObjectDictionary& od = d.coe()->dictionary();
        const auto assign = static_cast<std::uint16_t>(ecprotocol::coe::kPdoAssignment + n);
        const ObjectEntry* count = od.find(assign, 0);
        // No assignment object means 0 bits, which the caller takes as nothing to check; the SII
        // is not consulted instead.
        if (count == nullptr || count->value.empty()) return 0;
        // The test for 0 ends the loop when a count of 255 makes the 8-bit index wrap.
        for (std::uint8_t i = 1; i <= count->value[0] && i != 0; ++i) {
            const ObjectEntry* pdo = od.find(assign, i);
            if (pdo == nullptr || pdo->value.size() < 2) continue;
            const std::uint16_t index = static_cast<std::uint16_t>(pdo->value[0] | (pdo->value[1] << 8));
            const ObjectEntry* entries = od.find(index, 0);
            if (entries == nullptr || entries->value.empty()) continue;
            for (std::uint8_t e = 1; e <= entries->value[0] && e != 0; ++e) {
                const ObjectEntry* entry = od.find(index, e);
                // The low byte of a mapping entry is its length in bits and is stored first:
                // 0x60000110 adds 16.
                if (entry != nullptr && !entry->value.empty()) bits += entry->value[0];
            }
        }
        return bits;
    }
    for (const SiiPdo& pdo : (n < sii.syncManagers.size() && sii.syncManagers[n].type == kSmOutputs) ? sii.rxPdos : sii.txPdos) {
        if (pdo.syncManager == n) bits += pdo.bits();
    }
    return bits;
}

// Like real devices, refuses Safe-Op when a process-data sync manager does
// not fit its PDOs.
void installChecks(Device& device, const SiiFields& sii)
{
    // The fields are captured by value, as the guard outlives the parsed copy in
    // installBehaviours().
    device.addTransitionGuard([sii](Device& d, std::uint16_t from, std::uint16_t to) -> std::uint16_t {
        if (to != ecprotocol::al::kSafeOp || from != ecprotocol::al::kPreOp) return 0;
        for (unsigned n = 0; n < sii.syncManagers.size() && n < 16; ++n) {
            const std::uint8_t type = sii.syncManagers[n].type;
            if (type != kSmOutputs && type != kSmInputs) continue;
            // Rounded up to whole bytes: 12 bits need 2. The length must then match exactly, so a
            // sync manager that is too long is refused as well.
            const unsigned bytes = (assignedBits(d, sii, n) + 7) / 8;
            const ProgrammedSm sm = programmed(d, n);
            if (bytes > 0 && (!sm.enabled || sm.length != bytes)) return type == kSmOutputs ? 0x001D : 0x001E;
        }
        return 0;
    });
}

}  // namespace

void installBehaviours(Device& device)
{
    // A snapshot: later changes to the image do not reach the behaviours installed from it.
    const SiiFields sii = parseSiiImage(device.sii());
    installMailbox(device, sii);
    installChecks(device, sii);
    installProcess(device, sii);
    installClock(device);
}

}  // namespace ecsim
