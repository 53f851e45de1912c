#pragma once

// Drives one task through its stages, one run per call of step(). It owns no
// thread and reads no clock: the caller (a timer thread of the host, or a
// test) calls step() with each run's scheduled time.
//
// Each step makes exactly one run of the task:
//   - a stage begins with its prepare operation; when that answers kPending
//     the stage operation follows in each later step until it answers
//     anything else; then the finish operation runs in that same step;
//   - operational() runs once per step, until stop is requested;
//   - stages the task leaves out of stages() are skipped without a step.
// A stop requested before operational ends the stage under way at its next
// step (its finish operation runs, nothing else of it), skips the stages up
// to operational and continues with post-operational and shutdown. After
// shutdown the runner is finished and step() does nothing.
//
// An exception from a prepare or stage operation leaves step() with the
// runner where it was, so the same operation runs again at the next step; one
// from a finish operation leaves it in the next stage (the finish is not
// repeated). The stop request is checked at the start of each step.

#include <atomic>
#include <memory>
#include <string_view>

#include "quelto/Time.hpp"
#include "quelto/process/Task.hpp"

namespace quelto::process {

class StageRunner {
public:
    enum class Phase {
        kStartup,
        kPreOperational,
        kOperational,
        kPostOperational,
        kShutdown,
        kFinished,
    };

    // The task's stages() is read once, here.
    explicit StageRunner(std::shared_ptr<Task> task);

    // Makes the run scheduled at `scheduledTime`. Returns false once the runner
    // has finished (also when this step finished it).
    bool step(TimePoint scheduledTime);

    // Ends operation: may be called from any thread, at any time, any number of times.
    void requestStop() noexcept { stopRequested_.store(true, std::memory_order_release); }
    bool stopRequested() const noexcept { return stopRequested_.load(std::memory_order_acquire); }

    // The stage the next step works on. Called on the stepping thread only.
    Phase phase() const noexcept { return phase_; }
    bool finished() const noexcept { return phase_ == Phase::kFinished; }
    const std::shared_ptr<Task>& task() const noexcept { return task_; }

    static std::string_view phaseName(Phase phase) noexcept;

private:
    // Moves phase_ to the first stage at or after `from` that the task takes part in.
    void enter(Phase from) noexcept;
    void leave(Phase to, const ExecutionContext& context);

    std::shared_ptr<Task> task_;
    StageSet stages_;
    Phase phase_ = Phase::kStartup;
    bool prepared_ = false;  // the current stage's prepare operation has run
    std::atomic<bool> stopRequested_{false};
};

}  // namespace quelto::process
