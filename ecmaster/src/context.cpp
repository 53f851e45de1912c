#include "ecmaster/context.h"

#include <cstring>

#include "ecmaster/base.h"
#include "ecprotocol/Protocol.hpp"

namespace ep = ecprotocol;

namespace {

constexpr int kMaxFprdMulti = 64;

}  // namespace

extern "C" {

int ecx_initmbxpool(ecx_contextt* context)
{
    ec_mbxpoolt& pool = context->mbxpool;
    pool.mbxmutex = static_cast<osal_mutext*>(osal_mutex_create());
    pool.listhead = 0;
    pool.listtail = 0;
    pool.listcount = EC_MBXPOOLSIZE;
    for (int i = 0; i < EC_MBXPOOLSIZE; ++i) pool.mbxemptylist[i] = i;
    return pool.mbxmutex != nullptr ? 1 : 0;
}

// Takes the index at the tail, or returns null at once when no buffer is free; the holder gives it
// back with ecx_dropmbx.
ec_mbxbuft* ecx_getmbx(ecx_contextt* context)
{
    ec_mbxpoolt& pool = context->mbxpool;
    ec_mbxbuft* mbx = nullptr;
    osal_mutex_lock(pool.mbxmutex);
    if (pool.listcount > 0) {
        mbx = &pool.mbx[pool.mbxemptylist[pool.listtail]];
        if (++pool.listtail >= EC_MBXPOOLSIZE) pool.listtail = 0;
        --pool.listcount;
    }
    osal_mutex_unlock(pool.mbxmutex);
    return mbx;
}

int ecx_dropmbx(ecx_contextt* context, ec_mbxbuft* mbx)
{
    ec_mbxpoolt& pool = context->mbxpool;
    std::ptrdiff_t item = mbx - &pool.mbx[0];
    // A pointer outside the pool returns 0 and leaves the ring unchanged.
    if (item < 0 || item >= EC_MBXPOOLSIZE) return 0;
    osal_mutex_lock(pool.mbxmutex);
    pool.mbxemptylist[pool.listhead] = static_cast<int>(item);
    if (++pool.listhead >= EC_MBXPOOLSIZE) pool.listhead = 0;
    ++pool.listcount;
    osal_mutex_unlock(pool.mbxmutex);
    return 1;
}

int ecx_init(ecx_contextt* context, const char* ifname)
{
    if (ecx_initmbxpool(context) == 0) return 0;
    int rc = ecx_setupnic(&context->port, ifname, FALSE);
    if (rc == 0) {
        osal_mutex_destroy(context->mbxpool.mbxmutex);
        context->mbxpool.mbxmutex = nullptr;
    }
    return rc;
}

int ecx_init_redundant(ecx_contextt* context, ecx_redportt* redport, const char* ifname, char* if2name)
{
    // Attached first, so that it is in place when either interface is set up.
    context->port.redport = redport;
    if (ecx_init(context, ifname) == 0) return 0;
    if (ecx_setupnic(&context->port, if2name, TRUE) == 0) {
        ecx_close(context);
        return 0;
    }
    return 1;
}

void ecx_close(ecx_contextt* context)
{
    for (int group = 0; group < EC_MAXGROUP; ++group) {
        ec_mbxqueuet& queue = context->grouplist[group].mbxtxqueue;
        osal_mutex_destroy(queue.mbxmutex);
        queue.mbxmutex = nullptr;
    }
    osal_mutex_destroy(context->mbxpool.mbxmutex);
    context->mbxpool.mbxmutex = nullptr;
    ecx_closenic(&context->port);
}

int ecx_FPRD_multi(ecx_contextt* context, int n, uint16* configlst, ec_alstatust* slstatlst, int timeout)
{
    if (n < 1 || n > kMaxFprdMulti || configlst == nullptr || slstatlst == nullptr) return EC_ERROR;
    constexpr uint16 kLength = sizeof(ec_alstatust);
    ecx_portt* port = &context->port;
    if (port->sockhandle == nullptr) return EC_NOFRAME;
    uint8 idx = ecx_getindex(port);
    uint16 offsets[kMaxFprdMulti];
    offsets[0] = EC_HEADERSIZE;
    ecx_setupdatagram(port, port->txbuf[idx], EC_CMD_FPRD, idx, configlst[0], ECT_REG_ALSTAT, kLength, nullptr);
    for (int i = 1; i < n; ++i) {
        // The flag announces a further datagram: with n = 3 it is true for i = 1 and false for i =
        // 2. The returned offset locates this device's answer.
        offsets[i] = ecx_adddatagram(port, port->txbuf[idx], EC_CMD_FPRD, idx, i < n - 1, configlst[i],
                                     ECT_REG_ALSTAT, kLength, nullptr);
    }
    int wkc = ecx_srconfirm(port, idx, timeout);
    if (wkc >= 0) {
        const uint8* answer = port->rxbuf[idx];
        for (int i = 0; i < n; ++i) {
            const uint8* data = answer + offsets[i];
            ec_alstatust status{};
            // Each datagram's own working counter follows its data. Zero means that device did not
            // respond, and its status is reported as all zeros.
            if (ep::loadLe16(data + kLength) > 0) {
                status.alstatus = ep::loadLe16(data);
                status.unused = ep::loadLe16(data + 2);
                status.alstatuscode = ep::loadLe16(data + 4);
            }
            slstatlst[i] = status;
        }
    }
    // Frees the frame buffer on failure too, otherwise indices would run out.
    ecx_setbufstat(port, idx, EC_BUF_EMPTY);
    return wkc;
}

}
