/*
 * Carries line-framed JSON-RPC over HTTP. Lines written through HttpDuplex become POST requests,
 * and messages from JSON replies or event streams go into one inbox, which the duplex reads back
 * as newline-terminated lines. Shared owns that inbox, the session state and a registry of running
 * tasks, so that a single request or the whole transport can be cancelled. Once
 * notifications/initialized is accepted, a separate GET stream is opened for messages the server
 * sends on its own. Closing cancels the tasks and ends the inbox; finish then deletes the session
 * if the server gave one.
 */
#include "ax_mcp/http_transport.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "http/client.h"
#include "http/sse.h"
#include "jsonrpc/framing.h"
#include "jsonrpc/parse.h"
#include "log/log.h"
#include "runtime/tuple_awaitable.h"
#include "util/json_text.h"

namespace ax_mcp {
namespace {

constexpr const char* kLog = "ax_mcp";
using runtime::tuple_awaitable;
// How often a stream that ended before its answer is resumed, and the wait before
// each attempt when the server named none.
constexpr int kMaxResumes = 5;
constexpr std::chrono::milliseconds kDefaultRetry{1000};
// A reply that is not an event stream is read whole up to this size.
constexpr std::size_t kMaxErrorBody = 64 * 1024;

using Inbox = asio::experimental::concurrent_channel<void(std::error_code, std::string)>;
using Done = asio::experimental::concurrent_channel<void(std::error_code, bool)>;

// Tells whether a message, or an element of a batch array, is the response to `id`. A message with
// a `method` is the server's own request even when its id is equal: `{"id":1,"method":"ping"}`
// does not answer request 1. Ids are compared as JSON values, so 1 and "1" differ.
bool answers(const Json& message, const Json& id) {
    auto is_answer = [&](const Json& m) {
        return m.is_object() && !m.contains("method") && m.contains("id") && m["id"] == id;
    };
    if (message.is_array()) return std::any_of(message.begin(), message.end(), is_answer);
    return is_answer(message);
}

// What one event stream brought before it ended.
struct StreamEnd {
    bool answered = false;
    // An event over the size limit ended the stream (its message may have been the answer).
    bool too_large = false;
    // Set when reading failed or a message was not JSON; a set error rules out resuming. It stays
    // empty when the body ended normally.
    std::optional<std::string> error;
    // Starts as the id the stream was opened with, so a resumed stream that brings no id keeps its
    // place. Empty means there is nothing to resume from.
    std::string last_event_id;
    // Milliseconds the server asked for; unset when this stream named none.
    std::optional<long> retry;
};

// Held jointly by the duplex, the TransportEnd callbacks and the running tasks, so it can outlive
// the duplex. `mu` guards the fields declared after it, while url, headers and bearer are const
// and are read without it.
struct Shared : std::enable_shared_from_this<Shared> {
    Shared(const asio::any_io_executor& ex, const HttpServer& server, std::vector<std::pair<std::string, std::string>> h)
        : strand(asio::make_strand(ex)),
          inbox(ex, std::numeric_limits<std::size_t>::max()),
          url(server.url),
          headers(std::move(h)),
          bearer(server.bearer_token) {}

    asio::strand<asio::any_io_executor> strand;
    // Created with the largest possible capacity, so deliver() never has to wait for the reader to
    // make room.
    Inbox inbox;
    http::Client client;
    const std::string url;
    const std::vector<std::pair<std::string, std::string>> headers;
    const std::optional<std::string> bearer;

    std::mutex mu;
    std::optional<std::string> session_id;
    std::optional<std::string> version;
    // Set once by close() and never cleared; from then on spawn() refuses new tasks.
    bool closed = false;
    bool standalone_started = false;
    std::uint64_t next_task = 0;
    // Holds each cancellation signal for as long as its task runs, because the signal must outlive
    // the operation bound to its slot. The completion handler erases the entry.
    std::map<std::uint64_t, std::shared_ptr<asio::cancellation_signal>> tasks;
    // The task carrying each of our requests, so a cancelled request stops its stream.
    std::map<std::string, std::uint64_t> request_tasks;

