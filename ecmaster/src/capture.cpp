// The network layer's capture mechanisms: libpcap on a network interface, or
// a simulated segment served in process by a library loaded on demand.

#include <dlfcn.h>
#include <limits.h>
#include <poll.h>
#include <pcap/pcap.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "ecmaster/osal.h"
#include "ecmaster/port.h"
#include "ecprotocol/Protocol.hpp"

namespace {

// Error buffers passed into this code must hold at least this many bytes, since setError gets a
// bare pointer and assumes this size.
constexpr std::size_t kErrorBufferSize = 256;
constexpr int kSnapshotLength = 65536;

void setError(char* errbuf, const char* prefix, const char* detail)
{
    std::snprintf(errbuf, kErrorBufferSize, "%s%s", prefix, detail);
}

// A handle on the interface, activated for the master: promiscuous, immediate,
// incoming frames only, non-blocking. Null (with the reason in errbuf) when
// that fails.
pcap_t* activatePcap(const char* ifname, char* errbuf)
{
    char pcapError[PCAP_ERRBUF_SIZE] = {};
    pcap_t* handle = pcap_create(ifname, pcapError);
    if (handle == nullptr) {
        setError(errbuf, "", pcapError);
        return nullptr;
    }
    pcap_set_snaplen(handle, kSnapshotLength);
    pcap_set_promisc(handle, 1);
    pcap_set_immediate_mode(handle, 1);
    int rc = pcap_activate(handle);
    if (rc < 0) {
        const char* detail = pcap_geterr(handle);
        if (detail == nullptr || detail[0] == '\0') detail = pcap_statustostr(rc);
        char text[kErrorBufferSize];
        std::snprintf(text, sizeof text, "%s: %s", ifname, detail);
        setError(errbuf, "", text);
        pcap_close(handle);
        return nullptr;
    }
    if (pcap_setdirection(handle, PCAP_D_IN) != 0) {
        setError(errbuf, "cannot capture incoming frames only: ", pcap_geterr(handle));
        pcap_close(handle);
        return nullptr;
    }
    if (pcap_setnonblock(handle, 1, pcapError) != 0) {
        setError(errbuf, "", pcapError);
        pcap_close(handle);
        return nullptr;
    }
    return handle;
}

// An interface that fails (it went away: a cable driver unloaded, a veth end
// deleted) is opened again by its name, at most every kReopenPause, by the
// receiving thread; until then both directions fail at once. One send() may
// run concurrently with one receive(): the handle is used and swapped under
// mutex_, and only receive() swaps it, so its poll descriptor stays valid.
class PcapLink final : public ecprotocol::FrameLink {
public:
    PcapLink(std::string name, pcap_t* handle) : name_(std::move(name)), handle_(handle), fd_(descriptorOf(handle)) {}
    ~PcapLink() override
    {
        if (handle_ != nullptr) pcap_close(handle_);
    }

    int send(const std::uint8_t* frame, std::size_t length) override
    {
        std::lock_guard lock(mutex_);
        if (handle_ == nullptr) return -1;
        return pcap_sendpacket(handle_, frame, static_cast<int>(length)) == 0 ? static_cast<int>(length) : -1;
    }

    int receive(std::uint8_t* buffer, std::size_t capacity, int timeoutUs) override
    {
        osal_timert timer;
        osal_timer_start(&timer, timeoutUs > 0 ? static_cast<uint32>(timeoutUs) : 0);
        for (;;) {
            int rc = PCAP_ERROR;
            {
                std::lock_guard lock(mutex_);
                pcap_pkthdr* header = nullptr;
                const u_char* data = nullptr;
                if (handle_ != nullptr) rc = pcap_next_ex(handle_, &header, &data);
                if (rc == 1) {
                    std::size_t n = header->caplen < capacity ? header->caplen : capacity;
                    std::memcpy(buffer, data, n);
                    return static_cast<int>(n);
                }
            }
            if (rc < 0) {
                reopen();
                return -1;
            }
            uint32 remaining = osal_timer_remaining_us(&timer);
            if (remaining == 0) return 0;
            if (fd_ < 0) {
                osal_usleep(remaining < 50 ? remaining : 50);
                continue;
            }
            pollfd pfd{fd_, POLLIN, 0};
            timespec wait{static_cast<time_t>(remaining / 1000000), static_cast<long>(remaining % 1000000) * 1000};
            if (ppoll(&pfd, 1, &wait, nullptr) < 0 && errno != EINTR) return -1;
        }
    }

private:
    static constexpr std::chrono::milliseconds kReopenPause{100};

    static int descriptorOf(pcap_t* handle) { return handle != nullptr ? pcap_get_selectable_fd(handle) : -1; }

    void reopen()
    {
        const auto now = std::chrono::steady_clock::now();
        if (now - lastReopen_ < kReopenPause) return;
        lastReopen_ = now;
        char error[kErrorBufferSize];
        pcap_t* fresh = activatePcap(name_.c_str(), error);
        pcap_t* old = nullptr;
        {
            std::lock_guard lock(mutex_);
            old = handle_;
            handle_ = fresh;
            fd_ = descriptorOf(fresh);
        }
        if (old != nullptr) pcap_close(old);
    }

