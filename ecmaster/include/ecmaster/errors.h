#pragma once

// The error list of a context and the texts of SDO abort and mailbox error codes.

#include "ecmaster/context.h"

#ifdef __cplusplus
extern "C" {
#endif

void ecx_pusherror(ecx_contextt* context, const ec_errort* Ec);
// Takes the oldest error; FALSE (and ecaterror cleared) when there is none.
boolean ecx_poperror(ecx_contextt* context, ec_errort* Ec);
boolean ecx_iserror(ecx_contextt* context);
// Codes: 1 unexpected frame, 3 data container too small, 4 no response, 10 too many sync managers.
void ecx_packeterror(ecx_contextt* context, uint16 Slave, uint16 Index, uint8 SubIdx, uint16 ErrorCode);
void ecx_SDOerror(ecx_contextt* context, uint16 Slave, uint16 Index, uint8 SubIdx, int32 AbortCode);
void ecx_SDOinfoerror(ecx_contextt* context, uint16 Slave, uint16 Index, uint8 SubIdx, int32 AbortCode);
void ecx_mbxerror(ecx_contextt* context, uint16 Slave, uint16 Detail);
void ecx_mbxemergencyerror(ecx_contextt* context, uint16 Slave, uint16 ErrorCode, uint16 ErrorReg, uint8 b1,
                           uint16 w1, uint16 w2);

// Text of an SDO abort code; "Unknown" for codes without one.
const char* ec_sdoerror2string(uint32 sdoerrorcode);
// Text of a mailbox error code; "Unknown" for codes without one.
char* ec_mbxerror2string(uint16 errorcode);
// One line describing an error, in a static buffer (not thread-safe).
char* ecx_err2string(const ec_errort Ec);
// Pops one error and describes it; "" when the list is empty.
char* ecx_elist2string(ecx_contextt* context);

#ifdef __cplusplus
}
#endif
