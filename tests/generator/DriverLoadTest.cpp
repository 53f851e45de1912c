#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "SimulatedBus.hpp"
#include "TestFiles.hpp"
#include "ecsim/Description.hpp"
#include "ecsim/Device.hpp"
#include "quelto/host/Console.hpp"
#include "quelto/host/ElementTree.hpp"
#include "quelto/host/PluginLibrary.hpp"
#include "quelto/host/TaskTimer.hpp"

namespace {

// A model file loaded through the host with the driver.
struct LoadedModel {
    explicit LoadedModel(const std::string& model)
        : context(model), tree(quelto::host::ElementTree::build(quelto::utils::json::decoder::parseFile(model), context)) {}
    // Elements by type.
    std::map<std::string, int> types() const {
        std::map<std::string, int> counts;
        for (const auto& node : tree->nodes()) ++counts[node->type];
        return counts;
    }
    const quelto::host::PluginLibrary driver{QUELTO_DRIVER_PLUGIN};
    quelto::config::Context context;
    const std::unique_ptr<quelto::host::ElementTree> tree;
};

// The model generated from this ENI file into the example template.
std::string generateOffline(const generatorTest::TempDir& dir, const std::string& eni) {
    const std::string model = dir.path("model.json");
    generatorTest::generate({"-b", "eth0", "-i", "examples/templates/model-template.json", "-e", eni, "-o", model});
    return model;
}

// The model generated from a scan of the line at `interface` into the example template.
std::string generateOnline(const generatorTest::TempDir& dir, const std::string& interface) {
    const std::string model = dir.path("model.json");
    generatorTest::generate({"-b", interface, "-m", "online", "-n", "Line1", "-i",
                             "examples/templates/model-template.json", "-o", model});
    return model;
}

// A loaded model run as the host runs it: every task on its timer thread, the
// attributes watched through the console.
class RunningModel {
public:
    explicit RunningModel(const std::string& model) : loaded_(model) {
        auto& tree = *loaded_.tree;
        tree.realize();
        const quelto::process::TimerSchedule schedule(std::chrono::milliseconds(1),
                                                      std::chrono::floor<quelto::Duration>(quelto::now()));
        for (auto& entry : tree.tasks()) {
            entry.task->attachSchedule(entry.role, quelto::process::Schedule(schedule));
            tasks_.push_back(std::make_unique<quelto::host::ScheduledTask>(entry.name(), entry.task, schedule));
        }
        tree.prepare();
        for (auto& task : tasks_) threads_.emplace_back([&task] { quelto::host::runOnTimer(*task); });
        console_.emplace(tree, true);
    }
    ~RunningModel() {
        for (auto& task : tasks_) task->requestStop();
        for (auto& thread : threads_) thread.join();
        console_.reset();
        loaded_.tree->cleanup([](const std::string& error) { ADD_FAILURE() << error; });
    }
    RunningModel(const RunningModel&) = delete;
    RunningModel& operator=(const RunningModel&) = delete;

    // The console's answer to one input line.
    std::string execute(const std::string& line) {
        std::ostringstream out;
        console_->execute(line, out);
        return out.str();
    }
    // The last printed value of "<element path>.<attribute>", once `accept`
    // takes it (within a deadline of several seconds); empty if it never did.
    std::string waitFor(const std::string& attribute, const std::function<bool(const std::string&)>& accept) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            update();
            const auto it = values_.find(attribute);
            if (it != values_.end() && accept(it->second)) return it->second;
            if (std::chrono::steady_clock::now() > deadline) return it == values_.end() ? "" : it->second;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    std::string waitFor(const std::string& attribute, const std::string& value) {
        return waitFor(attribute, [&](const std::string& v) { return v == value; });
    }
    std::string value(const std::string& attribute) {
        update();
        const auto it = values_.find(attribute);
        return it == values_.end() ? "" : it->second;
    }
    // The path of the device at `position`.
    std::string device(int position) {
        for (const auto& node : loaded_.tree->nodes())
            if (node->type == "@Skill.CoE.Device" && value(node->path + ".position") == std::to_string(position))
                return node->path;
        return "";
    }

private:
    void update() {
        std::ostringstream out;
        console_->printChanges(out);
        std::istringstream in(out.str());
        for (std::string line; std::getline(in, line);) {
            const auto equals = line.find(" = ");
            if (equals != std::string::npos) values_[line.substr(0, equals)] = line.substr(equals + 3);
        }
    }

    LoadedModel loaded_;
    std::vector<std::unique_ptr<quelto::host::ScheduledTask>> tasks_;
    std::vector<std::thread> threads_;
    std::optional<quelto::host::Console> console_;
    std::map<std::string, std::string> values_;
};

}  // namespace

