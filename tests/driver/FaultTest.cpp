// The faults of a real line, played by the simulated segment's fault schedule
// while a bus built through the host's element tree runs in Op: what the bus
// and its devices publish during each fault, Op again afterwards, outputs
// written after the recovery reaching the device, and a prompt cleanup.
#include "Bus.hpp"
#include "DataHandler.hpp"
#include "Device.hpp"
#include "Entry.hpp"
#include "Records.hpp"

#include <ecsim/Description.hpp>
#include <ecsim/Link.hpp>
#include <quelto/config/Context.hpp>
#include <quelto/host/ElementTree.hpp>
#include <quelto/process/StageRunner.hpp>
#include <quelto/utils/json/Decoder.hpp>

#include <ecmaster/ecmaster.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace ethercat = quelto::plugins::ethercat;
using quelto::model::Attribute;
using Clock = std::chrono::steady_clock;

namespace {

// A loopback device (its inputs show its outputs) and a counting input device.
constexpr const char* kDevices = R"([{"model": "io-module", "name": "IO"},
    {"model": "line-inputs", "name": "Inputs", "behaviour": {"process": "counter"}}])";

// The doubled braces are escapes for fmt and come out single. `segment` has to be the name the
// simulated segment is registered under, since the bus finds its line through the "sim:"
// interface. Out and In share an address but belong to different sync managers, so they do not
// overlap.
std::string model(const std::string& segment)
{
    return fmt::format(R"({{"name": "plant", "children": [{{"@Skill.CoE.Bus": {{
        "name": "Line", "interface": "sim:{}", "synchronization": {{"mode": "free run"}}, "children": [
        {{"@Skill.CoE.Device": {{"name": "IO", "position": 1, "children": [
            {{"@Skill.CoE.Entry": {{"name": "Out", "index": "0x7000", "subIndex": 1, "dataType": "UNSIGNED16",
                "bufferAddress": "0x0000.0", "syncManager": 2}}}},
            {{"@Skill.CoE.Entry": {{"name": "In", "index": "0x6000", "subIndex": 1, "dataType": "UNSIGNED16",
                "bufferAddress": "0x0000.0", "syncManager": 3}}}}]}}}},
        {{"@Skill.CoE.Device": {{"name": "Inputs", "position": 2, "children": [
            {{"@Skill.CoE.Entry": {{"name": "Counter", "index": "0x6010", "subIndex": 1, "dataType": "UNSIGNED16",
                "bufferAddress": "0x0001.0", "syncManager": 3}}}}]}}}}]}}}}]}})",
        segment);
}

// What the bus and its two devices publish.
struct Published {
    std::string state;
    std::string error;
    std::string device1;
    std::string device2;

    // Lets `step()` notice a change in any of the four texts.
    bool operator==(const Published&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Published& p)
{
    return out << p.state << " / \"" << p.error << "\" / IO \"" << p.device1 << "\" / Inputs \"" << p.device2 << "\"";
}

// A publication to be seen during the fault: the bus's state and error text,
// or (with a position) one device's error text.
struct Expected {
    // Ignored when `device` is 1 or 2, which is why such expectations leave it empty.
    std::string state;
    std::string text;
    int device = 0;

