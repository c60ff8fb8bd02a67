// A session's MCP servers and the model's MCP tool calls against real servers over
// standard input and output: the reference "everything" server (behind a tap that
// records what reaches it) and a fixture built on the MCP SDK.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "ax_acp/agent/session_end.h"
#include "ax_acp/tools/mcp_call.h"
#include "runtime/task_group.h"
#include "session_fixture.h"

namespace {

using namespace axtest;
using namespace std::chrono_literals;

// Node runs the tap, and the real server's script and its `stdio` argument follow as the tap's own
// arguments. The tests read the file named by TAP_LOG back as one JSON message per line. The
// entry's name becomes the middle part of the tool names, as in `mcp__everything__echo`.
json everything_entry(const std::string& tap_log) {
    const auto peers = testsupport::peers_dir();
    return json{{"name", "everything"},
                {"command", testsupport::node_program()},
                {"args", json::array({(peers / "mcp/tap.mjs").string(),
                                      (peers / "node_modules/@modelcontextprotocol/server-everything/dist/index.js").string(),
                                      "stdio"})},
                {"env", json::array({json{{"name", "TAP_LOG"}, {"value", tap_log}}})}};
}

// The file named by FIXTURE_LOG is where the tests look for the server's view of a withdrawn call,
// one line for each, such as `aborted: timed out`. A call that should not reach the server must
// leave no line there.
json fixture_entry(const std::string& log) {
    return json{{"name", "sdk"},
                {"command", testsupport::node_program()},
                {"args", json::array({(testsupport::peers_dir() / "mcp/sdk_fixture.mjs").string()})},
                {"env", json::array({json{{"name", "FIXTURE_LOG"}, {"value", log}}})}};
}

// A server whose tool "answer" answers the result it is given, however malformed.
json raw_results_entry() {
    // Unlike the other two entries this one has no `env` member at all, and a session is still
    // expected to start it.
    return json{{"name", "raw"},
                {"command", testsupport::node_program()},
                {"args", json::array({(testsupport::peers_dir() / "mcp/raw_results.mjs").string()})}};
}

// One MCP call of a live session, as the turn loop makes it.
struct Caller {
    // A reference, so the fixture has to outlive the caller.
    Fixture& f;
    std::string id;
    TurnContext ctx;
    // Builds the context from the live session, so the session must already be created or opened:
    // `at` throws for an id that is not in `live_sessions`. The context is kept for all calls made
    // through this object, which lets a remembered answer from one call affect the next.
    Caller(Fixture& fx, std::string session) : f(fx), id(std::move(session)) {
        // Held until the constructor ends, because `s` refers into the map and every field is read
        // through it.
        std::lock_guard lock(f.agent->live_mu);
        const LiveSession& s = f.agent->live_sessions.at(id);
        ctx.cwd = s.cwd;
        ctx.connection = f.host->conn;
        ctx.session_id = id;
        ctx.cancel = s.cancel;
        ctx.auto_approve = s.auto_approve;
        ctx.always_allowed = s.always_allowed;
        ctx.always_rejected = s.always_rejected;
        ctx.mcp = s.mcp;
    }
    // Blocks the test's thread until the call has ended. A test that must act while the call is in
    // flight, to cancel it for instance, starts the coroutine itself instead. Tests that read
    // progress give a call id of their own, as the default one is shared.
    Result<ToolOutput> call(const std::string& name, json args, const std::string& call_id = "call-1") {
        return await(run_mcp_tool_call(std::move(args), ctx, f.profile, call_id, name));
    }
    // Gives every progress text recorded so far for one call, oldest first, so it can be polled
    // while the call runs and read again afterwards. An update that also carried a status or raw
    // output would have more than three members and fail the check, so this suits calls made
    // directly, not those of a whole turn.
    std::vector<std::string> progress(const std::string& call_id) {
        std::vector<std::string> out;
        for (const auto& u : f.host->of(id, "tool_call_update")) {
            if (u["toolCallId"] != call_id) continue;
            EXPECT_EQ(u.size(), 3u) << u.dump();  // only the content
            out.push_back(u["content"][0]["content"]["text"].get<std::string>());
        }
        return out;
    }
};

// Folds an outcome into one line that a test can compare. `error:` means the Result holds no
// output at all, `failed:` means there is an output with its failed flag set. With text `bad
// input` and the path /tmp/x, `paths` becomes ` /tmp/x` and the line reads `failed: bad input |
// /tmp/x`. Each output is also checked to hold a single content block that repeats its text.
std::string describe(const Result<ToolOutput>& r) {
    if (!r) return "error: " + r.error().chain_text();
    std::string paths;
    for (const auto& p : r->paths) paths += " " + p.string();
    EXPECT_EQ(r->content.size(), 1u);
    EXPECT_EQ(r->content.at(0)["content"]["text"], r->text);
    return std::string(r->failed ? "failed: " : "ok: ") + r->text + (paths.empty() ? "" : " |" + paths);
}

// A file that does not exist yet gives an empty list, so tests can poll a log before the server
// process has written to it.
std::vector<std::string> file_lines(const fs::path& p) {
    std::vector<std::string> out;
    std::ifstream in(p);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(SessionMcp, ServersConnectOneAfterAnotherAndFailuresAreLoggedAndSkipped) {
    Fixture f;
    // Set up before the sessions are created, since the records checked below are written while
    // their servers connect.
    LogCapture log;
    int factory_calls = 0;
    auto ex = runtime::io_context().get_executor();
    // Both factories return no configuration. The first stands for a built-in server that is not
    // available, the second shares its name with a client server and must be passed over without
    // being asked.
    f.profile->builtins = {
        std::make_shared<ax_mcp::BuiltinMcpServer>(ex, "absent", [&]() -> std::optional<ax_mcp::McpServerConfig> {
            ++factory_calls;
            return std::nullopt;
        }),
        std::make_shared<ax_mcp::BuiltinMcpServer>(ex, "sdk", [&]() -> std::optional<ax_mcp::McpServerConfig> {
            ADD_FAILURE() << "a built-in server named like a client server is never tried";
            return std::nullopt;
        })};
    // The working server comes last on purpose: its tools can appear in the bridge only if the
    // failed start and the unsupported transport before it did not stop the rest.
    json servers = json::array({json{{"name", "missing"}, {"command", "/nonexistent/server"}, {"args", json::array()}, {"env", json::array()}},
                                json{{"type", "sse"}, {"name", "old"}, {"url", "http://127.0.0.1:1/sse"}, {"headers", json::array()}},
                                fixture_entry((f.dir / "fixture.log").string())});
    const std::string first = f.create("/w", {}, servers);
    // The second session gets the same servers, which shows what is repeated for each session and
    // what is done once for the agent.
    const std::string second = f.create("/w", {}, servers);
    auto bridge = session_mcp_bridge(*f.agent, first);
    std::vector<std::string> names;
    // Only `slow` lacks the ` ro` mark, which is why the later tests use it whenever a question to
    // the user is expected.
    for (const auto& [name, tool] : bridge->tools) names.push_back(name + (tool.read_only ? " ro" : ""));
    EXPECT_EQ(names, (std::vector<std::string>{"mcp__sdk__big ro", "mcp__sdk__die ro", "mcp__sdk__fail ro", "mcp__sdk__slow",
                                               "mcp__sdk__steps ro"}));
    // Two sessions but one call: the answer that `absent` is not available is remembered by the
    // built-in server object.
    EXPECT_EQ(factory_calls, 1);
    std::vector<std::string> records;
    for (const auto& l : log.lines())
        if (l.find("MCP server") != std::string::npos || l.find("unsupported transport") != std::string::npos) records.push_back(l);
    // Every entry is converted before the first is connected.
    const std::vector<std::string> once = {
        "WARN ax_acp::agent: MCP server `missing` unavailable: starting /nonexistent/server: No such file or directory (os error 2)",
        "INFO ax_mcp: ignoring MCP server of an unsupported transport",
        "INFO ax_mcp: built-in MCP server `absent` is not available",
    };
    // The first session logs the ignored transport, the failed start and the absent built-in
    // server. The second repeats the first two, but not the third, because that factory is not
    // asked again.
    const std::vector<std::string> expected = {once[1], once[0], once[2], once[1], once[0]};
    EXPECT_EQ(records, expected);

    // Closing the sessions lets their servers go in the background.
    auto client = bridge->servers.at(0)->client;
    // The test's own handle on the bridge has to go, or it could keep the servers alive after both
    // sessions are closed. The client was taken out beforehand so that its end can still be
    // observed.
    bridge.reset();
    ASSERT_TRUE(close_session(*f.agent, first));
    ASSERT_TRUE(close_session(*f.agent, second));
    EXPECT_TRUE(wait_until([&] { return client->ended(); }));
}

TEST(SessionMcp, ToolCallsThroughATurnAskOnlyWhenNotReadOnly) {
    Fixture f;
    const std::string tap = (f.dir / "tap.log").string();
    const std::string id = f.create("/w", {}, json::array({everything_entry(tap)}));
    // Builds one streamed chunk that holds a complete tool call. The arguments travel as a string
    // of JSON inside the JSON, as the chat completions format has them, so `args` is not parsed
    // here.
    auto call = [](const std::string& cid, const std::string& name, const std::string& args) {
        json c = {{"index", 0}, {"id", cid}, {"type", "function"}, {"function", {{"name", name}, {"arguments", args}}}};
        return json{{"choices", json::array({json{{"delta", json{{"tool_calls", json::array({c})}}}}})}}.dump();
    };
    // One reply for each model request of the turn: a read-only call, a call that needs
    // permission, and a closing text with the finish reason `stop`.
    f.server.push(FakeLlm::events({call("c1", "mcp__everything__echo", R"({"message":"hi"})")}));
    // `b` stands before `a` so that the question below shows the arguments in the model's order,
    // not sorted.
    f.server.push(FakeLlm::events({call("c2", "mcp__everything__toggle-simulated-logging", R"({"b":1,"a":"x"})")}));
    f.server.push(FakeLlm::events({chunk("done", "stop")}));
    auto answer = f.prompt(id, "use the tools");
    ASSERT_TRUE(answer) << error_text(answer.error());
    EXPECT_EQ((*answer)["stopReason"], "end_turn");

    // Two tool calls but a single question, and its toolCallId is `c2`: the read-only echo ran
    // without asking.
    ASSERT_EQ(f.host->question_count(), 1u);
    const std::string question =
        R"({"sessionId":")" + id +
        R"(","toolCall":{"toolCallId":"c2","content":[{"type":"content","content":{"type":"text","text":)"
        R"("Run `toggle-simulated-logging` on the everything MCP server.\nArguments:\n```json\n{\n  \"b\": 1,\n  \"a\": \"x\"\n}\n```"}}]},)"
        R"("options":[{"optionId":"allow_once","name":"Allow","kind":"allow_once"},)"
        R"({"optionId":"allow_always","name":"Always allow","kind":"allow_always"},)"
        R"({"optionId":"reject_once","name":"Reject","kind":"reject_once"},)"
        R"({"optionId":"reject_always","name":"Always reject","kind":"reject_always"}]})";
    // Compared as dumped text, so the order of the members counts as well as their values.
    EXPECT_EQ(f.host->questions()[0].dump(), question);
    auto ends = f.host->of(id, "tool_call_update");
    // One closing update for each call; a progress update from either tool would make this count
    // larger.
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[0]["rawOutput"]["output"], "Echo: hi");
    EXPECT_EQ(ends[1]["status"], "completed");
    auto history = f.stored(id)["messages"];
    // Index 2 follows the user's prompt and the assistant message that holds the first call.
    EXPECT_EQ(history[2].dump(), R"({"role":"tool","tool_call_id":"c1","content":"Echo: hi"})");
    EXPECT_EQ(schema_complaints(*f.host), "[]");
}

TEST(SessionMcp, ProgressAndCancelOfALongOperation) {
    Fixture f;
    const fs::path tap = f.dir / "tap.log";
    const std::string id = f.create("/w", {}, json::array({everything_entry(tap.string())}));
    Caller c(f, id);
    // Started with a future, not through `Caller::call`, because the test has to watch the
    // progress and cancel while the operation is still running.
    auto done = asio::co_spawn(asio::make_strand(runtime::io_context()),
                               run_mcp_tool_call(json{{"duration", 10}, {"steps", 10}}, c.ctx, f.profile, "long",
                                                 "mcp__everything__trigger-long-running-operation"),
                               asio::use_future);
    // Waiting for two updates proves the request is under way and makes the reads of `texts[0]`
    // and `texts[1]` valid. With 10 steps each is worth 10 percent, hence 10% and then 20%.
    ASSERT_TRUE(wait_until([&] { return c.progress("long").size() >= 2; }));
    // Works through the session's cancel token, which the caller's context took over when it was
    // built. The call then ends with a text that names the user.
    cancel_session(*f.agent, id);
    auto out = done.get();
    EXPECT_EQ(describe(out), "failed: Cancelled by user.");
    auto texts = c.progress("long");
    EXPECT_EQ(texts[0], "Working\u2026 (10%)");
    EXPECT_EQ(texts[1], "Working\u2026 (20%)");
    EXPECT_EQ(f.host->question_count(), 0u);  // read-only: never asked
    // The server got exactly one cancellation with the reason.
    ASSERT_TRUE(wait_until([&] {
        // The tap is another process and writes in its own time, so the call's end does not mean
        // that the cancellation is already in the file.
        for (const auto& l : file_lines(tap))
            if (l.find("notifications/cancelled") != std::string::npos) return true;
        return false;
    })) << ::testing::PrintToString(file_lines(tap));
    int cancels = 0;
    for (const auto& l : file_lines(tap)) {
        json m = json::parse(l);
        // Responses have no `method` member; the empty default lets them be skipped like other
        // messages.
        if (m.value("method", "") != "notifications/cancelled") continue;
        ++cancels;
        EXPECT_EQ(m["params"]["reason"], "cancelled by user");
    }
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(schema_complaints(*f.host), "[]");
}

// Takes both arguments by reference, so the test must keep them alive until the coroutine has
// ended. The promise is set after the call returns, and that must also happen when the task is
// cancelled, or the test would get no outcome to compare.
asio::awaitable<void> long_call(Caller& c, std::promise<std::string>& out) {
    json args = json::parse(R"({"duration":10,"steps":10})");
    auto r = co_await run_mcp_tool_call(std::move(args), c.ctx, c.f.profile, "long",
                                        "mcp__everything__trigger-long-running-operation");
    out.set_value(describe(r));
}

// The call belongs to the coroutine that makes it: a turn ended from outside (its task
// cancelled, not the session's cancel token) withdraws the request it was waiting for.
TEST(SessionMcp, ACallWhoseTaskIsCancelledIsWithdrawn) {
    Fixture f;
    const fs::path tap = f.dir / "tap.log";
    const std::string id = f.create("/w", {}, json::array({everything_entry(tap.string())}));
    Caller c(f, id);
    runtime::TaskGroup turn;
    std::promise<std::string> out;
    turn.spawn(asio::make_strand(runtime::io_context()), long_call(c, out));
    // The first progress text shows that the server has begun the request, so there is something
    // to withdraw.
    ASSERT_TRUE(wait_until([&] { return c.progress("long").size() >= 1; }));
    // Cancels the task alone and leaves the session's cancel token as it is. That is why the
    // outcome reads `Transport closed` here and not `Cancelled by user.` as in the test above.
    turn.cancel();
    // The coroutine uses `c` and `out` of this function, so it has to be finished before they go
    // out of scope.
    ASSERT_TRUE(turn.wait_blocking(30s));
    EXPECT_EQ(out.get_future().get(), "failed: MCP call failed: Transport closed");
    ASSERT_TRUE(wait_until([&] {
        for (const auto& l : file_lines(tap))
            if (l.find("notifications/cancelled") != std::string::npos) return true;
        return false;
    })) << ::testing::PrintToString(file_lines(tap));
    std::vector<std::string> reasons;
    for (const auto& l : file_lines(tap)) {
        json m = json::parse(l);
        if (m.value("method", "") == "notifications/cancelled") reasons.push_back(m["params"]["reason"]);
    }
    // Comparing the whole list checks both that a single cancellation was sent and that it gives
    // the server the same reason as a cancelled session does.
    EXPECT_EQ(reasons, std::vector<std::string>{"cancelled by user"});
}

TEST(SessionMcp, OutcomesOfTheSdkFixture) {
    Fixture f;
    // Short enough for the one call that never ends, long enough for the others'
    // answers on a loaded machine.
    f.agent->mcp_call_timeout = 5s;
    const fs::path log = f.dir / "fixture.log";
    const std::string id = f.create("/w", {}, json::array({fixture_entry(log.string())}));
    Caller c(f, id);

    // Null arguments count as no arguments and are accepted, unlike the array, text, number and
    // boolean further down.
    EXPECT_EQ(describe(c.call("mcp__sdk__fail", json())), "failed: bad input | /tmp/x");
    // The text is cut at 32768 characters, 32 KiB, and the marker is added after that, so the
    // result is slightly longer than the limit.
    EXPECT_EQ(describe(c.call("mcp__sdk__big", json::object())), "ok: " + std::string(32768, 'a') + "\n[truncated]");
    EXPECT_EQ(describe(c.call("mcp__sdk__steps", json::object(), "steps")), "ok: indexed");
    EXPECT_EQ(c.progress("steps"), (std::vector<std::string>{"Indexing (20%)", "Indexing (50%)", "Working\u2026 (100%)"}));
    // An unknown tool of a known server and a tool of an unknown server end alike: as an error
    // without an output, and without a question to the user.
    EXPECT_EQ(describe(c.call("mcp__sdk__nope", json::object())), "error: unknown tool `mcp__sdk__nope`");
    EXPECT_EQ(describe(c.call("mcp__other__fail", json::object())), "error: unknown tool `mcp__other__fail`");
    EXPECT_EQ(f.host->question_count(), 0u);

    // Not read-only: asked first, then arguments that are no object fail.
    EXPECT_EQ(describe(c.call("mcp__sdk__slow", json::array({1, 2}))), "error: tool arguments must be a JSON object");
    ASSERT_EQ(f.host->question_count(), 1u);
    // The arguments were an array, so the question has no `Arguments` part.
    EXPECT_EQ(f.host->questions()[0]["toolCall"]["content"][0]["content"]["text"], "Run `slow` on the sdk MCP server.");
    for (const json& bad : {json("text"), json(3), json(true)})
        EXPECT_EQ(describe(c.call("mcp__sdk__slow", bad)), "error: tool arguments must be a JSON object");

    // The deadline withdraws the call with its reason.
    const auto started = std::chrono::steady_clock::now();
    // The text counts whole minutes, so the limit of 5 seconds shows as 0. The bound of 10 seconds
    // below leaves room for a slow machine yet shows that the deadline ended the call.
    EXPECT_EQ(describe(c.call("mcp__sdk__slow", json::object())), "failed: Timed out after 0 minutes.");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    ASSERT_TRUE(wait_until([&] { return !file_lines(log).empty(); }));
    // A single line also shows that the earlier calls of `slow` with bad arguments left no trace
    // in the server's log.
    EXPECT_EQ(file_lines(log), (std::vector<std::string>{"aborted: timed out"}));

    // Rejections, remembered ones included, never reach the server.
    f.host->choose("reject_always");
    EXPECT_EQ(describe(c.call("mcp__sdk__slow", json::object())), "failed: User rejected running this tool.");
    // Automatic approval would normally spare the question and run the tool. The remembered
    // rejection has to win over it, so the next call is refused, again without asking.
    c.ctx.auto_approve->store(true);
    const size_t asked = f.host->question_count();
    EXPECT_EQ(describe(c.call("mcp__sdk__slow", json::object())), "failed: User rejected running this tool.");
    EXPECT_EQ(f.host->question_count(), asked);
    // Read-only tools run even when rejected for good.
    c.ctx.always_rejected->insert("mcp__sdk__fail");
    EXPECT_EQ(describe(c.call("mcp__sdk__fail", json::object())), "failed: bad input | /tmp/x");

    // A server that dies: the call in flight, then every later call.
    EXPECT_EQ(describe(c.call("mcp__sdk__die", json::object())), "failed: MCP call failed: Transport closed");
    // A dead server is not started again for the session, so the fatal call has to stay at the end
    // of this test. The call in flight and a later one have different texts: the later one names
    // the server.
    EXPECT_EQ(describe(c.call("mcp__sdk__big", json::object())), "failed: MCP server `sdk` is not responding: Transport closed");
}

// A result that breaks the protocol is the server's fault: that call fails with the
// unexpected-response text, and the server goes on answering the next one. Each row
// is judged as the MCP SDK's own result schema judges it.
TEST(SessionMcp, MalformedResultsFailOnlyTheirCall) {
    Fixture f;
    const std::string id = f.create("/w", {}, json::array({raw_results_entry()}));
    Caller c(f, id);
    const std::string unexpected = "failed: The MCP server sent an unexpected response.";
    // Each row is a raw result and the line `describe` should give. Some differ from an accepted
    // row in a detail: 2026-02-29 is no date while 2024-02-29 is, a priority of 2 is refused while
    // 0.5 passes, and a progress token may be a string but not 1.5. Base64 `A` is incomplete, yet
    // ` AA A= ` passes despite its blanks. Without content, the structured content supplies the
    // text, and its `path` is reported too.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"content":[{"type":"text","text":5}]})", unexpected},
        {R"({"content":[{"type":"image","data":"AA==","mimeType":null}]})", unexpected},
        {R"({"content":[{"type":7,"text":"x"}]})", unexpected},
        {R"({"content":[{"type":"resource_link","uri":false,"name":"a"}]})", unexpected},
        {R"({"content":[{"type":"text","text":"x"},"y"]})", unexpected},
        {R"({"content":"x"})", unexpected},
        {R"({"content":[{"type":"text","text":"x"}],"isError":"yes"})", unexpected},
        {R"({"content":[{"type":"text","text":"x"}],"structuredContent":{"path":"/a"},"isError":7})", unexpected},
        {R"({"content":[{"type":"later-kind","text":"x"}]})", unexpected},
        {R"({"content":[],"structuredContent":7})", unexpected},
        {R"({"content":[],"structuredContent":null})", unexpected},
        {R"({"content":[{"type":"image","mimeType":"image/png"}]})", unexpected},
        {R"({"content":[{"type":"image","data":"A","mimeType":"image/png"}]})", unexpected},
        {R"({"content":[{"type":"resource"}]})", unexpected},
        {R"({"content":[{"type":"resource","resource":{"uri":"u"}}]})", unexpected},
        {R"({"content":[{"type":"resource_link","uri":"u"}]})", unexpected},
        {R"({"content":[{"type":"text","text":"x","annotations":{"priority":2}}]})", unexpected},
        {R"({"content":[{"type":"text","text":"x","annotations":{"lastModified":"2026-02-29T10:00Z"}}]})", unexpected},
        {R"({"content":[{"type":"text","text":"x"}],"_meta":{"progressToken":1.5}})", unexpected},
        {R"({"content":[{"type":"text","text":"x"}],"structuredContent":{"path":"/a"},"isError":false,"extra":null})",
         "ok: x | /a"},
        {R"({})", "ok: (no output)"},
        {R"({"structuredContent":{"path":"/b"}})", R"(ok: {"path":"/b"} | /b)"},
        {R"({"content":[{"type":"text","text":"fine"}],"isError":true})", "failed: fine"},
        {R"({"content":[{"type":"image","data":" AA A= ","mimeType":"image/png"},{"type":"resource","resource":{"uri":"u","blob":"AAAA"}},)"
         R"({"type":"resource_link","uri":"u","name":"n","size":3,"icons":[{"src":"i","theme":"dark"}]}]})",
         "ok: [image: image/png]\n[embedded resource]\n[resource: u]"},
        {R"({"content":[{"type":"text","text":"x","annotations":{"audience":["user"],"priority":0.5,"lastModified":"2024-02-29T10:00:59.5+01:00"},"_meta":{}}],)"
         R"("_meta":{"progressToken":"t"}})",
         "ok: x"},
    };
    std::string lines;
    for (const auto& [result, want] : cases) {
        json args;
        args["result"] = json::parse(result);
        EXPECT_EQ(describe(c.call("mcp__raw__answer", std::move(args))), want) << result;
        // The judge gets the rows as one result per line, so a row must not contain a line break,
        // and the order has to match `cases`.
        lines += result + "\n";
    }
    process::Command judge{.program = testsupport::node_program(),
                           .args = {(testsupport::peers_dir() / "mcp/result_schema.mjs").string()},
                           .in = process::Stdio::Pipe};
    process::RunOptions options;
    options.timeout = std::chrono::seconds(60);
    options.input = lines;
    auto judged = await(process::run(judge, options));
    ASSERT_TRUE(judged) << judged.error();
    std::istringstream verdicts(judged->out);
    // Verdicts are matched to rows by position. A missing line ends the test at once, since each
    // verdict after it would belong to another row.
    for (const auto& [result, want] : cases) {
        std::string verdict;
        ASSERT_TRUE(std::getline(verdicts, verdict)) << result;
        // Every wanted text other than the unexpected-response one counts as accepted, `failed:
        // fine` included: a result that reports a tool error is still a well-formed result.
        EXPECT_EQ(verdict, want == unexpected ? "refused" : "accepted") << result;
    }
}

TEST(SessionMcp, PermissionTextAndRestoredSessionsAskAgain) {
    ax_mcp::BridgedTool tool;
    tool.tool = "write";
    tool.server = "files";
    // Null, an empty object and an array all leave the `Arguments` part out.
    EXPECT_EQ(mcp_permission_text(tool, json()), "Run `write` on the files MCP server.");
    EXPECT_EQ(mcp_permission_text(tool, json::object()), "Run `write` on the files MCP server.");
    EXPECT_EQ(mcp_permission_text(tool, json::array({1})), "Run `write` on the files MCP server.");
    EXPECT_EQ(mcp_permission_text(tool, json{{"p", {{"q", 1}}}}),
              "Run `write` on the files MCP server.\nArguments:\n```json\n{\n  \"p\": {\n    \"q\": 1\n  }\n}\n```");
    // The 40000 letters exceed the limit, and the cut is made before the closing fence is added,
    // so the code block in the question stays closed.
    const std::string big = mcp_permission_text(tool, json{{"s", std::string(40000, 'z')}});
    EXPECT_TRUE(big.ends_with("zzz\n[truncated]\n```")) << big.substr(big.size() - 40);
    // A lone 0xff byte is not valid UTF-8 and cannot be written as JSON. The block is then left
    // empty and no exception reaches the caller.
    EXPECT_EQ(mcp_permission_text(tool, json{{"bad", std::string("\xff")}}),
              "Run `write` on the files MCP server.\nArguments:\n```json\n\n```");

    // "Always allow" lasts only while the session is live: a new agent restoring the
    // session and opening it with the same server asks again.
    Fixture f;
    const fs::path log = f.dir / "fixture.log";
    // `slow` does not end by itself, so each of the three calls below lasts the full limit; one
    // second keeps the test short.
    f.agent->mcp_call_timeout = 1s;
    const std::string id = f.create("/w", {}, json::array({fixture_entry(log.string())}));
    f.host->choose("allow_always");
    {
        // The inner scope drops this caller and its hold on the old session's state before the
        // agent is replaced.
        Caller c(f, id);
        EXPECT_EQ(describe(c.call("mcp__sdk__slow", json::object())), "failed: Timed out after 0 minutes.");
        EXPECT_EQ(describe(c.call("mcp__sdk__slow", json::object())), "failed: Timed out after 0 minutes.");
        // The second call asked nothing, because the first answer was remembered in the live
        // session.
        EXPECT_EQ(f.host->question_count(), 1u);
    }
    f.agent = f.fresh_agent();
    // The limit belongs to the agent, so the new one needs it set again.
    f.agent->mcp_call_timeout = 1s;
    // The session is restored and then opened with its server before the next `Caller` is built,
    // as that one looks the id up among the live sessions.
    ASSERT_TRUE(await(restore_session(f.agent, id)));
    ASSERT_FALSE(*await(open_session(f.agent, id, "/w", {}, json::array({fixture_entry(log.string())}))));
    Caller again(f, id);
    EXPECT_EQ(describe(again.call("mcp__sdk__slow", json::object())), "failed: Timed out after 0 minutes.");
    // The host still answers `allow_always`; the count going from 1 to 2 shows that the restored
    // session did ask.
    EXPECT_EQ(f.host->question_count(), 2u);
    // Each withdrawn call reached the server with its reason; waiting for the last one
    // also keeps the server from writing into the test's folder as it is removed.
    EXPECT_TRUE(wait_until([&] { return file_lines(log).size() == 3; }));
    EXPECT_EQ(file_lines(log), std::vector<std::string>(3, "aborted: timed out"));
}

}  // namespace
