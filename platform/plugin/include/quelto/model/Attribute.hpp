#pragma once

// Attribute definitions: what an element publishes. Definitions are constant
// objects (a plug-in defines its own during static initialisation) and are
// handed around as shared pointers to const, usually without ownership of
// their own (see nonOwning()).

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "quelto/data/DataType.hpp"
#include "quelto/utils/core/Uuid.hpp"

namespace quelto::model {

class Attribute {
public:
    enum class Access : std::uint32_t {
        kReadOnly = 0,
        kReadWrite = 2,
    };

    // A part that attributes of many elements play, such as an element's
    // value or its error. An attribute built from a role takes the role's
    // UUID, name and flags, and compares equal to the role.
    class Role {
    public:
        constexpr Role(utils::core::Uuid uuid, std::string_view name, std::uint32_t flags = 0) noexcept
            : uuid_(uuid), name_(name), flags_(flags) {}

        constexpr const utils::core::Uuid& uuid() const noexcept { return uuid_; }
        constexpr std::string_view name() const noexcept { return name_; }
        constexpr std::uint32_t flags() const noexcept { return flags_; }

        friend constexpr bool operator==(const Role& a, const Role& b) noexcept {
            return a.uuid_ == b.uuid_ && a.name_ == b.name_ && a.flags_ == b.flags_;
        }

    private:
        utils::core::Uuid uuid_;
        std::string_view name_;
        std::uint32_t flags_;
    };

    // An attribute of its own, playing no role. `name` must outlive the attribute.
    constexpr Attribute(utils::core::Uuid uuid, std::string_view name, Access access, data::DataType dataType,
                        std::uint32_t flags = 0) noexcept
        : uuid_(uuid), name_(name), access_(access), dataType_(dataType), flags_(flags) {}

    // An attribute that plays `role`.
    constexpr Attribute(const Role& role, Access access, data::DataType dataType) noexcept
        : uuid_(role.uuid()), name_(role.name()), access_(access), dataType_(dataType), role_(role.uuid()),
          flags_(role.flags()) {}

    constexpr const utils::core::Uuid& uuid() const noexcept { return uuid_; }
    constexpr std::string_view name() const noexcept { return name_; }
    constexpr Access access() const noexcept { return access_; }
    constexpr bool writable() const noexcept { return access_ == Access::kReadWrite; }
    constexpr const data::DataType& dataType() const noexcept { return dataType_; }
    // The UUID of the role it plays; the null UUID when it plays none.
    constexpr const utils::core::Uuid& role() const noexcept { return role_; }
    // The last word of the definition: the role's flags, or the attribute's own.
    constexpr std::uint32_t flags() const noexcept { return flags_; }

    // Two definitions are equal when every field is.
    friend constexpr bool operator==(const Attribute& a, const Attribute& b) noexcept {
        return a.uuid_ == b.uuid_ && a.name_ == b.name_ && a.access_ == b.access_ && a.dataType_ == b.dataType_ &&
               a.role_ == b.role_ && a.flags_ == b.flags_;
    }
    // Whether the attribute plays the role, whatever its access and data type.
    friend constexpr bool operator==(const Attribute& a, const Role& role) noexcept {
        return !a.role_.isNull() && a.role_ == role.uuid() && a.name_ == role.name();
    }

    // A shared pointer to a definition that lives on its own (a static
    // object); it owns nothing.
    static std::shared_ptr<const Attribute> nonOwning(const Attribute& attribute) noexcept {
        return std::shared_ptr<const Attribute>(std::shared_ptr<const void>{}, &attribute);
    }

    // Roles.
    static const Role kValue;
    static const Role kError;

    // Attributes every kind of element may publish.
    static const Attribute kChangeTime;   // when the value last changed
    static const Attribute kWriteTime;    // when the value was last written
    static const Attribute kUpdateTime;   // when the element last published
    static const Attribute kDeviceState;  // whether the device is in operation
    static const Attribute kQuality;      // quality of the value

    // The name under which an element publishes the name of its data type.
    static constexpr std::string_view kDataType = "dataType";

private:
    utils::core::Uuid uuid_;
    std::string_view name_;
    Access access_;
    data::DataType dataType_;
    utils::core::Uuid role_{};
    std::uint32_t flags_;
};

inline constexpr Attribute::Role Attribute::kValue{
    utils::core::Uuid::fromRawData({0x3b, 0x8e, 0x0a, 0x51, 0x6c, 0x27, 0x4f, 0x1d, 0x9a, 0x63, 0x2e, 0x71, 0xc4, 0x05, 0xd8, 0x9b}),
    "value", 0x1};
inline constexpr Attribute::Role Attribute::kError{
    utils::core::Uuid::fromRawData({0xa4, 0x19, 0x5f, 0x0c, 0x27, 0xd3, 0x46, 0x8b, 0xb1, 0x7e, 0x90, 0x3a, 0x5d, 0x62, 0xe8, 0x14}),
    "error", 0x2};

inline constexpr Attribute Attribute::kChangeTime{
    utils::core::Uuid::fromRawData({0x71, 0x0d, 0xe2, 0x4a, 0x95, 0x3c, 0x4b, 0x60, 0x8f, 0x12, 0x6a, 0xb7, 0x30, 0xc9, 0x5e, 0x04}),
    "changeTime", Access::kReadOnly, data::DataType::kTimePoint};
inline constexpr Attribute Attribute::kWriteTime{
    utils::core::Uuid::fromRawData({0xc2, 0x56, 0x18, 0x9f, 0x4e, 0x0b, 0x47, 0xa1, 0x93, 0xd4, 0x27, 0x6e, 0x81, 0xfa, 0x3c, 0x55}),
    "writeTime", Access::kReadOnly, data::DataType::kTimePoint};
inline constexpr Attribute Attribute::kUpdateTime{
    utils::core::Uuid::fromRawData({0x0e, 0xa3, 0x77, 0xd5, 0x1b, 0x68, 0x42, 0xce, 0xa0, 0x49, 0xf1, 0x2d, 0x86, 0x3b, 0x97, 0x6a}),
    "updateTime", Access::kReadOnly, data::DataType::kTimePoint};
inline constexpr Attribute Attribute::kDeviceState{
    utils::core::Uuid::fromRawData({0x5d, 0xf0, 0x3e, 0x82, 0xa7, 0x14, 0x4c, 0x39, 0x86, 0x5b, 0x0f, 0xe4, 0x72, 0x1a, 0xc6, 0x2d}),
    "deviceState", Access::kReadOnly, data::DataType::kBoolean};
inline constexpr Attribute Attribute::kQuality{
    utils::core::Uuid::fromRawData({0x98, 0x2b, 0xc4, 0x60, 0x3f, 0xe1, 0x45, 0x07, 0xbd, 0x3a, 0x54, 0x9c, 0x0e, 0x67, 0xf2, 0x81}),
    "quality", Access::kReadOnly, data::DataType::kQuality};

// Called with each attribute of an element in turn; returning true stops the enumeration.
using ForEachAttributeFunction = std::function<bool(const std::shared_ptr<const Attribute>&)>;

}  // namespace quelto::model
