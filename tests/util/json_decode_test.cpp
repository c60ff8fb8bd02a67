/*
 * Checks the JSON decoder from raw text to typed values and the exact wording of its refusals.
 * Text goes through Document::parse, which reports syntax errors with line and column, and the
 * decode functions then turn its values into records, enums, numbers or plain JSON. The same
 * decoders also take values nlohmann has already parsed, and many cases run both ways: the message
 * must match, but only text gives a position. Later tests use nlohmann's ordered parse as the
 * reference for content and order, and measure processor time to keep conversion of wide objects
 * linear.
 */
#include "util/json_decode.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/cpu_growth.h"
#include "util/debug_quoted.h"
#include "util/json_bounded.h"

namespace probe {

// A record with one field of each common shape.
struct Probe {
    std::string name;
    bool on = false;
    std::optional<std::string> note;
    // A 32-bit field, so numbers just past either end of its range can be tried against it.
    std::int32_t count = 0;
};

// Lives in the same namespace as Probe, so an unqualified call finds it through its argument. The
// order of the field list matters: it is the order of the elements in the array form, and the
// order in which missing fields are reported.
util::jdec::Status decode_value(const util::jdec::Value& v, Probe& out) {
    using util::jdec::field;
    return util::jdec::decode_record(v, "struct Probe",
                                     {field("name", out.name), field("on", out.on), field("note", out.note),
                                      field("count", out.count)});
}

struct Strict {
    std::string a;
    // The initial value serves as the default: decoding leaves it alone when the member is
    // missing.
    std::int64_t b = 7;
};

util::jdec::Status decode_value(const util::jdec::Value& v, Strict& out) {
    using util::jdec::field;
    using util::jdec::field_or_default;
    // Only "b" may be missing. Members outside the list, which Probe ignores, are an error here.
    return util::jdec::decode_record(v, "struct Strict", {field("a", out.a), field_or_default("b", out.b)},
                                     {.deny_unknown_fields = true});
}

}  // namespace probe

namespace {

using util::jdec::decode;
using util::jdec::decode_text;
using util::jdec::Document;
using nlohmann::json;

// Decodes straight from text, so a refusal carries its line and column. "OK" stands for success,
// which lets a test compare a single string.
std::string text_error(std::string_view text) {
    auto r = decode_text<probe::Probe>(text);
    return r ? std::string("OK") : r.error().text();
}

// Takes the same text through nlohmann first. The value then no longer knows where it stood, so
// refusals come without a position.
std::string parsed_error(std::string_view text) {
    auto j = json::parse(text);
    auto r = decode<probe::Probe>(util::jdec::Value(j));
    return r ? std::string("OK") : r.error().text();
}

TEST(JsonDecodeSyntax, ErrorsReadLikeTheStrictDecoder) {
    struct Case {
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"x", "expected value at line 1 column 1"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"{\"id\"", "EOF while parsing an object at line 1 column 5"},
        {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"tru!", "expected ident at line 1 column 4"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 2}", "expected `,` or `}` at line 1 column 8"},
        {"{\"a\":}", "expected value at line 1 column 6"},
        {"{} {}", "trailing characters at line 1 column 4"},
        {"{}\n\n  x", "trailing characters at line 3 column 3"},
        {"[\n 1,\n 2,\n]", "trailing comma at line 4 column 1"},
        {"1e400", "number out of range at line 1 column 5"},
        {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\\q\"", "invalid escape at line 1 column 3"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
        {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 8"},
        // nlohmann stops at a NUL byte; it must not hide what follows.
        {std::string("{}\0x", 4), "trailing characters at line 1 column 3"},
        {std::string("[\0]", 3), "expected value at line 1 column 2"},
    };
    for (const auto& c : cases) {
        auto doc = Document::parse(c.text);
        // Stops the test on an unexpected success, as there would be no error to read in the next
        // line.
        ASSERT_FALSE(doc) << c.text;
        EXPECT_EQ(doc.error().text(), c.error) << "input: " << c.text;
    }
    for (std::string ok : {"0", "123 ", " {\"a\": [1, 2.5, -3, true, null, \"\\u00e9\"]}\n", "[]", "{}"})
        EXPECT_TRUE(Document::parse(ok)) << ok;
}

TEST(JsonDecodeSyntax, NestingIsBoundedWithoutRecursion) {
    // 127 nested containers pass; the 128th is refused just after its bracket.
    EXPECT_TRUE(Document::parse(std::string(127, '[') + std::string(127, ']')));
    auto deep = Document::parse(std::string(128, '[') + std::string(128, ']'));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().text(), "recursion limit exceeded at line 1 column 128");

    // Far deeper input, objects and arrays mixed, must neither crash nor pass.
    std::string hostile;
    // The 200000 openings alternate between object and array and none is closed. The depth limit
    // has to be reported long before the missing end is noticed.
    for (int i = 0; i < 200000; ++i) hostile += i % 2 ? "[" : "{\"k\":";
    auto r = Document::parse(hostile);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "recursion limit exceeded");

