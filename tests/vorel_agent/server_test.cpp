// The agent side of the protocol on the in-memory pair: the in-process agent task with
// a real profile, driven by a JSON-RPC client connection.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>

#include "ax_acp/server/in_process_agent.h"
#include "ax_acp/tools/workspace_tools.h"
#include "jsonrpc/duplex.h"
#include "support.h"
#include "vorel_agent/claude/credentials.h"
#include "vorel_agent/claude/profile.h"
#include "vorel_agent/vorel/profile.h"

namespace {

using namespace provtest;
using jsonrpc::Json;
namespace fs = std::filesystem;

struct Exchange {
    std::vector<std::string> answers;  // compact JSON of each result or error, in order
    std::string agent_result;           // "ok" or the error's text
};

// Runs the agent task on one end and sends `requests` (method, params) in turn on the
// other, then drops the client's end and waits for the task to return.
Exchange drive(std::shared_ptr<const ax_acp::AgentProfile> profile, std::vector<std::pair<std::string, Json>> requests) {
    auto body = [&]() -> asio::awaitable<Exchange> {
        auto ex = co_await asio::this_coro::executor;
        auto [agent_end, client_end] = jsonrpc::memory_pair(ex);
        auto done = std::make_shared<ax_acp::CancelToken>();
        auto result = std::make_shared<std::string>();
        auto task = [](std::unique_ptr<jsonrpc::Duplex> end, std::shared_ptr<const ax_acp::AgentProfile> p,
                       std::shared_ptr<ax_acp::CancelToken> d, std::shared_ptr<std::string> out) -> asio::awaitable<void> {
            auto r = co_await ax_acp::run_in_process_agent(std::move(end), std::move(p), "app", false);
            *out = r ? "ok" : r.error().display();
            d->cancel();
        };
        asio::co_spawn(ex, task(std::move(agent_end), profile, done, result), asio::detached);
        jsonrpc::Connection client(ex, std::move(client_end));
        Exchange out;
        // Serving ends (and the client's end is dropped) when the requests are done.
        jsonrpc::MainRoutine main = [&out, &requests](jsonrpc::Connection c) -> asio::awaitable<util::Expected<void, jsonrpc::Error>> {
            for (auto& [method, params] : requests) {
                auto r = co_await c.request(method, params);
                out.answers.push_back(r ? r->dump() : r.error().to_json().dump());
            }
            co_return util::Expected<void, jsonrpc::Error>{};
        };
        co_await client.serve(main);
        co_await done->wait();
        out.agent_result = *result;
        co_return out;
    };
    return testsupport::run_async(body());
}

TEST(AgentServer, InitializeAuthenticateLogout) {
    TempDir dir;
    EnvGuard env;
    env.set("AX_CLAUDE_DATA_DIR", (dir / "data").string());
    env.set("AX_CLAUDE_API_KEY", std::nullopt);
    env.set("VELT_API_KEY", std::nullopt);
    env.set("OPENAI_API_KEY", std::nullopt);
    LogCapture log;
    auto profile = std::make_shared<vorel_agent::claude::ClaudeProfile>(
        true, std::make_shared<ax_acp::WorkspaceTools>(), vorel_agent::claude::ClaudeAuth{std::nullopt, dir / "cfg"});
    const Json init = Json::parse(
        R"({"protocolVersion":2,"clientCapabilities":{"auth":{"terminal":true},"_meta":{"terminal-auth":true}}})");
    auto run = [&] {
        return drive(profile, {{"initialize", init},
                               {"authenticate", Json::parse(R"({"methodId":"terminal-setup"})")},
                               {"authenticate", Json::parse(R"({"methodId":"Anthropic-API-Key"})")},
                               {"authenticate", Json::parse(R"({"methodId":"anthropic-api-key"})")},
                               {"authenticate", Json::parse(R"({})")},
                               {"no/such", Json::object()},
                               {"logout", Json::object()}});
    };
    auto first = run();
    ASSERT_EQ(first.answers.size(), 7u);
    EXPECT_EQ(first.answers[0],
              R"({"protocolVersion":1,"agentCapabilities":{"loadSession":true,"promptCapabilities":{"image":true,"audio":false,"embeddedContext":true},"mcpCapabilities":{"http":true,"sse":false},"sessionCapabilities":{"list":{},"delete":{},"additionalDirectories":{},"resume":{},"close":{}},"auth":{"logout":{}}},"authMethods":[{"id":"anthropic-api-key","name":"Use an Anthropic API key","description":"Claude through the Anthropic API, billed to your API key."}],"agentInfo":{"name":"claude","version":"1.4.1"}})");
    EXPECT_EQ(first.answers[1], R"({"code":-32602,"message":"Invalid params","data":"unknown auth method terminal-setup"})");
    EXPECT_EQ(first.answers[2], R"({"code":-32602,"message":"Invalid params","data":"unknown auth method Anthropic-API-Key"})");
    EXPECT_EQ(first.answers[3], R"({"code":-32603,"message":"Add your Anthropic API key to use Claude."})");
    EXPECT_EQ(first.answers[4], R"({"code":-32602,"message":"Invalid params","data":"missing field `methodId`"})");
    EXPECT_EQ(first.answers[5], R"({"code":-32601,"message":"Method not found","data":{"method":"no/such"}})");
    EXPECT_EQ(first.answers[6], "{}");
    EXPECT_EQ(first.agent_result, "ok");
    EXPECT_EQ(log.lines().at(0), "INFO ax_acp::server: claude starting with model claude-sonnet-5-5");

    // With a stored key the same method signs in, and logout removes the key.
    ASSERT_TRUE(vorel_agent::claude::write_claude_env_file(dir / "cfg", "sk-test", std::nullopt));
    auto second = run();
    EXPECT_EQ(second.answers[3], "{}");
    EXPECT_EQ(second.answers[6], "{}");
    EXPECT_FALSE(fs::exists(dir / "cfg/env"));
}

TEST(AgentServer, ClientGoneBeforeInitialize) {
    TempDir dir;
    EnvGuard env;
    env.set("VOREL_AGENT_DATA_DIR", dir.path().string());
    env.set("VOREL_CONFIG_DIR", (dir / "cfg").string());
    env.set("VOREL_AGENT_MODEL", std::nullopt);
    LogCapture log;
    auto profile = std::make_shared<vorel_agent::vorel::VorelProfile>(true, std::make_shared<ax_acp::WorkspaceTools>());
    auto ex = drive(profile, {});
    EXPECT_TRUE(ex.answers.empty());
    EXPECT_EQ(ex.agent_result, "ok");
    EXPECT_EQ(log.lines().at(0), "INFO ax_acp::server: vorel-agent starting with model velt-nova");
}

}  // namespace
