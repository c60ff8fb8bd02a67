/*
 * Checks that quotes, backslashes and control characters come out escaped within quotes, while
 * UTF-8 and even an invalid byte pass through unchanged.
 */
#include "util/debug_quoted.h"

#include <gtest/gtest.h>

TEST(DebugQuoted, EscapesWhatWouldBreakALine) {
    struct Case {
        std::string in, out;
    };
    const std::vector<Case> cases = {
        {"", R"("")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\n\r\t", R"("\n\r\t")"},
        {std::string("x\0y", 3), R"("x\0y")"},
        {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
        {"caf\xC3\xA9 \xFF", "\"caf\xC3\xA9 \xFF\""},
    };
    for (const auto& c : cases) EXPECT_EQ(util::debug_quoted(c.in), c.out);
}