    // A parsed value of the same depth is refused when taken as any JSON.
    auto parsed = json::parse(std::string(100000, '[') + std::string(100000, ']'));
    // nlohmann parses the 100000 levels without complaint, so the depth check is needed again when
    // such a value is copied out. With no text behind it, the refusal has no position.
    json out;
    auto st = util::jdec::decode_value(util::jdec::Value(parsed), out);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "recursion limit exceeded");
}

TEST(JsonDecodeSyntax, OversizedInputIsRefusedBeforeParsing) {
    util::jdec::ParseLimits limits;
    limits.max_bytes = 16;
    // Sixteen characters plus two quotes and two brackets make 20 bytes. The refusal has no
    // position because no byte was read.
    auto r = Document::parse("[\"0123456789abcdef\"]", limits);
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().has_position());
    EXPECT_EQ(r.error().message, "JSON text of 20 bytes is larger than the limit of 16 bytes");
}

TEST(JsonDecodeRecord, ObjectAndArrayFormsDecode) {
    for (std::string text : {R"({"name":"a","on":true,"note":"n","count":-4})", R"(["a",true,"n",-4])",
                             R"({"extra":[1,{"x":2}],"count":-4,"note":"n","on":true,"name":"a"})"}) {
        // The array form gives the fields by place, in the order of the field list. The third text
        // has them in another order and with an unknown member, and all three must yield the same
        // record.
        auto r = decode_text<probe::Probe>(text);
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(r->name, "a");
        EXPECT_TRUE(r->on);
        EXPECT_EQ(r->note, "n");
        EXPECT_EQ(r->count, -4);

        auto j = json::parse(text);
        auto p = decode<probe::Probe>(util::jdec::Value(j));
        ASSERT_TRUE(p) << p.error().text();
        EXPECT_EQ(p->name, "a");
    }
    // An optional field missing or null is absent.
    for (std::string text : {R"({"name":"a","on":false,"count":1})", R"({"name":"a","on":false,"note":null,"count":1})",
                             R"(["a",false,null,1])"}) {
        // In the array form the place of the absent field is held by null, because the element
        // after it would otherwise move up.
        auto r = decode_text<probe::Probe>(text);
        ASSERT_TRUE(r) << text << ": " << r.error().text();
        EXPECT_FALSE(r->note.has_value());
    }
}

