// The shared state of one running built-in agent: its folders, profile, current
// model client, the client's initialize request, the live sessions and the cached
// model list. Plain mutexes guard each part and are never held across a wait.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "ax_acp/agent/cancel.h"
#include "ax_acp/agent/profile.h"
#include "ax_acp/agent/turn_context.h"
#include "ax_acp/llm/llm_client.h"
#include "ax_acp/session_store/session_store.h"
#include "ax_acp/tools/mcp_bridge.h"
#include "ax_acp/tools/tool_set.h"

namespace ax_acp {

struct LiveSession {
    std::filesystem::path cwd;
    std::vector<std::filesystem::path> roots;
    std::string model;
    std::vector<nlohmann::ordered_json> messages;
    std::optional<std::string> title;
    std::uint64_t updated_at = 0;
    CancelToken cancel;
    std::shared_ptr<PermissionSet> always_allowed = std::make_shared<PermissionSet>();
    std::shared_ptr<PermissionSet> always_rejected = std::make_shared<PermissionSet>();
    std::shared_ptr<std::atomic<bool>> auto_approve = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<McpBridge> mcp = std::make_shared<McpBridge>();
    bool prompt_running = false;
};

class BuiltinAgent {
public:
    std::filesystem::path data_dir;
    std::shared_ptr<const AgentProfile> profile;
    std::shared_ptr<ProfileAuth> auth;
    std::vector<std::shared_ptr<ToolSet>> tool_sets;
    std::string env_prefix;
    std::string data_dir_name;
    std::string default_model;
    std::string host_label;
    bool default_auto_approve = false;
    SessionStore store;
    // Limits of the sessions' MCP servers: the handshake and one tool call.
    std::chrono::milliseconds mcp_connect_timeout{20'000};
    std::chrono::milliseconds mcp_call_timeout{3'600'000};

    // The identity fields as an AgentInfo for the provider settings.
    AgentInfo identity() const;

    mutable std::mutex provider_mu;
    LlmClient provider;

    mutable std::mutex client_init_mu;
    std::optional<nlohmann::ordered_json> client_init;

    mutable std::mutex live_mu;
    std::unordered_map<std::string, LiveSession> live_sessions;

    // The model list; a generation number keeps a list fetched before a clear from
    // being stored after it.
    mutable std::mutex model_cache_mu;
    std::optional<std::vector<std::string>> model_cache;
    std::uint64_t model_cache_generation = 0;

    explicit BuiltinAgent(std::filesystem::path sessions_folder) : store(std::move(sessions_folder)) {}
};

std::shared_ptr<BuiltinAgent> build_agent(std::shared_ptr<const AgentProfile> profile, bool default_auto_approve,
                                          std::string host_label);
// Re-reads the provider settings; a change swaps in a new model client and empties
// the model list. Answers provider_ready.
bool reload_provider_if_changed(BuiltinAgent& agent);
bool provider_ready(const BuiltinAgent& agent);
LlmClient current_llm_client(const BuiltinAgent& agent);
std::string current_model_id(const BuiltinAgent& agent);
void clear_model_cache(BuiltinAgent& agent);
void store_client_info(BuiltinAgent& agent, nlohmann::ordered_json initialize_request);
std::optional<std::filesystem::path> session_scratch_dir(const BuiltinAgent& agent, std::string_view session_id);

// The models offered for a session: the profile's list, <PREFIX>_MODELS, or the
// service's; the current model always in it. Never fails; cached until cleared.
asio::awaitable<std::vector<std::string>> list_models(std::shared_ptr<BuiltinAgent> agent);

}  // namespace ax_acp
