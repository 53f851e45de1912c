/*
 * Builds small ENI documents from string snippets, converts them to the bus JSON and compares the
 * result or the failure message. The helpers nest: entry() and gap() go into pdo(), PDOs into
 * inputs(), that into slave(), while variable() goes into inputImage(). Names must agree between
 * the two halves, because an entry is looked up in the process image under "slave.PDO.entry".
 * Offsets are tied as well: for a plain entry the expected buffer address is the variable's
 * BitOffs minus the slave's BitStart. Results are compared as compact JSON text in which UUIDs
 * read "<UUID>".
 */
#include <gtest/gtest.h>

#include "TestFiles.hpp"
#include "generator/AppException.hpp"
#include "generator/EniXmlConverter.hpp"

using generatorTest::compactJson;
using generatorTest::messageOf;
using generatorTest::TempDir;
using quelto::plugins::ethercat::modelFileGenerator::EniXmlConverter;
using quelto::plugins::ethercat::modelFileGenerator::parseInteger;

namespace {

// GoogleTest constructs a new fixture for each test, so the temporary directory and the ENI file
// in it are not carried from one test to the next.
class EniTest : public testing::Test {
protected:
    // The bus built from an ENI file with this text inside Config.
    Json::Value convert(const std::string& config, std::vector<std::string> arguments = {"-n", "Line1"}) {
        // Repeated calls within a test overwrite the same file. The config text goes in unescaped,
        // which lets tests leave elements out or repeat them.
        dir.write("eni.xml", "<?xml version=\"1.0\"?>\n<EtherCATConfig><Config>" + config + "</Config></EtherCATConfig>");
        // Inserted at the front because the program name has to come first; the caller's arguments
        // follow. Passing {} therefore means a command line without a bus name.
        arguments.insert(arguments.begin(), {"gen", "-b", "eth0", "-e", dir.path("eni.xml")});
        return EniXmlConverter(parseCommandLine(arguments)).convert()["@Skill.CoE.Bus"];
    }
    // The entries of the only device.
    std::vector<std::string> entries(const std::string& config) {
        // The bus is const, so looking up a missing "children" gives a null value instead of
        // adding a member. Looping over null does nothing, and a bus without devices yields an
        // empty list.
        std::vector<std::string> result;
        const Json::Value bus = convert(config);
        for (const auto& entry : bus["children"][0]["@Skill.CoE.Device"]["children"])
            result.push_back(compactJson(entry["@Skill.CoE.Entry"]));
        return result;
    }
    // Runs with the default arguments, which include -n, so a config without a Master does not
    // already fail for want of a bus name.
    template <typename E>
    std::string failure(const std::string& config) {
        return messageOf<E>([&] { convert(config); });
    }

