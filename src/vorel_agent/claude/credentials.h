// The Claude provider's stored Anthropic key: the file `env` in its configuration
// folder, "AX_CLAUDE_API_KEY=<key>" and optionally "AX_CLAUDE_MODEL=<model>".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/expected.h"

namespace vorel_agent::claude {

struct ClaudeCredentials {
    std::string api_key;               // never empty
    std::optional<std::string> model;  // never empty when present
};

// Sets the folder for the rest of the process; only the first call counts.
void set_claude_config_dir(std::filesystem::path dir);
// The folder set above, else the user's configuration folder joined with "axclaude".
std::optional<std::filesystem::path> claude_config_dir();

util::Expected<void, std::string> save_claude_credentials(std::string_view api_key, std::optional<std::string_view> model);
util::Expected<void, std::string> write_claude_env_file(const std::filesystem::path& dir, std::string_view api_key,
                                                        std::optional<std::string_view> model);
std::optional<ClaudeCredentials> read_claude_credentials(const std::filesystem::path& dir);
bool clear_claude_api_key();
bool remove_claude_env_file(const std::filesystem::path& dir);

// The value of the first line "KEY=..." (exact key, no leading blank), trimmed;
// none when there is no such line or its value is empty.
std::optional<std::string> env_file_value(std::string_view text, std::string_view key);

}  // namespace vorel_agent::claude
