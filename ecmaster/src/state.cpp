/*
 * Requests and reads the slaves' AL states. Entry 0 of slavelist stands for all slaves together:
 * writing or checking it uses broadcasts, and ecx_readstate stores the combined result there. The
 * low four bits of a status are the state; the bits above, such as the error flag, stay in the
 * stored value except in the combined minimum.
 */
#include "ecmaster/state.h"

#include <algorithm>

#include "ecmaster/base.h"
#include "ecprotocol/Protocol.hpp"

namespace ep = ecprotocol;

namespace {

constexpr int kBatch = 64;

// A broadcast read ORs the answers of all slaves, so 0x03 could be boot or a mix of INIT (1) and
// PRE_OP (2); it is therefore not accepted as a single state.
bool singleState(uint16 state)
{
    return state == EC_STATE_INIT || state == EC_STATE_PRE_OP || state == EC_STATE_SAFE_OP ||
           state == EC_STATE_OPERATIONAL;
}

}  // namespace

extern "C" {

int ecx_writestate(ecx_contextt* context, uint16 slave)
{
    if (slave >= EC_MAXSLAVE) return 0;
    const uint16 state = context->slavelist[slave].state;
    if (slave == 0) {
        uint8 word[2];
        ep::storeLe16(word, state);
        return ecx_BWR(&context->port, 0x0000, ECT_REG_ALCTL, sizeof word, word, EC_TIMEOUTRET3);
    }
    return ecx_FPWRw(&context->port, context->slavelist[slave].configadr, ECT_REG_ALCTL, state, EC_TIMEOUTRET3);
}

uint16 ecx_statecheck(ecx_contextt* context, uint16 slave, uint16 reqstate, int timeout)
{
    if (slave > context->slavecount || slave >= EC_MAXSLAVE) return 0;
    ec_slavet& device = context->slavelist[slave];
    osal_timert timer;
    osal_timer_start(&timer, static_cast<uint32>(timeout > 0 ? timeout : 0));
    uint16 state = 0;
    do {
        if (slave == 0) {
            uint8 word[2] = {};
            ecx_BRD(&context->port, 0x0000, ECT_REG_ALSTAT, sizeof word, word, EC_TIMEOUTRET);
            state = ep::loadLe16(word);
        } else {
            uint8 status[6] = {};
            // The status word is at offset 0 and its code at offset 4 of this block. If the read
            // fails, status is meant to stay zero, which matches no real state, and the loop tries
            // again.
            if (ecx_FPRD(&context->port, device.configadr, ECT_REG_ALSTAT, sizeof status, status, EC_TIMEOUTRET) > 0) {
                device.ALstatuscode = ep::loadLe16(status + 4);
            }
            state = ep::loadLe16(status);
        }
        // The error flag is ignored here: 0x14 satisfies a request for 0x04, and the stored state
        // still shows 0x14.
        if ((state & 0x0F) == reqstate) break;
        if (osal_timer_is_expired(&timer)) break;
        osal_usleep(1000);
    } while (true);
    device.state = state;
    return state & 0x0F;
}

int ecx_readstate(ecx_contextt* context)
{
    const int count = std::clamp(context->slavecount, 0, EC_MAXSLAVE - 1);
    uint8 word[2] = {};
    const int wkc = ecx_BRD(&context->port, 0x0000, ECT_REG_ALSTAT, sizeof word, word, EC_TIMEOUTRET);
    const uint16 all = ep::loadLe16(word);
    // One broadcast settles it only if at least count slaves answered and the ORed value is a
    // single state without error flag. Mixed 0x04 and 0x08 give 0x0C and lead to the individual
    // reads below.
    if (wkc >= count && singleState(all)) {
        for (int slave = 0; slave <= count; ++slave) {
            context->slavelist[slave].state = all;
            context->slavelist[slave].ALstatuscode = 0;
        }
        return all;
    }
    uint16 lowest = 0xFF;
    uint16 codes = 0;
    // Batches fit the fixed arrays: 150 slaves are read as 64, 64 and 22.
    for (int first = 1; first <= count; first += kBatch) {
        const int n = std::min(kBatch, count - first + 1);
        uint16 addresses[kBatch];
        ec_alstatust status[kBatch] = {};
        for (int i = 0; i < n; ++i) addresses[i] = context->slavelist[first + i].configadr;
        ecx_FPRD_multi(context, n, addresses, status, EC_TIMEOUTRET3);
        for (int i = 0; i < n; ++i) {
            ec_slavet& device = context->slavelist[first + i];
            device.state = status[i].alstatus;
            device.ALstatuscode = status[i].alstatuscode;
            codes |= device.ALstatuscode;
            // The minimum is taken without the error flag, so a slave at 0x12 counts as 2.
            lowest = std::min<uint16>(lowest, device.state & 0x0F);
        }
    }
    // Without slaves the starting value 0xFF would otherwise be returned as a state.
    if (count == 0) lowest = 0;
    context->slavelist[0].ALstatuscode = codes;
    context->slavelist[0].state = lowest;
    return lowest;
}

}
