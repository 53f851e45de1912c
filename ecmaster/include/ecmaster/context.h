/*
 * Holds everything one master knows about its bus in a single structure, which the calls of the
 * library take as their first argument. ecx_init opens the port and creates the mailbox pool,
 * enumeration fills the device records, and mapping fills the groups and the pointers into the
 * process image. The cyclic exchange then works from the groups and the index stack. ecx_close
 * ends the use of the port and destroys the pool.
 */
#pragma once

// The master context: the port, the device records, the groups, the SII
// cache, the error list and the mailbox pool.

#include "ecmaster/osal.h"
#include "ecmaster/port.h"
#include "ecmaster/types.h"

typedef struct ecx_context ecx_contextt;

typedef struct {
    ec_timet Time;
    boolean Signal;
    uint16 Slave;
    uint16 Index;
    uint8 SubIdx;
    ec_err_type Etype;
    // Both members share storage, so Etype has to be checked before reading: AbortCode belongs to
    // SDO errors, the structure to emergency messages.
    union {
        int32 AbortCode;
        struct {
            uint16 ErrorCode;
            uint8 ErrorReg;
            uint8 b1;
            uint16 w1;
            uint16 w2;
        };
    };
} ec_errort;

// A ring that is empty when head equals tail. The extra slot keeps a full ring of EC_MAXELIST
// errors distinct from an empty one.
typedef struct {
    int16 head;
    int16 tail;
    ec_errort Error[EC_MAXELIST + 1];
} ec_eringt;

// Sending process data pushes one entry per datagram, and receiving pulls them in the same order
// to find where each reply's data belongs. A receive therefore has to follow its send.
typedef struct {
    uint8 pushed;
    uint8 pulled;
    uint8 idx[EC_MAXBUF];
    void* data[EC_MAXBUF];
    uint16 length[EC_MAXBUF];
    uint16 dcoffset[EC_MAXBUF];
    uint8 type[EC_MAXBUF];
} ec_idxstackT;

#pragma pack(push, 1)
typedef struct {
    uint8 n;
    uint8 nu1;
    uint8 SMtype[EC_MAXSM];
} ec_SMcommtypet;

typedef struct {
    uint8 n;
    uint8 nu1;
    uint16 index[256];
} ec_PDOassignt;

// Filled directly from the bytes of an object read: the count, a padding byte, then the entries.
// Packing keeps PDO at offset 2; natural alignment would move it to 4 and shift every entry.
typedef struct {
    uint8 n;
    uint8 nu1;
    uint32 PDO[256];
} ec_PDOdesct;
#pragma pack(pop)

typedef struct {
    uint16 Startpos;
    uint8 nSM;
    uint16 PhStart;
    uint16 Plength;
    uint8 Creg;
    uint8 Sreg;
    uint8 Activate;
    uint8 PDIctrl;
} ec_eepromSMt;

typedef struct {
    uint16 Startpos;
    uint8 nFMMU;
    uint8 FMMU0;
    uint8 FMMU1;
    uint8 FMMU2;
    uint8 FMMU3;
} ec_eepromFMMUt;

typedef struct {
    uint16 Startpos;
    uint16 Length;
    uint16 nPDO;
    uint16 Index[EC_MAXEEPDO];
    uint16 SyncM[EC_MAXEEPDO];
    uint16 BitSize[EC_MAXEEPDO];
    // Indexed by sync manager, unlike the arrays above, which have one element per PDO.
    uint16 SMbitsize[EC_MAXSM];
} ec_eepromPDOt;

typedef struct {
    int listhead, listtail, listcount;
    // Holds the indexes of the free buffers in mbx as a ring; the mutex guards it together with
    // the head, tail and count.
    int mbxemptylist[EC_MBXPOOLSIZE];
    osal_mutext* mbxmutex;
    ec_mbxbuft mbx[EC_MBXPOOLSIZE];
} ec_mbxpoolt;

