/*
 * Drives run_turn with a scripted model server and small test tools, and checks the stop reason,
 * the session updates sent to the client and the message history left behind. Fixture ties the
 * pieces together: a test queues server replies, runs turn(), then inspects the recording
 * connection, the messages and the requests the server saw. The history is changed in place, so
 * its length and last entries show how far a turn got. The last test swaps the recording
 * connection for a real JSON-RPC pair and has an outside checker validate the updates.
 */
#include <gtest/gtest.h>

#include <utility>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "ax_acp/agent/agent.h"
#include "ax_acp/agent/turn.h"
#include "fake_llm.h"
#include "support.h"

namespace {

using namespace ax_acp;
using json = nlohmann::ordered_json;
using axtest::FakeLlm;

// Records every notification; can refuse one kind of session update.
struct RecordingConnection : ClientConnection {
    // Guards the updates while notify runs. Fixture::updates reads them without the lock, so it
    // may be called only after the turn has returned.
    std::mutex mu;
    std::vector<json> updates;
    std::string refuse_kind;
    Status notify(std::string_view method, json params) override {
        std::lock_guard lock(mu);
        if (method != "session/update") return fail("unexpected method");
        // The const view selects the lookup that does not insert missing keys, so the check cannot
        // alter the message about to be recorded. A refused update is not recorded.
        if (std::as_const(params)["update"]["sessionUpdate"] == refuse_kind) return fail("connection closed");
        updates.push_back(std::move(params));
        return {};
    }
    asio::awaitable<Result<json>> request(std::string_view, const json&) override { co_return fail("no requests"); }
};

// Test tools: "echo" answers its text (and names its path), "fail" errs with a
// cause, "slow" sets the prompt's cancel token while it runs.
struct TestTools : ToolSet {
    // Offers only "echo" to the model, although handles() accepts three names; scripted replies
    // can call the other two all the same.
    std::vector<json> definitions() const override {
        return {build_tool_definition("echo", "Echo the text", json{{"type", "object"}})};
    }
    bool handles(std::string_view n) const override { return n == "echo" || n == "fail" || n == "slow"; }
    ToolCallDescription describe(std::string_view name, const json& args, const SessionRoots& roots) const override {
        ToolCallDescription d;
        d.title = std::string(name) + " in " + roots.cwd.string();
        d.kind = "read";
        // Arguments may be any JSON value, an array for instance, so their type is checked before
        // a key is looked up.
        if (args.is_object() && args.contains("path")) d.locations.push_back({args["path"].get<std::string>(), std::nullopt});
        return d;
    }
    asio::awaitable<Result<ToolOutput>> call(const TurnContext& ctx, std::string, std::string name,
                                             json args) const override {
        // The context goes in front of the cause, which gives "writing x: disk full" in the tool
        // answer.
        if (name == "fail") co_return fail(Error("disk full").context("writing x"));
        if (name == "slow") {
            // Cancels the turn from inside a running tool, then works on for 50 ms. The wait
            // suspends the coroutine instead of blocking its thread, and the tool still returns a
            // normal result.
            ctx.cancel.cancel();
            asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(50));
            co_await t.async_wait(asio::use_awaitable);
            co_return ToolOutput::from_text("slow done", false);
        }
        // Looking up a member with value() throws on anything but an object, so other arguments
        // are answered with their own JSON text.
        if (!args.is_object()) co_return ToolOutput::from_text(args.dump(), false);
        ToolOutput out = ToolOutput::from_text(args.value("text", ""), false);
        // Paths in the output become the locations of the finishing update, separate from those
        // describe() gives for the announcement.
        if (args.contains("path")) out.paths.push_back(args["path"].get<std::string>());
        co_return out;
    }
};

