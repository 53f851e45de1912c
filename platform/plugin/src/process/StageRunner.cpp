#include "quelto/process/StageRunner.hpp"

#include <stdexcept>

namespace quelto::process {
namespace {

using Phase = StageRunner::Phase;
using Prepare = Task::Status (Task::*)(const ExecutionContext&);
using Finish = void (Task::*)(const ExecutionContext&);

// The operations of each phase, in the order of Phase. Operational has no
// prepare, stage or finish operation of this form.
struct PhaseOperations {
    Stage stage;
    std::string_view name;
    Prepare prepare;
    Prepare run;
    Finish finish;
};

constexpr PhaseOperations kPhases[] = {
    {Stage::kStartup, "startup", &Task::prepareStartup, &Task::startup, &Task::finishStartup},
    {Stage::kPreOperational, "pre-operational", &Task::preparePreOperational, &Task::preOperational,
     &Task::finishPreOperational},
    {Stage::kOperational, "operational", nullptr, nullptr, nullptr},
    {Stage::kPostOperational, "post-operational", &Task::preparePostOperational, &Task::postOperational,
     &Task::finishPostOperational},
    {Stage::kShutdown, "shutdown", &Task::prepareShutdown, &Task::shutdown, &Task::finishShutdown},
};

const PhaseOperations& operationsOf(Phase phase) noexcept { return kPhases[static_cast<int>(phase)]; }

Phase next(Phase phase) noexcept {
    return phase == Phase::kFinished ? Phase::kFinished : static_cast<Phase>(static_cast<int>(phase) + 1);
}

}  // namespace

StageRunner::StageRunner(std::shared_ptr<Task> task) : task_(std::move(task)) {
    if (!task_) throw std::invalid_argument("StageRunner: no task to run");
    stages_ = task_->stages();
    enter(Phase::kStartup);
}

std::string_view StageRunner::phaseName(Phase phase) noexcept {
    return phase == Phase::kFinished ? "finished" : operationsOf(phase).name;
}

void StageRunner::enter(Phase from) noexcept {
    phase_ = from;
    prepared_ = false;
    while (phase_ != Phase::kFinished && !stages_.contains(operationsOf(phase_).stage)) phase_ = next(phase_);
}

// Leaves the current stage for the next one that the task takes part in,
// then runs the left stage's finish operation.
void StageRunner::leave(Phase to, const ExecutionContext& context) {
    const Finish finish = operationsOf(phase_).finish;
    enter(to);
    (task_.get()->*finish)(context);
}

bool StageRunner::step(TimePoint scheduledTime) {
    const ExecutionContext context(scheduledTime);
    if (stopRequested() && phase_ < Phase::kPostOperational) {
        if (prepared_) {
            // A stage under way ends with its finish operation, which takes this run.
            leave(Phase::kPostOperational, context);
            return !finished();
        }
        enter(Phase::kPostOperational);
    }
    if (finished()) return false;

    if (phase_ == Phase::kOperational) {
        task_->operational(context);
        return true;
    }

    const PhaseOperations& operations = operationsOf(phase_);
    const Task::Status status = (task_.get()->*(prepared_ ? operations.run : operations.prepare))(context);
    prepared_ = true;
    if (status != Task::Status::kPending) leave(next(phase_), context);
    return !finished();
}

}  // namespace quelto::process
