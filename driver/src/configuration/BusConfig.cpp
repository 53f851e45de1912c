// Configuration loaders of the Bus, the Device and the Module.
#include "Bus.hpp"
#include "ConfigValues.hpp"
#include "Device.hpp"
#include "Entry.hpp"
#include "Module.hpp"

#include <quelto/config/Context.hpp>

namespace quelto::plugins::ethercat {

namespace {

constexpr std::uint16_t kMaxDevicePosition = 200;
constexpr std::uint16_t kMaxSlotNumber = 255;

} // namespace

// Members may come in any order, because the check for the interface name waits until the loop
// ends. A failure throws at once and leaves the fields set so far as they are.
void Bus::loadConfig(const decoder::Object& object, config::Context&)
{
    for (const auto& member : object) {
        const auto& name = member.name();
        const auto& value = member.value();
        if (name == "interface") {
            interfaceName = readNonEmptyString(value, "empty interface name for EtherCAT Bus");
        } else if (name == "stateChangeAttempts") {
            stateChangeAttempts = readNumber<std::uint32_t>(value);
        } else if (name == "synchronization") {
            loadSynchronization(value);
        } else {
            config::throwUnknownParameterError(name);
        }
    }
    // A name that is present but empty has already failed at its own value, so this test catches
    // an absent member and can point only to the whole object.
    if (interfaceName.empty()) {
        throwConfigError(object.location(), "missing interface name for EtherCAT Bus");
    }
}

void Bus::loadSynchronization(const decoder::Value& value)
{
    const decoder::Object& object = value.asObject();
    bool hasMode = false;
    bool hasDelayOffset = false;
    for (const auto& member : object) {
        const auto& name = member.name();
        const auto& memberValue = member.value();
        if (name == "mode") {
            const std::string mode = readString(memberValue);
            if (mode == "free run") {
                dcSyncMode = SynchronizationMode::FreeRun;
            } else if (mode == "DC sync") {
                dcSyncMode = SynchronizationMode::DcSync;
            } else {
                throwConfigError(memberValue.location(),
                    "invalid synchronization mode for the EtherCAT Bus. Please select either 'free run' or 'DC sync'");
            }
            hasMode = true;
        } else if (name == "delayOffset") {
            delayOffset = memberValue.toTimeDurationInternal(std::chrono::nanoseconds(1));
            hasDelayOffset = true;
        } else {
            config::throwUnknownParameterError(name);
        }
    }
    // dcSyncMode holds some value even when no mode was configured, so the flag is what tells the
    // two cases apart.
    if (!hasMode) {
        throwConfigError(object.location(), "missing synchronization mode of EtherCAT Bus");
    }
    // Tested after the loop so that delayOffset may stand before or after mode. Free run needs no
    // offset, but one that is given is still stored.
    if (dcSyncMode == SynchronizationMode::DcSync && !hasDelayOffset) {
        throwConfigError(object.location(), "missing offset for 'DC sync' synchronization mode of EtherCAT Bus");
    }
}

// Keeps the maximum, so devices may report in any order: from a lower start, 3, 7, 5 leaves 7.
bool Bus::registerDevicePosition(std::uint16_t position) noexcept
{
    if (position > highestPosition) {
        highestPosition = position;
    }
    return true;
}

void Device::loadConfig(const decoder::Object& object, config::Context&)
{
    if (object.empty()) {
        throwConfigError(object.location(), "missing device position");
    }
    bool hasPosition = false;
    for (const auto& member : object) {
        const auto& name = member.name();
        const auto& value = member.value();
        if (name == "position") {
            const auto number = readNumber<std::uint16_t>(value);
            if (number == 0) {
                throwConfigError(value.location(), "invalid device position; 0 is reserved for master");
            }
            if (number > kMaxDevicePosition) {
                throwConfigError(value.location(), "maximum number of device can be connected to one bus is 200");
            }
            // Reported only after both range checks, so a rejected position does not raise the
            // bus's highest one. parent must already be set here.
            parent->registerDevicePosition(number);
            position = number;
            hasPosition = true;
        } else if (name == "slotIndexIncrement") {
            const auto number = readNumber<std::uint16_t>(value);
            // Zero is refused because the check after the loop takes 0 to mean that no increment
            // was given.
            if (number == 0) {
                throwConfigError(value.location(), "invalid slot index increment");
            }
            slotIndexIncrement = number;
        } else {
            config::throwUnknownParameterError(name);
        }
    }
    if (!hasPosition) {
        throwConfigError(object.location(), "missing device position");
    }
    // A device without modules may omit the increment. The list holds weak references, so one
    // whose module is gone still counts here.
    if (slotIndexIncrement == 0 && !modules.empty()) {
        throwConfigError(object.location(), "missing slot index increment, required for modules assignment");
    }
    // The calculation uses slot numbers and entry indexes as they stand at this moment, so modules
    // and entries must be loaded before their device gets here.
    for (const auto& weakModule : modules) {
        if (const auto module = weakModule.lock()) {
            module->applySlotIndexIncrement(slotIndexIncrement);
        }
    }
}

void Module::loadConfig(const decoder::Object& object, config::Context&)
{
    // slotNumber is the only accepted name, so past this check an object either sets it or throws;
    // no flag is needed.
    if (object.empty()) {
        throwConfigError(object.location(), "missing slot number");
    }
    for (const auto& member : object) {
        const auto& name = member.name();
        const auto& value = member.value();
        if (name == "slotNumber") {
            slotNumber = readNumberAtMost<std::uint16_t>(value, kMaxSlotNumber,
                "invalid slot number it should be less than 255");
        } else {
            config::throwUnknownParameterError(name);
        }
    }
}

// Computes effectiveIndex from the configured index, not from its own earlier value, so repeating
// the call with the same increment changes nothing. Slot 3 with increment 16 gives step 48, which
// moves index 0x6000 to 0x6030.
void Module::applySlotIndexIncrement(std::uint16_t increment) noexcept
{
    // Multiplied as unsigned 32-bit, since two 16-bit operands would otherwise be multiplied as
    // signed int. The casts keep the low 16 bits, so a sum past 0xFFFF wraps around.
    const auto step = static_cast<std::uint16_t>(std::uint32_t{slotNumber} * increment);
    for (const auto& weakEntry : entries) {
        if (const auto entry = weakEntry.lock()) {
            entry->effectiveIndex = static_cast<std::uint16_t>(entry->index + step);
        }
    }
}

} // namespace quelto::plugins::ethercat
