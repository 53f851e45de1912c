#pragma once

// Cyclic exchange of a group's process image.

#include "ecmaster/context.h"

#ifdef __cplusplus
extern "C" {
#endif

// Sends the group's image in frames of its segments (with the DC datagram in
// the first frame when the group has distributed clocks), without waiting.
// Returns 1 when something was sent, 0 when the group has no data.
int ecx_send_processdata_group(ecx_contextt* context, uint8 group);
// Collects the frames sent; returns the summed working counter, EC_NOFRAME
// when no frame came back.
int ecx_receive_processdata_group(ecx_contextt* context, uint8 group, int timeout);
int ecx_send_processdata(ecx_contextt* context);
int ecx_receive_processdata(ecx_contextt* context, int timeout);

#ifdef __cplusplus
}
#endif
