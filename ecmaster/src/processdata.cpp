/*
 * Exchanges a group's process data with the slaves in two halves. Sending cuts the logical range
 * into frames and records each one on context->idxstack; receiving walks that stack, copies inputs
 * back, adds up the working counters, frees the indexes and empties the stack. The recorded data
 * pointers are written to on receive, so the process image must stay in place between the two
 * calls. The stack belongs to the context, not to a group, so a receive collects whatever has been
 * sent since the last one.
 */
#include "ecmaster/processdata.h"

#include <algorithm>
#include <cstring>

#include "ecmaster/base.h"
#include "ecprotocol/Protocol.hpp"

namespace ep = ecprotocol;

namespace {

constexpr uint16 kDcLength = 8;

// Appends the DC datagram; gives its data offset in the answer.
uint16 addDcDatagram(ecx_contextt* context, uint8 idx, const ec_groupt& group)
{
    ecx_portt* port = &context->port;
    uint8 time[kDcLength];
    ep::storeLe64(time, static_cast<uint64>(context->DCtime));
    if (context->DCtimeBRW) {
        return ecx_adddatagram(port, port->txbuf[idx], EC_CMD_BRW, idx, FALSE, 0x0000, ECT_REG_DCSYSTIME, kDcLength,
                               time);
    }
    // FRMW reads the clock of the slave with this address and writes it to the slaves behind it. A
    // DCnext outside the slave list gives address 0.
    const uint16 reference = group.DCnext < EC_MAXSLAVE ? context->slavelist[group.DCnext].configadr : 0;
    return ecx_adddatagram(port, port->txbuf[idx], EC_CMD_FRMW, idx, FALSE, reference, ECT_REG_DCSYSTIME, kDcLength,
                           time);
}

void push(ecx_contextt* context, uint8 idx, uint8* data, uint16 length, uint16 dcOffset, uint8 command)
{
    ec_idxstackT& stack = context->idxstack;
    if (stack.pushed >= EC_MAXBUF) return;
    stack.idx[stack.pushed] = idx;
    stack.data[stack.pushed] = data;
    stack.length[stack.pushed] = length;
    stack.dcoffset[stack.pushed] = dcOffset;
    stack.type[stack.pushed] = command;
    stack.pushed++;
}

// Sends [address, address + length) of the logical space in frames of the
// group's segments, from segment `segment` with `used` bytes of it taken.
void sendRange(ecx_contextt* context, const ec_groupt& group, uint8 command, uint32 address, uint8* data,
               uint32 length, uint16 segment, uint32 used, bool* dcPending)
{
    ecx_portt* port = &context->port;
    while (length > 0 && context->idxstack.pushed < EC_MAXBUF) {
        uint32 room = segment < EC_MAXIOSEGMENTS ? group.IOsegment[segment] : 0;
        room = room > used ? room - used : 0;
        // The last segment, or one without room, takes all that is left. With segments of 1000 and
        // 300 and a length of 1300, the chunks are 1000 and 300, as far as the cap below allows;
        // starting with 200 bytes used, the first would be 800.
        if (room == 0 || segment + 1u >= group.nsegments) room = std::max<uint32>(room, length);
        uint32 chunk = std::min<uint32>(room, length);
        // The frame that carries the DC datagram gives up data space for it.
        const uint32 maxChunk = EC_MAXLRWDATA - (*dcPending ? EC_FIRSTDCDATAGRAM : 0);
        chunk = std::min(chunk, maxChunk);
        const uint8 idx = ecx_getindex(port);
        ecx_setupdatagram(port, port->txbuf[idx], command, idx, static_cast<uint16>(address & 0xFFFF),
                          static_cast<uint16>(address >> 16), static_cast<uint16>(chunk), data);
        uint16 dcOffset = 0;
        // The flag belongs to the caller and is shared by its LRD and LWR ranges, so one send
        // carries at most one DC datagram.
        if (*dcPending) {
            dcOffset = addDcDatagram(context, idx, group);
            *dcPending = false;
        }
        ecx_outframe_red(port, idx);
        push(context, idx, data, static_cast<uint16>(chunk), dcOffset, command);
        address += chunk;
        data += chunk;
        length -= chunk;
        ++segment;
        used = 0;
    }
}

}  // namespace