    TempDir dir;
};

// physAddr is text and not a number, so that tests can pass hexadecimal, padded, empty or
// unreadable addresses. Without processData the slave still becomes a device, with an empty
// children array.
std::string slave(const std::string& name, const std::string& physAddr, const std::string& processData = "") {
    return "<Slave><Info><Name>" + name + "</Name><PhysAddr>" + physAddr + "</PhysAddr></Info><ProcessData>" +
           processData + "</ProcessData></Slave>";
}

// An empty name or type leaves the whole element out instead of writing an empty one. The index is
// text too, because both the "#x" and the "0x" prefix are tested.
std::string entry(const std::string& name, const std::string& type, int bitLen, const std::string& index = "#x6000",
                  int subIndex = 1) {
    return "<Entry><Index>" + index + "</Index><SubIndex>" + std::to_string(subIndex) + "</SubIndex><BitLen>" +
           std::to_string(bitLen) + "</BitLen>" + (name.empty() ? "" : "<Name>" + name + "</Name>") +
           (type.empty() ? "" : "<DataType>" + type + "</DataType>") + "</Entry>";
}

// An input PDO in sync manager 3, or with an empty sm an alternative that no
// sync manager holds.
std::string pdo(const std::string& name, const std::string& entries, const std::string& sm = "3") {
    return "<TxPdo" + (sm.empty() ? "" : " Sm=\"" + sm + "\"") + "><Name>" + name + "</Name>" + entries + "</TxPdo>";
}

// Padding: it has index 0 and neither name nor data type, so its bit length is all that it
// contributes.
std::string gap(int bitLen) { return "<Entry><Index>0</Index><BitLen>" + std::to_string(bitLen) + "</BitLen></Entry>"; }

// BitStart is where the slave's input data begins in the process image, counted in bits. With 16
// here and a variable at BitOffs 24, the entry lies 8 bits into the slave's data, at 0x0001.0.
std::string inputs(int bitStart, const std::string& pdos) {
    return "<Recv><BitStart>" + std::to_string(bitStart) + "</BitStart></Recv>" + pdos;
}

// The offset is counted in bits from the start of the whole image, not from the slave's data.
std::string variable(const std::string& name, int bitOffs) {
    return "<Variable><Name>" + name + "</Name><BitOffs>" + std::to_string(bitOffs) + "</BitOffs></Variable>";
}

std::string inputImage(const std::string& variables) {
    return "<ProcessImage><Inputs>" + variables + "</Inputs></ProcessImage>";
}

}  // namespace

// Pins which prefixes count. "0X3E9" gives 0 because the upper-case X is no prefix and decimal
// reading stops at it. "0x0x10" gives 16: once the first prefix is gone, base-16 reading accepts
// another "0x". Leading blanks and trailing text are ignored.
TEST(ParseInteger, DecimalAndHexadecimalLikeStrtol) {
    const struct {
        std::string text;
        std::int32_t value;
    } cases[] = {
        {"1001", 1001},  {"0x3E9", 1001}, {"#x3E9", 1001},      {"0X3E9", 0},          {"  1001abc", 1001},
        {"-5", -5},      {"0x0x10", 16},  {"2147483647", INT32_MAX}, {"-2147483648", INT32_MIN},
    };
    for (const auto& c : cases) EXPECT_EQ(parseInteger(c.text), c.value) << c.text;
    // A prefix without digits behind it is as invalid as no text at all.
    for (const std::string text : {"", "xyz", "0x", "#x", " "})
        EXPECT_EQ(messageOf<std::invalid_argument>([&] { parseInteger(text); }), "invalid stoi argument") << text;
    // The first two are the same number, one above INT32_MAX. The hexadecimal form is not wrapped
    // round to a negative value.
    for (const std::string text : {"2147483648", "0x80000000", "99999999999999999999"})
        EXPECT_EQ(messageOf<std::out_of_range>([&] { parseInteger(text); }), "stoi argument out of range") << text;
}

TEST_F(EniTest, BusTakesItsNameFromTheCommandLineOrTheMaster) {
    const std::string master = "<Master><Info><Name>FromEni</Name></Info></Master>";
    // The command line wins over the Master's name. Without slaves the bus has no "children"
    // member at all.
    EXPECT_EQ(compactJson(convert(master)), R"({"UUID":"<UUID>","interface":"eth0","name":"Line1"})");
    EXPECT_EQ(convert(master, {})["name"], "FromEni");
    // With neither source the Master query fails. It is an absolute path evaluated on the
    // document, hence the empty node name in the message.
    EXPECT_EQ(messageOf<XmlException>([&] { convert("", {}); }),
              "XPath query '/EtherCATConfig/Config/Master/Info/Name' failed on the XML node ''");
    // Gives a bus name on the command line, so the failures below come from loading the file and
    // not from a missing name.
    const auto loadFailure = [&](const std::string& eni) {
        return messageOf<XmlException>(
            [&] { EniXmlConverter(parseCommandLine({"gen", "-b", "e", "-n", "L", "-e", eni})).convert(); });
    };
    EXPECT_EQ(loadFailure(dir.path("none.xml")), "File was not found");
    // A directory exists but cannot be read as a file, which gives a different message from a path
    // that does not exist.
    EXPECT_EQ(loadFailure(dir.root.string()), "Error reading from file/stream");
    EXPECT_EQ(loadFailure(dir.write("other.xml", "<EncryptedEtherCATConfig><Config/></EncryptedEtherCATConfig>")),
              "The root element of the ENI file is 'EncryptedEtherCATConfig', not 'EtherCATConfig'");
    EXPECT_EQ(loadFailure(dir.write("comment.xml", "<!-- no element -->")), "No document element found");
}