    http::Request request(http::Method method) {
        http::Request r;
        r.method = method;
        r.url = url;
        for (const auto& [name, value] : headers) r.headers.set(name, value);
        if (bearer) r.headers.set("Authorization", "Bearer " + *bearer);
        // Configured headers count as well as the bearer token, because a header may carry a key
        // of its own.
        r.credentials = !headers.empty() || bearer.has_value();
        std::lock_guard lock(mu);
        // Session id and version are read when the request is built, so requests made before the
        // server supplied an id, or before on_version ran, go without that header.
        if (session_id) r.headers.set("Mcp-Session-Id", *session_id);
        if (version) r.headers.set("MCP-Protocol-Version", *version);
        return r;
    }

    void note_session(const http::Headers& h) {
        auto id = h.get("Mcp-Session-Id");
        // The id is sent back as a header value later, so an empty or invalid one is ignored and
        // the id known so far stays.
        if (!id || id->empty() || !http::is_valid_header_value(*id)) return;
        std::lock_guard lock(mu);
        session_id = std::string(*id);
    }

    bool has_session() {
        std::lock_guard lock(mu);
        return session_id.has_value();
    }

    bool is_closed() {
        std::lock_guard lock(mu);
        return closed;
    }

    // Does not wait, and the result is dropped: once the inbox is closed the line is discarded.
    void deliver(std::string line) { inbox.try_send(std::error_code(), std::move(line)); }

    // The request fails as if the server had answered with this error.
    void fail(const Json& id, const std::string& text) {
        Json err = Json::object();
        // The JSON-RPC code for an internal error.
        err["code"] = -32603;
        err["message"] = text;
        fail_with(id, std::move(err));
    }
    void fail(const Json& id, const jsonrpc::Error& error) { fail_with(id, error.to_json()); }
    // The error travels through the same inbox as real answers, so the connection's reader
    // receives it as an ordinary response line carrying `id`.
    void fail_with(const Json& id, Json error) {
        Json e = Json::object();
        e["jsonrpc"] = "2.0";
        e["id"] = id;
        e["error"] = std::move(error);
        deliver(util::json_text(e));
    }

    // Runs `task` on the transport's strand until it ends or the transport closes;
    // `done`, if given, learns when it has ended either way.
    bool spawn(std::function<asio::awaitable<void>()> task, std::shared_ptr<Done> done = {},
               std::optional<std::string> request_key = std::nullopt) {
        auto signal = std::make_shared<asio::cancellation_signal>();
        std::uint64_t id;
        {
            std::lock_guard lock(mu);
            // Checked under the same lock that registers the task: close() either finds the task
            // in its copy of the map or makes this return false. On false the task never runs and
            // `done` is never signalled.
            if (closed) return false;
            id = next_task++;
            tasks.emplace(id, signal);
            if (request_key) request_tasks[*request_key] = id;
        }
        // The task is a parameter rather than a capture, so the coroutine frame owns it and
        // whatever it holds until the exchange ends.
        auto body = [](std::function<asio::awaitable<void>()> t) -> asio::awaitable<void> {
            try {
                co_await t();
            } catch (const std::system_error& e) {
                // An aborted operation is the normal result of a cancellation, so it is not
                // logged.
                if (e.code() != asio::error::operation_aborted) vlog::debug(kLog, "an MCP HTTP exchange failed: {}", e.what());
            } catch (const std::exception& e) {
                vlog::debug(kLog, "an MCP HTTP exchange failed: {}", e.what());
            }
        };
        auto self = shared_from_this();
        asio::co_spawn(strand, body(std::move(task)),
                       asio::bind_cancellation_slot(signal->slot(), [self, id, done, request_key](std::exception_ptr) {
                           {
                               std::lock_guard lock(self->mu);
                               self->tasks.erase(id);
                               if (request_key) {
                                   auto it = self->request_tasks.find(*request_key);
                                   // The ids are compared because a later request with the same
                                   // key overwrites the entry, and that newer entry must survive
                                   // this task's end.
                                   if (it != self->request_tasks.end() && it->second == id) self->request_tasks.erase(it);
                               }
                           }
                           // The Done channel made in send() has room for one value, so the signal
                           // is kept even if the waiter has not started receiving yet.
                           if (done) done->try_send(std::error_code(), true);
                       }));
        return true;
    }

    // The key is the JSON text of the request id, as passed to spawn(). An unknown key, such as
    // that of a request already finished, is ignored.
    void cancel_request(const std::string& key) {
        std::shared_ptr<asio::cancellation_signal> signal;
        {
            std::lock_guard lock(mu);
            auto it = request_tasks.find(key);
            if (it == request_tasks.end()) return;
            auto t = tasks.find(it->second);
            if (t != tasks.end()) signal = t->second;
        }
        // Emitted on the strand the task runs on, since a cancellation signal must not fire while
        // the task is running on another thread.
        if (signal) asio::post(strand, [signal] { signal->emit(asio::cancellation_type::terminal); });
    }

