#pragma once

#include "ecmaster/types.h"

extern "C" {

// Text of an AL status code; "Unknown" for codes without one.
char* ec_ALstatuscode2string(uint16 ALstatuscode);

}