    const std::string name_;
    std::mutex mutex_;
    pcap_t* handle_;
    int fd_;
    std::chrono::steady_clock::time_point lastReopen_{};
};

ec_linkt* openPcap(const char* ifname, char* errbuf)
{
    pcap_t* handle = activatePcap(ifname, errbuf);
    if (handle == nullptr) return nullptr;
    PcapLink* link = nullptr;
    try {
        link = new PcapLink(ifname, handle);
    } catch (const std::bad_alloc&) {
    }
    if (link == nullptr) {
        setError(errbuf, ifname, ": out of memory");
        pcap_close(handle);
    }
    return link;
}

// A link of the simulated segment; closing it hands it back to its library.
class SimulatedLink final : public ecprotocol::FrameLink {
public:
    SimulatedLink(ecprotocol::FrameLink* inner, ecprotocol::SimulatorCloseFunction close)
        : inner_(inner), close_(close)
    {
    }
    // The inner link came from the library, so it goes back through the library's function and is
    // not deleted here.
    ~SimulatedLink() override { close_(inner_); }
    int send(const std::uint8_t* frame, std::size_t length) override { return inner_->send(frame, length); }
    int receive(std::uint8_t* buffer, std::size_t capacity, int timeoutUs) override
    {
        return inner_->receive(buffer, capacity, timeoutUs);
    }

private:
    ecprotocol::FrameLink* inner_;
    ecprotocol::SimulatorCloseFunction close_;
};

struct SimulatorLibrary {
    ecprotocol::SimulatorOpenFunction open = nullptr;
    ecprotocol::SimulatorCloseFunction close = nullptr;
    char error[kErrorBufferSize] = {};
};

// The folder of a path, with its last slash; empty when it has none.
std::string folderOf(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash == nullptr ? std::string() : std::string(path, static_cast<std::size_t>(slash - path + 1));
}

// The simulator library next to the library or program that holds this code,
// then in the lib/ folder beside the program's folder, then by the search path.
// A sanitizer's interception of dlopen would not search the program's run path.
void* loadSimulatorLibrary()
{
    std::string places[2];
    Dl_info self{};
    if (dladdr(reinterpret_cast<void*>(&ecx_opencapture), &self) != 0 && self.dli_fname != nullptr) {
        const std::string folder = folderOf(self.dli_fname);
        if (!folder.empty()) places[0] = folder + ecprotocol::kSimulatorLibrary;
    }
    char program[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
    if (length > 0) {
        program[length] = '\0';
        const std::string folder = folderOf(program);
        if (!folder.empty()) places[1] = folder + "../lib/" + ecprotocol::kSimulatorLibrary;
    }
    for (const std::string& place : places) {
        if (place.empty() || access(place.c_str(), F_OK) != 0) continue;
        if (void* handle = dlopen(place.c_str(), RTLD_NOW)) return handle;
    }
    return dlopen(ecprotocol::kSimulatorLibrary, RTLD_NOW);
}

const SimulatorLibrary& simulatorLibrary()
{
    static SimulatorLibrary library;
    static std::once_flag once;
    std::call_once(once, [] {
        void* handle = loadSimulatorLibrary();
        if (handle == nullptr) {
            const char* detail = dlerror();
            setError(library.error, "", detail != nullptr ? detail : "cannot load the simulated segment");
            return;
        }
        library.open = reinterpret_cast<ecprotocol::SimulatorOpenFunction>(
            dlsym(handle, ecprotocol::kSimulatorOpenSymbol));
        library.close = reinterpret_cast<ecprotocol::SimulatorCloseFunction>(
            dlsym(handle, ecprotocol::kSimulatorCloseSymbol));
        if (library.open == nullptr || library.close == nullptr) {
            setError(library.error, ecprotocol::kSimulatorLibrary, ": entry points missing");
            library.open = nullptr;
        }
    });
    return library;
}

ec_linkt* openSimulated(const char* segment, char* errbuf)
{
    const SimulatorLibrary& library = simulatorLibrary();
    if (library.open == nullptr) {
        setError(errbuf, "", library.error);
        return nullptr;
    }
    // Emptied first, so that after a failure it shows whether the library left a message.
    errbuf[0] = '\0';
    ecprotocol::FrameLink* inner = library.open(segment, errbuf);
    if (inner == nullptr) {
        errbuf[kErrorBufferSize - 1] = '\0';
        if (errbuf[0] == '\0') setError(errbuf, "cannot open the simulated segment ", segment);
        return nullptr;
    }
    auto* link = new (std::nothrow) SimulatedLink(inner, library.close);
    if (link == nullptr) {
        setError(errbuf, segment, ": out of memory");
        library.close(inner);
    }
    return link;
}

}  // namespace

extern "C" {

ec_linkt* ecx_opencapture(const char* ifname, char* errbuf)
{
    if (ifname == nullptr) {
        setError(errbuf, "", "no interface name");
        return nullptr;
    }
    // sizeof counts the terminating zero, which is not part of the prefix to compare.
    constexpr std::size_t prefixLength = sizeof ecprotocol::kSimulatedInterfacePrefix - 1;
    if (std::strncmp(ifname, ecprotocol::kSimulatedInterfacePrefix, prefixLength) == 0) {
        return openSimulated(ifname + prefixLength, errbuf);
    }
    return openPcap(ifname, errbuf);
}

void ecx_closecapture(ec_linkt* link)
{
    // The virtual destructor closes the pcap handle or returns the simulated link; a null link is
    // ignored.
    delete link;
}

}
