// The HTTP layer against real servers on loopback: a Node peer (plain and TLS with a
// test CA) and nghttpd for HTTP/2.
#include "http/client.h"

#include <chrono>
#include <fstream>
#include <thread>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "http/sse.h"
#include "support/free_port.h"
#include "support/peer_process.h"
#include "support/run_async.h"
#include "support/test_ca.h"

using namespace std::chrono_literals;
using testsupport::run_async;

namespace {

// Runs the HTTP client against real server processes on loopback and checks both what the caller
// gets back and what the server received. Most tests share one Node peer, started once for the
// suite, with two plain origins and a TLS one; its echo answers carry the request back as JSON and
// its seen list tells what reached an origin. Whole replies go through send, streams through open
// and repeated calls of next, and both are coroutines that run_async or a future waits for. The
// HTTP/2 test starts its own server and CA. The peer's script is found through the source folder,
// which falls back to the current one.
std::string source_dir() {
    const char* d = std::getenv("VOREL_SOURCE_DIR");
    return d ? d : ".";
}

// The peer and its CA belong to the whole suite, so what the peer remembers carries over between
// tests. Each test makes its own clients, which keeps connections and options apart.
class HttpPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ca_ = new testsupport::TestCa();
        peer_ = new testsupport::PeerProcess(
            {"node", source_dir() + "/tests/http/peer.mjs", "--tls", ca_->cert.string(), ca_->key.string()});
        // The peer reports its ports as JSON on its first line of output, so none is fixed here.
        auto ports = nlohmann::json::parse(peer_->first_line());
        a_ = "http://127.0.0.1:" + std::to_string(ports["a"].get<int>());
        // Same host as a_ but another port, which is enough to make it another origin for the
        // redirect tests.
        b_ = "http://127.0.0.1:" + std::to_string(ports["b"].get<int>());
        tls_ = "https://127.0.0.1:" + std::to_string(ports["tls"].get<int>());
    }
    static void TearDownTestSuite() {
        // The peer goes first, since it was started with the CA's certificate and key files.
        delete peer_;
        delete ca_;
    }

    static http::Options options() {
        http::Options o;
        o.user_agent = "Vorel/1.0.0";
        return o;
    }

    static http::Result<http::Response> get(http::Client& c, const std::string& url) {
        http::Request r;
        r.url = url;
        return run_async(c.send(std::move(r)));
    }

    static nlohmann::json echo_of(const http::Response& r) { return nlohmann::json::parse(r.body); }

    // The echo lists headers as one flat array of name, value, name, value. For Host, x, Accept, y
    // a search for accept matches at index 2 and returns index 3. The first match wins, letter
    // case is ignored, and the bound i + 1 keeps the value's index inside the array.
    static std::string header_of(const nlohmann::json& echo, const std::string& name) {
        const auto& raw = echo["headers"];
        for (std::size_t i = 0; i + 1 < raw.size(); i += 2)
            if (http::iequals(raw[i].get<std::string>(), name)) return raw[i + 1];
        return "<absent>";
    }

    static inline testsupport::TestCa* ca_ = nullptr;
    static inline testsupport::PeerProcess* peer_ = nullptr;
    static inline std::string a_, b_, tls_;
};

