#pragma once

// Access to a device's EEPROM (its SII) and parsing of the SII categories.

#include "ecmaster/context.h"

#ifdef __cplusplus
extern "C" {
#endif

// Ownership of the EEPROM: to the master, back to the device's PDI. Return
// the last working counter, or 1 when nothing had to be done.
int ecx_eeprom2master(ecx_contextt* context, uint16 slave);
int ecx_eeprom2pdi(ecx_contextt* context, uint16 slave);

// One read at a word address through the configured address (cache
// bypassed); 0 on failure.
uint32 ecx_readeeprom(ecx_contextt* context, uint16 slave, uint16 eeproma, int timeout);
uint64 ecx_readeepromFP(ecx_contextt* context, uint16 configadr, uint16 eeproma, int timeout);
uint64 ecx_readeepromAP(ecx_contextt* context, uint16 aiadr, uint16 eeproma, int timeout);
// Split read, so that many devices can be read in parallel: issue the
// command, later wait and fetch 4 bytes.
void ecx_readeeprom1(ecx_contextt* context, uint16 slave, uint16 eeproma);
uint32 ecx_readeeprom2(ecx_contextt* context, uint16 slave, int timeout);

// One SII byte (byte address) through the one-device cache; 0xFF when it
// cannot be read.
uint8 ecx_siigetbyte(ecx_contextt* context, uint16 slave, uint16 address);
// Byte address of the category's length word, 0 when there is none.
int16 ecx_siifind(ecx_contextt* context, uint16 slave, uint16 cat);
// String Sn (1-based) of the strings category into str (EC_MAXNAME + 1
// bytes), always terminated; empty when there is none.
void ecx_siistring(ecx_contextt* context, char* str, uint16 slave, uint16 Sn);
uint16 ecx_siiFMMU(ecx_contextt* context, uint16 slave, ec_eepromFMMUt* FMMU);
uint16 ecx_siiSM(ecx_contextt* context, uint16 slave, ec_eepromSMt* SM);
uint16 ecx_siiSMnext(ecx_contextt* context, uint16 slave, ec_eepromSMt* SM, uint16 n);
// PDOs of category 50 (t = 0, inputs) or 51 (t = 1, outputs); returns the
// total bits, per sync manager in PDO->SMbitsize.
uint32 ecx_siiPDO(ecx_contextt* context, uint16 slave, ec_eepromPDOt* PDO, uint8 t);
// Reads the whole SII image (up to EC_MAXEEPBUF bytes) into esibuf.
void ecx_esidump(ecx_contextt* context, uint16 slave, uint8* esibuf);

#ifdef __cplusplus
}
#endif
