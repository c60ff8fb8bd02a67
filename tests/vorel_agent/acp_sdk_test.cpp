// The protocol SDK's client drives the agent task over standard input and output
// (the Claude profile, its model a mock OpenAI-compatible server) through the
// methods in turn, then through one scenario each: stored sessions, turns and
// options, what the client announces, and the sign-in page's routes (Vorel and
// Velt). Every message the agent emits is checked against the protocol schema.
#include <netinet/in.h>
#include <sys/socket.h>

#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "ax_acp/fake_llm.h"
#include "ax_acp/session_store/session_store.h"
#include "support.h"
#include "support/free_port.h"
#include "support/peer_process.h"

namespace {

using namespace provtest;
namespace fs = std::filesystem;

using testsupport::free_port;

// Compares the whole transcript of one run, so a message that is added, missing or out of place
// fails it. The mock model and the driver run as processes of their own; the driver is given the
// agent's program and profile, and hands back what it saw as one line of JSON.
TEST(AcpSdk, EveryMethodInTurn) {
    TempDir dir;
    EnvGuard env;
    write_file(dir / "mock.yaml", R"(rules:
  - path: "/v1/chat/completions"
    match: "@"
    response:
      status: 200
      content: |
        {"id":"x","object":"chat.completion","model":"m","choices":[{"message":{"role":"assistant","content":"Hi from the model"},"finish_reason":"stop"}]}
)");
    // The port is chosen before the server starts because two sides need it: the server through
    // HOST and PORT, and the agent through its base URL. A process takes its environment when it
    // starts, so each variable has to be set before the process that reads it.
    const int port = free_port();
    env.set("HOST", "127.0.0.1");
    env.set("PORT", std::to_string(port));
    const auto peers = source_dir() / "tests/peers";
    testsupport::PeerProcess model(
        {"node", (peers / "node_modules/@dwmkerr/mock-llm/dist/main.js").string(), "--config", (dir / "mock.yaml").string()},
        false);
    // Node starts slowly on a loaded machine.
    for (int i = 0; i < 600 && !testsupport::port_accepts(port); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The loop above gives up after 600 tries of 50 ms, about 30 seconds. Stopping here keeps a
    // slow or broken server from showing up later as a puzzling difference in the transcript.
    ASSERT_TRUE(testsupport::port_accepts(port)) << "the mock model server never listened";
    fs::create_directories(dir / "cwd");
    write_file(dir / "data/env", "AX_CLAUDE_API_KEY=sk-test\n");
    env.set("AX_CLAUDE_DATA_DIR", (dir / "data").string());
    env.set("VOREL_ANTHROPIC_BASE_URL", "http://127.0.0.1:" + std::to_string(port) + "/v1");
    env.set("DRIVE_CWD", (dir / "cwd").string());
    testsupport::PeerProcess drive({"node", (peers / "providers/drive_agent.mjs").string(), STDIO_AGENT, "claude"});
    const auto seen = nlohmann::json::parse(drive.first_line());
    // The streamed part is evaluated only when the check fails, so the key is read from this const
    // object only when it is there.
    ASSERT_FALSE(seen.contains("failure")) << seen["failure"];
    EXPECT_EQ(seen["schemaErrors"], nlohmann::json::array());
    std::vector<std::string> events;
    for (const auto& e : seen["events"]) {
        std::string s = e;
        // Fresh session ids vary from run to run.
        if (s.starts_with("error session/close -32602 unknown session ")) s = "error session/close -32602 unknown session";
        events.push_back(s);
    }
    // The order is part of what is checked. The commands update follows the answer that opened,
    // loaded or resumed a session, while a config option update comes before the answer to the
    // change that caused it. A refused request gives an error line alone, with no update before
    // it.
    const std::vector<std::string> want = {
        "answer initialize",
        "answer session/new",
        "update available_commands_update",
        "answer authenticate",
        "error session/new -32602 cwd must be an absolute path",
        "answer session/new",
        "update available_commands_update",
        "update config_option_update",
        "answer session/set_config_option",
        "update config_option_update",
        "answer session/set_config_option",
        "error session/set_config_option -32602 unknown model nope",
        "update session_info_update",
        "update agent_message_chunk Hi from the model",
        "update session_info_update",
        "answer session/prompt",
        "answer session/list",
        "error session/list -32602 invalid cursor ",
        "update user_message_chunk hello",
        "update agent_message_chunk Hi from the model",
        "answer session/load",
        "update available_commands_update",
        "update agent_message_chunk Claude no longer has this conversation's history, so it starts fresh from here.",
        "answer session/resume",
        "update available_commands_update",
        "answer session/close",
        "answer session/delete",
        "error session/close -32602 unknown session",
        "answer session/delete",
        "answer logout",
    };
    EXPECT_EQ(events, want);
    EXPECT_EQ(seen["stopReason"], "end_turn");
    EXPECT_EQ(seen["options"], nlohmann::json::parse(R"(["model=\"claude-sonnet-5-5\"","auto_approve=false"])"));
    // Compared with the options above, only auto_approve has changed; the model stays as it was.
    EXPECT_EQ(seen["flipped"], nlohmann::json::parse(R"(["model=\"claude-sonnet-5-5\"","auto_approve=true"])"));
    // Both sessions are listed (the one made before signing in too), ours once.
    ASSERT_EQ(seen["listed"].size(), 2u);
    // Three session/new requests were made, but the one with a relative cwd was refused and left
    // nothing to list.
    EXPECT_NE(seen["listed"][0], seen["listed"][1]);
    EXPECT_EQ(seen["initialize"]["agentInfo"], nlohmann::json::parse(R"({"name":"claude","version":"1.4.1"})"));
}

// One scenario of the driver against the stdio agent with `profile`; members keep
// the order in which they were on the wire.
nlohmann::ordered_json run_scenario(const std::string& scenario, const std::string& profile,
                                    std::chrono::milliseconds limit = std::chrono::seconds(120)) {
    // Only the scenario, the agent's program and its profile go on the command line. The rest,
    // such as DRIVE_CWD and the data directories, is passed in the environment, so a test sets its
    // variables before it calls this.
    testsupport::PeerProcess drive({"node", (source_dir() / "tests/peers/providers/drive_scenario.mjs").string(), scenario,
                                    STDIO_AGENT, profile},
                                   true, limit);
    // Parsing throws when the line is not JSON, which ends the calling test. The ordered type
    // keeps the keys as they were written, which the replay check relies on when it compares
    // dumped text.
    auto seen = nlohmann::ordered_json::parse(drive.first_line());
    // EXPECT and not ASSERT: the fatal kind returns without a value, so it doesn't compile in a
    // function that returns one. The caller therefore goes on with whatever the driver reported.
    EXPECT_FALSE(seen.contains("failure")) << seen["failure"];
    EXPECT_EQ(seen["schemaErrors"], nlohmann::ordered_json::array());
    return seen;
}

// The events whose text starts with one of `prefixes`, in order.
std::vector<std::string> events_of(const nlohmann::ordered_json& seen, const std::vector<std::string>& prefixes) {
    std::vector<std::string> out;
    for (const auto& e : seen["events"]) {
        const std::string s = e;
        for (const auto& p : prefixes) {
            if (s.starts_with(p)) {
                out.push_back(s);
                // An event that matches two prefixes is still taken once; without this it would
                // appear twice and upset the exact comparisons.
                break;
            }
        }
    }
    return out;
}

// Gives each test an environment of its own: provider variables cleared, and data and config
// folders placed below a temporary directory. A test then adds its credentials and DRIVE_
// variables, and calls run_scenario last.
class Scenario : public ::testing::Test {
protected:
    void SetUp() override {
        // A key, address or model left over from the shell that runs the tests would otherwise
        // reach the agent and change its sign-in state or its options.
        for (const char* v : {"AX_CLAUDE_API_KEY", "AX_CLAUDE_MODEL", "VELT_API_KEY", "VELT_BASE_URL", "VELT_CODE_PROVIDER",
                              "VELT_CODE_MODEL", "OPENAI_API_KEY", "OPENAI_BASE_URL", "VOREL_AGENT_MODEL",
                              "BARE_AGENT_PROVIDER"}) {
            env.set(v, std::nullopt);
        }
        env.set("AX_CLAUDE_DATA_DIR", (dir / "claude").string());
        env.set("BARE_AGENT_DATA_DIR", (dir / "bare").string());
        env.set("VOREL_AGENT_DATA_DIR", (dir / "vorel").string());
        env.set("VOREL_CONFIG_DIR", (dir / "vorel").string());
        env.set("XDG_DATA_HOME", (dir / "xdg-data").string());
        env.set("XDG_CONFIG_HOME", (dir / "xdg-config").string());
        cwd = dir / "cwd";
        fs::create_directories(cwd);
        // The folder has to exist before canonical can resolve it. Tests compare paths in the
        // agent's messages with this one as text, so a symbolic link in the temporary path has to
        // be resolved first.
        cwd = fs::canonical(cwd);
        env.set("DRIVE_CWD", cwd.string());
    }
    // Signing in takes no request here: a key in the env file of the profile's data directory, the
    // one SetUp names, is enough. The address points the agent at the test's model server, so call
    // this before run_scenario.
    void claude_signed_in(const std::string& base_url) {
        write_file(dir / "claude/env", "AX_CLAUDE_API_KEY=sk-test\n");
        env.set("VOREL_ANTHROPIC_BASE_URL", base_url);
    }
    TempDir dir;
    EnvGuard env;
    fs::path cwd;
};

TEST_F(Scenario, StoredSessionsListedAndOneLoadedBack) {
    using nlohmann::ordered_json;
    claude_signed_in("http://127.0.0.1:9/v1");
    ax_acp::SessionStore store(dir / "claude/sessions");
    // Writes a session through the store itself, so the file has the form the agent reads. Only
    // "ab" gets an additional root, which the check on the first listed session looks for.
    auto save = [&](const std::string& id, std::string where, std::uint64_t updated, std::optional<std::string> title,
                    std::vector<ordered_json> messages = {}) {
        ax_acp::StoredSession s{where, {}, "claude-sonnet-5-5", std::move(title), updated, std::move(messages)};
        if (id == "ab") s.roots = {"/w/r1"};
        ASSERT_TRUE(store.save_session(id, s));
    };
    // The times run from 1000000 to 1014820 in steps of a minute, all older than the two sessions
    // below. With those two and "golden" there are 251 sessions, more than one page holds.
    for (int i = 0; i < 248; ++i) save(fmt::format("s{:03}", i), "/w/s", 1000000 + 60 * i, "t");
    // Newest, with equal times: the shorter id first.
    save("abc", "/w/s", 2000000, std::nullopt);
    // Saved after "abc" though it is expected before it, so the order of saving can't pass for the
    // rule on equal times.
    save("ab", "/w/s", 2000000, "first");
    // Every kind of history the replay meets, and some it must pass over.
    const std::string g = cwd.string();
    // Several entries differ from a plain history in one point each: c1 has two results, c2 a
    // failed one, c3 has arguments that don't parse and no result, one call has no id and the last
    // has a number for it. The system message, the empty user text, the assistant content that
    // isn't text, the unknown or absent role and the bare number leave nothing in the replay.
    const auto golden = ordered_json::parse(R"([
      {"role":"system","content":"be brief"},
      {"role":"user","content":"hi"},
      {"role":"user","content":[{"type":"text","text":"look"},{"type":"image_url","image_url":{"url":"data:image/png;base64,AA"}},{"type":"input_audio"}]},
      {"role":"user","content":""},
      {"role":"assistant","content":"hello"},
      {"role":"assistant","content":"","tool_calls":[
        {"id":"c1","type":"function","function":{"name":"read_file","arguments":"{\"path\":\"a.txt\"}"}},
        {"id":"c2","type":"function","function":{"name":"run_command","arguments":"{\"command\":\"make\"}"}},
        {"id":"c3","type":"function","function":{"name":"list_directory","arguments":"{not json"}},
        {"type":"function","function":{"name":"mystery","arguments":"[1,2]"}},
        {"id":7,"function":{"arguments":7}}]},
      {"role":"tool","tool_call_id":"c1","content":"stale"},
      {"role":"tool","tool_call_id":"c1","content":"text of a"},
      {"role":"tool","tool_call_id":"c2","content":"exit 2","x_failed":true},
      {"role":"tool","tool_call_id":"unknown","content":["not text"],"x_failed":"yes"},
      {"role":"assistant","content":["not text"]},
      {"role":"critic","content":"x"},
      {"content":"no role"},
      42
    ])");
    // Its time of 0 makes it the oldest session, so it falls off the first page and shows up only
    // in the listing for its own folder.
    save("golden", g, 0, std::nullopt, std::vector<ordered_json>(golden.begin(), golden.end()));

    auto seen = run_scenario("sessions", "claude");
    // One page of the 200 newest, no cursor to the rest.
    std::vector<std::string> want = {"ab", "abc"};
    // 247 down to 50 is 198 ids, which with the two above makes 200. The ids s049 to s000 and
    // "golden" are left out.
    for (int i = 247; i >= 50; --i) want.push_back(fmt::format("s{:03}", i));
    EXPECT_EQ(seen["listed"].get<std::vector<std::string>>(), want);
    EXPECT_EQ(seen["nextCursor"], false);
    // 2000000 seconds are 23 days (1987200) and 12800 seconds, which is 3:33:20 on 24 January.
    // Converting to the plain json type sorts the keys, so their order on the wire doesn't matter
    // in this check.
    EXPECT_EQ(nlohmann::json(seen["firstListed"]), nlohmann::json::parse(R"({"sessionId":"ab","cwd":"/w/s","additionalDirectories":["/w/r1"],"title":"first","updatedAt":"1970-01-24T03:33:20Z"})"));
    const auto in_folder = nlohmann::json::array(
        {{{"sessionId", "golden"}, {"cwd", g}, {"additionalDirectories", nlohmann::json::array()}, {"updatedAt", "1970-01-01T00:00:00Z"}}});
    // A session without a title has no title key at all, not a null one, and a time of 0 is
    // written as the start of the epoch.
    EXPECT_EQ(nlohmann::json(seen["inFolder"]), in_folder);
    // "abc" is the id of a listed session, yet it is refused as a cursor.
    EXPECT_EQ(events_of(seen, {"error session/list"}), (std::vector<std::string>{"error session/list -32602 invalid cursor abc"}));

    // The replay, written out by hand: the chunks with fresh message ids, then each
    // tool call with its last result ("unknown" for the calls without a text id).
    auto text = [](const char* kind, const std::string& t) {
        return ordered_json{{"sessionUpdate", kind}, {"content", {{"type", "text"}, {"text", t}}}};
    };
    auto call = [](const std::string& id, const std::string& title, const char* kind, ordered_json locations,
                   ordered_json input, const char* status, std::optional<std::pair<std::string, bool>> result) {
        ordered_json u = {{"sessionUpdate", "tool_call"}, {"toolCallId", id}, {"title", title}, {"kind", kind},
                          {"locations", std::move(locations)}, {"rawInput", std::move(input)}, {"status", status}};
        // Content and raw output are there only when a result was stored. No result and an empty
        // one are different cases: c3 has neither key, while the calls named "unknown" have both,
        // with empty text.
        if (result) {
            u["content"] = ordered_json::array({{{"type", "content"}, {"content", {{"type", "text"}, {"text", result->first}}}}});
            u["rawOutput"] = {{"output", result->first}, {"failed", result->second}};
        }
        return u;
    };
    const auto none = ordered_json::array();
    // How the odd entries come out: the later result of c1 replaces "stale". An image becomes the
    // text "[image]" and the audio part adds nothing. For c3 the bad arguments become an empty
    // object, and having no result makes it failed. The two calls without a text id both become
    // "unknown" and take the result stored under that id; its content isn't text, so it reads as
    // empty, and "yes" isn't a JSON true, so it doesn't count as failed.
    const std::vector<ordered_json> replay = {
        text("user_message_chunk", "hi"),
        text("user_message_chunk", "look\n\n[image]"),
        text("agent_message_chunk", "hello"),
        call("c1", "Read " + g + "/a.txt", "read", ordered_json::array({{{"path", g + "/a.txt"}}}),
             {{"path", "a.txt"}}, "completed", std::pair{std::string("text of a"), false}),
        call("c2", "`make`", "execute", none, {{"command", "make"}}, "failed", std::pair{std::string("exit 2"), true}),
        call("c3", "List " + g, "search", none, ordered_json::object(), "failed", std::nullopt),
        call("unknown", "mystery", "other", none, ordered_json::array({1, 2}), "completed", std::pair{std::string(), false}),
        call("unknown", "unknown", "other", none, ordered_json::object(), "completed", std::pair{std::string(), false}),
    };
    std::vector<std::string> got;
    std::set<std::string> message_ids;
    for (const auto& line : seen["wire"]) {
        const auto n = ordered_json::parse(line.get<std::string>())["params"];
        // The wire also holds updates of other sessions, which would spoil a comparison entry by
        // entry.
        if (n["sessionId"] != "golden") continue;
        auto u = n["update"];
        if (u.contains("messageId")) {
            message_ids.insert(u["messageId"].get<std::string>());
            // A message id is new in each run, so only its length, that of a UUID's text, is
            // checked. It is then taken out so that the rest can be compared exactly.
            EXPECT_EQ(u["messageId"].get<std::string>().size(), 36u);
            u.erase("messageId");
        }
        // Comparing dumped text makes the order of the keys count as well as their values.
        got.push_back(u.dump());
    }
    std::vector<std::string> expected;
    for (const auto& u : replay) expected.push_back(u.dump());
    // A bare name and not a whole update: the last entry carries the command list, which isn't
    // compared here, so the entry received is cut down to its kind below.
    expected.push_back("available_commands_update");
    // Has to be fatal: the next line reads the last entry, which an empty list doesn't have.
    ASSERT_EQ(got.size(), expected.size());
    got.back() = ordered_json::parse(got.back())["sessionUpdate"];
    EXPECT_EQ(got, expected);
    // Two user chunks and one agent chunk give three ids. If two messages shared one, the set
    // would hold fewer.
    EXPECT_EQ(message_ids.size(), 3u);
    // The commands follow the answer, which holds only the options.
    const auto tail = events_of(seen, {"answer session/", "error session/resume", "update available_commands_update",
                                       "update agent_message_chunk"});
    // The filter also lets through the replayed agent text, so only the end of the list is
    // compared. Without seven entries, end() - 7 would point before the beginning.
    ASSERT_GE(tail.size(), 7u) << nlohmann::json(tail).dump();
    EXPECT_EQ(std::vector<std::string>(tail.end() - 7, tail.end()),
              (std::vector<std::string>{
                  "answer session/load", "update available_commands_update",
                  "update agent_message_chunk Claude no longer has this conversation's history, so it starts fresh from here.",
                  "answer session/resume", "update available_commands_update",
                  "error session/resume -32602 unknown session a.b", "answer session/list"}));
    EXPECT_EQ(seen["loaded"].size(), 1u);
    EXPECT_EQ(seen["loaded"]["configOptions"].size(), 2u);
    // A resume that finds no history still leaves a session file behind, while the refused id
    // "a.b" leaves none.
    EXPECT_TRUE(fs::exists(dir / "claude/sessions/fresh-id.json"));
    EXPECT_FALSE(fs::exists(dir / "claude/sessions/a.b.json"));
}

std::string chunk(const std::string& text, std::optional<std::string> finish = std::nullopt) {
    // Builds one piece of a streamed answer. The finish_reason key is left out, not set to null,
    // until the piece that ends the turn.
    nlohmann::json choice = {{"delta", {{"content", text}}}};
    if (finish) choice["finish_reason"] = *finish;
    return nlohmann::json{{"choices", nlohmann::json::array({choice})}}.dump();
}

TEST_F(Scenario, CancelMidTurnAndEveryOptionText) {
    using axtest::FakeLlm;
    FakeLlm model;
    // Replies are queued in the order of the turns. The first sends one piece of text and then
    // holds the connection without a finish reason, so that turn can't end by itself and has to be
    // cancelled. The second is complete in one piece.
    model.push(FakeLlm::Reply{200, {FakeLlm::write("data: " + chunk("partial") + "\n\n"), FakeLlm::hold()}});
    model.push(FakeLlm::events({chunk("again", "stop")}));
    claude_signed_in(model.base_url());
    auto seen = run_scenario("turns", "claude");
    EXPECT_EQ(seen["cancelled"], "cancelled");
    // A cancelled turn doesn't keep a later one from running to its normal end.
    EXPECT_EQ(seen["again"], "end_turn");
    // The cancelled turn's request was dropped, and nothing but the two turns asked the model.
    EXPECT_TRUE(model.wait_client_closed(3000));
    ASSERT_EQ(model.seen().size(), 2u);
    for (const auto& r : model.seen()) EXPECT_EQ(r.path, "/v1/chat/completions");
    EXPECT_EQ(seen["sameModel"], nlohmann::ordered_json::parse(R"(["model=\"claude-sonnet-5-5\"","auto_approve=false"])"));
    // Only the two accepted changes have an update before their answer; a refused one gives an
    // error alone. Option names must match exactly, so "Model" and "auto-approve" are unknown. A
    // session id such as "../x" gets the same kind of answer as one that doesn't exist.
    const std::vector<std::string> want = {
        "update config_option_update",
        "answer session/set_config_option",
        "error session/set_config_option -32602 model must be a value id",
        "error session/set_config_option -32602 auto_approve must be a boolean",
        "error session/set_config_option -32602 unknown config option Model",
        "error session/set_config_option -32602 unknown config option auto-approve",
        "error session/set_config_option -32602 unknown session nobody",
        "error session/set_config_option -32602 unknown session ../x",
        "error session/set_config_option -32602 unknown config option bogus",
        "update config_option_update",
        "answer session/set_config_option",
    };
    EXPECT_EQ(events_of(seen, {"error session/set_config_option", "answer session/set_config_option",
                               "update config_option_update"}),
              want);
    // The session closed before the last change was taken up from its file, which
    // now names the new model.
    const std::string id = seen["updates"][0]["sessionId"];
    // Reads the file and not the agent's answer, which shows that the change made after the close
    // was also stored.
    const auto stored = nlohmann::json::parse(read_file(dir / "claude/sessions" / (id + ".json")));
    EXPECT_EQ(stored["model"], "claude-haiku-5-5");
}

// The client's answer to a file read and an MCP server's tool result, each of
// 70 MiB, are over the line limit: each call fails with that, the model is told,
// and the turn ends as usual.
TEST_F(Scenario, AnswersOverTheLineLimitFailTheirToolCalls) {
    using axtest::FakeLlm;
    FakeLlm model;
    // Both calls come in one reply, so the two failures are met within a single turn. The file
    // write is here for the read it does first: the client's answer to that read is the oversized
    // message.
    const nlohmann::json calls = nlohmann::json::parse(R"({"choices":[{"delta":{"tool_calls":[
        {"index":0,"id":"c1","type":"function","function":{"name":"write_file","arguments":"{\"path\":\"a.txt\",\"content\":\"new\"}"}},
        {"index":1,"id":"c2","type":"function","function":{"name":"mcp__big__huge","arguments":"{}"}}]},
        "finish_reason":"tool_calls"}]})");
    model.push(FakeLlm::events({calls.dump()}));
    // Used only once the agent sends the failed results back, so the turn can end as usual only if
    // both calls came to an end.
    model.push(FakeLlm::events({chunk("done", "stop")}));
    claude_signed_in(model.base_url());
    // Moving 140 MiB on a busy machine takes a while; the driver's own guard ends a hang.
    auto seen = run_scenario("oversized", "claude", std::chrono::seconds(180));
    EXPECT_EQ(seen["stopReason"], "end_turn");
    // One failed update for each call; neither failure hides the other.
    EXPECT_EQ(events_of(seen, {"update tool_call_update failed"}).size(), 2u);
    ASSERT_EQ(model.seen().size(), 2u);
    // Both results the model gets back say why.
    const auto messages = nlohmann::json::parse(model.seen()[1].body)["messages"];
    std::vector<std::string> results;
    for (const auto& m : messages)
        if (m["role"] == "tool") results.push_back(m["content"]);
    // Results stand in the order of the calls, the file write first, which is why they can be
    // checked by position. The count is fatal because both positions are read below.
    ASSERT_EQ(results.size(), 2u);
    // 67108864 is 64 x 1024 x 1024, or 64 MiB. An answer of 70 MiB is 73400320 bytes, so it is
    // over even before its JSON wrapping.
    const std::string why = "message larger than the limit of 67108864 bytes";
    EXPECT_EQ(results[0], "Error: client read of " + (cwd / "a.txt").string() + " failed: Internal error: " + why);
    EXPECT_EQ(results[1], "MCP call failed: Internal error: " + why);
    // The write stops when its read fails, so no file is made with the new content.
    EXPECT_FALSE(fs::exists(cwd / "a.txt"));
}

