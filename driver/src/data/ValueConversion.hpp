#pragma once

#include <quelto/data/WriteHandle.hpp>

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

namespace quelto::plugins::ethercat {

// A written value converted to an entry's value type T, or the reason it was
// refused (kOutOfRange or kInvalidNumber).
template <typename T>
struct Converted {
    T value{};
    data::WriteHandle::Error error{};

    constexpr bool accepted() const noexcept { return error == data::WriteHandle::Error{}; }
};

namespace conversion {

using Error = data::WriteHandle::Error;

template <typename T>
constexpr Converted<T> accept(T value) noexcept
{
    return {value, Error{}};
}

template <typename T>
constexpr Converted<T> refuse(Error error) noexcept
{
    return {T{}, error};
}

template <typename T>
concept Integer = std::integral<T> && !std::same_as<T, bool>;

// 2^digits(T), the first value above max(T); exact as a double.
template <Integer T>
inline constexpr double kAboveMax = 2.0 * static_cast<double>(std::uint64_t{1} << (std::numeric_limits<T>::digits - 1));

// min(T): 0 or a negative power of two, exact as a double.
template <Integer T>
inline constexpr double kMin = static_cast<double>(std::numeric_limits<T>::min());

} // namespace conversion

// Converts one of the five written forms (double, float, uint64, int64, bool)
// to T, exactly where T holds the value, to the nearest value where T is a
// floating-point type, and refuses what T cannot take.
template <typename T, typename Source>
constexpr Converted<T> convertValue(Source x) noexcept
{
    using namespace conversion;
    if constexpr (std::is_same_v<Source, bool>) {
        return accept(static_cast<T>(x ? 1 : 0));
    } else if constexpr (std::is_floating_point_v<Source>) {
        // A float widens exactly, so both floating forms are checked as double.
        const double d = x;
        if constexpr (std::is_same_v<T, bool>) {
            if (!std::isfinite(d)) {
                return refuse<T>(Error::kInvalidNumber);
            }
            return accept(d != 0.0);
        } else if constexpr (Integer<T>) {
            if (!std::isfinite(d) || d != std::trunc(d)) {
                return refuse<T>(Error::kInvalidNumber);
            }
            if (d >= kAboveMax<T> || d < kMin<T>) {
                return refuse<T>(Error::kOutOfRange);
            }
            return accept(static_cast<T>(d));
        } else if constexpr (std::is_same_v<T, float> && std::is_same_v<Source, double>) {
            if (std::isfinite(d) && std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max())) {
                return refuse<T>(Error::kOutOfRange);
            }
            return accept(static_cast<float>(x));
        } else {
            return accept(static_cast<T>(x));
        }
    } else {
        static_assert(std::is_same_v<Source, std::int64_t> || std::is_same_v<Source, std::uint64_t>);
        if constexpr (std::is_same_v<T, bool>) {
            return accept(x != 0);
        } else if constexpr (Integer<T>) {
            if (!std::in_range<T>(x)) {
                return refuse<T>(Error::kOutOfRange);
            }
            return accept(static_cast<T>(x));
        } else {
            // One rounding from the integer itself, never through a wider type.
            return accept(static_cast<T>(x));
        }
    }
}

} // namespace quelto::plugins::ethercat
