/*
 * Keeps the agent's table of live sessions, guarded by live_mu, in step with the session store. A
 * session enters the table new, from its stored record, or empty when it is opened without one;
 * changes are made under the lock, and a copied snapshot then goes to the store on the pool for
 * blocking work. The lock is never held across a co_await here, so code that has awaited looks the
 * session up again before touching it. The remaining functions hand out copies of session data or
 * build updates for the client.
 */
#include "ax_acp/agent/live_sessions.h"

#include <fmt/format.h>

#include "runtime/blocking.h"
#include "ax_acp/agent/ids.h"
#include "ax_acp/agent/log_target.h"
#include "ax_acp/agent/session_mcp.h"
#include "ax_acp/workspace/paths.h"
#include "log/log.h"

namespace ax_acp {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

// The text becomes a JSON string and travels as the error's data.
RpcError internal_error_text(std::string text) { return RpcError::internal_error(json(std::move(text))); }
}  // namespace

LiveSession wrap_session(StoredSession stored, bool auto_approve, std::shared_ptr<McpBridge> mcp) {
    LiveSession s;
    s.cwd = std::move(stored.cwd);
    s.roots = std::move(stored.roots);
    s.model = std::move(stored.model);
    s.messages = std::move(stored.messages);
    s.title = std::move(stored.title);
    s.updated_at = stored.updated_at;
    // Shared and atomic because a running turn holds the same flag: handle_prompt copies the
    // pointer into its context, so a change made during the turn can reach it.
    s.auto_approve = std::make_shared<std::atomic<bool>>(auto_approve);
    s.mcp = std::move(mcp);
    return s;
}

LiveSession new_session(fs::path cwd, std::vector<fs::path> roots, std::string model, bool auto_approve,
                        std::shared_ptr<McpBridge> mcp) {
    // Goes through wrap_session so that new and loaded sessions are set up alike. The title stays
    // unset until handle_prompt makes one from the first prompt that has text.
    StoredSession stored;
    stored.cwd = std::move(cwd);
    stored.roots = std::move(roots);
    stored.model = std::move(model);
    stored.updated_at = now_unix_secs();
    return wrap_session(std::move(stored), auto_approve, std::move(mcp));
}

// Copies only what is stored. The auto-approve flag and the bridge are left out, which is why a
// session read back needs both from the caller of wrap_session.
StoredSession session_snapshot(const LiveSession& s) {
    return StoredSession{s.cwd, s.roots, s.model, s.title, s.updated_at, s.messages};
}

RpcResult<void> validate_session_paths(std::string_view cwd, const std::vector<std::string>& additional_directories) {
    if (!is_absolute_path(cwd)) return util::unexpected(RpcError::invalid_params("cwd must be an absolute path"));
    for (const auto& dir : additional_directories) {
        if (!is_absolute_path(dir))
            return util::unexpected(RpcError::invalid_params("additionalDirectories entries must be absolute paths"));
    }
    return {};
}

RpcError unknown_session_error(std::string_view session_id) {
    return RpcError::invalid_params(fmt::format("unknown session {}", session_id));
}

void insert_live_session(BuiltinAgent& agent, const std::string& session_id, LiveSession session) {
    std::lock_guard lock(agent.live_mu);
    // Replaces a record already under this id, whereas restore_session leaves such a record in
    // place.
    agent.live_sessions.insert_or_assign(session_id, std::move(session));
}

asio::awaitable<RpcResult<std::optional<StoredSession>>> load_stored_session(std::shared_ptr<BuiltinAgent> agent,
                                                                             std::string session_id) {
    // Holds its own reference to the agent and its own copy of the id, since it runs apart from
    // this coroutine on the pool.
    auto load = [agent, session_id]() -> Result<std::optional<StoredSession>> {
        return agent->store.load_session(session_id);
    };
    Result<std::optional<StoredSession>> loaded = std::optional<StoredSession>{};
    // An exception and a returned error end alike, as an internal error. A session without a
    // record is no error: it is a success holding nullopt.
    try {
        loaded = co_await runtime::blocking(std::move(load));
    } catch (const std::exception& e) {
        co_return util::unexpected(internal_error_text(e.what()));
    }
    if (!loaded) co_return util::unexpected(internal_error_text(loaded.error().chain_text()));
    co_return std::move(loaded).value();
}

// Copy and number are taken under one lock, so a higher number means a later state even if the
// pool runs two saves in the opposite order.
NumberedSnapshot take_snapshot(BuiltinAgent& agent, const LiveSession& session) {
    return NumberedSnapshot{session_snapshot(session), agent.store.next_snapshot_seq()};
}

