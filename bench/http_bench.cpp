// Side-by-side timings of the HTTP layer against the curl program on one loopback
// server (run by hand, never by CI; prints medians, bests and ratios):
//   (a) 1,000 small sequential requests on one shared client  vs  one curl run fetching the same URLs
//   (b) a 100 MB body read whole  vs  curl -o /dev/null
// Build: ninja -C build vorel_http_bench; run: build/tests/http/vorel_http_bench
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "http/client.h"
#include "support/peer_process.h"
#include "support/run_async.h"

using Clock = std::chrono::steady_clock;
constexpr int kRuns = 9;

namespace {

struct Timing {
    double median = 0, best = 0, cpu = 0;  // wall-clock median and best, CPU per run (ms)
};

double cpu_ms(int who) {
    rusage u{};
    ::getrusage(who, &u);
    auto ms = [](timeval t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(u.ru_utime) + ms(u.ru_stime);
}

// Median and best of `runs`: on a shared machine the best shows the cost of the code
// itself, the median what a run usually takes. CPU time (this process, or the waited
// children for curl) is what load on the machine disturbs least.
Timing time_ms(int runs, int who, const std::function<void()>& fn) {
    std::vector<double> t;
    double cpu_start = cpu_ms(who);
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        fn();
        t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    double cpu = (cpu_ms(who) - cpu_start) / runs;
    std::sort(t.begin(), t.end());
    return {t[t.size() / 2], t.front(), cpu};
}

void report(const char* what, Timing ours, Timing curl) {
    fmt::print("{}: median {:.1f} ms vs curl {:.1f} ms, ratio {:.2f}x; best {:.1f} vs {:.1f} ms, {:.2f}x; "
               "CPU {:.1f} vs {:.1f} ms, {:.2f}x\n",
               what, ours.median, curl.median, ours.median / curl.median, ours.best, curl.best, ours.best / curl.best,
               ours.cpu, curl.cpu, ours.cpu / curl.cpu);
}

// The requests one after another from one coroutine, as the application's callers
// await them.
asio::awaitable<void> sequential_requests(http::Client& client, std::string base, int n) {
    for (int i = 0; i < n; ++i) {
        http::Request r;
        r.url = base + "/status/200?i=" + std::to_string(i);
        auto res = co_await client.send(std::move(r));
        if (!res) std::abort();
    }
}

}  // namespace

int main() {
    const char* src = std::getenv("VOREL_SOURCE_DIR");
    std::string root = src ? src : ".";
    testsupport::PeerProcess peer({"node", root + "/tests/http/peer.mjs"});
    int port = nlohmann::json::parse(peer.first_line())["a"].get<int>();
    std::string base = "http://127.0.0.1:" + std::to_string(port);

    http::Options o;
    o.user_agent = "Vorel/1.0.0";
    o.max_body = std::size_t{200} << 20;
    http::Client client(o);
    const int n = 1000;

    std::string list = "/tmp/vorel-http-bench-urls.txt";
    {
        std::ofstream out(list);
        for (int i = 0; i < n; ++i) out << "url = \"" << base << "/status/200?i=" << i << "\"\noutput = \"/dev/null\"\n";
    }
    Timing ours_small =
        time_ms(kRuns, RUSAGE_SELF, [&] { testsupport::run_async(sequential_requests(client, base, n)); });
    Timing curl_small = time_ms(kRuns, RUSAGE_CHILDREN, [&] { (void)std::system(("curl -s -K " + list).c_str()); });

    std::string big = base + "/bytes?n=" + std::to_string(100 << 20);
    Timing ours_big = time_ms(kRuns, RUSAGE_SELF, [&] {
        http::Request r;
        r.url = big;
        auto res = testsupport::run_async(client.send(std::move(r)));
        if (!res || res->body.size() != (std::size_t{100} << 20)) std::abort();
    });
    Timing curl_big = time_ms(kRuns, RUSAGE_CHILDREN, [&] { (void)std::system(("curl -s -o /dev/null '" + big + "'").c_str()); });

    report("(a) 1,000 small requests", ours_small, curl_small);
    report("(b) 100 MB body", ours_big, curl_big);
    std::remove(list.c_str());
    return 0;
}
