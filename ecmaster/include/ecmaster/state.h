#pragma once

// AL states of the devices: request, wait for, read.

#include "ecmaster/context.h"

#ifdef __cplusplus
extern "C" {
#endif

// Writes slavelist[slave].state to AL control (slave 0: every device).
// Returns the working counter.
int ecx_writestate(ecx_contextt* context, uint16 slave);
// Waits until the device (0: all, OR-ed) shows reqstate in the low nibble of
// its AL status or the timeout (µs) passes; returns the low nibble read.
uint16 ecx_statecheck(ecx_contextt* context, uint16 slave, uint16 reqstate, int timeout);
// Reads the states of every device into the records; returns the lowest.
int ecx_readstate(ecx_contextt* context);

#ifdef __cplusplus
}
#endif
