/*
 * Drives a JSON-RPC connection over an in-memory pair of transports and checks what crosses the
 * wire and in which order. Most tests serve a Connection on one end and speak raw lines on the
 * other; one joins two Connections so that both sides send requests. Handlers are registered
 * before serve() is started, and closing the raw end is what lets a detached serve() finish.
 * Copies of a Connection stand for the same connection, which is why handlers, callers and the
 * serving coroutine can each hold their own. The cases cover replies, ids, cancellation, size
 * limits, reading cost and the grouping of writes.
 */
#include "jsonrpc/connection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <thread>

#include <fmt/format.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "async_test.h"
#include "jsonrpc/parse.h"
#include "support/thread_cpu.h"

using namespace std::chrono_literals;
using jsonrpc::Connection;
using jsonrpc::Error;
using jsonrpc::Json;
using jsonrpc::Result;
using jsonrpc::Run;
using testsupport::await_sync;

namespace {

// The other end of a memory pair, spoken to line by line.
struct RawPeer {
    explicit RawPeer(std::unique_ptr<jsonrpc::Duplex> e) : end(std::move(e)) {}
    std::unique_ptr<jsonrpc::Duplex> end;
    jsonrpc::LineFramer framer;
    // Complete lines not yet taken. One read may finish several lines, or none, so next() and
    // next_text() both drain this queue before they read again; the framer keeps an unfinished
    // line between reads.
    std::deque<std::string> lines;

    asio::awaitable<void> send(std::string_view text) { co_await end->write(std::string(text) + "\n"); }
    // Takes the next line and parses it, reading until at least one line is complete. A read of 0
    // bytes means the other end has closed, which gives nullopt; an unfinished last line is then
    // dropped.
    asio::awaitable<std::optional<Json>> next() {
        char buf[4096];
        while (lines.empty()) {
            std::size_t n = co_await end->read_some(buf, sizeof buf);
            if (n == 0) co_return std::nullopt;
            framer.feed(std::string_view(buf, n), [&](std::string_view l) { lines.emplace_back(l); },
                        [](const jsonrpc::DroppedLine&) {});
        }
        auto j = jsonrpc::parse_message(lines.front());
        lines.pop_front();
        co_return j;
    }
    // The next line as it was written.
    asio::awaitable<std::string> next_text() {
        // Same loop as next(), but the line is returned unparsed, since parsing and dumping would
        // rewrite numbers and spacing. The end of the stream gives an empty string here.
        char buf[4096];
        while (lines.empty()) {
            std::size_t n = co_await end->read_some(buf, sizeof buf);
            if (n == 0) co_return "";
            framer.feed(std::string_view(buf, n), [&](std::string_view l) { lines.emplace_back(l); },
                        [](const jsonrpc::DroppedLine&) {});
        }
        std::string l = std::move(lines.front());
        lines.pop_front();
        co_return l;
    }
};

// Parses expected text; nlohmann's parse throws on malformed input, so a typo in a test's table
// fails loudly.
Json j(std::string_view text) { return Json::parse(text); }

// A server with a few handlers on one end, the raw peer on the other.
void register_echo(Connection& c) {
    // Returns the params as the result, so a reply shows what the handler received. A request
    // without params is answered with null.
    c.on_request("echo", Run::Inline, [](Json params, Connection) -> asio::awaitable<Result> { co_return params; });
    c.on_request("fail", Run::Task, [](Json, Connection) -> asio::awaitable<Result> {
        co_return util::unexpected(Error::invalid_params("missing field `x`"));
    });
}

}  // namespace

