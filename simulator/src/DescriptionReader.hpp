/*
 * Checks and converts single JSON values, throwing a DescriptionError at the first one that does
 * not fit. Failed checks go through fail(), which never returns, so the code after a check can
 * rely on it. optional() and flag() leave their target alone when the key is absent, so defaults
 * set beforehand survive.
 */
#pragma once

// Reading description values with errors that name the file and the place.

#include "ecsim/Description.hpp"
#include "ecsim/FaultSchedule.hpp"

#include <json/json.h>

#include <cstdint>
#include <limits>
#include <string>

namespace ecsim::detail {

class Reader {
public:
    explicit Reader(std::string origin) : origin_(std::move(origin)) {}

    [[noreturn]] void fail(const std::string& where, const std::string& what) const
    {
        throw DescriptionError(origin_ + ": " + where + ": " + what);
    }

    std::uint64_t number(const Json::Value& v, const std::string& where, std::uint64_t max) const
    {
        std::uint64_t value = 0;
        if (v.isUInt64()) {
            value = v.asUInt64();
        } else if (v.isString()) {
            const std::string text = v.asString();
            std::size_t used = 0;
            try {
                // Base 0 takes decimal, hexadecimal and octal text: "0x10" gives 16 and "010"
                // gives 8. Text without digits and values beyond 64 bits throw, and both end as
                // the same error.
                value = std::stoull(text, &used, 0);
            } catch (const std::exception&) {
                fail(where, "\"" + text + "\" is not a number");
            }
            // stoull stops at the first character it cannot use: "12ab" leaves used at 2 of 4 and
            // is refused.
            if (used != text.size() || text.empty() || text[0] == '-') fail(where, "\"" + text + "\" is not a number");
        } else {
            fail(where, "a number is expected");
        }
        if (value > max) fail(where, std::to_string(value) + " is out of range (at most " + std::to_string(max) + ")");
        return value;
    }

    template <class T>
    void optional(const Json::Value& object, const char* key, const std::string& where, T& out) const
    {
        if (!object.isMember(key)) return;
        // The limit is the target type's maximum, so the cast cannot cut anything off: a 16-bit
        // target takes 65535 and refuses 65536.
        out = static_cast<T>(number(object[key], where + "." + key, std::numeric_limits<T>::max()));
    }

    void flag(const Json::Value& object, const char* key, const std::string& where, bool& out) const
    {
        if (!object.isMember(key)) return;
        if (!object[key].isBool()) fail(where + "." + key, "true or false is expected");
        out = object[key].asBool();
    }

    const Json::Value& object(const Json::Value& parent, const char* key, const std::string& where) const
    {
        // A missing key yields JsonCpp's null value, so it fails the same test as a value of the
        // wrong type.
        const Json::Value& v = parent[key];
        if (!v.isObject()) fail(where + "." + key, "an object is expected");
        return v;
    }

private:
    std::string origin_;
};

// The "faults" list of a description of `deviceCount` devices.
FaultSchedule parseFaults(const Reader& r, const Json::Value& list, std::size_t deviceCount);

}  // namespace ecsim::detail