// A model generated from the ENI line loads through the host with the driver.
TEST(GeneratedModel, LoadsWithTheDriver) {
    generatorTest::TempDir dir;
    const LoadedModel loaded(generateOffline(dir, "tests/fixtures/generator/line.xml"));
    const auto& tree = loaded.tree;
    EXPECT_EQ(loaded.types(), (std::map<std::string, int>{{"@Group", 1},
                                                          {"@Skill.CoE.Bus", 1},
                                                          {"@Skill.CoE.Device", 5},
                                                          {"@Skill.CoE.Entry", 13}}));
    const auto* entry = tree->find("Hall 1.Line1.Drive.[RxPDO 1.Target velocity]");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->type, "@Skill.CoE.Entry");
}

// A line as configuration tools write it: the alternative PDOs without a sync
// manager add nothing, and the entries of one-entry PDOs of one name share
// their path; writes reach them by UUID.
TEST(GeneratedModel, ToolWrittenLineLoadsWithRepeatedPaths) {
    generatorTest::TempDir dir;
    const LoadedModel loaded(generateOffline(dir, "tests/fixtures/generator/tool-line.xml"));
    const auto& tree = loaded.tree;
    std::map<std::string, std::size_t> entries;
    for (const auto& node : tree->nodes())
        if (node->type == "@Skill.CoE.Entry") entries[node->path] = tree->withPath(node->path).size();
    EXPECT_EQ(entries, (std::map<std::string, std::size_t>{{"Hall 1.Line1.Drive.Inputs", 2},
                                                           {"Hall 1.Line1.Drive.Outputs", 2},
                                                           {"Hall 1.Line1.IO.Channel 1", 2},
                                                           {"Hall 1.Line1.IO.Channel 2", 1}}));

    quelto::host::Console console(*tree, false);
    const auto answer = [&](const std::string& line) {
        std::ostringstream out;
        console.execute(line, out);
        return out.str();
    };
    const auto& outputs = tree->withPath("Hall 1.Line1.Drive.Outputs");
    const std::string first(outputs[0]->uuid.toString().view());
    const std::string second(outputs[1]->uuid.toString().view());
    EXPECT_EQ(answer("Hall 1.Line1.Drive.Outputs = 1"),
              "write Hall 1.Line1.Drive.Outputs: 2 elements have that path; write to one by its UUID: " + first + ", " +
                  second + "\n");
    // The driver's write handle takes it.
    EXPECT_EQ(answer(second + " = 1"), "write " + second + ": ok\n");
}

// A model generated from the simulated catalogue line loads as well, every
// device and entry with it.
TEST(GeneratedModel, OnlineModelLoadsWithTheDriver) {
    generatorTest::TempDir dir;
    const simulatedBus::Line line(simulatedBus::kCatalogue);
    const std::string model = generateOnline(dir, line.interface);

    const LoadedModel loaded(model);
    EXPECT_EQ(loaded.types(), (std::map<std::string, int>{{"@Group", 1},
                                                          {"@Skill.CoE.Bus", 1},
                                                          {"@Skill.CoE.Device", 11},
                                                          {"@Skill.CoE.Entry", 44}}));
    EXPECT_NE(loaded.tree->find("Hall 1.Line1.Two input areas.Input double word"), nullptr);
}

