/*
 * Declares the blocking calls that read and write device registers and process data through a
 * port, and the two builders that compose a frame from one or more datagrams.
 */
#pragma once

// Primitive datagrams. Each takes a fresh frame index, sends one datagram,
// waits for its return and gives the working counter, or EC_NOFRAME.

#include "ecmaster/port.h"

#ifdef __cplusplus
extern "C" {
#endif

int ecx_setupdatagram(ecx_portt* port, void* frame, uint8 com, uint8 idx, uint16 ADP, uint16 ADO, uint16 length,
                      void* data);
// Appends to a frame that ecx_setupdatagram has begun; more tells whether yet another datagram
// follows.
uint16 ecx_adddatagram(ecx_portt* port, void* frame, uint8 com, uint8 idx, boolean more, uint16 ADP, uint16 ADO,
                       uint16 length, void* data);

int ecx_BWR(ecx_portt* port, uint16 ADP, uint16 ADO, uint16 length, void* data, int timeout);
int ecx_BRD(ecx_portt* port, uint16 ADP, uint16 ADO, uint16 length, void* data, int timeout);
// Each device adds 1 to ADP and the one that receives 0 answers, so the second device in the ring
// is addressed with 0xFFFF.
int ecx_APRD(ecx_portt* port, uint16 ADP, uint16 ADO, uint16 length, void* data, int timeout);
int ecx_ARMW(ecx_portt* port, uint16 ADP, uint16 ADO, uint16 length, void* data, int timeout);
int ecx_FRMW(ecx_portt* port, uint16 ADP, uint16 ADO, uint16 length, void* data, int timeout);
uint16 ecx_APRDw(ecx_portt* port, uint16 ADP, uint16 ADO, int timeout);
int ecx_FPRD(ecx_portt* port, uint16 ADP, uint16 ADO, uint16 length, void* data, int timeout);
uint16 ecx_FPRDw(ecx_portt* port, uint16 ADP, uint16 ADO, int timeout);
int ecx_APWRw(ecx_portt* port, uint16 ADP, uint16 ADO, uint16 data, int timeout);
int ecx_APWR(ecx_portt* port, uint16 ADP, uint16 ADO, uint16 length, void* data, int timeout);
int ecx_FPWRw(ecx_portt* port, uint16 ADP, uint16 ADO, uint16 data, int timeout);
int ecx_FPWR(ecx_portt* port, uint16 ADP, uint16 ADO, uint16 length, void* data, int timeout);
// The logical address fills the ADP and ADO fields, low word first: 0x00010020 travels as 0x0020
// and 0x0001.
int ecx_LRW(ecx_portt* port, uint32 LogAdr, uint16 length, void* data, int timeout);
int ecx_LRD(ecx_portt* port, uint32 LogAdr, uint16 length, void* data, int timeout);
int ecx_LWR(ecx_portt* port, uint32 LogAdr, uint16 length, void* data, int timeout);
// A second datagram in the same frame reads the system time of the device DCrs into DCtime.
int ecx_LRWDC(ecx_portt* port, uint32 LogAdr, uint16 length, void* data, uint16 DCrs, int64* DCtime, int timeout);

#ifdef __cplusplus
}
#endif
