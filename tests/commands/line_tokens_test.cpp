/*
 * Runs single lines through TokenList and compares the tokens with a table: separators, quotes,
 * doubled quotes and a quote left open. A second test splits several lines with one list, since a
 * list may be reused and must then hold the tokens of its last line alone.
 */
#include "commands/line_tokens.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> split(std::string_view line) {
    qvx::cmd::TokenList tokens;
    tokens.split(line);
    std::vector<std::string> out;
    // The tokens are copied into strings of their own, because the list ends with this function.
    for (std::size_t i = 0; i < tokens.size(); ++i) out.push_back(tokens[i]);
    return out;
}

TEST(LineTokens, SplitsAsTheCommandFileDoes) {
    const struct {
        std::string_view line;
        std::vector<std::string> tokens;
    } cases[] = {
        {"Open 1", {"Open", "1"}},
        {"  Open\t\t1   ", {"Open", "1"}},
        {"", {}},
        {" \t ", {}},
        {std::string_view("a\x01\x1f"
                          "b\x7f",
                          5),
         {"a", "b\x7f"}},  // 127 is no separator
        {"Load \"my wave.txt\" 1", {"Load", "my wave.txt", "1"}},
        {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
        {"\"\"", {""}},
        {"\"\" x", {"", "x"}},
        {"\"open end", {"open end"}},
        {"\"a\"b", {"a", "b"}},
        {"a\"b c\"", {"a\"b", "c\""}},
        {"CreateSingleSegment 1 1 1000 0 2047 2047 wave.txt 1",
         {"CreateSingleSegment", "1", "1", "1000", "0", "2047", "2047", "wave.txt", "1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.line));
        EXPECT_EQ(split(c.line), c.tokens);
    }
}

TEST(LineTokens, ReusedListForgetsEarlierTokens) {
    qvx::cmd::TokenList tokens;
    tokens.split("one two three");
    // One token after three: a split that appended would leave four here.
    tokens.split("\"x y\"");
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0], "x y");
    tokens.split("");
    EXPECT_TRUE(tokens.empty());
}

}  // namespace
