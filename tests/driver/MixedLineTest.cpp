// A line of every kind of catalogue device on a simulated segment in this
// process: every entry is placed where the master mapped its device, the bus
// reaches Op, and values travel both ways.
#include "Bus.hpp"
#include "Entry.hpp"

#include <ecsim/Catalogue.hpp>
#include <ecsim/Link.hpp>
#include <quelto/config/Context.hpp>
#include <quelto/host/ElementTree.hpp>
#include <quelto/process/StageRunner.hpp>
#include <quelto/utils/json/Decoder.hpp>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <thread>

namespace ethercat = quelto::plugins::ethercat;
using quelto::model::Attribute;

namespace {

struct EntryLine {
    const char* name;
    const char* dataType;
    const char* address;
    int syncManager;
    const char* direction;
};

struct DeviceLine {
    const char* model;
    std::vector<EntryLine> entries;
};

const std::vector<DeviceLine> kLine = {
    {"coupler", {}},
    {"digital-input-4",
        {{"In0", "BOOLEAN", "0x0000.0", 0, "input"}, {"In1", "BIT", "0x0000.1", 0, "input"},
            {"In2", "BIT1", "0x0000.2", 0, "input"}, {"In3", "BOOLEAN", "0x0000.3", 0, "input"}}},
    {"digital-output-2", {{"Out0", "BOOLEAN", "0x0000.0", 0, "output"}, {"Out1", "BOOLEAN", "0x0000.1", 0, "output"}}},
    {"analog-input-2",
        {{"Underrange1", "BOOLEAN", "0x0000.0", 3, "input"}, {"Overrange1", "BOOLEAN", "0x0000.1", 3, "input"},
            {"Value1", "INTEGER16", "0x0002.0", 3, "input"}, {"Value2", "INTEGER16", "0x0006.0", 3, "input"}}},
    {"drive",
        {{"Controlword", "UNSIGNED16", "0x0000.0", 2, "output"}, {"TargetPosition", "INTEGER32", "0x0002.0", 2, "output"},
            {"TargetTorque", "INTEGER16", "0x000A.0", 2, "output"}, {"Statusword", "UNSIGNED16", "0x0000.0", 3, "input"},
            {"Position", "INTEGER32", "0x0002.0", 3, "input"}, {"Velocity", "REAL32", "0x0006.0", 3, "input"},
            {"TimeStamp", "UNSIGNED64", "0x000A.0", 3, "input"}}},
    {"encoder", {{"Count", "UNSIGNED32", "0x0000.0", 0, "input"}}},
    {"two-input-sms",
        {{"OutWord", "UNSIGNED16", "0x0000.0", 2, "output"}, {"InWord", "UNSIGNED16", "0x0000.0", 3, "input"},
            {"InDouble", "UNSIGNED32", "0x0000.0", 4, "input"}}},
    {"digital-input-8", {{"Bits", "BIT8", "0x0000.0", 0, "input"}, {"High", "BIT4", "0x0000.4", 0, "input"}}},
};

std::string model(const std::string& segment)
{
    std::string devices;
    for (std::size_t p = 0; p < kLine.size(); ++p) {
        std::string entries;
        for (const auto& e : kLine[p].entries) {
            entries += fmt::format(R"({}{{"@Skill.CoE.Entry": {{"name": "{}", "index": "0x6000", "subIndex": 1,
                "dataType": "{}", "bufferAddress": "{}", "syncManager": {}, "direction": "{}"}}}})",
                entries.empty() ? "" : ",", e.name, e.dataType, e.address, e.syncManager, e.direction);
        }
        devices += fmt::format(R"({}{{"@Skill.CoE.Device": {{"name": "D{}", "position": {}, "children": [{}]}}}})",
            devices.empty() ? "" : ",", p + 1, p + 1, entries);
    }
    return fmt::format(R"({{"name": "plant", "children": [{{"@Skill.CoE.Bus": {{"name": "Bus",
        "interface": "sim:{}", "children": [{}]}}}}]}})", segment, devices);
}

