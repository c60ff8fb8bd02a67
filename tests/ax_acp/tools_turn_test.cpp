/*
 * Runs whole agent turns against a scripted model service and a test host, then checks the files,
 * the tool answers and the messages that result. ToolsAgent wires these together through
 * environment variables and a TurnContext. A test queues the model's replies first, one per
 * request the turn will make, then runs turn() and reads the shared message history and the host's
 * records. These records grow over several turns on the same fixture.
 */
#include <gtest/gtest.h>

#include "ax_acp/agent/agent.h"
#include "ax_acp/agent/turn.h"
#include "ax_acp/tools/workspace_tools.h"
#include "fake_llm.h"
#include "host_client.h"
#include "support.h"

namespace {

using namespace ax_acp;
using axtest::FakeLlm;
using axtest::PermissionAnswer;
using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

struct ToolsProfile : AgentProfile {
    AgentInfo info() const override { return {"axt", "Axt", "1.0", "AXT", "axt", "m0"}; }
    std::string system_prompt(const SystemPromptContext&) const override { return "system"; }
    std::vector<std::shared_ptr<ToolSet>> tool_sets() const override { return {std::make_shared<WorkspaceTools>()}; }
};

// Builds one stream event carrying a single complete call. The index keeps the calls of one reply
// apart, and the arguments are stored as a string, so their JSON is encoded twice: {"path":7}
// travels as "{\"path\":7}".
std::string tool_call_chunk(int index, const std::string& id, const std::string& name, const std::string& args) {
    json fn;
    fn["name"] = name;
    fn["arguments"] = args;
    json call;
    call["index"] = index;
    call["id"] = id;
    call["type"] = "function";
    call["function"] = std::move(fn);
    json delta;
    delta["tool_calls"] = json::array({call});
    json choice;
    choice["delta"] = std::move(delta);
    json chunk;
    chunk["choices"] = json::array({choice});
    return chunk.dump();
}

// The workspace tools' agent on a scripted model service, with a host of `options`
// for session "s1" in a fresh folder holding notes.txt.
struct ToolsAgent {
    // The order of the members matters: they are destroyed in reverse, so the agent, host and
    // server go first, then the environment is restored, and the folder they worked in is removed
    // last.
    axtest::TempDir dir;
    axtest::EnvGuard env;
    FakeLlm server;
    fs::path cwd;
    axtest::TestHost host;
    std::shared_ptr<BuiltinAgent> agent;
    TurnContext ctx;
    std::vector<json> messages = {json::parse(R"({"role":"system","content":"system"})")};

    explicit ToolsAgent(axtest::HostOptions options = {}) : host(std::move(options)) {
        // Values from the developer's own shell would otherwise steer the agent to another
        // provider, model or size limit.
        for (const char* n : {"AXT_PROVIDER", "AXT_MODEL", "AXT_BASE_URL", "VELT_API_KEY", "OPENAI_MODEL",
                              "VOREL_TEXT_FILE_MAX_BYTES"})
            env.set(n, std::nullopt);
        env.set("AXT_DATA_DIR", (dir / "data").string());
        env.set("OPENAI_API_KEY", "k");
        // The variables are in place before build_agent runs below, so the agent finds the
        // scripted server whether it reads them when built or during a turn.
        env.set("OPENAI_BASE_URL", server.base_url());
        // The tests compare paths as text, so symbolic links in the temporary folder's path are
        // resolved once here.
        cwd = fs::canonical(dir.path());
        axtest::write_file(cwd / "notes.txt", "one\ntwo\n");
        host.add_session("s1", cwd);
        agent = build_agent(std::make_shared<ToolsProfile>(), false, "app");
        ctx.cwd = cwd;
        ctx.connection = host.client();
        ctx.session_id = "s1";
        // What the host declared when it was set up travels with the turn; with HostOptions that
        // switch file access off, the tools read and write files themselves.
        ctx.client_init = host.initialize_params();
    }

