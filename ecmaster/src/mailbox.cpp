#include "ecmaster/mailbox.h"

#include <cstring>

#include "ecmaster/base.h"
#include "ecmaster/errors.h"
#include "ecprotocol/Protocol.hpp"

namespace ep = ecprotocol;

namespace {

constexpr uint32 kLocalDelayUs = 200;

// Slave 0 is refused. Both lengths must be non-zero and fit the EC_MAXMBX buffer, because
// transfers use the full configured length.
bool hasMailbox(const ecx_contextt* context, uint16 slave)
{
    if (slave == 0 || slave >= EC_MAXSLAVE || slave > context->slavecount) return false;
    const ec_slavet& device = context->slavelist[slave];
    return device.mbx_l > 0 && device.mbx_l <= EC_MAXMBX && device.mbx_rl > 0 && device.mbx_rl <= EC_MAXMBX;
}

// Reads the SM1 status byte; -1 when the read failed.
int readMailboxStatus(ecx_contextt* context, uint16 configadr, int timeout)
{
    uint8 status = 0;
    int wkc = ecx_FPRD(&context->port, configadr, ECT_REG_SM1STAT, 1, &status, timeout);
    return wkc > 0 ? status : -1;
}

// Asks the device to repeat its last mail (toggle of the repeat bit and wait
// for the acknowledge); true when the device followed.
bool repeatRequest(ecx_contextt* context, uint16 configadr, int timeout)
{
    // The three registers are adjacent, so one read covers them; sm1[1] is the activate byte. The
    // XOR below flips just the repeat bit and keeps the others, such as the enable bit.
    uint8 sm1[3] = {};  // status, activate, PDI control
    if (ecx_FPRD(&context->port, configadr, ECT_REG_SM1STAT, 3, sm1, EC_TIMEOUTRET) <= 0) return false;
    uint8 activate = static_cast<uint8>(sm1[1] ^ ep::sm::kActivateRepeat);
    if (ecx_FPWR(&context->port, configadr, ECT_REG_SM1ACT, 1, &activate, EC_TIMEOUTRET) <= 0) return false;
    osal_timert timer;
    osal_timer_start(&timer, static_cast<uint32>(timeout));
    // The device acknowledges by bringing its bit to the same value as the request bit, so the XOR
    // of both bytes must be zero there. It is the match that counts, not a fixed 1 or 0.
    do {
        uint8 control = 0;
        if (ecx_FPRD(&context->port, configadr, ECT_REG_SM1CONTR, 1, &control, EC_TIMEOUTRET) > 0 &&
            ((control ^ activate) & ep::sm::kPdiRepeatAck) == 0) {
            return true;
        }
        osal_usleep(kLocalDelayUs);
    } while (!osal_timer_is_expired(&timer));
    return false;
}

// A mail that is for the master's bookkeeping only; true when it was handled.
bool handledOutOfBand(ecx_contextt* context, uint16 slave, const uint8* mbx, uint16 length)
{
    namespace mb = ep::mailbox;
    const uint8 type = mbx[mb::kTypeOffset] & mb::kTypeMask;
    if (type == ECT_MBXT_ERR) {
        // The detail code is the second word of the error data; a mail too short to hold it is
        // reported with detail 0.
        ecx_mbxerror(context, slave, length >= 4 ? ep::loadLe16(mbx + mb::kHeaderSize + 2) : 0);
        return true;
    }
    if (type == ECT_MBXT_COE && length >= 2 &&
        (ep::loadLe16(mbx + mb::kHeaderSize) >> ep::coe::kServiceShift) == ECT_COES_EMERGENCY) {
        const uint8* e = mbx + mb::kHeaderSize + 2;
        // Two bytes of CoE header and eight of emergency data make 10. A shorter mail is still
        // reported, with zeros.
        if (length >= 10) {
            ecx_mbxemergencyerror(context, slave, ep::loadLe16(e), e[2], e[3], ep::loadLe16(e + 4),
                                  ep::loadLe16(e + 6));
        } else {
            ecx_mbxemergencyerror(context, slave, 0, 0, 0, 0, 0);
        }
        return true;
    }
    return false;
}

}  // namespace

