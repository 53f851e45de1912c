/*
 * Runs the generator as a separate process and judges it from outside, by exit status, standard
 * output and the files it leaves. Most runs go through runProgram, which quotes the arguments for
 * a shell and keeps standard output; the stop-signal test also forks and executes the program
 * itself, because it needs the process ID to signal. Templates and ENI files come from the
 * fixtures or are written into a TempDir, which also takes the output. Fixture paths are relative,
 * so the working directory must be the one that holds tests/ and examples/.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <thread>

#include "RunCommand.hpp"
#include "TestFiles.hpp"

using generatorTest::maskUuids;
using generatorTest::readFile;
using generatorTest::TempDir;

namespace {

struct ProgramRun {
    int status;
    std::string out;
};

// A single quote cannot stand inside single quotes, so it closes them, adds an escaped quote and
// opens them again: it's becomes 'it'\''s'. An empty argument becomes '' and is still passed.
std::string quoted(const std::string& argument) {
    std::string result = "'";
    for (char c : argument) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

// Runs the program with these arguments; standard error is dropped.
ProgramRun runProgram(const std::vector<std::string>& arguments) {
    std::string command = generatorTest::buildProgram(QUELTO_GENERATOR_PROGRAM);
    for (const auto& argument : arguments) command += " " + quoted(argument);
    command += " 2>/dev/null";
    const generatorTest::CommandRun run = generatorTest::runCommand(command);
    return {run.status, run.out};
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
    // With the UUIDs masked, the comparison covers everything but their values, so their
    // uniqueness needs the separate check below.
    EXPECT_EQ(maskUuids(model), readFile(kFixtures + "line-model.golden.json"));
    // every element has a UUID of its own
    std::set<std::string> uuids;
    const std::string key = "\"UUID\" : \"";
    std::size_t count = 0;
    // The set drops duplicates while count takes each occurrence, so equal sizes mean that no UUID
    // appears twice. The text of a UUID has 36 characters.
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
    // Slave S, PDO P and entry a make the variable name S.P.a, which the process image lists
    // twice.
    const std::string twice = dir.write(
        "twice.xml",
        "<EtherCATConfig><Config><Slave><Info><Name>S</Name><PhysAddr>1001</PhysAddr></Info><ProcessData>"
        "<TxPdo><Name>P</Name><Entry><Name>a</Name><BitLen>1</BitLen></Entry></TxPdo></ProcessData></Slave>"
        "<ProcessImage><Inputs><Variable><Name>S.P.a</Name></Variable><Variable><Name>S.P.a</Name></Variable>"
        "</Inputs></ProcessImage></Config></EtherCATConfig>");
    const std::string withPlaceholder = dir.write("template.json", R"({"children":["#CoE.Bus:L"]})");
    const std::string encrypted =
        dir.write("encrypted.xml", "<EncryptedEtherCATConfig><Config/></EncryptedEtherCATConfig>");
    const std::string emptyLine = "sim:" + dir.write("empty-line.json", R"({"devices": []})");
    // 300 characters are more than the 255 bytes a file name may have on common Linux file
    // systems, so looking at the path fails with an error other than "not found".
    const std::string longName(300, 'n');
    // Several ENI cases use the template without a placeholder, yet expect the ENI error: the ENI
    // file must be read before the placeholder is looked for. In the same way an empty bus is
    // reported before the missing placeholder. /dev/zero has no end, so its cases finish only if
    // the reader stops at its limit by itself.
    const struct {
        std::vector<std::string> arguments;
        std::string out;  // the whole line, or its start when it ends in "..."
    } cases[] = {
        {{}, "Application exception: The name of the CoE bus interface is not specified.\n"},
        {{"-b", "e", "-m", "Online"}, "Application exception: The mode could either be online or offline.\n"},
        {{"-b", emptyLine, "-m", "online", "-n", "L", "-i", noPlaceholder},
         "Application exception: No EtherCAT devices found on " + emptyLine + "..\n"},
        {{"-b", "sim:examples/segments/simulated-line.json", "-m", "online", "-n", "L", "-i", noPlaceholder},
         "Application exception: Unable to find an insertion point (placeholder) for Bus with name \"L\". ..."},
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
        {{"-b", "e", "-n", "L", "-i", "/dev/zero", "-e", eni},
         "Application exception: \"Input\" JSON file /dev/zero is larger than 16 MiB.\n"},
        {{"-b", "e", "-n", "L", "-i", noPlaceholder, "-e", "/dev/zero"},
         "Application exception: ENI file /dev/zero is larger than 64 MiB.\n"},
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

// SIGINT or SIGTERM while the model is written: the hidden temporary file
// next to the output goes with the program; the output is whole or absent.
TEST(Program, StopSignalsRemoveThePartialTemporaryFile) {
    TempDir dir;
    // A large template (within the 16 MiB bound) makes the write take long enough to be caught.
    std::string templateText = readFile(kFixtures + "plant-template.json");
    // The 7 is the length of spare with its two quotes. 15,000,000 characters stay below 16 MiB,
    // which is 16,777,216 bytes, and leave room for the rest of the template.
    templateText.replace(templateText.find("\"spare\""), 7, "\"" + std::string(15'000'000, 's') + "\"");
    const std::string bigTemplate = dir.write("big-template.json", templateText);
    const std::string output = dir.path("model.json");
    auto temporaries = [&] {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(dir.root))
            if (entry.path().filename().string().starts_with(".model.json.")) found.push_back(entry.path());
        return found;
    };
    // An undisturbed run gives the size of a whole output file and shows that the big template is
    // accepted.
    ASSERT_EQ(runProgram({"-b", "eth0", "-i", bigTemplate, "-e", kFixtures + "line.xml", "-o", output}).status, 0);
    const auto wholeSize = std::filesystem::file_size(output);
    int caught = 0;
    for (const int signal : {SIGTERM, SIGINT, SIGTERM, SIGINT}) {
        // An output left by the run before would otherwise pass for one of this run.
        std::filesystem::remove(output);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            execl(QUELTO_GENERATOR_PROGRAM, QUELTO_GENERATOR_PROGRAM, "-b", "eth0", "-i", bigTemplate.c_str(), "-e",
                  (kFixtures + "line.xml").c_str(), "-o", output.c_str(), static_cast<char*>(nullptr));
            // Reached only if execl fails; _exit ends the forked copy without running the test
            // program's exit handlers.
            _exit(127);
        }
        // Signalled as soon as the temporary file shows.
        int status = 0;
        bool signalled = false;
        while (waitpid(child, &status, WNOHANG) == 0) {
            if (!signalled && !temporaries().empty()) {
                // Until waitpid has collected the child, its ID stays reserved, so the signal
                // cannot hit another process even if the child has just ended.
                kill(child, signal);
                signalled = true;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        EXPECT_EQ(temporaries(), std::vector<std::string>{});
        // The child may finish before the signal takes effect, and such a run is not counted. A
        // counted one must die from the signal itself, not leave through an exit code.
        if (signalled && WIFSIGNALED(status)) {
            ++caught;
            EXPECT_EQ(WTERMSIG(status), signal);
        }
        if (std::filesystem::exists(output)) {
            EXPECT_EQ(std::filesystem::file_size(output), wholeSize);
        }
    }
    // Timing decides whether a signal arrives during the write, so one caught run out of four is
    // enough.
    EXPECT_GT(caught, 0) << "no run was caught while writing";
}

TEST(Program, HelpPrintsTheUsageText) {
    // The mode "bad" alone would end in the mode error, so this also shows that --help goes first.
    // Help ends with status 1 as well.
    const ProgramRun run = runProgram({"-b", "e", "--help", "-m", "bad"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, buildUsageText("QueltoEtherCATModelGenerator") + "\n");
}
