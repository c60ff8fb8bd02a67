// Provider settings and data folders of the agent backends. Settings come from the
// process environment when set and not empty, else from the agent's env file
// "<data folder>/env"; nothing is cached, every call reads afresh.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ax_acp/agent/profile.h"
#include "ax_acp/agent/rpc_error.h"
#include "ax_acp/llm/provider_config.h"

namespace ax_acp {

using EnvMap = std::map<std::string, std::string>;

// The build-time defaults of the two cloud addresses ("https://host/v1").
std::string default_velt_base_url();
std::string default_openai_base_url();
inline constexpr std::string_view kDefaultOpenAiModel = "gpt-4o-mini";
inline constexpr std::string_view kDefaultLocalModel = "quenlorm/Qwen_Qwen3-4B-Instruct-2507-GGUF";

// "<prefix>_<name>".
std::string format_env_key(std::string_view prefix, std::string_view name);

// <PREFIX>_DATA_DIR unchanged when set and not empty, else the per-user data folder
// ($XDG_DATA_HOME, or ~/.local/share) joined with `data_dir_name`; none without either.
std::optional<std::filesystem::path> resolve_data_dir(const AgentInfo& info);
// resolve_data_dir, else a private folder of this user under the temporary folder
// (created 0700; a folder of that name owned by someone else is never used).
std::filesystem::path data_dir_or_temp(const AgentInfo& info);
std::vector<std::filesystem::path> env_file_candidates(const AgentInfo& info);

// The env file's KEY=VALUE lines as a map (later lines win).
EnvMap parse_env_file(std::string_view text);
// The first candidate that reads whole as UTF-8, parsed; empty otherwise.
EnvMap read_env_map(const AgentInfo& info);
// The process variable when it is valid UTF-8 and not empty, else the map's value.
std::optional<std::string> lookup_setting(const EnvMap& env, std::string_view name);

std::optional<ProviderKind> parse_provider_kind(std::string_view text);
ProviderConfig load_provider_config(const AgentInfo& info);
ProviderConfig resolve_provider_config(const ProfileAuth* auth, const AgentInfo& info);

// The old text with every line of a given key dropped and one "KEY=VALUE" line per
// pair appended; always ends with one "\n".
std::string rewrite_env_file(std::string_view old_text, const std::vector<std::pair<std::string, std::string>>& pairs);

// The methods announced in the answer to initialize. `client_capabilities` is the
// capabilities object the client sent (null when none).
nlohmann::ordered_json list_auth_methods(const ProfileAuth* auth, const nlohmann::ordered_json& client_capabilities);

// "Authentication required" (-32000) with the hint as its data.
RpcError not_signed_in_error(const AgentProfile& profile, const ProfileAuth* auth);

}  // namespace ax_acp
