#pragma once

// A scripted stand-in for the master library calls of a Bus: devices that
// take every requested state, with scripted state reads, enumeration results,
// working counters and a settable clock. Every call is logged.

#include "Bus.hpp"

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quelto::plugins::ethercat::testing {

class FakeMaster {
public:
    FakeMaster();
    ~FakeMaster();
    FakeMaster(const FakeMaster&) = delete;
    FakeMaster& operator=(const FakeMaster&) = delete;

    // Puts the fake behind `bus`.
    void attach(Bus& bus) const noexcept { bus.masterCalls = &calls; }

    // Scripting; safe to call while a worker uses the fake.
    void setDevicesFound(int found);
    // The state every read returns once the scripted reads are used up.
    void setDeviceState(std::uint16_t state);
    // A request moves the devices to the requested state (error bit dropped).
    void setFollowRequests(bool follow);
    // Reads return these first, one each.
    void scriptReads(std::vector<std::uint16_t> states);
    void setWriteResult(int result);
    void setWorkingCounter(int workingCounter);
    void setOpenFailure(std::optional<std::string> text);
    // Fixes the clock; empty: the system clock.
    void setClock(std::optional<TimePoint> time);

    // Called on the calling thread after every state request, with the state.
    void setOnRequest(std::function<void(std::uint16_t)> onRequest);

    std::vector<std::string> takeLog();
    std::uint16_t deviceState();

private:
    static FakeMaster* current;
    static const MasterCalls calls;

    void log(std::string entry);
    template <typename T>
    void set(T& field, T value)
    {
        std::lock_guard lock(mutex_);
        field = std::move(value);
    }

    std::mutex mutex_;
    int devicesFound_ = 1;
    std::uint16_t deviceState_ = 1;
    bool follow_ = true;
    std::deque<std::uint16_t> reads_;
    int writeResult_ = 1;
    int workingCounter_ = 3;
    std::optional<std::string> openFailure_;
    std::optional<TimePoint> clock_;
    std::vector<std::string> log_;
    std::function<void(std::uint16_t)> onRequest_;
};

} // namespace quelto::plugins::ethercat::testing