extern "C" {

int ecx_send_processdata_group(ecx_contextt* context, uint8 group)
{
    if (group >= EC_MAXGROUP) return 0;
    const ec_groupt& g = context->grouplist[group];
    if (g.Obytes + g.Ibytes == 0) return 0;
    bool dcPending = g.hasdc != 0;
    if (g.blockLRW) {
        if (g.Ibytes) {
            // Inputs follow the outputs in the logical space: with 100 output bytes they start at
            // logstartaddr + 100. Isegment and Ioffset say where in the segments that point lies.
            sendRange(context, g, EC_CMD_LRD, g.logstartaddr + g.Obytes, g.inputs, g.Ibytes, g.Isegment, g.Ioffset,
                      &dcPending);
        }
        if (g.Obytes) sendRange(context, g, EC_CMD_LWR, g.logstartaddr, g.outputs, g.Obytes, 0, 0, &dcPending);
    } else {
        // One pointer serves the whole LRW range, so when a group has both, its inputs must
        // directly follow its outputs in memory.
        uint8* data = g.Obytes ? g.outputs : g.inputs;
        sendRange(context, g, EC_CMD_LRW, g.logstartaddr, data, g.Obytes + g.Ibytes, 0, 0, &dcPending);
    }
    return 1;
}

int ecx_receive_processdata_group(ecx_contextt* context, uint8 group, int timeout)
{
    (void)group;
    ecx_portt* port = &context->port;
    ec_idxstackT& stack = context->idxstack;
    int wkc = 0;
    bool received = false;
    for (int pos = stack.pulled; pos < stack.pushed && pos < EC_MAXBUF; ++pos) {
        const uint8 idx = stack.idx[pos];
        // The timeout applies to each frame, not to the call: three missing frames at 2000 us can
        // take 6000 us.
        const int frameWkc = ecx_waitinframe(port, idx, timeout);
        if (frameWkc > EC_NOFRAME) {
            received = true;
            const uint8* answer = port->rxbuf[idx];
            const uint8 command = answer[EC_CMDOFFSET];
            const uint16 length = stack.length[pos];
            const uint16 dcOffset = stack.dcoffset[pos];
            // With a DC datagram behind it, the frame's counter is the DC one.
            const int dataWkc = dcOffset > 0 ? ep::loadLe16(answer + EC_HEADERSIZE + length) : frameWkc;
            if (command == stack.type[pos] && (command == EC_CMD_LRD || command == EC_CMD_LRW)) {
                // For LRW this copies the whole range back, the output part included.
                std::memcpy(stack.data[pos], answer + EC_HEADERSIZE, length);
                wkc += dataWkc;
            } else if (command == stack.type[pos] && command == EC_CMD_LWR) {
                // In an LRW a slave counts 1 for reading and 2 for writing. Doubling the LWR
                // counter gives the same sum for split commands: a slave with both directions
                // yields 1 + 1 * 2 = 3 either way.
                wkc += dataWkc * 2;
            }
            if (dcOffset > 0 && !context->DCtimeBRW && dcOffset + kDcLength <= EC_BUFSIZE) {
                context->DCtime = static_cast<int64>(ep::loadLe64(answer + dcOffset));
            }
        }
        // Done for missing frames too, or their indexes would stay taken. An answer that comes
        // later finds the index no longer in flight and is dropped.
        ecx_setbufstat(port, idx, EC_BUF_EMPTY);
    }
    stack.pushed = 0;
    stack.pulled = 0;
    // EC_NOFRAME means that no frame at all came back. If only some are lost, the sum is merely
    // lower, so callers have to compare it with the value they expect.
    return received ? wkc : EC_NOFRAME;
}

int ecx_send_processdata(ecx_contextt* context)
{
    return ecx_send_processdata_group(context, 0);
}

int ecx_receive_processdata(ecx_contextt* context, int timeout)
{
    return ecx_receive_processdata_group(context, 0, timeout);
}

}