asio::awaitable<Status> save_snapshot(std::shared_ptr<BuiltinAgent> agent, std::string session_id,
                                      NumberedSnapshot snapshot) {
    auto save = [agent, session_id, snapshot = std::move(snapshot)]() {
        return agent->store.save_session(session_id, snapshot.record, snapshot.seq);
    };
    Status saved;
    // An exception becomes a failed Status, so it is logged below like a returned error and
    // callers have one kind of failure to check.
    try {
        saved = co_await runtime::blocking(std::move(save));
    } catch (const std::exception& e) {
        saved = fail(e.what());
    }
    if (!saved) vlog::warn(kAgentLog, "saving session {} failed: {}", session_id, saved.error().chain_text());
    co_return saved;
}

asio::awaitable<void> persist_session(std::shared_ptr<BuiltinAgent> agent, std::string session_id) {
    std::optional<NumberedSnapshot> snapshot;
    {
        std::lock_guard lock(agent->live_mu);
        auto it = agent->live_sessions.find(session_id);
        // While a prompt runs, the messages have been moved out of the record into the turn, so a
        // snapshot taken now would store an empty conversation. handle_prompt takes its own when
        // the turn ends.
        if (it != agent->live_sessions.end() && !it->second.prompt_running) snapshot = take_snapshot(*agent, it->second);
    }
    if (!snapshot) co_return;
    (void)co_await save_snapshot(agent, std::move(session_id), std::move(*snapshot));
}

asio::awaitable<RpcResult<bool>> open_session(std::shared_ptr<BuiltinAgent> agent, std::string session_id,
                                              std::string cwd, std::vector<std::string> additional_directories,
                                              json mcp_servers) {
    if (auto valid = validate_session_paths(cwd, additional_directories); !valid) co_return util::unexpected(valid.error());
    // A malformed id is answered as an unknown session before it reaches the store.
    if (!is_valid_session_id(session_id)) co_return util::unexpected(unknown_session_error(session_id));
    // Decides only whether the file is read. The table can change during the awaits below, so the
    // session is looked up again before it is changed.
    bool was_live = false;
    {
        std::lock_guard lock(agent->live_mu);
        was_live = agent->live_sessions.count(session_id) != 0;
    }
    std::optional<StoredSession> stored;
    if (!was_live) {
        auto loaded = co_await load_stored_session(agent, session_id);
        if (!loaded) co_return util::unexpected(std::move(loaded).error());
        stored = std::move(loaded).value();
    }
    // A session found live counts as having its history, even with no messages yet; true is left
    // for one found neither in the table nor in the store.
    const bool history_missing = !was_live && !stored;
    const fs::path abs_cwd = absolutize_path(cwd);
    std::vector<fs::path> abs_roots;
    for (const auto& dir : additional_directories) abs_roots.push_back(absolutize_path(dir));

    // Connecting awaits, so it has to come before the lock is taken. If it throws, the table has
    // not been touched.
    std::shared_ptr<McpBridge> bridge = co_await connect_session_mcp(agent, std::move(mcp_servers));
    // The record to insert should the session not be live by then.
    LiveSession fresh = stored ? wrap_session(std::move(*stored), agent->default_auto_approve, empty_mcp_bridge(*agent))
                               : new_session(abs_cwd, abs_roots, current_model_id(*agent), agent->default_auto_approve,
                                             empty_mcp_bridge(*agent));
    std::shared_ptr<McpBridge> old_bridge;
    {
        std::lock_guard lock(agent->live_mu);
        auto it = agent->live_sessions.find(session_id);
        // A session that became live during the awaits keeps its record and messages, and the
        // prepared one is dropped. The settings below apply in both cases.
        if (it == agent->live_sessions.end()) {
            if (!stored) vlog::warn(kAgentLog, "session {} has no saved history; reopening it empty", session_id);
            it = agent->live_sessions.emplace(session_id, std::move(fresh)).first;
        }
        LiveSession& s = it->second;
        s.cwd = abs_cwd;
        // An empty list leaves the roots as they were, whereas cwd is replaced on each open. With
        // stored roots /a and /b and no directories in the request, both stay.
        if (!abs_roots.empty()) s.roots = abs_roots;
        s.updated_at = now_unix_secs();
        // A running turn has its own reference to the old bridge, which therefore lives until that
        // turn lets go; the next prompt gets the new one.
        old_bridge = std::exchange(s.mcp, std::move(bridge));
    }
    // Released outside the lock: the last holder's release starts the shutdown.
    old_bridge.reset();
    // Saves nothing while a prompt runs; the snapshot at the end of that prompt then carries the
    // new folders.
    co_await persist_session(agent, session_id);
    co_return history_missing;
}

