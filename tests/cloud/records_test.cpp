// The cloud records: both reading forms (from text, with positions, and from parsed
// command arguments, without), their refusals, and the exact text they write.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cloud/deployment.h"
#include "cloud/descriptor.h"
#include "cloud/frontend_app.h"
#include "cloud/project.h"
#include "util/json_decode.h"

namespace {

using nlohmann::ordered_json;

// Reads a record from JSON text and writes it back, so one string comparison covers both
// directions. Refusals on this path end with a line and column.
template <class T>
std::string read_text(std::string_view text) {
    auto r = util::jdec::decode_text<T>(text);
    return r ? util::jenc::to_text(*r) : "ERR " + r.error().text();
}

// Does the same from JSON that is already parsed. The source text is gone by then, so refusals
// carry no position.
template <class T>
std::string read_arg(const ordered_json& j) {
    auto r = util::jdec::decode<T>(util::jdec::Value(j));
    return r ? util::jenc::to_text(*r) : "ERR " + r.error().text();
}

// The 27 values of a project in field order.
ordered_json project_array() {
    ordered_json a = ordered_json::array();
    // Nulls stand where the field is optional; id, name, runner, deployment_method and the two
    // dates get real values.
    a.push_back(7);
    a.push_back(nullptr);
    a.push_back("site");
    a.push_back(255);
    a.push_back(1);
    for (int i = 5; i <= 10; ++i) a.push_back(nullptr);
    // Positions 11 and 12 are created_at and updated_at, which refuse null even though they may be
    // left out of an object.
    a.push_back("2024-05-01T12:00:00Z");
    a.push_back("2024-05-01T12:00:00Z");
    for (int i = 13; i <= 26; ++i) a.push_back(nullptr);
    return a;
}

// What a project given nothing but an id is written as: zero, the empty string and the 1970 epoch
// for fields with such defaults, null for absent optional ones. pm2_env is the exception and
// leaves no key between pm2_app and port.
const std::string kOnlyId =
    R"({"id":7,"tenant_id":null,"name":"","runner":0,"deployment_method":0,"path":null,"repository":null,)"
    R"("description":null,"frontend_app_id":null,"deploy_repo_id":null,"source_path":null,)"
    R"("created_at":"1970-01-01T00:00:00Z","updated_at":"1970-01-01T00:00:00Z","kind":null,"source":null,)"
    R"("output":null,"package_manager":null,"pm2_app":null,"port":null,"shared_lib":null,"compile_cmd":null,)"
    R"("install_command":null,"binary_name":null,"rust_target":null,"swift_sdk":null,"swift_toolchain":null})";

TEST(CloudProject, ArrayLengthsFromTextAndArguments) {
    // The number named is the first missing position without a declared default.
    struct Case {
        // Number of leading values kept. With 1 value, positions 1 to 4 have defaults and path at
        // 5 does not, so the refusal names 5. With 11 the two dates are passed over and 13 is
        // named; with 18, pm2_env and port are passed over and 20 is named; with 22,
        // install_command is passed over and 23 is named.
        std::size_t length;
        std::string refusal;  // empty: read
    } cases[] = {
        {0, "invalid length 0, expected struct Project with 27 elements"},
        {1, "invalid length 5, expected struct Project with 27 elements"},
        {11, "invalid length 13, expected struct Project with 27 elements"},
        {18, "invalid length 20, expected struct Project with 27 elements"},
        {22, "invalid length 23, expected struct Project with 27 elements"},
        {26, "invalid length 26, expected struct Project with 27 elements"},
        {27, ""},
        {28, "invalid length 28, expected fewer elements in array"},
    };
    for (const auto& k : cases) {
        ordered_json a = project_array();
        // The extra value makes 28, so the erase below can produce each length in the table, 28
        // included, where it removes nothing.
        a.push_back(1);
        a.erase(a.begin() + static_cast<std::ptrdiff_t>(k.length), a.end());
        const std::string text = a.dump();
        std::string from_text = read_text<cloud::Project>(text);
        std::string from_arg = read_arg<cloud::Project>(a);
        if (k.refusal.empty()) {
            // A null in the array has to mean the same as a key missing from an object, so the
            // full array must equal an object that names just its non-null values.
            EXPECT_EQ(from_arg, read_arg<cloud::Project>(ordered_json::parse(
                                    R"({"id":7,"name":"site","runner":255,"deployment_method":1,)"
                                    R"("created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z"})")));
            EXPECT_EQ(from_text, from_arg);
            continue;
        }
        EXPECT_EQ(from_arg, "ERR " + k.refusal) << k.length;
        // The dump is a single line, and a length refusal points at the closing bracket, so the
        // column equals the size of the text.
        EXPECT_EQ(from_text, "ERR " + k.refusal + " at line 1 column " + std::to_string(text.size())) << k.length;
    }
}

TEST(CloudProject, ReadsAndWritesByteExact) {
    // Unknown keys are skipped whatever they hold, and blanks around the value are allowed.
    EXPECT_EQ(read_text<cloud::Project>(R"( {"id":7,"extra":{"a":[1,{}]}} )"), kOnlyId);
    // A null pm2_env counts as absent and is not written back.
    EXPECT_EQ(read_text<cloud::Project>(R"({"id":7,"pm2_env":null})"), kOnlyId);
    // The written form reads back to itself, nulls and epoch dates included.
    EXPECT_EQ(read_text<cloud::Project>(kOnlyId), kOnlyId);

    // The tenant_id is one beyond what a double holds exactly, so a detour through floating point
    // would change its last digit. The repeated key B inside pm2_env keeps its first place but
    // takes the last value, 3, whereas a repeated record field is refused. The dates try a blank,
    // a lower-case t and "utc" in place of the strict form.
    auto full = read_text<cloud::Project>(
        R"({"id":-3,"tenant_id":-9007199254740993,"name":"a\"b\u0001","runner":255,"deployment_method":1,)"
        R"("frontend_app_id":"12","deploy_repo_id":5,"port":65535,"install_command":"npm ci",)"
        R"("pm2_env":{"B":{"z":1,"a":[true,null,2.5]},"A":"x","B":3},)"
        R"("created_at":"2024-05-01 12:00:00.5+02:00","updated_at":"2024-05-01t12:00:00.000001utc"})");
    // Fractions are written with three, six or nine digits as needed: .5 becomes .500, while
    // .000001 keeps six. The first date also moves by its offset, from 12:00 at +02:00 to 10:00Z.
    EXPECT_EQ(full,
              R"({"id":-3,"tenant_id":-9007199254740993,"name":"a\"b\u0001","runner":255,"deployment_method":1,)"
              R"("path":null,"repository":null,"description":null,"frontend_app_id":"12","deploy_repo_id":5,)"
              R"("source_path":null,"created_at":"2024-05-01T10:00:00.500Z","updated_at":"2024-05-01T12:00:00.000001Z",)"
              R"("kind":null,"source":null,"output":null,"package_manager":null,"pm2_app":null,)"
              R"("pm2_env":{"B":3,"A":"x"},"port":65535,"shared_lib":null,"compile_cmd":null,)"
              R"("install_command":"npm ci","binary_name":null,"rust_target":null,"swift_sdk":null,"swift_toolchain":null})");
    // An empty map is kept as {}, unlike null, so a caller can tell "no variables" from "not set".
    EXPECT_EQ(read_text<cloud::Project>(R"({"id":1,"pm2_env":{}})").find(R"("pm2_env":{},"port":null)") != std::string::npos,
              true);
    // One nanosecond must survive, which needs the nine-digit form.
    EXPECT_NE(read_text<cloud::Project>(R"({"id":1,"created_at":"2024-05-01T00:00:00.000000001Z"})")
                  .find(R"("created_at":"2024-05-01T00:00:00.000000001Z")"),
              std::string::npos);
}

