// QueltoHost: loads plug-ins, builds the element tree of a model file and runs
// its tasks until SIGINT or SIGTERM (or --cycles operational runs).

#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>
#include <utility>

#include "quelto/host/Console.hpp"
#include "quelto/host/ElementTree.hpp"
#include "quelto/host/Options.hpp"
#include "quelto/host/PluginLibrary.hpp"
#include "quelto/host/StopSignals.hpp"
#include "quelto/host/TaskTimer.hpp"

namespace {

using namespace quelto;

void printError(const std::string& text) { std::fprintf(stderr, "QueltoHost: error: %s\n", text.c_str()); }

int run(const host::Options& options) {
    // Has to come before any other descriptor is opened: one that landed on 0, 1 or 2 would be
    // taken for a standard stream.
    host::openClosedStandardDescriptors();
    // Comes before the plug-ins, whose loading may already start threads; those then inherit the
    // blocked signals.
    host::StopSignals stopSignals;

    // Declared before the tree and the tasks, so that on return it is destroyed after them, while
    // the code of their destructors is still loaded.
    std::vector<host::PluginLibrary> plugins;
    for (const auto& path : options.plugins) plugins.emplace_back(path);

    const auto model = utils::json::decoder::parseFile(options.model);
    config::Context context(options.model);
    auto tree = host::ElementTree::build(model, context);
    tree->realize();
    if (options.list) {
        // Nothing is prepared, so no element opens anything.
        host::printAttributes(*tree, std::cout);
        tree.reset();
        return 0;
    }

    // One schedule is shared by all tasks, so their time points coincide.
    const process::TimerSchedule schedule(options.period, std::chrono::floor<Duration>(now()));
    std::vector<std::unique_ptr<host::ScheduledTask>> tasks;
    for (auto& entry : tree->tasks()) {
        entry.task->attachSchedule(entry.role, process::Schedule(schedule));
        tasks.push_back(std::make_unique<host::ScheduledTask>(entry.name(), entry.task, schedule, options.cycles));
    }

    // From here a signal no longer ends the process by itself, so this function has to look at
    // received() and clean up. It must precede prepare, which may acquire things that need
    // cleanup.
    stopSignals.cleanupNeeded();
    tree->prepare([&] { return stopSignals.received() != 0; });
    if (stopSignals.received() != 0) {
        tree->cleanup(printError);
        return stopSignals.exitStatus();
    }

    std::atomic<bool> realTimeNoted{false};
    std::vector<std::thread> threads;
    for (auto& task : tasks) {
        // The thread keeps a reference to an entry of the vector, so `tasks` must not grow or
        // shrink until the threads are joined.
        threads.emplace_back([&task, &realTimeNoted] {
            const std::string refused = host::useRealTimeScheduling();
            // The exchange lets just one of the threads print the note, however many are refused.
            if (!refused.empty() && !realTimeNoted.exchange(true))
                std::fprintf(stderr,
                             "QueltoHost: note: real-time scheduling is not permitted here (%s); timer threads "
                             "run at normal priority and may start runs late\n",
                             refused.c_str());
            host::runOnTimer(*task);
        });
    }

    const std::string ending = options.cycles != 0 ? fmt::format("stops after {} operational runs", options.cycles)
                                                   : std::string("SIGINT or SIGTERM stops");
    std::fputs(fmt::format("QueltoHost: {} elements, {} tasks, period {} us; {}\n", tree->nodes().size(), tasks.size(),
                           std::chrono::duration<double, std::micro>(options.period).count(), ending)
                   .c_str(),
               stderr);

    host::Console console(*tree, options.watch);
    console.printChanges(std::cout);
    bool stdinOpen = true;
    bool inputPaused = false;  // after a piece of an over-long line: one period without reading
    bool stopping = false;
    auto allFinished = [&] {
        for (const auto& task : tasks)
            if (!task->finished()) return false;
        return true;
    };
    for (;;) {
        // Without tasks the host waits for a signal, or ends at once with --cycles.
        if (tasks.empty() ? (stopping || options.cycles != 0) : allFinished()) break;
        // The exchange also clears the pause, so it lasts for a single round.
        const bool readInput = stdinOpen && !std::exchange(inputPaused, false);
        // poll ignores negative descriptors. The stop descriptor is dropped once stopping, as one
        // that stays readable would end every wait at once and make this loop spin.
        pollfd fds[2] = {{stopping ? -1 : stopSignals.fd(), POLLIN, 0}, {readInput ? 0 : -1, POLLIN, 0}};
        // A finishing task or a changed attribute wakes no descriptor, so the wait is bounded:
        // both are noticed after about 20 ms at the latest.
        poll(fds, 2, 20);
        if (!stopping && stopSignals.received() != 0) {
            stopping = true;
            // Only asks; the loop goes on serving the console until each task reports that it has
            // finished.
            for (auto& task : tasks) task->requestStop();
        }
        // A hang-up or error is passed on as well, so that readInput meets the end of input and
        // can report it closed.
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            stdinOpen = console.readInput(0, std::cout);
            inputPaused = console.refusingLine();
        }
        console.printChanges(std::cout);
    }
    // The timer threads set their CPU share after their last run, so the report below may read it
    // only after the join. Cleanup likewise must not overlap a run.
    for (auto& thread : threads) thread.join();
    // Shows what the last runs changed after the loop's final print.
    console.printChanges(std::cout);

    tree->cleanup(printError);
    for (const auto& task : tasks)
        std::cout << fmt::format("task {}: {}, operational runs {}, missed {}, failed {}, timer thread CPU {:.1f} %\n",
                                 task->name(), task->stats().summary(), task->operationalRuns(), task->missedRuns(),
                                 task->failedRuns(), 100.0 * task->timerCpuShare());
    std::cout.flush();
    tree.reset();  // elements go before the plug-ins that made them
    return stopSignals.exitStatus();
}

}  // namespace

// Exit status 2 stands for a wrong command line and 1 for a failure while loading or running;
// otherwise run decides.
int main(int argc, char** argv) {
    host::Options options;
    try {
        options = host::parseOptions(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "QueltoHost: %s\n%s", error.what(), host::usage().c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(host::usage().c_str(), stdout);
        return 0;
    }
    try {
        return run(options);
    } catch (const std::exception& error) {
        printError(error.what());
        return 1;
    }
}
