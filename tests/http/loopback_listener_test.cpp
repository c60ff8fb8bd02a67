#include "http/loopback_listener.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "http/accept_guard.h"
#include "http/client.h"
#include "log/log.h"
#include "support/descriptors_exhausted.h"
#include "support/raw_exchange.h"
#include "support/run_async.h"

using namespace std::chrono_literals;
using testsupport::run_async;

namespace {

// A TCP socket bound to 127.0.0.1 on a port the system picked (held until closed).
struct HeldPort {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    std::uint16_t port = 0;
    HeldPort() {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        ::listen(fd, 1);
        socklen_t len = sizeof sa;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
        port = ntohs(sa.sin_port);
    }
    ~HeldPort() { ::close(fd); }
};

int raw_connect(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(port);
    ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    return fd;
}

TEST(LoopbackListener, PortListAndErrors) {
    HeldPort a, b;
    auto failed = http::LoopbackListener::start({{a.port, b.port}, "page"}, [](const std::string&) { return false; });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Address already in use (os error 98)");

    HeldPort c;
    std::uint16_t free_port = 0;
    {
        HeldPort d;
        free_port = d.port;
    }
    auto started = http::LoopbackListener::start({{c.port, free_port}, "page"}, [](const std::string&) { return false; });
    ASSERT_TRUE(started);
    EXPECT_EQ((*started)->port(), free_port);
    (*started)->stop();
}

TEST(LoopbackListener, StrayStalledAndOversizedRequestsDoNotEndIt) {
    std::mutex mu;
    std::vector<std::string> seen;
    http::ListenerOptions o;
    o.reply_page = "<p>Signed in to Vorel</p>";
    o.path = "/expected";
    o.head_timeout = 1000ms;
    auto started = http::LoopbackListener::start(o, [&](const std::string& url) {
        std::lock_guard l(mu);
        seen.push_back(url);
        return url.find("access_token") == std::string::npos;
    });
    ASSERT_TRUE(started);
    auto listener = *started;
    std::string base = "http://127.0.0.1:" + std::to_string(listener->port());

    int stalled = raw_connect(listener->port());  // sends nothing at all
    int oversized = raw_connect(listener->port());
    std::string big = "GET /" + std::string(20000, 'a') + " HTTP/1.1\r\n";
    (void)::write(oversized, big.data(), big.size());

    // Only a GET of the callback's path is the callback: anything else gets a plain
    // 404, never the page, and leaves the listener waiting.
    for (const std::string& request :
         {std::string("GET /stray?access_token=t HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
          std::string("GET /expected/more?access_token=t HTTP/1.1\r\n\r\n"),
          std::string("POST /expected?error=x HTTP/1.1\r\nContent-Length: 3\r\n\r\na=b"),
          std::string("HEAD /expected?access_token=t HTTP/1.1\r\n\r\n"),
          std::string("OPTIONS * HTTP/1.1\r\n\r\n"),
          std::string("GET /expected?access_token=t\r\n\r\n"),
          std::string("\x16\x03\x01 junk\r\n\r\n")}) {
        EXPECT_EQ(testsupport::raw_exchange(listener->port(), request), testsupport::kListenerNotFound) << request;
    }
    EXPECT_TRUE(listener->running());

    http::Client browser;
    http::Request stray;
    stray.url = base + "/expected?x=1";
    auto r1 = run_async(browser.send(std::move(stray)));
    ASSERT_TRUE(r1);
    EXPECT_EQ(r1->status, 200);
    EXPECT_EQ(r1->body, "<p>Signed in to Vorel</p>");
    EXPECT_TRUE(listener->running());
    // The handler hears of a callback once its page is written, which the browser may
    // have read before that: the next callback waits until this one was heard.
    for (int i = 0; i < 500; ++i) {
        {
            std::lock_guard l(mu);
            if (!seen.empty()) break;
        }
        std::this_thread::sleep_for(10ms);
    }

    http::Request good;
    good.url = base + "/expected?access_token=t";
    ASSERT_TRUE(run_async(browser.send(std::move(good))));
    for (int i = 0; i < 50 && listener->running(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(listener->running());
    {
        std::lock_guard l(mu);
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0], base + "/expected?x=1");
        EXPECT_EQ(seen[1], base + "/expected?access_token=t");
    }
    http::Request after;
    after.url = base + "/late";
    EXPECT_FALSE(run_async(browser.send(std::move(after))));
    ::close(stalled);
    ::close(oversized);
}

}  // namespace

namespace {

// A sign-in that ended leaves its closed connection waiting out TIME_WAIT on the
// port; the next sign-in must still be able to listen there.
TEST(LoopbackListener, PortIsFreeAgainRightAfterASignInEnded) {
    std::uint16_t port = 0;
    {
        HeldPort p;
        port = p.port;
    }
    for (int round = 0; round < 2; ++round) {
        auto listener = http::LoopbackListener::start({{port}, "page", "/callback"}, [](const std::string&) { return false; });
        ASSERT_TRUE(listener) << "round " << round << ": " << listener.error();
        http::Client client;
        http::Request r;
        r.url = "http://127.0.0.1:" + std::to_string(port) + "/callback?code=x";
        auto res = run_async(client.send(std::move(r)));
        ASSERT_TRUE(res);
        EXPECT_EQ(res->body, "page");
        for (int i = 0; i < 200 && (*listener)->running(); ++i) std::this_thread::sleep_for(10ms);
        ASSERT_FALSE((*listener)->running());
    }
}

}  // namespace

namespace {

std::string page_request(const std::string& target) {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// Reads what the listener sends until it closes; "" on a reset or after 20 s.
std::string read_reply(int fd) {
    std::string out;
    char buf[4096];
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 20000) == 1) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return n == 0 ? out : std::string();
        out.append(buf, static_cast<std::size_t>(n));
    }
    return {};
}