TEST(CloudProject, Refusals) {
    struct Case {
        // A scalar is refused at its last character: {"id":1,"runner": takes 17 characters, so a 5
        // is at column 18 and "NodeJs" with its quotes ends at 25. A repeated key is refused at
        // the end of that key, before its value is read, and a missing field at the closing brace.
        // An array given for pm2_env is refused just before its bracket.
        std::string text, want;
    } cases[] = {
        {R"({"name":"x"})", "missing field `id` at line 1 column 12"},
        {R"({"id":1,"path":null,"path":"a"})", "duplicate field `path` at line 1 column 26"},
        {R"({"id":1,"runner":5})", "invalid value: 5, expected one of: 0, 1, 2, 3, 4, 255 at line 1 column 18"},
        {R"({"id":1,"runner":"NodeJs"})", "invalid type: string \"NodeJs\", expected u8 at line 1 column 25"},
        {R"({"id":1,"runner":256})", "invalid value: integer `256`, expected u8 at line 1 column 20"},
        {R"({"id":1,"runner":-1})", "invalid value: integer `-1`, expected u8 at line 1 column 19"},
        {R"({"id":1,"deployment_method":2})", "invalid value: 2, expected 0 or 1 at line 1 column 29"},
        {R"({"id":2147483648})", "invalid value: integer `2147483648`, expected i32 at line 1 column 16"},
        {R"({"id":7.0})", "invalid type: floating point `7.0`, expected i32 at line 1 column 9"},
        {R"({"id":null})", "invalid type: null, expected i32 at line 1 column 10"},
        {R"({"id":1,"port":65536})", "invalid value: integer `65536`, expected u16 at line 1 column 20"},
        {R"({"id":1,"frontend_app_id":12})", "invalid type: integer `12`, expected a string at line 1 column 28"},
        {R"({"id":1,"pm2_env":[1]})", "invalid type: sequence, expected a map at line 1 column 18"},
        {R"({"id":1,"created_at":null})", "invalid type: null, expected an RFC 3339 formatted date and time string at line 1 column 25"},
        {R"({"id":1,"created_at":"2024-05-01T12:00:00+24:00"})", "input is out of range at line 1 column 48"},
        {R"({"id":1,"created_at":"2024-05-01T12:00:00Zx"})", "trailing input at line 1 column 44"},
        {"null", "invalid type: null, expected struct Project at line 1 column 4"},
        {R"("x")", "invalid type: string \"x\", expected struct Project at line 1 column 3"},
    };
    for (const auto& k : cases) EXPECT_EQ(read_text<cloud::Project>(k.text), "ERR " + k.want) << k.text;
    // From an argument: the same texts, without a position.
    EXPECT_EQ(read_arg<cloud::Project>(ordered_json("x")), "ERR invalid type: string \"x\", expected struct Project");
}

