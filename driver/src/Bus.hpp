#pragma once

#include "CyclePlan.hpp"
#include "ErrorCategories.hpp"
#include "MasterCalls.hpp"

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

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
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

        process::StageSet stages() const override;
        void attachSchedule(const Role& role, const process::Schedule& schedule) override;
        Status preparePreOperational(const process::ExecutionContext& context) override;
        Status preOperational(const process::ExecutionContext& context) override;
        void operational(const process::ExecutionContext& context) override;
        Status preparePostOperational(const process::ExecutionContext& context) override;
        Status postOperational(const process::ExecutionContext& context) override;
        Status prepareShutdown(const process::ExecutionContext& context) override;
        Status shutdown(const process::ExecutionContext& context) override;

        Bus* bus;
    };

    static constexpr std::size_t kDeviceRecords = 200;

    // The published state: AL state code, bus error, and one AL status error
    // per device position. Never changed once stored in stateInfo.
    struct StateInfo {
        std::uint16_t state = 0;
        std::error_code error;
        std::array<std::error_code, kDeviceRecords> deviceErrors{};
    };

    // Steers the devices one transition at a time; used by the worker only.
    class StateMachine {
    public:
        class State {
        public:
            virtual ~State() = default;
            // Makes the request for `requestedState`; {counted, next state}.
            virtual std::pair<bool, const State*> transition(Bus& bus, std::uint16_t requestedState,
                std::stop_token stop) const = 0;
            virtual bool isOperational() const noexcept { return false; }
        };
        class NoneState;
        class InitState;
        class InitErrorState;
        class PreOpState;
        class PreOpErrorState;
        class SafeOpState;
        class SafeOpErrorState;
        class OperationalState;
        class BootState;

        explicit StateMachine(Bus& bus) noexcept;

        Bus* bus;
        const State* current;
    };

    // The state object for an AL state code; NoneState for codes without one.
    static const StateMachine::State& stateObject(std::uint16_t state) noexcept;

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

    // Lifecycle: opens the master and starts the worker; stops it and closes the master.
    void prepare() override;
    void cleanup() override;
    void workerLoop(std::stop_token stop);

    // State machine, on the worker thread.
    void updateState(std::uint16_t state, std::error_code error);
    std::uint16_t readState(std::stop_token stop);
    bool requestState(std::uint16_t state, std::stop_token stop);
    bool scanBus(std::stop_token stop);
    bool busStartup(std::stop_token stop);
    bool stateStep(std::stop_token stop);
    // The bus error published with a state read from the devices.
    static std::error_code stateError(std::uint16_t state) noexcept;

    // Process image and distributed clocks, in Pre-Op on the worker thread.
    bool configureProcessImage(std::stop_token stop);

    // Cycle task and stage requests, on the platform's task threads.
    bool forEachTask(const model::ForEachTaskFunction& function) override;
    void requestOperational();
    void requestSafeOperational();
    void requestInit();
    void cycle(const process::ExecutionContext& context);
    // Has the worker re-examine the bus.
    void wakeWorker() noexcept;
    // Asks a running worker to stop, wakes and joins it.
    void stopWorker() noexcept;

    // Data memory records and publication.
    void realize() override;
    void publishState(TimePoint time, const StateInfo& snapshot);
    // The state of snapshot (the one stored when none is given) and every entry's value.
    void publishStateWithInputs(TimePoint time);
    void publishStateWithInputs(TimePoint time, const StateInfo& snapshot);

    // Attributes and read handles.
    bool forEachAttribute(const model::ForEachAttributeFunction& function) const override;
    std::optional<data::ReadHandle> makeReadHandle(const model::Attribute& attribute) const override;
    std::shared_ptr<const model::Attribute> resolveAttribute(std::string_view name) const override;
    std::shared_ptr<const model::Attribute> resolveAttribute(const utils::core::Uuid& uuid) const override;

    CycleTask cycleTask;
    std::unique_ptr<StateMachine> stateMachine;
    std::vector<std::weak_ptr<Device>> devices;
    // The devices that got records at the realisation, kept so that each
    // cycle visits them without a lock per device.
    std::vector<std::shared_ptr<Device>> cycleDevices;
    // Their entries as the cycle in Op encodes and publishes them.
    CyclePlan cyclePlan;
    memory::Array recordArray;
    memory::MemoryBlock<memory::Array> recordBlock{recordArray};
    memory::Array::Handle busRecordHandle;
    std::atomic<std::shared_ptr<const StateInfo>> stateInfo;
    std::atomic<bool> workingCounterError{false};
    std::atomic<std::uint16_t> targetState{kSafeOperational};
    std::atomic<bool> pendingOperational{false};
    std::atomic<bool> pendingSafeOperational{false};
    std::atomic<bool> pendingInit{false};
    std::optional<std::string> interfaceError;
    std::atomic<bool> wakeUp{true};
    std::jthread workerThread;
    std::string interfaceName;
    MasterContext master;
    bool opened = false;
    std::uint16_t highestPosition = 0;
    std::uint32_t stateChangeAttempts = kDefaultStateChangeAttempts;
    SynchronizationMode dcSyncMode = SynchronizationMode::FreeRun;
    std::chrono::nanoseconds delayOffset{0};
    std::vector<std::uint16_t> dcDevicePositions;
    std::optional<process::TimerSchedule> schedule;
    TimePoint dcEpoch = kDcEpoch;
    // The master library calls the runtime makes; tests put a fake here before prepare.
    const MasterCalls* masterCalls = &libraryMasterCalls;

private:
    void loadSynchronization(const decoder::Value& value);
};

// Published text of an error of this bus.
std::string errorText(const Bus& bus, const std::error_code& error);

} // namespace quelto::plugins::ethercat
