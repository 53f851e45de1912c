#include "ecmaster/config.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "ecmaster/base.h"
#include "ecmaster/coe.h"
#include "ecmaster/eeprom.h"
#include "ecmaster/state.h"
#include "ecprotocol/Protocol.hpp"

namespace ep = ecprotocol;

// Sync-manager and FMMU records are kept in wire order, which is the host's.
static_assert(std::endian::native == std::endian::little);

namespace {

constexpr uint32 kDefaultMbxSm0 = 0x00010026;
constexpr uint32 kDefaultMbxSm1 = 0x00010022;
constexpr uint16 kDefaultMbxStart0 = 0x1000;
constexpr uint16 kDefaultMbxStart1 = 0x1080;
constexpr uint16 kDefaultMbxLength = 0x80;
// ANDing with EC_SMENABLEMASK clears the enable bit and ORing with this complement sets it again,
// leaving the other flags untouched.
constexpr uint32 kSmEnable = ~static_cast<uint32>(EC_SMENABLEMASK);
// The first segment is EC_FIRSTDCDATAGRAM bytes shorter than the later ones; Segments::limit
// chooses between the two sizes.
constexpr uint16 kFirstSegment = EC_MAXLRWDATA - EC_FIRSTDCDATAGRAM;
constexpr uint16 kSegment = EC_MAXLRWDATA;

// Broadcast write to the whole network. The cast only satisfies the port call's non-const
// parameter, and callers here ignore the returned working counter.
int bwr(ecx_contextt* context, uint16 ado, uint16 length, const void* data)
{
    return ecx_BWR(&context->port, 0x0000, ado, length, const_cast<void*>(data), EC_TIMEOUTRET3);
}

void broadcastDefaults(ecx_contextt* context)
{
    // Must cover the longest clearing write below, the 48 bytes of three FMMUs.
    uint8 zeros[64] = {};
    uint8 word[2];
    bwr(context, ECT_REG_DLPORT, 1, zeros);
    ep::storeLe16(word, 0x0004);
    bwr(context, ECT_REG_IRQMASK, 2, word);
    bwr(context, ECT_REG_RXERR, 8, zeros);
    bwr(context, ECT_REG_FMMU0, 16 * 3, zeros);
    bwr(context, ECT_REG_SM0, 8 * 4, zeros);
    bwr(context, ECT_REG_DCSYNCACT, 1, zeros);
    bwr(context, ECT_REG_DCSYSTIME, 4, zeros);
    ep::storeLe16(word, 0x1000);
    bwr(context, ECT_REG_DCSPEEDCNT, 2, word);
    ep::storeLe16(word, 0x0C00);
    bwr(context, ECT_REG_DCTIMEFILT, 2, word);
    bwr(context, ECT_REG_DLALIAS, 1, zeros);
    ep::storeLe16(word, EC_STATE_INIT | EC_STATE_ACK);
    bwr(context, ECT_REG_ALCTL, 2, word);
    // EEPROM access is first forced to the EtherCAT side and then the force is lifted. The SII
    // reads that follow in ecx_config_init need this ownership.
    uint8 eeprom = ep::eeprom::kConfigForceEcat;
    bwr(context, ECT_REG_EEPCFG, 1, &eeprom);
    eeprom = 0;
    bwr(context, ECT_REG_EEPCFG, 1, &eeprom);
}

void resetContext(ecx_contextt* context)
{
    for (ec_groupt& group : context->grouplist) {
        if (group.mbxtxqueue.mbxmutex != nullptr) osal_mutex_destroy(group.mbxtxqueue.mbxmutex);
    }
    context->slavecount = 0;
    std::memset(context->slavelist, 0, sizeof context->slavelist);
    std::memset(context->grouplist, 0, sizeof context->grouplist);
    std::memset(context->esimap, 0, sizeof context->esimap);
    context->esislave = 0;
    for (int g = 0; g < EC_MAXGROUP; ++g) {
        context->grouplist[g].logstartaddr = static_cast<uint32>(g) << EC_LOGGROUPOFFSET;
        context->grouplist[g].mbxtxqueue.mbxmutex = static_cast<osal_mutext*>(osal_mutex_create());
    }
}

// The parent: walking back, the first device with a free branch.
uint16 findParent(const ecx_contextt* context, uint16 slave)
{
    if (slave <= 1) return 0;
    // Topology is the number of ports in use: 1 ends a branch, 3 and 4 open one or two more. With
    // topologies 3, 2, 1 for devices 1 to 3, device 4 starts at device 3 (open = -1), passes
    // device 2 (still -1) and reaches device 1, where open returns to 0, so the parent is 1.
    int open = 0;
    for (int s = slave - 1; s >= 1; --s) {
        const uint8 topology = context->slavelist[s].topology;
        if (topology == 1) --open;
        if (topology == 3) ++open;
        if (topology == 4) open += 2;
        // Device 1 is accepted whatever the count says, so a chain with inconsistent topologies
        // still yields a parent.
        if ((open >= 0 && topology > 1) || s == 1) return static_cast<uint16>(s);
    }
    return 0;
}

// The serial number is left out on purpose of matching: two units of the same product and revision
// count as identical and can share SII data and mappings.
bool sameIdentity(const ec_slavet& a, const ec_slavet& b)
{
    return a.eep_man == b.eep_man && a.eep_id == b.eep_id && a.eep_rev == b.eep_rev;
}

// Copies the SII details of an earlier identical device; false when there is none.
bool copyPreviousSii(ecx_contextt* context, uint16 slave)
{
    ec_slavet& device = context->slavelist[slave];
    for (uint16 s = 1; s < slave; ++s) {
        const ec_slavet& other = context->slavelist[s];
        if (!sameIdentity(device, other)) continue;
        device.CoEdetails = other.CoEdetails;
        device.FoEdetails = other.FoEdetails;
        device.EoEdetails = other.EoEdetails;
        device.SoEdetails = other.SoEdetails;
        // The network totals in entry 0 are updated here just as in readSii, so a device is
        // counted whichever way its details arrive.
        if (other.blockLRW > 0) {
            device.blockLRW = 1;
            context->slavelist[0].blockLRW++;
        }
        device.Ebuscurrent = other.Ebuscurrent;
        context->slavelist[0].Ebuscurrent = static_cast<int16>(context->slavelist[0].Ebuscurrent + device.Ebuscurrent);
        std::memcpy(device.name, other.name, sizeof device.name);
        // Replaces the mailbox records that ecx_config_init has just set. The earlier device has
        // completed its own pass, so any default mailbox addresses it received are copied too.
        // SMtype is not part of this copy.
        for (int n = 0; n < EC_MAXSM; ++n) device.SM[n] = other.SM[n];
        device.FMMU0func = other.FMMU0func;
        device.FMMU1func = other.FMMU1func;
        device.FMMU2func = other.FMMU2func;
        device.FMMU3func = other.FMMU3func;
        return true;
    }
    return false;
}

// Fills the device from its own EEPROM, section by section. A missing section leaves the fields as
// they were, except the name, which gets a substitute built from the identity.
void readSii(ecx_contextt* context, uint16 slave)
{
    ec_slavet& device = context->slavelist[slave];
    const int16 general = ecx_siifind(context, slave, ECT_SII_GENERAL);
    if (general > 0) {
        // Field offsets count from two bytes beyond the position that ecx_siifind returns.
        auto byte = [&](int offset) { return ecx_siigetbyte(context, slave, static_cast<uint16>(general + 2 + offset)); };
        namespace g = ep::sii::general;
        device.CoEdetails = byte(g::kCoeDetails);
        device.FoEdetails = byte(g::kFoeDetails);
        device.EoEdetails = byte(g::kEoeDetails);
        device.SoEdetails = byte(g::kSoeChannels);
        if (byte(g::kFlags) & g::kFlagNotLrw) {
            device.blockLRW = 1;
            context->slavelist[0].blockLRW++;
        }
        // Low byte first, then read as signed: bytes 0x9C 0xFF form 0xFF9C, which is -100, so a
        // device may lower the network total.
        device.Ebuscurrent = static_cast<int16>(byte(g::kEbusCurrent) | (byte(g::kEbusCurrent + 1) << 8));
        context->slavelist[0].Ebuscurrent = static_cast<int16>(context->slavelist[0].Ebuscurrent + device.Ebuscurrent);
    }
    if (ecx_siifind(context, slave, ECT_SII_STRING) > 0) {
        ecx_siistring(context, device.name, slave, 1);
    } else {
        std::snprintf(device.name, sizeof device.name, "? M:%8.8x I:%8.8x", static_cast<unsigned>(device.eep_man),
                      static_cast<unsigned>(device.eep_id));
    }
    ec_eepromSMt& sm = context->eepSM;
    if (ecx_siiSM(context, slave, &sm) > 0) {
        // ecx_siiSM has already loaded entry 0, so the short-circuit on n == 0 keeps ecx_siiSMnext
        // from skipping it. The loop ends at the last entry or when the device's table is full.
        for (uint16 n = 0; n < EC_MAXSM && (n == 0 || ecx_siiSMnext(context, slave, &sm, n)); ++n) {
            device.SM[n].StartAddr = sm.PhStart;
            device.SM[n].SMlength = sm.Plength;
            // The control byte goes to the low end and the activation to bit 16 upwards: 0x64 with
            // activation 1 gives 0x00010064.
            device.SM[n].SMflags = static_cast<uint32>(sm.Creg) + (static_cast<uint32>(sm.Activate) << 16);
        }
    }
    ec_eepromFMMUt& fmmu = context->eepFMMU;
    if (ecx_siiFMMU(context, slave, &fmmu) > 0) {
        // 0xFF marks an unused FMMU; its function then keeps the zero from resetContext.
        if (fmmu.FMMU0 != 0xFF) device.FMMU0func = fmmu.FMMU0;
        if (fmmu.FMMU1 != 0xFF) device.FMMU1func = fmmu.FMMU1;
        if (fmmu.FMMU2 != 0xFF) device.FMMU2func = fmmu.FMMU2;
        if (fmmu.FMMU3 != 0xFF) device.FMMU3func = fmmu.FMMU3;
    }
}

// ---- mapping ----

bool inGroup(const ec_slavet& device, uint8 group)
{
    // Group 0 selects every device, whatever group it is assigned to; other numbers select only
    // their own members.
    return group == 0 || device.group == group;
}

// Adds through an integer, so a null image does not involve arithmetic on a null pointer.
uint8* imageAt(void* image, uint32 offset)
{
    return reinterpret_cast<uint8*>(reinterpret_cast<std::uintptr_t>(image) + offset);
}

// Segment bookkeeping of a group's image: frame-sized pieces and the
// working counter each device adds.
struct Segments {
    ec_groupt& group;
    uint16 current = 0;
    // Bytes in the open segment. They reach IOsegment only through close() or the final store in
    // ecx_config_map_group.
    uint32 size = 0;

