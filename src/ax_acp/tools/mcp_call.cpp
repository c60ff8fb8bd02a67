#include "ax_acp/tools/mcp_call.h"

#include <chrono>
#include <optional>
#include <random>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "ax_acp/workspace/paths.h"
#include "ax_mcp/handler.h"

namespace ax_acp {

using json = nlohmann::ordered_json;

namespace {

using namespace asio::experimental::awaitable_operators;
constexpr auto tuple_awaitable = asio::experimental::as_tuple(asio::use_awaitable);

// The tools/call request running beside the wait: its answer, or that it was
// stopped, is handed over through `done`.
struct RunningCall {
    explicit RunningCall(const asio::any_io_executor& ex) : done(ex, 1) {}
    std::optional<jsonrpc::Result> answer;
    asio::experimental::concurrent_channel<void(std::error_code, bool)> done;
};

asio::awaitable<void> send_call(std::shared_ptr<ax_mcp::McpClient> client, std::string tool, json args, json token,
                                std::shared_ptr<const std::string> reason, std::shared_ptr<RunningCall> state) {
    try {
        state->answer = co_await client->call_tool(std::move(tool), std::move(args), std::move(token), std::move(reason));
    } catch (const std::exception&) {
        // Stopped by the waiter (cancel or deadline); the server has been told.
    }
    state->done.try_send(std::error_code(), true);
}

enum class PermissionAnswer { Allowed, Rejected };

// The user's answer for `key`: a remembered rejection, the auto-approve switch, a
// remembered allowance, else the question to the client raced with the prompt's
// cancellation.
asio::awaitable<Result<PermissionAnswer>> request_tool_permission(const TurnContext& ctx, std::string key,
                                                                  std::string tool_call_id, std::vector<json> content) {
    if (ctx.always_rejected->contains(key)) co_return PermissionAnswer::Rejected;
    if (ctx.auto_approve->load()) co_return PermissionAnswer::Allowed;
    if (ctx.always_allowed->contains(key)) co_return PermissionAnswer::Allowed;
    json call;
    call["toolCallId"] = tool_call_id;
    if (!content.empty()) call["content"] = std::move(content);
    json options = json::array();
    static constexpr std::pair<const char*, const char*> kinds[] = {
        {"allow_once", "Allow"}, {"allow_always", "Always allow"}, {"reject_once", "Reject"}, {"reject_always", "Always reject"}};
    for (auto [id, label] : kinds) {
        json o;
        o["optionId"] = id;
        o["name"] = label;
        o["kind"] = id;
        options.push_back(std::move(o));
    }
    json params;
    params["sessionId"] = ctx.session_id;
    params["toolCall"] = std::move(call);
    params["options"] = std::move(options);
    auto cancelled = ctx.cancel.wait();
    auto asked = ctx.connection->request("session/request_permission", params);
    auto raced = co_await (std::move(cancelled) || std::move(asked));
    if (raced.index() == 0) co_return PermissionAnswer::Rejected;
    Result<json> answer = std::get<1>(std::move(raced));
    if (!answer) co_return fail(std::move(answer).error());
    const json& outcome = answer->value("outcome", json::object());
    if (!outcome.is_object() || outcome.value("outcome", "") != "selected") co_return PermissionAnswer::Rejected;
    const std::string option = outcome.value("optionId", "");
    if (option == "allow_once") co_return PermissionAnswer::Allowed;
    if (option == "allow_always") {
        ctx.always_allowed->insert(key);
        co_return PermissionAnswer::Allowed;
    }
    if (option == "reject_always") ctx.always_rejected->insert(key);
    co_return PermissionAnswer::Rejected;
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
    const json& result = *answer;
    if (!result.is_object() || !result.contains("content") || !result["content"].is_array())
        return failed_output("The MCP server sent an unexpected response.");
    ax_mcp::McpCallOutput rendered = ax_mcp::mcp_result_to_text(result);
    ToolOutput out = ToolOutput::from_text(truncate_tool_output(std::move(rendered.text)), rendered.is_error);
    if (rendered.structured_content && profile) {
        const BridgedTool view{tool};
        for (auto& p : profile->mcp_call_paths(view, *rendered.structured_content)) out.paths.emplace_back(std::move(p));
    }
    return out;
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
        auto answer = co_await request_tool_permission(ctx, name, tool_call_id, std::move(content));
        if (!answer) co_return fail(std::move(answer).error());
        if (*answer != PermissionAnswer::Allowed) co_return ToolOutput::error("User rejected running this tool.");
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
    ax_mcp::ProgressWaiter progress =
        client->handler()->progress_waiters->register_waiter(*ax_mcp::progress_token(token));
    auto ex = co_await asio::this_coro::executor;
    auto state = std::make_shared<RunningCall>(ex);
    auto reason = std::make_shared<std::string>("cancelled by user");
    asio::cancellation_signal stop;
    {
        auto call = send_call(client, tool->tool, std::move(call_args), token, reason, state);
        asio::co_spawn(ex, std::move(call), asio::bind_cancellation_slot(stop.slot(), asio::detached));
    }

    // The deadline is fixed when the call is sent; progress does not move it.
    const auto limit = bridge->options.call_timeout;
    asio::steady_timer deadline(ex, limit);
    bool progress_open = true;
    enum class Woken { Response, Progress, ProgressEnded, Cancelled, Deadline };
    std::optional<json> progress_item;
    for (;;) {
        Woken woken;
        // A cancellation seen before the wait wins at once.
        if (ctx.cancel.is_cancelled()) {
            woken = Woken::Cancelled;
        } else if (progress_open) {
            auto response = state->done.async_receive(tuple_awaitable);
            auto next = progress.next();
            auto cancelled = ctx.cancel.wait();
            auto timer = deadline.async_wait(tuple_awaitable);
            auto raced = co_await (std::move(response) || std::move(next) || std::move(cancelled) || std::move(timer));
            switch (raced.index()) {
                case 0: woken = Woken::Response; break;
                case 1:
                    progress_item = std::get<1>(std::move(raced));
                    woken = progress_item ? Woken::Progress : Woken::ProgressEnded;
                    break;
                case 2: woken = Woken::Cancelled; break;
                default: woken = Woken::Deadline; break;
            }
        } else {
            auto response = state->done.async_receive(tuple_awaitable);
            auto cancelled = ctx.cancel.wait();
            auto timer = deadline.async_wait(tuple_awaitable);
            auto raced = co_await (std::move(response) || std::move(cancelled) || std::move(timer));
            woken = raced.index() == 0 ? Woken::Response : raced.index() == 1 ? Woken::Cancelled : Woken::Deadline;
        }
        if (woken == Woken::Progress) {
            report_mcp_progress(ctx, tool_call_id, ax_mcp::mcp_progress_text(*progress_item));
            continue;
        }
        if (woken == Woken::ProgressEnded) {
            progress_open = false;
            continue;
        }
        progress.end();
        if (woken == Woken::Response) {
            if (!state->answer) co_return failed_output("MCP call failed: Transport closed");
            co_return answer_output(*state->answer, *tool, profile);
        }
        // Cancelled or timed out: the request is withdrawn with its reason and the
        // call's end awaited; what it answered is ignored.
        *reason = woken == Woken::Cancelled ? "cancelled by user" : "timed out";
        stop.emit(asio::cancellation_type::terminal);
        co_await state->done.async_receive(tuple_awaitable);
        if (woken == Woken::Cancelled) co_return failed_output("Cancelled by user.");
        const auto secs = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
        co_return failed_output(fmt::format("Timed out after {} minutes.", secs / 60));
    }
}

}  // namespace ax_acp
