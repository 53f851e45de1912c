#pragma once

// Basic types, constants and the small wire records of the master library.
// Plain C: the protocol's values are spelled out here (ecmaster/src/constants.cpp
// holds them against the shared protocol definitions).

#include <stdint.h>
#include <time.h>

#include "ecmaster/options.h"

// An 8-bit integer, not bool: conversion keeps the low byte, so 0x0100 becomes 0 and 2 stays 2.
// Normalise a flag test with != 0 before storing it, and do not compare with TRUE.
typedef uint8_t boolean;
typedef int8_t int8;
typedef int16_t int16;
typedef int32_t int32;
typedef int64_t int64;
typedef uint8_t uint8;
typedef uint16_t uint16;
typedef uint32_t uint32;
typedef uint64_t uint64;
typedef float float32;
typedef double float64;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// tv_nsec must stay within 0 to 999999999, so differences need a borrow: 2.1 s minus 1.9 s is
// first 1 s and -800000000 ns, then 0 s and 200000000 ns.
typedef struct timespec ec_timet;

// Working-counter values that signal an error.
#define EC_NOFRAME (-1)
// These codes are negative because a working counter is never below zero, so one int carries both.
// Keep the result signed: -1 stored in a uint16 becomes 65535, which looks like a valid count.
#define EC_OTHERFRAME (-2)
#define EC_ERROR (-3)
#define EC_SLAVECOUNTEXCEEDED (-4)
#define EC_TIMEOUT (-5)

// Frame constants.
#define EC_FIRSTDCDATAGRAM 20
// Protocol type 1 in the top four bits of the frame's length word; it is combined with the length,
// as in 0x1000 + 20 = 0x1014.
#define EC_ECATTYPE 0x1000
// Room for data in a frame with one datagram: 1518 less Ethernet header 14, length word 2,
// datagram header 10, working counter 2 and checksum 4 leaves 1486.
#define EC_MAXLRWDATA (EC_MAXECATFRAME - 14 - 2 - 10 - 2 - 4)
#define ETH_HEADERSIZE 14
// Length word (2) plus the first datagram's header (10), the size of ec_comt. Later datagrams in a
// frame have no length word and take only 10.
#define EC_HEADERSIZE 12
#define EC_ELENGTHSIZE 2
#define EC_CMDOFFSET EC_ELENGTHSIZE
#define EC_WKCSIZE 2
// Top bit of a datagram's length field. It must be set on each datagram except the last, and
// masked off before the length is used.
#define EC_DATAGRAMFOLLOWS (1 << 15)
// In host order; on the wire the EtherType is big-endian, so it needs htons.
#define ETH_P_ECAT 0x88A4
#define EC_NODEOFFSET 0x1000
#define EC_TEMPNODE 0xFFFF

// EEPROM interface.
#define EC_ECMD_NOP 0x0000
#define EC_ECMD_READ 0x0100
// Bit 9 is the write command and bit 0 the write enable, which must go out in the same access.
#define EC_ECMD_WRITE 0x0201
#define EC_ECMD_RELOAD 0x0300
// Set when the device delivers 8 bytes per read instead of 4, so the next word address is 4
// further on rather than 2.
#define EC_ESTAT_R64 0x0040
#define EC_ESTAT_BUSY 0x8000
// Covers bits 11 to 14, which include the NACK bit 0x2000 but not busy (0x8000). Error bits are
// meaningful once busy has cleared.
#define EC_ESTAT_EMASK 0x7800
#define EC_ESTAT_NACK 0x2000

// Frame buffer states.
#define EC_BUF_EMPTY 0
// The states follow a buffer's life from reserved to sent to received. A buffer must return to
// EC_BUF_EMPTY after use, as there are only EC_MAXBUF (16) of them.
#define EC_BUF_ALLOC 1
#define EC_BUF_TX 2
#define EC_BUF_RCVD 3
#define EC_BUF_COMPLETE 4

typedef enum {
    EC_STATE_NONE = 0x00,
    EC_STATE_INIT = 0x01,
    EC_STATE_PRE_OP = 0x02,
    EC_STATE_BOOT = 0x03,
    EC_STATE_SAFE_OP = 0x04,
    EC_STATE_OPERATIONAL = 0x08,
    EC_STATE_ACK = 0x10,
    EC_STATE_ERROR = 0x10,
} ec_state;

typedef enum {
    EC_ERR_OK = 0,
    EC_ERR_ALREADY_INITIALIZED,
    EC_ERR_NOT_INITIALIZED,
    EC_ERR_TIMEOUT,
    EC_ERR_NO_SLAVES,
    EC_ERR_NOK,
} ec_err;