// Any local user can open connections to the listener and leave them idle: it holds a
// few dozen at most, closing the oldest, and the browser's callback still gets through.
TEST(LoopbackListener, IdleConnectionsAreCappedAndTheCallbackStillArrives) {
    std::atomic<int> heard{0};
    http::ListenerOptions o;
    o.reply_page = "page";
    o.head_timeout = 120'000ms;  // only the cap can close an idle connection here
    auto started = http::LoopbackListener::start(o, [&](const std::string&) {
        ++heard;
        return true;
    });
    ASSERT_TRUE(started);
    auto listener = *started;
    const int before = testsupport::DescriptorsExhausted::open_count();
    constexpr int kIdle = 1100;
    std::vector<pollfd> idle;
    for (int i = 0; i < kIdle; ++i) idle.push_back({raw_connect(listener->port()), POLLIN, 0});
    // The listener closes all but the newest few dozen: those read the end.
    int closed = 0;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (closed < kIdle - static_cast<int>(http::kMaxHeldConnections) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
        ::poll(idle.data(), idle.size(), 0);
        closed = 0;
        for (auto& p : idle) closed += (p.revents & (POLLIN | POLLHUP)) != 0;
    }
    EXPECT_GE(closed, kIdle - static_cast<int>(http::kMaxHeldConnections));
    const int held_by_listener = testsupport::DescriptorsExhausted::open_count() - before - kIdle;
    EXPECT_LE(held_by_listener, static_cast<int>(http::kMaxHeldConnections)) << held_by_listener;
    EXPECT_EQ(testsupport::raw_exchange(listener->port(), page_request("/?code=c")).substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_EQ(heard.load(), 1);
    for (auto& p : idle) ::close(p.fd);
    listener->stop();
    // The listener's side closes as each end arrives; nothing is left for the next test.
    for (int i = 0; i < 2000 && testsupport::DescriptorsExhausted::open_count() > before; ++i)
        std::this_thread::sleep_for(10ms);
}

// Out of descriptors, accepting fails until something is freed: the listener pauses
// and logs once instead of trying again at once, and serves the waiting browser once
// descriptors are free again.
TEST(LoopbackListener, AcceptPausesWhileDescriptorsRunOut) {
    static std::atomic<int> accept_errors{0};
    accept_errors = 0;
    vlog::set_observer([](vlog::Level, std::string_view, std::string_view msg) {
        if (msg.starts_with("Error reading incoming connection")) ++accept_errors;
    });
    struct Unobserve {
        ~Unobserve() { vlog::set_observer({}); }
    } unobserve;
    auto started = http::LoopbackListener::start({{}, "page"}, [](const std::string&) { return true; });
    ASSERT_TRUE(started);
    auto listener = *started;
    const int browser = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(listener->port());
    {
        testsupport::DescriptorsExhausted pressure;
        ASSERT_TRUE(pressure.ok());
        ASSERT_EQ(::connect(browser, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        const std::string request = page_request("/?code=c");
        ASSERT_EQ(::send(browser, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        for (int waited = 0; waited < 20'000 && accept_errors == 0; waited += 10) std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(1s);
    }
    // One record for the whole shortage; trying again at once would write thousands.
    EXPECT_GE(accept_errors.load(), 1);
    EXPECT_LE(accept_errors.load(), 2);
    EXPECT_EQ(read_reply(browser).substr(0, 15), "HTTP/1.1 200 OK");
    ::close(browser);
    listener->stop();
}

}  // namespace
