/*
 * Supplies the defaults of a task, so that a derived class overrides only what it needs: the task
 * takes part in all stages, and its operations do nothing and report kDone where they return a
 * status.
 */
#include "quelto/process/Task.hpp"

namespace quelto::process {

Task::~Task() = default;

Task::Timing Task::timing() const { return {}; }
StageSet Task::stages() const { return StageSet::all(); }
void Task::attachSchedule(const Role&, const Schedule&) {}

// StageRunner calls startup only after prepareStartup has returned kPending. With kDone it leaves
// the stage and calls finishStartup in the same step.
Task::Status Task::prepareStartup(const ExecutionContext&) { return Status::kDone; }
Task::Status Task::startup(const ExecutionContext&) { return Status::kDone; }
void Task::finishStartup(const ExecutionContext&) {}
Task::Status Task::preparePreOperational(const ExecutionContext&) { return Status::kDone; }
Task::Status Task::preOperational(const ExecutionContext&) { return Status::kDone; }
void Task::finishPreOperational(const ExecutionContext&) {}
void Task::operational(const ExecutionContext&) {}
Task::Status Task::preparePostOperational(const ExecutionContext&) { return Status::kDone; }
Task::Status Task::postOperational(const ExecutionContext&) { return Status::kDone; }
void Task::finishPostOperational(const ExecutionContext&) {}
Task::Status Task::prepareShutdown(const ExecutionContext&) { return Status::kDone; }
Task::Status Task::shutdown(const ExecutionContext&) { return Status::kDone; }
void Task::finishShutdown(const ExecutionContext&) {}

}  // namespace quelto::process
