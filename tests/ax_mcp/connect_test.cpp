/*
 * Drives the MCP client against real peers: it parses server configs, connects to node child
 * processes over stdio, calls their tools and shuts them down. Most tests run one coroutine
 * through await_sync that gathers short texts in a vector, and the expectations then compare those
 * texts by position or as a whole, so the order of the push_back calls is part of the test. The
 * peers come from everything() and fixture(), whose mode string selects a behaviour such as a hang
 * at close. Tests that check log lines install a global observer that writes into a local vector,
 * and they clear it before that vector goes out of scope.
 */
#include "ax_mcp/connect.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

#include "async_test.h"
#include "ax_mcp/bridge.h"
#include "ax_mcp/builtin.h"
#include "ax_mcp/shutdown.h"
#include "log/log.h"
#include "peers_support.h"
#include "tool_call.h"
#include "process/spawn.h"
#include "runtime/asio_runtime.h"
#include "runtime/background.h"
#include "support/processes.h"

using namespace ax_mcp;
using namespace std::chrono_literals;
using testsupport::await_sync;
using testsupport::call;

namespace {

// The default limit is generous so that a slow node start does not fail a test; tests of timeouts
// pass a shorter one. The name and version reappear literally in the expected initialize request,
// so they must change together with it.
McpClientOptions options(std::chrono::milliseconds limit = 20s) {
    return McpClientOptions{.client_name = "vorel-agent", .client_version = "1.7.4", .connect_timeout = limit};
}

StdioServer everything() {
    return {"everything", testsupport::node_program(),
            {(testsupport::peers_dir() / "node_modules/@modelcontextprotocol/server-everything/dist/index.js").string(),
             "stdio"},
            {}};
}

// The mode is passed to the script and also becomes part of the server's name, which is why the
// log text expected for a hang is about `fixture-hang-close`.
StdioServer fixture(const std::string& mode, std::vector<std::pair<std::string, std::string>> env = {}) {
    return {"fixture-" + mode, testsupport::node_program(),
            {(testsupport::peers_dir() / "mcp/fixture_server.mjs").string(), mode}, std::move(env)};
}

using Connected = util::Expected<std::shared_ptr<ConnectedServer>, ErrorChain>;

// Folds the outcome into one string. A connection that unexpectedly succeeds yields "connected",
// so the comparison in the caller fails with a readable text. The lambda captures the parameters
// by reference, which holds because await_sync returns only after the coroutine has produced its
// result.
std::string connect_error(McpServerConfig config, McpClientOptions o) {
    auto r = await_sync([&]() -> asio::awaitable<Connected> { co_return co_await connect_mcp_server(o, config); });
    return r ? "connected" : r.error().alternate();
}

}  // namespace

