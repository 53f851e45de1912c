// The PDO mapping of a device read over CoE.

#include <algorithm>
#include <cstring>

#include "ecmaster/coe.h"
#include "ecmaster/errors.h"
#include "ecprotocol/Protocol.hpp"

namespace ep = ecprotocol;

namespace {

// Passed to each upload below, so one read of a mapping with many entries can wait this long once
// per entry.
constexpr int kTimeout = EC_TIMEOUTRXM;

// One value of up to 4 bytes; false when the upload failed.
bool readValue(ecx_contextt* context, uint16 slave, uint16 index, uint8 sub, int width, uint32* value)
{
    // Starts at zero because a narrow upload fills only the low bytes: a one-byte answer of 05
    // then decodes as 5, with the upper three bytes still zero.
    uint8 data[4] = {};
    int size = width;
    if (ecx_SDOread(context, slave, index, sub, FALSE, &size, data, kTimeout) <= 0) return false;
    *value = ep::loadLe32(data);
    return true;
}

// Bits of the PDOs assigned by one assignment object.
uint32 readAssignment(ecx_contextt* context, uint16 slave, uint16 assignment)
{
    uint32 count = 0;
    // A count that cannot be read gives 0 bits, the same result as an empty assignment; applyType
    // treats both as no process data.
    if (!readValue(context, slave, assignment, 0, 1, &count)) return 0;
    uint32 bits = 0;
    // The counter is wider than the subindex it is cast to. With a count of 255 an 8-bit counter
    // would wrap to 0 and the loop would not end.
    for (uint32 n = 1; n <= count && n <= 0xFF; ++n) {
        uint32 pdo = 0;
        if (!readValue(context, slave, assignment, static_cast<uint8>(n), 2, &pdo) || pdo == 0) continue;
        uint32 entries = 0;
        if (!readValue(context, slave, static_cast<uint16>(pdo), 0, 1, &entries)) continue;
        for (uint32 e = 1; e <= entries && e <= 0xFF; ++e) {
            uint32 mapping = 0;
            if (readValue(context, slave, static_cast<uint16>(pdo), static_cast<uint8>(e), 4, &mapping)) {
                // The low byte of a mapping entry is its length in bits; the upper bytes name the
                // object. An entry of 0x60000108 adds 8.
                bits += mapping & 0xFF;
            }
        }
    }
    return bits;
}

// The same with complete access: one upload of the assignment, one per PDO.
uint32 readAssignmentCA(ecx_contextt* context, uint16 slave, int thread, uint16 assignment)
{
    // The buffer belongs to the thread number, so concurrent callers must pass different ones.
    // Clearing it keeps entries of an earlier device out of this result.
    ec_PDOassignt& assign = context->PDOassign[thread];
    std::memset(&assign, 0, sizeof assign);
    int size = sizeof assign;
    if (ecx_SDOread(context, slave, assignment, 0, TRUE, &size, &assign, kTimeout) <= 0 || size < 2) return 0;
    // The count a device reports is capped by what arrived: 2 header bytes, then 2 bytes per PDO
    // index. With 6 bytes received at most 2 indexes are used, even if the device claims 8.
    const int pdos = std::min<int>(assign.n, (size - 2) / 2);
    uint32 bits = 0;
    for (int n = 0; n < pdos; ++n) {
        const uint16 pdo = ep::loadLe16(reinterpret_cast<const uint8*>(&assign.index[n]));
        if (pdo == 0) continue;
        ec_PDOdesct& desc = context->PDOdesc[thread];
        // The same buffer serves each PDO in turn, so its bits must be added up before the next
        // upload.
        std::memset(&desc, 0, sizeof desc);
        int descSize = sizeof desc;
        if (ecx_SDOread(context, slave, pdo, 0, TRUE, &descSize, &desc, kTimeout) <= 0 || descSize < 2) continue;
        // Entries are 4 bytes each behind the 2-byte header, so 10 received bytes hold two.
        const int entries = std::min<int>(desc.n, (descSize - 2) / 4);
        for (int e = 0; e < entries; ++e) bits += ep::loadLe32(reinterpret_cast<const uint8*>(&desc.PDO[e])) & 0xFF;
    }
    return bits;
}

// Stores the type of sync manager sm and, for process data, its length and bits.
void applyType(ecx_contextt* context, uint16 slave, int thread, int sm, uint8 type, bool completeAccess,
               uint32* Osize, uint32* Isize)
{
    ec_slavet& device = context->slavelist[slave];
    device.SMtype[sm] = type;
    // Type 0 means the sync manager is unused, so its flags are masked; the other types leave them
    // alone.
    if (type == 0) device.SM[sm].SMflags &= EC_SMENABLEMASK;
    // Only type 3 (outputs) and type 4 (inputs) carry process data. Mailbox types end here with
    // their configured length intact.
    if (type != 3 && type != 4) return;
    const uint16 assignment = static_cast<uint16>(ECT_SDO_PDOASSIGN + sm);
    const uint32 bits = completeAccess ? readAssignmentCA(context, slave, thread, assignment)
                                       : readAssignment(context, slave, assignment);
    // Without mapped bits the length already held for this sync manager stays in force.
    if (bits == 0) return;
    // The length is rounded up to whole bytes while the totals stay in bits: 12 bits give a length
    // of 2, yet two such sync managers add 24 bits to the total.
    device.SM[sm].SMlength = static_cast<uint16>((bits + 7) / 8);
    (type == 3 ? *Osize : *Isize) += bits;
}

// Guards the indexing of slavelist and of the per-thread buffers. Slave 0 is refused because it
// stands for no single device.
bool usable(const ecx_contextt* context, uint16 slave, int thread)
{
    return slave > 0 && slave < EC_MAXSLAVE && slave <= context->slavecount && thread >= 0 && thread < EC_MAX_MAPT;
}

}  // namespace

