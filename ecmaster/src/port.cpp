/*
 * Moves frames between numbered buffers and one or two links, and lets several threads wait for
 * different answers at once. An index goes from empty to allocated in ecx_getindex, to in flight
 * in ecx_outframe, to received in dispatchFrame and to complete in takeFrame; the caller then
 * frees it with ecx_setbufstat. One thread at a time, marked by rx_busy, reads the links and files
 * what arrives for everyone, while the others sleep on rx_cond. The primary link must be set up
 * before the secondary, because that step creates the locks.
 */
#include "ecmaster/port.h"

#include <atomic>
#include <cstring>

#include "ecmaster/osal.h"
#include "FrameCheck.hpp"
#include "ecprotocol/Protocol.hpp"

extern "C" {
const uint16 priMAC[3] = EC_PRIMARY_MAC_ARRAY;
const uint16 secMAC[3] = EC_SECONDARY_MAC_ARRAY;
}

namespace {

// Longest time one thread reads the link before it looks at its own buffer
// again; with a redundant port, before it looks at the other link.
constexpr uint32 kReceiveSliceUs = 1000;
constexpr uint32 kRedundantSliceUs = 50;

// While this is null, links are opened by ecx_opencapture. It is atomic so that the hook can be
// swapped while another thread opens a link.
std::atomic<ec_captureopen_hook> captureHook{nullptr};

// The states are plain ints in the port structure, so atomic_ref supplies the atomic access. This
// acquire pairs with the release in storeStat: a thread that sees a new state also sees the buffer
// contents written before it.
int loadStat(int& stat)
{
    return std::atomic_ref<int>(stat).load(std::memory_order_acquire);
}

void storeStat(int& stat, int value)
{
    std::atomic_ref<int>(stat).store(value, std::memory_order_release);
}

// Keeps both ports' state arrays in step. redport is dereferenced whenever redstate is not
// ECT_RED_NONE, so redstate may be raised only once redport is usable.
void setStat(ecx_portt* port, uint8 idx, int value)
{
    storeStat(port->rxbufstat[idx], value);
    if (port->redstate != ECT_RED_NONE) storeStat(port->redport->rxbufstat[idx], value);
}

ec_linkt* openLink(const char* ifname, char* errbuf)
{
    errbuf[0] = '\0';
    ec_captureopen_hook hook = captureHook.load();
    return hook != nullptr ? hook(ifname, errbuf) : ecx_opencapture(ifname, errbuf);
}

// Each MAC word is stored high byte first, so a word 0x0102 becomes the bytes 01 02.
void writeEthernetHeader(uint8* frame, const uint16 mac[3])
{
    std::memcpy(frame, ecprotocol::kBroadcastMac, 6);
    for (int i = 0; i < 3; ++i) {
        frame[6 + 2 * i] = static_cast<uint8>(mac[i] >> 8);
        frame[7 + 2 * i] = static_cast<uint8>(mac[i]);
    }
    frame[ecprotocol::kEthernetTypeOffset] = static_cast<uint8>(ETH_P_ECAT >> 8);
    frame[ecprotocol::kEthernetTypeOffset + 1] = static_cast<uint8>(ETH_P_ECAT);
}

void initMutex(pthread_mutex_t* mutex)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);
    pthread_mutex_init(mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

void initLocks(ecx_portt* port)
{
    initMutex(&port->getindex_mutex);
    initMutex(&port->tx_mutex);
    initMutex(&port->rx_mutex);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // The waits on rx_cond are given osal timer deadlines, which are monotonic times. On the
    // default realtime clock such a deadline would be compared with an unrelated time.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&port->rx_cond, &attr);
    pthread_condattr_destroy(&attr);
}

void destroyLocks(ecx_portt* port)
{
    pthread_cond_destroy(&port->rx_cond);
    pthread_mutex_destroy(&port->rx_mutex);
    pthread_mutex_destroy(&port->tx_mutex);
    pthread_mutex_destroy(&port->getindex_mutex);
}

// Files one frame from a link into the buffer of its index, if that index is
// in flight and the frame is a sound answer to what was sent. Called with
// rx_mutex held.
void dispatchFrame(ecx_portt* port, const uint8* frame, int length)
{
    int idx = ecmaster::answerIndex(frame, static_cast<std::size_t>(length));
    // Covers both a frame without a usable index and an index that would run past the buffer
    // arrays.
    if (idx < 0 || idx >= EC_MAXBUF) return;
    // Once the first answer has moved the index on, a duplicate or late one is dropped here and
    // cannot overwrite a buffer that is being read.
    if (loadStat(port->rxbufstat[idx]) != EC_BUF_TX) return;
    const uint8* sent = port->txbuf[idx];
    std::size_t sentLength = static_cast<std::size_t>(port->txbuflength[idx]);
    std::size_t payload = ecmaster::matchingAnswerLength(frame, static_cast<std::size_t>(length), sent, sentLength);
    if (payload == 0) return;
    // The Ethernet header is left out, so rxbuf starts at the EtherCAT length word; takeFrame and
    // the process data code count their offsets from there.
    std::memcpy(port->rxbuf[idx], frame + ETH_HEADERSIZE, payload);
    // Bytes 8 and 9 are the middle word of the source MAC address.
    port->rxsa[idx] = (frame[8] << 8) | frame[9];
    ++port->stack.rxcnt;
    // Comes last, so that the state announces a buffer that is already filled.
    setStat(port, static_cast<uint8>(idx), EC_BUF_RCVD);
}

// The length word counts the datagram bytes behind it, and the last two of these are the working
// counter, which therefore starts at offset length. One datagram with 8 data bytes has length 10 +
// 8 + 2 = 20; it fills bytes 2 to 21, and the counter is at 20.
int takeFrame(ecx_portt* port, uint8 idx)
{
    const uint8* data = port->rxbuf[idx];
    uint16 length = ecprotocol::loadLe16(data) & ecprotocol::kFrameLengthMask;
    int wkc = ecprotocol::loadLe16(data + length);
    setStat(port, idx, EC_BUF_COMPLETE);
    return wkc;
}

// Reads one frame from each link (waiting at most waitUs on the primary) and
// files it. Called without rx_mutex, by the one thread that holds rx_busy.
int readLinks(ecx_portt* port, uint32 waitUs)
{
    int got = 0;
    ec_linkt* links[2] = {port->sockhandle,
                          port->redstate != ECT_RED_NONE ? port->redport->sockhandle : nullptr};
    for (int i = 0; i < 2; ++i) {
        if (links[i] == nullptr) continue;
        // Only the primary link may block. The secondary is polled, so waitUs bounds the wait for
        // the pair.
        int n = links[i]->receive(port->tempinbuf, EC_BUFSIZE, i == 0 ? static_cast<int>(waitUs) : 0);
        if (n > 0) {
            // The lock is held for filing only, not while waiting on a link, so other threads can
            // collect parked frames meanwhile. tempinbuf needs no lock because rx_busy admits a
            // single reader.
            pthread_mutex_lock(&port->rx_mutex);
            dispatchFrame(port, port->tempinbuf, n);
            pthread_mutex_unlock(&port->rx_mutex);
            got = 1;
        } else if (n < 0 && got == 0) {
            // A frame from either link outweighs a failure of the other; -1 is returned only if no
            // frame came and at least one link failed.
            got = -1;
        }
    }
    return got;
}

// Waits until the frame of idx is in or the timer expires; at least one look
// at the link is made. Whoever reads the link files every frame it gets, so
// a thread waiting for another index finds its frame parked.
int receiveFor(ecx_portt* port, uint8 idx, osal_timert* timer)
{
    if (idx >= EC_MAXBUF || port->sockhandle == nullptr) return EC_NOFRAME;
    bool looked = false;
    pthread_mutex_lock(&port->rx_mutex);
    for (;;) {
        if (loadStat(port->rxbufstat[idx]) == EC_BUF_RCVD) {
            pthread_mutex_unlock(&port->rx_mutex);
            // Can run without the lock, since dispatchFrame writes only to buffers in the
            // EC_BUF_TX state and this one is already received.
            return takeFrame(port, idx);
        }
        uint32 remaining = osal_timer_remaining_us(timer);
        // The flag gives a timer that starts out expired, as in ecx_inframe, one look before it
        // gives up.
        if (looked && remaining == 0) break;
        if (!port->rx_busy) {
            // Claimed before the lock is released, so no second thread can start reading in
            // between.
            port->rx_busy = TRUE;
            pthread_mutex_unlock(&port->rx_mutex);
            uint32 slice = port->redstate != ECT_RED_NONE ? kRedundantSliceUs : kReceiveSliceUs;
            // Short slices bring the thread back to check its own buffer. With 2500 us left and a
            // single link, a silent line is read for at most 1000, 1000 and then about 500 us.
            int got = readLinks(port, remaining < slice ? remaining : slice);
            // A link that fails at once would otherwise make this loop spin until the timer
            // expires.
            if (got < 0 && remaining > 0) osal_usleep(remaining < 100 ? remaining : 100);
            pthread_mutex_lock(&port->rx_mutex);
            port->rx_busy = FALSE;
            // Wakes all waiters: the filed frame may belong to any of them, and one of the rest
            // has to take over the reading.
            pthread_cond_broadcast(&port->rx_cond);
            looked = true;
        } else if (remaining == 0) {
            // Another thread is reading and no time is left, so the next pass ends the loop
            // without waiting.
            looked = true;
        } else {
            // The deadline is absolute, so early or spurious wake-ups do not lengthen the total
            // wait.
            pthread_cond_timedwait(&port->rx_cond, &port->rx_mutex, &timer->stop_time);
        }
    }
    pthread_mutex_unlock(&port->rx_mutex);
    return EC_NOFRAME;
}

}  // namespace

