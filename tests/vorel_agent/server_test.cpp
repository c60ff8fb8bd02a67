// The agent side of the protocol on the in-memory pair: the in-process agent task with
// a real profile, driven by a JSON-RPC client connection.
#include <gtest/gtest.h>

#include <map>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "ax_acp/fake_llm.h"
#include "ax_acp/server/in_process_agent.h"
#include "ax_acp/tools/workspace_tools.h"
#include "http/client.h"
#include "jsonrpc/duplex.h"
#include "support.h"
#include "support/peer_process.h"
#include "vorel_agent/claude/credentials.h"
#include "vorel_agent/claude/profile.h"
#include "vorel_agent/vorel/profile.h"

namespace {

using namespace provtest;
using jsonrpc::Json;
namespace fs = std::filesystem;

// Results and errors share one list, so answers[i] belongs to the i-th request whether it
// succeeded or was refused.
struct Exchange {
    std::vector<std::string> answers;  // compact JSON of each result or error, in order
    std::string agent_result;           // "ok" or the error's text
};

// Runs the agent task on one end and sends `requests` (method, params) in turn on the
// other, then drops the client's end and waits for the task to return.
Exchange drive(std::shared_ptr<const ax_acp::AgentProfile> profile, std::vector<std::pair<std::string, Json>> requests) {
    // The coroutine reads profile and requests through this lambda's captures, so the lambda must
    // outlive it; it is a named local, and run_async hands back the finished Exchange before drive
    // returns.
    auto body = [&]() -> asio::awaitable<Exchange> {
        auto ex = co_await asio::this_coro::executor;
        auto [agent_end, client_end] = jsonrpc::memory_pair(ex);
        // Used as a one-shot signal, not to stop work: the agent task cancels it after
        // run_in_process_agent returns, which releases the wait further down.
        auto done = std::make_shared<ax_acp::CancelToken>();
        auto result = std::make_shared<std::string>();
        // The task is spawned detached, so what it needs comes in as parameters, which live in its
        // own coroutine frame and do not depend on this lambda or on body.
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
            // The next request is sent after the previous answer, so a later one sees the effects
            // of those before it, such as a logout after an authenticate.
            for (auto& [method, params] : requests) {
                auto r = co_await c.request(method, params);
                out.answers.push_back(r ? r->dump() : r.error().to_json().dump());
            }
            co_return util::Expected<void, jsonrpc::Error>{};
        };
        co_await client.serve(main);
        // The agent serves until its peer is gone, so this wait belongs after serve; the result
        // text is stored before the signal and is final here.
        co_await done->wait();
        out.agent_result = *result;
        co_return out;
    };
    return testsupport::run_async(body());
}

// The same seven requests run twice against one profile; between the runs a key file is written,
// so the differing answers come from what is on disk.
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
    // The client offers protocol version 2 and terminal sign-in; the expected reply still says
    // version 1 and lists the API key as the sole method, so terminal-setup is refused as unknown.
    const Json init = Json::parse(
        R"({"protocolVersion":2,"clientCapabilities":{"auth":{"terminal":true},"_meta":{"terminal-auth":true}}})");
    // Logout comes last so that the authenticate calls before it still find the stored key in the
    // second run.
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
    // Method ids are matched with their case: this spelling is unknown, while anthropic-api-key is
    // the advertised one.
    EXPECT_EQ(first.answers[2], R"({"code":-32602,"message":"Invalid params","data":"unknown auth method Anthropic-API-Key"})");
    // The method is known but no key is stored, so the code is -32603, not the -32602 of an
    // unknown id.
    EXPECT_EQ(first.answers[3], R"({"code":-32603,"message":"Add your Anthropic API key to use Claude."})");
    EXPECT_EQ(first.answers[4], R"({"code":-32602,"message":"Invalid params","data":"missing field `methodId`"})");
    EXPECT_EQ(first.answers[5], R"({"code":-32601,"message":"Method not found","data":{"method":"no/such"}})");
    EXPECT_EQ(first.answers[6], "{}");
    EXPECT_EQ(first.agent_result, "ok");
    EXPECT_EQ(log.lines().at(0), "INFO ax_acp::server: claude starting with model claude-sonnet-5-5");

    // With a stored key the same method signs in, and logout removes the key.
    ASSERT_TRUE(vorel_agent::claude::write_claude_env_file(dir / "cfg", "sk-test", std::nullopt));
    // The key is picked up although the profile object was built before the file existed.
    auto second = run();
    EXPECT_EQ(second.answers[3], "{}");
    EXPECT_EQ(second.answers[6], "{}");
    EXPECT_FALSE(fs::exists(dir / "cfg/env"));
}

