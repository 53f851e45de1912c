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

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace ethercat = quelto::plugins::ethercat;
namespace process = quelto::process;

namespace {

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

// Brings the line to Op, sees the counter move, and shuts it down to Init.
int runLine(const std::string& interface)
{
    auto tree = loadExample(interface);
    const auto tasks = tree->tasks();
    tasks.at(0).task->attachSchedule(tasks[0].role, process::TimerSchedule(quelto::Duration(10'000), quelto::now()));
    tree->prepare();
    auto& bus = *find<ethercat::Bus>(*tree, "");
    const auto& counter = *find<ethercat::Entry>(*tree, "Counter");
    process::StageRunner runner(tasks[0].task);
    const auto state = [&] { return bus.stateInfo.load()->state; };
    const auto runUntil = [&](auto&& done) {
        for (int i = 0; i < 20'000; ++i) {
            runner.step(quelto::now());
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    };
    if (!runUntil([&] { return state() == 8; })) {
        std::fprintf(stderr, "no Op: state %u\n", state());
        return 1;
    }
    const auto value = [&] { return counter.dataAddress[0] | counter.dataAddress[1] << 8; };
    const int first = value();
    // A frame the kernel path delays costs a run with a wrong working counter;
    // the bus returns to Op and the counter goes on.
    if (!runUntil([&] { return state() == 8 && value() != first; })) {
        std::fprintf(stderr, "the counter stays at %d\n", first);
        return 1;
    }
    runner.requestStop();
    if (!runUntil([&] { return runner.finished(); }) || state() != 1) {
        std::fprintf(stderr, "no Init after the shutdown: state %u\n", state());
        return 1;
    }
    tree->cleanup([](const std::string& error) { std::fprintf(stderr, "%s\n", error.c_str()); });
    return bus.opened || bus.workerThread.joinable() ? 1 : 0;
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
            std::fprintf(stderr, "%s\n", error.what());
            return 2;
        }
    });
    EXPECT_EQ(result.exitCode, 0) << result.output;
}

TEST(BusOnVeth, AnInterfaceThatDoesNotExistIsPublished)
{
    auto tree = loadExample("ecat-missing0");
    tree->prepare();
    const auto& bus = *find<ethercat::Bus>(*tree, "");
    const auto info = bus.stateInfo.load();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->state, 16);
    const std::string text = ethercat::errorText(bus, info->error);
    EXPECT_EQ(text.rfind("the network interface could not be opened: ", 0), 0u) << text;
    EXPECT_GT(text.size(), std::string("the network interface could not be opened: ").size());
    EXPECT_FALSE(bus.workerThread.joinable());
    tree->cleanup([](const std::string& error) { ADD_FAILURE() << error; });
}

} // namespace