extern "C" {

ec_captureopen_hook ecx_setcapturehook(ec_captureopen_hook hook)
{
    // Returns the previous hook, which lets a caller put it back later.
    return captureHook.exchange(hook);
}

int ecx_setupnic(ecx_portt* port, const char* ifname, int secondary)
{
    if (secondary) {
        ecx_redportt* red = port->redport;
        if (red == nullptr || port->sockhandle == nullptr) return 0;
        red->sockhandle = nullptr;
        red->stack.sock = &red->sockhandle;
        // The redundant stack shares the primary's transmit buffers; only its receive side is its
        // own.
        red->stack.txbuf = &port->txbuf;
        red->stack.txbuflength = &port->txbuflength;
        red->stack.tempbuf = &red->tempinbuf;
        red->stack.rxbuf = &red->rxbuf;
        red->stack.rxbufstat = &red->rxbufstat;
        red->stack.rxsa = &red->rxsa;
        red->stack.rxcnt = 0;
        for (int i = 0; i < EC_MAXBUF; ++i) red->rxbufstat[i] = EC_BUF_EMPTY;
        ec_linkt* link = openLink(ifname, port->errbuf);
        if (link == nullptr) return 0;
        red->sockhandle = link;
        writeEthernetHeader(port->txbuf2, secMAC);
        // Raised only after the link is open. If opening fails, redstate is not touched and the
        // primary link goes on alone.
        port->redstate = ECT_RED_DOUBLE;
        return 1;
    }

    initLocks(port);
    port->sockhandle = nullptr;
    port->lastidx = 0;
    port->redstate = ECT_RED_NONE;
    port->rx_busy = FALSE;
    port->tempinbufs = 0;
    port->stack.sock = &port->sockhandle;
    port->stack.txbuf = &port->txbuf;
    port->stack.txbuflength = &port->txbuflength;
    port->stack.tempbuf = &port->tempinbuf;
    port->stack.rxbuf = &port->rxbuf;
    port->stack.rxbufstat = &port->rxbufstat;
    port->stack.rxsa = &port->rxsa;
    port->stack.rxcnt = 0;
    for (int i = 0; i < EC_MAXBUF; ++i) {
        port->rxbufstat[i] = EC_BUF_EMPTY;
        port->txbuflength[i] = 0;
        writeEthernetHeader(port->txbuf[i], priMAC);
    }
    writeEthernetHeader(port->txbuf2, priMAC);
    port->txbuflength2 = 0;

    ec_linkt* link = openLink(ifname, port->errbuf);
    if (link == nullptr) {
        // sockhandle is still null here, so a later ecx_closenic returns early and does not
        // destroy the locks a second time.
        destroyLocks(port);
        return 0;
    }
    port->sockhandle = link;
    return 1;
}

int ecx_closenic(ecx_portt* port)
{
    // A null handle means that the locks are already gone or were never made, so closing twice
    // does nothing.
    if (port->sockhandle == nullptr) return 0;
    if (port->redstate != ECT_RED_NONE && port->redport != nullptr && port->redport->sockhandle != nullptr) {
        ecx_closecapture(port->redport->sockhandle);
        port->redport->sockhandle = nullptr;
    }
    port->redstate = ECT_RED_NONE;
    ecx_closecapture(port->sockhandle);
    port->sockhandle = nullptr;
    destroyLocks(port);
    return 0;
}

void ecx_setbufstat(ecx_portt* port, uint8 idx, int bufstat)
{
    if (idx >= EC_MAXBUF) return;
    // A buffer leaves the in-flight state only under rx_mutex, so that a
    // frame is never filed into a buffer that has just been handed on.
    pthread_mutex_lock(&port->rx_mutex);
    setStat(port, idx, bufstat);
    pthread_mutex_unlock(&port->rx_mutex);
}

uint8 ecx_getindex(ecx_portt* port)
{
    osal_timert timer;
    osal_timer_start(&timer, EC_TIMEOUTRET3);
    for (;;) {
        pthread_mutex_lock(&port->getindex_mutex);
        uint8 idx = port->lastidx;
        for (int tries = 0; tries < EC_MAXBUF; ++tries) {
            // Searching from behind the last index handed out reuses a freed index as late as
            // possible, which gives stray answers time to die out. After EC_MAXBUF - 1 the search
            // wraps to 0.
            idx = static_cast<uint8>((idx + 1) % EC_MAXBUF);
            if (loadStat(port->rxbufstat[idx]) == EC_BUF_EMPTY) {
                setStat(port, idx, EC_BUF_ALLOC);
                port->lastidx = idx;
                pthread_mutex_unlock(&port->getindex_mutex);
                return idx;
            }
        }
        if (osal_timer_is_expired(&timer)) {
            // Every buffer is in use: hand out the next one as it is.
            idx = static_cast<uint8>((port->lastidx + 1) % EC_MAXBUF);
            port->lastidx = idx;
            setStat(port, idx, EC_BUF_ALLOC);
            pthread_mutex_unlock(&port->getindex_mutex);
            return idx;
        }
        // Released before sleeping, so other threads can search in the meantime.
        pthread_mutex_unlock(&port->getindex_mutex);
        osal_usleep(10);
    }
}

int ecx_outframe(ecx_portt* port, uint8 idx, int sock)
{
    if (idx >= EC_MAXBUF || port->txbuflength[idx] < ETH_HEADERSIZE) return -1;
    ec_linkt* link = sock == 0 ? port->sockhandle : (port->redport ? port->redport->sockhandle : nullptr);
    if (link == nullptr) return -1;
    int* stat = sock == 0 ? &port->rxbufstat[idx] : &port->redport->rxbufstat[idx];
    pthread_mutex_lock(&port->tx_mutex);
    // In flight before it leaves: the answer may be read by another thread at once.
    storeStat(*stat, EC_BUF_TX);
    int rc;
    if (sock == 0) {
        rc = link->send(port->txbuf[idx], static_cast<std::size_t>(port->txbuflength[idx]));
    } else {
        // All redundant sends share txbuf2, which is why the copy is made under tx_mutex. Only the
        // part behind the Ethernet header is copied, so txbuf2 keeps its own source address.
        std::memcpy(port->txbuf2 + ETH_HEADERSIZE, port->txbuf[idx] + ETH_HEADERSIZE,
                    static_cast<std::size_t>(port->txbuflength[idx] - ETH_HEADERSIZE));
        port->txbuflength2 = port->txbuflength[idx];
        rc = link->send(port->txbuf2, static_cast<std::size_t>(port->txbuflength2));
    }
    pthread_mutex_unlock(&port->tx_mutex);
    if (rc < 0) {
        // Still the caller's buffer; nothing of it is on the wire.
        pthread_mutex_lock(&port->rx_mutex);
        storeStat(*stat, EC_BUF_ALLOC);
        pthread_mutex_unlock(&port->rx_mutex);
    }
    return rc;
}

int ecx_outframe_red(ecx_portt* port, uint8 idx)
{
    int rc = ecx_outframe(port, idx, 0);
    if (port->redstate != ECT_RED_NONE) {
        int rc2 = ecx_outframe(port, idx, 1);
        // One successful link is enough: -1 from the primary and 60 from the secondary gives 60.
        if (rc < 0) rc = rc2;
    }
    return rc;
}

int ecx_inframe(ecx_portt* port, uint8 idx, int stacknumber)
{
    (void)stacknumber;
    osal_timert timer;
    osal_timer_start(&timer, 0);
    return receiveFor(port, idx, &timer);
}

int ecx_waitinframe(ecx_portt* port, uint8 idx, int timeout)
{
    osal_timert timer;
    osal_timer_start(&timer, timeout > 0 ? static_cast<uint32>(timeout) : 0);
    return receiveFor(port, idx, &timer);
}

// Sends the same buffer again until an answer arrives or the total time is up, with at least one
// attempt. Each attempt waits no longer than EC_TIMEOUTRET, so a timeout of three times that sends
// an unanswered frame about three times.
int ecx_srconfirm(ecx_portt* port, uint8 idx, int timeout)
{
    osal_timert total;
    osal_timer_start(&total, timeout > 0 ? static_cast<uint32>(timeout) : 0);
    int wkc = EC_NOFRAME;
    do {
        ecx_outframe_red(port, idx);
        int wait = timeout < EC_TIMEOUTRET ? timeout : EC_TIMEOUTRET;
        wkc = ecx_waitinframe(port, idx, wait);
    } while (wkc <= EC_NOFRAME && !osal_timer_is_expired(&total));
    return wkc;
}

}