TEST_F(HttpPeer, SendsMethodHeadersAndBody) {
    http::Client c(options());
    // A body of nullopt means none was given, which is not the same as an empty string. POST
    // appears both with and without one.
    struct Case {
        http::Method method;
        std::optional<std::string> body;
        const char* wire;
    } cases[] = {{http::Method::Get, std::nullopt, "GET"},
                 {http::Method::Post, std::string(R"({"email":"a@b"})"), "POST"},
                 {http::Method::Post, std::nullopt, "POST"},
                 {http::Method::Put, std::string(R"({"user":{}})"), "PUT"},
                 {http::Method::Delete, std::nullopt, "DELETE"}};
    for (const auto& k : cases) {
        http::Request r;
        r.method = k.method;
        r.url = a_ + "/echo?x=1";
        r.headers.add("x-vorel-client", "com.brelmont.vorel");
        r.headers.add("Authorization", "Bearer ");
        if (k.body) r.headers.add("Content-Type", "application/json");
        r.body = k.body;
        auto res = run_async(c.send(std::move(r)));
        ASSERT_TRUE(res) << res.error().text();
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->headers.get("content-type"), "application/json");
        auto e = echo_of(*res);
        EXPECT_EQ(e["method"], k.wire);
        EXPECT_EQ(e["path"], "/echo?x=1");
        // The echo reports a missing body as an empty string, hence the fallback.
        EXPECT_EQ(e["body"], k.body.value_or(""));
        EXPECT_EQ(header_of(e, "user-agent"), "Vorel/1.0.0");
        EXPECT_EQ(header_of(e, "x-vorel-client"), "com.brelmont.vorel");
        EXPECT_EQ(header_of(e, "authorization"), "Bearer");  // the peer trims trailing blanks
        // libcurl can add an Expect header of its own to requests with a body; none may reach the
        // server.
        EXPECT_EQ(header_of(e, "expect"), "<absent>");
    }
}

TEST_F(HttpPeer, RefusesControlCharactersInHeaderValues) {
    http::Client c(options());
    // The last token needs its length of 5 spelled out, because a string built from the bare
    // literal would end at the NUL after abc.
    for (const std::string& token : std::vector<std::string>{"abc\r\nX-Injected: 1", "abc\n", std::string("abc\0b", 5)}) {
        http::Request r;
        r.url = a_ + "/echo";
        r.headers.add("Authorization", "Bearer " + token);
        auto res = run_async(c.send(std::move(r)));
        ASSERT_FALSE(res);
        // The Request kind says the fault lies in what the caller asked for, not in the connection
        // or the reply.
        EXPECT_EQ(res.error().kind, http::ErrorKind::Request);
        // The error text must not quote the refused value, as it would carry the token.
        EXPECT_EQ(res.error().text().find("abc"), std::string::npos);
    }
}

// A status such as 503 is still a complete reply: the result holds a value, and the caller has to
// look at the status itself.
TEST_F(HttpPeer, FailedStatusesAreReplies) {
    http::Client c(options());
    auto res = get(c, a_ + "/status/503?body=down");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 503);
    EXPECT_EQ(res->body, "down");
}

TEST_F(HttpPeer, ReusesConnectionsWithinAClientOnly) {
    http::Client shared(options());
    auto first = get(shared, a_ + "/echo");
    auto second = get(shared, a_ + "/echo");
    ASSERT_TRUE(first && second);
    // The echo's conn tells connections apart. The first get has finished before the second
    // starts, so its connection is idle and can be used again.
    EXPECT_EQ(echo_of(*first)["conn"], echo_of(*second)["conn"]);
    http::Client fresh(options());
    auto third = get(fresh, a_ + "/echo");
    ASSERT_TRUE(third);
    // A second client shares nothing with the first, although the server and the address are the
    // same.
    EXPECT_NE(echo_of(*third)["conn"], echo_of(*first)["conn"]);
}

TEST_F(HttpPeer, ManyRequestsInFlightAtOnce) {
    http::Client c(options());
    std::vector<std::future<http::Result<http::Response>>> futures;
    for (int i = 0; i < 64; ++i) {
        http::Request r;
        r.url = a_ + "/echo?i=" + std::to_string(i);
        // All 64 are started before any is waited for. The test thread then blocks on the futures,
        // so the io_context has to be running on another thread.
        futures.push_back(asio::co_spawn(runtime::io_context(), c.send(std::move(r)), asio::use_future));
    }
    int ok = 0;
    for (auto& f : futures) {
        auto res = f.get();
        // Failures are only counted here, so that each future is still waited for before the test
        // ends.
        if (res && res->status == 200) ++ok;
    }
    EXPECT_EQ(ok, 64);
}

// The limit is inclusive: with max_body at 1000 a body of 1000 bytes passes and one of 1001 is an
// error, not a shortened body.
TEST_F(HttpPeer, CapsWholeBodies) {
    auto o = options();
    o.max_body = 1000;
    http::Client c(o);
    auto fits = get(c, a_ + "/bytes?n=1000");
    ASSERT_TRUE(fits);
    EXPECT_EQ(fits->body.size(), 1000u);
    auto over = get(c, a_ + "/bytes?n=1001");
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().kind, http::ErrorKind::TooLarge);
}

