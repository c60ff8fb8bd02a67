// The project file: each fixture is first judged by Python's tomllib (an independent
// TOML reader), then decoded; the record rules and their texts hold in TOML too.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud/config.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Whether tomllib accepts each document: one interpreter judges them all, since its
// start costs far more than the judging.
std::vector<bool> tomllib_accepts(const std::vector<std::string>& texts) {
    // The documents go to disk because the interpreter is started once with a file list on its
    // command line, not fed one text at a time.
    const fs::path dir = testsupport::make_temp_dir("vorel-toml");
    std::string args;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // The file is named by the text's index and joins the command line in that same order, so
        // answer i belongs to texts[i].
        const fs::path file = dir / (std::to_string(i) + ".toml");
        // The unnamed stream closes at the end of this statement, so the text is on disk before
        // Python opens it. Binary mode keeps the line endings as the fixture has them.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << texts[i];
        args += " '" + file.string() + "'";
    }
    // The script sits in single quotes for the shell, hence the double quotes inside it. It prints
    // one digit per file and catches just TOMLDecodeError: another exception ends the run early
    // and leaves fewer answers than files.
    const std::string cmd =
        "python3 -c 'import sys, tomllib\n"
        "for f in sys.argv[1:]:\n"
        "  try: tomllib.load(open(f, \"rb\")); print(1)\n"
        "  except tomllib.TOMLDecodeError: print(0)'" + args;
    std::vector<bool> out;
    // If the pipe cannot be opened the list stays empty. Callers notice by comparing its size, or
    // the whole list, with what they expect.
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        // Newlines between the answers are skipped, and c is an int so that EOF stays distinct
        // from a byte.
        for (int c; (c = std::fgetc(p)) != EOF;)
            if (c == '0' || c == '1') out.push_back(c == '1');
        ::pclose(p);
    }
    // pclose has waited for the interpreter to finish, so the files are no longer being read.
    fs::remove_all(dir);
    return out;
}

// Turns either outcome into one string, a refusal as "ERR " plus its text and a success as JSON.
// The ordered JSON type keeps name and project in front, which lets a test compare just a prefix.
std::string decode(const std::string& text) {
    auto c = cloud::parse_project_config(text);
    if (!c) return "ERR " + c.error().text();
    nlohmann::ordered_json out = {{"name", c->name},
                                  {"project", nlohmann::ordered_json::parse(util::jenc::to_text(c->project))}};
    // The optional parts are added only when present, so an absent description leaves no key
    // instead of a null.
    if (c->description) out["description"] = *c->description;
    if (c->projects) out["projects"] = nlohmann::ordered_json::parse(util::jenc::to_text(*c->projects));
    return out.dump();
}

// Gives one project field as JSON text. "<absent>" marks a key that was not written at all, as
// opposed to one written as null, which comes back as "null".
std::string project_field(const std::string& text, const std::string& key) {
    auto c = cloud::parse_project_config(text);
    if (!c) return "ERR " + c.error().text();
    auto j = nlohmann::ordered_json::parse(util::jenc::to_text(c->project));
    return j.contains(key) ? j[key].dump() : "<absent>";
}


