// Cost of one cycle of a bus in Op on a simulated segment in this process
// (pending outputs encoded, process data exchanged, working counter checked,
// inputs and state published), next to the bare exchange of the master
// library on the same segment. (That a good cycle allocates nothing is a
// test: the simulated segment allocates for every frame it answers.)

#include "Bus.hpp"
#include "DataHandler.hpp"
#include "Device.hpp"
#include "Entry.hpp"

#include <ecsim/Catalogue.hpp>
#include <ecsim/Link.hpp>
#include <quelto/config/Context.hpp>
#include <quelto/host/ElementTree.hpp>
#include <quelto/process/StageRunner.hpp>
#include <quelto/utils/json/Decoder.hpp>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace quelto;
namespace ethercat = plugins::ethercat;

struct EntrySpec {
    const char* name;
    const char* index;
    int subIndex;
    const char* dataType;
    const char* address;
    int syncManager;
    const char* direction;
};

// The process data of the catalogue's drive; the status bits make 16 entries.
constexpr EntrySpec kDriveEntries[] = {
    {"Controlword", "0x6040", 0, "UNSIGNED16", "0x0000.0", 2, "output"},
    {"TargetPosition", "0x607A", 0, "INTEGER32", "0x0002.0", 2, "output"},
    {"TargetVelocity", "0x60FF", 0, "INTEGER32", "0x0006.0", 2, "output"},
    {"TargetTorque", "0x6071", 0, "INTEGER16", "0x000A.0", 2, "output"},
    {"Statusword", "0x6041", 0, "UNSIGNED16", "0x0000.0", 3, "input"},
    {"Position", "0x6064", 0, "INTEGER32", "0x0002.0", 3, "input"},
    {"Velocity", "0x606C", 0, "REAL32", "0x0006.0", 3, "input"},
    {"TimeStamp", "0x2000", 1, "UNSIGNED64", "0x000A.0", 3, "input"},
};
constexpr int kOutputsPerDevice = 4;

std::string modelText(const std::string& segment, int devices, int entries)
{
    std::string children;
    for (int position = 1; position <= devices; ++position) {
        std::string list;
        for (int i = 0; i < entries; ++i) {
            const EntrySpec bit{"Status", "0x6041", i - 7, "BIT1", nullptr, 3, "input"};
            const EntrySpec& e = i < 8 ? kDriveEntries[i] : bit;
            const std::string address = e.address ? e.address : fmt::format("0x0000.{}", i - 8);
            list += fmt::format(R"({}{{"@Skill.CoE.Entry": {{"name": "{}{}", "index": "{}", "subIndex": {},
                "dataType": "{}", "bufferAddress": "{}", "syncManager": {}, "direction": "{}"}}}})",
                i == 0 ? "" : ",", e.name, i, e.index, e.subIndex, e.dataType, address, e.syncManager, e.direction);
        }
        children += fmt::format(R"({}{{"@Skill.CoE.Device": {{"name": "Drive{}", "position": {}, "children": [{}]}}}})",
            position == 1 ? "" : ",", position, position, list);
    }
    return fmt::format(R"({{"name": "bench", "children": [{{"@Skill.CoE.Bus": {{"name": "Bus",
        "interface": "sim:{}", "children": [{}]}}}}]}})", segment, children);
}

