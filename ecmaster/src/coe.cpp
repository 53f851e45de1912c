/*
 * Reads and writes device objects through CoE mailbox requests, and reads the device's object
 * dictionary descriptions. An entry point that talks to a device first checks the slave number,
 * then discards a waiting mail, builds a Request in a local buffer, sends it and reads the answer
 * through a bounds-aware Mail view. The answer check either passes the positive wkc on or records
 * an error in the context and returns 0; a wkc of 0 or less from sending or receiving goes back to
 * the caller unchanged. Transfers too big for one mailbox continue in segments with an alternating
 * toggle bit. The dictionary calls build on each other: the index list is read first, then an
 * object's description, then its entries.
 */
#include "ecmaster/coe.h"

#include <algorithm>
#include <cstring>

#include "ecmaster/errors.h"
#include "ecmaster/mailbox.h"
#include "ecprotocol/Protocol.hpp"

namespace ep = ecprotocol;

namespace {

namespace mb = ep::mailbox;

constexpr std::size_t kCommand = ep::coe::kSdoCommandOffset;    // 8
constexpr std::size_t kIndex = ep::coe::kSdoIndexOffset;        // 9
constexpr std::size_t kSubIndex = ep::coe::kSdoSubIndexOffset;  // 11
constexpr std::size_t kData = ep::coe::kSdoDataOffset;          // 12
// Segments carry no index or subindex, so their data begins right after the command byte. This is
// why 3 bytes, the CoE header and the command, are subtracted from or added to segment lengths.
constexpr std::size_t kSegmentData = kCommand + 1;
constexpr uint16 kSdoLength = ep::coe::kSdoHeaderLength;  // CoE header, command, index, subindex, 4 data bytes
constexpr std::size_t kInfoOpcode = ep::coe::kInfoOpcodeOffset;
constexpr std::size_t kInfoFragments = ep::coe::kInfoFragmentsOffset;
constexpr std::size_t kInfoData = ep::coe::kInfoDataOffset;
// Bounds the list reading, so a device that keeps announcing further fragments cannot hold the
// caller in the loop.
constexpr int kMaxInfoFragments = 128;

// A mail as it comes from a device: its header fields, bounded by what was read.
struct Mail {
    // Borrowed, not copied: a Mail is valid while its buffer lives, and has to be built again once
    // the buffer receives another mail.
    const uint8* bytes;
    uint16 length;  // after the mailbox header, already checked against the read mailbox

    uint8 type() const { return bytes[mb::kTypeOffset] & mb::kTypeMask; }
    // The accessors below yield 0 when the mail is too short to contain the field, counting from
    // the CoE header: 2 bytes for the service, 3 with the command, 5 with the index, 6 with the
    // subindex.
    uint16 service() const { return length >= 2 ? ep::loadLe16(bytes + mb::kHeaderSize) >> ep::coe::kServiceShift : 0; }
    bool coe(uint16 service) const { return type() == ECT_MBXT_COE && this->service() == service; }
    uint8 command() const { return length >= 3 ? bytes[kCommand] : 0; }
    uint16 index() const { return length >= 5 ? ep::loadLe16(bytes + kIndex) : 0; }
    uint8 subIndex() const { return length >= 6 ? bytes[kSubIndex] : 0; }
    // Unlike the other accessors this one has no length check, so the caller must first make sure
    // that the mail reaches at + 4.
    uint32 word(std::size_t at) const { return ep::loadLe32(bytes + at); }
};

Mail mailOf(const ec_mbxbuft& mbx)
{
    return Mail{mbx, ep::loadLe16(mbx + mb::kLengthOffset)};
}

// One mail into the caller's buffer.
int receive(ecx_contextt* context, uint16 slave, ec_mbxbuft& in, int timeout)
{
    ec_mbxbuft* to = &in;
    return ecx_mbxreceive(context, slave, &to, timeout);
}

// A CoE request under construction. Creating one advances the slave's mailbox counter in the
// context, so each mail needs its own object, and the slave number must have passed usable()
// because it indexes slavelist here.
class Request {
public:
    Request(ecx_contextt* context, uint16 slave, uint16 length, uint16 service) : context_(context), slave_(slave)
    {
        // Bytes that the caller does not set go out as zero, which covers the reserved fields and
        // the padding of short data.
        std::memset(out_, 0, sizeof out_);
        ep::storeLe16(out_ + mb::kLengthOffset, length);
        ec_slavet& device = context->slavelist[slave];
        device.mbx_cnt = ec_nextmbxcnt(device.mbx_cnt);
        // The type byte is shared: the mailbox type sits in the low bits and the counter above it.
        out_[mb::kTypeOffset] = static_cast<uint8>(ECT_MBXT_COE | (device.mbx_cnt << mb::kCounterShift));
        ep::storeLe16(out_ + mb::kHeaderSize, static_cast<uint16>(service << ep::coe::kServiceShift));
    }