// The position is PhysAddr minus 1000: 1001 gives 1, 999 gives -1, and "0X3E9", which reads as 0,
// gives -1000. A slave whose address is missing, unreadable or too large is skipped without an
// error. The second "A" has the same name and position as the first and is still kept.
TEST_F(EniTest, DevicesInEniOrderWithPositionFromPhysAddr) {
    const auto bus = convert(slave("A", "1001") + slave("B", "0x3E9") + slave("C", "#x3E9") + slave("D", "0X3E9") +
                             slave("E", " 1001abc") + slave("F", "999") + slave("skip1", "xyz") + slave("skip2", "") +
                             "<Slave><Info><Name>skip3</Name></Info></Slave>" + slave("skip4", "99999999999") +
                             slave("A", "1001"));
    std::vector<std::string> devices;
    for (const auto& device : bus["children"]) devices.push_back(compactJson(device["@Skill.CoE.Device"]));
    const auto device = [](const std::string& name, int position) {
        return R"({"UUID":"<UUID>","children":[],"name":")" + name + R"(","position":)" + std::to_string(position) +
               R"(,"slotIndexIncrement":1})";
    };
    // Seven of the eleven slaves remain, in document order.
    EXPECT_EQ(devices, (std::vector<std::string>{device("A", 1), device("B", 1), device("C", 1), device("D", -1000),
                                                 device("E", 1), device("F", -1), device("A", 1)}));
    // When the only slave is skipped, "children" is absent and not an empty array.
    EXPECT_FALSE(convert(slave("x", "")).isMember("children"));
    // A missing name is an error, whereas a missing address merely skips the slave.
    EXPECT_EQ(failure<XmlException>("<Slave><Info><PhysAddr>1001</PhysAddr></Info></Slave>"),
              "XPath query 'Info/Name' failed on the XML node 'Slave'");
}

// An entry that is alone in its PDO takes the PDO's name. With several entries in the PDO the name
// becomes "[PDO.entry]", so that they can be told apart.
TEST_F(EniTest, EntryFieldsAndNames) {
    const std::string channel = pdo("Channel 1", entry("Input", "BOOL", 1));
    const std::string image = inputImage(variable("Term 2.Channel 1.Input", 24));
    EXPECT_EQ(entries(slave("Term 2", "1002", inputs(16, channel)) + image),
              std::vector<std::string>{R"({"UUID":"<UUID>","bufferAddress":"0x0001.0","dataType":"BOOLEAN",)"
                                       R"("index":"0x6000","name":"Channel 1","subIndex":1,"syncManager":3})"});

    const std::string two =
        pdo("Channel 1", entry("Input", "DINT", 32, "#x6000", 1) + entry("Count", "UDINT", 32, "0x6000", 2));
    // Relative to BitStart 16 these offsets are 0 and 32 bits, which gives the addresses 0x0000.0
    // and 0x0004.0.
    const std::string twoImage =
        inputImage(variable("Term 2.Channel 1.Input", 16) + variable("Term 2.Channel 1.Count", 48));
    EXPECT_EQ(entries(slave("Term 2", "1002", inputs(16, two)) + twoImage),
              (std::vector<std::string>{
                  R"({"UUID":"<UUID>","bufferAddress":"0x0000.0","dataType":"INTEGER32","index":"0x6000",)"
                  R"("name":"[Channel 1.Input]","subIndex":1,"syncManager":3})",
                  R"({"UUID":"<UUID>","bufferAddress":"0x0004.0","dataType":"UNSIGNED32","index":"0x6000",)"
                  R"("name":"[Channel 1.Count]","subIndex":2,"syncManager":3})"}));
}

