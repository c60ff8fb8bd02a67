// The file work behind write_file and edit_file: the current text of a file before
// it changes, and the write of its new text after the user allowed the change. Each
// goes through the client when it declared the matching fs capability, else to the
// local disk confined to the session's roots.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "ax_acp/agent/turn_context.h"
#include "ax_acp/error.h"

namespace ax_acp {

// The current text, or none when the file does not exist.
asio::awaitable<Result<std::optional<std::string>>> read_current_text(const TurnContext& ctx,
                                                                      const std::filesystem::path& path);

// The change as a tool-call content item {"type":"diff","path","oldText"?,"newText"}.
nlohmann::ordered_json diff_content(const std::filesystem::path& path, const std::optional<std::string>& old_text,
                                    const std::string& new_text);

// Asks permission (key = tool name) with the change, then writes `new_text` to
// `path`: "Wrote {}" with the change as content, or "User rejected this change.".
asio::awaitable<Result<ToolOutput>> write_file_tool(nlohmann::ordered_json change, const TurnContext& ctx,
                                                    std::string tool_call_id, std::string tool_name,
                                                    const std::filesystem::path& path, const std::string& new_text);

}  // namespace ax_acp
