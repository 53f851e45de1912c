/*
 * Drives the cycle task of a Bus against a fake master, one run at a time, and checks when process
 * data is exchanged and what a run leaves behind. The effects are read from the fake's call log,
 * the published state info, the update time in the bus record and the flags on the bus. The
 * published state steers the next run, so a test puts it back with updateState before it expects
 * another exchange. The later tests call the stage functions and attach schedules directly,
 * without a cycle.
 */
#include "Bus.hpp"
#include "FakeMaster.hpp"
#include "Records.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace ethercat = quelto::plugins::ethercat;
namespace process = quelto::process;

using ethercat::Bus;
using ethercat::BusError;
using ethercat::makeBusError;
using quelto::Duration;
using quelto::TimePoint;
using Log = std::vector<std::string>;
using Status = process::Task::Status;

namespace {

const TimePoint kScheduled = Bus::kDcEpoch + std::chrono::hours(24 * 9000);

class CycleTask : public ::testing::Test {
protected:
    CycleTask()
    {
        fake.attach(*bus);
        bus->realize();
        bus->opened = true;
        // Outputs count twice and inputs once, so the expected working counter is 2 * 2 + 3 = 7.
        bus->master.context.grouplist[0].outputsWKC = 2;
        bus->master.context.grouplist[0].inputsWKC = 3;
        bus->updateState(8, {});
        // A tick is 100 ns: the run starts 1 µs after its scheduled time, well within the accepted
        // lateness.
        fake.setClock(kScheduled + Duration(10));
        fake.setWorkingCounter(7);
        // Drops what the set-up has logged, so that a test compares just the calls of its own
        // runs.
        fake.takeLog();
    }

    void runCycle(TimePoint scheduled = kScheduled) { bus->cycle(process::ExecutionContext(scheduled)); }
    std::shared_ptr<const Bus::StateInfo> published() const { return bus->stateInfo.load(); }

    TimePoint recordUpdateTime() const
    {
        // Stays at never if the read does not call the function, which no expected time in these
        // tests equals.
        TimePoint time = quelto::kNever;
        bus->recordBlock.handle(bus->busRecordHandle).read([&](const std::byte* data, TimePoint) {
            time = reinterpret_cast<const ethercat::BusRecord*>(data)->updateTime;
        });
        return time;
    }