    uint32 limit() const { return current == 0 ? kFirstSegment : kSegment; }
    void close()
    {
        group.IOsegment[current] = size;
        // The index stops at the last entry, so the IOsegment table is never overrun.
        if (current < EC_MAXIOSEGMENTS - 1) ++current;
        size = 0;
    }
    // A device added `bytes` bytes; returns the working-counter increments.
    uint16 add(uint32 bytes)
    {
        // A device that fits stays in one segment. Supposing a limit of 100: with 80 bytes open, a
        // 30-byte device closes the segment at 80, starts the next with 30 and returns 1. A
        // 250-byte device on an empty segment closes two full ones, leaves 50 open and returns 3,
        // one increment per segment it touches.
        uint16 wkc = 1;
        if (size + bytes > limit()) {
            if (size > 0) close();
            while (bytes > limit() && current < EC_MAXIOSEGMENTS - 1) {
                size = limit();
                // Subtract before closing: close() moves current on, and after segment 0 that
                // changes limit().
                bytes -= limit();
                close();
                ++wkc;
            }
        }
        size += bytes;
        return wkc;
    }
};

void findMapping(ecx_contextt* context, uint16 slave)
{
    ec_slavet& device = context->slavelist[slave];
    ecx_statecheck(context, slave, EC_STATE_PRE_OP, EC_TIMEOUTSTATE);
    if (device.PO2SOconfig != nullptr) device.PO2SOconfig(context, slave);
    uint32 outputs = 0;
    uint32 inputs = 0;
    if (device.mbx_proto & ECT_MBXPROT_COE) {
        int found = 0;
        if (device.CoEdetails & ECT_COEDET_SDOCA) found = ecx_readPDOmapCA(context, slave, 0, &outputs, &inputs);
        if (!found) ecx_readPDOmap(context, slave, &outputs, &inputs);
    }
    device.Obits = static_cast<uint16>(outputs > 0xFFFF ? 0xFFFF : outputs);
    device.Ibits = static_cast<uint16>(inputs > 0xFFFF ? 0xFFFF : inputs);
}

// First fallback: reuses the sizes of an earlier identical device. Only sync-manager lengths and
// types are taken over; start addresses and flags remain the device's own.
bool copyPreviousMapping(ecx_contextt* context, uint16 slave)
{
    ec_slavet& device = context->slavelist[slave];
    for (uint16 s = 1; s < slave; ++s) {
        const ec_slavet& other = context->slavelist[s];
        // An identical device without any mapped bits has nothing to offer, so the search goes on
        // past it.
        if (!sameIdentity(device, other) || (other.Obits == 0 && other.Ibits == 0)) continue;
        device.Obits = other.Obits;
        device.Ibits = other.Ibits;
        for (int n = 0; n < EC_MAXSM; ++n) {
            device.SM[n].SMlength = other.SM[n].SMlength;
            device.SMtype[n] = other.SMtype[n];
        }
        return true;
    }
    return false;
}

// Last fallback: derives the mapping from the PDO lists in the EEPROM. Pass 0 gives the inputs
// (sync-manager type 4) and pass 1 the outputs (type 3), the types mapDevice later searches for.
void siiMapping(ecx_contextt* context, uint16 slave)
{
    ec_slavet& device = context->slavelist[slave];
    static thread_local ec_eepromPDOt pdo;
    uint32 sizes[2] = {};
    for (uint8 t = 0; t < 2; ++t) {
        sizes[t] = ecx_siiPDO(context, slave, &pdo, t);
        for (int n = 0; n < EC_MAXSM; ++n) {
            if (pdo.SMbitsize[n] == 0) continue;
            // Rounds up to whole bytes, so 12 bits need (12 + 7) / 8 = 2. Sync managers without
            // PDO bits keep their earlier length and type.
            device.SM[n].SMlength = static_cast<uint16>((pdo.SMbitsize[n] + 7) / 8);
            device.SMtype[n] = t == 0 ? 4 : 3;
        }
    }
    device.Ibits = static_cast<uint16>(sizes[0] > 0xFFFF ? 0xFFFF : sizes[0]);
    device.Obits = static_cast<uint16>(sizes[1] > 0xFFFF ? 0xFFFF : sizes[1]);
}

// Writes the final sync-manager settings to the device and derives its byte counts. It needs the
// mapping in SM and the bit counts settled, and the byte counts zeroed by the caller.
void programSyncManagers(ecx_contextt* context, uint16 slave)
{
    ec_slavet& device = context->slavelist[slave];
    ecx_portt* port = &context->port;
    for (int n = 0; n < EC_MAXSM; ++n) {
        ec_smt& sm = device.SM[n];
        if (sm.StartAddr == 0) continue;
        if (n < 2) {
            // The first two belong to the mailbox. With a mailbox they were already written by
            // ecx_config_init and are in use, so they are written here only for devices without
            // one.
            if (device.mbx_l == 0) ecx_FPWR(port, device.configadr, static_cast<uint16>(ECT_REG_SM0 + 8 * n), 8, &sm, EC_TIMEOUTRET3);
            continue;
        }
        // A process-data sync manager with no length is written disabled.
        if (sm.SMlength == 0) {
            sm.SMflags &= EC_SMENABLEMASK;
        } else {
            sm.SMflags |= kSmEnable;
        }
        ecx_FPWR(port, device.configadr, static_cast<uint16>(ECT_REG_SM0 + 8 * n), 8, &sm, EC_TIMEOUTRET3);
    }
    // A device with 1 to 7 bits keeps a byte count of zero, which tells mapDevice to pack it by
    // bits: 4 bits leave 0, while 12 bits give 2 bytes.
    if (device.Ibits > 7) device.Ibytes = (device.Ibits + 7u) / 8u;
    if (device.Obits > 7) device.Obytes = (device.Obits + 7u) / 8u;
}

// FMMUs of one direction of one device: sync managers of the direction's type
// whose physical ranges touch share one FMMU.
void mapDevice(ecx_contextt* context, void* image, uint8 group, uint16 slave, bool outputs, uint32* logAddr,
               uint8* bitPos)
{
    ec_slavet& device = context->slavelist[slave];
    const uint8 type = outputs ? 3 : 4;
    const uint32 bits = outputs ? device.Obits : device.Ibits;
    const uint32 bytes = outputs ? device.Obytes : device.Ibytes;
    // Computed from the bits, because the byte count is zero for bit-oriented devices.
    const uint32 needed = (bits + 7) / 8;
    const uint32 base = context->grouplist[group].logstartaddr;
    uint8** pointer = outputs ? &device.outputs : &device.inputs;
    uint8* startBit = outputs ? &device.Ostartbit : &device.Istartbit;
    auto nextSm = [&](int from) {
        while (from < EC_MAXSM && device.SMtype[from] != type) ++from;
        return from;
    };

    // Continues behind the FMMUs already taken, so the input pass does not overwrite those of the
    // output pass.
    int fmmu = device.FMMUunused;
    int sm = nextSm(0);
    uint32 done = 0;
    while (sm < EC_MAXSM && fmmu < EC_MAXFMMU && done < needed) {
        const uint16 physical = device.SM[sm].StartAddr;
        uint32 count = device.SM[sm].SMlength;
        uint32 end = physical + count;
        sm = nextSm(sm + 1);
        // Merges while more bits are needed and the next range starts no later than this one ends.
        // For 64 bits, 4 bytes at 0x1100 and 4 at 0x1104 become one 8-byte area, because 0x1104 <=
        // 0x1104; a gap would start a new FMMU.
        while (count * 8 < bits && sm < EC_MAXSM && device.SM[sm].StartAddr <= end) {
            count += device.SM[sm].SMlength;
            end = device.SM[sm].StartAddr + device.SM[sm].SMlength;
            sm = nextSm(sm + 1);
        }
        ec_fmmut& f = device.FMMU[fmmu];
        uint32 size = 0;
        if (bytes == 0) {
            // Bit-oriented: the bits from the current bit position on.
            f.LogStart = *logAddr;
            f.LogStartbit = *bitPos;
            // Position of the last bit, counted from bit 0 of the current byte. With bitPos 6 and
            // 4 bits it is 9: the address moves on by 1, the end bit is 1, the FMMU spans 2 bytes
            // and the next device starts at bit 2.
            uint32 endBit = *bitPos + bits - 1;
            *logAddr += endBit / 8;
            *bitPos = static_cast<uint8>(endBit % 8);
            size = *logAddr - f.LogStart + 1;
            f.LogEndbit = *bitPos;
            // Ending on bit 7 fills the byte, so the next device starts at bit 0 of the following
            // one.
            if (++*bitPos > 7) {
                ++*logAddr;
                *bitPos = 0;
            }
        } else {
            // Byte-oriented data starts on a byte boundary; the unused bits of a partly filled
            // byte are left as a gap.
            if (*bitPos) {
                ++*logAddr;
                *bitPos = 0;
            }
            f.LogStart = *logAddr;
            f.LogStartbit = 0;
            size = count;
            // Trims to what the device still needs: an 8-byte sync manager serving 6 output bytes
            // is mapped with 6.
            if (size + done > bytes) size = bytes - done;
            *logAddr += size;
            f.LogEndbit = 7;
        }
        f.LogLength = static_cast<uint16>(size);
        done += size;
        // An empty range is neither activated nor written to the device, though it still uses up
        // an FMMU index.
        if (size > 0) {
            f.PhysStart = physical;
            f.PhysStartBit = 0;
            f.FMMUtype = outputs ? ep::fmmu::kTypeWrite : ep::fmmu::kTypeRead;
            f.FMMUactive = 1;
            ecx_FPWR(&context->port, device.configadr, static_cast<uint16>(ECT_REG_FMMU0 + 16 * fmmu), 16, &f,
                     EC_TIMEOUTRET3);
            // Only the first FMMU sets the process-data pointer; later ones of this direction must
            // not move it.
            if (*pointer == nullptr) {
                *pointer = imageAt(image, f.LogStart - base);
                *startBit = f.LogStartbit;
            }
        }
        ++fmmu;
    }
    device.FMMUunused = static_cast<uint8>(fmmu);
}

// Maps one direction of every device of the group; returns the bytes.
uint32 mapDirection(ecx_contextt* context, void* image, uint8 group, bool outputs, uint32* logAddr,
                    Segments& segments)
{
    ec_groupt& g = context->grouplist[group];
    // Carried from device to device, which lets bit-oriented devices share a byte in packed mode.
    uint8 bitPos = 0;
    const uint32 start = *logAddr;
    uint32 last = *logAddr;
    for (uint16 slave = 1; slave <= context->slavecount; ++slave) {
        ec_slavet& device = context->slavelist[slave];
        if (!inGroup(device, group) || (outputs ? device.Obits : device.Ibits) == 0) continue;
        mapDevice(context, image, group, slave, outputs, logAddr, &bitPos);
        // Outside packed mode each device ends on a whole byte, so no two devices share one.
        if (!context->packedMode && bitPos) {
            ++*logAddr;
            bitPos = 0;
        }
        // Counts the growth since the previous device, including a byte closed for alignment. A
        // packed device that stays inside an open byte adds 0 bytes but still one working-counter
        // increment.
        const uint16 wkc = segments.add(*logAddr - last);
        last = *logAddr;
        (outputs ? g.outputsWKC : g.inputsWKC) += wkc;
    }
    // The last partly filled byte is not yet in logAddr. It belongs to devices already counted, so
    // the increment that add returns is dropped.
    if (bitPos) {
        ++*logAddr;
        segments.add(1);
    }
    return *logAddr - start;
}

}  // namespace

