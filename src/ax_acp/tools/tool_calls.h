// Tool calls of a model answer written back into the conversation, and the absolute
// paths named in a call's arguments.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ax_acp/llm/completion.h"

namespace ax_acp {

// Appends one {"id","type":"function","function":{"name","arguments"}[,"extra_content"]}
// per call to `out` (an array).
void serialize_tool_calls(const std::vector<AssembledToolCall>& calls, nlohmann::ordered_json& out);

// The next string member among `keys[pos..]` of an argument object that is an absolute
// path; `pos` moves past every key looked at. None when the keys run out.
std::optional<std::filesystem::path> first_absolute_path_arg(const nlohmann::ordered_json& args,
                                                             std::span<const std::string_view> keys, std::size_t& pos);

}  // namespace ax_acp
