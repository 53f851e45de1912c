#pragma once

#include <cstdint>

// Text function of the master library, declared as its interface gives it.
extern "C" char* ec_ALstatuscode2string(std::uint16_t alStatusCode);
