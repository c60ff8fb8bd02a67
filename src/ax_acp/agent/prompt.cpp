/*
 * Carries one prompt from restoring its session to the answer for the client. handle_prompt first
 * tries a local answer to a slash command; otherwise it claims the session under live_mu, moves
 * the history out, runs the turn on a strand, then puts the history back and saves it. In between,
 * prompt_running turns other prompts away, and the cancel token tells whether the record still
 * belongs to this prompt. The lock is held for the claim, the return and a cancel, but not while
 * the turn runs.
 */
#include "ax_acp/agent/prompt.h"

#include <cstdlib>
#include <exception>

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "ax_acp/agent/ids.h"
#include "ax_acp/agent/log_target.h"
#include "ax_acp/agent/turn.h"
#include "ax_acp/content/content.h"
#include "ax_acp/llm/settings.h"
#include "log/log.h"
#include "util/env_setting.h"
#include "util/utf8.h"
#include "workspace/text.h"

namespace ax_acp {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

// Counted in Unicode scalar values, with the closing ellipsis included.
constexpr std::size_t kTitleLimit = 80;

json stop_response(std::string reason) {
    json r;
    r["stopReason"] = std::move(reason);
    return r;
}

// A single text block whose text, leading whitespace removed, starts with "/".
const json* slash_block(const std::vector<json>& prompt) {
    // The result points into the prompt, so it must be used before the blocks are moved on. It
    // refers to the whole text, leading whitespace included.
    if (prompt.size() != 1) return nullptr;
    const json& b = prompt.front();
    if (!b.is_object() || b.value("type", json()) != "text") return nullptr;
    auto text = b.find("text");
    if (text == b.end() || !text->is_string()) return nullptr;
    const std::string_view trimmed = util::trim_white_space(text->get_ref<const std::string&>());
    return trimmed.starts_with('/') ? &*text : nullptr;
}

json info_update(std::optional<std::string> title, std::uint64_t updated_at) {
    json u;
    u["sessionUpdate"] = "session_info_update";
    // Without a title the key is left out, so an update that only carries a new time says nothing
    // about the title.
    if (title) u["title"] = std::move(*title);
    u["updatedAt"] = format_timestamp(updated_at);
    return u;
}

// The turn on a strand of its own: its races and tool calls never run at once on
// two threads, whatever executor the request arrived on. An exception becomes the
// turn's error, so the session's running flag is always cleared afterwards.
asio::awaitable<Result<std::string>> guarded_turn(std::shared_ptr<BuiltinAgent> agent, const TurnContext& ctx,
                                                  std::string model, std::vector<json>& messages,
                                                  std::vector<json> prompt) {
    // The context and the messages are references into the frame of handle_prompt, which stays
    // suspended until this ends. What the turn added to the messages before an exception is
    // therefore still there.
    try {
        co_return co_await run_turn(std::move(agent), ctx, std::move(model), messages, std::move(prompt));
    } catch (const std::exception& e) {
        co_return fail(Error(e.what()).context("the turn failed"));
    }
}

}  // namespace

std::chrono::seconds command_timeout(std::string_view env_prefix) {
    const std::string key = format_env_key(env_prefix, "COMMAND_TIMEOUT_SECS");
    // Rounded up below, so 1.5 seconds becomes 2.
    const auto limit = util::env::seconds(key.c_str(), std::chrono::seconds(120));
    // A fraction of a second still allows the whole second it began.
    return std::chrono::ceil<std::chrono::seconds>(limit);
}

std::string session_system_prompt(const BuiltinAgent& agent, const fs::path& cwd, const std::vector<fs::path>& roots,
                                  std::shared_ptr<McpBridge> mcp) {
    return agent.profile->system_prompt(SystemPromptContext{agent.host_label, cwd, roots, std::move(mcp)});
}

std::string make_session_title(std::string_view text) {
    std::string_view line = text;
    if (size_t nl = text.find('\n'); nl != std::string_view::npos) {
        line = text.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
    }
    line = util::trim_white_space(line);
    // A line of 80 characters is kept whole. One of 81 is cut to 79 and gets the ellipsis, which
    // makes 80, or fewer when the cut leaves a space at the end to trim.
    if (workspace::text::scalar_count(line) <= kTitleLimit) return std::string(line);
    std::string title(util::trim_white_space(util::utf8_first_chars(line, kTitleLimit - 1)));
    title += "\u2026";
    return title;
}

