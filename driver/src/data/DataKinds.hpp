#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace quelto::plugins::ethercat {

// One kind of process-data value: the value type T the platform sees and the
// bit count N the value spans in the process image.
template <typename T, unsigned N>
struct ValueKind {
    using Type = T;
    static constexpr unsigned kBits = N;
    // BIT2 to BIT7 sit at any bit offset and may run into the next byte.
    static constexpr bool kBitField = std::is_same_v<T, std::uint8_t> && N >= 2 && N <= 7;

    static constexpr std::uint16_t imageByteCount(std::uint16_t bitOffset) noexcept
    {
        if constexpr (std::is_same_v<T, bool>) {
            return 1;
        } else if constexpr (kBitField) {
            return bitOffset + N > 8 ? 2 : 1;
        } else {
            return N / 8;
        }
    }
};

using AllValueKinds = std::tuple<
    ValueKind<bool, 8>,
    ValueKind<std::uint8_t, 2>, ValueKind<std::uint8_t, 3>, ValueKind<std::uint8_t, 4>,
    ValueKind<std::uint8_t, 5>, ValueKind<std::uint8_t, 6>, ValueKind<std::uint8_t, 7>,
    ValueKind<std::uint8_t, 8>, ValueKind<std::int8_t, 8>,
    ValueKind<std::int16_t, 16>, ValueKind<std::uint16_t, 16>,
    ValueKind<std::int32_t, 24>, ValueKind<std::uint32_t, 24>,
    ValueKind<std::int32_t, 32>, ValueKind<std::uint32_t, 32>,
    ValueKind<std::int64_t, 40>, ValueKind<std::uint64_t, 40>,
    ValueKind<std::int64_t, 48>, ValueKind<std::uint64_t, 48>,
    ValueKind<std::int64_t, 56>, ValueKind<std::uint64_t, 56>,
    ValueKind<std::int64_t, 64>, ValueKind<std::uint64_t, 64>,
    ValueKind<float, 32>, ValueKind<double, 64>>;

inline constexpr std::size_t kValueKindCount = std::tuple_size_v<AllValueKinds>;

namespace detail {
template <typename Kind, typename... Kinds>
constexpr std::size_t indexOfKind(std::tuple<Kinds...>*) noexcept
{
    constexpr std::array<bool, sizeof...(Kinds)> matches{std::is_same_v<Kind, Kinds>...};
    for (std::size_t i = 0; i < matches.size(); ++i) {
        if (matches[i]) {
            return i;
        }
    }
    return sizeof...(Kinds);
}
} // namespace detail

template <typename T, unsigned N>
inline constexpr std::size_t kKindIndex = detail::indexOfKind<ValueKind<T, N>>(static_cast<AllValueKinds*>(nullptr));

struct DataTypeName {
    std::string_view name;
    std::size_t kind;
};

// Every accepted "dataType" text and its kind; several texts share one kind.
inline constexpr std::array<DataTypeName, 29> kDataTypeNames{{
    {"BOOLEAN", kKindIndex<bool, 8>},
    {"BIT", kKindIndex<bool, 8>},
    {"BIT1", kKindIndex<bool, 8>},
    {"BIT2", kKindIndex<std::uint8_t, 2>},
    {"BIT3", kKindIndex<std::uint8_t, 3>},
    {"BIT4", kKindIndex<std::uint8_t, 4>},
    {"BIT5", kKindIndex<std::uint8_t, 5>},
    {"BIT6", kKindIndex<std::uint8_t, 6>},
    {"BIT7", kKindIndex<std::uint8_t, 7>},
    {"BIT8", kKindIndex<std::uint8_t, 8>},
    {"BYTE", kKindIndex<std::uint8_t, 8>},
    {"UNSIGNED8", kKindIndex<std::uint8_t, 8>},
    {"INTEGER8", kKindIndex<std::int8_t, 8>},
    {"INTEGER16", kKindIndex<std::int16_t, 16>},
    {"UNSIGNED16", kKindIndex<std::uint16_t, 16>},
    {"INTEGER24", kKindIndex<std::int32_t, 24>},
    {"UNSIGNED24", kKindIndex<std::uint32_t, 24>},
    {"INTEGER32", kKindIndex<std::int32_t, 32>},
    {"UNSIGNED32", kKindIndex<std::uint32_t, 32>},
    {"INTEGER40", kKindIndex<std::int64_t, 40>},
    {"UNSIGNED40", kKindIndex<std::uint64_t, 40>},
    {"INTEGER48", kKindIndex<std::int64_t, 48>},
    {"UNSIGNED48", kKindIndex<std::uint64_t, 48>},
    {"INTEGER56", kKindIndex<std::int64_t, 56>},
    {"UNSIGNED56", kKindIndex<std::uint64_t, 56>},
    {"INTEGER64", kKindIndex<std::int64_t, 64>},
    {"UNSIGNED64", kKindIndex<std::uint64_t, 64>},
    {"REAL32", kKindIndex<float, 32>},
    {"REAL64", kKindIndex<double, 64>},
}};

// The kind of a "dataType" text, compared exactly; empty for any other text.
constexpr std::optional<std::size_t> findValueKind(std::string_view name) noexcept
{
    for (const auto& entry : kDataTypeNames) {
        if (entry.name.size() == name.size() && entry.name == name) {
            return entry.kind;
        }
    }
    return std::nullopt;
}

// Calls function with a default-constructed ValueKind of the kind at index
// (which must be below kValueKindCount) and returns its result.
template <typename Function>
decltype(auto) visitValueKind(std::size_t index, Function&& function)
{
    using Result = std::invoke_result_t<Function, std::tuple_element_t<0, AllValueKinds>>;
    return [&]<std::size_t... I>(std::index_sequence<I...>) -> Result {
        using Call = Result (*)(Function&);
        static constexpr std::array<Call, sizeof...(I)> calls{
            [](Function& f) -> Result { return f(std::tuple_element_t<I, AllValueKinds>{}); }...};
        return calls[index](function);
    }(std::make_index_sequence<kValueKindCount>{});
}

} // namespace quelto::plugins::ethercat
