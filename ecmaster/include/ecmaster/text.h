#pragma once

#include "ecmaster/types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Text of an AL status code; "Unknown" for codes without one.
char* ec_ALstatuscode2string(uint16 ALstatuscode);

#ifdef __cplusplus
}
#endif
