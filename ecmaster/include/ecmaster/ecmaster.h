#pragma once

// The EtherCAT master library.

#include "ecmaster/adapters.h"
#include "ecmaster/base.h"
#include "ecmaster/coe.h"
#include "ecmaster/config.h"
#include "ecmaster/context.h"
#include "ecmaster/dc.h"
#include "ecmaster/eeprom.h"
#include "ecmaster/errors.h"
#include "ecmaster/mailbox.h"
#include "ecmaster/options.h"
#include "ecmaster/osal.h"
#include "ecmaster/port.h"
#include "ecmaster/processdata.h"
#include "ecmaster/state.h"
#include "ecmaster/text.h"
#include "ecmaster/types.h"
