// The bus's AL state machine: published snapshots, state reads and requests,
// the bus start-up and one step towards the target state.
#include "AlStates.hpp"
#include "Bus.hpp"

#include <algorithm>

namespace quelto::plugins::ethercat {

namespace {

using namespace al;
// The driver's own error state, without an AL state.
constexpr std::uint16_t kDriverError = kError;
// Passed to the single receive that precedes the request for Op.
constexpr int kExchangeTimeout = 2000;
// busStartup reads the state at most this often after its Pre-Op request. There is no pause
// between the reads, so the wait is only as long as the reads take.
constexpr int kPreOpReads = 10;

using State = Bus::StateMachine::State;
using Transition = std::pair<bool, const State*>;

// The end of every transition: the state read decides the next state object.
Transition readNext(Bus& bus, bool counted, const State& self, std::stop_token stop)
{
    // A stop skips the read and keeps the current object. The step is then uncounted, and the
    // worker reaches its own stop check.
    if (stop.stop_requested()) {
        return {false, &self};
    }
    // The object follows what the devices report, not what was requested, so a refused request
    // leads back to the object of the old state.
    return {counted, &Bus::stateObject(bus.readState(stop))};
}

// A state object that requests one state for one requested state.
template <std::uint16_t Request, bool Counted>
class RequestingState : public State {
public:
    Transition transition(Bus& bus, std::uint16_t requested, std::stop_token stop) const override
    {
        // For the error states, nextRequest returns the published value unchanged. Init with the
        // error bit, 0x11, is therefore written back as 0x11, and that bit in an AL request
        // acknowledges the error.
        if (requested == Request) {
            bus.requestState(requested, stop);
        }
        return readNext(bus, Counted, *this, stop);
    }
};

} // namespace

// Stands for no state, the driver error and every state value without an object of its own. It
// ignores the requested state, since the bus has to be scanned and configured before any request
// makes sense.
class Bus::StateMachine::NoneState final : public State {
public:
    Transition transition(Bus& bus, std::uint16_t, std::stop_token stop) const override
    {
        if (!bus.busStartup(stop)) {
            // A failed start-up keeps this object even if the snapshot already shows Init, so the
            // next transition scans the bus again. Being uncounted, it makes the worker pause and
            // restart its attempt count.
            return {false, this};
        }
        return readNext(bus, true, *this, stop);
    }
};

// Counted transitions add to the worker's attempts and run without a pause. An uncounted one makes
// the worker pause and sets the count back to 0.
class Bus::StateMachine::InitState final : public RequestingState<kPreOp, true> {};
class Bus::StateMachine::InitErrorState final : public RequestingState<kInit | kError, false> {};
class Bus::StateMachine::PreOpErrorState final : public RequestingState<kPreOp | kError, false> {};
class Bus::StateMachine::SafeOpErrorState final : public RequestingState<kSafeOp | kError, true> {};
class Bus::StateMachine::BootState final : public RequestingState<kInit, false> {};

class Bus::StateMachine::PreOpState final : public State {
public:
    Transition transition(Bus& bus, std::uint16_t requested, std::stop_token stop) const override
    {
        // Op is not handled here: for a target of Op, nextRequest first asks for SafeOp. Any other
        // value leads to a read alone.
        if (requested == kInit || requested == kSafeOp) {
            bus.requestState(requested, stop);
        }
        return readNext(bus, true, *this, stop);
    }
};

class Bus::StateMachine::SafeOpState final : public State {
public:
    Transition transition(Bus& bus, std::uint16_t requested, std::stop_token stop) const override
    {
        if (requested == kInit || requested == kPreOp) {
            bus.requestState(requested, stop);
        } else if (requested == kOp) {
            // The devices want valid outputs before they go to Op.
            const MasterCalls& calls = *bus.masterCalls;
            calls.sendProcessData(&bus.master.context);
            // Only -1 stops the request for Op; any other working counter lets it go out.
            if (calls.receiveProcessData(&bus.master.context, kExchangeTimeout) == -1) {
                // The read below normally replaces this snapshot, but the pending flags for Op and
                // Init that it clears stay cleared.
                bus.updateState(kDriverError, makeBusError(BusError::NoFrame));
            } else {
                bus.requestState(kOp, stop);
            }
        }
        return readNext(bus, true, *this, stop);
    }
};

// Passes the request on unfiltered, because nextRequest gives the target itself in Op.
// isOperational lets the worker leave its stepping loop and wait for a wake-up, unless a change
// away from Op is still pending.
class Bus::StateMachine::OperationalState final : public State {
public:
    Transition transition(Bus& bus, std::uint16_t requested, std::stop_token stop) const override
    {
        bus.requestState(requested, stop);
        return readNext(bus, true, *this, stop);
    }
    bool isOperational() const noexcept override { return true; }
};

Bus::StateMachine::StateMachine(Bus& bus) noexcept : bus(&bus), current(&stateObject(kNone)) {}

// The objects hold no data, so all buses share them, and a pointer kept in current stays valid.
// Values not listed, such as Boot with the error bit, give NoneState and so a full start-up.
const Bus::StateMachine::State& Bus::stateObject(std::uint16_t state) noexcept
{
    static const StateMachine::NoneState none;
    static const StateMachine::InitState init;
    static const StateMachine::InitErrorState initError;
    static const StateMachine::PreOpState preOp;
    static const StateMachine::PreOpErrorState preOpError;
    static const StateMachine::SafeOpState safeOp;
    static const StateMachine::SafeOpErrorState safeOpError;
    static const StateMachine::OperationalState operational;
    static const StateMachine::BootState boot;
    switch (state) {
    case kInit: return init;
    case kPreOp: return preOp;
    case kBoot: return boot;
    case kSafeOp: return safeOp;
    case kOp: return operational;
    case kInit | kError: return initError;
    case kPreOp | kError: return preOpError;
    case kSafeOp | kError: return safeOpError;
    default: return none;
    }
}

std::error_code Bus::stateError(std::uint16_t state) noexcept
{
    // An error state gives the same error as its plain state; the AL status codes carry the
    // detail. Boot with the error bit is not listed and becomes Unknown, which makes updateState
    // give up waiting for Op.
    switch (state) {
    case kNone:
    case kDriverError: return makeBusError(BusError::NoFrame);
    case kInit:
    case kInit | kError: return makeBusError(BusError::InitState);
    case kPreOp:
    case kPreOp | kError: return makeBusError(BusError::PreOpState);
    case kBoot: return makeBusError(BusError::BootState);
    case kSafeOp:
    case kSafeOp | kError: return makeBusError(BusError::SafeOpState);
    case kOp: return {};
    default: return makeBusError(BusError::Unknown);
    }
}

void Bus::updateState(std::uint16_t state, std::error_code error)
{
    // Each update fills a new snapshot and swaps it in whole, so a reader that holds the old one
    // never sees a mix of two updates.
    auto info = std::make_shared<StateInfo>();
    info->state = state;
    info->error = error;
    // The index is the device position, and slot 0 is always copied. The limit keeps a
    // highestPosition beyond the array from writing past its end.
    const std::size_t last = std::min<std::size_t>(highestPosition, kDeviceRecords - 1);
    for (std::size_t i = 0; i <= last; ++i) {
        info->deviceErrors[i] = makeAlStatusError(master.context.slavelist[i].ALstatuscode);
    }
    // Stored before the flags are cleared with release, so a thread that sees a cleared flag with
    // acquire also finds this snapshot or a newer one.
    stateInfo.store(std::move(info));

    if (state == kOp) {
        workingCounterError.store(false, std::memory_order_release);
    }
    // An error or Boot ends the waits for Op and Init. SafeOp with error, 0x14, clears these two
    // here and the SafeOp wait below, so all three end.
    if ((state & kError) != 0 || state == kBoot) {
        pendingOperational.store(false, std::memory_order_release);
        pendingInit.store(false, std::memory_order_release);
    }
    // The category is checked first, since the same number means something else in another
    // category.
    if (error.category() == customErrorCategory() &&
        (error.value() == static_cast<int>(BusError::MappingFailed) ||
            error.value() == static_cast<int>(BusError::ConfigurationMismatch) ||
            error.value() == static_cast<int>(BusError::Unknown))) {
        pendingOperational.store(false, std::memory_order_release);
    }
    // Any state but Op ends the SafeOp wait, as the bus has then left Op.
    if (state != kOp) {
        pendingSafeOperational.store(false, std::memory_order_release);
        if (state == kInit) {
            pendingInit.store(false, std::memory_order_release);
        }
    }
}

std::uint16_t Bus::readState(std::stop_token stop)
{
    const std::uint16_t state = masterCalls->readSlaveStates(master);
    // After a stop the state is still returned, but the last snapshot stays published.
    if (!stop.stop_requested()) {
        updateState(state, stateError(state));
    }
    return state;
}

bool Bus::requestState(std::uint16_t state, std::stop_token stop)
{
    // Entry 0 stands for all devices, so the one write addresses the whole bus.
    master.context.slavelist[0].state = state;
    if (masterCalls->writeState(&master.context, 0) == -1) {
        updateState(kDriverError, makeBusError(BusError::NoFrame));
        return false;
    }
    // True means only that the request went out and no stop came; whether the devices follow shows
    // in a later readState.
    return !stop.stop_requested();
}

bool Bus::scanBus(std::stop_token stop)
{
    if (interfaceError) {
        updateState(kDriverError, makeBusError(BusError::OpenFailed));
        return false;
    }
    const int found = masterCalls->configInit(&master.context);
    if (found == -1) {
        updateState(kDriverError, makeBusError(BusError::TooFewDevices));
        return false;
    }
    if (found == -4) {
        updateState(kDriverError, makeBusError(BusError::TooManyDevices));
        return false;
    }
    // The negative results are handled above, or they would count as a mismatch here. Extra
    // devices pass: with a highestPosition of 3, finding 2 fails and finding 4 is accepted.
    if (found < static_cast<int>(highestPosition)) {
        updateState(kDriverError, makeBusError(BusError::ConfigurationMismatch));
        return false;
    }
    if (stop.stop_requested()) {
        return false;
    }
    updateState(kNone, makeBusError(BusError::Uninitialized));
    return readState(stop) == kInit;
}

bool Bus::busStartup(std::stop_token stop)
{
    if (!scanBus(stop)) {
        return false;
    }
    if (!stop.stop_requested()) {
        // The result is not needed: the reads below decide whether Pre-Op was reached.
        requestState(kPreOp, stop);
    }
    for (int read = 0; read < kPreOpReads; ++read) {
        if (stop.stop_requested()) {
            return false;
        }
        if (readState(stop) == kPreOp) {
            // The process image is configured only once Pre-Op has been read, and its result
            // decides the start-up.
            return !stop.stop_requested() && configureProcessImage(stop);
        }
    }
    return false;
}

namespace {

// The state to request next from the published state and the target.
std::uint16_t nextRequest(std::uint16_t published, std::uint16_t target) noexcept
{
    // Going up takes one state at a time: with a target of Op, the requests are Init, Pre-Op,
    // SafeOp, Op. Going down from SafeOp or Op asks for the target directly. Error states return
    // themselves, to be acknowledged first.
    switch (published) {
    case kNone:
    case kBoot:
    case kDriverError: return kInit;
    case kInit: return target == kInit ? kInit : kPreOp;
    case kPreOp: return target == kOp ? kSafeOp : target;
    case kSafeOp:
    case kOp: return target;
    default: return published;
    }
}

} // namespace

bool Bus::stateStep(std::stop_token stop)
{
    const std::shared_ptr<const StateInfo> snapshot = stateInfo.load();
    const std::uint16_t published = snapshot ? snapshot->state : kNone;
    const std::uint16_t requested = nextRequest(published, targetState.load(std::memory_order_acquire));
    // An error state equals its own request but must still run its transition, or the error would
    // never be acknowledged.
    if (requested == published && published < kError) {
        return false;
    }
    if (stop.stop_requested()) {
        return false;
    }
    // One call makes at most one transition. The object is replaced only afterwards, so a
    // transition runs to its end on the object it began with.
    const auto [counted, next] = stateMachine->current->transition(*this, requested, stop);
    stateMachine->current = next;
    return counted;
}

} // namespace quelto::plugins::ethercat