    // Cancels every exchange and ends the stream of incoming messages; idempotent.
    void close() {
        std::map<std::uint64_t, std::shared_ptr<asio::cancellation_signal>> running;
        {
            std::lock_guard lock(mu);
            if (closed) return;
            closed = true;
            // A copy, because completion handlers still erase their own entries from `tasks`; the
            // copied pointers keep the signals alive for the posts below.
            running = tasks;
        }
        for (auto& [id, signal] : running)
            asio::post(strand, [signal = signal] { signal->emit(asio::cancellation_type::terminal); });
        inbox.close();
    }

    // The session is gone on the server: nothing more can arrive.
    void session_ended() {
        vlog::debug(kLog, "the MCP server ended the HTTP session");
        // Lines queued before this can still be read; after them the reader gets the end of the
        // stream. Running tasks are left to close().
        inbox.close();
    }

    asio::awaitable<StreamEnd> read_events(http::BodyStream body, std::optional<Json> id, std::string last_event_id);
    asio::awaitable<void> post(std::string text, std::optional<Json> id, bool initialized);
    asio::awaitable<void> standalone_stream();
    asio::awaitable<util::Expected<http::StreamedResponse, std::string>> get_stream(const std::string& last_event_id);
};

// Feeds body chunks to the event parser and delivers each message event, reading on after the
// answer until the stream ends. Without an `id`, as for the standalone stream, `answered` stays
// false.
asio::awaitable<StreamEnd> Shared::read_events(http::BodyStream body, std::optional<Json> id, std::string last_event_id) {
    StreamEnd end;
    end.last_event_id = std::move(last_event_id);
    // One event is one message: the line limit of the connection holds for it.
    http::SseParser parser(jsonrpc::kDefaultMaxLine);
    while (true) {
        auto chunk = co_await body.next();
        if (!chunk) {
            // Cancellation is thrown instead of stored in `end.error`, so the callers unwind
            // without resuming or failing the request, and the wrapper in spawn() absorbs it.
            if (chunk.error().kind == http::ErrorKind::Cancelled) throw std::system_error(asio::error::operation_aborted);
            end.error = chunk.error().text();
            break;
        }
        // An empty chunk value is the normal end of the body. No error is recorded, which leaves
        // the caller free to resume.
        if (!*chunk) break;
        auto events = parser.feed(**chunk);
        // The parser is new for each stream and starts without an id, so an empty one must not
        // erase the id carried over from the previous stream.
        if (!parser.last_event_id().empty()) end.last_event_id = parser.last_event_id();
        if (parser.retry()) end.retry = parser.retry();
        for (auto& event : events) {
            // A priming event carries only an id and a retry time.
            if (event.type != "message" || event.data.empty()) continue;
            auto message = jsonrpc::parse_message(event.data);
            if (!message) {
                end.error = "the server's event stream carried a message that is not JSON";
                body.cancel();
                co_return end;
            }
            if (id && answers(*message, *id)) end.answered = true;
            // The reader splits messages at newlines, so data spanning several lines has to be
            // rewritten onto one. Two data lines `{"id":1,` and `"result":{}}` arrive joined by a
            // newline and are serialized again, while one-line data passes through unchanged.
            bool one_line = event.data.find_first_of("\r\n") == std::string::npos;
            deliver(one_line ? std::move(event.data) : util::json_text(*message));
        }
        // Checked after the loop, so the events the parser completed from this chunk are delivered
        // before the stream is dropped.
        if (parser.over_limit()) {
            vlog::warn(kLog, "dropped an event of the MCP server's stream longer than {} bytes", parser.limit());
            end.too_large = true;
            body.cancel();
            break;
        }
    }
    co_return end;
}

asio::awaitable<util::Expected<http::StreamedResponse, std::string>> Shared::get_stream(const std::string& last_event_id) {
    auto r = request(http::Method::Get);
    r.headers.set("Accept", "text/event-stream");
    if (!last_event_id.empty()) r.headers.set("Last-Event-ID", last_event_id);
    // An event stream may stay silent for a long time between events, so the stall limit is set to
    // zero as for requests in post().
    r.stall = std::chrono::seconds(0);
    auto opened = co_await client.open(std::move(r));
    if (!opened) {
        if (opened.error().kind == http::ErrorKind::Cancelled) throw std::system_error(asio::error::operation_aborted);
        co_return util::unexpected(opened.error().text());
    }
    co_return std::move(*opened);
}

// Describes a refused request. A 400 with the body `{"error":{"message":"bad id"}}` gives `the
// server answered HTTP 400: bad id`; a body of another shape adds nothing. The server's message is
// cut to 300 bytes.
std::string status_text(int status, const std::string& body) {
    std::string text = fmt::format("the server answered HTTP {}", status);
    // A JSON-RPC error in the body says why.
    if (auto j = jsonrpc::parse_message(body); j && j->is_object() && j->contains("error")) {
        const Json& e = (*j)["error"];
        if (e.is_object() && e.contains("message") && e["message"].is_string())
            text += ": " + e["message"].get<std::string>().substr(0, 300);
    }
    return text;
}

// Sends one message and handles the reply by status and content type. For a request, each return
// below follows a delivered answer, an error queued for `id`, or a cancellation, so the caller is
// not left waiting. `initialized` marks the notification that opens the standalone stream.
asio::awaitable<void> Shared::post(std::string text, std::optional<Json> id, bool initialized) {
    auto r = request(http::Method::Post);
    r.headers.set("Content-Type", "application/json");
    r.headers.set("Accept", "application/json, text/event-stream");
    r.body = std::move(text);
    // A request may run as long as its caller waits; its caller bounds it.
    if (id) r.stall = std::chrono::seconds(0);
    // Read before sending, so that a session id arriving with this very reply is not taken for one
    // the server already knew.
    const bool had_session = has_session();
    auto opened = co_await client.open(std::move(r));
    auto report = [&](const std::string& why) {
        // Only a request has an id to answer; for other messages the failure can just be logged.
        if (id) fail(*id, why);
        else vlog::warn(kLog, "sending a message to the MCP server failed: {}", why);
    };
    if (!opened) {
        if (opened.error().kind == http::ErrorKind::Cancelled) co_return;
        report(opened.error().text());
        co_return;
    }
    auto& reply = *opened;
    note_session(reply.headers);
    if (reply.status < 200 || reply.status >= 300) {
        auto body = co_await reply.body.read_all(kMaxErrorBody);
        report(status_text(reply.status, body ? *body : std::string()));
        // Must follow report(): session_ended() closes the inbox, and an error delivered after
        // that would be lost. Without an earlier session, a 404 fails just this message.
        if (reply.status == 404 && had_session) session_ended();
        co_return;
    }
    if (!id) {
        // An accepted message has an empty answer: reading it keeps the connection
        // for the next request. Anything else is not waited for.
        if (reply.status == 202) co_await reply.body.read_all(kMaxErrorBody);
        else reply.body.cancel();
        if (initialized) {
            {
                std::lock_guard lock(mu);
                // A repeated notifications/initialized must not open a second stream, so the flag
                // is tested and set under one lock.
                if (standalone_started) co_return;
                standalone_started = true;
            }
            // The task's copy of the pointer keeps this object alive while the stream runs.
            auto self = shared_from_this();
            std::function<asio::awaitable<void>()> task = [self] { return self->standalone_stream(); };
            spawn(std::move(task));
        }
        co_return;
    }
    std::string type = http::media_type(reply.headers.get("Content-Type").value_or(""));
    if (type == "application/json") {
        auto body = co_await reply.body.read_all(jsonrpc::kDefaultMaxLine);
        if (!body) {
            // An oversized reply gets its own error, other failures use their text, and a
            // cancelled read stays silent because the caller has already given up.
            if (body.error().kind == http::ErrorKind::TooLarge) fail(*id, jsonrpc::Error::too_large(jsonrpc::kDefaultMaxLine));
            else if (body.error().kind != http::ErrorKind::Cancelled) fail(*id, body.error().text());
            co_return;
        }
        auto message = jsonrpc::parse_message(*body);
        if (!message) {
            fail(*id, "the server's answer is not JSON");
            co_return;
        }
        bool answered = answers(*message, *id);
        bool one_line = body->find_first_of("\r\n") == std::string::npos;
        deliver(one_line ? std::move(*body) : util::json_text(*message));
        // The message is delivered first, since it may still matter to the connection. A reply
        // with id 7 to request 3 is passed on, and then request 3 is failed.
        if (!answered) fail(*id, "the server's answer did not answer the request");
        co_return;
    }
    if (type != "text/event-stream") {
        reply.body.cancel();
        // The type is the server's text, so it is shortened before it goes into the error.
        if (type.size() > 64) type.resize(64);
        fail(*id, fmt::format("the server answered with `{}` instead of JSON or an event stream",
                              type.empty() ? std::string("no content type") : type));
        co_return;
    }
    auto end = co_await read_events(std::move(reply.body), id, std::string());
    // A stream that ended before its answer, with an event id, is resumed by GET.
    for (int attempt = 0; !end.answered && !end.error && !end.too_large && !end.last_event_id.empty() && attempt < kMaxResumes;
         ++attempt) {
        // Uses the server's retry time when one is known. Example: a stream sends an event with id
        // `a1`, then ends; after the wait, a GET with Last-Event-ID `a1` continues it. The
        // attempts are counted over the whole request and are not reset by progress, unlike in
        // standalone_stream().
        asio::steady_timer wait(strand, end.retry ? std::chrono::milliseconds(*end.retry) : kDefaultRetry);
        co_await wait.async_wait(asio::use_awaitable);
        auto resumed = co_await get_stream(end.last_event_id);
        if (!resumed) {
            end.error = resumed.error();
            break;
        }
        auto& stream = *resumed;
        if (stream.status < 200 || stream.status >= 300 ||
            http::media_type(stream.headers.get("Content-Type").value_or("")) != "text/event-stream") {
            auto body = co_await stream.body.read_all(kMaxErrorBody);
            end.error = status_text(stream.status, body ? *body : std::string());
            break;
        }
        auto more = co_await read_events(std::move(stream.body), id, end.last_event_id);
        // A resumed stream that names no retry time inherits the previous one. The event id needs
        // no such step, because read_events() starts from the one passed in.
        if (!more.retry) more.retry = end.retry;
        end = std::move(more);
    }
    if (end.answered) co_return;
    if (end.too_large) fail(*id, jsonrpc::Error::too_large(jsonrpc::kDefaultMaxLine));
    else fail(*id, end.error.value_or("the server's event stream ended before the answer"));
}

// Keeps a GET stream open for messages the server sends unprompted, reconnecting from the last
// event id. No request depends on it, so failures are logged at debug at most and end the task
// quietly.
asio::awaitable<void> Shared::standalone_stream() {
    std::string last_event_id;
    std::optional<long> retry;
    for (int idle = 0; idle < kMaxResumes; ++idle) {
        auto opened = co_await get_stream(last_event_id);
        if (!opened) {
            vlog::debug(kLog, "the MCP server's event stream could not be opened: {}", opened.error());
            co_return;
        }
        auto& stream = *opened;
        // 405: the server offers no stream of its own.
        if (stream.status < 200 || stream.status >= 300 ||
            http::media_type(stream.headers.get("Content-Type").value_or("")) != "text/event-stream")
            co_return;
        auto end = co_await read_events(std::move(stream.body), std::nullopt, last_event_id);
        if (end.too_large) co_return;
        if (end.error) {
            vlog::debug(kLog, "the MCP server's event stream ended: {}", *end.error);
            co_return;
        }
        // Without an event id there is no position to continue from, so the stream is not
        // reopened.
        if (end.last_event_id.empty()) co_return;
        // The loop's increment turns -1 into 0, so a new event id restarts the count. The task
        // gives up after five streams in a row that bring no new id.
        if (end.last_event_id != last_event_id) idle = -1;
        last_event_id = end.last_event_id;
        if (end.retry) retry = end.retry;
        asio::steady_timer wait(strand, retry ? std::chrono::milliseconds(*retry) : kDefaultRetry);
        co_await wait.async_wait(asio::use_awaitable);
    }
}

// Adapts the inbox and the POST requests to the byte stream the connection works with. Destroying
// it closes Shared, even though tasks and callbacks may still hold that object.
class HttpDuplex final : public jsonrpc::Duplex {
public:
    explicit HttpDuplex(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
    ~HttpDuplex() override { s_->close(); }

    asio::awaitable<std::size_t> read_some(char* data, std::size_t size) override {
        // A new line is fetched only when the current one is used up. A 9-byte message becomes 10
        // bytes with its newline, and a reader asking for 4 at a time gets 4, 4 and 2.
        if (at_ == pending_.size()) {
            auto [ec, line] = co_await s_->inbox.async_receive(tuple_awaitable);
            // The receive fails once the inbox is closed and drained; zero bytes then tells the
            // connection that the stream has ended.
            if (ec) co_return 0;
            pending_ = std::move(line);
            pending_ += '\n';
            at_ = 0;
        }
        std::size_t n = std::min(size, pending_.size() - at_);
        std::memcpy(data, pending_.data() + at_, n);
        at_ += n;
        co_return n;
    }

    asio::awaitable<void> write(std::string_view bytes) override {
        while (!bytes.empty()) {
            // Splits the buffer into messages and sends them in order. A tail without a newline is
            // sent as a complete message, so a caller must not split one message over two writes.
            auto nl = bytes.find('\n');
            std::string_view line = bytes.substr(0, nl);
            bytes = nl == std::string_view::npos ? std::string_view() : bytes.substr(nl + 1);
            if (line.empty()) continue;
            co_await send(std::string(line));
        }
    }

    void close() override { s_->close(); }

private:
    asio::awaitable<void> send(std::string text) {
        auto message = jsonrpc::parse_message(text);
        if (!message) co_return;
        std::optional<Json> id;
        std::string method;
        if (message->is_object()) {
            if (message->contains("method") && (*message)["method"].is_string()) method = (*message)["method"];
            // The id is taken only along with a method. Our answer to a server's request has an id
            // too, but no reply is expected for it, so it is sent like a notification.
            if (!method.empty() && message->contains("id")) id = (*message)["id"];
        }
        std::optional<std::string> cancelled;
        if (method == "notifications/cancelled") {
            // Missing `params` reads as null here, so no request is cancelled.
            const Json& params = (*message)["params"];
            // Written with the same json_text() form as the key given to spawn() below; the two
            // must match for the lookup to succeed.
            if (params.is_object() && params.contains("requestId")) cancelled = util::json_text(params["requestId"]);
        }
        auto shared = s_;
        bool initialized = method == "notifications/initialized";
        std::function<asio::awaitable<void>()> task = [shared, text = std::move(text), id, initialized] {
            return shared->post(text, id, initialized);
        };
        if (id) {
            // A request's answer may take long: the next message need not wait for it.
            s_->spawn(std::move(task), nullptr, util::json_text(*id));
            co_return;
        }
        // Notifications and answers are accepted at once; waiting keeps them in order.
        auto done = std::make_shared<Done>(co_await asio::this_coro::executor, 1);
        // Waits only when the task was accepted, because a refused task never signals `done` and
        // this would wait forever.
        if (s_->spawn(std::move(task), done)) co_await done->async_receive(tuple_awaitable);
        // The server has the reason first; then the cancelled request's stream is dropped.
        if (cancelled) s_->cancel_request(*cancelled);
    }

    std::shared_ptr<Shared> s_;
    // The line being handed out, with its newline; `at_` is its first unread byte, and equality
    // with the size means nothing is left.
    std::string pending_;
    std::size_t at_ = 0;
};

}  // namespace

// Ties the duplex and both callbacks to one Shared. Nothing is sent until the first write.
TransportEnd start_http_transport(const asio::any_io_executor& ex, const HttpServer& server,
                                  std::vector<std::pair<std::string, std::string>> headers) {
    auto shared = std::make_shared<Shared>(ex, server, std::move(headers));
    TransportEnd end;
    end.duplex = std::make_unique<HttpDuplex>(shared);
    end.on_version = [shared](const std::string& version) {
        std::lock_guard lock(shared->mu);
        // Applies to requests built from now on; those already sent are unaffected.
        shared->version = version;
    };
    end.finish = [shared](std::chrono::milliseconds limit) -> asio::awaitable<bool> {
        using namespace asio::experimental::awaitable_operators;
        // Closing first cancels the running exchanges. The DELETE below calls the client directly,
        // since spawn() refuses work from here on.
        shared->close();
        if (!shared->has_session()) co_return true;
        // The timer alone bounds the request: losing the race cancels it.
        auto r = shared->request(http::Method::Delete);
        asio::steady_timer timer(shared->strand, limit);
        auto first = co_await (shared->client.send(std::move(r)) || timer.async_wait(tuple_awaitable));
        // True means the DELETE completed before the timer; its result is not examined, so a
        // refusal by the server also counts as finished.
        co_return first.index() == 0;
    };
    return end;
}

}  // namespace ax_mcp