struct TestProfile : AgentProfile {
    AgentInfo info() const override { return {"axt", "Axt", "1.0", "AXT", "axt", "m0"}; }
    std::string system_prompt(const SystemPromptContext&) const override { return "system"; }
    std::vector<std::shared_ptr<ToolSet>> tool_sets() const override { return {std::make_shared<TestTools>()}; }
    // Replaces "/init" alone; for other text the empty result leaves the prompt as typed.
    std::optional<std::string> expand_command(const std::string& text, const std::shared_ptr<McpBridge>&) const override {
        if (text == "/init") return std::string("expanded init");
        return std::nullopt;
    }
};

// One agent with its own folder, environment, server and history, so that tests share no state.
// The members are destroyed in reverse order, which restores the environment before the folder is
// removed.
struct Fixture {
    axtest::TempDir dir;
    axtest::EnvGuard env;
    FakeLlm server;
    std::shared_ptr<BuiltinAgent> agent;
    std::shared_ptr<RecordingConnection> conn = std::make_shared<RecordingConnection>();
    TurnContext ctx;
    std::vector<json> messages = {json{{"role", "system"}, {"content", "system"}}};

    Fixture() {
        // Clears settings that the shell running the tests might carry; a context window set there
        // would change the usage updates.
        for (const char* n : {"AXT_PROVIDER", "AXT_MODEL", "AXT_BASE_URL", "VELT_API_KEY", "OPENAI_MODEL", "AXT_CONTEXT_WINDOW"})
            env.set(n, std::nullopt);
        env.set("AXT_DATA_DIR", dir.path().string());
        env.set("OPENAI_API_KEY", "k");
        env.set("OPENAI_BASE_URL", server.base_url());
        agent = build_agent(std::make_shared<TestProfile>(), false, "app");
        ctx.cwd = dir.path();
        ctx.connection = conn;
        ctx.session_id = "s1";
    }

    // Runs one turn to its end and returns its stop reason or error. The messages are passed by
    // reference, so the caller sees what the turn added, also after a failure.
    Result<std::string> turn(std::vector<json> prompt) {
        Result<std::string> out = fail("not run");
        auto make = [&]() -> asio::awaitable<void> {
            out = co_await run_turn(agent, ctx, "m1", messages, std::move(prompt));
        };
        axtest::run_sync(make);
        return out;
    }

    // The updates with their ids replaced by their order of first appearance.
    std::vector<std::string> updates() {
        std::map<std::string, std::string> names;
        std::vector<std::string> out;
        // Works on a copy, so the recorded updates keep their real ids and this method can be
        // called again.
        for (json u : conn->updates) {
            EXPECT_EQ(u["sessionId"], "s1");
            json& up = u["update"];
            if (up.contains("messageId")) {
                auto id = up["messageId"].get<std::string>();
                // The right side of an assignment is evaluated before the left, so the size is
                // taken before names[id] adds its entry: the first id becomes id1, the next new
                // one id2.
                if (!names.count(id)) names[id] = "id" + std::to_string(names.size() + 1);
                up["messageId"] = names[id];
            }
            out.push_back(up.dump());
        }
        return out;
    }
};

std::vector<json> text_prompt(const std::string& t) { return {json{{"type", "text"}, {"text", t}}}; }

std::string tool_call_chunk(int index, const std::string& id, const std::string& name, const std::string& args) {
    // nlohmann reads a brace list of string-keyed pairs as an object, so the one-element lists are
    // built with json::array to stay arrays.
    json call = {{"index", index}, {"id", id}, {"type", "function"}, {"function", {{"name", name}, {"arguments", args}}}};
    return json{{"choices", json::array({json{{"delta", json{{"tool_calls", json::array({call})}}}}})}}.dump();
}

std::string content_chunk(const std::string& text, std::optional<std::string> finish = std::nullopt) {
    json choice = {{"delta", json{{"content", text}}}};
    // Without a finish reason the key is left out entirely, as in the middle of a stream.
    if (finish) choice["finish_reason"] = *finish;
    return json{{"choices", json::array({choice})}}.dump();
}

