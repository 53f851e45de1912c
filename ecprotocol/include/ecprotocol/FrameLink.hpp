#pragma once

#include <cstddef>
#include <cstdint>

namespace ecprotocol {

// A full-duplex link that carries whole Ethernet frames (the 14-byte header
// included). The master's port sends on one thread and receives on another at
// the same time, so an implementation must allow one send() concurrent with one
// receive(); the port serialises sends among themselves and receives among
// themselves.
class FrameLink {
public:
    virtual ~FrameLink() = default;

    // Sends one frame. Returns its length, or -1 on failure.
    virtual int send(const std::uint8_t* frame, std::size_t length) = 0;

    // Waits at most timeoutUs microseconds for one frame and copies at most
    // capacity bytes of it. Returns the number of bytes copied, 0 when no frame
    // came in time, -1 on failure.
    virtual int receive(std::uint8_t* buffer, std::size_t capacity, int timeoutUs) = 0;
};

// Interface names with this prefix select a simulated segment instead of a
// network interface: "sim:<segment description file>" or "sim:<name of a
// segment registered in this process>".
inline constexpr const char kSimulatedInterfacePrefix[] = "sim:";

// The shared library that serves simulated segments in process, loaded on
// demand by the master's network layer, and its two entry points.
inline constexpr const char kSimulatorLibrary[] = "libQueltoEtherCATSimulator.so";
inline constexpr const char kSimulatorOpenSymbol[] = "ecsim_open_link";
inline constexpr const char kSimulatorCloseSymbol[] = "ecsim_close_link";

// Signatures of the entry points. open: the text after the prefix and an error
// buffer of 256 characters; returns null with a terminated message on failure.
using SimulatorOpenFunction = FrameLink* (*)(const char* segment, char* errbuf);
using SimulatorCloseFunction = void (*)(FrameLink* link);

}  // namespace ecprotocol
