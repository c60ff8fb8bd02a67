// Bench program of bench/agent.mjs, on the agent core's own libraries. Prints one
// JSON object per run with times in milliseconds.
//   agent_bench save <folder> <megabytes> <runs>   save a history; build one request body from it
//   agent_bench list <folder> <runs>               list the stored sessions of <folder>
//   agent_bench load <folder> <id> <runs>          load one stored session, with the peak memory
//   agent_bench stream <lines>                     fixture write to agent_message_chunk at a client
//   agent_bench tool <name> <args JSON> <folder> <runs>
//                                                  one workspace tool call on the local branch,
//                                                  with the process's peak memory
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/this_coro.hpp>

#include "ax_acp/agent/acp_connection.h"
#include "ax_acp/agent/agent.h"
#include "ax_acp/agent/turn.h"
#include "ax_acp/llm/wire.h"
#include "ax_acp/session_store/session_store.h"
#include "ax_acp/tools/dispatcher.h"
#include "fake_llm.h"
#include "jsonrpc/connection.h"
#include "support.h"
#include "util/json_text.h"

using namespace ax_acp;
using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

namespace {

// Keeps the fraction: a duration of 1,500,000 ns gives 1.5.
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Sorts its own copy, so the caller's order stays. With an even count it takes the upper of the
// two middle values: 1, 2, 3, 4 gives index 2, so 3. No samples give 0, which is what a run count
// of 0 prints.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The index is p times the count, cut to a whole number and held at the last element: 10 samples
// with p 0.99 give index 9, with p 0.5 index 5. The empty test comes first because `size() - 1`
// would wrap around on an empty vector.
double pct(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
}

// Builds alternating user and assistant messages until their estimated size reaches the target.
// The shift binds tighter than the comparison, so 1 megabyte means 1,048,576; at 4,040 a message
// the loop stops after 260 messages. A target of 0 gives an empty history.
StoredSession history(size_t megabytes) {
    StoredSession s;
    s.cwd = "/w";
    s.model = "m";
    s.updated_at = 1;
    const std::string text(4000, 'x');
    size_t total = 0;
    for (int i = 0; total < megabytes << 20; ++i) {
        s.messages.push_back(json{{"role", i % 2 ? "assistant" : "user"}, {"content", text + std::to_string(i)}});
        // The 40 is an allowance for the role, the keys and the number at the end of the text, so
        // the total is an estimate and not the exact stored size.
        total += text.size() + 40;
    }
    return s;
}

// Times two steps separately on the same history: storing it, and turning its messages into
// request text. Each run saves under the same id, and the first failed save ends the program
// without a result line.
int save(const char* folder, size_t mb, int runs) {
    SessionStore store(folder);
    StoredSession s = history(mb);
    std::vector<double> saves, bodies;
    for (int i = 0; i < runs; ++i) {
        auto t0 = Clock::now();
        if (auto saved = store.save_session("bench", s); !saved) {
            std::fprintf(stderr, "save failed: %s\n", saved.error().chain_text().c_str());
            return 1;
        }
        saves.push_back(ms(Clock::now() - t0));
        // The clock restarts here so that the body's time holds nothing of the save before it.
        t0 = Clock::now();
        std::string body = util::json_text(build_request_body("m", s.messages, json::array()));
        bodies.push_back(ms(Clock::now() - t0));
        if (body.empty()) return 1;
    }
    std::printf("{\"save_ms\":%.3f,\"body_ms\":%.3f}\n", median(saves), median(bodies));
    return 0;
}

int list(const char* folder, int runs) {
    SessionStore store(folder);
    std::vector<double> times;
    size_t n = 0;
    for (int i = 0; i < runs; ++i) {
        auto t0 = Clock::now();
        // The whole listing is repeated in each run; the printed count is that of the last one.
        n = store.list_sessions().size();
        times.push_back(ms(Clock::now() - t0));
    }
    std::printf("{\"list_ms\":%.3f,\"sessions\":%zu}\n", median(times), n);
    return 0;
}

// The least an agent needs to run: no tools and an empty system prompt, so a turn in the stream
// bench is little more than the model's reply. The AXBENCH prefix matches the environment
// variables set in `stream`.
struct Profile : AgentProfile {
    AgentInfo info() const override { return {"bench", "Bench", "1", "AXBENCH", "axbench", "m"}; }
    std::string system_prompt(const SystemPromptContext&) const override { return ""; }
    std::vector<std::shared_ptr<ToolSet>> tool_sets() const override { return {}; }
};

// Measures how long a line takes from the fake server's write to the client's update handler. The
// server puts the time into each line, the agent's turn passes the text on as a message chunk, and
// the handler subtracts the stamp from its own clock. Both ends are in this process and use the
// same steady clock, so the difference is meaningful.
int stream(int lines) {
    axtest::FakeLlm server;
    axtest::TempDir dir;
    ::setenv("AXBENCH_DATA_DIR", dir.path().c_str(), 1);
    ::setenv("OPENAI_API_KEY", "k", 1);
    ::setenv("OPENAI_BASE_URL", server.base_url().c_str(), 1);
    ::unsetenv("VELT_API_KEY");
    ::unsetenv("AXBENCH_PROVIDER");
    // Each line carries the time it was written, so the client can tell its delay.
    axtest::FakeLlm::Reply reply;
    reply.steps.push_back(axtest::FakeLlm::pause(0));
    // Puts nanoseconds on the steady clock in place of the marker just as the data is written.
    // Data without a marker, such as the closing `[DONE]` line, goes out unchanged.
    server.on_write = [](std::string& data) {
        auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
        size_t at = data.find("@T@");
        if (at != std::string::npos) data.replace(at, 3, std::to_string(now));
    };
    for (int i = 0; i < lines; ++i) {
        // The space after the marker is needed: when several lines arrive joined as one text, it
        // keeps their stamps apart for the handler to read one by one.
        reply.steps.push_back(axtest::FakeLlm::write(R"(data: {"choices":[{"delta":{"content":"@T@ "}}]})" "\n"));
    }
    reply.steps.push_back(axtest::FakeLlm::write("data: [DONE]\n"));
    server.push(reply);
    // The environment set above must be in place by now, because building the agent reads its
    // settings from it.
    auto agent = build_agent(std::make_shared<Profile>(), false, "app");
    std::vector<double> delays;
    delays.reserve(lines);
    auto make = [&]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        // Two connected ends in memory, one for the agent and one for the client, so no pipe or
        // socket adds to the delay on this leg.
        auto [a, b] = jsonrpc::memory_pair(ex);
        jsonrpc::Connection agent_side(ex, std::move(a));
        jsonrpc::Connection client_side(ex, std::move(b));
        client_side.on_notification("session/update", jsonrpc::Run::Inline,
                                    [&delays](jsonrpc::Json p, jsonrpc::Connection) -> asio::awaitable<void> {
                                        auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                       Clock::now().time_since_epoch()).count();
                                        if (p["update"]["sessionUpdate"] == "agent_message_chunk") {
                                            // Lines read together arrive joined: one stamp each.
                                            std::istringstream stamps(p["update"]["content"]["text"].get<std::string>());
                                            // Reads stamps until none is left. Nanoseconds divided
                                            // by 1e6 give milliseconds, so a difference of
                                            // 2,500,000 is recorded as 2.5.
                                            for (long long sent = 0; stamps >> sent;) delays.push_back((now - sent) / 1e6);
                                        }
                                        co_return;
                                    });
        // The agent side has to serve at the same time as the client side below. Nothing awaits
        // this coroutine, so it holds its own copy of the connection and not a reference into this
        // frame.
        asio::co_spawn(ex, [agent_side]() mutable -> asio::awaitable<void> { co_await agent_side.serve(); }, asio::detached);
        TurnContext ctx;
        ctx.cwd = dir.path();
        ctx.session_id = "bench";
        ctx.connection = std::make_shared<JsonRpcClientConnection>(agent_side);
        std::vector<json> messages;
        // Runs while the client side serves. It calls the turn directly instead of sending a
        // prompt request, so no session has to be created first.
        auto main = [&](jsonrpc::Connection) -> asio::awaitable<util::Expected<void, jsonrpc::Error>> {
            std::vector<json> prompt = {json{{"type", "text"}, {"text", "go"}}};
            co_await run_turn(agent, ctx, "m", messages, std::move(prompt));
            // Let the last notifications arrive before the client side ends.
            asio::steady_timer t(co_await asio::this_coro::executor);
            // Waits at most 200 times 10 ms, about 2 seconds, and stops as soon as every line has
            // arrived. Lost lines therefore cannot hang the bench.
            for (int i = 0; i < 200 && delays.size() < static_cast<size_t>(lines); ++i) {
                t.expires_after(std::chrono::milliseconds(10));
                co_await t.async_wait(asio::use_awaitable);
            }
            co_return util::Expected<void, jsonrpc::Error>{};
        };
        co_await client_side.serve(main);
    };
    axtest::run_sync(make);
    // `lines` is the number of stamps that arrived, so a value below the requested count shows
    // that some were lost or late.
    std::printf("{\"lines\":%zu,\"p50_ms\":%.4f,\"p99_ms\":%.4f}\n", delays.size(), pct(delays, 0.5),
                pct(delays, 0.99));
    return 0;
}

