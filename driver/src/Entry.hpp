#pragma once

#include "DataHandler.hpp"
#include "EntryParent.hpp"

#include <quelto/skill/DataPoint.hpp>
#include <quelto/skill/Element.hpp>
#include <quelto/utils/DisableCopy.hpp>
#include <quelto/utils/EnableSharedFromThis.hpp>
#include <quelto/utils/json/Decoder.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quelto::plugins::ethercat {

namespace decoder = quelto::utils::json::decoder;

class MasterContext;

using AccessMode = skill::DataPoint::AccessMode;

// One process-data object of a device: where its value lies in the process
// image, which CoE object it is, and how its value is read and written.
class Entry : public skill::DataPoint, public skill::Element, utils::DisableCopy,
              public utils::EnableSharedFromThis<Entry> {
public:
    enum class Direction : std::uint32_t {
        None = 0,
        Input = 1,
        Output = 2,
    };

    explicit Entry(EntryParent& parent) noexcept : parent(&parent) {}
    ~Entry() override;

    void loadConfig(const decoder::Object& object, config::Context& context) override;

    // The cycle's calls, forwarded to the handler with the entry's place in the image.
    void readInput(TimePoint time, memory::WriteSentinel<memory::Array>& sentinel) const
    {
        handler->readInput(time, dataAddress, bitOffset, sentinel);
    }
    void carryChangeTime(memory::WriteSentinel<memory::Array>& sentinel) const { handler->carryChangeTime(sentinel); }
    void writeOutput(TimePoint time) { handler->writeOutput(time, dataAddress, bitOffset); }

    // Sets dataAddress from the sync manager's area and the byte offset; true
    // when the value lies inside the device's inputs, or outputs for an entry
    // with write access. dataAddress is null when it does not.
    bool checkEntryPlacement(std::uint16_t position, MasterContext& master,
        const std::vector<std::uint8_t*>& syncManagerAreas);

    const data::DataType& valueDataType() const override;
    AccessMode accessMode() const override { return accessFlags; }

    // objectIndex: the slot-shifted index when there is one, else the configured one.
    void realize() override;

    // Its own attributes, its parent's entry list, then its handler's.
    bool forEachAttribute(const model::ForEachAttributeFunction& function) const override;
    std::optional<data::ReadHandle> makeReadHandle(const model::Attribute& attribute) const override;
    std::shared_ptr<const model::Attribute> resolveAttribute(std::string_view name) const override;
    std::shared_ptr<const model::Attribute> resolveAttribute(const utils::core::Uuid& uuid) const override;

    // A handle on the value for an entry with write access; none without it.
    std::optional<data::WriteHandle> makeWriteHandle(const model::Attribute& attribute) override;

    EntryParent* parent;
    std::uint16_t index = 0;
    std::uint16_t effectiveIndex = 0;
    std::uint16_t objectIndex = 0;
    std::uint16_t subIndex = 0;
    std::string dataType;
    std::unique_ptr<AbstractDataHandler> handler;
    std::uint16_t syncManager = 0;
    std::uint16_t bitOffset = 0;
    std::uint16_t byteOffset = 0;
    std::uint8_t* dataAddress = nullptr;
    Direction direction = Direction::None;
    AccessMode accessFlags = AccessMode::kNone;
};

// The access mode that direction, sync manager and object index give, in this
// order of precedence; empty when none of them decides.
std::optional<AccessMode> deriveAccessMode(Entry::Direction direction, std::uint16_t syncManager,
    std::uint16_t index) noexcept;

} // namespace quelto::plugins::ethercat
