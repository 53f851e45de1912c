#include "ecmaster/dc.h"

#include <initializer_list>

#include "ecmaster/base.h"
#include "ecprotocol/Protocol.hpp"

namespace ep = ecprotocol;

namespace {

constexpr int64 kEpochOffsetSeconds = 946684800;  // 1970-01-01 to 2000-01-01
// 100 ms, the lead given to a start time so that it still lies ahead once the registers are
// written.
constexpr int64 kSyncDelayNs = 100000000;

bool active(const ec_slavet& device, int port)
{
    return (device.activeports >> port) & 1;
}

int32 portTime(const ec_slavet& device, int port)
{
    switch (port) {
    case 0: return device.DCrtA;
    case 1: return device.DCrtB;
    case 2: return device.DCrtC;
    case 3: return device.DCrtD;
    default: return 0;
    }
}

// The active port before `port` in the processing order 0 -> 3 -> 1 -> 2 -> 0.
int previousPort(const ec_slavet& device, int port)
{
    // Each row walks backwards from its port. For port 0 with only 0 and 1 active, 2 is skipped
    // and 1 returned. With no other active port the port itself is returned, which makes time
    // differences zero.
    static constexpr int kBefore[4][3] = {{2, 1, 3}, {3, 0, 2}, {1, 3, 0}, {0, 2, 1}};
    if (port < 0 || port > 3) return port;
    for (int candidate : kBefore[port]) {
        if (active(device, candidate)) return candidate;
    }
    return port;
}

// Takes the parent's next free port in the order 3, 1, 2, 0.
int consumeParentPort(ec_slavet& parent)
{
    // Clears the bit it takes, so successive calls hand successive branches their ports. With none
    // left it returns 0.
    for (int port : {3, 1, 2, 0}) {
        if (parent.consumedports & (1 << port)) {
            parent.consumedports = static_cast<uint8>(parent.consumedports & ~(1 << port));
            return port;
        }
    }
    return 0;
}

// Nanoseconds since 2000-01-01, the epoch of the distributed clocks; a wall time of 946684801 s
// gives 1000000000.
int64 masterTimeNs()
{
    const ec_timet now = osal_wall_time();
    return (static_cast<int64>(now.tv_sec) - kEpochOffsetSeconds) * 1000000000 + now.tv_nsec;
}

int readInt32(ecx_contextt* context, uint16 adr, uint16 reg)
{
    // Starts zeroed, so bytes the read does not fill count as zero.
    uint8 data[4] = {};
    ecx_FPRD(&context->port, adr, reg, sizeof data, data, EC_TIMEOUTRET);
    return static_cast<int32>(ep::loadLe32(data));
}

// Sends the lowest length bytes, least significant first; length must not exceed 8.
void writeLe(ecx_contextt* context, uint16 adr, uint16 reg, uint64 value, uint16 length)
{
    uint8 data[8];
    ep::storeLe64(data, value);
    ecx_FPWR(&context->port, adr, reg, length, data, EC_TIMEOUTRET);
}

void measure(ecx_contextt* context, uint16 slave, int64 masterTime)
{
    ec_slavet& device = context->slavelist[slave];
    const uint16 adr = device.configadr;
    device.DCrtA = readInt32(context, adr, ECT_REG_DCTIME0);
    uint8 local[8] = {};
    ecx_FPRD(&context->port, adr, ECT_REG_DCSOF, sizeof local, local, EC_TIMEOUTRET);
    // What must be added to the local clock to reach master time: local 400 and master 1000 give
    // 600.
    const int64 offset = masterTime - static_cast<int64>(ep::loadLe64(local));
    writeLe(context, adr, ECT_REG_DCSYSOFFSET, static_cast<uint64>(offset), 8);
    device.DCrtB = readInt32(context, adr, ECT_REG_DCTIME1);
    device.DCrtC = readInt32(context, adr, ECT_REG_DCTIME2);
    device.DCrtD = readInt32(context, adr, ECT_REG_DCTIME3);

    // The entry port latched first; ports in the order 0, 3, 1, 2.
    int entry = -1;
    for (int port : {0, 3, 1, 2}) {
        // The strict comparison keeps the earlier port in this order when two times are equal.
        if (active(device, port) && (entry < 0 || portTime(device, port) < portTime(device, entry))) entry = port;
    }
    if (entry < 0) entry = 0;
    device.entryport = static_cast<uint8>(entry);
    // The entry port leads upstream, so it must not be handed to a child.
    device.consumedports = static_cast<uint8>(device.consumedports & ~(1 << entry));
}

// Computes and writes the delay from the reference clock. Needs measure to have run for this
// device and its upstream clock. With no clock upstream the function returns early and pdelay is
// left alone.
void propagationDelay(ecx_contextt* context, uint16 slave)
{
    ec_slavet& device = context->slavelist[slave];
    // The DC parent: up the parent links to the master or a DC device.
    uint16 child = slave;
    uint16 parent = device.parent;
    // child ends as the link directly below the clock found, which the dt2 test needs.
    while (parent != 0 && parent < EC_MAXSLAVE && !context->slavelist[parent].hasdc) {
        child = parent;
        parent = context->slavelist[parent].parent;
    }
    if (parent == 0 || parent >= EC_MAXSLAVE) return;
    ec_slavet& up = context->slavelist[parent];
    device.parentport = static_cast<uint8>(consumeParentPort(up));
    if (up.topology == 1) device.parentport = up.entryport;

    // dt3 is the round trip seen by the parent, dt1 the part spent behind this device. Half the
    // difference is the one-way trip: dt3 = 1000 and dt1 = 400 give 300.
    const int32 dt3 = portTime(up, device.parentport) - portTime(up, previousPort(up, device.parentport));
    int32 dt1 = 0;
    if (device.topology > 1) {
        dt1 = portTime(device, previousPort(device, device.entryport)) - portTime(device, device.entryport);
    }
    if (dt1 > dt3) dt1 = -dt1;
    int32 dt2 = 0;
    // If child does not directly follow the parent, the frame first ran through the parent's
    // earlier branches, and that time is added.
    if (child - parent > 1) {
        dt2 = portTime(up, previousPort(up, device.parentport)) - portTime(up, up.entryport);
        if (dt2 < 0) dt2 = -dt2;
    }
    device.pdelay = (dt3 - dt1) / 2 + dt2 + up.pdelay;
    writeLe(context, device.configadr, ECT_REG_DCSYSDELAY, static_cast<uint32>(device.pdelay), 4);
}

void programSync(ecx_contextt* context, uint16 slave, uint8 activation, uint32 cycle, uint32 startCycle,
                 int32 shift, const uint32* cycle1)
{
    if (slave == 0 || slave >= EC_MAXSLAVE || slave > context->slavecount) return;
    ec_slavet& device = context->slavelist[slave];
    const uint16 adr = device.configadr;
    uint8 zero = 0;
    // Sync output is switched off while its times change; the activation write comes last, once
    // start and cycle times are in place.
    ecx_FPWR(&context->port, adr, ECT_REG_DCSYNCACT, 1, &zero, EC_TIMEOUTRET);
    ecx_FPWR(&context->port, adr, ECT_REG_DCCUC, 1, &zero, EC_TIMEOUTRET);
    uint8 now[8] = {};
    ecx_FPRD(&context->port, adr, ECT_REG_DCSYSTIME, sizeof now, now, EC_TIMEOUTRET);
    const int64 t1 = static_cast<int64>(ep::loadLe64(now));
    int64 start = 0;
    if (startCycle > 0) {
        // Rounds to a cycle boundary at least the lead time ahead, then shifts. With t1 =
        // 250500000, a cycle of 1000000 and no shift, 350500000 rounds down to 350000000 and one
        // cycle more gives 351000000.
        start = ((t1 + kSyncDelayNs) / startCycle) * startCycle + startCycle + shift;
    } else {
        start = t1 + kSyncDelayNs + shift;
    }
    writeLe(context, adr, ECT_REG_DCSTART0, static_cast<uint64>(start), 8);
    writeLe(context, adr, ECT_REG_DCCYCLE0, cycle, 4);
    if (cycle1 != nullptr) writeLe(context, adr, ECT_REG_DCCYCLE1, *cycle1, 4);
    ecx_FPWR(&context->port, adr, ECT_REG_DCSYNCACT, 1, &activation, EC_TIMEOUTRET);
    device.DCactive = activation != 0;
    device.DCshift = shift;
    device.DCcycle = static_cast<int32>(cycle);
}

}  // namespace

