// One turn of a session: the prompt becomes a user message, then model calls and
// tool calls alternate (at most 50 model calls) until the model answers without
// tools, the prompt is cancelled or a call fails. Every step reaches the client as a
// "session/update"; the messages appended stay in the list whatever the outcome.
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
#include "ax_acp/agent/turn_context.h"
#include "ax_acp/llm/completion.h"
#include "ax_acp/tools/tool_set.h"

namespace ax_acp {

inline constexpr int kMaxModelCalls = 50;
inline constexpr std::uint64_t kDefaultContextWindow = 128000;

// <PREFIX>_CONTEXT_WINDOW from the process environment by the settings' one rule
// (util/env_setting.h), else 128000.
std::uint64_t context_window(std::string_view env_prefix);

std::string audio_file_extension(std::string_view mime);
std::uint64_t tokens_used(const Usage& usage);
nlohmann::ordered_json build_assistant_message(const Completion& completion);
nlohmann::ordered_json build_tool_message(std::string_view tool_call_id, std::string_view text, bool failed);
nlohmann::ordered_json strip_failed_marker(const nlohmann::ordered_json& message);
// Appends a failed tool message for every tool call of the history that has none.
void repair_tool_history(std::vector<nlohmann::ordered_json>& messages);

nlohmann::ordered_json build_tool_list(const std::vector<std::shared_ptr<ToolSet>>& sets, const McpBridge* mcp);
std::vector<ToolCallLocation> mcp_call_locations(const nlohmann::ordered_json& args);
std::vector<ToolCallLocation> paths_to_locations(const std::vector<std::filesystem::path>& paths);
ToolCallDescription tool_call_title(const std::vector<std::shared_ptr<ToolSet>>& sets,
                                    const std::filesystem::path& cwd, const std::vector<std::filesystem::path>& roots,
                                    std::string_view name, const nlohmann::ordered_json& args);

// The stop reason ("end_turn", "max_tokens", "max_turn_requests", "refusal",
// "cancelled") or the error that ended the turn.
asio::awaitable<Result<std::string>> run_turn(std::shared_ptr<BuiltinAgent> agent, const TurnContext& ctx,
                                              std::string model, std::vector<nlohmann::ordered_json>& messages,
                                              std::vector<nlohmann::ordered_json> prompt);

}  // namespace ax_acp
