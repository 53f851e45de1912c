/*
 * Turns segment descriptions into device specifications and checks both what sound ones yield and
 * how bad ones are refused. Texts go through parseDescription and files through loadDescription;
 * both report a bad description by throwing DescriptionError, whose message names the file and the
 * place in it. The example files are found by relative paths, so the tests must run from the
 * folder that holds "examples".
 */
#include "ecsim/Description.hpp"
#include "ecsim/SiiImage.hpp"

#include <ecprotocol/Protocol.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace ecsim {
namespace {

TEST(Description, ReadyDescriptionsLoad)
{
    for (const auto& entry : std::filesystem::directory_iterator("examples/segments")) {
        if (entry.path().extension() != ".json") continue;
        SCOPED_TRACE(entry.path().string());
        EXPECT_FALSE(loadDescription(entry.path().string()).empty());
    }
    // Identity comes from the real image unless the description gives one.
    const auto devices = loadDescription("examples/segments/real-devices.json");
    // Fatal, because the lines below index up to the fourth device.
    ASSERT_EQ(devices.size(), 4u);
    EXPECT_EQ(devices[0].identity.vendor, 0x00000002u);
    EXPECT_EQ(devices[0].sii.size(), 2048u);
    EXPECT_EQ(devices[3].esc.type, 4);
    EXPECT_FALSE(devices[3].esc.eeprom8Byte);
}

TEST(Description, FieldsBuildAMinimalImage)
{
    // Numbers appear both as plain JSON numbers and as hexadecimal strings, so one text covers
    // both ways of writing them.
    const auto devices = parseDescription(R"({"devices": [{"name": "Analog", "identity": {"vendor": "0x0E1A",
        "product": 7, "revision": "0x10", "serial": 9}, "sii": {"alias": 5, "mailbox": {"receive": {"offset": "0x1000",
        "size": 128}, "send": {"offset": "0x1080", "size": 64}, "protocols": ["CoE", "FoE"]}, "size": 512},
        "esc": {"dc": false}, "behaviour": {"stateDelayFrames": 3, "refuse": [{"state": "Safe-Op", "code": "0x1d"}]}}]})",
                                          ".");
    ASSERT_EQ(devices.size(), 1u);
    const DeviceSpec& d = devices[0];
    const auto& image = d.sii;
    ASSERT_EQ(image.size(), 512u);
    // SII addresses count 16-bit little-endian words, so word 0x1B is read from byte 0x36.
    auto word = [&](std::size_t w) { return ecprotocol::loadLe16(&image[2 * w]); };
    EXPECT_EQ(word(4), 5);
    EXPECT_EQ(word(7), siiHeaderChecksum(image.data()));
    EXPECT_EQ(siiIdentity(image).product, 7u);
    EXPECT_EQ(siiIdentity(image).serial, 9u);
    EXPECT_EQ(word(0x18), 0x1000);
    EXPECT_EQ(word(0x1B), 64);
    // One bit for each mailbox protocol: CoE is 0x04 and FoE 0x08, together 0x0C.
    EXPECT_EQ(word(0x1C), 0x000C);
    // First category: strings holding the name.
    EXPECT_EQ(word(0x40), ecprotocol::sii::kCategoryStrings);
    // Word 0x40 is byte 0x80. The category's type and length take four bytes, up to 0x84, then
    // come the number of strings and the length of the first, one byte each, and then the six
    // letters.
    EXPECT_EQ(std::string(image.begin() + 0x84 + 2, image.begin() + 0x84 + 2 + 6), "Analog");
    EXPECT_FALSE(d.esc.dc);
    EXPECT_EQ(d.behaviour.stateDelayFrames, 3u);
    ASSERT_EQ(d.behaviour.refusals.size(), 1u);
    EXPECT_EQ(d.behaviour.refusals[0].requested, ecprotocol::al::kSafeOp);
    EXPECT_EQ(d.behaviour.refusals[0].code, 0x1D);
}