TEST(Turn, GoldenUpdatesAndHistory) {
    Fixture f;
    f.server.push(FakeLlm::events({
        R"({"choices":[{"delta":{"reasoning_content":"plan"}}]})",
        content_chunk("Reading."),
        tool_call_chunk(0, "c1", "echo", R"({"text":"hi","path":"/nonexistent/x"})"),
        tool_call_chunk(1, "c2", "fail", "{}"),
        R"({"choices":[{"delta":{},"finish_reason":"tool_calls"}],"usage":{"prompt_tokens":10,"completion_tokens":5,"total_tokens":12}})",
    }));
    // The turn asks the model again once the tool calls are answered; this reply holds no calls
    // and so ends it.
    f.server.push(FakeLlm::events({content_chunk("Done.", "stop")}));
    // The usage below comes to 10 + 5 = 15 tokens, more than this window of 8, and the update then
    // reports a size of 15 rather than one smaller than the use. The total of 12 sent by the
    // server is not what counts here.
    f.env.set("AXT_CONTEXT_WINDOW", "8");
    auto r = f.turn(text_prompt("/init"));
    ASSERT_TRUE(r) << r.error().chain_text();
    EXPECT_EQ(*r, "end_turn");
    const std::string cwd = f.dir.path().string();
    // The usage update comes before the tool calls, and each call is announced and finished before
    // the next one starts. Thought and answer carry different message ids, and the second model
    // reply gets a third.
    const std::vector<std::string> expected = {
        R"({"sessionUpdate":"agent_thought_chunk","content":{"type":"text","text":"plan"},"messageId":"id1"})",
        R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"Reading."},"messageId":"id2"})",
        R"({"sessionUpdate":"usage_update","used":15,"size":15})",
        R"({"sessionUpdate":"tool_call","toolCallId":"c1","title":"echo in )" + cwd +
            R"(","kind":"read","status":"in_progress","locations":[{"path":"/nonexistent/x"}],"rawInput":{"text":"hi","path":"/nonexistent/x"},"name":"echo"})",
        R"({"sessionUpdate":"tool_call_update","toolCallId":"c1","status":"completed","content":[{"type":"content","content":{"type":"text","text":"hi"}}],"rawOutput":{"output":"hi","failed":false},"locations":[{"path":"/nonexistent/x"}]})",
        R"({"sessionUpdate":"tool_call","toolCallId":"c2","title":"fail in )" + cwd +
            R"(","kind":"read","status":"in_progress","rawInput":{},"name":"fail"})",
        R"({"sessionUpdate":"tool_call_update","toolCallId":"c2","status":"failed","content":[{"type":"content","content":{"type":"text","text":"Error: writing x: disk full"}}],"rawOutput":{"output":"Error: writing x: disk full","failed":true}})",
        R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"Done."},"messageId":"id3"})",
    };
    EXPECT_EQ(f.updates(), expected);

    // System, user, assistant with both calls, two tool answers and the closing assistant message.
    // The reasoning text reaches the client but is not kept in the history.
    ASSERT_EQ(f.messages.size(), 6u);
    EXPECT_EQ(f.messages[1].dump(), R"({"role":"user","content":"expanded init"})");
    EXPECT_EQ(f.messages[2].dump(),
              R"({"role":"assistant","content":"Reading.","tool_calls":[{"id":"c1","type":"function","function":{"name":"echo","arguments":"{\"text\":\"hi\",\"path\":\"/nonexistent/x\"}"}},{"id":"c2","type":"function","function":{"name":"fail","arguments":"{}"}}]})");
    EXPECT_EQ(f.messages[3].dump(), R"({"role":"tool","tool_call_id":"c1","content":"hi"})");
    EXPECT_EQ(f.messages[4].dump(), R"({"role":"tool","tool_call_id":"c2","content":"Error: writing x: disk full","x_failed":true})");
    EXPECT_EQ(f.messages[5].dump(), R"({"role":"assistant","content":"Done."})");

    auto seen = f.server.seen();
    ASSERT_EQ(seen.size(), 2u);
    // The second request is the first to carry tool answers. The failure marker that the history
    // keeps for the failed call must have been stripped from what the model receives.
    EXPECT_EQ(seen[1].body.find("x_failed"), std::string::npos);
    EXPECT_NE(seen[1].body.find(R"("tools":[{"type":"function","function":{"name":"echo","description":"Echo the text","parameters":{"type":"object"}}}])"),
              std::string::npos);
}