// Prompts grow a session across the bound of its file: the prompt that would pass it
// fails and says why, the file keeps the turns before it, and a later agent lists the
// session and loads it back.
TEST_F(Scenario, ASessionGrownPastItsBoundStaysReadable) {
    using axtest::FakeLlm;
    FakeLlm model;
    // There is a reply for each of the four prompts, so the last one can't fail for want of an
    // answer.
    for (int i = 0; i < 4; ++i) model.push(FakeLlm::events({chunk("ok", "stop")}));
    claude_signed_in(model.base_url());
    // Chosen to fall between three and four prompts of 80000 bytes: three take 240000 and leave
    // room for the replies and the JSON around them, while four take 320000.
    constexpr std::size_t kBound = 262144;
    env.set("VOREL_SESSION_MAX_BYTES", std::to_string(kBound));
    env.set("DRIVE_PROMPTS", "4");
    env.set("DRIVE_PROMPT_BYTES", "80000");
    auto seen = run_scenario("grow", "claude");
    // The last prompt ends in an error and not in a result, so it has no stop reason and the list
    // has null in its place.
    EXPECT_EQ(nlohmann::json(seen["stopReasons"]), nlohmann::json::parse(R"(["end_turn","end_turn","end_turn",null])"));
    const auto failed = events_of(seen, {"error session/prompt"});
    ASSERT_EQ(failed.size(), 1u);
    // Only the start and the end of the message are compared. The size between them depends on how
    // the whole session is written out, so it isn't fixed here.
    EXPECT_TRUE(failed[0].starts_with("error session/prompt -32603 couldn't save the session: the session's file would take "))
        << failed[0];
    EXPECT_TRUE(failed[0].ends_with(fmt::format(" bytes, over the limit of {} bytes (VOREL_SESSION_MAX_BYTES)", kBound)))
        << failed[0];
    const std::string id = seen["sessionId"];
    const fs::path file = dir / "claude/sessions" / (id + ".json");
    EXPECT_LE(fs::file_size(file), kBound);
    // Three finished turns of two messages each. The failed prompt has left no part of itself in
    // the file, not even the user's half.
    EXPECT_EQ(nlohmann::json::parse(read_file(file))["messages"].size(), 6u);

    // The second run starts a new agent process, so what it lists and replays can come only from
    // the file. The id is passed on because each run makes its own.
    env.set("DRIVE_SESSION", id);
    auto again = run_scenario("reopen", "claude");
    EXPECT_EQ(nlohmann::json(again["listed"]), nlohmann::json::array({id}));
    // Prompts 0, 1 and 2 come back with their replies. There is no prompt 3, which agrees with the
    // six stored messages.
    EXPECT_EQ(nlohmann::json(again["replayed"]),
              nlohmann::json::parse(R"(["user_message_chunk 0 ","agent_message_chunk ok","user_message_chunk 1 ",
                "agent_message_chunk ok","user_message_chunk 2 ","agent_message_chunk ok","available_commands_update "])"));
    EXPECT_EQ(events_of(again, {"error"}), std::vector<std::string>{});
}

