// The bus on a real network interface: one end of a veth pair, with the
// simulator program serving the example line on the other end.
#include "Bus.hpp"
#include "Entry.hpp"

#include <ecsim/testing/NetworkNamespace.hpp>
#include <quelto/config/Context.hpp>
#include <quelto/host/ElementTree.hpp>
#include <quelto/process/StageRunner.hpp>
#include <quelto/utils/json/Decoder.hpp>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace ethercat = quelto::plugins::ethercat;
namespace process = quelto::process;

namespace {

// Reads the example model and puts the interface name where it names the simulated segment, so the
// same line runs on a real interface. Paths are relative, so the working directory must hold
// examples/. If the segment text is absent, or the file did not open and the text is empty, find
// gives npos and replace throws std::out_of_range. A changed example therefore cannot run on the
// simulator unnoticed.
std::unique_ptr<quelto::host::ElementTree> loadExample(const std::string& interface)
{
    std::ifstream in("examples/models/simulated-line.json");
    std::stringstream text;
    text << in.rdbuf();
    std::string model = text.str();
    const std::string example = "sim:examples/segments/simulated-line.json";
    model.replace(model.find(example), example.size(), interface);
    quelto::config::Context context;
    auto tree = quelto::host::ElementTree::build(quelto::utils::json::decoder::parse(model), context);
    tree->realize();
    return tree;
}

// Returns the first element of type T, in node order, whose node has the given name; an empty name
// matches any node. The tree keeps ownership. Null means no match, and the callers here
// dereference at once, so they rely on the example containing the element.
template <typename T>
T* find(const quelto::host::ElementTree& tree, const std::string& name)
{
    for (const auto& node : tree.nodes()) {
        if (auto* element = dynamic_cast<T*>(node->element.get()); element && (name.empty() || node->name == name)) {
            return element;
        }
    }
    return nullptr;
}

std::unique_ptr<quelto::host::ElementTree> prepareExample(const std::string& interface)
{
    auto tree = loadExample(interface);
    const auto tasks = tree->tasks();
    // The task gets its schedule before the tree is prepared. at(0) throws if the model has no
    // task, which also covers the tasks[0] in the same call.
    tasks.at(0).task->attachSchedule(tasks[0].role, process::TimerSchedule(quelto::Duration(10'000), quelto::now()));
    tree->prepare();
    return tree;
}

// The example line on an interface, its task stepped once a millisecond.
struct LineOnVeth {
    explicit LineOnVeth(const std::string& interface)
        : tree(prepareExample(interface)),
          bus(*find<ethercat::Bus>(*tree, "")),
          counter(*find<ethercat::Entry>(*tree, "Counter")),
          runner(tree->tasks().at(0).task)
    {
    }

    std::uint16_t state() const { return bus.stateInfo.load()->state; }
    std::string published() const
    {
        // One load serves both parts of the text, so the state and the error belong to the same
        // publication even if the bus publishes again meanwhile.
        const auto info = bus.stateInfo.load();
        return ethercat::stateName(info->state) + " \"" + ethercat::errorText(bus, info->error) + "\"";
    }
    // Joins two bytes, low byte first: 0x34 then 0x12 gives 0x1234, or 4660.
    int value() const { return counter.dataAddress[0] | counter.dataAddress[1] << 8; }

    // Steps the task on the calling thread, so the runner advances only inside this loop. The
    // condition is looked at after each step, and false means the limit passed without it holding.
    template <typename Done>
    bool runUntil(Done&& done, std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            runner.step(quelto::now());
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // Op, and the counter moving in it.
    bool exchanging()
    {
        // State 8 is Op.
        if (!runUntil([&] { return state() == 8; }, std::chrono::seconds(5))) {
            return false;
        }
        // The reference is read only once Op is reached, so movement during start-up does not
        // count. The test is for inequality, so a wrap from 65535 to 0 counts as movement too.
        const int first = value();
        // A frame the kernel path delays costs a run with a wrong working
        // counter; the bus returns to Op and the counter goes on.
        return runUntil([&] { return state() == 8 && value() != first; }, std::chrono::seconds(5));
    }

    // Declared first because members are initialised in this order: bus, counter and runner are
    // all looked up in the tree. It is also destroyed last, after the runner that uses its task.
    std::unique_ptr<quelto::host::ElementTree> tree;
    ethercat::Bus& bus;
    const ethercat::Entry& counter;
    process::StageRunner runner;
};

// Brings the line to Op, sees the counter move, and shuts it down to Init.
int runLine(const std::string& interface)
{
    LineOnVeth line(interface);
    if (!line.exchanging()) {
        std::fprintf(stderr, "no exchange in Op: %s\n", line.published().c_str());
        return 1;
    }
    // This only asks for the stop; the stages run down while runUntil goes on stepping. Init,
    // state 1, is checked after the runner has finished.
    line.runner.requestStop();
    if (!line.runUntil([&] { return line.runner.finished(); }) || line.state() != 1) {
        std::fprintf(stderr, "no Init after the shutdown: state %u\n", line.state());
        return 1;
    }
    line.tree->cleanup([](const std::string& error) { std::fprintf(stderr, "%s\n", error.c_str()); });
    // After cleanup the interface must be closed and the worker joined; either one left over gives
    // 1.
    return line.bus.opened || line.bus.workerThread.joinable() ? 1 : 0;
}

// The veth pair deleted under the bus in Op and made again, with a new
// program on its other end. Prints what the bus published.
int runWhileThePairIsReplaced(const ecsim::testing::VethRun& run, const std::string& interface)
{
    // Each step that can fail returns its own code, 1 to 6, so the exit code tells how far the run
    // came.
    LineOnVeth line(interface);
    if (!line.exchanging()) {
        std::fprintf(stderr, "no exchange in Op: %s\n", line.published().c_str());
        return 1;
    }
    if (!ecsim::testing::deleteVethPair(run)) {
        return 2;
    }
    if (!line.runUntil([&] { return line.state() != 8; }, std::chrono::seconds(10))) {
        std::fprintf(stderr, "still Op without the interface\n");
        return 3;
    }
    // The condition never holds, so this steps for the full 500 ms. The state check after it makes
    // sure the bus did not go back to Op while the interface was gone.
    line.runUntil([] { return false; }, std::chrono::milliseconds(500));
    std::printf("without the interface: %s\n", line.published().c_str());
    if (line.state() == 8) {
        return 3;
    }

    if (!ecsim::testing::createVethPair(run)) {
        return 4;
    }
    const pid_t program = ecsim::testing::startSimulator(run);
    if (program < 0) {
        return 4;
    }
    // The master opens the interface again: Op, with data moving.
    const bool back = line.exchanging();
    std::printf("with the interface back: %s%s\n", line.published().c_str(), back ? ", exchanging" : "");
    // From here a failure is kept in code instead of returned, so the cleanup and the end of the
    // simulator program below still happen.
    int code = 0;
    if (!back) {
        std::fprintf(stderr, "not back in Op with the interface\n");
        code = 5;
    }
    const auto start = std::chrono::steady_clock::now();
    line.tree->cleanup([](const std::string& error) { std::fprintf(stderr, "%s\n", error.c_str()); });
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::printf("cleanup: %lld ms\n", static_cast<long long>(took.count()));
    // Cleanup has to be quick as well as complete: 200 ms passes, 201 ms gives 6, which replaces
    // an earlier 5.
    if (took > std::chrono::milliseconds(200) || line.bus.workerThread.joinable()) {
        code = 6;
    }
    kill(program, SIGTERM);
    // Reaps the program started above, so it does not stay behind as a zombie.
    waitpid(program, nullptr, 0);
    return code;
}

TEST(BusOnVeth, ReachesOpAndShutsDown)
{
    ECSIM_SKIP_WITHOUT_NETWORK_NAMESPACE();
    ecsim::testing::VethRun run;
    run.segmentFile = "examples/segments/simulated-line.json";
    const auto result = ecsim::testing::runOnVeth(run, [](const std::string& interface) {
        try {
            return runLine(interface);
        } catch (const std::exception& error) {
            // An exception becomes code 2, which runLine does not return itself, and its text goes
            // to stderr.
            std::fprintf(stderr, "%s\n", error.what());
            return 2;
        }
    });
    EXPECT_EQ(result.exitCode, 0) << result.output;
}

TEST(BusOnVeth, AnInterfaceThatVanishesIsAnErrorUntilItComesBack)
{
    ECSIM_SKIP_WITHOUT_NETWORK_NAMESPACE();
    ecsim::testing::VethRun run;
    run.segmentFile = "examples/segments/simulated-line.json";
    // The body deletes and creates the pair itself, using this same run, which is why the lambda
    // captures it by reference.
    run.bodyReplacesPair = true;
    const auto result = ecsim::testing::runOnVeth(run, [&](const std::string& interface) {
        try {
            return runWhileThePairIsReplaced(run, interface);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s\n", error.what());
            return 10;
        }
    });
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // Printed on success too, so the published states and the cleanup time can be read from a
    // passing run.
    std::printf("%s", result.output.c_str());
}

TEST(BusOnVeth, AnInterfaceThatDoesNotExistIsPublished)
{
    // No namespace is needed here, since the interface must merely not exist. The task is never
    // stepped: prepare alone has to publish the error.
    auto tree = loadExample("ecat-missing0");
    tree->prepare();
    const auto& bus = *find<ethercat::Bus>(*tree, "");
    const auto info = bus.stateInfo.load();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->state, 16);
    const std::string text = ethercat::errorText(bus, info->error);
    // rfind with position 0 matches only at the start, so this is a prefix test. The size check
    // after it asks for a reason behind the prefix.
    EXPECT_EQ(text.rfind("the network interface could not be opened: ", 0), 0u) << text;
    EXPECT_GT(text.size(), std::string("the network interface could not be opened: ").size());
    EXPECT_FALSE(bus.workerThread.joinable());
    tree->cleanup([](const std::string& error) { ADD_FAILURE() << error; });
}

} // namespace
