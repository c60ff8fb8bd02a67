#include <gtest/gtest.h>

#include <set>

#include "app/app_commands.h"
#include "command/table.h"
#include "app_fixture.h"

namespace {

using nlohmann::json;

TEST(Registry, HasTheSeventySixCommandsWithTheirModes) {
    const auto& reg = app::command_table().entries();
    std::set<std::string> names;
    int inline_count = 0, sync_count = 0, task_count = 0;
    for (const auto& c : reg) {
        names.insert(c.name);
        inline_count += c.mode == command::Mode::Inline;
        sync_count += c.mode == command::Mode::Sync;
        task_count += c.mode == command::Mode::Task;
    }
    EXPECT_EQ(reg.size(), 76u);
    EXPECT_EQ(names.size(), 76u);
    EXPECT_EQ(inline_count, 2);
    EXPECT_EQ(sync_count, 17);
    EXPECT_EQ(task_count, 57);
}

struct Refusal {
    const char* command;
    const char* args;
    const char* expected;
};

TEST(Dispatch, RefusesBadArgumentsWithTheExactTexts) {
    test::AppFixture f;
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
    for (const char* name : {"Is_debug", " is_debug", "is_debugx", "IS_DEBUG"})
        EXPECT_EQ(f.call(name), json({{"err", std::string("Command ") + name + " not found"}})) << name;
    EXPECT_EQ(f.call("is_debug"), json({{"ok", false}}));
    EXPECT_EQ(f.call("is_debug", json{{"extra", 1}}), json({{"ok", false}}));
    EXPECT_EQ(f.call("app_build_version"), json({{"ok", nullptr}}));
}

TEST(Dispatch, AnswersCommandsOfMissingSubsystemsPlainly) {
    test::AppFixture f;
    // Every subsystem's commands are built now; the refusal of a command that is not
    // is the table's (tests/command/table_test.cpp).
    // Extra keys are ignored and a null optional is the same as a missing one.
    EXPECT_EQ(f.call("git_commit", json{{"path", "/r"}, {"message", "m"}, {"authorName", nullptr}, {"x", 1}}),
              f.call("git_commit", json{{"path", "/r"}, {"message", "m"}}));
}

TEST(Dispatch, RefusesContextsThatWereNeverRegistered) {
    test::AppFixture f(false);
    EXPECT_EQ(f.call("workspace_list"),
              json({{"err", "state not managed for field `state` on command `workspace_list`. You must call "
                            "`.manage()` before using this command"}}));
    EXPECT_EQ(f.call("open_folder", json{{"folderPath", "/"}})["err"].get<std::string>().substr(0, 40),
              "state not managed for field `workspace` ");
}

TEST(Dispatch, EditorCommandsWithoutAProfile) {
    test::AppFixture f;
    EXPECT_EQ(f.call("get_file_content", json{{"filePath", "/etc/passwd"}}), json({{"err", "UnsupportedFileType"}}));
    EXPECT_EQ(f.call("write_file", json{{"filePath", "/tmp/x"}, {"content", ""}}), json({{"err", "NoProfile"}}));
}

}  // namespace

TEST(Dispatch, AgentCommandsAnswerWithoutStartingAnAgent) {
    test::AppFixture f;
    // A fresh home: no Vorel sign-in, so the Claude backend is not offered.
    EXPECT_EQ(f.call("agent_backends"), json({{"ok", {{"available", {"vorel-code", "velt-code"}}, {"active", "vorel-code"}}}}));
    EXPECT_EQ(f.call("agent_select_backend", json{{"backend", "claude"}}), json({{"err", "not_available"}}));
    EXPECT_EQ(f.call("agent_version"), json({{"ok", "1.7.4"}}));
    EXPECT_EQ(f.call("agent_session_email"), json({{"ok", nullptr}}));
    EXPECT_EQ(f.call("agent_status"), json({{"ok", {{"available", true}, {"has_key", false}, {"model", "velt-nova"}}}}));
    EXPECT_EQ(f.call("agent_open_session", json{{"cwd", "/"}, {"fresh", true}}), json({{"err", "auth_required"}}));
    EXPECT_EQ(f.call("agent_respond_permission", json{{"requestId", "x"}}),
              json({{"err", "That request is no longer waiting for an answer."}}));
    EXPECT_EQ(f.call("agent_cancel", json{{"sessionId", "x"}}), json({{"ok", nullptr}}));
}
