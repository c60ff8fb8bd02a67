/*
 * Runs one shell command to its end and reports its output, closed by a bracketed status line, as
 * a tool result. One path starts a child process; the other has the client host the command in a
 * terminal and follows it by requests. Both race the command against cancellation and the turn's
 * time limit. A command that ran but failed comes back as a ToolOutput marked failed, while an
 * Error means that it could not be run or followed. The coroutines hold the context by reference,
 * so it must outlive them.
 */
#include "ax_acp/tools/command_runner.h"

#include <limits>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "ax_acp/protocol.h"
#include "ax_acp/workspace/paths.h"
#include "process/run.h"
#include "util/utf8.h"

namespace ax_acp {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

// Enough of each stream to fill the model's cap, plus one character's worth so the
// cap still cuts at a character boundary.
constexpr std::size_t kKeptPerStream = kToolOutputCap + 4;

// The time limit as a timer duration; none when it would overflow.
std::optional<std::chrono::milliseconds> limit_duration(std::chrono::seconds limit) {
    // 36500 days are 3153600000 seconds. A 64-bit count of nanoseconds ends near 292 years, so a
    // deadline up to 100 years ahead still fits; a longer limit counts as no limit.
    constexpr auto max_seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::hours(24 * 365 * 100));
    if (limit > max_seconds) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(limit);
}

std::string fenced(const std::string& text) { return "```\n" + text + "\n```"; }

}  // namespace

asio::awaitable<Result<ToolOutput>> run_local_command(const TurnContext& ctx, std::string command, fs::path dir) {
    using namespace asio::experimental::awaitable_operators;

    process::Command cmd;
    cmd.program = "sh";
    cmd.args.push_back("-c");
    cmd.args.push_back(std::move(command));
    cmd.cwd = dir.native();
    cmd.in = process::Stdio::Null;
    process::RunOptions options;
    options.out_limit = kKeptPerStream;
    options.err_limit = kKeptPerStream;
    // A limit of zero seconds still starts the command, then ends it at once.
    if (auto d = limit_duration(ctx.command_timeout)) options.timeout = std::max(*d, std::chrono::milliseconds(1));

    // Asked before anything starts, so a turn that is already cancelled launches no process.
    if (ctx.cancel.is_cancelled()) co_return ToolOutput::from_text("Command cancelled", true);
    auto cancelled = ctx.cancel.wait();
    auto running = process::run(std::move(cmd), options);
    // The operator cancels the side that loses and waits for it to finish, so process::run is over
    // before an answer is made. Index 0 is the cancellation, index 1 the command.
    auto raced = co_await (std::move(cancelled) || std::move(running));
    if (raced.index() == 0) co_return ToolOutput::from_text("Command cancelled", true);
    auto result = std::move(std::get<1>(raced));
    if (!result) co_return fail(std::move(result).error());
    if (result->cancelled) co_return ToolOutput::from_text("Command cancelled", true);
    if (result->timed_out)
        co_return ToolOutput::from_text(fmt::format("Command timed out after {}s", ctx.command_timeout.count()), true);

    // All of standard output comes first and error output after it, whatever order the command
    // wrote them in.
    std::string combined = util::utf8_lossy(result->out) + util::utf8_lossy(result->err);
    // The cut comes before the status line is added, so the exit status survives however long the
    // output is.
    std::string text = truncate_tool_output(std::move(combined));
    text += fmt::format("\n[{}]", result->status.describe());
    ToolOutput out;
    out.content.push_back(text_tool_content(fenced(text)));
    out.text = std::move(text);
    out.failed = !result->status.success();
    co_return out;
}

namespace {

json terminal_params(const TurnContext& ctx, const std::string& terminal_id) {
    json p;
    p["sessionId"] = ctx.session_id;
    p["terminalId"] = terminal_id;
    return p;
}

// Ends a terminal after a failure, answers ignored.
asio::awaitable<void> kill_and_release(const TurnContext& ctx, const std::string& terminal_id) {
    const json params = terminal_params(ctx, terminal_id);
    (void)co_await ctx.connection->request(acp::client_method::terminal_kill, params);
    (void)co_await ctx.connection->request(acp::client_method::terminal_release, params);
}

// An empty status means the command did not end by itself, so the cancel flag decides between the
// two reasons. Otherwise {"exitCode":2} gives "exit code 2", a null exit code with the signal
// "SIGKILL" gives "killed by SIGKILL", and an object with neither gives "exited".
std::string status_text(const TurnContext& ctx, const std::optional<json>& exit_status) {
    if (!exit_status) {
        if (ctx.cancel.is_cancelled()) return "cancelled";
        return fmt::format("timed out after {}s", ctx.command_timeout.count());
    }
    const json& s = *exit_status;
    if (s.contains("exitCode") && s["exitCode"].is_number_unsigned())
        return fmt::format("exit code {}", s["exitCode"].get<std::uint64_t>());
    if (s.contains("signal") && s["signal"].is_string()) return fmt::format("killed by {}", s["signal"].get<std::string>());
    return "exited";
}

}  // namespace

