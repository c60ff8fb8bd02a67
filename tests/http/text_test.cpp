/*
 * Checks the HTTP text helpers: a header list whose lookups ignore case, the checks on header
 * names and values, and the decoding of a body to UTF-8 according to its Content-Type. The
 * decoding tests feed raw bytes and compare the exact UTF-8 that comes back, so a wrong choice of
 * charset shows up as different bytes. The last test repeats this with inputs of megabytes, where
 * the output's length shows how each byte was treated.
 */
#include <gtest/gtest.h>

#include "http/charset.h"
#include "http/headers.h"

#include <vector>

namespace {

TEST(Headers, LookupIgnoresCaseAndKeepsOrder) {
    http::Headers h;
    h.add("Content-Type", "text/plain");
    h.add("set-cookie", "a");
    h.add("Set-Cookie", "b");
    EXPECT_EQ(h.get("content-TYPE"), "text/plain");
    EXPECT_EQ(h.get_all("SET-COOKIE").size(), 2u);
    h.set("SET-COOKIE", "c");
    EXPECT_EQ(h.get_all("set-cookie").size(), 1u);
    EXPECT_FALSE(h.get("Missing"));
}

TEST(Headers, ValueAndNameChecks) {
    EXPECT_TRUE(http::is_valid_header_value("Bearer abc\tdef"));
    // The NUL case needs its explicit length of 3: built from the bare literal, the string would
    // stop at the NUL and be plain "a".
    for (const std::string& bad : std::vector<std::string>{"a\rb", "a\nb", std::string("a\0b", 3), "a\x7f", "a\x01"})
        EXPECT_FALSE(http::is_valid_header_value(bad));
    EXPECT_TRUE(http::is_valid_header_name("x-vorel-client"));
    EXPECT_FALSE(http::is_valid_header_name("bad name"));
    EXPECT_FALSE(http::is_valid_header_name(""));
}

TEST(Charset, DecodesByContentType) {
    struct Case {
        std::string body;
        const char* content_type;
        std::string expected;
    } cases[] = {
        {"caf\xc3\xa9", "text/plain", "caf\xc3\xa9"},
        {"caf\xe9 \x80", "text/plain; charset=ISO-8859-1", "caf\xc3\xa9 \xe2\x82\xac"},
        {"caf\xe9", "text/plain; charset=\"latin1\"", "caf\xc3\xa9"},
        {std::string("\xff\xfe" "a" "\0", 4), "text/plain; charset=utf-16", "a"},
        {"ok\xff", "application/json", "ok\xef\xbf\xbd"},
        {"\xef\xbb\xbfhi", nullptr, "hi"},
        {"x", "text/plain; charset=no-such-charset", "x"},
        {"caf\xe9 \x80", "text/plain; charset=windows-1252", "caf\xc3\xa9 \xe2\x82\xac"},
        {"caf\xe9 down", "text/plain; charset=no-such-charset", "caf\xef\xbf\xbd down"},
        {"caf\xc3\xa9", "text/plain; charset=UTF-8", "caf\xc3\xa9"},
    };
    // An unknown charset falls back to UTF-8, so a lone 0xE9 turns into U+FFFD (ef bf bd). The
    // ISO-8859-1 label decodes 0x80 as windows-1252 does, to the euro sign.
    for (const auto& c : cases) {
        auto ct = c.content_type ? std::optional<std::string_view>(c.content_type) : std::nullopt;
        EXPECT_EQ(http::decode_text(c.body, ct), c.expected) << (c.content_type ? c.content_type : "none");
    }
    EXPECT_EQ(http::media_type(" Application/JSON ; charset=utf-8"), "application/json");
}

TEST(Charset, LargeInputs) {
    // 8 MiB of Latin-1, every byte above 0x7F: twice the size in UTF-8.
    std::string latin1(std::size_t{8} << 20, '\xe9');
    std::string text = http::decode_text(latin1, "text/plain; charset=iso-8859-1");
    ASSERT_EQ(text.size(), latin1.size() * 2);
    EXPECT_EQ(text.substr(0, 4), "\xc3\xa9\xc3\xa9");
    // 2 MiB that the named charset cannot decode at all: one replacement per byte.
    std::string bad(std::size_t{2} << 20, '\xff');
    text = http::decode_text(bad, "text/plain; charset=utf-8");
    // Each 0xFF becomes U+FFFD, three bytes in UTF-8, so 2 MiB in gives 6 MiB out.
    EXPECT_EQ(text.size(), bad.size() * 3);
    text = http::decode_text(bad, "text/plain; charset=us-ascii-strict-unknown");
    EXPECT_EQ(text.size(), bad.size() * 3);
    // A Content-Type of 256 Ki parameters before its charset.
    std::string type = "text/plain";
    for (int i = 0; i < (1 << 18); ++i) type += "; a=b";
    EXPECT_EQ(http::decode_text("caf\xe9", type + "; charset=windows-1252"), "caf\xc3\xa9");
}

}  // namespace