// The window's toolkit sets the user's locale; a comma-decimal one must not change how a
// JSON number reads. A German locale is built for the test where the system can build one.
TEST(JsonDecodeNumbers, ReadTheSameUnderACommaDecimalLocale) {
    // The process id keeps test runs going on at the same time out of each other's folder.
    const auto dir = std::filesystem::temp_directory_path() / ("vorel-locale-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string build = "localedef -i de_DE -f UTF-8 " + (dir / "de_DE.UTF-8").string() + " >/dev/null 2>&1";
    // Any failure, such as a missing localedef, skips the test, because the decoder would then not
    // be tried under a comma locale at all.
    if (std::system(build.c_str()) != 0) {
        std::filesystem::remove_all(dir);
        GTEST_SKIP() << "no German locale can be built here";
    }
    ::setenv("LOCPATH", dir.c_str(), 1);
    // Copied into a string at once, since the text setlocale returns may be overwritten by the
    // next call.
    const std::string before = ::setlocale(LC_NUMERIC, nullptr);
    // LOCPATH is needed just while the locale loads, so it is unset again right after and does not
    // affect later lookups.
    const char* german = ::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    ::unsetenv("LOCPATH");
    if (!german) {
        std::filesystem::remove_all(dir);
        GTEST_SKIP() << "the German locale did not load";
    }
    // The three decodes run under the German locale, but their results are checked after it is
    // restored. An ASSERT failing in between would return early and leave the comma locale to
    // later tests.
    auto plain = decode_text<double>("1.5");
    // Twenty digits stand before the point, more than a double can hold exactly. The result has to
    // round to the same double as the C++ literal it is compared with.
    auto long_integer = decode_text<double>("12345678901234567890.25");
    auto in_object = decode_text<json>(R"({"t":0.25,"e":2.5e3})");
    ::setlocale(LC_NUMERIC, before.c_str());
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(plain) << plain.error().text();
    EXPECT_EQ(*plain, 1.5);
    ASSERT_TRUE(long_integer) << long_integer.error().text();
    EXPECT_EQ(*long_integer, 12345678901234567890.25);
    ASSERT_TRUE(in_object) << in_object.error().text();
    EXPECT_EQ((*in_object)["t"].get<double>(), 0.25);
    // A reader that stopped at the point would give 2 here, so this also shows that the exponent
    // after a fraction is read.
    EXPECT_EQ((*in_object)["e"].get<double>(), 2500.0);
}

TEST(JsonDecodeRecord, RefusalsFromTextCarryPositions) {
    struct Case {
        std::string text;
        std::string text_error;    // from JSON text
        std::string parsed_error;  // from an already-parsed value ("" when the same without position)
    };
    // A scalar is refused at its last byte: in {"name":5 the 5 is byte 9. An array or object is
    // refused just before its opening bracket, so [1] in the same place gives column 8. Missing
    // fields and wrong lengths are found at the closing bracket, which is byte 21 in the first
    // row.
    const std::vector<Case> cases = {
        {R"({"on":true,"count":1})", "missing field `name` at line 1 column 21", "missing field `name`"},
        // Missing required fields are reported in declaration order, after the last member.
        {R"({"note":"x"})", "missing field `name` at line 1 column 12", "missing field `name`"},
        {R"({"name":"a","count":1})", "missing field `on` at line 1 column 22", "missing field `on`"},
        {R"({"name":5,"on":true,"count":1})", "invalid type: integer `5`, expected a string at line 1 column 9",
         "invalid type: integer `5`, expected a string"},
        {R"({"name":[1],"on":true,"count":1})", "invalid type: sequence, expected a string at line 1 column 8",
         "invalid type: sequence, expected a string"},
        {R"({"name":"a","on":"yes","count":1})",
         R"(invalid type: string "yes", expected a boolean at line 1 column 22)",
         R"(invalid type: string "yes", expected a boolean)"},
        {R"({"name":"a","on":true,"count":2147483648})",
         "invalid value: integer `2147483648`, expected i32 at line 1 column 40",
         "invalid value: integer `2147483648`, expected i32"},
        {R"({"name":"a","on":true,"count":-2147483649})",
         "invalid value: integer `-2147483649`, expected i32 at line 1 column 41",
         "invalid value: integer `-2147483649`, expected i32"},
        {R"({"name":"a","on":true,"count":1.5})", "invalid type: floating point `1.5`, expected i32 at line 1 column 33",
         "invalid type: floating point `1.5`, expected i32"},
        {R"({"name":"a","on":true,"count":{}})", "invalid type: map, expected i32 at line 1 column 30",
         "invalid type: map, expected i32"},
        {R"(["a",true])", "invalid length 2, expected struct Probe with 4 elements at line 1 column 10",
         "invalid length 2, expected struct Probe with 4 elements"},
        {R"([])", "invalid length 0, expected struct Probe with 4 elements at line 1 column 2",
         "invalid length 0, expected struct Probe with 4 elements"},
        {R"(["a",true,null,1,2])", "invalid length 5, expected fewer elements in array at line 1 column 19",
         "invalid length 5, expected fewer elements in array"},
        {R"(["a",1,null,1])", "invalid type: integer `1`, expected a boolean at line 1 column 6",
         "invalid type: integer `1`, expected a boolean"},
        {R"("x")", R"(invalid type: string "x", expected struct Probe at line 1 column 3)",
         R"(invalid type: string "x", expected struct Probe)"},
        {"null", "invalid type: null, expected struct Probe at line 1 column 4", "invalid type: null, expected struct Probe"},
        {"true", "invalid type: boolean `true`, expected struct Probe at line 1 column 4",
         "invalid type: boolean `true`, expected struct Probe"},
        {"{\n  \"name\": \"a\",\n  \"on\": true\n}", "missing field `count` at line 4 column 1", "missing field `count`"},
    };
    for (const auto& c : cases) {
        // Each text goes through both sources, so the wording cannot drift apart between them.
        EXPECT_EQ(text_error(c.text), c.text_error) << c.text;
        EXPECT_EQ(parsed_error(c.text), c.parsed_error) << c.text;
    }
}

TEST(JsonDecodeRecord, DuplicatesOfKnownFieldsAreRefusedAfterTheirName) {
    // The position is the end of the repeated name, before its value is looked at: the second
    // "name" covers bytes 13 to 18.
    EXPECT_EQ(text_error(R"({"name":"a","name":"b","on":true,"count":1})"),
              "duplicate field `name` at line 1 column 18");
    // Blanks after the repeated name count, as the decoder has skipped them.
    EXPECT_EQ(text_error("{\"name\":\"a\",\n \"name\"  :\"b\"}"), "duplicate field `name` at line 2 column 9");
    // The first problem in member order wins: a bad value before the duplicate.
    EXPECT_EQ(text_error(R"({"name":1,"name":"b"})"), "invalid type: integer `1`, expected a string at line 1 column 9");
    // Unknown members and members of values nobody reads may not repeat either.
    EXPECT_EQ(text_error(R"({"x":1,"x":2,"name":"a","on":true,"count":1})"), "duplicate field `x` at line 1 column 10");
    // Nobody asks for "x", but skipping it still checks the objects inside. The second "y" ends at
    // byte 47.
    EXPECT_EQ(text_error(R"({"name":"a","on":true,"count":1,"x":[{"y":1,"y":2}]})"),
              "duplicate field `y` at line 1 column 47");
    // The same name at two different levels is no repeat, since each object keeps its own set of
    // names.
    EXPECT_EQ(text_error(R"({"x":1,"y":{"x":2},"name":"a","on":true,"count":1})"), "OK");
}

TEST(JsonDecodeRecord, AnyJsonRefusesRepeatedMembers) {
    auto doc = util::jdec::Document::parse(R"({"a":{"b":1,"b":2}})");
    // Parsing alone accepts the repeated member. It is refused when the value is decoded into
    // plain JSON, so the test must get past this line first.
    ASSERT_TRUE(doc);
    nlohmann::json out;
    auto st = util::jdec::decode_value(doc->root(), out);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "duplicate field `b` at line 1 column 15");
}

