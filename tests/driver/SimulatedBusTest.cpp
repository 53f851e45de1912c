// The bus runtime end to end on a simulated segment in this process, through
// the host's element tree and stage runner and the master's own port code.
#include "Bus.hpp"
#include "Entry.hpp"
#include "Records.hpp"

#include <ecprotocol/Protocol.hpp>
#include <ecsim/Link.hpp>
#include <quelto/config/Context.hpp>
#include <quelto/host/ElementTree.hpp>
#include <quelto/process/StageRunner.hpp>
#include <quelto/utils/json/Decoder.hpp>

#include <ecmaster/ecmaster.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace ethercat = quelto::plugins::ethercat;
namespace process = quelto::process;
namespace reg = ecprotocol::reg;

using ethercat::Bus;
using quelto::Duration;
using quelto::TimePoint;

namespace {

// A file that cannot be opened gives an empty string and no error here. The failure then shows in
// replace(), which does not find its text. The paths used are relative, so the tests have to run
// from the directory that holds "examples".
std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void replace(std::string& text, const std::string& from, const std::string& to)
{
    // Only the first occurrence is replaced. The ASSERT leaves this function alone and not the
    // test that called it, so the caller goes on with the unchanged text.
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

// Holds copies of the texts, so they can be compared after the record has been written again.
struct Published {
    std::string state;
    std::string error;
};

// The example line: an output device and a DC-capable input device whose
// counter counts every cycle, behind the bus "Line1".
class SimulatedBus : public ::testing::Test {
protected:
    // The segment is registered under this name, and load() writes "sim:" and the name into the
    // model, which is how the bus finds it.
    static constexpr const char* kSegment = "driver-runtime-line";
    // 10'000 ticks of 100 ns, or 1 ms.
    static constexpr Duration kPeriod{10'000};

    // emplace() destroys a segment already held before it registers the new one, so a test may
    // call this again to start afresh under the same name.
    void SetUp() override { segment.emplace(kSegment, ecsim::openSegment("examples/segments/simulated-line.json")); }

    void TearDown() override
    {
        // A test that stops early at an ASSERT leaves its tree here. Cleanup has to end the worker
        // before the segment it talks to is closed, hence the order. A test that has reset the
        // tree itself skips this part.
        if (tree) {
            tree->cleanup([](const std::string& error) { ADD_FAILURE() << error; });
            tree.reset();
        }
        segment.reset();
    }

    // Loads the example model on the segment, with `synchronization` in place of free run.
    void load(const std::string& synchronization = R"({ "mode" : "free run" })",
        TimePoint reference = quelto::now())
    {
        std::string model = readFile("examples/models/simulated-line.json");
        replace(model, "sim:examples/segments/simulated-line.json", std::string("sim:") + kSegment);
        replace(model, R"({ "mode" : "free run" })", synchronization);
        quelto::config::Context context;
        tree = quelto::host::ElementTree::build(quelto::utils::json::decoder::parse(model), context);
        tree->realize();
        const auto tasks = tree->tasks();
        ASSERT_EQ(tasks.size(), 1u);
        // The schedule has to be attached before the runner steps the task. `reference` sets the
        // phase of the runs, which the DC test relies on for the SYNC0 start time.
        tasks[0].task->attachSchedule(tasks[0].role, process::TimerSchedule(kPeriod, reference));
        runner.emplace(tasks[0].task);
        // The tree owns the elements, and the fixture just notes where the bus and the "Counter"
        // entry are.
        for (const auto& node : tree->nodes()) {
            if (auto* found = dynamic_cast<Bus*>(node->element.get())) {
                bus = found;
            }
            if (auto* entry = dynamic_cast<ethercat::Entry*>(node->element.get()); entry && node->name == "Counter") {
                counter = entry;
            }
        }
        ASSERT_NE(bus, nullptr);
        ASSERT_NE(counter, nullptr);
    }

    void prepare() { tree->prepare(); }

    // This is the worker's latest snapshot. It may be ahead of published(), whose record changes
    // when the task runs, so tests that wait for recovery check both.
    std::uint16_t state() const { return bus->stateInfo.load()->state; }

    // The bus record as the last run published it.
    Published published() const
    {
        Published result;
        // The pointer is used only inside the callback, where the texts are copied into strings.
        bus->recordBlock.handle(bus->busRecordHandle).read([&](const std::byte* data, TimePoint) {
            const auto& record = *reinterpret_cast<const ethercat::BusRecord*>(data);
            result = {record.stateName, record.errorText};
        });
        return result;
    }

    // Runs the task once a millisecond until `done` holds (at most `runs` runs).
    bool runUntil(const std::function<bool()>& done, int runs = 10'000)
    {
        // `done` is asked after each step, so at least one run takes place. With the default of
        // 10'000 runs and a pause of at least 1 ms after each, giving up takes 10 s or more.
        for (int i = 0; i < runs; ++i) {
            runner->step(quelto::now());
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    bool runToOp()
    {
        // The worker brings the bus to state 8 and the runner changes its phase during its own
        // steps. Cyclic exchange is taken as running once both hold.
        return runUntil([&] { return state() == 8 && runner->phase() == process::StageRunner::Phase::kOperational; });
    }

    std::uint16_t counterValue() const
    {
        const auto* at = counter->dataAddress;
        // Puts the value together from the process image, low byte first: 0x34 and 0x12 give
        // 0x1234. It bypasses the value records.
        return static_cast<std::uint16_t>(at[0] | at[1] << 8);
    }

    std::uint16_t deviceState(std::size_t index) const
    {
        // Asks the simulated device itself and not the master's view. The index counts from 0, so
        // index 1 is the device at position 2.
        return (*segment)->withDevice(index, [](ecsim::Device& device) { return device.alState(); });
    }

    std::optional<ecsim::ScopedSegment> segment;
    std::unique_ptr<quelto::host::ElementTree> tree;
    std::optional<process::StageRunner> runner;
    // Both pointers refer to elements owned by the tree and dangle once it is reset. load() sets
    // them anew.
    Bus* bus = nullptr;
    ethercat::Entry* counter = nullptr;
};

TEST_F(SimulatedBus, ReachesOpExchangesAndShutsDown)
{
    load();
    prepare();
    ASSERT_TRUE(runToOp());
    EXPECT_EQ(deviceState(0), 8);
    EXPECT_EQ(deviceState(1), 8);
    EXPECT_EQ(published().state, "Op");
    EXPECT_EQ(published().error, "");

    // The test asks for a change and not for exactly five counts, since it is the exchange that
    // matters and not its number.
    const std::uint16_t before = counterValue();
    for (int i = 0; i < 5; ++i) {
        runner->step(quelto::now());
    }
    EXPECT_NE(counterValue(), before);
    // Free run: no SYNC0.
    EXPECT_EQ((*segment)->withDevice(1, [](ecsim::Device& d) { return d.peek(reg::kDcSyncActivation); }), 0);

    // Shutting down takes further runs: the request alone changes nothing until the runner has
    // been stepped to its end.
    runner->requestStop();
    ASSERT_TRUE(runUntil([&] { return runner->finished(); }));
    EXPECT_EQ(state(), 1);
    EXPECT_EQ(deviceState(0), 1);
    EXPECT_EQ(deviceState(1), 1);
    tree->cleanup([](const std::string& error) { ADD_FAILURE() << error; });
    EXPECT_FALSE(bus->opened);
    EXPECT_FALSE(bus->workerThread.joinable());
    tree.reset();
}

TEST_F(SimulatedBus, DcSyncProgramsSync0AfterEachRun)
{
    // Runs 2.3 ms after a whole second of distributed-clock time, SYNC0 250 us later.
    const TimePoint reference = Bus::kDcEpoch + std::chrono::hours(24 * 9000) + Duration(23'000);
    load(R"({ "mode" : "DC sync", "delayOffset" : 250000 })", reference);
    prepare();
    ASSERT_TRUE(runToOp());
    const auto [activation, cycle, start] = (*segment)->withDevice(1, [](ecsim::Device& d) {
        std::uint64_t start = 0;
        // The start time is an eight-byte register, low byte first. Reading from offset 7 down and
        // shifting by 8 puts the bytes in order.
        for (int i = 7; i >= 0; --i) {
            start = start << 8 | d.peek(static_cast<std::uint16_t>(reg::kDcStartTime0 + i));
        }
        const std::uint32_t cycle =
            d.peek16(reg::kDcCycleTime0) | std::uint32_t{d.peek16(reg::kDcCycleTime0 + 2)} << 16;
        return std::tuple{d.peek(reg::kDcSyncActivation), cycle, start};
    });
    EXPECT_EQ(activation, 3);
    // The cycle time is in nanoseconds: 10'000 ticks of 100 ns make 1'000'000.
    EXPECT_EQ(cycle, 1'000'000u);
    // Runs fall 2.3 ms after the whole second, which is 300'000 ns into a 1 ms period. With the
    // offset of 250'000 ns this gives 550'000. The remainder is compared because the absolute
    // start depends on when the test runs.
    EXPECT_EQ(start % 1'000'000, 550'000u);
    // The output device has no distributed clock.
    EXPECT_EQ((*segment)->withDevice(0, [](ecsim::Device& d) { return d.peek(reg::kDcSyncActivation); }), 0);
}

TEST_F(SimulatedBus, WrongWorkingCounterIsPublishedAndTheBusReturnsToOp)
{
    struct Fault {
        const char* name;
        std::function<void(ecsim::Segment&)> inject;
        std::function<void(ecsim::Segment&)> mend;
    };
    const Fault faults[] = {
        {"lost frame", [](ecsim::Segment& s) { s.loseFrames(1); }, [](ecsim::Segment&) {}},
        {"device stops processing", [](ecsim::Segment& s) { s.setSilent(1, true); },
            [](ecsim::Segment& s) { s.setSilent(1, false); }},
    };
    load();
    prepare();
    ASSERT_TRUE(runToOp());
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.name);
        // The fault covers a single run, and that same run has to publish the error. A lost frame
        // needs no mending, as just one frame is dropped.
        fault.inject(**segment);
        runner->step(quelto::now());
        fault.mend(**segment);
        EXPECT_EQ(published().state, "Op (Error)");
        EXPECT_EQ(published().error, "received wrong working counter");
        // The worker's state and the record are both awaited, since the record catches up at the
        // next run.
        ASSERT_TRUE(runUntil([&] { return state() == 8 && published().state == "Op"; }));
        const std::uint16_t before = counterValue();
        runner->step(quelto::now());
        EXPECT_NE(counterValue(), before);
    }
}

TEST_F(SimulatedBus, ARefusedSafeOpShowsTheDevicesStatus)
{
    (*segment)->refuse(1, 4, 0x001D);
    load();
    prepare();
    // The refusal shows until the worker acknowledges it: watch every snapshot.
    std::atomic<bool> seen{false};
    std::shared_ptr<const Bus::StateInfo> refused;
    // Polling on a thread of its own catches a snapshot that may be replaced before the next run.
    // The deadline makes sure that join() returns even if the refusal is not seen.
    std::thread watcher([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            auto info = bus->stateInfo.load();
            if (info && info->state == 0x12 && info->deviceErrors[2].value() == 0x001D) {
                // Stored before `seen` is set, and read by the test after join(), so the pointer
                // needs no lock.
                refused = std::move(info);
                seen = true;
                return;
            }
        }
    });
    runUntil([&] { return seen.load(); });
    watcher.join();
    // The ASSERT stands after join(), because leaving the test with a joinable thread would
    // terminate the process.
    ASSERT_TRUE(seen);
    EXPECT_EQ(refused->deviceErrors[2].message(), ec_ALstatuscode2string(0x001D));
    EXPECT_EQ(&refused->deviceErrors[2].category(), &ethercat::alErrorCategory());
    EXPECT_EQ(refused->deviceErrors[1].value(), 0);
    EXPECT_EQ(ethercat::errorText(*bus, refused->error), "bus is in the Pre-Op state");
}

TEST_F(SimulatedBus, TooFewDevicesUntilTheDeviceComesBack)
{
    (*segment)->disconnect(1);
    load();
    prepare();
    ASSERT_TRUE(runUntil([&] {
        return published().error == "configuration mismatch for the connected devices" && published().state == "Error";
    }));
    (*segment)->reconnect(1);
    // Neither load() nor prepare() is called again: the worker's repeated start-up has to find the
    // device by itself.
    EXPECT_TRUE(runToOp());
}

TEST_F(SimulatedBus, CleanupEndsTheWorkerFromEveryState)
{
    // Asleep in Op, stepping towards Op, and repeating a failing start-up.
    for (int course = 0; course < 3; ++course) {
        SCOPED_TRACE(course);
        // Gives each course a fresh segment, so the device disconnected in one course cannot
        // affect another.
        SetUp();
        load();
        prepare();
        if (course == 0) {
            ASSERT_TRUE(runToOp());
        } else if (course == 1) {
            // The result is ignored, as the wait merely brings the worker part of the way before
            // cleanup.
            runUntil([&] { return state() == 2; });
        } else {
            (*segment)->disconnect(0);
            // No run is made here: the worker started by prepare() works on its own, and the pause
            // lets it meet the missing device.
            std::this_thread::sleep_for(std::chrono::milliseconds(120));
        }
        tree->cleanup([](const std::string& error) { ADD_FAILURE() << error; });
        EXPECT_FALSE(bus->workerThread.joinable());
        tree.reset();
    }
}

TEST_F(SimulatedBus, CyclesRequestsAndReadersRunAtOnce)
{
    load();
    prepare();
    ASSERT_TRUE(runToOp());
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) {
            const auto info = bus->stateInfo.load();
            const Published record = published();
            // The snapshot and the record are read one after the other and may belong to different
            // states, so each is checked by itself. The highest state expected is 24, which is Op
            // (8) with the error flag (16).
            EXPECT_FALSE(record.state.empty());
            EXPECT_LE(info->state, 24);
        }
    });
    std::thread requester([&] {
        for (int i = 0; i < 20; ++i) {
            bus->requestSafeOperational();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            bus->requestOperational();
            (*segment)->loseFrames(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    // The condition never holds, so all 200 runs are made while the other two threads work.
    runUntil([&] { return false; }, 200);
    // Joined before the last wait, so no further request or lost frame can disturb the return to
    // Op.
    requester.join();
    // An EXPECT, so that a failure still reaches the lines that stop and join the reader.
    EXPECT_TRUE(runUntil([&] { return state() == 8 && published().state == "Op"; }));
    done = true;
    reader.join();
}

TEST_F(SimulatedBus, AnInterfaceThatCannotBeOpenedIsPublished)
{
    std::string model = readFile("examples/models/simulated-line.json");
    // load() is of no use here, as it points the model at the open segment. No schedule or runner
    // is needed either, because prepare() alone has to publish the failure.
    replace(model, "sim:examples/segments/simulated-line.json", "sim:no-such-segment");
    quelto::config::Context context;
    tree = quelto::host::ElementTree::build(quelto::utils::json::decoder::parse(model), context);
    tree->realize();
    tree->prepare();
    for (const auto& node : tree->nodes()) {
        if (auto* found = dynamic_cast<Bus*>(node->element.get())) {
            bus = found;
        }
    }
    ASSERT_NE(bus, nullptr);
    EXPECT_EQ(published().state, "Error");
    // rfind() with position 0 tests for a prefix. The text after it comes from the attempt to open
    // the interface and is left open.
    EXPECT_EQ(published().error.rfind("the network interface could not be opened: ", 0), 0u) << published().error;
    EXPECT_FALSE(bus->workerThread.joinable());
}

} // namespace