TEST(McpConfig, AcceptsStdioAndHttpEntriesOnly) {
    std::vector<std::string> infos;
    // The filter on level and target keeps unrelated log lines out of the exact comparison below.
    vlog::set_observer([&](vlog::Level l, std::string_view t, std::string_view m) {
        if (l == vlog::Level::Info && t == "ax_mcp") infos.emplace_back(m);
    });
    auto stdio = accept_mcp_server(Json::parse(
        R"({"name":"fs","command":"/bin/srv","args":["-a","b"],"env":[{"name":"K","value":"V"},{"name":"A","value":"1"}]})"));
    auto http = accept_mcp_server(Json::parse(
        R"({"type":"http","name":"web","url":"http://127.0.0.1:1/mcp","headers":[{"name":"X-A","value":"1"}]})"));
    // An unsupported transport is not an error to report to the caller: the entry comes back empty
    // and one info line is logged.
    auto sse = accept_mcp_server(Json::parse(R"({"type":"sse","name":"old","url":"http://x/sse","headers":[]})"));
    // The observer refers to infos by reference, so it is removed before an assertion can leave
    // the function early.
    vlog::set_observer({});
    ASSERT_TRUE(stdio && http);
    auto& s = std::get<StdioServer>(*stdio);
    EXPECT_EQ(s.command, "/bin/srv");
    EXPECT_EQ(s.args, (std::vector<std::string>{"-a", "b"}));
    // Environment entries keep the order of the config, K before A; they are not sorted.
    EXPECT_EQ(s.env, (std::vector<std::pair<std::string, std::string>>{{"K", "V"}, {"A", "1"}}));
    auto& h = std::get<HttpServer>(*http);
    EXPECT_EQ(h.headers, (std::vector<std::pair<std::string, std::string>>{{"X-A", "1"}}));
    EXPECT_FALSE(h.bearer_token);
    EXPECT_FALSE(sse);
    EXPECT_EQ(infos, (std::vector<std::string>{"ignoring MCP server of an unsupported transport"}));
}

// Names are lower-cased, and a repeated name replaces the earlier value while keeping its place:
// X-A=1, x-a=2, B=3 gives x-a=2 and then b=3. Values may hold a tab and bytes above 0x7F, but not
// a newline or 0x7F. The error for a bad value names the header and leaves the value out, so a
// token does not end up in a message.
TEST(McpConfig, HeaderNamesAndValues) {
    using H = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        H in;
        // Either the resulting pairs joined as name=value; or the text of the error, so one
        // comparison serves both outcomes.
        std::string out;
    };
    const std::vector<Case> cases = {
        {{{"X-Api-Key", "a\tb \xC3\xA9"}}, "x-api-key=a\tb \xC3\xA9;"},
        {{{"X-A", "1"}, {"x-a", "2"}, {"B", "3"}}, "x-a=2;b=3;"},
        {{{"Bad Name", "v"}}, "invalid header name `Bad Name`"},
        {{{"", "v"}}, "invalid header name ``"},
        {{{"X-Token", "secret\nvalue"}}, "invalid value for header `X-Token`"},
        {{{"X-Token", std::string("a\x7f", 2)}}, "invalid value for header `X-Token`"},
    };
    for (const auto& c : cases) {
        auto r = header_map(c.in);
        std::string got;
        if (r)
            for (auto& [k, v] : *r) got += k + "=" + v + ";";
        else
            got = r.error().alternate();
        EXPECT_EQ(got, c.out);
    }
}

TEST(McpStdio, EverythingServerEndToEnd) {
    auto texts = await_sync([&]() -> asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> out;
        auto connected = co_await connect_mcp_server(options(), everything());
        if (!connected) {
            // A failed connection leaves its error as the sole entry, which the size assertion
            // after the coroutine then prints.
            out.push_back(connected.error().alternate());
            co_return out;
        }
        auto server = *connected;
        out.push_back("version " + server->client->protocol_version());
        auto bridge = new_mcp_bridge(options());
        collect_mcp_tools(bridge, server);
        // Bridge names are built as mcp__server__tool, so a tool is looked up here by its full
        // name, while calls on the server itself use the bare one.
        out.push_back(find_mcp_tool(bridge, "mcp__everything__echo") ? "echo listed" : "echo missing");
        out.push_back(find_mcp_tool(bridge, "mcp__everything__trigger-long-running-operation")->read_only ? "long is read-only"
                                                                                                          : "long is not");
        out.push_back(co_await call(*server, "echo", R"({"message":"hi"})"));
        out.push_back(co_await call(*server, "get-sum", R"({"a":2,"b":3})"));
        out.push_back(co_await call(*server, "get-tiny-image", "{}"));
        auto structured = co_await server->client->call_tool("get-structured-content", Json::parse(R"({"location":"New York"})"), std::nullopt);
        out.push_back(mcp_result_to_text(std::move(*structured)).structured_content ? "structured" : "no structure");

        // Progress of a long call reaches its waiter.
        auto token = server->client->new_progress_token();
        // The waiter is registered before the call is awaited, so that the first notification
        // already finds it.
        auto waiter = server->client->handler()->progress_waiters->register_waiter(*progress_token(token));
        // An asio awaitable is lazy: this line builds the call, and nothing is sent until the
        // co_await further down. The token ties the server's notifications to the waiter.
        auto long_call = server->client->call_tool("trigger-long-running-operation", Json::parse(R"({"duration":0.3,"steps":3})"), token);
        using namespace asio::experimental::awaitable_operators;
        std::vector<std::string> progress;
        // The waiter and the vector are passed as pointers rather than captured, so they are
        // stored in the coroutine's own frame. The loop ends when next() comes back empty.
        auto read_progress = [](ProgressWaiter* w, std::vector<std::string>* p) -> asio::awaitable<void> {
            while (auto params = co_await w->next()) p->push_back(mcp_progress_text(*params));
        };
        // The operator finishes with whichever side completes first and cancels the other. Index 0
        // means the call was answered, with the reader still waiting for more progress; index 1
        // would mean that the progress stream ended before the answer.
        auto both = co_await (std::move(long_call) || read_progress(&waiter, &progress));
        waiter.end();
        out.push_back(both.index() == 0 ? mcp_result_to_text(std::move(*std::get<0>(both))).text : "progress ended first");
        for (auto& p : progress) out.push_back(p);

        // A call cancelled by its caller: the connection goes on.
        asio::steady_timer t(co_await asio::this_coro::executor, 100ms);
        // The operation takes 5 s and the timer 100 ms, so the timer wins with index 1 and the
        // pending call is cancelled. The echo after it shows that the connection survived.
        auto raced = co_await (server->client->call_tool("trigger-long-running-operation", Json::parse(R"({"duration":5,"steps":5})"), std::nullopt) ||
                               t.async_wait(asio::use_awaitable));
        out.push_back(raced.index() == 1 ? "cancelled" : "not cancelled");
        out.push_back(co_await call(*server, "echo", R"({"message":"after"})"));

        // tools/list_changed and the like leave the bridge alone.
        out.push_back(std::to_string(bridge.tools.size() > 5));
        // Timing starts before the bridge is closed and also covers the release of the test's own
        // reference. The bridge leaves a server open while someone else holds it, as the kept
        // server in the shutdown test shows.
        auto started = std::chrono::steady_clock::now();
        co_await close_mcp_with_timeout(std::move(bridge));
        server.reset();
        out.push_back(std::chrono::steady_clock::now() - started < 2s ? "closed quickly" : "closed slowly");
        co_return out;
    });
    ASSERT_GE(texts.size(), 12u) << texts[0];
    EXPECT_EQ(texts[0].substr(0, 8), "version ");
    EXPECT_EQ(texts[1], "echo listed");
    EXPECT_EQ(texts[2], "long is read-only");
    EXPECT_EQ(texts[3], "Echo: hi");
    EXPECT_EQ(texts[4], "The sum of 2 and 3 is 5.");
    EXPECT_NE(texts[5].find("[image: image/png]"), std::string::npos);
    EXPECT_EQ(texts[6], "structured");
    // Compares the first 35 characters, up to the D that opens the next sentence, and leaves the
    // rest of the wording to the server.
    EXPECT_EQ(texts[7].substr(0, 35), "Long running operation completed. D");
    // Three steps give 1/3, 2/3 and 3/3, shown as rounded percentages: 33, 67 and 100.
    EXPECT_EQ(texts[8], "Working\u2026 (33%)");
    EXPECT_EQ(texts[9], "Working\u2026 (67%)");
    EXPECT_EQ(texts[10], "Working\u2026 (100%)");
    EXPECT_EQ(texts[11], "cancelled");
    EXPECT_EQ(texts[12], "Echo: after");
    EXPECT_EQ(texts[13], "1");
    EXPECT_EQ(texts[14], "closed quickly");
}

// A tool result over the line limit is dropped, and the call that waited for it
// fails at once, whichever end of the line holds its id; the server stays usable.
TEST(McpStdio, AResultOverTheLineLimitFailsItsCall) {
    auto texts = await_sync([&]() -> asio::awaitable<std::vector<std::string>> {
        using namespace asio::experimental::awaitable_operators;
        std::vector<std::string> out;
        auto connected = co_await connect_mcp_server(options(), fixture("oversized"));
        if (!connected) co_return std::vector<std::string>{connected.error().alternate()};
        auto server = *connected;
        // The small tool comes last, so its answer proves that the same connection still works
        // after two dropped lines.
        for (const char* tool : {"huge", "huge-id-last", "small"}) {
            // Only a hang is caught here: the answer comes at once.
            asio::steady_timer hang(co_await asio::this_coro::executor, 120s);
            auto raced = co_await (call(*server, tool, "{}") || hang.async_wait(asio::use_awaitable));
            out.push_back(raced.index() == 0 ? std::get<0>(raced) : "no answer");
        }
        co_await close_mcp_service(std::move(server));
        co_return out;
    });
    // 67108864 bytes is 64 MiB. Both huge results must give this same text, wherever the id stands
    // in the line.
    const std::string failed = "error Internal error: message larger than the limit of 67108864 bytes";
    EXPECT_EQ(texts, (std::vector<std::string>{failed, failed, "small"}));
}

// Walks through the stages at which connecting can fail: starting the process, the handshake, the
// tool listing, and the check of the headers. Each stage has its own text, so a changed message
// shows which stage now reports the failure.
TEST(McpStdio, ConnectionFailuresCarryTheirTexts) {
    StdioServer missing{"missing", "/nonexistent/server", {}, {}};
    EXPECT_EQ(connect_error(missing, options()), "starting /nonexistent/server: No such file or directory (os error 2)");
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(connect_error(fixture("silent"), options(1s)), "no MCP handshake within 1s");
    // The default limit is 20 s, so finishing within 5 s shows that the 1 s passed in was the one
    // applied.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    // The handshake must finish inside the same bound, and node alone can take
    // seconds to start on a loaded machine.
    EXPECT_EQ(connect_error(fixture("hang-list"), options(5s)), "tools/list timed out");
    // These two fail by an answer or by the death of the server, not by a timeout, so the default
    // limit is enough.
    EXPECT_EQ(connect_error(fixture("bad-version"), options()),
              "MCP handshake failed: unsupported protocol version `1999-01-01`");
    EXPECT_EQ(connect_error(fixture("die-on-list"), options()),
              "tools/list failed: Internal error: response to `tools/list` never received: oneshot canceled");
    // Nothing has to listen on this port: the invalid header is reported instead of a connection
    // error.
    EXPECT_EQ(connect_error(HttpServer{"web", "http://127.0.0.1:1/mcp", {{"Bad Name", "x"}}, std::nullopt}, options()),
              "invalid header name `Bad Name`");
}

TEST(McpStdio, PagesVersionsAndTheInitializeRequest) {
    // The process id keeps test processes that run at the same time from writing to one log.
    std::string log = "/tmp/vorel-mcp-fixture-" + std::to_string(::getpid());
    auto logged_pages = fixture("pages", {{"FIXTURE_LOG", log}});
    auto r = await_sync([&]() -> asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> out;
        auto paged = co_await connect_mcp_server(options(), logged_pages);
        // The listing is followed across pages and joined in order, so the tools of later pages
        // come after a1 and a2.
        for (auto& t : (*paged)->tools) out.push_back(t["name"]);
        auto old = co_await connect_mcp_server(options(), fixture("old-version"));
        // The client offers 2026-07-28 but adopts the older version the server answers with,
        // unlike 1999-01-01, which the failure test sees refused.
        out.push_back((*old)->client->protocol_version());
        co_await close_mcp_service(std::move(*paged));
        co_await close_mcp_service(std::move(*old));
        co_return out;
    });
    EXPECT_EQ(r, (std::vector<std::string>{"a1", "a2", "b1", "c1", "2025-06-18"}));
    std::ifstream in(log);
    std::string first;
    std::getline(in, first);
    // The comparison is on the raw line, so the order of the keys and the first id, 0, matter too.
    // The initialized notification has to be the very next line, ahead of the request for the
    // tools.
    EXPECT_EQ(first, R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2026-07-28","capabilities":{},"clientInfo":{"name":"vorel-agent","version":"1.7.4"}}})");
    std::string second;
    std::getline(in, second);
    EXPECT_EQ(second, R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    ::unlink(log.c_str());
}

// The first half checks what the client answers when the server asks; the second checks that a
// burst of progress larger than a waiter's room of sixteen loses nothing and does not block the
// connection for good.
TEST(McpStdio, ServerRequestsAndSeventeenProgressNotifications) {
    auto r = await_sync([&]() -> asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> out;
        auto s = *co_await connect_mcp_server(options(), fixture("requests"));
        // The fixture returns the client's replies as one JSON object keyed by method, which is
        // parsed after the coroutine ends.
        out.push_back(co_await call(*s, "ask", "{}"));
        auto token = s->client->new_progress_token();
        auto waiter = s->client->handler()->progress_waiters->register_waiter(*progress_token(token));
        using namespace asio::experimental::awaitable_operators;
        auto running = s->client->call_tool("progress", Json::object(), token);
        asio::steady_timer t(co_await asio::this_coro::executor, 300ms);
        // Racing the call against a timer gives the notifications 300 ms to arrive while the queue
        // is not being read. The waiter stays registered whichever side wins, so they can still be
        // read afterwards.
        co_await (std::move(running) || t.async_wait(asio::use_awaitable));  // 17 sent, nobody reads
        int got = 0;
        // The count bounds the loop, because a waiter that is still registered would go on waiting
        // for an eighteenth. An early end breaks out and shows up as a smaller number.
        while (got < 17) {
            auto p = co_await waiter.next();
            if (!p) break;
            ++got;
        }
        out.push_back("progress " + std::to_string(got));
        out.push_back(co_await call(*s, "release", "{}"));
        co_await close_mcp_service(std::move(s));
        co_return out;
    });
    ASSERT_EQ(r.size(), 3u);
    auto answers = Json::parse(r[0]);
    EXPECT_EQ(answers["ping"].dump(), "{}");
    EXPECT_EQ(answers["roots/list"].dump(), R"({"roots":[]})");
    // -32601 is the JSON-RPC code for an unknown method, and the message is the method's name.
    // Elicitation gets a normal result that declines instead of an error.
    EXPECT_EQ(answers["sampling/createMessage"].dump(), R"({"error":{"code":-32601,"message":"sampling/createMessage"}})");
    EXPECT_EQ(answers["elicitation/create"].dump(), R"({"action":"decline"})");
    EXPECT_EQ(answers["vendor/unknown"].dump(), R"({"error":{"code":-32601,"message":"vendor/unknown"}})");
    EXPECT_EQ(r[1], "progress 17");
    EXPECT_EQ(r[2], "released");
}

// The bridge closes the servers that it alone still holds, one after another and each within
// close_timeout, and leaves a server with another holder running.
TEST(McpShutdown, ClosesWhatOnlyTheBridgeHoldsAndBoundsHangs) {
    std::vector<std::string> warnings;
    vlog::set_observer([&](vlog::Level l, std::string_view t, std::string_view m) {
        if (l == vlog::Level::Warn && t == "ax_mcp" && m.find("did not finish") != std::string_view::npos)
            warnings.emplace_back(m);
    });
    auto r = await_sync([&]() -> asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> out;
        auto o = options();
        // A short limit keeps the test quick; it also appears in the expected warning as 500 ms.
        o.close_timeout = 500ms;
        auto t0 = std::chrono::steady_clock::now();
        co_await close_mcp_with_timeout(new_mcp_bridge(o));
        out.push_back(std::chrono::steady_clock::now() - t0 < 50ms ? "empty at once" : "empty slow");

        auto bridge = new_mcp_bridge(o);
        auto a = *co_await connect_mcp_server(o, fixture("hang-close"));
        auto b = *co_await connect_mcp_server(o, fixture("hang-close"));
        auto kept = *co_await connect_mcp_server(o, fixture("pages"));
        collect_mcp_tools(bridge, a);
        collect_mcp_tools(bridge, b);
        collect_mcp_tools(bridge, kept);
        // Dropping these two references leaves the bridge as the holder of both hanging servers,
        // while kept stays shared with the test.
        a.reset();
        b.reset();
        t0 = std::chrono::steady_clock::now();
        co_await close_mcp_with_timeout(std::move(bridge));
        auto took = std::chrono::steady_clock::now() - t0;
        // Two hangs at 500 ms each; the default limit of 2 s each would take 4 s, and the
        // slack past 1 s is only for a machine whose cores are all busy.
        out.push_back(took >= 900ms && took < 3s ? "two hangs bounded" : "took " + std::to_string(took.count()));
        out.push_back(kept->client->ended() ? "kept was closed" : "kept still open");
        // Passed as a copy, not moved, because the client is still queried and closed a second
        // time below.
        co_await close_mcp_service(kept);
        out.push_back(kept->client->ended() ? "kept closed now" : "kept still open");
        t0 = std::chrono::steady_clock::now();
        co_await close_mcp_service(kept);
        out.push_back(std::chrono::steady_clock::now() - t0 < 50ms ? "second close at once" : "second close slow");
        co_return out;
    }, 2);
    vlog::set_observer({});
    EXPECT_EQ(r, (std::vector<std::string>{"empty at once", "two hangs bounded", "kept still open", "kept closed now",
                                           "second close at once"}));
    // One warning for each hanging server; closing kept must not add a third.
    EXPECT_EQ(warnings.size(), 2u);
    if (!warnings.empty()) {
        EXPECT_EQ(warnings[0], "closing the MCP server `fixture-hang-close` did not finish within 500 ms");
    }
}

