#pragma once

// Distributed clocks: receive-time latching, offsets and propagation delays,
// SYNC0/SYNC1 programming.

#include "ecmaster/context.h"

#ifdef __cplusplus
extern "C" {
#endif

// Sets up the clocks of every DC device; TRUE when there is one.
boolean ecx_configdc(ecx_contextt* context);
// SYNC0 of one device with the cycle time and shift in ns (act FALSE: off).
void ecx_dcsync0(ecx_contextt* context, uint16 slave, boolean act, uint32 CyclTime, int32 CyclShift);
void ecx_dcsync01(ecx_contextt* context, uint16 slave, boolean act, uint32 CyclTime0, uint32 CyclTime1,
                  int32 CyclShift);

#ifdef __cplusplus
}
#endif
