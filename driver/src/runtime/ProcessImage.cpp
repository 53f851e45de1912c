// Process-image set-up in Pre-Op: distributed clocks and SYNC0, the mapping of
// the image, and the place of every entry in it.
#include "ProcessImage.hpp"

#include "Bus.hpp"
#include "Device.hpp"
#include "Entry.hpp"
#include "Module.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

namespace quelto::plugins::ethercat {

namespace {

constexpr std::uint16_t kPreOp = 2;
// Sync managers are numbered 0 to 7, so 8 and above name none.
constexpr std::uint16_t kNoSyncManager = 8;
constexpr std::size_t kSyncManagers = 8;

// Calls function for every entry that is still there, the modules' first.
template <typename Function>
bool allEntries(Device& device, Function&& function)
{
    // The first false from function ends the whole walk, the device's own entries included.
    // Modules and entries that no longer exist are skipped and do not count as a failure.
    for (const auto& weakModule : device.modules) {
        if (const auto module = weakModule.lock()) {
            for (const auto& weakEntry : module->entries) {
                if (const auto entry = weakEntry.lock(); entry && !function(*entry)) {
                    return false;
                }
            }
        }
    }
    for (const auto& weakEntry : device.entries) {
        if (const auto entry = weakEntry.lock(); entry && !function(*entry)) {
            return false;
        }
    }
    return true;
}

// The offset of a pointer the master set into the image; none when it lies outside.
std::optional<std::size_t> imageOffset(const MasterContext& master, const std::uint8_t* at) noexcept
{
    // Compared as integers, since the order of pointers into different buffers is unspecified. The
    // offset just past the last byte is accepted, so an empty range at the end of the image still
    // has a place.
    const auto start = reinterpret_cast<std::uintptr_t>(master.processImage.data());
    const auto p = reinterpret_cast<std::uintptr_t>(at);
    if (at == nullptr || p < start || p - start > master.processImage.size()) {
        return std::nullopt;
    }
    return p - start;
}

// The bytes of a device's inputs or outputs; a device of fewer than 8 bits
// spans the bytes its bits and start bit reach.
std::size_t spannedBytes(std::uint32_t bytes, std::uint16_t bits, std::uint8_t startBit) noexcept
{
    if (bytes == 0 && bits != 0) {
        // Start bit 6 with 4 bits gives (6 + 4 + 7) / 8 = 2 bytes, as the bits run on into a
        // second byte.
        return (std::size_t{startBit} + bits + 7) / 8;
    }
    return bytes;
}

} // namespace

// Converts the schedule's ticks of 100 ns to a SYNC0 cycle and shift in nanoseconds, where the
// shift is the phase of the reference time plus delayOffset within one cycle. There is no timing
// without a schedule or when a value does not fit its result type.
std::optional<Sync0Timing> sync0Timing(const std::optional<process::TimerSchedule>& schedule,
    std::chrono::nanoseconds delayOffset, TimePoint dcEpoch) noexcept
{
    if (!schedule) {
        return std::nullopt;
    }
    const std::int64_t periodTicks = schedule->period().count();
    // The upper bound of 42949672 ticks, about 4.29 s, keeps cycleTime within 32 bits; the lower
    // one prevents a division by zero below.
    if (periodTicks <= 0 || periodTicks > std::numeric_limits<std::uint32_t>::max() / 100) {
        return std::nullopt;
    }
    const std::int64_t cycleTime = periodTicks * 100;
    // (delayOffset + (referenceTime - dcEpoch) * 100) modulo cycleTime, each
    // term reduced first so that no step overflows.
    const std::int64_t sinceEpoch = ((schedule->referenceTime() - dcEpoch).count() % periodTicks) * 100;
    // With a period of 10000 ticks cycleTime is 1000000. A reference 25003 ticks after the epoch
    // leaves 5003 ticks, or 500300 ns; a delay of 600000 makes 1100300, which reduces to 100300.
    std::int64_t r = (delayOffset.count() % cycleTime + sinceEpoch) % cycleTime;
    // The remainder takes the sign of its dividend, so a negative delay or a reference before the
    // epoch can end here: -200000 becomes 800000 in a cycle of 1000000.
    if (r < 0) {
        r += cycleTime;
    }
    // Only cycles longer than about 2.15 s can reach this.
    if (r > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return Sync0Timing{static_cast<std::uint32_t>(cycleTime), static_cast<std::int32_t>(r)};
}

// Runs clocks, mapping and placement in this order and returns true only if every entry found its
// place. A requested stop is honoured between the steps and returns false without setting an
// error.
bool Bus::configureProcessImage(std::stop_token stop)
{
    const std::shared_ptr<const StateInfo> snapshot = stateInfo.load();
    const std::uint16_t state = snapshot ? snapshot->state : 0;
    if (state != kPreOp) {
        updateState(state, stateError(state));
        return false;
    }

    // The clocks are configured only in DcSync mode, and SYNC0 is started only if the schedule
    // yields a timing; neither condition fails the set-up.
    if (dcSyncMode == SynchronizationMode::DcSync && masterCalls->configDc(&master.context)) {
        dcDevicePositions.clear();
        for (const auto& weakDevice : devices) {
            if (const auto device = weakDevice.lock(); device && device->isDcCapable(master)) {
                dcDevicePositions.push_back(device->position);
            }
        }
        if (const auto timing = sync0Timing(schedule, delayOffset, dcEpoch)) {
            for (const std::uint16_t position : dcDevicePositions) {
                masterCalls->dcSync0(&master.context, position, TRUE, timing->cycleTime, timing->syncShift);
            }
        }
    }
    if (stop.stop_requested()) {
        return false;
    }

    const int mapped = masterCalls->configMapGroup(&master.context, master.processImage.data(), 0);
    if (mapped <= 0) {
        readState(stop);
        return false;
    }
    const auto size = static_cast<std::size_t>(mapped);
    // The master has set its pointers against the present buffer, so replacing it ends this
    // attempt, and the mapping must run again on the new one. A mapped size of 40 needs 41 bytes
    // and allocates 45.
    if (size + 1 > master.processImage.capacity()) {
        master.processImage = utils::core::FixedVector<std::uint8_t>(size + 5);
        updateState(state, makeBusError(BusError::MappingFailed));
        return false;
    }
    // Must not move the buffer, as the master's pointers already lie in it; the capacity check
    // above ensures there is room.
    master.processImage.resize(size + 1);
    if (stop.stop_requested()) {
        return false;
    }

    bool placed = true;
    for (const auto& weakDevice : devices) {
        if (const auto device = weakDevice.lock(); device && !device->checkProcessImage(master)) {
            placed = false;
            break;
        }
    }
    // Has to follow the checks, because they set each dataAddress and the plan keeps its own
    // copies.
    cyclePlan.placeEntries();
    if (!placed) {
        updateState(state, makeBusError(BusError::ConfigurationMismatch));
    }
    return placed;
}

bool Device::isDcCapable(const MasterContext& master) const noexcept
{
    // The bound is tested first, so slavelist is never read past its end.
    return position < EC_MAXSLAVE && master.context.slavelist[position].hasdc;
}

bool Device::checkProcessImage(MasterContext& master)
{
    // The areas must be rebuilt before the entries are checked, since each entry looks up its sync
    // manager there.
    buildSyncManagerAreas(master);
    return allEntries(*this,
        [&](Entry& entry) { return entry.checkEntryPlacement(position, master, syncManagerAreas); });
}

// Finds where each sync manager's data starts in the image through the first FMMU with the same
// physical start address. A sync manager without a match stays null, and entries that name it are
// refused later.
void Device::buildSyncManagerAreas(MasterContext& master)
{
    syncManagerAreas.assign(kSyncManagers, nullptr);
    if (position >= EC_MAXSLAVE) {
        return;
    }
    const ec_slavet& d = master.context.slavelist[position];
    // Entries from FMMUunused on are not in use; the cap keeps the index within the FMMU array.
    const unsigned fmmus = std::min<unsigned>(d.FMMUunused, EC_MAXFMMU);
    for (std::size_t i = 0; i < kSyncManagers; ++i) {
        const std::uint16_t smStart = d.SM[i].StartAddr;
        for (unsigned f = 0; f < fmmus; ++f) {
            const std::uint16_t physStart = d.FMMU[f].PhysStart;
            if (physStart == smStart) {
                const std::uint32_t logStart = d.FMMU[f].LogStart;
                const std::size_t offset = logStart & 0xFFFFu;
                // An area that starts beyond the image holds no entry.
                if (offset < master.processImage.size()) {
                    syncManagerAreas[i] = master.processImage.data() + offset;
                }
                break;
            }
        }
    }
}

// Accepts an entry only if all its bytes lie both in the device's own input or output range and in
// the image, then records its address.
bool Entry::checkEntryPlacement(std::uint16_t position, MasterContext& master,
    const std::vector<std::uint8_t*>& syncManagerAreas)
{
    // Cleared first, so a refused entry does not keep an address from an earlier mapping.
    dataAddress = nullptr;
    if (syncManager >= kNoSyncManager || syncManager >= syncManagerAreas.size() || position >= EC_MAXSLAVE) {
        return false;
    }
    // A null area, left by a sync manager without an FMMU, gives no offset and is refused here.
    const auto area = imageOffset(master, syncManagerAreas[syncManager]);
    if (!area) {
        return false;
    }
    const ec_slavet& d = master.context.slavelist[position];
    // An entry with write access is placed among the outputs, though the cycle also decodes it as
    // an input.
    const bool output = skill::DataPoint::canWrite(accessFlags);
    const auto rangeStart = imageOffset(master, output ? d.outputs : d.inputs);
    if (!rangeStart) {
        return false;
    }
    const std::size_t rangeEnd = *rangeStart
        + (output ? spannedBytes(d.Obytes, d.Obits, d.Ostartbit) : spannedBytes(d.Ibytes, d.Ibits, d.Istartbit));
    const std::size_t at = *area + byteOffset;
    const std::size_t end = at + handler->imageByteCount(bitOffset);
    // With a range of 4 bytes from offset 10, an entry at 13 may take one byte, ending at 14; two
    // bytes would end at 15 and be refused.
    if (at < *rangeStart || end > rangeEnd || end > master.processImage.size()) {
        return false;
    }
    dataAddress = master.processImage.data() + at;
    return true;
}

} // namespace quelto::plugins::ethercat