typedef struct {
    int listhead, listtail, listcount;
    // There are as many slots as the pool has buffers, so buffers that are queued once each always
    // fit.
    ec_mbxbuft* mbx[EC_MBXPOOLSIZE];
    int mbxstate[EC_MBXPOOLSIZE];
    int mbxremove[EC_MBXPOOLSIZE];
    int mbxticket[EC_MBXPOOLSIZE];
    uint16 mbxslave[EC_MBXPOOLSIZE];
    osal_mutext* mbxmutex;
} ec_mbxqueuet;

// Optional ENI configuration (CoE commands per device and transition).
typedef struct {
    uint16 Transition;
    uint8 CA;
    uint8 Ccs;
    uint16 Index;
    uint8 SubIdx;
    int Timeout;
    int DataSize;
    uint8* Data;
} ec_enicoecmdt;

typedef struct {
    uint16 Slave;
    uint32 VendorId;
    uint32 ProductCode;
    uint32 RevisionNo;
    ec_enicoecmdt* CoECmds;
    int CoECmdCount;
} ec_enislavet;

typedef struct {
    ec_enislavet* slave;
    int slavecount;
} ec_enit;

typedef struct ec_slave {
    // In entry 0 this is the state to request from all devices, set before the state is written.
    uint16 state;
    uint16 ALstatuscode;
    uint16 configadr;
    uint16 aliasadr;
    uint32 eep_man;
    uint32 eep_id;
    uint32 eep_rev;
    uint32 eep_ser;
    uint16 Itype;
    uint16 Dtype;
    uint16 Obits;
    // Stays 0 for a device with fewer than 8 output bits: 4 outputs give Obits 4 and Obytes 0, and
    // Ostartbit tells where they begin in the byte. The inputs follow the same rule.
    uint32 Obytes;
    uint8* outputs;
    uint32 Ooffset;
    uint8 Ostartbit;
    uint16 Ibits;
    uint32 Ibytes;
    uint8* inputs;
    uint32 Ioffset;
    uint8 Istartbit;
    ec_smt SM[EC_MAXSM];
    uint8 SMtype[EC_MAXSM];
    ec_fmmut FMMU[EC_MAXFMMU];
    uint8 FMMU0func;
    uint8 FMMU1func;
    uint8 FMMU2func;
    uint8 FMMU3func;
    // A length of 0 means that the device has no mailbox.
    uint16 mbx_l;
    uint16 mbx_wo;
    uint16 mbx_rl;
    uint16 mbx_ro;
    uint16 mbx_proto;
    uint8 mbx_cnt;
    boolean hasdc;
    uint8 ptype;
    uint8 topology;
    uint8 activeports;
    uint8 consumedports;
    uint16 parent;
    uint8 parentport;
    uint8 entryport;
    int32 DCrtA;
    int32 DCrtB;
    int32 DCrtC;
    int32 DCrtD;
    int32 pdelay;
    uint16 DCnext;
    uint16 DCprevious;
    int32 DCcycle;
    int32 DCshift;
    uint8 DCactive;
    uint16 SIIindex;
    uint8 eep_8byte;
    uint8 eep_pdi;
    uint8 CoEdetails;
    uint8 FoEdetails;
    uint8 EoEdetails;
    uint8 SoEdetails;
    int16 Ebuscurrent;
    // When set, the process data goes out as separate LRD and LWR datagrams instead of one LRW.
    uint8 blockLRW;
    uint8 group;
    uint8 FMMUunused;
    boolean islost;
    int (*PO2SOconfig)(ecx_contextt* context, uint16 slave);
    int mbxhandlerstate;
    int mbxrmpstate;
    uint16 mbxinstateex;
    uint8* coembxin;
    boolean coembxinfull;
    int coembxoverrun;
    uint8* soembxin;
    boolean soembxinfull;
    int soembxoverrun;
    uint8* foembxin;
    boolean foembxinfull;
    int foembxoverrun;
    uint8* eoembxin;
    boolean eoembxinfull;
    int eoembxoverrun;
    uint8* voembxin;
    boolean voembxinfull;
    int voembxoverrun;
    uint8* aoembxin;
    boolean aoembxinfull;
    int aoembxoverrun;
    uint8* mbxstatus;
    char name[EC_MAXNAME + 1];
} ec_slavet;