class MixedLine : public ::testing::Test {
protected:
    MixedLine()
    {
        std::vector<ecsim::DeviceSpec> specs;
        for (const auto& device : kLine) {
            specs.push_back(ecsim::catalogueDevice(device.model));
        }
        segment.emplace("driver-mixed-line", std::make_shared<ecsim::Segment>(specs));
        quelto::config::Context context;
        tree = quelto::host::ElementTree::build(quelto::utils::json::decoder::parse(model("driver-mixed-line")), context);
        tree->realize();
        const auto tasks = tree->tasks();
        tasks.at(0).task->attachSchedule(
            tasks[0].role, quelto::process::TimerSchedule(quelto::Duration(10'000), quelto::now()));
        runner.emplace(tasks[0].task);
        bus = dynamic_cast<ethercat::Bus*>(tree->find("Bus")->element.get());
        tree->prepare();
    }

    ~MixedLine() override
    {
        tree->cleanup([](const std::string& error) { ADD_FAILURE() << error; });
        tree.reset();
    }

    ethercat::Entry& entry(std::size_t position, const char* name)
    {
        return dynamic_cast<ethercat::Entry&>(*tree->find(fmt::format("Bus.D{}.{}", position, name))->element);
    }

    // Runs the task once a millisecond, `cycles` times or until the bus is in Op.
    bool run(int cycles, bool untilOp = false)
    {
        for (int i = 0; i < cycles; ++i) {
            runner->step(quelto::now());
            if (untilOp && bus->stateInfo.load()->state == 8
                && runner->phase() == quelto::process::StageRunner::Phase::kOperational) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return !untilOp;
    }

    quelto::data::Value value(std::size_t position, const char* name)
    {
        auto& e = entry(position, name);
        const Attribute attribute{Attribute::kValue, Attribute::Access::kReadOnly, e.handler->valueDataType()};
        return e.handler->makeReadHandle(attribute, bus->recordBlock)->sample()->value;
    }

    template <typename T, unsigned N>
    void write(std::size_t position, const char* name, T value)
    {
        dynamic_cast<ethercat::BasicDataHandler<T, N>&>(*entry(position, name).handler).queueOutput(value);
    }

    std::optional<ecsim::ScopedSegment> segment;
    std::unique_ptr<quelto::host::ElementTree> tree;
    std::optional<quelto::process::StageRunner> runner;
    ethercat::Bus* bus = nullptr;
};

TEST_F(MixedLine, EveryEntryIsPlacedWhereItsDeviceWasMappedAndValuesFlow)
{
    ASSERT_TRUE(run(10'000, true)) << ethercat::errorText(*bus, bus->stateInfo.load()->error);

    const auto& slaves = bus->master.context.slavelist;
    for (std::size_t p = 0; p < kLine.size(); ++p) {
        for (const auto& e : kLine[p].entries) {
            const auto& placed = entry(p + 1, e.name);
            const bool output = std::string_view(e.direction) == "output";
            const std::uint8_t* area = output ? slaves[p + 1].outputs : slaves[p + 1].inputs;
            if (e.syncManager == 4) {
                area += 2; // after the first input sync manager's word
            }
            EXPECT_EQ(placed.dataAddress, area + placed.byteOffset) << kLine[p].model << " " << e.name;
        }
    }

    write<std::uint16_t, 16>(5, "Controlword", 0x1234);
    write<std::int32_t, 32>(5, "TargetPosition", -5);
    write<std::uint16_t, 16>(7, "OutWord", 0xBEEF);
    const auto countBefore = std::get<std::uint64_t>(value(6, "Count"));
    run(5);
    EXPECT_TRUE(value(5, "Statusword") == quelto::data::Value(std::uint64_t{0x1234}));
    EXPECT_TRUE(value(5, "Position") == quelto::data::Value(std::int64_t{-5}));
    EXPECT_TRUE(value(7, "InWord") == quelto::data::Value(std::uint64_t{0xBEEF}));
    EXPECT_GT(std::get<std::uint64_t>(value(6, "Count")), countBefore) << "the encoder counts every cycle";
    EXPECT_EQ(bus->stateInfo.load()->state, 8);
}

} // namespace
