// The bus's worker thread and its lifecycle: prepare, cleanup, destruction.
#include "Bus.hpp"

#include <exception>

namespace quelto::plugins::ethercat {

namespace {

constexpr auto kPause = std::chrono::milliseconds(50);

// Sleeps in whole milliseconds until `duration` has passed on the steady clock.
void pause(std::chrono::steady_clock::duration duration)
{
    const auto until = std::chrono::steady_clock::now() + duration;
    for (auto left = duration; left > left.zero(); left = until - std::chrono::steady_clock::now()) {
        std::this_thread::sleep_for(std::chrono::ceil<std::chrono::milliseconds>(left));
    }
}

// Consumes a wake-up, waiting for one when none is there.
void takeWakeUp(std::atomic<bool>& wakeUp)
{
    if (!wakeUp.exchange(false)) {
        wakeUp.wait(false);
        wakeUp.exchange(false);
    }
}

} // namespace

Bus::Bus() : cycleTask(*this), stateMachine(std::make_unique<StateMachine>(*this)) {}

Bus::~Bus()
{
    // The worker uses every member: it ends before any of them is destroyed.
    stopWorker();
}

void Bus::stopWorker() noexcept
{
    if (workerThread.joinable()) {
        workerThread.request_stop();
        wakeWorker();
        workerThread.join();
    }
}

void Bus::wakeWorker() noexcept
{
    wakeUp.store(true);
    wakeUp.notify_one();
}

void Bus::prepare()
{
    try {
        masterCalls->openMaster(master, interfaceName.c_str());
    } catch (const std::exception& failure) {
        interfaceError = failure.what();
        updateState(16, makeBusError(BusError::OpenFailed));
        publishState(masterCalls->now(), *stateInfo.load());
        return;
    }
    opened = true;
    updateState(0, makeBusError(BusError::Uninitialized));
    publishState(masterCalls->now(), *stateInfo.load());
    // A worker stopped by an earlier cleanup may have taken the last wake-up.
    wakeUp.store(true);
    workerThread = std::jthread([this](std::stop_token stop) { workerLoop(stop); });
}

void Bus::cleanup()
{
    stopWorker();
    if (opened) {
        opened = false;
        masterCalls->close(&master.context);
    }
}

void Bus::workerLoop(std::stop_token stop)
{
    takeWakeUp(wakeUp);
    while (!stop.stop_requested()) {
        std::uint32_t attempts = 0;
        do {
            if (stop.stop_requested()) {
                return;
            }
            if (stateStep(stop)) {
                ++attempts;
            } else {
                if (stop.stop_requested()) {
                    return;
                }
                pause(kPause);
                attempts = 0;
            }
            if (attempts == stateChangeAttempts) {
                // The stages stop waiting for a state the bus does not reach.
                pendingOperational.store(false, std::memory_order_release);
                pendingSafeOperational.store(false, std::memory_order_release);
                pendingInit.store(false, std::memory_order_release);
                attempts = 0;
            }
        } while (!stateMachine->current->isOperational() ||
                 pendingSafeOperational.load(std::memory_order_acquire));
        if (stop.stop_requested()) {
            return;
        }
        takeWakeUp(wakeUp);
        readState(stop);
    }
}

} // namespace quelto::plugins::ethercat