    uint8* bytes() { return out_; }
    // Replaces the length given to the constructor, for download segments whose size is settled
    // after construction.
    void setLength(uint16 length) { ep::storeLe16(out_ + mb::kLengthOffset, length); }

    // Sends the request and waits for the answer.
    int exchange(ec_mbxbuft& in, int timeout)
    {
        int wkc = ecx_mbxsend(context_, slave_, &out_, EC_TIMEOUTTXM);
        if (wkc <= 0) return wkc;
        // Cleared before receiving, since the same buffer may still hold the previous answer of a
        // segmented transfer.
        ec_clearmbx(&in);
        return receive(context_, slave_, in, timeout);
    }

private:
    ecx_contextt* context_;
    uint16 slave_;
    ec_mbxbuft out_;
};

// Sends one SDO request without data and waits for the answer.
int sdoExchange(ecx_contextt* context, uint16 slave, uint8 command, uint16 index, uint8 subindex, ec_mbxbuft& in,
                int timeout)
{
    Request request(context, slave, kSdoLength, ECT_COES_SDOREQ);
    request.bytes()[kCommand] = command;
    ep::storeLe16(request.bytes() + kIndex, index);
    request.bytes()[kSubIndex] = subindex;
    return request.exchange(in, timeout);
}

// Slave 0 is refused along with numbers beyond the table or the slaves found. The check comes
// before any access to slavelist or the mailbox.
bool usable(const ecx_contextt* context, uint16 slave)
{
    return slave > 0 && slave < EC_MAXSLAVE && slave <= context->slavecount;
}

// Takes out a mail left over from an earlier exchange, with no waiting time, so that it is not
// mistaken for the answer to the next request. The result is ignored because an empty mailbox is
// the normal case.
void flush(ecx_contextt* context, uint16 slave)
{
    ec_mbxbuft scratch;
    receive(context, slave, scratch, 0);
}

// An answer that is neither the expected one nor an abort.
int refuse(ecx_contextt* context, uint16 slave, uint16 index, uint8 subindex, const Mail& mail)
{
    // Devices send an abort as an SDO request; some as a response.
    const bool abort = mail.coe(ECT_COES_SDOREQ) || mail.coe(ECT_COES_SDORES);
    // The length test guarantees that the four bytes of the abort code were received. The error is
    // recorded under the object the caller asked for, not the one named in the mail.
    if (abort && mail.command() == ECT_SDO_ABORT && mail.length >= kSdoLength) {
        ecx_SDOerror(context, slave, index, subindex, static_cast<int32>(mail.word(kData)));
    } else {
        ecx_packeterror(context, slave, index, subindex, 1);
    }
    // Callers return this value directly, so a refused answer ends in 0 rather than in the
    // positive wkc of the mailbox exchange.
    return 0;
}

// Also proves that the full 10-byte SDO header is present, which callers rely on before they read
// the data word or subtract kSdoLength.
bool sameObject(const Mail& mail, uint16 index, uint8 subindex)
{
    return mail.length >= kSdoLength && mail.index() == index && mail.subIndex() == subindex;
}

// Fetches the rest of an upload whose first part is already in the buffer. On entry *received is
// the number of bytes stored so far; it grows with each segment and is the write position for the
// next one.
int segmentedUpload(ecx_contextt* context, uint16 slave, uint16 index, uint8 subindex, uint8* to, int capacity,
                    int* received, int total, int timeout)
{
    uint8 toggle = 0;
    for (;;) {
        ec_mbxbuft in{};
        int wkc = sdoExchange(context, slave, static_cast<uint8>(ECT_SDO_SEG_UP_REQ | toggle), index, subindex, in,
                              timeout);
        if (wkc <= 0) return wkc;
        const Mail mail = mailOf(in);
        // An upload segment response has 0 in the masked command bits, so an abort or another kind
        // of response fails this test and goes to refuse().
        if (!mail.coe(ECT_COES_SDORES) || mail.length < 3 || (mail.command() & ep::coe::kSdoCommandMask) != 0) {
            return refuse(context, slave, index, subindex, mail);
        }
        int length = mail.length - 3;
        const bool last = (mail.command() & ep::coe::kSdoSegmentLast) != 0;
        // A segment has at least 7 data bytes, so a shorter final one is padded and bits 1 to 3
        // tell how many bytes are unused. With mail length 10 and command 0x09, length is 7 - 4 =
        // 3. Longer mails give their size by length alone.
        if (last && mail.length == kSdoLength) length -= (mail.command() & 0x0E) >> 1;
        if (!last && length <= 0) {
            // A segment that carries nothing would never end the transfer.
            ecx_packeterror(context, slave, index, subindex, 1);
            return 0;
        }
        // The device chooses the segment length, so both the announced total and the caller's
        // capacity are checked before copying.
        if (*received + length > total || *received + length > capacity) {
            ecx_packeterror(context, slave, index, subindex, 3);
            return 0;
        }
        std::memcpy(to + *received, in + kSegmentData, static_cast<std::size_t>(length));
        *received += length;
        if (last) return wkc;
        // Consecutive segment requests must alternate this bit; the first one carries 0.
        toggle ^= ep::coe::kSdoSegmentToggle;
    }
}

// The answer to an SDO download request or segment.
int checkDownloadAnswer(ecx_contextt* context, uint16 slave, uint16 index, uint8 subindex, const Mail& mail,
                        bool segment, int wkc)
{
    // Tested before the mail is looked at, because without a received answer the buffer holds
    // nothing to judge.
    if (wkc <= 0) return wkc;
    if (mail.coe(ECT_COES_SDORES)) {
        const uint8 command = mail.command() & ep::coe::kSdoCommandMask;
        // Segment responses name no object, so index and subindex are compared for the initial
        // response only.
        if (segment ? command == ep::coe::kSdoSegmentDownloadResponse
                    : command == ep::coe::kSdoDownloadResponse && sameObject(mail, index, subindex)) {
            return wkc;
        }
    }
    return refuse(context, slave, index, subindex, mail);
}

// The destination needs EC_MAXNAME + 1 bytes. A longer name is cut, and a zero or negative length
// gives an empty string.
void copyName(char* to, const uint8* from, int length)
{
    const int n = std::clamp(length, 0, EC_MAXNAME);
    std::memcpy(to, from, static_cast<std::size_t>(n));
    to[n] = '\0';
}

// The answer to an SDO information request with the expected opcode; on an
// information error or anything else, the error is recorded and 0 returned.
int checkInfoAnswer(ecx_contextt* context, uint16 slave, uint16 index, uint8 subindex, const Mail& mail,
                    uint8 opcode, uint16 minimum, int wkc)
{
    if (wkc <= 0) return wkc;
    if (mail.coe(ECT_COES_SDOINFO) && mail.length >= 4) {
        const uint8 got = mail.bytes[kInfoOpcode] & ep::coe::kInfoOpcodeMask;
        // A matching opcode in a mail shorter than minimum falls through to the packet error, so
        // after a positive result the caller may read the fixed fields that minimum covers.
        if (got == opcode && mail.length >= minimum) return wkc;
        // Ten bytes are the 6 of the CoE and information headers plus the 4-byte error code.
        if (got == ECT_SDOINFO_ERROR && mail.length >= 10) {
            ecx_SDOinfoerror(context, slave, index, subindex, static_cast<int32>(mail.word(kInfoData)));
            return 0;
        }
    }
    ecx_packeterror(context, slave, index, subindex, 1);
    return 0;
}

}  // namespace