    ethercat::testing::FakeMaster fake;
    std::shared_ptr<Bus> bus = std::make_shared<Bus>();
    // Refers to a member of the bus, so it must be declared after the pointer that owns the bus.
    process::Task& task = bus->cycleTask;
    const process::ExecutionContext context{kScheduled};
};

TEST_F(CycleTask, WorkingCounterBelowTheExpectationIsAnError)
{
    bus->highestPosition = 1;
    bus->master.context.slavelist[1].ALstatuscode = 0x1D;
    // The expectation is a lower bound: 7 and 8 pass, 6 fails, and so does the negative result of
    // a receive without a frame.
    const std::pair<int, bool> cases[] = {{7, true}, {8, true}, {6, false}, {0, false}, {-1, false}};
    for (const auto& [workingCounter, good] : cases) {
        SCOPED_TRACE(workingCounter);
        // A failed case leaves state 24 behind, and outside state 8 the next case would exchange
        // nothing.
        bus->updateState(8, {});
        bus->pendingOperational = true;
        bus->wakeUp = false;
        fake.setWorkingCounter(workingCounter);
        runCycle();
        EXPECT_EQ(fake.takeLog(), (Log{"send", "receive 2000"}));
        // 24 is Op (8) with the error flag (16) added.
        EXPECT_EQ(published()->state, good ? 8 : 24);
        EXPECT_EQ(published()->error, good ? std::error_code() : makeBusError(BusError::WrongWorkingCounter));
        // The device's own error is published in good and bad cases alike; a working counter error
        // must not displace it.
        EXPECT_EQ(published()->deviceErrors[1], ethercat::makeAlStatusError(0x1D));
        EXPECT_EQ(bus->workingCounterError.load(), !good);
        EXPECT_EQ(bus->wakeUp.load(), !good);
        // The run found the bus in Op, which settles the request even if the exchange then fails.
        EXPECT_FALSE(bus->pendingOperational.load());
    }
    EXPECT_EQ(ethercat::stateName(published()->state), "Op (Error)");
    EXPECT_EQ(ethercat::errorText(*bus, published()->error), "received wrong working counter");
}

TEST_F(CycleTask, AfterAWorkingCounterErrorOnlyTheStateIsPublished)
{
    fake.setWorkingCounter(1);
    runCycle();
    fake.takeLog();
    const auto failed = published();
    bus->pendingOperational = true;
    runCycle();
    runCycle();
    EXPECT_EQ(fake.takeLog(), Log{});
    // Compares pointers, not contents: the runs after the failure must not publish a new info
    // object at all.
    EXPECT_EQ(published(), failed);
    // Nothing cleared the request: the run did not find the bus in Op.
    EXPECT_TRUE(bus->pendingOperational.load());

    // The worker reads Op again: the exchange resumes.
    fake.setWorkingCounter(7);
    bus->updateState(8, {});
    runCycle();
    EXPECT_EQ(fake.takeLog(), (Log{"send", "receive 2000"}));
}

TEST_F(CycleTask, LateRunsEncodeButDoNotExchange)
{
    // The limit is inclusive: 500 ticks (50 µs) still exchange, 501 do not. A run that starts
    // early, here by 10 ticks, counts as punctual.
    const std::pair<Duration, bool> cases[] = {{Duration(500), true}, {Duration(501), false},
        {Duration(-10), true}, {Duration(100'000), false}};
    TimePoint scheduled = kScheduled;
    for (const auto& [lateness, exchanges] : cases) {
        SCOPED_TRACE(lateness.count());
        const TimePoint before = recordUpdateTime();
        // Each case gets a new scheduled time, so a record that was written can be told from one
        // left alone. The second case, for example, must still show the time of the first.
        scheduled += Duration(10'000);
        bus->pendingOperational = true;
        fake.setClock(scheduled + lateness);
        runCycle(scheduled);
        EXPECT_EQ(fake.takeLog(), exchanges ? (Log{"send", "receive 2000"}) : Log{});
        EXPECT_EQ(recordUpdateTime(), exchanges ? scheduled : before);
        EXPECT_FALSE(bus->pendingOperational.load());
    }
    // Being late is not an error: the skipped exchanges leave the bus in Op.
    EXPECT_EQ(published()->state, 8);
    // Distributed-clock time of the frame: nanoseconds since 2000.
    fake.setClock(Bus::kDcEpoch + Duration(25'000));
    runCycle(Bus::kDcEpoch + Duration(25'000));
    // 25'000 ticks of 100 ns are 2'500'000 ns.
    EXPECT_EQ(bus->master.context.DCtime, 2'500'000);
}

TEST_F(CycleTask, OutsideOpOrClosedNothingIsExchanged)
{
    // Each run publishes the state with its own time.
    Duration run{0};
    // 24 contains the Op bits, so the task has to compare the whole state, error flag included,
    // and not just its low bits.
    for (const std::uint16_t state : {0, 2, 4, 16, 24}) {
        bus->updateState(state, Bus::stateError(state));
        bus->pendingOperational = true;
        // Advances the time within the call, so the check of the record below uses the same value.
        runCycle(kScheduled + (run += Duration(10'000)));
        EXPECT_EQ(fake.takeLog(), Log{});
        EXPECT_TRUE(bus->pendingOperational.load());
        EXPECT_EQ(recordUpdateTime(), kScheduled + run);
    }
    bus->updateState(8, {});
    bus->opened = false;
    const auto before = published();
    runCycle(kScheduled + run + Duration(10'000));
    EXPECT_EQ(fake.takeLog(), Log{});
    EXPECT_EQ(published(), before);
    // A closed bus leaves even the record alone; its time is still that of the last run with state
    // 24.
    EXPECT_EQ(recordUpdateTime(), kScheduled + run);
}

// A prepare stage just stores the target state and reports pending. The stage after it polls the
// published state until that equals the target, so updateState stands in here for the worker that
// performs the change.
TEST_F(CycleTask, StagesReportTheirRequestsUntilTheyAreDone)
{
    bus->updateState(4, Bus::stateError(4));
    bus->wakeUp = false;
    EXPECT_EQ(task.preparePreOperational(context), Status::kPending);
    EXPECT_EQ(bus->targetState.load(), 8);
    // The request for Op does not wake the worker, while the two downward requests below do.
    EXPECT_FALSE(bus->wakeUp.load());
    EXPECT_EQ(task.preOperational(context), Status::kPending);
    bus->updateState(8, {});
    EXPECT_EQ(task.preOperational(context), Status::kDone);

    EXPECT_EQ(task.preparePostOperational(context), Status::kPending);
    EXPECT_EQ(bus->targetState.load(), 4);
    // Reads and clears the flag, so that the check after prepareShutdown proves a wake-up of its
    // own.
    EXPECT_TRUE(bus->wakeUp.exchange(false));
    EXPECT_EQ(task.postOperational(context), Status::kPending);
    bus->updateState(4, Bus::stateError(4));
    EXPECT_EQ(task.postOperational(context), Status::kDone);

    EXPECT_EQ(task.prepareShutdown(context), Status::kPending);
    EXPECT_EQ(bus->targetState.load(), 1);
    EXPECT_TRUE(bus->wakeUp.load());
    EXPECT_EQ(task.shutdown(context), Status::kPending);
    bus->updateState(1, Bus::stateError(1));
    EXPECT_EQ(task.shutdown(context), Status::kStopped);
}

TEST_F(CycleTask, AClosedBusIgnoresRequests)
{
    bus->opened = false;
    bus->wakeUp = false;
    EXPECT_EQ(task.preparePreOperational(context), Status::kDone);
    EXPECT_EQ(task.preparePostOperational(context), Status::kDone);
    EXPECT_EQ(task.prepareShutdown(context), Status::kStopped);
    // 4 is the target of a fresh bus: none of the three requests was stored.
    EXPECT_EQ(bus->targetState.load(), 4);
    EXPECT_FALSE(bus->wakeUp.load());
}

TEST_F(CycleTask, ScheduleAndRole)
{
    // 127 is 2^7 - 1, the seven lowest stage bits set.
    EXPECT_EQ(task.stages().bits(), 127u);

    const process::Task::Role role{};
    const process::EventSchedule event{quelto::utils::core::Uuid()};
    const process::TimerSchedule timer{Duration(10'000), kScheduled};
    EXPECT_THROW(
        {
            try {
                task.attachSchedule(role, event);
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "the EtherCAT task 'loop' cannot be used with events");
                // Thrown on so that EXPECT_THROW sees it too; without this the message would be
                // checked but the macro would report that nothing was thrown.
                throw;
            }
        },
        std::runtime_error);
    EXPECT_FALSE(bus->schedule.has_value());
    task.attachSchedule(role, timer);
    EXPECT_EQ(bus->schedule, timer);
    try {
        // Differs from the first timer in its period, so the comparison below would notice an
        // overwritten schedule.
        task.attachSchedule(role, process::TimerSchedule{Duration(1), kScheduled});
        ADD_FAILURE() << "a second schedule was accepted";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "the EtherCAT task 'loop' can only be scheduled once");
    }
    EXPECT_EQ(bus->schedule, timer);

    int calls = 0;
    bus->forEachTask([&](const process::Task::Role& loop, const std::shared_ptr<process::Task>& shared) {
        ++calls;
        EXPECT_EQ(loop.name, "loop");
        EXPECT_EQ(loop.uuid.rawData()[0], 0xf6);
        EXPECT_EQ(loop.uuid.rawData()[15], 0x28);
        EXPECT_EQ(shared.get(), &task);
        // Equal counts show that the task pointer shares the ownership of the bus: whoever holds
        // the task keeps the bus alive.
        EXPECT_EQ(shared.use_count(), bus.use_count());
        // False asks for further tasks, so the count of 1 is the full number and not the result of
        // stopping early.
        return false;
    });
    EXPECT_EQ(calls, 1);
}

} // namespace
