#include "ecmaster/base.h"

#include <cstring>

#include "ecprotocol/Protocol.hpp"

namespace ep = ecprotocol;

namespace {

constexpr std::size_t kFirstDatagram = ETH_HEADERSIZE + EC_ELENGTHSIZE;
// The largest data that still lets a frame with one datagram fit into EC_BUFSIZE. EC_HEADERSIZE
// stands here for the datagram header plus the working counter behind the data.
constexpr uint16 kMaxSingleData = EC_BUFSIZE - kFirstDatagram - EC_HEADERSIZE;

// For these commands writeDatagram sends zeros instead of the caller's bytes. ARMW and FRMW are
// not among them, so their data does go out.
bool isReadCommand(uint8 com)
{
    switch (com) {
    case EC_CMD_NOP:
    case EC_CMD_APRD:
    case EC_CMD_FPRD:
    case EC_CMD_BRD:
    case EC_CMD_LRD:
        return true;
    default:
        return false;
    }
}

void writeDatagram(uint8* at, uint8 com, uint8 idx, boolean more, uint16 ADP, uint16 ADO, uint16 length,
                   const void* data)
{
    at[ep::datagram::kCommandOffset] = com;
    at[ep::datagram::kIndexOffset] = idx;
    ep::storeLe16(at + ep::datagram::kAdpOffset, ADP);
    ep::storeLe16(at + ep::datagram::kAdoOffset, ADO);
    ep::storeLe16(at + ep::datagram::kLengthOffset,
                  static_cast<uint16>(length | (more ? ep::datagram::kMoreFollows : 0)));
    ep::storeLe16(at + ep::datagram::kInterruptOffset, 0);
    uint8* payload = at + ep::datagram::kHeaderSize;
    if (data == nullptr || isReadCommand(com)) {
        std::memset(payload, 0, length);
    } else {
        std::memcpy(payload, data, length);
    }
    // The working counter starts at zero, and devices add to it as the frame passes through them.
    ep::storeLe16(payload + length, 0);
}

// Says when a positive working counter lets the answer's data overwrite the caller's buffer;
// SameCommand also wants the answer to carry the command that was sent.
enum class CopyBack { None, Always, SameCommand };

int transfer(ecx_portt* port, uint8 com, uint16 ADP, uint16 ADO, uint16 length, void* data, int timeout,
             CopyBack copy)
{
    if (length > kMaxSingleData || (length > 0 && data == nullptr)) return EC_ERROR;
    // Tested before an index is taken, so this return has nothing to release.
    if (port->sockhandle == nullptr) return EC_NOFRAME;
    uint8 idx = ecx_getindex(port);
    ecx_setupdatagram(port, port->txbuf[idx], com, idx, ADP, ADO, length, data);
    int wkc = ecx_srconfirm(port, idx, timeout);
    const uint8* answer = port->rxbuf[idx];
    if (wkc > 0 && length > 0 && copy != CopyBack::None &&
        (copy == CopyBack::Always || answer[EC_CMDOFFSET] == com)) {
        // The received frame has no Ethernet header, so EC_HEADERSIZE covers the frame header and
        // the datagram header here.
        std::memcpy(data, answer + EC_HEADERSIZE, length);
    }
    // Done after the copy, because a released index and its receive buffer may be taken by another
    // exchange.
    ecx_setbufstat(port, idx, EC_BUF_EMPTY);
    return wkc;
}

// The low half goes into the ADP field and the high half into ADO: 0x00010800 gives ADP 0x0800 and
// ADO 0x0001.
uint32 splitLogical(uint32 address, uint16* adp)
{
    *adp = static_cast<uint16>(address & 0xFFFF);
    return address >> 16;
}

int logical(ecx_portt* port, uint8 com, uint32 LogAdr, uint16 length, void* data, int timeout, CopyBack copy)
{
    uint16 adp = 0;
    uint16 ado = static_cast<uint16>(splitLogical(LogAdr, &adp));
    return transfer(port, com, adp, ado, length, data, timeout, copy);
}

using PhysicalDatagram = int (*)(ecx_portt*, uint16, uint16, uint16, void*, int);

// A failed exchange leaves the zeroed buffer as it was, so the result 0 can mean a failure as well
// as a register that holds 0.
uint16 readWord(PhysicalDatagram datagram, ecx_portt* port, uint16 ADP, uint16 ADO, int timeout)
{
    uint8 word[2] = {0, 0};
    datagram(port, ADP, ADO, sizeof word, word, timeout);
    return ep::loadLe16(word);
}

int writeWord(PhysicalDatagram datagram, ecx_portt* port, uint16 ADP, uint16 ADO, uint16 data, int timeout)
{
    uint8 word[2];
    ep::storeLe16(word, data);
    return datagram(port, ADP, ADO, sizeof word, word, timeout);
}

}  // namespace

