// Side-by-side timings of the HTTP layer against the curl program on one loopback
// server (run by hand, never by CI; prints medians and ratios):
//   (a) 1,000 small sequential requests on one shared client  vs  one curl run fetching the same URLs
//   (b) a 100 MB body read whole  vs  curl -o /dev/null
// Build: ninja -C build vorel_http_bench; run: build/tests/http/vorel_http_bench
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

namespace {

double median_ms(int runs, const std::function<void()>& fn) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        fn();
        t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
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
    double ours_small = median_ms(5, [&] {
        for (int i = 0; i < n; ++i) {
            http::Request r;
            r.url = base + "/status/200?i=" + std::to_string(i);
            auto res = testsupport::run_async(client.send(std::move(r)));
            if (!res) std::abort();
        }
    });
    double curl_small = median_ms(5, [&] { (void)std::system(("curl -s -K " + list).c_str()); });

    std::string big = base + "/bytes?n=" + std::to_string(100 << 20);
    double ours_big = median_ms(5, [&] {
        http::Request r;
        r.url = big;
        auto res = testsupport::run_async(client.send(std::move(r)));
        if (!res || res->body.size() != (std::size_t{100} << 20)) std::abort();
    });
    double curl_big = median_ms(5, [&] { (void)std::system(("curl -s -o /dev/null '" + big + "'").c_str()); });

    fmt::print("(a) 1,000 small requests: {:.1f} ms vs curl {:.1f} ms, ratio {:.2f}x\n", ours_small, curl_small,
               ours_small / curl_small);
    fmt::print("(b) 100 MB body: {:.1f} ms vs curl {:.1f} ms, ratio {:.2f}x\n", ours_big, curl_big, ours_big / curl_big);
    std::remove(list.c_str());
    return 0;
}
