#include "ax_acp/tools/mcp_call.h"

#include <chrono>
#include <optional>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "ax_acp/tools/permission.h"
#include "ax_acp/workspace/paths.h"
#include "ax_mcp/handler.h"
#include "runtime/task_group.h"
#include "runtime/tuple_awaitable.h"

namespace ax_acp {

using json = nlohmann::ordered_json;

namespace {

using namespace asio::experimental::awaitable_operators;
using runtime::tuple_awaitable;

// What the call waits for. Each source runs as its own task and posts here, so the
// wait is one receive and nothing is ever raced and abandoned halfway.
enum class Woken { Response, Progress, Cancelled, Deadline };
struct Event {
    Woken kind = Woken::Response;
    json progress;
};

struct RunningCall {
    explicit RunningCall(const asio::any_io_executor& ex) : events(ex, 64), deadline(ex) {}
    std::optional<jsonrpc::Result> answer;
    // Read and ended only by the pump (ending it under a pending read would free
    // the queue that read waits on); a null entry delivered to it stops the pump.
    std::optional<ax_mcp::ProgressWaiter> progress;
    std::shared_ptr<ax_mcp::ProgressTable> progress_table;
    std::optional<ax_mcp::ProgressToken> progress_key;
    asio::experimental::concurrent_channel<void(std::error_code, Event)> events;
    asio::steady_timer deadline;
    CancelToken finished;  // set when the call is over: the watchers stop
};

// The answer is handed over behind every progress notification the server sent
// before it: a null entry in the call's progress queue (real entries are objects)
// tells the pump that the answer is in.
asio::awaitable<void> send_call(std::shared_ptr<ax_mcp::McpClient> client, std::string tool, json args, json token,
                                std::shared_ptr<const std::string> reason, std::shared_ptr<RunningCall> state) {
    try {
        json sent_token = token;
        state->answer = co_await client->call_tool(std::move(tool), std::move(args), std::move(sent_token), std::move(reason));
    } catch (const std::exception&) {
        // Stopped by the waiter (cancel or deadline); the server has been told.
        state->events.try_send(std::error_code(), Event{Woken::Response, {}});
        co_return;
    }
    co_await state->progress_table->deliver(*state->progress_key, json());
}

// Stops the pump once the call is over (the queue entry keeps `state` alive).
asio::awaitable<void> stop_pump(std::shared_ptr<RunningCall> state) {
    co_await state->progress_table->deliver(*state->progress_key, json());
}

asio::awaitable<void> pump_progress(std::shared_ptr<RunningCall> state) {
    while (auto params = co_await state->progress->next()) {
        if (params->is_null()) {
            state->events.try_send(std::error_code(), Event{Woken::Response, {}});
            break;
        }
        Event event{Woken::Progress, std::move(*params)};
        auto [ec] = co_await state->events.async_send(std::error_code(), std::move(event), tuple_awaitable);
        if (ec) break;
    }
    state->progress->end();
}

asio::awaitable<void> watch_cancel(CancelToken cancel, std::shared_ptr<RunningCall> state) {
    auto cancelled = cancel.wait();
    auto finished = state->finished.wait();
    auto first = co_await (std::move(cancelled) || std::move(finished));
    if (first.index() == 0) state->events.try_send(std::error_code(), Event{Woken::Cancelled, {}});
}

asio::awaitable<void> watch_deadline(std::shared_ptr<RunningCall> state) {
    auto [ec] = co_await state->deadline.async_wait(tuple_awaitable);
    if (!ec) state->events.try_send(std::error_code(), Event{Woken::Deadline, {}});
}

ToolOutput failed_output(const std::string& text) { return ToolOutput::from_text(truncate_tool_output(text), true); }

// What the client library answered, as the call's output.
ToolOutput answer_output(const jsonrpc::Result& answer, const ax_mcp::BridgedTool& tool,
                         const std::shared_ptr<const AgentProfile>& profile) {
    if (!answer) {
        // The connection ended before the answer came: the library's closed transport.
        if (answer.error() == jsonrpc::Error::never_received("tools/call")) return failed_output("MCP call failed: Transport closed");
        return failed_output(fmt::format("MCP call failed: {}", answer.error().display()));
    }
    // A result that is not a tool call's result gives the unexpected-response text.
    ax_mcp::McpCallOutput rendered = ax_mcp::mcp_result_to_text(*answer);
    ToolOutput out = ToolOutput::from_text(truncate_tool_output(std::move(rendered.text)), rendered.is_error);
    if (rendered.structured_content && profile) {
        const BridgedTool view{tool};
        for (auto& p : profile->mcp_call_paths(view, *rendered.structured_content)) out.paths.emplace_back(std::move(p));
    }
    return out;
}

// Waits for the call's answer, its progress, its cancellation or its deadline.
asio::awaitable<ToolOutput> await_call(std::shared_ptr<RunningCall> state, runtime::TaskGroup& sending,
                                       const TurnContext& ctx, const ax_mcp::BridgedTool& tool,
                                       const std::shared_ptr<const AgentProfile>& profile, const std::string& tool_call_id,
                                       std::shared_ptr<std::string> reason, std::chrono::milliseconds limit) {
    for (;;) {
        auto [ec, event] = co_await state->events.async_receive(tuple_awaitable);
        if (ec) co_return failed_output("MCP call failed: Transport closed");
        if (event.kind == Woken::Progress) {
            report_mcp_progress(ctx, tool_call_id, ax_mcp::mcp_progress_text(event.progress));
            continue;
        }
        if (event.kind == Woken::Response) {
            if (!state->answer) co_return failed_output("MCP call failed: Transport closed");
            co_return answer_output(*state->answer, tool, profile);
        }
        // Cancelled or timed out: the request is withdrawn with its reason and the
        // call's end awaited; what it answered is ignored.
        *reason = event.kind == Woken::Cancelled ? "cancelled by user" : "timed out";
        sending.cancel();
        for (;;) {
            auto [rec, rest] = co_await state->events.async_receive(tuple_awaitable);
            if (rec || rest.kind == Woken::Response) break;
        }
        if (event.kind == Woken::Cancelled) co_return failed_output("Cancelled by user.");
        const auto secs = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
        co_return failed_output(fmt::format("Timed out after {} minutes.", secs / 60));
    }
}

}  // namespace

std::string mcp_permission_text(const ax_mcp::BridgedTool& tool, const json& args) {
    std::string text = fmt::format("Run `{}` on the {} MCP server.", tool.tool, tool.server);
    if (args.is_object() && !args.empty()) {
        std::string block;
        try {
            block = truncate_tool_output(args.dump(2));
        } catch (const json::exception&) {
            block.clear();
        }
        text += fmt::format("\nArguments:\n```json\n{}\n```", block);
    }
    return text;
}

void report_mcp_progress(const TurnContext& ctx, const std::string& tool_call_id, const std::string& text) {
    json fields;
    json content = json::array();
    content.push_back(text_tool_content(text));
    fields["content"] = std::move(content);
    (void)send_session_update(ctx, tool_call_id, fields);
}

asio::awaitable<Result<ToolOutput>> run_mcp_tool_call(json args, const TurnContext& ctx,
                                                      std::shared_ptr<const AgentProfile> profile,
                                                      std::string tool_call_id, std::string name) {
    const std::shared_ptr<McpBridge> bridge = ctx.mcp;
    const ax_mcp::BridgedTool* tool = bridge ? ax_mcp::find_mcp_tool(*bridge, name) : nullptr;
    if (tool == nullptr) co_return fail(fmt::format("unknown tool `{}`", name));

    if (!tool->read_only) {
        std::optional<std::string> text;
        if (profile) text = profile->describe_mcp_call(BridgedTool{*tool}, args);
        std::vector<json> content;
        content.push_back(text_tool_content(text ? *text : mcp_permission_text(*tool, args)));
        PermissionQuestion question{tool_call_id, name, std::move(content), std::nullopt};
        auto allowed = co_await request_tool_permission(ctx, std::move(question));
        if (!allowed) co_return fail(std::move(allowed).error());
        if (!*allowed) co_return ToolOutput::error("User rejected running this tool.");
        tool = ax_mcp::find_mcp_tool(*bridge, name);
        if (tool == nullptr) co_return fail(fmt::format("unknown tool `{}`", name));
    }

    json call_args;
    if (args.is_object()) {
        call_args = std::move(args);
    } else if (args.is_null()) {
        call_args = json::object();
    } else {
        co_return fail("tool arguments must be a JSON object");
    }

    std::shared_ptr<ax_mcp::McpClient> client = tool->connection ? tool->connection->client : nullptr;
    if (!client || client->ended() || client->connection().closed())
        co_return failed_output(fmt::format("MCP server `{}` is not responding: {}", tool->server, "Transport closed"));

    const json token = client->new_progress_token();
    auto ex = co_await asio::this_coro::executor;
    auto state = std::make_shared<RunningCall>(ex);
    state->progress_table = client->handler()->progress_waiters;
    state->progress_key = ax_mcp::progress_token(token);
    state->progress.emplace(state->progress_table->register_waiter(*state->progress_key));
    auto reason = std::make_shared<std::string>("cancelled by user");
    // The call and its watchers belong to this call: however the wait ends (even by
    // its own cancellation), they are ended and awaited before it returns.
    runtime::TaskGroup sending, watchers;
    sending.spawn(ex, send_call(client, tool->tool, std::move(call_args), token, reason, state));
    // The deadline is fixed when the call is sent; progress does not move it.
    const auto limit = bridge->options.call_timeout;
    state->deadline.expires_after(limit);
    watchers.spawn(ex, watch_deadline(state));
    watchers.spawn(ex, watch_cancel(ctx.cancel, state));
    watchers.spawn(ex, pump_progress(state));

    std::optional<ToolOutput> out;
    std::exception_ptr thrown;
    try {
        out = co_await await_call(state, sending, ctx, *tool, profile, tool_call_id, reason, limit);
    } catch (...) {
        thrown = std::current_exception();
    }
    // A wait ended from outside (its own cancellation) leaves the request running:
    // it is withdrawn now. Otherwise the sending has ended or is past its answer.
    state->finished.cancel();
    state->deadline.cancel();
    state->events.close();
    sending.cancel();
    watchers.spawn(ex, stop_pump(state));
    co_await asio::this_coro::reset_cancellation_state();
    co_await (sending.wait() && watchers.wait());
    if (thrown) std::rethrow_exception(thrown);
    co_return std::move(*out);
}

}  // namespace ax_acp
