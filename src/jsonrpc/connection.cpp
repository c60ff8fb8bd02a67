#include "jsonrpc/connection.h"

#include <atomic>
#include <limits>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/defer.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include "jsonrpc/parse.h"
#include "log/log.h"
#include "runtime/task_group.h"
#include "util/json_text.h"

namespace jsonrpc {

using asio::use_awaitable;
constexpr auto as_tuple_awaitable = asio::experimental::as_tuple(use_awaitable);
using Strand = asio::strand<asio::any_io_executor>;

namespace {

Json response(const Json& id, const Result& r) {
    Json j = Json::object();
    j["jsonrpc"] = "2.0";
    j["id"] = id;
    if (r) j["result"] = *r;
    else j["error"] = r.error().to_json();
    return j;
}

// The answer's text. An id given by its source text (a number its value would not
// write back the same: beyond 64 bits or a double, with a fraction or an exponent,
// or -0) goes out as that text, unchanged; the id is the second member.
std::string response_text(const Json& id, const std::optional<std::string>& id_text, const Result& r) {
    if (!id_text) return util::json_text(response(id, r));
    std::string text = util::json_text(response(nullptr, r));
    constexpr std::string_view kHead = R"({"jsonrpc":"2.0","id":)";
    text.replace(kHead.size(), 4, *id_text);
    return text;
}

bool valid_peer_id(const Json& id) { return id.is_string() || id.is_number() || id.is_null(); }

std::string error_text(const std::exception& e) { return e.what(); }

}  // namespace

struct Reply::State {
    std::mutex mu;
    Json id;
    std::optional<std::string> id_text;
    std::weak_ptr<Connection::Impl> impl;
    bool collect = false;
    bool sent = false;
    std::optional<Result> collected;
};

struct Connection::Impl : std::enable_shared_from_this<Impl> {
    Impl(const asio::any_io_executor& e, std::unique_ptr<Duplex> t, Options o)
        : ex(e),
          strand(asio::make_strand(e)),
          transport(std::move(t)),
          options(std::move(o)),
          framer(options.max_line),
          outbox(e, std::numeric_limits<std::size_t>::max()) {}

    struct Pending {
        Pending(const asio::any_io_executor& e, std::string m) : method(std::move(m)), ch(e, 1) {}
        std::string method;
        asio::experimental::concurrent_channel<void(std::error_code, Result)> ch;
    };
    template <class H>
    struct Registered {
        Run run;
        H handler;
    };

    asio::any_io_executor ex;
    Strand strand;
    std::unique_ptr<Duplex> transport;
    Options options;
    LineFramer framer;
    asio::experimental::concurrent_channel<void(std::error_code, std::string)> outbox;

    std::unordered_map<std::string, Registered<RequestHandler>> requests;
    std::unordered_map<std::string, Registered<ReplyingRequestHandler>> replying;
    std::unordered_map<std::string, Registered<NotificationHandler>> notifications;
    std::optional<Registered<AnyRequestHandler>> other_request;
    std::optional<Registered<AnyNotificationHandler>> other_notification;

    mutable std::mutex mu;
    bool closing = false;
    // Messages sent since the last hand-over to the writer, in send order, and whether
    // a hand-over is already on its way.
    std::vector<std::string> unsent;
    bool hand_over_due = false;
    std::int64_t next_id = 0;
    std::map<std::int64_t, std::shared_ptr<Pending>> pending;
    // The handler tasks and spawned tasks, each on a strand of its own.
    runtime::TaskGroup tasks;
    // The writer, on the connection's strand: serving flushes through it, then ends it.
    runtime::TaskGroup writer;

    Connection handle() { return Connection(shared_from_this()); }

