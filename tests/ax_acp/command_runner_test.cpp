/*
 * Runs shell commands by both available ways, as a local process and through a terminal owned by
 * the client, and checks the text, the failure flag and what is left behind. The local tests start
 * real processes and search `/proc` afterwards for survivors, each using a sleep with its own
 * length. The terminal test is driven by a table: a script decides the client's answers, and the
 * recorded requests must match the expected methods in order. Everything the client received is
 * gathered over the cases and checked against the protocol's schema at the end.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "ax_acp/tools/command_runner.h"
#include "host_client.h"
#include "process/proc_support.h"
#include "support.h"

namespace {

using namespace ax_acp;
using json = nlohmann::ordered_json;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A sleep that outlives any test. Its length is unique to this test process, so the
// same tests running elsewhere on the machine at the same time are never counted.
struct LongSleep {
    // Seconds, a dot and the process id: 4321 in process 777 gives "4321.777", which `sleep` takes
    // as a fraction.
    std::string arg;
    explicit LongSleep(int seconds) : arg(std::to_string(seconds) + "." + std::to_string(::getpid())) {}
    std::string command() const { return "sleep " + arg; }
    // Matches the form of `/proc/<pid>/cmdline`, where a NUL ends each argument, the last one
    // included. The NULs are added as characters because a C string would end at the first.
    std::string argv() const { return std::string("sleep") + '\0' + arg + '\0'; }
};

// Processes whose command line is exactly `argv` (NUL-separated), read from /proc.
int count_processes(const std::string& argv) {
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename();
        // Process folders are named by digits only; all other entries of `/proc` are skipped.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string cmdline = axtest::read_file(e.path() / "cmdline");
        const std::string state = testsupport::status_field(axtest::read_file(e.path() / "status"), "State");
        // A zombie has already ended and only waits for its parent to collect it, so it does not
        // count as a survivor.
        if (cmdline == argv && state.rfind("Z", 0) != 0) ++n;
    }
    return n;
}

struct Local {
    axtest::TempDir tmp;
    TurnContext ctx;
    Local() {
        ctx.cwd = tmp.path();
        ctx.session_id = "s1";
    }
    // Blocks until the command is done, so the coroutine may refer to `command` and `ctx` without
    // copying them.
    Result<ToolOutput> run(const std::string& command) {
        auto make = [&]() -> asio::awaitable<Result<ToolOutput>> {
            co_return co_await run_local_command(ctx, command, ctx.cwd);
        };
        return axtest::run_sync(make);
    }
};

TEST(LocalRunner, OutputStatusAndFence) {
    Local l;
    struct Case {
        std::string command, text;
        bool failed;
    };
    // Both output streams end up in one text, and input is at its end, so `cat` returns at once. A
    // byte that is not valid UTF-8 becomes the replacement character. Output is cut at 32,768
    // bytes without splitting a character: after 32,767 letters, the two-byte character would end
    // one byte past the limit, so it is dropped whole.
    const std::vector<Case> cases = {
        {"printf a; printf b >&2; exit 3", "ab\n[exit code 3]", true},
        {"true", "\n[exit code 0]", false},
        {"pwd", l.tmp.path().string() + "\n\n[exit code 0]", false},
        {"cat; echo in", "in\n\n[exit code 0]", false},
        {"printf '\\377ok'", "\xEF\xBF\xBDok\n[exit code 0]", false},
        {"head -c 40000 /dev/zero | tr '\\0' x", std::string(32768, 'x') + "\n[truncated]\n[exit code 0]", false},
        {"printf '%32767s' '' | tr ' ' a; printf '\\303\\251'", std::string(32767, 'a') + "\n[truncated]\n[exit code 0]",
         false},
        {"kill -KILL $$", "\n[killed by SIGKILL]", true},
    };
    for (const auto& c : cases) {
        auto r = l.run(c.command);
        ASSERT_TRUE(r) << c.command << ": " << r.error().message();
        EXPECT_EQ(r->text, c.text) << c.command;
        EXPECT_EQ(r->failed, c.failed) << c.command;
        ASSERT_EQ(r->content.size(), 1u);
        // The text for the client is the same one inside a code fence, which keeps command output
        // from being shown as markup.
        EXPECT_EQ(r->content[0]["content"]["text"], "```\n" + c.text + "\n```") << c.command;
    }
}

TEST(LocalRunner, TimeLimitEndsTheWholeGroup) {
    Local l;
    l.ctx.command_timeout = std::chrono::seconds(1);
    const auto start = Clock::now();
    const LongSleep s(4321);
    // Two sleeps in the background and one in the foreground: ending only the shell would leave
    // sleeps running. The text must be the time limit message alone, without the "hidden" that was
    // already printed.
    auto r = l.run(s.command() + " & " + s.command() + " & echo hidden; " + s.command());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text, "Command timed out after 1s");
    EXPECT_TRUE(r->failed);
    // Generous for a slow machine, yet far below the length of the sleep, so it fails if the
    // runner waits for the command itself.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(8));
    EXPECT_EQ(count_processes(s.argv()), 0);
    // Zero is a real limit that ends the command at once, not a sign for no limit.
    l.ctx.command_timeout = std::chrono::seconds(0);
    auto zero = l.run(s.command());
    ASSERT_TRUE(zero);
    EXPECT_EQ(zero->text, "Command timed out after 0s");
    EXPECT_EQ(count_processes(s.argv()), 0);
}

TEST(LocalRunner, BackgroundChildHoldingThePipeGetsAShortGrace) {
    Local l;
    const auto start = Clock::now();
    const LongSleep s(4322);
    // The shell exits at once, but the sleep keeps the output pipe open, so the end of the output
    // never comes by itself. The runner has to stop waiting after a while, keep the output and the
    // exit code 4, and still end the sleep.
    auto r = l.run(s.command() + " & echo started; exit 4");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text, "started\n\n[exit code 4]");
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(8));
    EXPECT_EQ(count_processes(s.argv()), 0);
}

TEST(LocalRunner, CancelEndsTheCommand) {
    Local l;
    // Cancels from another thread, since `l.run` blocks this one. The 300 ms give the command time
    // to start.
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        l.ctx.cancel.cancel();
    });
    const LongSleep s(4323);
    const auto start = Clock::now();
    auto r = l.run(s.command() + " & " + s.command());
    // Joined before any assertion: a failing ASSERT leaves the function, and destroying a thread
    // that is still joinable would end the whole test program.
    canceller.join();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text, "Command cancelled");
    EXPECT_TRUE(r->failed);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(8));
    EXPECT_EQ(count_processes(s.argv()), 0);
}

TEST(LocalRunner, EndlessOutputKeepsMemoryFlat) {
    Local l;
    auto peak_kib = [] {
        return std::stol(testsupport::status_field(axtest::read_file("/proc/self/status"), "VmHWM"));
    };
    // The temporary stream closes at the end of this statement, so the peak is reset before the
    // baseline is read.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = peak_kib();
    // The command yields 200,000,000 bytes, while the peak may grow by less than 32 MiB, so
    // keeping all the output before cutting it would fail. The text is 32,768 bytes plus 26 for
    // the two closing lines.
    auto r = l.run("yes | head -c 200000000");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text.size(), 32768 + std::string("\n[truncated]\n[exit code 0]").size());
    EXPECT_LT(peak_kib() - before, 32 * 1024);
}

TEST(LocalRunner, NoShellIsAnError) {
    Local l;
    axtest::EnvGuard env;
    env.set("PATH", "/nonexistent");
    // A shell that cannot be started gives an error, unlike a command that ran and failed, which
    // gives a result with `failed` set.
    auto r = l.run("true");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "No such file or directory (os error 2)");
}

// A client with terminals whose answers each case scripts.
struct Script {
    // By default every step succeeds. Each answer can also hold an error, which lets a case break
    // just one step.
    jsonrpc::Result wait_answer = json::parse(R"({"exitCode":0,"signal":null})");
    bool wait_forever = false;
    jsonrpc::Result output_answer = json::parse(R"({"output":"out","truncated":false})");
    jsonrpc::Result create_answer = json::parse(R"({"terminalId":"t1"})");
};

struct TerminalCase {
    std::string name;
    Script script;
    std::string text;  // or "error: ..."
    // Only compared when the run gives a result; a case whose text starts with "error: " must give
    // an error instead.
    bool failed;
    std::vector<std::string> methods;
    bool cancel = false;
};

// One handler for several methods: the member pointer picks the field to answer with. The handler
// shares ownership of the script, so the script lives as long as the handler may be called.
jsonrpc::RequestHandler answer(std::shared_ptr<Script> s, jsonrpc::Result Script::*which) {
    return [s, which](json, jsonrpc::Connection) -> asio::awaitable<jsonrpc::Result> { co_return (*s).*which; };
}

TEST(TerminalRunner, RequestSequenceAndStatus) {
    const std::string full[] = {"terminal/create", "terminal/wait_for_exit", "terminal/output", "terminal/release"};
    const std::vector<std::string> normal(std::begin(full), std::end(full));
    // After a time limit or a cancel, the terminal is killed first and its output read afterwards,
    // so the text printed up to then is still reported. The release comes last.
    const std::vector<std::string> killed = {"terminal/create", "terminal/wait_for_exit", "terminal/kill",
                                             "terminal/output", "terminal/release"};
    auto with = [](auto edit) {
        Script s;
        edit(s);
        return s;
    };
    const jsonrpc::Error boom{-32603, "Internal error", json("boom")};
    // An exit code takes precedence over a signal, so 0 with SIGTERM is a success; with neither,
    // the command counts as failed. If creating fails, there is no terminal to clean up. If
    // waiting or reading the output fails, the terminal is still killed and released before the
    // error is returned.
    const std::vector<TerminalCase> cases = {
        {"exit 0", Script{}, "out\n[exit code 0]", false, normal},
        {"exit 0 and a signal", with([](Script& s) { s.wait_answer = json::parse(R"({"exitCode":0,"signal":"SIGTERM"})"); }),
         "out\n[exit code 0]", false, normal},
        {"exit 7", with([](Script& s) { s.wait_answer = json::parse(R"({"exitCode":7})"); }), "out\n[exit code 7]", true,
         normal},
        {"signal", with([](Script& s) { s.wait_answer = json::parse(R"({"signal":"SIGTERM"})"); }),
         "out\n[killed by SIGTERM]", true, normal},
        {"neither", with([](Script& s) { s.wait_answer = json::object(); }), "out\n[exited]", true, normal},
        {"truncated", with([](Script& s) { s.output_answer = json::parse(R"({"output":"","truncated":true})"); }),
         "\n[output truncated]\n[exit code 0]", false, normal},
        {"time limit", with([](Script& s) { s.wait_forever = true; }), "out\n[timed out after 1s]", true, killed},
        {"cancel", with([](Script& s) { s.wait_forever = true; }), "out\n[cancelled]", true, killed, true},
        {"create fails", with([&](Script& s) { s.create_answer = util::unexpected(boom); }),
         "error: Internal error: boom", true, {"terminal/create"}},
        {"wait fails", with([&](Script& s) { s.wait_answer = util::unexpected(boom); }), "error: Internal error: boom",
         true, {"terminal/create", "terminal/wait_for_exit", "terminal/kill", "terminal/release"}},
        {"output fails", with([&](Script& s) { s.output_answer = util::unexpected(boom); }),
         "error: Internal error: boom", true, {"terminal/create", "terminal/wait_for_exit", "terminal/output",
                                               "terminal/kill", "terminal/release"}},
    };
    std::string sent;
    for (const auto& c : cases) {
        auto s = std::make_shared<Script>(c.script);
        axtest::HostOptions options;
        // Announces that the client has terminals, which is what makes the runner use them instead
        // of a local process.
        options.terminal = true;
        options.handlers["terminal/create"] = answer(s, &Script::create_answer);
        options.handlers["terminal/output"] = answer(s, &Script::output_answer);
        options.handlers["terminal/kill"] = answer(s, &Script::create_answer);
        // Release fails in every case, yet the expected results are those of the earlier steps, so
        // the runner must ignore this error.
        options.handlers["terminal/release"] = [](json, jsonrpc::Connection) -> asio::awaitable<jsonrpc::Result> {
            co_return util::unexpected(jsonrpc::Error{-32603, "ignored", std::nullopt});
        };
        options.handlers["terminal/wait_for_exit"] = [s](json, jsonrpc::Connection) -> asio::awaitable<jsonrpc::Result> {
            if (s->wait_forever) {
                // Far longer than the limits used here, so the runner has to leave the wait by
                // itself.
                asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::minutes(5));
                co_await t.async_wait(asio::use_awaitable);
            }
            co_return s->wait_answer;
        };
        axtest::TestHost host(options);
        TurnContext ctx;
        ctx.connection = host.client();
        ctx.session_id = "s1";
        // The cancel case gets 60 seconds so that the cancel after 200 ms comes well before the
        // time limit; the other cases use 1 second, which the "time limit" case needs.
        ctx.command_timeout = std::chrono::seconds(c.cancel ? 60 : 1);
        axtest::TempDir dir;
        std::thread canceller;
        if (c.cancel) {
            canceller = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                ctx.cancel.cancel();
            });
        }
        auto make = [&]() -> asio::awaitable<Result<ToolOutput>> {
            co_return co_await run_command_tool(ctx, "call-1", "ls -l", dir.path());
        };
        auto r = axtest::run_sync(make);
        // Only the cancel case starts the thread. It refers to `ctx`, so it must end before this
        // round of the loop does.
        if (canceller.joinable()) canceller.join();
        if (c.text.rfind("error: ", 0) == 0) {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ("error: " + r.error().message(), c.text) << c.name;
        } else {
            ASSERT_TRUE(r) << c.name << ": " << r.error().message();
            EXPECT_EQ(r->text, c.text) << c.name;
            EXPECT_EQ(r->failed, c.failed) << c.name;
            // The result points to the live terminal instead of repeating its text, so the client
            // can show the output itself.
            EXPECT_EQ(json(r->content).dump(), R"([{"type":"terminal","terminalId":"t1"}])") << c.name;
        }
        std::vector<std::string> methods;
        const auto requests = host.requests();
        for (const auto& q : requests) methods.push_back(q["method"]);
        EXPECT_EQ(methods, c.methods) << c.name;
        // The command line goes to `sh -c` as one argument, so the shell splits it. The folder is
        // compared in its resolved form because the temporary path may contain symbolic links.
        EXPECT_EQ(requests[0]["params"].dump(), R"({"sessionId":"s1","command":"sh","args":["-c","ls -l"],"cwd":")" +
                                                    fs::canonical(dir.path()).string() +
                                                    R"(","outputByteLimit":32768})");
        // Starts at 1 because the create request has no terminal id yet; all later ones carry just
        // the session and the terminal.
        for (std::size_t i = 1; i < requests.size(); ++i)
            EXPECT_EQ(requests[i]["params"].dump(), R"({"sessionId":"s1","terminalId":"t1"})") << c.name;
        const auto updates = host.updates();
        // The update ties the terminal to the tool call, so it can only be sent once a terminal
        // exists, and then exactly once.
        if (c.name == "create fails") {
            EXPECT_TRUE(updates.empty());
        } else {
            ASSERT_EQ(updates.size(), 1u) << c.name;
            EXPECT_EQ(updates[0].dump(),
                      R"({"sessionId":"s1","update":{"sessionUpdate":"tool_call_update","toolCallId":"call-1",)"
                      R"("content":[{"type":"terminal","terminalId":"t1"}]}})");
        }
        sent += host.received_lines();
    }
    // One check over the traffic of all the cases; an empty list means that every message fits the
    // schema.
    EXPECT_EQ(axtest::schema_complaints(sent), "[]");
}

}  // namespace