// With no requests the client's routine returns at once and its end closes before initialize; the
// agent must take that as a normal end and report ok.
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

// Parameters that do not decode are refused as invalid before the provider gate runs;
// well-formed requests meet the gate before their identifier or paths are judged.
TEST(AgentServer, UndecodableParamsComeBeforeTheGateAndTheGateBeforeTheChecks) {
    TempDir dir;
    EnvGuard env;
    // Both directories lie in a fresh temporary directory and the key variables are cleared, so
    // the profile has no sign-in and the gate stays shut throughout.
    env.set("VOREL_AGENT_DATA_DIR", dir.path().string());
    env.set("VOREL_CONFIG_DIR", (dir / "cfg").string());
    env.set("VELT_API_KEY", std::nullopt);
    env.set("OPENAI_API_KEY", std::nullopt);
    auto profile = std::make_shared<vorel_agent::vorel::VorelProfile>(true, std::make_shared<ax_acp::WorkspaceTools>());
    const std::string gate =
        R"({"code":-32000,"message":"Authentication required","data":"Not signed in. Authenticate with the Sign in to Vorel Code method."})";
    // New, load, resume and prompt each come as a pair: one request that fails to decode, and one
    // that decodes but has a bad path or identifier and must still get the gate's answer.
    // session/list is answered without a sign-in.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"session/new", R"({"mcpServers":[]})", R"({"code":-32602,"message":"Invalid params","data":"missing field `cwd`"})"},
        {"session/new", R"({"cwd":"relative","mcpServers":[]})", gate},
        {"session/load", R"({"cwd":"/w","mcpServers":[]})",
         R"({"code":-32602,"message":"Invalid params","data":"missing field `sessionId`"})"},
        {"session/load", R"({"sessionId":"a/b","cwd":"/w","mcpServers":[]})", gate},
        {"session/resume", R"({"sessionId":"s","cwd":7})",
         R"({"code":-32602,"message":"Invalid params","data":"invalid type: integer `7`, expected a string"})"},
        {"session/resume", R"({"sessionId":"s","cwd":"relative"})", gate},
        {"session/prompt", R"({"sessionId":"s"})",
         R"({"code":-32602,"message":"Invalid params","data":"missing field `prompt`"})"},
        {"session/prompt", R"({"sessionId":"unknown","prompt":[]})", gate},
        {"session/list", R"({})", R"({"sessions":[]})"},
    };
    // Initialize goes first and shifts the answers by one: nine cases give ten answers, and case 0
    // is checked against answers[1].
    std::vector<std::pair<std::string, Json>> requests = {{"initialize", Json::parse(R"({"protocolVersion":1})")}};
    for (const auto& [method, params, expected] : cases) requests.emplace_back(method, Json::parse(params));
    auto ex = drive(profile, requests);
    ASSERT_EQ(ex.answers.size(), cases.size() + 1);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(ex.answers[i + 1], std::get<2>(cases[i])) << std::get<0>(cases[i]) << " " << std::get<1>(cases[i]);
    }
    EXPECT_FALSE(fs::exists(dir / "sessions")) << "no session was created";
}