// The numbers are explicit and leave out 2, so they cannot serve as a dense table index.
typedef enum {
    EC_ERR_TYPE_SDO_ERROR = 0,
    EC_ERR_TYPE_EMERGENCY = 1,
    EC_ERR_TYPE_PACKET_ERROR = 3,
    EC_ERR_TYPE_SDOINFO_ERROR = 4,
    EC_ERR_TYPE_FOE_ERROR = 5,
    EC_ERR_TYPE_FOE_BUF2SMALL = 6,
    EC_ERR_TYPE_FOE_PACKETNUMBER = 7,
    EC_ERR_TYPE_SOE_ERROR = 8,
    EC_ERR_TYPE_MBX_ERROR = 9,
    EC_ERR_TYPE_FOE_FILE_NOTFOUND = 10,
    EC_ERR_TYPE_EOE_INVALID_RX_DATA = 11,
} ec_err_type;

typedef enum {
    EC_CMD_NOP = 0,
    EC_CMD_APRD = 1,
    EC_CMD_APWR = 2,
    EC_CMD_APRW = 3,
    EC_CMD_FPRD = 4,
    EC_CMD_FPWR = 5,
    EC_CMD_FPRW = 6,
    EC_CMD_BRD = 7,
    EC_CMD_BWR = 8,
    EC_CMD_BRW = 9,
    EC_CMD_LRD = 10,
    EC_CMD_LWR = 11,
    EC_CMD_LRW = 12,
    EC_CMD_ARMW = 13,
    EC_CMD_FRMW = 14,
} ec_cmdtype;

// Object dictionary type numbers, with gaps, not sizes. Only the BIT types follow a formula: width
// is value minus 0x2F, so 0x0033 is 4 bits.
typedef enum {
    ECT_BOOLEAN = 0x0001,
    ECT_INTEGER8 = 0x0002,
    ECT_INTEGER16 = 0x0003,
    ECT_INTEGER32 = 0x0004,
    ECT_UNSIGNED8 = 0x0005,
    ECT_UNSIGNED16 = 0x0006,
    ECT_UNSIGNED32 = 0x0007,
    ECT_REAL32 = 0x0008,
    ECT_VISIBLE_STRING = 0x0009,
    ECT_OCTET_STRING = 0x000A,
    ECT_UNICODE_STRING = 0x000B,
    ECT_TIME_OF_DAY = 0x000C,
    ECT_TIME_DIFFERENCE = 0x000D,
    ECT_DOMAIN = 0x000F,
    ECT_INTEGER24 = 0x0010,
    ECT_REAL64 = 0x0011,
    ECT_INTEGER64 = 0x0015,
    ECT_UNSIGNED24 = 0x0016,
    ECT_UNSIGNED64 = 0x001B,
    ECT_BIT1 = 0x0030,
    ECT_BIT2 = 0x0031,
    ECT_BIT3 = 0x0032,
    ECT_BIT4 = 0x0033,
    ECT_BIT5 = 0x0034,
    ECT_BIT6 = 0x0035,
    ECT_BIT7 = 0x0036,
    ECT_BIT8 = 0x0037,
} ec_datatype;

typedef enum {
    ECT_REG_TYPE = 0x0000,
    ECT_REG_PORTDES = 0x0007,
    ECT_REG_ESCSUP = 0x0008,
    ECT_REG_STADR = 0x0010,
    ECT_REG_ALIAS = 0x0012,
    ECT_REG_DLCTL = 0x0100,
    ECT_REG_DLPORT = 0x0101,
    ECT_REG_DLALIAS = 0x0103,
    ECT_REG_DLSTAT = 0x0110,
    ECT_REG_ALCTL = 0x0120,
    ECT_REG_ALSTAT = 0x0130,
    ECT_REG_ALSTATCODE = 0x0134,
    ECT_REG_PDICTL = 0x0140,
    ECT_REG_IRQMASK = 0x0200,
    ECT_REG_RXERR = 0x0300,
    ECT_REG_FRXERR = 0x0308,
    ECT_REG_EPUECNT = 0x030C,
    ECT_REG_PECNT = 0x030D,
    ECT_REG_PECODE = 0x030E,
    ECT_REG_LLCNT = 0x0310,
    ECT_REG_WDCNT = 0x0442,
    ECT_REG_EEPCFG = 0x0500,
    ECT_REG_EEPCTL = 0x0502,
    ECT_REG_EEPSTAT = 0x0502,
    ECT_REG_EEPADR = 0x0504,
    ECT_REG_EEPDAT = 0x0508,
    ECT_REG_FMMU0 = 0x0600,
    ECT_REG_FMMU1 = ECT_REG_FMMU0 + 16,
    ECT_REG_FMMU2 = ECT_REG_FMMU1 + 16,
    ECT_REG_FMMU3 = ECT_REG_FMMU2 + 16,
    ECT_REG_SM0 = 0x0800,
    ECT_REG_SM1 = ECT_REG_SM0 + 8,
    ECT_REG_SM2 = ECT_REG_SM1 + 8,
    ECT_REG_SM3 = ECT_REG_SM2 + 8,
    ECT_REG_SM0STAT = 0x0805,
    ECT_REG_SM1STAT = 0x080D,
    ECT_REG_SM1ACT = 0x080E,
    ECT_REG_SM1CONTR = 0x080F,
    ECT_REG_DCTIME0 = 0x0900,
    ECT_REG_DCTIME1 = 0x0904,
    ECT_REG_DCTIME2 = 0x0908,
    ECT_REG_DCTIME3 = 0x090C,
    ECT_REG_DCSYSTIME = 0x0910,
    ECT_REG_DCSOF = 0x0918,
    ECT_REG_DCSYSOFFSET = 0x0920,
    ECT_REG_DCSYSDELAY = 0x0928,
    ECT_REG_DCSYSDIFF = 0x092C,
    ECT_REG_DCSPEEDCNT = 0x0930,
    ECT_REG_DCTIMEFILT = 0x0934,
    ECT_REG_DCCUC = 0x0980,
    ECT_REG_DCSYNCACT = 0x0981,
    ECT_REG_DCSTART0 = 0x0990,
    ECT_REG_DCCYCLE0 = 0x09A0,
    ECT_REG_DCCYCLE1 = 0x09A4,
} ec_reg;