namespace {

// Builds three entries: one that works, one whose factory has no config to give, and one whose
// name the client also uses. The two that could start a server share the counter, so a total of 1
// proves that the factory of clash never ran. The caller's int must outlive the entries, since the
// factories keep a pointer to it.
std::vector<std::shared_ptr<BuiltinMcpServer>> make_entries(const asio::any_io_executor& ex, int* made) {
    auto counted = [made]() -> std::optional<McpServerConfig> {
        ++*made;
        return fixture("pages");
    };
    return {std::make_shared<BuiltinMcpServer>(ex, "paged", counted),
            std::make_shared<BuiltinMcpServer>(ex, "absent", []() -> std::optional<McpServerConfig> { return std::nullopt; }),
            std::make_shared<BuiltinMcpServer>(ex, "clash", counted)};
}

}  // namespace

TEST(McpBuiltin, TriedOnceSharedAndSkippedForClientNames) {
    const std::vector<std::string> client_names = {"clash"};
    std::vector<std::string> infos;
    vlog::set_observer([&](vlog::Level l, std::string_view t, std::string_view m) {
        if (l == vlog::Level::Info && t == "ax_mcp") infos.emplace_back(m);
    });
    int made = 0;
    auto r = await_sync([&]() -> asio::awaitable<std::vector<std::string>> {
        auto ex = co_await asio::this_coro::executor;
        std::vector<std::string> out;
        auto entries = make_entries(ex, &made);
        auto first = new_mcp_bridge(options());
        // Connects the same entries into two bridges. The second round must reuse the outcome of
        // the first: no new factory call, no repeated log line, and the same server object.
        co_await connect_builtin_mcp_servers(entries, client_names, first);
        auto second = new_mcp_bridge(options());
        co_await connect_builtin_mcp_servers(entries, client_names, second);
        // The paged fixture offers four tools (a1, a2, b1, c1), so both bridges report 4.
        out.push_back(std::to_string(first.tools.size()) + " " + std::to_string(second.tools.size()));
        out.push_back(first.servers.at(0) == second.servers.at(0) ? "shared" : "not shared");
        co_await close_mcp_with_timeout(std::move(first));
        co_await close_mcp_with_timeout(std::move(second));
        // Closing covers the entries that never connected as well, here absent and clash.
        for (auto& e : entries) co_await e->close();
        co_return out;
    });
    vlog::set_observer({});
    EXPECT_EQ(made, 1);
    EXPECT_EQ(r, (std::vector<std::string>{"4 4", "shared"}));
    // Two rounds over the entries still give one line for each entry tried, and none for the
    // skipped clash.
    EXPECT_EQ(infos, (std::vector<std::string>{"built-in MCP server `paged` available",
                                               "built-in MCP server `absent` is not available"}));
}