TEST(Turn, ArgumentsUnknownToolsAndMcpNames) {
    Fixture f;
    f.server.push(FakeLlm::events({
        tool_call_chunk(0, "a", "echo", ""),
        tool_call_chunk(1, "b", "nope", "{}"),
        tool_call_chunk(2, "c", "mcp__srv__echo", R"({"path":"/abs/p","input":3})"),
        tool_call_chunk(3, "d", "echo", "[1,2]"),
    }));
    f.server.push(FakeLlm::events({content_chunk("ok")}));
    ASSERT_EQ(*f.turn(text_prompt("go")), "end_turn");
    auto u = f.updates();
    // Four calls with two updates each, plus the text of the closing reply.
    ASSERT_EQ(u.size(), 9u);
    // Empty arguments are shown to the client as an empty object, but the call itself fails
    // because an empty string is not JSON.
    EXPECT_NE(u[0].find(R"("rawInput":{})"), std::string::npos);
    EXPECT_NE(u[1].find(R"("rawOutput":{"output":"Invalid JSON arguments: ","failed":true})"), std::string::npos);
    EXPECT_NE(u[2].find(R"("title":"nope")"), std::string::npos);
    // With no tool set to describe it, an unknown call is titled by its bare name and has no kind.
    EXPECT_EQ(u[2].find(R"("kind")"), std::string::npos);
    EXPECT_NE(u[3].find(R"("rawOutput":{"output":"Error: unknown tool `nope`","failed":true})"), std::string::npos);
    // The title and location of a bridged name come from the name and arguments alone, so they
    // appear even though no server provides the tool and the call fails. The number under "input"
    // is passed over in favour of "path".
    EXPECT_NE(u[4].find(R"("title":"srv: echo","status":"in_progress","locations":[{"path":"/abs/p"}])"), std::string::npos);
    EXPECT_NE(u[5].find("Error: unknown tool `mcp__srv__echo`"), std::string::npos);
    EXPECT_NE(u[6].find(R"("rawInput":[1,2])"), std::string::npos);
}

TEST(Turn, FinishReasons) {
    // Reasons are matched by exact case, so "Length" counts as a normal end. So does "tool_calls"
    // when the reply contains no call.
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {"length", "max_tokens"}, {"content_filter", "refusal"}, {"Length", "end_turn"}, {std::nullopt, "end_turn"},
        {"tool_calls", "end_turn"}};
    for (const auto& [reason, stop] : cases) {
        // A new fixture for each case keeps history and queued replies from running into the next
        // one.
        Fixture f;
        f.server.push(FakeLlm::events({content_chunk("", reason)}));
        EXPECT_EQ(*f.turn(text_prompt("x")), stop);
        EXPECT_EQ(f.messages.back().dump(), R"({"role":"assistant","content":""})");
    }
}

TEST(Turn, FiftyModelCallsAtMost) {
    Fixture f;
    // One reply more than the limit is queued, so the turn stops because of its bound and not
    // because the script ran out.
    for (int i = 0; i < 51; ++i) f.server.push(FakeLlm::events({tool_call_chunk(0, "c" + std::to_string(i), "echo", "{}")}));
    ASSERT_EQ(*f.turn(text_prompt("loop")), "max_turn_requests");
    EXPECT_EQ(f.server.seen().size(), 50u);
    // Ids count from 0, so c49 belongs to the fiftieth request. Its call is still answered before
    // the turn stops, which leaves no open call in the history.
    EXPECT_EQ(f.messages.back().dump(), R"({"role":"tool","tool_call_id":"c49","content":""})");
}

