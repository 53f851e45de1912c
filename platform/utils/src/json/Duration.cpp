/*
 * Turns a JSON number or a string such as "250us" into nanoseconds without passing through
 * floating point. The text is read as significant digits and a power of ten, scaled by its unit,
 * and built up as a 128-bit integer that must fit 64 bits. A Fit result carries the outcome to the
 * end of the conversion, where a value out of range or not a whole multiple of the unit becomes an
 * error at the value's location.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

#include "quelto/utils/json/Decoder.hpp"

namespace quelto::utils::json::decoder {

namespace {

// A decimal read as significant digits times a power of ten.
struct Decimal {
    bool negative = false;
    std::string digits;  // no leading or trailing zeros; empty means zero
    long exponent = 0;
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads [-]digits[.digits][(e|E)[+|-]digits] from the start of `text` and
// returns the number of characters taken, or nothing when no digit came.
std::optional<std::size_t> readDecimal(std::string_view text, Decimal& out) {
    // What follows the number is left to the caller: "250us" returns 3, so the rest is "us". A
    // bare ".5", "1." or "1e" gives nothing.
    std::size_t i = 0;
    if (i < text.size() && text[i] == '-') {
        out.negative = true;
        ++i;
    }
    std::string digits;
    long exponent = 0;
    bool any = false;
    for (; i < text.size() && isDigit(text[i]); ++i, any = true) digits += text[i];
    if (i < text.size() && text[i] == '.') {
        ++i;
        bool fraction = false;
        for (; i < text.size() && isDigit(text[i]); ++i, fraction = true) {
            digits += text[i];
            // Each fraction digit joins the others and lowers the exponent, so "1.50" becomes 150
            // times 10^-2.
            --exponent;
        }
        if (!fraction) return std::nullopt;
    }
    if (!any) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        bool negativeExponent = false;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) negativeExponent = text[j++] == '-';
        if (j >= text.size() || !isDigit(text[j])) return std::nullopt;
        // Saturates far beyond any count of digits in a text, so the sum
        // below stays exact wherever its result could matter.
        constexpr long kSaturated = 1'000'000'000'000'000;
        long e = 0;
        for (; j < text.size() && isDigit(text[j]); ++j)
            if (e < kSaturated) e = std::min(kSaturated, e * 10 + (text[j] - '0'));
        exponent += negativeExponent ? -e : e;
        i = j;
    }
    std::size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) {
        digits.clear();
    } else {
        std::size_t last = digits.find_last_not_of('0');
        // Trailing zeros cut off go back into the exponent: "1.50" ends as digits "15", exponent
        // -1, and "250" as "25", exponent 1.
        exponent += static_cast<long>(digits.size() - 1 - last);
        digits = digits.substr(first, last - first + 1);
    }
    out.digits = std::move(digits);
    out.exponent = exponent;
    return i;
}

enum class Fit { Ok, TooLarge, Fraction };

// value * 10^scale as whole nanoseconds.
Fit toNanoseconds(const Decimal& value, long scale, __int128& out) {
    // Set first, so a caller that goes on computing after a failure works with zero.
    out = 0;
    if (value.digits.empty()) return Fit::Ok;
    long power = value.exponent + scale;
    // Digits never end in 0, so a negative power always leaves a fraction.
    if (power < 0) return Fit::Fraction;
    // Twenty digits mean at least 10^19, beyond the 64-bit limit of about 9.22 * 10^18. The check
    // also bounds both loops below, however large the exponent.
    if (value.digits.size() + static_cast<std::size_t>(power) > 19) return Fit::TooLarge;
    __int128 n = 0;
    for (char c : value.digits) n = n * 10 + (c - '0');
    for (long p = 0; p < power; ++p) n *= 10;
    constexpr __int128 kMax = std::numeric_limits<std::int64_t>::max();
    // A negative value may reach 2^63, one more than a positive one.
    if (n > kMax + (value.negative ? 1 : 0)) return Fit::TooLarge;
    out = value.negative ? -n : n;
    return Fit::Ok;
}

struct Suffix {
    std::string_view text;
    long scale;
};
// Powers of ten that turn each unit into nanoseconds: "1.5us" is 15 * 10^(-1 + 3), or 1500.
constexpr Suffix kSuffixes[] = {{"ns", 0}, {"us", 3}, {"ms", 6}, {"s", 9}};

}  // namespace

std::chrono::nanoseconds Value::toTimeDurationInternal(std::chrono::nanoseconds unit) const {
    if (unit.count() <= 0) throw std::invalid_argument("duration unit must be positive");
    std::string_view text;
    Decimal decimal;
    __int128 ns = 0;
    Fit fit = Fit::Ok;
    if (isNumber()) {
        text = parseNumberString();
        readDecimal(text, decimal);
        // A plain number counts units, so it must be whole before the multiplication: with a unit
        // of 1000 ns, 5 gives 5000 and 1.5 is refused.
        fit = toNanoseconds(decimal, 0, ns);
        ns *= unit.count();  // |ns| < 2^63 and unit < 2^63: no overflow in 128 bits
        if (fit == Fit::Ok && (ns > std::numeric_limits<std::int64_t>::max() ||
                               ns < std::numeric_limits<std::int64_t>::min()))
            fit = Fit::TooLarge;
    } else if (isString()) {
        text = asStringInternal();
        auto taken = readDecimal(text, decimal);
        // The rest must equal a suffix exactly, so "250", "250 us" and "250us " all leave this
        // null.
        const Suffix* suffix = nullptr;
        if (taken)
            for (const auto& s : kSuffixes)
                if (text.substr(*taken) == s.text) suffix = &s;
        if (!suffix)
            throwAt(location(),
                    std::runtime_error(fmt::format(
                        "invalid duration \"{}\": expected a number with a unit ns, us, ms or s, e.g. \"250us\"",
                        text)));
        fit = toNanoseconds(decimal, suffix->scale, ns);
    } else {
        throwAt(location(), std::runtime_error(fmt::format(
                                "expected a duration (a number of nanoseconds or a string such as \"250us\"), "
                                "found {}",
                                typeName(type()))));
    }
    // Strings can miss the unit here: "1500ns" with a unit of 1000 ns leaves 500.
    if (fit == Fit::Ok && ns % unit.count() != 0) fit = Fit::Fraction;
    if (fit == Fit::TooLarge)
        throwAt(location(), std::runtime_error(fmt::format("duration {} is out of range", text)));
    if (fit == Fit::Fraction)
        throwAt(location(), std::runtime_error(fmt::format("duration {} is not a whole multiple of {} ns", text,
                                                           unit.count())));
    // The result is in nanoseconds, not in counts of `unit`, and the range checks above make the
    // narrowing exact.
    return std::chrono::nanoseconds(static_cast<std::int64_t>(ns));
}

}  // namespace quelto::utils::json::decoder
