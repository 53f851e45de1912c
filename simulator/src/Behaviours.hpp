#pragma once

#include "ecsim/Device.hpp"

namespace ecsim {

// What a device does beyond its registers, from its SII image and
// description: the CoE server behind the mailbox, process data that moves,
// the distributed clock.
void installBehaviours(Device& device);

}  // namespace ecsim