// A bus of `devices` drives with `entries` entries each, brought to Op.
class Line {
public:
    Line(int devices, int entries)
        : segment_(fmt::format("cycle-bench-{}-{}", devices, entries),
              std::make_shared<ecsim::Segment>(std::vector<ecsim::DeviceSpec>(
                  static_cast<std::size_t>(devices), ecsim::catalogueDevice("drive"))))
    {
        config::Context context;
        tree_ = host::ElementTree::build(
            utils::json::decoder::parse(modelText(fmt::format("cycle-bench-{}-{}", devices, entries), devices, entries)),
            context);
        tree_->realize();
        const auto tasks = tree_->tasks();
        tasks.at(0).task->attachSchedule(tasks[0].role, process::TimerSchedule(Duration(10'000), now()));
        tree_->prepare();
        process::StageRunner runner(tasks[0].task);
        bus_ = dynamic_cast<ethercat::Bus*>(tree_->find("Bus")->element.get());
        // A line too large for the first image reaches Op at a later start-up.
        for (int i = 0; i < 20'000 && bus_->stateInfo.load()->state != 8; ++i) {
            runner.step(now());
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        if (bus_->stateInfo.load()->state != 8) {
            const auto info = bus_->stateInfo.load();
            throw std::runtime_error(fmt::format("the bench line did not reach Op: {} {}",
                ethercat::stateName(info->state), ethercat::errorText(*bus_, info->error)));
        }
        for (int position = 1; position <= devices; ++position) {
            for (int i = 0; i < kOutputsPerDevice; ++i) {
                const auto path = fmt::format("Bus.Drive{}.{}{}", position, kDriveEntries[i].name, i);
                auto& entry = dynamic_cast<ethercat::Entry&>(*tree_->find(path)->element);
                outputs_.push_back(entry.handler.get());
            }
        }
    }

    // Leaves a new value in every output entry's pending cell, as a write handle does.
    void queueOutputs(std::int64_t n) const
    {
        for (std::size_t i = 0; i < outputs_.size(); i += kOutputsPerDevice) {
            const auto value = static_cast<std::int16_t>(n & 0x7FFF);
            static_cast<ethercat::BasicDataHandler<std::uint16_t, 16>*>(outputs_[i])->queueOutput(value);
            static_cast<ethercat::BasicDataHandler<std::int32_t, 32>*>(outputs_[i + 1])->queueOutput(value);
            static_cast<ethercat::BasicDataHandler<std::int32_t, 32>*>(outputs_[i + 2])->queueOutput(value);
            static_cast<ethercat::BasicDataHandler<std::int16_t, 16>*>(outputs_[i + 3])->queueOutput(value);
        }
    }

    ~Line()
    {
        tree_->cleanup([](const std::string&) {});
    }

    ethercat::Bus& bus() const { return *bus_; }

private:
    ecsim::ScopedSegment segment_;
    std::unique_ptr<host::ElementTree> tree_;
    ethercat::Bus* bus_ = nullptr;
    std::vector<ethercat::AbstractDataHandler*> outputs_;
};

Line& line(int devices, int entries)
{
    static std::map<std::pair<int, int>, std::unique_ptr<Line>> lines;
    auto& slot = lines[{devices, entries}];
    if (!slot) {
        slot = std::make_unique<Line>(devices, entries);
    }
    return *slot;
}

void checkStillInOp(benchmark::State& state, const ethercat::Bus& bus)
{
    if (bus.stateInfo.load()->state != 8) {
        state.SkipWithError("the bus left Op");
    }
}

void exchange(ethercat::Bus& bus)
{
    ecx_send_processdata(&bus.master.context);
    benchmark::DoNotOptimize(ecx_receive_processdata(&bus.master.context, 2000));
}

template <typename Cycle>
void measureCycles(benchmark::State& state, Cycle&& cycle)
{
    Line& bench = line(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::int64_t n = 0;
    for (auto _ : state) {
        cycle(bench, ++n);
    }
    checkStillInOp(state, bench.bus());
}

// One cycle in Op with a new value pending in every output entry.
void Cycle(benchmark::State& state)
{
    measureCycles(state, [](Line& bench, std::int64_t n) {
        bench.queueOutputs(n);
        bench.bus().cycle(process::ExecutionContext(now()));
    });
}
BENCHMARK(Cycle)->Args({16, 8})->Args({64, 16})->Unit(benchmark::kMicrosecond);

// One cycle in Op with no output pending.
void CycleWithoutWrites(benchmark::State& state)
{
    measureCycles(state, [](Line& bench, std::int64_t) { bench.bus().cycle(process::ExecutionContext(now())); });
}
BENCHMARK(CycleWithoutWrites)->Args({16, 8})->Args({64, 16})->Unit(benchmark::kMicrosecond);

// The parts of a cycle without pending outputs, each alone: encoding (every
// output entry visited, nothing pending) and the publication of inputs and state.
void EncodeOnly(benchmark::State& state)
{
    measureCycles(state, [](Line& bench, std::int64_t) { bench.bus().cyclePlan.encodeOutputs(now()); });
}
BENCHMARK(EncodeOnly)->Args({16, 8})->Args({64, 16})->Unit(benchmark::kMicrosecond);

void PublishOnly(benchmark::State& state)
{
    measureCycles(state, [](Line& bench, std::int64_t) { bench.bus().publishStateWithInputs(now()); });
}
BENCHMARK(PublishOnly)->Args({16, 8})->Args({64, 16})->Unit(benchmark::kMicrosecond);

// The master library's exchange alone, on the same bus's context.
void BareExchange(benchmark::State& state)
{
    Line& bench = line(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        exchange(bench.bus());
    }
    checkStillInOp(state, bench.bus());
}
BENCHMARK(BareExchange)->Args({16, 8})->Args({64, 16})->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