// The same stream read by `curl -N`: each line's delay from its write to its arrival.
int stream_curl(int lines) {
    axtest::FakeLlm server;
    axtest::FakeLlm::Reply reply;
    server.on_write = [](std::string& data) {
        auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
        size_t at = data.find("@T@");
        if (at != std::string::npos) data.replace(at, 3, std::to_string(now));
    };
    for (int i = 0; i < lines; ++i) {
        reply.steps.push_back(axtest::FakeLlm::write(R"(data: {"choices":[{"delta":{"content":"@T@ "}}]})" "\n"));
    }
    reply.steps.push_back(axtest::FakeLlm::write("data: [DONE]\n"));
    server.push(reply);
    const std::string url = server.base_url() + "/chat/completions";
    // `-N` turns off curl's output buffering; without it, lines would sit in curl and the delay
    // would measure its buffer. `-s` keeps the progress meter away.
    std::string cmd = "curl -sN -X POST -H 'Content-Type: application/json' -d '{}' '" + url + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return 1;
    std::vector<double> delays;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p) != nullptr) {
        auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
        std::string line(buf);
        size_t at = line.find("\"content\":\"");
        if (at == std::string::npos) continue;
        // The searched text is 11 characters long, so the stamp starts at `at + 11`, and `stoll`
        // stops at the space behind it. Lines without that text, such as blank ones or `[DONE]`,
        // were skipped above.
        delays.push_back((now - std::stoll(line.substr(at + 11))) / 1e6);
    }
    ::pclose(p);
    std::printf("{\"lines\":%zu,\"p50_ms\":%.4f,\"p99_ms\":%.4f}\n", delays.size(), pct(delays, 0.5), pct(delays, 0.99));
    return 0;
}

