/*
 * Drives the model generator in-process through its command-line arguments and compares the
 * written JSON model, or the message of the thrown exception, with exact expectations. The fixture
 * gives each test a fresh temporary directory, which holds the ENI, the template and, for the
 * usual runs, the output. run() and failure() serve the tests about template contents; the tests
 * about files call generate() themselves, because they choose other paths. UUIDs are masked before
 * a whole model is compared, so expectations need not know them. Counting the directory entries
 * shows whether a run left extra files behind.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include "TestFiles.hpp"
#include "generator/AppException.hpp"

using generatorTest::maskUuids;
using generatorTest::messageOf;
using generatorTest::readFile;
using generatorTest::TempDir;

namespace {

// With no slaves in the ENI the bus element gets no children, so kBus can spell it out whole.
const char* const kEmptyEni = "<EtherCATConfig><Config/></EtherCATConfig>";
// The bus element as compactJson prints it: sorted members and no spaces. Interface and name must
// match the -b and -n arguments that run() passes.
const char* const kBus = R"({"@Skill.CoE.Bus":{"UUID":"<UUID>","interface":"eth0","name":"Line1"}})";

// Runs the generator on the template text for the bus Line1 of an ENI file
// without slaves; returns the written model, compact and with UUIDs masked.
class TemplateTest : public testing::Test {
protected:
    // Can be called repeatedly in one test: the inputs are rewritten each time and a successful
    // run replaces the model.json of the one before. The result has lost comments and layout, so a
    // test about these reads the file itself.
    std::string run(const std::string& templateText) {
        dir.write("eni.xml", kEmptyEni);
        dir.write("template.json", templateText);
        generatorTest::generate({"-b", "eth0", "-n", "Line1", "-i", dir.path("template.json"), "-o",
                                 dir.path("model.json"), "-e", dir.path("eni.xml")});
        Json::Value written;
        // The jsoncpp extraction throws on text it cannot parse, so a missing or broken model
        // stops the test instead of comparing as null.
        std::ifstream(dir.path("model.json")) >> written;
        return generatorTest::compactJson(written);
    }
    // Returns the message for AppException and the types derived from it. Another std::exception,
    // or a run that succeeds, is recorded as a test failure and gives an empty text.
    std::string failure(const std::string& templateText) {
        return messageOf<AppException>([&] { run(templateText); });
    }

    // Created anew for each test, as googletest builds one fixture object per test, and deleted
    // with its files when the test ends.
    TempDir dir;
};

}  // namespace

// In the second case the search enters A, where "spare" is no placeholder, then B and its inner
// group C, where it replaces the string. The equal text at the top level comes later and stays as
// it is. Members come out sorted, which is why "children" stands before "name" in the results.
TEST_F(TemplateTest, ReplacesTheFirstPlaceholderDepthFirst) {
    const struct {
        std::string templateText;
        std::string model;
    } cases[] = {
        {R"({"children":["#CoE.Bus:Line1"]})", std::string(R"({"children":[)") + kBus + "]}"},
        // nested groups; a "children" string becomes an array, also where the placeholder is not
        {R"({"children":[{"@Group":{"name":"A","children":"spare"}},
             {"@Group":{"name":"B","children":[{"@Group":{"name":"C","children":"#CoE.Bus:Line1"}}]}},
             "#CoE.Bus:Line1"]})",
         std::string(R"({"children":[{"@Group":{"children":["spare"],"name":"A"}},)") +
             R"({"@Group":{"children":[{"@Group":{"children":[)" + kBus +
             R"(],"name":"C"}}],"name":"B"}},"#CoE.Bus:Line1"]})"},
        // later groups are neither wrapped nor validated once the placeholder is found
        {R"({"children":["#CoE.Bus:Line1",{"@Group":{"name":"a..b","children":"x"}}]})",
         std::string(R"({"children":[)") + kBus + R"(,{"@Group":{"children":"x","name":"a..b"}}]})"},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.templateText), c.model) << c.templateText;
}

// Each template holds the placeholder text, or nearly so, where the search passes over it: under
// another type than "@Group", in a group whose name is missing, empty or not a string, in an
// element with a second member, with a trailing space or other letter case, or below a root that
// is not an object.
TEST_F(TemplateTest, PlaceholdersOutsideNamedGroupsAreNotFound) {
    const std::string notFound =
        "Unable to find an insertion point (placeholder) for Bus with name \"Line1\". Please specify "
        "\"#CoE.Bus:Line1\" in the " +
        dir.path("template.json") + " file";
    // The list holds character pointers, so the loop variable is a string by value, converted from
    // each of them.
    for (const std::string templateText : {
             R"({"children":[{"@Other":{"name":"A","children":["#CoE.Bus:Line1"]}}]})",
             R"({"children":[{"@Group":{"children":["#CoE.Bus:Line1"]}}]})",
             R"({"children":[{"@Group":{"name":"","children":["#CoE.Bus:Line1"]}}]})",
             R"({"children":[{"@Group":{"name":7,"children":["#CoE.Bus:Line1"]}}]})",
             R"({"children":[{"@Group":{"name":"A","children":["#CoE.Bus:Line1"]},"x":1}]})",
             R"({"children":["#CoE.Bus:Line1 ","#coe.bus:Line1"]})",
             R"(["#CoE.Bus:Line1"])",
             R"("#CoE.Bus:Line1")",
         }) {
        EXPECT_EQ(failure(templateText), notFound) << templateText;
        // No earlier iteration succeeded either, so an existing model.json could only have been
        // left by a failed run.
        EXPECT_FALSE(std::filesystem::exists(dir.path("model.json")));
    }
}

// Names met before the placeholder must form valid keys even in elements that are not groups, such
// as "@Device". A bad name after the placeholder goes unnoticed, as the depth-first test shows
// with a later "a..b".
TEST_F(TemplateTest, NamesBeforeThePlaceholderMustBeKeys) {
    EXPECT_EQ(failure(R"({"children":[{"@Device":{"name":"a..b"}},"#CoE.Bus:Line1"]})"),
              "Unexpected delimiter: a..b");
    // The name is checked as part of its chain: group G and name "a." give "G.a.", which ends in a
    // delimiter. The message therefore shows the chain and not the bare name.
    EXPECT_EQ(failure(R"({"children":[{"@Group":{"name":"G","children":[{"@X":{"name":"a."}}]}},"#CoE.Bus:Line1"]})"),
              "Unexpected ending: G.a.");
}

// Pins the layout character by character. Sorting moves "zeta" from the first place to the last,
// where it loses its comma but keeps its trailing comment; the comment above the root stays on
// top.
TEST_F(TemplateTest, WritesSortedMembersAndKeepsComments) {
    // The returned text is ignored, because compactJson strips the very comments this test is
    // about.
    run("// plant\n{\n   \"zeta\" : 1, // after zeta\n   \"children\" : [ \"#CoE.Bus:Line1\" ],\n   \"Alpha\" : 2\n}\n");
    const std::string expected =
        "\n// plant\n"
        "{\n"
        "   \"Alpha\" : 2,\n"
        "   \"children\" : [\n"
        "      {\n"
        "         \"@Skill.CoE.Bus\" : {\n"
        "            \"UUID\" : \"<UUID>\",\n"
        "            \"interface\" : \"eth0\",\n"
        "            \"name\" : \"Line1\"\n"
        "         }\n"
        "      }\n"
        "   ],\n"
        "   \"zeta\" : 1 // after zeta\n"
        "}\n";
    EXPECT_EQ(maskUuids(readFile(dir.path("model.json"))), expected);
}

// With one path for both roles, the template has to be read completely before the output takes its
// place.
TEST_F(TemplateTest, OneFileIsTemplateAndOutput) {
    dir.write("eni.xml", kEmptyEni);
    const std::string path = dir.write("model.json", R"({"children":["#CoE.Bus:Line1"]})");
    generatorTest::generate({"-b", "eth0", "-n", "Line1", "-i", path, "-o", path, "-e", dir.path("eni.xml")});
    EXPECT_NE(readFile(path).find("@Skill.CoE.Bus"), std::string::npos);
    // A default-constructed directory iterator is the end, so the distance is the number of
    // entries: eni.xml and model.json.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.root), {}), 2);  // no temporary left
}

// Output failures come first, while the directory still holds just the two input files, so that
// the template text and the entry count can be checked after them. The failures of the input
// follow.
TEST_F(TemplateTest, FailuresLeaveTemplateAndOutputAlone) {
    dir.write("eni.xml", kEmptyEni);
    const std::string templateText = R"({"children":["#CoE.Bus:Line1"]})";
    const std::string path = dir.write("template.json", templateText);
    const auto generate = [&](const std::string& output) {
        generatorTest::generate({"-b", "eth0", "-n", "Line1", "-i", path, "-o", output, "-e", dir.path("eni.xml")});
    };
    // path() only joins names and creates nothing, so the parent directories of this output do not
    // exist.
    const std::string missing = dir.path("no/such/dir/model.json");
    EXPECT_EQ(messageOf<ErrnoException>([&] { generate(missing); }),
              "Error opening \"Output\" JSON file: " + missing + ": No such file or directory");
    EXPECT_EQ(messageOf<ErrnoException>([&] { generate(dir.root.string()); }),
              "Error opening \"Output\" JSON file: " + dir.root.string() + ": Is a directory");
    EXPECT_EQ(readFile(path), templateText);
    // Must be counted before bad.json is written below; until then the entries are eni.xml and
    // template.json.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.root), {}), 2);

    const std::string noTemplate = dir.path("none.json");
    EXPECT_EQ(messageOf<ErrnoException>([&] {
                  // Neither -n nor -o is given here, and the unreadable template is still the
                  // error that has to surface.
                  generatorTest::generate({"-b", "e", "-i", noTemplate, "-e", dir.path("eni.xml")});
              }),
              "Error opening \"Input\" JSON file: " + noTemplate + ": No such file or directory");
    dir.write("bad.json", "{ \"children\": [ }");
    // Only the type is checked, since the wording of a syntax error belongs to jsoncpp.
    EXPECT_THROW(generatorTest::generate({"-b", "e", "-i", dir.path("bad.json"), "-e", dir.path("eni.xml")}),
                 Json::Exception);
    // A POSIX open for reading succeeds on a directory and only reading fails, so checking the
    // open alone would not produce this message.
    EXPECT_EQ(messageOf<ErrnoException>([&] {
                  generatorTest::generate({"-b", "e", "-i", dir.root.string(), "-e", dir.path("eni.xml")});
              }),
              "Error opening \"Input\" JSON file: " + dir.root.string() + ": Is a directory");
}

// The output is named through a symbolic link. Renaming a new file onto that path would replace
// the link and bring the new file's own mode, so both the link and the mode are checked.
TEST_F(TemplateTest, ReplacesAnExistingOutputLikeWritingIt) {
    dir.write("eni.xml", kEmptyEni);
    const std::string path = dir.write("template.json", R"({"children":["#CoE.Bus:Line1"]})");
    const std::string output = dir.write("model.json", "old");
    // 0640 differs from the usual 0644 of new files and from the 0600 of mkstemp, so a mode that
    // is not carried over shows up.
    std::filesystem::permissions(output, std::filesystem::perms(0640));
    const std::string link = dir.path("link.json");
    std::filesystem::create_symlink(output, link);
    generatorTest::generate({"-b", "eth0", "-n", "Line1", "-i", path, "-o", link, "-e", dir.path("eni.xml")});
    // the mode stays, and a link stays a link to the file that changed
    EXPECT_EQ(std::filesystem::status(output).permissions(), std::filesystem::perms(0640));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_NE(readFile(output).find("@Skill.CoE.Bus"), std::string::npos);
}

// Outputs that plain writing can handle but that writing a temporary file and renaming it could
// spoil: a pipe would be replaced, a long name leaves no room for a suffix, and a dangling link
// has no target to resolve yet.
TEST_F(TemplateTest, WritesIntoPipesLongNamesAndDanglingLinks) {
    dir.write("eni.xml", kEmptyEni);
    const std::string path = dir.write("template.json", R"({"children":["#CoE.Bus:Line1"]})");
    const auto generate = [&](const std::string& output) {
        generatorTest::generate({"-b", "eth0", "-n", "Line1", "-i", path, "-o", output, "-e", dir.path("eni.xml")});
    };
    // a pipe stays a pipe and carries the model
    const std::string fifo = dir.path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // On Linux, opening a FIFO for both reading and writing does not wait for a peer. It also lets
    // the generator open it for writing in this same thread and keeps the data after the generator
    // closes its end. O_NONBLOCK turns an empty pipe into a read error instead of a hang.
    const int reader = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    generate(fifo);
    char buffer[4096];
    // One read is enough, since the model of a single bus without slaves is far smaller than the
    // buffer.
    const ssize_t n = ::read(reader, buffer, sizeof buffer);
    ::close(reader);
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    // A failed read returns -1, which must not become a length; it is taken as empty text and the
    // search then fails.
    EXPECT_NE(std::string(buffer, n > 0 ? std::size_t(n) : 0).find("@Skill.CoE.Bus"), std::string::npos);
    // the longest name a file may have
    const std::string longName = dir.path(std::string(250, 'm') + ".json");
    generate(longName);
    EXPECT_NE(readFile(longName).find("@Skill.CoE.Bus"), std::string::npos);
    // a link to a file not yet made makes the file
    std::filesystem::create_symlink("made.json", dir.path("link.json"));
    // The target "made.json" is relative, so it is resolved from the directory of the link and not
    // from the working directory.
    generate(dir.path("link.json"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path("link.json")));
    EXPECT_NE(readFile(dir.path("made.json")).find("@Skill.CoE.Bus"), std::string::npos);
}

// A file size limit makes the write fail partway. Template and output are the same file, so
// truncating it before a successful write would lose the template. The inputs are written first,
// while the limit is not yet in force.
TEST_F(TemplateTest, AFailedWriteLeavesNoModel) {
    dir.write("eni.xml", kEmptyEni);
    const std::string templateText = R"({"children":["#CoE.Bus:Line1"]})";
    const std::string path = dir.write("template.json", templateText);
    // Crossing the limit raises SIGXFSZ, which ends the process by default. When it is ignored,
    // the write fails with EFBIG and the generator can report it.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    // Only the soft limit is lowered; the hard limit stays, so the old value can be restored
    // without privileges.
    rlimit small = limit;
    // The template text is longer than 16 bytes and the model longer still, so no complete model
    // fits.
    small.rlim_cur = 16;
    ::setrlimit(RLIMIT_FSIZE, &small);
    // The message is kept and compared only after the limit is lifted, because the limit holds for
    // the whole process, including a report file of the test runner.
    const std::string message = messageOf<ErrnoException>([&] {
        generatorTest::generate({"-b", "eth0", "-n", "Line1", "-i", path, "-o", path, "-e", dir.path("eni.xml")});
    });
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(message, "Error opening \"Output\" JSON file: " + path + ": File too large");
    EXPECT_EQ(readFile(path), templateText);
    // eni.xml and template.json; a partly written temporary file would be a third entry.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.root), {}), 2);
}
