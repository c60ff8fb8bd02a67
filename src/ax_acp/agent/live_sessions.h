// Live sessions of the built-in agent: creating, reopening, restoring and saving
// them, and the small notices that go with opening one. A session is live while it
// has a record in the agent's table; only a live session runs prompts.
//
// The protocol server follows these orders (its own steps in brackets):
//   session/new      [reload_provider_if_changed, else not signed in];
//                    validate_session_paths; absolutize_path of cwd and each root;
//                    new_uuid_id; current_model_id; connect_session_mcp; new_session
//                    with default_auto_approve; insert_live_session; persist_session;
//                    clear_model_cache; build_config_options; [answer];
//                    send_available_commands
//   session/load     [reload...]; open_session; live_session_messages; [replay of the
//                    messages, user texts from message_text_content];
//                    send_history_missing_notice when open_session answered true;
//                    clear_model_cache; session_config_options; [answer];
//                    send_available_commands
//   session/resume   [reload...]; open_session; send_history_missing_notice when it
//                    answered true; clear_model_cache; session_config_options;
//                    [answer]; send_available_commands
//   session/set_config_option
//                    restore_session; set_config_option (config_options.h);
//                    session_config_options for the answer
//   session/prompt   handle_prompt (prompt.h), which restores first
//   session/cancel   cancel_session (prompt.h)
//   session/close    close_session; session/delete: delete_session_request
//                    (session_end.h); session/list: list_sessions_request
//                    (session_list.h)
// Errors are protocol errors: invalid params (-32602) and internal errors (-32603)
// with their data as a JSON string.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "ax_acp/agent/agent.h"
#include "ax_acp/agent/connection.h"
#include "ax_acp/agent/rpc_error.h"
#include "ax_acp/session_store/session_store.h"
#include "util/expected.h"

namespace ax_acp {

template <class T>
using RpcResult = util::Expected<T, RpcError>;

LiveSession new_session(std::filesystem::path cwd, std::vector<std::filesystem::path> roots, std::string model,
                        bool auto_approve, std::shared_ptr<McpBridge> mcp);
LiveSession wrap_session(StoredSession stored, bool auto_approve, std::shared_ptr<McpBridge> mcp);
StoredSession session_snapshot(const LiveSession& session);

// "cwd must be an absolute path", "additionalDirectories entries must be absolute
// paths" (absolute: a leading "/").
RpcResult<void> validate_session_paths(std::string_view cwd, const std::vector<std::string>& additional_directories);
RpcError unknown_session_error(std::string_view session_id);

// Puts a brand-new session into the table (session/new).
void insert_live_session(BuiltinAgent& agent, const std::string& session_id, LiveSession session);

// Reads the stored session on the pool for blocking work: none, the record, or an
// internal error with the store's context ("reading {}" / "parsing {}").
asio::awaitable<RpcResult<std::optional<StoredSession>>> load_stored_session(std::shared_ptr<BuiltinAgent> agent,
                                                                             std::string session_id);

// session/load and session/resume: makes the session live (from its file, or empty
// when nothing is stored), sets its folders, connects the request's MCP servers in
// place of its old ones and saves it. Answers whether the history was missing.
asio::awaitable<RpcResult<bool>> open_session(std::shared_ptr<BuiltinAgent> agent, std::string session_id,
                                              std::string cwd, std::vector<std::string> additional_directories,
                                              nlohmann::ordered_json mcp_servers);

// Makes a stored session live without MCP servers; a live one is left alone.
asio::awaitable<RpcResult<void>> restore_session(std::shared_ptr<BuiltinAgent> agent, std::string session_id);

// Saves a live session that runs no prompt; failures are logged.
asio::awaitable<void> persist_session(std::shared_ptr<BuiltinAgent> agent, std::string session_id);

struct SessionSettings {
    std::string model;
    bool auto_approve = false;
};
std::optional<SessionSettings> session_settings(const BuiltinAgent& agent, std::string_view session_id);
// The live session's bridge, or an empty one.
std::shared_ptr<McpBridge> session_mcp_bridge(const BuiltinAgent& agent, std::string_view session_id);
// A copy of a live session's history (for the replay of session/load); none when
// the session is not live.
std::optional<std::vector<nlohmann::ordered_json>> live_session_messages(const BuiltinAgent& agent,
                                                                         std::string_view session_id);

// One "available_commands_update" with the profile's slash commands.
Status send_available_commands(const BuiltinAgent& agent, ClientConnection& conn, std::string_view session_id);
// "{title} no longer has this conversation's history, so it starts fresh from here."
Status send_history_missing_notice(const BuiltinAgent& agent, ClientConnection& conn, std::string_view session_id);

// The text of a stored chat message's "content" (parts joined by a blank line,
// images as "[image]").
std::string message_text_content(const nlohmann::ordered_json& message);

// A snapshot of a live session for saving, numbered in the order snapshots are
// taken (call with the table lock held).
struct NumberedSnapshot {
    StoredSession record;
    std::uint64_t seq = 0;
};
NumberedSnapshot take_snapshot(BuiltinAgent& agent, const LiveSession& session);
// Saves on the pool for blocking work; a failure is logged as "saving session {}
// failed: {}" and answered.
asio::awaitable<Status> save_snapshot(std::shared_ptr<BuiltinAgent> agent, std::string session_id,
                                      NumberedSnapshot snapshot);

}  // namespace ax_acp
