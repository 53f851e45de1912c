#pragma once

// One simulated EtherCAT device: the register and process memory a master
// reaches through the ESC, the EEPROM interface over the device's SII image and
// the AL state machine. Behaviour is extended per register region with hooks.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ecsim {

struct Identity {
    std::uint32_t vendor = 0;
    std::uint32_t product = 0;
    std::uint32_t revision = 0;
    std::uint32_t serial = 0;
};

// What the ESC reports about itself in 0x0000-0x0009 and 0x0502.
struct EscConfig {
    std::uint8_t type = 0x11;
    std::uint8_t revision = 0x00;
    std::uint16_t build = 0x0000;
    std::uint8_t fmmuCount = 8;
    std::uint8_t smCount = 8;
    std::uint8_t ramKiB = 8;
    std::uint8_t portDescriptor = 0x0F;  // ports 0 and 1 in use
    std::uint16_t features = 0x01CC;     // bit 2 (distributed clocks) follows `dc`
    bool dc = true;
    bool eeprom8Byte = true;  // EEPROM reads return 8 bytes instead of 4
    std::uint16_t eepromStatusFlags = 0;  // further fixed bits of 0x0502 (0x0020: emulated EEPROM)
};

// A requested state the device refuses: it stays where it is with the error
// bit and `code`. `times` < 0 refuses for ever.
struct AlRefusal {
    std::uint16_t requested = 0;
    std::uint16_t code = 0;
    int times = -1;
};

// What makes process data move: none, inputs that echo the outputs, or
// inputs that count every cycle (bit-sized inputs show bits of the count).
enum class ProcessBehaviour { None, Loopback, Counter };

struct DeviceBehaviour {
    // A requested state shows only after this many further frames and this
    // much time have passed.
    unsigned stateDelayFrames = 0;
    std::chrono::microseconds stateDelay{0};
    bool bootstrap = true;      // Boot may be requested
    unsigned eepromBusyReads = 0;  // reads of the EEPROM status that show busy after a command
    std::vector<AlRefusal> refusals;
    ProcessBehaviour process = ProcessBehaviour::None;
};

struct DeviceSpec {
    std::string name;
    Identity identity;
    EscConfig esc;
    DeviceBehaviour behaviour;
    std::vector<std::uint8_t> sii;  // the EEPROM image, little-endian words
};

class Device;
class CoeServer;

// Called around a master's access to [first, last] of the register space;
// `address`/`length` are the part of the access inside the region.
struct RegionHook {
    std::uint16_t first = 0;
    std::uint16_t last = 0;
    std::function<void(Device&, std::uint16_t address, std::size_t length)> beforeRead;
    std::function<void(Device&, std::uint16_t address, std::size_t length)> afterWrite;
    std::function<void(Device&, std::uint16_t address, std::size_t length)> afterRead = nullptr;
};

// Decides whether a valid transition may happen; returns an AL status code
// (0 lets it happen).
using TransitionGuard = std::function<std::uint16_t(Device&, std::uint16_t from, std::uint16_t to)>;

class Device {
public:
    static constexpr std::size_t kMemorySize = 0x10000;

    explicit Device(DeviceSpec spec);

    const std::string& name() const { return spec_.name; }
    const Identity& identity() const { return spec_.identity; }
    const EscConfig& esc() const { return spec_.esc; }
    DeviceBehaviour& behaviour() { return spec_.behaviour; }
    const std::vector<std::uint8_t>& sii() const { return spec_.sii; }

    // Back to the state after power-on: memory cleared, Init, values loaded
    // from the SII image.
    void powerOn();

    // Accesses by the master (hooks run, read-only registers stay).
    void masterRead(std::uint16_t address, std::uint8_t* out, std::size_t length);
    void masterWrite(std::uint16_t address, const std::uint8_t* in, std::size_t length);

    // Whether the sync managers in mailbox mode let the master at [address,
    // address + length): a mailbox it reads only while full, one it writes
    // only while empty, each never the other way. Refused accesses change
    // nothing and are not counted.
    bool mailboxAllows(std::uint16_t address, std::size_t length, bool read, bool write) const;

    // Logical access through the FMMUs; returns 1 if a read FMMU matched plus
    // 2 if a write FMMU matched. `data` is updated by the reads.
    int logical(std::uint32_t address, std::uint8_t* data, std::size_t length, bool read, bool write);

    // Direct memory access without hooks, for behaviours and tests.
    std::uint8_t peek(std::uint16_t address) const { return memory_[address]; }
    std::uint16_t peek16(std::uint16_t address) const
    {
        return static_cast<std::uint16_t>(memory_[address] | (memory_[static_cast<std::uint16_t>(address + 1)] << 8));
    }
    void poke(std::uint16_t address, std::uint8_t value)
    {
        if (inMapping(address)) ++mappingWrites_;
        memory_[address] = value;
    }
    std::uint32_t peek32(std::uint16_t address) const { return peekLe<std::uint32_t>(address); }
    std::uint64_t peek64(std::uint16_t address) const { return peekLe<std::uint64_t>(address); }
    void poke16(std::uint16_t address, std::uint16_t value) { pokeLe(address, value); }
    void poke32(std::uint16_t address, std::uint32_t value) { pokeLe(address, value); }
    void poke64(std::uint16_t address, std::uint64_t value) { pokeLe(address, value); }

    std::uint16_t stationAddress() const { return peek16(0x0010); }
    std::uint16_t alias() const { return peek16(0x0012); }
    bool aliasEnabled() const { return (memory_[0x0103] & 0x01) != 0; }

    std::uint16_t alState() const { return alStatus_ & 0x0F; }
    bool alError() const { return (alStatus_ & 0x10) != 0; }
    std::uint16_t alStatusCode() const { return alCode_; }
    // Puts the device into a state as if it had got there itself.
    void setAlStatus(std::uint16_t state, bool error, std::uint16_t code);