asio::awaitable<RpcResult<void>> restore_session(std::shared_ptr<BuiltinAgent> agent, std::string session_id) {
    {
        std::lock_guard lock(agent->live_mu);
        if (agent->live_sessions.count(session_id) != 0) co_return RpcResult<void>{};
    }
    auto loaded = co_await load_stored_session(agent, session_id);
    if (!loaded) co_return util::unexpected(std::move(loaded).error());
    // Unlike open_session, which starts an empty session, a missing record is an error here.
    if (!*loaded) co_return util::unexpected(unknown_session_error(session_id));
    vlog::info(kAgentLog, "restored session {} from disk", session_id);
    LiveSession restored = wrap_session(std::move(**loaded), agent->default_auto_approve, empty_mcp_bridge(*agent));
    {
        std::lock_guard lock(agent->live_mu);
        // Keeps a record that another request inserted during the load, since it may already have
        // a running prompt or newer messages.
        agent->live_sessions.try_emplace(session_id, std::move(restored));
    }
    co_return RpcResult<void>{};
}

// Both values are copied out under the lock, so the caller may await afterwards. They can be out
// of date by then.
std::optional<SessionSettings> session_settings(const BuiltinAgent& agent, std::string_view session_id) {
    std::lock_guard lock(agent.live_mu);
    auto it = agent.live_sessions.find(std::string(session_id));
    if (it == agent.live_sessions.end()) return std::nullopt;
    return SessionSettings{it->second.model, it->second.auto_approve->load()};
}

std::shared_ptr<McpBridge> session_mcp_bridge(const BuiltinAgent& agent, std::string_view session_id) {
    {
        std::lock_guard lock(agent.live_mu);
        auto it = agent.live_sessions.find(std::string(session_id));
        // The copied pointer keeps the bridge alive after the lock is released, even if the
        // session is closed or reopened meanwhile.
        if (it != agent.live_sessions.end()) return it->second.mcp;
    }
    return empty_mcp_bridge(agent);
}

std::optional<std::vector<json>> live_session_messages(const BuiltinAgent& agent, std::string_view session_id) {
    std::lock_guard lock(agent.live_mu);
    auto it = agent.live_sessions.find(std::string(session_id));
    if (it == agent.live_sessions.end()) return std::nullopt;
    return it->second.messages;
}

Status send_available_commands(const BuiltinAgent& agent, ClientConnection& conn, std::string_view session_id) {
    const auto bridge = session_mcp_bridge(agent, session_id);
    // Made an array at once, so a profile without commands sends an empty list; a default JSON
    // value would go out as null.
    json commands = json::array();
    for (const auto& c : agent.profile->slash_commands(bridge)) {
        json entry;
        entry["name"] = c.name;
        entry["description"] = c.description;
        if (c.input_hint) {
            json input;
            input["hint"] = *c.input_hint;
            entry["input"] = std::move(input);
        }
        commands.push_back(std::move(entry));
    }
    json update;
    update["sessionUpdate"] = "available_commands_update";
    update["availableCommands"] = std::move(commands);
    return send_update(conn, session_id, std::move(update));
}

Status send_history_missing_notice(const BuiltinAgent& agent, ClientConnection& conn, std::string_view session_id) {
    json block;
    block["type"] = "text";
    block["text"] = fmt::format("{} no longer has this conversation's history, so it starts fresh from here.",
                                agent.profile->info().title);
    json update;
    update["sessionUpdate"] = "agent_message_chunk";
    update["content"] = std::move(block);
    update["messageId"] = new_uuid_id();
    return send_update(conn, session_id, std::move(update));
}

std::string message_text_content(const json& message) {
    if (!message.is_object()) return {};
    auto content = message.find("content");
    if (content == message.end()) return {};
    if (content->is_string()) return content->get<std::string>();
    if (!content->is_array()) return {};
    std::string out;
    // A flag, not a test for empty output, because an empty text part still counts as a part. The
    // parts "a", an image and "b" give "a", "[image]" and "b" with blank lines between; skipped
    // parts add no separator.
    bool first = true;
    for (const auto& part : *content) {
        std::optional<std::string> piece;
        if (part.is_object()) {
            auto type = part.find("type");
            if (type != part.end() && type->is_string()) {
                if (*type == "text") {
                    auto text = part.find("text");
                    if (text != part.end() && text->is_string()) piece = text->get<std::string>();
                } else if (*type == "image_url") {
                    piece = "[image]";
                }
            }
        }
        if (!piece) continue;
        if (!first) out += "\n\n";
        out += *piece;
        first = false;
    }
    return out;
}

}  // namespace ax_acp