TEST(ProjectFile, FixturesJudgedByTomllibFirst) {
    struct Case {
        std::string toml;
        bool valid_toml;
        std::string want;  // a prefix of the outcome
    } cases[] = {
        {"name = \"a\"\n[project]\nid = 42\n", true,
         R"({"name":"a","project":{"id":42,"tenant_id":null,"name":"","runner":0,"deployment_method":0,"path":null)"},
        {"", true, "ERR missing field `name`"},
        {"name = \"a\"\n", true, "ERR missing field `project`"},
        {"description = \"d\"\n", true, "ERR missing field `name`"},
        {"name = \"a\"\nproject = 42\n", true, "ERR invalid type: integer `42`, expected struct Project for key `project` at line 2 column 11"},
        {"name = \"a\"\n[project]\nname = \"x\"\n", true, "ERR missing field `id` for key `project` at line 2 column 1"},
        {"name = \"a\"\nproject = {id = 1}\n[[projects]]\nname = \"x\"\n", true, "ERR missing field `id` for key `projects[0]` at line 3 column 1"},
        {"Name = \"a\"\nname = \"b\"\nx = [1, {y = 2}]\n[project]\nid = 1\nID = \"no\"\n", true, R"({"name":"b","project":{"id":1,)"},
        {"name = \"a\"\n[project]\nid = 1\nrunner = 5\n", true,
         "ERR invalid value: 5, expected one of: 0, 1, 2, 3, 4, 255 for key `project.runner` at line 4 column 10"},
        {"name = \"a\"\n[project]\nid = 1\nrunner = -1\n", true, "ERR invalid value: integer `-1`, expected u8 for key `project.runner` at line 4 column 10"},
        {"name = \"a\"\n[project]\nid = 1\nrunner = \"NodeJs\"\n", true, R"(ERR invalid type: string "NodeJs", expected u8 for key `project.runner` at line 4 column 10)"},
        {"name = \"a\"\n[project]\nid = 1\ndeployment_method = 2\n", true, "ERR invalid value: 2, expected 0 or 1 for key `project.deployment_method` at line 4 column 21"},
        {"name = \"a\"\n[project]\nid = 2147483648\n", true, "ERR invalid value: integer `2147483648`, expected i32 for key `project.id` at line 3 column 6"},
        {"name = \"a\"\n[project]\nid = \"7\"\n", true, R"(ERR invalid type: string "7", expected i32 for key `project.id` at line 3 column 6)"},
        {"name = \"a\"\n[project]\nid = 1\nport = 65536\n", true, "ERR invalid value: integer `65536`, expected u16 for key `project.port` at line 4 column 8"},
        {"name = \"a\"\n[project]\nid = 1\ncreated_at = 2024-05-01T12:00:00+02:00\n", true,
         "ERR invalid type: map, expected an RFC 3339 formatted date and time string for key `project.created_at` at line 4 column 14"},
        {"name = \"a\"\n[project]\nid = 1\npath = 1979-05-27\n", true, "ERR invalid type: map, expected a string for key `project.path` at line 4 column 8"},
        {"name = \"a\"\nproject = 1979-05-27T07:32:00Z\n", true, "ERR missing field `id` for key `project` at line 2 column 11"},
        {"name = \"a\"\nproject = {id = 1}\n[projects]\nid = 2\n", true,
         "ERR invalid type: map, expected a sequence for key `projects` at line 3 column 1"},
        {"name = \"a\"\nprojects = []\nproject = {id = 1}\n", true, R"({"name":"a","project":{"id":1,)"},
        // A bad value is reported before a key missing from the same table.
        {"[project]\nid = 1\nport = -1\n", true, "ERR invalid value: integer `-1`, expected u16 for key `project.port` at line 3 column 8"},
        {"name = 1\n", true, "ERR invalid type: integer `1`, expected a string for key `name` at line 1 column 8"},
        {"name = \"a\"\n[project]\nid = 1\nid = 2\n", false, "ERR "},
        {"name = \"a\"\n[project\n", false, "ERR "},
        {"name = \"a\"\nname = \"b\"\n", false, "ERR "},
        {"name = 'a\n", false, "ERR "},
    };
    std::vector<std::string> texts;
    for (const auto& k : cases) texts.push_back(k.toml);
    const std::vector<bool> accepted = tomllib_accepts(texts);
    // The loop below indexes accepted by case number, so a short list has to stop the test here.
    ASSERT_EQ(accepted.size(), texts.size());
    for (std::size_t i = 0; const auto& k : cases) {
        // The fixture itself is judged first: if tomllib disagrees with valid_toml the test stops,
        // since the decoder's outcome would then prove nothing.
        ASSERT_EQ(accepted[i++], k.valid_toml) << k.toml;
        std::string got = decode(k.toml);
        // Comparing as many characters as want has leaves the rest of a long record unchecked. For
        // broken TOML want is just "ERR ", so the wording of syntax errors is free.
        EXPECT_EQ(got.substr(0, k.want.size()), k.want) << k.toml << "\n" << got;
        if (!k.valid_toml) {
            // A syntax error must still say where it happened, whatever its wording.
            EXPECT_NE(got.find(" at line "), std::string::npos) << got;
        }
    }
}