// Goes through the ways a transfer can break and pins the error kind of each, since callers tell
// them apart by kind.
TEST_F(HttpPeer, CutStalledAndRefused) {
    auto o = options();
    o.stall_timeout = 1s;
    o.connect_timeout = 2000ms;
    http::Client c(o);

    auto cut = get(c, a_ + "/cut");
    ASSERT_FALSE(cut);
    // A reply that breaks off partway is a Body error and must not pass for a short but complete
    // one.
    EXPECT_EQ(cut.error().kind, http::ErrorKind::Body);

    auto t0 = std::chrono::steady_clock::now();
    auto stalled = get(c, a_ + "/stall");
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error().kind, http::ErrorKind::Timeout);
    // The stall limit also covers the wait for the head, not just gaps within a body.
    auto no_head = get(c, a_ + "/nohead");
    ASSERT_FALSE(no_head);
    EXPECT_EQ(no_head.error().kind, http::ErrorKind::Timeout);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);  // two bounds of 1 s, and a loaded machine

    // A port nobody listens on; the query's secret never reaches the error text.
    const int port = testsupport::free_port();
    auto refused = get(c, "http://127.0.0.1:" + std::to_string(port) + "/x?client_secret=hunter2");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, http::ErrorKind::Connect);
    EXPECT_EQ(refused.error().text().find("hunter2"), std::string::npos) << refused.error().text();

    auto bad = get(c, "ftp://127.0.0.1/x");
    ASSERT_FALSE(bad);
    // A scheme the client does not speak is refused as a bad request, not reported as a failed
    // connection.
    EXPECT_EQ(bad.error().kind, http::ErrorKind::Request);
}

TEST_F(HttpPeer, Redirects) {
    http::Client c(options());
    auto enc = [](const std::string& s) {
        std::string o;
        for (char ch : s) o += (ch == ':' ? std::string("%3A") : ch == '/' ? std::string("%2F") : std::string(1, ch));
        return o;
    };

    // Same origin, 303 after a POST: followed as a GET without the body.
    http::Request post;
    post.method = http::Method::Post;
    post.url = a_ + "/redirect?code=303&to=/echo";
    post.body = "payload";
    post.headers.add("Authorization", "Bearer t");
    auto r303 = run_async(c.send(std::move(post)));
    ASSERT_TRUE(r303) << r303.error().text();
    EXPECT_EQ(echo_of(*r303)["method"], "GET");
    // The authorization survives the hop because the origin stays the same.
    EXPECT_EQ(header_of(echo_of(*r303), "authorization"), "Bearer t");

    // 307 keeps the method and the body.
    http::Request keep;
    keep.method = http::Method::Post;
    keep.url = a_ + "/redirect?code=307&to=/echo";
    keep.body = "payload";
    auto r307 = run_async(c.send(std::move(keep)));
    ASSERT_TRUE(r307);
    EXPECT_EQ(echo_of(*r307)["method"], "POST");
    EXPECT_EQ(echo_of(*r307)["body"], "payload");

    // To another origin: followed for a request that carries nothing secret.
    auto plain = get(c, a_ + "/go/302/" + enc(b_ + "/echo"));
    ASSERT_TRUE(plain) << plain.error().text();
    EXPECT_EQ(echo_of(*plain)["method"], "GET");

    // Not followed when the caller says so; loops end.
    http::Request manual;
    manual.url = a_ + "/redirect?to=/echo";
    manual.follow_redirects = false;
    auto m = run_async(c.send(std::move(manual)));
    ASSERT_TRUE(m);
    // With following switched off, the redirect itself is the reply, and its location is left for
    // the caller to read.
    EXPECT_EQ(m->status, 302);
    EXPECT_EQ(m->headers.get("location"), "/echo");
    // Two hops: the first leads to another redirect, whose own target is the echo.
    auto chain = get(c, a_ + "/redirect?to=" + enc("/redirect?to=/echo"));
    ASSERT_TRUE(chain);
    EXPECT_EQ(chain->status, 200);
    auto endless = get(c, a_ + "/loop");
    ASSERT_FALSE(endless);
    // An endless loop ends with an error of its own kind instead of handing back the last
    // redirect.
    EXPECT_EQ(endless.error().kind, http::ErrorKind::Redirect);
}

