// One JSON-RPC 2.0 connection over a byte transport, usable as either side.
// Requests and notifications flow both ways; our request ids are integers, the
// peer's ids (numbers, strings or null) are echoed unchanged, and the two spaces
// never mix (our 1 and the peer's "1" are different requests). Handlers are
// registered per method and run inline (done before the next message is read) or
// as a task of the connection. Serving runs one main routine, whose return ends
// the connection. The handle is cheap to copy and safe to use from any thread;
// messages go out in the order they were sent.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "jsonrpc/duplex.h"
#include "jsonrpc/error.h"
#include "jsonrpc/framing.h"

namespace jsonrpc {

class Connection;

enum class Run {
    Inline,  // awaited before the next incoming message is read
    Task,    // started on the connection's task set; reading goes on
};

using RequestHandler = std::function<asio::awaitable<Result>(Json params, Connection conn)>;
using NotificationHandler = std::function<asio::awaitable<void>(Json params, Connection conn)>;
// Catch-alls get the method name too.
using AnyRequestHandler = std::function<asio::awaitable<Result>(std::string method, Json params, Connection conn)>;
using AnyNotificationHandler = std::function<asio::awaitable<void>(std::string method, Json params, Connection conn)>;
// The answer of one request, for handlers that answer before they end (and then
// go on, e.g. with notifications that must follow the answer). The first `send`
// answers; later ones are ignored. A handler that ends without answering gets an
// internal error sent for it.
class Reply {
public:
    struct State;
    explicit Reply(std::shared_ptr<State> state) : state_(std::move(state)) {}
    // The request's id as the peer sent it.
    const Json& id() const;
    // False when the answer could not go out (sent before, or the connection ended).
    bool send(Result result);
    bool sent() const;

private:
    std::shared_ptr<State> state_;
};

using ReplyingRequestHandler = std::function<asio::awaitable<void>(Json params, Connection conn, Reply reply)>;

using MainRoutine = std::function<asio::awaitable<util::Expected<void, Error>>(Connection conn)>;

struct Options {
    std::size_t max_line = kDefaultMaxLine;
    // Log target of the connection's own records (dropped lines, malformed input).
    std::string log_target = "jsonrpc";
};

class Connection {
public:
    Connection(const asio::any_io_executor& ex, std::unique_ptr<Duplex> transport, Options options = {});

    // Registration happens before `serve`.
    void on_request(std::string method, Run run, RequestHandler handler);
    // A handler that answers through its Reply and may go on after answering.
    void on_request_replying(std::string method, Run run, ReplyingRequestHandler handler);
    void on_notification(std::string method, Run run, NotificationHandler handler);
    // Requests no handler is registered for; the default answers -32601
    // "Method not found" with data {"method": name}.
    void on_other_request(Run run, AnyRequestHandler handler);
    // Notifications no handler is registered for; the default ignores them.
    void on_other_notification(Run run, AnyNotificationHandler handler);

    // Reads and dispatches until the main routine returns (its result), the peer
    // closes the transport (success) or the transport fails (an internal error).
    // Without a main routine it serves until the transport ends. Then requests
    // still waiting fail, handler tasks are cancelled, queued messages are
    // flushed and the transport is closed.
    asio::awaitable<util::Expected<void, Error>> serve(MainRoutine main = {});

    // Sends a request and waits for its answer. When the connection ends first the
    // answer is Error::never_received(method). `on_id` learns the id before the
    // request is written. Cancelling the awaiting coroutine forgets the request.
    asio::awaitable<Result> request(std::string method, Json params,
                                    std::function<void(std::int64_t)> on_id = {});
    // Queues a notification; false once the connection has ended.
    bool notify(std::string method, Json params);
    // Starts `task` on the connection's task set; false once the connection is
    // closing. Tasks still running when serving ends are cancelled.
    bool spawn(std::function<asio::awaitable<void>(Connection)> task);

    bool closed() const;
    asio::any_io_executor executor() const;

    struct Impl;

private:
    explicit Connection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<Impl> impl_;
};

}  // namespace jsonrpc
