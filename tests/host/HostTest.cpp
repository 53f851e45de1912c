/*
 * Checks the host from two sides: its classes called directly in the test process, and the
 * finished program started as a child and judged by exit status, output and CPU time. The direct
 * tests turn a JSON text into an element tree, then drive its life cycle, its console or one of
 * its tasks, and compare the test skill's call log with an exact list. That log is one vector for
 * the whole process, so it is cleared before each sequence that is compared. The child-process
 * tests cannot see the log and look for lines in the program's output instead. Tests that send
 * signals first wait for a line proving that the host has reached the phase in question, because a
 * signal sent earlier would test another phase.
 */
#include <elf.h>
#include <fmt/format.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <span>
#include <sstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/ChildProgram.hpp"

#include "quelto/host/Console.hpp"
#include "quelto/host/ElementTree.hpp"
#include "quelto/host/Options.hpp"
#include "quelto/host/PluginLibrary.hpp"
#include "quelto/host/TaskTimer.hpp"
#include "quelto/host/Values.hpp"

namespace {

using namespace quelto;
using host::ElementTree;
namespace decoder = utils::json::decoder;

// The test skill, loaded once for all tests; its call log.
std::vector<std::string>& callLog() {
    // Being a local static, the library is loaded on the first call and stays loaded until the
    // process ends. Elements built from it and the log below therefore stay usable in later tests.
    static host::PluginLibrary library(TEST_SKILL_LIBRARY);
    using LogFunction = std::vector<std::string>* (*)();
    // The plug-in hands out its log through a function looked up by name, so the cast must match
    // that function's real signature; the compiler cannot check it. The static keeps the pointer,
    // and the lookup happens once.
    static auto* log = reinterpret_cast<LogFunction>(library.symbol("queltoTestSkillLog"))();
    return *log;
}

// Builds a tree from JSON text under the file name m.json, which is why expected error messages
// start with "m.json:". Parse and model errors leave as exceptions. The tree is returned
// unrealized and unprepared; a test that needs those phases calls them itself.
std::unique_ptr<ElementTree> build(const std::string& json) {
    // This does more than empty the log: the first call also loads the test skill, which has to
    // happen before the tree is built, or "@Skill.Test.…" elements would be refused as an unknown
    // skill.
    callLog().clear();
    // The context lives only for this call, while the returned tree is used long after it.
    config::Context context("m.json");
    return ElementTree::build(decoder::parse(json, "m.json"), context);
}

// A group, nested nodes and leaves at two depths, so that parent-first and child-first orders give
// different logs. The tags A to E follow document order. The root's name "plant" does not show up
// in any path, whereas the group's name "hall" does.
const char* const kModel = R"({
  "name": "plant",
  "children": [
    {"@Group": {"name": "hall", "children": [
      {"@Skill.Test.Node": {"UUID": "01234567-89ab-cdef-0123-456789abcdef", "name": "a", "tag": "A", "children": [
        {"@Skill.Test.Node": {"name": "b", "tag": "B", "children": [
          {"@Skill.Test.Leaf": {"name": "c", "tag": "C"}}]}},
        {"@Skill.Test.Leaf": {"name": "d", "tag": "D"}}]}}]}},
    {"@Skill.Test.Node": {"name": "e", "tag": "E"}}
  ]
})";

// Compares the whole log after one full life cycle, so a missing, extra or misplaced call fails
// the test. The group has a path and is among the nodes but leaves no log entry, since it does not
// belong to the test skill.
TEST(ElementTree, ChildrenAreConfiguredBeforeTheirParentsAndCleanedUpAfter) {
    auto tree = build(kModel);
    std::vector<std::string> paths;
    for (const auto& node : tree->nodes()) paths.push_back(node->path);
    EXPECT_EQ(paths, (std::vector<std::string>{"hall", "hall.a", "hall.a.b", "hall.a.b.c", "hall.a.d", "e"}));
    // A UUID given in the model is kept as it is; elements without one get a made-up UUID.
    EXPECT_EQ(tree->find("hall.a")->uuid.toString(), "01234567-89ab-cdef-0123-456789abcdef");
    EXPECT_EQ(tree->find("hall.a.b")->parent, tree->find("hall.a"));

    tree->realize();
    tree->prepare();
    // Cleanup reports errors through this callback rather than by throwing, so each report is
    // turned into a test failure here.
    tree->cleanup([](const std::string& e) { ADD_FAILURE() << e; });
    // Configuration goes children first: C before B, then D, and A after both of its children.
    // Realize and prepare go parents first in document order. Cleanup is the exact reverse of
    // prepare, so a child is cleaned up while its parent is still prepared.
    EXPECT_EQ(callLog(), (std::vector<std::string>{
                             "loadConfig C", "loadConfig B", "loadConfig D", "loadConfig A", "loadConfig E",
                             "realize A", "realize B", "realize C", "realize D", "realize E",
                             "prepare A", "prepare B", "prepare C", "prepare D", "prepare E",
                             "cleanup E", "cleanup D", "cleanup C", "cleanup B", "cleanup A"}));

    // Tasks are named by element path and role. The nodes A, B and E have a "cycle" task each; the
    // leaves C and D have none.
    std::vector<std::string> tasks;
    for (const auto& t : tree->tasks()) tasks.push_back(t.name());
    EXPECT_EQ(tasks, (std::vector<std::string>{"hall.a/cycle", "hall.a.b/cycle", "e/cycle"}));
}