TEST(Turn, CancelBeforeDuringAndBetweenCalls) {
    {
        Fixture f;
        f.ctx.cancel.cancel();
        EXPECT_EQ(*f.turn(text_prompt("x")), "cancelled");
        // The user message is recorded even though the turn was cancelled before it asked the
        // model anything.
        EXPECT_EQ(f.messages.size(), 2u);
        EXPECT_TRUE(f.server.seen().empty());
    }
    {
        Fixture f;
        // Sends one piece of text and then keeps the stream open, so nothing but the cancellation
        // can end the turn.
        f.server.push(FakeLlm::Reply{200, {FakeLlm::write("data: " + content_chunk("a") + "\n"), FakeLlm::hold()}});
        // The token is captured by copy; copies share their state, so cancelling this one reaches
        // the running turn.
        runtime::Runtime::instance().after(300, [tok = f.ctx.cancel] { tok.cancel(); });
        EXPECT_EQ(*f.turn(text_prompt("x")), "cancelled");
        // The partial answer "a" is dropped: only the system and user messages remain.
        EXPECT_EQ(f.messages.size(), 2u);
        EXPECT_TRUE(f.server.wait_client_closed(3000));
    }
    {
        Fixture f;
        f.server.push(FakeLlm::events({tool_call_chunk(0, "a", "slow", "{}"), tool_call_chunk(1, "b", "echo", "{}"),
                                       tool_call_chunk(2, "c", "echo", "{}")}));
        EXPECT_EQ(*f.turn(text_prompt("x")), "cancelled");
        // System, user, assistant and one answer per call. The slow tool keeps its real result,
        // while the two calls behind it are answered without being run.
        ASSERT_EQ(f.messages.size(), 6u);
        EXPECT_EQ(f.messages[3].dump(), R"({"role":"tool","tool_call_id":"a","content":"slow done"})");
        EXPECT_EQ(f.messages[4].dump(), R"({"role":"tool","tool_call_id":"b","content":"Cancelled by user.","x_failed":true})");
        EXPECT_EQ(f.updates().size(), 2u);  // only the slow call's two updates
    }
}

