/*
 * Pins down how the generator reads its command line: aliases, prefixes, defaults, the order in
 * which errors win, the help text and the program name. Most tests go through parse, which puts
 * the program name in front, and then look at the resulting configuration or at the message of the
 * exception. Messages and usage text are compared in full, so a change of wording has to be made
 * here as well.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "TestFiles.hpp"
#include "generator/AppException.hpp"
#include "generator/CommandLine.hpp"

using generatorTest::messageOf;
using Args = std::vector<std::string>;

namespace {

RunConfiguration parse(Args arguments) {
    // Position 0 belongs to the program name; the help test expects this same "gen" in the usage
    // text.
    arguments.insert(arguments.begin(), "gen");
    return parseCommandLine(arguments);
}

}  // namespace

TEST(CommandLine, ReadsOptionsWithDefaults) {
    const auto plain = parse({"-b", "eth0"});
    EXPECT_EQ(plain.busInterface(), "eth0");
    EXPECT_EQ(plain.inputFile(), "model-template.json");
    EXPECT_EQ(plain.outputFile(), "model.json");
    EXPECT_EQ(plain.eniFile(), "ENI.xml");
    EXPECT_EQ(plain.busName(), "");
    EXPECT_EQ(plain.collectionMode(), Mode::Offline);
    EXPECT_FALSE(plain.verbose());

    const auto full = parse({"/busiface", "eth1", "--in", "t.json", "-output", "o.json", "/e", "x.xml", "--name",
                             "Line1", "-mode", "offline", "/ver"});
    EXPECT_EQ(full.busInterface(), "eth1");
    EXPECT_EQ(full.inputFile(), "t.json");
    EXPECT_EQ(full.outputFile(), "o.json");
    EXPECT_EQ(full.eniFile(), "x.xml");
    EXPECT_EQ(full.busName(), "Line1");
    EXPECT_TRUE(full.verbose());

    // -i is tried before --input; a value is the next argument whatever it looks like.
    EXPECT_EQ(parse({"--input", "a", "-i", "b", "-b", "e"}).inputFile(), "b");
    // The search for an option does not skip values: this "-i" is the value of -b and is still
    // found as the option that names x.
    const auto swallowed = parse({"-b", "-i", "x"});
    EXPECT_EQ(swallowed.busInterface(), "-i");
    EXPECT_EQ(swallowed.inputFile(), "x");
    // An option as the last argument has no value.
    EXPECT_EQ(parse({"-b", "e", "-m"}).collectionMode(), Mode::Offline);
    // A trailing option without a value leaves the default in place and raises no error of its
    // own.
    EXPECT_EQ(parse({"-b", "e", "-i"}).inputFile(), "model-template.json");
    EXPECT_TRUE(parse({"-b", "e", "-v"}).verbose());
    // An empty bus name is accepted in online mode; only a missing one is an error, as the cases
    // of the next test show.
    EXPECT_EQ(parse({"-b", "e", "-m", "online", "-n", ""}).collectionMode(), Mode::Online);
}

// The interface is checked before the mode: "-HELP -m x" has both wrong and reports the interface.
// It also shows that option names are case-sensitive, since -HELP does not bring up the help. Mode
// values are case-sensitive too, so "Online" is rejected. Paths are compared in normalised form:
// dir/./x.xml and dir//x.xml count as the same file.
TEST(CommandLine, ReportsErrorsInCheckOrder) {
    const std::string noInterface = "The name of the CoE bus interface is not specified";
    const std::string badMode = "The mode could either be online or offline";
    const std::string notUnique = "All mandatory file paths in the command line must be unique";
    const struct {
        Args arguments;
        std::string message;
    } cases[] = {
        {{}, noInterface},
        {{"-b"}, noInterface},
        {{"-HELP", "-m", "x"}, noInterface},
        {{"-b", "e", "-m", "Online"}, badMode},
        {{"-b", "e", "-m", ""}, badMode},
        {{"-b", "e", "-o", "x.xml", "-e", "x.xml"}, notUnique},
        {{"-b", "e", "-i", "x.xml", "-e", "x.xml"}, notUnique},
        {{"-b", "e", "-i", "dir/./x.xml", "-e", "dir//x.xml"}, notUnique},
        {{"-b", "e", "-m", "online"}, "missing EtherCAT Bus name"},
        {{"-b", "e", "-m", "online", "-n"}, "missing EtherCAT Bus name"},
        {{"-m", "online", "-n", "a"}, noInterface},
    };
    for (const auto& c : cases)
        EXPECT_EQ(messageOf<ConfigException>([&] { parse(c.arguments); }), c.message) << testing::PrintToString(c.arguments);

    // Template and output may be one file.
    EXPECT_NO_THROW(parse({"-b", "e", "-i", "a.json", "-o", "a.json", "-e", "b.xml"}));
}

TEST(CommandLine, HelpComesFirst) {
    // Help wins over a bad mode and over a missing interface, so a user can ask for it with an
    // otherwise unusable command line.
    for (const Args& arguments : {Args{"-h", "-m", "bad"}, Args{"/?"}, Args{"--help"}, Args{"-b", "e", "-help"}})
        EXPECT_EQ(messageOf<ShowHelpException>([&] { parse(arguments); }), buildUsageText("gen"));
    // The program-name position counts like any other argument.
    EXPECT_THROW(parseCommandLine({"-h"}), ShowHelpException);
}

TEST(CommandLine, OnlineWarnsAboutAnEniFile) {
    testing::internal::CaptureStderr();
    // The trailing -e has no value, yet it warns: the presence of the option counts, not a usable
    // path.
    parse({"-b", "e", "-m", "online", "-n", "L", "-e"});
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "WARNING: ENI file is specified with online mode. The ENI file will be ignored.\n");
}

TEST(CommandLine, ApplicationNameIsTheFileName) {
    // Slash, backslash and the colon of a drive all end the directory part, whatever the platform.
    // A trailing slash leaves an empty name, and only an empty argument list gives the
    // placeholder.
    const struct {
        Args arguments;
        std::string name;
    } cases[] = {
        {{}, "%ThisApp%"},
        {{"gen"}, "gen"},
        {{"/usr/bin/gen"}, "gen"},
        {{"C:\\tools\\gen.exe"}, "gen.exe"},
        {{"C:gen.exe"}, "gen.exe"},
        {{"dir/"}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(applicationName(c.arguments), c.name);
}

TEST(CommandLine, PathsThatCannotBeCanonicalRaiseTheFilesystemError) {
    // A path component of 300 characters exceeds the usual limit of 255, so resolving the path for
    // the uniqueness check fails. That error reaches the caller as it is, not as a
    // ConfigException.
    const std::string tooLong(300, 'n');
    EXPECT_THROW(parse({"-b", "e", "-i", tooLong + "/a", "-e", "b"}), std::filesystem::filesystem_error);
}

TEST(CommandLine, UsageText) {
    // The tabs are part of the expected text, because they separate the columns of the alias
    // table.
    const std::string expected =
        "\n"
        "Usage: gen [-i <input JSON file>] [-o <output JSON file>] [-e <ENI XML file>] -b <CoE bus interface> "
        "-m <online|offline> -n <CoE bus name> -v\n"
        "\n"
        "Valid prefixes for the name of the command line option:   -   --   /\n"
        "\n"
        "Valid names (aliases) for various command line options and their default values (if any):\n"
        "   output of this help text:             \t?\th\thelp\n"
        "   path to the input JSON file:          \ti\tin\tinput\t\t\"model-template.json\"\n"
        "   path to the output JSON file:         \to\tout\toutput\t\t\"model.json\"\n"
        "   path to the ENI XML file:             \te\teni\tenixml\t\t\"ENI.xml\"\n"
        "   name of the CoE bus interface:        \tb\tbus\tbusiface\n"
        "   mode for data collection:             \tm\tmode\tmode\t\t\"offline\"\n"
        "   name of the CoE bus:                  \tn\tname\tbusname\n"
        "   verbose:                              \tv\tver\tverbose\n"
        "\n"
        "The input JSON file and the output JSON file can be the same file.\n";
    EXPECT_EQ(buildUsageText("gen"), expected);
}