// The leaf b refuses in prepare, after its parent a has passed and before c has had its turn.
TEST(ElementTree, FailedPrepareCleansUpWhatWasPrepared) {
    auto tree = build(R"({"children": [{"@Skill.Test.Node": {"name": "a", "tag": "A", "children": [
        {"@Skill.Test.Leaf": {"name": "b", "tag": "B", "failIn": "prepare"}}]}},
        {"@Skill.Test.Node": {"name": "c", "tag": "C"}}]})");
    tree->realize();
    // Drops the configuration and realize entries so that the comparison below covers prepare and
    // cleanup alone.
    callLog().clear();
    try {
        tree->prepare();
        FAIL() << "prepare passed";
    } catch (const std::runtime_error& e) {
        // The host puts the place in the model and the element's path in front of the skill's own
        // text "prepare refused". Position 2:30 is on the second line of the raw string, where the
        // leaf's member begins.
        EXPECT_STREQ(e.what(), "m.json:2:30 ($.children[0][\"@Skill.Test.Node\"].children[0][\"@Skill.Test.Leaf\"]): "
                               "prepare of a.b failed: prepare refused");
    }
    // The element whose prepare failed is cleaned up as well, before its parent. C appears
    // nowhere: it was not prepared, so it gets no cleanup. A skill's cleanup must therefore cope
    // with a prepare that stopped halfway.
    EXPECT_EQ(callLog(), (std::vector<std::string>{"prepare A", "prepare B", "cleanup B", "cleanup A"}));
}

// Each model holds a single mistake, and the message is compared in full, including line, column
// and JSON path. Columns count from 1: in {"children": [{"@Skill… the inner brace is column 15 and
// the type name's opening quote column 16. A wrong type is reported at 16, an element that is not
// a single-member object at 15, and a missing name at 36, where the element's parameter object
// starts.
TEST(ElementTree, ModelErrorsNameTheirPlace) {
    struct Case {
        std::string json;
        std::string what;
    } cases[] = {
        {R"({"children": [{"@Skill.Nope.Node": {"name": "a"}}]})",
         R"(m.json:1:16 ($.children[0]["@Skill.Nope.Node"]): unknown skill "Nope" (is its plug-in loaded?))"},
        {R"({"children": [{"@Skill.Test.Tree": {"name": "a"}}]})",
         R"(m.json:1:16 ($.children[0]["@Skill.Test.Tree"]): skill "Test" has no element class "Tree")"},
        {R"({"children": [{"@Skill.Test.Leaf": {"name": "a"}}]})",
         R"(m.json:1:16 ($.children[0]["@Skill.Test.Leaf"]): skill "Test" does not create "Leaf" elements at the top level)"},
        {R"({"children": [{"@Skill.Test.Node": {"name": "a", "children": [{"@Skill.Test.Leaf": {"name": "b", "children": [{"@Skill.Test.Leaf": {"name": "c"}}]}}]}}]})",
         R"(m.json:1:112 ($.children[0]["@Skill.Test.Node"].children[0]["@Skill.Test.Leaf"].children[0]["@Skill.Test.Leaf"]): a "@Skill.Test.Leaf" cannot hold a "@Skill.Test.Leaf" child)"},
        {R"({"children": [{"@Thing": {"name": "a"}}]})",
         R"(m.json:1:16 ($.children[0]["@Thing"]): unknown element type "@Thing"; expected "@Group" or "@Skill.<skill>.<class>")"},
        {R"({"children": [{"@Group": {"name": "g"}, "x": 1}]})",
         R"(m.json:1:15 ($.children[0]): an element is an object with exactly one member, named by its type ("@Group" or "@Skill.<skill>.<class>"))"},
        {R"({"children": ["#CoE.Bus:Line1"]})", R"(m.json:1:15 ($.children[0]): expected an object, found a string)"},
        {R"({"children": [{"@Skill.Test.Node": {"tag": "A"}}]})",
         R"(m.json:1:36 ($.children[0]["@Skill.Test.Node"]): missing element name)"},
        {R"({"children": [{"@Skill.Test.Node": {"name": "a", "UUID": "nope"}}]})",
         R"(m.json:1:58 ($.children[0]["@Skill.Test.Node"].UUID): invalid UUID; expected xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx)"},
        {R"({"children": [{"@Group": {"name": "g", "UUID": 7}}]})",
         R"(m.json:1:48 ($.children[0]["@Group"].UUID): expected a string, found a number)"},
        {R"({"children": [{"@Group": {"name": "g", "UUID": "01234567-89ab-cdef-0123-456789abcdef"}},)"
         R"( {"@Skill.Test.Node": {"name": "a", "UUID": "01234567-89AB-CDEF-0123-456789ABCDEF"}}]})",
         R"(m.json:1:133 ($.children[1]["@Skill.Test.Node"].UUID): another element has the UUID 01234567-89ab-cdef-0123-456789abcdef)"},
        {R"({"children": [{"@Group": {"name": "g", "colour": "red"}}]})",
         R"(m.json:1:40 ($.children[0]["@Group"].colour): unknown parameter "colour")"},
        {R"({"children": [{"@Skill.Test.Node": {"name": "a", "colour": "red"}}]})",
         R"(m.json:1:50 ($.children[0]["@Skill.Test.Node"].colour): unknown parameter "colour")"},
        {R"({"children": [{"@Skill.Test.Node": {"name": "a", "failHere": "bad value"}}]})",
         R"(m.json:1:62 ($.children[0]["@Skill.Test.Node"].failHere): bad value)"},
        {R"({"children": [{"@Skill.Test.Node": {"name": "a", "failWith": "no place"}}]})",
         R"(m.json:1:36 ($.children[0]["@Skill.Test.Node"]): configuration of a failed: no place)"},
    };
    // The UUID case among these writes the same digits once in lower and once in upper case, and
    // expects them to clash: UUIDs are compared by value, not by spelling.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        try {
            // The built tree is discarded at once, since success is already the failure here. An
            // exception of another type than the one caught below is not handled and fails the
            // test by itself.
            build(c.json);
            ADD_FAILURE() << "accepted";
        } catch (const decoder::WrappedException& e) {
            EXPECT_EQ(std::string(e.what()), c.what);
        }
    }
}

