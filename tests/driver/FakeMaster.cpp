/*
 * Plays the master library for a bus through a table of plain functions that answer from scripted
 * fields and append to a log. The functions capture nothing, so they reach their object through
 * the static `current`, which the constructor sets and the destructor clears. One fake therefore
 * has to be alive whenever a bus calls the table, and a second one would take over its calls.
 * Setters, table functions and getters share `mutex_`, so a test can change the script while a
 * worker runs.
 */
#include "FakeMaster.hpp"

#include <fmt/format.h>

#include <stdexcept>

namespace quelto::plugins::ethercat::testing {

FakeMaster* FakeMaster::current = nullptr;

FakeMaster::FakeMaster()
{
    current = this;
}

FakeMaster::~FakeMaster()
{
    current = nullptr;
}

const MasterCalls FakeMaster::calls{
    .openMaster = [](MasterContext&, const char* name) -> int {
        // `mutex_` is not recursive, so functions that hold it append to `log_` directly; calling
        // `log()` here would deadlock.
        std::lock_guard lock(current->mutex_);
        current->log_.push_back(fmt::format("open {}", name));
        // The entry is logged before the throw, so a failed open still shows up in the log.
        if (current->openFailure_) {
            throw std::runtime_error(*current->openFailure_);
        }
        return 1;
    },
    .close = [](ecx_contextt*) { current->log("close"); },
    .configInit = [](ecx_contextt*) -> int {
        std::lock_guard lock(current->mutex_);
        current->log_.push_back("init");
        return current->devicesFound_;
    },
    .readSlaveStates = [](MasterContext&) -> std::uint16_t {
        std::lock_guard lock(current->mutex_);
        current->log_.push_back("read");
        // Scripted reads leave `deviceState_` untouched, so `deviceState()` can differ from what
        // the bus has just read.
        if (!current->reads_.empty()) {
            const std::uint16_t state = current->reads_.front();
            current->reads_.pop_front();
            return state;
        }
        return current->deviceState_;
    },
    .writeState = [](ecx_contextt* context, std::uint16_t device) -> int {
        const std::uint16_t state = context->slavelist[device].state;
        int result = 0;
        std::function<void(std::uint16_t)> onRequest;
        {
            std::lock_guard lock(current->mutex_);
            current->log_.push_back(fmt::format("request {}", state));
            // A write result of -1 stands for a request that never arrived: it is logged, but the
            // devices keep their state. Otherwise the low four bits become the new state, so a
            // request of 0x12 leaves 2.
            if (current->follow_ && current->writeResult_ != -1) {
                current->deviceState_ = state & 0x0F;
            }
            result = current->writeResult_;
            onRequest = current->onRequest_;
        }
        // Called on a copy and after the lock is released, so the callback may itself use the
        // setters or `takeLog()` without deadlocking.
        if (onRequest) {
            onRequest(state);
        }
        return result;
    },
    .sendProcessData = [](ecx_contextt*) -> int {
        current->log("send");
        return 1;
    },
    .receiveProcessData = [](ecx_contextt*, int timeout) -> int {
        std::lock_guard lock(current->mutex_);
        current->log_.push_back(fmt::format("receive {}", timeout));
        return current->workingCounter_;
    },
    .configDc = [](ecx_contextt*) -> boolean {
        current->log("configdc");
        return 1;
    },
    .dcSync0 = [](ecx_contextt*, std::uint16_t device, boolean, std::uint32_t cycleTime, std::int32_t shift) {
        current->log(fmt::format("sync0 {} {} {}", device, cycleTime, shift));
    },
    .configMapGroup = [](ecx_contextt*, void*, std::uint8_t) -> int {
        current->log("map");
        return 8;
    },
    .now = []() noexcept -> TimePoint {
        std::lock_guard lock(current->mutex_);
        return current->clock_ ? *current->clock_ : quelto::now();
    },
};

void FakeMaster::log(std::string entry)
{
    std::lock_guard lock(mutex_);
    log_.push_back(std::move(entry));
}

void FakeMaster::setDevicesFound(int found)
{
    set(devicesFound_, found);
}

void FakeMaster::setDeviceState(std::uint16_t state)
{
    set(deviceState_, state);
}

void FakeMaster::setFollowRequests(bool follow)
{
    set(follow_, follow);
}

void FakeMaster::scriptReads(std::vector<std::uint16_t> states)
{
    std::lock_guard lock(mutex_);
    // Replaces whatever was left of an earlier script instead of adding to it.
    reads_.assign(states.begin(), states.end());
}

void FakeMaster::setWriteResult(int result)
{
    set(writeResult_, result);
}

void FakeMaster::setWorkingCounter(int workingCounter)
{
    set(workingCounter_, workingCounter);
}

void FakeMaster::setOpenFailure(std::optional<std::string> text)
{
    std::lock_guard lock(mutex_);
    openFailure_ = std::move(text);
}

void FakeMaster::setClock(std::optional<TimePoint> time)
{
    set(clock_, time);
}

void FakeMaster::setOnRequest(std::function<void(std::uint16_t)> onRequest)
{
    std::lock_guard lock(mutex_);
    onRequest_ = std::move(onRequest);
}

std::vector<std::string> FakeMaster::takeLog()
{
    std::lock_guard lock(mutex_);
    // Empties the log in the same locked step, so an entry is returned by one call only and none
    // is lost between two calls.
    return std::exchange(log_, {});
}

std::uint16_t FakeMaster::deviceState()
{
    std::lock_guard lock(mutex_);
    return deviceState_;
}

} // namespace quelto::plugins::ethercat::testing