// The part of an entry name before "__" names one variable in the image, and the members are
// placed behind each other from its offset. In the case with gaps, a takes bit 0, the 4-bit gap
// moves b to bit 5, b ends at 7, and the 7-bit gap moves c to bit 14, written 0x0001.6.
TEST_F(EniTest, StructMembersFollowEachOtherAligned) {
    const auto addresses = [&](const std::string& pdoEntries, const std::string& variables) {
        std::vector<std::string> result;
        // Cuts the eight characters of the buffer address out of the JSON text. Searching for
        // "0x0" works because the indexes used here start with "0x6".
        for (const auto& e : entries(slave("S", "1001", inputs(8, pdo("P", pdoEntries))) +
                                     inputImage(variables)))
            result.push_back(e.substr(e.find("0x0"), 8));
        return result;
    };
    using Addresses = std::vector<std::string>;
    // A and B bits, the 16-bit member aligned to 16
    EXPECT_EQ(addresses(entry("Status__A", "BIT", 1) + entry("Status__B", "BIT", 1) + entry("Status__Word", "UINT", 16),
                        variable("S.P.Status", 8)),
              (Addresses{"0x0000.0", "0x0000.1", "0x0002.0"}));
    // 8 bits after 3 are aligned, 12 bits are not
    EXPECT_EQ(addresses(entry("X__a", "BIT3", 3) + entry("X__b", "USINT", 8), variable("S.P.X", 8)),
              (Addresses{"0x0000.0", "0x0001.0"}));
    EXPECT_EQ(addresses(entry("X__a", "BIT3", 3) + entry("X__b", "UINT", 12), variable("S.P.X", 8)),
              (Addresses{"0x0000.0", "0x0000.3"}));
    // the second structured variable starts at its own offset
    EXPECT_EQ(addresses(entry("X__a", "BIT", 1) + entry("Y__a", "BIT", 1), variable("S.P.X", 8) + variable("S.P.Y", 40)),
              (Addresses{"0x0000.0", "0x0004.0"}));
    // gaps advance the members behind them and are not entries
    EXPECT_EQ(addresses(entry("X__a", "BIT", 1) + gap(4) + entry("X__b", "BIT2", 2) + gap(7) + entry("X__c", "BOOL", 1),
                        variable("S.P.X", 8)),
              (Addresses{"0x0000.0", "0x0000.5", "0x0001.6"}));
    // an entry left out still becomes the previous key
    EXPECT_EQ(addresses(entry("X__a", "BIT", 1) + entry("X__b", "", 3) + entry("X__c", "BIT", 1), variable("S.P.X", 8)),
              (Addresses{"0x0000.0", "0x0000.4"}));
}

// Entries are dropped when they have no data type, no variable in the image or an unsupported
// type. The rest of the PDO is still converted.
TEST_F(EniTest, EntriesLeftOut) {
    const std::string image = inputImage(variable("S.P.a", 8) + variable("S.P.b", 9));
    const auto names = [&](const std::string& pdoEntries) {
        std::vector<std::string> result;
        for (const auto& e : entries(slave("S", "1001", inputs(8, pdo("P", pdoEntries))) + image))
            result.push_back(e.substr(e.find("\"name\""), e.find(",\"subIndex\"") - e.find("\"name\"")));
        return result;
    };
    // The dropped entry still counts for naming: b is the only one left, yet it keeps the
    // bracketed form. The same holds for the gap below.
    EXPECT_EQ(names(entry("a", "", 1) + entry("b", "BOOL", 1)), std::vector<std::string>{R"("name":"[P.b]")"});
    EXPECT_EQ(names(entry("notInImage", "BOOL", 1) + entry("a", "BOOL", 1)), std::vector<std::string>{R"("name":"[P.a]")"});
    EXPECT_EQ(names(gap(3) + entry("a", "BOOL", 1)), std::vector<std::string>{R"("name":"[P.a]")"});

    // The capture has to start before the conversion, since the warnings are written while it
    // runs.
    testing::internal::CaptureStderr();
    EXPECT_EQ(names(entry("a", "BIT8", 8) + entry("b", "STRING(10)", 80)), std::vector<std::string>{});
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "WARNING: Unsupported Quelto EtherCAT data type BIT8. The Entry with PDO name P will be skipped\n"
              "WARNING: Unsupported Quelto EtherCAT data type STRING(10). The Entry with PDO name P will be skipped\n");
}

