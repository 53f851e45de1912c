/*
 * Drives the bus's state logic one call at a time against a fake master, without the worker
 * thread. The fake answers with scripted device states and write results and logs the calls it
 * gets, so a test can compare the exact order of requests, reads and exchanges. The outcome is
 * read from the snapshot in stateInfo and from the current state object, which are separate: a
 * test can set them apart to reach moments between two transitions. Every step gets a stop token,
 * and a requested stop keeps new snapshots from being published.
 */
#include "Bus.hpp"
#include "FakeMaster.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace ethercat = quelto::plugins::ethercat;

using ethercat::Bus;
using ethercat::BusError;
using ethercat::makeBusError;
using Log = std::vector<std::string>;

namespace {

class StateMachine : public ::testing::Test {
protected:
    // The bus already exists here, since members are built before the constructor's body runs.
    // `fake` is declared first and so outlives the bus attached to it.
    StateMachine() { fake.attach(*bus); }

    // Publishes `state` as the worker would and makes `object` the current state object.
    void startFrom(std::uint16_t state, std::uint16_t object)
    {
        bus->updateState(state, Bus::stateError(state));
        bus->stateMachine->current = &Bus::stateObject(object);
        // The devices report the state without its error flag: a published 20 (0x14) makes them
        // answer 4, as if the error had been acknowledged. A test that needs another answer sets
        // it after this call.
        fake.setDeviceState(state & 0x0F);
        // Drops what has been logged so far, so the next takeLog() shows the tested call alone.
        fake.takeLog();
    }

    std::uint16_t published() const { return bus->stateInfo.load()->state; }
    std::error_code publishedError() const { return bus->stateInfo.load()->error; }