TEST(Connection, AnswersEveryKindOfIncomingMessage) {
    // What the raw peer sends, and the one line it must get back (empty: none).
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"jsonrpc":"2.0","id":1,"method":"echo","params":{"b":1,"a":2}})",
         R"({"jsonrpc":"2.0","id":1,"result":{"b":1,"a":2}})"},
        {R"({"jsonrpc":"2.0","id":"1","method":"echo","params":[]})", R"({"jsonrpc":"2.0","id":"1","result":[]})"},
        {R"({"jsonrpc":"2.0","id":null,"method":"echo"})", R"({"jsonrpc":"2.0","id":null,"result":null})"},
        {R"({"jsonrpc":"2.0","id":2.5,"method":"nope"})",
         R"({"jsonrpc":"2.0","id":2.5,"error":{"code":-32601,"message":"Method not found","data":{"method":"nope"}}})"},
        {R"({"jsonrpc":"2.0","id":3,"method":"fail"})",
         R"({"jsonrpc":"2.0","id":3,"error":{"code":-32602,"message":"Invalid params","data":"missing field `x`"}})"},
        {R"({"jsonrpc":"2.0","method":"unknown/notification"})", ""},
        {R"({"jsonrpc":"2.0","id":99,"result":{}})", ""},
        {R"({"jsonrpc":"2.0","id":"x","error":{"code":1,"message":"m"}})", ""},
        {R"({"jsonrpc":"2.0","id":1,"method":"echo")", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
        {"{\"jsonrpc\":\"2.0\",\"id\":4,\"method\":\"echo\",\"params\":\"\xff\"}",
         R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
        {std::string(200, '[') + std::string(200, ']'), R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
        {R"({"id":5,"method":"echo"})", R"({"jsonrpc":"2.0","id":5,"error":{"code":-32600,"message":"Invalid request"}})"},
        {R"({"jsonrpc":"2.0","id":6,"method":7})", R"({"jsonrpc":"2.0","id":6,"error":{"code":-32600,"message":"Invalid request"}})"},
        {R"({"jsonrpc":"2.0","id":{},"method":"echo"})", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request"}})"},
        {R"(42)", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request"}})"},
        {R"([])", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request"}})"},
        {R"([{"jsonrpc":"2.0","id":7,"method":"echo","params":1},{"jsonrpc":"2.0","method":"x"},1,{"jsonrpc":"2.0","id":8,"method":"fail"}])",
         R"([{"jsonrpc":"2.0","id":7,"result":1},{"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request"}},{"jsonrpc":"2.0","id":8,"error":{"code":-32602,"message":"Invalid params","data":"missing field `x`"}}])"},
        {std::string(600, ' ') + "{}", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request"}})"},
        // No JSON text holds a NUL byte, though nlohmann's lexer stops at one.
        {R"({"jsonrpc":"2.0","id":10,"method":"echo"})" + std::string(1, '\0') + "junk",
         R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
        // Only an id may be a number no double holds.
        {R"({"jsonrpc":"2.0","id":11,"method":"echo","params":[1e400]})",
         R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
    };
    // Each case runs over the same connection, one after another, so a bad message that broke the
    // connection would also fail the cases after it.
    await_sync([&]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        auto [a, b] = jsonrpc::memory_pair(ex);
        // The limit of 512 bytes separates two kinds of failure in the table. The 200 nested
        // brackets take 400 bytes and fit, so they are refused by the parser as a parse error; 600
        // spaces and "{}" make 602 bytes and are refused for their length as an invalid request.
        Connection server(ex, std::move(a), {.max_line = 512});
        register_echo(server);
        // The lambda holds its own copy of the connection, and co_spawn keeps the lambda alive for
        // as long as the coroutine runs, so serving doesn't depend on the local variable.
        asio::co_spawn(ex, [server]() mutable -> asio::awaitable<void> { co_await server.serve(); }, asio::detached);
        RawPeer peer(std::move(b));
        for (const auto& [in, out] : cases) {
            co_await peer.send(in);
            // A ping after each case shows that nothing else was answered.
            co_await peer.send(R"({"jsonrpc":"2.0","id":"ping","method":"echo"})");
            auto got = co_await peer.next();
            // With a reply expected, the first line must be that reply and the second the ping's.
            // With none expected, the first line must already be the ping's: a stray answer to the
            // notification would be caught here.
            if (!out.empty()) {
                // Both sides go through the same parse and dump, so spacing in the expected text
                // doesn't matter.
                EXPECT_EQ(got->dump(), j(out).dump()) << in.substr(0, 80);
                got = co_await peer.next();
            }
            EXPECT_EQ((*got)["id"], "ping") << in.substr(0, 80);
        }
        peer.end->close();
    });
}

TEST(Connection, RequestsFlowBothWaysWithSeparateIdSpaces) {
    auto result = await_sync([]() -> asio::awaitable<std::vector<std::string>> {
        auto ex = co_await asio::this_coro::executor;
        auto [a, b] = jsonrpc::memory_pair(ex);
        Connection agent(ex, std::move(a));
        Connection client(ex, std::move(b));
        std::vector<std::string> seen;
        // The agent asks the client something while answering the client's request.
        agent.on_request("work", Run::Task, [](Json params, Connection c) -> asio::awaitable<Result> {
            // This handler has to be a Task. An Inline one holds back the next message, and here
            // the next message is the very answer being awaited.
            auto answer = co_await c.request("client/question", params);
            Json out = Json::object();
            out["agent_saw"] = *answer;
            co_return out;
        });
        // Inline handlers finish before the following message is taken up, so what they push into
        // `seen` lands in the order the messages arrived.
        client.on_request("client/question", Run::Inline, [s = &seen](Json params, Connection) -> asio::awaitable<Result> {
            s->push_back("question " + params.dump());
            co_return Json("yes");
        });
        client.on_notification("update", Run::Inline, [s = &seen](Json params, Connection) -> asio::awaitable<void> {
            s->push_back("update " + params.dump());
            co_return;
        });
        agent.on_request("notify-then-answer", Run::Inline, [](Json, Connection c) -> asio::awaitable<Result> {
            Json n = Json::object();
            n["n"] = 1;
            // The notification is queued ahead of this handler's own answer, so the client must
            // see "update" before its request completes.
            c.notify("update", n);
            co_return Json(true);
        });
        asio::co_spawn(ex, [agent]() mutable -> asio::awaitable<void> { co_await agent.serve(); }, asio::detached);
        // serve() with a main routine runs the routine alongside the reading of messages and
        // returns once the routine does, so `seen` is complete by the time it is returned.
        auto r = co_await client.serve([s = &seen](Connection c) -> asio::awaitable<util::Expected<void, Error>> {
            Json q = Json::object();
            q["q"] = 1;
            auto w = co_await c.request("work", q);
            s->push_back("work " + w->dump());
            auto n = co_await c.request("notify-then-answer", nullptr);
            s->push_back("answer " + n->dump());
            co_return util::Expected<void, Error>();
        });
        EXPECT_TRUE(r);
        co_return seen;
    }, 2);
    // The client's "work" and the agent's question are each the first request of their side, so
    // both are in flight with the same id, 0. Were the ids kept in one table, the "yes" could end
    // the wrong request; instead it reaches the agent, which wraps it as agent_saw.
    EXPECT_EQ(result, (std::vector<std::string>{"question {\"q\":1}", "work {\"agent_saw\":\"yes\"}",
                                                 "update {\"n\":1}", "answer true"}));
}

TEST(Connection, PendingRequestsFailWhenThePeerGoesAway) {
    auto display = await_sync([]() -> asio::awaitable<std::string> {
        auto ex = co_await asio::this_coro::executor;
        auto [a, b] = jsonrpc::memory_pair(ex);
        Connection client(ex, std::move(a));
        RawPeer peer(std::move(b));
        std::string text;
        // The awaitable is held, not yet awaited: the peer's coroutine is spawned first, and the
        // co_await on `run` further down carries the exchange through.
        auto run = client.serve([t = &text](Connection c) -> asio::awaitable<util::Expected<void, Error>> {
            auto r = co_await c.request("initialize", Json::object());
            *t = r.error().display();
            co_return util::unexpected(r.error());
        });
        // The peer is passed as a parameter, not captured. The lambda is a temporary that is gone
        // after this statement, and a capture would be read through it, while parameters are
        // copied into the coroutine's own frame.
        asio::co_spawn(ex, [](RawPeer* p) -> asio::awaitable<void> {
            auto req = co_await p->next();
            EXPECT_EQ((*req)["method"], "initialize");
            EXPECT_EQ((*req)["id"], 0);
            // send() still adds a newline, so the client gets a whole line of cut-off JSON. That
            // line can't answer request 0, which stays pending until the close that follows.
            co_await p->send(R"({"jsonrpc":"2.0","id":0,"res)");  // closes mid-line
            p->end->close();
        }(&peer), asio::detached);
        auto result = co_await std::move(run);
        EXPECT_FALSE(result);
        // The main routine's error comes out as the result of serve(), with its code unchanged.
        EXPECT_EQ(result.error().code, -32603);
        co_return text;
    });
    EXPECT_EQ(display, "Internal error: response to `initialize` never received: oneshot canceled");
}

TEST(Connection, InlineHandlersHoldTheNextMessageAndTasksDoNot) {
    auto order = await_sync([]() -> asio::awaitable<std::vector<std::string>> {
        auto ex = co_await asio::this_coro::executor;
        auto [a, b] = jsonrpc::memory_pair(ex);
        Connection server(ex, std::move(a));
        std::vector<std::string> order;
        // Makes a handler that waits 50 ms before it records its name, so a message handled during
        // the wait is recorded ahead of it.
        auto slow = [o = &order](std::string name) {
            // A coroutine lambda reads its captures through the lambda object, not from its own
            // frame, so the registered handler must stay alive while a call is suspended on the
            // timer.
            return [o, name](Json, Connection c) -> asio::awaitable<Result> {
                asio::steady_timer t(c.executor(), 50ms);
                co_await t.async_wait(asio::use_awaitable);
                o->push_back(name);
                co_return Json(name);
            };
        };
        server.on_request("slow-inline", Run::Inline, slow("slow-inline"));
        server.on_request("slow-task", Run::Task, slow("slow-task"));
        server.on_notification("mark", Run::Inline, [o = &order](Json p, Connection) -> asio::awaitable<void> {
            o->push_back(p.get<std::string>());
            co_return;
        });
        asio::co_spawn(ex, [server]() mutable -> asio::awaitable<void> { co_await server.serve(); }, asio::detached);
        RawPeer peer(std::move(b));
        co_await peer.send(R"({"jsonrpc":"2.0","id":1,"method":"slow-inline"})");
        co_await peer.send(R"({"jsonrpc":"2.0","method":"mark","params":"after-inline"})");
        co_await peer.send(R"({"jsonrpc":"2.0","id":2,"method":"slow-task"})");
        co_await peer.send(R"({"jsonrpc":"2.0","method":"mark","params":"after-task"})");
        // Two answers are awaited because only the two requests get one; the marks are
        // notifications. Once the second answer is in, all four entries have been recorded.
        co_await peer.next();
        co_await peer.next();
        peer.end->close();
        co_return order;
    });
    // The mark sent after slow-inline waits out the 50 ms, while the one sent after slow-task is
    // handled during them and so comes before it.
    EXPECT_EQ(order, (std::vector<std::string>{"slow-inline", "after-inline", "after-task", "slow-task"}));
}

TEST(Connection, MainRoutineReturnEndsTheConnectionAndCancelsTasks) {
    auto r = await_sync([]() -> asio::awaitable<std::pair<bool, bool>> {
        auto ex = co_await asio::this_coro::executor;
        auto [a, b] = jsonrpc::memory_pair(ex);
        Connection side(ex, std::move(a));
        bool task_cancelled = false;
        // The task is spawned before serving starts and writes through a pointer to a local of
        // this coroutine, so it has to end before that local goes away.
        side.spawn([f = &task_cancelled](Connection c) -> asio::awaitable<void> {
            asio::steady_timer t(c.executor(), 10s);
            // as_tuple delivers the cancellation as an error code. With plain use_awaitable it
            // would be thrown, and the assignment that records it would be skipped.
            auto [ec] = co_await t.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
            *f = ec == asio::error::operation_aborted;
        });
        // The routine returns at once, though the task's timer has 10 seconds to go: ending the
        // connection must cancel the task, not wait for its timer.
        auto result = co_await side.serve([](Connection) -> asio::awaitable<util::Expected<void, Error>> {
            co_return util::Expected<void, Error>();
        });
        EXPECT_TRUE(result);
        RawPeer peer(std::move(b));
        // next() gives nullopt on the end of the stream, so this is true when the connection has
        // closed its transport without sending a line.
        bool eof = !(co_await peer.next());
        // Leaves the cancelled task a moment to run its last step before task_cancelled is read.
        asio::steady_timer t(ex, 20ms);
        co_await t.async_wait(asio::use_awaitable);
        // After serving has ended, notify() and spawn() report false and don't take the work.
        EXPECT_FALSE(side.notify("late", nullptr));
        EXPECT_FALSE(side.spawn([](Connection) -> asio::awaitable<void> { co_return; }));
        co_return std::pair{eof, task_cancelled};
    });
    EXPECT_TRUE(r.first);
    EXPECT_TRUE(r.second);
}

TEST(Connection, ThePeerLeavingCancelsRunningHandlerTasksAndServingReturnsAfterThem) {
    struct Seen {
        // Three stages of the handler: it began, its timer was cancelled, and it ran to its end.
        // Keeping the last two apart tells a handler that was cancelled and abandoned from one
        // that was allowed to finish.
        bool started = false, aborted = false, ended = false;
    };
    auto seen = await_sync([]() -> asio::awaitable<Seen> {
        auto ex = co_await asio::this_coro::executor;
        auto [a, b] = jsonrpc::memory_pair(ex);
        Connection server(ex, std::move(a));
        // Shared by the handler, the peer's coroutine and this body, so the flags stay valid
        // whichever of them finishes last.
        auto seen = std::make_shared<Seen>();
        server.on_request("park", Run::Task, [seen](Json, Connection c) -> asio::awaitable<Result> {
            seen->started = true;
            // Ten minutes is far longer than the test runs, so the wait ends in practice through
            // cancellation.
            asio::steady_timer t(c.executor(), 10min);
            auto [ec] = co_await t.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
            seen->aborted = ec == asio::error::operation_aborted;
            // Ending takes a few more hops after the cancellation, as a cleanup does.
            co_await asio::this_coro::reset_cancellation_state();
            // Without the reset above, the first wait in this loop would throw operation_aborted,
            // because asio remembers that the coroutine was cancelled, and `ended` would stay
            // false.
            for (int i = 0; i < 3; ++i) {
                asio::steady_timer hop(c.executor(), 1ms);
                co_await hop.async_wait(asio::use_awaitable);
            }
            seen->ended = true;
            co_return Json("late");
        });
        // A named lambda, since its coroutine reads `seen` through it and the lambda must outlive
        // the run. The transport comes in by value and so belongs to the coroutine.
        auto peer_side = [seen](std::unique_ptr<jsonrpc::Duplex> end) -> asio::awaitable<void> {
            RawPeer peer(std::move(end));
            co_await peer.send(R"({"jsonrpc":"2.0","id":1,"method":"park"})");
            // Closing before the handler runs would test nothing, so the peer polls for its start.
            // The bound of 10000 waits of 1 ms turns a handler that doesn't start into a failed
            // check instead of a hang.
            for (int i = 0; i < 10000 && !seen->started; ++i) {
                asio::steady_timer t(co_await asio::this_coro::executor, 1ms);
                co_await t.async_wait(asio::use_awaitable);
            }
            peer.end->close();
        };
        asio::co_spawn(ex, peer_side(std::move(b)), asio::detached);
        auto result = co_await server.serve();
        EXPECT_TRUE(result);
        // The flags are copied as soon as serve() returns, with no extra wait. `ended` can be true
        // here only if serve() stayed until the handler had gone through its three 1 ms hops.
        co_return *seen;
    });
    EXPECT_TRUE(seen.started);
    EXPECT_TRUE(seen.aborted);
    EXPECT_TRUE(seen.ended) << "serving returned while its handler task still ran";
}

TEST(Connection, ACancelledRequestEndsItsCallerAndItsLateAnswerIsIgnored) {
    auto r = await_sync([]() -> asio::awaitable<std::vector<std::string>> {
        using namespace asio::experimental::awaitable_operators;
        auto ex = co_await asio::this_coro::executor;
        auto [a, b] = jsonrpc::memory_pair(ex);
        Connection client(ex, std::move(a));
        asio::co_spawn(ex, [client]() mutable -> asio::awaitable<void> { co_await client.serve(); }, asio::detached);
        RawPeer peer(std::move(b));
        std::vector<std::string> out;
        // Connection and output pointer are parameters, so they live in the coroutine's frame. A
        // cancelled request surfaces as a system_error holding operation_aborted, distinct from an
        // error the peer or the connection reports through the returned value.
        auto caller = [](Connection c, std::vector<std::string>* o) -> asio::awaitable<void> {
            try {
                auto answer = co_await c.request("slow", nullptr);
                o->push_back(answer ? "answered" : "failed: " + answer.error().display());
            } catch (const std::system_error& e) {
                o->push_back(e.code() == asio::error::operation_aborted ? "caller cancelled" : e.what());
            }
        };
        asio::steady_timer limit(ex, 50ms);
        // The || operator ends when either side does and cancels the other. Nobody answers "slow",
        // so the timer wins after 50 ms and the cancellation reaches the request inside caller(),
        // which catches it and returns.
        co_await (caller(client, &out) || limit.async_wait(asio::use_awaitable));
        // The cancelled request had already been written, so the peer still reads it. Its answer,
        // sent next with id 0, finds no caller waiting.
        auto slow = co_await peer.next();
        co_await peer.send(R"({"jsonrpc":"2.0","id":0,"result":"late"})");
        auto respond = [](RawPeer* p, std::string* method) -> asio::awaitable<void> {
            auto req = co_await p->next();
            *method = (*req)["method"];
            // Id 1 shows that the id of the cancelled request isn't used again; otherwise the late
            // answer to 0 could be taken for the answer to this request.
            co_await p->send(R"({"jsonrpc":"2.0","id":1,"result":"fresh"})");
        };
        std::string method;
        // Both sides must run together, as the request can't finish until respond() has answered
        // it. The void side adds nothing to the combined result, so `both` is the request's own
        // result.
        auto both = co_await (client.request("echo", nullptr) && respond(&peer, &method));
        out.push_back((*slow)["method"].get<std::string>() + " then " + method + " " + both->get<std::string>());
        peer.end->close();
        co_return out;
    });
    EXPECT_EQ(r, (std::vector<std::string>{"caller cancelled", "slow then echo fresh"}));
}

// A peer that can't hold an id in a double matches our answer only by its exact text.
TEST(Connection, NumericIdsAreEchoedWithTheirSourceText) {
    // Thirty digits, beyond a 64-bit integer and beyond the 17 or so significant digits a double
    // can carry.
    const std::string big = "123456789012345678901234567890";
    // The ids come back letter for letter, while other numbers go through the usual conversion: in
    // the batch case id 1e1 stays 1e1 but the param 1.5e300 returns as 1.5e+300. An "id" inside
    // params is ordinary data. Where a message names its id twice, the last one counts, so 1e400
    // followed by 2 is answered with 2.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"jsonrpc":"2.0","id":)" + big + R"(,"method":"echo","params":1})",
         R"({"jsonrpc":"2.0","id":)" + big + R"(,"result":1})"},
        {R"({"jsonrpc":"2.0","method":"echo","id":-)" + big + R"(})", R"({"jsonrpc":"2.0","id":-)" + big + R"(,"result":null})"},
        {R"({"jsonrpc":"2.0","id":18446744073709551615,"method":"echo"})",
         R"({"jsonrpc":"2.0","id":18446744073709551615,"result":null})"},
        {R"({"jsonrpc":"2.0","id":1E300,"method":"echo","params":{"id":2.0}})",
         R"({"jsonrpc":"2.0","id":1E300,"result":{"id":2.0}})"},
        {R"({"jsonrpc":"2.0","id":2.50,"method":"nope"})",
         R"({"jsonrpc":"2.0","id":2.50,"error":{"code":-32601,"message":"Method not found","data":{"method":"nope"}}})"},
        {R"({"jsonrpc":"2.0","id":)" + big + R"(,"method":"fail"})",
         R"({"jsonrpc":"2.0","id":)" + big +
             R"(,"error":{"code":-32602,"message":"Invalid params","data":"missing field `x`"}})"},
        {R"({"id":)" + big + R"(,"method":"echo"})",
         R"({"jsonrpc":"2.0","id":)" + big + R"(,"error":{"code":-32600,"message":"Invalid request"}})"},
        {R"([{"jsonrpc":"2.0","id":1e1,"method":"echo","params":[1.5e300]},5,{"jsonrpc":"2.0","id":)" + big +
             R"(0,"method":"echo"}])",
         R"([{"jsonrpc":"2.0","id":1e1,"result":[1.5e+300]},{"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request"}},{"jsonrpc":"2.0","id":)" +
             big + R"(0,"result":null}])"},
        // Numbers whose value writes back otherwise: -0, and beyond what a double holds.
        {R"({"jsonrpc":"2.0","id":-0,"method":"echo"})", R"({"jsonrpc":"2.0","id":-0,"result":null})"},
        {R"({"jsonrpc":"2.0","id":1e400,"method":"echo","params":{"id":1}})",
         R"({"jsonrpc":"2.0","id":1e400,"result":{"id":1}})"},
        {R"({"jsonrpc":"2.0","id" : -1E+400 ,"method":"nope"})",
         R"({"jsonrpc":"2.0","id":-1E+400,"error":{"code":-32601,"message":"Method not found","data":{"method":"nope"}}})"},
        {R"({"id":1e400,"method":"echo"})", R"({"jsonrpc":"2.0","id":1e400,"error":{"code":-32600,"message":"Invalid request"}})"},
        {R"({"jsonrpc":"2.0","id":1e400,"id":2,"method":"echo"})", R"({"jsonrpc":"2.0","id":2,"result":null})"},
        {R"([{"jsonrpc":"2.0","id":-0,"method":"echo"},{"jsonrpc":"2.0","id":)" + std::string(400, '9') +
             R"(,"method":"echo"}])",
         R"([{"jsonrpc":"2.0","id":-0,"result":null},{"jsonrpc":"2.0","id":)" + std::string(400, '9') +
             R"(,"result":null}])"},
    };
    await_sync([&]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        auto [a, b] = jsonrpc::memory_pair(ex);
        Connection server(ex, std::move(a));
        register_echo(server);
        asio::co_spawn(ex, [server]() mutable -> asio::awaitable<void> { co_await server.serve(); }, asio::detached);
        RawPeer peer(std::move(b));
        for (const auto& [in, out] : cases) {
            co_await peer.send(in);
            // Compares the raw text, since parsing the reply would lose exactly the spelling under
            // test.
            EXPECT_EQ(co_await peer.next_text(), out) << in;
        }
        peer.end->close();
    });
}

