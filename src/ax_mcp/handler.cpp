/*
 * Routes a server's progress notifications to waiting tool calls and answers the requests a server
 * may send. register_waiter stores a bounded channel under a token, deliver looks it up and sends
 * into it, and ProgressWaiter::next reads from it. The waiter and the table share the channel, and
 * a mutex guards the table's map. Ending a waiter closes the channel first and posts the removal
 * of its entry for later.
 */
#include "ax_mcp/handler.h"

#include <asio/post.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/use_awaitable.hpp>

#include "log/log.h"

namespace ax_mcp {

struct ProgressWaiter::Queue {
    explicit Queue(const asio::any_io_executor& ex) : ch(ex, kProgressQueueSize) {}
    asio::experimental::concurrent_channel<void(std::error_code, Json)> ch;
    void shut() {
        // cancel() wakes senders and receivers already suspended on the channel, including a
        // sender waiting for room; close() then makes later sends fail.
        ch.cancel();
        ch.close();
    }
};

// The integer 7 and the text "7" become different tokens; a fraction such as 1.5, null or an
// object gives nullopt.
std::optional<ProgressToken> progress_token(const Json& value) {
    if (value.is_number_integer()) return ProgressToken(value.get<std::int64_t>());
    if (value.is_string()) return ProgressToken(value.get<std::string>());
    return std::nullopt;
}

ProgressWaiter::~ProgressWaiter() { end(); }

asio::awaitable<std::optional<Json>> ProgressWaiter::next() {
    if (!queue_) co_return std::nullopt;
    auto [ec, params] = co_await queue_->ch.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
    // shut() fails a pending receive, which is how end() wakes a coroutine suspended here.
    if (ec) co_return std::nullopt;
    co_return std::move(params);
}

void ProgressWaiter::end() {
    // An empty queue_ marks a waiter that has ended or was moved from, so repeated calls and the
    // destructor do nothing then.
    if (!queue_) return;
    queue_->shut();
    table_->remove_later(token_, queue_);
    queue_.reset();
    table_.reset();
}

ProgressWaiter ProgressTable::register_waiter(const ProgressToken& token) {
    auto queue = std::make_shared<ProgressWaiter::Queue>(ex_);
    std::shared_ptr<ProgressWaiter::Queue> replaced;
    {
        std::lock_guard lock(mu_);
        auto& slot = entries_[token];
        replaced = std::exchange(slot, queue);
    }
    // The old queue is shut after the lock is released, so the mutex is not held while its waiter
    // is woken.
    if (replaced) replaced->shut();
    return ProgressWaiter(token, queue, shared_from_this());
}

void ProgressTable::remove_later(const ProgressToken& token, const std::shared_ptr<ProgressWaiter::Queue>& queue) {
    asio::post(ex_, [self = shared_from_this(), token, queue] {
        std::lock_guard lock(self->mu_);
        auto it = self->entries_.find(token);
        // Compares the queue as well as the token: a newer waiter may have taken over the slot
        // before this posted removal runs, and its entry must stay.
        if (it != self->entries_.end() && it->second == queue) self->entries_.erase(it);
    });
}

std::size_t ProgressTable::size() const {
    std::lock_guard lock(mu_);
    return entries_.size();
}

asio::awaitable<void> ProgressTable::deliver(const ProgressToken& token, Json params) {
    std::shared_ptr<ProgressWaiter::Queue> queue;
    {
        std::lock_guard lock(mu_);
        auto it = entries_.find(token);
        if (it == entries_.end()) co_return;
        queue = it->second;
    }
    // The lock is released before this suspension, since a full queue may hold the sender here
    // until next() takes an entry. The local shared pointer keeps the channel alive meanwhile.
    auto [ec] = co_await queue->ch.async_send(std::error_code(), std::move(params),
                                              asio::experimental::as_tuple(asio::use_awaitable));
    if (ec) vlog::warn("ax_mcp", "Failed to send progress notification: {}", "channel closed");
}

Json McpClientHandler::mcp_client_description() const {
    Json d = Json::object();
    d["protocolVersion"] = kProtocolVersion;
    Json caps = Json::object();
    // Announced only when a handler is set; without one, answer_mcp_request declines
    // elicitation/create.
    if (elicitation_handler) caps["elicitation"] = Json::object();
    d["capabilities"] = caps;
    Json info = Json::object();
    info["name"] = client_name;
    info["version"] = client_version;
    d["clientInfo"] = info;
    return d;
}

asio::awaitable<void> McpClientHandler::forward_mcp_progress(std::string method, Json params) const {
    if (method != "notifications/progress" || !params.is_object()) co_return;
    auto token = progress_token(params.value("progressToken", Json(nullptr)));
    // A missing progressToken was read as null above, so it ends here like a token of the wrong
    // type.
    if (!token) co_return;
    co_await progress_waiters->deliver(*token, std::move(params));
}

asio::awaitable<jsonrpc::Result> McpClientHandler::answer_mcp_request(std::string method, Json params) const {
    auto refuse = [](int code, std::string message) {
        return jsonrpc::Result(util::unexpected(jsonrpc::Error{code, std::move(message), std::nullopt}));
    };
    if (method == "ping") co_return Json::object();
    if (method == "roots/list") {
        Json r = Json::object();
        r["roots"] = Json::array();
        co_return r;
    }
    if (method == "elicitation/create") {
        if (!elicitation_handler) {
            Json r = Json::object();
            r["action"] = "decline";
            co_return r;
        }
        auto answer = co_await elicitation_handler->elicit(server_name, std::move(params));
        if (!answer) co_return refuse(jsonrpc::Error::kInternalError, "elicitation handler failed: " + answer.error());
        co_return std::move(*answer);
    }
    co_return refuse(jsonrpc::Error::kMethodNotFound, method);
}

std::shared_ptr<McpClientHandler> make_client_handler(const asio::any_io_executor& ex, const McpClientOptions& options,
                                                      const std::string& server_name) {
    auto h = std::make_shared<McpClientHandler>();
    h->client_name = options.client_name;
    h->client_version = options.client_version;
    h->server_name = server_name;
    h->progress_waiters = std::make_shared<ProgressTable>(ex);
    h->elicitation_handler = options.elicitation_handler;
    return h;
}

}  // namespace ax_mcp
