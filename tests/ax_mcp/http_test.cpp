// The MCP client over streamable HTTP against servers on the MCP SDK
// (tests/peers/mcp/http_fixture.mjs) bound to 127.0.0.1.
#include <gtest/gtest.h>

#include <mutex>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "async_test.h"
#include "ax_mcp/bridge.h"
#include "ax_mcp/connect.h"
#include "ax_mcp/shutdown.h"
#include "http/client.h"
#include "log/log.h"
#include "peers_support.h"
#include "tool_call.h"
#include "support/peer_process.h"

using namespace ax_mcp;
using namespace std::chrono_literals;
using testsupport::await_sync;
using testsupport::call;

namespace {

// This value, like the one below, must stay distinctive: TearDown and the redirect test search log
// records and error texts for it as plain substrings.
constexpr const char* kToken = "tok-SECRET-1";
constexpr const char* kHeaderSecret = "hdr-SECRET-2";

// One node process serves the whole suite, so its journal and its list of cancel reasons build up
// across tests, and a test has to filter by its own path. Log records, in contrast, are collected
// afresh for each test, because gtest builds a new fixture object each time.
class McpHttp : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        peer_ = new testsupport::PeerProcess({"node", (testsupport::peers_dir() / "mcp/http_fixture.mjs").string()});
        // The peer reports its port in a JSON object on its first output line, so base_ can be
        // built only once that line has been read.
        base_ = "http://127.0.0.1:" + std::to_string(Json::parse(peer_->first_line())["port"].get<int>());
    }
    static void TearDownTestSuite() {
        delete peer_;
        peer_ = nullptr;
    }

    void SetUp() override {
        // The lambda holds this, so it has to be removed before the fixture goes away; the lock
        // covers records logged from another thread.
        vlog::set_observer([this](vlog::Level, std::string_view, std::string_view m) {
            std::lock_guard lock(mu_);
            logged_.emplace_back(m);
        });
    }
    void TearDown() override {
        // Detached before the loop, which reads logged_ without taking the lock.
        vlog::set_observer({});
        // Header values and tokens never reach a log record.
        for (const auto& line : logged_) {
            EXPECT_EQ(line.find(kToken), std::string::npos) << line;
            EXPECT_EQ(line.find(kHeaderSecret), std::string::npos) << line;
        }
    }

    // X-Custom is given twice in different case on purpose. Header names ignore case, so the later
    // value has to replace the earlier one: the journal check expects one x-custom value,
    // kHeaderSecret, and no "first".
    static HttpServer server(const std::string& path) {
        return HttpServer{"web",
                          base_ + path,
                          {{"X-Custom", "first"}, {"x-custom", kHeaderSecret}, {"X-Other", "other"}},
                          std::string(kToken)};
    }

    static McpClientOptions options() {
        return McpClientOptions{.client_name = "vorel-agent", .client_version = "1.7.4", .connect_timeout = 10s};
    }

    // A failed request gives an empty Json instead of an exception, so the failure shows up in the
    // caller's own checks, such as the minimum journal length.
    static Json fetch(const std::string& path) {
        return await_sync([&]() -> asio::awaitable<Json> {
            http::Client c;
            http::Request r;
            r.url = base_ + path;
            auto got = co_await c.send(std::move(r));
            co_return got ? Json::parse(got->body) : Json();
        });
    }

    static inline testsupport::PeerProcess* peer_ = nullptr;
    static inline std::string base_;
    std::mutex mu_;
    std::vector<std::string> logged_;
};

// The values of one header in a journal entry's raw header list.
std::vector<std::string> header_values(const Json& entry, const std::string& lower_name) {
    // The raw list is flat, name then value: in ["X-Custom", "v", "X-Other", "other"] the names
    // sit at 0 and 2 and their values at 1 and 3. All matches are returned, so a header sent twice
    // gives two values and fails a comparison with a one-element vector.
    std::vector<std::string> out;
    const Json& raw = entry["headers"];
    // Testing i + 1 keeps the value in range even for a list of odd length, and for an empty one,
    // where size() - 1 would wrap around.
    for (std::size_t i = 0; i + 1 < raw.size(); i += 2) {
        std::string name = raw[i];
        // tolower is undefined for negative values, hence the step through unsigned char.
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name == lower_name) out.push_back(raw[i + 1]);
    }
    return out;
}

}  // namespace

