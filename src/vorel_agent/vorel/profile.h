// The Vorel personality (the default backend): identity, prompt, tools, the `init`
// command, its sign-in to the product service, and the official MCP server that
// every Vorel session connects with the stored token.
#pragma once

#include <memory>

#include "ax_acp/agent/profile.h"

namespace vorel_agent::vorel {

// VOREL_CLOUD_URL when set and not blank, else the product origin with "/api/v1";
// trailing slashes removed.
std::string cloud_base_url();
// The "vorel" HTTP server with the stored token as its bearer; empty without a
// sign-in or when VOREL_MCP_OFFICIAL is "0", "false" or "off".
std::vector<nlohmann::ordered_json> official_mcp_servers();

class VorelSignIn final : public ax_acp::ProfileAuth {
public:
    ax_acp::AuthMethod auth_method() const override;
    std::optional<ax_acp::ProviderConfig> provider_config() const override;
    asio::awaitable<std::optional<ax_acp::RpcError>> authenticate(ax_acp::SignInContext ctx) const override;
    asio::awaitable<util::Expected<void, std::string>> logout() const override;
};

class VorelProfile final : public ax_acp::AgentProfile {
public:
    VorelProfile(bool commands_allowed, std::shared_ptr<ax_acp::ToolSet> workspace_tools)
        : commands_allowed_(commands_allowed), workspace_tools_(std::move(workspace_tools)) {}
    ax_acp::AgentInfo info() const override { return ax_acp::vorel_agent_info(); }
    std::string system_prompt(const ax_acp::SystemPromptContext& ctx) const override;
    std::vector<std::shared_ptr<ax_acp::ToolSet>> tool_sets() const override;
    std::vector<ax_acp::AvailableCommand> slash_commands(const std::shared_ptr<ax_acp::McpBridge>&) const override;
    std::optional<std::string> expand_command(const std::string& text,
                                              const std::shared_ptr<ax_acp::McpBridge>&) const override;
    std::shared_ptr<ax_acp::ProfileAuth> auth() const override { return std::make_shared<VorelSignIn>(); }

private:
    bool commands_allowed_;
    std::shared_ptr<ax_acp::ToolSet> workspace_tools_;
};

}  // namespace vorel_agent::vorel
