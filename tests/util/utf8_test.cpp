#include "util/utf8.h"

#include <gtest/gtest.h>

namespace {

constexpr const char* kRepl = "\xEF\xBF\xBD";

TEST(Utf8Lossy, ReplacesEachMaximalIllFormedPart) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain/ascii", "plain/ascii"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"\xF0\x9F\x94\x91", "\xF0\x9F\x94\x91"},
        {"caf\xE9", std::string("caf") + kRepl},
        {"\xE2\x82", kRepl},                                   // truncated three-byte form: one replacement
        {"\xE2\x82x", std::string(kRepl) + "x"},
        {"\xC0\xAF", std::string(kRepl) + kRepl},              // overlong lead is never valid
        {"\xED\xA0\x80", std::string(kRepl) + kRepl + kRepl},  // a surrogate
        {"\xF4\x90\x80\x80", std::string(kRepl) + kRepl + kRepl + kRepl},  // above U+10FFFF
        {"\x80", kRepl},
    };
    for (const auto& [in, want] : cases) {
        EXPECT_EQ(util::utf8_lossy(in), want) << in;
        EXPECT_EQ(util::is_valid_utf8(in), in == want) << in;
    }
}

TEST(Utf8Scalars, DecodeAndAppendRoundTrip) {
    struct Case {
        std::string bytes;
        char32_t value;
        size_t length;
        bool valid;
    } cases[] = {
        {"A", U'A', 1, true},
        {"\xC3\xA9", 0xE9, 2, true},
        {"\xE2\x82\xAC", 0x20AC, 3, true},
        {"\xF0\x9F\x94\x91", 0x1F511, 4, true},
        {"\xE2\x82x", 0xFFFD, 2, false},
        {"\xED\xA0\x80", 0xFFFD, 1, false},
    };
    for (const auto& c : cases) {
        const auto s = util::decode_scalar(c.bytes, 0);
        EXPECT_EQ(s.value, c.value) << c.bytes;
        EXPECT_EQ(s.length, c.length) << c.bytes;
        EXPECT_EQ(s.valid, c.valid) << c.bytes;
        if (c.valid) {
            std::string out;
            util::append_utf8(out, s.value);
            EXPECT_EQ(out, c.bytes);
        }
    }
}

}  // namespace
