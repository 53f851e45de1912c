/*
 * Describes the kind of a value by a numeric id and a readable name. The seven constants are
 * declared inside the class and defined below it, because a class is still incomplete within its
 * own body and cannot have constexpr members of its own type there.
 */
#pragma once

// The data type of a published value, as the platform describes it to its
// clients. Data types are constant objects: compare them, do not build new ones.

#include <cstdint>
#include <string_view>

namespace quelto::data {

class DataType {
public:
    enum class Id : std::uint8_t {
        kBoolean = 1,
        kInteger = 2,
        kFloatingPoint = 3,
        kString = 4,
        kErrorCode = 5,
        kTimePoint = 6,
        kQuality = 7,
    };

    constexpr DataType(Id id, std::string_view name) noexcept : id_(id), name_(name) {}

    constexpr Id id() const noexcept { return id_; }
    constexpr std::string_view name() const noexcept { return name_; }

    // Only the id decides; names are not compared. C++20 derives != from this.
    friend constexpr bool operator==(const DataType& a, const DataType& b) noexcept { return a.id_ == b.id_; }

    static const DataType kBoolean;
    static const DataType kInteger;
    static const DataType kFloatingPoint;
    static const DataType kString;
    static const DataType kErrorCode;
    static const DataType kTimePoint;
    static const DataType kQuality;

private:
    Id id_;
    // Does not own its text, so the characters must outlive the object; the constants below use
    // string literals, which last for the whole program.
    std::string_view name_;
};

inline constexpr DataType DataType::kBoolean{Id::kBoolean, "boolean"};
inline constexpr DataType DataType::kInteger{Id::kInteger, "integer"};
inline constexpr DataType DataType::kFloatingPoint{Id::kFloatingPoint, "floatingPoint"};
inline constexpr DataType DataType::kString{Id::kString, "string"};
inline constexpr DataType DataType::kErrorCode{Id::kErrorCode, "errorCode"};
inline constexpr DataType DataType::kTimePoint{Id::kTimePoint, "timePoint"};
inline constexpr DataType DataType::kQuality{Id::kQuality, "quality"};

}  // namespace quelto::data
