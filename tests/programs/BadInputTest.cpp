// Every program against the bad input a user gives it: a missing, unreadable,
// malformed, huge (100 MB) or deeply nested (100,000 levels) file, a huge or
// odd argument. Each must answer with one line and a non-zero status, soon,
// without a signal, and leave an output it was given as it was.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// What one finished child left behind. Read signalled first, since it decides what status means: a
// program killed by signal 9 and one that exits with 9 both give status 9.
struct ProgramRun {
    bool signalled = false;
    int status = -1;  // exit status, or the signal's number
    std::string output;  // standard output and error together
    double seconds = 0;
};

// The user a test run as root runs the programs as, so that a file without
// read permission is unreadable to them.
constexpr uid_t kNobody = 65534;

// Runs a program of the build (its libraries on the search path, for the
// simulated segment's library loaded by name) with empty standard input, as
// a user without privileges.
ProgramRun runProgram(const std::vector<std::string>& command) {
    int fds[2];
    // Both ends close on exec, so the program keeps only the copies that dup2 makes as descriptors
    // 1 and 2, which do not inherit the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        // From here the child leaves only by execv or _exit, so the test process's exit handlers
        // and buffered output do not run a second time in the copy.
        const int input = ::open("/dev/null", O_RDONLY);
        ::dup2(input, 0);
        ::dup2(fds[1], 1);
        ::dup2(fds[1], 2);
        // Groups and group id must go before the user id: after setuid the process no longer has
        // the right to change them. Codes 126 and 127 come without any output, so expectRefused
        // does not take them for a refusal; it fails for want of a line.
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
            ::_exit(126);
        // The pointers lead into the child's own copy of command, which stays alive until execv.
        // The list must end in a null pointer, and command must hold at least the program's path,
        // which execv takes as it is, without a search.
        std::vector<char*> argv;
        for (const auto& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    ProgramRun run;
    char buffer[4096];
    // The output is drained before waitpid, as a program that writes more than the pipe holds
    // would otherwise block for good. Zero bytes mean that every write end is closed, which is why
    // the parent has to close its own above.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        run.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    // Waiting reaps the child and fills status; a wait broken by a signal is simply begun again.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.signalled = WIFSIGNALED(status);
    // WTERMSIG has a meaning only for a child ended by a signal and WEXITSTATUS only for one that
    // exited, hence the choice.
    run.status = run.signalled ? WTERMSIG(status) : WEXITSTATUS(status);
    return run;
}

// The temporary stream is flushed and closed at the end of the statement, so a program started
// next sees the whole text. A file already there is replaced.
void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string readFile(const fs::path& path) {
    std::ostringstream text;
    text << std::ifstream(path, std::ios::binary).rdbuf();
    return text.str();
}

// Writes `count` copies of `item` between `head` and `tail`, in pieces.
void writeRepeated(const fs::path& path, const std::string& head, const std::string& item, std::size_t count,
                   const std::string& tail) {
    std::ofstream file(path, std::ios::binary);
    file << head;
    // The item must be neither empty, which would divide by zero, nor longer than 1 MiB, which
    // would give pieces of no copies and a loop that never advances. For "0," a piece is 524,288
    // copies, so the 52,428,800 copies of huge.json take 100 writes.
    const std::size_t perPiece = (1u << 20) / item.size();
    std::string piece;
    for (std::size_t i = 0; i < perPiece; ++i) piece += item;
    // The minimum cuts the last write short. With 16,777,188 single spaces, fifteen full pieces of
    // 1,048,576 are followed by one of 1,048,548.
    for (std::size_t done = 0; done < count; done += perPiece)
        file.write(piece.data(), static_cast<std::streamsize>(std::min(perPiece, count - done) * item.size()));
    file << tail;
}

// 104,857,600 bytes, above both limits the tests look for, 16 MiB and 64 MiB.
constexpr std::size_t kHugeBytes = 100u << 20;
constexpr std::size_t kDeepLevels = 100'000;

// Builds the text in memory, which suits the deep files: 100,000 brackets are only 100 KB. The
// huge files go through writeRepeated instead.
std::string repeated(const std::string& text, std::size_t count) {
    std::string result;
    result.reserve(text.size() * count);
    for (std::size_t i = 0; i < count; ++i) result += text;
    return result;
}

// The bad inputs, made once in a temporary folder that goes with the tests.
class BadInput : public ::testing::Test {
protected:
    // Runs once before the first test, so all tests share these files. A test may add files of its
    // own but must leave these as they are, or the tests after it get other input.
    static void SetUpTestSuite() {
        // mkdtemp replaces the X's in place, so the pattern has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/quelto-bad-input-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        // Writable by the programs' user: an output they are not to write could be.
        fs::permissions(dir, fs::perms::all);
        fs::create_directory(path("directory.json"));
        // The content is valid JSON, so that only the missing permission can be at fault. It is
        // written before the permissions go.
        writeFile(path("unreadable.json"), "{}");
        fs::permissions(path("unreadable.json"), fs::perms::none);
        writeFile(path("malformed.json"), "{ \"children\": [");
        // The closing "0" follows the last comma and keeps the text well formed, so that the size
        // is the only thing wrong with it.
        writeRepeated(path("huge.json"), "{\"children\": [", "0,", kHugeBytes / 2, "0]}");
        // Balanced and just 200,000 bytes long, far below the size limit, so that the depth alone
        // is the reason to refuse it.
        writeFile(path("deep.json"), repeated("[", kDeepLevels) + repeated("]", kDeepLevels));
        writeFile(path("malformed.xml"), "<EtherCATConfig><Config>");
        // "<Slave/>" is 8 bytes, hence the division: 13,107,200 empty elements in a well-formed
        // document.
        writeRepeated(path("huge.xml"), "<EtherCATConfig><Config>", "<Slave/>", kHugeBytes / 8,
                      "</Config></EtherCATConfig>");
        // Deep inside a device without a name, where the queries look.
        writeFile(path("deep.xml"), "<EtherCATConfig><Config><Slave><Info><PhysAddr>1001</PhysAddr>" + repeated("<a>", kDeepLevels) +
                                        repeated("</a>", kDeepLevels) + "</Info></Slave></Config></EtherCATConfig>");
        // This template and the segment below are the sound inputs, used where another argument is
        // to be the bad one.
        writeFile(path("template.json"), R"({"children": ["#CoE.Bus:L"]})");
        writeFile(path("segment.json"), R"({"devices": [{"name": "D"}]})");
        writeFile(path("short.bin"), "abc");
        // 102,400 blocks of 1 KiB, each byte 0xFF, with nothing before or after them.
        writeRepeated(path("huge.bin"), "", std::string(1024, '\xff'), kHugeBytes / 1024, "");
    }
    static void TearDownTestSuite() { fs::remove_all(dir); }

    static std::string path(const std::string& name) { return (dir / name).string(); }

    // The file inputs of one format that every program reading it must refuse.
    static std::vector<std::string> badFiles(const std::string& extension) {
        // The "missing" name is never created by the set-up. For ".json" the list has six entries,
        // for ".xml" the first four.
        std::vector<std::string> files{path("missing" + extension), path("malformed" + extension),
                                       path("huge" + extension), path("deep" + extension)};
        if (extension == ".json") {
            files.push_back(path("directory.json"));
            files.push_back(path("unreadable.json"));
        }
        return files;
    }

    // Runs the command and checks the answer: one line (the first, when a
    // usage text follows) holding `expected`, a non-zero status, no signal,
    // within a few seconds; an output file the command names is neither made
    // nor changed.
    static void expectRefused(const std::vector<std::string>& command, const std::string& expected,
                              const std::string& output = {}, bool usageFollows = false) {
        std::string trace;
        // Arguments are cut to 200 characters, as some tests pass one of 100,000 that would swamp
        // a failure report.
        for (const auto& argument : command) trace += " " + argument.substr(0, 200);
        SCOPED_TRACE(trace);
        // The first round starts without the output file, to see that none is made; the second
        // starts with one, to see that it survives.
        for (const bool existing : {false, true}) {
            if (!output.empty()) {
                // The second round of an earlier call leaves its file behind, so each round clears
                // it first.
                fs::remove(output);
                if (existing) writeFile(output, "an earlier output\n");
            }
            const ProgramRun run = runProgram(command);
            EXPECT_FALSE(run.signalled) << "signal " << run.status << ": " << run.output.substr(0, 2000);
            EXPECT_NE(run.status, 0);
            EXPECT_LT(run.seconds, 5.0);
            const std::size_t end = run.output.find('\n');
            // This check is fatal because the ones below need the position of the line's end. It
            // leaves only this function; the calling test goes on with its next command.
            ASSERT_NE(end, std::string::npos) << run.output.substr(0, 2000);
            if (!usageFollows) {
                // The first newline must also be the last character: for "error\n" it is at 5 and
                // the size is 6.
                EXPECT_EQ(end + 1, run.output.size()) << run.output.substr(0, 2000);
            }
            // Only the first line is searched, so a match inside a usage text that follows does
            // not count.
            EXPECT_NE(run.output.substr(0, end).find(expected), std::string::npos) << run.output.substr(0, 2000);
            if (!output.empty()) {
                EXPECT_EQ(fs::exists(output), existing);
                if (existing) {
                    EXPECT_EQ(readFile(output), "an earlier output\n");
                }
            }
            // Without an output the second round would repeat the first.
            if (output.empty()) break;
        }
    }

    // Static because GoogleTest makes a new fixture object for each test, while the folder is set
    // once for all of them.
    static inline fs::path dir;
};

// As a path it is also beyond the 4096 bytes Linux accepts, so opening it fails whatever the disk
// holds.
const std::string kLongName(100'000, 'n');  // near the longest argument the system passes

TEST_F(BadInput, HostModelFilesAndArguments) {
    const std::string host = QUELTO_HOST_PROGRAM;
    for (const auto& file : badFiles(".json"))
        expectRefused({host, "--plugin", QUELTO_TEST_SKILL, "--model", file}, "QueltoHost: error: ");
    // The loop above asks only for the program's prefix; this and the next two commands pin down
    // the reason given for one file each.
    expectRefused({host, "--plugin", QUELTO_TEST_SKILL, "--model", path("deep.json")}, "nesting deeper than 200 levels");
    expectRefused({host, "--plugin", QUELTO_TEST_SKILL, "--model", path("huge.json")}, "larger than 16 MiB");
    expectRefused({host, "--plugin", QUELTO_TEST_SKILL, "--model", path("unreadable.json")}, "Permission denied");
    expectRefused({host, "--plugin", QUELTO_TEST_SKILL, "--model", kLongName}, "QueltoHost: error: cannot open");
    expectRefused({host, "--plugin", kLongName, "--model", path("template.json")}, "QueltoHost: error: cannot load");
    expectRefused({host, "--model", path("template.json"), "--period", kLongName}, "QueltoHost: --period", {}, true);
    // A thousand nines are all digits but fit no built-in integer type, so this tests overflow,
    // while the period above is not a number at all.
    expectRefused({host, "--model", path("template.json"), "--cycles", std::string(1000, '9')}, "QueltoHost: --cycles",
                  {}, true);
    expectRefused({host, kLongName}, "QueltoHost: unknown option", {}, true);
}

TEST_F(BadInput, GeneratorTemplatesEniFilesAndArguments) {
    const std::string generator = QUELTO_GENERATOR_PROGRAM;
    const std::string output = path("model.json");
    // The relative ENI path resolves in the folder the tests are started from, which the child
    // inherits. That file is meant to be sound, leaving the template as the only bad input.
    for (const auto& file : badFiles(".json"))
        expectRefused({generator, "-b", "e", "-n", "L", "-i", file, "-e", "examples/eni/line.xml", "-o", output},
                      " exception: ", output);
    expectRefused({generator, "-b", "e", "-i", path("huge.json"), "-e", "examples/eni/line.xml", "-o", output},
                  "larger than 16 MiB", output);
    // The malformed text is 15 characters long, so column 16 is the place just after its end.
    expectRefused({generator, "-b", "e", "-i", path("malformed.json"), "-e", "examples/eni/line.xml", "-o", output},
                  "JsonCpp exception: * Line 1, Column 16 Syntax error", output);
    for (const auto& file : badFiles(".xml"))
        expectRefused({generator, "-b", "e", "-n", "L", "-i", path("template.json"), "-e", file, "-o", output},
                      "Application exception: ", output);
    expectRefused({generator, "-b", "e", "-i", path("template.json"), "-e", path("huge.xml"), "-o", output},
                  "larger than 64 MiB", output);
    // No output is handed to expectRefused here, as no file by such a name can exist, so each
    // option runs once.
    for (const std::string option : {"-i", "-e", "-o"})
        expectRefused({generator, "-b", "e", option, kLongName}, "STD exception: filesystem error: ");
    expectRefused({generator, "-b", kLongName, "-m", kLongName}, "The mode could either be online or offline");
}

TEST_F(BadInput, SimulatorDescriptionsSiiImagesAndArguments) {
    const std::string simulator = QUELTO_SIMULATOR_PROGRAM;
    const std::string record = path("frames.pcap");
    // The expected text is the file's own path. A complaint about the absent interface would not
    // contain it, so the description has to be refused first.
    for (const auto& file : badFiles(".json"))
        expectRefused({simulator, "--interface", "quelto-absent0", "--segment", file, "--record", record}, file,
                      record);
    for (const auto& sii : {path("missing.bin"), path("directory.json"), path("short.bin"), path("huge.bin")}) {
        const std::string description = path("sii-segment.json");
        // The path is pasted in unescaped, which works because the folder's name has no quote or
        // backslash. The description itself is sound; only the image it names is bad.
        writeFile(description, R"({"devices": [{"name": "D", "sii": {"file": ")" + sii + R"("}}]})");
        expectRefused({simulator, "--interface", "quelto-absent0", "--segment", description, "--record", record},
                      "devices[0].sii.file", record);
    }
    // A sound description on an interface that cannot be opened.
    expectRefused({simulator, "--interface", "quelto-absent0", "--segment", path("segment.json"), "--record", record},
                  "cannot open quelto-absent0", record);
    expectRefused({simulator, "--interface", "e", "--segment", kLongName}, kLongName);
    expectRefused({simulator, "--interface", kLongName, "--segment", path("segment.json")}, "cannot open");
    // The option lacks its value. The usage text is here the whole answer and must fit on one
    // line.
    expectRefused({simulator, "--interface"}, "usage: ");
}

TEST_F(BadInput, DeviceInfoInterfaceNames) {
    const std::string devinfo = QUELTO_DEVICEINFO_PROGRAM;
    // The answer must repeat the interface name in full, prefix included, before it gives a
    // reason.
    for (const auto& file : badFiles(".json"))
        expectRefused({devinfo, "--interface", "sim:" + file}, "Could not open interface \"sim:" + file + "\": ");
    expectRefused({devinfo, "--interface", kLongName}, "Could not open interface \"" + kLongName + "\": ");
    expectRefused({devinfo, "--interface", "sim:" + kLongName}, "Could not open interface");
    expectRefused({devinfo, kLongName}, "COMMAND LINE ERROR", {}, true);
}

// A file of exactly its limit is read; one byte more is refused.
TEST_F(BadInput, SizeLimitsLieWhereTheySay) {
    const std::string host = QUELTO_HOST_PROGRAM;
    const std::string generator = QUELTO_GENERATOR_PROGRAM;
    const std::string model = R"({"children": ["#CoE.Bus:L"]})";
    const std::string eni = "<EtherCATConfig><Config/></EtherCATConfig>";
    const struct {
        std::string text;
        std::size_t limit;
        std::string name;
    } files[] = {{model, 16u << 20, "padded.json"}, {eni, 64u << 20, "padded.xml"}};
    for (const auto& file : files) {
        for (const std::size_t size : {file.limit, file.limit + 1}) {
            SCOPED_TRACE(size);
            // Spaces after the document are allowed in both JSON and XML, so the padding changes
            // nothing but the size. The 28-byte model gets 16,777,188 spaces to reach 16 MiB
            // exactly.
            writeRepeated(path(file.name), file.text, " ", size - file.text.size(), "");
            const bool json = file.name.ends_with(".json");
            const std::string output = path("model.json");
            // A file left from the round before would make the check for existence below
            // meaningless.
            fs::remove(output);
            const ProgramRun generated = runProgram({generator, "-b", "e", "-n", "L", "-i",
                                                     json ? path(file.name) : path("template.json"), "-e",
                                                     json ? "examples/eni/line.xml" : path(file.name), "-o", output});
            EXPECT_EQ(generated.status, size == file.limit ? 0 : 1) << generated.output;
            EXPECT_EQ(fs::exists(output), size == file.limit);
            if (size > file.limit) {
                EXPECT_NE(generated.output.find(json ? "larger than 16 MiB" : "larger than 64 MiB"), std::string::npos)
                    << generated.output;
            }
            // The host is given only the model, so the XML rounds end here.
            if (!json) continue;
            const ProgramRun hosted = runProgram({host, "--plugin", QUELTO_TEST_SKILL, "--model", path(file.name)});
            // Only the message about the size counts; the host may stop for another reason without
            // failing this check.
            EXPECT_EQ(hosted.output.find("larger than 16 MiB") != std::string::npos, size > file.limit)
                << hosted.output;
        }
        fs::remove(path(file.name));
    }
}

}  // namespace