    bool matches(const Published& p) const
    {
        // Devices are counted from 1 here, like the positions in the model, whereas the fault
        // descriptions count from 0: the fault on device 1 in "refusedOp" is expected in the text
        // of device 2.
        switch (device) {
        case 1: return p.device1 == text;
        case 2: return p.device2 == text;
        default: return p.state == state && p.error == text;
        }
    }
};

struct FaultCase {
    // Also part of the segment name and the suffix of the test name, so it must be unique and made
    // of letters and digits.
    const char* name;
    const char* faults;  // the "faults" of a segment description, from the moment the bus is in Op
    // Other publications may come in between; only the order of these counts.
    std::vector<Expected> seen;  // in this order
    bool repeated = false;       // Op (Error) and back to Op more than once
};

const std::string kWrongCounter = "received wrong working counter";

std::string alText(std::uint16_t code)
{
    // Takes the text from the master library, so the expectation follows its wording instead of
    // repeating it.
    return ec_ALstatuscode2string(code);
}

std::vector<FaultCase> faultCases()
{
    // The two loss cases expect the bus to fall out of Op and return several times, so they alone
    // set `repeated`. The other cases need just one return.
    return {
        {"lost1percent", R"([{"kind": "loss", "probability": 0.01, "seed": 3, "forFrames": 1500}])",
            {{"Op (Error)", kWrongCounter}, {"Op", ""}}, true},
        {"lost10percent", R"([{"kind": "loss", "probability": 0.1, "seed": 5, "forFrames": 600}])",
            {{"Op (Error)", kWrongCounter}, {"Op", ""}}, true},
        {"silentDevice", R"([{"kind": "silent", "device": 1, "for": "500ms"}])",
            {{"Op (Error)", kWrongCounter}, {"Error", "configuration mismatch for the connected devices"}}},
        {"linkDown", R"([{"kind": "linkDown", "for": "2s"}])",
            {{"Op (Error)", kWrongCounter}, {"Not Started", "no frame returned"},
                {"Error", "number of connected device less than configured"}}},
        // Without its station address the device does not answer the state
        // read: state 0, and the bus starts up again.
        {"powerCycle", R"([{"kind": "powerCycle", "device": 0}])",
            {{"Op (Error)", kWrongCounter}, {"Not Started", "no frame returned"},
                {"Pre-Op", "bus is in the Pre-Op state"}}},
        {"refusedOp",
            R"([{"kind": "powerCycle", "device": 1},
                {"kind": "refuse", "device": 1, "state": "Op", "code": "0x001b", "for": "1s"}])",
            {{"Safe-Op (Error)", "bus is in the Safe-Op state"}, {"", alText(0x001B), 2}}},
        {"missingDevice", R"([{"kind": "absent", "device": 1, "for": "500ms"}])",
            {{"Op (Error)", kWrongCounter}, {"Error", "configuration mismatch for the connected devices"}}},
    };
}