TEST(JsonDecodeRecord, UnknownFieldsCanBeDenied) {
    auto ok = decode_text<probe::Strict>(R"({"a":"x"})");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->b, 7);  // kept default
    auto refused = decode_text<probe::Strict>(R"({"a":"x","c":1})");
    ASSERT_FALSE(refused);
    // The unknown name "c" ends at byte 12 and is refused there, before its value is read. The
    // message lists the known fields in the order they were declared.
    EXPECT_EQ(refused.error().text(), "unknown field `c`, expected `a` or `b` at line 1 column 12");
    // A field with a default may also be missing from the array form.
    auto short_array = decode_text<probe::Strict>(R"(["x"])");
    ASSERT_TRUE(short_array) << short_array.error().text();
    EXPECT_EQ(short_array->b, 7);
}

TEST(JsonDecodeEnum, VariantsAsStringOrSingleKeyMap) {
    // The lists have three, two and one names because the refusal is worded differently for each:
    // "one of" with commas, "or" between two, or the single name alone.
    const std::vector<std::string_view> three{"vorel-code", "velt-code", "claude"};
    const std::vector<std::string_view> two{"subscription", "api-key"};
    const std::vector<std::string_view> one{"only"};
    struct Case {
        std::string text;
        const std::vector<std::string_view>* variants;
        // One string holds either outcome. An accepted variant is its index in the list, so
        // "claude" as the third name gives "2".
        std::string answer;  // index, or the refusal without position
    };
    const std::vector<Case> cases = {
        {R"("claude")", &three, "2"},
        {R"({"velt-code":null})", &three, "1"},
        {R"("Claude")", &three, "unknown variant `Claude`, expected one of `vorel-code`, `velt-code`, `claude`"},
        {R"("API-KEY")", &two, "unknown variant `API-KEY`, expected `subscription` or `api-key`"},
        {R"("x")", &one, "unknown variant `x`, expected `only`"},
        {R"({"nope":null})", &two, "unknown variant `nope`, expected `subscription` or `api-key`"},
        {R"({})", &two, "invalid value: map, expected map with a single key"},
        {R"({"subscription":null,"api-key":null})", &two, "invalid value: map, expected map with a single key"},
        {R"({"claude":1})", &three, "invalid type: integer `1`, expected unit"},
        {"5", &three, "invalid type: integer `5`, expected string or map"},
        {"null", &three, "invalid type: null, expected string or map"},
        {"[\"claude\"]", &three, "invalid type: sequence, expected string or map"},
    };
    for (const auto& c : cases) {
        auto j = json::parse(c.text);
        // A variant can be a string or an object with one member whose value is null. Matching is
        // case-sensitive, and an object with no member or with two is refused before any name is
        // considered.
        auto r = util::jdec::decode_variant(util::jdec::Value(j), *c.variants);
        EXPECT_EQ(r ? std::to_string(*r) : r.error().text(), c.answer) << c.text;
        // The text source answers the same, with a position.
        auto doc = Document::parse(c.text);
        ASSERT_TRUE(doc);
        auto t = util::jdec::decode_variant(doc->root(), *c.variants);
        if (r) {
            EXPECT_TRUE(t);
        } else {
            ASSERT_FALSE(t);
            // The message is compared without its position, so it can be held against the answer
            // for the parsed value. That a position exists is checked separately.
            EXPECT_EQ(t.error().message, c.answer);
            EXPECT_TRUE(t.error().has_position());
        }
    }
}

