#pragma once

// Enumeration and configuration of the devices, and the mapping of their
// process data into a group's image.

#include "ecmaster/context.h"

#ifdef __cplusplus
extern "C" {
#endif

// Finds and configures every device up to the Pre-Op request. Returns the
// number of devices, 0 when none answered, EC_NOFRAME when no frame came
// back, EC_SLAVECOUNTEXCEEDED at EC_MAXSLAVE devices or more.
int ecx_config_init(ecx_contextt* context);

// Maps the process data of the group's devices (group 0: all) from logical
// address group << EC_LOGGROUPOFFSET on: outputs, then inputs. Computes the
// pointers into pIOmap without touching it. Returns the bytes used, 0 when
// there is nothing to map.
int ecx_config_map_group(ecx_contextt* context, void* pIOmap, uint8 group);

#ifdef __cplusplus
}
#endif
