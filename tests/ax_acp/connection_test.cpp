/*
 * Runs the ACP message layer end to end against real child processes, in both roles. A client
 * talks to a Node agent over a child's pipes, and a Node client drives the agent binary named by
 * ACP_TEST_AGENT. In the client test the handlers are registered first, then serve() runs the
 * conversation, and both write strings into one shared Seen whose order is the thing under test.
 * Two further tests cover a program that cannot start and a closed child whose clean-up goes on in
 * background tasks.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <asio/this_coro.hpp>

#include "async_test.h"
#include "ax_acp/child_transport.h"
#include "ax_acp/protocol.h"
#include "jsonrpc/connection.h"
#include "log/log.h"
#include "peers_support.h"
#include "process/run.h"
#include "runtime/asio_runtime.h"
#include "runtime/background.h"
#include "support/processes.h"

using jsonrpc::Connection;
using jsonrpc::Error;
using jsonrpc::Json;
using jsonrpc::Result;
using jsonrpc::Run;
using testsupport::await_sync;

namespace {

acp::ChildProgram sdk_agent() {
    return {.program = testsupport::node_program(),
            .args = {(testsupport::peers_dir() / "acp" / "sdk_agent.mjs").string()}};
}

// The client test expects the agent to report this clientInfo back, so a change of name or version
// here must be repeated in its expected events.
Json initialize_params() {
    return Json::parse(R"({"protocolVersion":1,
        "clientCapabilities":{"fs":{"readTextFile":true,"writeTextFile":true},"terminal":false},
        "clientInfo":{"name":"vorel-app","version":"1.0.0"}})");
}

// A prompt is an array of content blocks, here a single text block. The text steers the peer:
// "hello" gets a full turn, "exit" leaves the request unanswered.
Json prompt_params(const std::string& session, const std::string& text) {
    Json p = Json::object();
    p["sessionId"] = session;
    p["prompt"] = Json::array({Json::object({{"type", "text"}, {"text", text}})});
    return p;
}

// Handlers and the conversation body push into the same events vector, so its order is the order
// in which the client saw things happen.
struct Seen {
    std::vector<std::string> events;
    std::vector<std::string> stderr_lines;
};

}  // namespace

TEST(AcpClient, TalksToTheSdkAgentOverAChildProcess) {
    Seen seen;
    vlog::set_observer([&seen](vlog::Level, std::string_view target, std::string_view message) {
        if (target == "ax_acp_bridge::client") seen.stderr_lines.emplace_back(message);
    });
    auto result = await_sync([&]() -> asio::awaitable<util::Expected<void, Error>> {
        auto ex = co_await asio::this_coro::executor;
        // A failed start is reported here, before any connection exists. On success the transport
        // is moved into the Connection, which owns it from then on.
        auto transport = acp::start_child_transport(ex, sdk_agent());
        EXPECT_TRUE(transport);
        Connection conn(ex, std::move(*transport));
        // The handlers copy this pointer, so they reach the test's record without referring to a
        // local of this coroutine.
        Seen* s = &seen;
        conn.on_notification(acp::client_method::session_update, Run::Inline,
                             [s](Json p, Connection) -> asio::awaitable<void> {
                                 s->events.push_back("update " + p["update"]["content"]["text"].get<std::string>());
                                 co_return;
                             });
        // The agent echoes the outcome given here, and the file text given below, in its last
        // update. Both handlers' replies are thereby checked on the far side too.
        conn.on_request(acp::client_method::session_request_permission, Run::Task,
                        [s](Json p, Connection) -> asio::awaitable<Result> {
                            s->events.push_back("permission " + p["toolCall"]["title"].get<std::string>());
                            co_return Json::parse(R"({"outcome":{"outcome":"selected","optionId":"allow"}})");
                        });
        conn.on_request(acp::client_method::fs_read_text_file, Run::Task,
                        [s](Json p, Connection) -> asio::awaitable<Result> {
                            s->events.push_back("read " + p["path"].get<std::string>());
                            co_return Json::parse(R"({"content":"file text"})");
                        });
        co_return co_await conn.serve([s](Connection c) -> asio::awaitable<util::Expected<void, Error>> {
            auto init = co_await c.request(acp::agent_method::initialize, initialize_params());
            std::string ids;
            // A blank follows each id, so three methods give "first second third " with the
            // trailing blank that the expectation keeps.
            for (auto& m : (*init)["authMethods"]) ids += m["id"].get<std::string>() + " ";
            s->events.push_back("auth " + ids);
            s->events.push_back("clientInfo " + (*init)["_meta"]["sawClientInfo"].dump());
            Json new_params = Json::object();
            // The folder comes back in the session id, "session-in-/tmp", and in the title of the
            // permission question.
            new_params["cwd"] = "/tmp";
            new_params["mcpServers"] = Json::array();
            auto session = co_await c.request(acp::agent_method::session_new, new_params);
            std::string id = (*session)["sessionId"];
            s->events.push_back("session " + id);
            auto answer = co_await c.request(acp::agent_method::session_prompt, prompt_params(id, "hello"));
            s->events.push_back("answer " + (*answer)["stopReason"].get<std::string>() + " " +
                                (*answer)["_meta"]["schemaErrors"].dump());
            // -32601 is JSON-RPC's "method not found". The error must leave the connection usable,
            // since another request follows on it.
            auto unknown = co_await c.request("vorel/unknown", Json::object());
            s->events.push_back("unknown " + std::to_string(unknown.error().code));
            // No answer comes to this prompt. The pending request has to end with an error instead
            // of waiting forever, and that error becomes the result of the body.
            auto gone = co_await c.request(acp::agent_method::session_prompt, prompt_params(id, "exit"));
            s->events.push_back(gone.error().display());
            co_return util::unexpected(gone.error());
        });
    });
    // The observer refers to the local `seen`, so it is removed before the first ASSERT that could
    // leave the test.
    vlog::set_observer({});
    ASSERT_FALSE(result);
    EXPECT_EQ(seen.events, (std::vector<std::string>{
                               "auth first second third ", "clientInfo {\"name\":\"vorel-app\",\"version\":\"1.0.0\"}",
                               "session session-in-/tmp", "update one", "update two", "update three", "permission `ls` in /tmp", "read /tmp/example.txt",
                               "update permission {\"outcome\":\"selected\",\"optionId\":\"allow\"} file \"file text\"",
                               "answer end_turn []", "unknown -32601",
                               "Internal error: response to `session/prompt` never received: oneshot canceled"}));
}

// The failure comes back from the start call itself, as the system's text with errno in brackets;
// 2 is ENOENT.
TEST(AcpClient, StartFailureCarriesTheSystemText) {
    acp::ChildProgram missing{.program = "/nonexistent/agent"};
    auto r = await_sync([&missing]() -> asio::awaitable<std::string> {
        auto t = acp::start_child_transport(co_await asio::this_coro::executor, missing);
        co_return t ? std::string("started") : t.error();
    });
    EXPECT_EQ(r, "No such file or directory (os error 2)");
}

TEST(AcpClient, AClosedChildsEndIsOneOfTheApplicationsTasks) {
    using namespace std::chrono_literals;
    // A child that ignores the end of its input and SIGTERM, with a grace longer than
    // the test: only the application's end can cut it short.
    const std::string mark = "vorel-stubborn-agent-" + std::to_string(::getpid());
    // With `sh -c`, the argument after the script becomes $0. The script ignores it, but it puts
    // the mark on the command line, where the process search finds it; the pid keeps parallel runs
    // apart.
    acp::ChildProgram stubborn{.program = "/bin/sh",
                               .args = {"-c", "trap '' TERM; while :; do sleep 1; done", mark},
                               .grace = std::chrono::minutes(10)};
    // Other tasks may already be running, so only the difference is checked.
    const auto before = runtime::background_tasks().size();
    auto transport = acp::start_child_transport(runtime::io_context().get_executor(), stubborn);
    ASSERT_TRUE(transport);
    (*transport)->close();
    // Dropping the last handle held here must not take the two tasks with it; they have to outlive
    // the transport.
    transport->reset();
    // Its standard error log and its end.
    EXPECT_EQ(runtime::background_tasks().size(), before + 2);
    // At least one: for a moment after each fork the shell's child that is about
    // to become `sleep` still carries the shell's command line.
    EXPECT_GE(testsupport::processes_naming(mark), 1u);
    // Thirty seconds is far below the ten minutes of grace, so waiting the grace out could not
    // make this pass.
    EXPECT_TRUE(runtime::end_background_tasks(30s));
    EXPECT_TRUE(testsupport::no_process_names(mark));
}

TEST(AcpAgent, TheSdkClientDrivesAnAgentBuiltOnTheEngine) {
    // The script gets the agent's path as its argument and prints one JSON report. Its standard
    // error is inherited, which keeps diagnostics out of the output parsed below.
    process::Command command{.program = testsupport::node_program(),
                             .args = {(testsupport::peers_dir() / "acp" / "sdk_client.mjs").string(), ACP_TEST_AGENT},
                             .err = process::Stdio::Inherit};
    process::RunOptions options;
    options.timeout = std::chrono::seconds(60);
    auto out = await_sync([&]() -> asio::awaitable<util::Expected<process::RunResult, std::string>> {
        co_return co_await process::run(command, options);
    });
    ASSERT_TRUE(out);
    auto seen = Json::parse(out->out);
    // The key is present only when the script failed, and its text is then shown with the test's
    // failure.
    EXPECT_FALSE(seen.contains("failure")) << seen.value("failure", "");
    EXPECT_EQ(seen["schemaErrors"].dump(), "[]");
    EXPECT_EQ(seen["initialize"]["protocolVersion"], 1);
    EXPECT_EQ(seen["sessionId"], "s-1");
    EXPECT_EQ(seen["updates"].dump(), R"(["one","two","chose allow"])");
    EXPECT_EQ(seen["permissionQuestions"].dump(), R"(["`ls` in /tmp"])");
    EXPECT_EQ(seen["stopReason"], "end_turn");
    EXPECT_EQ(seen["unknown"]["code"], -32601);
    // The error's data must name the method that was asked for, besides carrying the code.
    EXPECT_EQ(seen["unknown"]["data"].dump(), R"({"method":"_vorel/unknown"})");
}
