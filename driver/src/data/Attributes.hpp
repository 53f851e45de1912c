/*
 * Defines the attributes through which the plug-in's elements show their configuration and state,
 * all of them read-only. The error attributes build on the framework's own kError, while the
 * others pair an id from the ids namespace with a name and a value type. As inline constants they
 * are one object each across all translation units that include them.
 */
#pragma once

#include "Identifiers.hpp"

#include <quelto/data/DataType.hpp>
#include <quelto/model/Attribute.hpp>

namespace quelto::plugins::ethercat::attributes {

using model::Attribute;
using utils::core::Uuid;

inline constexpr Attribute kBusError{Attribute::kError, Attribute::Access::kReadOnly, data::DataType::kString};
// Its read handle serves the device record's text, so it is declared as text like the Bus's.
inline constexpr Attribute kDeviceError{Attribute::kError, Attribute::Access::kReadOnly, data::DataType::kString};
inline constexpr Attribute kInterface{Uuid::fromRawData(ids::kInterfaceAttribute), "interface",
    Attribute::Access::kReadOnly, data::DataType::kString, 0};
inline constexpr Attribute kStateText{Uuid::fromRawData(ids::kStateTextAttribute), "EtherCATState",
    Attribute::Access::kReadOnly, data::DataType::kString, 0};
// Its name differs from that of kStateText only in letter case, so names must be compared
// case-sensitively to tell the numeric state from the text.
inline constexpr Attribute kStateCode{Uuid::fromRawData(ids::kStateCodeAttribute), "etherCatState",
    Attribute::Access::kReadOnly, data::DataType::kInteger, 0};
inline constexpr Attribute kPosition{Uuid::fromRawData(ids::kPositionAttribute), "position",
    Attribute::Access::kReadOnly, data::DataType::kInteger, 0};
inline constexpr Attribute kSlotNumber{Uuid::fromRawData(ids::kSlotNumberAttribute), "slotNumber",
    Attribute::Access::kReadOnly, data::DataType::kInteger, 0};
inline constexpr Attribute kObjectIndex{Uuid::fromRawData(ids::kIndexAttribute), "index",
    Attribute::Access::kReadOnly, data::DataType::kInteger, 0};
inline constexpr Attribute kSubIndex{Uuid::fromRawData(ids::kSubIndexAttribute), "subIndex",
    Attribute::Access::kReadOnly, data::DataType::kInteger, 0};
// Takes its name from the framework's Attribute::kDataType; unqualified, kDataType in this
// namespace means this constant.
inline constexpr Attribute kDataType{Uuid::fromRawData(ids::kDataTypeAttribute), Attribute::kDataType,
    Attribute::Access::kReadOnly, data::DataType::kString, 0};

} // namespace quelto::plugins::ethercat::attributes
