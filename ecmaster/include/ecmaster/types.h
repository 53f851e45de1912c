/*
 * Gives the library its fixed-width types, its names for protocol values and the records that are
 * laid over frame bytes. Most protocol numbers are taken from ecprotocol, so both layers agree on
 * one definition. The packed records must match the wire byte for byte, and the assertions near
 * the end stop the build if the size of a checked record changes. Multi-byte fields are used as
 * they lie in memory, which suits a little-endian host; the Ethernet header is the big-endian
 * exception.
 */
#pragma once

// Basic types, constants and the small wire records of the master library.

#include <stdint.h>
#include <time.h>

#include "ecmaster/options.h"
#include "ecprotocol/Protocol.hpp"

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

// The state is in the low nibble and the error flag in bit 4, so 0x14 is Safe-Op with an error.
// Mask before comparing. States OR-ed over several devices can mislead: Init (1) with Pre-Op (2)
// gives 3, the value of Boot.
typedef enum {
    EC_STATE_NONE = ecprotocol::al::kNone,
    EC_STATE_INIT = ecprotocol::al::kInit,
    EC_STATE_PRE_OP = ecprotocol::al::kPreOp,
    EC_STATE_BOOT = ecprotocol::al::kBoot,
    EC_STATE_SAFE_OP = ecprotocol::al::kSafeOp,
    EC_STATE_OPERATIONAL = ecprotocol::al::kOp,
    EC_STATE_ACK = ecprotocol::al::kAcknowledge,
    EC_STATE_ERROR = ecprotocol::al::kError,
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

// The casts are needed because a scoped enumeration does not convert to int by itself.
typedef enum {
    EC_CMD_NOP = static_cast<int>(ecprotocol::Command::Nop),
    // Position addressing: each device adds 1 to the address and the one that receives 0 responds.
    // The first device is thus 0, the second 0xFFFF, the third 0xFFFE.
    EC_CMD_APRD = static_cast<int>(ecprotocol::Command::Aprd),
    EC_CMD_APWR = static_cast<int>(ecprotocol::Command::Apwr),
    EC_CMD_APRW = static_cast<int>(ecprotocol::Command::Aprw),
    EC_CMD_FPRD = static_cast<int>(ecprotocol::Command::Fprd),
    EC_CMD_FPWR = static_cast<int>(ecprotocol::Command::Fpwr),
    EC_CMD_FPRW = static_cast<int>(ecprotocol::Command::Fprw),
    EC_CMD_BRD = static_cast<int>(ecprotocol::Command::Brd),
    EC_CMD_BWR = static_cast<int>(ecprotocol::Command::Bwr),
    EC_CMD_BRW = static_cast<int>(ecprotocol::Command::Brw),
    EC_CMD_LRD = static_cast<int>(ecprotocol::Command::Lrd),
    EC_CMD_LWR = static_cast<int>(ecprotocol::Command::Lwr),
    EC_CMD_LRW = static_cast<int>(ecprotocol::Command::Lrw),
    // One device, picked by position, reads and those after it write what it read; FRMW does the
    // same by configured address. This spreads the reference clock in a single pass.
    EC_CMD_ARMW = static_cast<int>(ecprotocol::Command::Armw),
    EC_CMD_FRMW = static_cast<int>(ecprotocol::Command::Frmw),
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
    ECT_REG_TYPE = ecprotocol::reg::kType,
    ECT_REG_PORTDES = ecprotocol::reg::kPortDescriptor,
    ECT_REG_ESCSUP = ecprotocol::reg::kEscFeatures,
    ECT_REG_STADR = ecprotocol::reg::kStationAddress,
    ECT_REG_ALIAS = ecprotocol::reg::kStationAlias,
    ECT_REG_DLCTL = ecprotocol::reg::kDlControl,
    ECT_REG_DLPORT = ecprotocol::reg::kDlPort,
    ECT_REG_DLALIAS = ecprotocol::reg::kDlAlias,
    ECT_REG_DLSTAT = ecprotocol::reg::kDlStatus,
    ECT_REG_ALCTL = ecprotocol::reg::kAlControl,
    ECT_REG_ALSTAT = ecprotocol::reg::kAlStatus,
    ECT_REG_ALSTATCODE = ecprotocol::reg::kAlStatusCode,
    ECT_REG_PDICTL = ecprotocol::reg::kPdiControl,
    ECT_REG_IRQMASK = ecprotocol::reg::kIrqMask,
    ECT_REG_RXERR = ecprotocol::reg::kRxError,
    ECT_REG_FRXERR = ecprotocol::reg::kForwardedRxError,
    ECT_REG_EPUECNT = ecprotocol::reg::kProcessingUnitErrorCounter,
    ECT_REG_PECNT = ecprotocol::reg::kPdiErrorCounter,
    ECT_REG_PECODE = ecprotocol::reg::kPdiErrorCode,
    ECT_REG_LLCNT = ecprotocol::reg::kLostLinkCounter,
    ECT_REG_WDCNT = ecprotocol::reg::kWatchdogCounter,
    ECT_REG_EEPCFG = ecprotocol::reg::kEepromConfig,
    ECT_REG_EEPCTL = ecprotocol::reg::kEepromControl,
    // Same address as ECT_REG_EEPCTL: writing gives a command, reading gives the status.
    ECT_REG_EEPSTAT = ecprotocol::reg::kEepromControl,
    ECT_REG_EEPADR = ecprotocol::reg::kEepromAddress,
    ECT_REG_EEPDAT = ecprotocol::reg::kEepromData,
    ECT_REG_FMMU0 = ecprotocol::reg::kFmmu0,
    // Each FMMU and sync manager address builds on the one before, so the block size must equal
    // the size of ec_fmmut (16) or ec_smt (8).
    ECT_REG_FMMU1 = ECT_REG_FMMU0 + ecprotocol::reg::kFmmuSize,
    ECT_REG_FMMU2 = ECT_REG_FMMU1 + ecprotocol::reg::kFmmuSize,
    ECT_REG_FMMU3 = ECT_REG_FMMU2 + ecprotocol::reg::kFmmuSize,
    ECT_REG_SM0 = ecprotocol::reg::kSm0,
    ECT_REG_SM1 = ECT_REG_SM0 + ecprotocol::reg::kSmSize,
    ECT_REG_SM2 = ECT_REG_SM1 + ecprotocol::reg::kSmSize,
    ECT_REG_SM3 = ECT_REG_SM2 + ecprotocol::reg::kSmSize,
    ECT_REG_SM0STAT = ecprotocol::reg::kSm0Status,
    ECT_REG_SM1STAT = ecprotocol::reg::kSm1Status,
    ECT_REG_SM1ACT = ecprotocol::reg::kSm1Activate,
    ECT_REG_SM1CONTR = ecprotocol::reg::kSm1PdiControl,
    ECT_REG_DCTIME0 = ecprotocol::reg::kDcReceiveTime0,
    ECT_REG_DCTIME1 = ecprotocol::reg::kDcReceiveTime1,
    ECT_REG_DCTIME2 = ecprotocol::reg::kDcReceiveTime2,
    ECT_REG_DCTIME3 = ecprotocol::reg::kDcReceiveTime3,
    ECT_REG_DCSYSTIME = ecprotocol::reg::kDcSystemTime,
    ECT_REG_DCSOF = ecprotocol::reg::kDcReceiveTimeEcat,
    ECT_REG_DCSYSOFFSET = ecprotocol::reg::kDcSystemTimeOffset,
    ECT_REG_DCSYSDELAY = ecprotocol::reg::kDcSystemTimeDelay,
    ECT_REG_DCSYSDIFF = ecprotocol::reg::kDcSystemTimeDifference,
    ECT_REG_DCSPEEDCNT = ecprotocol::reg::kDcSpeedCounterStart,
    ECT_REG_DCTIMEFILT = ecprotocol::reg::kDcTimeFilterDepth,
    ECT_REG_DCCUC = ecprotocol::reg::kDcCyclicUnitControl,
    ECT_REG_DCSYNCACT = ecprotocol::reg::kDcSyncActivation,
    ECT_REG_DCSTART0 = ecprotocol::reg::kDcStartTime0,
    ECT_REG_DCCYCLE0 = ecprotocol::reg::kDcCycleTime0,
    ECT_REG_DCCYCLE1 = ecprotocol::reg::kDcCycleTime1,
} ec_reg;

// SII.
#define ECT_SII_START ecprotocol::sii::kCategoryStart
enum {
    ECT_SII_STRING = ecprotocol::sii::kCategoryStrings,
    ECT_SII_GENERAL = ecprotocol::sii::kCategoryGeneral,
    ECT_SII_FMMU = ecprotocol::sii::kCategoryFmmu,
    ECT_SII_SM = ecprotocol::sii::kCategorySyncManager,
    // The category for inputs; the one for outputs is the next number, 50 and 51.
    ECT_SII_PDO = ecprotocol::sii::kCategoryTxPdo,
};
// Word addresses. Double them for ecx_siigetbyte, which takes byte addresses: the vendor id at
// word 8 begins at byte 16.
enum {
    ECT_SII_MANUF = ecprotocol::sii::kVendorId,
    ECT_SII_ID = ecprotocol::sii::kProductCode,
    ECT_SII_REV = ecprotocol::sii::kRevision,
    ECT_SII_SER = ecprotocol::sii::kSerial,
    ECT_SII_BOOTRXMBX = ecprotocol::sii::kBootRxMailbox,
    ECT_SII_BOOTTXMBX = ecprotocol::sii::kBootTxMailbox,
    ECT_SII_RXMBXADR = ecprotocol::sii::kRxMailbox,
    ECT_SII_MBXSIZE = ecprotocol::sii::kRxMailboxSize,
    ECT_SII_TXMBXADR = ecprotocol::sii::kTxMailbox,
    ECT_SII_MBXPROTO = ecprotocol::sii::kMailboxProtocols,
};

// Mailbox protocols, types and CoE services.
enum {
    ECT_MBXPROT_AOE = ecprotocol::mailbox::kProtocolAoe,
    ECT_MBXPROT_EOE = ecprotocol::mailbox::kProtocolEoe,
    ECT_MBXPROT_COE = ecprotocol::mailbox::kProtocolCoe,
    ECT_MBXPROT_FOE = ecprotocol::mailbox::kProtocolFoe,
    ECT_MBXPROT_SOE = ecprotocol::mailbox::kProtocolSoe,
    ECT_MBXPROT_VOE = ecprotocol::mailbox::kProtocolVoe,
};
enum {
    ECT_COEDET_SDO = 0x01,
    ECT_COEDET_SDOINFO = 0x02,
    ECT_COEDET_PDOASSIGN = 0x04,
    ECT_COEDET_PDOCONFIG = 0x08,
    ECT_COEDET_UPLOAD = 0x10,
    ECT_COEDET_SDOCA = 0x20,
};
// Mail types are plain numbers, whereas the protocols above are bits of a mask: CoE is type 3 but
// protocol bit 0x04. The two sets are not interchangeable.
enum {
    ECT_MBXT_ERR = ecprotocol::mailbox::kTypeError,
    ECT_MBXT_AOE = ecprotocol::mailbox::kTypeAoe,
    ECT_MBXT_EOE = ecprotocol::mailbox::kTypeEoe,
    ECT_MBXT_COE = ecprotocol::mailbox::kTypeCoe,
    ECT_MBXT_FOE = ecprotocol::mailbox::kTypeFoe,
    ECT_MBXT_SOE = ecprotocol::mailbox::kTypeSoe,
    ECT_MBXT_VOE = ecprotocol::mailbox::kTypeVoe,
};
// The service number sits in the top four bits of the 16-bit CoE header, so service 2 appears
// there as 0x2000.
enum {
    ECT_COES_EMERGENCY = ecprotocol::coe::kServiceEmergency,
    ECT_COES_SDOREQ = ecprotocol::coe::kServiceSdoRequest,
    ECT_COES_SDORES = ecprotocol::coe::kServiceSdoResponse,
    ECT_COES_TXPDO = ecprotocol::coe::kServiceTxPdo,
    ECT_COES_RXPDO = ecprotocol::coe::kServiceRxPdo,
    ECT_COES_TXPDO_RR = ecprotocol::coe::kServiceTxPdoRemoteRequest,
    ECT_COES_RXPDO_RR = ecprotocol::coe::kServiceRxPdoRemoteRequest,
    ECT_COES_SDOINFO = ecprotocol::coe::kServiceSdoInfo,
};
enum {
    ECT_SDO_DOWN_INIT = ecprotocol::coe::kSdoDownloadInit,
    // Expedited data has 4 bytes of room; the count of unused bytes goes into bits 2 and 3 of the
    // command, so a 2-byte value adds 0x08.
    ECT_SDO_DOWN_EXP = ecprotocol::coe::kSdoDownloadExpedited,
    ECT_SDO_DOWN_INIT_CA = ecprotocol::coe::kSdoDownloadInitCa,
    ECT_SDO_UP_REQ = ecprotocol::coe::kSdoUploadRequest,
    ECT_SDO_UP_REQ_CA = ecprotocol::coe::kSdoUploadRequestCa,
    ECT_SDO_SEG_UP_REQ = ecprotocol::coe::kSdoSegmentUploadRequest,
    ECT_SDO_ABORT = ecprotocol::coe::kSdoAbort,
};
enum {
    ECT_GET_ODLIST_REQ = ecprotocol::coe::kInfoGetOdListRequest,
    ECT_GET_ODLIST_RES = ecprotocol::coe::kInfoGetOdListResponse,
    ECT_GET_OD_REQ = ecprotocol::coe::kInfoGetOdRequest,
    ECT_GET_OD_RES = ecprotocol::coe::kInfoGetOdResponse,
    ECT_GET_OE_REQ = ecprotocol::coe::kInfoGetOeRequest,
    ECT_GET_OE_RES = ecprotocol::coe::kInfoGetOeResponse,
    ECT_SDOINFO_ERROR = ecprotocol::coe::kInfoError,
};
enum {
    ECT_SDO_SMCOMMTYPE = ecprotocol::coe::kSmCommunicationTypes,
    // Base for the assignment objects: add the sync manager number, so 0x1C10 + 2 = 0x1C12 for
    // sync manager 2.
    ECT_SDO_PDOASSIGN = ecprotocol::coe::kPdoAssignment,
    ECT_SDO_RXPDOASSIGN = ecprotocol::coe::kRxPdoAssignment,
    ECT_SDO_TXPDOASSIGN = ecprotocol::coe::kTxPdoAssignment,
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

static_assert(sizeof(ec_smt) == 8);
static_assert(sizeof(ec_fmmut) == 16);
static_assert(sizeof(ec_alstatust) == 6);
static_assert(sizeof(ec_comt) == 12);
static_assert(sizeof(ec_etherheadert) == 14);

// An array type: as a function parameter it becomes a pointer, so sizeof there no longer gives
// 1518.
typedef uint8 ec_bufT[EC_BUFSIZE];
// A pointer to this type steps by a whole mailbox, 1487 bytes; cast to uint8* before adding byte
// offsets.
typedef uint8 ec_mbxbuft[EC_MAXMBX + 1];
