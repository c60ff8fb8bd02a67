/*
 * Tests the client's handler without a server, by calling it as the connection would. The first
 * test checks the replies to server requests with and without an elicitation handler; the second
 * checks how progress notifications reach a waiter's bounded queue. Senders are spawned on the
 * executor that also runs the test coroutine, so the test has to suspend in pause() before it can
 * look at what they did.
 */
#include "ax_mcp/handler.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "async_test.h"
#include "log/log.h"

using namespace ax_mcp;
using namespace std::chrono_literals;
using testsupport::await_sync;

namespace {

// Refuses every request with a fixed text, which must come back inside the handler's internal
// error.
struct FailingElicitation : ElicitationHandler {
    asio::awaitable<util::Expected<Json, std::string>> elicit(std::string, Json) override {
        co_return util::unexpected(std::string("no window"));
    }
};

// The token is taken as JSON, so a caller can pass the number 7 or the text "7", which are
// different tokens. The keys are compared in this order in the dumped notification.
Json progress(Json token, int n) {
    Json p = Json::object();
    p["progressToken"] = token;
    p["progress"] = n;
    p["total"] = 20;
    p["message"] = "m";
    return p;
}

// Suspends the caller so that spawned coroutines get to run; a blocking sleep would hold up the
// executor they need.
asio::awaitable<void> pause(std::chrono::milliseconds d) {
    asio::steady_timer t(co_await asio::this_coro::executor, d);
    co_await t.async_wait(asio::use_awaitable);
}

}  // namespace

const std::vector<std::string> kRequestMethods = {"ping", "roots/list", "sampling/createMessage", "elicitation/create",
                                                  "tools/whatever"};

TEST(McpHandler, AnswersServerRequests) {
    McpClientOptions base{.client_name = "vorel-agent", .client_version = "1.7.4"};
    auto answers = await_sync([&base]() -> asio::awaitable<std::vector<std::string>> {
        auto ex = co_await asio::this_coro::executor;
        McpClientOptions options = base;
        // Made before the elicitation handler is set, so this one answers as a client that does
        // not offer elicitation and declines.
        auto plain = make_client_handler(ex, options, "srv");
        options.elicitation_handler = std::make_shared<FailingElicitation>();
        auto eliciting = make_client_handler(ex, options, "srv");
        std::vector<std::string> out;
        for (const auto& method : kRequestMethods) {
            auto r = co_await plain->answer_mcp_request(method, Json::object());
            // An error becomes its code and message, with " data" added if it carries any. None of
            // the expected texts has that suffix, so unexpected data fails the comparison.
            out.push_back(r ? r->dump() : std::to_string(r.error().code) + " " + r.error().message +
                                              (r.error().data ? " data" : ""));
        }
        // -32603 is JSON-RPC's internal error: a handler that fails is reported to the server as
        // an error, not turned into a decline.
        auto r = co_await eliciting->answer_mcp_request("elicitation/create", Json::object());
        out.push_back(std::to_string(r.error().code) + " " + r.error().message);
        // The two descriptions differ in their capabilities: elicitation is announced only when a
        // handler is set.
        out.push_back(plain->mcp_client_description().dump());
        out.push_back(eliciting->mcp_client_description().dump());
        co_return out;
    });
    EXPECT_EQ(answers, (std::vector<std::string>{
                           "{}", R"({"roots":[]})", "-32601 sampling/createMessage", R"({"action":"decline"})",
                           "-32601 tools/whatever", "-32603 elicitation handler failed: no window",
                           R"({"protocolVersion":"2026-07-28","capabilities":{},"clientInfo":{"name":"vorel-agent","version":"1.7.4"}})",
                           R"({"protocolVersion":"2026-07-28","capabilities":{"elicitation":{}},"clientInfo":{"name":"vorel-agent","version":"1.7.4"}})"}));
}

TEST(McpHandler, RoutesProgressToItsWaiterWithRoomForSixteen) {
    std::vector<std::string> warnings;
    vlog::set_observer([&](vlog::Level l, std::string_view, std::string_view m) {
        if (l == vlog::Level::Warn) warnings.emplace_back(m);
    });
    auto seen = await_sync([]() -> asio::awaitable<std::vector<std::string>> {
        auto ex = co_await asio::this_coro::executor;
        auto handler = make_client_handler(ex, McpClientOptions{}, "srv");
        auto waiter = handler->progress_waiters->register_waiter(ProgressToken(std::int64_t{7}));
        std::vector<std::string> out;
        int delivered = 0;
        // Seventeen senders: sixteen fit, the seventeenth waits for room.
        for (int i = 1; i <= 17; ++i)
            asio::co_spawn(ex, [](std::shared_ptr<McpClientHandler> h, int n, int* done) -> asio::awaitable<void> {
                // The handler, the number and the counter are parameters, not captures, because
                // the lambda is a temporary that is gone while its coroutine may still be
                // suspended here.
                co_await h->forward_mcp_progress("notifications/progress", progress(Json(7), n));
                // Reached once the notification has found room, so the counter tells accepted
                // senders from waiting ones.
                ++*done;
            }(handler, i, &delivered), asio::detached);
        // A text token of the same digits and an unknown method reach nobody.
        co_await handler->forward_mcp_progress("notifications/progress", progress(Json("7"), 99));
        co_await handler->forward_mcp_progress("notifications/message", progress(Json(7), 98));
        co_await pause(50ms);
        out.push_back("delivered " + std::to_string(delivered));
        // Reading one notification frees one place, which lets the seventeenth sender finish: the
        // count goes from 16 to 17. The first one read is also the first one sent.
        auto first = co_await waiter.next();
        out.push_back((*first).dump());
        co_await pause(50ms);
        out.push_back("delivered " + std::to_string(delivered));
        int rest = 0;
        // Seventeen were accepted and one has been read, so sixteen remain.
        for (int i = 0; i < 16; ++i)
            if (co_await waiter.next()) ++rest;
        out.push_back("read " + std::to_string(rest));

        // A waiter that ends while a sender waits for room: the send fails once.
        auto second = handler->progress_waiters->register_waiter(ProgressToken(std::string("t")));
        // Sixteen of these fill the queue and the last stays suspended, since this waiter is never
        // read.
        for (int i = 0; i < 17; ++i)
            asio::co_spawn(ex, handler->forward_mcp_progress("notifications/progress", progress(Json("t"), i)), asio::detached);
        co_await pause(50ms);
        // Ending the waiter wakes the suspended sender with a closed channel. The sixteen that
        // were already accepted do not fail, hence exactly one warning.
        second.end();
        co_await pause(50ms);
        // The ended waiter has left the table; the one for token 7 is still in scope and accounts
        // for the remaining entry.
        out.push_back("entries " + std::to_string(handler->progress_waiters->size()));
        co_return out;
    });
    // Cleared before the local vector of warnings goes out of scope, since the observer writes to
    // it by reference.
    vlog::set_observer({});
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "delivered 16", R"({"progressToken":7,"progress":1,"total":20,"message":"m"})", "delivered 17",
                        "read 16", "entries 1"}));
    EXPECT_EQ(warnings, (std::vector<std::string>{"Failed to send progress notification: channel closed"}));
}