    // One turn of the prompt "go" over what the service was given.
    Result<std::string> turn() {
        std::vector<json> prompt = {json::parse(R"({"type":"text","text":"go"})")};
        // Starts as an error, so a turn that assigns no result cannot pass for a success.
        Result<std::string> stop = fail("not run");
        auto make = [&]() -> asio::awaitable<void> {
            // The prompt is moved out here, so this coroutine can be made only once per call of
            // turn().
            stop = co_await run_turn(agent, ctx, "m1", messages, std::move(prompt));
        };
        axtest::run_sync(make);
        return stop;
    }
};

// A whole turn through the engine: the model's calls reach the workspace tools, the
// host answers the questions and does the file work, and every message the agent
// sends the host is valid by the protocol's schema.
TEST(ToolsTurn, TheModelsCallsRunThroughTheHost) {
    ToolsAgent a;
    FakeLlm& server = a.server;
    const fs::path& cwd = a.cwd;
    axtest::TestHost& host = a.host;
    const std::vector<json>& messages = a.messages;
    // The answers are used in order: the edit asks first and is allowed, the command asks second
    // and is rejected. The read asks nothing, and the listing fails on its arguments without a
    // question.
    host.script_permissions({PermissionAnswer::select("allow_once"), PermissionAnswer::select("reject_once")});

    server.push(FakeLlm::events({
        tool_call_chunk(0, "c1", "read_file", R"({"path":"notes.txt","line":2})"),
        tool_call_chunk(1, "c2", "edit_file", R"({"path":"notes.txt","old_string":"two","new_string":"2"})"),
        tool_call_chunk(2, "c3", "run_command", R"({"command":"rm notes.txt"})"),
        tool_call_chunk(3, "c4", "list_directory", R"({"path":7})"),
    }));
    server.push(FakeLlm::events({R"({"choices":[{"delta":{"content":"Done."},"finish_reason":"stop"}]})"}));
    auto stop = a.turn();
    ASSERT_TRUE(stop) << stop.error().chain_text();
    EXPECT_EQ(*stop, "end_turn");
    // The allowed edit took effect and the rejected rm did not, or the file would be gone.
    EXPECT_EQ(axtest::read_file(cwd / "notes.txt"), "one\n2\n");

    std::vector<std::string> answers;
    for (const auto& m : messages)
        if (m["role"] == "tool") answers.push_back(m["content"].get<std::string>());
    EXPECT_EQ(answers, (std::vector<std::string>{"two", "Wrote " + (cwd / "notes.txt").string(),
                                                 "User rejected running this command.",
                                                 "Error: invalid type: integer `7`, expected a string"}));
    std::vector<std::string> titles;
    for (const auto& u : host.updates())
        if (u["update"]["sessionUpdate"] == "tool_call") titles.push_back(u["update"]["title"].get<std::string>());
    // Titles are made even for arguments that later fail: the listing with path 7 is titled with
    // the session folder.
    EXPECT_EQ(titles, (std::vector<std::string>{"Read " + (cwd / "notes.txt").string(),
                                                "Edit " + (cwd / "notes.txt").string(), "`rm notes.txt`",
                                                "List " + cwd.string()}));
    std::vector<std::string> methods;
    for (const auto& r : host.requests()) methods.push_back(r["method"]);
    // The first read belongs to read_file, the second to edit_file, which fetches the current text
    // before it asks and writes only after the answer.
    EXPECT_EQ(methods, (std::vector<std::string>{"fs/read_text_file", "fs/read_text_file", "session/request_permission",
                                                 "fs/write_text_file", "session/request_permission"}));
    EXPECT_EQ(axtest::schema_complaints(host.received_lines()), "[]");
}

// The agent's own reads of a file past the size bound (a 100 GB sparse file, and a
// file one byte over a shortened bound) fail only their call, before reading it:
// each call ends "failed" with the limit named, and the calls after it still run.
TEST(ToolsTurn, FilesOverTheSizeBoundFailOnlyTheirCall) {
    // The client reads and writes nothing: every file access is the agent's own.
    ToolsAgent a(axtest::HostOptions{false, false, false, {}});
    FakeLlm& server = a.server;
    const fs::path& cwd = a.cwd;
    axtest::TestHost& host = a.host;
    axtest::write_file(cwd / "nine.txt", "123456789");
    {
        std::error_code ec;
        axtest::write_file(cwd / "huge.bin", "");
        // Extending the empty file gives it a size of 100 * 2^30 bytes without writing data; where
        // the file system refuses this, the test is skipped.
        fs::resize_file(cwd / "huge.bin", std::uintmax_t{100} << 30, ec);
        if (ec) GTEST_SKIP() << "no sparse file here: " << ec.message();
    }
    auto turn = [&](std::vector<std::string> calls) {
        // Each call is "name arguments".
        std::vector<std::string> chunks;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            // Splits at the first space only, since the JSON behind the name may contain more of
            // them.
            const std::size_t space = calls[i].find(' ');
            chunks.push_back(tool_call_chunk(static_cast<int>(i), "c" + std::to_string(i + 1), calls[i].substr(0, space),
                                             calls[i].substr(space + 1)));
        }
        server.push(FakeLlm::events(chunks));
        server.push(FakeLlm::events({R"({"choices":[{"delta":{"content":"Done."},"finish_reason":"stop"}]})"}));
        auto stop = a.turn();
        EXPECT_TRUE(stop) << stop.error().chain_text();
        if (stop) {
            EXPECT_EQ(*stop, "end_turn");
        }
    };
    // Collects the final status and output of every call so far, over all turns of this host,
    // which is why the second check below skips the first four entries.
    auto ends = [&] {
        std::vector<std::string> out;
        for (const auto& u : host.updates())
            if (u["update"]["sessionUpdate"] == "tool_call_update")
                out.push_back(u["update"]["status"].get<std::string>() + " " +
                              u["update"]["rawOutput"]["output"].get<std::string>());
        return out;
    };

