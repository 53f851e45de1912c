#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "quelto/process/StageRunner.hpp"

namespace {

using quelto::Duration;
using quelto::TimePoint;
using quelto::process::ExecutionContext;
using quelto::process::StageRunner;
using quelto::process::Task;

struct CountingTask : Task {
    std::atomic<int> operationalRuns{0};
    void operational(const ExecutionContext&) override { ++operationalRuns; }
};

// The host's signal path: stop is requested on one thread while a timer
// thread keeps stepping the runner.
TEST(StageRunnerThreads, AStopFromAnotherThreadEndsTheRun) {
    auto task = std::make_shared<CountingTask>();
    StageRunner runner(task);
    std::thread stepping([&] {
        for (std::int64_t n = 0; runner.step(TimePoint{Duration{n}}); ++n) std::this_thread::yield();
    });
    while (task->operationalRuns.load() < 3) std::this_thread::yield();
    runner.requestStop();
    stepping.join();
    EXPECT_TRUE(runner.finished());
}

}  // namespace