    // Copies `length` bytes byte by byte, lowest first, as pokes would.
    void copyWithin(std::uint16_t from, std::uint16_t to, std::size_t length);
    // Changes whenever the FMMU or sync-manager registers may have changed
    // (master writes, pokes, power-on), so what is derived from them can be kept.
    std::uint64_t mappingWrites() const { return mappingWrites_; }

    // Called by the segment at the start of every frame that reaches the device.
    void frameStart();
    // Whether frameStart() has anything to do: frame hooks or a state change
    // that waits. A device without is left alone by frames that do not address it.
    bool frameWork() const { return pending_ || !frameHooks_.empty(); }
    // When the frame reaches the device and comes back to its port 1
    // (negative when nothing follows), in nanoseconds of the segment's clock.
    void setFrameTime(std::int64_t arrivalNs, std::int64_t returnNs)
    {
        frameArrival_ = arrivalNs;
        frameReturn_ = returnNs;
    }
    std::int64_t frameArrival() const { return frameArrival_; }
    std::int64_t frameReturn() const { return frameReturn_; }
    // Logical datagrams that read through one of the device's FMMUs so far.
    std::uint64_t logicalReads() const { return logicalReads_; }

    // The CoE server behind the mailbox, or null for a device without CoE.
    CoeServer* coe() const { return coe_.get(); }
    void setCoe(std::shared_ptr<CoeServer> server) { coe_ = std::move(server); }

    // Link state of port 1 (towards the next device), written into DL status.
    void setNextPortOpen(bool open);

    void addHook(RegionHook hook);
    void addTransitionGuard(TransitionGuard guard) { guards_.push_back(std::move(guard)); }
    // Runs at the start of every frame that reaches the device (inputs that
    // change, clocks that run).
    void addFrameHook(std::function<void(Device&)> hook) { frameHooks_.push_back(std::move(hook)); }
    void refuse(std::uint16_t requested, std::uint16_t code, int times = -1);

private:
    static constexpr std::uint16_t kMappingFirst = 0x0600;  // FMMUs, then sync managers
    static constexpr std::uint16_t kMappingLast = 0x08FF;
    static bool inMapping(std::uint16_t address) { return address >= kMappingFirst && address <= kMappingLast; }
    // Little-endian values; addresses wrap at the end of the memory.
    template <class T>
    T peekLe(std::uint16_t address) const
    {
        T value = 0;
        if (address <= kMemorySize - sizeof(T)) {
            const std::uint8_t* p = &memory_[address];
            for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(static_cast<T>(p[i]) << (8 * i));
            return value;
        }
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            value |= static_cast<T>(static_cast<T>(memory_[static_cast<std::uint16_t>(address + i)]) << (8 * i));
        }
        return value;
    }
    template <class T>
    void pokeLe(std::uint16_t address, T value)
    {
        if (address <= kMappingLast && address + sizeof(T) - 1 >= kMappingFirst) ++mappingWrites_;
        if (address <= kMemorySize - sizeof(T)) {
            std::uint8_t* p = &memory_[address];
            for (std::size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
            return;
        }
        for (std::size_t i = 0; i < sizeof(T); ++i) memory_[static_cast<std::uint16_t>(address + i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    // The hooks of one kind by range, in the order they were added, and the
    // 256-byte blocks they reach: most accesses run no hook at all.
    struct HookIndex {
        struct Range {
            std::uint16_t first, last;
            std::uint32_t hook;  // in hooks_
        };
        std::array<std::uint64_t, 4> blocks{};
        std::vector<Range> ranges;
        void add(const RegionHook& hook, std::uint32_t index);
        bool reaches(std::uint16_t address, std::size_t length) const;
    };
    using HookCall = std::function<void(Device&, std::uint16_t, std::size_t)> RegionHook::*;
    void runHooks(const HookIndex& index, HookCall call, std::uint16_t address, std::size_t length);
    struct Fmmu {
        std::uint64_t logStart, logEnd, physStart;  // in bits
        std::uint8_t type;
    };
    void installBaseHooks();
    void onAlControl();
    void applyState(std::uint16_t state);
    void showAlStatus();
    void onEepromCommand();
    void readEepromStatus();
    std::uint16_t eepromStatus() const;
    bool readOnly(std::uint16_t address) const;

    DeviceSpec spec_;
    std::vector<std::uint8_t> memory_;
    std::vector<RegionHook> hooks_;
    HookIndex beforeRead_, afterWrite_, afterRead_;
    std::vector<TransitionGuard> guards_;
    std::vector<std::function<void(Device&)>> frameHooks_;
    std::uint16_t alStatus_ = 0x01;
    std::uint16_t alCode_ = 0;
    bool pending_ = false;
    std::uint16_t pendingState_ = 0;
    unsigned pendingFrames_ = 0;
    std::chrono::steady_clock::time_point pendingUntil_{};
    unsigned eepromBusyLeft_ = 0;
    bool nextPortOpen_ = false;
    std::int64_t frameArrival_ = 0;
    std::int64_t frameReturn_ = -1;
    std::uint64_t logicalReads_ = 0;
    std::uint64_t mappingWrites_ = 0;
    std::uint64_t fmmusAt_ = ~std::uint64_t{0};  // mappingWrites_ when fmmus_ was made
    std::array<Fmmu, 16> fmmus_{};  // the active ones, in order
    std::size_t fmmuCount_ = 0;
    std::vector<std::uint8_t> incoming_;  // logical(): the data as it came, when a read changes it first
    std::shared_ptr<CoeServer> coe_;
};

}  // namespace ecsim