// A line near the size limit that is one object of three million members is read in
// seconds of processor time, not minutes, and the request after it is answered next.
TEST(Connection, AWideMessageIsReadInLinearTimeAndTheNextOneIsAnswered) {
    std::string line = R"({"jsonrpc":"2.0","id":"wide","method":"count","params":{)";
    constexpr std::size_t kMembers = 3'000'000;
    // Member names are the index in hexadecimal, "0" to "2dc6bf", so no two are alike. The first
    // has no comma before it. A member takes at most 11 bytes, which keeps the whole line at about
    // 33 million bytes or less.
    for (std::size_t i = 0; i < kMembers; ++i) fmt::format_to(std::back_inserter(line), "{}\"{:x}\":0", i ? "," : "", i);
    line += "}}";
    // A line over the limit would be refused without being parsed, and the timing would then say
    // nothing about the parser.
    ASSERT_LT(line.size(), jsonrpc::kDefaultMaxLine);
    const auto start = testsupport::thread_cpu_time();
    auto answers = await_sync([&]() -> asio::awaitable<std::vector<std::string>> {
        auto ex = co_await asio::this_coro::executor;
        auto [a, b] = jsonrpc::memory_pair(ex);
        Connection server(ex, std::move(a));
        register_echo(server);
        // Answers with the number of members, so 3000000 in the reply proves that none was lost or
        // merged.
        server.on_request("count", Run::Inline,
                          [](Json params, Connection) -> asio::awaitable<Result> { co_return Json(params.size()); });
        asio::co_spawn(ex, [server]() mutable -> asio::awaitable<void> { co_await server.serve(); }, asio::detached);
        RawPeer peer(std::move(b));
        co_await peer.send(line);
        co_await peer.send(R"({"jsonrpc":"2.0","id":"ping","method":"echo"})");
        std::vector<std::string> out;
        out.push_back(co_await peer.next_text());
        out.push_back(co_await peer.next_text());
        peer.end->close();
        co_return out;
    });
    const auto took = testsupport::thread_cpu_time() - start;
    EXPECT_EQ(answers, (std::vector<std::string>{R"({"jsonrpc":"2.0","id":"wide","result":3000000})",
                                                 R"({"jsonrpc":"2.0","id":"ping","result":null})"}));
    EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(took).count(), 30);
}

