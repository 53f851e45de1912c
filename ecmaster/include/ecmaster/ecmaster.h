#pragma once

// The EtherCAT master library.

#include "ecmaster/adapters.h"
#include "ecmaster/base.h"
#include "ecmaster/context.h"
#include "ecmaster/options.h"
#include "ecmaster/osal.h"
#include "ecmaster/port.h"
#include "ecmaster/text.h"
#include "ecmaster/types.h"