extern "C" {

// Returns the number of devices found, the unchanged result of the counting read when that is zero
// or negative, or EC_SLAVECOUNTEXCEEDED.
int ecx_config_init(ecx_contextt* context)
{
    ecx_portt* port = &context->port;
    resetContext(context);

    uint8 zero = 0;
    uint8 word[2];
    bwr(context, ECT_REG_DLALIAS, 1, &zero);
    ep::storeLe16(word, EC_STATE_INIT | EC_STATE_ACK);
    bwr(context, ECT_REG_ALCTL, 2, word);
    bwr(context, ECT_REG_ALCTL, 2, word);  // twice, for devices that miss the first
    uint8 type[2] = {};
    // Every device increments the working counter of a broadcast read, so the result is the device
    // count.
    int wkc = ecx_BRD(port, 0x0000, ECT_REG_TYPE, 2, type, EC_TIMEOUTSAFE);
    if (wkc <= 0) return wkc;
    // Entry 0 is reserved for totals, so at most EC_MAXSLAVE - 1 devices fit.
    if (wkc >= EC_MAXSLAVE) return EC_SLAVECOUNTEXCEEDED;

    broadcastDefaults(context);
    context->slavecount = wkc;
    const uint16 count = static_cast<uint16>(wkc);
    for (uint16 slave = 1; slave <= count; ++slave) {
        ec_slavet& device = context->slavelist[slave];
        // Each device increments the position address as the frame passes, and the one that sees 0
        // responds: device 1 gets 0, device 2 gets 0xFFFF.
        const uint16 position = static_cast<uint16>(1 - slave);
        device.Itype = ecx_APRDw(port, position, ECT_REG_PDICTL, EC_TIMEOUTRET3);
        ecx_APWRw(port, position, ECT_REG_STADR, static_cast<uint16>(slave + EC_NODEOFFSET), EC_TIMEOUTRET3);
        // The first device drops non-EtherCAT frames, which shields the rest of the chain; the
        // others forward them.
        ecx_APWRw(port, position, ECT_REG_DLCTL, slave == 1 ? 1 : 0, EC_TIMEOUTRET3);
        device.configadr = ecx_APRDw(port, position, ECT_REG_STADR, EC_TIMEOUTRET3);
        device.aliasadr = ecx_FPRDw(port, device.configadr, ECT_REG_ALIAS, EC_TIMEOUTRET3);
        if (ecx_FPRDw(port, device.configadr, ECT_REG_EEPSTAT, EC_TIMEOUTRET3) & EC_ESTAT_R64) device.eep_8byte = 1;
        // Only starts the read. The first row of the header table below collects it, so the
        // devices' EEPROMs work at the same time.
        ecx_readeeprom1(context, slave, ECT_SII_MANUF);
    }

    // The SII header, one word at a time from every device in parallel.
    struct HeaderRead {
        uint16 next;
        uint32 ec_slavet::*field;
    };
    // Each row stores the answer to the previous request and issues the next: the first takes the
    // manufacturer requested above and asks for ECT_SII_ID, the last leaves the mailbox address
    // pending for the following loop.
    const HeaderRead header[] = {
        {ECT_SII_ID, &ec_slavet::eep_man},
        {ECT_SII_REV, &ec_slavet::eep_id},
        {ECT_SII_SER, &ec_slavet::eep_rev},
        {ECT_SII_RXMBXADR, &ec_slavet::eep_ser},
    };
    for (const HeaderRead& item : header) {
        for (uint16 slave = 1; slave <= count; ++slave) {
            context->slavelist[slave].*item.field = ecx_readeeprom2(context, slave, EC_TIMEOUTEEP);
            ecx_readeeprom1(context, slave, item.next);
        }
    }
    for (uint16 slave = 1; slave <= count; ++slave) {
        ec_slavet& device = context->slavelist[slave];
        const uint32 mailbox = ecx_readeeprom2(context, slave, EC_TIMEOUTEEP);
        device.mbx_wo = static_cast<uint16>(mailbox & 0xFFFF);
        device.mbx_l = static_cast<uint16>(mailbox >> 16);
        // Requests and collections must stay paired: later loops use the same mbx_l test, so they
        // only collect reads that were started.
        if (device.mbx_l > 0) ecx_readeeprom1(context, slave, ECT_SII_TXMBXADR);
    }
    for (uint16 slave = 1; slave <= count; ++slave) {
        ec_slavet& device = context->slavelist[slave];
        if (device.mbx_l == 0) continue;
        const uint32 mailbox = ecx_readeeprom2(context, slave, EC_TIMEOUTEEP);
        device.mbx_ro = static_cast<uint16>(mailbox & 0xFFFF);
        device.mbx_rl = static_cast<uint16>(mailbox >> 16);
        if (device.mbx_rl == 0) device.mbx_rl = device.mbx_l;
        ecx_readeeprom1(context, slave, ECT_SII_MBXPROTO);
    }

    for (uint16 slave = 1; slave <= count; ++slave) {
        ec_slavet& device = context->slavelist[slave];
        const uint16 adr = device.configadr;
        if (ecx_FPRDw(port, adr, ECT_REG_ESCSUP, EC_TIMEOUTRET3) & ep::kFeatureDc) device.hasdc = TRUE;
        const uint16 dl = ecx_FPRDw(port, adr, ECT_REG_DLSTAT, EC_TIMEOUTRET3);
        for (int p = 0; p < 4; ++p) {
            // Each port has two bits from bit 8 up, and the value 2 means communication with an
            // open loop. A status of 0x5A00 has it on ports 0 and 1, giving topology 2 and
            // activeports 0x03.
            if (((dl >> (8 + 2 * p)) & 0x03) == 0x02) {
                device.topology++;
                device.activeports |= static_cast<uint8>(1 << p);
            }
        }
        device.ptype = static_cast<uint8>(ecx_FPRDw(port, adr, ECT_REG_PORTDES, EC_TIMEOUTRET3) & 0xFF);
        // Looks only at lower-numbered devices, whose topology this loop has already filled in.
        device.parent = findParent(context, slave);
        ecx_statecheck(context, slave, EC_STATE_INIT, EC_TIMEOUTSTATE);
        if (device.mbx_l > 0) {
            for (int n = 0; n < 4; ++n) device.SMtype[n] = static_cast<uint8>(n + 1);
            device.SM[0] = {device.mbx_wo, device.mbx_l, kDefaultMbxSm0};
            device.SM[1] = {device.mbx_ro, device.mbx_rl, kDefaultMbxSm1};
            // Collects the last pending request, before readSii starts other EEPROM reads.
            device.mbx_proto = static_cast<uint16>(ecx_readeeprom2(context, slave, EC_TIMEOUTEEP) & 0xFFFF);
        }
        if (!copyPreviousSii(context, slave)) readSii(context, slave);
        if (device.mbx_l > 0) {
            // A zero start address after the SII step means no usable mailbox record, so the
            // defaults are used.
            if (device.SM[0].StartAddr == 0) {
                device.SM[0] = {kDefaultMbxStart0, kDefaultMbxLength, kDefaultMbxSm0};
                device.SMtype[0] = 1;
            }
            if (device.SM[1].StartAddr == 0) {
                device.SM[1] = {kDefaultMbxStart1, kDefaultMbxLength, kDefaultMbxSm1};
                device.SMtype[1] = 2;
            }
            // One write covers both mailbox sync managers. It precedes the PRE_OP request because
            // the mailbox works from that state on.
            ecx_FPWR(port, adr, ECT_REG_SM0, sizeof(ec_smt) * 2, &device.SM[0], EC_TIMEOUTRET3);
        }
        ecx_eeprom2pdi(context, slave);
        if (context->manualstatechange == 0) {
            ecx_FPWRw(port, adr, ECT_REG_ALCTL, EC_STATE_PRE_OP | EC_STATE_ACK, EC_TIMEOUTRET3);
        }
    }
    return wkc;
}

// Returns the image size in bytes, or 0 for an empty network or invalid group. No buffer size is
// passed in, so pIOmap must have room for the whole result.
int ecx_config_map_group(ecx_contextt* context, void* pIOmap, uint8 group)
{
    if (context->slavecount <= 0 || group >= EC_MAXGROUP) return 0;
    const uint16 count = static_cast<uint16>(context->slavecount);
    ec_groupt& g = context->grouplist[group];
    g.nsegments = 0;
    g.outputsWKC = 0;
    g.inputsWKC = 0;
    std::memset(g.IOsegment, 0, sizeof g.IOsegment);

    for (uint16 slave = 1; slave <= count; ++slave) {
        if (inGroup(context->slavelist[slave], group)) findMapping(context, slave);
    }
    for (uint16 slave = 1; slave <= count; ++slave) {
        ec_slavet& device = context->slavelist[slave];
        if (!inGroup(device, group)) continue;
        // mapDevice sets these only while they are null, so values from an earlier mapping must go
        // first.
        device.outputs = nullptr;
        device.inputs = nullptr;
        device.Obytes = 0;
        device.Ibytes = 0;
        // A device that reported no bits tries an identical predecessor, then its own EEPROM.
        if (device.Obits == 0 && device.Ibits == 0 && !copyPreviousMapping(context, slave)) {
            siiMapping(context, slave);
        }
        programSyncManagers(context, slave);
    }

    uint32 logAddr = g.logstartaddr;
    Segments segments{g};
    g.Obytes = mapDirection(context, pIOmap, group, true, &logAddr, segments);
    g.outputs = static_cast<uint8*>(pIOmap);
    // Taken between the two passes: this is the segment, and the offset in it, where the inputs
    // begin.
    g.Isegment = segments.current;
    g.Ioffset = static_cast<uint16>(segments.size);
    g.Ibytes = mapDirection(context, pIOmap, group, false, &logAddr, segments);
    g.inputs = imageAt(pIOmap, g.Obytes);
    // The segment still open was never stored by close(), so its size is recorded here.
    g.IOsegment[segments.current] = segments.size;
    g.nsegments = static_cast<uint16>(segments.current + 1);
    if (group == 0) {
        context->slavelist[0].outputs = g.outputs;
        context->slavelist[0].Obytes = g.Obytes;
        context->slavelist[0].inputs = g.inputs;
        context->slavelist[0].Ibytes = g.Ibytes;
    }

    for (uint16 slave = 1; slave <= count; ++slave) {
        ec_slavet& device = context->slavelist[slave];
        if (!inGroup(device, group)) continue;
        // siiMapping may have used the EEPROM again, so it is handed back to the device side
        // before SAFE_OP is requested.
        ecx_eeprom2pdi(context, slave);
        if (context->manualstatechange == 0) {
            ecx_FPWRw(&context->port, device.configadr, ECT_REG_ALCTL, EC_STATE_SAFE_OP, EC_TIMEOUTRET3);
        }
        g.blockLRW = static_cast<uint8>(g.blockLRW + device.blockLRW);
        g.Ebuscurrent = static_cast<int16>(g.Ebuscurrent + device.Ebuscurrent);
    }
    return static_cast<int>(g.Obytes + g.Ibytes);
}

}
