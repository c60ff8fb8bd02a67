/*
 * Checks how a StoredSetting is written as JSON and read back. A record can be an object with
 * named members or a list in field order, and it can come from an already parsed value or straight
 * from text. The two case tables therefore run each entry through both decoders, which must agree
 * on the record or on the error message. The last test reads the record out of a command's
 * arguments, where the same message gains a prefix naming the argument and the command.
 */
#include "app/stored_setting.h"
#include "command/args.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <vector>

#include "util/json_decode.h"
#include "util/uuid.h"

namespace {

using nlohmann::json;
using app::StoredSetting;

util::jdec::Result<StoredSetting> from_parsed(const json& j) {
    return util::jdec::decode<StoredSetting>(util::jdec::Value(j));
}

TEST(StoredSetting, SerialisedFormHasThreeMembersInOrder) {
    StoredSetting s{"67e55044-10b1-426f-9247-bb680e5fe0c8", true, std::nullopt};
    // The member order is fixed, and an absent key is written as null rather than left out.
    EXPECT_EQ(app::to_json_text(s), R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","haptic_feedback":true,"ssh_key":null})");
    s.haptic_feedback = false;
    s.ssh_key = "ssh-ed25519 AAAA 1\n";
    EXPECT_EQ(app::to_json_text(s),
              R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","haptic_feedback":false,"ssh_key":"ssh-ed25519 AAAA 1\n"})");
    // The round trip includes a key that ends in a newline, so escaping has to work in both
    // directions.
    auto back = from_parsed(json::parse(app::to_json_text(s)));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, s);
}

TEST(StoredSetting, NewRecordHasAFreshCanonicalId) {
    auto a = app::new_stored_setting();
    auto b = app::new_stored_setting();
    EXPECT_TRUE(a.haptic_feedback);
    EXPECT_FALSE(a.ssh_key);
    ASSERT_TRUE(util::Uuid::parse(a.id));
    // Printing the parsed id must give back the same characters, which rules out other accepted
    // spellings of the same value.
    EXPECT_EQ(util::Uuid::parse(a.id)->to_string(), a.id);
    // Index 14 follows 8 digits, a hyphen, 4 digits and a hyphen. It is the first digit of the
    // third group, where a UUID holds its version, here 4 for a random one.
    EXPECT_EQ(a.id[14], '4');
    EXPECT_NE(a.id, b.id);
}

TEST(StoredSetting, DecodesBothFormsFromBothSources) {
    struct Case {
        std::string text;
        StoredSetting expected;
    };
    // Objects may list their members in any order, carry unknown ones such as "theme", and leave
    // out ssh_key. The list form has no names to go by, so it gives all three elements, with null
    // for no key.
    const std::vector<Case> cases = {
        {R"({"id":"x","haptic_feedback":true,"ssh_key":"k"})", {"x", true, "k"}},
        {R"({"id":"x","haptic_feedback":false,"ssh_key":null})", {"x", false, std::nullopt}},
        {R"({"id":"x","haptic_feedback":false})", {"x", false, std::nullopt}},
        {R"({"theme":"dark","haptic_feedback":true,"id":"x","more":[1]})", {"x", true, std::nullopt}},
        {R"(["x",true,"k"])", {"x", true, "k"}},
        {R"(["x",false,null])", {"x", false, std::nullopt}},
    };
    for (const auto& c : cases) {
        auto parsed = from_parsed(json::parse(c.text));
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().text();
        EXPECT_EQ(*parsed, c.expected) << c.text;
        auto text = util::jdec::decode_text<StoredSetting>(c.text);
        ASSERT_TRUE(text) << c.text << ": " << text.error().text();
        EXPECT_EQ(*text, c.expected) << c.text;
    }
}