TEST(CloudProject, DebugForm) {
    // The quote in the name, the two numeric kinds and the map each need their own treatment in
    // the debug text, so all of them are set here.
    auto p = util::jdec::decode_text<cloud::Project>(R"({"id":1,"name":"a\"b","runner":255,"port":80,"pm2_env":{"K":1}})");
    ASSERT_TRUE(p);
    // Unlike the JSON form, 255 and 1 appear by name, absent fields as None, present optional ones
    // inside Some, and pm2_env as its JSON text. The quote in the name is escaped.
    EXPECT_EQ(cloud::debug_text(*p),
              R"(Project { id: 1, tenant_id: None, name: "a\"b", runner: Monorepo, deployment_method: Git, path: None, )"
              R"(repository: None, description: None, frontend_app_id: None, deploy_repo_id: None, source_path: None, )"
              R"(created_at: 1970-01-01T00:00:00Z, updated_at: 1970-01-01T00:00:00Z, kind: None, source: None, )"
              R"(output: None, package_manager: None, pm2_app: None, pm2_env: Some({"K":1}), port: Some(80), )"
              R"(shared_lib: None, compile_cmd: None, install_command: None, binary_name: None, rust_target: None, )"
              R"(swift_sdk: None, swift_toolchain: None })");
    // The array form supplies the five values in field order, and runner 4 prints as Rust. The
    // printed type name is Repository, the same name the refusals of this record use.
    auto r = util::jdec::decode_text<cloud::RepositoryDescriptor>(R"([true,"s","n","/x",4])");
    ASSERT_TRUE(r);
    EXPECT_EQ(cloud::debug_text(*r),
              R"(Repository { is_brelmont_project: true, short_name: "s", name: "n", path: "/x", runner: Rust })");
}