TEST_F(EniTest, PdosWithoutSmAreLeftOut) {
    // Two assigned one-entry PDOs named alike, and an alternative of that name
    // whose entries find the assigned ones' variables.
    const std::string pdos =
        pdo("Inputs", entry("Status word", "UINT", 16, "#x6041", 0)) +
        pdo("Inputs", entry("Position", "DINT", 32, "#x6064", 0)) +
        pdo("Inputs", entry("Status word", "UINT", 16, "#x6041", 0) + entry("Position", "DINT", 32, "#x6064", 0), "");
    // Both one-entry PDOs resolve here, at 0 and 16 bits behind BitStart. If the alternative were
    // converted as well, its two entries would find the same variables and appear a second time.
    const std::string image = inputImage(variable("D.Inputs.Status word", 16) + variable("D.Inputs.Position", 32));
    EXPECT_EQ(entries(slave("D", "1001", inputs(16, pdos)) + image),
              (std::vector<std::string>{
                  R"({"UUID":"<UUID>","bufferAddress":"0x0000.0","dataType":"UNSIGNED16","index":"0x6041",)"
                  R"("name":"Inputs","subIndex":0,"syncManager":3})",
                  R"({"UUID":"<UUID>","bufferAddress":"0x0002.0","dataType":"INTEGER32","index":"0x6064",)"
                  R"("name":"Inputs","subIndex":0,"syncManager":3})"}));

    // Between the members of a structured variable an alternative still takes its place.
    const auto members = entries(
        slave("S", "1001",
              inputs(8, pdo("P", entry("X__a", "BIT", 1)) + pdo("P", entry("X__b", "BIT", 1), "") +
                            pdo("P", entry("X__c", "BIT", 1)))) +
        inputImage(variable("S.P.X", 8)));
    // Stops the test here if the count is wrong, because the next lines index both elements. The
    // alternative's X__b takes bit 1, which puts X__c at bit 2.
    ASSERT_EQ(members.size(), 2u);
    EXPECT_NE(members[0].find(R"("bufferAddress":"0x0000.0")"), std::string::npos) << members[0];
    EXPECT_NE(members[1].find(R"("bufferAddress":"0x0000.2")"), std::string::npos) << members[1];
}

