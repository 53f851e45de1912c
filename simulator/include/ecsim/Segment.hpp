#pragma once

// A line of simulated devices that answers EtherCAT frames as real devices
// would: every datagram is processed by each device in line order, with the
// working counter and auto-increment address counted on, and the frame is sent
// back. Thread-safe: every call takes the segment's lock.

#include "ecsim/Description.hpp"
#include "ecsim/Device.hpp"
#include "ecsim/FaultSchedule.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace ecsim {

struct Counters {
    std::uint64_t framesReceived = 0;  // every frame handed to the segment
    std::uint64_t framesAnswered = 0;
    std::uint64_t framesLost = 0;       // dropped by an injected loss or link down
    std::uint64_t framesMalformed = 0;  // not EtherCAT or not well formed: dropped
    std::uint64_t datagrams = 0;        // in well-formed frames
    std::array<std::uint64_t, 16> perCommand{};  // by command number; 15 counts unknown commands

    std::uint64_t commands(std::uint8_t command) const { return perCommand[command < 15 ? command : 15]; }
};

// Sees every frame handed to the segment and its answer (null when none).
using FrameObserver = std::function<void(const std::uint8_t* request, std::size_t requestLength,
                                         const std::uint8_t* answer, std::size_t answerLength)>;

namespace detail {
struct DatagramView {
    std::size_t offset;  // of the header within the frame
    std::size_t length;  // of the data
};
}  // namespace detail

class Segment {
public:
    Segment();
    explicit Segment(const std::vector<DeviceSpec>& devices);
    // The devices and the fault schedule of a description.
    explicit Segment(const SegmentDescription& description);

    void addDevice(DeviceSpec spec);
    std::size_t deviceCount() const;

    // The answer to one frame, or nothing when no frame would come back.
    std::optional<std::vector<std::uint8_t>> process(const std::uint8_t* frame, std::size_t length);
    // The same into `answer` (not the frame's own storage), whose storage is
    // reused: once it and the segment have seen frames of a size, a frame
    // allocates nothing. False (and `answer` empty) when no frame would come back.
    bool process(const std::uint8_t* frame, std::size_t length, std::vector<std::uint8_t>& answer);

    // Runs f on device `index` under the segment's lock.
    template <class F>
    auto withDevice(std::size_t index, F&& f)
    {
        std::lock_guard lock(mutex_);
        directoryStale_ = true;  // f may change its addresses or give it frame work
        return f(*devices_.at(index).device);
    }

    Counters counters() const;
    void resetCounters();
    void setObserver(FrameObserver observer);

    // Faults.
    // A silent device neither processes nor counts datagrams (frames pass it).
    void setSilent(std::size_t index, bool silent);
    // The next `frames` frames get no answer.
    void loseFrames(unsigned frames);
    // The device is unplugged: the line ends before it, so it and every device
    // after it are out of reach. With the first device out, no frame returns.
    void disconnect(std::size_t index);
    // Plugged in again; a power-cycled device starts from Init and address 0.
    void reconnect(std::size_t index, bool powerCycled = true);
    void refuse(std::size_t index, std::uint16_t requestedState, std::uint16_t code, int times = -1);

    // Runs `schedule` from the next frame on (its frame 0), ending the faults
    // of the schedule before. Its faults set and clear the same switches as
    // the calls above. Throws std::invalid_argument for a device it lacks.
    void setFaults(FaultSchedule schedule);
    // Whether fault `index` of the schedule is on.
    bool faultActive(std::size_t index) const;

private:
    struct FaultActions;
    struct Slot {
        std::unique_ptr<Device> device;
        bool silent = false;
        bool connected = true;
        bool frameWork = false;  // as it was when the directory below was made
    };
    std::size_t reachableLocked() const;
    void updateLinksLocked();
    void sortDatagramsLocked(const std::uint8_t* frame);
    // Processes one device; true when its addresses or frame work changed.
    bool processDeviceLocked(std::size_t index, std::uint8_t* frame, std::int64_t nowNs, std::size_t reachable);
    // The frame's datagrams for `device`; true when they changed its addresses.
    bool takeDatagramsLocked(Device& device, std::uint8_t* frame);
    void refreshDirectoryLocked();

    mutable std::mutex mutex_;
    std::vector<Slot> devices_;
    Counters counters_;
    unsigned loseNext_ = 0;
    FaultRun faults_;
    FrameObserver observer_;
    // The frame being processed: its datagrams, those every device takes and
    // the configured-address ones by (address, datagram); kept for the next.
    std::vector<detail::DatagramView> datagrams_;
    std::vector<std::size_t> everyDevice_;
    std::vector<std::pair<std::uint16_t, std::size_t>> addressed_;
    std::size_t nextAddressed_ = 0;  // where the last device's configured-address datagrams ended
    std::vector<std::uint8_t> scratch_;  // two datagrams' data
    // The directory: station addresses and enabled aliases with their devices,
    // by address, and the devices with frame work; a frame of configured-address
    // datagrams only visits these. Made again when stale.
    bool directoryStale_ = true;
    std::vector<std::pair<std::uint16_t, std::size_t>> byAddress_;
    std::vector<std::size_t> working_;
    std::vector<std::size_t> visits_;
};

}  // namespace ecsim