// What the listener at `origin` received since the last look.
nlohmann::json seen_by(http::Client& c, const std::string& origin) {
    // A failed request gives a null value, which is neither equal to an empty array nor of size 1,
    // so a broken look cannot satisfy the checks that use it.
    http::Request r;
    r.url = origin + "/seen";
    auto res = run_async(c.send(std::move(r)));
    return res ? nlohmann::json::parse(res->body) : nlohmann::json();
}

// Each case carries exactly one thing that must keep the client from following, so a failure
// points to the rule that broke.
TEST_F(HttpPeer, SecretsNeverFollowARedirectToAnotherOrigin) {
    http::Client c(options());
    auto enc = [](const std::string& s) {
        std::string o;
        for (char ch : s) o += (ch == ':' ? std::string("%3A") : ch == '/' ? std::string("%2F") : std::string(1, ch));
        return o;
    };
    // Empties the record of b_, where earlier tests may have sent requests, so the final check
    // sees only this test's traffic.
    seen_by(c, b_);
    // The empty body is a case of its own: a body that is present but has no bytes still blocks
    // the redirect, unlike nullopt.
    struct Case {
        const char* what;
        http::Method method;
        const char* hop;  // "<status>" of a /go redirect, or "query" for one whose address has a query
        std::optional<std::string> body;
        const char* header;  // "Name: value" or ""
        bool same_origin_only;
    } cases[] = {
        {"a body (307)", http::Method::Post, "307", std::string(R"({"email":"a@b","password":"pw"})"), "", false},
        {"a body (308)", http::Method::Put, "308", std::string(R"({"user":{"reset_password_token":"r"}})"), "", false},
        {"an empty body", http::Method::Post, "307", std::string(), "", false},
        {"a query", http::Method::Get, "query", std::nullopt, "", false},
        {"a token", http::Method::Get, "302", std::nullopt, "Authorization: Bearer t", false},
        {"a cookie", http::Method::Delete, "307", std::nullopt, "Cookie: s=1", false},
        {"a service client's request", http::Method::Get, "302", std::nullopt, "", true},
    };
    for (const auto& k : cases) {
        http::Request r;
        r.method = k.method;
        // The query case puts token=t in the first address, so the secret is in the URL and
        // neither in a header nor in a body.
        r.url = std::string(k.hop) == "query" ? a_ + "/redirect?code=302&token=t&to=" + enc(b_ + "/echo")
                                              : a_ + "/go/" + k.hop + "/" + enc(b_ + "/steal");
        r.body = k.body;
        if (*k.header) {
            std::string h = k.header;
            // Splits at the colon and skips the blank after it: in Cookie: s=1 the colon is at 6,
            // so the name is the first 6 characters and the value starts at 8.
            r.headers.add(h.substr(0, h.find(':')), h.substr(h.find(':') + 2));
        }
        r.same_origin_only = k.same_origin_only;
        auto res = run_async(c.send(std::move(r)));
        ASSERT_FALSE(res) << k.what;
        // The text is the same whatever was at stake, and it names neither the target nor the
        // secret.
        EXPECT_EQ(res.error().text(), "error following redirect: redirect to another origin refused") << k.what;
    }
    // A custom credential header the caller marks; the same request is followed without it.
    http::Request custom;
    custom.url = a_ + "/go/302/" + enc(b_ + "/echo");
    custom.headers.add("X-Api-Key", "k");
    // The client cannot tell from its name that this header is secret, so the caller has to say
    // so.
    custom.credentials = true;
    EXPECT_FALSE(run_async(c.send(std::move(custom))));
    // The error alone would not prove that nothing was sent; the other origin's own record does.
    EXPECT_EQ(seen_by(c, b_), nlohmann::json::array());

    // Within the origin a 303 turns a POST into a GET: the body and its type stay behind.
    http::Request post;
    post.method = http::Method::Post;
    post.url = a_ + "/redirect?code=303&to=/echo";
    post.headers.add("Content-Type", "application/json");
    post.body = R"({"password":"pw"})";
    auto r303 = run_async(c.send(std::move(post)));
    ASSERT_TRUE(r303) << r303.error().text();
    EXPECT_EQ(echo_of(*r303)["method"], "GET");
    EXPECT_EQ(echo_of(*r303)["body"], "");
    // Without a body a leftover content type would describe nothing, so it has to go along with
    // the body.
    EXPECT_EQ(header_of(echo_of(*r303), "content-type"), "<absent>");
}

