// Configuration loader of the Entry.
#include "ConfigValues.hpp"
#include "DataHandler.hpp"
#include "Entry.hpp"

#include <quelto/config/Context.hpp>

#include <fmt/format.h>

namespace quelto::plugins::ethercat {

namespace {

constexpr std::uint16_t kMaxSyncManager = 8;
constexpr std::uint16_t kMaxSubIndex = 255;

constexpr bool inRange(std::uint16_t value, std::uint16_t low, std::uint16_t high) noexcept
{
    return value >= low && value <= high;
}

} // namespace

// Collects the members in whatever order they come, then checks that the required ones were there,
// and derives the access mode last because that needs direction, sync manager and index together.
// A failure throws at once and leaves the fields read so far changed.
void Entry::loadConfig(const decoder::Object& object, config::Context&)
{
    if (object.empty()) {
        throwConfigError(object.location(), "missing sync manager for the entry");
    }
    // Sync manager 0, address 0x0.0, index 0x0 and sub index 0 are all accepted values, so
    // presence has to be tracked apart from the fields.
    bool hasSyncManager = false;
    bool hasBufferAddress = false;
    bool hasIndex = false;
    bool hasSubIndex = false;
    for (const auto& member : object) {
        const auto& name = member.name();
        const auto& value = member.value();
        if (name == "syncManager") {
            syncManager = readNumberAtMost<std::uint16_t>(value, kMaxSyncManager,
                "invalid sync manager of the entry (It should be between 0- 8)");
            hasSyncManager = true;
        } else if (name == "bufferAddress") {
            const std::string text = readNonEmptyString(value, "empty buffer address of the entry");
            // "0x1A.3" gives byte offset 26 and bit offset 3.
            const auto address = parseBufferAddress(text);
            if (!address) {
                throwConfigError(value.location(), "invalid buffer address of the entry");
            }
            byteOffset = address->byteOffset;
            bitOffset = address->bitOffset;
            hasBufferAddress = true;
        } else if (name == "index") {
            const std::string text = readNonEmptyString(value, "empty index of EtherCAT CoE entry");
            const auto parsed = parseObjectIndex(text);
            if (!parsed) {
                throwConfigError(value.location(), "invalid index of EtherCAT CoE entry");
            }
            index = *parsed;
            hasIndex = true;
        } else if (name == "subIndex") {
            subIndex = readNumberAtMost<std::uint16_t>(value, kMaxSubIndex,
                "invalid sub index of the entry, it should be less than 255");
            hasSubIndex = true;
        } else if (name == "dataType") {
            std::string text = readNonEmptyString(value, "empty data type of the entry");
            // The lookup installs the handler on this entry and leaves none for an unknown name,
            // so testing handler afterwards is how a bad name is noticed.
            dataTypeTable(*this, text);
            if (!handler) {
                throwConfigError(value.location(), fmt::format("invalid data type \"{}\"", text));
            }
            // Moved only now because the lookup and the error message still need text. dataType is
            // thus filled only once a handler exists, which lets the check after the loop test it
            // for emptiness instead of using a flag.
            dataType = std::move(text);
        } else if (name == "direction") {
            const std::string text = readNonEmptyString(value, "empty direction of the entry");
            if (text == "input") {
                direction = Direction::Input;
            } else if (text == "output") {
                direction = Direction::Output;
            } else {
                throwConfigError(value.location(),
                    fmt::format("invalid direction \"{}\": must be \"input\" or \"output\"", text));
            }
        } else {
            config::throwUnknownParameterError(name);
        }
    }

    if (!hasSyncManager) {
        throwConfigError(object.location(), "missing sync manager for the entry");
    }
    if (!hasBufferAddress) {
        throwConfigError(object.location(), "calculation error of bitOffset of the entry is invalid");
    }
    if (!hasIndex) {
        throwConfigError(object.location(), "missing index of the entry");
    }
    if (!hasSubIndex) {
        throwConfigError(object.location(), "missing sub index of the entry");
    }
    if (dataType.empty()) {
        throwConfigError(object.location(), "missing data type of the entry");
    }

    // Works on the configured index, not on effectiveIndex, which Module::applySlotIndexIncrement
    // sets separately.
    const auto mode = deriveAccessMode(direction, syncManager, index);
    if (!mode) {
        throwConfigError(object.location(),
            "invalid IO point direction. Please add direction configuration parameter to the IOPoint. Also, "
            "check index or Sync Manager value");
    }
    accessFlags = *mode;
}

// The first source that decides wins: the explicit direction, then the sync manager, then the
// index range. Sync manager 2 with index 0x6000 is therefore read-write, although the index alone
// would give read. With no direction and sync manager 0, index 0x7010 gives read-write and 0x8000
// gives nothing, which the loader turns into an error.
std::optional<AccessMode> deriveAccessMode(Entry::Direction direction, std::uint16_t syncManager,
    std::uint16_t index) noexcept
{
    switch (direction) {
    case Entry::Direction::Input: return AccessMode::kRead;
    case Entry::Direction::Output: return AccessMode::kReadWrite;
    case Entry::Direction::None: break;
    }
    // By EtherCAT convention sync manager 3 carries process data inputs and sync manager 2
    // outputs.
    if (syncManager == 3) {
        return AccessMode::kRead;
    }
    if (syncManager == 2) {
        return AccessMode::kReadWrite;
    }
    if (inRange(index, 0x6000, 0x6FFF)) {
        return AccessMode::kRead;
    }
    if (inRange(index, 0x7000, 0x7FFF)) {
        return AccessMode::kReadWrite;
    }
    return std::nullopt;
}

} // namespace quelto::plugins::ethercat
