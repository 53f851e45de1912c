/*
 * Drives a StageRunner by hand with made-up times and checks which task operations it calls, in
 * which order and at which time. RecordingTask logs each call with its period number and answers
 * from a script, so a whole run becomes a list of strings that a scenario can state in advance.
 * The test loop steps the runner once per period, requests the stop at a chosen step and ends when
 * step returns false. Further tests cover a task that throws, a missing task and the defaults of
 * Task.
 */
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "quelto/process/StageRunner.hpp"

namespace {

using quelto::Duration;
using quelto::TimePoint;
using quelto::process::ExecutionContext;
using quelto::process::StageRunner;
using quelto::process::StageSet;
using quelto::process::Task;
using Status = Task::Status;
using Phase = StageRunner::Phase;

// Step n is scheduled at t0 + n * period, and the recorder reverses this to get n back.
constexpr TimePoint t0{Duration{1'000'000}};
constexpr Duration period{10'000};

// Records "<operation>@<period number>" for every call; prepare and stage
// operations answer from a script per operation (kDone once it runs out).
class RecordingTask : public Task {
public:
    std::vector<std::string> calls;
    std::map<std::string, std::deque<Status>> answers;
    StageSet stageSet = StageSet::all();
    // Names one operation that is to throw the next time it is called; empty means that none does.
    std::string throwIn;

    StageSet stages() const override { return stageSet; }

    Status prepareStartup(const ExecutionContext& c) override { return answer("prepareStartup", c); }
    Status startup(const ExecutionContext& c) override { return answer("startup", c); }
    void finishStartup(const ExecutionContext& c) override { record("finishStartup", c); }
    Status preparePreOperational(const ExecutionContext& c) override { return answer("preparePreOp", c); }
    Status preOperational(const ExecutionContext& c) override { return answer("preOp", c); }
    void finishPreOperational(const ExecutionContext& c) override { record("finishPreOp", c); }
    void operational(const ExecutionContext& c) override { record("op", c); }
    Status preparePostOperational(const ExecutionContext& c) override { return answer("preparePostOp", c); }
    Status postOperational(const ExecutionContext& c) override { return answer("postOp", c); }
    void finishPostOperational(const ExecutionContext& c) override { record("finishPostOp", c); }
    Status prepareShutdown(const ExecutionContext& c) override { return answer("prepareShutdown", c); }
    Status shutdown(const ExecutionContext& c) override { return answer("shutdown", c); }
    void finishShutdown(const ExecutionContext& c) override { record("finishShutdown", c); }

private:
    void record(const std::string& name, const ExecutionContext& c) {
        if (name == throwIn) {
            // Cleared before throwing, so the failure happens once and the repeated call succeeds.
            // The failed call is not logged, because the exception leaves before push_back.
            throwIn.clear();
            throw std::runtime_error("task failure");
        }
        // A time of 1'020'000 gives (1'020'000 - 1'000'000) / 10'000 = 2, hence "op@2".
        calls.push_back(name + "@" + std::to_string((c.scheduledTime() - t0) / period));
    }
    Status answer(const std::string& name, const ExecutionContext& c) {
        // Recording comes first, so a call that throws uses up no scripted answer.
        record(name, c);
        // An operation without a script gets an empty one here and so answers kDone.
        auto& script = answers[name];
        if (script.empty()) return Status::kDone;
        const Status s = script.front();
        script.pop_front();
        return s;
    }
};

struct Scenario {
    const char* name;
    std::map<std::string, std::deque<Status>> answers;
    StageSet stages;
    int stopBeforeStep;  // the step index at which stop is requested
    std::vector<std::string> expected;
};

// Test names show the scenario's name, not its bytes.
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class StageRunnerScenario : public ::testing::TestWithParam<Scenario> {};

TEST_P(StageRunnerScenario, RunsOperationsInOrderAtTheirScheduledTimes) {
    const Scenario& s = GetParam();
    auto task = std::make_shared<RecordingTask>();
    task->answers = s.answers;
    task->stageSet = s.stages;
    StageRunner runner(task);
    int step = 0;
    // The limit of 50 keeps a runner that does not finish from hanging the test; finished() below
    // then reports it.
    for (; step < 50; ++step) {
        // Requested before the step of the same number, so that this very step can already react
        // to it.
        if (step == s.stopBeforeStep) runner.requestStop();
        if (!runner.step(t0 + step * period)) break;
    }
    EXPECT_TRUE(runner.finished());
    EXPECT_EQ(task->calls, s.expected);
    EXPECT_FALSE(runner.step(t0 + 99 * period)) << "a finished runner does nothing";
    EXPECT_EQ(task->calls, s.expected);
}

// Short names keep the scripts in the table below readable.
constexpr auto P = Status::kPending;
constexpr auto D = Status::kDone;
constexpr auto S = Status::kStopped;

// A preparation that answers kDone leads to the finish in the same step, without the stage's own
// operation. After kPending that operation starts one step later and repeats: preOp, scripted P,
// P, D, runs at 2, 3 and 4 and finishes at 4. kStopped ends a stage as well, as shutdown@10 shows.
// A stop requested during a pending stage skips its next call: preOp runs at 2, the stop comes
// before step 3, and step 3 calls just finishPreOp, leaving four scripted answers unused.
INSTANTIATE_TEST_SUITE_P(
    Scenarios, StageRunnerScenario,
    ::testing::Values(
        Scenario{"AllDoneAtOnce",
                 {},
                 StageSet::all(),
                 4,
                 {"prepareStartup@0", "finishStartup@0", "preparePreOp@1", "finishPreOp@1", "op@2", "op@3",
                  "preparePostOp@4", "finishPostOp@4", "prepareShutdown@5", "finishShutdown@5"}},
        Scenario{"PendingStagesRepeatUntilAnswered",
                 {{"preparePreOp", {P}}, {"preOp", {P, P, D}}, {"prepareShutdown", {P}}, {"shutdown", {P, S}}},
                 StageSet::all(),
                 7,
                 {"prepareStartup@0", "finishStartup@0", "preparePreOp@1", "preOp@2", "preOp@3", "preOp@4",
                  "finishPreOp@4", "op@5", "op@6", "preparePostOp@7", "finishPostOp@7", "prepareShutdown@8",
                  "shutdown@9", "shutdown@10", "finishShutdown@10"}},
        Scenario{"StagesLeftOutAreSkippedWithoutAStep",
                 {},
                 StageSet().with(quelto::process::Stage::kOperational).with(quelto::process::Stage::kShutdown),
                 2,
                 {"op@0", "op@1", "prepareShutdown@2", "finishShutdown@2"}},
        Scenario{"StopDuringAPendingStageFinishesItThenShutsDown",
                 {{"preparePreOp", {P}}, {"preOp", {P, P, P, P, P}}},
                 StageSet::all(),
                 3,
                 {"prepareStartup@0", "finishStartup@0", "preparePreOp@1", "preOp@2", "finishPreOp@3",
                  "preparePostOp@4", "finishPostOp@4", "prepareShutdown@5", "finishShutdown@5"}},
        Scenario{"StopBeforeTheFirstStepGoesStraightToPostOperational",
                 {},
                 StageSet::all(),
                 0,
                 {"preparePostOp@0", "finishPostOp@0", "prepareShutdown@1", "finishShutdown@1"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StageRunner, AnExceptionRepeatsTheFailedOperationAtTheNextStep) {
    auto task = std::make_shared<RecordingTask>();
    task->throwIn = "preparePreOp";
    StageRunner runner(task);
    EXPECT_TRUE(runner.step(t0));
    // The exception passes through step to the caller, and the phase stays where it was. Step 2
    // then repeats the same operation, so the log jumps from "@0" to "@2".
    EXPECT_THROW(runner.step(t0 + period), std::runtime_error);
    EXPECT_EQ(runner.phase(), Phase::kPreOperational);
    EXPECT_TRUE(runner.step(t0 + 2 * period));
    EXPECT_EQ(task->calls,
              (std::vector<std::string>{"prepareStartup@0", "finishStartup@0", "preparePreOp@2", "finishPreOp@2"}));
    // The repeated preparation answered kDone, so the stage finished in that step and the runner
    // moved on.
    EXPECT_EQ(runner.phase(), Phase::kOperational);
}

TEST(StageRunner, RejectsAMissingTask) { EXPECT_THROW(StageRunner(nullptr), std::invalid_argument); }

TEST(Task, DefaultsAskForEveryStageAndFinishEachAtOnce) {
    struct Plain : Task {};
    Plain task;
    const ExecutionContext c(t0);
    // 127 is seven set bits, one for each stage.
    EXPECT_EQ(task.stages().bits(), 127u);
    EXPECT_EQ(task.timing().period, Duration{0});
    // These operations share one signature and return a Status, so one array of member pointers
    // covers them. The finish operations and operational return nothing and are left out.
    for (auto op : {&Task::prepareStartup, &Task::startup, &Task::preparePreOperational, &Task::preOperational,
                    &Task::preparePostOperational, &Task::postOperational, &Task::prepareShutdown, &Task::shutdown})
        EXPECT_EQ((task.*op)(c), Status::kDone);
}

}  // namespace
