/*
 * Checks how JSON values become nanosecond durations. A plain number counts in the unit passed by
 * the caller, and a string carries its own unit. The first test lists accepted spellings with
 * their exact results; the second lists refused ones and checks the message together with the line
 * and path of the value.
 */
#include <gtest/gtest.h>

#include <string>

#include "quelto/utils/json/Decoder.hpp"

namespace {

using namespace quelto::utils::json::decoder;
using namespace std::chrono_literals;

// The unit is both the meaning of a plain number and the step that the result must be a multiple
// of.
std::chrono::nanoseconds durationOf(const std::string& json, std::chrono::nanoseconds unit = 1ns) {
    return parse(json).toTimeDurationInternal(unit);
}

TEST(Duration, AcceptedForms) {
    // The longest values sit on the limits of a signed 64-bit count. The minimum's magnitude is
    // one more than the maximum, so it cannot be read as a positive count and then negated.
    struct Case {
        std::string json;
        std::chrono::nanoseconds expected;
    } cases[] = {
        {"250", 250ns},
        {"-250", -250ns},
        {"0", 0ns},
        {"-0", 0ns},
        {"1e3", 1000ns},
        {"2.50e2", 250ns},
        {"\"250ns\"", 250ns},
        {"\"250us\"", 250us},
        {"\"1ms\"", 1ms},
        {"\"2s\"", 2s},
        {"\"1.5ms\"", 1500us},
        {"\"0.000001s\"", 1us},
        {"\"-20us\"", -20us},
        {"\"1e3us\"", 1ms},
        {"\"9223372036854775807ns\"", std::chrono::nanoseconds::max()},
        {"\"-9223372036854775808ns\"", std::chrono::nanoseconds::min()},
        {"\"9.223372036s\"", 9223372036ns},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(durationOf(c.json), c.expected);
    }
    // Exact on every digit, however many: 10^1500000 * 10^-1500000 ns.
    const std::string zeros(1500000, '0');
    EXPECT_EQ(durationOf("\"1" + zeros + "e-1500000ns\""), 1ns);
    // The 2 stands at decimal place 1500002, which the exponent cancels exactly. A double could
    // hold neither factor: the power of ten would be infinite and the fraction zero.
    EXPECT_EQ(durationOf("0.0" + zeros + "2e1500002"), 2ns);
    EXPECT_EQ(durationOf("3", 1us), 3us);  // a number counts units
    // The string's own unit wins over the one passed in: 7 ms, not 7 us.
    EXPECT_EQ(durationOf("\"7ms\"", 1us), 7ms);
}

TEST(Duration, RejectedFormsAtTheValue) {
    // Three kinds of refusal are kept apart. A fraction of the unit is not a whole multiple; a
    // count beyond 64 bits, such as 10000000000s = 10^19 ns, is out of range; bad spelling or a
    // wrong type names what was expected. Exponents too long for a 64-bit integer still get the
    // answer that their sign implies.
    struct Case {
        std::string json;
        std::string message;
    } cases[] = {
        {"1.5", "duration 1.5 is not a whole multiple of 1 ns"},
        {"\"1.5ns\"", "duration 1.5ns is not a whole multiple of 1 ns"},
        {"\"9223372036854775808ns\"", "duration 9223372036854775808ns is out of range"},
        {"\"10000000000s\"", "duration 10000000000s is out of range"},
        {"1e400", "duration 1e400 is out of range"},
        {"\"1e-400s\"", "duration 1e-400s is not a whole multiple of 1 ns"},
        {"1e99999999999999999999", "duration 1e99999999999999999999 is out of range"},
        {"\"1e-99999999999999999999s\"", "duration 1e-99999999999999999999s is not a whole multiple of 1 ns"},
        {"\"\"", R"(invalid duration "": expected a number with a unit ns, us, ms or s, e.g. "250us")"},
        {"\"250\"", R"(invalid duration "250": expected a number with a unit ns, us, ms or s, e.g. "250us")"},
        {"\"250 us\"", R"(invalid duration "250 us": expected a number with a unit ns, us, ms or s, e.g. "250us")"},
        {"\"250US\"", R"(invalid duration "250US": expected a number with a unit ns, us, ms or s, e.g. "250us")"},
        {"\"ms\"", R"(invalid duration "ms": expected a number with a unit ns, us, ms or s, e.g. "250us")"},
        {"\".5ms\"", R"(invalid duration ".5ms": expected a number with a unit ns, us, ms or s, e.g. "250us")"},
        {"\"1min\"", R"(invalid duration "1min": expected a number with a unit ns, us, ms or s, e.g. "250us")"},
        {"true", R"(expected a duration (a number of nanoseconds or a string such as "250us"), found a boolean)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        Value doc = parse("{\"d\":\n " + c.json + "}");
        try {
            doc.asObject().find("d")->toTimeDurationInternal(1ns);
            ADD_FAILURE() << "accepted";
        } catch (const WrappedException& e) {
            // The wrapper may hold another type of exception, in which case this is null and the
            // test stops before using it.
            const Exception* at = e.inner<Exception>();
            ASSERT_NE(at, nullptr);
            EXPECT_EQ(at->message(), c.message);
            EXPECT_EQ(at->location().line(), 2u);
            EXPECT_EQ(at->location().path(), "$.d");
        }
    }
    // 1 us is 0.001 of the 1 ms step, so a string with its own unit is still held to the caller's
    // step.
    EXPECT_THROW(durationOf("\"1us\"", 1ms), WrappedException);
}

}  // namespace