TEST(Turn, FailedToolCallSendEndsTheTurnWithARepairedHistory) {
    Fixture f;
    // The kind is compared as a whole, so announcing a call fails while other updates,
    // "tool_call_update" included, would pass.
    f.conn->refuse_kind = "tool_call";
    f.server.push(FakeLlm::events({tool_call_chunk(0, "a", "echo", "{}"), tool_call_chunk(1, "b", "echo", "{}")}));
    auto r = f.turn(text_prompt("x"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "connection closed");
    // Both calls get an answer although neither ran, so a later turn starts from a history in
    // which every call id is paired.
    ASSERT_EQ(f.messages.size(), 5u);
    EXPECT_EQ(f.messages[3].dump(),
              R"({"role":"tool","tool_call_id":"a","content":"The turn ended before this tool call finished.","x_failed":true})");
    EXPECT_EQ(f.messages[4]["tool_call_id"], "b");
}

TEST(Turn, ModelErrorsEndTheTurnKeepingTheUserMessage) {
    Fixture f;
    f.server.push(FakeLlm::body(429, R"({"error":{"message":"slow down"}})"));
    auto r = f.turn(text_prompt("x"));
    ASSERT_FALSE(r);
    // The text joins the HTTP status, its standard phrase and the message found in the JSON body.
    EXPECT_EQ(r.error().message(), "LLM endpoint returned 429 Too Many Requests: slow down");
    EXPECT_EQ(f.messages.size(), 2u);
}

TEST(Turn, AudioBlocksAreSavedOrRefused) {
    Fixture f;
    f.server.push(FakeLlm::events({content_chunk("ok")}));
    // White space around the base64 data is tolerated. The type is repeated in the text as given,
    // but the extension ignores its parameters and is matched by case, so "AUDIO/WAV" falls back
    // to ".audio".
    std::vector<json> prompt = {json{{"type", "audio"}, {"data", " UklGRg==\n"}, {"mimeType", "audio/wav; rate=8000"}},
                                json{{"type", "audio"}, {"data", "AAAA"}, {"mimeType", "AUDIO/WAV"}}};
    ASSERT_TRUE(f.turn(prompt));
    const std::string content = f.messages[1]["content"].get<std::string>();
    const std::string folder = (f.dir / "scratch" / "s1").string();
    EXPECT_TRUE(content.starts_with("[Attached audio (audio/wav; rate=8000) saved at " + folder + "/audio-")) << content;
    EXPECT_NE(content.find(".wav]\n\n[Attached audio (AUDIO/WAV) saved at " + folder), std::string::npos);
    EXPECT_TRUE(content.ends_with(".audio]"));
    int files = 0;
    // Adds 1 for every name with the prefix, as true converts to 1; two blocks in one prompt must
    // not overwrite each other's file.
    for (auto& e : std::filesystem::directory_iterator(folder)) files += e.path().filename().string().starts_with("audio-");
    EXPECT_EQ(files, 2);

    Fixture g;
    auto bad = g.turn({json{{"type", "audio"}, {"data", "UklG\nRg=="}, {"mimeType", "audio/wav"}}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "audio block is not valid base64");
    // A line break inside the data is refused, and the turn fails before the user message is
    // recorded, so only the system message is left.
    EXPECT_EQ(g.messages.size(), 1u);
    // In order: one padding sign short, unused low bits that are not zero, padding in the middle,
    // and one padding sign too many.
    for (const char* b64 : {"UklGRg=", "UklGRh==", "Ukl=Rg==", "UklGRg==="}) EXPECT_FALSE(g.turn({json{{"type", "audio"}, {"data", b64}}}));
}

TEST(Turn, SmallHelpers) {
    EXPECT_EQ(audio_file_extension("audio/wav;codecs=1"), "wav");
    EXPECT_EQ(audio_file_extension(" audio/mpeg "), "mp3");
    EXPECT_EQ(audio_file_extension("video/webm"), "webm");
    EXPECT_EQ(audio_file_extension("AUDIO/WAV"), "audio");
    EXPECT_EQ(tokens_used(Usage{10, 5, 12}), 15u);
    // UINT64_MAX + 2 does not fit in 64 bits and would wrap to 1; the reported total of 7 is the
    // result instead.
    EXPECT_EQ(tokens_used(Usage{UINT64_MAX, 2, 7}), 7u);
    axtest::EnvGuard env;
    // Only plain digits forming a number above zero are accepted; signs, spaces and trailing
    // letters give the default of 128000. The long value is 2^64, one more than the type can hold.
    const std::pair<std::optional<std::string>, std::uint64_t> windows[] = {
        {"30", 30},        {"+30", 128000}, {"0", 128000},  {" 30", 128000}, {"-1", 128000},
        {"3a", 128000},    {"", 128000},    {"+", 128000},  {"18446744073709551616", 128000}, {std::nullopt, 128000}};
    for (const auto& [value, window] : windows) {
        // The guard saves a variable the first time it is set, so these repeated changes still end
        // with the value from before the test.
        env.set("AXT_CONTEXT_WINDOW", value);
        EXPECT_EQ(context_window("AXT"), window) << value.value_or("(unset)");
    }
    // Only a marker at the top level of an object is removed, and the other keys keep their order;
    // an array is returned unchanged, markers inside it included.
    EXPECT_EQ(strip_failed_marker(json::parse(R"({"a":1,"x_failed":true,"b":2})")).dump(), R"({"a":1,"b":2})");
    EXPECT_EQ(strip_failed_marker(json::parse(R"([{"x_failed":true}])")).dump(), R"([{"x_failed":true}])");
}

}  // namespace

#include <asio/detached.hpp>

#include "ax_acp/agent/acp_connection.h"
#include "jsonrpc/connection.h"
#include "peers_support.h"
#include "process/run.h"

namespace {

// The turn over the real engine on the in-memory pair; what the agent side sent is
// checked against the protocol's own schema by the protocol SDK.
TEST(Turn, OverTheInMemoryPairMatchesTheProtocolSchema) {
    Fixture f;
    // The script covers a reasoning key named "reasoning", a bridged tool name, arguments that are
    // not JSON and usage sent with an empty list of choices.
    f.server.push(FakeLlm::events({
        R"({"choices":[{"delta":{"reasoning":"plan"}}]})",
        content_chunk("Reading."),
        tool_call_chunk(0, "c1", "echo", R"({"text":"hi","path":"/abs/x"})"),
        tool_call_chunk(1, "c2", "mcp__srv__tool", R"({"input":"/abs/y"})"),
        tool_call_chunk(2, "c3", "echo", "not json"),
        R"({"choices":[],"usage":{"prompt_tokens":10,"completion_tokens":5,"total_tokens":12}})",
    }));
    f.server.push(FakeLlm::events({content_chunk("Done.", "stop")}));
    std::vector<jsonrpc::Json> received;
    Result<std::string> stop = fail("not run");
    auto make = [&]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        auto [a, b] = jsonrpc::memory_pair(ex);
        jsonrpc::Connection agent_side(ex, std::move(a));
        jsonrpc::Connection client_side(ex, std::move(b));
        // The handler is registered before the turn starts, so no update can arrive without one.
        client_side.on_notification("session/update", jsonrpc::Run::Inline,
                                    [&received](jsonrpc::Json p, jsonrpc::Connection) -> asio::awaitable<void> {
                                        received.push_back(std::move(p));
                                        co_return;
                                    });
        // The agent side is served in the background, because this coroutine is taken up by
        // serving the client side below.
        asio::co_spawn(ex, [agent_side]() mutable -> asio::awaitable<void> { co_await agent_side.serve(); },
                       asio::detached);
        f.ctx.connection = std::make_shared<JsonRpcClientConnection>(agent_side);
        auto main = [&](jsonrpc::Connection) -> asio::awaitable<util::Expected<void, jsonrpc::Error>> {
            stop = co_await run_turn(f.agent, f.ctx, "m1", f.messages, text_prompt("go"));
            // The turn ends once its updates are sent; this side may not have read the
            // last of them yet, and returning here would end the connection under them.
            asio::steady_timer wait(co_await asio::this_coro::executor);
            // Waits for at most 500 * 10 ms, about 5 seconds; if updates are still missing then,
            // the count checked after the run reports it.
            for (int i = 0; i < 500 && received.size() < 10; ++i) {
                wait.expires_after(std::chrono::milliseconds(10));
                co_await wait.async_wait(asio::use_awaitable);
            }
            co_return util::Expected<void, jsonrpc::Error>{};
        };
        co_await client_side.serve(main);
    };
    axtest::run_sync(make);
    ASSERT_TRUE(stop) << stop.error().chain_text();
    EXPECT_EQ(*stop, "end_turn");
    // One thought, one text, one usage update, two updates for each of the three calls and the
    // closing text: 3 + 6 + 1.
    ASSERT_EQ(received.size(), 10u);

    std::string lines;
    for (const auto& p : received) {
        // The handler received only the parameters, so the message around them is rebuilt, one per
        // line, for the checker to judge as a whole.
        jsonrpc::Json msg = {{"jsonrpc", "2.0"}, {"method", "session/update"}, {"params", p}};
        lines += msg.dump() + "\n";
    }
    axtest::TempDir tmp;
    axtest::write_file(tmp / "lines", lines);
    process::Command check{.program = testsupport::node_program(),
                           .args = {(testsupport::peers_dir() / "acp" / "check_lines.mjs").string()},
                           .in = process::Stdio::Pipe};
    process::RunOptions options;
    // Bounds the outside process, so a checker that hangs cannot hold up the tests for good.
    options.timeout = std::chrono::seconds(60);
    options.input = lines;
    util::Expected<process::RunResult, std::string> out = util::unexpected(std::string("not run"));
    auto run = [&]() -> asio::awaitable<void> { out = co_await process::run(check, options); };
    axtest::run_sync(run);
    ASSERT_TRUE(out) << out.error();
    // The checker prints its complaints as a JSON list, so an empty list means that every line
    // matched the schema.
    EXPECT_EQ(out->out, "[]");
}

}  // namespace