TEST(JsonDecodeDescribe, FoundValuesAreNamedLikeTheStrictDecoder) {
    struct Case {
        json value;
        std::string found;
    };
    // A floating point number must never read like an integer, so 2.0 keeps its ".0" and 1e15 is
    // written out in full with one. Very large and very small values switch to an exponent: 0.0001
    // is still plain, 1e-7 is not. Strings are quoted with the same escapes a log line would need.
    const std::vector<Case> cases = {
        {json("yes"), R"(string "yes")"},
        {json("a\"b\\c\nd"), R"(string "a\"b\\c\nd")"},
        {json(true), "boolean `true`"},
        {json(false), "boolean `false`"},
        {json(5), "integer `5`"},
        {json(-5), "integer `-5`"},
        {json(18446744073709551615ull), "integer `18446744073709551615`"},
        {json(1.5), "floating point `1.5`"},
        {json(2.0), "floating point `2.0`"},
        {json(-0.25), "floating point `-0.25`"},
        {json(1e15), "floating point `1000000000000000.0`"},
        {json(1e20), "floating point `1e20`"},
        {json(1.5e300), "floating point `1.5e300`"},
        {json(0.0001), "floating point `0.0001`"},
        {json(1e-7), "floating point `1e-7`"},
        {json(nullptr), "null"},
        {json::array(), "sequence"},
        {json::object(), "map"},
    };
    for (const auto& c : cases) EXPECT_EQ(util::jdec::Value(c.value).describe(), c.found) << c.value.dump();
}

TEST(JsonDecodeDescribe, InvalidUtf8InParsedStringsDoesNotThrow) {
    // nlohmann accepts any bytes when a string is built in code and throws only when such a string
    // is dumped. A description built on a plain dump would therefore throw here.
    json bad = std::string("a\xff\xfe");
    std::string found;
    EXPECT_NO_THROW(found = util::jdec::Value(bad).describe());
    // Each of the two bad bytes becomes its own replacement character, whose UTF-8 form is EF BF
    // BD.
    EXPECT_EQ(found, "string \"a\xef\xbf\xbd\xef\xbf\xbd\"");
    bool flag = false;
    // The refusal quotes the value it found, so building an error message has to cope with the
    // same bytes.
    auto st = util::jdec::decode_value(util::jdec::Value(bad), flag);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "invalid type: string \"a\xef\xbf\xbd\xef\xbf\xbd\", expected a boolean");
    // Raw invalid UTF-8 in text is a syntax error, not an exception.
    EXPECT_FALSE(Document::parse("{\"name\":\"\xc3\x28\"}"));
}

TEST(JsonDecodePlain, NumbersRespectTheirRanges) {
    // Returns the decoded number as text or the refusal, so accepted and refused inputs can be
    // compared alike.
    auto unsigned_of = [](const json& j) {
        std::uint32_t out = 0;
        auto st = util::jdec::decode_value(util::jdec::Value(j), out);
        return st ? std::to_string(out) : st.error().text();
    };
    EXPECT_EQ(unsigned_of(json(4294967295u)), "4294967295");
    // One above the largest 32-bit value. It is an invalid value rather than an invalid type,
    // because an integer was expected and found; the string "1" below is a wrong type and is not
    // converted.
    EXPECT_EQ(unsigned_of(json(4294967296ull)), "invalid value: integer `4294967296`, expected u32");
    EXPECT_EQ(unsigned_of(json(-1)), "invalid value: integer `-1`, expected u32");
    EXPECT_EQ(unsigned_of(json("1")), R"(invalid type: string "1", expected u32)");

    std::uint64_t count = 0;
    // The upper bound and the type name are given by the caller, so the message says "usize"
    // although the result is stored as a 64-bit number.
    auto st = util::jdec::decode_unsigned(util::jdec::Value(json(-3)), UINT64_MAX, "usize", count);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "invalid value: integer `-3`, expected usize");

    double d = 0;
    // An integer is accepted where a double is wanted, while the reverse was refused for the count
    // field above.
    ASSERT_TRUE(util::jdec::decode_value(util::jdec::Value(json(3)), d));
    EXPECT_EQ(d, 3.0);

    std::vector<std::int32_t> list;
    auto doc = Document::parse("[1, 2, \"3\"]");
    ASSERT_TRUE(doc);
    // The refusal comes from the third element and carries that element's position: the string "3"
    // ends at byte 10.
    auto lst = util::jdec::decode_value(doc->root(), list);
    ASSERT_FALSE(lst);
    EXPECT_EQ(lst.error().text(), R"(invalid type: string "3", expected i32 at line 1 column 10)");
}