// An input line and the console's answer.
struct ConsoleCase {
    // Passed to the console without a newline; blanks around the path and the value are part of
    // what is tested.
    std::string line;
    // The complete expected output, newline included. It stays empty for an empty line, which gets
    // no answer.
    std::string answer;
};

// Carries out the lines in order, the test skill's log cleared before.
void expectAnswers(host::Console& console, std::span<const ConsoleCase> cases) {
    // Cleared here so that afterwards the log holds just the writes these lines caused. Callers
    // compare it to see which lines reached an element.
    callLog().clear();
    for (const ConsoleCase& c : cases) {
        // A fresh stream for every line ties each answer to its own input; with a shared one, a
        // single wrong answer would make the later comparisons fail too.
        std::ostringstream out;
        console.execute(c.line, out);
        EXPECT_EQ(out.str(), c.answer) << c.line;
    }
}

// Covers both directions of the console: attribute changes going out and values coming in. The
// leaf accepts 42 and 7.5, and refuses 101 and -1 by range and true and "x" by type.
TEST(Console, WatchesAttributesAndWritesValues) {
    auto tree = build(R"({"children": [{"@Skill.Test.Node": {"name": "a", "tag": "A", "children": [
        {"@Skill.Test.Leaf": {"name": "b", "tag": "B"}}]}}]})");
    host::Console console(*tree, true);
    // One stream takes the output of both calls, so the single expected line proves that the first
    // call prints the initial value and the second prints nothing.
    std::ostringstream watched;
    console.printChanges(watched);
    console.printChanges(watched);  // nothing changed
    EXPECT_EQ(watched.str(), "a.b.tag = \"B\"\n");

    const ConsoleCase cases[] = {
        {"a.b = 42", "write a.b: ok\n"},
        {"  a.b=7.5 ", "write a.b: ok\n"},
        {"a.b = 101", "write a.b: the value is out of range (error 5)\n"},
        {"a.b = -1", "write a.b: the value is out of range (error 5)\n"},
        {"a.b = true", "write a.b: the value's type is not accepted (error 4)\n"},
        {"a.b = \"x\"", "write a.b: the value's type is not accepted (error 4)\n"},
        {"a.b = [1", "write a.b: the value is not a JSON value: 1:3 ($): unexpected end of input, expected ',' or ']'\n"},
        {"a = 1", "write a: the element has no value\n"},
        {"x.y = 1", "write x.y: no element has that path\n"},
        {"a.b 1", "expected \"<element path> = <value>\"\n"},
        {"", ""},
    };
    expectAnswers(console, cases);
    // Refused values leave no trace in the log, so these two entries show that only the accepted
    // lines were carried out.
    EXPECT_EQ(callLog(), (std::vector<std::string>{"write B 42", "write B 7.5"}));
}

// Two leaves b under a, and the path n.x twice through two nodes n.
const char* const kRepeatedPaths = R"({"children": [
    {"@Skill.Test.Node": {"name": "a", "tag": "A", "children": [
        {"@Skill.Test.Leaf": {"name": "b", "tag": "B1", "UUID": "bbbbbbbb-0000-0000-0000-000000000001"}},
        {"@Skill.Test.Leaf": {"name": "c", "tag": "C"}},
        {"@Skill.Test.Leaf": {"name": "b", "tag": "B2", "UUID": "bbbbbbbb-0000-0000-0000-000000000002"}}]}},
    {"@Skill.Test.Node": {"name": "n", "tag": "N1", "children": [
        {"@Skill.Test.Leaf": {"name": "x", "tag": "X1", "UUID": "cccccccc-0000-0000-0000-000000000001"}}]}},
    {"@Skill.Test.Node": {"name": "n", "tag": "N2", "children": [
        {"@Skill.Test.Leaf": {"name": "x", "tag": "X2", "UUID": "cccccccc-0000-0000-0000-000000000002"}}]}},
    {"@Group": {"name": "g", "UUID": "dddddddd-0000-0000-0000-000000000001"}}]})";

// A path need not be unique, neither among siblings nor through parents of the same name. A lookup
// by path that matches several elements gives null instead of picking one, so callers that must
// handle repeats use withPath, which lists the matches in document order.
TEST(ElementTree, PathsMayRepeat) {
    auto tree = build(kRepeatedPaths);
    EXPECT_EQ(tree->find("a.b"), nullptr);
    // An assertion rather than an expectation, because the next lines index into the result.
    ASSERT_EQ(tree->withPath("a.b").size(), 2u);
    EXPECT_EQ(tree->withPath("a.b")[0]->uuid.toString(), "bbbbbbbb-0000-0000-0000-000000000001");
    EXPECT_EQ(tree->withPath("a.b")[1]->uuid.toString(), "bbbbbbbb-0000-0000-0000-000000000002");
    EXPECT_EQ(tree->withPath("n.x").size(), 2u);
    EXPECT_TRUE(tree->withPath("a.z").empty());
    // fromString gives an optional; it is dereferenced directly since the text is a well-formed
    // constant. A well-formed UUID that belongs to no element gives null, as the check after this
    // one shows.
    EXPECT_EQ(tree->find(*utils::core::Uuid::fromString("bbbbbbbb-0000-0000-0000-000000000002")),
              tree->withPath("a.b")[1]);
    EXPECT_EQ(tree->find(*utils::core::Uuid::fromString("bbbbbbbb-0000-0000-0000-000000000003")), nullptr);
    // a made-up UUID finds its element too
    const auto* c = tree->find("a.c");
    // Later lines dereference c, so the test has to stop here when the lookup fails.
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(tree->find(c->uuid), c);
    // The label is the plain path where that is unique, and the path with the UUID in braces where
    // it is shared. The text therefore identifies one element either way.
    EXPECT_EQ(tree->label(*c), "a.c");
    EXPECT_EQ(tree->label(*tree->withPath("n.x")[1]), "n.x{cccccccc-0000-0000-0000-000000000002}");
}