// SII.
#define ECT_SII_START 0x0040
enum {
    ECT_SII_STRING = 10,
    ECT_SII_GENERAL = 30,
    ECT_SII_FMMU = 40,
    ECT_SII_SM = 41,
    ECT_SII_PDO = 50,
};
enum {
    ECT_SII_MANUF = 0x0008,
    ECT_SII_ID = 0x000A,
    ECT_SII_REV = 0x000C,
    ECT_SII_SER = 0x000E,
    ECT_SII_BOOTRXMBX = 0x0014,
    ECT_SII_BOOTTXMBX = 0x0016,
    ECT_SII_RXMBXADR = 0x0018,
    ECT_SII_MBXSIZE = 0x0019,
    ECT_SII_TXMBXADR = 0x001A,
    ECT_SII_MBXPROTO = 0x001C,
};

// Mailbox protocols, types and CoE services.
enum {
    ECT_MBXPROT_AOE = 0x0001,
    ECT_MBXPROT_EOE = 0x0002,
    ECT_MBXPROT_COE = 0x0004,
    ECT_MBXPROT_FOE = 0x0008,
    ECT_MBXPROT_SOE = 0x0010,
    ECT_MBXPROT_VOE = 0x0020,
};
enum {
    ECT_COEDET_SDO = 0x01,
    ECT_COEDET_SDOINFO = 0x02,
    ECT_COEDET_PDOASSIGN = 0x04,
    ECT_COEDET_PDOCONFIG = 0x08,
    ECT_COEDET_UPLOAD = 0x10,
    ECT_COEDET_SDOCA = 0x20,
};
enum {
    ECT_MBXT_ERR = 0x00,
    ECT_MBXT_AOE = 0x01,
    ECT_MBXT_EOE = 0x02,
    ECT_MBXT_COE = 0x03,
    ECT_MBXT_FOE = 0x04,
    ECT_MBXT_SOE = 0x05,
    ECT_MBXT_VOE = 0x0F,
};
enum {
    ECT_COES_EMERGENCY = 1,
    ECT_COES_SDOREQ = 2,
    ECT_COES_SDORES = 3,
    ECT_COES_TXPDO = 4,
    ECT_COES_RXPDO = 5,
    ECT_COES_TXPDO_RR = 6,
    ECT_COES_RXPDO_RR = 7,
    ECT_COES_SDOINFO = 8,
};
enum {
    ECT_SDO_DOWN_INIT = 0x21,
    ECT_SDO_DOWN_EXP = 0x23,
    ECT_SDO_DOWN_INIT_CA = 0x31,
    ECT_SDO_UP_REQ = 0x40,
    ECT_SDO_UP_REQ_CA = 0x50,
    ECT_SDO_SEG_UP_REQ = 0x60,
    ECT_SDO_ABORT = 0x80,
};
enum {
    ECT_GET_ODLIST_REQ = 1,
    ECT_GET_ODLIST_RES = 2,
    ECT_GET_OD_REQ = 3,
    ECT_GET_OD_RES = 4,
    ECT_GET_OE_REQ = 5,
    ECT_GET_OE_RES = 6,
    ECT_SDOINFO_ERROR = 7,
};
enum {
    ECT_SDO_SMCOMMTYPE = 0x1C00,
    ECT_SDO_PDOASSIGN = 0x1C10,
    ECT_SDO_RXPDOASSIGN = 0x1C12,
    ECT_SDO_TXPDOASSIGN = 0x1C13,
};
// Clears bit 16 of SMflags, the enable bit in the activate byte, and leaves the rest: 0x00010064
// becomes 0x00000064.
#define EC_SMENABLEMASK 0xfffeffff