extern "C" {

// Starts the frame at idx with one datagram and records its length for sending. The Ethernet
// header at the front of the buffer is left as it is.
int ecx_setupdatagram(ecx_portt* port, void* frame, uint8 com, uint8 idx, uint16 ADP, uint16 ADO, uint16 length,
                      void* data)
{
    if (length > kMaxSingleData || idx >= EC_MAXBUF) return EC_ERROR;
    auto* bytes = static_cast<uint8*>(frame);
    ep::storeLe16(bytes + ETH_HEADERSIZE, static_cast<uint16>(EC_ECATTYPE + EC_HEADERSIZE + length));
    writeDatagram(bytes + kFirstDatagram, com, idx, FALSE, ADP, ADO, length, data);
    port->txbuflength[idx] = static_cast<int>(kFirstDatagram + EC_HEADERSIZE + length);
    return 0;
}

// Returns 0 when the datagram is refused; an accepted one has an offset above 0. After a first
// datagram with 4 data bytes, end is 14 + 2 + 12 + 4 = 32, and the new data lies at 32 - 14 + 10 =
// 28 in the answer.
uint16 ecx_adddatagram(ecx_portt* port, void* frame, uint8 com, uint8 idx, boolean more, uint16 ADP, uint16 ADO,
                       uint16 length, void* data)
{
    if (idx >= EC_MAXBUF) return 0;
    auto* bytes = static_cast<uint8*>(frame);
    std::size_t end = static_cast<std::size_t>(port->txbuflength[idx]);
    // The lower bound refuses a buffer that holds no datagram yet, which the walk below relies on.
    if (end < kFirstDatagram + EC_HEADERSIZE || end + EC_HEADERSIZE + length > EC_BUFSIZE) return 0;

    // Find the last datagram so far and mark that one more follows it.
    std::size_t last = kFirstDatagram;
    // The walk goes by lengths and the recorded end, not by the flags, so it finds the last
    // datagram whatever `more` was passed for it.
    for (;;) {
        uint16 word = ep::loadLe16(bytes + last + ep::datagram::kLengthOffset);
        std::size_t next = last + EC_HEADERSIZE + (word & ep::datagram::kLengthMask);
        if (next >= end) break;
        last = next;
    }
    uint8* lastLength = bytes + last + ep::datagram::kLengthOffset;
    ep::storeLe16(lastLength, static_cast<uint16>(ep::loadLe16(lastLength) | ep::datagram::kMoreFollows));

    uint16 header = ep::loadLe16(bytes + ETH_HEADERSIZE);
    // The length sits in the low bits of this word, so adding to it keeps the frame type above.
    ep::storeLe16(bytes + ETH_HEADERSIZE, static_cast<uint16>(header + EC_HEADERSIZE + length));
    writeDatagram(bytes + end, com, idx, more, ADP, ADO, length, data);
    port->txbuflength[idx] = static_cast<int>(end + EC_HEADERSIZE + length);
    // Offset of the new datagram's data in the received frame (which has no Ethernet header).
    return static_cast<uint16>(end - ETH_HEADERSIZE + ep::datagram::kHeaderSize);
}

int ecx_BWR(ecx_portt* port, uint16 ADP, uint16 ADO, uint16 length, void* data, int timeout)
{
    return transfer(port, EC_CMD_BWR, ADP, ADO, length, data, timeout, CopyBack::None);
}

int ecx_BRD(ecx_portt* port, uint16 ADP, uint16 ADO, uint16 length, void* data, int timeout)
{
    return transfer(port, EC_CMD_BRD, ADP, ADO, length, data, timeout, CopyBack::Always);
}

int ecx_APRD(ecx_portt* port, uint16 ADP, uint16 ADO, uint16 length, void* data, int timeout)
{
    return transfer(port, EC_CMD_APRD, ADP, ADO, length, data, timeout, CopyBack::Always);
}

int ecx_ARMW(ecx_portt* port, uint16 ADP, uint16 ADO, uint16 length, void* data, int timeout)
{
    return transfer(port, EC_CMD_ARMW, ADP, ADO, length, data, timeout, CopyBack::Always);
}

int ecx_FRMW(ecx_portt* port, uint16 ADP, uint16 ADO, uint16 length, void* data, int timeout)
{
    return transfer(port, EC_CMD_FRMW, ADP, ADO, length, data, timeout, CopyBack::Always);
}

uint16 ecx_APRDw(ecx_portt* port, uint16 ADP, uint16 ADO, int timeout)
{
    return readWord(ecx_APRD, port, ADP, ADO, timeout);
}

int ecx_FPRD(ecx_portt* port, uint16 ADP, uint16 ADO, uint16 length, void* data, int timeout)
{
    return transfer(port, EC_CMD_FPRD, ADP, ADO, length, data, timeout, CopyBack::Always);
}

uint16 ecx_FPRDw(ecx_portt* port, uint16 ADP, uint16 ADO, int timeout)
{
    return readWord(ecx_FPRD, port, ADP, ADO, timeout);
}

int ecx_APWRw(ecx_portt* port, uint16 ADP, uint16 ADO, uint16 data, int timeout)
{
    return writeWord(ecx_APWR, port, ADP, ADO, data, timeout);
}

int ecx_APWR(ecx_portt* port, uint16 ADP, uint16 ADO, uint16 length, void* data, int timeout)
{
    return transfer(port, EC_CMD_APWR, ADP, ADO, length, data, timeout, CopyBack::None);
}

int ecx_FPWRw(ecx_portt* port, uint16 ADP, uint16 ADO, uint16 data, int timeout)
{
    return writeWord(ecx_FPWR, port, ADP, ADO, data, timeout);
}

int ecx_FPWR(ecx_portt* port, uint16 ADP, uint16 ADO, uint16 length, void* data, int timeout)
{
    return transfer(port, EC_CMD_FPWR, ADP, ADO, length, data, timeout, CopyBack::None);
}

// The outputs in data are replaced by the answer's data on success, so the caller's buffer serves
// both directions.
int ecx_LRW(ecx_portt* port, uint32 LogAdr, uint16 length, void* data, int timeout)
{
    return logical(port, EC_CMD_LRW, LogAdr, length, data, timeout, CopyBack::SameCommand);
}

int ecx_LRD(ecx_portt* port, uint32 LogAdr, uint16 length, void* data, int timeout)
{
    return logical(port, EC_CMD_LRD, LogAdr, length, data, timeout, CopyBack::SameCommand);
}

int ecx_LWR(ecx_portt* port, uint32 LogAdr, uint16 length, void* data, int timeout)
{
    return logical(port, EC_CMD_LWR, LogAdr, length, data, timeout, CopyBack::None);
}

int ecx_LRWDC(ecx_portt* port, uint32 LogAdr, uint16 length, void* data, uint16 DCrs, int64* DCtime, int timeout)
{
    constexpr uint16 kDcLength = sizeof(int64);
    // kMaxSingleData already allows for the first datagram's overhead; the second costs another
    // EC_HEADERSIZE plus 8 data bytes.
    if (length + EC_HEADERSIZE + kDcLength > kMaxSingleData || (length > 0 && data == nullptr) ||
        DCtime == nullptr) {
        return EC_ERROR;
    }
    if (port->sockhandle == nullptr) return EC_NOFRAME;
    uint16 adp = 0;
    uint16 ado = static_cast<uint16>(splitLogical(LogAdr, &adp));
    uint8 idx = ecx_getindex(port);
    ecx_setupdatagram(port, port->txbuf[idx], EC_CMD_LRW, idx, adp, ado, length, data);
    uint8 dc[kDcLength];
    ep::storeLe64(dc, static_cast<uint64>(*DCtime));
    uint16 dcOffset =
        ecx_adddatagram(port, port->txbuf[idx], EC_CMD_FRMW, idx, FALSE, DCrs, ECT_REG_DCSYSTIME, kDcLength, dc);
    int wkc = ecx_srconfirm(port, idx, timeout);
    const uint8* answer = port->rxbuf[idx];
    if (wkc > 0 && answer[EC_CMDOFFSET] == EC_CMD_LRW) {
        if (length > 0) std::memcpy(data, answer + EC_HEADERSIZE, length);
        // The result becomes the working counter that follows the process data, so the time
        // datagram has no part in it.
        wkc = ep::loadLe16(answer + EC_HEADERSIZE + length);
        *DCtime = static_cast<int64>(ep::loadLe64(answer + dcOffset));
    }
    ecx_setbufstat(port, idx, EC_BUF_EMPTY);
    return wkc;
}

}
