#include "ecmaster/errors.h"

#include <cstdio>

#include "CodeText.hpp"

namespace {

// Pairs each SDO abort code with its text; a code missing here is shown as unknownText.
constexpr CodeText<uint32> kSdoTexts[] = {
    {0x00000000, "No error"},
    {0x05030000, "Toggle bit not changed"},
    {0x05040000, "SDO protocol timeout"},
    {0x05040001, "Client/Server command specifier not valid or unknown"},
    {0x05040005, "Out of memory"},
    {0x06010000, "Unsupported access to an object"},
    {0x06010001, "Attempt to read to a write only object"},
    {0x06010002, "Attempt to write to a read only object"},
    {0x06010003, "Subindex can not be written, SI0 must be 0 for write access"},
    {0x06010004, "SDO Complete access not supported for variable length objects"},
    {0x06010005, "Object length exceeds mailbox size"},
    {0x06010006, "Object mapped to RxPDO, SDO download blocked"},
    {0x06020000, "The object does not exist in the object directory"},
    {0x06040041, "The object can not be mapped into the PDO"},
    {0x06040042, "The number and length of the objects to be mapped would exceed the PDO length"},
    {0x06040043, "General parameter incompatibility reason"},
    {0x06040047, "General internal incompatibility in the device"},
    {0x06060000, "Access failed due to a hardware error"},
    {0x06070010, "Data type does not match, length of service parameter does not match"},
    {0x06070012, "Data type does not match, length of service parameter too high"},
    {0x06070013, "Data type does not match, length of service parameter too low"},
    {0x06090011, "Subindex does not exist"},
    {0x06090030, "Value range of parameter exceeded (only for write access)"},
    {0x06090031, "Value of parameter written too high"},
    {0x06090032, "Value of parameter written too low"},
    {0x06090036, "Maximum value is less than minimum value"},
    {0x08000000, "General error"},
    {0x08000020, "Data cannot be transferred or stored to the application"},
    {0x08000021, "Data cannot be transferred or stored to the application because of local control"},
    {0x08000022, "Data cannot be transferred or stored to the application because of the present device state"},
    {0x08000023, "Object dictionary dynamic generation fails or no object dictionary is present"},
};

// Indexed directly by the mailbox error code, so the order of the texts is part of their meaning
// and a new one may only go at the end.
const char* const kMbxTexts[] = {
    "No error",
    "Syntax of 6 octet Mailbox Header is wrong",
    "The mailbox protocol is not supported",
    "Channel Field contains wrong value",
    "The service is no supported",
    "Invalid mailbox header",
    "Length of received mailbox data is too short",
    "No more memory in slave",
    "The length of data is inconsistent",
};

// A writable array rather than a literal, so it can be returned as char* without a cast. All
// callers share it and should not modify it.
char unknownText[] = "Unknown";

ec_errort makeError(uint16 slave, uint16 index, uint8 subIdx, ec_err_type type)
{
    // Value initialisation zeroes the fields that a given error type does not use, so the
    // reporters set only their own.
    ec_errort error{};
    error.Time = osal_wall_time();
    error.Slave = slave;
    error.Index = index;
    error.SubIdx = subIdx;
    error.Etype = type;
    return error;
}

double seconds(const ec_timet& t)
{
    // Joins both parts into one number for printing: 2 s and 500000000 ns give 2.5.
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

extern "C" {

// Copies the record into the slot at head and then advances head. Indices run from 0 to
// EC_MAXELIST inclusive, and one slot stays free so that equal indices can mean empty; the ring
// therefore holds at most EC_MAXELIST errors.
void ecx_pusherror(ecx_contextt* context, const ec_errort* Ec)
{
    ec_eringt& ring = context->elist;
    // An index out of range is reset before it is used to address the array.
    if (ring.head < 0 || ring.head > EC_MAXELIST) ring.head = 0;
    if (ring.tail < 0 || ring.tail > EC_MAXELIST) ring.tail = 0;
    ring.Error[ring.head] = *Ec;
    ring.Error[ring.head].Signal = TRUE;
    ring.head = static_cast<int16>(ring.head == EC_MAXELIST ? 0 : ring.head + 1);
    // Head catching up with tail means the ring is full, and would otherwise read as empty. Moving
    // tail drops the oldest entry: with head 5 and tail 6, the push fills slot 5, head becomes 6
    // and tail 7.
    if (ring.head == ring.tail) ring.tail = static_cast<int16>(ring.tail == EC_MAXELIST ? 0 : ring.tail + 1);
    context->ecaterror = TRUE;
}

// Hands out the oldest error first. Ec is written only when TRUE is returned.
boolean ecx_poperror(ecx_contextt* context, ec_errort* Ec)
{
    ec_eringt& ring = context->elist;
    if (ring.head == ring.tail || ring.tail < 0 || ring.tail > EC_MAXELIST) {
        // The flag is cleared by the call that finds nothing, not by the one that takes the last
        // entry. Callers that want it down must pop until FALSE.
        context->ecaterror = FALSE;
        return FALSE;
    }
    *Ec = ring.Error[ring.tail];
    ring.Error[ring.tail].Signal = FALSE;
    ring.tail = static_cast<int16>(ring.tail == EC_MAXELIST ? 0 : ring.tail + 1);
    return TRUE;
}

// Compares the indices directly, so it is exact even while ecaterror is still set after the last
// pop.
boolean ecx_iserror(ecx_contextt* context)
{
    return context->elist.head != context->elist.tail;
}

void ecx_packeterror(ecx_contextt* context, uint16 Slave, uint16 Index, uint8 SubIdx, uint16 ErrorCode)
{
    ec_errort error = makeError(Slave, Index, SubIdx, EC_ERR_TYPE_PACKET_ERROR);
    error.ErrorCode = ErrorCode;
    ecx_pusherror(context, &error);
}

void ecx_SDOerror(ecx_contextt* context, uint16 Slave, uint16 Index, uint8 SubIdx, int32 AbortCode)
{
    ec_errort error = makeError(Slave, Index, SubIdx, EC_ERR_TYPE_SDO_ERROR);
    error.AbortCode = AbortCode;
    ecx_pusherror(context, &error);
}

void ecx_SDOinfoerror(ecx_contextt* context, uint16 Slave, uint16 Index, uint8 SubIdx, int32 AbortCode)
{
    ec_errort error = makeError(Slave, Index, SubIdx, EC_ERR_TYPE_SDOINFO_ERROR);
    error.AbortCode = AbortCode;
    ecx_pusherror(context, &error);
}

void ecx_mbxerror(ecx_contextt* context, uint16 Slave, uint16 Detail)
{
    // Mailbox errors concern no object, so index and subindex are zero.
    ec_errort error = makeError(Slave, 0, 0, EC_ERR_TYPE_MBX_ERROR);
    error.ErrorCode = Detail;
    ecx_pusherror(context, &error);
}

void ecx_mbxemergencyerror(ecx_contextt* context, uint16 Slave, uint16 ErrorCode, uint16 ErrorReg, uint8 b1,
                           uint16 w1, uint16 w2)
{
    ec_errort error = makeError(Slave, 0, 0, EC_ERR_TYPE_EMERGENCY);
    error.ErrorCode = ErrorCode;
    // The parameter is wider than the field; only the low byte is kept, so 0x0111 becomes 0x11.
    error.ErrorReg = static_cast<uint8>(ErrorReg);
    error.b1 = b1;
    error.w1 = w1;
    error.w2 = w2;
    ecx_pusherror(context, &error);
}

const char* ec_sdoerror2string(uint32 sdoerrorcode)
{
    return findCodeText(kSdoTexts, sdoerrorcode, unknownText);
}

char* ec_mbxerror2string(uint16 errorcode)
{
    // The nine texts cover codes 0 to 8; 9 and above give the fallback. The cast only serves the
    // char* return type: the texts are literals and must not be written to.
    if (errorcode < sizeof kMbxTexts / sizeof kMbxTexts[0]) return const_cast<char*>(kMbxTexts[errorcode]);
    return unknownText;
}

char* ecx_err2string(const ec_errort Ec)
{
    static char text[256];
    const double time = seconds(Ec.Time);
    switch (Ec.Etype) {
    case EC_ERR_TYPE_SDO_ERROR:
    case EC_ERR_TYPE_SDOINFO_ERROR:
        std::snprintf(text, sizeof text, "Time:%12.3f SDO slave:%d index:%4.4x.%2.2x error:%8.8x %s\n", time,
                      Ec.Slave, Ec.Index, Ec.SubIdx, static_cast<unsigned>(Ec.AbortCode),
                      ec_sdoerror2string(static_cast<uint32>(Ec.AbortCode)));
        break;
    case EC_ERR_TYPE_EMERGENCY:
        std::snprintf(text, sizeof text, "Time:%12.3f EMERGENCY slave:%d error:%4.4x\n", time, Ec.Slave,
                      Ec.ErrorCode);
        break;
    case EC_ERR_TYPE_PACKET_ERROR:
        std::snprintf(text, sizeof text, "Time:%12.3f PACKET slave:%d index:%4.4x.%2.2x error:%d\n", time,
                      Ec.Slave, Ec.Index, Ec.SubIdx, Ec.ErrorCode);
        break;
    case EC_ERR_TYPE_SOE_ERROR:
        std::snprintf(text, sizeof text, "Time:%12.3f SoE slave:%d IDN:%4.4x error:%4.4x\n", time, Ec.Slave,
                      Ec.Index, Ec.ErrorCode);
        break;
    case EC_ERR_TYPE_MBX_ERROR:
        std::snprintf(text, sizeof text, "Time:%12.3f MBX slave:%d error:%4.4x %s\n", time, Ec.Slave,
                      Ec.ErrorCode, ec_mbxerror2string(Ec.ErrorCode));
        break;
    default:
        std::snprintf(text, sizeof text, "Time:%12.3f UNKNOWN slave:%d error:%4.4x\n", time, Ec.Slave,
                      Ec.ErrorCode);
        break;
    }
    return text;
}

// Removes one error per call and returns its text, so repeated calls walk the list from the oldest
// on. The pointer leads to the shared buffer of ecx_err2string.
char* ecx_elist2string(ecx_contextt* context)
{
    static char empty[] = "";
    ec_errort error;
    if (ecx_poperror(context, &error)) return ecx_err2string(error);
    return empty;
}

}