enum { ECT_MBXH_NONE = 0, ECT_MBXH_CYCLIC = 1, ECT_MBXH_LOST = 2 };
enum {
    EC_MBXQUEUESTATE_NONE = 0,
    EC_MBXQUEUESTATE_REQ = 1,
    EC_MBXQUEUESTATE_FAIL = 2,
    EC_MBXQUEUESTATE_DONE = 3,
};

// AL state transition bits.
enum {
    // The letters give the old and the new state. Each transition has its own bit, so values can
    // be combined: IP with SP is 0x0009.
    ECT_ESMTRANS_IP = 0x0001,
    ECT_ESMTRANS_PS = 0x0002,
    ECT_ESMTRANS_PI = 0x0004,
    ECT_ESMTRANS_SP = 0x0008,
    ECT_ESMTRANS_SO = 0x0010,
    ECT_ESMTRANS_SI = 0x0020,
    ECT_ESMTRANS_OS = 0x0040,
    ECT_ESMTRANS_OP = 0x0080,
    ECT_ESMTRANS_OI = 0x0100,
    ECT_ESMTRANS_IB = 0x0200,
    ECT_ESMTRANS_BI = 0x0400,
    ECT_ESMTRANS_II = 0x0800,
    ECT_ESMTRANS_PP = 0x1000,
    ECT_ESMTRANS_SS = 0x2000,
};

// Wire records (packed, little-endian).
#pragma pack(push, 1)
typedef struct {
    uint16 StartAddr;
    uint16 SMlength;
    // Four register bytes in one word, lowest first: control, status, activate, PDI control.
    uint32 SMflags;
} ec_smt;

// LogLength counts the bytes touched, even partly, and LogEndbit is inclusive: 4 bits in the upper
// half of one byte are length 1, start bit 4, end bit 7.
typedef struct {
    uint32 LogStart;
    uint16 LogLength;
    uint8 LogStartbit;
    uint8 LogEndbit;
    uint16 PhysStart;
    uint8 PhysStartBit;
    uint8 FMMUtype;
    uint8 FMMUactive;
    uint8 unused1;
    uint16 unused2;
} ec_fmmut;

// The unused word covers the gap between 0x0130 and 0x0134, so one 6-byte read fetches status and
// code together. With header and counter that is 18 bytes, and 64 of them take 1152.
typedef struct {
    uint16 alstatus;
    uint16 unused;
    uint16 alstatuscode;
} ec_alstatust;

typedef struct {
    uint16 State;
    uint16 Unused;
    uint16 ALstatuscode;
} ec_state_status;

// length excludes these 6 bytes. mbxtype holds the type in its low nibble and the counter in bits
// 4 to 6: counter 2 with CoE gives 0x23.
typedef struct {
    uint16 length;
    uint16 address;
    uint8 priority;
    uint8 mbxtype;
} ec_mbxheadert;

// EtherCAT frame header and the header of its first datagram.
typedef struct {
    uint16 elength;
    uint8 command;
    uint8 index;
    // For logical commands ADP and ADO together form a 32-bit address, low word first: 0x00010020
    // is ADP 0x0020 and ADO 0x0001.
    uint16 ADP;
    uint16 ADO;
    uint16 dlength;
    uint16 irpt;
} ec_comt;

// These words are big-endian on the wire, so they need swapping on a little-endian host.
typedef struct {
    uint16 da0, da1, da2;
    uint16 sa0, sa1, sa2;
    uint16 etype;
} ec_etherheadert;
#pragma pack(pop)

typedef uint8 ec_bufT[EC_BUFSIZE];
typedef uint8 ec_mbxbuft[EC_MAXMBX + 1];

// Byte order between the host and the wire (little-endian).
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
#define htoes(A) ((uint16)__builtin_bswap16((uint16)(A)))
#define htoel(A) ((uint32)__builtin_bswap32((uint32)(A)))
#define htoell(A) ((uint64)__builtin_bswap64((uint64)(A)))
#else
#define htoes(A) ((uint16)(A))
#define htoel(A) ((uint32)(A))
#define htoell(A) ((uint64)(A))
#endif
#define etohs(A) htoes(A)
#define etohl(A) htoel(A)
#define etohll(A) htoell(A)

#define LO_BYTE(w) ((uint8)((w) & 0x00FF))
#define HI_BYTE(w) ((uint8)(((w) >> 8) & 0x00FF))
#define LO_WORD(l) ((uint16)((l) & 0xFFFF))
#define HI_WORD(l) ((uint16)(((l) >> 16) & 0xFFFF))
