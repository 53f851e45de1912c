#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <set>

#include "TestFiles.hpp"

using generatorTest::maskUuids;
using generatorTest::readFile;
using generatorTest::TempDir;

namespace {

struct ProgramRun {
    int status;
    std::string out;
};

std::string quoted(const std::string& argument) {
    std::string result = "'";
    for (char c : argument) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

// Runs the program with these arguments; standard error is dropped.
ProgramRun runProgram(const std::vector<std::string>& arguments) {
    std::string command = QUELTO_GENERATOR_PROGRAM;
    for (const auto& argument : arguments) command += " " + quoted(argument);
    command += " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("popen failed");
    std::string out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

const std::string kFixtures = "tests/fixtures/generator/";

}  // namespace

TEST(Program, WritesTheModelOfAnEniLine) {
    TempDir dir;
    const std::string output = dir.path("model.json");
    const ProgramRun run = runProgram({"-b", "eth0", "-i", kFixtures + "plant-template.json", "-e", kFixtures + "line.xml",
                                "-o", output});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    const std::string model = readFile(output);
    EXPECT_EQ(maskUuids(model), readFile(kFixtures + "line-model.golden.json"));
    // every element has a UUID of its own
    std::set<std::string> uuids;
    const std::string key = "\"UUID\" : \"";
    std::size_t count = 0;
    for (auto at = model.find(key); at != std::string::npos; at = model.find(key, at + 1), ++count)
        uuids.insert(model.substr(at + key.size(), 36));
    EXPECT_EQ(count, 19u);
    EXPECT_EQ(uuids.size(), count);
}

TEST(Program, ReportsEveryFailureInOneLineWithStatusOne) {
    TempDir dir;
    const std::string eni = dir.write("eni.xml", "<EtherCATConfig><Config/></EtherCATConfig>");
    const std::string badKey = dir.write("key.json", R"({"children":[{"@X":{"name":"a..b"}},"#CoE.Bus:L"]})");
    const std::string badJson = dir.write("bad.json", "{ \"children\": ");
    const std::string noPlaceholder = dir.write("none.json", R"({"children":[]})");
    const std::string badNumber = dir.write(
        "number.xml",
        "<EtherCATConfig><Config><Slave><Info><Name>S</Name><PhysAddr>1001</PhysAddr></Info><ProcessData>"
        "<TxPdo><Name>P</Name><Entry><Name>a</Name><BitLen>x</BitLen></Entry></TxPdo></ProcessData></Slave>"
        "</Config></EtherCATConfig>");
    const std::string twice = dir.write(
        "twice.xml",
        "<EtherCATConfig><Config><Slave><Info><Name>S</Name><PhysAddr>1001</PhysAddr></Info><ProcessData>"
        "<TxPdo><Name>P</Name><Entry><Name>a</Name><BitLen>1</BitLen></Entry></TxPdo></ProcessData></Slave>"
        "<ProcessImage><Inputs><Variable><Name>S.P.a</Name></Variable><Variable><Name>S.P.a</Name></Variable>"
        "</Inputs></ProcessImage></Config></EtherCATConfig>");
    const std::string withPlaceholder = dir.write("template.json", R"({"children":["#CoE.Bus:L"]})");
    const std::string encrypted =
        dir.write("encrypted.xml", "<EncryptedEtherCATConfig><Config/></EncryptedEtherCATConfig>");
    const std::string longName(300, 'n');
    const struct {
        std::vector<std::string> arguments;
        std::string out;  // the whole line, or its start when it ends in "..."
    } cases[] = {
        {{}, "Application exception: The name of the CoE bus interface is not specified.\n"},
        {{"-b", "e", "-m", "Online"}, "Application exception: The mode could either be online or offline.\n"},
        {{"-b", "e", "-m", "online", "-n", "L", "-i", noPlaceholder},
         "Application exception: Online mode needs the live-bus scan, which this build does not include.\n"},
        {{"-b", "e", "-n", "L", "-i", badKey, "-e", eni}, "Primary key exception: Unexpected delimiter: a..b.\n"},
        {{"-b", "e", "-n", "L", "-i", badJson, "-e", eni}, "JsonCpp exception: ..."},
        {{"-b", "e", "-n", "L", "-i", noPlaceholder, "-e", eni},
         "Application exception: Unable to find an insertion point (placeholder) for Bus with name \"L\". Please "
         "specify \"#CoE.Bus:L\" in the " +
             noPlaceholder + " file.\n"},
        {{"-b", "e", "-n", "L", "-i", noPlaceholder, "-e", dir.path("absent.xml")},
         "Application exception: File was not found.\n"},
        {{"-b", "e", "-n", "L", "-i", noPlaceholder, "-e", badNumber}, "STD exception: invalid stoi argument.\n"},
        {{"-b", "e", "-n", "L", "-i", dir.path("absent.json"), "-e", eni},
         "Application exception: Error opening \"Input\" JSON file: " + dir.path("absent.json") +
             ": No such file or directory.\n"},
        {{"-b", "e", "-n", "L", "-i", noPlaceholder, "-e", twice},
         "Application exception: Non-unique variable in the process image: S.P.a.\n"},
        {{"-b", "e", "-i", dir.path(longName), "-e", eni}, "STD exception: filesystem error: ..."},
        {{"-b", "e", "-n", "L", "-i", withPlaceholder, "-e", encrypted, "-o", dir.path("model.json")},
         "Application exception: The root element of the ENI file is 'EncryptedEtherCATConfig', not "
         "'EtherCATConfig'.\n"},
    };
    for (const auto& c : cases) {
        const ProgramRun run = runProgram(c.arguments);
        EXPECT_EQ(run.status, 1) << c.out;
        if (c.out.ends_with("...")) {
            EXPECT_TRUE(run.out.starts_with(c.out.substr(0, c.out.size() - 3))) << run.out;
            EXPECT_TRUE(run.out.ends_with(".\n")) << run.out;
        } else {
            EXPECT_EQ(run.out, c.out);
        }
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path("model.json")));
}

TEST(Program, HelpPrintsTheUsageText) {
    const ProgramRun run = runProgram({"-b", "e", "--help", "-m", "bad"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, buildUsageText("QueltoEtherCATModelGenerator") + "\n");
}
