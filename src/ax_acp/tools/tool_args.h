// The argument records of the five workspace tools, decoded strictly from the
// model's parsed arguments: no conversion between JSON types, unknown members
// ignored, an object by member name or an array by position, and the first
// problem reported as one line ("missing field `path`", "invalid value: integer
// `-1`, expected u32", ...).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ax_acp/error.h"

namespace ax_acp {

struct ReadArgs {
    std::string path;
    std::optional<std::uint32_t> line;
    std::optional<std::uint32_t> limit;
    std::optional<std::string> root;
};

struct EditArgs {
    std::string path;
    std::string old_string;
    std::string new_string;
    std::optional<std::string> root;
};

struct ListArgs {
    std::optional<std::string> path;
    std::optional<std::string> root;
};

struct CommandArgs {
    std::string command;
    std::optional<std::string> root;
};

struct WriteArgs {
    std::string path;
    std::string content;
    std::optional<std::string> root;
};

// One per record; the error's message is the decoder's line, without position.
template <class Args>
Result<Args> decode_tool_args(const nlohmann::ordered_json& value);

extern template Result<ReadArgs> decode_tool_args<ReadArgs>(const nlohmann::ordered_json&);
extern template Result<EditArgs> decode_tool_args<EditArgs>(const nlohmann::ordered_json&);
extern template Result<ListArgs> decode_tool_args<ListArgs>(const nlohmann::ordered_json&);
extern template Result<CommandArgs> decode_tool_args<CommandArgs>(const nlohmann::ordered_json&);
extern template Result<WriteArgs> decode_tool_args<WriteArgs>(const nlohmann::ordered_json&);

}  // namespace ax_acp
