/*
 * Tests the JSON decoder from text to typed values, with most weight on the place that each value,
 * name and error reports: source, line, column and path. Most tests parse a short literal and
 * compare exact places or messages. Error tests run a callable through a shared helper that
 * unwraps the decoder's exception, so one table of cases can cover many faults. Others check that
 * handles outlive their document's root, that nesting is bounded, and that memory stays linear,
 * the last measured in a forked child.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "quelto/config/Context.hpp"
#include "quelto/utils/json/Decoder.hpp"

namespace {

using namespace quelto::utils::json::decoder;

// Line and column, both counted from 1, with the equality that the test macros need.
struct Place {
    std::uint32_t line, column;
    bool operator==(const Place&) const = default;
};

// Every value of a document by its path, with its line and column.
void collect(const Value& v, std::map<std::string, Place>& out) {
    // The path is the key, so two values that reported the same path would overwrite each other
    // and the map would come out short.
    out[v.location().path()] = {v.location().line(), v.location().column()};
    if (v.isObject()) {
        // The object view must report the same path as the value it was taken from.
        EXPECT_EQ(v.asObject().location().path(), v.location().path());
        for (const auto& m : v.asObject()) collect(m.value(), out);
    } else if (v.isArray()) {
        for (const auto& e : v.asArray()) collect(e, out);
    }
}

// The decoder error that `f` throws, checked to carry a known place.
template <typename F>
Exception errorOf(F&& f) {
    try {
        f();
    } catch (const WrappedException& e) {
        const Exception* inner = e.inner<Exception>();
        // Something other than a decoder error was wrapped; it goes on to the test framework
        // instead of being reported as a decoder error.
        if (inner == nullptr) throw;
        EXPECT_STREQ(e.what(), inner->what());
        // Returned as a copy, since the caught exception ends with this handler.
        return *inner;
    }
    ADD_FAILURE() << "no error thrown";
    // Reached only when nothing was thrown. The failure is already recorded, and this placeholder
    // merely lets the caller go on.
    return Exception(Location(), std::runtime_error(""));
}

TEST(JsonDecoder, EveryValueKnowsLineColumnAndPath) {
    const char* text =
        "{\n"
        "  \"name\": \"Line1\",\n"
        "  \"children\": [\n"
        "    {\"@Skill.CoE.Bus\": {\"interface\": \"sim0\"}},\n"
        "    \"#CoE.Bus:x\", 7, [true, null]\n"
        "  ],\n"
        "  \"n\u00e4me\": 1\n"
        "}";
    std::map<std::string, Place> places;
    collect(parse(text), places);
    // Names such as "@Skill.CoE.Bus" are written in brackets and quotes in a path, plain ones
    // after a dot. Comparing whole maps also catches a value that is missing or extra.
    const std::map<std::string, Place> expected = {
        {"$", {1, 1}},
        {"$.name", {2, 11}},
        {"$.children", {3, 15}},
        {"$.children[0]", {4, 5}},
        {"$.children[0][\"@Skill.CoE.Bus\"]", {4, 24}},
        {"$.children[0][\"@Skill.CoE.Bus\"].interface", {4, 38}},
        {"$.children[1]", {5, 5}},
        {"$.children[2]", {5, 19}},
        {"$.children[3]", {5, 22}},
        {"$.children[3][0]", {5, 23}},
        {"$.children[3][1]", {5, 29}},
        {"$[\"n\u00e4me\"]", {7, 11}},  // columns count characters, not bytes
    };
    EXPECT_EQ(places, expected);
}

TEST(JsonDecoder, MembersInDocumentOrderWithNamePlaces) {
    Value v = parse("{\"z\": 1, \"a\": 2,\n \"m\": 3}", "model.json");
    std::vector<std::string> names;
    for (const auto& m : v.asObject()) names.push_back(m.name().str());
    EXPECT_EQ(names, (std::vector<std::string>{"z", "a", "m"}));
    // The name has its own place, at its opening quote in column 2, apart from the place of its
    // value.
    const Name m = v.asObject().members()[2].name();
    EXPECT_EQ(m.location().toString(), "model.json:2:2 ($.m)");
    EXPECT_TRUE(m == "m");
    EXPECT_FALSE(m == "M");
    // The comparison goes by length: a name followed by a NUL character is a different name, which
    // a C string comparison would miss.
    EXPECT_FALSE(m == std::string_view("m\0", 2));
}

TEST(JsonDecoder, NumbersKeepTheirText) {
    // 18446744073709551616 is 2^64, one more than an unsigned 64-bit integer holds. Keeping the
    // text means that nothing is rounded, and the sign of -0 and the capital E survive.
    for (const char* text : {"0", "-0", "12.5e3", "20.9", "1E+2", "2e-3", "4294967296", "18446744073709551616",
                             "0.000000000000000000000000001"}) {
        EXPECT_EQ(parse(text).parseNumberString(), text);
    }
}

TEST(JsonDecoder, StringsResolveEscapes) {
    // The last two escapes form a surrogate pair for one character: 0x10000 + 0x3D * 0x400 + 0x200
    // = 0x1F600.
    EXPECT_EQ(parse(R"("a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")").asStringInternal(),
              "a\"\\/\b\f\n\r\t\u00e9\U0001F600");
    // The same character as four raw UTF-8 bytes passes through unchanged.
    EXPECT_EQ(parse("\"\xF0\x9F\x98\x80\"").asStringInternal(), "\U0001F600");
}

TEST(JsonDecoder, CommentsAndByteOrderMarkAreSpace) {
    Value v = parse("\xEF\xBB\xBF// head\n{ /* a */ \"a\" /* b */ : 1 // tail\n}");
    EXPECT_EQ(v.asObject().find("a")->parseNumberString(), "1");
    EXPECT_EQ(v.asObject().find("a")->location().line(), 2u);
}