typedef struct ec_group {
    uint32 logstartaddr;
    uint32 Obytes;
    uint8* outputs;
    uint32 Ibytes;
    uint8* inputs;
    boolean hasdc;
    uint16 DCnext;
    int16 Ebuscurrent;
    uint8 blockLRW;
    uint16 nsegments;
    uint16 Isegment;
    uint16 Ioffset;
    // In an LRW a device counts 2 for a write and 1 for a read, so the expected working counter is
    // outputsWKC * 2 + inputsWKC: 2 and 3 give 7.
    uint16 outputsWKC;
    uint16 inputsWKC;
    boolean docheckstate;
    // The image is cut into pieces that each fit one datagram; only the first nsegments lengths
    // are valid.
    uint32 IOsegment[EC_MAXIOSEGMENTS];
    uint8* mbxstatus;
    int32 mbxstatuslength;
    uint16 mbxstatuslookup[EC_MAXSLAVE];
    uint16 lastmbxpos;
    ec_mbxqueuet mbxtxqueue;
} ec_groupt;

struct ecx_context {
    // public
    ecx_portt port;
    // Entry 0 stands for the whole bus and the devices start at 1, so the array has room for
    // EC_MAXSLAVE - 1 devices.
    ec_slavet slavelist[EC_MAXSLAVE];
    int slavecount;
    ec_groupt grouplist[EC_MAXGROUP];
    boolean ecaterror;
    int64 DCtime;
    // private
    uint8 esibuf[EC_MAXEEPBUF];
    // Marks which parts of esibuf have been read. The cache serves only the device in esislave, so
    // changing to another device has to clear the map.
    uint32 esimap[EC_MAXEEPBITMAP];
    uint16 esislave;
    ec_eringt elist;
    ec_idxstackT idxstack;
    ec_SMcommtypet SMcommtype[EC_MAX_MAPT];
    ec_PDOassignt PDOassign[EC_MAX_MAPT];
    ec_PDOdesct PDOdesc[EC_MAX_MAPT];
    ec_eepromSMt eepSM;
    ec_eepromFMMUt eepFMMU;
    ec_mbxpoolt mbxpool;
    // configurable settings
    ec_enit* ENI;
    int (*FOEhook)(uint16 slave, int packetnumber, int datasize);
    int (*EOEhook)(ecx_contextt* context, uint16 slave, void* eoembx);
    int manualstatechange;
    void* userdata;
    boolean overlappedMode;
    boolean packedMode;
    // Cyclic-frame DC datagram: set, a BRW of the system time (0x0910, 8
    // bytes) carrying DCtime; clear, an FRMW to the reference device.
    boolean DCtimeBRW;
};

#ifdef __cplusplus
extern "C" {
#endif

int ecx_init(ecx_contextt* context, const char* ifname);
// Redundant operation: the secondary port's buffers live in redport.
int ecx_init_redundant(ecx_contextt* context, ecx_redportt* redport, const char* ifname, char* if2name);
void ecx_close(ecx_contextt* context);

// Mailbox pool (created by ecx_init, destroyed by ecx_close); 1 when its
// mutex could be created, 0 otherwise.
int ecx_initmbxpool(ecx_contextt* context);
// A buffer taken here has to go back through ecx_dropmbx unless it is handed on, or the pool runs
// empty.
ec_mbxbuft* ecx_getmbx(ecx_contextt* context);
int ecx_dropmbx(ecx_contextt* context, ec_mbxbuft* mbx);

// One frame with one FPRD of the AL status (0x0130, 6 bytes) per address;
// n from 1 to 64. Returns the working counter of the last datagram, or a
// negative error.
int ecx_FPRD_multi(ecx_contextt* context, int n, uint16* configlst, ec_alstatust* slstatlst, int timeout);

#ifdef __cplusplus
}
#endif
