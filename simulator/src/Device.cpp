/*
 * Simulates one EtherCAT device as a flat byte memory whose registers react through hooks.
 * masterRead and masterWrite copy bytes and run the hooks whose ranges the access touches, while
 * logical() reaches the same memory through the FMMUs and runs no hooks. The AL state lives in
 * members and is copied to its registers after a change. Writes into the mapping range raise
 * mappingWrites_, which tells logical() to decode the FMMUs again. A delayed state change
 * completes only in frameStart(), so that has to be called for every frame.
 */
#include "ecsim/Device.hpp"

#include "Behaviours.hpp"
#include "ecsim/Coe.hpp"

#include <ecprotocol/Protocol.hpp>

#include <algorithm>
#include <array>
#include <cstring>

namespace ecsim {

namespace reg = ecprotocol::reg;
namespace al = ecprotocol::al;
namespace eep = ecprotocol::eeprom;
using ecprotocol::loadLe16;
using ecprotocol::loadLe32;

namespace {

// Registers the master can read but not write: ESC information, alias, DL
// status, AL status and code, PDI control.
struct Range {
    std::uint16_t first;
    std::uint16_t last;
};
constexpr Range kReadOnly[] = {
    {0x0000, 0x000F}, {0x0012, 0x0013}, {0x0110, 0x0111}, {0x0130, 0x0135}, {0x0140, 0x0141}, {0x0501, 0x0501},
};

// Nothing above this is read-only (the sync managers end below it).
constexpr std::uint16_t kReadOnlyLast = reg::kSm0 + 16 * reg::kSmSize - 1;

// Sync-manager status and PDI control bytes are the device's own.
bool syncManagerOwned(std::uint16_t address)
{
    if (address < reg::kSm0 || address >= reg::kSm0 + 16 * reg::kSmSize) return false;
    // The sync managers lie back to back, so the remainder is the offset within one of them,
    // whichever it is.
    const unsigned offset = (address - reg::kSm0) % reg::kSmSize;
    return offset == ecprotocol::sm::kStatusOffset || offset == ecprotocol::sm::kPdiControlOffset;
}

bool overlaps(std::uint16_t address, std::size_t length, std::uint16_t first, std::uint16_t last)
{
    // Both ends are inclusive: address 0x0120 with length 2 covers 0x0120 and 0x0121. The length
    // test comes first because 0 + 0 - 1 would wrap to a huge end and match nearly everything.
    return length > 0 && address <= last && address + length - 1 >= first;
}

// Datagrams carry a few bytes as a rule: those go without a call.
[[gnu::always_inline]] inline void copyBytes(std::uint8_t* to, const std::uint8_t* from, std::size_t n)
{
    // Copies the first and the last word, which may overlap, so one pair covers every length from
    // one word to two. With n = 5 and a 4-byte word, bytes 0 to 3 and then 1 to 4 are copied. The
    // argument serves only for its size. Source and destination must not overlap.
    auto two = [&](auto word) {
        std::memcpy(to, from, sizeof word);
        std::memcpy(to + n - sizeof word, from + n - sizeof word, sizeof word);
    };
    if (n > 16) {
        std::memcpy(to, from, n);
    } else if (n >= 8) {
        two(std::uint64_t{});
    } else if (n >= 4) {
        two(std::uint32_t{});
    } else if (n >= 2) {
        two(std::uint16_t{});
    } else if (n == 1) {
        *to = *from;
    }
}

bool validState(std::uint16_t state)
{
    switch (state) {
    case al::kInit:
    case al::kPreOp:
    case al::kBoot:
    case al::kSafeOp:
    case al::kOp:
        return true;
    default:
        return false;
    }
}

// Transitions a device accepts; anything else is refused with 0x0011.
bool validTransition(std::uint16_t from, std::uint16_t to)
{
    // Init can be reached from every state, and asking for the present state is no error. Going up
    // takes one step at a time: PreOp to Op is refused because SafeOp lies between.
    if (to == al::kInit || to == from) return true;
    switch (from) {
    case al::kInit:
        return to == al::kPreOp || to == al::kBoot;
    case al::kPreOp:
        return to == al::kSafeOp;
    case al::kSafeOp:
        return to == al::kPreOp || to == al::kOp;
    case al::kOp:
        return to == al::kPreOp || to == al::kSafeOp;
    default:  // Boot goes to Init only
        return false;
    }
}

}  // namespace

Device::Device(DeviceSpec spec) : spec_(std::move(spec)), memory_(kMemorySize, 0)
{
    // Hooks run in the order they were added, so the base hooks come before any that
    // installBehaviours adds. The registers are filled before the behaviours are installed.
    installBaseHooks();
    powerOn();
    installBehaviours(*this);
}

void Device::HookIndex::add(const RegionHook& hook, std::uint32_t index)
{
    ranges.push_back({hook.first, hook.last, index});
    // The blocks only narrow down which accesses look at the ranges.
    const unsigned last = std::max(hook.first, hook.last) >> 8;
    // One bit stands for 256 bytes of address space: a hook on 0x0502 sets bit 5 of blocks[0]. A
    // hook that spans several blocks sets the bit of each.
    for (unsigned block = std::min(hook.first, hook.last) >> 8; block <= last; ++block) blocks[block / 64] |= std::uint64_t{1} << (block % 64);
}

// A cheap first test that may say yes for a hook that merely shares a block with the access, but
// never misses one. The access must already be cut to the memory, as the block number is used as
// an index unchecked.
inline bool Device::HookIndex::reaches(std::uint16_t address, std::size_t length) const
{
    if (length == 0) return false;
    const unsigned last = (address + length - 1) >> 8;
    for (unsigned block = address >> 8; block <= last; ++block) {
        if ((blocks[block / 64] >> (block % 64)) & 1u) return true;
    }
    return false;
}

void Device::addHook(RegionHook hook)
{
    const auto index = static_cast<std::uint32_t>(hooks_.size());
    // A hook is listed only under the callbacks it has, so runHooks can call without testing for
    // an empty one. The number stored is the place the hook gets in hooks_, which is why it is
    // taken before the push.
    if (hook.beforeRead) beforeRead_.add(hook, index);
    if (hook.afterWrite) afterWrite_.add(hook, index);
    if (hook.afterRead) afterRead_.add(hook, index);
    hooks_.push_back(std::move(hook));
}

inline void Device::runHooks(const HookIndex& index, HookCall call, std::uint16_t address, std::size_t length)
{
    if (!index.reaches(address, length)) return;
    // The exact ranges decide here, after the coarse block test. A hook must not call addHook, as
    // that would grow the list being walked.
    for (const HookIndex::Range& r : index.ranges) {
        if (overlaps(address, length, r.first, r.last)) (hooks_[r.hook].*call)(*this, address, length);
    }
}

void Device::copyWithin(std::uint16_t from, std::uint16_t to, std::size_t length)
{
    // The higher of the two addresses sets the limit, so neither the source nor the destination
    // runs past the memory.
    length = std::min<std::size_t>(length, kMemorySize - std::max(from, to));
    if (length == 0) return;
    if (overlaps(to, length, kMappingFirst, kMappingLast)) ++mappingWrites_;
    if (to <= from || to >= from + length) {
        std::memmove(&memory_[to], &memory_[from], length);  // what a forward copy gives here
        return;
    }
    // The destination starts inside the source, so bytes already written are read again and the
    // beginning repeats. Copying 4 bytes from 0x1000 to 0x1001 fills all four with the byte at
    // 0x1000. memmove would keep the old values instead.
    for (std::size_t i = 0; i < length; ++i) memory_[to + i] = memory_[from + i];
}

void Device::powerOn()
{
    // Clearing the memory also wipes the FMMU registers, so the decoded copies in logical() must
    // not be used again.
    ++mappingWrites_;
    std::fill(memory_.begin(), memory_.end(), 0);
    const EscConfig& esc = spec_.esc;
    memory_[reg::kType] = esc.type;
    memory_[reg::kRevision] = esc.revision;
    poke16(reg::kBuild, esc.build);
    memory_[reg::kFmmuCount] = esc.fmmuCount;
    memory_[reg::kSmCount] = esc.smCount;
    memory_[reg::kRamSize] = esc.ramKiB;
    memory_[reg::kPortDescriptor] = esc.portDescriptor;
    // The DC bit follows esc.dc alone, whatever the configured feature word says about it.
    std::uint16_t features = esc.features & ~ecprotocol::kFeatureDc;
    if (esc.dc) features |= ecprotocol::kFeatureDc;
    poke16(reg::kEscFeatures, features);

    // What the ESC loads from the EEPROM: PDI control and configuration
    // (word 0) and the station alias (word 4).
    auto siiWord = [this](std::size_t word) -> std::uint16_t {
        // Word n takes bytes 2n and 2n + 1, so word 4 needs an image of at least 10 bytes. A
        // shorter image gives 0. The image itself is not reset here, so words the master has
        // written survive a power cycle.
        if (2 * word + 1 >= spec_.sii.size()) return 0;
        return loadLe16(&spec_.sii[2 * word]);
    };
    poke16(reg::kPdiControl, siiWord(0));
    poke16(reg::kStationAlias, siiWord(4));

    poke16(reg::kEepromControl, eepromStatus());
    alStatus_ = al::kInit;
    alCode_ = 0;
    // A state change still waiting from before the power cycle must not complete after it.
    pending_ = false;
    eepromBusyLeft_ = 0;
    showAlStatus();
    // The port state is kept over a power cycle, but its register was just cleared and has to be
    // built again.
    setNextPortOpen(nextPortOpen_);
}

void Device::setNextPortOpen(bool open)
{
    nextPortOpen_ = open;
    // PDI operational, its watchdog not expired. Port 0 towards the master:
    // link and communication. Port 1: the same when a device follows, else
    // loop closed. Ports 2 and 3: closed.
    std::uint16_t status = 0x0003 | (1u << 4) | (1u << ecprotocol::kDlStatusCommunicationBit);
    if (open) {
        status |= (1u << 5) | (1u << (ecprotocol::kDlStatusCommunicationBit + 2));
    } else {
        status |= 1u << (ecprotocol::kDlStatusLoopBit + 2);
    }
    // Each port's loop and communication bits sit two places above those of the port before, so +4
    // and +6 are the loop bits of ports 2 and 3.
    status |= (1u << (ecprotocol::kDlStatusLoopBit + 4)) | (1u << (ecprotocol::kDlStatusLoopBit + 6));
    poke16(reg::kDlStatus, status);
}

bool Device::readOnly(std::uint16_t address) const
{
    for (const Range& r : kReadOnly) {
        if (address >= r.first && address <= r.last) return true;
    }
    return syncManagerOwned(address);
}

void Device::masterRead(std::uint16_t address, std::uint8_t* out, std::size_t length)
{
    // A read past the end is cut short, and the rest of the caller's buffer keeps what it held.
    length = std::min<std::size_t>(length, kMemorySize - address);
    // These hooks can still change what the master gets, as the EEPROM status does. The ones after
    // the copy can only affect later reads.
    runHooks(beforeRead_, &RegionHook::beforeRead, address, length);
    copyBytes(out, &memory_[address], length);
    runHooks(afterRead_, &RegionHook::afterRead, address, length);
}

void Device::masterWrite(std::uint16_t address, const std::uint8_t* in, std::size_t length)
{
    length = std::min<std::size_t>(length, kMemorySize - address);
    if (overlaps(address, length, kMappingFirst, kMappingLast)) ++mappingWrites_;
    // The sync managers count as one block here, since their read-only bytes are scattered through
    // it. The address test comes first so that writes above the registers skip the list.
    const bool touchesReadOnly = address <= kReadOnlyLast &&
        (overlaps(address, length, reg::kSm0, static_cast<std::uint16_t>(reg::kSm0 + 16 * reg::kSmSize - 1)) ||
        std::any_of(std::begin(kReadOnly), std::end(kReadOnly),
                    [&](const Range& r) { return overlaps(address, length, r.first, r.last); }));
    if (!touchesReadOnly) {
        copyBytes(&memory_[address], in, length);
    } else {
        for (std::size_t i = 0; i < length; ++i) {
            const auto at = static_cast<std::uint16_t>(address + i);
            // Read-only bytes are dropped one by one and the rest of the datagram still lands. A
            // 2-byte write at 0x0500 stores the first byte and leaves 0x0501 as it was.
            if (!readOnly(at)) memory_[at] = in[i];
        }
    }
    // The hooks get the whole written range, including bytes that were dropped, and run once the
    // memory holds the new values.
    runHooks(afterWrite_, &RegionHook::afterWrite, address, length);
}

bool Device::mailboxAllows(std::uint16_t address, std::size_t length, bool read, bool write) const
{
    namespace s = ecprotocol::sm;
    for (unsigned n = 0; n < spec_.esc.smCount && n < 16; ++n) {
        const auto base = static_cast<std::uint16_t>(reg::kSm0 + n * reg::kSmSize);
        const std::uint16_t start = peek16(base + s::kStartOffset);
        const std::uint16_t size = peek16(base + s::kLengthOffset);
        const std::uint8_t control = memory_[base + s::kControlOffset];
        // The size must be tested before the overlap, because start + size - 1 would wrap for an
        // empty sync manager.
        if ((memory_[base + s::kActivateOffset] & s::kActivateEnable) == 0 || size == 0 ||
            (control & s::kModeMask) != s::kModeMailbox || !overlaps(address, length, start, static_cast<std::uint16_t>(start + size - 1))) {
            continue;
        }
        const bool full = (memory_[base + s::kStatusOffset] & s::kStatusMailboxFull) != 0;
        const bool masterWrites = (control & s::kDirectionMask) == s::kDirectionWrite;
        // A mailbox the master writes refuses every read, and a write while it is full. One the
        // master reads refuses every write, and a read while it is empty. One refusal is enough,
        // and an access that touches no active mailbox is allowed.
        if (masterWrites ? (read || full) : (write || !full)) return false;
    }
    return true;
}

// Returns bit 0 set when an FMMU took part in the read and bit 1 when one took part in the write,
// so 3 means both and 0 means the datagram passed this device by.
int Device::logical(std::uint32_t address, std::uint8_t* data, std::size_t length, bool read, bool write)
{
    if (length == 0) return 0;
    // Positions are counted in bits from here on. A 32-bit byte address times 8 needs 35 bits,
    // hence the 64-bit type.
    const std::uint64_t first = static_cast<std::uint64_t>(address) * 8;
    const std::uint64_t end = first + static_cast<std::uint64_t>(length) * 8;
    constexpr std::uint64_t kMemoryBits = kMemorySize * 8;

    // The bits [from, to) of the datagram that an FMMU maps, in FMMU order.
    struct Span {
        std::uint64_t from, to, logStart, physStart;
        bool reads, writes;
    };
    // Left uninitialised on purpose of speed at no risk to the loops below: only the first count
    // entries are read, and at most 16 FMMUs are decoded.
    std::array<Span, 16> spans;
    std::size_t count = 0;
    bool readBefore = false;
    bool writeAfterRead = false;
    int result = 0;
    // The FMMUs are decoded only when the mapping range has been written since the last time. Code
    // that changes those registers by another way has to raise mappingWrites_ as well, or the old
    // mapping stays in use.
    if (fmmusAt_ != mappingWrites_) {
        fmmusAt_ = mappingWrites_;
        fmmuCount_ = 0;
        for (unsigned n = 0; n < spec_.esc.fmmuCount && n < 16; ++n) {
            const std::uint16_t base = static_cast<std::uint16_t>(reg::kFmmu0 + n * reg::kFmmuSize);
            namespace f = ecprotocol::fmmu;
            const std::uint16_t mappedLength = loadLe16(&memory_[base + f::kLengthOffset]);
            if ((memory_[base + f::kActivateOffset] & 0x01) == 0 || mappedLength == 0) continue;
            const std::uint64_t logical = loadLe32(&memory_[base + f::kLogicalStartOffset]);
            // The end is exclusive. Logical address 0x1000 with length 2, start bit 0 and end bit
            // 7 gives bits 0x8000 to 0x8010. With length 1, start bit 2 and end bit 3 it gives
            // 0x8002 to 0x8004, which is two bits.
            fmmus_[fmmuCount_++] = {logical * 8 + (memory_[base + f::kLogicalStartBitOffset] & 0x07),
                                    (logical + mappedLength - 1) * 8 + (memory_[base + f::kLogicalEndBitOffset] & 0x07) + 1,
                                    static_cast<std::uint64_t>(loadLe16(&memory_[base + f::kPhysicalStartOffset])) * 8 +
                                        (memory_[base + f::kPhysicalStartBitOffset] & 0x07),
                                    memory_[base + f::kTypeOffset]};
        }
    }
    for (std::size_t n = 0; n < fmmuCount_; ++n) {
        namespace f = ecprotocol::fmmu;
        const std::uint8_t type = fmmus_[n].type;
        const bool reads = read && (type & f::kTypeRead) != 0;
        const bool writes = write && (type & f::kTypeWrite) != 0;
        if (!reads && !writes) continue;
        const std::uint64_t logStart = fmmus_[n].logStart;
        const std::uint64_t logEnd = fmmus_[n].logEnd;
        const std::uint64_t physStart = fmmus_[n].physStart;
        const std::uint64_t from = std::max(first, logStart);
        std::uint64_t to = std::min(end, logEnd);
        if (from >= to) continue;
        // Bits that would lie past the memory are left alone.
        to = physStart + (from - logStart) >= kMemoryBits ? from : std::min(to, logStart + (kMemoryBits - physStart));
        if (writes && to > from) {
            const std::uint64_t physFirst = (physStart + (from - logStart)) / 8;
            const std::uint64_t physLast = (physStart + (to - 1 - logStart)) / 8;
            // Process data can be mapped onto the FMMU registers themselves. The change counts
            // from the next call, since this one goes on with the FMMUs already decoded.
            if (physFirst <= kMappingLast && physLast >= kMappingFirst) ++mappingWrites_;
        }
        if (reads) result |= 1;
        if (writes) result |= 2;
        // readBefore is updated after this test, so an FMMU that both reads and writes does not
        // force a copy by itself. It stores the incoming bits before it reads them back.
        writeAfterRead = writeAfterRead || (writes && readBefore);
        readBefore = readBefore || reads;
        spans[count++] = {from, to, logStart, physStart, reads, writes};
    }

    // Writes take the data as it came; a read before a write changes it, so
    // then the writes take a copy.
    const std::uint8_t* incoming = data;
    if (writeAfterRead) {
        incoming_.assign(data, data + length);
        incoming = incoming_.data();
    }
    for (std::size_t k = 0; k < count; ++k) {
        const Span& s = spans[k];
        // Moves a range bit by bit, which works for any shift between logical and physical
        // position. Within a bit the write goes before the read, and neighbouring bits in both
        // bytes are kept.
        auto bits = [&](std::uint64_t from, std::uint64_t to) {
            for (std::uint64_t bit = from; bit < to; ++bit) {
                const std::uint64_t phys = s.physStart + (bit - s.logStart);
                const std::size_t di = static_cast<std::size_t>((bit - first) / 8);
                const unsigned db = static_cast<unsigned>((bit - first) % 8);
                const std::size_t mi = static_cast<std::size_t>(phys / 8);
                const unsigned mb = static_cast<unsigned>(phys % 8);
                if (s.writes) {
                    const bool value = (incoming[di] >> db) & 1u;
                    memory_[mi] = static_cast<std::uint8_t>((memory_[mi] & ~(1u << mb)) | (value ? 1u << mb : 0u));
                }
                if (s.reads) {
                    const bool value = (memory_[mi] >> mb) & 1u;
                    data[di] = static_cast<std::uint8_t>((data[di] & ~(1u << db)) | (value ? 1u << db : 0u));
                }
            }
        };
        // When the bit positions within the byte differ, every data byte straddles two memory
        // bytes and none can be copied whole.
        if (s.physStart % 8 != s.logStart % 8) {
            bits(s.from, s.to);
            continue;
        }
        // Logical and physical bits line up: whole bytes go as bytes.
        const std::uint64_t head = std::min(s.to, (s.from + 7) / 8 * 8);
        // A span of bits 3 to 21 gets head 8 and tail 16: bits 3 to 7 go singly, one byte is
        // copied, and bits 16 to 20 go singly. A span of bits 2 to 4 gets 4 for both, so the first
        // call does all the work.
        const std::uint64_t tail = std::max(head, s.to / 8 * 8);
        bits(s.from, head);
        if (tail > head) {
            // The divisions are exact, because head is a whole byte here, first always is, and the
            // physical position lines up with them.
            const std::size_t di = static_cast<std::size_t>((head - first) / 8);
            const std::size_t mi = static_cast<std::size_t>((s.physStart + (head - s.logStart)) / 8);
            const std::size_t n = static_cast<std::size_t>((tail - head) / 8);
            if (s.writes) copyBytes(&memory_[mi], incoming + di, n);
            if (s.reads) copyBytes(data + di, &memory_[mi], n);
        }
        bits(tail, s.to);
    }
    if ((result & 1) != 0) ++logicalReads_;
    return result;
}

void Device::installBaseHooks()
{
    addHook({reg::kAlControl, reg::kAlControl + 1, nullptr,
                      [](Device& d, std::uint16_t, std::size_t) { d.onAlControl(); }});
    // The command sits in the high byte of the control word; address and
    // data may come in the same write, so it runs after the whole write.
    addHook({reg::kEepromControl + 1, reg::kEepromControl + 1, nullptr,
                      [](Device& d, std::uint16_t, std::size_t) { d.onEepromCommand(); }});
    addHook({reg::kEepromControl, reg::kEepromControl + 1,
                      [](Device& d, std::uint16_t, std::size_t) { d.readEepromStatus(); }, nullptr});
    // Offered to the PDI, the device's own side takes the EEPROM (0x0501 bit 0)
    // until the master takes it back or forces access.
    addHook({reg::kEepromConfig, reg::kEepromConfig + 1, nullptr, [](Device& d, std::uint16_t, std::size_t) {
                          const std::uint8_t config = d.peek(reg::kEepromConfig);
                          const bool pdi = (config & eep::kConfigPdi) != 0 && (config & eep::kConfigForceEcat) == 0;
                          // The master cannot write this byte itself, so its requests take effect
                          // only through this hook. onEepromCommand tests the byte before it obeys
                          // a command.
                          d.poke(reg::kEepromConfig + 1, pdi ? 0x01 : 0x00);
                      }});
}

void Device::refuse(std::uint16_t requested, std::uint16_t code, int times)
{
    // A positive count is used up by refusals and ends at 0, which refuses nothing more. A
    // negative count never runs out. For the same state, the entry added first is used until it is
    // spent.
    spec_.behaviour.refusals.push_back({requested, code, times});
}

void Device::setAlStatus(std::uint16_t state, bool error, std::uint16_t code)
{
    // Sets the state without the checks of a master request, and drops a change still waiting so
    // that it cannot overwrite this one later.
    pending_ = false;
    alStatus_ = static_cast<std::uint16_t>((state & 0x0F) | (error ? al::kError : 0));
    alCode_ = code;
    showAlStatus();
}

void Device::showAlStatus()
{
    poke16(reg::kAlStatus, alStatus_);
    poke16(reg::kAlStatusCode, alCode_);
}

void Device::onAlControl()
{
    const std::uint16_t control = peek16(reg::kAlControl);
    const std::uint16_t requested = control & al::kStateMask;
    // The acknowledge is handled before the request, so a single write can clear the error and ask
    // for a new state.
    if ((control & al::kAcknowledge) != 0) {
        alStatus_ &= ~al::kError;
        alCode_ = 0;
    }
    showAlStatus();
    if (requested == al::kNone) return;

    const std::uint16_t current = alState();
    // A refusal keeps the present state and adds the error bit and code to it. It also cancels a
    // change that was still waiting.
    auto refuseWith = [this](std::uint16_t code) {
        pending_ = false;
        alStatus_ |= al::kError;
        alCode_ = code;
        showAlStatus();
    };
    // The order of the tests decides which code the master sees: an unknown state is reported as
    // such and not as an invalid change.
    if (!validState(requested)) return refuseWith(al::kCodeUnknownState);
    if (requested == al::kBoot && !spec_.behaviour.bootstrap) return refuseWith(al::kCodeBootstrapNotSupported);
    if (!validTransition(current, requested)) return refuseWith(al::kCodeInvalidStateChange);
    for (AlRefusal& refusal : spec_.behaviour.refusals) {
        if (refusal.requested == requested && refusal.times != 0) {
            // Only positive counts go down, so a negative one stays as it is and refuses every
            // time.
            if (refusal.times > 0) --refusal.times;
            return refuseWith(refusal.code);
        }
    }
    for (const TransitionGuard& guard : guards_) {
        // Guards come last and see only changes that passed all tests above. The first one to
        // return a nonzero code refuses, and later guards are not asked.
        if (const std::uint16_t code = guard(*this, current, requested); code != 0) return refuseWith(code);
    }
    // A request for the present state still goes through the refusals and guards, and ends here
    // without a change.
    if (requested == current) return;

    const DeviceBehaviour& b = spec_.behaviour;
    if (b.stateDelayFrames == 0 && b.stateDelay.count() == 0) return applyState(requested);
    // The old state stays visible until frameStart() finds both delays over. A later accepted
    // request for another state replaces this one and starts its delays anew.
    pending_ = true;
    pendingState_ = requested;
    pendingFrames_ = b.stateDelayFrames;
    pendingUntil_ = std::chrono::steady_clock::now() + b.stateDelay;
}

void Device::applyState(std::uint16_t state)
{
    pending_ = false;
    // The error bit is carried over, so a change of state does not clear an error the master has
    // not acknowledged.
    alStatus_ = static_cast<std::uint16_t>((alStatus_ & al::kError) | state);
    showAlStatus();
}

void Device::frameStart()
{
    for (const auto& hook : frameHooks_) hook(*this);
    if (!pending_) return;
    if (pendingFrames_ > 0) --pendingFrames_;
    // Both delays must be over. With a delay of 2 frames, the first call counts down to 1 and the
    // second to 0, where the state changes. A delay in time is noticed only at the first frame
    // after it ends.
    if (pendingFrames_ == 0 && std::chrono::steady_clock::now() >= pendingUntil_) applyState(pendingState_);
}

std::uint16_t Device::eepromStatus() const
{
    // Busy and error bits are masked out of the configured flags, since they have to come from the
    // commands themselves.
    return static_cast<std::uint16_t>((spec_.esc.eeprom8Byte ? eep::kStatusRead64 : 0) |
                                      (spec_.esc.eepromStatusFlags & ~(eep::kStatusBusy | eep::kStatusErrorMask)));
}

void Device::readEepromStatus()
{
    std::uint16_t status = peek16(reg::kEepromControl) & ~eep::kStatusBusy;
    // Each read of the status uses up one busy answer: with eepromBusyReads at 2, the master sees
    // busy twice and then ready. Error bits from the command stay visible throughout.
    if (eepromBusyLeft_ > 0) {
        --eepromBusyLeft_;
        status |= eep::kStatusBusy;
    }
    poke16(reg::kEepromControl, status);
}

void Device::onEepromCommand()
{
    if ((memory_[reg::kEepromConfig + 1] & 0x01) != 0) {
        // The PDI has the EEPROM: the master's command is ignored.
        poke16(reg::kEepromControl, eepromStatus());
        return;
    }
    const std::uint16_t control = peek16(reg::kEepromControl);
    const std::uint16_t command = control & eep::kCommandMask;
    const std::uint32_t word = loadLe32(&memory_[reg::kEepromAddress]);
    std::uint16_t status = eepromStatus();
    std::vector<std::uint8_t>& image = spec_.sii;
    if (command == eep::kCommandRead) {
        // A blank or missing word reads as 0xFFFF.
        const std::size_t bytes = spec_.esc.eeprom8Byte ? 8 : 4;
        for (std::size_t i = 0; i < bytes; ++i) {
            // Twice a 32-bit word address may not fit 32 bits, so the byte position is kept in 64.
            const std::uint64_t at = static_cast<std::uint64_t>(word) * 2 + i;
            memory_[reg::kEepromData + i] = at < image.size() ? image[static_cast<std::size_t>(at)] : 0xFF;
        }
    } else if ((command & 0x0200) != 0 && command == (eep::kCommandWrite & eep::kCommandMask)) {
        const std::uint64_t at = static_cast<std::uint64_t>(word) * 2;
        // A write needs the enable bit in the same control word and a word that lies wholly inside
        // the image. The image never grows, so other writes are answered with a missing
        // acknowledge.
        if ((control & 0x0001) == 0 || at + 1 >= image.size()) {
            status |= eep::kStatusNack;
        } else {
            image[static_cast<std::size_t>(at)] = memory_[reg::kEepromData];
            image[static_cast<std::size_t>(at) + 1] = memory_[reg::kEepromData + 1];
        }
    } else if (command == eep::kCommandReload || command == 0x0400) {
        // Loads the same two words as powerOn(): word 0 from bytes 0 and 1, word 4 from bytes 8
        // and 9, each 0 when the image is too short.
        poke16(reg::kPdiControl, image.size() >= 2 ? loadLe16(&image[0]) : 0);
        poke16(reg::kStationAlias, image.size() >= 10 ? loadLe16(&image[8]) : 0);
    } else if (command != eep::kCommandNop) {
        status |= 0x4000;  // command error
    }
    // Replaces the whole control word, which also takes the command bits away. The command is
    // already done at this point, and the busy answers counted below only make it look slower.
    poke16(reg::kEepromControl, status);
    eepromBusyLeft_ = command != eep::kCommandNop ? spec_.behaviour.eepromBusyReads : 0;
}

}  // namespace ecsim