TEST(JsonDecodeValue, TextValuesConvertToJson) {
    auto doc = Document::parse(R"({"b":1,"a":[true,null,1.5,"x",-2],"b":2})");
    ASSERT_TRUE(doc);
    // Member order is kept; of repeated members the last one wins.
    EXPECT_EQ(doc->root().to_ordered_json().dump(), R"({"b":2,"a":[true,null,1.5,"x",-2]})");
    // The member list shows the text as written, with both "b" entries. The repeat is merged only
    // on conversion, which leaves two members.
    EXPECT_EQ(doc->root().members().size(), 3u);
    auto a = doc->root().find("a");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->elements().size(), 5u);
    EXPECT_FALSE(doc->root().find("c"));

    nlohmann::json any;
    // The array has no repeated names inside, so it may become plain JSON. The whole object could
    // not, because of its second "b".
    ASSERT_TRUE(util::jdec::decode_value(*a, any));
    EXPECT_EQ(any, json::parse(R"([true,null,1.5,"x",-2])"));
}

// An object of `n` members "k0" .. "k<n-1>", each 0.
std::string wide_object(std::size_t n) {
    std::string text = "{";
    for (std::size_t i = 0; i < n; ++i) text += fmt::format("{}\"k{}\":0", i ? "," : "", i);
    return text + "}";
}

// Past a few members an object is filled through an index; on both sides of that
// width, and with names repeated after it, order and the rule for repeats (first
// place, last value) stay those of nlohmann's own ordered parse.
TEST(JsonDecodeValue, ObjectsOfAnyWidthKeepOrderAndTakeTheLastOfRepeatedNames) {
    // Widths 7, 8 and 9 step across the point where the index takes over, and 40 lies well beyond
    // it.
    for (std::size_t width : {1u, 7u, 8u, 9u, 40u}) {
        std::string text = "{";
        // The numbers in the names count down, so sorting by name would give another order than
        // the text and be noticed. Each member ends in a comma because more always follow.
        for (std::size_t i = 0; i < width; ++i) text += fmt::format("\"n{}\":{},", width - i, i);
        // Repeats the first name, then the last and then one from the middle, with a nested object
        // holding its own repeat between them. At width 8 these are n8, n1 and n5. At width 1 all
        // three are n1, so the final null must win.
        text += fmt::format(R"("n{}":"again","x":{{"n1":[1],"n1":{{"a":1}}}},"n1":true,"n{}":null)", width, width / 2 + 1);
        text += "}";
        const auto expected = nlohmann::ordered_json::parse(text);
        auto doc = Document::parse(text);
        ASSERT_TRUE(doc) << text;
        EXPECT_EQ(doc->root().to_ordered_json().dump(), expected.dump()) << width;
        // The second reader builds its objects separately from Document, so it is held to the same
        // order and the same rule for repeats.
        auto bounded = util::parse_bounded_ordered(text);
        ASSERT_TRUE(bounded.value) << text;
        EXPECT_EQ(bounded.value->dump(), expected.dump()) << width;
    }
}

// A NUL byte ends the text for the underlying reader; whatever stands after the value,
// a NUL included, is trailing junk and the whole text is refused.
TEST(JsonBounded, ANulByteAnywhereAfterTheValueIsTrailingJunk) {
    using namespace std::string_literals;
    // The s suffix keeps the NUL bytes, where a plain literal would end at the first one. The
    // cases put the NUL last, before junk, after junk, after blanks, and after an array and a bare
    // number.
    for (const std::string& text : {"{\"a\":1}\0"s, "{\"a\":1}\0junk"s, "{\"a\":1}junk\0"s, "{\"a\":1} \n\0"s,
                                    "[1,2]\0]"s, "1\0 2"s}) {
        const auto ordered = util::parse_bounded_ordered(text);
        EXPECT_FALSE(ordered.value) << util::debug_quoted(text);
        EXPECT_EQ(ordered.refusal, util::JsonRefusal::Malformed);
        EXPECT_FALSE(util::parse_bounded(text).value) << util::debug_quoted(text);
    }
    // The counterpart to the refusals: blanks and a newline after the value are still allowed.
    EXPECT_EQ(util::parse_bounded(std::string_view("{\"a\":1} \n")).value, nlohmann::json({{"a", 1}}));
}