// The agent's end of the pair, which fails as a broken transport once the client
// has gone, so that serving ends with an error.
class BreaksWhenDropped final : public jsonrpc::Duplex {
public:
    explicit BreaksWhenDropped(std::unique_ptr<jsonrpc::Duplex> inner) : inner_(std::move(inner)) {}
    // The inner end reports a departed peer as a read of 0 bytes, the orderly end; that becomes a
    // connection_reset exception here, while reads that carry data pass through unchanged.
    asio::awaitable<std::size_t> read_some(char* data, std::size_t size) override {
        const std::size_t n = co_await inner_->read_some(data, size);
        if (n == 0) throw std::system_error(std::make_error_code(std::errc::connection_reset));
        co_return n;
    }
    asio::awaitable<void> write(std::string_view bytes) override { co_await inner_->write(bytes); }
    void close() override { inner_->close(); }

private:
    std::unique_ptr<jsonrpc::Duplex> inner_;
};

// Breaks the transport while three sessions are open, then checks that the running prompt was
// stopped, that both MCP servers were asked to close within the time limit, and that the
// transport's error is returned.
TEST(AgentServer, ShutdownEndsEverySessionThenReturnsTheError) {
    using axtest::FakeLlm;
    using namespace std::chrono_literals;
    TempDir dir;
    EnvGuard env;
    env.set("AX_CLAUDE_DATA_DIR", (dir / "data").string());
    LogCapture log;
    testsupport::PeerProcess mcp({"node", (source_dir() / "tests/peers/mcp/http_fixture.mjs").string()});
    const std::string mcp_base = "http://127.0.0.1:" + std::to_string(Json::parse(mcp.first_line())["port"].get<int>());
    FakeLlm model;
    // The one queued reply stays open without finishing, which keeps the prompt running until the
    // agent drops the connection.
    model.push(FakeLlm::Reply{200, {FakeLlm::hold()}});
    env.set("VOREL_ANTHROPIC_BASE_URL", model.base_url());
    ASSERT_TRUE(vorel_agent::claude::write_claude_env_file(dir / "cfg", "sk-test", std::nullopt));
    auto profile = std::make_shared<vorel_agent::claude::ClaudeProfile>(
        true, std::make_shared<ax_acp::WorkspaceTools>(), vorel_agent::claude::ClaudeAuth{std::nullopt, dir / "cfg"});
    fs::create_directories(dir / "w");

    // error stays empty if the agent ends normally and journal stays null if it cannot be fetched;
    // the assertions after the run fail in either case.
    struct Outcome {
        std::vector<std::string> answers;
        std::optional<jsonrpc::Error> error;
        std::chrono::steady_clock::duration shutdown{};
        Json journal;
    };
    auto body = [&]() -> asio::awaitable<Outcome> {
        auto ex = co_await asio::this_coro::executor;
        auto [agent_end, client_end] = jsonrpc::memory_pair(ex);
        auto done = std::make_shared<ax_acp::CancelToken>();
        auto result = std::make_shared<util::Expected<void, jsonrpc::Error>>();
        auto task = [](std::unique_ptr<jsonrpc::Duplex> end, std::shared_ptr<const ax_acp::AgentProfile> p,
                       std::shared_ptr<ax_acp::CancelToken> d,
                       std::shared_ptr<util::Expected<void, jsonrpc::Error>> out) -> asio::awaitable<void> {
            *out = co_await ax_acp::run_in_process_agent(std::move(end), std::move(p), "app", false);
            d->cancel();
        };
        asio::co_spawn(ex, task(std::make_unique<BreaksWhenDropped>(std::move(agent_end)), profile, done, result),
                       asio::detached);
        jsonrpc::Connection client(ex, std::move(client_end));
        Outcome out;
        const std::string cwd = (dir / "w").string();
        // Two sessions with one MCP server each (the second never finishes closing),
        // and a third whose prompt is still running when the client goes.
        jsonrpc::MainRoutine main = [&](jsonrpc::Connection c) -> asio::awaitable<util::Expected<void, jsonrpc::Error>> {
            const Json init = Json::parse(R"({"protocolVersion":1,"clientCapabilities":{}})");
            out.answers.push_back((co_await c.request("initialize", init)) ? "initialized" : "failed");
            std::vector<std::string> ids;
            // The empty path stands for a session without servers, so by index session 0 closes
            // normally, 1 hangs on closing, and 2 is the one that is prompted.
            for (const char* path : {"/sse/mcp", "/hang-delete/mcp", ""}) {
                Json servers = Json::array();
                if (*path) servers.push_back({{"type", "http"}, {"name", "s"}, {"url", mcp_base + path}, {"headers", Json::array()}});
                const Json params = {{"cwd", cwd}, {"mcpServers", servers}};
                auto made = co_await c.request("session/new", params);
                ids.push_back(made ? (*made)["sessionId"].get<std::string>() : "");
            }
            const Json prompt = {{"sessionId", ids[2]}, {"prompt", Json::parse(R"([{"type":"text","text":"long job"}])")}};
            // Takes the connection and the parameters by value, since this coroutine is detached
            // and may still be suspended when main has returned.
            auto ask = [](jsonrpc::Connection conn, Json params) -> asio::awaitable<void> {
                (void)co_await conn.request("session/prompt", params);
            };
            // The model holds its reply, so awaiting the prompt here would keep the client from
            // leaving.
            asio::co_spawn(ex, ask(c, prompt), asio::detached);
            asio::steady_timer tick(ex);
            // Polls for up to 250 times 20 ms, 5 s in all, until the model has received the
            // request; leaving earlier could end the client before a prompt was running.
            for (int i = 0; i < 250 && model.seen().empty(); ++i) {
                tick.expires_after(20ms);
                co_await tick.async_wait(asio::use_awaitable);
            }
            co_return util::Expected<void, jsonrpc::Error>{};
        };
        co_await client.serve(main);
        // serve has returned, so the client is gone and the time measured from here is the agent's
        // own shutdown.
        const auto dropped = std::chrono::steady_clock::now();
        co_await done->wait();
        out.shutdown = std::chrono::steady_clock::now() - dropped;
        if (!*result) out.error = result->error();
        http::Client web;
        http::Request r;
        r.url = mcp_base + "/journal";
        auto got = co_await web.send(std::move(r));
        if (got) out.journal = Json::parse(got->body);
        co_return out;
    };
    auto out = testsupport::run_async(body());

    // The connection's own error comes back, once every close is done.
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->code, -32603);
    EXPECT_EQ(out.error->data, Json("Connection reset by peer"));
    // The hanging close runs to its 2000 ms limit, less 100 ms of tolerance; a faster return would
    // mean the agent did not wait for it.
    EXPECT_GE(out.shutdown, 1900ms);
    EXPECT_LT(out.shutdown, 6s) << "each close waits 2 s at the most";
    EXPECT_TRUE(model.wait_client_closed(3000)) << "the running prompt was told to stop";
    // Both servers were closed, one after the other: a close that started after the
    // hanging one waited for its limit.
    std::map<std::string, std::int64_t> deleted;
    for (const auto& e : out.journal) {
        // An MCP session over HTTP is ended with a DELETE. A repeated one on the same path would
        // replace the earlier time, not add an entry.
        if (e["method"] == "DELETE") deleted[e["path"]] = e["at"];
    }
    ASSERT_EQ(deleted.size(), 2u) << out.journal.dump();
    // The order of the closes is not fixed. If the hanging one starts at 0 ms, the other follows
    // at about 2000 ms; if it starts second, there is no gap to measure.
    if (deleted["/hang-delete/mcp"] < deleted["/sse/mcp"]) {
        EXPECT_GE(deleted["/sse/mcp"] - deleted["/hang-delete/mcp"], 1900);
    }
    const auto lines = log.lines();
    // Both servers are named s, so the count is what shows that just one of them ran into the
    // limit.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) {
                                return l == "WARN ax_mcp: closing the MCP server `s` did not finish within 2000 ms";
                            }),
              1);
    EXPECT_EQ(out.answers.front(), "initialized");
}

}  // namespace