TEST(ProjectFile, ProjectValues) {
    // The head leaves the [project] table open, so a body adds keys to it or opens
    // [project.pm2_env] below it. The id is there because a project without one is refused.
    const std::string head = "name = \"a\"\n[project]\nid = 1\n";
    struct Case {
        // Dates are written in UTC, so 12:00:00+02:00 becomes 10:00:00Z. In pm2_env a nan turns
        // into null, because JSON has no such number, and a TOML date stays a map with one marker
        // key.
        std::string body, key, want;
    } cases[] = {
        {"created_at = \"2024-05-01T12:00:00+02:00\"\n", "created_at", R"("2024-05-01T10:00:00Z")"},
        {"created_at = \"2024-05-01 12:00:00utc\"\n", "created_at", R"("2024-05-01T12:00:00Z")"},
        {"", "created_at", R"("1970-01-01T00:00:00Z")"},
        {"runner = 255\n", "runner", "255"},
        {"deployment_method = 1\n", "deployment_method", "1"},
        {"port = 65535\n", "port", "65535"},
        {"path = \"\"\n", "path", R"("")"},
        {"tenant_id = -9223372036854775808\n", "tenant_id", "-9223372036854775808"},
        {"[project.pm2_env]\nN = 1\nB = true\nT = {z = 1, a = [1.5, nan]}\nD = 1979-05-27T07:32:00Z\n", "pm2_env",
         R"({"N":1,"B":true,"T":{"z":1,"a":[1.5,null]},"D":{"$__toml_private_datetime":"1979-05-27T07:32:00Z"}})"},
        {"pm2_env = 1979-05-27\n", "pm2_env", R"({"$__toml_private_datetime":"1979-05-27"})"},
        {"", "pm2_env", "<absent>"},
    };
    std::vector<std::string> texts;
    for (const auto& k : cases) texts.push_back(head + k.body);
    const std::vector<bool> accepted = tomllib_accepts(texts);
    ASSERT_EQ(accepted.size(), texts.size());
    for (std::size_t i = 0; const auto& k : cases) {
        const std::string text = head + k.body;
        ASSERT_TRUE(accepted[i++]) << text;
        std::string got = project_field(text, k.key);
        EXPECT_EQ(got, k.want) << text;
    }
}

TEST(ProjectFile, ArrayFormIgnoresValuesAfterThe27th) {
    // These are positions 0 to 4: id, tenant_id, name, runner and deployment_method. The loop
    // fills positions 5 to 26.
    std::string arr = "[7, 1, \"n\", 255, 1";
    for (int i = 5; i < 27; ++i) {
        // Positions with their own type need a fitting value: 11 and 12 are the dates, 18 is
        // pm2_env, 19 is port and 9 is deploy_repo_id. The others take a string.
        if (i == 11 || i == 12)
            arr += ", \"2024-05-01T12:00:00Z\"";
        else if (i == 18)
            arr += ", {K = \"v\"}";
        else if (i == 19)
            arr += ", 8080";
        else if (i == 9)
            arr += ", 5";
        else
            arr += ", \"v" + std::to_string(i) + "\"";
    }
    const std::string full = "name = \"a\"\nproject = " + arr + "]\n";
    const std::string longer = "name = \"a\"\nproject = " + arr + ", \"extra\", 99]\n";
    // Cutting at the last comma drops "v26" and leaves 26 values.
    const std::string shorter = "name = \"a\"\nproject = " + arr.substr(0, arr.rfind(',')) + "]\n";
    EXPECT_EQ(tomllib_accepts({full, longer, shorter}), std::vector<bool>({true, true, true}));
    std::string a = decode(full);
    EXPECT_EQ(a.substr(0, 60), R"({"name":"a","project":{"id":7,"tenant_id":1,"name":"n","runn)");
    EXPECT_NE(a.find(R"("pm2_env":{"K":"v"},"port":8080)"), std::string::npos) << a;
    // Surplus values are dropped without an error here, while the JSON reader refuses an array of
    // 28.
    EXPECT_EQ(decode(longer), a);
    EXPECT_EQ(decode(shorter).substr(0, 67), "ERR invalid length 26, expected struct Project with 27 elements for");
}

}  // namespace