TEST(CloudDeployment, DatesAndForms) {
    // Carries an unknown key and a date with both an offset and a fraction, so one element covers
    // skipping, conversion to UTC and the fraction digits.
    const std::string element =
        R"({"id":7,"project_id":3,"commit_hash":"abc","status":2,"created_at":"2024-05-01T12:34:56Z",)"
        R"("updated_at":"2024-05-01T12:35:00.5+02:00","other":[1]})";
    // Deployment dates are written with a blank and no zone mark, unlike project dates, but are
    // still converted to UTC: 12:35:00.5+02:00 becomes 10:35:00.500.
    EXPECT_EQ(read_text<std::vector<cloud::Deployment>>("[" + element + "]"),
              R"([{"id":7,"project_id":3,"frontend_app_id":null,"frontend_app_name":null,"commit_hash":"abc",)"
              R"("status":2,"created_at":"2024-05-01 12:34:56","updated_at":"2024-05-01 10:35:00.500"}])");
    // Puts the given token into a deployment as raw JSON, which is why the cases bring their own
    // quotes and can also pass a bare 5. Returns just the written created_at, or the whole refusal
    // when there is none.
    auto created = [](const std::string& date) {
        std::string r = read_text<cloud::Deployment>(
            R"({"id":1,"project_id":1,"commit_hash":"c","status":0,"created_at":)" + date +
            R"(,"updated_at":"2024-05-01T00:00:00Z"})");
        // The searched key, with its colon and the opening quote, is 14 characters long; the value
        // runs from there to the next quote.
        auto at = r.find(R"("created_at":")");
        return at == std::string::npos ? r : r.substr(at + 14, r.find('"', at + 14) - at - 14);
    };
    struct Case {
        // A negative offset is added to reach UTC: 12:34:56 at -01:30 becomes 14:04:56. Offsets
        // may be +0000, -01 or -01:30, but one must be given, and a blank instead of the T is
        // refused here although project dates accept it. The token starts at column 66, so the 21
        // characters of a quoted date without a zone end at 86.
        std::string given, want;
    } cases[] = {
        {R"("2024-05-01T12:34:56.000001+0000")", "2024-05-01 12:34:56.000001"},
        {R"("2024-05-01T12:34:56.000000001-01")", "2024-05-01 13:34:56.000000001"},
        {R"("2024-05-01T12:34:56-01:30")", "2024-05-01 14:04:56"},
        {R"("2024-05-01T12:34:56")", "ERR premature end of input at line 1 column 86"},
        {R"("2024-05-01 12:34:56Z")", "ERR input contains invalid characters at line 1 column 87"},
        {R"("2024-13-01T12:34:56Z")", "ERR input is out of range at line 1 column 87"},
        {R"("2024-05-01T12:34:56+24")", "ERR input is out of range at line 1 column 89"},
        {R"("2024-05-01T12:34:56Z ")", "ERR trailing input at line 1 column 88"},
        {"5", "ERR invalid type: integer `5`, expected a string at line 1 column 66"},
    };
    for (const auto& k : cases) EXPECT_EQ(created(k.given), k.want) << k.given;

    struct Refusal {
        // A bad status is reported as soon as it is read, even though commit_hash is missing too.
        // When several fields are missing, the first in field order is named. The two frontend
        // fields may be left out, but the array form still has to hold a place for them.
        std::string text, want;
    } refusals[] = {
        {R"({"id":1,"project_id":1,"status":3})", "invalid value: 3, expected one of: 0, 1, 2 at line 1 column 33"},
        {R"({"id":1,"project_id":1,"status":"2"})", "invalid type: string \"2\", expected u8 at line 1 column 35"},
        {R"({"id":1,"status":1,"status":1})", "duplicate field `status` at line 1 column 27"},
        {R"({"project_id":1,"status":1})", "missing field `id` at line 1 column 27"},
        {R"({"id":1,"project_id":1,"status":1})", "missing field `commit_hash` at line 1 column 34"},
        {R"({"id":1,"project_id":1,"frontend_app_id":12})", "invalid type: integer `12`, expected a string at line 1 column 43"},
        {R"([1,2,null,null,"c",0,"2024-05-01T00:00:00Z"])", "invalid length 7, expected struct Deployment with 8 elements at line 1 column 44"},
        {R"("x")", "invalid type: string \"x\", expected struct Deployment at line 1 column 3"},
    };
    for (const auto& k : refusals) EXPECT_EQ(read_text<cloud::Deployment>(k.text), "ERR " + k.want) << k.text;
    // The array form takes null for an optional field, and the id may be negative.
    EXPECT_EQ(read_text<cloud::Deployment>(
                  R"([-1,2,null,"app","c",1,"2024-05-01T00:00:00Z","2024-05-01T00:00:00Z"])"),
              R"({"id":-1,"project_id":2,"frontend_app_id":null,"frontend_app_name":"app","commit_hash":"c","status":1,)"
              R"("created_at":"2024-05-01 00:00:00","updated_at":"2024-05-01 00:00:00"})");
}

