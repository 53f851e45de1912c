// Lateness of the host's timer threads at 1 kHz: how late each run starts
// after its scheduled time, in microseconds, and the share of a core the
// timer thread uses. Arguments: runs, spin margin in us (-1: adaptive).

#include <benchmark/benchmark.h>

#include "quelto/host/TaskTimer.hpp"

namespace {

using namespace quelto;

// Adds no work of its own, so the figures show the timer and not a task.
class EmptyTask final : public process::Task {};

void timerLateness(benchmark::State& state) {
    const bool realTime = host::useRealTimeScheduling().empty();
    const auto runs = static_cast<std::uint64_t>(state.range(0));
    for (auto _ : state) {
        const process::TimerSchedule schedule(std::chrono::milliseconds(1), std::chrono::floor<Duration>(now()));
        host::ScheduledTask task("bench", std::make_shared<EmptyTask>(), schedule, runs);
        host::runOnTimer(task, state.range(1) < 0 ? host::kAdaptiveSpin : std::chrono::microseconds(state.range(1)));
        const auto& stats = task.stats();
        auto us = [](std::chrono::nanoseconds d) { return static_cast<double>(d.count()) / 1000.0; };
        state.counters["median_us"] = us(stats.percentile(0.5));
        state.counters["p99_us"] = us(stats.percentile(0.99));
        state.counters["max_us"] = us(stats.max());
        state.counters["late_share_pct"] = 100.0 * stats.lateShare();
        state.counters["missed"] = static_cast<double>(task.missedRuns());
        state.counters["cpu_pct"] = 100.0 * task.timerCpuShare();
        state.counters["realtime"] = realTime ? 1 : 0;
    }
}
// The adaptive margin over a minute, fixed margins over ten seconds each.
BENCHMARK(timerLateness)
    ->Args({60000, -1})
    ->ArgsProduct({{10000}, {200, 100, 50, 20, 10}})
    ->ArgNames({"runs", "spin_us"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
