// What differs between the agent backends: the identity record, the personality
// (`AgentProfile`) and its sign-in (`ProfileAuth`). The core holds them as shared
// objects and only calls them; tests give their own doubles.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "ax_acp/agent/rpc_error.h"
#include "ax_acp/llm/provider_config.h"
#include "util/expected.h"

namespace ax_mcp {
class BuiltinMcpServer;
}

namespace ax_acp {

class ToolSet;
class ClientConnection;
struct McpBridge;
struct BridgedTool;

struct AgentInfo {
    std::string name;
    std::string title;
    std::string version;
    std::string env_prefix;
    std::string data_dir_name;
    std::string default_model;
};

AgentInfo vorel_agent_info();
AgentInfo velt_agent_info();
AgentInfo claude_agent_info();

// An authentication method of the agent type: id, display name, optional description.
struct AuthMethod {
    std::string id;
    std::string name;
    std::optional<std::string> description;
};

struct AvailableCommand {
    std::string name;
    std::string description;
    std::optional<std::string> input_hint;
};

struct PromptCapabilities {
    bool image = true;
    bool audio = false;
    bool embedded_context = true;
};

// The two texts that stand for audio in model input.
struct AudioPlaceholders {
    std::string referenced(const std::string& path) const { return "[Referenced audio file: " + path + "]"; }
    std::string attached(const std::string& mime, const std::string& path) const {
        return "[Attached audio (" + mime + ") saved at " + path + "]";
    }
};

struct SystemPromptContext {
    std::string host_label;
    std::filesystem::path cwd;
    std::vector<std::filesystem::path> roots;
    std::shared_ptr<McpBridge> mcp;
};

struct CommandContext {
    std::shared_ptr<McpBridge> mcp;
    std::string model;
    std::vector<std::string> models;
};

// What the authenticate handler hands a sign-in: the request's id (to scope what the
// sign-in asks of the client), the client connection and the client's capabilities as
// the last initialize request announced them (absent before any).
struct SignInContext {
    nlohmann::ordered_json request_id;
    std::shared_ptr<ClientConnection> client;
    std::optional<nlohmann::ordered_json> client_info;
};

// Audio in a prompt, as the turn saved it: its media type and the file it went to.
struct AudioDescription {
    std::string mime_type;
    std::filesystem::path path;
};

class ProfileAuth {
public:
    virtual ~ProfileAuth() = default;
    virtual AuthMethod auth_method() const = 0;
    virtual std::optional<ProviderConfig> provider_config() const = 0;
    virtual std::optional<std::vector<std::string>> models() const { return std::nullopt; }
    // Runs the sign-in; nullopt on success, else the error the client is answered with.
    // Every profile gives its own; the default only serves doubles that never sign in.
    virtual asio::awaitable<std::optional<RpcError>> authenticate(SignInContext) const {
        co_return RpcError::internal_error(nlohmann::ordered_json("this agent has no sign-in"));
    }
    // Forgets the stored sign-in; the error text of a file that could not be changed.
    virtual asio::awaitable<util::Expected<void, std::string>> logout() const { co_return util::Expected<void, std::string>{}; }
};

class AgentProfile {
public:
    virtual ~AgentProfile() = default;
    virtual AgentInfo info() const = 0;
    virtual std::string system_prompt(const SystemPromptContext& ctx) const = 0;
    virtual std::vector<std::shared_ptr<ToolSet>> tool_sets() const = 0;
    virtual std::vector<AvailableCommand> slash_commands(const std::shared_ptr<McpBridge>&) const { return {}; }
    virtual std::optional<std::string> expand_command(const std::string&, const std::shared_ptr<McpBridge>&) const {
        return std::nullopt;
    }
    virtual std::optional<std::string> answer_command(const std::string&, const CommandContext&) const {
        return std::nullopt;
    }
    // Long-lived entries: each is connected at most once and shared by later sessions.
    virtual std::vector<std::shared_ptr<ax_mcp::BuiltinMcpServer>> builtin_mcp_servers() const { return {}; }
    virtual std::shared_ptr<ProfileAuth> auth() const { return nullptr; }
    virtual PromptCapabilities agent_options() const { return {}; }
    virtual AudioPlaceholders audio_placeholders() const { return {}; }
    // Nothing calls it yet: resolves at once to absent.
    virtual asio::awaitable<std::optional<std::string>> audio_hook(AudioDescription) const { co_return std::nullopt; }
    virtual std::vector<nlohmann::ordered_json> extra_list() const { return {}; }
    // Hooks of MCP tool calls: a replacement permission text and the paths of a result.
    virtual std::optional<std::string> describe_mcp_call(const BridgedTool&, const nlohmann::ordered_json&) const {
        return std::nullopt;
    }
    virtual std::vector<std::string> mcp_call_paths(const BridgedTool&, const nlohmann::ordered_json&) const {
        return {};
    }
};

}  // namespace ax_acp