namespace {

// The bytes at `offset` of sync manager `sm`'s area in the memory of the
// simulated device at `position` (1-based), little-endian.
std::uint64_t deviceBytes(const simulatedBus::Line& line, std::size_t position, unsigned sm, unsigned offset,
                          unsigned bytes) {
    return line.segment->withDevice(position - 1, [&](ecsim::Device& device) {
        const auto start = device.peek16(static_cast<std::uint16_t>(0x0800 + 8 * sm));
        std::uint64_t value = 0;
        for (unsigned i = bytes; i-- > 0;)
            value = (value << 8) | device.peek(static_cast<std::uint16_t>(start + offset + i));
        return value;
    });
}

// An output entry of the device at `position`, the value written to it, and
// the bits it sets in the device's output sync manager (`sm`, from `offset`,
// `bytes` long, under `mask`).
struct Output {
    std::size_t position;
    std::string entry;
    std::string value;
    unsigned sm;
    unsigned offset;
    unsigned bytes;
    std::uint64_t mask;
    std::uint64_t expected;
};

// The bits of `output` that its device shows now.
std::uint64_t shown(const simulatedBus::Line& line, const Output& output) {
    return deviceBytes(line, output.position, output.sm, output.offset, output.bytes) & output.mask;
}

// Waits (with a deadline of several seconds) until `done` holds.
bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace

// The online model of the catalogue line, run with the driver on that line:
// the bus reaches Op, written outputs reach the devices' output areas, and
// inputs come back from each input area, the second input sync manager's and
// the bit-sized terminals' among them.
TEST(GeneratedModel, OnlineModelReachesOpWithTheDriverAndValuesFlow) {
    generatorTest::TempDir dir;
    const simulatedBus::Line line(simulatedBus::kCatalogue);
    const std::string model = generateOnline(dir, line.interface);
    RunningModel run(model);
    const std::string bus = "Hall 1.Line1";
    ASSERT_EQ(run.waitFor(bus + ".EtherCATState", "\"Op\""), "\"Op\"") << run.value(bus + ".error");

    const std::vector<Output> outputs = {
        {4, "Digital outputs 8.Output (3)", "true", 0, 0, 1, 0x04, 0x04},
        {4, "Digital outputs 8.Output (8)", "true", 0, 0, 1, 0x80, 0x80},
        {5, "Digital outputs 2.Output (2)", "true", 0, 0, 1, 0x03, 0x02},
        {7, "Servo drive.Controlword", "4660", 2, 0, 2, 0xFFFF, 0x1234},
        {7, "Servo drive.Target position", "-5", 2, 2, 4, 0xFFFFFFFF, 0xFFFFFFFB},
        {7, "Servo drive.Target torque", "-2", 2, 10, 2, 0xFFFF, 0xFFFE},
        {8, "IO module.Output word", "513", 2, 0, 2, 0xFFFF, 0x0201},
        {10, "Two input areas.Output word", "48879", 2, 0, 2, 0xFFFF, 0xBEEF},
    };
    for (const auto& o : outputs) {
        const std::string path = bus + "." + o.entry;
        EXPECT_EQ(run.execute(path + " = " + o.value), "write " + path + ": ok\n");
    }
    for (const auto& o : outputs)
        EXPECT_TRUE(eventually([&] { return shown(line, o) == o.expected; })) << o.entry << ": " << shown(line, o);

    // The second input area of the two-input device, set in its memory.
    line.segment->withDevice(9, [](ecsim::Device& device) {
        device.poke32(device.peek16(0x0800 + 8 * 4), 0x12345678);
    });
    // Inputs that echo the outputs, and the one set above.
    for (const auto& [entry, expected] : std::vector<std::pair<std::string, std::string>>{
             {"Servo drive.Statusword", "4660"},
             {"Servo drive.Position actual value", "-5"},
             {"IO module.Input word", "513"},
             {"Two input areas.Input word", "48879"},
             {"Two input areas.Input double word", "305419896"},
         })
        EXPECT_EQ(run.waitFor(bus + "." + entry + ".value", expected), expected) << entry;

    // Inputs that count: each shows a new value while the bus runs.
    for (const std::string entry : {"Digital inputs 8.Input", "Digital inputs 8.Input (8)", "Digital inputs 4.Input",
                                    "Digital inputs 4.Input (4)", "Analog inputs 2.Value", "Analog inputs 2.Value (2)",
                                    "Encoder.Counter value", "? M:00000e1a I:00080002.0x6010:0x01"}) {
        const std::string attribute = bus + "." + entry + ".value";
        const std::string first = run.waitFor(attribute, [](const std::string& v) { return !v.empty(); });
        EXPECT_NE(run.waitFor(attribute, [&](const std::string& v) { return v != first; }), first) << entry;
    }
    EXPECT_EQ(run.value(bus + ".EtherCATState"), "\"Op\"");
}

// The online model of the line of devices with images read from real ones:
// the bus reaches Op, the bit-sized outputs and the drive's output word reach
// the devices, and the drive's input word comes back.
TEST(GeneratedModel, OnlineModelOfRealDevicesReachesOpWithTheDriver) {
    generatorTest::TempDir dir;
    const simulatedBus::Line line(
        std::make_shared<ecsim::Segment>(ecsim::loadSegmentDescription("examples/segments/real-devices.json")));
    const std::string model = generateOnline(dir, line.interface);
    RunningModel run(model);
    const std::string bus = "Hall 1.Line1";
    ASSERT_EQ(run.waitFor(bus + ".EtherCATState", "\"Op\""), "\"Op\"") << run.value(bus + ".error");

    for (const auto& o : std::vector<Output>{{2, "Output (4)", "true", 0, 0, 1, 0x0F, 0x08},
                                             {3, "Output (6)", "true", 0, 0, 1, 0xFF, 0x20},
                                             {4, "Controlword", "15", 2, 4, 2, 0xFFFF, 0x000F}}) {
        const std::string path = run.device(static_cast<int>(o.position)) + "." + o.entry;
        EXPECT_EQ(run.execute(path + " = " + o.value), "write " + path + ": ok\n");
        EXPECT_TRUE(eventually([&] { return shown(line, o) == o.expected; })) << path << ": " << shown(line, o);
    }
    line.segment->withDevice(3, [](ecsim::Device& device) {
        device.poke16(static_cast<std::uint16_t>(device.peek16(0x0800 + 8 * 3) + 4), 0x0237);
    });
    EXPECT_EQ(run.waitFor(run.device(4) + ".Statusword.value", "567"), "567");
    EXPECT_EQ(run.value(bus + ".EtherCATState"), "\"Op\"");
}