// Places are kept at every few hundred bytes and counted from there: values
// far into a document, past multi-byte characters, comments and a byte-order
// mark, are still at their exact line and column.
TEST(JsonDecoder, PlacesStayExactFarIntoTheDocument) {
    std::string text = "\xEF\xBB\xBF[";
    const std::size_t lines = 2000;
    for (std::size_t i = 0; i < lines; ++i)
        text += "\n  /* \u00fc */ {\"\u00e9\": 1, \"k\": [\"\u00fc\u00fc\", true]},";
    text += "\n null]";
    const Value v = parse(text);
    const Array items = v.asArray();
    ASSERT_EQ(items.size(), lines + 1);
    for (std::size_t i = 0; i < lines; i += 7) {
        SCOPED_TRACE(i);
        const auto line = static_cast<std::uint32_t>(i + 2);
        const Object item = items[i].asObject();
        // The brace is the 11th character. The parentheses around Place keep its comma from
        // splitting the macro's arguments.
        EXPECT_EQ((Place{item.location().line(), item.location().column()}), (Place{line, 11}));
        EXPECT_EQ((Place{item[0].name().location().line(), item[0].name().location().column()}), (Place{line, 12}));
        const Value last = item.find("k")->asArray().back();
        // Four two-byte characters come before `true` on this line, so counting bytes would give
        // column 36 instead of 32.
        EXPECT_EQ((Place{last.location().line(), last.location().column()}), (Place{line, 32}));
        EXPECT_EQ(last.location().path(), "$[" + std::to_string(i) + "].k[1]");
    }
    EXPECT_EQ(items.back().location().toString(), fmt::format("{}:2 ($[{}])", lines + 2, lines));
    // The byte-order mark takes up no column.
    EXPECT_EQ(v.location().column(), 1u);
}

TEST(JsonDecoder, EscapedNamesAndStringsAreTheirText) {
    const Value v = parse(R"({"a\u0062": "x\ty", "q\"": [1], "plain": "t"})");
    const Object o = v.asObject();
    EXPECT_EQ(o[0].name().view(), "ab");
    EXPECT_EQ(o.find("ab")->asStringInternal(), "x\ty");
    // A quote within a name is escaped again when the path is written.
    EXPECT_EQ(o.find("q\"")->asArray()[0].location().path(), "$[\"q\\\"\"][0]");
    EXPECT_EQ(o.find("plain")->asStringInternal(), "t");
    EXPECT_FALSE(o.find("a\\u0062"));
    // A name is the same however it is written, and a large object still
    // finds its duplicate.
    std::string many = "{";
    for (int i = 0; i < 1000; ++i) many += fmt::format("\"m{}\": {}, ", i, i);
    for (const auto& c : {std::pair{std::string(R"({"ab": 1, "a\u0062": 2})"), "$.ab"},
                          std::pair{many + R"("m\u0037\u0037": 0})", "$.m77"}}) {
        Exception e = errorOf([&] { parse(c.first); });
        EXPECT_EQ(e.location().path(), c.second);
        EXPECT_EQ(e.message(), fmt::format("duplicate member \"{}\"", std::string_view(c.second).substr(2)));
    }
    // The same thousand members with a new name are accepted, which shows that the error above
    // came from the repeated name alone.
    EXPECT_EQ(parse(many + "\"end\": 0}").asObject().size(), 1001u);
}