// Tool arguments and stored files come as one wide object: each doubling of its
// members about doubles the processor time (a search of the members on every
// insert made it five times, minutes for a million).
TEST(JsonDecodeValue, WideObjectsConvertInLinearTime) {
    std::size_t members = 0;
    // The member count goes from 16384 up to 1048576, so the cost is judged over a wide range of
    // sizes and not from a single pair of timings.
    const auto growth = testsupport::cpu_growth(std::size_t{1} << 14, std::size_t{1} << 20, std::chrono::seconds(30),
                                                wide_object, [&](const std::string& text) {
                                                    auto doc = Document::parse(text);
                                                    ASSERT_TRUE(doc);
                                                    members = doc->root().to_ordered_json().size();
                                                });
    // A run that gave up early would have measured small sizes only, where quadratic cost hardly
    // shows.
    ASSERT_EQ(growth.reached, std::size_t{1} << 20) << "gave up after " << growth.reached << " members";
    EXPECT_EQ(members, growth.reached);
    // Linear work about doubles with each step. A limit of 3 leaves room for noise and still lies
    // well below the fivefold growth of a search on every insert.
    EXPECT_LT(growth.per_doubling, 3.0);
}

// An object whose first member is a large value and which has many members after
// it costs about what its two parts cost apart: the large value is not copied again
// each time the member list grows, which made it several times that.
TEST(JsonDecodeValue, AWideObjectAfterALargeValueCostsWhatItsPartsCost) {
    std::string large = "[";
    for (int i = 0; i < 1'000'000; ++i) large += i ? ",{}" : "{}";
    large += "]";
    const std::string members = wide_object(8'192);
    // The substring drops the opening brace of the wide object, so its members and closing brace
    // carry on the object begun here.
    const std::string whole = R"({"large":)" + large + "," + members.substr(1);
    const std::vector<std::pair<std::string, std::function<std::size_t(const std::string&)>>> readers = {
        {"document", [](const std::string& text) { return Document::parse(text)->root().to_ordered_json().size(); }},
        {"bounded", [](const std::string& text) { return util::parse_bounded_ordered(text).value->size(); }},
    };
    for (const auto& [name, read] : readers) {
        using testsupport::fastest_cpu;
        // The large value and the 8192 members make 8193. Checking this first ensures that the
        // times below belong to reads that worked.
        ASSERT_EQ(read(whole), 8'193u) << name;
        // The parts are timed in the same process as the whole, so the limit is a ratio and does
        // not depend on how fast the machine is.
        const auto apart = fastest_cpu([&] { read(large); }) + fastest_cpu([&] { read(members); });
        const auto together = fastest_cpu([&] { read(whole); });
        // Some extra cost is allowed, but copying the million elements again on several growths of
        // the member list would exceed twice the sum.
        EXPECT_LT(static_cast<double>(together.count()), 2.0 * static_cast<double>(apart.count())) << name;
    }
}

}  // namespace

// The tables of a document grow in chunks of several sizes: documents whose nodes,
// containers and escaped strings end on either side of each chunk's edge read in full.
TEST(JsonDecodeSyntax, DocumentsOfEverySizeReadInFull) {
    // Sizes come in neighbours such as 255, 256 and 257, so one document just fits where the next
    // one needs one more element.
    for (std::size_t n : {1u, 85u, 86u, 255u, 256u, 257u, 5376u, 16127u, 16128u, 16129u, 32512u, 32513u, 50000u}) {
        // Each element is a container, a name, an escaped string and a plain one.
        std::string text = "[";
        // The name and the string both contain the element's number, so a value read from the
        // wrong place in a table is noticed. The backslash and n form an escape in the JSON text,
        // which the comparison below expects as a real newline.
        for (std::size_t i = 0; i < n; ++i) text += fmt::format("{}{{\"k{}\":\"a\\n{}\"}}", i ? "," : "", i, i);
        text += "]";
        auto doc = Document::parse(text);
        ASSERT_TRUE(doc) << n;
        std::size_t i = 0;
        for (const auto& e : doc->root().elements()) {
            const auto v = e.find(fmt::format("k{}", i));
            ASSERT_TRUE(v) << n << " " << i;
            std::string got;
            ASSERT_TRUE(util::jdec::decode_value(*v, got));
            ASSERT_EQ(got, fmt::format("a\n{}", i));
            ++i;
        }
        // The loop alone would also pass if the list ended early, so the number of elements seen
        // is checked too.
        EXPECT_EQ(i, n);
        EXPECT_EQ(doc->root().to_ordered_json(), nlohmann::ordered_json::parse(text)) << n;
    }
}

// Well-formed text is read in one pass over its bytes; every value must come out as
// nlohmann reads it, at the position a refusal names, whatever stands around the
// eight-byte steps of string scanning.
TEST(JsonDecodeSyntax, WellFormedTextReadsAsNlohmannReadsIt) {
    // Thirty-seven bytes are four full steps of eight and five left over, so both the steps and
    // the remainder are used.
    const std::string long_plain(37, 'p');
    // These texts hold the escapes, an escaped member name, integers one past the 64-bit ranges on
    // either side, a number too small for a double, and a repeated name.
    std::vector<std::string> texts = {
        R"({"a":"\n\t\"\\\/\b\f\r","b":"\u00e9\u20ac\ud83d\ude00\u0000x","\u006B":[1,-0,0.5,-1.5e3,1E+2,1e-400]})",
        "[\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x7F\",18446744073709551615,18446744073709551616,-9223372036854775809,"
        "123456789012345678901234567890,true,false,null,{},[],\"\"]",
        " \n\t\r{ \"k\" : [ 1 , { } , [ ] ] } \r\n",
        R"({"k":1,"k":2})",
    };
    // Offsets 0 to 16 put each special sequence at every place within two steps and at the start
    // of a third. Sequences of several bytes thereby also straddle the border between steps.
    for (std::size_t at = 0; at < 17; ++at) {
        for (std::string special : {"\\n", "\\\"", "\xC3\xA9", "\\u00e9", "\xF0\x9F\x98\x80"}) {
            std::string s = long_plain;
            s.insert(at, special);
            // The second string is plain and has the length of the offset, so the closing quote
            // also falls on every place in a step, starting with an empty string.
            texts.push_back("[\"" + s + "\",\"" + long_plain.substr(0, at) + "\"]");
        }
    }
    for (const auto& text : texts) {
        auto doc = Document::parse(text);
        ASSERT_TRUE(doc) << text << ": " << doc.error().text();
        EXPECT_EQ(doc->root().to_ordered_json(), nlohmann::ordered_json::parse(text)) << text;
    }
    // Positions of values read that way: each refusal names the end of its value.
    auto doc = Document::parse("{\"a\": \"x\\ny\",\n \"b\": [ 12.5 ,\"\xC3\xA9\"] }");
    ASSERT_TRUE(doc);
    std::vector<std::string> at;
    for (const auto& m : doc->root().members()) {
        // A member's own error points at the end of its name, while an error about its value
        // points at the value. Both are collected in text order.
        at.push_back(m.error("name").text());
        at.push_back(util::jdec::invalid_type(m.value, "x").text());
        if (m.value.is_array())
            for (const auto& e : m.value.elements()) at.push_back(util::jdec::invalid_type(e, "x").text());
    }
    // Columns count bytes, not characters. On the second line the last string starts at column 15,
    // its one accented letter takes two bytes, and the closing quote is at 18. The array is named
    // at column 6, just before its bracket at 7.
    EXPECT_EQ(at, (std::vector<std::string>{
                      "name at line 1 column 4",
                      "invalid type: string \"x\\ny\", expected x at line 1 column 12",
                      "name at line 2 column 4",
                      "invalid type: sequence, expected x at line 2 column 6",
                      "invalid type: floating point `12.5`, expected x at line 2 column 12",
                      "invalid type: string \"\xC3\xA9\", expected x at line 2 column 18",
                  }));
    // Ill-formed bytes anywhere in a long string are still refused where they stand.
    for (std::size_t at_byte = 0; at_byte < 17; ++at_byte) {
        // The list has a byte that never occurs in UTF-8, a lead byte followed by a plain letter,
        // an encoded surrogate, a raw control character and an unknown escape. Trying each at 17
        // offsets ensures that no step of eight bytes skips over it.
        for (std::string bad : {"\xFF", "\xC3", "\xED\xA0\x80", "\x01", "\\x"}) {
            std::string s = long_plain;
            s.insert(at_byte, bad);
            auto r = Document::parse("\"" + s + "\"");
            ASSERT_FALSE(r) << s;
        }
    }
}
