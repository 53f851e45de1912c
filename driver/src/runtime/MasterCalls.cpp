/*
 * Binds the table of master calls to the real library and clock, with small wrappers that have
 * exactly the table's function types.
 */
#include "MasterCalls.hpp"

namespace quelto::plugins::ethercat {

namespace {

int writeState(ecx_contextt* context, std::uint16_t device)
{
    return ecx_writestate(context, device);
}

void dcSync0(ecx_contextt* context, std::uint16_t device, boolean act, std::uint32_t cycleTime,
    std::int32_t cycleShift)
{
    ecx_dcsync0(context, device, act, cycleTime, cycleShift);
}

int configMapGroup(ecx_contextt* context, void* image, std::uint8_t group)
{
    return ecx_config_map_group(context, image, group);
}

} // namespace

// The header's extern declaration gives this const object external linkage. The initialisers must
// follow the member order, and a member left out would be a null pointer.
const MasterCalls libraryMasterCalls{
    .openMaster = &openMaster,
    .close = &ecx_close,
    .configInit = &ecx_config_init,
    .readSlaveStates = &readSlaveStates,
    .writeState = &writeState,
    .sendProcessData = &ecx_send_processdata,
    .receiveProcessData = &ecx_receive_processdata,
    .configDc = &ecx_configdc,
    .dcSync0 = &dcSync0,
    .configMapGroup = &configMapGroup,
    .now = &quelto::now,
};

} // namespace quelto::plugins::ethercat