// The process's peak resident memory in KiB (VmHWM), reset before each measure.
long peak_kib() {
    const std::string status = axtest::read_file("/proc/self/status");
    const size_t at = status.find("VmHWM:");
    // The label is 6 characters long, and `strtol` skips the blanks after it and stops before the
    // unit. A status without the field gives 0.
    return at == std::string::npos ? 0 : std::strtol(status.c_str() + at + 6, nullptr, 10);
}

// A workspace tool on the local branch (no client capabilities), auto-approved.
int tool(const char* name, const char* args, const char* folder, int runs) {
    TurnContext ctx;
    ctx.cwd = folder;
    ctx.session_id = "bench";
    // An hour is far above what a benchmarked call should take, so the time limit does not cut a
    // slow command short.
    ctx.command_timeout = std::chrono::seconds(3600);
    // Nobody is there to answer a permission question, so approval is given in advance.
    ctx.auto_approve->store(true);
    std::vector<double> times;
    long peak = 0;
    size_t bytes = 0;
    for (int i = 0; i < runs; ++i) {
        { std::ofstream("/proc/self/clear_refs") << "5"; }
        // Writing 5 to `clear_refs` makes Linux reset the peak to the present resident size, so
        // this reading is the baseline for the run. The braces above close the stream first, which
        // makes sure the write has happened.
        const long before = peak_kib();
        // Parsed afresh in each run but before the clock starts, so the time covers only the tool
        // call.
        json parsed = json::parse(args);
        auto start = Clock::now();
        auto make = [&]() -> asio::awaitable<Result<ToolOutput>> {
            co_return co_await dispatch_workspace_tool(ctx, "c", name, parsed);
        };
        auto out = axtest::run_sync(make);
        times.push_back(ms(Clock::now() - start));
        if (!out) {
            std::fprintf(stderr, "%s\n", out.error().chain_text().c_str());
            return 1;
        }
        bytes = out->text.size();
        // The largest growth of any run is kept, while the time printed is the median and the text
        // size is that of the last run.
        peak = std::max(peak, peak_kib() - before);
    }
    std::printf("{\"ms\":%.3f,\"text_bytes\":%zu,\"peak_growth_kib\":%ld}\n", median(times), bytes, peak);
    return 0;
}