extern "C" {

// Counts 1 to 7 and then starts at 1 again: 0 gives 1, 6 gives 7, 7 gives 1. Zero is skipped
// because the mailbox protocol reserves it.
uint8 ec_nextmbxcnt(uint8 cnt)
{
    cnt = static_cast<uint8>(cnt + 1);
    if (cnt > 7) cnt = 1;
    return cnt;
}

void ec_clearmbx(ec_mbxbuft* Mbx)
{
    if (Mbx != nullptr) std::memset(Mbx, 0, sizeof *Mbx);
}

// Returns 1 once the output mailbox is free, 0 on timeout. A failed status read counts as not yet
// empty, and at least one poll is made.
int ecx_mbxempty(ecx_contextt* context, uint16 slave, int timeout)
{
    if (slave == 0 || slave >= EC_MAXSLAVE) return 0;
    const uint16 configadr = context->slavelist[slave].configadr;
    osal_timert timer;
    osal_timer_start(&timer, static_cast<uint32>(timeout));
    do {
        uint8 status = 0;
        int wkc = ecx_FPRD(&context->port, configadr, ECT_REG_SM0STAT, 1, &status, EC_TIMEOUTRET);
        if (wkc > 0 && (status & ep::sm::kStatusMailboxFull) == 0) return 1;
        osal_usleep(kLocalDelayUs);
    } while (!osal_timer_is_expired(&timer));
    return 0;
}

int ecx_mbxsend(ecx_contextt* context, uint16 slave, ec_mbxbuft* mbx, int timeout)
{
    if (mbx == nullptr || !hasMailbox(context, slave)) return 0;
    ec_slavet& device = context->slavelist[slave];
    // The mask removes the error flag, so a state of 0x12 is compared as 2.
    if ((device.state & 0x0F) < EC_STATE_PRE_OP) return 0;
    // The full mailbox length is written even for a short mail, since the sync manager passes the
    // buffer on only when its last byte is written.
    int wkc = ecx_FPWR(&context->port, device.configadr, device.mbx_wo, device.mbx_l, mbx, EC_TIMEOUTRET3);
    if (wkc <= 0 && ecx_mbxempty(context, slave, timeout)) {
        wkc = ecx_FPWR(&context->port, device.configadr, device.mbx_wo, device.mbx_l, mbx, EC_TIMEOUTRET3);
    }
    return wkc;
}

int ecx_mbxreceive(ecx_contextt* context, uint16 slave, ec_mbxbuft** in, int timeout)
{
    if (in == nullptr || !hasMailbox(context, slave)) return 0;
    if (*in == nullptr) *in = ecx_getmbx(context);
    ec_mbxbuft* mbx = *in;
    if (mbx == nullptr) return 0;
    ec_slavet& device = context->slavelist[slave];
    const uint16 configadr = device.configadr;
    const uint16 readLength = device.mbx_rl;
    osal_timert timer;
    osal_timer_start(&timer, static_cast<uint32>(timeout));
    bool statusRead = false;
    for (;;) {
        const int status = readMailboxStatus(context, configadr, EC_TIMEOUTRET);
        if (status >= 0) statusRead = true;
        if (status >= 0 && (status & ep::sm::kStatusMailboxFull)) {
            ec_clearmbx(mbx);
            int wkc = ecx_FPRD(&context->port, configadr, device.mbx_ro, readLength, mbx, EC_TIMEOUTRET);
            if (wkc <= 0) {
                // The mail was lost on the way back: ask for it again.
                if (!repeatRequest(context, configadr, timeout)) return 0;
            } else {
                namespace mb = ep::mailbox;
                const uint16 length = ep::loadLe16(*mbx + mb::kLengthOffset);
                if (length > readLength - mb::kHeaderSize) {
                    // A mail that claims more than the mailbox holds.
                    ecx_packeterror(context, slave, 0, 0, 3);
                    return 0;
                }
                if (!handledOutOfBand(context, slave, *mbx, length)) return wkc;
            }
        }
        if (osal_timer_is_expired(&timer)) break;
        if (timeout > 0) osal_usleep(kLocalDelayUs);
    }
    return statusRead ? EC_TIMEOUT : 0;
}

}