TEST(McpShutdown, AServerItsCloseGaveUpOnIsEndedWithTheApplicationsTasks) {
    // Runs the work on the application's own runtime instead of a test loop, because the
    // background tasks checked below belong to that runtime. The get() blocks the calling thread
    // until the work is done.
    auto on_runtime = [](auto work) { return asio::co_spawn(runtime::io_context(), std::move(work), asio::use_future).get(); };
    // Passed as an extra argument, the mark makes the child findable by its command line, and the
    // process id keeps it unique to this run.
    const std::string mark = "vorel-close-gave-up-" + std::to_string(::getpid());
    StdioServer server = fixture("hang-close");
    server.args.push_back(mark);
    // Taken as a baseline, so that tasks already running do not disturb the comparison.
    const auto before = runtime::background_tasks().size();
    auto connected = on_runtime(connect_mcp_server(options(), server));
    ASSERT_TRUE(connected);
    on_runtime((*connected)->client->close(200ms));
    // Serving ended but the server did not: the end of its group goes on as one of
    // the application's tasks, and ending those ends the server while the client
    // that started it is still held.
    EXPECT_EQ(runtime::background_tasks().size(), before + 1);
    EXPECT_EQ(testsupport::processes_naming(mark), 1u);
    EXPECT_TRUE(runtime::end_background_tasks(30s));
    EXPECT_TRUE(testsupport::no_process_names(mark));
}