    const std::string huge = (cwd / "huge.bin").string();
    turn({R"(read_file {"path":"huge.bin"})", R"(edit_file {"path":"huge.bin","old_string":"a","new_string":"b"})",
          R"(write_file {"path":"huge.bin","content":"x"})", R"(read_file {"path":"notes.txt"})"});
    // The default bound is 10 * 1024 * 1024 bytes. Even write_file reports a read error, as it
    // looks at the old content before replacing it.
    const std::string over = "file larger than the limit of 10485760 bytes";
    EXPECT_EQ(ends(), (std::vector<std::string>{"failed Error: reading " + huge + ": " + over,
                                                "failed Error: reading " + huge + ": " + over,
                                                "failed Error: reading " + huge + ": " + over, "completed one\ntwo"}));
    EXPECT_EQ(fs::file_size(cwd / "huge.bin"), std::uintmax_t{100} << 30);
    // The oversized edit and write failed before any question reached the user.
    EXPECT_TRUE(host.questions().empty());

    // The bound is a setting: at it a file is read, one byte over it is refused.
    a.env.set("VOREL_TEXT_FILE_MAX_BYTES", "8");
    // nine.txt holds 9 bytes and is refused; notes.txt holds "one\ntwo\n", exactly 8, and passes.
    // The whole file counts, even when a single line is asked for.
    turn({R"(read_file {"path":"nine.txt"})", R"(read_file {"path":"notes.txt","line":2})"});
    auto all = ends();
    EXPECT_EQ(std::vector<std::string>(all.begin() + 4, all.end()),
              (std::vector<std::string>{"failed Error: reading " + (cwd / "nine.txt").string() +
                                            ": file larger than the limit of 8 bytes",
                                        "completed two"}));
}

}  // namespace
