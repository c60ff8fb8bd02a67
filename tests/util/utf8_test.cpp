#include "util/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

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

// Cut anywhere, into up to three pieces (empty ones too), a text is valid exactly when
// the whole is: sequences cut between pieces, bad bytes on either side of a cut, and a
// sequence still open at the end.
TEST(Utf8Pieces, AgreesWithTheWholeWhereverItIsCut) {
    const std::string samples[] = {
        "",
        "plain ascii text",
        "\xC3\xA9t\xC3\xA9",                  // two-byte
        "a\xE2\x82\xAC" "b\xE2\x80\xA8",      // three-byte
        "\xF0\x9F\xA6\x80\xF4\x8F\xBF\xBF",   // four-byte, the highest scalar
        std::string("nul\0inside", 10),
        "\xC3",                               // open at the end
        "ab\xE2\x82",                         // open at the end
        "\xF0\x9F\xA6",                       // open at the end
        "\xE0\x80\x80x",                      // overlong
        "\xED\xA0\x80x",                      // surrogate
        "\xF4\x90\x80\x80",                   // above U+10FFFF
        "\xC3\x28",                           // lead without its continuation
        "x\x80y",                             // lone continuation
        "\xC0\xAF",                           // never a lead
        "\xF8\x88\x80\x80\x80",               // five-byte form
        "\xE2\x82\xAC\xE2\x82\xAC\x80",       // one continuation too many
    };
    for (const auto& text : samples) {
        const bool whole = util::is_valid_utf8(text);
        for (size_t i = 0; i <= text.size(); ++i) {
            for (size_t j = i; j <= text.size(); ++j) {
                util::Utf8Pieces pieces;
                const bool added = pieces.add(text.substr(0, i)) & pieces.add(text.substr(i, j - i)) &
                                   pieces.add(text.substr(j));
                EXPECT_EQ(added && pieces.finish(), whole) << testing::PrintToString(text) << " cut at " << i << ", " << j;
            }
        }
        util::Utf8Pieces bytes;
        bool added = true;
        for (char c : text) added = bytes.add(std::string_view(&c, 1)) && added;
        EXPECT_EQ(added && bytes.finish(), whole) << testing::PrintToString(text) << " byte by byte";
    }
}

TEST(Utf8WhiteSpace, TrimsWhiteSpaceScalarsOnlyAndKeepsIllFormedBytes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {" \t\r\n", ""},
        {" a b ", "a b"},
        {"data: {\"x\":1}\r", "data: {\"x\":1}"},
        {"\xE3\x80\x80" "a\xE3\x80\x80", "a"},          // U+3000 at both ends
        {"a\xC2\xA0 \xE2\x80\x80", "a"},                // no-break space, space, U+2000
        {"\xC2\xA0", ""},
        {"\xC3 ", "\xC3"},                              // a cut sequence is text
        {" a\xE3\x80", "a\xE3\x80"},                    // the cut start of U+3000 too
        {"\xE3\x80\x80\xFF\xE3\x80\x80", "\xFF"},
        {" \xC3\xA9 ", "\xC3\xA9"},
    };
    for (const auto& [text, trimmed] : cases) EXPECT_EQ(util::trim_white_space(text), trimmed) << text;
}

TEST(Utf8Cut, EndsAtMostAtTheLimitAndNeverInsideACharacter) {
    const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80z";  // a, é (2 bytes), 😀 (4 bytes), z
    const std::pair<std::size_t, std::size_t> cases[] = {
        {0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 3}, {5, 3}, {6, 3}, {7, 7}, {8, 8}, {100, 8}};
    for (auto [limit, cut] : cases) EXPECT_EQ(util::utf8_cut_at_most(text, limit), cut) << "limit " << limit;
}