class Faults : public ::testing::TestWithParam<FaultCase> {
protected:
    void SetUp() override
    {
        const std::string name = std::string("driver-fault-") + GetParam().name;
        // The segment has to exist under its name before the tree is prepared, and it starts
        // without faults so that the bus can first reach Op undisturbed.
        segment.emplace(name,
            std::make_shared<ecsim::Segment>(ecsim::parseSegmentDescription(description("[]"), ".")));
        quelto::config::Context context;
        tree = quelto::host::ElementTree::build(quelto::utils::json::decoder::parse(model(name)), context);
        tree->realize();
        const auto tasks = tree->tasks();
        // The tests drive this single task by hand through `runner`; with a second task, part of
        // the model would never run.
        ASSERT_EQ(tasks.size(), 1u);
        tasks[0].task->attachSchedule(
            tasks[0].role, quelto::process::TimerSchedule(quelto::Duration(10'000), quelto::now()));
        runner.emplace(tasks[0].task);
        bus = dynamic_cast<ethercat::Bus*>(tree->find("Line")->element.get());
        ASSERT_NE(bus, nullptr);
        tree->prepare();
    }

    void TearDown() override
    {
        // Still set only when a test stopped early at a failed assertion; a test that ran to its
        // end has cleaned up and reset the tree itself. The segment goes last, because the bus
        // uses it until its cleanup.
        if (tree) {
            tree->cleanup([](const std::string& error) { ADD_FAILURE() << error; });
            tree.reset();
        }
        segment.reset();
    }

    static std::string description(const std::string& faults)
    {
        // The device list is the same in both uses; when a test parses a description with faults,
        // it takes only the schedule from the result and keeps the running segment.
        return fmt::format(R"({{"devices": {}, "faults": {}}})", kDevices, faults);
    }

    ethercat::Entry& entry(const std::string& path)
    {
        return dynamic_cast<ethercat::Entry&>(*tree->find(path)->element);
    }

    void write(std::uint16_t value)
    {
        // The handler type must match the UNSIGNED16 of Out in the model; for another type the
        // reference cast throws `std::bad_cast`.
        dynamic_cast<ethercat::BasicDataHandler<std::uint16_t, 16>&>(*entry("Line.IO.Out").handler).queueOutput(value);
    }

    // The echo of the loopback device, as published.
    quelto::data::Value echo()
    {
        auto& in = entry("Line.IO.In");
        const Attribute attribute{Attribute::kValue, Attribute::Access::kReadOnly, in.handler->valueDataType()};
        return in.handler->makeReadHandle(attribute, bus->recordBlock)->sample()->value;
    }

    std::string deviceText(const char* path)
    {
        auto& device = dynamic_cast<ethercat::Device&>(*tree->find(path)->element);
        std::string text;
        bus->recordBlock.handle(device.deviceRecordHandle).read([&](const std::byte* data, quelto::TimePoint) {
            // Assigning to a `std::string` copies the text while the callback runs, so nothing
            // points into the record afterwards.
            text = reinterpret_cast<const ethercat::DeviceRecord*>(data)->errorText;
        });
        return text;
    }

    Published published()
    {
        // Goes through the record block, as a reader of the bus would, and not through the bus's
        // internal state.
        Published p;
        bus->recordBlock.handle(bus->busRecordHandle).read([&](const std::byte* data, quelto::TimePoint) {
            const auto& record = *reinterpret_cast<const ethercat::BusRecord*>(data);
            p.state = record.stateName;
            p.error = record.errorText;
        });
        p.device1 = deviceText("Line.IO");
        p.device2 = deviceText("Line.Inputs");
        return p;
    }

    // One run of the task a millisecond; every change of what is published is
    // kept in `trace`.
    void step()
    {
        runner->step(quelto::now());
        Published now = published();
        // Compares with the last entry only, so a state that comes back is recorded again: Op, Op,
        // Op (Error), Op leaves three entries. The order checks rely on this.
        if (trace.empty() || !(trace.back() == now)) {
            trace.push_back(std::move(now));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    bool runUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(10))
    {
        // Steps before it asks `done`, so the condition sees the result of at least one run. On a
        // timeout it returns false and leaves the reporting to the caller.
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            step();
            if (done()) {
                return true;
            }
        }
        return false;
    }

    bool inOp()
    {
        // The bus's own state (8 is Op), the published text and the phase of the runner must all
        // agree, so a moment in which one of them lags behind the others does not count as Op.
        return bus->stateInfo.load()->state == 8 && published().state == "Op"
            && runner->phase() == quelto::process::StageRunner::Phase::kOperational;
    }

    // Widened to 64 bits so that the comparison is made with an unsigned integer value.
    bool echoed(std::uint16_t value) { return echo() == quelto::data::Value(std::uint64_t{value}); }

    std::string traceText() const
    {
        std::string text;
        for (const auto& p : trace) {
            text += fmt::format("\n  {}", (std::ostringstream() << p).str());
        }
        return text;
    }

    // Declared before the tree so that it is destroyed after it, should `TearDown()` not have
    // reset both.
    std::optional<ecsim::ScopedSegment> segment;
    std::unique_ptr<quelto::host::ElementTree> tree;
    std::optional<quelto::process::StageRunner> runner;
    // Owned by `tree`; not to be used once the tree is reset.
    ethercat::Bus* bus = nullptr;
    std::vector<Published> trace;
};

TEST_P(Faults, ArePublishedAndTheBusReturnsToOp)
{
    const FaultCase& fault = GetParam();
    ASSERT_TRUE(runUntil([&] { return inOp(); })) << traceText();
    write(1);
    // Proves that the loop through the device works before any fault, so a missing echo later is
    // due to the fault.
    ASSERT_TRUE(runUntil([&] { return echoed(1); }));

    const ecsim::FaultSchedule schedule = ecsim::parseSegmentDescription(description(fault.faults), ".").faults;
    (*segment)->setFaults(schedule);
    // Drops the publications of the start-up, which also passes through states such as Pre-Op and
    // could satisfy an expectation by mistake.
    trace.clear();
    // While the faults play, every return to Op writes a new value, which must
    // come back before the next one is written.
    std::uint16_t written = 1;
    // The bus is in Op at this point, so the first recovery is counted only after Op has been
    // lost.
    bool wasOp = true;
    int recoveries = 0;
    const auto faultsOver = [&] {
        for (std::size_t i = 0; i < schedule.size(); ++i) {
            if ((*segment)->faultActive(i)) {
                return false;
            }
        }
        return true;
    };
    const auto end = Clock::now() + std::chrono::seconds(15);
    bool started = false;
    while (Clock::now() < end) {
        step();
        const bool op = inOp();
        // Stays true once a fault was active or Op was lost. Before that, `faultsOver()` alone
        // could mean that nothing has begun yet.
        started = started || !faultsOver() || !op;
        if (op && !wasOp) {
            ++recoveries;
            // If the previous value has not come back at the moment of the recovery, nothing new
            // is written and that value stays the one awaited. With 2 still missing, for example,
            // 3 is not written over it, and a lost 2 fails the test.
            if (echoed(written)) {
                write(++written);
            }
        }
        wasOp = op;
        // All of this must hold in the same step; otherwise the loop runs to its 15 seconds and
        // the checks below tell which part is missing.
        if (started && faultsOver() && op && recoveries > 0 && echoed(written)) {
            break;
        }
    }
    ASSERT_TRUE(started) << "the faults never played";
    EXPECT_TRUE(faultsOver()) << traceText();
    EXPECT_TRUE(inOp()) << traceText();
    EXPECT_TRUE(echoed(written)) << "an output written after the recovery is lost" << traceText();
    if (fault.repeated) {
        EXPECT_GT(recoveries, 1) << traceText();
    }

    // What was published during the faults, in order.
    auto at = trace.begin();
    for (const Expected& expected : fault.seen) {
        // The search resumes at the last match and not behind it, so one publication can meet two
        // expectations, such as the bus text and the device text of "refusedOp". Once one is not
        // found, `at` stays at the end and the later ones fail too.
        at = std::find_if(at, trace.end(), [&](const Published& p) { return expected.matches(p); });
        EXPECT_NE(at, trace.end()) << "not seen: " << expected.state << " \"" << expected.text << "\" (device "
                                   << expected.device << ")" << traceText();
    }
    // Every publication is one the bus can stand behind: Op only without an error.
    for (const auto& p : trace) {
        if (p.state == "Op") {
            EXPECT_EQ(p.error, "") << p;
        }
    }

    for (std::size_t device = 0; device < 2; ++device) {
        // Asks the simulated devices themselves, independently of what the bus reports about them.
        EXPECT_EQ((*segment)->withDevice(device, [](ecsim::Device& d) { return d.alState(); }), 8) << device;
    }

    // An output written now reaches the device.
    write(0xBEEF);
    EXPECT_TRUE(runUntil([&] { return echoed(0xBEEF); })) << traceText();
    // Looks into the memory of the device, so the value is confirmed without the way back through
    // the inputs.
    const std::uint16_t image = (*segment)->withDevice(0, [](ecsim::Device& d) { return d.peek16(0x1100); });
    EXPECT_EQ(image, 0xBEEF);

    const auto start = Clock::now();
    tree->cleanup([](const std::string& error) { ADD_FAILURE() << error; });
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(200));
    // A thread that is no longer joinable has been joined, so the worker did not outlive the
    // cleanup.
    EXPECT_FALSE(bus->workerThread.joinable());
    // Keeps `TearDown()` from cleaning up a second time.
    tree.reset();
}

// Cleanup in the middle of each fault, while the worker deals with it.
TEST_P(Faults, CleanupDuringTheFaultIsPrompt)
{
    ASSERT_TRUE(runUntil([&] { return inOp(); })) << traceText();
    (*segment)->setFaults(ecsim::parseSegmentDescription(description(GetParam().faults), ".").faults);
    ASSERT_TRUE(runUntil([&] { return published().state != "Op"; })) << traceText();
    // Continues for at least 30 ms after the first visible effect, so that the cleanup meets a
    // worker already busy with the fault.
    for (int i = 0; i < 30; ++i) {
        step();
    }
    const auto start = Clock::now();
    tree->cleanup([](const std::string& error) { ADD_FAILURE() << error; });
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(200)) << traceText();
    // These checks read the bus and so have to come before the tree that owns it is reset.
    EXPECT_FALSE(bus->workerThread.joinable());
    EXPECT_FALSE(bus->opened);
    tree.reset();
}

INSTANTIATE_TEST_SUITE_P(OfARealLine, Faults, ::testing::ValuesIn(faultCases()),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

} // namespace