// libcurl sends a request again on a fresh connection when a reused one closes before
// any reply; only a GET may go out twice.
TEST_F(HttpPeer, RequestsOtherThanGetGoOutOnce) {
    // Each method gets its own client, so that exactly one idle connection, the one opened just
    // below, is there to be reused.
    for (auto method : {http::Method::Post, http::Method::Put, http::Method::Delete}) {
        http::Client c(options());
        ASSERT_TRUE(get(c, a_ + "/echo"));  // leaves an idle connection to reuse
        // Clears the record, so the echo above is not counted with the request under test.
        seen_by(c, a_);
        http::Request r;
        r.method = method;
        r.url = a_ + "/drop";
        if (method != http::Method::Delete) r.body = R"({"email":"a@b"})";
        auto res = run_async(c.send(std::move(r)));
        ASSERT_FALSE(res);
        EXPECT_EQ(res.error().kind, http::ErrorKind::NoReply);
        auto seen = seen_by(c, a_);
        // The server's count decides here: the caller sees a single error whether the request went
        // out once or twice.
        EXPECT_EQ(seen.size(), 1u) << seen;
    }
    // A connection closed before any status line says so, on a fresh connection too.
    http::Client fresh(options());
    auto closed = get(fresh, a_ + "/drop");
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().text(), "connection closed before a reply");
}

TEST_F(HttpPeer, StreamsServerSentEvents) {
    http::Client c(options());
    // A coroutine that captures by reference; the locals it refers to stay alive because run_async
    // waits for it to finish.
    auto run = [&]() -> asio::awaitable<std::vector<http::SseEvent>> {
        http::Request r;
        r.url = a_ + "/sse?n=4";
        r.headers.add("Accept", "text/event-stream");
        auto opened = co_await c.open(std::move(r));
        std::vector<http::SseEvent> events;
        // A failed open returns the empty list, which the size check after the run then reports.
        if (!opened) co_return events;
        EXPECT_EQ(http::media_type(opened->headers.get("content-type").value_or("")), "text/event-stream");
        // One parser serves the whole stream, because a chunk may end in the middle of an event
        // and the rest comes with the next.
        http::SseParser parser;
        for (;;) {
            auto chunk = co_await opened->body.next();
            // next has three outcomes: an error, an empty optional at the end of the body, or a
            // piece of data. The first two end the loop.
            if (!chunk || !*chunk) break;
            for (auto& e : parser.feed(**chunk)) events.push_back(std::move(e));
        }
        co_return events;
    };
    auto events = run_async(run());
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[3].type, "tick");
    // The event had two data lines, which the event-stream format joins with a newline.
    EXPECT_EQ(events[3].data, "3\nline");
    EXPECT_EQ(events[3].last_event_id, "3");
}

