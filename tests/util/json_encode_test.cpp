#include "util/json_encode.h"

#include <gtest/gtest.h>

#include <string>

TEST(JsonEncode, StringsEscapeExactlyWhatJsonRequires) {
    struct Case {
        std::string in, literal;
    } cases[] = {
        {"", "\"\""},
        {"plain text", "\"plain text\""},
        {"quote\" back\\ slash/", "\"quote\\\" back\\\\ slash/\""},
        {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
        {std::string("\x01x\x1f", 3), "\"\\u0001x\\u001f\""},
        {std::string("nul\0end", 7), "\"nul\\u0000end\""},
        {"\"starts and ends\"", "\"\\\"starts and ends\\\"\""},
        {"ünï ✓", "\"ünï ✓\""},
        {"bad \xFF byte", "\"bad \xEF\xBF\xBD byte\""},
    };
    for (const auto& c : cases) {
        std::string out = "[";
        util::jenc::append_string(out, c.in);
        EXPECT_EQ(out, "[" + c.literal) << c.in;
        if (c.in.find('\xFF') != std::string::npos) continue;  // sizes are for valid text
        std::string escaped;
        util::jenc::append_escaped(escaped, c.in);
        EXPECT_EQ(escaped, c.literal.substr(1, c.literal.size() - 2)) << c.in;
        EXPECT_EQ(util::jenc::escaped_size(c.in), escaped.size()) << c.in;
    }
}
