/*
 * Speaks the client side of MCP over one JSON-RPC connection. start installs the handlers for
 * incoming messages and spawns the serving; handshake then agrees on a protocol version and sets
 * `ready`, and list_tools and call_tool follow; close ends the serving and lets the transport
 * finish within a time limit. Handlers and serving share a State held by shared pointers, so they
 * can outlast the client object. Closing its `stop` channel is the signal to end, given by close
 * and by the destructor.
 */
#include "ax_mcp/client.h"

#include <atomic>

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "log/log.h"
#include "runtime/task_group.h"
#include "runtime/tuple_awaitable.h"

namespace ax_mcp {

using namespace asio::experimental::awaitable_operators;
using runtime::tuple_awaitable;
using Signal = asio::experimental::concurrent_channel<void(std::error_code, bool)>;

bool supported_protocol_version(const std::string& v) {
    return v == kProtocolVersion || v == "2025-11-25" || v == "2025-06-18" || v == "2025-03-26" || v == "2024-11-05";
}

struct McpClient::State {
    explicit State(const asio::any_io_executor& ex) : stop(ex, 1) {}
    Signal stop;  // closing it ends the main routine
    // The serving of the connection; empty once serving has ended.
    runtime::TaskGroup serving;
    // Set as the last step of handshake; until then the handlers from start drop notifications and
    // refuse requests other than ping.
    std::atomic<bool> ready{false};
    std::atomic<bool> ended{false};
    std::atomic<bool> closing{false};
    std::atomic<std::int64_t> next_token{0};
};

namespace {

asio::awaitable<util::Expected<void, jsonrpc::Error>> wait_for_stop(std::shared_ptr<McpClient::State> state);

// The parameters are values, not references, because the coroutine runs on after start has
// returned.
asio::awaitable<void> serve_connection(jsonrpc::Connection conn, std::shared_ptr<McpClient::State> state) {
    jsonrpc::MainRoutine main = [state](jsonrpc::Connection) { return wait_for_stop(state); };
    auto result = co_await conn.serve(std::move(main));
    if (!result) vlog::debug("ax_mcp", "MCP connection ended: {}", result.error().display());
    state->ended = true;
}

}  // namespace

McpClient::McpClient(const asio::any_io_executor& ex, TransportEnd transport, std::shared_ptr<McpClientHandler> handler)
    : ex_(ex),
      handler_(std::move(handler)),
      transport_{nullptr, std::move(transport.on_version), std::move(transport.finish)},
      conn_(ex, std::move(transport.duplex), {.log_target = "ax_mcp"}),
      state_(std::make_shared<State>(ex)) {}

namespace {

asio::awaitable<util::Expected<void, jsonrpc::Error>> wait_for_stop(std::shared_ptr<McpClient::State> state) {
    // The outcome is not looked at: the end of this wait counts as a normal stop, not as an error
    // of the connection.
    co_await state->stop.async_receive(tuple_awaitable);
    co_return util::Expected<void, jsonrpc::Error>();
}

}  // namespace

// The serving coroutine holds its own references to the connection and the state, so releasing the
// client's would not end it. The destructor does not wait for that end; close does, up to its
// limit.
McpClient::~McpClient() { state_->stop.close(); }

bool McpClient::ended() const { return state_->ended; }

void McpClient::start() {
    // The handlers capture these copies and not `this`, as they may run after the client object is
    // gone.
    auto state = state_;
    auto handler = handler_;
    // Before the handshake has finished nothing but log messages reach the
    // handler, and those are ignored there anyway.
    // Inline, so a call's progress is queued before the answer that follows it is read.
    conn_.on_other_notification(jsonrpc::Run::Inline, [state, handler](std::string method, Json params,
                                                                     jsonrpc::Connection) -> asio::awaitable<void> {
        if (!state->ready) co_return;
        co_await handler->forward_mcp_progress(std::move(method), std::move(params));
    });
    conn_.on_other_request(jsonrpc::Run::Task, [state, handler](std::string method, Json params,
                                                                jsonrpc::Connection) -> asio::awaitable<jsonrpc::Result> {
        if (!state->ready && method != "ping")
            co_return util::unexpected(jsonrpc::Error::invalid_request(Json("the client is not initialized yet")));
        co_return co_await handler->answer_mcp_request(std::move(method), std::move(params));
    });
    // Spawned after both handlers are in place, so no message is read without them.
    state_->serving.spawn(ex_, serve_connection(conn_, state_));
}

asio::awaitable<util::Expected<void, std::string>> McpClient::handshake() {
    auto answer = co_await conn_.request("initialize", handler_->mcp_client_description());
    if (!answer) co_return util::unexpected(answer.error().display());
    const Json& result = *answer;
    // `result` is const, where operator[] needs an existing key, so contains has to come first.
    if (!result.is_object() || !result.contains("protocolVersion") || !result["protocolVersion"].is_string())
        co_return util::unexpected(std::string("the server's answer to initialize has no protocol version"));
    std::string version = result["protocolVersion"];
    if (!supported_protocol_version(version))
        co_return util::unexpected(fmt::format("unsupported protocol version `{}`", version));
    version_ = version;
    // The transport learns the version before the next message, the notification below, is sent.
    if (transport_.on_version) transport_.on_version(version);
    if (!conn_.notify("notifications/initialized", nullptr))
        co_return util::unexpected(std::string("the connection closed during the handshake"));
    state_->ready = true;
    co_return util::Expected<void, std::string>();
}

asio::awaitable<util::Expected<std::vector<Json>, std::string>> McpClient::list_tools() {
    std::vector<Json> tools;
    std::optional<std::string> cursor;
    // Follows the pages: the first request has no params, an answer with nextCursor "p2" leads to
    // {"cursor": "p2"}, and one without a string cursor ends the loop. An error on a later page
    // discards the tools gathered so far.
    while (true) {
        Json params = nullptr;
        if (cursor) {
            params = Json::object();
            params["cursor"] = *cursor;
        }
        auto page = co_await conn_.request("tools/list", params);
        if (!page) co_return util::unexpected(page.error().display());
        if (!page->is_object() || !page->contains("tools") || !(*page)["tools"].is_array())
            co_return util::unexpected(std::string("the server's tool list is not a list"));
        for (auto& t : (*page)["tools"]) {
            // collect_mcp_tools reads the name as a string, so one nameless tool fails the whole
            // list here.
            if (!t.is_object() || !t.contains("name") || !t["name"].is_string())
                co_return util::unexpected(std::string("the server listed a tool without a name"));
            tools.push_back(std::move(t));
        }
        auto next = page->find("nextCursor");
        if (next == page->end() || !next->is_string()) break;
        cursor = next->get<std::string>();
    }
    co_return tools;
}

// Counts 0, 1, 2 and so on; the atomic step keeps tokens distinct when calls start on several
// threads.
Json McpClient::new_progress_token() { return Json(state_->next_token++); }

asio::awaitable<jsonrpc::Result> McpClient::call_tool(std::string name, Json arguments, std::optional<Json> progress_token,
                                                      std::string reason) {
    auto shared = std::make_shared<const std::string>(std::move(reason));
    co_return co_await call_tool(std::move(name), std::move(arguments), std::move(progress_token), std::move(shared));
}

asio::awaitable<jsonrpc::Result> McpClient::call_tool(std::string name, Json arguments, std::optional<Json> progress_token,
                                                      std::shared_ptr<const std::string> reason) {
    Json params = Json::object();
    params["name"] = std::move(name);
    params["arguments"] = arguments.is_null() ? Json::object() : std::move(arguments);
    if (progress_token) {
        Json meta = Json::object();
        meta["progressToken"] = *progress_token;
        params["_meta"] = meta;
    }
    std::optional<std::int64_t> id;
    try {
        std::function<void(std::int64_t)> on_id = [&id](std::int64_t i) { id = i; };
        co_return co_await conn_.request("tools/call", std::move(params), std::move(on_id));
    } catch (const std::system_error& e) {
        // An aborted wait means the call was cancelled on this side, so the server is told which
        // request to drop. `id` is empty until on_id has run, and without it there is no request
        // to name. `reason` is read at this point, so a caller that keeps a writable pointer can
        // still set the text during the call. The exception goes on to the caller.
        if (e.code() == asio::error::operation_aborted && id) {
            Json cancelled = Json::object();
            cancelled["requestId"] = *id;
            cancelled["reason"] = *reason;
            conn_.notify("notifications/cancelled", cancelled);
        }
        throw;
    }
}

asio::awaitable<void> McpClient::close(std::chrono::milliseconds limit) {
    // The first call does the work; a later one returns at once, even if the first is still
    // waiting.
    if (state_->closing.exchange(true)) co_return;
    auto started = std::chrono::steady_clock::now();
    state_->stop.close();
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    // Whichever ends first cancels the other; index 0 is the serving.
    auto served = co_await (state_->serving.wait() || timer.async_wait(tuple_awaitable));
    bool in_time = served.index() == 0;
    if (in_time && transport_.finish) {
        // The limit covers both steps: with 2000 ms allowed and 500 ms spent on the serving,
        // finish gets 1500. The floor of 0 below covers time that runs out between the two.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - (std::chrono::steady_clock::now() - started));
        in_time = co_await transport_.finish(std::max(left, std::chrono::milliseconds(0)));
    }
    if (!in_time)
        vlog::warn("ax_mcp", "closing the MCP server `{}` did not finish within {} ms", handler_->server_name,
                   limit.count());
}

}  // namespace ax_mcp
