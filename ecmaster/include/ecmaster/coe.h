#pragma once

// CoE: SDO upload and download, SDO information (object list, object and
// entry descriptions) and the PDO mapping read over CoE.

#include "ecmaster/context.h"

typedef struct {
    uint16 Slave;
    uint16 Entries;
    uint16 Index[EC_MAXODLIST];
    uint16 DataType[EC_MAXODLIST];
    uint8 ObjectCode[EC_MAXODLIST];
    uint8 MaxSub[EC_MAXODLIST];
    char Name[EC_MAXODLIST][EC_MAXNAME + 1];
} ec_ODlistt;

typedef struct {
    uint16 Entries;
    uint8 ValueInfo[EC_MAXOELIST];
    uint16 DataType[EC_MAXOELIST];
    uint16 BitLength[EC_MAXOELIST];
    uint16 ObjAccess[EC_MAXOELIST];
    char Name[EC_MAXOELIST][EC_MAXNAME + 1];
} ec_OElistt;

#ifdef __cplusplus
extern "C" {
#endif

// Upload into p (*psize bytes); *psize becomes the size read. Above 0 on
// success; 0 on failure (see the error list) or a negative working counter.
int ecx_SDOread(ecx_contextt* context, uint16 slave, uint16 index, uint8 subindex, boolean CA, int* psize, void* p,
                int timeout);
// Download of psize bytes from p; same results as ecx_SDOread.
int ecx_SDOwrite(ecx_contextt* context, uint16 Slave, uint16 Index, uint8 SubIndex, boolean CA, int psize,
                 const void* p, int Timeout);

int ecx_readODlist(ecx_contextt* context, uint16 Slave, ec_ODlistt* pODlist);
int ecx_readODdescription(ecx_contextt* context, uint16 Item, ec_ODlistt* pODlist);
// Description of entry SubI of object Item, stored at position SubI; Entries
// is incremented on success.
int ecx_readOEsingle(ecx_contextt* context, uint16 Item, uint8 SubI, ec_ODlistt* pODlist, ec_OElistt* pOElist);
int ecx_readOE(ecx_contextt* context, uint16 Item, ec_ODlistt* pODlist, ec_OElistt* pOElist);

// The PDO mapping of a device read over CoE: sync-manager types and lengths,
// output and input bits. 1 when something was mapped.
int ecx_readPDOmap(ecx_contextt* context, uint16 Slave, uint32* Osize, uint32* Isize);
int ecx_readPDOmapCA(ecx_contextt* context, uint16 Slave, int Thread_n, uint32* Osize, uint32* Isize);

#ifdef __cplusplus
}
#endif
