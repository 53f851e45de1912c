// The one-line texts of the error list, a line per error type.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ecmaster/errors.h"

namespace {

// Compares whole lines, so field widths, the hex or decimal form and the closing newline count
// too. A packet error prints its code as a plain 3 while a mailbox error prints 0002, and the FoE
// and EoE types share the UNKNOWN form.
TEST(ErrorText, OneLinePerErrorType)
{
    struct Case {
        ec_err_type type;
        std::uint16_t index;
        std::uint8_t sub;
        std::int32_t abortCode;  // for SDO and SDO-information errors
        std::uint16_t errorCode;
        const char* text;
    };
    const Case cases[] = {
        {EC_ERR_TYPE_SDO_ERROR, 0x6000, 0x02, 0x06020000, 0,
         "SDO slave:1 index:6000.02 error:06020000 The object does not exist in the object directory\n"},
        {EC_ERR_TYPE_SDO_ERROR, 0x1018, 0x01, 0x06010002, 0,
         "SDO slave:1 index:1018.01 error:06010002 Attempt to write to a read only object\n"},
        {EC_ERR_TYPE_SDO_ERROR, 0x2000, 0x00, 0x0BADC0DE, 0, "SDO slave:1 index:2000.00 error:0badc0de Unknown\n"},
        {EC_ERR_TYPE_SDOINFO_ERROR, 0x2FFF, 0x00, 0x06020000, 0,
         "SDO slave:1 index:2fff.00 error:06020000 The object does not exist in the object directory\n"},
        {EC_ERR_TYPE_EMERGENCY, 0, 0, 0, 0x8130, "EMERGENCY slave:1 error:8130\n"},
        {EC_ERR_TYPE_PACKET_ERROR, 0x1C12, 0x01, 0, 3, "PACKET slave:1 index:1c12.01 error:3\n"},
        {EC_ERR_TYPE_MBX_ERROR, 0, 0, 0, 0x0002, "MBX slave:1 error:0002 The mailbox protocol is not supported\n"},
        {EC_ERR_TYPE_MBX_ERROR, 0, 0, 0, 0x0042, "MBX slave:1 error:0042 Unknown\n"},
        {EC_ERR_TYPE_SOE_ERROR, 0x0011, 0, 0, 0x7008, "SoE slave:1 IDN:0011 error:7008\n"},
        {EC_ERR_TYPE_FOE_ERROR, 0, 0, 0, 0x0001, "UNKNOWN slave:1 error:0001\n"},
        {EC_ERR_TYPE_FOE_BUF2SMALL, 0, 0, 0, 0x0002, "UNKNOWN slave:1 error:0002\n"},
        {EC_ERR_TYPE_FOE_PACKETNUMBER, 0, 0, 0, 0x0003, "UNKNOWN slave:1 error:0003\n"},
        {EC_ERR_TYPE_FOE_FILE_NOTFOUND, 0, 0, 0, 0x0004, "UNKNOWN slave:1 error:0004\n"},
        {EC_ERR_TYPE_EOE_INVALID_RX_DATA, 0, 0, 0, 0x0005, "UNKNOWN slave:1 error:0005\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ec_errort error{};
        // 12 seconds and 500000000 nanoseconds print as 12.500, the prefix that every expected
        // line gets below.
        error.Time = {12, 500000000};
        error.Slave = 1;
        error.Index = c.index;
        error.SubIdx = c.sub;
        error.Etype = c.type;
        // Only the two SDO types carry a 32-bit abort code. The others are filled through the
        // 16-bit error code, so a row leaves the column it does not use at 0.
        if (c.type == EC_ERR_TYPE_SDO_ERROR || c.type == EC_ERR_TYPE_SDOINFO_ERROR) {
            error.AbortCode = c.abortCode;
        } else {
            error.ErrorCode = c.errorCode;
        }
        EXPECT_EQ(std::string(ecx_err2string(error)), std::string("Time:      12.500 ") + c.text);
    }
}

TEST(ErrorText, ListGivesTheOldestErrorThenNothing)
{
    // The list works on a zeroed context whose port was never opened, so no link is needed here.
    auto context = std::make_unique<ecx_contextt>();
    ecx_SDOerror(context.get(), 2, 0x1008, 0, 0x06010001);
    ecx_packeterror(context.get(), 2, 0x1008, 0, 1);
    // The entry's time stamp is not known here, so the test looks for the part of the line behind
    // it. Reading takes the entry off the list, which is why the same call gives the packet error
    // next.
    EXPECT_NE(std::string(ecx_elist2string(context.get())).find(" SDO slave:2 index:1008.00 error:06010001 "),
              std::string::npos);
    EXPECT_NE(std::string(ecx_elist2string(context.get())).find(" PACKET slave:2 index:1008.00 error:1\n"),
              std::string::npos);
    EXPECT_STREQ(ecx_elist2string(context.get()), "");
}

}  // namespace