// Uses the same model through the console. A write to a shared path is refused with the list of
// candidate UUIDs, and those UUIDs are then accepted in place of the path.
TEST(Console, RepeatedPathsAreToldApartAndWrittenByUuid) {
    auto tree = build(kRepeatedPaths);
    host::Console console(*tree, true);
    std::ostringstream watched;
    console.printChanges(watched);
    // Without the UUID in braces, the lines for B1 and B2 could not be told apart. The unique a.c
    // is printed without one.
    EXPECT_EQ(watched.str(),
              "a.b{bbbbbbbb-0000-0000-0000-000000000001}.tag = \"B1\"\n"
              "a.c.tag = \"C\"\n"
              "a.b{bbbbbbbb-0000-0000-0000-000000000002}.tag = \"B2\"\n"
              "n.x{cccccccc-0000-0000-0000-000000000001}.tag = \"X1\"\n"
              "n.x{cccccccc-0000-0000-0000-000000000002}.tag = \"X2\"\n");

    // The nodes n and the leaf a.c have no UUID in the model, so their expected texts are put
    // together from the tree at run time. The upper-case UUID finds its element, and the answer
    // repeats it as typed.
    const ConsoleCase cases[] = {
        {"a.b = 1", "write a.b: 2 elements have that path; write to one by its UUID: "
                    "bbbbbbbb-0000-0000-0000-000000000001, bbbbbbbb-0000-0000-0000-000000000002\n"},
        {"n.x = 1", "write n.x: 2 elements have that path; write to one by its UUID: "
                    "cccccccc-0000-0000-0000-000000000001, cccccccc-0000-0000-0000-000000000002\n"},
        {"n = 1", "write n: 2 elements have that path; write to one by its UUID: " +
                      std::string(tree->withPath("n")[0]->uuid.toString().view()) + ", " +
                      std::string(tree->withPath("n")[1]->uuid.toString().view()) + "\n"},
        {"bbbbbbbb-0000-0000-0000-000000000002 = 2", "write bbbbbbbb-0000-0000-0000-000000000002: ok\n"},
        {" CCCCCCCC-0000-0000-0000-000000000001=3", "write CCCCCCCC-0000-0000-0000-000000000001: ok\n"},
        {"a.c = 4", "write a.c: ok\n"},
        {std::string(tree->find("a.c")->uuid.toString().view()) + " = 5",
         "write " + std::string(tree->find("a.c")->uuid.toString().view()) + ": ok\n"},
        {"bbbbbbbb-0000-0000-0000-000000000002 = 101",
         "write bbbbbbbb-0000-0000-0000-000000000002: the value is out of range (error 5)\n"},
        {"bbbbbbbb-0000-0000-0000-000000000003 = 1", "write bbbbbbbb-0000-0000-0000-000000000003: no element has that UUID\n"},
        {"dddddddd-0000-0000-0000-000000000001 = 1", "write dddddddd-0000-0000-0000-000000000001: the element has no value\n"},
        {"g = 1", "write g: the element has no value\n"},
    };
    expectAnswers(console, cases);
    // The tags show which element was reached: the UUID ending in 2 went to B2 and not to B1. C
    // was written twice, once by path and once by UUID. Ambiguous, unknown, out-of-range and
    // valueless targets add nothing.
    EXPECT_EQ(callLog(), (std::vector<std::string>{"write B2 2", "write X1 3", "write C 4", "write C 5"}));
}

// Lines up to the limit are carried out, a longer one is refused once and
// passed over to its end; a last line without a newline counts at the end.
TEST(Console, InputLinesAreBounded) {
    auto tree = build(R"({"children": [{"@Skill.Test.Node": {"name": "a", "tag": "A", "children": [
        {"@Skill.Test.Leaf": {"name": "b", "tag": "B"}}]}}]})");
    host::Console console(*tree, false);
    // Fills a line with trailing blanks up to exactly size bytes; the blanks do not change the
    // value. The size must not be below the line's length, because the unsigned subtraction would
    // wrap around to a huge count.
    auto padded = [](std::string line, std::size_t size) { return line + std::string(size - line.size(), ' '); };
    // Five lines: one of exactly the limit, one a byte longer, one of three times the limit, a
    // short one, and a last one without a newline. The third is the one that could be refused
    // several times if its remainder were taken for new lines.
    const std::string input = padded("a.b = 1", host::Console::kMaxLineBytes) + "\n" +
                              padded("a.b = 2", host::Console::kMaxLineBytes + 1) + "\n" +
                              padded("a.b = 3", 3 * host::Console::kMaxLineBytes) + "\na.b = 4\na.b = 5";
    const std::string path = testing::TempDir() + "console-input.txt";
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before it is opened for reading below.
    std::ofstream(path) << input;
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    callLog().clear();
    std::ostringstream out;
    // readInput is called until it returns false at the end of the file. The counter turns a
    // console that never reports the end into a failure instead of a hanging test.
    int reads = 0;
    while (console.readInput(fd, out)) ASSERT_LT(++reads, 1000);
    close(fd);
    std::remove(path.c_str());
    EXPECT_EQ(out.str(), "write a.b: ok\ninput line longer than 64 KiB refused\ninput line longer than 64 KiB refused\n"
                         "write a.b: ok\nwrite a.b: ok\n");
    // The values 2 and 3 are absent: a refused line is dropped whole, and its first bytes are not
    // carried out although they form a valid write.
    EXPECT_EQ(callLog(), (std::vector<std::string>{"write B 1", "write B 4", "write B 5"}));
    // The state of passing over a long line has to end at that line's newline, or the following
    // lines would be swallowed as well.
    EXPECT_FALSE(console.refusingLine());
}