    bool send(const Json& message) { return send_text(util::json_text(message)); }
    bool send_text(std::string text) {
        {
            std::lock_guard lock(mu);
            if (closing) return false;
            unsent.push_back(std::move(text));
            if (hand_over_due) return true;
            hand_over_due = true;
        }
        schedule_hand_over();
        return true;
    }
    // Deferred, not posted: a task on a worker thread that sends a burst of messages
    // (a model's streamed pieces) hands them all to the writer once it yields, on its
    // own thread, instead of waking another thread for the writer after each message.
    void schedule_hand_over() {
        asio::defer(strand, [self = shared_from_this()] { self->hand_over(); });
    }
    // Runs on the strand, where the writer waits: waking it costs no other thread.
    void hand_over() {
        std::vector<std::string> out;
        bool end;
        {
            std::lock_guard lock(mu);
            out.swap(unsent);
            hand_over_due = false;
            end = closing;
        }
        for (auto& text : out) outbox.try_send(std::error_code(), std::move(text));
        // After closing nothing more is queued: the end follows the last message.
        if (end) outbox.try_send(asio::error::eof, std::string());
    }
    bool answer(const Json& id, const std::optional<std::string>& id_text, const Result& r) {
        return send_text(response_text(id, id_text, r));
    }

    // A request of ours whose answer was dropped for its size fails now; without
    // its id every request still waiting may have been the one, and all fail.
    void fail_dropped(const DroppedLine& line) {
        std::vector<std::shared_ptr<Pending>> failed;
        std::optional<std::int64_t> ours;
        if (line.id_known) {
            auto id = parse_message(line.id_text);
            if (!id || !id->is_number_integer()) return;
            ours = id->get<std::int64_t>();
        }
        {
            std::lock_guard lock(mu);
            for (auto it = pending.begin(); it != pending.end();) {
                if (!ours || it->first == *ours) {
                    failed.push_back(it->second);
                    it = pending.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& p : failed) p->ch.try_send(std::error_code(), Result(util::unexpected(Error::too_large(options.max_line))));
    }

    bool spawn(std::function<asio::awaitable<void>(Connection)> task) {
        {
            std::lock_guard lock(mu);
            if (closing) return false;
        }
        auto body = [](std::function<asio::awaitable<void>(Connection)> t, Connection c,
                       std::string target) -> asio::awaitable<void> {
            try {
                co_await t(std::move(c));
            } catch (const std::system_error& e) {
                if (e.code() != asio::error::operation_aborted) vlog::warn(target, "connection task failed: {}", e.what());
            } catch (const std::exception& e) {
                vlog::warn(target, "connection task failed: {}", e.what());
            }
        };
        tasks.spawn(asio::make_strand(ex), body(std::move(task), handle(), options.log_target));
        // A close between the check above and the start did not see this task.
        bool missed;
        {
            std::lock_guard lock(mu);
            missed = closing;
        }
        if (missed) tasks.cancel();
        return true;
    }

    // Ends everything that waits on the connection; idempotent.
    void close() {
        std::map<std::int64_t, std::shared_ptr<Pending>> failed;
        bool hand_over_now;
        {
            std::lock_guard lock(mu);
            if (closing) return;
            closing = true;
            failed.swap(pending);
            hand_over_now = !hand_over_due;
            hand_over_due = true;
        }
        for (auto& [id, p] : failed) p->ch.try_send(std::error_code(), Result(util::unexpected(Error::never_received(p->method))));
        tasks.cancel();
        // The hand-over already due (or this one) passes the end on to the writer.
        if (hand_over_now) schedule_hand_over();
    }

    // One write gathers queued messages until it holds this many bytes (a larger
    // message goes out whole). Its buffer is sized once, with room for the message
    // that crosses the mark, and stays below the allocator's mapping threshold.
    static constexpr std::size_t kBatch = 64 << 10;
    static constexpr std::size_t kBatchBuffer = 2 * kBatch;

    asio::awaitable<void> writer_loop() {
        bool broken = false;
        while (true) {
            auto [ec, text] = co_await outbox.async_receive(as_tuple_awaitable);
            if (ec) break;
            std::string batch = std::move(text);
            batch += '\n';
            bool end = false;
            // Whatever else is queued goes out in the same write, in a buffer sized once
            // when a second message comes: growing it by doubling would copy the batch
            // again and again and, past the allocator's mapping threshold, map and
            // unmap fresh pages for every batch.
            while (batch.size() < kBatch &&
                   outbox.try_receive([&](std::error_code e, std::string more) {
                       if (e) {
                           end = true;
                           return;
                       }
                       if (batch.capacity() < kBatchBuffer) batch.reserve(kBatchBuffer);
                       batch += more;
                       batch += '\n';
                   })) {
                if (end) break;
            }
            if (!broken) {
                try {
                    co_await transport->write_owned(std::move(batch));
                } catch (const std::exception& e) {
                    broken = true;
                    vlog::debug(options.log_target, "writing to the peer failed: {}", e.what());
                }
            }
            if (end) break;
        }
    }

    // Answers for a message that could not be taken apart.
    void reply_error(const Json& id, Error e) { send(response(id, Result(util::unexpected(std::move(e))))); }

    // Runs a replying handler; one that ends without answering (or throws) is answered
    // with an internal error for it.
    asio::awaitable<void> call_replying(ReplyingRequestHandler handler, Json params, Reply reply) {
        std::optional<Error> failure;
        try {
            co_await handler(std::move(params), handle(), reply);
        } catch (const std::system_error& e) {
            if (e.code() == asio::error::operation_aborted) throw;
            failure = Error::internal_error(Json(error_text(e)));
        } catch (const std::exception& e) {
            failure = Error::internal_error(Json(error_text(e)));
        }
        if (!reply.sent()) reply.send(util::unexpected(failure ? std::move(*failure) : Error::internal_error(Json("the request was not answered"))));
    }

    asio::awaitable<Result> call_request(const std::string& method, Json params) {
        Connection c = handle();
        // The handler is copied: serving may end (and drop the table) while a
        // task still runs it.
        try {
            if (auto it = requests.find(method); it != requests.end()) {
                RequestHandler handler = it->second.handler;
                co_return co_await handler(std::move(params), c);
            }
            if (other_request) {
                AnyRequestHandler handler = other_request->handler;
                co_return co_await handler(method, std::move(params), c);
            }
            co_return util::unexpected(Error::method_not_found(method));
        } catch (const std::system_error& e) {
            if (e.code() == asio::error::operation_aborted) throw;
            co_return util::unexpected(Error::internal_error(Json(error_text(e))));
        } catch (const std::exception& e) {
            co_return util::unexpected(Error::internal_error(Json(error_text(e))));
        }
    }

    asio::awaitable<void> call_notification(const std::string& method, Json params) {
        Connection c = handle();
        try {
            if (auto it = notifications.find(method); it != notifications.end()) {
                NotificationHandler handler = it->second.handler;
                co_await handler(std::move(params), c);
            } else if (other_notification) {
                AnyNotificationHandler handler = other_notification->handler;
                co_await handler(method, std::move(params), c);
            }
        } catch (const std::system_error& e) {
            if (e.code() == asio::error::operation_aborted) throw;
            vlog::warn(options.log_target, "handling `{}` failed: {}", method, e.what());
        } catch (const std::exception& e) {
            vlog::warn(options.log_target, "handling `{}` failed: {}", method, e.what());
        }
    }

    Run request_mode(const std::string& method) const {
        if (auto it = requests.find(method); it != requests.end()) return it->second.run;
        if (other_request) return other_request->run;
        return Run::Inline;
    }
    Run notification_mode(const std::string& method) const {
        if (auto it = notifications.find(method); it != notifications.end()) return it->second.run;
        if (other_notification) return other_notification->run;
        return Run::Inline;
    }

    void take_answer(const Json& msg) {
        const Json& id = msg["id"];
        if (!id.is_number_integer()) {
            vlog::warn(options.log_target, "ignoring an answer whose id {} is not one of ours", util::json_text(id));
            return;
        }
        std::shared_ptr<Pending> p;
        {
            std::lock_guard lock(mu);
            auto it = pending.find(id.get<std::int64_t>());
            if (it != pending.end()) {
                p = it->second;
                pending.erase(it);
            }
        }
        if (!p) {
            vlog::warn(options.log_target, "ignoring an answer to unknown request {}", util::json_text(id));
            return;
        }
        if (auto e = msg.find("error"); e != msg.end()) p->ch.try_send(std::error_code(), Result(util::unexpected(Error::from_json(*e))));
        else p->ch.try_send(std::error_code(), Result(msg["result"]));
    }

    // Handles one message. The answer is returned when `collect` is set (a batch
    // member); otherwise it is sent.
    asio::awaitable<std::optional<std::string>> dispatch(Json msg, bool collect, std::optional<std::string> id_text) {
        auto invalid = [&](const Json& id) -> std::optional<std::string> {
            std::string r = response_text(id, id.is_number() ? id_text : std::nullopt,
                                          Result(util::unexpected(Error::invalid_request())));
            if (collect) return r;
            send_text(std::move(r));
            return std::nullopt;
        };
        if (!msg.is_object()) co_return invalid(nullptr);
        auto version = msg.find("jsonrpc");
        auto id_it = msg.find("id");
        const bool has_id = id_it != msg.end();
        const Json id = has_id && valid_peer_id(*id_it) ? *id_it : Json(nullptr);
        if (!id.is_number()) id_text.reset();
        if (version == msg.end() || *version != "2.0") co_return invalid(id);
        auto method_it = msg.find("method");
        if (method_it == msg.end()) {
            if (has_id && (msg.contains("result") || msg.contains("error"))) {
                take_answer(msg);
                co_return std::nullopt;
            }
            co_return invalid(id);
        }
        if (!method_it->is_string() || (has_id && !valid_peer_id(*id_it))) co_return invalid(id);
        std::string method = method_it->get<std::string>();
        Json params = msg.contains("params") ? std::move(msg["params"]) : Json(nullptr);

        if (!has_id) {
            if (collect || notification_mode(method) == Run::Inline) {
                co_await call_notification(method, std::move(params));
            } else {
                spawn([self = shared_from_this(), method, params = std::move(params)](Connection) mutable {
                    return self->call_notification(method, std::move(params));
                });
            }
            co_return std::nullopt;
        }
        if (auto it = replying.find(method); it != replying.end()) {
            auto state = std::make_shared<Reply::State>();
            state->id = id;
            state->id_text = id_text;
            state->impl = weak_from_this();
            state->collect = collect;
            if (collect || it->second.run == Run::Inline) {
                co_await call_replying(it->second.handler, std::move(params), Reply(state));
                if (collect) co_return response_text(id, id_text, *state->collected);
                co_return std::nullopt;
            }
            bool started = spawn([self = shared_from_this(), handler = it->second.handler, state,
                                  params](Connection) mutable -> asio::awaitable<void> {
                co_await self->call_replying(handler, std::move(params), Reply(state));
            });
            if (!started)
                answer(id, id_text, util::unexpected(Error::internal_error(Json("send failed because receiver is gone"))));
            co_return std::nullopt;
        }
        if (collect || request_mode(method) == Run::Inline) {
            std::string r = response_text(id, id_text, co_await call_request(method, std::move(params)));
            if (collect) co_return r;
            send_text(std::move(r));
            co_return std::nullopt;
        }
        bool started = spawn([self = shared_from_this(), method, id, id_text, params](Connection) mutable -> asio::awaitable<void> {
            self->answer(id, id_text, co_await self->call_request(method, std::move(params)));
        });
        if (!started)
            answer(id, id_text, util::unexpected(Error::internal_error(Json("send failed because receiver is gone"))));
        co_return std::nullopt;
    }

    asio::awaitable<void> handle_batch(Json batch, IdTexts id_texts) {
        std::string answers;
        for (std::size_t i = 0; i < batch.size(); ++i) {
            std::optional<std::string> id_text;
            if (auto t = id_texts.find(i); t != id_texts.end()) id_text = std::move(t->second);
            if (auto r = co_await dispatch(std::move(batch[i]), true, std::move(id_text))) {
                answers += answers.empty() ? "[" : ",";
                answers += *r;
            }
        }
        if (!answers.empty()) send_text(answers + "]");
    }

    void handle_dropped(const DroppedLine& line) {
        vlog::warn(options.log_target, "dropped a message longer than {} bytes", options.max_line);
        reply_error(nullptr, Error::invalid_request());
        if (!line.has_method) fail_dropped(line);
    }

    asio::awaitable<void> handle_line(std::string_view line) {
        IdTexts id_texts;
        auto msg = parse_message(line, kMaxNesting, &id_texts);
        if (!msg) {
            vlog::warn(options.log_target, "received a message that is not valid JSON ({} bytes)", line.size());
            reply_error(nullptr, Error::parse_error());
            co_return;
        }
        if (msg->is_array()) {
            if (msg->empty()) {
                reply_error(nullptr, Error::invalid_request());
                co_return;
            }
            spawn([self = shared_from_this(), batch = std::move(*msg), id_texts = std::move(id_texts)](Connection) mutable {
                return self->handle_batch(std::move(batch), std::move(id_texts));
            });
            co_return;
        }
        std::optional<std::string> id_text;
        if (auto t = id_texts.find(0); t != id_texts.end()) id_text = std::move(t->second);
        co_await dispatch(std::move(*msg), false, std::move(id_text));
    }

    asio::awaitable<util::Expected<void, Error>> read_loop() {
        util::Expected<void, Error> result;
        std::vector<char> buf(64 * 1024);
        // Whole lines, and the lines dropped for their size, in arrival order.
        struct Incoming {
            std::string text;
            std::optional<DroppedLine> dropped;
        };
        std::vector<Incoming> lines;
        while (true) {
            std::size_t n = 0;
            try {
                n = co_await transport->read_some(buf.data(), buf.size());
            } catch (const std::system_error& e) {
                if (e.code() == asio::error::operation_aborted) throw;
                result = util::unexpected(Error::internal_error(Json(error_text(e))));
                break;
            }
            if (n == 0) {
                if (framer.has_partial()) vlog::warn(options.log_target, "the peer closed the connection in the middle of a message");
                break;
            }
            lines.clear();
            framer.feed(
                std::string_view(buf.data(), n), [&](std::string_view l) { lines.push_back({std::string(l), std::nullopt}); },
                [&](const DroppedLine& d) { lines.push_back({std::string(), d}); });
            for (auto& line : lines) {
                if (line.dropped) handle_dropped(*line.dropped);
                else co_await handle_line(line.text);
            }
        }
        // Waiting requests learn now; give a main routine that was waiting on one
        // the chance to finish with that error before serving ends.
        close();
        for (int i = 0; i < 4; ++i) co_await asio::post(strand, use_awaitable);
        co_return result;
    }

    asio::awaitable<util::Expected<void, Error>> run_main(MainRoutine main) {
        try {
            co_return co_await main(handle());
        } catch (const std::system_error& e) {
            if (e.code() == asio::error::operation_aborted) throw;
            co_return util::unexpected(Error::internal_error(Json(error_text(e))));
        } catch (const std::exception& e) {
            co_return util::unexpected(Error::internal_error(Json(error_text(e))));
        }
    }

    asio::awaitable<util::Expected<void, Error>> serve(MainRoutine main) {
        using namespace asio::experimental::awaitable_operators;
        writer.spawn(strand, writer_loop());
        util::Expected<void, Error> result;
        if (main) {
            auto v = co_await (run_main(std::move(main)) || read_loop());
            result = v.index() == 0 ? std::get<0>(std::move(v)) : std::get<1>(std::move(v));
        } else {
            result = co_await read_loop();
        }
        close();
        // Flush what is queued, but never wait long on a peer that stopped reading.
        asio::steady_timer bound(strand, std::chrono::seconds(2));
        auto flushed = writer.wait();
        co_await (std::move(flushed) || bound.async_wait(as_tuple_awaitable));
        transport->close();
        // A writer still held by a peer that stopped reading ends with the close. It
        // and the cancelled tasks get a bounded while to end, so that serving returns
        // after them and what they hold is let go before the caller goes on.
        writer.cancel();
        asio::steady_timer task_bound(strand, std::chrono::seconds(2));
        auto ended = writer.wait() && tasks.wait();
        co_await (std::move(ended) || task_bound.async_wait(as_tuple_awaitable));
        requests.clear();
        notifications.clear();
        other_request.reset();
        other_notification.reset();
        co_return result;
    }
};

const Json& Reply::id() const { return state_->id; }

bool Reply::sent() const {
    std::lock_guard lock(state_->mu);
    return state_->sent;
}

bool Reply::send(Result result) {
    {
        std::lock_guard lock(state_->mu);
        if (state_->sent) return false;
        state_->sent = true;
        if (state_->collect) {
            state_->collected = std::move(result);
            return true;
        }
    }
    auto impl = state_->impl.lock();
    return impl && impl->answer(state_->id, state_->id_text, result);
}

Connection::Connection(const asio::any_io_executor& ex, std::unique_ptr<Duplex> transport, Options options)
    : impl_(std::make_shared<Impl>(ex, std::move(transport), std::move(options))) {}

void Connection::on_request(std::string method, Run run, RequestHandler handler) {
    impl_->requests[std::move(method)] = {run, std::move(handler)};
}
void Connection::on_request_replying(std::string method, Run run, ReplyingRequestHandler handler) {
    impl_->replying[std::move(method)] = {run, std::move(handler)};
}
void Connection::on_notification(std::string method, Run run, NotificationHandler handler) {
    impl_->notifications[std::move(method)] = {run, std::move(handler)};
}
void Connection::on_other_request(Run run, AnyRequestHandler handler) {
    impl_->other_request = Impl::Registered<AnyRequestHandler>{run, std::move(handler)};
}
void Connection::on_other_notification(Run run, AnyNotificationHandler handler) {
    impl_->other_notification = Impl::Registered<AnyNotificationHandler>{run, std::move(handler)};
}

asio::awaitable<util::Expected<void, Error>> Connection::serve(MainRoutine main) {
    co_return co_await asio::co_spawn(impl_->strand, impl_->serve(std::move(main)), use_awaitable);
}

asio::awaitable<Result> Connection::request(std::string method, Json params, std::function<void(std::int64_t)> on_id) {
    auto p = std::make_shared<Impl::Pending>(impl_->ex, method);
    std::int64_t id;
    {
        std::lock_guard lock(impl_->mu);
        if (impl_->closing) co_return util::unexpected(Error::never_received(method));
        id = impl_->next_id++;
        impl_->pending.emplace(id, p);
    }
    if (on_id) on_id(id);
    Json msg = Json::object();
    msg["jsonrpc"] = "2.0";
    msg["id"] = id;
    msg["method"] = method;
    if (!params.is_null()) msg["params"] = std::move(params);
    impl_->send(msg);
    auto [ec, result] = co_await p->ch.async_receive(as_tuple_awaitable);
    if (ec) {
        std::lock_guard lock(impl_->mu);
        impl_->pending.erase(id);
        // A cancelled wait ends the awaiting coroutine, as any cancelled operation does.
        if (ec == asio::error::operation_aborted || ec == asio::experimental::error::channel_cancelled)
            throw std::system_error(asio::error::operation_aborted);
        co_return util::unexpected(Error::never_received(method));
    }
    co_return std::move(result);
}

bool Connection::notify(std::string method, Json params) {
    Json msg = Json::object();
    msg["jsonrpc"] = "2.0";
    msg["method"] = std::move(method);
    if (!params.is_null()) msg["params"] = std::move(params);
    return impl_->send(msg);
}

bool Connection::spawn(std::function<asio::awaitable<void>(Connection)> task) { return impl_->spawn(std::move(task)); }

bool Connection::closed() const {
    std::lock_guard lock(impl_->mu);
    return impl_->closing;
}

asio::any_io_executor Connection::executor() const { return impl_->ex; }

}  // namespace jsonrpc