TEST(CloudFrontendApp, DefaultsRefusalsAndArrayForm) {
    // Kept without braces so that a case can wrap it and append one more key. It is 162 characters
    // long, so with the opening brace an appended part starts at column 164.
    const std::string base =
        R"("id":"f1","name":"web","app_type":1,"runner":255,"project_id":-1,"tenant_id":2,)"
        R"("created_at":"2024-05-01T10:00:00+02:00","updated_at":"2024-05-01T10:00:00.000001Z")";
    // Shows the defaults of an app: deployment_method 0, an empty project_ids list and null for
    // the other fields left out of base. The created_at of 10:00 at +02:00 becomes 08:00Z.
    const std::string written =
        R"({"id":"f1","name":"web","app_type":1,"runner":255,"deployment_method":0,"project_id":-1,"tenant_id":2,)"
        R"("repository":null,"description":null,"project_ids":[],"kind":null,"source":null,"output":null,)"
        R"("package_manager":null,"pm2_app":null,"shared_lib":null,"compile_cmd":null,"path":null,)"
        R"("created_at":"2024-05-01T08:00:00Z","updated_at":"2024-05-01T10:00:00.000001Z"})";
    EXPECT_EQ(read_text<std::vector<cloud::FrontendApp>>("[{" + base + R"(,"x":{}}])"), "[" + written + "]");
    struct Case {
        // A default replaces a missing key, not a null, so both defaulted fields refuse null. The
        // duplicate app_type is refused at the end of the second key, column 174, before its value
        // 2 could be judged.
        std::string text, want;
    } cases[] = {
        {"{" + base + R"(,"deployment_method":null})", "ERR invalid type: null, expected u8 at line 1 column 188"},
        {"{" + base + R"(,"project_ids":null})", "ERR invalid type: null, expected a sequence at line 1 column 182"},
        {"{" + base + R"(,"app_type":2})", "ERR duplicate field `app_type` at line 1 column 174"},
        {R"({"name":"web","app_type":1})", "ERR missing field `id` at line 1 column 27"},
        {R"({"id":"f","name":"web","app_type":2})", "ERR invalid value: 2, expected 0 or 1 at line 1 column 35"},
        {R"({"id":"f","name":"web","app_type":0,"runner":5})", "ERR invalid value: 5, expected one of: 0, 1, 2, 3, 4, 255 at line 1 column 46"},
        {R"({"id":"f","name":"w","app_type":0,"runner":0,"project_id":2147483648})", "ERR invalid value: integer `2147483648`, expected i32 at line 1 column 68"},
    };
    for (const auto& k : cases) EXPECT_EQ(read_text<cloud::FrontendApp>(k.text), k.want) << k.text;

    ordered_json a = ordered_json::array({"f1", "web", 1, 255, 0, -1, 2});
    // Positions 7 to 17 are null except 9, which is project_ids and needs a real array.
    for (int i = 7; i < 18; ++i) a.push_back(i == 9 ? ordered_json::array() : ordered_json(nullptr));
    a.push_back("2024-05-01T10:00:00+02:00");
    a.push_back("2024-05-01T10:00:00.000001Z");
    // The array names deployment_method 0 and an empty project_ids outright, so it must give the
    // same text as the object that left them to their defaults.
    EXPECT_EQ(read_arg<cloud::FrontendApp>(a), written);
    // Without updated_at 19 values remain, and that position has no default to fall back on.
    a.erase(a.end() - 1);
    EXPECT_EQ(read_arg<cloud::FrontendApp>(a), "ERR invalid length 19, expected struct FrontendApp with 20 elements");
    // deployment_method and project_ids are passed over in a short array.
    EXPECT_EQ(read_arg<cloud::FrontendApp>(ordered_json::array({"f", "w", 0, 0})),
              "ERR invalid length 5, expected struct FrontendApp with 20 elements");
}