// An empty result means that the type is unsupported. Matching is case-sensitive, and of the sized
// bit types BIT1 and BIT7 map to themselves while BIT8 does not.
TEST_F(EniTest, DataTypeTable) {
    const struct {
        const char* eni;
        const char* model;
    } cases[] = {
        {"DINT", "INTEGER32"}, {"UDINT", "UNSIGNED32"}, {"REAL", "REAL32"}, {"LREAL", "REAL64"}, {"BOOL", "BOOLEAN"},
        {"BIT", "BOOLEAN"},    {"BIT1", "BIT1"},        {"BIT7", "BIT7"},   {"BIT8", ""},        {"bool", ""},
        {"STRING(10)", ""},    {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quelto::plugins::ethercat::modelFileGenerator::mapEniDataType(c.eni), c.model) << c.eni;
}

TEST_F(EniTest, Failures) {
    // Without processData the slave gets an input BitStart of 8. A non-empty one replaces that,
    // which is how the missing bit start is tested.
    const auto config = [](const std::string& pdos, const std::string& variables, const std::string& processData = "") {
        return slave("S", "1001", (processData.empty() ? inputs(8, "") : processData) + pdos) + inputImage(variables);
    };
    const std::string a = variable("S.P.a", 8);
    const std::string pdoA = pdo("P", entry("a", "BOOL", 1));
    // The alternative PDOs below fail as assigned ones do: their entries take part in the layout.
    EXPECT_EQ(failure<XmlException>(config("<TxPdo>" + entry("a", "BOOL", 1) + "</TxPdo>", a)),
              "XPath query 'Name' failed on the XML node 'TxPdo'");
    // This nameless entry has an index and a data type, unlike the padding from gap(), which is
    // accepted without a name.
    EXPECT_EQ(failure<XmlException>(config(pdo("P", entry("", "BOOL", 1), ""), a)),
              "XPath query 'Name' failed on the XML node 'Entry'");
    EXPECT_EQ(failure<XmlException>(config(pdo("P", "<Entry><Name>a</Name></Entry>", ""), a)),
              "XPath query 'BitLen' failed on the XML node 'Entry'");
    EXPECT_EQ(failure<XmlException>(config(pdoA, "<Variable><Name>S.P.a</Name></Variable>")),
              "XPath query 'BitOffs' failed on the XML node 'Variable'");
    // The slave has a bit start for the other direction only, and that does not serve for an input
    // PDO.
    EXPECT_EQ(failure<XmlException>(config(pdoA, a, "<Send><BitStart>0</BitStart></Send>")),
              "XML slave node 'S' has no bit start data");
    // Bit 5 lies before the slave's start at bit 8, so the relative offset would be negative.
    EXPECT_EQ(failure<XmlException>(config(pdoA, variable("S.P.a", 5))),
              "The process-image offset of the entry 'S.P.a' lies before the bit start of its slave");
    EXPECT_EQ(failure<AppException>(config(pdo("P", entry("X__a", "BOOL", 0), ""),
                                           variable("S.P.X", 8))),
              "The bit length of the data type is less than or equal to zero");
    EXPECT_EQ(failure<QueltoException>(config(pdoA, a + a)), "Non-unique variable in the process image: S.P.a");
    // Nothing stands before "__", so the lookup key is "S.P." and ends in its own delimiter. In
    // the next case the point in the PDO name doubles the delimiter.
    EXPECT_EQ(failure<PrimaryKeyException>(config(pdo("P", entry("__a", "BOOL", 1), ""), a)),
              "Unexpected ending: S.P.");
    EXPECT_EQ(failure<PrimaryKeyException>(config(pdo("P.", entry("a", "BOOL", 1), ""), a)),
              "Unexpected delimiter: S.P..a");
    // An Sm attribute that is present but empty is read as a number and fails; it is not treated
    // like an absent one.
    EXPECT_EQ(failure<std::invalid_argument>(config("<TxPdo Sm=\"\"><Name>P</Name>" + entry("a", "BOOL", 1) + "</TxPdo>", a)),
              "invalid stoi argument");
    EXPECT_EQ(failure<std::invalid_argument>(config(pdoA, a) + slave("T", "1002", inputs(8, pdo("Q", entry("b", "BOOL", 1, "x")))) +
                                             inputImage(variable("T.Q.b", 8))),
              "invalid stoi argument");
}

// The name holds both kinds of quote. An XPath 1.0 string literal has no escape for its own
// delimiter, so such a name cannot be put into a query as a single literal.
TEST_F(EniTest, NamesAreMatchedLiterally) {
    const std::string name = "Term 'x\" 2";
    const std::string image = "<ProcessImage><Inputs>" + variable(name + ".P.a", 8) + "</Inputs></ProcessImage>";
    EXPECT_EQ(entries(slave(name, "1001", inputs(8, pdo("P", entry("a", "BOOL", 1)))) + image)
                  .size(),
              1u);
}