// Shows the text form of each kind of value that a read handle can carry, down to an empty handle.
TEST(Values, ReadTextOfEveryValueForm) {
    using data::ReadHandle;
    using data::detail::readHandle::SharedPointerAccessor;
    // Wraps a value of any type in a read handle the way shared data is read. The type follows
    // from the argument, which is why the integer cases are written with explicit widths.
    auto text = [](auto value) {
        using T = decltype(value);
        return host::readText(ReadHandle(SharedPointerAccessor<T>(std::make_shared<const T>(value))));
    };
    EXPECT_EQ(text(true), "true");
    EXPECT_EQ(text(std::int16_t(-7)), "-7");
    // The largest unsigned 64-bit number; going through a signed integer or a double on the way
    // would change its digits.
    EXPECT_EQ(text(std::uint64_t(18446744073709551615u)), "18446744073709551615");
    EXPECT_EQ(text(2.5f), "2.5");
    EXPECT_EQ(text(std::string("a\"b\n")), "\"a\\\"b\\u000a\"");
    EXPECT_EQ(text(data::Quality::kBad), "bad");
    EXPECT_EQ(text(kNever), "never");
    // One tick is 100 ns, which gives seven decimals: 1234567 ticks are .1234567 s.
    EXPECT_EQ(text(TimePoint(std::chrono::seconds(1766116800) + Duration(1234567))), "2025-12-19T04:00:00.1234567Z");
    // One tick before 1970. The seconds must be rounded down and not towards zero, so that the
    // fraction stays positive: -1 tick is second -1 plus 9999999 ticks.
    EXPECT_EQ(text(TimePoint(Duration(-1))), "1969-12-31T23:59:59.9999999Z");
    EXPECT_EQ(host::readText(ReadHandle()), "(nothing to read)");
}