TEST_F(Scenario, WhatTheClientAnnouncesAndTheTerminalMethod) {
    // No model service answers: the model list falls back to the configured model.
    const std::string env_text = "OPENAI_API_KEY=sk-test\nOPENAI_BASE_URL=http://127.0.0.1:9/v1\n";
    // The same text goes into the file and to the driver, together with the folder: logging out
    // removes the file, and a later step of the scenario needs a key there again.
    write_file(dir / "bare/env", env_text);
    env.set("DRIVE_DATA", (dir / "bare").string());
    env.set("DRIVE_ENV_TEXT", env_text);
    auto seen = run_scenario("capabilities", "bare");
    // Terminal sign-in only from a JSON true, in `auth.terminal` or `_meta["terminal-auth"]`.
    const auto terminal = nlohmann::ordered_json::parse(
        R"([{"type":"terminal","id":"terminal-setup","name":"Run in terminal","description":"Interactive setup: choose a provider and store an API key","args":["--setup"],"env":{}}])");
    const auto none = nlohmann::ordered_json::array();
    // One entry for each way the client announced itself, seven in all. Only the second and the
    // fourth are offered the method; the others get an empty list and not an error.
    EXPECT_EQ(seen["authMethods"], nlohmann::ordered_json::array({none, terminal, none, terminal, none, none, none}));
    // The boolean option only when `boolean` is there as an object.
    EXPECT_EQ(seen["options"], nlohmann::ordered_json::parse(R"(["model","model,auto_approve","model","model"])"));
    // These four attempts match the four entries above: the option can be set only where it was
    // offered, in the second. Elsewhere it is unknown, just like a name that doesn't exist.
    EXPECT_EQ(events_of(seen, {"error session/set_config_option", "answer session/set_config_option"}),
              (std::vector<std::string>{
                  "error session/set_config_option -32602 unknown config option auto_approve",
                  "answer session/set_config_option",
                  "error session/set_config_option -32602 unknown config option auto_approve",
                  "error session/set_config_option -32602 unknown config option auto_approve",
              }));
    // Logout removes the env file; the terminal method then answers only once a key is back.
    EXPECT_EQ(seen["envAfterLogout"], false);
    EXPECT_EQ(seen["listedSignedOut"], 4) << "listing needs no sign-in";
    const std::string no_key =
        "-32000 No API key configured. Authenticate with the terminal method (`bare-agent --setup`).";
    // Method ids are compared with their case, so "Terminal-Setup" is unknown. Without a key,
    // opening a session and authenticating fail with the same text. For the second logout the env
    // path is a directory, which can't be removed as a file: the logout reports the system's
    // error, and the session asked for after it is still refused.
    EXPECT_EQ(events_of(seen, {"answer authenticate", "error authenticate", "answer logout", "error logout",
                               "error session/new"}),
              (std::vector<std::string>{
                  "answer authenticate",
                  "error authenticate -32602 unknown auth method Terminal-Setup",
                  "answer logout",
                  "error session/new " + no_key,
                  "error authenticate " + no_key,
                  "answer authenticate",
                  "error logout -32603 removing " + (dir / "bare/env").string() + ": Is a directory (os error 21)",
                  "error session/new " + no_key,
              }));
    EXPECT_EQ(seen["afterSetup"], "model");
}

