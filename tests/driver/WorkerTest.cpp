/*
 * Runs the bus's worker thread against a fake master and checks which states it publishes, how it
 * follows or drops stage requests, and when the thread starts and ends. The test thread sets
 * targets and requests on the bus, and the worker answers through stateInfo, the pending flags and
 * the fake's call log. As the two run side by side, the tests poll for a state instead of
 * expecting it at once. States are the EtherCAT numbers: 1 Init, 2 Pre-Op, 4 Safe-Op, 8 Op.
 */
#include "Bus.hpp"
#include "FakeMaster.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ethercat = quelto::plugins::ethercat;

using ethercat::Bus;
using Log = std::vector<std::string>;

namespace {

// Polls until `condition` holds; false after ten seconds.
bool eventually(const std::function<bool()>& condition)
{
    for (int i = 0; i < 10'000; ++i) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // One last look, for a condition that became true during the final sleep.
    return condition();
}

class Worker : public ::testing::Test {
protected:
    Worker()
    {
        fake.attach(*bus);
        bus->interfaceName = "fake";
        bus->realize();
    }

    bool published(std::uint16_t state) const
    {
        const auto info = bus->stateInfo.load();
        // Null means nothing has been published yet and counts as not in the state.
        return info && info->state == state;
    }

    // Declared before the bus, so it is destroyed after it and outlives the fixture's hold on the
    // bus it is attached to.
    ethercat::testing::FakeMaster fake;
    std::shared_ptr<Bus> bus = std::make_shared<Bus>();
};

TEST_F(Worker, FollowsTheStageRequests)
{
    bus->prepare();
    EXPECT_TRUE(bus->opened);
    EXPECT_TRUE(eventually([&] { return published(4); }));

    bus->requestOperational();
    EXPECT_TRUE(eventually([&] { return published(8); }));

    bus->requestSafeOperational();
    // The state alone does not show that the request was used up, so the flag has to be cleared as
    // well.
    EXPECT_TRUE(eventually([&] { return published(4) && !bus->pendingSafeOperational; }));

    bus->requestInit();
    EXPECT_TRUE(eventually([&] { return published(1) && !bus->pendingInit; }));

    bus->cleanup();
    EXPECT_FALSE(bus->opened);
    EXPECT_FALSE(bus->workerThread.joinable());
    const Log log = fake.takeLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "open fake");
    EXPECT_EQ(log.back(), "close");
}

TEST_F(Worker, DropsTheStageRequestsAfterTheAllowedAttempts)
{
    // The devices stay in Pre-Op whatever Safe-Op request they get; one course
    // falls back to no state once, and its start-up fails once without a count.
    struct Case {
        std::vector<std::uint16_t> reads;
        std::vector<int> dropsSeenAt; // numbers of the Safe-Op requests
    };
    // With three attempts allowed, requests 3, 6 and 9 see a drop. In the second case one failed
    // start-up is not counted, which moves the first drop to 3 + 1 = 4 and the next ones to 7 and
    // 10.
    const Case cases[] = {
        {{1}, {3, 6, 9}},
        {{1, 2, 2, 0, 2, 1, 2}, {4, 7, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dropsSeenAt.front());
        bus = std::make_shared<Bus>();
        fake.attach(*bus);
        bus->realize();
        bus->stateChangeAttempts = 3;
        bus->pendingOperational = true;
        fake.setFollowRequests(false);
        fake.setDeviceState(2);
        fake.scriptReads(c.reads);

        std::vector<int> seen;
        std::atomic<int> requests{0};
        fake.setOnRequest([&](std::uint16_t state) {
            if (state != 4) {
                return;
            }
            const int number = ++requests;
            // exchange sets the request again and tells whether the worker had dropped it since
            // the last time. Setting it again starts a new count, so the drops repeat.
            if (!bus->pendingOperational.exchange(true) && number <= 10) {
                seen.push_back(number);
            }
        });
        bus->prepare();
        EXPECT_TRUE(eventually([&] { return requests >= 11; }));
        bus->cleanup();
        // The callback refers to locals of this loop pass, so it is removed before they go. seen
        // is read only after cleanup has stopped the worker.
        fake.setOnRequest({});
        EXPECT_EQ(seen, c.dropsSeenAt);
    }
}

TEST_F(Worker, CleanupWakesAWorkerAsleepInOp)
{
    bus->targetState = 8;
    bus->prepare();
    ASSERT_TRUE(eventually([&] { return published(8); }));
    // Gives the worker time to fall asleep in Op. The log is then emptied, so what follows belongs
    // to the wake-up alone.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    fake.takeLog();
    bus->cleanup();
    EXPECT_FALSE(bus->workerThread.joinable());
    EXPECT_EQ(fake.takeLog(), (Log{"read", "close"}));

    // Destroyed without cleanup: the destructor stops the worker.
    auto other = std::make_shared<Bus>();
    fake.attach(*other);
    other->realize();
    other->targetState = 8;
    other->prepare();
    ASSERT_TRUE(eventually([&] { return other->stateInfo.load()->state == 8; }));
    other.reset();
}

TEST_F(Worker, APreparedAgainBusStartsAgain)
{
    bus->targetState = 8;
    bus->prepare();
    ASSERT_TRUE(eventually([&] { return published(8); }));
    bus->cleanup();
    bus->prepare();
    EXPECT_TRUE(eventually([&] { return published(8); }));
    bus->cleanup();
}

TEST_F(Worker, AFailedOpenStartsNoWorker)
{
    fake.setOpenFailure("no such device");
    bus->prepare();
    EXPECT_FALSE(bus->opened);
    EXPECT_FALSE(bus->workerThread.joinable());
    // No worker exists to publish later, so the error must be there when prepare returns; no
    // polling is needed.
    const auto info = bus->stateInfo.load();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->state, 16);
    EXPECT_EQ(ethercat::errorText(*bus, info->error), "the network interface could not be opened: no such device");
    bus->cleanup();
    // Cleanup does not close a master that never opened.
    EXPECT_EQ(fake.takeLog(), Log{"open fake"});
}

} // namespace
