#pragma once

// What a master does first on a line, through the master library's
// primitives: reset, count, address, read the SII identity, request Pre-Op,
// read all states in one frame, one logical exchange. Returns what went wrong.
// timeout is the wait for each datagram, in microseconds: a kernel path (veth)
// under load needs more than the library's default.

#include "ecmaster/ecmaster.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ecsim::test {

std::vector<std::string> runEnumeration(ecx_contextt* context, const std::vector<std::uint32_t>& vendors,
                                        int timeout = EC_TIMEOUTRET);

}  // namespace ecsim::test
