#pragma once

// Mailbox exchange with one device over its mailbox sync managers.

#include "ecmaster/context.h"

#ifdef __cplusplus
extern "C" {
#endif

// The next mailbox counter after cnt: 1..7, never 0.
uint8 ec_nextmbxcnt(uint8 cnt);
void ec_clearmbx(ec_mbxbuft* Mbx);
// Waits until the device's write mailbox is empty; 1 when it is.
int ecx_mbxempty(ecx_contextt* context, uint16 slave, int timeout);
// Sends mbx (the whole write mailbox). Refused (0) unless the device is at
// least in Pre-Op and has a mailbox. Returns the working counter.
int ecx_mbxsend(ecx_contextt* context, uint16 slave, ec_mbxbuft* mbx, int timeout);
// Receives one mail into *mbx (read mailbox length bytes); where *mbx is
// null, into a buffer of the pool handed over in *mbx (give it back with
// ecx_dropmbx). Mailbox error replies and CoE emergencies go to the error
// list and reading goes on. Returns the working counter, EC_TIMEOUT when no
// mail came, 0 on failure.
int ecx_mbxreceive(ecx_contextt* context, uint16 slave, ec_mbxbuft** mbx, int timeout);

#ifdef __cplusplus
}
#endif
