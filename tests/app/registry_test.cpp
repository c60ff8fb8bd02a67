/*
 * Checks commands from two sides: that the command table and the plugin grants hold the names the
 * page calls, and that the dispatcher answers with the expected JSON. The name check scans the
 * page's sources and needs no app. The other tests send calls through an AppFixture, whose answers
 * carry either an "ok" or an "err" member. Most compare the whole answer, so the wording and
 * quoting of an error text are part of what is checked.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "app/app_commands.h"
#include "command/table.h"
#include "framework/grants.h"
#include "app_fixture.h"

namespace {

using nlohmann::json;

// Every command the page calls, read from the page's own sources: plain names must be in
// the command table, "plugin:<plugin>|<command>" names among the page's plugin grants. A
// command renamed or dropped on either side fails here; a new one needs no change.
std::set<std::string> commands_the_page_calls() {
    const char* root = std::getenv("VOREL_SOURCE_DIR");
    std::set<std::string> names;
    // An empty result does not pass unnoticed: the caller demands more than 50 names and stops
    // with a message that points to the variable.
    if (!root) return names;
    // Finds the literal first argument of a call, with or without type arguments:
    // invoke<string[]>("git_status") gives git_status. \s* lets the name stand on the next line. A
    // name passed in a variable is not seen, nor is a call whose type arguments contain
    // parentheses.
    static const std::regex call(R"(\binvoke(?:<[^()]*>)?\(\s*['"]([A-Za-z0-9_:|-]+)['"])");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(std::filesystem::path(root) / "frontend/src")) {
        const auto file = entry.path().filename().string();
        // Names used just in the page's own tests, which may be made up, are not demanded of the
        // table.
        if (!entry.is_regular_file() || file.find(".test.") != std::string::npos) continue;
        if (!file.ends_with(".ts") && !file.ends_with(".tsx")) continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        const std::string source = text.str();
        // The default-constructed `done` is the end iterator. Group 1 is the name without its
        // quotes, and the set drops repeated calls.
        for (std::sregex_iterator it(source.begin(), source.end(), call), done; it != done; ++it)
            names.insert((*it)[1].str());
    }
    return names;
}

TEST(Registry, HoldsEveryCommandThePageCalls) {
    std::set<std::string> table;
    // insert returns false in `second` for a name already present, so a command registered twice
    // fails here.
    for (const auto& c : app::command_table().entries()) EXPECT_TRUE(table.insert(c.name).second) << c.name;
    const auto& granted = framework::granted_commands();
    const auto called = commands_the_page_calls();
    ASSERT_GT(called.size(), 50u) << "the page's calls were not found under VOREL_SOURCE_DIR";
    for (const auto& name : called) {
        // The grants are looked up by the full name, "plugin:" included. The binary search relies
        // on the list being sorted; in an unsorted one a granted name could be reported as
        // missing.
        if (name.starts_with("plugin:"))
            EXPECT_TRUE(std::binary_search(granted.begin(), granted.end(), name)) << name << " is not granted";
        else
            EXPECT_TRUE(table.contains(name)) << name << " is not in the command table";
    }
}

// One refused call: `args` is JSON text that is parsed just before the call, and `expected` is the
// whole text of the "err" member.
struct Refusal {
    const char* command;
    const char* args;
    const char* expected;
};

TEST(Dispatch, RefusesBadArgumentsWithTheExactTexts) {
    test::AppFixture f;
    // The cases differ in what is wrong: a type, a missing key, an unknown variant, a range or a
    // length. 3000000000 is above the i32 maximum of 2147483647, so it is an invalid value, while
    // "7" is an invalid type because text is not converted. The list ["c","s",1] is read as a
    // struct by position and is one element short of four. A payload that is itself a list has no
    // keys, so `me` reports its `env` as missing.
    const Refusal cases[] = {
        {"git_switch_branch", R"({"path":"/r","name":"b","create":"yes"})",
         "invalid args `create` for command `git_switch_branch`: invalid type: string \"yes\", expected a boolean"},
        {"publish_repo", R"({"env":"Dev","isPrivate":true,"accessToken":"t"})",
         "invalid args `name` for command `publish_repo`: command publish_repo missing required key name"},
        {"agent_select_backend", R"({"backend":"Claude"})",
         "invalid args `backend` for command `agent_select_backend`: unknown variant `Claude`, expected one of "
         "`vorel-code`, `velt-code`, `claude`"},
        {"agent_claude_set_mode", R"({"mode":"API-KEY"})",
         "invalid args `mode` for command `agent_claude_set_mode`: unknown variant `API-KEY`, expected "
         "`subscription` or `api-key`"},
        {"get_deployments", R"({"env":"Dev","accessToken":"t","projectId":3000000000})",
         "invalid args `projectId` for command `get_deployments`: invalid value: integer `3000000000`, expected i32"},
        {"get_deployments", R"({"env":"Dev","accessToken":"t","projectId":"7"})",
         "invalid args `projectId` for command `get_deployments`: invalid type: string \"7\", expected i32"},
        {"write_file", R"({"filePath":"a.txt"})",
         "invalid args `content` for command `write_file`: command write_file missing required key content"},
        {"update_setting", R"({"storedSetting":{"id":"x","ssh_key":null}})",
         "invalid args `storedSetting` for command `update_setting`: missing field `haptic_feedback`"},
        {"get_token", R"({"oauthRedirect":["c","s",1]})",
         "invalid args `oauthRedirect` for command `get_token`: invalid length 3, expected struct OauthRedirect "
         "with 4 elements"},
        {"me", R"([1,2])", "invalid args `env` for command `me`: command me missing required key env"},
    };
    for (const auto& c : cases) {
        auto r = f.call(c.command, json::parse(c.args));
        EXPECT_EQ(r, json({{"err", c.expected}})) << c.command << " " << c.args;
    }
}

TEST(Dispatch, MatchesNamesExactly) {
    test::AppFixture f;
    // One name each for wrong case, a leading space and a trailing letter: the dispatcher neither
    // trims, folds case nor matches by prefix. The error repeats the name exactly as it was sent.
    for (const char* name : {"Is_debug", " is_debug", "is_debugx", "IS_DEBUG"})
        EXPECT_EQ(f.call(name), json({{"err", std::string("Command ") + name + " not found"}})) << name;
    EXPECT_EQ(f.call("is_debug"), json({{"ok", false}}));
    EXPECT_EQ(f.call("is_debug", json{{"extra", 1}}), json({{"ok", false}}));
    EXPECT_EQ(f.call("app_build_version"), json({{"ok", nullptr}}));
}

// The two answers are compared with each other instead of a fixed text, so the test holds whatever
// git_commit says about this path.
TEST(Dispatch, AnswersCommandsOfMissingSubsystemsPlainly) {
    test::AppFixture f;
    // Every subsystem's commands are built now; the refusal of a command that is not
    // is the table's (tests/command/table_test.cpp).
    // Extra keys are ignored and a null optional is the same as a missing one.
    EXPECT_EQ(f.call("git_commit", json{{"path", "/r"}, {"message", "m"}, {"authorName", nullptr}, {"x", 1}}),
              f.call("git_commit", json{{"path", "/r"}, {"message", "m"}}));
}

TEST(Dispatch, RefusesContextsThatWereNeverRegistered) {
    // `false` leaves out the set-up that registers the state these commands ask for.
    test::AppFixture f(false);
    EXPECT_EQ(f.call("workspace_list"),
              json({{"err", "state not managed for field `state` on command `workspace_list`. You must call "
                            "`.manage()` before using this command"}}));
    // The first 40 characters end with the space after the field name, so the rest of the message
    // is not compared.
    EXPECT_EQ(f.call("open_folder", json{{"folderPath", "/"}})["err"].get<std::string>().substr(0, 40),
              "state not managed for field `workspace` ");
}

TEST(Dispatch, EditorCommandsWithoutAProfile) {
    test::AppFixture f;
    // The file type is judged before the profile: this call has no profile either, yet it is
    // refused for its type.
    EXPECT_EQ(f.call("get_file_content", json{{"filePath", "/etc/passwd"}}), json({{"err", "UnsupportedFileType"}}));
    EXPECT_EQ(f.call("write_file", json{{"filePath", "/tmp/x"}, {"content", ""}}), json({{"err", "NoProfile"}}));
}

}  // namespace

TEST(Dispatch, AgentCommandsAnswerWithoutStartingAnAgent) {
    test::AppFixture f;
    // A fresh home: no Vorel sign-in, so the Claude backend is not offered.
    EXPECT_EQ(f.call("agent_backends"), json({{"ok", {{"available", {"vorel-code", "velt-code"}}, {"active", "vorel-code"}}}}));
    // "claude" is a known name, so it gets past the decoding that refuses "Claude" in the table
    // above; it fails later because it is not among the available backends.
    EXPECT_EQ(f.call("agent_select_backend", json{{"backend", "claude"}}), json({{"err", "not_available"}}));
    EXPECT_EQ(f.call("agent_version"), json({{"ok", "1.7.4"}}));
    EXPECT_EQ(f.call("agent_session_email"), json({{"ok", nullptr}}));
    EXPECT_EQ(f.call("agent_status"), json({{"ok", {{"available", true}, {"has_key", false}, {"model", "velt-nova"}}}}));
    // With no key stored, the session is refused before any agent is needed.
    EXPECT_EQ(f.call("agent_open_session", json{{"cwd", "/"}, {"fresh", true}}), json({{"err", "auth_required"}}));
    EXPECT_EQ(f.call("agent_respond_permission", json{{"requestId", "x"}}),
              json({{"err", "That request is no longer waiting for an answer."}}));
    // Cancelling an unknown session succeeds with null, whereas answering an unknown permission
    // request above is an error.
    EXPECT_EQ(f.call("agent_cancel", json{{"sessionId", "x"}}), json({{"ok", nullptr}}));
}