// Values, members and locations are handles that keep their document: they
// stay valid after the root value is gone.
TEST(JsonDecoder, HandlesOutliveTheRootValue) {
    Member member = [] {
        const Value root = parse("{\"list\": [10, {\"deep\": \"s\"}]}", "m.json");
        // The root ends when the lambda returns, so from here on only the member keeps the
        // document alive.
        return root.asObject()[0];
    }();
    const Value deep = *member.value().asArray()[1].asObject().find("deep");
    EXPECT_EQ(deep.asStringInternal(), "s");
    EXPECT_EQ(deep.location().toString(), "m.json:1:24 ($.list[1].deep)");
    EXPECT_EQ(member.name().str(), "list");
}

// Values and objects made by a program, not read from a text: each at the
// place given, an object's members those given.
TEST(JsonDecoder, ValuesAndObjectsStandAlone) {
    // The arguments are line, column, path and the shared name of the source.
    const Location at(3, 4, "$.x", std::make_shared<const std::string>("given.json"));
    EXPECT_TRUE(Value().isNull());
    EXPECT_FALSE(Value().location());
    EXPECT_TRUE(Value(at, nullptr).isNull());
    EXPECT_TRUE(Value(at, true).asBool());
    EXPECT_FALSE(Value(at, false).asBool());
    // The parser refuses leading zeros, but number text given directly is kept as it is.
    EXPECT_EQ(Value(at, Value::NumberText{"007"}).parseNumberString(), "007");
    // In C++ a string literal converts to bool more readily than to a string class, so this checks
    // that it is taken as text.
    EXPECT_EQ(Value(at, "a \"text\"").asStringInternal(), "a \"text\"");
    EXPECT_STREQ(errorOf([&] { Value(at, "s").asArray(); }).what(),
                 "given.json:3:4 ($.x): expected an array, found a string");

    const Value doc = parse("{\"a\": 1, \"b\": [2], \"c\": 3}");
    std::vector<Member> picked;
    // The members are copied out with their own places. The object made from them has the given
    // place, yet its member "c" still reports "$.c" and not a path below "$.x".
    for (const Member& m : doc.asObject())
        if (m.name() != "b") picked.push_back(m);
    const Object made(at, std::move(picked));
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made.location().toString(), at.toString());
    EXPECT_EQ(made.find("c")->location().path(), "$.c");
    EXPECT_FALSE(made.find("b"));
    EXPECT_EQ(made.begin()->name().str(), "a");
    EXPECT_TRUE(Object().empty());
    EXPECT_FALSE(Object().location());
}

