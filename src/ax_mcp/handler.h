// The agent's side of what an MCP server sends on its own: progress notifications
// routed to the tool call that asked for them (each call's queue holds 16 unread
// entries; a sender waits for room), fixed answers to the server's requests, and
// the description announced in the handshake.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "ax_mcp/config.h"
#include "jsonrpc/error.h"

namespace ax_mcp {

inline constexpr const char* kProtocolVersion = "2026-07-28";
inline constexpr std::size_t kProgressQueueSize = 16;

// Answers a server's elicitation/create; an error is shown by its own text.
class ElicitationHandler {
public:
    virtual ~ElicitationHandler() = default;
    virtual asio::awaitable<util::Expected<Json, std::string>> elicit(std::string server_name, Json params) = 0;
};

// A progress token: a whole number or a text, never equal to each other.
using ProgressToken = std::variant<std::int64_t, std::string>;
std::optional<ProgressToken> progress_token(const Json& value);

class ProgressTable;

// One running tool call's registration. Ending it (or dropping it) closes its
// queue at once and removes its table entry in the background.
class ProgressWaiter {
public:
    ProgressWaiter(ProgressWaiter&&) noexcept = default;
    ProgressWaiter& operator=(ProgressWaiter&& o) noexcept {
        if (this != &o) {
            end();
            token_ = std::move(o.token_);
            queue_ = std::move(o.queue_);
            table_ = std::move(o.table_);
        }
        return *this;
    }
    ~ProgressWaiter();

    // The next progress parameters in queue order; nothing once ended.
    asio::awaitable<std::optional<Json>> next();
    void end();

    struct Queue;

private:
    friend class ProgressTable;
    ProgressWaiter(ProgressToken token, std::shared_ptr<Queue> queue, std::shared_ptr<ProgressTable> table)
        : token_(std::move(token)), queue_(std::move(queue)), table_(std::move(table)) {}
    ProgressToken token_;
    std::shared_ptr<Queue> queue_;
    std::shared_ptr<ProgressTable> table_;
};

class ProgressTable : public std::enable_shared_from_this<ProgressTable> {
public:
    explicit ProgressTable(asio::any_io_executor ex) : ex_(std::move(ex)) {}
    // An earlier waiter under an equal token loses its entry and sees its end.
    ProgressWaiter register_waiter(const ProgressToken& token);
    // Queues the parameters for the waiter of `token`, waiting for room; drops
    // them silently when nobody waits, with a warning when the waiter has ended.
    asio::awaitable<void> deliver(const ProgressToken& token, Json params);
    std::size_t size() const;

private:
    friend class ProgressWaiter;
    void remove_later(const ProgressToken& token, const std::shared_ptr<ProgressWaiter::Queue>& queue);
    asio::any_io_executor ex_;
    mutable std::mutex mu_;
    std::map<ProgressToken, std::shared_ptr<ProgressWaiter::Queue>> entries_;
};

struct McpClientHandler {
    std::string client_name;
    std::string client_version;
    std::string server_name;
    std::shared_ptr<ProgressTable> progress_waiters;
    std::shared_ptr<ElicitationHandler> elicitation_handler;

    // The parameters of `initialize`.
    Json mcp_client_description() const;
    // Every notification from the server after the handshake.
    asio::awaitable<void> forward_mcp_progress(std::string method, Json params) const;
    // Every request from the server after the handshake.
    asio::awaitable<jsonrpc::Result> answer_mcp_request(std::string method, Json params) const;
};

std::shared_ptr<McpClientHandler> make_client_handler(const asio::any_io_executor& ex, const McpClientOptions& options,
                                                      const std::string& server_name);

}  // namespace ax_mcp