    ethercat::testing::FakeMaster fake;
    std::shared_ptr<Bus> bus = std::make_shared<Bus>();
    // A stop request cannot be taken back, so tests make it after everything that needs a running
    // bus.
    std::stop_source stop;
};

TEST_F(StateMachine, UpdateStateWithdrawsStageRequests)
{
    struct Case {
        std::uint16_t state;
        std::error_code error;
        bool workingCounterError, operational, safeOperational, init;
    };
    // Any of these states without an error flag keeps pendingInit unless it is Init itself or
    // Boot. pendingOperational also survives state 2 with its ordinary PreOpState code, but is
    // withdrawn when the same state comes with a failed mapping, a mismatch or an unknown error.
    // pendingSafeOperational survives state 8 alone, and state 8 is also the one that clears
    // workingCounterError.
    const Case cases[] = {
        {8, {}, false, true, true, true},
        {4, makeBusError(BusError::SafeOpState), true, true, false, true},
        {1, makeBusError(BusError::InitState), true, true, false, false},
        {0x14, makeBusError(BusError::SafeOpState), true, false, false, false},
        {0x18, makeBusError(BusError::WrongWorkingCounter), true, false, false, false},
        {3, makeBusError(BusError::BootState), true, false, false, false},
        {2, makeBusError(BusError::MappingFailed), true, false, false, true},
        {2, makeBusError(BusError::ConfigurationMismatch), true, false, false, true},
        {2, makeBusError(BusError::Unknown), true, false, false, true},
        {2, makeBusError(BusError::PreOpState), true, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.state << " " << c.error.value());
        // All flags are raised before each case, so a false afterwards was set by updateState()
        // and is not left over from the case before.
        bus->workingCounterError = bus->pendingOperational = bus->pendingSafeOperational = bus->pendingInit = true;
        bus->updateState(c.state, c.error);
        EXPECT_EQ(published(), c.state);
        EXPECT_EQ(publishedError(), c.error);
        EXPECT_EQ(bus->workingCounterError.load(), c.workingCounterError);
        EXPECT_EQ(bus->pendingOperational.load(), c.operational);
        EXPECT_EQ(bus->pendingSafeOperational.load(), c.safeOperational);
        EXPECT_EQ(bus->pendingInit.load(), c.init);
    }
}

TEST_F(StateMachine, SnapshotsCarryDeviceErrorsUpToTheHighestPosition)
{
    for (std::size_t i = 0; i < Bus::kDeviceRecords; ++i) {
        // Every record gets a code of its own, 0x11 plus its index, so a value copied from the
        // wrong index shows up.
        bus->master.context.slavelist[i].ALstatuscode = static_cast<std::uint16_t>(0x11 + i);
    }
    // Slots 0 to 3 are filled. Record 4 holds 0x15, yet its slot has to stay empty because it lies
    // above the highest position.
    bus->highestPosition = 3;
    bus->updateState(2, Bus::stateError(2));
    // Keeping the pointer holds the old snapshot alive, so it can be looked at again after the
    // next update.
    const auto first = bus->stateInfo.load();
    EXPECT_EQ(first->deviceErrors[0], ethercat::makeAlStatusError(0x11));
    EXPECT_EQ(first->deviceErrors[3], ethercat::makeAlStatusError(0x14));
    EXPECT_EQ(first->deviceErrors[4], std::error_code());
    EXPECT_EQ(&first->deviceErrors[3].category(), &ethercat::alErrorCategory());

    // A position beyond the library's last record fills up to that record only.
    bus->highestPosition = 200;
    bus->updateState(2, Bus::stateError(2));
    EXPECT_EQ(bus->stateInfo.load()->deviceErrors[199], ethercat::makeAlStatusError(0x11 + 199));
    // The earlier snapshot is never changed.
    EXPECT_EQ(first->deviceErrors[4], std::error_code());
}

TEST_F(StateMachine, ReadStatePublishesTheStateWithItsCode)
{
    // Pairs of state and expected error code. For 0, 1, 2 and 4 the error flag (16) makes no
    // difference: 2 and 18 both give 10. With 3 and 8 it does: 3 gives 13 but 19 gives 999, and 8
    // gives no error but 24 gives 999, as does the undefined 5.
    const std::pair<std::uint16_t, int> cases[] = {{0, 7}, {16, 7}, {1, 9}, {17, 9}, {2, 10}, {18, 10}, {3, 13},
        {4, 11}, {20, 11}, {8, 0}, {19, 999}, {24, 999}, {5, 999}};
    for (const auto& [state, code] : cases) {
        SCOPED_TRACE(state);
        fake.setDeviceState(state);
        EXPECT_EQ(bus->readState(stop.get_token()), state);
        EXPECT_EQ(published(), state);
        EXPECT_EQ(publishedError().value(), code);
        // Code 0 is a default error_code, which belongs to the standard system category, so the
        // category is left out for it.
        if (code != 0) {
            EXPECT_EQ(&publishedError().category(), &ethercat::customErrorCategory());
        }
    }
    stop.request_stop();
    fake.setDeviceState(4);
    EXPECT_EQ(bus->readState(stop.get_token()), 4);
    // The read still returns 4, but the published state remains the 5 of the last case above.
    EXPECT_EQ(published(), 5);
}

TEST_F(StateMachine, ScanBusFailuresArePublished)
{
    struct Case {
        int found;
        std::uint16_t highestPosition;
        BusError error;
    };
    // Negative results of the scan are failures: -1 and -4 have errors of their own and -2 ends as
    // a mismatch. A count that is not negative is compared with the highest position, so 2 devices
    // are too few for position 3.
    const Case cases[] = {
        {-1, 0, BusError::TooFewDevices},
        {-4, 0, BusError::TooManyDevices},
        {2, 3, BusError::ConfigurationMismatch},
        {-2, 0, BusError::ConfigurationMismatch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.found);
        fake.setDevicesFound(c.found);
        bus->highestPosition = c.highestPosition;
        EXPECT_FALSE(bus->scanBus(stop.get_token()));
        // 16 is the error flag without any state, as no state was read: the log shows the
        // initialisation alone.
        EXPECT_EQ(published(), 16);
        EXPECT_EQ(publishedError(), makeBusError(c.error));
        EXPECT_EQ(fake.takeLog(), Log{"init"});
    }

    // With an interface error set, the scan fails before it touches the master, which the empty
    // log confirms.
    bus->interfaceError = "no such device";
    EXPECT_FALSE(bus->scanBus(stop.get_token()));
    EXPECT_EQ(publishedError(), makeBusError(BusError::OpenFailed));
    EXPECT_EQ(ethercat::errorText(*bus, publishedError()),
        "the network interface could not be opened: no such device");
    EXPECT_EQ(fake.takeLog(), Log{});
}

TEST_F(StateMachine, ScanBusNeedsEveryDeviceInInit)
{
    bus->highestPosition = 3;
    fake.setDevicesFound(3);
    fake.setDeviceState(1);
    EXPECT_TRUE(bus->scanBus(stop.get_token()));
    EXPECT_EQ(published(), 1);
    EXPECT_EQ(publishedError(), makeBusError(BusError::InitState));
    EXPECT_EQ(fake.takeLog(), (Log{"init", "read"}));

    // No device answers on a bus configured without devices.
    bus->highestPosition = 0;
    // The count matches the configuration this time, so the scan goes on to the read. It finds
    // state 0 and not Init, and this is what makes it fail.
    fake.setDevicesFound(0);
    fake.setDeviceState(0);
    EXPECT_FALSE(bus->scanBus(stop.get_token()));
    EXPECT_EQ(published(), 0);
    EXPECT_EQ(publishedError(), makeBusError(BusError::NoFrame));
}

TEST_F(StateMachine, BusStartupReadsPreOpTenTimesWithoutPause)
{
    // Requests no longer change the state the fake reports, so the devices stay in Init and the
    // reads run to their limit. The first read in the log is the Init check of the scan and does
    // not count among the ten.
    fake.setFollowRequests(false);
    fake.setDeviceState(1);
    EXPECT_FALSE(bus->busStartup(stop.get_token()));
    Log expected{"init", "read", "request 2"};
    expected.insert(expected.end(), 10, "read");
    EXPECT_EQ(fake.takeLog(), expected);

    // The third read finds Pre-Op: the process image is mapped.
    fake.scriptReads({1, 1, 1});
    fake.setDeviceState(2);
    EXPECT_TRUE(bus->busStartup(stop.get_token()));
    EXPECT_EQ(fake.takeLog(), (Log{"init", "read", "request 2", "read", "read", "read", "map"}));
}

TEST_F(StateMachine, StepRequestsTheNextStateFromThePublishedOne)
{
    struct Case {
        std::uint16_t published;
        std::uint16_t object; // the current state object, by its state code
        std::uint16_t target;
        Log log;
        // What stateStep() returns. It is false when the target is reached and nothing is done,
        // and also after acknowledging 17 or 18 or leaving state 3.
        bool counted;
        std::uint16_t next; // the state object afterwards, by its state code
    };
    // Upwards the bus moves one state at a time, so a target of 8 from state 1 requests 2.
    // Downwards it goes straight there, as from 8 to 1. A state with the error flag is requested
    // again with the flag, 20 for 20, which acknowledges the error. Before Op is requested from 4,
    // one exchange is sent and received.
    const Case cases[] = {
        {1, 1, 4, {"request 2", "read"}, true, 2},
        {1, 1, 8, {"request 2", "read"}, true, 2},
        {1, 1, 1, {}, false, 1},
        {2, 2, 8, {"request 4", "read"}, true, 4},
        {2, 2, 1, {"request 1", "read"}, true, 1},
        {2, 2, 2, {}, false, 2},
        {4, 4, 4, {}, false, 4},
        {4, 4, 8, {"send", "receive 2000", "request 8", "read"}, true, 8},
        {4, 4, 2, {"request 2", "read"}, true, 2},
        {4, 4, 1, {"request 1", "read"}, true, 1},
        {8, 8, 8, {}, false, 8},
        {8, 8, 4, {"request 4", "read"}, true, 4},
        {8, 8, 1, {"request 1", "read"}, true, 1},
        {24, 8, 8, {"request 24", "read"}, true, 8},
        {17, 17, 4, {"request 17", "read"}, false, 1},
        {18, 18, 4, {"request 18", "read"}, false, 2},
        {20, 20, 8, {"request 20", "read"}, true, 4},
        {3, 3, 4, {"request 1", "read"}, false, 1},
        // A state published between transitions leaves the object as it is.
        {16, 1, 4, {"read"}, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.published << " -> " << c.target);
        startFrom(c.published, c.object);
        bus->targetState = c.target;
        EXPECT_EQ(bus->stateStep(stop.get_token()), c.counted);
        EXPECT_EQ(fake.takeLog(), c.log);
        // The object follows what the read at the end of the step finds. In the last case the
        // devices report 16 without its flag, which is 0, so the step ends at the object for 0.
        EXPECT_EQ(bus->stateMachine->current, &Bus::stateObject(c.next));
        EXPECT_EQ(bus->stateMachine->current->isOperational(), c.next == 8);
    }
}

TEST_F(StateMachine, NoneStateStartsTheBus)
{
    for (const std::uint16_t published : {0, 16, 19, 24}) {
        SCOPED_TRACE(published);
        startFrom(published, 0);
        // Overrides the state set by startFrom(), since the scan needs the devices in Init. The
        // fake then follows the request for state 2, so the start-up succeeds at its first read.
        fake.setDeviceState(1);
        EXPECT_TRUE(bus->stateStep(stop.get_token()));
        EXPECT_EQ(fake.takeLog(), (Log{"init", "read", "request 2", "read", "map", "read"}));
        EXPECT_EQ(bus->stateMachine->current, &Bus::stateObject(2));
    }

    // A failed start-up stays in NoneState and reads nothing more.
    startFrom(0, 0);
    // The scan fails at once, so neither the request nor the read at the end of the step is made.
    fake.setDevicesFound(-1);
    EXPECT_FALSE(bus->stateStep(stop.get_token()));
    EXPECT_EQ(fake.takeLog(), Log{"init"});
    EXPECT_EQ(bus->stateMachine->current, &Bus::stateObject(0));
    EXPECT_EQ(published(), 16);
}

TEST_F(StateMachine, LostFramesArePublishedBeforeTheRead)
{
    // The request gets no frame back: 16 is published, then the state read.
    startFrom(2, 2);
    fake.setWriteResult(-1);
    EXPECT_FALSE(bus->requestState(4, stop.get_token()));
    EXPECT_EQ(published(), 16);
    EXPECT_EQ(publishedError(), makeBusError(BusError::NoFrame));
    // The writes still fail here, so the step can succeed only because it makes no request: with
    // 16 published it just reads, and finds 2 again.
    EXPECT_TRUE(bus->stateStep(stop.get_token()));
    EXPECT_EQ(published(), 2);
    fake.setWriteResult(1);

    // The exchange before Op gets no frame back: Op is not requested.
    startFrom(4, 4);
    bus->targetState = 8;
    // Only the exchange fails now. The log has no "request 8", and the read at the end publishes 4
    // again.
    fake.setWorkingCounter(-1);
    EXPECT_TRUE(bus->stateStep(stop.get_token()));
    EXPECT_EQ(fake.takeLog(), (Log{"send", "receive 2000", "read"}));
    EXPECT_EQ(published(), 4);
}

TEST_F(StateMachine, StopRequestEndsAStepWithoutPublishing)
{
    startFrom(2, 2);
    const auto before = bus->stateInfo.load();
    stop.request_stop();
    EXPECT_FALSE(bus->stateStep(stop.get_token()));
    EXPECT_EQ(fake.takeLog(), Log{});
    EXPECT_FALSE(bus->busStartup(stop.get_token()));
    // The start-up still initialises the master before it notices the stop, but it neither reads
    // nor requests anything.
    EXPECT_EQ(fake.takeLog(), Log{"init"});
    // This compares the pointers, so even a new snapshot with equal contents would fail the test.
    EXPECT_EQ(bus->stateInfo.load(), before);
}

} // namespace
