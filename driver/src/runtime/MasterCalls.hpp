#pragma once

#include <master/MasterAccess.hpp>

#include <quelto/Time.hpp>

#include <cstdint>

namespace quelto::plugins::ethercat {

// The master library calls a Bus makes at run time, and its clock. The
// library's own set is used in production; tests substitute a scripted one.
struct MasterCalls {
    int (*openMaster)(MasterContext& master, const char* interfaceName);
    void (*close)(ecx_contextt* context);
    int (*configInit)(ecx_contextt* context);
    std::uint16_t (*readSlaveStates)(MasterContext& master);
    int (*writeState)(ecx_contextt* context, std::uint16_t device);
    int (*sendProcessData)(ecx_contextt* context);
    int (*receiveProcessData)(ecx_contextt* context, int timeout);
    boolean (*configDc)(ecx_contextt* context);
    void (*dcSync0)(ecx_contextt* context, std::uint16_t device, boolean act, std::uint32_t cycleTime,
        std::int32_t cycleShift);
    int (*configMapGroup)(ecx_contextt* context, void* image, std::uint8_t group);
    TimePoint (*now)() noexcept;
};

extern const MasterCalls libraryMasterCalls;

} // namespace quelto::plugins::ethercat