TEST(CloudDescriptorAndCreate, ArgumentForms) {
    // No field of the descriptor is passed over here: four of five values are refused at 4. Values
    // are judged while reading, so a wrong runner is reported before the four missing fields, and
    // the number 1 does not pass for true.
    struct Case {
        ordered_json arg;
        std::string want;
    } descriptors[] = {
        {ordered_json::array({true, "s", "n", "/x"}), "ERR invalid length 4, expected struct Repository with 5 elements"},
        {ordered_json::array({true, "s", "n", "/x", 0, 1}), "ERR invalid length 6, expected fewer elements in array"},
        {ordered_json::parse(R"({"is_brelmont_project":true,"short_name":"s","runner":0,"id":1})"), "ERR missing field `name`"},
        {ordered_json::parse(R"({"runner":"NodeJs"})"), "ERR invalid type: string \"NodeJs\", expected u8"},
        {ordered_json::array({1, "s", "n", "/x", 0}), "ERR invalid type: integer `1`, expected a boolean"},
    };
    for (const auto& k : descriptors) {
        auto r = util::jdec::decode<cloud::RepositoryDescriptor>(util::jdec::Value(k.arg));
        // Only the refusal text matters in these cases, so a success is reduced to the word
        // "read".
        EXPECT_EQ(r ? std::string("read") : "ERR " + r.error().text(), k.want) << k.arg;
    }
    // Both fields are required, so an array of one and an object lacking either key are refused.
    // An extra key in an object is ignored, but an extra array value is not.
    struct Create {
        ordered_json arg;
        std::string want;
    } creates[] = {
        {ordered_json::parse(R"({"name":"a","description":"b","extra":1})"), R"({"name":"a","description":"b"})"},
        {ordered_json::array({"a", "b"}), R"({"name":"a","description":"b"})"},
        {ordered_json::array({"a"}), "ERR invalid length 1, expected struct ProjectCreate with 2 elements"},
        {ordered_json::array({"a", "b", "c"}), "ERR invalid length 3, expected fewer elements in array"},
        {ordered_json::parse(R"({"description":"b"})"), "ERR missing field `name`"},
        {ordered_json::parse(R"({"name":"a"})"), "ERR missing field `description`"},
        {ordered_json(3), "ERR invalid type: integer `3`, expected struct ProjectCreate"},
    };
    for (const auto& k : creates) EXPECT_EQ(read_arg<cloud::ProjectCreate>(k.arg), k.want) << k.arg;
}

}  // namespace
