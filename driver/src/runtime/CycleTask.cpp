// The bus's task "loop": the stage requests and the cyclic process-data exchange.
#include "AlStates.hpp"
#include "Bus.hpp"
#include "Device.hpp"
#include "Identifiers.hpp"

#include <stdexcept>

namespace quelto::plugins::ethercat {

namespace {

using namespace al;
// The error state that a failed exchange sets: 8 | 0x10 = 0x18, which stateName shows as "Op
// (Error)".
constexpr std::uint16_t kOpError = kOp | kError;
// The latest start of a run, after its scheduled time, that still exchanges.
constexpr Duration kLateLimit{500};
// In microseconds, as the master library counts its timeouts.
constexpr int kReceiveTimeout = 2000;

const process::Task::Role kLoopRole{
    utils::core::Uuid::fromRawData(uuidBytes("f6ceadc0-0f77-4700-aeb6-4e77a10da528")), "loop"};

using Status = process::Task::Status;

// The acquire pairs with the release stores that clear the flags, so a stage that sees its request
// finished also sees what was written before.
Status doneWhenClear(const std::atomic<bool>& pending, Status done) noexcept
{
    return pending.load(std::memory_order_acquire) ? Status::kPending : done;
}

// Withdraws the request for Op on every way out of a run that found the bus in Op.
class ClearOnExit {
public:
    explicit ClearOnExit(std::atomic<bool>& flag) noexcept : flag_(flag) {}
    ~ClearOnExit() { flag_.store(false, std::memory_order_release); }
    // A copy would clear the flag at its own, earlier end.
    ClearOnExit(const ClearOnExit&) = delete;
    ClearOnExit& operator=(const ClearOnExit&) = delete;

private:
    std::atomic<bool>& flag_;
};

} // namespace

bool Bus::forEachTask(const model::ForEachTaskFunction& function)
{
    // The pointer shares ownership of the bus but points at its member, so a task held elsewhere
    // keeps the whole bus alive.
    return function(kLoopRole, std::shared_ptr<process::Task>(sharedFromThis(), &cycleTask));
}

process::StageSet Bus::CycleTask::stages() const
{
    return process::StageSet::all();
}

void Bus::CycleTask::attachSchedule(const Role&, const process::Schedule& schedule)
{
    // This check must come before the std::get below, which needs a timer schedule.
    if (!process::isTimer(schedule)) {
        throw std::runtime_error("the EtherCAT task 'loop' cannot be used with events");
    }
    if (bus->schedule) {
        throw std::runtime_error("the EtherCAT task 'loop' can only be scheduled once");
    }
    // configureProcessImage later derives the SYNC0 timing from this schedule.
    bus->schedule = std::get<process::TimerSchedule>(schedule);
}

// On a bus that is not opened no request is made, so nothing is pending and the stage is done at
// once; the other prepare stages behave alike.
Status Bus::CycleTask::preparePreOperational(const process::ExecutionContext&)
{
    bus->requestOperational();
    return doneWhenClear(bus->pendingOperational, Status::kDone);
}

Status Bus::CycleTask::preOperational(const process::ExecutionContext& context)
{
    bus->cycle(context);
    // A cycle that finds the bus in Op has cleared the flag by the time it returns, so that same
    // run already reports kDone.
    return doneWhenClear(bus->pendingOperational, Status::kDone);
}

void Bus::CycleTask::operational(const process::ExecutionContext& context)
{
    bus->cycle(context);
}

Status Bus::CycleTask::preparePostOperational(const process::ExecutionContext&)
{
    bus->requestSafeOperational();
    return doneWhenClear(bus->pendingSafeOperational, Status::kDone);
}

Status Bus::CycleTask::postOperational(const process::ExecutionContext& context)
{
    // The exchange goes on for as long as the bus is still in Op. Unlike pendingOperational, this
    // request is not cleared by the cycle.
    bus->cycle(context);
    return doneWhenClear(bus->pendingSafeOperational, Status::kDone);
}

Status Bus::CycleTask::prepareShutdown(const process::ExecutionContext&)
{
    bus->requestInit();
    return doneWhenClear(bus->pendingInit, Status::kStopped);
}

Status Bus::CycleTask::shutdown(const process::ExecutionContext& context)
{
    bus->cycle(context);
    return doneWhenClear(bus->pendingInit, Status::kStopped);
}

void Bus::requestOperational()
{
    if (opened) {
        // The flag is set before the target, so a thread that reads the new target with acquire
        // also finds the request pending.
        pendingOperational.store(true, std::memory_order_release);
        targetState.store(kOp, std::memory_order_release);
    }
}

void Bus::requestSafeOperational()
{
    if (opened) {
        pendingSafeOperational.store(true, std::memory_order_release);
        targetState.store(kSafeOp, std::memory_order_release);
        wakeWorker();
    }
}

void Bus::requestInit()
{
    if (opened) {
        pendingInit.store(true, std::memory_order_release);
        targetState.store(kInit, std::memory_order_release);
        wakeWorker();
    }
}

void Bus::cycle(const process::ExecutionContext& context)
{
    if (!opened) {
        return;
    }
    const TimePoint time = context.scheduledTime();
    // After a failed exchange no frames are sent while this flag is set; runs only publish the
    // current state.
    if (workingCounterError.load(std::memory_order_acquire)) {
        publishState(time, *stateInfo.load());
        return;
    }
    // One snapshot serves the whole run, so a state change by another thread cannot mix two states
    // within it.
    const std::shared_ptr<const StateInfo> snapshot = stateInfo.load();
    if (snapshot->state != kOp) {
        publishState(time, *snapshot);
        return;
    }

    const ClearOnExit clearPendingOperational(pendingOperational);
    cyclePlan.encodeOutputs(time);
    // A late run leaves its outputs in the image for the next exchange.
    const TimePoint start = masterCalls->now();
    // Such a run publishes nothing, yet still clears the pending request for Op.
    if (start - time > kLateLimit) {
        return;
    }

    ecx_contextt& library = master.context;
    // Ticks of 100 ns since dcEpoch, converted to nanoseconds.
    library.DCtime = (start - dcEpoch).count() * 100;
    masterCalls->sendProcessData(&library);
    const int workingCounter = masterCalls->receiveProcessData(&library, kReceiveTimeout);
    const ec_groupt& group = library.grouplist[0];
    // A device counts 2 for written outputs and 1 for read inputs: 3 and 2 of them give 2 * 3 + 2
    // = 8. The negative result for a lost frame falls below this as well.
    const int expected = 2 * group.outputsWKC + group.inputsWKC;
    if (workingCounter < expected) {
        // Published states are shared and const, so the failure goes into a copy.
        auto failed = std::make_shared<StateInfo>(*snapshot);
        failed->state = kOpError;
        failed->error = makeBusError(BusError::WrongWorkingCounter);
        stateInfo.store(failed);
        publishState(time, *failed);
        // Set after the new state is stored, so a run that sees the flag also loads the failed
        // state or a later one.
        workingCounterError.store(true, std::memory_order_release);
        wakeWorker();
    } else {
        publishStateWithInputs(time, *snapshot);
    }
}

} // namespace quelto::plugins::ethercat
