// The Agent Client Protocol as this program speaks it: version 1, newline-delimited
// JSON-RPC 2.0 over an in-memory pair (the built-in agent) or a child's standard
// input and output (an external agent). The method names of both directions.
#pragma once

namespace acp {

inline constexpr int kProtocolVersion = 1;

// Requests and notifications the client sends to the agent.
namespace agent_method {
inline constexpr const char* initialize = "initialize";
inline constexpr const char* authenticate = "authenticate";
inline constexpr const char* logout = "logout";
inline constexpr const char* session_new = "session/new";
inline constexpr const char* session_load = "session/load";
inline constexpr const char* session_list = "session/list";
inline constexpr const char* session_resume = "session/resume";
inline constexpr const char* session_close = "session/close";
inline constexpr const char* session_delete = "session/delete";
inline constexpr const char* session_set_config_option = "session/set_config_option";
inline constexpr const char* session_prompt = "session/prompt";
inline constexpr const char* session_cancel = "session/cancel";
}  // namespace agent_method

// Requests and notifications the agent sends to the client.
namespace client_method {
inline constexpr const char* session_update = "session/update";
inline constexpr const char* session_request_permission = "session/request_permission";
inline constexpr const char* fs_read_text_file = "fs/read_text_file";
inline constexpr const char* fs_write_text_file = "fs/write_text_file";
inline constexpr const char* terminal_create = "terminal/create";
inline constexpr const char* terminal_output = "terminal/output";
inline constexpr const char* terminal_wait_for_exit = "terminal/wait_for_exit";
inline constexpr const char* terminal_kill = "terminal/kill";
inline constexpr const char* terminal_release = "terminal/release";
inline constexpr const char* elicitation_create = "elicitation/create";
inline constexpr const char* elicitation_complete = "elicitation/complete";
}  // namespace client_method

}  // namespace acp