extern "C" {

int ecx_readPDOmap(ecx_contextt* context, uint16 Slave, uint32* Osize, uint32* Isize)
{
    const int Thread_n = 0;
    *Osize = 0;
    *Isize = 0;
    if (!usable(context, Slave, Thread_n)) return 0;
    uint32 count = 0;
    if (!readValue(context, Slave, ECT_SDO_SMCOMMTYPE, 0, 1, &count) || count <= 2) return 0;
    if (count > EC_MAXSM) {
        ecx_packeterror(context, Slave, 0, 0, 10);
        count = EC_MAXSM;
    }
    uint8 add = 0;
    for (uint32 sm = 2; sm < count; ++sm) {
        uint32 value = 0;
        if (!readValue(context, Slave, ECT_SDO_SMCOMMTYPE, static_cast<uint8>(sm + 1), 1, &value)) continue;
        uint8 type = static_cast<uint8>(value);
        // Devices that count the types from 0.
        if (sm == 2 && type == 2) add = 1;
        if (type) type = static_cast<uint8>(type + add);
        // Devices that leave the process-data types unset.
        if (sm == 2 && type == 0) type = 3;
        if (sm == 3 && type == 0) type = 4;
        applyType(context, Slave, Thread_n, static_cast<int>(sm), type, false, Osize, Isize);
    }
    return (*Osize > 0 || *Isize > 0) ? 1 : 0;
}

// Takes the types from a single upload and follows the steps of ecx_readPDOmap, except that a type
// of 0 is kept as unused instead of being replaced by 3 or 4.
int ecx_readPDOmapCA(ecx_contextt* context, uint16 Slave, int Thread_n, uint32* Osize, uint32* Isize)
{
    *Osize = 0;
    *Isize = 0;
    if (!usable(context, Slave, Thread_n)) return 0;
    ec_SMcommtypet& types = context->SMcommtype[Thread_n];
    std::memset(&types, 0, sizeof types);
    int size = sizeof types;
    if (ecx_SDOread(context, Slave, ECT_SDO_SMCOMMTYPE, 0, TRUE, &size, &types, kTimeout) <= 0 || size < 2) {
        return 0;
    }
    // One byte per type follows the 2-byte header, so the received size caps the reported count.
    int count = std::min<int>(types.n, size - 2);
    if (count <= 2) return 0;
    if (count > EC_MAXSM) {
        ecx_packeterror(context, Slave, 0, 0, 10);
        count = EC_MAXSM;
    }
    uint8 add = 0;
    for (int sm = 2; sm < count; ++sm) {
        uint8 type = types.SMtype[sm];
        if (sm == 2 && type == 2) add = 1;
        if (type) type = static_cast<uint8>(type + add);
        applyType(context, Slave, Thread_n, sm, type, true, Osize, Isize);
    }
    return (*Osize > 0 || *Isize > 0) ? 1 : 0;
}

}
