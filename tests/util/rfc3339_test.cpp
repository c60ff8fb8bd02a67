#include "util/rfc3339.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/json_decode.h"

namespace {

using util::format_rfc3339;
using util::parse_rfc3339;
using util::SecondsFormat;
using util::Timestamp;

TEST(Rfc3339, ParsesUtcOffsetsAndFractions) {
    struct Case {
        std::string text;
        std::int64_t seconds;
        std::uint32_t nanos;
    };
    const std::vector<Case> cases = {
        {"1970-01-01T00:00:00Z", 0, 0},
        {"2026-12-17T02:17:58Z", 1797473878, 0},
        {"2026-12-17t02:17:58z", 1797473878, 0},
        {"2026-12-17 02:17:58Z", 1797473878, 0},
        {"2026-12-17T03:17:58+01:00", 1797473878, 0},
        {"2026-12-16T21:47:58-04:30", 1797473878, 0},
        {"2026-12-17T02:17:58.5Z", 1797473878, 500000000},
        {"2026-12-17T02:17:58.123456789Z", 1797473878, 123456789},
        {"2026-12-17T02:17:58.1234567891234Z", 1797473878, 123456789},
        {"1969-12-31T23:59:59Z", -1, 0},
        {"2024-02-29T00:00:00Z", 1709164800, 0},
        {"2016-12-31T23:59:60Z", 1483228800, 0},  // leap second: the next minute's first second
        {"0000-01-01T00:00:00Z", -62167219200, 0},
        {"9999-12-31T23:59:59Z", 253402300799, 0},
    };
    for (const auto& c : cases) {
        auto t = parse_rfc3339(c.text);
        ASSERT_TRUE(t) << c.text << ": " << t.error();
        EXPECT_EQ(t->seconds, c.seconds) << c.text;
        EXPECT_EQ(t->nanos, c.nanos) << c.text;
    }
}

TEST(Rfc3339, RefusesMalformedAndOutOfRangeInput) {
    struct Case {
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"", "premature end of input"},
        {"2026-12-17", "premature end of input"},
        {"2026-12-17T02:17:58", "premature end of input"},
        {"2026-12-17T02:17:58.", "premature end of input"},
        {"2026/12/17T02:17:58Z", "input contains invalid characters"},
        {"2026-12-17T02:17:58.xZ", "input contains invalid characters"},
        {"2026-12-17T02:17:58+0100", "input contains invalid characters"},
        {"2026-12-17T02:17:58Q", "input contains invalid characters"},
        {"2026-12-17T02:17:58Zjunk", "trailing input"},
        {"2026-13-01T00:00:00Z", "input is out of range"},
        {"2026-02-29T00:00:00Z", "input is out of range"},
        {"2026-04-31T00:00:00Z", "input is out of range"},
        {"2026-00-10T00:00:00Z", "input is out of range"},
        {"2026-12-17T24:00:00Z", "input is out of range"},
        {"2026-12-17T23:60:00Z", "input is out of range"},
        {"2026-12-17T23:59:61Z", "input is out of range"},
        {"2026-12-17T02:17:58+24:00", "input is out of range"},
    };
    for (const auto& c : cases) {
        auto t = parse_rfc3339(c.text);
        ASSERT_FALSE(t) << c.text;
        EXPECT_EQ(t.error(), c.error) << c.text;
    }
}

TEST(Rfc3339, FormatsInUtcWithTheChosenPrecision) {
    const Timestamp t{1797473878, 120000000};
    EXPECT_EQ(format_rfc3339(t), "2026-12-17T02:17:58Z");
    EXPECT_EQ(format_rfc3339(t, SecondsFormat::Millis), "2026-12-17T02:17:58.120Z");
    EXPECT_EQ(format_rfc3339(t, SecondsFormat::Micros), "2026-12-17T02:17:58.120000Z");
    EXPECT_EQ(format_rfc3339(t, SecondsFormat::Nanos), "2026-12-17T02:17:58.120000000Z");
    EXPECT_EQ(format_rfc3339(t, SecondsFormat::AutoSi), "2026-12-17T02:17:58.120Z");
    EXPECT_EQ(format_rfc3339({1797473878, 0}, SecondsFormat::AutoSi), "2026-12-17T02:17:58Z");
    EXPECT_EQ(format_rfc3339({1797473878, 1500}, SecondsFormat::AutoSi), "2026-12-17T02:17:58.000001500Z");
    EXPECT_EQ(format_rfc3339({-1, 0}), "1969-12-31T23:59:59Z");
    EXPECT_EQ(format_rfc3339({0, 0}), "1970-01-01T00:00:00Z");
}

TEST(Rfc3339, FormatThenParseRoundTrips) {
    const auto now = Timestamp::now();
    EXPECT_GT(now.seconds, 1700000000);
    auto back = parse_rfc3339(format_rfc3339(now, SecondsFormat::Nanos));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, now);
    for (std::int64_t s : {std::int64_t{951782400}, std::int64_t{4107542400}, std::int64_t{-2208988800}}) {
        auto r = parse_rfc3339(format_rfc3339({s, 0}));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->seconds, s);
    }
}

}  // namespace

namespace {

struct Stamped {
    util::Timestamp added_at;
};

util::jdec::Status decode_value(const util::jdec::Value& v, Stamped& out) {
    return util::jdec::decode_record(v, "struct Stamped", {util::jdec::field("added_at", out.added_at)});
}

TEST(Rfc3339, DecodesAsARecordField) {
    auto ok = util::jdec::decode_text<Stamped>(R"({"added_at":"2026-12-17T02:17:58.5Z"})");
    ASSERT_TRUE(ok) << ok.error().text();
    EXPECT_EQ(ok->added_at, (Timestamp{1797473878, 500000000}));

    auto bad = util::jdec::decode_text<Stamped>(R"({"added_at":"yesterday"})");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), "input contains invalid characters at line 1 column 23");

    // One field: the short array form names "1 element".
    auto empty = util::jdec::decode_text<Stamped>("[]");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().text(), "invalid length 0, expected struct Stamped with 1 element at line 1 column 2");

    auto number = util::jdec::decode_text<Stamped>(R"({"added_at":5})");
    ASSERT_FALSE(number);
    EXPECT_EQ(number.error().text(),
              "invalid type: integer `5`, expected a formatted date and time string or a unix timestamp at line 1 "
              "column 13");
}

}  // namespace