extern "C" {

// On entry *psize is the capacity of p; after success it is the number of bytes read. When the
// call fails, *psize is unchanged, though p may already hold part of the data.
int ecx_SDOread(ecx_contextt* context, uint16 slave, uint16 index, uint8 subindex, boolean CA, int* psize, void* p,
                int timeout)
{
    if (!usable(context, slave) || psize == nullptr || *psize < 0 || (p == nullptr && *psize > 0)) return 0;
    flush(context, slave);
    // Complete access starts at subindex 0 or 1, so higher values become 1. This happens before
    // the request, because the answer is compared with the adjusted subindex.
    if (CA && subindex > 1) subindex = 1;
    ec_mbxbuft in{};
    int wkc = sdoExchange(context, slave, CA ? ECT_SDO_UP_REQ_CA : ECT_SDO_UP_REQ, index, subindex, in, timeout);
    if (wkc <= 0) return wkc;

    const Mail mail = mailOf(in);
    if (!mail.coe(ECT_COES_SDORES) || !sameObject(mail, index, subindex) ||
        (mail.command() & ep::coe::kSdoCommandMask) != ep::coe::kSdoUploadResponse) {
        return refuse(context, slave, index, subindex, mail);
    }
    auto* to = static_cast<uint8*>(p);
    const uint8 command = mail.command();
    if (command & ep::coe::kSdoExpedited) {
        // Bits 2 and 3 count the unused bytes of the four in the data field. Command 0x4B gives 4
        // - 2 = 2 bytes.
        const int size = 4 - ((command >> 2) & 3);
        if (*psize < size) {
            ecx_packeterror(context, slave, index, subindex, 3);
            return 0;
        }
        std::memcpy(to, in + kData, static_cast<std::size_t>(size));
        *psize = size;
        return wkc;
    }
    const uint32 total = mail.word(kData);
    // *psize was checked to be non-negative, so the cast keeps its value. Passing this test also
    // means that total fits in an int, which the later casts need.
    if (total > static_cast<uint32>(*psize)) {
        ecx_packeterror(context, slave, index, subindex, 3);
        return 0;
    }
    // Not negative, because sameObject() required at least kSdoLength bytes.
    const int inFirst = mail.length - kSdoLength;
    // Everything fits in the first answer. Only total bytes are copied, so padding behind them is
    // left out.
    if (static_cast<uint32>(inFirst) >= total) {
        std::memcpy(to, in + kData + 4, total);
        *psize = static_cast<int>(total);
        return wkc;
    }
    std::memcpy(to, in + kData + 4, static_cast<std::size_t>(inFirst));
    int received = inFirst;
    // For a total of 100 bytes and a first mail of length 74, 64 bytes are already stored and the
    // segments bring the other 36.
    wkc = segmentedUpload(context, slave, index, subindex, to, *psize, &received, static_cast<int>(total), timeout);
    if (wkc > 0) *psize = received;
    return wkc;
}

// Up to 4 bytes without complete access travel inside the request itself; anything else announces
// its size first, sends what fits, and puts the rest in segments.
int ecx_SDOwrite(ecx_contextt* context, uint16 Slave, uint16 Index, uint8 SubIndex, boolean CA, int psize,
                 const void* p, int Timeout)
{
    if (!usable(context, Slave) || psize < 0 || (p == nullptr && psize > 0)) return 0;
    const ec_slavet& device = context->slavelist[Slave];
    // The lower bound keeps maxData from going negative, and the upper bound keeps the request
    // within ec_mbxbuft.
    if (device.mbx_l < 0x10 || device.mbx_l > EC_MAXMBX) return 0;
    flush(context, Slave);
    const auto* from = static_cast<const uint8*>(p);
    ec_mbxbuft in{};
    if (psize <= 4 && !CA) {
        Request request(context, Slave, kSdoLength, ECT_COES_SDOREQ);
        // The unused byte count goes into bits 2 and 3: for psize 2 it is 2, which adds 0x08 to
        // the command.
        request.bytes()[kCommand] = static_cast<uint8>(ECT_SDO_DOWN_EXP | (((4 - psize) << 2) & 0x0C));
        ep::storeLe16(request.bytes() + kIndex, Index);
        request.bytes()[kSubIndex] = SubIndex;
        if (psize > 0) std::memcpy(request.bytes() + kData, from, static_cast<std::size_t>(psize));
        int wkc = request.exchange(in, Timeout);
        return checkDownloadAnswer(context, Slave, Index, SubIndex, mailOf(in), false, wkc);
    }
    if (CA && SubIndex > 1) SubIndex = 1;
    // 0x10 is the 6-byte mailbox header plus the 10 bytes of kSdoLength. A 128-byte mailbox leaves
    // 112 data bytes in the first request.
    const int maxData = device.mbx_l - 0x10;
    int chunk = std::min(psize, maxData);
    bool more = psize > maxData;
    Request request(context, Slave, static_cast<uint16>(kSdoLength + chunk), ECT_COES_SDOREQ);
    request.bytes()[kCommand] = CA ? ECT_SDO_DOWN_INIT_CA : ECT_SDO_DOWN_INIT;
    ep::storeLe16(request.bytes() + kIndex, Index);
    request.bytes()[kSubIndex] = SubIndex;
    // Carries the size of the whole object, not of this first chunk, so that the device knows how
    // much will follow.
    ep::storeLe32(request.bytes() + kData, static_cast<uint32>(psize));
    std::memcpy(request.bytes() + kData + 4, from, static_cast<std::size_t>(chunk));
    int wkc = request.exchange(in, Timeout);
    wkc = checkDownloadAnswer(context, Slave, Index, SubIndex, mailOf(in), false, wkc);
    int sent = chunk;
    uint8 toggle = 0;
    while (wkc > 0 && more) {
        chunk = psize - sent;
        // Segments have 7 bytes more room, as they lack index, subindex and size. With a 128-byte
        // mailbox and psize 300, the first request takes 112 bytes, a segment takes 119, and the
        // last one takes the remaining 69.
        more = chunk > maxData + 7;
        if (more) chunk = maxData + 7;
        Request segment(context, Slave, 0, ECT_COES_SDOREQ);
        uint8 command = static_cast<uint8>((more ? 0x00 : 0x01) | toggle);
        // A final segment under 7 bytes is padded to the minimum length, with the unused count in
        // bits 1 to 3. For 3 remaining bytes, 4 << 1 is added, giving command 0x09 before the
        // toggle.
        if (!more && chunk < 7) {
            segment.setLength(kSdoLength);
            command = static_cast<uint8>(command | ((7 - chunk) << 1));
        } else {
            segment.setLength(static_cast<uint16>(chunk + 3));
        }
        segment.bytes()[kCommand] = command;
        std::memcpy(segment.bytes() + kSegmentData, from + sent, static_cast<std::size_t>(chunk));
        sent += chunk;
        wkc = segment.exchange(in, Timeout);
        wkc = checkDownloadAnswer(context, Slave, Index, SubIndex, mailOf(in), true, wkc);
        toggle ^= ep::coe::kSdoSegmentToggle;
    }
    return wkc;
}

// Fills Index with the objects of the slave, across as many fragments as the device sends up to
// the limit. Slave and Entries are set before the slave check, so a refused slave leaves an empty
// list.
int ecx_readODlist(ecx_contextt* context, uint16 Slave, ec_ODlistt* pODlist)
{
    if (pODlist == nullptr) return 0;
    pODlist->Slave = Slave;
    pODlist->Entries = 0;
    if (!usable(context, Slave)) return 0;
    flush(context, Slave);
    Request request(context, Slave, 8, ECT_COES_SDOINFO);
    request.bytes()[kInfoOpcode] = ECT_GET_ODLIST_REQ;
    ep::storeLe16(request.bytes() + kInfoData, 0x0001);  // all objects
    ec_mbxbuft in{};
    int wkc = request.exchange(in, EC_TIMEOUTRXM);
    bool first = true;
    for (int round = 0; wkc > 0 && round < kMaxInfoFragments; ++round) {
        // The first fragment came with the request's own exchange; later ones arrive without a new
        // request and are just received.
        if (!first) {
            ec_clearmbx(&in);
            wkc = receive(context, Slave, in, EC_TIMEOUTRXM);
        }
        const Mail mail = mailOf(in);
        wkc = checkInfoAnswer(context, Slave, 0, 0, mail, ECT_GET_ODLIST_RES, first ? 8 : 6, wkc);
        if (wkc <= 0) break;
        const std::size_t skip = first ? 2 : 0;  // the echoed list type
        // After the 6 header bytes the rest is 2-byte indexes. A first mail of length 28 holds (28
        // - 6 - 2) / 2 = 10 of them, a later one of the same length 11.
        int count = (mail.length - 6 - static_cast<int>(skip)) / 2;
        bool overflow = false;
        // Keeps the indexes that still fit and records the cut. wkc is left positive, so the
        // caller sees success with Entries equal to EC_MAXODLIST.
        if (pODlist->Entries + count > EC_MAXODLIST) {
            count = EC_MAXODLIST - pODlist->Entries;
            overflow = true;
        }
        for (int i = 0; i < count; ++i) {
            pODlist->Index[pODlist->Entries++] = ep::loadLe16(in + kInfoData + skip + 2 * i);
        }
        if (overflow) {
            ecx_SDOinfoerror(context, Slave, pODlist->Entries, 0, 0x0F000000);
            break;
        }
        first = false;
        // The header counts the fragments still to come, so 0 marks the last one.
        if (ep::loadLe16(in + kInfoFragments) == 0) break;
    }
    return wkc;
}

// Needs the list from ecx_readODlist(), which supplies the slave and the index at position Item.
// The fields are reset before the exchange, so a failed read leaves zeros and an empty name
// instead of old values.
int ecx_readODdescription(ecx_contextt* context, uint16 Item, ec_ODlistt* pODlist)
{
    if (pODlist == nullptr || Item >= EC_MAXODLIST) return 0;
    const uint16 slave = pODlist->Slave;
    const uint16 index = pODlist->Index[Item];
    pODlist->DataType[Item] = 0;
    pODlist->ObjectCode[Item] = 0;
    pODlist->MaxSub[Item] = 0;
    pODlist->Name[Item][0] = '\0';
    if (!usable(context, slave)) return 0;
    flush(context, slave);
    Request request(context, slave, 8, ECT_COES_SDOINFO);
    request.bytes()[kInfoOpcode] = ECT_GET_OD_REQ;
    ep::storeLe16(request.bytes() + kInfoData, index);
    ec_mbxbuft in{};
    int wkc = request.exchange(in, EC_TIMEOUTRXM);
    const Mail answer = mailOf(in);
    // Twelve bytes are the 6 header bytes, index, data type, highest subindex and object code;
    // what follows is the name, without a terminator to rely on.
    wkc = checkInfoAnswer(context, slave, index, 0, answer, ECT_GET_OD_RES, 12, wkc);
    if (wkc <= 0) return wkc;
    if (ep::loadLe16(in + kInfoData) != index) {
        ecx_packeterror(context, slave, index, 0, 1);
        return 0;
    }
    pODlist->DataType[Item] = ep::loadLe16(in + kInfoData + 2);
    pODlist->MaxSub[Item] = in[kInfoData + 4];
    pODlist->ObjectCode[Item] = in[kInfoData + 5];
    copyName(pODlist->Name[Item], in + kInfoData + 6, answer.length - 12);
    return wkc;
}

// Stores one entry's description at position SubI and adds one to Entries. It does not reset
// Entries, so a caller using it directly has to do that beforehand.
int ecx_readOEsingle(ecx_contextt* context, uint16 Item, uint8 SubI, ec_ODlistt* pODlist, ec_OElistt* pOElist)
{
    if (pODlist == nullptr || pOElist == nullptr || Item >= EC_MAXODLIST) return 0;
    const uint16 slave = pODlist->Slave;
    const uint16 index = pODlist->Index[Item];
    if (!usable(context, slave)) return 0;
    flush(context, slave);
    Request request(context, slave, 10, ECT_COES_SDOINFO);
    request.bytes()[kInfoOpcode] = ECT_GET_OE_REQ;
    ep::storeLe16(request.bytes() + kInfoData, index);
    request.bytes()[kInfoData + 2] = SubI;
    request.bytes()[kInfoData + 3] = 0x07;  // access rights, object category, PDO mapping
    ec_mbxbuft in{};
    int wkc = request.exchange(in, EC_TIMEOUTRXM);
    const Mail mail = mailOf(in);
    // Sixteen bytes are the 6 header bytes and 10 of fixed entry fields; the remainder is the
    // name.
    wkc = checkInfoAnswer(context, slave, index, SubI, mail, ECT_GET_OE_RES, 16, wkc);
    if (wkc <= 0) return wkc;
    if (ep::loadLe16(in + kInfoData) != index || in[kInfoData + 2] != SubI) {
        ecx_packeterror(context, slave, index, SubI, 1);
        return 0;
    }
    pOElist->Entries++;
    pOElist->ValueInfo[SubI] = in[kInfoData + 3];
    pOElist->DataType[SubI] = ep::loadLe16(in + kInfoData + 4);
    pOElist->BitLength[SubI] = ep::loadLe16(in + kInfoData + 6);
    pOElist->ObjAccess[SubI] = ep::loadLe16(in + kInfoData + 8);
    copyName(pOElist->Name[SubI], in + kInfoData + 10, mail.length - 16);
    return wkc;
}

// Reads the entries from subindex 0 up to MaxSub, which ecx_readODdescription() must have filled
// in. A failing subindex does not stop the loop: Entries counts the successes, while the result is
// that of the last subindex alone.
int ecx_readOE(ecx_contextt* context, uint16 Item, ec_ODlistt* pODlist, ec_OElistt* pOElist)
{
    if (pODlist == nullptr || pOElist == nullptr || Item >= EC_MAXODLIST) return 0;
    pOElist->Entries = 0;
    int wkc = 0;
    // The counter is wider than uint8 because with MaxSub 255 an 8-bit one would wrap to 0 and the
    // loop would not end.
    for (unsigned sub = 0; sub <= pODlist->MaxSub[Item]; ++sub) {
        wkc = ecx_readOEsingle(context, Item, static_cast<uint8>(sub), pODlist, pOElist);
    }
    return wkc;
}

}
