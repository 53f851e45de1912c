/*
 * Converts between attribute values and the text or JSON a console deals in. Reading takes a
 * sample from a handle and renders whichever alternative its variant holds; writing picks a native
 * type from the JSON value and returns the write handle's error code. Neither direction keeps
 * state here.
 */
#include "quelto/host/Values.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdlib>
#include <ctime>

namespace quelto::host {

namespace {

std::string timeText(TimePoint t) {
    if (isNever(t)) return "never";
    const auto ticks = t.time_since_epoch().count();
    const auto perSecond = Duration::period::den;
    std::time_t seconds = static_cast<std::time_t>(ticks / perSecond);
    auto fraction = ticks % perSecond;
    // Division truncates toward zero, so times before 1970 need a borrow: -1 tick gives second 0
    // and fraction -1, which becomes second -1 and fraction 9999999.
    if (fraction < 0) {
        fraction += perSecond;
        --seconds;
    }
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:07}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                       utc.tm_hour, utc.tm_min, utc.tm_sec, fraction);
}

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (c < 0x20)
            out += fmt::format("\\u{:04x}", c);
        else
            out += static_cast<char>(c);
    }
    return out + "\"";
}

// Visitor with one overload for each alternative of data::Value.
struct Text {
    std::string operator()(std::monostate) const { return "-"; }
    std::string operator()(bool v) const { return v ? "true" : "false"; }
    std::string operator()(std::int64_t v) const { return std::to_string(v); }
    std::string operator()(std::uint64_t v) const { return std::to_string(v); }
    std::string operator()(double v) const { return fmt::format("{}", v); }
    std::string operator()(const std::string& v) const { return jsonString(v); }
    std::string operator()(TimePoint v) const { return timeText(v); }
    std::string operator()(data::Quality v) const {
        switch (v) {
            case data::Quality::kGood: return "good";
            case data::Quality::kUncertain: return "uncertain";
            case data::Quality::kLimited: return "limited";
            case data::Quality::kBad: return "bad";
        }
        // Reached for a number outside the enumerators, which is shown as it is.
        return fmt::format("quality {}", static_cast<int>(v));
    }
};

}  // namespace

std::string readText(const data::ReadHandle& handle) {
    const auto sample = handle.sample();
    // No sample at all differs from a sample with an empty value, which prints as "-".
    if (!sample) return "(nothing to read)";
    return std::visit(Text{}, sample->value);
}

// Null, arrays and objects match none of the branches and give kTypeNotAccepted without touching
// the handle.
std::error_code writeValue(data::WriteHandle& handle, const utils::json::decoder::Value& value) {
    if (value.isBool()) return handle.write(value.asBool());
    if (value.isString()) return handle.write(value.asStringInternal());
    if (value.isNumber()) {
        const std::string_view text = value.parseNumberString();
        const char* end = text.data() + text.size();
        // Whole numbers stay integers to keep all 64 bits, which a double cannot: "-5" is written
        // as int64 and "5" as uint64. "1e3" is written as a double, and so is
        // "18446744073709551616", which overflows uint64 and falls through.
        if (text.find_first_of(".eE") == std::string_view::npos) {
            if (text.front() == '-') {
                std::int64_t i;
                if (auto r = std::from_chars(text.data(), end, i); r.ec == std::errc() && r.ptr == end)
                    return handle.write(i);
            } else {
                std::uint64_t u;
                if (auto r = std::from_chars(text.data(), end, u); r.ec == std::errc() && r.ptr == end)
                    return handle.write(u);
            }
        }
        // strtod needs terminated text, which a string_view does not promise, hence the copy.
        return handle.write(std::strtod(std::string(text).c_str(), nullptr));
    }
    return data::make_error_code(data::WriteHandle::Error::kTypeNotAccepted);
}

}  // namespace quelto::host
