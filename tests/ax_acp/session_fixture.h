// The fixture of the session tests: the scripted model service, an agent on a
// temporary data folder with a test profile, and a host double that records what
// the agent sends and answers permission questions.
#pragma once

#include <functional>
#include <future>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>
#include <fmt/format.h>

#include "ax_acp/agent/agent.h"
#include "runtime/blocking.h"
#include "ax_acp/agent/ids.h"
#include "ax_acp/agent/live_sessions.h"
#include "ax_acp/agent/prompt.h"
#include "ax_acp/agent/session_mcp.h"
#include "ax_acp/workspace/paths.h"
#include "ax_mcp/builtin.h"
#include "fake_llm.h"
#include "host_client.h"
#include "peers_support.h"
#include "process/run.h"
#include "runtime/asio_runtime.h"
#include "support.h"
#include "util/utf8.h"

namespace axtest {

using namespace ax_acp;
using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Runs a coroutine on the shared runtime and blocks the calling thread for its result; an
// exception inside it is rethrown by get(). Call it from a test thread and not from a runtime
// thread, which would block a thread the coroutine may need. The strand keeps the coroutine's own
// steps from running at the same time.
template <class T>
T await(asio::awaitable<T> a) {
    return asio::co_spawn(asio::make_strand(runtime::io_context()), std::move(a), asio::use_future).get();
}

// The host on the in-memory pair, with lookups by session and kind.
struct Host {
    TestHost test_host;
    std::shared_ptr<ClientConnection> conn;
    Host() {
        test_host.set_fallback_permission(PermissionAnswer::select("allow_once"));
        conn = test_host.client();
    }
    // Every later question is answered with `option_id`.
    void choose(const std::string& option_id) { test_host.set_fallback_permission(PermissionAnswer::select(option_id)); }
    std::vector<json> questions() const { return test_host.questions(); }
    size_t question_count() const { return questions().size(); }
    // The kinds of the updates for one session, in order.
    std::vector<std::string> kinds(const std::string& id) const {
        std::vector<std::string> out;
        for (const auto& u : test_host.updates())
            if (u["sessionId"] == id) out.push_back(u["update"]["sessionUpdate"].get<std::string>());
        return out;
    }
    // Returns just the inner "update" objects, without the session id wrapper, so tests can
    // compare their dumped text directly.
    std::vector<json> of(const std::string& id, const std::string& kind) const {
        std::vector<json> out;
        for (const auto& u : test_host.updates())
            if (u["sessionId"] == id && u["update"]["sessionUpdate"] == kind) out.push_back(u["update"]);
        return out;
    }
};

// What the protocol's own schema (checked by the ACP SDK's JSON schema) finds wrong
// with every update and permission question the host received: "[]" when nothing.
inline std::string schema_complaints(const Host& host) {
    // Each recorded payload is wrapped again as a JSON-RPC message, one per line. Updates are
    // notifications and carry no id, while permission questions are requests and get ids counted
    // from 1.
    std::string lines;
    for (const auto& u : host.test_host.updates()) {
        json msg = {{"jsonrpc", "2.0"}, {"method", "session/update"}, {"params", u}};
        lines += msg.dump() + "\n";
    }
    int id = 0;
    for (const auto& q : host.questions()) {
        json msg = {{"jsonrpc", "2.0"}, {"id", ++id}, {"method", "session/request_permission"}, {"params", q}};
        lines += msg.dump() + "\n";
    }
    process::Command check{.program = testsupport::node_program(),
                           .args = {(testsupport::peers_dir() / "acp" / "check_lines.mjs").string()},
                           .in = process::Stdio::Pipe};
    process::RunOptions options;
    options.timeout = std::chrono::seconds(60);
    options.input = lines;
    auto out = await(process::run(check, options));
    // A failed run returns text that can't equal "[]", so a checker that did not start makes the
    // calling test fail instead of passing unnoticed.
    return out ? out->out : "check failed: " + out.error();
}

// "boom" throws from its blocking step, as a faulty tool might.
struct ThrowingTool : ToolSet {
    // The tool is not advertised to the model, yet handles() accepts "boom", so a scripted answer
    // can still call it.
    std::vector<json> definitions() const override { return {}; }
    bool handles(std::string_view name) const override { return name == "boom"; }
    ToolCallDescription describe(std::string_view, const json&, const SessionRoots&) const override { return {"boom"}; }
    asio::awaitable<Result<ToolOutput>> call(const TurnContext&, std::string, std::string, json) const override {
        auto step = []() -> int { throw std::runtime_error("exploded"); };
        // The exception crosses from the blocking step into this coroutine at the co_await, so the
        // return below is not reached and the caller has to deal with the throw.
        co_await runtime::blocking(std::move(step));
        co_return ToolOutput::from_text("", false);
    }
};

struct Profile : AgentProfile {
    // Empty by default. A test that wants built-in servers fills this in on the fixture's profile.
    std::vector<std::shared_ptr<ax_mcp::BuiltinMcpServer>> builtins;
    AgentInfo info() const override { return {"axt", "Axt", "1.0", "AXT", "axt", "m0"}; }
    std::vector<std::shared_ptr<ax_mcp::BuiltinMcpServer>> builtin_mcp_servers() const override { return builtins; }
    // The "path" member of a result's structured content.
    std::vector<std::string> mcp_call_paths(const BridgedTool&, const json& structured) const override {
        if (structured.is_object() && structured.contains("path")) return {structured["path"].get<std::string>()};
        return {};
    }
    std::string system_prompt(const SystemPromptContext& c) const override {
        // Makes the prompt's inputs visible in the request body, for example "app in /w", so a
        // test can search for them there.
        return c.host_label + " in " + c.cwd.string();
    }
    std::vector<std::shared_ptr<ToolSet>> tool_sets() const override { return {std::make_shared<ThrowingTool>()}; }
    std::vector<AvailableCommand> slash_commands(const std::shared_ptr<McpBridge>&) const override {
        return {{"models", "List models", std::nullopt}, {"ask", "Ask", std::string("question")}};
    }
    std::optional<std::string> answer_command(const std::string& text, const CommandContext& c) const override {
        // The comparison ignores surrounding white space, but the answer quotes the text as
        // received: "  /models" gives "[  /models] m1: m1 m2 m3". Returning nullopt means the text
        // is not a command this profile answers.
        if (util::trim_white_space(text) != "/models") return std::nullopt;
        std::string out = "[" + text + "] " + c.model + ":";
        for (const auto& m : c.models) out += " " + m;
        return out;
    }
};

// Builds only the JSON of one streamed piece. FakeLlm::events takes it as it is, while a test that
// writes a raw reply adds the "data: " prefix and the blank line itself.
inline std::string chunk(const std::string& text, std::optional<std::string> finish = std::nullopt) {
    json choice = {{"delta", json{{"content", text}}}};
    if (finish) choice["finish_reason"] = *finish;
    return json{{"choices", json::array({choice})}}.dump();
}

inline std::vector<json> text_prompt(const std::string& t) { return {json{{"type", "text"}, {"text", t}}}; }


// Members are destroyed in reverse order, so the fixture lets go of its agent before the model
// server, the environment guard and the data folder go away.
struct Fixture {
    axtest::TempDir dir;
    axtest::EnvGuard env;
    FakeLlm server;
    std::shared_ptr<BuiltinAgent> agent;
    std::shared_ptr<Host> host = std::make_shared<Host>();