TEST_F(HttpPeer, StreamsWhatArrivedTogetherInOnePiece) {
    http::Client c(options());
    // A hundred events, each its own network write, read by a reader that comes back
    // only now and then: each read takes all that has arrived, in order.
    auto run = [&]() -> asio::awaitable<std::pair<int, std::vector<std::string>>> {
        http::Request r;
        r.url = a_ + "/sse?n=100&gap=0";
        auto opened = co_await c.open(std::move(r));
        std::vector<std::string> ids;
        int reads = 0;
        if (!opened) co_return std::pair{reads, ids};
        http::SseParser parser;
        asio::steady_timer pause(co_await asio::this_coro::executor);
        // Ten reads have to bring in a hundred events. If each read gave back only one network
        // write, ten events would arrive and the count below would fail.
        while (reads < 10) {
            pause.expires_after(300ms);
            co_await pause.async_wait(asio::use_awaitable);
            auto chunk = co_await opened->body.next();
            // The read that finds the end of the stream counts as well, so at most nine reads
            // carry data if the end is reached within the limit.
            ++reads;
            if (!chunk || !*chunk) break;
            for (auto& e : parser.feed(**chunk)) ids.push_back(e.last_event_id);
        }
        co_return std::pair{reads, ids};
    };
    auto [reads, ids] = run_async(run());
    ASSERT_EQ(ids.size(), 100u) << "after " << reads << " reads";
    // Checks order as well as number: the ids must run from 0 to 99 without a gap or a swap.
    for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], std::to_string(i));
}

TEST_F(HttpPeer, StreamsCancel) {
    http::Client c(options());
    // Dropping the stream midway ends the transfer; an explicit cancel answers Cancelled.
    auto run = [&]() -> asio::awaitable<std::pair<int, http::ErrorKind>> {
        http::Request r;
        r.url = a_ + "/sse?n=100000&gap=5";
        r.stall = 0s;
        auto opened = co_await c.open(std::move(r));
        if (!opened) co_return std::pair{0, opened.error().kind};
        int got = 0;
        while (got < 3) {
            auto chunk = co_await opened->body.next();
            if (chunk && *chunk) ++got;
        }
        // Cancels from the reader's side while the server still has events to send.
        opened->body.cancel();
        auto after = co_await opened->body.next();
        // Request only stands for no error here. Had next answered with data or a plain end, the
        // kind would differ from Cancelled and the check would fail.
        co_return std::pair{got, after ? http::ErrorKind::Request : after.error().kind};
    };
    auto [got, kind] = run_async(run());
    EXPECT_EQ(got, 3);
    EXPECT_EQ(kind, http::ErrorKind::Cancelled);

    // A caller that stops waiting (a race against a timer) cancels the request itself.
    auto race = [&]() -> asio::awaitable<bool> {
        using namespace asio::experimental::awaitable_operators;
        asio::steady_timer timer(co_await asio::this_coro::executor, 200ms);
        http::Request r;
        r.url = a_ + "/nohead";
        r.stall = 0s;
        // The operator cancels the loser and waits for it to finish before it returns. Index 0 is
        // the request and index 1 the timer, so 1 means the wait was given up.
        auto winner = co_await (c.send(std::move(r)) || timer.async_wait(asio::use_awaitable));
        co_return winner.index() == 1;
    };
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(run_async(race()));
    // The timer fires after 200 ms; a request that did not react to its cancellation would hold
    // the race open far beyond that.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
    // The client still serves requests afterwards.
    EXPECT_TRUE(get(c, a_ + "/echo"));
}

TEST_F(HttpPeer, StreamsLargeBodiesWithASlowReader) {
    http::Client c(options());
    auto run = [&]() -> asio::awaitable<std::size_t> {
        http::Request r;
        // 8 << 20 is 8,388,608 bytes, enough to reach the client in many pieces.
        r.url = a_ + "/bytes?n=" + std::to_string(8 << 20);
        auto opened = co_await c.open(std::move(r));
        if (!opened) co_return 0;
        std::size_t total = 0;
        asio::steady_timer pause(co_await asio::this_coro::executor);
        for (int i = 0;; ++i) {
            auto chunk = co_await opened->body.next();
            if (!chunk || !*chunk) break;
            total += (*chunk)->size();
            // Pauses on the first piece and on each fiftieth after it, so data keeps arriving
            // while nobody reads.
            if (i % 50 == 0) {
                pause.expires_after(5ms);
                co_await pause.async_wait(asio::use_awaitable);
            }
        }
        co_return total;
    };
    // The exact total shows that nothing was lost or repeated while the reader lagged behind.
    EXPECT_EQ(run_async(run()), std::size_t{8} << 20);

    auto capped = [&]() -> asio::awaitable<http::ErrorKind> {
        http::Request r;
        r.url = a_ + "/bytes?n=5000";
        auto opened = co_await c.open(std::move(r));
        // The limit here is given to read_all for this one body, separately from the client's
        // max_body. 5000 bytes against 4000 is an error, not a cut-off result.
        auto all = co_await opened->body.read_all(4000);
        co_return all ? http::ErrorKind::Request : all.error().kind;
    };
    EXPECT_EQ(run_async(capped()), http::ErrorKind::TooLarge);
}

