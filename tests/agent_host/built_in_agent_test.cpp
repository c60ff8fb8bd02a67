#include <gtest/gtest.h>

#include "agent_host/sessions.h"
#include "ax_acp/fake_llm.h"
#include "ax_acp/server/in_process_agent.h"
#include "ax_acp/support.h"
#include "ax_acp/tools/workspace_tools.h"
#include "host_fixture.h"
#include "vorel_agent/velt/profile.h"

using namespace hosttest;
using agent_host::Backend;
using axtest::FakeLlm;
namespace fs = std::filesystem;

namespace {

std::string tool_call_chunk(int index, const std::string& id, const std::string& name, const Json& args) {
    Json call = Json::object();
    call["index"] = index;
    call["id"] = id;
    call["type"] = "function";
    call["function"] = Json{{"name", name}, {"arguments", args.dump()}};
    Json chunk;
    chunk["choices"] = Json::array({Json{{"delta", Json{{"tool_calls", Json::array({call})}}}}});
    return chunk.dump();
}

}  // namespace

// The host with the real built-in agent (the Velt profile on a scripted model
// service): a session opened for the open repository, a turn whose tool calls read
// and write through the host's file handlers and ask the window's permission, the
// turn's end after all its updates, and the session found again by a plain open.
TEST(BuiltInAgent, ATurnThroughTheHostStaysInTheOpenRepository) {
    axtest::TempDir dir;
    axtest::EnvGuard env;
    FakeLlm server;
    for (const char* n : {"VELT_CODE_PROVIDER", "VELT_CODE_BASE_URL", "VELT_API_KEY", "OPENAI_MODEL"})
        env.set(n, std::nullopt);
    env.set("VELT_CODE_DATA_DIR", (dir / "velt").string());
    env.set("VELT_CODE_MODEL", "m1");
    env.set("VELT_CODE_MODELS", "m1,m2");
    env.set("OPENAI_API_KEY", "k");
    env.set("OPENAI_BASE_URL", server.base_url());
    env.set("VOREL_AGENT_DATA_DIR", (dir / "vorel").string());
    const fs::path root = fs::canonical(dir.path());
    const fs::path repo = root / "repo";
    axtest::write_file(repo / "notes.txt", "one\r\ntwo\r\n");
    axtest::write_file(root / "outside" / "secret", "secret");

    Window w;
    agent_host::ProviderHooks hooks;
    hooks.session_email = [] { return std::optional<std::string>("dev@example.test"); };
    hooks.in_process = [](Backend) {
        agent_host::InProcessLaunch launch;
        launch.title = "Velt Code";
        launch.run = [](std::unique_ptr<jsonrpc::Duplex> end, std::string host_title) {
            auto profile = std::make_shared<vorel_agent::velt::VeltProfile>(true, std::make_shared<ax_acp::WorkspaceTools>());
            return ax_acp::run_in_process_agent(std::move(end), std::move(profile), std::move(host_title), false);
        };
        return launch;
    };
    auto host = std::make_shared<agent_host::AgentHostState>(std::move(hooks), agent_host::HostSettings{}, w.host(),
                                                             workspace_at(root / "workspace", repo));
    ASSERT_TRUE(host->select_backend(Backend::VeltCode));

    auto opened = run(agent_host::open_session_command(*host, repo.string(), true, std::nullopt));
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ((*opened)["restored"], false);
    std::vector<std::string> option_ids;
    for (const auto& o : (*opened)["config_options"]) option_ids.push_back(o["id"]);
    // The switch is offered because the host declares boolean options.
    EXPECT_NE(std::find(option_ids.begin(), option_ids.end(), "auto_approve"), option_ids.end());
    const std::string session = (*opened)["session_id"];

    server.push(FakeLlm::events({
        tool_call_chunk(0, "c1", "read_file", Json{{"path", (repo / "notes.txt").string()}}),
        tool_call_chunk(1, "c2", "write_file", Json{{"path", "made.txt"}, {"content", "made\n"}}),
        tool_call_chunk(2, "c3", "read_file", Json{{"path", (root / "outside" / "secret").string()}}),
        tool_call_chunk(3, "c4", "write_file", Json{{"path", "../outside/planted"}, {"content", "x"}}),
    }));
    server.push(FakeLlm::events({R"({"choices":[{"delta":{"content":"Done."},"finish_reason":"stop"}]})"}));
    auto client = run(host->selected_client()).client;
    ASSERT_TRUE(run(client->prompt(session, "go")));
    // Each write is asked about in the window; the first is allowed.
    auto asked = w.wait_for("agent_permission_requested");
    std::string request = w.at(asked).payload["requestId"];
    ASSERT_TRUE(host->respond_permission(request, "allow_once"));
    auto end = w.wait_for("agent_turn_ended");
    EXPECT_EQ(w.at(end).payload.dump(), R"({"session_id":")" + session + R"(","stop_reason":"end_turn","error":null})");

    EXPECT_EQ(axtest::read_file(repo / "made.txt"), "made\n");
    EXPECT_FALSE(fs::exists(root / "outside" / "planted"));
    // What the model was told of each call, in the agent's second request.
    auto seen = server.seen();
    ASSERT_EQ(seen.size(), 2u);
    std::vector<std::string> answers;
    const auto second = nlohmann::json::parse(seen[1].body);
    for (const auto& m : second["messages"])
        if (m["role"] == "tool") answers.push_back(m["content"]);
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[0], "one\r\ntwo\r\n");
    EXPECT_EQ(answers[1], "Wrote " + (repo / "made.txt").string());
    EXPECT_NE(answers[2].find("is outside the session's workspace"), std::string::npos) << answers[2];
    EXPECT_EQ(answers[2].find("secret\""), std::string::npos);
    EXPECT_NE(answers[3].find("outside/planted is outside the session's workspace"), std::string::npos) << answers[3];
    // Only the write inside was asked about.
    std::size_t questions = 0;
    for (const auto& e : w.events()) questions += e.name == "agent_permission_requested";
    EXPECT_EQ(questions, 1u);
    // Every update of the turn reached the window before its end.
    auto events = w.events();
    for (std::size_t i = end + 1; i < events.size(); ++i) EXPECT_NE(events[i].name, "agent_session_update");

    auto again = run(agent_host::open_session_command(*host, repo.string(), false, std::nullopt));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ((*again)["session_id"], session);
    EXPECT_EQ((*again)["restored"], true);
    EXPECT_EQ(run(agent_host::open_session_command(*host, (root / "outside").string(), true, std::nullopt)).error(),
              (root / "outside").string() + " is not the open repository.");
}
