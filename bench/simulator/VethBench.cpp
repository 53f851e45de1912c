// Round trips over a veth pair in a private network namespace, in one run:
// the raw floor (a frame bounced by a bare AF_PACKET echo on the far end)
// against a cyclic EtherCAT frame answered by the simulator program on the
// same end. Both go through the same client code and alternate round trip by
// round trip, so that both see the same load. Every process of the run has a
// real-time class (first-in first-out), taken over from this one, so that
// the load of the machine weighs less; the echo and the program share one
// processor, the client has another. Needs root.
//
//   SimulatorVethBench [segment description] [thousands of round trips] [devices in it]

#include "Frames.hpp"

#include "ecsim/testing/NetworkNamespace.hpp"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using ecprotocol::Command;
using ecsim::test::Datagram;

constexpr std::uint16_t kEchoType = 0x88B5;  // local experimental EtherType

int packetSocket(const std::string& interface, std::uint16_t type)
{
    const int fd = socket(AF_PACKET, SOCK_RAW, htons(type));
    if (fd < 0) return -1;
    const int one = 1;
    setsockopt(fd, SOL_PACKET, PACKET_IGNORE_OUTGOING, &one, sizeof one);
    timeval timeout{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(type);
    address.sll_ifindex = static_cast<int>(if_nametoindex(interface.c_str()));
    if (address.sll_ifindex == 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Sends the frame and waits for the next frame on the socket; nanoseconds, or -1.
double roundTrip(int fd, const std::vector<std::uint8_t>& frame)
{
    std::uint8_t buffer[2048];
    const auto start = std::chrono::steady_clock::now();
    if (send(fd, frame.data(), frame.size(), 0) != static_cast<ssize_t>(frame.size())) return -1;
    if (recv(fd, buffer, sizeof buffer, 0) <= 0) return -1;
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

constexpr std::uint8_t cmd(Command c) { return static_cast<std::uint8_t>(c); }

// Station addresses and two FMMUs per device (2 bytes out, 2 bytes in at
// 4i), in frames of up to 16 devices.
std::vector<std::vector<std::uint8_t>> setUpFrames(int devices)
{
    std::vector<std::vector<std::uint8_t>> frames;
    std::vector<Datagram> datagrams;
    for (int i = 0; i < devices; ++i) {
        const auto address = static_cast<std::uint16_t>(0x1001 + i);
        datagrams.push_back({cmd(Command::Apwr), static_cast<std::uint16_t>(-i), 0x0010,
                             {static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(address >> 8)}});
        auto fmmu = [](std::uint32_t logical, std::uint16_t physical, std::uint8_t type) {
            std::vector<std::uint8_t> r(16);
            ecprotocol::storeLe32(&r[0], logical);
            ecprotocol::storeLe16(&r[4], 2);
            r[7] = 7;
            ecprotocol::storeLe16(&r[8], physical);
            r[11] = type;
            r[12] = 1;
            return r;
        };
        auto both = fmmu(4u * i, 0x1000, 2);
        const auto in = fmmu(4u * i + 2, 0x1100, 1);
        both.insert(both.end(), in.begin(), in.end());
        datagrams.push_back({cmd(Command::Fpwr), address, 0x0600, both});
        if (i % 16 == 15 || i + 1 == devices) {
            frames.push_back(ecsim::test::buildFrame(datagrams));
            datagrams.clear();
        }
    }
    return frames;
}

std::vector<std::uint8_t> cyclicFrame(int devices)
{
    return ecsim::test::buildFrame({
        ecsim::test::logical(cmd(Command::Lrw), 0, std::vector<std::uint8_t>(4 * devices, 0x5A)),
        {cmd(Command::Frmw), 0x1001, 0x0910, std::vector<std::uint8_t>(8)},
        {cmd(Command::Brd), 0, 0x0130, {0, 0}},
    });
}

void pinTo(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
}

// The echo, like the simulator program, runs on `serverCpu`, the client on `clientCpu`.
int measure(const std::string& interface, const std::string& farEnd, int devices, int blocks, int clientCpu)
{
    // The echo on the far end, beside the simulator program.
    const pid_t echo = fork();
    if (echo == 0) {
        // Like the program: the kernel hands it its own kind of frame only,
        // none that it sends itself or that the other sends.
        const int fd = packetSocket(farEnd, kEchoType);
        if (fd < 0) _exit(1);
        std::uint8_t buffer[2048];
        for (;;) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n > 14) send(fd, buffer, static_cast<std::size_t>(n), 0);
        }
    }
    pinTo(clientCpu);
    const int ethercat = packetSocket(interface, ecprotocol::kEtherType);
    const int raw = packetSocket(interface, kEchoType);
    if (ethercat < 0 || raw < 0) {
        std::fprintf(stderr, "cannot open packet sockets on %s\n", interface.c_str());
        kill(echo, SIGKILL);
        return 1;
    }
    const auto setUp = setUpFrames(devices);
    const auto frame = cyclicFrame(devices);
    std::vector<std::uint8_t> bounce = frame;
    bounce[12] = kEchoType >> 8;
    bounce[13] = kEchoType & 0xFF;

    // The program may still be starting, the echo too: wait for answers.
    bool ready = false;
    for (int i = 0; i < 200 && !ready; ++i) {
        ready = roundTrip(raw, bounce) > 0;
        for (const auto& f : setUp) ready = roundTrip(ethercat, f) > 0 && ready;
    }
    if (!ready) {
        std::fprintf(stderr, "no answers on %s\n", interface.c_str());
        kill(echo, SIGKILL);
        return 1;
    }
    std::vector<double> floor, program;
    int lost = 0;
    for (int i = 0; i < blocks * 1000; ++i) {
        const double t = roundTrip(raw, bounce);
        t > 0 ? floor.push_back(t) : void(++lost);
        const double u = roundTrip(ethercat, frame);
        u > 0 ? program.push_back(u) : void(++lost);
    }
    kill(echo, SIGKILL);
    waitpid(echo, nullptr, 0);
    const double f = median(floor), p = median(program);
    std::printf("frame %zu bytes, %d devices, %zu + %zu round trips, %d lost\n", frame.size(), devices, floor.size(),
                program.size(), lost);
    std::printf("raw floor      median %.1f us, p99 %.1f us\n", f / 1000, percentile(floor, 0.99) / 1000);
    std::printf("simulator      median %.1f us, p99 %.1f us\n", p / 1000, percentile(program, 0.99) / 1000);
    std::printf("ratio          %.3f\n", p / f);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string segment = argc > 1 ? argv[1] : "tests/ecmaster-sim/veth-line.json";
    const int blocks = argc > 2 ? std::atoi(argv[2]) : 20;
    const int devices = argc > 3 ? std::atoi(argv[3]) : 6;
    if (const auto reason = ecsim::testing::networkNamespaceUnavailable()) {
        std::fprintf(stderr, "cannot run: %s\n", reason->c_str());
        return 1;
    }
    sched_param priority{};
    priority.sched_priority = 50;
    if (sched_setscheduler(0, SCHED_FIFO, &priority) != 0) std::perror("no real-time class");
    // The servers on one processor, the client on another: each round trip of
    // either kind crosses between the two the same way.
    cpu_set_t allowed;
    sched_getaffinity(0, sizeof allowed, &allowed);
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &allowed)) cpus.push_back(c);
    if (cpus.size() < 2) {
        std::fprintf(stderr, "cannot run: needs two processors\n");
        return 1;
    }
    const int clientCpu = cpus[cpus.size() - 2];
    pinTo(cpus.back());
    ecsim::testing::VethRun run;
    run.segmentFile = segment;
    run.timeout = std::chrono::seconds(300);
    const auto result = ecsim::testing::runOnVeth(
        run, [&](const std::string& interface) { return measure(interface, run.simulatorInterface, devices, blocks, clientCpu); });
    std::fputs(result.output.c_str(), stdout);
    return result.exitCode;
}