TEST_F(McpHttp, JsonAndEventStreamAnswersWithSessionsVersionsAndHeaders) {
    // The same conversation runs once per answer format and must give the same results, so a
    // difference between plain JSON and event streams shows as a failure under its trace.
    for (std::string mode : {"json", "sse"}) {
        SCOPED_TRACE(mode);
        const std::string path = "/" + mode + "/mcp";
        auto r = await_sync([&]() -> asio::awaitable<std::vector<std::string>> {
            using namespace asio::experimental::awaitable_operators;
            std::vector<std::string> out;
            auto connected = co_await connect_mcp_server(options(), server(path));
            if (!connected) {
                out.push_back(connected.error().alternate());
                co_return out;
            }
            auto s = *connected;
            out.push_back(std::to_string(s->tools.size()) + " tools, version " + s->client->protocol_version());
            out.push_back(co_await call(*s, "echo", R"({"message":"hi"})"));
            // The server's own request, answered by POST.
            out.push_back(co_await call(*s, "ask", "{}"));
            // A call given up by its caller: the server learns why, the session goes on.
            asio::steady_timer t(co_await asio::this_coro::executor, 300ms);
            // The || operator finishes with whichever side completes first and cancels the other.
            // Index 1 means the 300 ms timer won, and the cancelled call then passes "user stop"
            // on to the server, which is read back from /cancelled at the end.
            auto raced = co_await (s->client->call_tool("slow", Json::object(), std::nullopt, "user stop") ||
                                   t.async_wait(asio::use_awaitable));
            out.push_back(raced.index() == 1 ? "gave up" : "slow answered");
            // Sent on the same session after the cancelled call, to show that giving up one call
            // does not break the connection.
            out.push_back(co_await call(*s, "echo", R"({"message":"after"})"));
            auto t0 = std::chrono::steady_clock::now();
            co_await close_mcp_service(std::move(s));
            out.push_back(std::chrono::steady_clock::now() - t0 < 2s ? "closed" : "closed slowly");
            co_return out;
        }, 2);
        EXPECT_EQ(r, (std::vector<std::string>{"3 tools, version 2025-11-25", "Echo: hi", R"({"roots":[]})", "gave up",
                                               "Echo: after", "closed"}));

        std::vector<Json> seen;
        // The journal covers the whole process, so entries from the other mode and from other
        // tests are dropped here; the order of the rest is kept, which the first and last checks
        // below depend on.
        for (auto& e : fetch("/journal"))
            if (e["path"] == path) seen.push_back(e);
        // Fatal, because seen[0], seen[1] and seen.back() are used below without further checks.
        ASSERT_GE(seen.size(), 6u);
        // The handshake goes without a session or version; the server's session id
        // and the negotiated version go with everything after it.
        EXPECT_TRUE(header_values(seen[0], "mcp-session-id").empty());
        EXPECT_TRUE(header_values(seen[0], "mcp-protocol-version").empty());
        auto session = header_values(seen[1], "mcp-session-id");
        ASSERT_EQ(session.size(), 1u);
        std::string methods;
        for (std::size_t i = 0; i < seen.size(); ++i) {
            const auto& e = seen[i];
            methods += std::string(e["method"]) + " ";
            EXPECT_EQ(header_values(e, "x-custom"), (std::vector<std::string>{kHeaderSecret}));
            EXPECT_EQ(header_values(e, "x-other"), (std::vector<std::string>{"other"}));
            EXPECT_EQ(header_values(e, "authorization"), (std::vector<std::string>{std::string("Bearer ") + kToken}));
            // The handshake is exempt from the two checks that follow, as it was shown above to
            // carry neither header.
            if (i == 0) continue;
            EXPECT_EQ(header_values(e, "mcp-session-id"), session);
            EXPECT_EQ(header_values(e, "mcp-protocol-version"), (std::vector<std::string>{"2025-11-25"}));
        }
        // The GET opens the stream on which the server can send its own messages; the DELETE ends
        // the session, so it has to be the last request.
        EXPECT_NE(methods.find("GET "), std::string::npos) << methods;
        EXPECT_EQ(std::string(seen.back()["method"]), "DELETE") << methods;
    }
    // One reason from each round of the loop above.
    EXPECT_EQ(fetch("/cancelled"), Json::parse(R"(["user stop","user stop"])"));
}

