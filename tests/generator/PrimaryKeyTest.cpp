/*
 * Pins the grammar of ID chains with tables of accepted and refused texts. Dots separate IDs, and
 * a bracketed part is one ID that keeps its brackets and the dots inside. The other tests cover
 * child(), which parses a composed text again, the state of copied and moved-from keys, and
 * makeSingleId(), which turns a name into one bracketed ID.
 */
#include <gtest/gtest.h>

#include "TestFiles.hpp"
#include "generator/AppException.hpp"
#include "generator/PrimaryKey.hpp"

using generatorTest::messageOf;
using Ids = std::vector<std::string>;

// Only dots and brackets have a meaning; spaces, quotes and UTF-8 bytes pass through unchanged.
// "[a.b].c.[d]" gives three IDs, because the dot inside the first brackets does not split.
TEST(PrimaryKey, ParsesIdChains) {
    const struct {
        std::string text;
        Ids ids;
    } cases[] = {
        {"a", {"a"}},
        {"a.b.c", {"a", "b", "c"}},
        {"a b", {"a b"}},
        {"x. y", {"x", " y"}},
        {"[a.b]", {"[a.b]"}},
        {"a.[b.c]", {"a", "[b.c]"}},
        {"[a].[b]", {"[a]", "[b]"}},
        {"[a.b].c.[d]", {"[a.b]", "c", "[d]"}},
        {"\xC3\xA4.'q\"", {"\xC3\xA4", "'q\""}},
    };
    for (const auto& c : cases) {
        const PrimaryKey key(c.text);
        EXPECT_EQ(key.ids(), c.ids) << c.text;
        EXPECT_EQ(key.text(), c.text);
    }
}

// The first offending place from the left decides the reason: "[a.[b]" is refused for its second
// opening bracket, although the first one is also never closed.
TEST(PrimaryKey, RejectsBrokenTextsWithReasonAndText) {
    const struct {
        std::string text;
        std::string reason;
    } cases[] = {
        {"", "Empty ID chain"},
        {".", "Unexpected delimiter"},
        {".a", "Unexpected delimiter"},
        {"a..b", "Unexpected delimiter"},
        {"[.a]", "Unexpected delimiter"},
        {"[a..b]", "Unexpected delimiter"},
        {"a.", "Unexpected ending"},
        {"a.b.", "Unexpected ending"},
        {"[", "Unexpected ending"},
        {"[a", "Unexpected ending"},
        {"[a.", "Unexpected ending"},
        {"[]", "Unexpected suffix"},
        {"[a.]", "Unexpected suffix"},
        {"a]", "Unexpected suffix"},
        {"[a]]", "Unexpected suffix"},
        {"a[b]", "Unexpected prefix"},
        {"[a][b]", "Unexpected prefix"},
        {"[[a]]", "Unexpected prefix"},
        {"[a.[b]", "Unexpected prefix"},
        {"[a]b", "Unexpected ID right after the suffix"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(messageOf<PrimaryKeyException>([&] { PrimaryKey{c.text}; }), c.reason + ": " + c.text);
}

// The composed text is parsed as a whole, so one argument can add several IDs: "b.c" adds two and
// "[b.c]" one. An empty part leaves either two adjacent dots, "a..x", or a dot at the end, "a.P.",
// hence the different reasons.
TEST(PrimaryKey, ChildParsesTheComposedText) {
    const PrimaryKey a("a");
    EXPECT_EQ(a.child("b.c").ids(), (Ids{"a", "b", "c"}));
    EXPECT_EQ(a.child("[b.c]").ids(), (Ids{"a", "[b.c]"}));
    EXPECT_EQ(a.child("PDO", "Entry").text(), "a.PDO.Entry");
    EXPECT_EQ(messageOf<PrimaryKeyException>([&] { a.child("", "x"); }), "Unexpected delimiter: a..x");
    EXPECT_EQ(messageOf<PrimaryKeyException>([&] { a.child("P", ""); }), "Unexpected ending: a.P.");
}

TEST(PrimaryKey, CopiesShareAndMovedFromKeysRefuse) {
    PrimaryKey key("a.b");
    const PrimaryKey copy = key;
    // The copy was taken before this move and must keep its text when the source is emptied.
    const PrimaryKey moved = std::move(key);
    EXPECT_EQ(copy.text(), "a.b");
    EXPECT_EQ(moved.text(), "a.b");
    const std::string empty = "Trying to access an empty object (probably moved from)";
    // Using the key after the move is intended here: it must throw instead of acting like an empty
    // chain.
    EXPECT_EQ(messageOf<PrimaryKeyException>([&] { key.text(); }), empty);
    EXPECT_EQ(messageOf<PrimaryKeyException>([&] { key.child("c"); }), empty);
    EXPECT_EQ(messageOf<PrimaryKeyException>([&] { key.child("c", "d"); }), empty);
}

// The messages show two steps. The name is first parsed as it stands, so "x[1]" and "a..b" fail
// without added brackets. A valid chain that is not already one bracketed ID is then wrapped, and
// "[a].b" fails as "[[a].b]". "[a].[b]" is wrapped too, so its outer brackets alone do not make it
// a single ID.
TEST(MakeSingleId, BracketsTheNameOnce) {
    const struct {
        std::string name;
        std::string result;  // or the message when it fails
        bool fails;
    } cases[] = {
        {"a", "[a]", false},
        {"a.b", "[a.b]", false},
        {"Status word", "[Status word]", false},
        {"[a]", "[a]", false},
        {"[a.b]", "[a.b]", false},
        {"a..b", "Unexpected delimiter: a..b", true},
        {"", "Empty ID chain: ", true},
        {"x[1]", "Unexpected prefix: x[1]", true},
        {"[a].b", "Unexpected prefix: [[a].b]", true},
        {"a.[b]", "Unexpected prefix: [a.[b]]", true},
        {"[a].[b]", "Unexpected prefix: [[a].[b]]", true},
    };
    for (const auto& c : cases) {
        if (c.fails)
            EXPECT_EQ(messageOf<PrimaryKeyException>([&] { makeSingleId(c.name); }), c.result) << c.name;
        else
            EXPECT_EQ(makeSingleId(c.name), c.result);
    }
}