    // The environment must be complete before the agent is built on the last line. The names in
    // the loop are unset so that the developer's own settings don't change the results.
    Fixture() {
        for (const char* n : {"AXT_PROVIDER", "AXT_BASE_URL", "VELT_API_KEY", "OPENAI_MODEL", "AXT_COMMAND_TIMEOUT_SECS"})
            env.set(n, std::nullopt);
        env.set("AXT_DATA_DIR", (dir / "data").string());
        env.set("AXT_MODEL", "m1");
        env.set("AXT_MODELS", "m1,m2,m3");
        env.set("OPENAI_API_KEY", "k");
        env.set("OPENAI_BASE_URL", server.base_url());
        agent = fresh_agent();
    }
    Fixture(const Fixture&) = delete;
    // Although declared below the constructor, this is initialised before the constructor body
    // runs, so fresh_agent() can already use it there.
    std::shared_ptr<Profile> profile = std::make_shared<Profile>();
    // Stands in for a restart: the new agent has the same profile and data folder but none of the
    // previous agent's live sessions.
    std::shared_ptr<BuiltinAgent> fresh_agent() { return build_agent(profile, false, "app"); }

    // session/new in its calling order, up to the answer.
    std::string create(const std::string& cwd, std::vector<std::string> dirs = {}, json mcp_servers = json::array()) {
        // A path that fails validation marks the test as failed but does not stop this function.
        EXPECT_TRUE(validate_session_paths(cwd, dirs));
        std::vector<fs::path> roots;
        for (auto& d : dirs) roots.push_back(absolutize_path(d));
        const std::string id = new_uuid_id();
        auto bridge = await(connect_session_mcp(agent, std::move(mcp_servers)));
        // The session must be live before it is saved, because persist_session is given just the
        // id and has to find the record through the agent.
        insert_live_session(*agent, id,
                            new_session(absolutize_path(cwd), roots, current_model_id(*agent), agent->default_auto_approve, bridge));
        await(persist_session(agent, id));
        return id;
    }

    // Returns at once with a future, so a test can cancel, close or send other prompts while this
    // one is still running.
    std::future<util::Expected<PromptAnswer, Error>> start_prompt(const std::string& id, std::vector<json> blocks) {
        return asio::co_spawn(asio::make_strand(runtime::io_context()),
                              handle_prompt(agent, PromptRequest{id, std::move(blocks)}, host->conn), asio::use_future);
    }
    PromptAnswer prompt(const std::string& id, const std::string& text) {
        // Two layers can fail: the outer value reports an Error of the call itself, the inner
        // answer an RpcError meant for the client. An outer failure is recorded here and replaced
        // by an empty RpcError, so callers handle just the inner one.
        auto r = start_prompt(id, text_prompt(text)).get();
        EXPECT_TRUE(r);
        return r ? *r : PromptAnswer(util::unexpected(RpcError{}));
    }
    json stored(const std::string& id) { return json::parse(axtest::read_file(dir / "data" / "sessions" / (id + ".json"))); }
    bool running(const std::string& id) {
        // The lock is needed because prompts change this map and flag from runtime threads. at()
        // throws when the session is not live.
        std::lock_guard lock(agent->live_mu);
        return agent->live_sessions.at(id).prompt_running;
    }
};

// Gives "code message data" in one string. Without data the string ends in a space.
inline std::string error_text(const RpcError& e) {
    return std::to_string(e.code) + " " + e.message + " " + (e.data ? e.data->dump() : "");
}

inline bool wait_until(const std::function<bool()>& cond) {
    // Polls 500 times at 10 ms, so it gives up after about 5 seconds.
    for (int i = 0; i < 500; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace axtest