TEST(JsonDecoder, MalformedInputNamesMessageAndPlace) {
    // Most places are the first character that cannot be accepted, or the position just past the
    // text when it ends too soon. An unterminated string or comment is reported where it starts, a
    // bad escape at its backslash, and a bad hexadecimal digit at the digit. The path names the
    // member once its name has been read, so a missing colon is reported at "$.a" but a missing
    // name at "$".
    struct Case {
        std::string text;
        std::string message;
        Place place;
        std::string path;
    } cases[] = {
        {"", "empty document", {1, 1}, "$"},
        {"  \n ", "empty document", {2, 2}, "$"},
        {"{", "expected a member name in double quotes", {1, 2}, "$"},
        {"{\"a\" 1}", "expected ':' after the member name", {1, 6}, "$.a"},
        {"{\"a\": }", "unexpected character '}', expected a value", {1, 7}, "$.a"},
        {"{\"a\": 1,}", "expected a member name in double quotes", {1, 9}, "$"},
        {"{\"a\": 1 \"b\": 2}", "expected ',' or '}' after a member", {1, 9}, "$"},
        {"[1 2]", "expected ',' or ']' after an element", {1, 4}, "$"},
        {"[1,\n 2", "unexpected end of input, expected ',' or ']'", {2, 3}, "$"},
        {"{\"a\": [1, x]}", "unexpected character 'x', expected a value", {1, 11}, "$.a[1]"},
        {"{\"a\": 1, \"a\": 2}", "duplicate member \"a\"", {1, 10}, "$.a"},
        {"tru", "invalid literal, expected true, false or null", {1, 1}, "$"},
        {"nullx", "invalid literal, expected true, false or null", {1, 1}, "$"},
        {"01", "leading zeros are not allowed in a number", {1, 2}, "$"},
        {"-", "expected a digit in the number", {1, 2}, "$"},
        {"1.", "expected a digit after the decimal point", {1, 3}, "$"},
        {"1e+", "expected a digit in the exponent", {1, 4}, "$"},
        {"+1", "unexpected character '+', expected a value", {1, 1}, "$"},
        {"1 2", "unexpected text after the document's value", {1, 3}, "$"},
        {"\"abc", "unterminated string", {1, 1}, "$"},
        {"[\"a\tb\"]", "control character U+0009 in a string must be escaped", {1, 4}, "$[0]"},
        {"\"\\x\"", "invalid escape \\x in a string", {1, 2}, "$"},
        {"\"\\u12g4\"", "expected four hexadecimal digits after \\u", {1, 6}, "$"},
        {"\"\\ud800\"", "unpaired surrogate in a \\u escape", {1, 2}, "$"},
        {"\"\\udc00\"", "unpaired surrogate in a \\u escape", {1, 2}, "$"},
        {"\"\\ud800\\u0041\"", "unpaired surrogate in a \\u escape", {1, 2}, "$"},
        {"\"a\xC3\"", "invalid UTF-8 in a string", {1, 3}, "$"},
        {"\"\xC0\xAF\"", "invalid UTF-8 in a string", {1, 2}, "$"},         // overlong
        {"\"\xED\xA0\x80\"", "invalid UTF-8 in a string", {1, 2}, "$"},     // surrogate
        {"\"\xF4\x90\x80\x80\"", "invalid UTF-8 in a string", {1, 2}, "$"}, // beyond U+10FFFF
        {"\"\xFF\"", "invalid UTF-8 in a string", {1, 2}, "$"},
        {"\xC3\xA9", "unexpected byte 0xC3, expected a value", {1, 1}, "$"},
        {"/* open", "unterminated comment", {1, 1}, "$"},
        {"{\"a\":\n  {\"b\": [\n    {\"c\": tx}]}}", "invalid literal, expected true, false or null", {3, 11},
         "$.a.b[0].c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Exception e = errorOf([&] { parse(c.text); });
        EXPECT_EQ(e.message(), c.message);
        // Place and path are checked apart from the message, so a right message at a wrong
        // position still fails.
        EXPECT_EQ((Place{e.location().line(), e.location().column()}), c.place);
        EXPECT_EQ(e.location().path(), c.path);
    }
}

TEST(JsonDecoder, NestingIsBounded) {
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // The limit itself is allowed; one level more is refused.
    EXPECT_NO_THROW(parse(nested(kMaxDepth)));
    EXPECT_EQ(errorOf([&] { parse(nested(kMaxDepth + 1)); }).message(), "nesting deeper than 200 levels");
    // A million unclosed brackets must be refused at column 201, the first one too deep, rather
    // than at the missing end. Recursion that followed them all could exhaust the stack.
    EXPECT_EQ(errorOf([&] { parse(std::string(1000000, '[')); }).location().column(), kMaxDepth + 1);
}

// A long member name over many values: each value's path has the name in it,
// yet the document's locations must take memory linear in its size. The parse
// runs in a child so that its peak is its own.
TEST(JsonDecoder, MemoryStaysLinearForLongNamesOverManyValues) {
    // Storing a full path for each value would take about 10000 * 20000 = 200 million bytes, while
    // the text itself has only 50009.
    const std::size_t nameLength = 10000, values = 20000;
    const std::string name(nameLength, 'a');
    std::string text = "{\"" + name + "\": [[1";
    for (std::size_t i = 1; i < values; ++i) text += ",1";
    text += "]]}";
    // Ten times the text plus 48 MiB for fixed costs: 488 + 49152 = 49640 KiB, far below what
    // stored paths would need.
    const long limitKiB = static_cast<long>(10 * text.size() / 1024) + 48 * 1024;

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rusage before{}, after{};
        // ru_maxrss is a high-water mark in KiB on Linux that never falls, so the reading taken
        // before the parse is subtracted.
        getrusage(RUSAGE_SELF, &before);
        bool ok = false;
        {
            Value v = parse(text);
            const Value& last = v.asObject().members()[0].value().asArray()[0].asArray().back();
            // Three closing characters follow the last value on this single line, which puts it at
            // column text.size() - 3. Building its path here also brings that cost into the
            // measurement.
            ok = last.location().path() == "$." + name + "[0][" + std::to_string(values - 1) + "]" &&
                 last.location().column() == text.size() - 3;
            getrusage(RUSAGE_SELF, &after);
        }
        // _exit keeps the child from running the parent's remaining tests and exit handlers. The
        // code carries the verdict: 2 for a wrong place, which takes precedence, 1 for too much
        // memory, 0 for success.
        _exit(!ok ? 2 : after.ru_maxrss - before.ru_maxrss > limitKiB ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit code to judge, so the test stops here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 2) << "wrong place of the last value";
    EXPECT_NE(WEXITSTATUS(status), 1) << "the parse's peak exceeds " << limitKiB << " KiB";
}

TEST(JsonDecoder, TypeAndRangeErrorsAtTheValue) {
    Value v = parse("{\"s\": \"x\",\n \"n\": -1}", "m.json");
    const Value s = *v.asObject().find("s");
    const Value n = *v.asObject().find("n");
    // The calls capture by reference, so the values above must outlive the table. Type and range
    // errors point at the value, as in 2:7, while an unknown parameter points at its name, 2:2.
    struct Case {
        std::function<void()> call;
        std::string what;
    } cases[] = {
        {[&] { s.asObject(); }, "m.json:1:7 ($.s): expected an object, found a string"},
        {[&] { s.parseNumberString(); }, "m.json:1:7 ($.s): expected a number, found a string"},
        {[&] { n.asStringInternal(); }, "m.json:2:7 ($.n): expected a string, found a number"},
        {[&] { n.asArray(); }, "m.json:2:7 ($.n): expected an array, found a number"},
        {[&] { v.asBool(); }, "m.json:1:1 ($): expected a boolean, found an object"},
        {[&] { n.throwRangeError(); }, "m.json:2:7 ($.n): number -1 is out of range"},
        {[&] { quelto::config::throwUnknownParameterError(v.asObject().members()[1].name()); },
         "m.json:2:2 ($.n): unknown parameter \"n\""},
    };
    for (const auto& c : cases) EXPECT_STREQ(errorOf(c.call).what(), c.what.c_str());
}

TEST(JsonDecoder, ThrowAtUnknownPlaceIsPlainRuntimeError) {
    // With no place to add, the original error arrives in its own type. The wrapped type is caught
    // first because handlers are tried in order.
    try {
        throwAt(Location(), std::runtime_error("missing"));
    } catch (const WrappedException&) {
        FAIL() << "wrapped without a place";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "missing");
    }
    EXPECT_FALSE(Location());
    EXPECT_EQ(Location().toString(), "unknown location");
}

TEST(JsonDecoder, ParseFileNamesTheFile) {
    const std::string path = testing::TempDir() + "decoder-test.json";
    // The path ends in [1] because the comma has already begun a second element when the bracket
    // at column 10 is met.
    std::ofstream(path) << "{\"a\": [1,]}";
    Exception e = errorOf([&] { parseFile(path); });
    EXPECT_EQ(e.location().source(), path);
    EXPECT_EQ(std::string(e.what()), path + ":1:10 ($.a[1]): unexpected character ']', expected a value");
    std::remove(path.c_str());
    const std::string dir = testing::TempDir();
    // The file was removed just above, so opening it fails; a directory can be opened, and the
    // error comes from reading it. Both messages name the file without a line or column.
    for (const auto& [file, message] : {std::pair{path, "cannot open \"" + path + "\": No such file or directory"},
                                        std::pair{dir, "cannot read \"" + dir + "\": Is a directory"}}) {
        try {
            parseFile(file);
            ADD_FAILURE() << file;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), message);
        }
    }
}

}  // namespace
