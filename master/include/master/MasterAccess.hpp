#pragma once

// The master-access unit: one master context with its process-image buffer,
// opening the master on an interface, reading the AL state of all devices,
// and the capture hook of the master library's network layer.

#include <cstdint>
#include <exception>

#include "ecmaster/ecmaster.h"
#include "quelto/utils/core/FixedVector.hpp"

namespace quelto::plugins::ethercat {

class MasterContext {
public:
    static constexpr std::size_t kProcessImageSize = 1096;

    // Every field of the context zero, then manual state changes and the
    // broadcast DC time in the cyclic frame on; process image 1096 zero bytes.
    MasterContext();

    // The master library keeps pointers into the context once it is opened.
    MasterContext(const MasterContext&) = delete;
    MasterContext& operator=(const MasterContext&) = delete;
    MasterContext(MasterContext&&) = delete;
    MasterContext& operator=(MasterContext&&) = delete;

    ecx_contextt context;
    quelto::utils::core::FixedVector<std::uint8_t> processImage;
};

// Opens the master on the interface. Returns the library's non-zero result;
// throws std::runtime_error with the capture facility's text on failure.
int openMaster(MasterContext& master, const char* interfaceName);

// Reads the AL state of all devices and returns the lowest one (0 for a
// silent device or a bus without devices), plus 0x10 when any device
// reports an AL status code.
std::uint16_t readSlaveStates(MasterContext& master);

// The network layer's capture hook: the link, or null with the failure text
// in errbuf (256 characters) and the failure parked in pendingCaptureError.
// Never throws.
ecprotocol::FrameLink* openCaptureDevice(const char* interfaceName, char* errbuf) noexcept;

// The last failure of openCaptureDevice on this thread not yet taken.
extern thread_local std::exception_ptr pendingCaptureError;

// Takes this thread's pending failure and rethrows it; returns when there is
// none. errno is the same afterwards as before, either way.
void rethrowPendingCaptureError();

}  // namespace quelto::plugins::ethercat