TEST(StoredSetting, MalformedValuesAreRefusedWithTheDecoderText) {
    struct Case {
        std::string text;
        std::string error;  // as decoded from a parsed value (the store's form)
    };
    // When several fields are missing, the first in field order is reported: {"ssh_key":"k"} lacks
    // two and names `id`. Lists that are too short and too long get different texts: length 2 is
    // told about the 3 elements expected, length 4 that fewer were expected.
    const std::vector<Case> cases = {
        {R"({"id":"x","ssh_key":null})", "missing field `haptic_feedback`"},
        {R"({})", "missing field `id`"},
        {R"({"ssh_key":"k"})", "missing field `id`"},
        {R"({"id":5,"haptic_feedback":true})", "invalid type: integer `5`, expected a string"},
        {R"({"id":"x","haptic_feedback":"true"})", R"(invalid type: string "true", expected a boolean)"},
        {R"({"id":"x","haptic_feedback":true,"ssh_key":false})", "invalid type: boolean `false`, expected a string"},
        {R"(["x",true])", "invalid length 2, expected struct StoredSetting with 3 elements"},
        {R"([])", "invalid length 0, expected struct StoredSetting with 3 elements"},
        {R"(["x",true,null,1])", "invalid length 4, expected fewer elements in array"},
        {R"([1,true,null])", "invalid type: integer `1`, expected a string"},
        {R"(["x",true,5])", "invalid type: integer `5`, expected a string"},
        {R"("x")", R"(invalid type: string "x", expected struct StoredSetting)"},
        {"null", "invalid type: null, expected struct StoredSetting"},
        {"1.5", "invalid type: floating point `1.5`, expected struct StoredSetting"},
    };
    for (const auto& c : cases) {
        auto r = from_parsed(json::parse(c.text));
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().text(), c.error) << c.text;
        auto t = util::jdec::decode_text<StoredSetting>(c.text);
        ASSERT_FALSE(t) << c.text;
        // Compares `message` and not text(), because an error from the text decoder adds its line
        // and column there, as the duplicate case below shows.
        EXPECT_EQ(t.error().message, c.error) << c.text;
    }
    // Repeated members survive only in text.
    auto dup = util::jdec::decode_text<StoredSetting>(R"({"id":"a","haptic_feedback":true,"id":"b"})");
    ASSERT_FALSE(dup);
    // Column 37 is the closing quote of the second "id": the first member and its comma end at
    // column 10, the haptic_feedback member and its comma at 33, and the repeated name fills 34 to
    // 37. A parsed json object holds one value per name, so this error cannot arise from that
    // source.
    EXPECT_EQ(dup.error().text(), "duplicate field `id` at line 1 column 37");
}

TEST(StoredSetting, DebugRenderingNamesEveryField) {
    EXPECT_EQ(app::debug_string({"ab", true, std::nullopt}),
              R"(StoredSetting { id: "ab", haptic_feedback: true, ssh_key: None })");
    // A quote and a newline inside a value come out escaped, so the rendering stays on one line.
    EXPECT_EQ(app::debug_string({"a\"b", false, "k\n"}),
              R"(StoredSetting { id: "a\"b", haptic_feedback: false, ssh_key: Some("k\n") })");
}

TEST(StoredSettingArg, DecodesOrRefusesTheRecord) {
    // The payload is a named variable, so it outlives the CommandArgs built from it.
    auto ok_payload = json::parse(R"({"storedSetting":["id-1",false,null]})");
    auto ok = app::stored_setting_from_command(command::CommandArgs("update_setting", ok_payload));
    ASSERT_TRUE(ok) << ok.error();
    // The extra parentheses keep the preprocessor from splitting the braced record at its commas
    // into separate macro arguments.
    EXPECT_EQ(*ok, (app::StoredSetting{"id-1", false, std::nullopt}));

    auto bad_payload = json::parse(R"({"storedSetting":{"id":"id-1","ssh_key":null}})");
    auto bad = app::stored_setting_from_command(command::CommandArgs("update_setting", bad_payload));
    ASSERT_FALSE(bad);
    // The decoder's own message stands unchanged after the prefix.
    EXPECT_EQ(bad.error(), "invalid args `storedSetting` for command `update_setting`: missing field `haptic_feedback`");
}

}  // namespace