// An answer over the line limit fails the request that waited for it, at once; the
// connection goes on. A request of the peer that is too long is refused instead.
TEST(Connection, AnAnswerOverTheLimitFailsItsRequest) {
    // The padding alone is longer than the 512-byte limit used below, so every answer in the table
    // is too long, whatever surrounds it.
    const std::string pad(600, 'x');
    struct Case {
        std::string name;
        std::string answer;                 // "{id}" stands for the request's id
        std::vector<std::string> expected;  // what each of the two waiting requests got
    };
    // Even when too long to accept, a line is searched for the id it answers. In "id last" the 99
    // sits inside the result and must be passed over for the outer id, which comes after the
    // padding and has spaces around its colon.
    const std::vector<Case> cases = {
        {"id first", R"({"jsonrpc":"2.0","id":{id},"result":")" + pad + R"("})",
         {"failed: Internal error: message larger than the limit of 512 bytes", "answered"}},
        {"id last", R"({"jsonrpc":"2.0","result":{"content":")" + pad + R"(","id":99}, "id" : {id} })",
         {"failed: Internal error: message larger than the limit of 512 bytes", "answered"}},
        // Whose answer it was can't be told: every waiting request may have been the one.
        {"no id", R"({"jsonrpc":"2.0","result":")" + pad + R"("})",
         {"failed: Internal error: message larger than the limit of 512 bytes",
          "failed: Internal error: message larger than the limit of 512 bytes"}},
        {"not ours", R"({"jsonrpc":"2.0","id":"other","result":")" + pad + R"("})", {"answered", "answered"}},
        // The parser reads past a byte-order mark; so does what learns whose answer it was.
        {"after a byte-order mark", "\xEF\xBB\xBF" R"({"jsonrpc":"2.0","id":{id},"result":")" + pad + R"("})",
         {"failed: Internal error: message larger than the limit of 512 bytes", "answered"}},
        {"a request", R"({"jsonrpc":"2.0","id":{id},"method":"x","params":")" + pad + R"("})", {"answered", "answered"}},
    };
    for (const auto& c : cases) {
        auto got = await_sync([&]() -> asio::awaitable<std::vector<std::string>> {
            auto ex = co_await asio::this_coro::executor;
            auto [a, b] = jsonrpc::memory_pair(ex);
            Connection client(ex, std::move(a), {.max_line = 512});
            asio::co_spawn(ex, [client]() mutable -> asio::awaitable<void> { co_await client.serve(); }, asio::detached);
            RawPeer peer(std::move(b));
            // Sized up front, because the callers keep pointers to its elements and a vector that
            // grew would move them.
            std::vector<std::string> out(2);
            auto done = std::make_shared<int>(0);
            auto caller = [](Connection c, std::string* o, std::shared_ptr<int> d) -> asio::awaitable<void> {
                auto answer = co_await c.request("read", nullptr);
                *o = answer ? "answered" : "failed: " + answer.error().display();
                ++*d;
            };
            // Two requests wait at once, so a case can show that the failure hits the one it
            // belongs to and leaves the other alone.
            asio::co_spawn(ex, caller(client, &out[0], done), asio::detached);
            asio::co_spawn(ex, caller(client, &out[1], done), asio::detached);
            auto first = co_await peer.next();
            auto second = co_await peer.next();
            std::string answer = c.answer;
            // Fills in the id of the first request read, for example 0. Answers without the
            // placeholder, such as "no id" and "not ours", are sent as they stand.
            if (auto at = answer.find("{id}"); at != std::string::npos) answer.replace(at, 4, (*first)["id"].dump());
            co_await peer.send(answer);
            if (c.name == "a request") {
                // Refused without its id, as any line over the limit of the peer's.
                EXPECT_EQ(co_await peer.next_text(), R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request"}})");
            } else {
                // An answer that is too long is also reported to the peer as an invalid request.
                // Reading that line here checks the report was made.
                EXPECT_EQ((*(co_await peer.next()))["error"]["code"], -32600);
            }
            // The connection goes on: whatever still waits gets its answer.
            for (const auto& r : {first, second})
                co_await peer.send(R"({"jsonrpc":"2.0","id":)" + (*r)["id"].dump() + R"(,"result":1})");
            // Waits until both callers have stored their outcome before closing; a close any
            // earlier could fail a request that was about to be answered.
            while (*done < 2) {
                asio::steady_timer t(ex, 5ms);
                co_await t.async_wait(asio::use_awaitable);
            }
            peer.end->close();
            co_return out;
        });
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

namespace {

// A transport that counts the writes the connection makes.
struct CountingDuplex final : jsonrpc::Duplex {
    // Takes over the inner transport but only refers to the counter, which must therefore outlive
    // the connection that owns this object.
    CountingDuplex(std::unique_ptr<jsonrpc::Duplex> inner, std::atomic<int>& writes)
        : inner_(std::move(inner)), writes_(writes) {}
    asio::awaitable<std::size_t> read_some(char* data, std::size_t size) override {
        co_return co_await inner_->read_some(data, size);
    }
    asio::awaitable<void> write(std::string_view bytes) override {
        // Counted before the bytes are passed on, so once a peer has read a line, the write that
        // carried it is already in the count.
        ++writes_;
        co_await inner_->write(bytes);
    }
    void close() override { inner_->close(); }

private:
    std::unique_ptr<jsonrpc::Duplex> inner_;
    // Atomic because the writes may happen on another thread than the one that reads the count.
    std::atomic<int>& writes_;
};

}  // namespace

// A task that sends a burst of messages without yielding (a model's streamed pieces)
// hands them to the writer together once it yields: they go out in order, in one
// write, however long the burst takes and however many threads stand idle.
TEST(Connection, ABurstOfMessagesGoesOutInOrderInOneWrite) {
    auto got = await_sync(
        []() -> asio::awaitable<std::pair<std::vector<std::string>, int>> {
            auto ex = co_await asio::this_coro::executor;
            auto [a, b] = jsonrpc::memory_pair(ex);
            std::atomic<int> writes{0};
            Connection conn(ex, std::make_unique<CountingDuplex>(std::move(a), writes));
            asio::co_spawn(ex, [conn]() mutable -> asio::awaitable<void> { co_await conn.serve(); }, asio::detached);
            // The loop has no co_await, so the coroutine keeps its thread for the whole burst, at
            // least 20 ms with the sleeps. Awaiting anything in here would be a yield and could
            // split the burst into several writes.
            for (int i = 0; i < 100; ++i) {
                conn.notify("piece", Json(i));
                // Time enough for an idle thread to take up each message on its own.
                std::this_thread::sleep_for(200us);
            }
            RawPeer peer(std::move(b));
            std::vector<std::string> seen;
            // The first read that has to wait is where this coroutine yields and the collected
            // messages go out.
            for (int i = 0; i < 100; ++i) seen.push_back(co_await peer.next_text());
            peer.end->close();
            co_return std::pair{seen, writes.load()};
        },
        4);
    std::vector<std::string> expected;
    // Doubled braces are fmt's escape for literal ones, so the first line reads
    // {"jsonrpc":"2.0","method":"piece","params":0}.
    for (int i = 0; i < 100; ++i) expected.push_back(fmt::format(R"({{"jsonrpc":"2.0","method":"piece","params":{}}})", i));
    EXPECT_EQ(got.first, expected);
    EXPECT_EQ(got.second, 1);
}
