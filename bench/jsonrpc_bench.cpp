// Throughput of small messages through the JSON-RPC engine, for bench/protocols.mjs.
//   jsonrpc_bench memory N   both ends in this process over the in-memory pair
//   jsonrpc_bench pipe N     this process and a child of itself over two pipes
//   jsonrpc_bench agent      the child: serves standard input and output
//   jsonrpc_bench wide N     one request whose parameters are an object of N members
// Each run sends N notifications client to agent, asking the agent for its count
// after every round, then has it send N notifications back, round by round, and
// counts them. The wide run times parsing that request (processor time, fastest of
// five) beside nlohmann's own parse, which sorts the members instead of keeping
// their order. Each prints one JSON line.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "jsonrpc/connection.h"
#include "jsonrpc/parse.h"
#include "process/child.h"

using jsonrpc::Connection;
using jsonrpc::Json;
using jsonrpc::Result;
using jsonrpc::Run;
using clock_type = std::chrono::steady_clock;

namespace {

long rss_kib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

Json tick(long i) {
    Json p = Json::object();
    p["sessionId"] = "bench";
    p["n"] = i;
    return p;
}

// The agent side: counts ticks, answers the count, floods on request.
void serve_agent(Connection& agent, long* ticks) {
    agent.on_notification("_bench/tick", Run::Inline, [ticks](Json, Connection) -> asio::awaitable<void> {
        ++*ticks;
        co_return;
    });
    agent.on_request("_bench/count", Run::Inline, [ticks](Json, Connection) -> asio::awaitable<Result> {
        Json r = Json::object();
        r["count"] = *ticks;
        co_return r;
    });
    agent.on_request("_bench/flood", Run::Inline, [](Json p, Connection c) -> asio::awaitable<Result> {
        long n = p["n"];
        for (long i = 0; i < n; ++i) c.notify("_bench/tock", tick(i));
        co_return Json::object();
    });
}

struct Figures {
    double to_agent_ms = 0, to_client_ms = 0;
    long counted = 0, back = 0;
};

// Messages go in rounds of kRound, each closed by a request, so the backlog (and
// memory) stays bounded however many messages a run sends.
constexpr long kRound = 10000;

asio::awaitable<util::Expected<void, jsonrpc::Error>> drive(Connection c, long n, long* tocks, Figures* f) {
    auto t0 = clock_type::now();
    jsonrpc::Result count;
    for (long sent = 0; sent < n;) {
        for (long end = std::min(n, sent + kRound); sent < end; ++sent) c.notify("_bench/tick", tick(sent));
        count = co_await c.request("_bench/count", Json::object());
    }
    f->to_agent_ms = std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
    f->counted = (*count)["count"];
    t0 = clock_type::now();
    for (long asked = 0; asked < n; asked += kRound) {
        Json flood = Json::object();
        flood["n"] = std::min(kRound, n - asked);
        // The answer follows the round's last notification on the wire.
        co_await c.request("_bench/flood", flood);
    }
    f->to_client_ms = std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
    f->back = *tocks;
    co_return util::Expected<void, jsonrpc::Error>();
}

void report(const char* mode, long n, const Figures& f, long rss_before, long rss_after) {
    std::printf("{\"mode\":\"%s\",\"n\":%ld,\"to_agent_ms\":%.1f,\"to_client_ms\":%.1f,\"counted\":%ld,\"back\":%ld,"
                "\"rss_before_kib\":%ld,\"rss_after_kib\":%ld}\n",
                mode, n, f.to_agent_ms, f.to_client_ms, f.counted, f.back, rss_before, rss_after);
}

double cpu_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

template <class Parse>
double fastest_ms(const Parse& parse) {
    double best = 1e300;
    for (int i = 0; i < 5; ++i) {
        const double start = cpu_ms();
        parse();
        best = std::min(best, cpu_ms() - start);
    }
    return best;
}

int wide(long n) {
    std::string text = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{)";
    for (long i = 0; i < n; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
    text += "}}";
    std::size_t ours = 0, sorted = 0;
    const double ours_ms = fastest_ms([&] { ours = (*jsonrpc::parse_message(text))["params"].size(); });
    const double sorted_ms = fastest_ms([&] { sorted = nlohmann::json::parse(text)["params"].size(); });
    if (ours != static_cast<std::size_t>(n) || sorted != ours) return 1;
    std::printf("{\"mode\":\"wide\",\"n\":%ld,\"bytes\":%zu,\"parse_message_ms\":%.1f,\"nlohmann_sorted_ms\":%.1f}\n", n,
                text.size(), ours_ms, sorted_ms);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "memory";
    long n = argc > 2 ? std::stol(argv[2]) : 100000;
    if (mode == "wide") return wide(argc > 2 ? n : 1000000);
    asio::io_context io;
    long ticks = 0, tocks = 0;
    Figures f;
    if (mode == "agent") {
        Connection agent(io.get_executor(), std::make_unique<jsonrpc::StreamDuplex>(
                                                jsonrpc::StreamDuplex::Stream(io, ::dup(0)),
                                                jsonrpc::StreamDuplex::Stream(io, ::dup(1))));
        serve_agent(agent, &ticks);
        asio::co_spawn(io, agent.serve(), asio::detached);
        io.run();
        return 0;
    }
    long rss_before = rss_kib();
    std::unique_ptr<jsonrpc::Duplex> client_end;
    std::optional<Connection> agent;
    std::optional<process::Child> child;
    if (mode == "memory") {
        auto [a, b] = jsonrpc::memory_pair(io.get_executor());
        agent.emplace(io.get_executor(), std::move(a));
        serve_agent(*agent, &ticks);
        asio::co_spawn(io, agent->serve(), asio::detached);
        client_end = std::move(b);
    } else {
        auto started = process::Child::start(io.get_executor(), {.program = "/proc/self/exe",
                                                                 .args = {"agent"},
                                                                 .in = process::Stdio::Pipe,
                                                                 .out = process::Stdio::Pipe,
                                                                 .err = process::Stdio::Inherit});
        if (!started) return 1;
        child.emplace(std::move(*started));
        client_end = std::make_unique<jsonrpc::StreamDuplex>(std::move(child->out()), std::move(child->in()));
    }
    Connection client(io.get_executor(), std::move(client_end));
    client.on_notification("_bench/tock", Run::Inline, [&tocks](Json, Connection) -> asio::awaitable<void> {
        ++tocks;
        co_return;
    });
    jsonrpc::MainRoutine main = [n, &tocks, &f](Connection c) { return drive(c, n, &tocks, &f); };
    auto done = asio::co_spawn(io, client.serve(std::move(main)), asio::use_future);
    io.run();
    done.get();
    report(mode.c_str(), n, f, rss_before, rss_kib());
    return 0;
}