// Loads the same session again and again, resetting the peak memory before each load in the same
// way as `tool`.
int load(const char* folder, const char* id, int runs) {
    SessionStore store(folder);
    std::vector<double> times;
    long peak = 0;
    size_t messages = 0;
    for (int i = 0; i < runs; ++i) {
        { std::ofstream("/proc/self/clear_refs") << "5"; }
        const long before = peak_kib();
        auto start = Clock::now();
        {
            auto loaded = store.load_session(id);
            // Two levels to check: the outer value is missing when loading failed, the inner one
            // when the folder has no session with this id. Each has its own message, and either
            // ends the program with 1.
            if (!loaded || !*loaded) {
                std::fprintf(stderr, "%s\n", loaded ? "no such session" : loaded.error().chain_text().c_str());
                return 1;
            }
            messages = (*loaded)->messages.size();
            peak = std::max(peak, peak_kib() - before);
        }
        // Taken after the block has closed, so the time also includes freeing the loaded session.
        times.push_back(ms(Clock::now() - start));
    }
    std::printf("{\"load_ms\":%.3f,\"messages\":%zu,\"peak_growth_kib\":%ld}\n", median(times), messages, peak);
    return 0;
}

}  // namespace

// Each mode needs its exact number of arguments; `argc` counts the program name, so `save` with
// three values needs 5. Anything else prints the usage and returns 2. Counts that are not numbers
// are read as 0, which runs nothing and prints zeros.
int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "save" && argc == 5) return save(argv[2], std::strtoul(argv[3], nullptr, 10), std::atoi(argv[4]));
    if (mode == "list" && argc == 4) return list(argv[2], std::atoi(argv[3]));
    if (mode == "load" && argc == 5) return load(argv[2], argv[3], std::atoi(argv[4]));
    if (mode == "stream" && argc == 3) return stream(std::atoi(argv[2]));
    if (mode == "stream-curl" && argc == 3) return stream_curl(std::atoi(argv[2]));
    if (mode == "tool" && argc == 6) return tool(argv[2], argv[3], argv[4], std::atoi(argv[5]));
    std::fprintf(stderr, "usage: agent_bench save <folder> <MB> <runs> | list <folder> <runs> | stream <lines>\n");
    return 2;
}
