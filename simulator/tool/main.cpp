// Serves a simulated segment on a network interface: every EtherCAT frame that
// comes in is answered as the segment's devices would answer it.

#include "ecsim/Description.hpp"
#include "ecsim/Recorder.hpp"
#include "ecsim/Segment.hpp"

#include <ecprotocol/Protocol.hpp>

#include <linux/if_packet.h>
#include <pcap/pcap.h>
#include <poll.h>
#include <sys/socket.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Written by the signal handler and read by the main loop; volatile sig_atomic_t is the type the
// language allows for that.
volatile std::sig_atomic_t stopRequested = 0;

void onSignal(int)
{
    stopRequested = 1;
}

int usage(const char* program)
{
    std::fprintf(stderr, "usage: %s --interface <ifname> --segment <description file> [--record <capture file>]\n",
                 program);
    return 2;
}

// Returns an activated, non-blocking handle that the caller must close, or null after the reason
// was printed.
pcap_t* openInterface(const std::string& name)
{
    char error[PCAP_ERRBUF_SIZE] = {};
    pcap_t* handle = pcap_create(name.c_str(), error);
    if (handle == nullptr) {
        std::fprintf(stderr, "cannot open %s: %s\n", name.c_str(), error);
        return nullptr;
    }
    // The order matters: snapshot length, promiscuous and immediate mode must be set before
    // activation, direction and non-blocking mode after it. Positive results of pcap_activate are
    // warnings and are accepted. Capturing only incoming frames keeps the program from answering
    // its own answers.
    if (pcap_set_snaplen(handle, 65536) != 0 || pcap_set_promisc(handle, 1) != 0 ||
        pcap_set_immediate_mode(handle, 1) != 0 || pcap_activate(handle) < 0 ||
        pcap_setdirection(handle, PCAP_D_IN) != 0 || pcap_setnonblock(handle, 1, error) != 0) {
        std::fprintf(stderr, "cannot open %s: %s\n", name.c_str(), pcap_geterr(handle));
        pcap_close(handle);
        return nullptr;
    }
    // Only EtherCAT frames from outside wake the program: others are dropped
    // by the kernel, before they reach the ring.
    bpf_program filter{};
    char expression[32];
    std::snprintf(expression, sizeof expression, "ether proto 0x%04x", ecprotocol::kEtherType);
    const bool filtered = pcap_compile(handle, &filter, expression, 1, PCAP_NETMASK_UNKNOWN) == 0;
    if (!filtered || pcap_setfilter(handle, &filter) != 0) {
        std::fprintf(stderr, "cannot open %s: %s\n", name.c_str(), pcap_geterr(handle));
        if (filtered) pcap_freecode(&filter);
        pcap_close(handle);
        return nullptr;
    }
    // The handle keeps its own copy of the filter, so the compiled one can be released here.
    pcap_freecode(&filter);
#ifdef PACKET_IGNORE_OUTGOING
    if (pcap_datalink(handle) == DLT_EN10MB) {
        const int one = 1;
        // Asks the kernel not to queue outgoing frames on this socket at all. The result is not
        // checked, because the direction set above already keeps them from the callback.
        setsockopt(pcap_get_selectable_fd(handle), SOL_PACKET, PACKET_IGNORE_OUTGOING, &one, sizeof one);
    }
#endif
    return handle;
}

// What pcap_dispatch() hands every frame to.
struct Server {
    // The references must outlive the dispatch loop; main owns what they refer to.
    ecsim::Segment& segment;
    pcap_t* handle;
    const std::string& interface;
    std::vector<std::uint8_t> answer;  // reused by every frame
};

// Runs once per frame inside pcap_dispatch, with the Server passed through the user pointer. When
// process returns false nothing is sent. A failed send is reported but does not end the loop, so
// one lost answer does not stop the service.
void serve(u_char* user, const pcap_pkthdr* header, const u_char* data)
{
    auto& s = *reinterpret_cast<Server*>(user);
    if (s.segment.process(data, header->caplen, s.answer) && pcap_inject(s.handle, s.answer.data(), s.answer.size()) < 0) {
        std::fprintf(stderr, "sending on %s: %s\n", s.interface.c_str(), pcap_geterr(s.handle));
    }
}

}  // namespace

// Exits with 2 for wrong usage, 1 for a failed start or a failure while serving, and 0 after
// SIGINT or SIGTERM. The description is loaded before the interface is opened, so a bad one fails
// without touching the network.
int main(int argc, char** argv)
{
    std::string interface;
    std::string description;
    std::string recordPath;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // Every option takes a value, so an option in last place is a usage error.
        if (i + 1 >= argc) return usage(argv[0]);
        if (option == "--interface") {
            interface = argv[++i];
        } else if (option == "--segment") {
            description = argv[++i];
        } else if (option == "--record") {
            recordPath = argv[++i];
        } else {
            return usage(argv[0]);
        }
    }
    if (interface.empty() || description.empty()) return usage(argv[0]);

    std::unique_ptr<ecsim::Segment> segment;
    try {
        segment = std::make_unique<ecsim::Segment>(ecsim::loadSegmentDescription(description));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }

    pcap_t* handle = openInterface(interface);
    if (handle == nullptr) return 1;
    // The capture file is made only once the interface serves: a failed start
    // leaves an earlier capture as it was.
    std::unique_ptr<ecsim::FrameRecorder> recorder;
    try {
        if (!recordPath.empty()) {
            recorder = std::make_unique<ecsim::FrameRecorder>(recordPath);
            segment->setObserver(recorder->observer());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        pcap_close(handle);
        return 1;
    }
    struct sigaction action {};
    action.sa_handler = onSignal;
    // The handlers are in place before the line below announces the service. A parent that waits
    // for that line can thus send SIGTERM right away and still get an orderly exit.
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    std::printf("serving %zu devices on %s\n", segment->deviceCount(), interface.c_str());
    // On a pipe stdout is fully buffered. Without the flush startSimulator would not see the line
    // and would give up after ten seconds.
    std::fflush(stdout);

    Server server{*segment, handle, interface, {}};
    pollfd descriptor{pcap_get_selectable_fd(handle), POLLIN, 0};
    int status = 0;
    while (!stopRequested) {
        // The timeout bounds how late a stop is noticed: a signal that lands between the loop test
        // and poll is seen after at most 100 ms.
        const int ready = poll(&descriptor, 1, 100);
        // An interrupted poll is no error; the round goes on without dispatching, and the loop
        // test then sees the flag.
        if (ready < 0 && errno != EINTR) {
            std::perror("poll");
            status = 1;
            break;
        }
        // Every frame that is there, without asking the kernel again.
        if (ready > 0 && pcap_dispatch(handle, -1, serve, reinterpret_cast<u_char*>(&server)) < 0) {
            std::fprintf(stderr, "receiving on %s: %s\n", interface.c_str(), pcap_geterr(handle));
            status = 1;
            break;
        }
        // Runs in idle rounds too, so recorded frames do not wait for further traffic.
        if (recorder) recorder->flush();
    }
    pcap_close(handle);
    return status;
}
