#include "ecmaster/eeprom.h"

#include <cstring>

#include "ecmaster/base.h"
#include "ecprotocol/Protocol.hpp"

namespace ep = ecprotocol;

namespace {

constexpr uint32 kLocalDelayUs = 200;
constexpr int kMaxNacks = 3;

// Slave 0 passes as well; the second test keeps out table entries beyond the slaves that were
// found.
bool validSlave(const ecx_contextt* context, uint16 slave)
{
    return slave < EC_MAXSLAVE && slave <= context->slavecount;
}

using Read = int (*)(ecx_portt*, uint16, uint16, uint16, void*, int);
using Write = int (*)(ecx_portt*, uint16, uint16, uint16, void*, int);

// Pairs a read and a write that use the same addressing, so the wait, retry and command code below
// is written once. kFixed takes a configured station address as adr, kAuto an auto-increment one.
struct Access {
    Read read;
    Write write;
};

constexpr Access kFixed{ecx_FPRD, ecx_FPWR};
constexpr Access kAuto{ecx_APRD, ecx_APWR};

// Waits until the EEPROM interface is idle; gives its status word.
bool waitNotBusy(ecx_contextt* context, const Access& access, uint16 adr, uint16* status, int timeout)
{
    osal_timert timer;
    osal_timer_start(&timer, static_cast<uint32>(timeout));
    bool first = true;
    for (;;) {
        // The first poll goes out at once; only repeated polls pause, so an idle interface costs
        // no delay.
        if (!first) osal_usleep(kLocalDelayUs);
        first = false;
        // The caller's status is left alone until a read has succeeded, so it must not be used
        // after a false result.
        uint8 word[2] = {0, 0};
        int wkc = access.read(&context->port, adr, ECT_REG_EEPSTAT, 2, word, EC_TIMEOUTRET);
        if (wkc > 0) {
            *status = ep::loadLe16(word);
            if ((*status & EC_ESTAT_BUSY) == 0) return true;
        }
        // Checked after the read, so even a timeout of 0 gives the device one poll.
        if (osal_timer_is_expired(&timer)) return false;
    }
}

// Makes at most EC_DEFAULTRETRIES attempts and stops at the first positive working counter. The
// last counter is returned, so a result of 0 or less means no attempt was answered.
int writeRetried(ecx_contextt* context, const Access& access, uint16 adr, uint16 reg, uint16 length, void* data)
{
    int wkc = 0;
    int tries = 0;
    do {
        wkc = access.write(&context->port, adr, reg, length, data, EC_TIMEOUTRET);
    } while (wkc <= 0 && ++tries < EC_DEFAULTRETRIES);
    return wkc;
}

void clearErrors(ecx_contextt* context, const Access& access, uint16 adr, uint16 status)
{
    // Error bits left by an earlier command are wiped by writing zero to the control register
    // before a new command is given.
    if ((status & EC_ESTAT_EMASK) == 0) return;
    uint8 zero[2] = {0, 0};
    access.write(&context->port, adr, ECT_REG_EEPCTL, 2, zero, EC_TIMEOUTRET3);
}

bool issueRead(ecx_contextt* context, const Access& access, uint16 adr, uint16 eeproma)
{
    // Command and address travel in one write, so the device has the address when it sees the
    // command. The address counts 16-bit words: word 0x0040 is sent as bytes 40 00, followed by a
    // zero upper half.
    uint8 command[6];
    ep::storeLe16(command, EC_ECMD_READ);
    ep::storeLe16(command + 2, eeproma);
    ep::storeLe16(command + 4, 0);
    return writeRetried(context, access, adr, ECT_REG_EEPCTL, sizeof command, command) > 0;
}

// One read; gives the number of bytes read (4 or 8), 0 on failure.
int readWord(ecx_contextt* context, const Access& access, uint16 adr, uint16 eeproma, int timeout, uint8* out)
{
    uint16 status = 0;
    if (!waitNotBusy(context, access, adr, &status, timeout)) return 0;
    clearErrors(context, access, adr, status);
    // Only a NACK leads to another round, at most kMaxNacks in all. A failed write, wait or data
    // read ends the call at once with 0.
    for (int nacks = 0; nacks < kMaxNacks; ++nacks) {
        if (!issueRead(context, access, adr, eeproma)) return 0;
        osal_usleep(kLocalDelayUs);
        if (!waitNotBusy(context, access, adr, &status, timeout)) return 0;
        if (status & EC_ESTAT_NACK) {
            // The EEPROM chip did not acknowledge, so it gets a longer pause, 5 x 200 = 1000 us,
            // before the command is repeated.
            osal_usleep(kLocalDelayUs * 5);
            continue;
        }
        // The status word tells whether this device delivers 8 or 4 bytes for each read command.
        const uint16 length = (status & EC_ESTAT_R64) ? 8 : 4;
        // All 8 bytes are cleared even when 4 are read, so out must have room for 8 in either
        // case.
        std::memset(out, 0, 8);
        if (access.read(&context->port, adr, ECT_REG_EEPDAT, length, out, EC_TIMEOUTRET) <= 0) return 0;
        return length;
    }
    return 0;
}

// After a 4-byte read the upper half of the result is zero. A failed read also gives 0, which the
// caller cannot tell from stored zeros.
uint64 readValue(ecx_contextt* context, const Access& access, uint16 adr, uint16 eeproma, int timeout)
{
    uint8 data[8] = {};
    if (readWord(context, access, adr, eeproma, timeout, data) == 0) return 0;
    return ep::loadLe64(data);
}

int setEepromConfig(ecx_contextt* context, uint16 slave, uint8 value)
{
    return writeRetried(context, kFixed, context->slavelist[slave].configadr, ECT_REG_EEPCFG, 1, &value);
}

// Joins two cached bytes, low byte first: 0x1E at the address and 0x01 after it give 0x011E. An
// address outside the buffer gives 0xFFFF, the same value that two failed byte reads produce.
uint16 siiWord(ecx_contextt* context, uint16 slave, int address)
{
    if (address < 0 || address + 1 >= EC_MAXEEPBUF) return 0xFFFF;
    return static_cast<uint16>(ecx_siigetbyte(context, slave, static_cast<uint16>(address)) |
                               (ecx_siigetbyte(context, slave, static_cast<uint16>(address + 1)) << 8));
}

// Runs f with the EEPROM's owner restored afterwards.
template <class F>
auto keepingOwner(ecx_contextt* context, uint16 slave, F&& f)
{
    // The owner must be noted before f runs, because a cache miss inside f clears eep_pdi. Nested
    // use works too: the inner call returns the EEPROM to the PDI, a later miss takes it again,
    // and the outer call returns it once more.
    const bool pdi = context->slavelist[slave].eep_pdi != 0;
    auto result = f();
    if (pdi) ecx_eeprom2pdi(context, slave);
    return result;
}

}  // namespace

