/*
 * Holds what the devices of one EtherCAT bus share: the settings, the memory block with their
 * records, the master context and the worker thread. Loading the configuration fills the plain
 * fields, and each Device reports its position to its Bus while it loads. The atomic members carry
 * state and requests across threads. The worker has to be joined before the members it may use are
 * destroyed, which the destructor sees to.
 */
#pragma once

#include "ErrorCategories.hpp"

#include <master/MasterAccess.hpp>

#include <quelto/Time.hpp>
#include <quelto/memory/Array.hpp>
#include <quelto/memory/MemoryBlock.hpp>
#include <quelto/process/Schedule.hpp>
#include <quelto/process/Task.hpp>
#include <quelto/skill/Element.hpp>
#include <quelto/utils/DisableCopy.hpp>
#include <quelto/utils/EnableSharedFromThis.hpp>
#include <quelto/utils/json/Decoder.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quelto::plugins::ethercat {

namespace decoder = quelto::utils::json::decoder;

class Device;

// Chosen by the "mode" text: "free run" or "DC sync". Only DcSync makes a delay offset mandatory.
enum class SynchronizationMode : std::uint32_t {
    FreeRun = 0,
    DcSync = 1,
};

// One EtherCAT bus: a network interface and the devices on it.
class Bus : public skill::Element, utils::DisableCopy, public utils::EnableSharedFromThis<Bus> {
public:
    using CustomErrorCategory = ethercat::CustomErrorCategory;
    using ALErrorCategory = ethercat::ALErrorCategory;

    // The bus's cyclic task "loop".
    class CycleTask : public process::Task, utils::DisableCopy {
    public:
        // Keeps just the address, so it may be built while the Bus itself is still under
        // construction.
        explicit CycleTask(Bus& bus) noexcept : bus(&bus) {}

        Bus* bus;
    };

    // The published state: AL state code, bus error, and one AL status error per device position.
    struct StateInfo;

    static constexpr std::uint16_t kSafeOperational = 4;
    static constexpr std::uint32_t kDefaultStateChangeAttempts = 20;
    // 2000-01-01T00:00:00Z, where distributed-clock time starts.
    static constexpr TimePoint kDcEpoch{Duration(9'466'848'000'000'000)};

    Bus();
    ~Bus() override;

    std::shared_ptr<skill::Element> createChildElement(const skill::Element::Class& elementClass,
        skill::ElementFactory& factory) override;
    model::ElementCategory category() const override;
    void loadConfig(const decoder::Object& object, config::Context& context) override;

    // Keeps the highest device position registered so far.
    bool registerDevicePosition(std::uint16_t position) noexcept;

    CycleTask cycleTask;
    // Weak, in order of creation: the list doesn't keep a Device alive, so lock each reference
    // before use.
    std::vector<std::weak_ptr<Device>> devices;
    // recordBlock is initialized from this layout, so the layout has to be declared first.
    memory::Array recordArray;
    memory::MemoryBlock<memory::Array> recordBlock{recordArray};
    memory::Array::Handle busRecordHandle;
    // The pointed-to state is const: an update swaps in a new object, and a reader that loaded the
    // old one keeps a consistent snapshot.
    std::atomic<std::shared_ptr<const StateInfo>> stateInfo;
    std::atomic<bool> workingCounterError{false};
    std::atomic<std::uint16_t> targetState{kSafeOperational};
    std::atomic<bool> pendingOperational{false};
    std::atomic<bool> pendingSafeOperational{false};
    std::atomic<bool> pendingInit{false};
    std::optional<std::string> interfaceError;
    // The destructor sets this and notifies to get a waiting worker moving.
    std::atomic<bool> wakeUp{true};
    // Members declared below, master among them, are destroyed before this one. The thread's own
    // joining destructor would thus come too late, so ~Bus joins explicitly.
    std::jthread workerThread;
    std::string interfaceName;
    MasterContext master;
    bool opened = false;
    // 0 means that no device has registered, as position 0 is refused for devices.
    std::uint16_t highestPosition = 0;
    std::uint32_t stateChangeAttempts = kDefaultStateChangeAttempts;
    SynchronizationMode dcSyncMode = SynchronizationMode::FreeRun;
    // Required for DC sync; in free run it may be left out and stays 0.
    std::chrono::nanoseconds delayOffset{0};
    std::vector<std::uint16_t> dcDevicePositions;
    std::optional<process::TimerSchedule> schedule;
    TimePoint dcEpoch = kDcEpoch;

private:
    void loadSynchronization(const decoder::Value& value);
};

// Published text of an error of this bus.
std::string errorText(const Bus& bus, const std::error_code& error);

} // namespace quelto::plugins::ethercat