// The requests go in a fixed order: create, announce the terminal, wait for exit, kill if the wait
// was cut short, fetch the output, release. Once the terminal id is known, each return has to come
// after a release, or the client would keep the terminal.
asio::awaitable<Result<ToolOutput>> run_command_tool(const TurnContext& ctx, std::string tool_call_id,
                                                     std::string command, fs::path dir) {
    using namespace asio::experimental::awaitable_operators;

    json create;
    create["sessionId"] = ctx.session_id;
    create["command"] = "sh";
    json args = json::array();
    args.push_back("-c");
    args.push_back(command);
    create["args"] = std::move(args);
    create["cwd"] = canonicalize_lenient(dir).native();
    // The client is asked to keep the output within the cap; its "truncated" answer decides
    // whether the note about a cut is added below.
    create["outputByteLimit"] = kToolOutputCap;
    auto created = co_await ctx.connection->request(acp::client_method::terminal_create, create);
    if (!created) co_return fail(std::move(created).error());
    // Without an id there is nothing that could be killed or released, so this returns directly.
    if (!created->is_object() || !created->contains("terminalId") || !(*created)["terminalId"].is_string())
        co_return fail("the client's terminal answer holds no terminal id");
    const std::string terminal_id = (*created)["terminalId"].get<std::string>();

    json item;
    item["type"] = "terminal";
    item["terminalId"] = terminal_id;
    std::vector<json> content{item};
    json fields;
    fields["content"] = json::array({item});
    // Sent before the wait, so the client can show the terminal while the command is still
    // running. The same item is returned as the final content.
    if (auto sent = send_session_update(ctx, tool_call_id, fields); !sent) {
        co_await kill_and_release(ctx, terminal_id);
        co_return fail(std::move(sent).error());
    }

    const json params = terminal_params(ctx, terminal_id);
    std::optional<json> exit_status;
    {
        auto ex = co_await asio::this_coro::executor;
        asio::steady_timer deadline(ex);
        if (auto d = limit_duration(ctx.command_timeout)) {
            deadline.expires_after(*d);
        } else {
            deadline.expires_at(asio::steady_timer::time_point::max());
        }
        auto cancelled = ctx.cancel.wait();
        auto timed_out = deadline.async_wait(asio::use_awaitable);
        auto exited = ctx.connection->request(acp::client_method::terminal_wait_for_exit, params);
        auto raced = co_await (std::move(cancelled) || std::move(timed_out) || std::move(exited));
        // Index 2 is the exit answer; 0 and 1 are cancellation and time-out. Those two only kill
        // the command here and do not release the terminal, because its output is still to be
        // read.
        if (raced.index() == 2) {
            auto answer = std::move(std::get<2>(raced));
            if (!answer) {
                co_await kill_and_release(ctx, terminal_id);
                co_return fail(std::move(answer).error());
            }
            // An answer that is not an object becomes {}, which reads as "exited" and counts as
            // failed, rather than as a time-out.
            exit_status = answer->is_object() ? *answer : json::object();
        } else {
            (void)co_await ctx.connection->request(acp::client_method::terminal_kill, params);
        }
    }

    // Must come before the release, after which the terminal id is no longer valid.
    auto output = co_await ctx.connection->request(acp::client_method::terminal_output, params);
    if (!output) {
        co_await kill_and_release(ctx, terminal_id);
        co_return fail(std::move(output).error());
    }
    (void)co_await ctx.connection->request(acp::client_method::terminal_release, params);

    std::string text;
    bool truncated = false;
    if (output->is_object()) {
        if (output->contains("output") && (*output)["output"].is_string()) text = (*output)["output"].get<std::string>();
        truncated = output->contains("truncated") && (*output)["truncated"].is_boolean() && (*output)["truncated"].get<bool>();
    }
    if (truncated) text += "\n[output truncated]";
    text += fmt::format("\n[{}]", status_text(ctx, exit_status));

    ToolOutput out;
    out.text = std::move(text);
    out.content = std::move(content);
    // Only an exit code of exactly 0 is a success; a time-out, a cancellation, a signal or a
    // missing code leaves the call marked failed.
    out.failed = !(exit_status && exit_status->contains("exitCode") && (*exit_status)["exitCode"].is_number_unsigned() &&
                   (*exit_status)["exitCode"].get<std::uint64_t>() == 0);
    co_return out;
}

}  // namespace ax_acp
