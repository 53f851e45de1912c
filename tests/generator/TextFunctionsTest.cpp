/*
 * Checks the free text helpers by calling them directly: splitting, raising exceptions with a
 * detail, formatting and concatenating.
 */
#include <gtest/gtest.h>

#include "TestFiles.hpp"
#include "generator/AppException.hpp"

using generatorTest::messageOf;

// Empty pieces are kept, so a text with n delimiters gives n + 1 pieces: " a;b:" has three and
// gives four. The empty text is the exception and gives none.
TEST(SplitString, CutsAtEveryDelimiter) {
    using Pieces = std::vector<std::string>;
    const struct {
        std::string text;
        Pieces pieces;
    } cases[] = {
        {"a b", {"a", "b"}}, {"a,,b", {"a", "", "b"}}, {"a ", {"a", ""}}, {":", {"", ""}},
        {"", {}},           {" a;b:", {"", "a", "b", ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(splitString(c.text, " ,;:"), c.pieces) << c.text;
    // Without delimiters nothing can be cut, so the text comes back as a single piece.
    EXPECT_EQ(splitString("a b", ""), Pieces{"a b"});
}

TEST(RaisingFunctions, AppendTheDetailAfterColon) {
    EXPECT_EQ(messageOf<PrimaryKeyException>([] { throwPrimaryKeyException("Empty ID chain", ""); }),
              "Empty ID chain: ");
    EXPECT_EQ(messageOf<QueltoException>([] { throwQueltoException("Non-unique", "a.b"); }), "Non-unique: a.b");
    EXPECT_EQ(messageOf<ErrnoException>([] { throwErrnoException("Open", ENOENT); }),
              "Open: No such file or directory");
}

TEST(TextFunctions, FormatAndConcatenate) {
    EXPECT_EQ(formatPrintf("ProcessData/%s/BitStart", "Recv"), "ProcessData/Recv/BitStart");
    // A long result must arrive complete and not be cut to the size of some fixed buffer.
    EXPECT_EQ(formatPrintf("%s", std::string(300, 'x').c_str()).size(), 300u);
    EXPECT_EQ(concatToString("a", std::string("b"), std::string_view("c"), 7), "abc7");
}