extern "C" {

// Returns whether any device has a distributed clock. Topology, parents and active ports must
// already be known from ecx_config_init.
boolean ecx_configdc(ecx_contextt* context)
{
    context->slavelist[0].hasdc = FALSE;
    context->grouplist[0].hasdc = FALSE;
    uint8 zero[4] = {};
    ecx_BWR(&context->port, 0x0000, ECT_REG_DCTIME0, sizeof zero, zero, EC_TIMEOUTRET);  // latch receive times
    // Read once right after the latch, so all devices are aligned to the same instant.
    const int64 masterTime = masterTimeNs();
    uint16 previous = 0;
    uint16 heldParent = 0;
    const int count = context->slavecount < EC_MAXSLAVE ? context->slavecount : EC_MAXSLAVE - 1;
    for (uint16 slave = 1; slave <= count; ++slave) {
        ec_slavet& device = context->slavelist[slave];
        device.consumedports = device.activeports;
        if (device.hasdc) {
            if (!context->slavelist[0].hasdc) {
                context->slavelist[0].hasdc = TRUE;
                context->slavelist[0].DCnext = slave;
                device.DCprevious = 0;
                ec_groupt& group = context->grouplist[device.group < EC_MAXGROUP ? device.group : 0];
                group.hasdc = TRUE;
                group.DCnext = slave;
            } else {
                context->slavelist[previous].DCnext = slave;
                device.DCprevious = previous;
            }
            previous = slave;
            measure(context, slave, masterTime);
            propagationDelay(context, slave);
        } else {
            device.DCrtA = device.DCrtB = device.DCrtC = device.DCrtD = 0;
            const uint16 parent = device.parent;
            // A branch without DC devices still takes a port of its root.
            if (parent > 0 && parent < EC_MAXSLAVE && context->slavelist[parent].topology > 2) heldParent = parent;
            // The port is taken at the end of the branch: if device 2 has topology 3 and its child
            // 3 is a clockless end device, one port of device 2 is used up there, and device 4
            // gets the next.
            if (heldParent && device.topology == 1) {
                consumeParentPort(context->slavelist[heldParent]);
                heldParent = 0;
            }
        }
    }
    return context->slavelist[0].hasdc;
}

void ecx_dcsync0(ecx_contextt* context, uint16 slave, boolean act, uint32 CyclTime, int32 CyclShift)
{
    programSync(context, slave, act ? 3 : 0, CyclTime, CyclTime, CyclShift, nullptr);
}

void ecx_dcsync01(ecx_contextt* context, uint16 slave, boolean act, uint32 CyclTime0, uint32 CyclTime1,
                  int32 CyclShift)
{
    // The start must fit the combined cycle of both pulses: 1000 and 3000 give (3 + 1) * 1000 =
    // 4000. A zero CyclTime0 avoids the division and selects the unrounded start.
    const uint32 trueCycle = CyclTime0 > 0 ? (CyclTime1 / CyclTime0 + 1) * CyclTime0 : 0;
    programSync(context, slave, act ? 7 : 0, CyclTime0, trueCycle, CyclShift, &CyclTime1);
}

}