TEST(Description, FaultsNameTheirPlace)
{
    // Each text is paired with a part of the message it must cause. In the case with type 300 the
    // first device is empty yet accepted, so the place named is devices[1].
    const std::pair<const char*, const char*> cases[] = {
        {"{", "not valid JSON"},
        {R"({"devices": 1})", "top level"},
        {R"({"devices": [{"identity": {"vendor": "0x1g"}}]})", "devices[0].identity.vendor"},
        {R"({"devices": [{"identity": {"vendor": -1}}]})", "devices[0].identity.vendor"},
        {R"({"devices": [{}, {"esc": {"type": 300}}]})", "devices[1].esc.type"},
        {R"({"devices": [{"esc": {"dc": 1}}]})", "devices[0].esc.dc"},
        {R"({"devices": [{"sii": {"file": "missing.bin"}}]})", "devices[0].sii.file"},
        {R"({"devices": [{"sii": {"size": 100}}]})", "devices[0].sii.size"},
        {R"({"devices": [{"sii": {"mailbox": {"receive": {}, "send": {}, "protocols": ["XoE"]}}}]})",
         "devices[0].sii.mailbox.protocols"},
        {R"({"devices": [{"behaviour": {"refuse": [{"state": "Running"}]}}]})", "devices[0].behaviour.refuse[0].state"},
    };
    for (const auto& [text, place] : cases) {
        SCOPED_TRACE(text);
        try {
            parseDescription(text, ".", "line.json");
            // Reached only if nothing was thrown. The failure is not fatal, so the remaining cases
            // still run.
            ADD_FAILURE() << "accepted";
        } catch (const DescriptionError& e) {
            EXPECT_NE(std::string(e.what()).find(place), std::string::npos) << e.what();
            // Searching backwards from position 0 can match only at the very start, so this tests
            // for a prefix.
            EXPECT_EQ(std::string(e.what()).rfind("line.json: ", 0), 0u) << e.what();
        }
    }
    EXPECT_THROW(loadDescription("no/such/file.json"), DescriptionError);
    try {
        // The device never ends and reports no size, so the loader must stop by the amount it has
        // read.
        loadDescription("/dev/zero");
        ADD_FAILURE() << "accepted";
    } catch (const DescriptionError& e) {
        EXPECT_STREQ(e.what(), "/dev/zero: larger than a segment description can be (16 MiB)");
    }
}

// An image beyond the EEPROM's 16-bit word addresses, a device without end
// and a directory are refused with the file's name; a full-size image loads.
TEST(Description, SiiFilesBeyondTheAddressRangeOrNotFilesAreRefused)
{
    const std::string dir = testing::TempDir();
    const std::string full = dir + "sii-full.bin", over = dir + "sii-over.bin";
    // 65,536 word addresses of two bytes each make 131,072 bytes, the largest image; the next file
    // is one byte longer.
    std::ofstream(full, std::ios::binary) << std::string(128 * 1024, '\xFF');
    std::ofstream(over, std::ios::binary) << std::string(128 * 1024 + 1, '\xFF');
    auto described = [](const std::string& file) { return R"({"devices": [{"sii": {"file": ")" + file + "\"}}]}"; };
    EXPECT_EQ(parseDescription(described(full), ".", "line.json").at(0).sii.size(), 128u * 1024);

    const std::pair<std::string, std::string> cases[] = {
        {over, over + " is larger than an SII image can be (128 KiB)"},
        {"/dev/zero", "/dev/zero is larger than an SII image can be (128 KiB)"},
        {dir, "cannot read the SII image " + dir},
    };
    for (const auto& [file, message] : cases) {
        SCOPED_TRACE(file);
        try {
            parseDescription(described(file), ".", "line.json");
            ADD_FAILURE() << "accepted";
        } catch (const DescriptionError& e) {
            // The whole message is compared, so the place in the description, the path and the
            // reason must all be right.
            EXPECT_EQ(std::string(e.what()), "line.json: devices[0].sii.file: " + message);
        }
    }
    std::remove(full.c_str());
    std::remove(over.c_str());
}

}  // namespace
}  // namespace ecsim
