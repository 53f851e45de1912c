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

namespace quelto::plugins::ethercat {

namespace decoder = quelto::utils::json::decoder;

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

    const data::DataType& valueDataType() const override;
    AccessMode accessMode() const override { return accessFlags; }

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