TEST_F(HttpPeer, DecodesTextByCharset) {
    http::Client c(options());
    auto res = get(c, a_ + "/latin1");
    ASSERT_TRUE(res);
    // The expected text is UTF-8: c3 a9 is the accented e and e2 82 ac the euro sign. text()
    // converts the reply, whereas body holds it as received.
    EXPECT_EQ(res->text(), "caf\xc3\xa9 \xe2\x82\xac");
}

// Asks the same server twice and changes only the CA bundle, so the different results can come
// from nothing else.
TEST_F(HttpPeer, TrustsOnlyConfiguredRoots) {
    http::Client system_roots(options());
    auto untrusted = get(system_roots, tls_ + "/echo");
    ASSERT_FALSE(untrusted);
    // A certificate that cannot be verified has its own kind, apart from Connect, so it does not
    // look like a server that is down.
    EXPECT_EQ(untrusted.error().kind, http::ErrorKind::Tls);

    auto o = options();
    o.ca_bundle = ca_->ca_cert.string();
    http::Client trusting(o);
    auto trusted = get(trusting, tls_ + "/echo");
    ASSERT_TRUE(trusted) << trusted.error().text();
    EXPECT_EQ(trusted->status, 200);
}

TEST(HttpTwo, AgainstNghttpd) {
    testsupport::TestCa ca;
    auto root = ca.dir / "www";
    std::filesystem::create_directories(root);
    // At HTTP/2's default limit of 16,384 bytes a frame this body needs at least 19 data frames,
    // so it tests putting a reply together.
    std::string big(300000, 'h');
    // The stream is a temporary, so the file is written and closed at the end of this statement,
    // before the server starts.
    std::ofstream(root / "file.txt") << big;
    // nghttpd takes a fixed port: find a free one first.
    const std::string port = std::to_string(testsupport::free_port());
    testsupport::PeerProcess server({"nghttpd", "--address=127.0.0.1", "-d", root.string(), port, ca.key.string(),
                                     ca.cert.string()},
                                    false);
    http::Options o;
    o.ca_bundle = ca.ca_cert.string();
    o.stall_timeout = 5s;
    http::Client c(o);
    // Starts out as an error only because the result needs a value before the loop assigns the
    // first real one.
    http::Result<http::Response> res = util::unexpected(http::Error{});
    // The server may not be listening yet, so a refused connection is tried again up to 50 times
    // with 100 ms between, about 5 seconds of waiting. Any other error ends the loop at once, so a
    // TLS or protocol fault is not hidden by retries.
    for (int i = 0; i < 50; ++i) {
        http::Request r;
        r.url = "https://127.0.0.1:" + port + "/file.txt";
        res = run_async(c.send(std::move(r)));
        if (res || res.error().kind != http::ErrorKind::Connect) break;
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(res) << res.error().text();
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, big);
    // Several streams at once on the one connection.
    std::vector<std::future<http::Result<http::Response>>> futures;
    // The loop above has already had a reply, so the server is known to be up and these eight need
    // no retry.
    for (int i = 0; i < 8; ++i) {
        http::Request r;
        r.url = "https://127.0.0.1:" + port + "/file.txt";
        futures.push_back(asio::co_spawn(runtime::io_context(), c.send(std::move(r)), asio::use_future));
    }
    for (auto& f : futures) {
        auto one = f.get();
        ASSERT_TRUE(one) << one.error().text();
        // Comparing sizes is enough to notice a stream that was cut short or mixed with another;
        // the content was compared in full above.
        EXPECT_EQ(one->body.size(), big.size());
    }
}

}  // namespace