extern "C" {

int ecx_eeprom2master(ecx_contextt* context, uint16 slave)
{
    if (!validSlave(context, slave)) return 0;
    ec_slavet& device = context->slavelist[slave];
    // The flag mirrors the current owner, so repeated calls cost no bus traffic.
    if (!device.eep_pdi) return 1;
    // The first write forces the interface away from the PDI; the second removes the force bit and
    // leaves EtherCAT as owner.
    int wkc = setEepromConfig(context, slave, ep::eeprom::kConfigForceEcat);
    wkc = setEepromConfig(context, slave, 0);
    device.eep_pdi = 0;
    return wkc;
}

int ecx_eeprom2pdi(ecx_contextt* context, uint16 slave)
{
    if (!validSlave(context, slave)) return 0;
    ec_slavet& device = context->slavelist[slave];
    if (device.eep_pdi) return 1;
    int wkc = setEepromConfig(context, slave, ep::eeprom::kConfigPdi);
    device.eep_pdi = 1;
    return wkc;
}

uint64 ecx_readeepromFP(ecx_contextt* context, uint16 configadr, uint16 eeproma, int timeout)
{
    return readValue(context, kFixed, configadr, eeproma, timeout);
}

uint64 ecx_readeepromAP(ecx_contextt* context, uint16 aiadr, uint16 eeproma, int timeout)
{
    return readValue(context, kAuto, aiadr, eeproma, timeout);
}

// Takes ownership for the master and leaves it there. Only the low 32 bits are kept, even when the
// device delivers 64.
uint32 ecx_readeeprom(ecx_contextt* context, uint16 slave, uint16 eeproma, int timeout)
{
    if (!validSlave(context, slave)) return 0;
    ecx_eeprom2master(context, slave);
    return static_cast<uint32>(ecx_readeepromFP(context, context->slavelist[slave].configadr, eeproma, timeout));
}

// First half of a split read: it issues the command without waiting for the data, which
// ecx_readeeprom2 collects later. The caller can start reads on several slaves and let them work
// in parallel.
void ecx_readeeprom1(ecx_contextt* context, uint16 slave, uint16 eeproma)
{
    if (!validSlave(context, slave)) return;
    const uint16 adr = context->slavelist[slave].configadr;
    uint16 status = 0;
    if (!waitNotBusy(context, kFixed, adr, &status, EC_TIMEOUTEEP)) return;
    clearErrors(context, kFixed, adr, status);
    issueRead(context, kFixed, adr, eeproma);
}

uint32 ecx_readeeprom2(ecx_contextt* context, uint16 slave, int timeout)
{
    if (!validSlave(context, slave)) return 0;
    const uint16 adr = context->slavelist[slave].configadr;
    uint16 status = 0;
    if (!waitNotBusy(context, kFixed, adr, &status, timeout)) return 0;
    // Unlike readWord there is no repeat here, since the word address is no longer known; a NACK
    // or error simply gives 0.
    if (status & (EC_ESTAT_NACK | EC_ESTAT_EMASK)) return 0;
    uint8 data[4] = {};
    if (ecx_FPRD(&context->port, adr, ECT_REG_EEPDAT, sizeof data, data, EC_TIMEOUTRET) <= 0) return 0;
    return ep::loadLe32(data);
}

// Returns one byte by byte address, from the cache if present. A bad address, a bad slave or a
// failed read gives 0xFF; a failed read is not cached, so the next call tries the device again.
uint8 ecx_siigetbyte(ecx_contextt* context, uint16 slave, uint16 address)
{
    if (address >= EC_MAXEEPBUF || !validSlave(context, slave)) return 0xFF;
    // The cache belongs to a single slave. Clearing the bitmap is enough to drop the old contents,
    // because esibuf is read only where a bit is set.
    if (slave != context->esislave) {
        std::memset(context->esimap, 0, sizeof context->esimap);
        context->esislave = slave;
    }
    // One bit per byte, 32 to a map word: address 37 is bit 5 of esimap[1].
    auto valid = [context](unsigned a) { return (context->esimap[a >> 5] >> (a & 31)) & 1u; };
    if (valid(address)) return context->esibuf[address];

    ecx_eeprom2master(context, slave);
    const uint16 word = static_cast<uint16>(address >> 1);
    uint8 data[8];
    const int count = readWord(context, kFixed, context->slavelist[slave].configadr, word, EC_TIMEOUTEEP, data);
    if (count == 0) return 0xFF;
    // The device reads from a word boundary, so the block may start one byte early. Address 37 is
    // word 18, and a 4-byte read fills bytes 36 to 39.
    const unsigned first = static_cast<unsigned>(word) << 1;
    for (unsigned i = 0; i < static_cast<unsigned>(count) && first + i < EC_MAXEEPBUF; ++i) {
        context->esibuf[first + i] = data[i];
        context->esimap[(first + i) >> 5] |= 1u << ((first + i) & 31);
    }
    return context->esibuf[address];
}

// Walks the category headers, each a type word and a length word. The result is the byte address
// of the length word, not of the data, so callers add 2 to reach the contents; 0 means not found.
int16 ecx_siifind(ecx_contextt* context, uint16 slave, uint16 cat)
{
    if (!validSlave(context, slave)) return 0;
    return keepingOwner(context, slave, [&]() -> int16 {
        int address = ECT_SII_START << 1;
        for (;;) {
            const uint16 type = siiWord(context, slave, address);
            if (type == cat && type != ep::sii::kCategoryEnd) return static_cast<int16>(address + 2);
            if (type == ep::sii::kCategoryEnd) return 0;
            const uint16 words = siiWord(context, slave, address + 2);
            // Skips the 4 header bytes and the data, whose length is in words: a header at byte
            // 128 with length 10 puts the next one at 128 + 4 + 20 = 152.
            address += 4 + (static_cast<int>(words) << 1);
            if (address + 1 >= EC_MAXEEPBUF) return 0;
        }
    });
}

// Copies string number Sn, counted from 1, and cuts it at EC_MAXNAME characters, so str needs room
// for EC_MAXNAME + 1. It stays empty when the string is not found.
void ecx_siistring(ecx_contextt* context, char* str, uint16 slave, uint16 Sn)
{
    if (str == nullptr) return;
    str[0] = '\0';
    if (!validSlave(context, slave)) return;
    // The lambda returns a dummy 0 because keepingOwner stores the result in a variable, which
    // void would not allow.
    keepingOwner(context, slave, [&]() {
        const int16 found = ecx_siifind(context, slave, ECT_SII_STRING);
        if (found <= 0) return 0;
        // The category's end bounds the strings.
        const int end = found + 2 + (static_cast<int>(siiWord(context, slave, found)) << 1);
        int address = found + 2;
        const unsigned count = ecx_siigetbyte(context, slave, static_cast<uint16>(address++));
        if (Sn == 0 || Sn > count) return 0;
        for (unsigned i = 1; i < Sn; ++i) {
            if (address >= end) return 0;
            // Each string is a length byte followed by its characters, so a string of length 5 is
            // skipped by moving 6 bytes.
            address += 1 + ecx_siigetbyte(context, slave, static_cast<uint16>(address));
        }
        if (address >= end) return 0;
        const unsigned length = ecx_siigetbyte(context, slave, static_cast<uint16>(address++));
        unsigned out = 0;
        for (unsigned j = 0; j < length && out < EC_MAXNAME && address < end; ++j) {
            str[out++] = static_cast<char>(ecx_siigetbyte(context, slave, static_cast<uint16>(address++)));
        }
        str[out] = '\0';
        return 0;
    });
}

uint16 ecx_siiFMMU(ecx_contextt* context, uint16 slave, ec_eepromFMMUt* FMMU)
{
    FMMU->nFMMU = 0;
    FMMU->FMMU0 = FMMU->FMMU1 = FMMU->FMMU2 = FMMU->FMMU3 = 0;
    if (!validSlave(context, slave)) return 0;
    return keepingOwner(context, slave, [&]() -> uint16 {
        const int16 found = ecx_siifind(context, slave, ECT_SII_FMMU);
        FMMU->Startpos = static_cast<uint16>(found > 0 ? found : 0);
        if (found <= 0) return 0;
        // Each word holds two one-byte FMMU functions, so a length of 2 words means 4 entries. The
        // structure has fields for the first four; nFMMU may report more.
        const unsigned count = static_cast<unsigned>(siiWord(context, slave, found)) * 2;
        FMMU->nFMMU = static_cast<uint8>(count > 255 ? 255 : count);
        uint8* funcs[4] = {&FMMU->FMMU0, &FMMU->FMMU1, &FMMU->FMMU2, &FMMU->FMMU3};
        for (unsigned i = 0; i < 4 && i < count; ++i) {
            *funcs[i] = ecx_siigetbyte(context, slave, static_cast<uint16>(found + 2 + i));
        }
        return FMMU->nFMMU;
    });
}

uint16 ecx_siiSM(ecx_contextt* context, uint16 slave, ec_eepromSMt* SM)
{
    SM->nSM = 0;
    if (!validSlave(context, slave)) return 0;
    return keepingOwner(context, slave, [&]() -> uint16 {
        const int16 found = ecx_siifind(context, slave, ECT_SII_SM);
        SM->Startpos = static_cast<uint16>(found > 0 ? found : 0);
        if (found <= 0) return 0;
        // A sync manager entry takes 8 bytes, or 4 words: a length of 12 gives 3 entries. The
        // first is loaded here, the others by ecx_siiSMnext.
        const unsigned count = siiWord(context, slave, found) / 4;
        SM->nSM = static_cast<uint8>(count > 255 ? 255 : count);
        if (SM->nSM == 0) return 0;
        return ecx_siiSMnext(context, slave, SM, 0) ? SM->nSM : 0;
    });
}

uint16 ecx_siiSMnext(ecx_contextt* context, uint16 slave, ec_eepromSMt* SM, uint16 n)
{
    // Relies on nSM and Startpos as ecx_siiSM left them, so that call must come first with the
    // same structure.
    if (n >= SM->nSM || SM->Startpos == 0 || !validSlave(context, slave)) return 0;
    // The 2 skips the length word: with Startpos 200, entry 2 begins at 200 + 2 + 16 = 218.
    const int a = SM->Startpos + 2 + n * 8;
    SM->PhStart = siiWord(context, slave, a);
    SM->Plength = siiWord(context, slave, a + 2);
    SM->Creg = ecx_siigetbyte(context, slave, static_cast<uint16>(a + 4));
    SM->Sreg = ecx_siigetbyte(context, slave, static_cast<uint16>(a + 5));
    SM->Activate = ecx_siigetbyte(context, slave, static_cast<uint16>(a + 6));
    SM->PDIctrl = ecx_siigetbyte(context, slave, static_cast<uint16>(a + 7));
    return 1;
}

// Adds up the mapped bits of the PDO category chosen by t, 0 or 1, and returns the total, both per
// sync manager and per PDO in the structure.
uint32 ecx_siiPDO(ecx_contextt* context, uint16 slave, ec_eepromPDOt* PDO, uint8 t)
{
    PDO->nPDO = 0;
    PDO->Length = 0;
    std::memset(PDO->SMbitsize, 0, sizeof PDO->SMbitsize);
    if (!validSlave(context, slave) || t > 1) return 0;
    return keepingOwner(context, slave, [&]() -> uint32 {
        const int16 found = ecx_siifind(context, slave, static_cast<uint16>(ECT_SII_PDO + t));
        PDO->Startpos = static_cast<uint16>(found > 0 ? found : 0);
        if (found <= 0) return 0;
        namespace pdo = ep::sii::pdo;
        const uint16 words = siiWord(context, slave, found);
        PDO->Length = words;
        const int end = found + 2 + (static_cast<int>(words) << 1);
        int a = found + 2;
        uint32 total = 0;
        // A header is read only if it fits wholly inside the category, and the count limit
        // protects the per-PDO arrays.
        while (a + static_cast<int>(pdo::kHeaderSize) <= end && PDO->nPDO < EC_MAXEEPDO) {
            const uint16 index = siiWord(context, slave, a + pdo::kIndex);
            const unsigned entries = ecx_siigetbyte(context, slave, static_cast<uint16>(a + pdo::kEntryCount));
            const uint8 sm = ecx_siigetbyte(context, slave, static_cast<uint16>(a + pdo::kSyncManager));
            a += pdo::kHeaderSize;
            uint32 bits = 0;
            for (unsigned e = 0; e < entries && a + static_cast<int>(pdo::kEntrySize) <= end; ++e) {
                // Entry lengths are in bits, so entries of 16, 8 and 8 add 32 to this PDO.
                bits += ecx_siigetbyte(context, slave, static_cast<uint16>(a + pdo::kEntryBitLength));
                a += pdo::kEntrySize;
            }
            // A PDO without a valid sync manager is left out of the lists and totals. Its entries
            // were still walked above, as the next header follows them.
            if (sm < EC_MAXSM) {
                const uint16 n = PDO->nPDO++;
                PDO->Index[n] = index;
                PDO->SyncM[n] = sm;
                PDO->BitSize[n] = static_cast<uint16>(bits);
                PDO->SMbitsize[sm] = static_cast<uint16>(PDO->SMbitsize[sm] + bits);
                total += bits;
            }
        }
        return total;
    });
}

// Copies the EEPROM into the caller's buffer, which must hold EC_MAXEEPBUF bytes, without using or
// filling the cache. A failed read ends the copy and leaves the rest of the buffer untouched.
void ecx_esidump(ecx_contextt* context, uint16 slave, uint8* esibuf)
{
    if (!validSlave(context, slave)) return;
    ecx_eeprom2master(context, slave);
    const uint16 adr = context->slavelist[slave].configadr;
    unsigned address = 0;
    while (address + 1 < EC_MAXEEPBUF) {
        uint8 data[8];
        const int count = readWord(context, kFixed, adr, static_cast<uint16>(address >> 1), EC_TIMEOUTEEP, data);
        if (count == 0) break;
        bool end = false;
        for (int i = 0; i < count && address < EC_MAXEEPBUF; ++i) esibuf[address++] = data[i];
        // A word of 0xFFFF anywhere in the block ends the dump, but the whole block has already
        // been copied.
        for (int i = 0; i + 1 < count; i += 2) end = end || ep::loadLe16(data + i) == 0xFFFF;
        if (end) break;
    }
}

}