RpcError error_to_json_data(const Error& error) {
    // Walks from the outermost error to its causes, so context added on the way up doesn't hide an
    // endpoint error. The first one found gives an object with message and status; otherwise the
    // data is the text of the whole chain.
    for (const Error* e = &error; e != nullptr; e = e->cause()) {
        if (const EndpointError* endpoint = e->endpoint_error()) {
            json data;
            data["message"] = endpoint->message;
            data["status"] = endpoint->status;
            return RpcError::internal_error(std::move(data));
        }
    }
    return RpcError::internal_error(json(error.chain_text()));
}

void cancel_session(const BuiltinAgent& agent, std::string_view session_id) {
    std::lock_guard lock(agent.live_mu);
    auto it = agent.live_sessions.find(std::string(session_id));
    // Cancelling an idle session does not stop its next prompt, because the claim in handle_prompt
    // installs a new token.
    if (it != agent.live_sessions.end()) it->second.cancel.cancel();
}

asio::awaitable<util::Expected<PromptAnswer, Error>> handle_prompt(std::shared_ptr<BuiltinAgent> agent,
                                                                   PromptRequest request,
                                                                   std::shared_ptr<ClientConnection> connection) {
    const std::string id = request.session_id;

    // 1. Make the session live.
    if (auto restored = co_await restore_session(agent, id); !restored) co_return PromptAnswer(util::unexpected(restored.error()));

    // 2. A slash command the profile answers locally; no running flag involved.
    if (const json* text = slash_block(request.prompt)) {
        // Empty when the session was closed since the restore; the prompt then goes on to the
        // claim, which answers with the unknown session error.
        if (auto settings = session_settings(*agent, id)) {
            std::vector<std::string> models = co_await list_models(agent);
            const CommandContext context{session_mcp_bridge(*agent, id), settings->model, std::move(models)};
            // With no answer from the profile, the text goes on as an ordinary prompt. With one,
            // neither the history nor the session's time is changed.
            if (auto answer = agent->profile->answer_command(text->get<std::string>(), context)) {
                json block;
                block["type"] = "text";
                block["text"] = std::move(*answer);
                json update;
                update["sessionUpdate"] = "agent_message_chunk";
                update["content"] = std::move(block);
                update["messageId"] = new_uuid_id();
                // A failed send is returned as the outer Error, not as a protocol error inside
                // PromptAnswer.
                if (auto sent = send_update(*connection, id, std::move(update)); !sent) co_return util::unexpected(sent.error());
                co_return PromptAnswer(stop_response("end_turn"));
            }
        }
    }

    // 3-5. The client's initialize request, linked files inlined, the plain text.
    std::optional<json> client_init;
    {
        // Copied out because the value is needed across the awaits that follow.
        std::lock_guard lock(agent->client_init_mu);
        client_init = agent->client_init;
    }
    json capabilities = client_init && client_init->is_object() ? client_init->value("clientCapabilities", json()) : json();
    std::vector<json> blocks =
        co_await inline_resource_links(std::move(request.prompt), std::move(capabilities), connection, id);
    const std::string plain = prompt_plain_text(blocks, agent->profile->audio_placeholders());

    // 6. Claim the session for this prompt.
    TurnContext ctx;
    std::string model;
    std::vector<json> history;
    std::optional<std::string> new_title;
    // Starts as a failure and is replaced by the busy error below or by the turn's result.
    Result<std::string> outcome = fail("not run");
    bool claimed = false;
    {
        std::lock_guard lock(agent->live_mu);
        auto it = agent->live_sessions.find(id);
        if (it == agent->live_sessions.end()) {
            co_return PromptAnswer(util::unexpected(unknown_session_error(id)));
        }
        LiveSession& s = it->second;
        // Test and claim share one lock, so two prompts can't both pass. The one turned away
        // leaves the token, the title and the history as they are.
        if (s.prompt_running) {
            outcome = fail(fmt::format("a prompt is already running for session {}", id));
        } else {
            s.prompt_running = true;
            // A new token clears an earlier cancel and also marks this claim. It must be set
            // before the context copies it, or the check after the turn would compare against the
            // old one.
            s.cancel = CancelToken();
            s.updated_at = now_unix_secs();
            // The title is made once, and a blank prompt leaves it to a later one.
            if (!s.title && !util::trim_white_space(plain).empty()) {
                s.title = make_session_title(plain);
                new_title = s.title;
            }
            ctx.cwd = s.cwd;
            ctx.roots = s.roots;
            model = s.model;
            ctx.cancel = s.cancel;
            ctx.auto_approve = s.auto_approve;
            ctx.always_allowed = s.always_allowed;
            ctx.always_rejected = s.always_rejected;
            ctx.mcp = s.mcp;
            // Moved, not copied; the clear that follows matters because a moved-from vector has no
            // guaranteed contents. Until the turn ends the record holds no messages, and
            // prompt_running keeps persist_session from saving it.
            history = std::move(s.messages);
            s.messages.clear();
            claimed = true;
        }
    }
    if (!claimed) co_return PromptAnswer(util::unexpected(error_to_json_data(outcome.error())));

    // 7. The new title.
    if (new_title) (void)send_update(*connection, id, info_update(new_title, now_unix_secs()));

    // 8-10. The turn.
    std::vector<json> messages;
    messages.reserve(history.size() + 1);
    json system;
    system["role"] = "system";
    // Built anew for each prompt from the current folders and bridge. It is not part of the stored
    // history and is taken off again after the turn.
    system["content"] = session_system_prompt(*agent, ctx.cwd, ctx.roots, ctx.mcp);
    messages.push_back(std::move(system));
    for (auto& m : history) messages.push_back(std::move(m));
    history.clear();
    ctx.client_init = std::move(client_init);
    ctx.command_timeout = command_timeout(agent->env_prefix);
    ctx.connection = connection;
    ctx.session_id = id;
    try {
        auto here = co_await asio::this_coro::executor;
        auto strand = asio::make_strand(here);
        auto turn = guarded_turn(agent, ctx, model, messages, std::move(blocks));
        // The awaiting frame keeps the context and the messages alive for the turn, and this
        // coroutine continues on its own executor afterwards.
        outcome = co_await asio::co_spawn(strand, std::move(turn), asio::use_awaitable);
    } catch (const std::exception& e) {
        outcome = fail(Error(e.what()).context("the turn failed"));
    }

    // 11. The history goes back only into the record this prompt claimed: a session
    // closed (and perhaps reopened) meanwhile has another token and gets nothing.
    std::optional<NumberedSnapshot> snapshot;
    {
        std::lock_guard lock(agent->live_mu);
        auto it = agent->live_sessions.find(id);
        // Looked up again because the session may have been closed during the turn.
        if (it != agent->live_sessions.end() && it->second.cancel.same_as(ctx.cancel)) {
            LiveSession& s = it->second;
            // A turn that ended by an exception may leave a call without its answer.
            repair_tool_history(messages);
            // Skips the system message, which must still be first. With 4 stored messages the turn
            // starts with 5; if it adds 2, there are 7 and 6 go back.
            s.messages.assign(std::make_move_iterator(messages.begin() + 1), std::make_move_iterator(messages.end()));
            s.prompt_running = false;
            s.updated_at = now_unix_secs();
            // Taken under the same lock that cleared the flag, so no other prompt can move the
            // history out first.
            snapshot = take_snapshot(*agent, s);
        }
    }

    // 12. Save, then tell the client the session's new time. A session grown past what
    // its file may hold fails the prompt: its last file stays, and a turn that went
    // well would otherwise be lost at the next start without a word.
    if (snapshot) {
        // Read before the snapshot is moved into the save, so the client is told the time that was
        // stored.
        const std::uint64_t updated_at = snapshot->record.updated_at;
        Status saved = co_await save_snapshot(agent, id, std::move(*snapshot));
        // Only an oversized save turns a good outcome into an error. Other save failures are just
        // logged by save_snapshot, and a turn that failed keeps its own error.
        if (!saved && outcome && is_oversized_save(saved.error()))
            outcome = fail(std::move(saved).error().context("couldn't save the session"));
        (void)send_update(*connection, id, info_update(std::nullopt, updated_at));
    }

    // 13. The answer.
    if (!outcome) co_return PromptAnswer(util::unexpected(error_to_json_data(outcome.error())));
    // Also reached when the session was closed during the turn: nothing is saved then, but the
    // client still gets the stop reason.
    co_return PromptAnswer(stop_response(std::move(outcome).value()));
}

}  // namespace ax_acp
