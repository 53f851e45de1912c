#include "master/MasterAccess.hpp"

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "ecprotocol/Protocol.hpp"

namespace quelto::plugins::ethercat {

namespace {

constexpr std::size_t kErrorBufferSize = 256;
// Bounds the two arrays on the stack that hold one batch of readSlaveStates.
constexpr int kMaxDevicesPerFrame = 64;

// The library's port set-up opens its capture device through this unit.
const ec_captureopen_hook installedHook = (ecx_setcapturehook(&openCaptureDevice), &openCaptureDevice);

// A broadcast read ORs the devices' answers, so a mix of PRE_OP (2) and SAFE_OP (4) arrives as 6
// and is not accepted as a common state.
bool isSteadyState(std::uint16_t state)
{
    return state == EC_STATE_INIT || state == EC_STATE_PRE_OP || state == EC_STATE_SAFE_OP ||
           state == EC_STATE_OPERATIONAL;
}

// Puts errno back at the end of the scope, also when an exception leaves it.
class ErrnoKeeper {
public:
    ErrnoKeeper() : saved_(errno) {}
    ~ErrnoKeeper() { errno = saved_; }
    ErrnoKeeper(const ErrnoKeeper&) = delete;
    ErrnoKeeper& operator=(const ErrnoKeeper&) = delete;

private:
    int saved_;
};

}  // namespace

thread_local std::exception_ptr pendingCaptureError;

MasterContext::MasterContext() : context{}, processImage(kProcessImageSize, kProcessImageSize)
{
    context.manualstatechange = 1;
    context.DCtimeBRW = TRUE;
}

ecprotocol::FrameLink* openCaptureDevice(const char* interfaceName, char* errbuf) noexcept
{
    // Drops a failure nobody took, so that what is pending afterwards comes from this call.
    pendingCaptureError = nullptr;
    try {
        ecprotocol::FrameLink* link = ecx_opencapture(interfaceName, errbuf);
        if (link != nullptr) return link;
        ErrnoKeeper keeper;  // what the failure left, for the caller of openMaster
        // Ends the text even if the failure message filled the whole buffer.
        errbuf[kErrorBufferSize - 1] = '\0';
        throw std::runtime_error(errbuf);
    } catch (...) {
        pendingCaptureError = std::current_exception();
    }
    return nullptr;
}

void rethrowPendingCaptureError()
{
    ErrnoKeeper keeper;
    std::exception_ptr pending = std::move(pendingCaptureError);
    // Cleared before the rethrow, so a later call does not throw the same failure again.
    pendingCaptureError = nullptr;
    if (pending) std::rethrow_exception(pending);
}

int openMaster(MasterContext& master, const char* interfaceName)
{
    (void)installedHook;
    ecx_setcapturehook(&openCaptureDevice);
    int result = ecx_init(&master.context, interfaceName);
    if (result != 0) return result;
    rethrowPendingCaptureError();
    // Reached when ecx_init failed without the hook having parked an error.
    throw std::runtime_error("the Npcap capture facility could not open the device");
}

std::uint16_t readSlaveStates(MasterContext& master)
{
    ecx_contextt& context = master.context;
    ec_slavet* devices = context.slavelist;
    // Entry 0 stands for the whole bus and the devices start at 1, so the count is kept below
    // EC_MAXSLAVE.
    const int count = std::clamp(context.slavecount, 0, EC_MAXSLAVE - 1);

    std::uint8_t raw[2] = {0, 0};
    int wkc = ecx_BRD(&context.port, 0, ECT_REG_ALSTAT, sizeof raw, raw, EC_TIMEOUTRET);
    std::uint16_t read = ecprotocol::loadLe16(raw);
    std::uint16_t state = read & ecprotocol::al::kStateMask;
    bool errorBit = (read & EC_STATE_ERROR) != 0;

    if (!errorBit) devices[0].ALstatuscode = 0;
    if (isSteadyState(state)) devices[0].state = state;
    // Each device that answers raises the working counter by one: with 3 devices and a counter of
    // 2 one was silent, and the single reads below have to find it.
    if (!errorBit && isSteadyState(state) && wkc >= count) {
        for (int i = 1; i <= count; ++i) {
            devices[i].ALstatuscode = 0;
            devices[i].state = state;
        }
        return state;
    }

    devices[0].ALstatuscode = 0;
    std::uint16_t lowest = 0xFF;
    // 130 devices are read in batches of 64, 64 and 2, starting at 1, 65 and 129.
    for (int first = 1; first <= count; first += kMaxDevicesPerFrame) {
        int n = std::min(kMaxDevicesPerFrame, count - first + 1);
        std::uint16_t addresses[kMaxDevicesPerFrame];
        // Zeroed, so a device whose answer is not filled in counts as state 0.
        ec_alstatust answers[kMaxDevicesPerFrame] = {};
        for (int i = 0; i < n; ++i) addresses[i] = devices[first + i].configadr;
        ecx_FPRD_multi(&context, n, addresses, answers, EC_TIMEOUTRET3);
        for (int i = 0; i < n; ++i) {
            ec_slavet& device = devices[first + i];
            device.ALstatuscode = answers[i].alstatuscode;
            device.state = answers[i].alstatus;
            lowest = std::min<std::uint16_t>(lowest, answers[i].alstatus & ecprotocol::al::kStateMask);
            devices[0].ALstatuscode |= answers[i].alstatuscode;
        }
    }
    devices[0].state = lowest;
    if (count == 0) return 0;
    // A lowest state of 2 with a status code on some device returns 0x12.
    return devices[0].ALstatuscode != 0 ? static_cast<std::uint16_t>(lowest + EC_STATE_ERROR) : lowest;
}

}  // namespace quelto::plugins::ethercat
