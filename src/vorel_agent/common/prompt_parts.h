// Pieces the three personalities' system prompts share.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vorel_agent {

// The file tools a prompt names, with or without run_command.
std::string file_tool_list(bool commands_allowed);
// The roots joined by ", " as plain paths.
std::string join_paths(const std::vector<std::filesystem::path>& paths);

}  // namespace vorel_agent