// Drives one task by hand without a clock: the test passes in both the scheduled time and the
// lateness, so the result does not depend on the machine's load.
TEST(ScheduledTask, StagesRunInOrderAtTheirScheduledTimes) {
    auto tree = build(R"({"children": [{"@Skill.Test.Node": {"name": "a", "tag": "A"}}]})");
    auto entry = tree->tasks().at(0);
    const TimePoint t0{Duration(1'000'000)};
    // A period of 10,000 ticks (1 ms) from t0, so run n is scheduled at 1,000,000 + n * 10,000;
    // run 4 is the entry "op A @1040000". The log has the scheduled time and not the late one.
    const process::TimerSchedule schedule(Duration(10'000), t0);
    // The task is told its schedule before the first run; the log shows this as "attach A cycle
    // 10000" ahead of all stages.
    entry.task->attachSchedule(entry.role, process::Schedule(schedule));
    // The last argument limits the operational runs; once they are done, the task goes on to its
    // shutdown stages by itself.
    host::ScheduledTask task(entry.name(), entry.task, schedule, 2);

    // Run n is reported n * 30 us late. The loop ends with the first run that returns false, and
    // that run still does its work: it is number 7, the one that shuts down. The bound of 20
    // catches a task that does not finish.
    std::int64_t n = 0;
    while (task.run(schedule.at(n), std::chrono::microseconds(n * 30))) ASSERT_LT(++n, 20);
    // A further call after the end returns false again and has no effect: it adds no log entry,
    // and the count below stays at 8, for runs 0 to 7.
    EXPECT_FALSE(task.run(schedule.at(n + 1)));
    EXPECT_EQ(callLog(), (std::vector<std::string>{
                             "loadConfig A", "attach A cycle 10000",
                             // run 0: startup, whose default operations log nothing
                             "preparePreOp A @1010000",                       // answers pending
                             "preOp A @1020000",                              // pending
                             "preOp A @1030000", "finishPreOp A @1030000",   // done
                             "op A @1040000", "op A @1050000",                // two operational runs, then stop
                             "preparePostOp A @1060000",
                             "prepareShutdown A @1070000", "finishShutdown A @1070000"}));
    EXPECT_EQ(n, 7);
    EXPECT_EQ(task.operationalRuns(), 2u);
    EXPECT_EQ(task.stats().count(), 8u);
    // Run 1 is 30 us late and not counted as late, run 2 with 60 us is. Six of the eight runs are
    // therefore late.
    EXPECT_DOUBLE_EQ(task.stats().lateShare(), 6.0 / 8);  // runs 2 to 7 started 60 us late or more
}

// Feeds known values into the statistics, including an early start and one far outside the usual
// range.
TEST(LatenessStats, PercentilesAndLateShare) {
    host::LatenessStats stats;
    for (int us : {1, 2, 3, 4, 5, 6, 7, 8, 9, 200}) stats.record(std::chrono::microseconds(us));
    stats.record(std::chrono::microseconds(-5));  // early counts as on time
    EXPECT_EQ(stats.count(), 11u);
    // Sorted, the values are the early one, 1 to 9 and 200, so the exact median is 5 us. The
    // expected result is one microsecond above it, so a percentile must not be read as an exact
    // recorded value.
    EXPECT_EQ(stats.percentile(0.5), std::chrono::microseconds(6));
    EXPECT_EQ(stats.percentile(0.99), std::chrono::microseconds(200));
    EXPECT_EQ(stats.max(), std::chrono::microseconds(200));
    // Only the 200 us value counts as late; 9 us does not, and neither does the early start,
    // although it is part of the total of 11.
    EXPECT_DOUBLE_EQ(stats.lateShare(), 1.0 / 11);
    stats.record(std::chrono::seconds(5));  // beyond the buckets: still the exact maximum
    EXPECT_EQ(stats.percentile(1.0), std::chrono::seconds(5));
}

// Covers accepted command lines first, then refused ones with their exact messages.
TEST(Options, CommandLine) {
    // Puts the program name in front, as in a real argument list. There is no closing null
    // pointer, so the parser has to go by the count.
    auto parse = [](std::vector<const char*> args) {
        args.insert(args.begin(), "QueltoHost");
        return host::parseOptions(static_cast<int>(args.size()), args.data());
    };
    auto o = parse({"--plugin", "a.so", "--plugin", "b.so", "--model", "m.json", "--period", "500us", "--watch",
                    "--cycles", "3"});
    // A repeated --plugin adds to the list in the given order, it does not replace the earlier
    // one.
    EXPECT_EQ(o.plugins, (std::vector<std::string>{"a.so", "b.so"}));
    EXPECT_EQ(o.period, std::chrono::microseconds(500));
    EXPECT_TRUE(o.watch);
    EXPECT_EQ(o.cycles, 3u);
    // A period without a unit is taken as nanoseconds: 2000000 is 2 ms. Without the option it is 1
    // ms.
    EXPECT_EQ(parse({"--model", "m", "--period", "2000000"}).period, std::chrono::milliseconds(2));
    EXPECT_EQ(parse({"--model", "m"}).period, std::chrono::milliseconds(1));

    // The period must fit the 100 ns tick: 150ns lies between two ticks and is refused, not
    // rounded. For --cycles, "3x" shows that the whole text must be a number, not just its start.
    struct Case {
        std::vector<const char*> args;
        std::string message;
    } cases[] = {
        {{}, "--model is required"},
        {{"--model"}, "--model needs a value"},
        {{"--model", "m", "--fast"}, "unknown option \"--fast\""},
        {{"--model", "m", "--cycles", "0"}, "--cycles: \"0\" is not a positive whole number"},
        {{"--model", "m", "--cycles", "3x"}, "--cycles: \"3x\" is not a positive whole number"},
        {{"--model", "m", "--period", "150ns"}, "--period: 150ns must be a positive multiple of 100 ns"},
        {{"--model", "m", "--period", "0"}, "--period: 0 must be a positive multiple of 100 ns"},
        {{"--model", "m", "--period", "fast"},
         "--period: invalid duration \"fast\": expected a number with a unit ns, us, ms or s, e.g. \"250us\""},
    };
    for (const auto& c : cases) {
        try {
            parse(c.args);
            ADD_FAILURE() << c.message;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

TEST(PluginLibrary, LoadFailureNamesTheLibrary) {
    try {
        host::PluginLibrary library("/nonexistent/libNothing.so");
        FAIL();
    } catch (const std::runtime_error& e) {
        // rfind with position 0 tests for a prefix. The text after it comes from the dynamic
        // loader and is not compared.
        EXPECT_EQ(std::string(e.what()).rfind("cannot load plug-in \"/nonexistent/libNothing.so\": ", 0), 0u)
            << e.what();
    }
}

// Damaged or foreign files are refused in one line before the loader maps
// them (a file cut short would fault the process while it is loaded).
TEST(PluginLibrary, DamagedSharedObjectsAreRefused) {
    std::string whole;
    {
        std::ifstream in(TEST_SKILL_LIBRARY, std::ios::binary);
        whole.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_GT(whole.size(), 4096u);
    // Cuts the library to size bytes and overwrites some of them at a given offset. The
    // replacement has the same length, so the resulting file is exactly size bytes long.
    auto patched = [&](std::size_t size, std::size_t at, std::string bytes) {
        std::string text = whole.substr(0, size);
        text.replace(at, bytes.size(), bytes);
        return text;
    };
    const std::size_t half = whole.size() / 2;
    // Inside the last loaded segment (debug sections may follow them).
    std::size_t loadEnd = 0;
    ElfW(Ehdr) elf;
    // Copied out with memcpy because the bytes of a string need not be aligned for these
    // structures.
    std::memcpy(&elf, whole.data(), sizeof elf);
    for (unsigned i = 0; i < elf.e_phnum; ++i) {
        ElfW(Phdr) segment;
        std::memcpy(&segment, whole.data() + elf.e_phoff + i * sizeof segment, sizeof segment);
        // The end of a segment within the file is its offset plus its size in the file. The
        // largest such end is kept, so the order of the headers does not matter.
        if (segment.p_type == PT_LOAD) loadEnd = std::max<std::size_t>(loadEnd, segment.p_offset + segment.p_filesz);
    }
    // Sixteen bytes short of that end, so the last loaded segment is incomplete however much debug
    // data follows it.
    const std::size_t cut = loadEnd - 16;
    // A section count of zero leaves no section headers to miss. Without this patch the shortened
    // file would be refused for those headers, and the segment check would not be reached.
    const std::string noSections(2, '\0');  // e_shnum
    // The reasons come in the order in which a file is read: ELF header, program headers, section
    // headers, segments. The patched strings are built with an explicit length because they
    // contain NUL bytes, which would end them early.
    struct Case {
        std::string content;
        std::string reason;  // its start
    } cases[] = {
        {whole.substr(0, 10), "cut short: 10 bytes, within the ELF header"},
        {whole.substr(0, 200), "cut short: 200 bytes, within its program headers"},
        {whole.substr(0, half), fmt::format("cut short: {} bytes, within its section headers", half)},
        {patched(cut, offsetof(ElfW(Ehdr), e_shnum), noSections),
         fmt::format("cut short: {} bytes, within its segment", cut)},
        {patched(whole.size(), offsetof(ElfW(Ehdr), e_machine), std::string("\x07\x00", 2)), "built for another kind of machine"},
        {patched(whole.size(), offsetof(ElfW(Ehdr), e_type), std::string("\x01\x00", 2)), "an ELF file, but not a shared object"},
        {"not a library\n", "not a shared object (no ELF header)"},
    };
    std::string dir = testing::TempDir() + "damaged-XXXXXX";
    // mkdtemp replaces the X characters in the string itself, so dir holds the real name
    // afterwards.
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        // A file of its own each: one that loaded by mistake stays mapped.
        const std::string path = dir + "/libDamaged" + std::to_string(++n) + ".so";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.content;
        try {
            host::PluginLibrary library(path);
            ADD_FAILURE() << "loaded";
        } catch (const std::runtime_error& e) {
            const std::string expected = "cannot load plug-in \"" + path + "\": damaged shared object: " + c.reason;
            // Compares just as many characters as are expected, since each reason is given by its
            // start.
            EXPECT_EQ(std::string(e.what()).substr(0, expected.size()), expected);
        }
        std::remove(path.c_str());
    }
    // Works on an empty directory only, which is why every file is removed inside the loop.
    rmdir(dir.c_str());
}

// The program itself: exit status and what it prints.
TEST(HostProgram, RunsAModelAndReportsBadInput) {
    const std::string dir = testing::TempDir();
    std::ofstream(dir + "host-good.json") << R"({"children": [{"@Skill.Test.Node": {"name": "a", "tag": "A"}}]})";
    std::ofstream(dir + "host-bad.json") << "{\"children\": [{\"@Skill.Test.Node\": {\"name\": \"a\",\n \"colour\": 1}}]}";
    // Three cycles give 9 runs in all: the 3 operational ones plus 6 for start-up and shutdown,
    // the same 6 that make 8 out of 2 in the ScheduledTask test. Status 1 stands for a failure
    // while loading or running, 2 for a wrong command line, and 143 is 128 + 15 for SIGTERM.
    struct Case {
        std::string args;
        int status;
        std::string output;  // a line of standard output and error
        std::string prefix = "";
    } cases[] = {
        {"--plugin " TEST_SKILL_LIBRARY " --model " + dir + "host-good.json --cycles 3 --period 2ms", 0,
         "task a/cycle: runs 9,"},
        {"--plugin " TEST_SKILL_LIBRARY " --model " + dir + "host-good.json --cycles 3 --period 2ms", 0,
         ", operational runs 3, missed"},
        {"--plugin " TEST_SKILL_LIBRARY " --model examples/models/test-host.json --watch --cycles 2", 0,
         "Hall1.Line1.Sensor1.tag = \"sensor\""},
        {"--plugin " TEST_SKILL_LIBRARY " --model " + dir + "host-bad.json", 1,
         "QueltoHost: error: " + dir + "host-bad.json:2:2 ($.children[0][\"@Skill.Test.Node\"].colour): unknown parameter \"colour\""},
        {"--plugin " TEST_SKILL_LIBRARY " --model " + dir + "host-missing.json", 1,
         "QueltoHost: error: cannot open \"" + dir + "host-missing.json\": No such file or directory"},
        {"--plugin " TEST_SKILL_LIBRARY " --model /dev/zero", 1,
         "QueltoHost: error: cannot read \"/dev/zero\": larger than 16 MiB"},
        {"--model " + dir + "host-good.json", 1,
         "QueltoHost: error: " + dir + "host-good.json:1:16 ($.children[0][\"@Skill.Test.Node\"]): unknown skill \"Test\" (is its plug-in loaded?)"},
        {"--plugin /nonexistent.so --model " + dir + "host-good.json", 1,
         "QueltoHost: error: cannot load plug-in \"/nonexistent.so\": /nonexistent.so: cannot open shared object file: No such file or directory"},
        {"--cycles", 2, "QueltoHost: --cycles needs a value"},
        // no --cycles: runs until SIGTERM, then goes through shutdown and reports;
        // --foreground: timeout signals the host alone, not also its process group
        // (a second signal would make the host leave at once)
        {"--plugin " TEST_SKILL_LIBRARY " --model " + dir + "host-good.json", 143, "task a/cycle: runs", "timeout --foreground --preserve-status -s TERM 2 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        // Standard error is merged into the pipe because error messages are checked too. Standard
        // input is /dev/null, so the host does not read from the terminal of the test run.
        FILE* pipe = popen((c.prefix + HOST_PROGRAM " " + c.args + " 2>&1 </dev/null").c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string output;
        char buffer[4096];
        while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
        // pclose waits for the shell to end and returns its wait status, from which the exit
        // status is taken below.
        const int status = pclose(pipe);
        EXPECT_EQ(WEXITSTATUS(status), c.status);
        EXPECT_NE(output.find(c.output), std::string::npos) << output;
    }
}

// The host program run in the background.
class HostRun : public quelto::test::ChildProgram {
public:
    // Input is what the child gets as standard input; the default keeps it away from that of the
    // test process.
    HostRun(const std::vector<std::string>& args, Input input = Input::kNull)
        : ChildProgram(HOST_PROGRAM, args, input) {}
};

// Stops within 200 ms are asked for; a loaded machine (or a sanitizer) gets slack.
constexpr std::chrono::milliseconds kStopBound{3000};

// Writes a model with the single node a and returns its path. The body is pasted in right after a
// member, so it must be empty or begin with a comma. Each caller needs a file name of its own if
// several models are to exist at once.
std::string writeModel(const std::string& name, const std::string& body) {
    const std::string path = testing::TempDir() + name;
    std::ofstream(path) << R"({"children": [{"@Skill.Test.Node": {"name": "a", "tag": "A", "tell": true)" + body +
                               "}}]}";
    return path;
}

// SIGINT and SIGTERM in every phase: the host ends soon with 128 + the
// signal's number, after cleaning up what it prepared.
TEST(HostProgram, StopSignalsEndEveryPhase) {
    const std::string fifo = testing::TempDir() + "host-fifo.json";
    // Removes what an earlier, aborted run may have left, because mkfifo fails on an existing
    // name.
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Each phase is held open by the "holdIn" parameter, except for the first, where opening a
    // FIFO blocks until a writer comes, and normal operation, which goes on by itself. Cleanup is
    // expected just in the phases that come after prepare.
    struct Case {
        const char* phase;
        std::string model;
        std::string reached;  // output once the host is in the phase
        int signal;
        bool cleanedUp;
    } cases[] = {
        {"model from a FIFO without a writer", fifo, "", SIGINT, false},
        {"configuration", writeModel("host-hold-config.json", R"(, "holdIn": "loadConfig")"), "loadConfig A", SIGTERM,
         false},
        {"realize", writeModel("host-hold-realize.json", R"(, "holdIn": "realize")"), "realize A", SIGINT, false},
        {"bus start-up that never ends", writeModel("host-hold-preop.json", R"(, "holdIn": "preOp")"), "preOp A",
         SIGTERM, true},
        {"operation", writeModel("host-run.json", ""), "op A", SIGINT, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phase);
        HostRun host({"--plugin", TEST_SKILL_LIBRARY, "--model", c.model});
        // The blocked open prints nothing to wait for, so a fixed pause gives the host time to get
        // there.
        if (c.reached.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        else
            ASSERT_TRUE(host.waitFor("test skill: " + c.reached)) << host.output();
        host.signal(c.signal);
        const auto took = host.waitForExit(kStopBound);
        ASSERT_TRUE(took) << host.output();
        // SIGINT is 2 and SIGTERM is 15, giving 130 and 143.
        EXPECT_EQ(host.exitStatus(), 128 + c.signal) << host.output();
        // Compares in both directions: a missing cleanup after prepare fails, and so does a
        // cleanup of an element that was not prepared.
        EXPECT_EQ(host.output().find("test skill: cleanup A") != std::string::npos, c.cleanedUp) << host.output();
    }
    unlink(fifo.c_str());
}

// A stop during prepare leaves the elements after the one being prepared
// unprepared and cleans up the rest.
TEST(HostProgram, StopDuringPrepareCleansUpWhatWasPrepared) {
    const std::string model = testing::TempDir() + "host-hold-prepare.json";
    std::ofstream(model) << R"({"children": [
        {"@Skill.Test.Node": {"name": "a", "tag": "A", "tell": true, "holdIn": "prepare", "holdMs": 500}},
        {"@Skill.Test.Node": {"name": "b", "tag": "B"}}]})";
    HostRun host({"--plugin", TEST_SKILL_LIBRARY, "--model", model});
    // The signal must fall within the 500 ms for which a's prepare is held, so it is sent as soon
    // as that prepare is announced.
    ASSERT_TRUE(host.waitFor("test skill: prepare A")) << host.output();
    host.signal(SIGTERM);
    ASSERT_TRUE(host.waitForExit(kStopBound)) << host.output();
    EXPECT_EQ(host.exitStatus(), 143);
    EXPECT_NE(host.output().find("test skill: cleanup A"), std::string::npos) << host.output();
    EXPECT_EQ(host.output().find("prepare B"), std::string::npos) << host.output();
    EXPECT_EQ(host.output().find("cleanup B"), std::string::npos) << host.output();
}

// A cleanup that does not end: the second signal ends the host at once.
TEST(HostProgram, SecondSignalDuringCleanupLeavesAtOnce) {
    HostRun host({"--plugin", TEST_SKILL_LIBRARY, "--model", writeModel("host-hold-cleanup.json", R"(, "holdIn": "cleanup")")});
    ASSERT_TRUE(host.waitFor("test skill: op A")) << host.output();
    host.signal(SIGINT);
    // Sending the second signal before cleanup has begun would not test the interruption of a
    // cleanup, hence this wait.
    ASSERT_TRUE(host.waitFor("test skill: cleanup A")) << host.output();
    host.signal(SIGTERM);
    ASSERT_TRUE(host.waitForExit(kStopBound)) << host.output();
    // 143 belongs to the second signal, SIGTERM; the first one, SIGINT, would have given 130.
    EXPECT_EQ(host.exitStatus(), 143);
    EXPECT_NE(host.output().find("QueltoHost: second stop signal, leaving without cleanup"), std::string::npos);
}

// Standard input closed, empty or endless without a newline: the host runs
// on without writes, stays idle, and the first signal stops it.
TEST(HostProgram, AnyStandardInputLeavesTheHostStoppable) {
    const std::string model = writeModel("host-input.json", "");
    for (const auto input : {HostRun::Input::kClosed, HostRun::Input::kNull, HostRun::Input::kZero}) {
        SCOPED_TRACE(static_cast<int>(input));
        // With a period of 100 ms the task itself needs hardly any CPU time, so the time measured
        // below comes mainly from how the input is handled.
        HostRun host({"--plugin", TEST_SKILL_LIBRARY, "--model", model, "--period", "100ms"}, input);
        ASSERT_TRUE(host.waitFor("test skill: op A")) << host.output();
        // Gives endless input a second in which it passes the line limit and in which a busy loop
        // would use up clearly more than the allowed 0.6 s.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        host.signal(SIGINT);
        ASSERT_TRUE(host.waitForExit(kStopBound)) << host.output();
        EXPECT_EQ(host.exitStatus(), 130) << host.output();
        EXPECT_NE(host.output().find("task a/cycle: runs"), std::string::npos) << host.output();
        // endless input is passed over, not read as fast as it comes
        EXPECT_LT(host.cpuSeconds(), 0.6) << host.output();
        const bool refused = host.output().find("input line longer than 64 KiB refused\n") != std::string::npos;
        // Checked in both directions: endless zero bytes without a newline must be refused as an
        // overlong line, while closed or empty input must not produce that message.
        EXPECT_EQ(refused, input == HostRun::Input::kZero);
    }
}

}  // namespace
