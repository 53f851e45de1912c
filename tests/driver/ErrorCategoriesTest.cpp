/*
 * Holds the driver's error and state texts to literal strings, so a changed letter fails a test.
 * The first two tests check the two error categories themselves, one for bus errors and one for AL
 * status codes. The last two check the functions that turn a state word or an error code into
 * display text. Most tests walk a table and stream the row's input into the failure message, which
 * tells the failing row.
 */
#include "ErrorCategories.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ethercat = quelto::plugins::ethercat;

namespace {

TEST(ErrorCategories, CustomMessagesAsPublished)
{
    // Codes 1 to 16 have a text of their own. 999 and the numbers just outside the range, 0 and
    // 17, share the fallback with negative ones, so no integer leads to an exception or an empty
    // text here.
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {1, "the network interface has not been opened yet"},
        {2, "the network interface could not be opened"},
        {3, "unknown frame received"},
        {4, "number of connected devices exceeded"},
        {5, "bus timeout"},
        {6, "number of connected device less than configured"},
        {7, "no frame returned"},
        {8, "bus in uninitialized"},
        {9, "bus in in the Init state"},
        {10, "bus is in the Pre-Op state"},
        {11, "bus is in the Safe-Op state"},
        {12, "bus is waiting to be in Op state"},
        {13, "connected device in boot state"},
        {14, "received wrong working counter"},
        {15, "process mapping failed"},
        {16, "configuration mismatch for the connected devices"},
        {999, "an unknown error occured"},
        {0, "an unknown error occured"},
        {17, "an unknown error occured"},
        {-3, "an unknown error occured"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ethercat::customErrorCategory().message(c.code), c.text) << c.code;
    }
}

TEST(ErrorCategories, NamesAndSingleInstances)
{
    // name() returns a C string, so the contents are compared with EXPECT_STREQ; EXPECT_EQ would
    // compare the two pointers.
    EXPECT_STREQ(ethercat::customErrorCategory().name(), "Quelto.EtherCATDriver");
    EXPECT_STREQ(ethercat::alErrorCategory().name(), "Quelto.EtherCATDriver.alstatus");
    // std::error_category compares by address. If the accessor returned a new object per call, two
    // equal error codes would compare unequal.
    EXPECT_EQ(&ethercat::customErrorCategory(), &ethercat::customErrorCategory());
    // NoFrame has the number 7 as well, so the difference can come from the category alone.
    EXPECT_NE(ethercat::makeBusError(ethercat::BusError::NoFrame), std::error_code(7, ethercat::alErrorCategory()));
    EXPECT_EQ(ethercat::makeAlStatusError(0x0011).message(), "Invalid requested state change");
    // The code is taken as 16 bits.
    EXPECT_EQ(std::error_code(0x10011, ethercat::alErrorCategory()).message(), "Invalid requested state change");
}

TEST(ErrorCategories, StateNames)
{
    // 16 is an error flag on top of a base state: 17 is 16 + 1 and gives "Init (Error)". 3 has its
    // own name and is not read as 1 + 2. A value whose base is no known state, such as 5, is
    // printed whole as eight hex digits.
    const struct {
        std::uint16_t state;
        const char* text;
    } cases[] = {
        {0, "Not Started"}, {1, "Init"}, {2, "Pre-Op"}, {3, "Boot"}, {4, "Safe-Op"}, {8, "Op"},
        {16, "Error"}, {17, "Init (Error)"}, {18, "Pre-Op (Error)"}, {19, "Boot (Error)"},
        {20, "Safe-Op (Error)"}, {24, "Op (Error)"},
        {5, "unknown ether cat state 00000005"}, {0xFF, "unknown ether cat state 000000ff"},
        {0xFFFF, "unknown ether cat state 0000ffff"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ethercat::stateName(c.state), c.text) << c.state;
    }
}

TEST(ErrorCategories, ErrorTextAddsOpenFailureOnlyToCodeTwo)
{
    // The table points to these two optionals, so they have to outlive it.
    const std::optional<std::string> failure = "no such device";
    const std::optional<std::string> none;
    // The rows with number 2 in other categories show that the category counts along with the
    // number. The first two rows show that a zero code gives an empty text even when an open
    // failure is stored.
    const struct {
        std::error_code error;
        const std::optional<std::string>* interfaceError;
        std::string text;
    } cases[] = {
        {{}, &failure, ""},
        {ethercat::makeAlStatusError(0), &failure, ""},
        {ethercat::makeBusError(ethercat::BusError::OpenFailed), &failure,
         "the network interface could not be opened: no such device"},
        {ethercat::makeBusError(ethercat::BusError::OpenFailed), &none, "the network interface could not be opened"},
        {ethercat::makeBusError(ethercat::BusError::NoFrame), &failure, "no frame returned"},
        {std::error_code(2, ethercat::alErrorCategory()), &failure, ethercat::alErrorCategory().message(2)},
        {std::error_code(2, std::generic_category()), &failure, std::generic_category().message(2)},
        {ethercat::makeAlStatusError(0x0011), &failure, "Invalid requested state change"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ethercat::errorText(*c.interfaceError, c.error), c.text) << c.error;
    }
}

} // namespace