// The sign-in rounds of one browser sign-in profile against the sign-in fixture,
// with the desktop's default browser for http a handler that notes and fetches the
// address.
struct SignInRun {
    std::string profile;         // of the stdio agent
    std::string method;          // its auth method id
    std::string message;         // of its elicitation
    std::string declined;        // the decline's error text
    std::string page;            // the start of the browser's address after the origin
    fs::path stored;             // the credential file, gone after each logout
};

// Runs the same five sign-in rounds for a profile, with a local service in place of the real one
// and a script in place of the browser. Each test supplies only the texts, the page address and
// the credential file that differ.
class SignInScenario : public Scenario {
protected:
    void run(const SignInRun& r) {
        testsupport::PeerProcess service({"node", (source_dir() / "tests/peers/providers/sign_in_fixture.mjs").string()});
        // The fixture's first line of output is the port it listens on, so waiting for that line
        // also makes sure it has started.
        const std::string origin = "http://127.0.0.1:" + service.first_line();
        // The variables of both profiles are set on each run, so one body serves either of them.
        // All the addresses lead to the fixture.
        env.set("VOREL_API_URL", origin);
        env.set("VELT_CODE_DATA_DIR", (dir / "veltcode").string());
        env.set("VELT_WEB_URL", origin);
        env.set("VELT_CODE_BASE_URL", origin + "/v1/");
        env.set("VOREL_SIGN_IN_WAIT_S", "20");
        env.set("DRIVE_METHOD", r.method);
        const auto log = dir / "browser.log";
        // Made empty beforehand, so a run that opens no browser counts as zero lines.
        write_file(log, "");
        // Notes the address before it fetches, so a failed fetch still counts as an opened page.
        // The fetch follows redirects, as a browser would, and runs in the background so that the
        // script returns at once and doesn't hold up whoever opened the page.
        write_file(dir / "browser.sh", "#!/bin/sh\necho \"$1\" >> '" + log.string() +
                                           "'\ncurl -sL --max-time 20 -o /dev/null \"$1\" &\n");
        fs::permissions(dir / "browser.sh", fs::perms::owner_all);
        // This entry and the defaults list below go into the XDG folders that SetUp points at the
        // temporary directory, so the user's own browser settings are neither read nor changed.
        write_file(dir / "xdg-data/applications/vorel-test-browser.desktop",
                   "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + (dir / "browser.sh").string() +
                       " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n");
        write_file(dir / "xdg-config/mimeapps.list",
                   "[Default Applications]\nx-scheme-handler/http=vorel-test-browser.desktop\n"
                   "x-scheme-handler/https=vorel-test-browser.desktop\n");

        auto seen = run_scenario("signin", r.profile);
        // Five rounds, each closed by a logout so that the next begins signed out. In the first
        // three the client is asked to show the page, and it accepts, declines or fails; in the
        // last two it is never asked. Declining is the one round that ends in an error: a refusal
        // doesn't fall back to the browser, while a failure does.
        EXPECT_EQ(events_of(seen, {"round", "asked", "complete", "answer authenticate", "error authenticate", "answer logout"}),
                  (std::vector<std::string>{
                      "round accept", "asked accept", "complete same", "answer authenticate", "answer logout",
                      "round decline", "asked decline", "error authenticate -32603 " + r.declined, "answer logout",
                      // A client that cannot show the page: the browser shows it instead.
                      "round fail", "asked fail", "complete same", "answer authenticate", "answer logout",
                      "round none", "answer authenticate", "answer logout",
                      "round none", "answer authenticate", "answer logout",
                  }));
        ASSERT_EQ(seen["asked"].size(), 3u);
        const nlohmann::json asked = {{"mode", "url"}, {"message", r.message}, {"requestId", "number"}};
        EXPECT_EQ(nlohmann::json(seen["asked"][0]), asked);
        std::istringstream opened(read_file(log));
        int browsers = 0;
        for (std::string line; std::getline(opened, line); ++browsers) {
            EXPECT_TRUE(line.starts_with(origin + r.page)) << line;
        }
        // One browser for the round where the client fails and one for each of the two where it
        // isn't asked. The accepted and the declined rounds open none.
        EXPECT_EQ(browsers, 3);
        // Each sign-in ended with a logout: nothing is left stored.
        EXPECT_FALSE(fs::exists(dir / r.stored));
    }
};

TEST_F(SignInScenario, VorelThroughTheClientOrTheDesktopBrowser) {
    // The values fill SignInRun by position, so their order has to follow its members. The
    // credential path is relative to the temporary directory and lies in the folder SetUp gives as
    // VOREL_CONFIG_DIR.
    run({"vorel", "vorel", "Sign in to Vorel Code in your browser to use Vorel Code Cloud.",
         "Sign-in did not complete (the sign-in page was not opened). Try again, or create an account at "
         "https://vorel.dev.",
         "/oauth/authorize?response_type=code&client_id=vorel-code-cli", "vorel/credentials.toml"});
}

TEST_F(SignInScenario, VeltThroughTheClientOrTheDesktopBrowser) {
    // Here the credential file lies in the folder that run itself sets as VELT_CODE_DATA_DIR. The
    // page is checked only up to the start of the redirect address, since what follows it isn't
    // fixed by the test.
    run({"velt", "velt", "Sign in to Velt Inference in your browser and pick an app for Velt Code.",
         "Sign-in did not complete (the sign-in page was not opened). Try again, or run `velt-code --setup` in a "
         "terminal to paste a key.",
         "/connect?redirect_uri=", "veltcode/session.json"});
}

}  // namespace
