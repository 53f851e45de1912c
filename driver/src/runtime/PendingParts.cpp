// Placeholders for the process-image set-up and the publication until their
// own sources are built; weak, so that the real definitions replace them.
#include "Bus.hpp"

namespace quelto::plugins::ethercat {

// A weak definition already satisfies references to its function, so a linker need not fetch an
// archive member to replace it; the real definitions should reach the link as object files of
// their own.
__attribute__((weak)) void Bus::prepare() {}
__attribute__((weak)) void Bus::cleanup() {}
// Never calls function, so no task is offered.
__attribute__((weak)) bool Bus::forEachTask(const model::ForEachTaskFunction&) { return false; }
__attribute__((weak)) process::StageSet Bus::CycleTask::stages() const { return process::StageSet::all(); }
// Drops the schedule, so bus->schedule is not set from here.
__attribute__((weak)) void Bus::CycleTask::attachSchedule(const Role&, const process::Schedule&) {}
// Reports kDone without requesting a bus state or waiting for one, so the stage never stays
// pending.
__attribute__((weak)) Bus::CycleTask::Status Bus::CycleTask::preparePreOperational(const process::ExecutionContext&) { return Status::kDone; }
__attribute__((weak)) Bus::CycleTask::Status Bus::CycleTask::preOperational(const process::ExecutionContext&) { return Status::kDone; }
__attribute__((weak)) void Bus::CycleTask::operational(const process::ExecutionContext&) {}
__attribute__((weak)) Bus::CycleTask::Status Bus::CycleTask::preparePostOperational(const process::ExecutionContext&) { return Status::kDone; }
__attribute__((weak)) Bus::CycleTask::Status Bus::CycleTask::postOperational(const process::ExecutionContext&) { return Status::kDone; }
__attribute__((weak)) Bus::CycleTask::Status Bus::CycleTask::prepareShutdown(const process::ExecutionContext&) { return Status::kDone; }
__attribute__((weak)) Bus::CycleTask::Status Bus::CycleTask::shutdown(const process::ExecutionContext&) { return Status::kDone; }

} // namespace quelto::plugins::ethercat
