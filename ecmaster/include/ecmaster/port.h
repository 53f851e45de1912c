#pragma once

// The port: frame buffers with indexes over one frame link (and an optional
// redundant one). A frame's index is the number of its buffer; answers are
// matched by index, and answers for other in-flight indexes are parked for
// their owners, so several threads can share one port.

#include <pthread.h>

#include "ecmaster/types.h"

// The frame link of a port; opaque to C.
#ifdef __cplusplus
#include "ecprotocol/FrameLink.hpp"
typedef ecprotocol::FrameLink ec_linkt;
#else
typedef struct ec_link ec_linkt;
#endif

typedef struct {
    ec_linkt** sock;
    ec_bufT (*txbuf)[EC_MAXBUF];
    int (*txbuflength)[EC_MAXBUF];
    ec_bufT* tempbuf;
    ec_bufT (*rxbuf)[EC_MAXBUF];
    int (*rxbufstat)[EC_MAXBUF];
    int (*rxsa)[EC_MAXBUF];
    uint64 rxcnt;
} ec_stackT;

typedef struct {
    ec_stackT stack;
    ec_linkt* sockhandle;
    ec_bufT rxbuf[EC_MAXBUF];
    int rxbufstat[EC_MAXBUF];
    int rxsa[EC_MAXBUF];
    ec_bufT tempinbuf;
} ecx_redportt;

typedef struct {
    ec_stackT stack;
    ec_linkt* sockhandle;
    ec_bufT rxbuf[EC_MAXBUF];
    int rxbufstat[EC_MAXBUF];
    int rxsa[EC_MAXBUF];
    ec_bufT tempinbuf;
    int tempinbufs;
    ec_bufT txbuf[EC_MAXBUF];
    int txbuflength[EC_MAXBUF];
    ec_bufT txbuf2;
    int txbuflength2;
    uint8 lastidx;
    int redstate;
    ecx_redportt* redport;
    pthread_mutex_t getindex_mutex;
    pthread_mutex_t tx_mutex;
    pthread_mutex_t rx_mutex;
    // One thread at a time reads the links; the others wait here for their
    // frame to be parked.
    pthread_cond_t rx_cond;
    boolean rx_busy;
    // The last failure text of this port's capture set-up.
    char errbuf[256];
} ecx_portt;

// Redundancy states.
#define ECT_RED_NONE 0
#define ECT_RED_DOUBLE 1

#ifdef __cplusplus
extern "C" {
#endif

extern const uint16 priMAC[3];
extern const uint16 secMAC[3];

// Opens the capture device for a port: returns the link, or null with a
// terminated text in errbuf (256 characters).
typedef ec_linkt* (*ec_captureopen_hook)(const char* ifname, char* errbuf);

// The port set-up obtains its link through this hook; the master-access unit
// installs its own. Returns the previous hook. Without a hook the network
// layer's open routine is used directly.
ec_captureopen_hook ecx_setcapturehook(ec_captureopen_hook hook);

// The network layer's open routine: "sim:<segment>" opens a simulated
// segment, any other name a network interface through libpcap.
ec_linkt* ecx_opencapture(const char* ifname, char* errbuf);
// Closes a link opened by ecx_opencapture.
void ecx_closecapture(ec_linkt* link);

int ecx_setupnic(ecx_portt* port, const char* ifname, int secondary);
int ecx_closenic(ecx_portt* port);
void ecx_setbufstat(ecx_portt* port, uint8 idx, int bufstat);
uint8 ecx_getindex(ecx_portt* port);
int ecx_outframe(ecx_portt* port, uint8 idx, int sock);
int ecx_outframe_red(ecx_portt* port, uint8 idx);
int ecx_inframe(ecx_portt* port, uint8 idx, int stacknumber);
int ecx_waitinframe(ecx_portt* port, uint8 idx, int timeout);
int ecx_srconfirm(ecx_portt* port, uint8 idx, int timeout);

#ifdef __cplusplus
}
#endif