TEST_F(McpHttp, BadAnswersAndForeignRedirectsFailClearly) {
    struct Case {
        std::string path;
        std::string error;  // the start of the error chain; "connected" for success
    };
    const std::vector<Case> cases = {
        {"/html", "MCP handshake failed: the server answered with `text/html` instead of JSON or an event stream"},
        {"/broken-sse", "MCP handshake failed: the server's event stream carried a message that is not JSON"},
        {"/status/400", "MCP handshake failed: the server answered HTTP 400: Bad Request: go away"},
        {"/moved?to=/sse/mcp", "connected"},
        {"/moved?to=http://localhost:1/sse/mcp",
         "MCP handshake failed: error following redirect: redirect to another origin refused"},
        {"/nothing-here", "MCP handshake failed: the server answered HTTP 404"},
        {"/silent", "no MCP handshake within 1s"},
    };
    for (const auto& c : cases) {
        auto t0 = std::chrono::steady_clock::now();
        auto r = await_sync([&]() -> asio::awaitable<std::string> {
            auto o = options();
            // Only the silent server is meant to meet the bound; the others answer at
            // once, however long a loaded machine takes to run the server's reply.
            if (c.path == "/silent") o.connect_timeout = 1s;
            auto connected = co_await connect_mcp_server(o, server(c.path));
            if (!connected) co_return connected.error().alternate();
            co_await close_mcp_service(std::move(*connected));
            co_return "connected";
        });
        // Compared whole, so a change of wording anywhere in the chain fails here.
        EXPECT_EQ(r, c.error) << c.path;
        if (c.path == "/silent") {
            // Far above the 1 s bound, to allow for a loaded machine while still catching a wait
            // of the default 10 s.
            EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
        }
        // Error texts can be shown or logged by a caller, so they are held to the same rule as log
        // records.
        EXPECT_EQ(r.find(kToken), std::string::npos);
        EXPECT_EQ(r.find(kHeaderSecret), std::string::npos);
    }
}

// An event of many data lines is one message: over the line limit it fails the
// call that waited for it, and the next call goes through.
TEST_F(McpHttp, AnEventOverTheLineLimitFailsItsCall) {
    auto texts = await_sync([&]() -> asio::awaitable<std::vector<std::string>> {
        using namespace asio::experimental::awaitable_operators;
        auto connected = co_await connect_mcp_server(options(), server("/huge-event/mcp"));
        if (!connected) co_return std::vector<std::string>{connected.error().alternate()};
        auto s = *connected;
        std::vector<std::string> out;
        // The order matters: "small" runs after the failure of "huge" and so proves that the
        // session survived it.
        for (const char* tool : {"huge", "small"}) {
            // Only a hang is caught here: the answer comes at once.
            asio::steady_timer hang(co_await asio::this_coro::executor, 120s);
            auto raced = co_await (call(*s, tool, "{}") || hang.async_wait(asio::use_awaitable));
            // Index 0 means the call finished before the timer, and only then may std::get<0> be
            // read.
            out.push_back(raced.index() == 0 ? std::get<0>(raced) : "no answer");
        }
        co_await close_mcp_service(std::move(s));
        co_return out;
    });
    // 67108864 bytes is 64 * 1024 * 1024, or 64 MiB.
    EXPECT_EQ(texts, (std::vector<std::string>{"error Internal error: message larger than the limit of 67108864 bytes", "small"}));
}

TEST_F(McpHttp, CloseIsBoundedWhenTheServerNeverAnswersTheDelete) {
    auto took = await_sync([&]() -> asio::awaitable<std::chrono::steady_clock::duration> {
        auto s = co_await connect_mcp_server(options(), server("/hang-delete/mcp"));
        // A failed connection returns zero, which the lower bound of 400 ms below then rejects, so
        // it cannot pass for a quick close.
        if (!s) co_return 0s;
        auto t0 = std::chrono::steady_clock::now();
        co_await close_mcp_service(std::move(*s), 500ms);
        co_return std::chrono::steady_clock::now() - t0;
    });
    // Ends at the limit it was given, before the default limit of 2 s would have: the
    // slack past 500 ms is only for a machine whose cores are all busy.
    EXPECT_GE(took, 400ms);
    EXPECT_LT(took, 2s);
    // The observer is still attached at this point, so the records are read under its lock.
    std::lock_guard lock(mu_);
    // The name comes from server() and the 500 ms from the argument above; exactly one record is
    // expected.
    EXPECT_EQ(std::count(logged_.begin(), logged_.end(), "closing the MCP server `web` did not finish within 500 ms"), 1);
}
