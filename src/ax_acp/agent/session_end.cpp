/*
 * Takes sessions out of the live table and tears them down in a fixed order: cancel, remove the
 * scratch folder, release the record. Both request handlers look the id up and erase it under
 * live_mu, so one caller at most gets a given live record. The store is consulted after that, to
 * recognise a session that is not live or to remove its file.
 */
#include "ax_acp/agent/session_end.h"

#include <optional>

#include "sys/remove_tree.h"

namespace ax_acp {

using json = nlohmann::ordered_json;

namespace {

void remove_scratch(const BuiltinAgent& agent, std::string_view session_id) {
    // Never follows a link: a planted link in the scratch folder removes only itself.
    if (auto scratch = session_scratch_dir(agent, session_id)) (void)sys::remove_tree(*scratch);
}

}  // namespace

// Takes the record by value, so the caller must already have moved it out of the table. Cancelling
// comes first so that a running prompt is told to stop before its folder goes.
void end_live_session(const BuiltinAgent& agent, std::string_view session_id, LiveSession session) {
    session.cancel.cancel();
    remove_scratch(agent, session_id);
    // `session` goes here: its bridge reference with it, and the last holder's
    // release starts the bridge's shutdown in the background.
}

RpcResult<json> close_session(BuiltinAgent& agent, const std::string& session_id) {
    std::optional<LiveSession> taken;
    {
        std::lock_guard lock(agent.live_mu);
        auto it = agent.live_sessions.find(session_id);
        if (it != agent.live_sessions.end()) {
            taken = std::move(it->second);
            agent.live_sessions.erase(it);
        }
    }
    // The lock is released by now, so removing the folder does not hold up other users of the
    // table.
    if (taken) {
        end_live_session(agent, session_id, std::move(*taken));
        return json::object();
    }
    auto stored = agent.store.load_session(session_id);
    if (stored && *stored) return json::object();
    return util::unexpected(unknown_session_error(session_id));
}

RpcResult<json> delete_session_request(BuiltinAgent& agent, const std::string& session_id) {
    {
        std::lock_guard lock(agent.live_mu);
        auto it = agent.live_sessions.find(session_id);
        if (it != agent.live_sessions.end()) {
            LiveSession taken = std::move(it->second);
            agent.live_sessions.erase(it);
            end_live_session(agent, session_id, std::move(taken));
        }
    }
    if (is_valid_session_id(session_id)) {
        auto deleted = agent.store.delete_session(session_id);
        if (!deleted) return util::unexpected(RpcError::internal_error(json(deleted.error().chain_text())));
        // A session that was only stored never passed through end_live_session, so its scratch
        // folder is removed here.
        remove_scratch(agent, session_id);
    }
    return json::object();
}

}  // namespace ax_acp
