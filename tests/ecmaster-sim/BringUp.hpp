#pragma once

// Brings every device of a configured context from Init to Op, exchanging
// process data while it waits, as an application would.

#include "ecmaster/ecmaster.h"

#include <cstdint>

namespace ecmaster_sim {

// The working counter a full cycle of group 0 gives: outputs are read and
// written (2 each), inputs read (1 each).
inline int expectedWkc(const ecx_contextt* context)
{
    return context->grouplist[0].outputsWKC * 2 + context->grouplist[0].inputsWKC;
}

// One send and receive; the working counter.
inline int cycle(ecx_contextt* context, int timeout)
{
    ecx_send_processdata(context);
    return ecx_receive_processdata(context, timeout);
}

// Enumeration, mapping into `iomap` (of `size` bytes), clocks and the states
// up to Op; false with the first step that fails written to `failed`.
inline bool bringUpToOp(ecx_contextt* context, std::uint8_t* iomap, int size, int timeout, const char** failed)
{
    *failed = "enumeration";
    if (ecx_config_init(context) <= 0) return false;
    *failed = "mapping";
    const int used = ecx_config_map_group(context, iomap, 0);
    if (used <= 0 || used > size) return false;
    ecx_configdc(context);
    *failed = "Safe-Op";
    if (ecx_statecheck(context, 0, EC_STATE_SAFE_OP, EC_TIMEOUTSTATE * 4) != EC_STATE_SAFE_OP) return false;
    // Outputs must be valid before Op is requested.
    cycle(context, timeout);
    context->slavelist[0].state = EC_STATE_OPERATIONAL;
    ecx_writestate(context, 0);
    *failed = "Op";
    for (int i = 0; i < 200; ++i) {
        cycle(context, timeout);
        if (ecx_statecheck(context, 0, EC_STATE_OPERATIONAL, 10000) == EC_STATE_OPERATIONAL) {
            *failed = "";
            return true;
        }
    }
    return false;
}

}  // namespace ecmaster_sim
